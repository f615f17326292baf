// Write-snooper guard checks and streaming reads, each next to a host
// baseline in the same binary (a plain load, a memcpy of the same blocks).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/bus_master.h"
#include "bus/streaming_transaction_generator.h"
#include "trace/write_snooper.h"

using namespace pv;
namespace ws = kestel::WriteSnooper_MT_AS;

namespace {

constexpr uint64_t kStreamBytes = 1u << 20;

// Page-aligned memory that grants each 4 KiB page whole, or, with grants
// off, answers reads by copying.
struct GrantingMemory : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    explicit GrantingMemory(bool grants)
        : mem(static_cast<uint8_t*>(ws::allocateGuardablePages(kStreamBytes / 4096))), grants(grants) {
        std::memset(mem, 0x5A, kStreamBytes);
        pvbus_s.doReadAccess.bindMember<&GrantingMemory::build<AccessRead>>(this);
        pvbus_s.doWriteAccess.bindMember<&GrantingMemory::build<AccessWrite>>(this);
    }
    ~GrantingMemory() override { ws::freeGuardablePages(mem); }

    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        const uint64_t base = r->address & ~uint64_t(0xFFF);
        r->channel->narrow(base, base + 0xFFF, base, base + 0xFFF);
        r->channel->addHandler(this);
        return serve(r->address, r->payload);
    }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return serve(r->address, r->payload); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return serve(r->address, r->payload); }
    Tx_Result serve(uint64_t address, TransactionPayload* p) {
        if (address >= kStreamBytes) return Tx_Result(tx::Error);
        if (p->grant_requested && grants) {
            const uint64_t base = address & ~uint64_t(0xFFF);
            p->granted_low = base;
            p->granted_high = base + 0xFFF;
            p->granted_read = mem + base;
        }
        if (p->log2_beat_size >= 0) std::memcpy(p->data, mem + address, p->totalBytes());
        return Tx_Result(tx::Success);
    }

    uint8_t* mem;
    bool grants;
    Bus pvbus_s;
};

void BM_HostLoadBaseline(benchmark::State& state) {
    static uint64_t word = 1;
    for (auto _ : state) benchmark::DoNotOptimize(__atomic_load_n(&word, __ATOMIC_ACQUIRE));
}
BENCHMARK(BM_HostLoadBaseline)->Threads(1)->Threads(4);

// The check a prefetch buffer makes before each use of a granted page.
void BM_GuardChanged(benchmark::State& state) {
    static uint8_t* page = nullptr;
    static ws::WriteGuard guard;
    if (state.thread_index() == 0 && page == nullptr) {
        setenv("PELORUN_WRITE_SNOOPER", "1", 1);
        setenv("PELORUN_WRITE_SNOOPER_NO_WARN", "1", 1);
        page = static_cast<uint8_t*>(ws::allocateGuardablePages(1));
        guard = ws::snoopPage(page);
    }
    for (auto _ : state) benchmark::DoNotOptimize(ws::guardChanged(guard));
}
BENCHMARK(BM_GuardChanged)->Threads(1)->Threads(4);

void BM_MemcpyBlocksBaseline(benchmark::State& state) {
    std::vector<uint8_t> source(kStreamBytes, 0x5A), sink(4096);
    for (auto _ : state) {
        for (uint64_t a = 0; a < kStreamBytes; a += 4096) std::memcpy(sink.data(), source.data() + a, 4096);
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_MemcpyBlocksBaseline);

// A streaming read of the whole window in 4 KiB blocks, copied out as the
// baseline copies: from granted pages (arg 1) or from own copies (arg 0).
void BM_StreamingRead(benchmark::State& state) {
    BusMapSingleton::instance().forgetTopology();
    GrantingMemory memory(state.range(0) != 0);
    BusMaster master("bench.pvbusmaster");
    master.pvbus_m().connectTo(&memory.pvbus_s);
    StreamingTransactionGenerator* stream = master.createStreamingTransactionGenerator();
    stream->setWindow(0, kStreamBytes);
    std::vector<uint8_t> sink(4096);
    for (auto _ : state) {
        stream->seek(0);
        for (;;) {
            const uint8_t* block = nullptr;
            uint64_t length = 4096;
            stream->nextBlock(&block, &length);
            if (block == nullptr) break;
            std::memcpy(sink.data(), block, length);
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_StreamingRead)->Arg(1)->Arg(0);

} // namespace
