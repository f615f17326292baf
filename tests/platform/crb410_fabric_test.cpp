// The secure subsystem's memory map, driven through the real fabric from both entry ports
// under platform types 0 and 2: each case names the target and the offset it must receive,
// the external port, or an abort. A target is recognised by what a second master, joined
// straight to the target's own port, reads there.
#include "platform/crb410/crb410.h"
#include "security_fabric_fixture.h"

#include "bus/bus_node.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace sectest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__CRB410;

namespace {

// How a case recognises its target.
enum class Check {
    Abort,     // the access aborts
    External,  // it leaves through customer_ext_pvbus_m with its address unchanged
    Marker,    // a value written at the address reads back at the target's offset (under mask)
    Identity,  // the page's first words and identification block read as the target's
    Answers,   // it is answered (a target that is inert on this platform type)
};

// What becomes of a case when platform_type is not 2.
enum Below2 : uint8_t {
    Same,    // nothing changes
    Aborts,  // a router refuses the access
    Inert,   // the target answers but keeps nothing (the full subsystem's units)
};

struct MapCase {
    uint64_t address;
    Check check;
    const char* target;   // "child.port"
    uint64_t offset;      // what the target receives for the address
    uint32_t mask;        // the bits the marker register keeps
    Below2 below2;
    int64_t clearAt = -1;  // a write of all ones here (straight to the target) clears the marker first
};

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr Check A = Check::Abort, X = Check::External, M = Check::Marker, I = Check::Identity;
constexpr Below2 S = Same, R = Aborts, N = Inert;

// Every row of the map: SRAM banks (data), timers (reload), dual timer (load), message units
// (set, then status), watchdogs (load), power units (EDTR0), MPC configuration (INT_EN),
// system control (RESET_MASK), the secure control block's secure port (SECRESPCFG).
const MapCase kMap[] = {
    {0x00000000, X, nullptr, 0, 0, S},
    {0x1FFFFFFC, X, nullptr, 0, 0, S},
    {0x20000010, M, "ostra_internal_sram0.pvbus", 0x10, kAll, S},
    {0x30000010, M, "ostra_internal_sram0.pvbus", 0x10, kAll, S},
    {0x20007FFC, M, "ostra_internal_sram0.pvbus", 0x7FFC, kAll, S},
    {0x2000C000, M, "ostra_internal_sram1.pvbus", 0xC000, kAll, R},
    {0x30008000, M, "ostra_internal_sram1.pvbus", 0x8000, kAll, R},
    {0x20010004, M, "ostra_internal_sram2.pvbus", 0x10004, kAll, R},
    {0x2001FFFC, M, "ostra_internal_sram3.pvbus", 0x1FFFC, kAll, R},
    {0x3001C000, M, "ostra_internal_sram3.pvbus", 0x1C000, kAll, R},
    {0x20020000, X, nullptr, 0, 0, S},
    {0x28000000, X, nullptr, 0, 0, S},
    {0x30020000, X, nullptr, 0, 0, S},
    {0x40000008, M, "timer0.pvbus", 0x8, kAll, S},
    {0x40001008, M, "timer1.pvbus", 0x8, kAll, S},
    {0x40002000, M, "drevik_dualtimer.pvbus", 0x0, kAll, S},
    {0x40003004, M, "mhu0.pvbus_s", 0x0, 0xF, N, 0x008},
    {0x40004014, M, "mhu1.pvbus_s", 0x10, 0xF, N, 0x018},
    {0x40005000, A, nullptr, 0, 0, S},
    {0x4001EFFC, A, nullptr, 0, 0, S},
    {0x4001F000, I, "ostra_cpuidentity.pvbus_s", 0x0, 0, N},
    {0x40020000, I, "ostra_systeminfo.pvbus_s", 0x0, 0, S},
    {0x40021000, A, nullptr, 0, 0, S},
    {0x4002F008, M, "s32k_timer.pvbus", 0x8, kAll, S},
    {0x40030000, A, nullptr, 0, 0, S},
    {0x4007FFFC, A, nullptr, 0, 0, S},
    {0x40080000, I, "secure_control_register_block.pvbus_nonsecure_ostra", 0x0, 0, S},
    {0x40081000, M, "nonsecure_watchdog.pvbus_s", 0x0, kAll, S},
    {0x40082000, A, nullptr, 0, 0, S},
    {0x40088000, A, nullptr, 0, 0, S},  // slot 5 of the first PPC has no device
    {0x4008CFFC, A, nullptr, 0, 0, S},
    {0x4008D000, X, nullptr, 0, 0, S},
    {0x4FFFFFFC, X, nullptr, 0, 0, S},
    {0x50000008, M, "timer0.pvbus", 0x8, kAll, S},
    {0x50001008, M, "timer1.pvbus", 0x8, kAll, S},
    {0x50002000, M, "drevik_dualtimer.pvbus", 0x0, kAll, S},
    {0x50003014, M, "mhu0.pvbus_s", 0x10, 0xF, N, 0x018},
    {0x50004004, M, "mhu1.pvbus_s", 0x0, 0xF, N, 0x008},
    {0x50005000, A, nullptr, 0, 0, S},
    {0x5001F000, I, "ostra_cpuidentity.pvbus_s", 0x0, 0, N},
    {0x50020000, I, "ostra_systeminfo.pvbus_s", 0x0, 0, S},
    {0x50021104, M, "ostra_systemcontrol.pvbus_s", 0x104, 0xF2, S},
    {0x50022060, M, "sys_ppu.pvbus_s", 0x60, kAll, R},
    {0x50023060, M, "cpu0core_ppu.pvbus_s", 0x60, kAll, R},
    {0x50024060, M, "cpu0dbg_ppu.pvbus_s", 0x60, kAll, R},
    {0x50025060, M, "cpu1core_ppu.pvbus_s", 0x60, kAll, R},
    {0x50026060, M, "cpu1dbg_ppu.pvbus_s", 0x60, kAll, R},
    {0x50027060, M, "crypto_ppu.pvbus_s", 0x60, kAll, R},
    {0x50028060, M, "pirrel_ppu.pvbus_s", 0x60, kAll, R},
    {0x50029060, M, "dbg_ppu.pvbus_s", 0x60, kAll, R},
    {0x5002A060, M, "ram0_ppu.pvbus_s", 0x60, kAll, R},
    {0x5002B060, M, "ram1_ppu.pvbus_s", 0x60, kAll, R},
    {0x5002C060, M, "ram2_ppu.pvbus_s", 0x60, kAll, R},
    {0x5002D060, M, "ram3_ppu.pvbus_s", 0x60, kAll, R},
    {0x5002E000, M, "s32k_watchdog.pvbus_s", 0x0, kAll, S},
    {0x5002F008, M, "s32k_timer.pvbus", 0x8, kAll, S},
    {0x50030000, A, nullptr, 0, 0, S},
    {0x50080010, M, "secure_control_register_block.pvbus_secure_ostra", 0x10, 0x1, S},
    {0x50081000, M, "secure_watchdog.pvbus_s", 0x0, kAll, S},
    {0x50082000, A, nullptr, 0, 0, S},
    {0x50083028, M, "mpc_ostra_internal_sram0.config_pvbus_s", 0x28, 0x1, S},
    {0x50084028, M, "mpc_ostra_internal_sram1.config_pvbus_s", 0x28, 0x1, R},
    {0x50085028, M, "mpc_ostra_internal_sram2.config_pvbus_s", 0x28, 0x1, R},
    {0x50086028, M, "mpc_ostra_internal_sram3.config_pvbus_s", 0x28, 0x1, R},
    {0x50087000, A, nullptr, 0, 0, S},
    {0x50088000, A, nullptr, 0, 0, S},  // slot 5 again, through the secure alias
    {0x5008D000, X, nullptr, 0, 0, S},
    {0x60000000, X, nullptr, 0, 0, S},
    {0xFFFFFFFC, X, nullptr, 0, 0, S},
};

// The subsystem with a secure, privileged master on each entry, a recording memory behind
// the exit and a second master on each target port the cases name.
struct FabricRig {
    explicit FabricRig(int platformType) {
        pv::BusMapSingleton::instance().forgetTopology();
        crb = build<Component__CRB410>(sim, "CRB410", "top:crb410", {{"platform_type", std::to_string(platformType)}});
        crb->findPort("customer_ext_pvbus_m")->connectTo(&external.pvbus_s);
        cpu.master.pvbus_m().connectTo(crb->findPort("pvbus_s"));
        dma.master.pvbus_m().connectTo(crb->findPort("dma_pvbus_s"));
        for (const MapCase& c : kMap) {
            if (c.target == nullptr || direct.count(c.target) != 0) continue;
            auto m = std::make_unique<Master>(("top.probe" + std::to_string(direct.size())).c_str());
            m->master.pvbus_m().connectTo(&crb->requirePort(c.target));
            direct[c.target] = std::move(m);
        }
        start(*crb);
        for (Master* m : {&cpu, &dma}) m->attributes(false, true);
        for (auto& [name, m] : direct) m->attributes(false, true);
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__CRB410> crb;
    fabrictest::RecordingMemory external;
    Master cpu{"top.cpu"};
    Master dma{"top.dma"};
    std::map<std::string, std::unique_ptr<Master>> direct;
};

// What a case expects of one access path, written as a failure text ("" when it holds).
std::string checkCase(FabricRig& rig, Master& entry, const MapCase& c, Check expected, uint32_t marker) {
    char where[96];
    std::snprintf(where, sizeof where, "0x%08llx -> %s: ", static_cast<unsigned long long>(c.address),
                  c.target ? c.target : "");
    const std::string at = where;
    switch (expected) {
    case Check::Abort:
        entry.read(c.address);
        return entry.ok ? at + "answered, expected an abort" : "";
    case Check::Answers:
        entry.read(c.address);
        return entry.ok ? "" : at + "aborted, expected an answer";
    case Check::External: {
        rig.external.log.clear();
        entry.read(c.address);
        if (!entry.ok) return at + "aborted, expected the external port";
        if (rig.external.log.size() != 1 || rig.external.log[0].address != c.address)
            return at + "the external port did not see the address unchanged";
        return "";
    }
    case Check::Marker: {
        Master& target = *rig.direct.at(c.target);
        if (c.clearAt >= 0) target.write(static_cast<uint64_t>(c.clearAt), kAll);
        entry.write(c.address, marker & c.mask);
        if (!entry.ok) return at + "the write aborted";
        const uint64_t seen = target.read(c.offset) & c.mask;
        if (!target.ok || seen != (marker & c.mask)) return at + "the target did not receive it at its offset";
        entry.read(c.address);
        return entry.ok ? "" : at + "the read aborted";
    }
    case Check::Identity: {
        Master& target = *rig.direct.at(c.target);
        bool any = false;
        for (uint64_t k : {0x0u, 0x4u, 0x8u, 0xCu, 0xFD0u, 0xFE0u, 0xFE4u, 0xFE8u, 0xFECu, 0xFF0u, 0xFFCu}) {
            const uint64_t viaFabric = entry.read(c.address + k, 2, true);
            if (!entry.ok) return at + "the debug read aborted";
            const uint64_t own = target.read(c.offset + k, 2, true);
            if (viaFabric != own) return at + "reads differ from the target's own at +" + std::to_string(k);
            any = any || own != 0;
        }
        return any ? "" : at + "the target's words are all 0 and prove nothing";
    }
    }
    return "";
}

} // namespace

TEST(Crb410Fabric, EveryMapRowFromBothEntriesUnderPlatformTypesZeroAndTwo) {
    for (int platform : {0, 2}) {
        FabricRig rig(platform);
        uint32_t iteration = 0;
        for (const char* entryName : {"pvbus_s", "dma_pvbus_s"}) {
            Master& entry = entryName[0] == 'p' ? rig.cpu : rig.dma;
            for (std::size_t i = 0; i < std::size(kMap); ++i) {
                const MapCase& c = kMap[i];
                const Check expected = platform == 2 || c.below2 == Same ? c.check
                                       : c.below2 == Aborts            ? Check::Abort
                                                                       : Check::Answers;
                // Consecutive markers of one row differ in every bit.
                const uint32_t marker = (0xA5C3F00Fu ^ static_cast<uint32_t>(i * 0x01010101u)) ^ (iteration ? kAll : 0);
                const std::string failure = checkCase(rig, entry, c, expected, marker);
                EXPECT_EQ(failure, "") << "platform_type " << platform << " via " << entryName;
            }
            ++iteration;
        }
    }
}

TEST(Crb410Fabric, BothSramAliasesMeetTheSameBytesAndTheWarningMemorySeesNothing) {
    FabricRig rig(2);
    rig.cpu.write(0x20000010, 0x11223344);
    EXPECT_EQ(rig.cpu.read(0x30000010), 0x11223344u);
    rig.cpu.write(0x3000C000, 0x55667788);
    EXPECT_EQ(rig.dma.read(0x2000C000), 0x55667788u) << "bank 1 at its offset within the SRAM region";
    // The later full window to the external port covers the warning memory's.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rig.cpu.read(0x10000000);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.cpu.ok);
    EXPECT_EQ(out, "") << "the warning memory stays silent";
}

TEST(Crb410Fabric, ConstructionResolvesEveryRowWithoutAPortMiss) {
    kestel::FakeSimulation sim;
    testing::internal::CaptureStdout();
    auto crb = build<Component__CRB410>(sim, "CRB410", "top:crb410");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(crb, nullptr);
    EXPECT_EQ(out.find("findPort() failed"), std::string::npos) << out;
}

TEST(Crb410Fabric, ExclusivesAreMonitoredOnSramAndSquashedElsewhere) {
    FabricRig rig(2);
    fabrictest::ContextMaster master("top.excl");
    master.bus.pvbus_m().connectTo(rig.crb->findPort("dma_pvbus_s"));
    pv::TransactionAttributes exclusive = fabrictest::attrs(false, true);
    exclusive.flags |= pv::attr::Exclusive;
    uint32_t v = 0;
    const struct {
        const char* what;
        bool write;
        uint64_t address;
        uint32_t result;
    } steps[] = {
        {"a store without a load fails at the bank's monitor", true, 0x20000000, pv::tx::ExclusiveFailed},
        {"load", false, 0x20000000, pv::tx::Success},
        {"the paired store succeeds", true, 0x20000000, pv::tx::Success},
        {"the squasher makes a timer store plain", true, 0x40000008, pv::tx::Success},
    };
    for (const auto& s : steps) {
        const pv::Tx_Result r = s.write ? master.write32(s.address, exclusive, 7) : master.read32(s.address, exclusive, &v);
        EXPECT_EQ(r.code, s.result) << s.what;
    }
}

// System control checks no attribute itself: its window lets secure and debugger accesses
// through from either entry and refuses non-secure ones, which change nothing. Both entries
// pass the secure control block's secure-view rule (the DMA entry its second filter, behind
// the gating), answered as SECRESPCFG says: at reset read as zero and write dropped, with bit
// 0 set an abort. Secure cases come first, so a route kept for them must not open the window.
TEST(Crb410Fabric, SystemControlWindowRefusesNonSecureAccessesFromEitherEntry) {
    FabricRig rig(2);
    Master& target = *rig.direct.at("ostra_systemcontrol.pvbus_s");
    Master& secureControl = *rig.direct.at("secure_control_register_block.pvbus_secure_ostra");
    const struct {
        const char* what;
        bool nonSecure, privileged, debug, passes;
    } kCases[] = {
        {"secure privileged", false, true, false, true},
        {"secure unprivileged", false, false, false, true},
        {"non-secure privileged", true, true, false, false},
        {"non-secure unprivileged", true, false, false, false},
        {"non-secure debugger", true, false, true, true},
        {"secure privileged again", false, true, false, true},
    };
    for (uint32_t secResp : {0u, 1u})
    for (Master* entry : {&rig.cpu, &rig.dma}) {
        secureControl.write(0x010, secResp);  // SECRESPCFG
        const bool readsZero = secResp == 0;
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.what) + (entry == &rig.cpu ? " on pvbus_s" : " on dma_pvbus_s") +
                         ", SECRESPCFG " + std::to_string(secResp));
            target.write(0x104, 0);  // RESET_MASK
            target.write(0x10C, 0x5A);  // GRETREG, which a refused read must not show
            entry->attributes(c.nonSecure, c.privileged);
            entry->write(0x50021104, 0xF2, 2, c.debug);
            EXPECT_EQ(entry->ok, c.passes || readsZero) << "write";
            EXPECT_EQ(target.read(0x104) & 0xF2, c.passes ? 0xF2u : 0u);
            const uint64_t v = entry->read(0x5002110C, 2, c.debug);
            EXPECT_EQ(entry->ok, c.passes || readsZero) << "read";
            if (c.passes || readsZero) {
                EXPECT_EQ(v, c.passes ? 0x5Au : 0u);
            }
        }
        entry->attributes(false, true);
    }
}
