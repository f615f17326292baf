// System control: bus access rules, the three outputs and RESETINFO across resets.
#include "peripherals/sysctrl/drevik_sysctrl.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;
using sysio::Access;

namespace {

struct SysCtrlRig {
    // Runs init but no reset, since the two leave different values, as MEMCTRL shows. A test that
    // needs the reset state asks for it itself.
    explicit SysCtrlRig(const kestel::Params& values = {}) {
        dev.reset(static_cast<Component__Drevik_SysCtrl*>(
            kestel::instantiateComponent("Drevik_SysCtrl", "top:sysctrl", &sim, values)));
        bus.attach(*dev, "pvbus");
        remap.attach(*dev, "remap_out");
        pmue.attach(*dev, "pmue_out");
        lockupReset.attach(*dev, "lockupreset_out");
        // These are inputs of the device: the rig owns the driving end and raises them with
        // setValue, while the three probes above listen to outputs.
        for (auto [probe, name] : {std::pair{&sysReset, "sysreset"}, std::pair{&wdogReset, "wdogreset"},
                                   std::pair{&lockup, "lockup"}})
            probe->connectTo(dev->findPort(name));
        sysio::control(*dev).init();
    }
    kestel::FakeSimulation sim;
    sysio::Bus bus;
    std::unique_ptr<Component__Drevik_SysCtrl> dev;
    sysio::SignalProbe remap, pmue, lockupReset;
    Signal sysReset, wdogReset, lockup;
};

} // namespace

TEST(DrevikSysCtrl, AccessWidthsAndAlignment) {
    SysCtrlRig rig;
    sysio::control(*rig.dev).reset(0);
    // Reads may address a part of a register: with 0x11223344 stored, byte 1 is 0x33 and the upper
    // half is 0x1122. Writes must start at a multiple of 4, and even a byte write there replaces
    // the whole word, so 0xAB clears the upper 24 bits.
    sysio::run(rig.bus, {
        {"EMICTRL word", true, kSysEmiCtrl, 2, 0x11223344},
        {"a byte read at 0x00D answers byte 1", false, kSysEmiCtrl + 1, 0, 0x33},
        {"a halfword read at 0x00E answers the upper half", false, kSysEmiCtrl + 2, 1, 0x1122},
        {"a byte write at a multiple of 4 is the whole word, zeros above", true, kSysEmiCtrl, 0, 0xAB},
        {"EMICTRL now", false, kSysEmiCtrl, 2, 0xAB},
        {"a byte write at 0x00D aborts", true, kSysEmiCtrl + 1, 0, 0xFF, false},
        {"and changes nothing", false, kSysEmiCtrl, 2, 0xAB},
        {"a word read at 0x002 aborts", false, 0x002, 2, 0, false},
        {"an 8-byte read aborts", false, 0x000, 3, 0, false},
        {"an 8-byte write aborts", true, 0x000, 3, 0, false},
        {"peripheral ID 0", false, 0xFE0, 2, 0x26},
        {"component ID 3", false, 0xFFC, 2, 0xB1},
        {"0xFEC holds no register", false, 0xFEC, 2, 0},
        {"ID registers ignore writes", true, 0xFE0, 2, 0},
        {"peripheral ID 0 stays", false, 0xFE0, 2, 0x26},
        {"unmapped offsets read 0", false, 0x100, 2, 0},
    });
}

TEST(DrevikSysCtrl, EachControlRegisterDrivesItsOutputOnEveryWrite) {
    SysCtrlRig rig;
    EXPECT_EQ(rig.bus.read(kSysMemCtrl), 1u) << "init value";
    sysio::control(*rig.dev).reset(0);
    EXPECT_EQ(rig.bus.read(kSysMemCtrl), 0u);
    // The records were not emptied since the rig was built, so a single Clear also shows that init
    // drove none of these lines.
    for (sysio::SignalProbe* p : {&rig.remap, &rig.pmue, &rig.lockupReset})
        EXPECT_EQ(p->seen, std::vector<Signal::State>{Signal::Clear}) << "reset drives every output once";

    struct Case {
        uint32_t offset;
        sysio::SignalProbe* line;
    };
    for (const Case& c : {Case{kSysMemCtrl, &rig.remap}, Case{kSysPmuCtrl, &rig.pmue},
                          Case{kSysSysCtrl, &rig.lockupReset}}) {
        SCOPED_TRACE(c.offset);
        // Drops the Clear from the reset, so that the three writes below account for the whole
        // record.
        c.line->seen.clear();
        // The value 0x2 has bit 0 clear and still sets the line, and the same value written again
        // drives it again: the output is neither taken from bit 0 nor held back when the level is
        // unchanged.
        rig.bus.write(c.offset, 0x2);
        rig.bus.write(c.offset, 0x2);
        rig.bus.write(c.offset, 0);
        EXPECT_EQ(c.line->seen, (std::vector<Signal::State>{Signal::Set, Signal::Set, Signal::Clear}));
    }
    // The remap case ran first, so a later write to one of the other two registers that reached
    // this line would have made a fourth entry.
    EXPECT_EQ(rig.remap.seen.size(), 3u) << "other writes leave the line alone";
}

TEST(DrevikSysCtrl, ResetInfoRecordsRequestsClearsByWritingOnesAndSurvivesReset) {
    SysCtrlRig rig;
    sysio::control(*rig.dev).reset(0);
    rig.wdogReset.setValue(Signal::Set);
    rig.lockup.setValue(Signal::Set);
    // A Clear on a request line records nothing. The watchdog gives 0x2 and the lockup 0x4, hence
    // 0x6 with bit 0 still 0.
    rig.sysReset.setValue(Signal::Clear);
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0x6u);
    rig.bus.write(kSysResetInfo, 0x2);
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0x4u);
    rig.bus.write(kSysResetInfo, 0xFFFFFFFF);
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0u);

    // The watchdog's request resets the board; software reads the cause afterwards.
    rig.wdogReset.setValue(Signal::Set);
    // Reset has to leave this register alone, or firmware could not learn why it restarted. A
    // later request adds its bit to the kept cause: 0x2 becomes 0x3.
    sysio::control(*rig.dev).reset(0);
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0x2u);
    rig.sysReset.setValue(Signal::Set);
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0x3u);
    sysio::control(*rig.dev).init();
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0u) << "a new simulation starts without a cause";
}

TEST(DrevikSysCtrl, TheWindowIsFourKilobytesWhateverTheValuesSay) {
    // Asks for a window of 256 bytes. The ID register at 0xFE0 lies at byte 4064, so a read that
    // succeeds there shows that the value had no effect.
    SysCtrlRig rig({{"busslave.size", "256"}});
    sysio::control(*rig.dev).reset(0);
    EXPECT_EQ(rig.bus.read(0xFE0), 0x26u) << "beyond the 256 bytes asked for";
    EXPECT_TRUE(rig.bus.ok);
    kestel::ComponentFactory* f = newDrevik_SysCtrlFactory();
    for (uint32_t i = 0; i < f->getNumberOfComponentDescriptions(); ++i) {
        const kestel::ComponentDescription* d = f->getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k)
            EXPECT_STRNE(d->parameterInfos[k].name, "size") << d->instancePrefix << ": the window size is hidden";
    }
    f->release();
    EXPECT_EQ(kestel::findComponentFactory("Drevik_SysCtrl"), &newDrevik_SysCtrlFactory);
}

TEST(DrevikSysCtrl, CheckpointKeepsTheResetCause) {
    SysCtrlRig rig;
    rig.bus.write(kSysEmiCtrl, 0x55);
    rig.wdogReset.setValue(Signal::Set);
    rig.lockup.setValue(Signal::Set);
    sysio::Checkpoint saved;
    saved.save(*rig.dev);
    // Uses init and not reset, because RESETINFO survives a reset and would read 0x6 even if the
    // restore had brought nothing back.
    sysio::control(*rig.dev).init();
    saved.restore(*rig.dev);
    EXPECT_EQ(rig.bus.read(kSysResetInfo), 0x6u);
    EXPECT_EQ(rig.bus.read(kSysEmiCtrl), 0x55u);
}
