// Streaming generator: windows and seeks, blocks from granted pages and
// from the generator's own copies, and refetching once the source changed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/bus_master.h"
#include "bus/streaming_transaction_generator.h"
#include "framework/host_os.h"
#include "trace/write_snooper.h"

using namespace pv;
namespace ws = kestel::WriteSnooper_MT_AS;

namespace {

// 16 KiB of page-aligned memory at bus address 0; routes are narrowed to
// 4 KiB pages. What it grants is chosen per test.
struct PageMemory : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    // ExactPage is the only kind the stream can use. HalfPage covers just the first 0x800 bytes,
    // and Unaligned claims the whole page but gives a pointer one byte too far.
    enum Grant { None, ExactPage, HalfPage, Unaligned };
    static constexpr uint64_t kSize = 0x4000;

    // One page more than kSize is allocated, so even the Unaligned pointer for the last page,
    // which runs one byte past kSize, stays inside the allocation. The pages come from the write
    // snooper's allocator because the last test needs a guard on them.
    PageMemory() : mem(static_cast<uint8_t*>(ws::allocateGuardablePages(kSize / 4096 + 1))) {
        for (uint64_t i = 0; i < kSize + 4096; ++i) mem[i] = static_cast<uint8_t>(i * 13 + 5);
        node.size = kSize;
        pvbus_s.doReadAccess.bindMember<&PageMemory::build<AccessRead>>(this);
        pvbus_s.doWriteAccess.bindMember<&PageMemory::build<AccessWrite>>(this);
    }
    ~PageMemory() override { ws::freeGuardablePages(mem); }

    // Runs when a route is first needed. It narrows the channel to the page of the address (0x1234
    // gives 0x1000 to 0x1FFF), adds this object as the handler for later accesses, and then serves
    // the current access itself.
    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        // A probe only asks for the node's name, so it returns before a route is built or any data
        // moves.
        if constexpr (std::is_same_v<A, AccessRead>)
            if (node.probeCheck()) {
                node.setName("memory", true);
                return Tx_Result(tx::Success);
            }
        const uint64_t base = r->address & ~uint64_t(0xFFF);
        r->channel->narrow(base, base + 0xFFF, base, base + 0xFFF);
        r->channel->addHandler(this);
        // Only read channels are remembered, since `busWrite` needs them to take back read grants.
        if constexpr (std::is_same_v<A, AccessRead>) route[base >> 12] = r->channel;
        return serve(r->address, r->payload, std::is_same_v<A, AccessWrite>);
    }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return serve(r->address, r->payload, false); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return serve(r->address, r->payload, true); }

    // Granting and moving data are independent. A request with a negative beat size moves nothing,
    // so it can raise `grants` while `dataAccesses` stays the same.
    Tx_Result serve(uint64_t address, TransactionPayload* p, bool isWrite) {
        const uint64_t base = address & ~uint64_t(0xFFF);
        if (p->grant_requested && grant != None) {
            ++grants;
            p->granted_low = base;
            p->granted_high = base + (grant == HalfPage ? 0x7FF : 0xFFF);
            p->granted_read = mem + base + (grant == Unaligned ? 1 : 0);
            p->granting_object = this;
        }
        if (p->log2_beat_size >= 0) {
            ++dataAccesses;
            const uint64_t n = p->totalBytes();
            if (isWrite) std::memcpy(mem + address, p->data, n);
            else std::memcpy(p->data, mem + address, n);
        }
        return Tx_Result(tx::Success);
    }

    // A write by another master: the page's grants are taken back.
    void busWrite(uint64_t address, uint8_t value) {
        // The byte is stored before the revoke, so whoever fetches the page again finds the new
        // value. A page that was never read has no route and nothing to revoke.
        mem[address] = value;
        if (Channel<AccessRead>* c = route[address >> 12]) c->revoke(address & ~uint64_t(0xFFF), address | 0xFFF);
    }

    uint8_t* mem;
    Bus pvbus_s;
    SlaveBusNode node;
    Grant grant = ExactPage;
    int grants = 0;
    int dataAccesses = 0;
    Channel<AccessRead>* route[kSize / 4096] = {};
};

// `memory` is declared before `master` and so outlives it when the fixture is torn down.
struct StreamTest : ::testing::Test {
    StreamTest() : master("top.cpu.pvbusmaster") {
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&memory.pvbus_s);
        stream = master.createStreamingTransactionGenerator();
        stream->setWindow(0, PageMemory::kSize);
    }
    struct Block {
        const uint8_t* data;
        uint64_t length;
        bool fetched;
    };
    // The length goes in as the number of bytes wanted and comes back as the number delivered,
    // which may be smaller.
    Block next(uint64_t wanted) {
        Block b{nullptr, wanted, false};
        b.fetched = stream->nextBlock(&b.data, &b.length);
        return b;
    }
    PageMemory memory;
    BusMaster master;
    StreamingTransactionGenerator* stream;
};

TEST_F(StreamTest, GrantedPagesServeBlocksWithoutFurtherBusAccesses) {
    stream->seek(0x10);
    Block b = next(0x2000);
    EXPECT_TRUE(b.fetched);
    EXPECT_EQ(b.data, memory.mem + 0x10);
    EXPECT_EQ(b.length, 0x1000u - 0x10) << "a block ends with its page";

    b = next(0x2000); // the stream walks on into the next page
    EXPECT_EQ(b.data, memory.mem + 0x1000);
    EXPECT_EQ(b.length, 0x1000u);
    EXPECT_EQ(memory.grants, 2);

    // Page 0 was fetched before page 1 and must still be held, so going back to it costs no bus
    // access.
    stream->seek(0x20);
    b = next(8);
    EXPECT_FALSE(b.fetched) << "the page is still granted: no bus access";
    EXPECT_EQ(b.data, memory.mem + 0x20);
    EXPECT_EQ(b.length, 8u);
    b = next(8);
    EXPECT_EQ(b.data, memory.mem + 0x28);
    EXPECT_EQ(memory.grants, 2);
    EXPECT_EQ(memory.dataAccesses, 0);
}

TEST_F(StreamTest, UnusableGrantsFallBackToOwnCopiesThatNeverCrossAPage) {
    const PageMemory::Grant unusable[] = {PageMemory::None, PageMemory::HalfPage, PageMemory::Unaligned};
    for (PageMemory::Grant g : unusable) {
        memory.grant = g;
        stream->setAttributes(TransactionAttributes{}); // drops the regions
        memory.dataAccesses = 0;
        // Sixteen bytes before the page end: of the 0x100 wanted, only 0xFF0 to 0xFFF can be
        // delivered.
        stream->seek(0xFF0);
        Block b = next(0x100);
        ASSERT_NE(b.data, nullptr) << g;
        EXPECT_TRUE(b.fetched) << g;
        EXPECT_EQ(b.length, 0x10u) << "stops at the page end, grant kind " << g;
        // The pointer must not lead into the memory itself, since a grant of this kind cannot be
        // relied on for the whole page.
        EXPECT_NE(b.data, memory.mem + 0xFF0) << g;
        EXPECT_EQ(std::memcmp(b.data, memory.mem + 0xFF0, 0x10), 0) << g;

        b = next(0x20); // next page, own copy again: a new bus read
        EXPECT_TRUE(b.fetched) << g;
        EXPECT_EQ(b.length, 0x20u) << g;
        EXPECT_EQ(std::memcmp(b.data, memory.mem + 0x1000, 0x20), 0) << g;
        b = next(0x20); // an own copy serves one block only
        EXPECT_TRUE(b.fetched) << g;
        EXPECT_EQ(std::memcmp(b.data, memory.mem + 0x1020, 0x20), 0) << g;
        // Three blocks, three data reads: no copy is reused.
        EXPECT_EQ(memory.dataAccesses, 3) << g;
    }
}

TEST_F(StreamTest, WindowChangesAndSeeksOutsideTheWindow) {
    // The concrete type is needed to look at the window bounds and regions, which are read here
    // through the implementation class.
    auto* impl = static_cast<StreamingTransactionGeneratorImpl*>(stream);
    stream->seek(0x1800);
    ASSERT_NE(next(4).data, nullptr);
    const PrefetchRegion* first = impl->firstRegion();
    ASSERT_NE(first, nullptr);
    stream->setWindow(0, PageMemory::kSize);
    EXPECT_EQ(impl->firstRegion(), first) << "the same window keeps its regions";

    stream->seek(PageMemory::kSize); // one past the window
    Block b = next(4);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0u);
    EXPECT_FALSE(b.fetched);

    struct Case {
        uint64_t base, size, low, high;
    };
    // Bounds are inclusive, so an empty window is written as low 1, high 0. From 0xF below the
    // top, 0x10 bytes end exactly on the last address, while 0x20 would run past it.
    const Case windows[] = {
        {0x100, 0, 1, 0},                         // empty
        {~uint64_t(0) - 0xF, 0x20, 1, 0},          // would wrap: empty
        {~uint64_t(0) - 0xF, 0x10, ~uint64_t(0) - 0xF, ~uint64_t(0)}, // ends at the top
        {0x2000, 0x1000, 0x2000, 0x2FFF},
    };
    for (const Case& c : windows) {
        stream->setWindow(c.base, c.size);
        EXPECT_EQ(impl->windowLow(), c.low) << std::hex << c.base << "+" << c.size;
        EXPECT_EQ(impl->windowHigh(), c.high) << std::hex << c.base << "+" << c.size;
        EXPECT_EQ(impl->firstRegion(), nullptr);
    }
    // Four bytes are left up to 0x2FFF. After them the position is 0x3000, outside the window, so
    // the next call delivers nothing.
    stream->seek(0x2FFC);
    b = next(0x100);
    EXPECT_EQ(b.data, memory.mem + 0x2FFC);
    EXPECT_EQ(b.length, 4u);
    EXPECT_EQ(next(4).data, nullptr) << "the stream ends with its window";
}

TEST_F(StreamTest, ABusWriteToAGrantedPageMakesTheNextBlockRefetch) {
    stream->seek(0x100);
    ASSERT_EQ(next(4).data, memory.mem + 0x100);
    ASSERT_EQ(next(4).data, memory.mem + 0x104);
    EXPECT_EQ(memory.grants, 1) << "the page serves the stream";

    // The two blocks before moved the stream to 0x108, so the byte written here is the first one
    // of the next block.
    memory.busWrite(0x108, 0xAB);
    Block b = next(4);
    EXPECT_EQ(memory.grants, 2) << "the revoked page is fetched again";
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.data[0], 0xAB);

    // This seek stays in the page just fetched, unlike the one in the first test, which returns to
    // an earlier page and finds it still granted.
    stream->seek(0x300); // a seek after a fetched block drops the page too
    next(4);
    EXPECT_EQ(memory.grants, 3);
}

TEST_F(StreamTest, WithTheWriteSnooperAHostWriteIsSeen) {
    // The settings belong to the whole process, so the test can only run if nothing has configured
    // the snooper yet. Both variables are set before it is asked whether it is enabled.
    if (ws::writeSnooperSingleton().configured || ws::writeSnooperSingleton().enabled)
        GTEST_SKIP() << "snooper already configured in this process";
    kestel::setEnv("PELORUN_WRITE_SNOOPER", "1");
    kestel::setEnv("PELORUN_WRITE_SNOOPER_NO_WARN", "1");
    ASSERT_TRUE(ws::isWriteSnooperEnabled());

    stream->seek(0x200);
    ASSERT_EQ(next(4).data, memory.mem + 0x200);
    ASSERT_EQ(next(4).data, memory.mem + 0x204);
    EXPECT_EQ(memory.grants, 1);

    memory.mem[0x208] = 0x5A; // a direct store: no bus write, no revoke
    Block b = next(4);
    EXPECT_EQ(memory.grants, 2) << "the guard on the page fired";
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.data[0], 0x5A);
    stream->setWindow(0, 0); // lets go of the guard before the memory goes
}

} // namespace
