// The DMA controller: its register map, and transfers between RAMs and scripted peripherals.
#include "qd634_dmac_rig.h"

#include <gtest/gtest.h>

using namespace dma_test;
using State = Dmac::State;

// The rows run in order on one controller and lean on each other, so a moved row can break a later
// one. Each gives a label, whether it writes, the offset, the width code (2 is a word), the value,
// and false where the access must abort. Configuration is left at 6, with bit 0 clear, so the
// controller stays off during the channel writes. The final write of 0 therefore changes the
// register, and the software requests go with it.
TEST(QD634Dmac, RegisterMapAndReadBackQuirks) {
    auto r = rig();
    runScript(r->bus, {
        {"IntStatus after reset", false, kIntStatus, 2, 0},
        {"a byte read aborts", false, kIntStatus, 0, 0, false},
        {"a halfword read aborts", false, kIntStatus, 1, 0, false},
        {"a misaligned word read aborts", false, 0x002, 2, 0, false},
        {"a byte write aborts", true, kSync, 0, 0x12, false},
        {"and changes nothing", false, kSync, 2, 0},
        {"Sync keeps 16 bits", true, kSync, 2, 0xABCD1234},
        {"Sync", false, kSync, 2, 0x1234},
        {"Configuration keeps bits 2:0", true, kConfiguration, 2, 0xFFFFFFF6},
        {"Configuration", false, kConfiguration, 2, 6},
        {"IntTCClear reads 0", true, kIntTCClear, 2, 0xFF},
        {"IntTCClear", false, kIntTCClear, 2, 0},
        {"IntErrClear reads 0", false, kIntErrClear, 2, 0},
        {"read-only status ignores writes", true, kRawTC, 2, 0xFF},
        {"RawIntTCStatus", false, kRawTC, 2, 0},
        {"LLI bit 1 is cleared on a write", true, lli(0), 2, 0x2},
        {"LLI", false, lli(0), 2, 0},
        {"the rest of LLI is stored", true, lli(0), 2, 0x101},
        {"LLI", false, lli(0), 2, 0x101},
        {"a control word with a count", true, ctl(0), 2, 0x8C49A123},
        {"reads with bits 11:0 as 0", false, ctl(0), 2, 0x8C49A000},
        {"and so again", false, ctl(0), 2, 0x8C49A000},
        {"a channel 7 address", true, src(7), 2, 0xCAFEF00D},
        {"C7SrcAddr", false, src(7), 2, 0xCAFEF00D},
        {"the unused words of a channel block read 0", false, 0x114, 2, 0},
        {"and ignore writes", true, 0x11C, 2, 0x55},
        {"still 0", false, 0x11C, 2, 0},
        {"unmapped offsets read 0", false, 0x040, 2, 0},
        {"0xFD0 reads 0", false, 0xFD0, 2, 0},
        {"0xFDC reads 0", false, 0xFDC, 2, 0},
        {"0xFE0", false, 0xFE0, 2, 0x80},
        {"0xFE4", false, 0xFE4, 2, 0x10},
        {"0xFE8", false, 0xFE8, 2, 0x14},
        {"0xFEC", false, 0xFEC, 2, 0x0A},
        {"0xFF0", false, 0xFF0, 2, 0x0D},
        {"0xFF4", false, 0xFF4, 2, 0xF0},
        {"0xFF8", false, 0xFF8, 2, 0x05},
        {"0xFFC", false, 0xFFC, 2, 0xB1},
        {"identification ignores writes", true, 0xFFC, 2, 0},
        {"0xFFC", false, 0xFFC, 2, 0xB1},
        {"a software burst request on line 0", true, kSoftB, 2, 0x1},
        {"shows on SoftBReq", false, kSoftB, 2, 0x1},
        {"but not on SoftSReq", false, kSoftS, 2, 0},
        {"a last-single request on lines 3 and 15", true, kSoftLS, 2, 0x8008},
        {"SoftLSReq", false, kSoftLS, 2, 0x8008},
        {"disabling the controller clears software requests", true, kConfiguration, 2, 0},
        {"SoftBReq", false, kSoftB, 2, 0},
        {"SoftLSReq", false, kSoftLS, 2, 0},
    });
}

TEST(QD634Dmac, DebuggerReadsArePureAndTheViewListsEveryRegister) {
    auto r = rig();
    r->write(ctl(2), 0x80000FFF);
    // The third argument makes this a debugger read. The count bits 11:0 read as 0, so 0x80000FFF
    // comes back as 0x80000000, while the count itself, 0xFFF, stays in the channel.
    EXPECT_EQ(r->bus.read(ctl(2), 2, true), 0x80000000u);
    EXPECT_EQ(r->dma->channel(2).srcCount, 0xFFFu) << "reading Control leaves the transfer count";
    const auto rows = Dmac::registerTable();
    // 14 global registers from 0x00 to 0x34 and 5 for each of 8 channels make 14 + 40 = 54 rows.
    // Channel 7's Config is the last, at 0x110 + 7 * 0x20 = 0x1F0.
    ASSERT_EQ(rows.size(), 54u);
    EXPECT_STREQ(rows[13].name, "Sync");
    EXPECT_STREQ(rows[14].name, "C0SrcAddr");
    EXPECT_STREQ(rows[53].name, "C7Config");
    EXPECT_EQ(rows[53].offset, 0x1F0u);
    for (const auto& row : rows) EXPECT_FALSE(row.sideEffects) << row.name;
}

TEST(QD634Dmac, EnabledChannelsAndResetClearChannels) {
    auto r = rig();
    Peripheral& p = r->peripheral(5);
    p.port.request(Dmac::kSingle);
    r->write(cfg(0), config(1, 0, 5));  // waits for a burst request on line 5
    r->write(cfg(3), config(1, 0, 5));
    // Bits 0 and 3 give 0x9. The controller itself was never enabled, so this register reports the
    // channels' own enable bits, whatever Configuration holds.
    EXPECT_EQ(r->read(kEnabled), 0x9u);
    EXPECT_EQ(r->read(kSoftS), 1u << 5) << "the hardware single request";
    kestel::Signal resetLine;
    resetLine.connectTo(r->dma->findPort("reset_in"));
    resetLine.setValue(kestel::Signal::Clear);
    EXPECT_EQ(r->read(kEnabled), 0x9u) << "Clear does nothing";
    resetLine.setValue(kestel::Signal::Set);
    EXPECT_EQ(r->read(kEnabled), 0u);
    // The range covers all eight channel blocks of 0x20 bytes, including the three unused words at
    // the end of each, which read 0 in any case.
    for (uint32_t offset = 0x100; offset < 0x200; offset += 4) EXPECT_EQ(r->read(offset), 0u) << std::hex << offset;
    EXPECT_EQ(r->read(kSoftS), 1u << 5) << "a hardware request outlives the reset";
}

// Eight words, word width, burst length 4, FIFO 16: 8 reads, 8 writes and 4 burst starts.
TEST(QD634Dmac, MemoryToMemoryCopyCostsTwentyUnitsInOneQuantum) {
    // The terminal-count bit decides only whether completion is reported in the raw status and on
    // the interrupt lines; the data moved and the 20 ticks charged are the same.
    for (const bool tcBit : {true, false}) {
        SCOPED_TRACE(tcBit ? "terminal-count bit set" : "terminal-count bit clear");
        auto r = rig();
        r->fill(0, 0x1000, 8, 0x11110000);
        r->write(kConfiguration, 1);
        r->program(0, 0x1000, 0x2000, {.count = 8, .srcBurst = 1, .dstBurst = 1, .tc = tcBit}, config(0));
        // No time has passed yet: the quantum moves its data at once, inside the write that
        // enables the channel, and is charged for afterwards. That is why the channel is already
        // Idle below while the timer still runs.
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r->word(0, 0x2000 + 4 * i), 0x11110000 + i);
        EXPECT_EQ(r->read(kEnabled), 0u) << "stopped within the enabling write";
        EXPECT_EQ(r->dma->channel(0).state, State::Idle);
        EXPECT_TRUE(r->dma->timerRunning());
        EXPECT_EQ(r->dma->remainingTicks(), 20u);
        EXPECT_EQ(r->read(kRawTC), tcBit ? 1u : 0u);
        EXPECT_EQ(r->tc.high(), tcBit);
        EXPECT_EQ(r->irq.high(), tcBit);
        EXPECT_TRUE(r->dma->engineBlocked());
        // At tick 20 the charge is paid and another quantum starts. It finds no channel with work
        // and uses no units, so the timer is not started again and the engine is released.
        r->runTo(20);
        EXPECT_FALSE(r->dma->timerRunning()) << "the next quantum used nothing";
        EXPECT_FALSE(r->dma->engineBlocked());
        r->write(kIntTCClear, 1);
        EXPECT_EQ(r->read(kRawTC), 0u);
        EXPECT_FALSE(r->tc.high());
        EXPECT_FALSE(r->irq.high());
    }
}

TEST(QD634Dmac, ActivateDelayAndADisabledControllerHoldTheTransfer) {
    auto r = rig({{"activate_delay", "10"}});
    r->fill(0, 0x1000, 8, 0x100);
    // The channel is enabled before the controller, the reverse of the other transfers here, so
    // that enabling the controller is what starts the delay.
    r->program(0, 0x1000, 0x2000, {.count = 8, .srcBurst = 1, .dstBurst = 1}, config(0));
    r->runTo(30);
    EXPECT_EQ(r->word(0, 0x2000), 0u) << "the controller is not enabled";
    EXPECT_EQ(r->read(kEnabled), 1u);
    r->write(kConfiguration, 1);
    EXPECT_EQ(r->word(0, 0x2000), 0u) << "the first quantum waits for the delay";
    r->runTo(39);
    EXPECT_EQ(r->word(0, 0x2000), 0u);
    // Enabled at tick 30 with a delay of 10, the first quantum runs at tick 40 and moves all eight
    // words at once.
    r->runTo(40);
    EXPECT_EQ(r->word(0, 0x201C), 0x107u);
    EXPECT_EQ(r->read(kEnabled), 0u);
    r->write(kConfiguration, 1);  // the value it holds: nothing happens
    EXPECT_EQ(r->read(kConfiguration), 1u);
}

TEST(QD634Dmac, ZeroCountCompletesAtOnceWithItsTerminalCount) {
    // Transfer size 0, and a single byte that makes no destination word.
    for (const Control c : {Control{.count = 0}, Control{.count = 1, .srcWidth = 0, .dstWidth = 2}}) {
        // One byte is a quarter of a destination word, which rounds down to zero words, so both
        // controls end within the enabling write. Channel 2 is used so that its terminal count
        // shows as bit 2, value 4.
        auto r = rig();
        r->write(kConfiguration, 1);
        r->program(2, 0x1000, 0x2000, c, config(0));
        EXPECT_EQ(r->read(kEnabled), 0u);
        EXPECT_EQ(r->read(kRawTC), 1u << 2);
        r->runTo(5);
        EXPECT_FALSE(r->dma->timerRunning());
        EXPECT_FALSE(r->dma->engineBlocked());
    }
}

TEST(QD634Dmac, MaxTransferZeroMovesNothingAndNeverStaysBlocked) {
    auto r = rig({{"max_transfer", "0"}});
    r->fill(0, 0x1000, 4, 1);
    r->write(kConfiguration, 1);
    r->program(0, 0x1000, 0x2000, {.count = 4}, config(0));
    r->runTo(10);
    // With no units to spend, a quantum ends before the first word. The channel keeps its enable
    // bit and its work, yet the engine must not stay blocked waiting for progress that cannot
    // come.
    EXPECT_EQ(r->word(0, 0x2000), 0u);
    EXPECT_FALSE(r->dma->engineBlocked());
    EXPECT_EQ(r->read(kEnabled), 1u);
}

TEST(QD634Dmac, TransactionsAreNonSecureUnprivilegedWithTheControllersMasterId) {
    auto r = rig();
    for (unsigned m = 0; m < 2; ++m)
        for (const bool destination : {false, true}) {
            // Each of the two masters has one generator for the source side and one for the
            // destination, so four are checked. The cast reaches the attributes, and the null
            // check stops the test before a failed cast is dereferenced.
            auto* g = dynamic_cast<pv::TransactionGeneratorImpl*>(r->dma->generator(m, destination));
            ASSERT_NE(g, nullptr);
            EXPECT_TRUE(g->attributes().isNonSecure());
            EXPECT_FALSE(g->attributes().isPrivileged());
            EXPECT_EQ(g->attributes().master_id, Dmac::kMasterId);
        }
}

TEST(QD634Dmac, DexamViewListsItsRegistersAndParametersAndWritesAsTheBusDoes) {
    auto r = rig();
    auto* view = r->dma->dexamAdapter();
    ASSERT_NE(view, nullptr);
    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[80];
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 80, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::vector<std::string> names;
    // The view may list entries other than the controller's registers; keeping the 32-bit ones and
    // leaving out ETFR gives the same 54 as registerTable(). Index 17 is the 14 globals plus
    // SrcAddr, DestAddr and LLI of channel 0.
    for (uint32_t i = 0; i < actual; ++i)
        if (infos[i].bitsWide == 32 && std::string(infos[i].name) != "ETFR") names.push_back(infos[i].name);
    ASSERT_EQ(names.size(), 54u);
    EXPECT_EQ(names.front(), "IntStatus");
    EXPECT_EQ(names[17], "C0Control");
    EXPECT_EQ(names.back(), "C7Config");

    r->write(ctl(0), 0x00000123);
    veyapi::DexamRegValue_t rd{};
    rd.regNumber = ctl(0);
    ASSERT_EQ(view->DexamRegRead(1, &rd, &actual, 0), veyapi::DEXAM_STATUS_OK);
    // The view addresses registers by bus offset and masks the count as the bus does: the low byte
    // reads 0 rather than 0x23, and the stored count is untouched.
    EXPECT_EQ(rd.bytes[0], 0u);
    EXPECT_EQ(r->dma->channel(0).srcCount, 0x123u);
    veyapi::DexamRegValue_t w{};
    // The braces zero the other bytes, so setting bytes[0] writes the value 1 and enables the
    // controller, just as a bus write would.
    w.regNumber = kConfiguration;
    w.bytes[0] = 1;
    ASSERT_EQ(view->DexamRegWrite(1, &w, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(r->read(kConfiguration), 1u);
    EXPECT_FALSE(r->dma->engineBlocked()) << "the write released the engine";

    std::vector<std::string> parameters;
    for (const auto& p : r->dma->parameterDescriptions()) parameters.push_back(p.name);
    // The vectors are compared in order, so adding or moving a parameter in the component means
    // changing this list too.
    EXPECT_EQ(parameters, (std::vector<std::string>{"fifo_size", "max_transfer", "generate_clear", "activate_delay"}));
    EXPECT_EQ(r->dma->getProperty("description"), "Veyra Tamber DMA Controller(QD634/635)");
}
