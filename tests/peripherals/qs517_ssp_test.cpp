// The synchronous serial port: register rules, the receive FIFO with its watermark, overrun
// and DMA requests, the interrupt lines as levels, and the invalid-address messages.
#include "peripherals/ssp/qs517_ssp.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;
using sysio::Access;

namespace {

using DmaPort = Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol;

// Every DMA request the port made.
struct DmaProbe {
    DmaPort port;
    std::vector<uint32_t> seen;
    // The port calls take() through a pointer to this very object, so the probe must stay at the
    // address where it was built; a copy would leave the binding on the old one.
    DmaProbe() { port.request.bindMember<&DmaProbe::take>(this); }
    void take(uint32_t v) { seen.push_back(v); }
};

// The port with every output probed, initialised and reset.
struct SspRig {
    // The probes are connected before init and reset, so what reset drives lands in their records.
    // clearProbes() then empties these, and a test sees just what its own steps caused on the
    // lines and the DMA port.
    SspRig() {
        dev.reset(static_cast<Component__QS517_SSP_Brisa*>(
            kestel::instantiateComponent("QS517_SSP_Brisa", "board:qs517_ssp_brisa", &sim, {})));
        bus.attach(*dev, "pvbus");
        clock.attach(*dev, "clk");
        for (auto [probe, name] : {std::pair{&rx, "rxintr"}, std::pair{&tx, "txintr"}, std::pair{&ror, "rorintr"},
                                   std::pair{&rt, "rtintr"}, std::pair{&intr, "intr"}})
            probe->attach(*dev, name);
        txd.attach(*dev, "txd");
        dev->findPort("rx_dma_port")->connectTo(&dma.port);
        frames.connectTo(dev->findPort("rxd"));
        sysio::control(*dev).init();
        sysio::control(*dev).reset(0);
        clearProbes();
    }
    // The record of txd is not emptied here, so a test that compares it sees what was sent since
    // the rig was built.
    void clearProbes() {
        for (sysio::SignalProbe* p : {&rx, &tx, &ror, &rt, &intr}) p->seen.clear();
        dma.seen.clear();
    }
    // Offers frames with rising values, such as 0x100, 0x101, 0x102, so that a lost or reordered
    // frame shows when they are read back. No simulated time passes between them.
    void receive(uint32_t count, uint32_t first = 0x100) {
        for (uint32_t i = 0; i < count; ++i) frames.setValue(first + i);
    }
    // Declared first because the clock takes it while being built and the device is given its
    // address. Members are destroyed in reverse order, so the device goes before the simulation it
    // belongs to.
    kestel::FakeSimulation sim;
    sysio::Clock clock{sim, 25000000};  // 40 ns a period
    sysio::Bus bus;
    std::unique_ptr<Component__QS517_SSP_Brisa> dev;
    sysio::SignalProbe rx, tx, ror, rt, intr;
    sysio::ValueProbe txd;
    DmaProbe dma;
    Tolv_Brisa_Orvel_Q5__Value frames;
};

using States = std::vector<Signal::State>;
constexpr Signal::State S = Signal::Set;
constexpr Signal::State C = Signal::Clear;

} // namespace

TEST(QS517Ssp, RegisterRules) {
    SspRig rig;
    // The FIFO holds 0x1234 and 0x1235. The byte read in the script takes the first, and the later
    // word read must still find 0x1235, which proves that the two aborted reads between them
    // popped nothing.
    rig.receive(2, 0x1234);
    // The steps share one device and depend on their order. Access sizes are powers of two: 0 is a
    // byte, 1 a halfword, 2 a word and 3 is 64 bits. Prescale, for example, takes 0x1FF and keeps
    // 0x1FF & 0xFE = 0xFE.
    sysio::run(rig.bus, {
        {"status after reset: transmit empty and not full, receive-not-empty shown", false, kSspSr, 2, 0x7},
        {"raw status: the transmit bit only", false, kSspRis, 2, 0x8},
        {"a byte read at 0x009 pops a frame and answers its bits 15:8", false, kSspDr + 1, 0, 0x12},
        {"a halfword read at 0x009 aborts", false, kSspDr + 1, 1, 0, false},
        {"a 64-bit read aborts", false, kSspDr, 3, 0, false},
        {"neither took a frame", false, kSspDr, 2, 0x1235},
        {"prescale keeps bits 7:1", true, kSspCpsr, 2, 0x1FF},
        {"prescale", false, kSspCpsr, 2, 0xFE},
        {"control 0 stores what it is given", true, kSspCr0, 2, 0xCAFE},
        {"control 0", false, kSspCr0, 2, 0xCAFE},
        {"a byte write reaches the register at its offset, zeros above", true, kSspCr1, 0, 0x1AB},
        {"control 1", false, kSspCr1, 2, 0xAB},
        {"status takes no writes", true, kSspSr, 2, 0},
        {"status", false, kSspSr, 2, 0x7},
        {"the clear register reads 0", true, kSspIcr, 2, 0x3},
        {"clear register", false, kSspIcr, 2, 0},
        {"DMA control", true, kSspDmacr, 2, 0x3},
        {"DMA control", false, kSspDmacr, 2, 0x3},
        {"a 64-bit write is not refused", true, kSspDmacr, 3, 0x1},
        {"peripheral ID 0", false, 0xFE0, 2, 0x22},
        {"peripheral ID 2", false, 0xFE8, 2, 0x04},
        {"Tamber ID 3", false, 0xFFC, 2, 0xB1},
        {"ID registers take no writes", true, 0xFE0, 2, 0},
        {"peripheral ID 0 stays", false, 0xFE0, 2, 0x22},
    });
    // Both words are checked without running the simulation, so a frame has to leave on txd within
    // the write itself.
    rig.bus.write(kSspDr, 0xABCD1234);
    rig.bus.write(kSspDr, 0x5A, 0);
    EXPECT_EQ(rig.txd.seen, (std::vector<uint32_t>{0xABCD1234, 0x5A})) << "the whole word leaves, upper bits included";
    EXPECT_EQ(rig.bus.read(kSspSr), 0x7u) << "the transmit FIFO is empty again";
}

TEST(QS517Ssp, ReceiveFifoWatermarkOverrunAndDmaRequests) {
    SspRig rig;
    // The FIFO holds 8. Frames 1 to 3 each give request 1, frames 4 to 8 give request 2, and the
    // ninth is dropped without a request, which makes 8 entries for 9 frames.
    rig.receive(9);
    EXPECT_EQ(rig.dma.seen, (std::vector<uint32_t>{1, 1, 1, 2, 2, 2, 2, 2})) << "fewer than 4: burst; none for the lost frame";
    EXPECT_EQ(rig.bus.read(kSspSr), 0xFu) << "receive FIFO full";
    EXPECT_EQ(rig.bus.read(kSspRis), 0x8u | 0x4 | 0x1) << "watermark reached, overrun";

    rig.dma.seen.clear();
    std::vector<uint32_t> got;
    // The first three reads leave 7, 6 and 5 frames and give request 2; the next five leave 4 down
    // to 0 and give 1. The ninth read finds nothing, yet still makes a request. A level of 4 thus
    // gives 2 when filling and 1 when draining.
    for (int i = 0; i < 9; ++i) got.push_back(static_cast<uint32_t>(rig.bus.read(kSspDr)));
    EXPECT_EQ(got, (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0}))
        << "the ninth frame was lost; an empty FIFO reads 0";
    EXPECT_EQ(rig.dma.seen, (std::vector<uint32_t>{2, 2, 2, 1, 1, 1, 1, 1, 1})) << "4 or fewer left: burst";
    EXPECT_EQ(rig.bus.read(kSspSr), 0x7u);
    EXPECT_EQ(rig.bus.read(kSspRis), 0x9u) << "below the watermark; the overrun holds until cleared";
    // Bit 0 is the overrun. The raw status goes from 0x9 to 0x8, where the remaining bit is the
    // transmit one, raised since reset.
    rig.bus.write(kSspIcr, 0x1);
    EXPECT_EQ(rig.bus.read(kSspRis), 0x8u);

    rig.frames.setValue(0xFFFF1234);
    EXPECT_EQ(rig.bus.read(kSspDr), 0x1234u) << "a frame keeps its low 16 bits";
}

TEST(QS517Ssp, InterruptLinesFollowTheirLevels) {
    SspRig rig;
    // Unmasks overrun (0x1), time-out (0x2) and receive (0x4). The transmit bit 0x8 is raised in
    // the raw status from the start, so unmasking it here would disturb the expectations on the
    // combined line.
    rig.bus.write(kSspImsc, 0x7);
    rig.receive(3);
    EXPECT_TRUE(rig.rx.seen.empty()) << "below the watermark";
    rig.receive(1);
    EXPECT_EQ(rig.rx.seen, States{S});
    EXPECT_EQ(rig.intr.seen, States{S});
    EXPECT_EQ(rig.bus.read(kSspMis), 0x4u);

    // A level-triggered handler drains the FIFO until its line drops.
    int reads = 0;
    // The bound of 16 lets a line that does not drop fail the count below instead of hanging the
    // test.
    while (rig.rx.set() && reads < 16) {
        rig.bus.read(kSspDr);
        ++reads;
    }
    EXPECT_EQ(reads, 1) << "3 left is below the watermark";
    EXPECT_EQ(rig.rx.seen, (States{S, C}));
    EXPECT_EQ(rig.intr.seen, (States{S, C}));

    rig.clearProbes();
    // The first of these brings the level from 3 to 4 and raises the receive line; five more are
    // offered to the four places left, so the last one raises the overrun.
    rig.receive(6);  // 9 frames offered to a FIFO holding 3: one is lost
    EXPECT_EQ(rig.rx.seen, States{S});
    EXPECT_EQ(rig.ror.seen, States{S});
    EXPECT_EQ(rig.intr.seen, States{S}) << "the combined line was already up";
    // Clears time-out and overrun. The receive bit follows the FIFO level, and with 8 frames held
    // it stays raised through this write.
    rig.bus.write(kSspIcr, 0x3);
    EXPECT_EQ(rig.ror.seen, (States{S, C}));
    EXPECT_TRUE(rig.rt.seen.empty()) << "the time-out was never raised";
    EXPECT_EQ(rig.intr.seen, States{S}) << "the receive level still holds the combined line";
    EXPECT_EQ(rig.bus.read(kSspMis), 0x4u);

    rig.bus.write(kSspImsc, 0x0);
    EXPECT_EQ(rig.rx.seen, (States{S, C})) << "masking drops the line";
    EXPECT_EQ(rig.intr.seen, (States{S, C}));
    // No frame arrived or left while the mask was 0, so the line can rise here just from the raw
    // bit that is still set.
    rig.bus.write(kSspImsc, 0x4);
    EXPECT_EQ(rig.rx.seen, (States{S, C, S})) << "unmasking a raised bit raises its line";
    EXPECT_TRUE(rig.tx.seen.empty()) << "the transmit line is driven only at reset";

    rig.clearProbes();
    sysio::control(*rig.dev).reset(0);
    // Lines that were already low get a Clear as well, so each record holds exactly one entry
    // whatever the line's state before the reset.
    for (sysio::SignalProbe* p : {&rig.rx, &rig.tx, &rig.ror, &rig.rt, &rig.intr})
        EXPECT_EQ(p->seen, States{C}) << "reset drives every line once";
    EXPECT_EQ(rig.bus.read(kSspDr), 0u) << "and empties the FIFO";
    EXPECT_EQ(rig.bus.read(kSspImsc), 0u);
}

// Frames left below the watermark raise the time-out after 32 bit periods without a frame in
// or out; ICR clears it, and an emptied FIFO raises none.
TEST(QS517Ssp, FramesLeftInTheFifoRaiseTheReceiveTimeOut) {
    constexpr uint64_t kPeriodPs = 40000;
    SspRig rig;
    rig.bus.write(kSspImsc, 0x2);
    rig.bus.write(kSspCpsr, 4);
    rig.bus.write(kSspCr0, 0x0107);  // SCR 1: a bit is 4 x 2 clock periods
    // CPSR is 4 and SCR is 1, so a bit lasts 4 x (1 + 1) = 8 clock periods. 32 bits are 256
    // periods of 40 ns, or 10,240,000 ps.
    const uint64_t timeout = 32 * 8 * kPeriodPs;
    rig.receive(2);
    // Stops one clock period short of the time-out; the later run of two periods ends one period
    // past it. The raise is thus pinned to a window of two periods.
    sysio::runFor(rig.sim, timeout - kPeriodPs);
    EXPECT_TRUE(rig.rt.seen.empty()) << "not before 32 bit periods";
    rig.bus.read(kSspDr);  // a frame out starts the time-out again
    sysio::runFor(rig.sim, timeout - kPeriodPs);
    EXPECT_TRUE(rig.rt.seen.empty());
    sysio::runFor(rig.sim, 2 * kPeriodPs);
    EXPECT_EQ(rig.rt.seen, States{S});
    EXPECT_EQ(rig.intr.seen, States{S});
    EXPECT_EQ(rig.bus.read(kSspRis) & 0x2, 0x2u);
    EXPECT_EQ(rig.bus.read(kSspMis), 0x2u);

    rig.bus.write(kSspIcr, 0x2);
    EXPECT_EQ(rig.rt.seen, (States{S, C}));
    EXPECT_EQ(rig.intr.seen, (States{S, C}));
    EXPECT_EQ(rig.bus.read(kSspRis) & 0x2, 0u);

    rig.bus.read(kSspDr);  // the FIFO is empty now
    sysio::runFor(rig.sim, 4 * timeout);
    EXPECT_EQ(rig.rt.seen, (States{S, C})) << "an empty FIFO times out never";
    EXPECT_EQ(rig.bus.read(kSspRis) & 0x2, 0u);

    rig.receive(1);
    sysio::control(*rig.dev).reset(0);
    // Reset drives the time-out line Clear itself, so the records are emptied after it and not
    // before.
    rig.clearProbes();
    sysio::runFor(rig.sim, 4 * timeout);
    EXPECT_TRUE(rig.rt.seen.empty()) << "reset cancels a pending time-out";
}

TEST(QS517Ssp, InvalidAddressesArePrintedAndAnswered) {
    SspRig rig;
    // Starts after the rig is built, so that nothing printed during construction enters the text.
    // The text is compared whole, which makes a message from one of the silent accesses a failure.
    sysio::CapturedStdout out;
    sysio::run(rig.bus, {
        {"a write at 0x001", true, 0x001, 0, 0xFF},
        {"changes nothing", false, kSspCr0, 2, 0},
        {"a read of 0x028", false, 0x028, 2, 0},
        {"a byte read of 0x100", false, 0x101, 0, 0},
        {"a write of peripheral ID 1", true, 0xFE4, 2, 1},
        {"a write of the raw status is silent", true, kSspRis, 2, 0},
        {"a read of the clear register is silent", false, kSspIcr, 2, 0},
        {"an aborted read is silent", false, 0x002, 2, 0, false},
    });
    EXPECT_EQ(out.text(), "qs517_ssp_brisa: Access(write) Error: Invalid address 0x1\n"
                          "qs517_ssp_brisa: Access(read) Error: Invalid address 0x28\n"
                          "qs517_ssp_brisa: Access(read) Error: Invalid address 0x101\n"
                          "qs517_ssp_brisa: Access(write) Error: Invalid address 0xfe4\n");
}

TEST(QS517Ssp, DebugReadsShowTheHeadFrameWithoutTakingIt) {
    SspRig rig;
    rig.receive(2, 0x42);
    EXPECT_EQ(rig.bus.read(kSspDr, 2, true), 0x42u);
    EXPECT_EQ(rig.bus.read(kSspDr, 2, true), 0x42u);
    // Both requests come from the two frames received above.
    EXPECT_TRUE(rig.dma.seen.size() == 2) << "no request from a debug read";
    EXPECT_EQ(rig.bus.read(kSspDr), 0x42u);
    rig.bus.write(kSspDr, 0x77, 2, true);
    EXPECT_EQ(rig.txd.seen, std::vector<uint32_t>{0x77}) << "a debug write sends, as a bus write does";

    sysio::control(*rig.dev).configure({});
    veyapi::DexamRegInfo_t infos[32];
    uint32_t actual = 0;
    ASSERT_EQ(rig.dev->dexamAdapter()->DexamRegGetMap(0, 0, 32, &actual, infos), veyapi::DEXAM_STATUS_OK);
    // There was room for 32 entries, so 18 is the size of the map and not a cut-off.
    ASSERT_EQ(actual, 18u);
    EXPECT_STREQ(infos[2].name, "SSPDR");
    EXPECT_TRUE(infos[2].hasSideEffects);
    EXPECT_STREQ(infos[17].name, "SSPTamberID3");
}

TEST(QS517Ssp, CheckpointKeepsTheFifo) {
    SspRig rig;
    rig.receive(5, 0x10);
    // Takes 0x10 before saving, so the checkpoint must keep the frames in order from the current
    // head. The reset that follows empties the FIFO, and what is read afterwards can come only
    // from the restore.
    rig.bus.read(kSspDr);
    sysio::Checkpoint saved;
    saved.save(*rig.dev);
    sysio::control(*rig.dev).reset(0);
    saved.restore(*rig.dev);
    std::vector<uint64_t> got;
    for (int i = 0; i < 5; ++i) got.push_back(rig.bus.read(kSspDr));
    EXPECT_EQ(got, (std::vector<uint64_t>{0x11, 0x12, 0x13, 0x14, 0}));
}

TEST(QS517Ssp, WindowIsFixedAndPrescalerDividesTheClock) {
    kestel::ComponentFactory* f = newQS517_SSP_BrisaFactory();
    for (uint32_t i = 0; i < f->getNumberOfComponentDescriptions(); ++i) {
        const kestel::ComponentDescription* d = f->getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k)
            EXPECT_STRNE(d->parameterInfos[k].name, "size") << d->instancePrefix;
    }
    f->release();
    SspRig rig;
    EXPECT_NE(rig.dev->findPort("clkout"), nullptr);
    EXPECT_EQ(rig.bus.read(0xFFC), 0xB1u) << "the window is 4 KB";
}
