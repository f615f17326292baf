// The power dependency control matrix: its sense registers, the ON code of each unit
// version, the request rule, and the matrix wired to power policy units and a gate.
#include "platform/access_control_gate/access_control_gate.h"
#include "platform/pdcm/pdcm.h"
#include "platform/ppu/ppuv0.h"
#include "platform/ram_device/ram_device.h"

#include "ppu_rig.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace power_test;
using Matrix = PDCM::PDCM;
using PPUv0NS::PPUv0;

namespace {

using sectest::build;

// The published requests, in the order of this list.
constexpr const char* kRequests[] = {"pd_sys_powerrequest",   "pd_cpu0core_powerrequest", "pd_cpu1core_powerrequest",
                                     "pd_sram0_powerrequest", "pd_sram1_powerrequest",    "pd_sram2_powerrequest",
                                     "pd_sram3_powerrequest"};
// The first seven follow the order of kRequests, so one index picks a domain's state and its
// request. The standby domain comes last, with a state and no request.
constexpr const char* kStates[] = {"pd_sys_hwstate",           "pd_cpu0core_hwstate",      "pd_cpu1core_hwstate",
                                   "combinedpd_sram0_hwstate", "combinedpd_sram1_hwstate", "combinedpd_sram2_hwstate",
                                   "combinedpd_sram3_hwstate", "pd_sb_hwstate"};
// Indexes for kStates, and for the seven requests also the bit in levels(): sram1 is index 4, so
// its request shows as 0x10.
enum { kSys, kCpu0, kCpu1, kSram0, kSram1, kSram2, kSram3, kSb };

struct MatrixRig {
    // Passing false for reset leaves the matrix as construction made it, the only way to see the
    // registers before their reset values are loaded.
    explicit MatrixRig(const kestel::Params& values = {}, bool reset = true) {
        pv::BusMapSingleton::instance().forgetTopology();
        pdcm = build<Matrix>(sim, "PDCM", "top:pdcm", values);
        bus.attach(pdcm->findPort("pvbus_s"));
        // Connected before the reset, so that the signals it drives are counted.
        for (std::size_t i = 0; i < std::size(kRequests); ++i) pdcm->findPort(kRequests[i])->connectTo(&requests[i].port);
        for (std::size_t i = 0; i < std::size(kStates); ++i) states[i].connectTo(pdcm->findPort(kStates[i]));
        control(*pdcm).configure({});
        if (reset) control(*pdcm).reset(0);
    }
    // Bit i set: request i of kRequests is Set.
    unsigned levels() const {
        unsigned m = 0;
        for (std::size_t i = 0; i < std::size(requests); ++i)
            if (requests[i].set()) m |= 1u << i;
        return m;
    }
    // Counts the signals sent since the rig was built, repeats included. Steps compare the count
    // before and after, which shows an output driven again at the same level where levels() would
    // not.
    std::size_t drives() const {
        std::size_t n = 0;
        for (const SignalProbe& p : requests) n += p.seen.size();
        return n;
    }

    kestel::FakeSimulation sim;
    std::unique_ptr<Matrix> pdcm;
    BusProbe bus;
    SignalProbe requests[std::size(kRequests)];
    ValuePort states[std::size(kStates)];
};

} // namespace

TEST(Pdcm, SenseRegistersKeepTheirWritableAndAlwaysOneBits) {
    {
        MatrixRig unreset({}, false);
        // Bits 1 to 6 and 12 are there from the start; bit 0 comes with the reset and makes
        // 0x107F.
        EXPECT_EQ(unreset.bus.read(0x200), 0x107Eu) << "construction leaves the system domain's own bit clear";
    }
    MatrixRig rig;
    struct Case {
        uint32_t offset;
        // The value after reset, after writing ones and after writing zeros, in the order in which
        // the loop checks them.
        uint32_t reset, allOnes, zero;
    };
    // The SRAM registers take bits 0 to 2 and the domain's own bit, besides bits 16 to 19. For
    // domain 4 at 0x210 that is 0x7 + 0x10 + 0xF0000 = 0xF0017. The system register at 0x200 keeps
    // 0x107E even when zero is written, and offsets without a writable bit accept the write and
    // read 0.
    const Case cases[] = {
        {0x200, 0x107F, 0x000F107F, 0x107E}, {0x204, 0, 0x000F0001, 0}, {0x208, 0, 0x000F0001, 0},
        {0x20C, 0, 0x000F000F, 0},           {0x210, 0, 0x000F0017, 0}, {0x214, 0, 0x000F0027, 0},
        {0x218, 0, 0x000F0047, 0},           {0x230, 0, 0, 0},          {0x240, 0, 0x000F0001, 0},
        {0x244, 0, 0x000F0001, 0},           {0x248, 0, 0x000F0001, 0}, {0x24C, 0, 0x000F0001, 0},
        {0x21C, 0, 0, 0},                    {0x300, 0, 0, 0},          {0x000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        // Has to come before the writes, which replace the reset value.
        EXPECT_EQ(rig.bus.read(c.offset), c.reset);
        rig.bus.write(c.offset, 0xFFFFFFFF);
        EXPECT_TRUE(rig.bus.ok);
        EXPECT_EQ(rig.bus.read(c.offset), c.allOnes);
        rig.bus.write(c.offset, 0);
        EXPECT_EQ(rig.bus.read(c.offset, 2, true), c.zero) << "debugger reads alike";
    }
    struct Refused {
        const char* what;
        bool write;
        uint32_t offset;
        int32_t log2;
    };
    // Only aligned 32-bit accesses are accepted, for reads and writes alike.
    for (const Refused& r : {Refused{"2-byte read", false, 0x200, 1}, Refused{"1-byte write", true, 0x204, 0},
                             Refused{"misaligned word", false, 0x202, 2}}) {
        SCOPED_TRACE(r.what);
        if (r.write)
            rig.bus.write(r.offset, 0xFF, r.log2);
        else
            rig.bus.read(r.offset, r.log2);
        EXPECT_FALSE(rig.bus.ok);
    }
    // The loop above left this register at 0, so a refused byte write that still took effect would
    // show here.
    EXPECT_EQ(rig.pdcm->bank.get(0x204), 0u);
    control(*rig.pdcm).reset(0);
    // The last write in the loop cleared bit 0, and the reset sets it again.
    EXPECT_EQ(rig.bus.read(0x200), 0x107Fu);
}

TEST(Pdcm, TheOnCodeDependsOnTheUnitVersion) {
    struct Case {
        const char* version;
        uint32_t value;
        bool on;
    };
    // The state must equal the ON code exactly: 0x140 contains both codes and still counts as off.
    // Version 0 uses 0x40, while 1 and 7 use 0x100.
    for (const Case& c : {Case{"0", 0x40, true}, Case{"0", 0x100, false}, Case{"0", 0x140, false},
                          Case{"0", 0x01, false}, Case{"1", 0x100, true}, Case{"1", 0x40, false},
                          Case{"7", 0x100, true}}) {
        SCOPED_TRACE(testing::Message() << c.version << " " << std::hex << c.value);
        MatrixRig rig({{"ppu_version", c.version}});
        rig.states[kCpu1].setValue(c.value);
        EXPECT_EQ(rig.pdcm->isOn(2), c.on);
        // Bit 2 of the system register is always one, so cpu1 going on requests the system domain
        // without any register write.
        EXPECT_EQ(rig.levels(), c.on ? 1u << kSys : 0u) << "the system domain's register names domain 2";
    }
}

// A domain's request is the OR over the domains its sense register names, recomputed when a state
// or a register changes. An output is driven only when its own result changes, so the steps check
// the levels and the number of signals separately.
TEST(Pdcm, ADomainIsRequestedWhileADomainItNamesIsOnAndOutputsMoveOnlyOnChange) {
    MatrixRig rig;
    EXPECT_EQ(rig.drives(), std::size(kRequests)) << "reset drives every output";
    EXPECT_EQ(rig.levels(), 0u);
    struct Step {
        const char* what;
        int state;            // an input to drive, or -1 for a register write
        uint32_t value;       // the input's value, or the register's
        uint32_t offset = 0;  // the register written
        unsigned levels;
        std::size_t newDrives;
    };
    // Each step starts from the state the one before it left. Writing 0x2 to 0x210 makes sram1
    // name domain 1, cpu0. When cpu0 goes on, sram1 follows through that bit and the system domain
    // through its fixed bit 1, hence two signals. Later sram3 is the last domain on, so its
    // power-off drops its own request and the system domain's, again two.
    const Step steps[] = {
        {"sram1 names cpu0, which is off", -1, 0x2, 0x210, 0, 0},
        {"cpu0 on: sram1 and the system domain are requested", kCpu0, 0x40, 0, 1u << kSys | 1u << kSram1, 2},
        {"the same state again drives nothing", kCpu0, 0x40, 0, 1u << kSys | 1u << kSram1, 0},
        {"a write to no register drives nothing", -1, 0xFFFFFFFF, 0x300, 1u << kSys | 1u << kSram1, 0},
        {"sram3 names itself; it is off", -1, 0x40, 0x218, 1u << kSys | 1u << kSram1, 0},
        {"sram3 on", kSram3, 0x40, 0, 1u << kSys | 1u << kSram1 | 1u << kSram3, 1},
        {"cpu0 off: sram1 loses its request; sram3 keeps the system domain's", kCpu0, 0x01, 0,
         1u << kSys | 1u << kSram3, 1},
        {"the system domain's own bit", -1, 0x1, 0x200, 1u << kSys | 1u << kSram3, 0},
        {"sram3 off", kSram3, 0x01, 0, 0, 2},
        {"the system domain on names itself", kSys, 0x40, 0, 1u << kSys, 1},
        {"its own bit cleared: domains 1-6 and 12 stay named", -1, 0, 0x200, 0, 1},
        {"the standby domain counts", kSb, 0x40, 0, 1u << kSys, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::size_t before = rig.drives();
        // A negative index marks a register write; otherwise the value goes to that domain's state
        // input.
        if (s.state < 0)
            rig.bus.write(s.offset, s.value);
        else
            rig.states[s.state].setValue(s.value);
        EXPECT_EQ(rig.levels(), s.levels);
        EXPECT_EQ(rig.drives() - before, s.newDrives);
    }
    const std::size_t before = rig.drives();
    control(*rig.pdcm).reset(0);
    EXPECT_EQ(rig.drives() - before, std::size(kRequests)) << "every reset drives every output";
    // The standby domain was on and its bit 12 cannot be cleared, so a state remembered across the
    // reset would keep the system request up.
    EXPECT_EQ(rig.levels(), 0u) << "and forgets the domains' states";
}

namespace {

// The matrix wired to the units of the system, cpu0 and sram0 domains, and a gate between
// cpu0 and sram0 in front of a RAM device: the units report to the matrix and the gate, the
// matrix's requests wake the units.
struct SystemRig {
    SystemRig() {
        pv::BusMapSingleton::instance().forgetTopology();
        acg = build<Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_AccessControlGate>(sim, "Ostra_AccessControlGate",
                                                                                 "top:acg");
        ram = build<Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice>(sim, "RAMDevice", "top:sram0", {{"size", "0x1000"}});
        pdcm = build<Matrix>(sim, "PDCM", "top:pdcm");
        // The three lists run in parallel: entry i names a unit, the state input it reports to and
        // the request that wakes it.
        const char* names[] = {"top:ppu_sys", "top:ppu_cpu0", "top:ppu_sram0"};
        const char* states[] = {"pd_sys_hwstate", "pd_cpu0core_hwstate", "combinedpd_sram0_hwstate"};
        const char* requests[] = {"pd_sys_powerrequest", "pd_cpu0core_powerrequest", "pd_sram0_powerrequest"};
        for (int i = 0; i < 3; ++i) {
            ppu[i] = build<PPUv0>(sim, "PPUv0", names[i]);
            // Logged as the unit reports, before the matrix answers the report.
            ppu[i]->findPort("ppuhwstat")->connectTo(&hwstat[i].port);
            // Runs inside the unit's report. Only changes between on and not on are logged, so
            // repeated reports and intermediate states add no event. The closure holds a pointer
            // to the rig, which must therefore stay where it was built.
            hwstat[i].also = [this, i](uint32_t v) {
                const bool on = v == 0x40;
                if (on != reportedOn[i]) log.push_back({i, on});
                reportedOn[i] = on;
            };
            ppu[i]->findPort("ppuhwstat")->connectTo(pdcm->findPort(states[i]));
            pdcm->findPort(requests[i])->connectTo(ppu[i]->findPort("wakerequest"));
            ppu[i]->findPort("powerdown")->connectTo(&powerdown[i].port);
            ppu[i]->findPort("irq")->connectTo(&irq[i].port);

            window[i].attach(ppu[i]->findPort("pvbus_s"));
        }
        // The gate watches cpu0 as its master side and sram0 as its slave side, beside the
        // matrix's own connections to the same outputs.
        ppu[1]->findPort("ppuhwstat")->connectTo(acg->findPort("master_ppuhwstat"));
        ppu[2]->findPort("ppuhwstat")->connectTo(acg->findPort("slave_ppuhwstat"));
        acg->findPort("pvbus_m")->connectTo(ram->findPort("pvbus"));
        cpu.attach(acg->findPort("pvbus_s"));
        acg->findPort("wake_request")->connectTo(&gateWake.port);
        // The gate and the matrix first, so that the units' reset reaches them both.
        for (kestel::ComponentBase* c : std::initializer_list<kestel::ComponentBase*>{
                 acg.get(), ram.get(), pdcm.get(), ppu[0].get(), ppu[1].get(), ppu[2].get()}) {
            control(*c).configure({});
            control(*c).init();
            control(*c).reset(0);
        }
        // Forgets power changes reported during the resets, so a test starts with an empty log.
        log.clear();
    }
    // Sends a real read through the gate, so calling it is itself an access that a closed gate
    // refuses.
    bool gatePasses() {
        cpu.read(0x40);
        return cpu.ok;
    }
    // Keeps only the low three bits of the status, the power mode, so the result compares directly
    // with kOn or 0 whether or not dynamic mode is set.
    uint32_t mode(int i) { return ppu[i]->bank.get(PPUv0NS::PPU_PWSR) & 7; }

    kestel::FakeSimulation sim;
    std::unique_ptr<Tolv_Brisa_Orvel_Q5_NMS::Component__Ostra_AccessControlGate> acg;
    std::unique_ptr<Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice> ram;
    std::unique_ptr<Matrix> pdcm;
    std::unique_ptr<PPUv0> ppu[3];
    SignalProbe powerdown[3], irq[3], gateWake;
    ValueProbe hwstat[3];
    // Starts as not on; the first report of ON therefore counts as a change.
    bool reportedOn[3] = {};
    BusProbe window[3], cpu;
    struct Event {
        int unit;
        bool on;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> log;  // power changes as the units report them
};

enum { kSysUnit, kCpu0Unit, kSram0Unit };
// The dynamic bit with mode 0: the unit stays off until a request wakes it.
constexpr uint32_t kOffDynamic = 0x100;
// Mode 6 without the dynamic bit: on, whatever the requests say.
constexpr uint32_t kOn = 6;

} // namespace

TEST(PdcmWithUnits, DependentDomainsPowerUpInOrderTheLoopSettlesAndTheGateFollows) {
    SystemRig rig;
    EXPECT_FALSE(rig.gatePasses()) << "both sides of the gate are off after reset";
    EXPECT_TRUE(rig.gateWake.set());
    BusProbe matrix;
    matrix.attach(rig.pdcm->findPort("pvbus_s"));
    // Bit 1 names domain 1, cpu0.
    matrix.write(0x20C, 0x2);  // sram0 follows cpu0

    // The system and sram0 domains wait for requests; the system domain's register names
    // itself too, so its unit requests its own wake once it is on.
    rig.window[kSysUnit].write(PPUv0NS::PPU_PWPR, kOffDynamic);
    rig.window[kSram0Unit].write(PPUv0NS::PPU_PWPR, kOffDynamic);
    rig.log.clear();

    // One write starts the whole chain: cpu0 reports ON, the matrix raises the requests of the
    // system and sram0 domains, and both units wake and report in turn. It is finished when the
    // write returns, so the log can be compared straight away.
    rig.window[kCpu0Unit].write(PPUv0NS::PPU_PWPR, kOn);
    using E = SystemRig::Event;
    const std::vector<E> up = {{kCpu0Unit, true}, {kSysUnit, true}, {kSram0Unit, true}};
    EXPECT_EQ(rig.log, up);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.mode(i), kOn) << i;
        EXPECT_EQ(rig.powerdown[i].seen.back(), Signal::Clear) << i;
    }
    // The policy register now holds 0x106: the wake put the ON mode beside the dynamic bit that
    // software wrote.
    EXPECT_EQ(rig.ppu[kSram0Unit]->bank.get(PPUv0NS::PPU_PWPR), kOffDynamic | kOn) << "woken by the request";
    EXPECT_TRUE(rig.gatePasses()) << "the gate reopens once both sides are on";
    EXPECT_FALSE(rig.gateWake.set());

    // Down: cpu0 off withdraws sram0's request; sram0 goes off when software says so and
    // stays off. The system domain keeps its own request.
    rig.log.clear();
    // Mode 0 without the dynamic bit, so no request can bring cpu0 back.
    rig.window[kCpu0Unit].write(PPUv0NS::PPU_PWPR, 0);
    EXPECT_FALSE(rig.pdcm->requested(3));
    EXPECT_FALSE(rig.gatePasses()) << "the gate closes while a side is off";
    // The same value as before the power-up. With sram0's request withdrawn nothing holds the unit
    // on, so this time it takes it to off.
    rig.window[kSram0Unit].write(PPUv0NS::PPU_PWPR, kOffDynamic);
    EXPECT_EQ(rig.mode(kSram0Unit), 0u);
    // Still requested although cpu0 and sram0 are off, because the domain is on and bit 0 of its
    // register names it.
    EXPECT_TRUE(rig.pdcm->requested(0));
    // The system domain names itself: while it is on its request stands, and a unit in
    // dynamic mode follows a standing request, so software cannot power it down yet.
    rig.window[kSysUnit].write(PPUv0NS::PPU_PWPR, kOffDynamic);
    EXPECT_EQ(rig.mode(kSysUnit), kOn) << "its own standing request keeps it on";
    // The register keeps 0x107E, but the domains these bits name are off, so the request falls.
    matrix.write(0x200, 0);  // it no longer names itself
    EXPECT_FALSE(rig.pdcm->requested(0)) << "nothing else on: nothing requested";
    // Repeats the write that had no lasting effect above; with the request gone it now powers the
    // unit down.
    rig.window[kSysUnit].write(PPUv0NS::PPU_PWPR, kOffDynamic);
    EXPECT_EQ(rig.mode(kSysUnit), 0u);
    const std::vector<E> down = {{kCpu0Unit, false}, {kSram0Unit, false}, {kSysUnit, false}};
    EXPECT_EQ(rig.log, down);

    // Up again from sram0 alone: the system domain follows it.
    rig.log.clear();
    rig.window[kSram0Unit].write(PPUv0NS::PPU_PWPR, kOffDynamic | kOn);
    // The system domain follows through its fixed bit 3. cpu0 stays off, since its sense register
    // is zero and names no domain.
    const std::vector<E> again = {{kSram0Unit, true}, {kSysUnit, true}};
    EXPECT_EQ(rig.log, again);
}

TEST(PdcmWithUnits, AUnitSeesItsOwnRequestDropDuringItsPowerOffAndKeepsTheEvent) {
    SystemRig rig;
    PPUv0& sys = *rig.ppu[kSysUnit];
    rig.window[kSysUnit].write(PPUv0NS::PPU_IESR, 0x2000);     // wake-up event on a falling request
    rig.window[kSysUnit].write(PPUv0NS::PPU_IMR, 0x1000001);  // no power-off interrupts
    rig.window[kSysUnit].write(PPUv0NS::PPU_PWPR, kOn);        // on: it requests itself
    // Without a standing request there would be no falling edge during the power-off, and the rest
    // of the test would prove nothing.
    ASSERT_TRUE(rig.pdcm->requested(0));
    // Clears the events of the power-up, so the status read at the end holds only what the
    // power-off adds.
    rig.window[kSysUnit].write(PPUv0NS::PPU_ISR, 0xFFFFFFFF);
    ASSERT_FALSE(rig.irq[kSysUnit].set());

    // Its power-off report drops its request inside the power-off.
    rig.window[kSysUnit].write(PPUv0NS::PPU_PWPR, 0);
    // An exact comparison: the wake-up event alone, with no power-off event beside it.
    EXPECT_EQ(sys.bank.get(PPUv0NS::PPU_ISR), 0x400000u) << "the wake-up event the drop raised is kept";
    EXPECT_TRUE(rig.irq[kSysUnit].set()) << "and the interrupt has a status bit behind it";
}

TEST(PowerUnitFactories, PublishTheirRecordsAndParameters) {
    struct Param {
        const char* name;
        uint32_t type;
        // Only the maximum differs between parameters; the loop expects a minimum of 0 and no
        // run-time change for all of them.
        int64_t max;
        const char* defaultString;
    };
    struct Case {
        kestel::ComponentFactory* (*factory)();
        const char* type;
        const char* description;
        std::vector<Param> params;
    };
    const Case cases[] = {
        {PPUv0NS::newPPUv0Factory, "PPUv0", "Veyra Power Policy Unit (PPU) architectural model",
         {{"device_channels", veyapi::DEXAM_PARAM_INT, 8, ""},
          {"default_power_state_on", veyapi::DEXAM_PARAM_BOOL, 1, ""},
          {"func_ret", veyapi::DEXAM_PARAM_INT, 2, ""},
          {"mem_off", veyapi::DEXAM_PARAM_INT, 2, ""},
          {"full_ret", veyapi::DEXAM_PARAM_INT, 2, ""},
          {"mem_ret", veyapi::DEXAM_PARAM_INT, 2, ""},
          {"dynamic_off", veyapi::DEXAM_PARAM_BOOL, 1, ""},
          {"dynamic_on", veyapi::DEXAM_PARAM_BOOL, 1, ""},
          {"logic_ret", veyapi::DEXAM_PARAM_INT, 2, ""},
          {"dynamic_warm_reset", veyapi::DEXAM_PARAM_BOOL, 1, ""},
          {"use_active_signal", veyapi::DEXAM_PARAM_BOOL, 1, ""},
          {"revision", veyapi::DEXAM_PARAM_STRING, 0, "r0p0"}}},
        {PDCM::newPDCMFactory, "PDCM", "Veyra Power Dependency Control Matrix (PDCM) model",
         {{"ppu_version", veyapi::DEXAM_PARAM_INT, 1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        kestel::ComponentFactory* f = c.factory();
        const kestel::ComponentDescription* d = f->getComponentDescription(0u);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->targetInfo->targetName, c.type);
        EXPECT_STREQ(d->targetInfo->version, "unreleased");
        EXPECT_STREQ(d->targetInfo->description, c.description);
        EXPECT_STREQ(d->targetInfo->componentType, "Peripheral");
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(d->numberOfParameters, c.params.size());
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const veyapi::DexamParameterInfo_t& p = d->parameterInfos[i];
            // Ids count up from 0 in the order of the list.
            EXPECT_EQ(p.id, i);
            EXPECT_STREQ(p.name, c.params[i].name);
            EXPECT_EQ(p.dataType, c.params[i].type);
            EXPECT_EQ(p.isRunTime, 0u);
            EXPECT_EQ(p.minValue, 0);
            EXPECT_EQ(p.maxValue, c.params[i].max);
            EXPECT_STREQ(p.defaultString, c.params[i].defaultString);
        }
        // Released only after the last use of the description that the factory handed out.
        f->release();
    }

    // The matrix's sense registers in its debugger view.
    MatrixRig rig;
    veyapi::DexamRegInfo_t infos[20];
    uint32_t actual = 0;
    ASSERT_EQ(rig.pdcm->dexamAdapter()->DexamRegGetMap(0, 0, 20, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < actual; ++i) names.push_back(infos[i].name);
    // Checks only that the sense registers are present, so the view may list other registers as
    // well.
    for (const auto& r : Matrix::registerTable())
        EXPECT_NE(std::find(names.begin(), names.end(), r.name), names.end()) << r.name;
}
