// Memory-page behaviour behind a slave: far atomics in memory, exclusive and
// never-written-byte warnings, zero-beat requests and the alignment mix of
// the slave's host storage.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "slave_fixture.h"
#include "tests/common/quiet_trace_consumer.h"

using namespace slavetest;
using far_atomic::FarAtomicPayload;

namespace {

// Every value of every event of one source, in field order.
struct EventRecorder : vp_test::QuietTraceConsumer {
    // Connects for the recorder's lifetime only. The source must outlive it, so tests declare the
    // recorder after the slave or rig that owns the source.
    explicit EventRecorder(kestel::EventSourceBase& s) : source(s) { s.connectDirectConsumer(this, this, true); }
    ~EventRecorder() override { source.connectDirectConsumer(nullptr, nullptr, false); }
    kestel::EventSourceBase& source;
    std::vector<std::vector<uint64_t>> events;
    // Fields of the event in progress; `endEvent` moves them into `events` as one row.
    std::vector<uint64_t> current;
    std::vector<std::vector<uint8_t>> bytes;
    void put(uint64_t v) { current.push_back(v); }
    // Byte arrays go to their own list and take no place in the event's row, so field indexes
    // count the scalar fields alone.
    void writeByteArray(void*, uint32_t, const void* d, uint32_t n) override {
        bytes.emplace_back(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    }
    void writeU64(void*, uint32_t, uint64_t v) override { put(v); }
    // Signed values are sign-extended to 64 bits: an int8_t of -1 is recorded as
    // 0xFFFFFFFFFFFFFFFF.
    void writeS64(void*, uint32_t, int64_t v) override { put(static_cast<uint64_t>(v)); }
    void writeU32(void*, uint32_t, uint32_t v) override { put(v); }
    void writeS32(void*, uint32_t, int32_t v) override { put(static_cast<uint64_t>(v)); }
    void writeU16(void*, uint32_t, uint16_t v) override { put(v); }
    void writeS16(void*, uint32_t, int16_t v) override { put(static_cast<uint64_t>(v)); }
    void writeU8(void*, uint32_t, uint8_t v) override { put(v); }
    void writeS8(void*, uint32_t, int8_t v) override { put(static_cast<uint64_t>(v)); }
    void writeChar(void*, uint32_t, char v) override { put(static_cast<uint64_t>(v)); }
    void writeBool(void*, uint32_t, bool v) override { put(v); }
    void endEvent(void*) override {
        events.push_back(current);
        current.clear();
    }
};

// Marks a request as a far atomic through the class bits of `extension`; every other attribute
// keeps its default.
TransactionAttributes farAtomicAttributes() {
    TransactionAttributes a;
    a.extension = uint64_t(attr::AtomicClassFar) << attr::AtomicClassShift;
    return a;
}

// Runs one far atomic at the address through the random-context generator.
Tx_Result runAtomic(Rig& rig, uint64_t address, FarAtomicPayload& fa) {
    // The request carries no ordinary data, hence zero beats and a beat size of -1. The operation
    // travels in `user_payload`, and since that points at the caller's record, the results are
    // read from `fa` afterwards.
    TransactionPayload p;
    p.beats = 0;
    p.log2_beat_size = -1;
    p.user_payload = &fa;
    return rig.rc->read(farAtomicAttributes(), address, &p);
}

} // namespace

TEST(SlaveAtomics, OperationsByWidthAndByteOrder) {
    struct Case {
        const char* name;
        uint8_t op, size, bigEndian;
        std::vector<uint8_t> memory, operand, after;
        uint32_t response;
    };
    using V = std::vector<uint8_t>;
    // Vectors are in memory order, lowest address first, and `bigEndian` decides which number they
    // form: FF 00 is 0x00FF little-endian, and adding 1 gives 0x0100, stored as 00 01. Signed and
    // unsigned rows differ in the same way: 0x80 against 0x01 is -128 for SMAX, so 0x01 wins, but
    // 128 for UMAX, so it stays. CAS operands hold the compare value first and the new value after
    // it. A CAS that misses still expects response 1; the unsupported rows expect 2 and unchanged
    // memory.
    const Case cases[] = {
        {"add 1", far_atomic::ADD, 1, 0, V{0xFF}, V{0x02}, V{0x01}, 1},
        {"add 2 little", far_atomic::ADD, 2, 0, V{0xFF, 0x00}, V{0x01, 0x00}, V{0x00, 0x01}, 1},
        {"add 2 big", far_atomic::ADD, 2, 1, V{0x00, 0xFF}, V{0x00, 0x01}, V{0x01, 0x00}, 1},
        {"clear 4", far_atomic::CLEAR, 4, 0, V{0xFF, 0xFF, 0xFF, 0xFF}, V{0x0F, 0, 0, 0xF0}, V{0xF0, 0xFF, 0xFF, 0x0F}, 1},
        {"eor 4 big", far_atomic::EOR, 4, 1, V{1, 2, 3, 4}, V{1, 0, 0, 4}, V{0, 2, 3, 0}, 1},
        {"set 8", far_atomic::SET, 8, 0, V(8, 0), V{1, 0, 0, 0, 0, 0, 0, 0x80}, V{1, 0, 0, 0, 0, 0, 0, 0x80}, 1},
        {"smax 1 signed", far_atomic::SMAX, 1, 0, V{0x80}, V{0x01}, V{0x01}, 1},
        {"smin 1 signed", far_atomic::SMIN, 1, 0, V{0x01}, V{0xFF}, V{0xFF}, 1},
        {"umax 1", far_atomic::UMAX, 1, 0, V{0x80}, V{0x01}, V{0x80}, 1},
        {"smax 2 big", far_atomic::SMAX, 2, 1, V{0x80, 0x00}, V{0x00, 0x05}, V{0x00, 0x05}, 1},
        {"smin 4", far_atomic::SMIN, 4, 0, V{5, 0, 0, 0}, V{0xFE, 0xFF, 0xFF, 0xFF}, V{0xFE, 0xFF, 0xFF, 0xFF}, 1},
        {"umin 8 big", far_atomic::UMIN, 8, 1, V{0, 0, 0, 0, 0, 0, 0, 9}, V{1, 0, 0, 0, 0, 0, 0, 0}, V{0, 0, 0, 0, 0, 0, 0, 9}, 1},
        {"swap 2", far_atomic::SWAP, 2, 0, V{1, 2}, V{3, 4}, V{3, 4}, 1},
        {"cas 4 match", far_atomic::CAS, 4, 0, V{1, 2, 3, 4}, V{1, 2, 3, 4, 9, 9, 9, 9}, V{9, 9, 9, 9}, 1},
        {"cas 4 miss", far_atomic::CAS, 4, 0, V{1, 2, 3, 4}, V{1, 2, 3, 5, 9, 9, 9, 9}, V{1, 2, 3, 4}, 1},
        {"cas 16 both halves", far_atomic::CAS, 16, 0, V(16, 7), [] { V v(32, 7); std::fill(v.begin() + 16, v.end(), 1); return v; }(), V(16, 1), 1},
        {"cas 16 one half differs", far_atomic::CAS, 16, 0, V(16, 7), [] { V v(32, 7); v[15] = 6; std::fill(v.begin() + 16, v.end(), 1); return v; }(), V(16, 7), 1},
        {"add 16 unsupported", far_atomic::ADD, 16, 0, V(16, 7), V(32, 1), V(16, 7), 2},
        {"width 3 unsupported", far_atomic::ADD, 3, 0, V{1, 2, 3}, V{1, 1, 1}, V{1, 2, 3}, 2},
        {"code 10 unsupported", 10, 4, 0, V{1, 2, 3, 4}, V{1, 1, 1, 1}, V{1, 2, 3, 4}, 2},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.ram();
        slave_config_t cfg;
        // Needed in every case, because a slave does not perform atomics in memory by default.
        cfg.atomics_in_memory = 1;
        rig.slave.configure(&cfg);
        uint8_t* mem = rig.slave.getWriteStorage(0x1000, nullptr);
        // Fills the page through its host pointer, so no bus write takes part in the setup.
        std::memcpy(mem, c.memory.data(), c.memory.size());
        FarAtomicPayload fa;
        fa.operation = c.op;
        fa.size = c.size;
        fa.big_endian = c.bigEndian;
        fa.return_loaded = 1;
        // The longest operand is 32 bytes, compare and new value of the 16-byte CAS, so the
        // record's operand field must hold at least that many.
        std::memcpy(fa.operand, c.operand.data(), c.operand.size());
        EventRecorder trace(rig.slave.atomic_trace);
        // The transaction result is NotSupported even for an atomic that was carried out. The real
        // outcome is in the record: `done` says the slave dealt with it, `response` how it went.
        // Unsupported rows have `done` set as well.
        EXPECT_EQ(runAtomic(rig, 0x1000, fa).code, tx::NotSupported) << c.name << ": the slave answers 5 when done";
        EXPECT_EQ(fa.done, 1) << c.name;
        EXPECT_EQ(fa.response, c.response) << c.name;
        EXPECT_EQ(V(mem, mem + c.after.size()), c.after) << c.name;
        // The other two unsupported rows do go on: a 16-byte ADD and code 10 have a valid width,
        // so the old value is still loaded and one event is traced although memory stays as it
        // was.
        if (c.size == 3) continue; // no such width: nothing is loaded or traced
        EXPECT_EQ(fa.loaded_present, 1) << c.name;
        EXPECT_EQ(V(fa.loaded, fa.loaded + c.memory.size()), c.memory) << c.name << ": the old value is loaded";
        ASSERT_EQ(trace.events.size(), 1u) << c.name;
        // Field 3 of the event is the operation code as it was requested, including an unsupported
        // one.
        EXPECT_EQ(trace.events[0][3], c.op) << c.name;
    }
}

TEST(SlaveAtomics, AtomicsAreRefusedUnlessAllowedAndOnlyTheFarAtomicRecordIsPerformed) {
    Rig rig;
    rig.ram();
    uint8_t* mem = rig.slave.getWriteStorage(0x1000, nullptr);
    mem[0] = 5;
    FarAtomicPayload fa;
    fa.operation = far_atomic::ADD;
    fa.size = 1;
    fa.operand[0] = 1;
    // The result code is the same as for a performed atomic, so `done` staying 0 is what shows the
    // refusal.
    EXPECT_EQ(runAtomic(rig, 0x1000, fa).code, tx::NotSupported);
    EXPECT_EQ(fa.done, 0) << "atomics in memory are off by default";
    EXPECT_EQ(mem[0], 5);

    slave_config_t cfg;
    cfg.atomics_in_memory = 1;
    rig.slave.configure(&cfg);
    // A kind-2 payload of another shape is not the far-atomic record: nothing
    // is written into it or into memory, and the failure is reported.
    EXPECT_FALSE(rig.rc->singlePayloadOperation(1, 2, farAtomicAttributes(), 0x1000));
    EXPECT_EQ(mem[0], 5);

    // Abort and ignore regions complete the record without touching memory.
    rig.slave.setAccess(0x2000, 0x3000, ACCESSTYPE_RW, ACCESSMODE_ABORT);
    rig.slave.setAccess(0x3000, 0x4000, ACCESSTYPE_RW, ACCESSMODE_IGNORE);
    // Each run writes its results into its record, so both start from copies of `fa`, which has
    // not been completed by any earlier run.
    FarAtomicPayload aborted = fa, ignored = fa;
    ignored.return_loaded = 1;
    EXPECT_EQ(runAtomic(rig, 0x2000, aborted).code, tx::NotSupported);
    EXPECT_EQ(aborted.response, tx::Error);
    EXPECT_EQ(runAtomic(rig, 0x3000, ignored).code, tx::NotSupported);
    EXPECT_EQ(ignored.response, tx::Success);
    // Asking for the old value marks it present even in an ignore region, where no memory is
    // behind it.
    EXPECT_EQ(ignored.loaded_present, 1);
}

TEST(SlaveWarnings, AnExclusiveAccessToUnmonitoredMemoryAnswersSevenAndWarns) {
    Rig rig;
    rig.ram();
    EventRecorder trace(rig.slave.unmonitored_exclusive_trace);
    // Both settings stay on the generator for all later accesses, including the last read of this
    // test.
    rig.gen->setExclusive(true);
    rig.gen->setNonSecure(true);
    rig.read32(0x40);
    // The helpers give no more than success or failure, so the exact code is taken from the
    // generator's last result.
    EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(rig.gen)->lastResult().code, tx::ExclusiveFailed);
    rig.write32(0x40, 1);
    EXPECT_EQ(static_cast<TransactionGeneratorImpl*>(rig.gen)->lastResult().code, tx::ExclusiveFailed);
    ASSERT_EQ(trace.events.size(), 2u);
    EXPECT_EQ(trace.events[0], (std::vector<uint64_t>{0x40, 1, 1})) << "address, non-secure, read";
    EXPECT_EQ(trace.events[1], (std::vector<uint64_t>{0x40, 1, 0})) << "direction write";

    slave_config_t cfg;
    cfg.exclusives_to_device = 1;
    rig.slave.configure(&cfg);
    // The region is still plain memory. With `exclusives_to_device` set, the exclusive read passes
    // it by and returns the device's fixed word.
    EXPECT_EQ(rig.read32(0x40), rig.device.value) << "the device monitors exclusives when it says so";
}

TEST(SlaveWarnings, TrackingReportsNeverWrittenBytesOfARead) {
    Rig rig;
    rig.ram();
    slave_config_t cfg;
    cfg.tracking = 1;
    rig.slave.configure(&cfg);
    EventRecorder trace(rig.slave.uninitialized_trace);
    // Of the four bytes the next read covers, 0x1008 to 0x100B, only the second has been written.
    rig.gen->write8(0x1009, 0xAB);
    rig.read32(0x1008);
    ASSERT_EQ(trace.events.size(), 1u);
    // Address, width in bits, and a mask with FF for each byte never written. The byte at offset 1
    // is bits 8 to 15, which gives 0xFFFF00FF.
    EXPECT_EQ(trace.events[0], (std::vector<uint64_t>{0x1008, 32, 0xFFFF00FF}));
    rig.write32(0x1008, 0);
    rig.read32(0x1008);
    EXPECT_EQ(trace.events.size(), 1u) << "written bytes are no longer reported";
    // Accesses through a host pointer would not pass through the slave, and their bytes could not
    // be tracked.
    EXPECT_FALSE(rig.probe(0x1000).valid()) << "tracked memory hands out no pointers";
}

TEST(SlaveWarnings, TrackingStartedOnACachedPageReportsItsNextRead) {
    Rig rig;
    rig.ram();
    // The write and the read make the page's route known to the master before tracking begins,
    // which is the situation under test.
    ASSERT_TRUE(rig.write32(0x1000, 1));
    rig.read32(0x1000);
    slave_config_t cfg;
    cfg.tracking = 1;
    rig.slave.configure(&cfg);
    EventRecorder trace(rig.slave.uninitialized_trace);
    // Reads a word that was not written at all, so the full mask is expected however the slave
    // regards bytes written before tracking started.
    rig.read32(0x1008);
    ASSERT_EQ(trace.events.size(), 1u) << "the cached route must not bypass tracking";
    EXPECT_EQ(trace.events[0], (std::vector<uint64_t>{0x1008, 32, 0xFFFFFFFF}));
}

TEST(SlaveZeroBeats, AProbeOfMemoryAnswersOneAndOfOtherRegionsFive) {
    Rig rig;
    rig.slave.setAccess(0x1000, 0x2000, ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    EXPECT_TRUE(rig.probe(0x1000).valid());
    MemoryRegionGrant g;
    TransactionAttributes a;
    // No access was set for 0x3000, so it belongs to the device. The probe fails at the slave and
    // the device sees nothing.
    EXPECT_FALSE(rig.gen->probe(false, a, nullptr, 0x3000, &g));
    EXPECT_TRUE(rig.device.reads.empty()) << "a zero-beat request does not reach the device";
    slave_config_t cfg;
    cfg.zero_beats_continue = 1;
    rig.slave.configure(&cfg);
    // The returned value is left unchecked; what matters is that the request now arrives at the
    // device.
    rig.gen->probe(false, a, nullptr, 0x3000, &g);
    EXPECT_EQ(rig.device.reads.size(), 1u) << "unless the slave lets them continue";
}

TEST(SlaveAlignment, ParsesTheEnvironmentVariable) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t hostPage, cumulative;
        bool overHundred;
    };
    // `cumulative` is the host-page share plus the 1 KiB share. When the host-page share is not
    // given it takes the remainder, so 30 for 1 KiB gives 70 and 100. Given as 0 it stays 0, and
    // the whole mix falls to other offsets. Numbers follow C notation: 0x10 is 16 and 010 is 8,
    // together 24. Spaces and tabs around names and values are allowed, but a missing name or
    // value, an unknown name, trailing characters or a minus sign fail the parse.
    const Case cases[] = {
        {"percent_aligned_1KiB=30", true, 70, 100, false},
        {"percent_aligned_host_page=0", true, 0, 0, false},
        {" percent_aligned_host_page = 0x10 ,\tpercent_aligned_1KiB=010 ", true, 16, 24, false},
        {"percent_aligned_host_page=60,percent_aligned_1KiB=50", true, 60, 110, true},
        {"percent_aligned_1KiB", false, 0, 0, false},
        {"=5", false, 0, 0, false},
        {"other=5", false, 0, 0, false},
        {"percent_aligned_1KiB=5x", false, 0, 0, false},
        {"percent_aligned_1KiB=", false, 0, 0, false},
        {"percent_aligned_1KiB=-1", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        AlignmentMix mix;
        std::string message;
        EXPECT_EQ(parseAlignmentMix(c.text, &mix, &message), c.ok) << c.text;
        if (!c.ok) {
            // The message is compared whole and quotes the entire text, not just the faulty entry.
            // The mix is not examined after a failure.
            EXPECT_EQ(message, std::string("Failed to parse environment variable PELORUN_BUS_SLAVE_UNALIGNED:-\n    ") +
                                   c.text + "\n");
            continue;
        }
        EXPECT_EQ(mix.percent_host_page, c.hostPage) << c.text;
        EXPECT_EQ(mix.percent_cumulative, c.cumulative) << c.text;
        // A sum above 100 is a warning only: 60 and 50 parse successfully with a cumulative 110.
        EXPECT_EQ(message.find("Total percentages add up to more than 100!") != std::string::npos, c.overHundred)
            << c.text;
    }
}

TEST(SlaveAlignment, StorageLandsAtTheMixOfOffsetsAndTheMixIsPrinted) {
    struct Case {
        const char* text;
        // Lower bounds set under the nominal share so that a mix off by some blocks still passes.
        // With 30 for 1 KiB about 700 blocks are page-aligned and 300 on 1 KiB. With 60 and 50 the
        // page share is met first, and 1 KiB gets the remaining 400 or so.
        int minPage, minKiB, minOther; // of 1000 blocks
    };
    for (Case c : {Case{"percent_aligned_1KiB=30", 600, 200, 0}, Case{"percent_aligned_host_page=0", 0, 0, 950},
                   Case{"percent_aligned_host_page=60,percent_aligned_1KiB=50", 500, 350, 0}}) {
        // Has to be set before the slave is constructed, because that is when the mix is read and
        // printed. The slave keeps it, so the variable can be removed before the first
        // `allocateStorage` and does not affect later slaves.
        setenv("PELORUN_BUS_SLAVE_UNALIGNED", c.text, 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        BusSlave slave("s", nullptr, 0, 3);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("PELORUN_BUS_SLAVE_UNALIGNED");
        EXPECT_NE(out.find("PELORUN_BUS_SLAVE_UNALIGNED:-\n    percent_aligned_host_page  = "), std::string::npos);
        // "60" occurs only in the text that adds up to 110, the one case where a warning on stderr
        // is expected.
        EXPECT_EQ(err.empty(), std::string(c.text).find("60") == std::string::npos) << err;
        std::map<int, int> kinds;
        for (int i = 0; i < 1000; ++i) {
            // Sorts by the offset within a 4 KiB page: 0 is page-aligned, 0x400, 0x800 and 0xC00
            // are 1 KiB-aligned, and the rest is neither.
            const uintptr_t off = reinterpret_cast<uintptr_t>(slave.allocateStorage()) & 0xFFF;
            ++kinds[off == 0 ? 0 : (off % 1024 == 0 ? 1 : 2)];
        }
        EXPECT_GE(kinds[0], c.minPage) << c.text;
        EXPECT_GE(kinds[1], c.minKiB) << c.text;
        EXPECT_GE(kinds[2], c.minOther) << c.text;
        // These mixes leave no share for other offsets, so a single stray block is an error.
        if (c.minOther == 0) {
            EXPECT_EQ(kinds[2], 0) << c.text;
        }
    }
}

TEST(SlaveAlignment, UnalignedStorageStillServesPagesCorrectly) {
    setenv("PELORUN_BUS_SLAVE_UNALIGNED", "percent_aligned_host_page=0", 1);
    // Swallows the printed mix, which is not under test here.
    testing::internal::CaptureStdout();
    Rig rig;
    testing::internal::GetCapturedStdout();
    unsetenv("PELORUN_BUS_SLAVE_UNALIGNED");
    rig.ram();
    std::vector<uint64_t> out(512), in(512);
    // An odd factor keeps all 512 products distinct modulo 2^64, so a word that lands in the wrong
    // place shows up in the comparison.
    for (int i = 0; i < 512; ++i) out[i] = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
    // 512 beats of 8 bytes fill exactly one 4 KiB page.
    ASSERT_TRUE(rig.gen->burstWrite(0x4000, reinterpret_cast<uint8_t*>(out.data()), 3, 512, false, nullptr));
    ASSERT_TRUE(rig.gen->burstRead(0x4000, reinterpret_cast<uint8_t*>(in.data()), 3, 512, false, nullptr));
    EXPECT_EQ(in, out);
    const MemoryRegionGrant g = rig.probe(0x4000);
    ASSERT_TRUE(g.valid());
    // The pointer handed to the master must lead to the same bytes the burst wrote, wherever the
    // block starts in host memory.
    EXPECT_EQ(std::memcmp(g.pointer, out.data(), 4096), 0);
}
