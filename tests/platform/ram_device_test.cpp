// The RAM device: the fill pattern until written, the debugger's wrapping copies, the
// checkpoint of its contents and the direct memory a core takes.
#include "platform/ram_device/ram_device.h"
#include "security_controller_bench.h"
#include "tests/trace/checkpoint_test_streams.h"

#include <gtest/gtest.h>

#include <array>

using namespace sectest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice;

namespace {

// Builds one RAM device with a bus master on its port and the debugger's adapter beside it, so a
// test can reach the same storage by two routes. The bus map is shared by the whole process, so
// topology left by an earlier rig is dropped before the device is built. The port is connected
// before the device starts.
struct RamRig {
    explicit RamRig(const kestel::Params& values = {}) {
        pv::BusMapSingleton::instance().forgetTopology();
        ram = build<Component__RAMDevice>(sim, "RAMDevice", "top:ram", values);
        cpu.master.pvbus_m().connectTo(ram->findPort("pvbus"));
        start(*ram);
    }
    // Through the adapter's memory space, as a debugger reads.
    std::vector<uint8_t> peek(uint64_t address, uint32_t bytes, veyapi::DexamReturn_t* status = nullptr) {
        // The buffer starts as 0xEE, a byte found neither in the default fill pattern nor in the
        // test data, so bytes the adapter leaves uncopied show up in a comparison.
        std::vector<uint8_t> out(bytes, 0xEE);
        uint32_t actual = 0;
        veyapi::DexamAddress_t a{};
        a.location.spaceId = 0;
        a.location.addr = address;
        const veyapi::DexamReturn_t st = ram->dexamAdapter()->DexamMemRead(a, bytes, 1, out.data(), &actual, 0);
        if (status) *status = st;
        return out;
    }
    void poke(uint64_t address, const std::vector<uint8_t>& bytes) {
        uint32_t actual = 0;
        veyapi::DexamAddress_t a{};
        a.location.addr = address;
        // A failed ASSERT returns from poke alone; the calling test goes on.
        ASSERT_EQ(ram->dexamAdapter()->DexamMemWrite(a, static_cast<uint32_t>(bytes.size()), 1, bytes.data(), &actual, 0),
                  veyapi::DEXAM_STATUS_OK);
    }
    // Declared before ram, which is built on it: members are destroyed in reverse order, so the
    // simulation outlives the device.
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__RAMDevice> ram;
    Master cpu{"top.cpu"};
};

using Bytes = std::vector<uint8_t>;

} // namespace

TEST(RamDevice, UnwrittenMemoryReadsAsTheFillPattern) {
    RamRig rig;
    // The pattern repeats every 8 bytes. Read little-endian, its first word is 0xDFDFDFCF and its
    // second 0xCFDFDFDF, so address 0x4 gives the second, while 0x8 and 0xFFFFFFF8, both multiples
    // of 8, give the first.
    EXPECT_EQ(rig.peek(0, 8), (Bytes{0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF}));
    EXPECT_EQ(rig.cpu.read(0x4), 0xcfdfdfdfu);
    EXPECT_EQ(rig.cpu.read(0x8), 0xdfdfdfcfu);
    EXPECT_EQ(rig.cpu.read(0xFFFFFFF8), 0xdfdfdfcfu) << "the default size is 4 GiB";

    // 0x122222222 needs 33 bits; the top one is dropped and 0x22222222 remains. The read with size
    // 3 covers 8 bytes, fill1 in the low word and fill2 in the high word.
    RamRig own({{"fill1", "0x11111111"}, {"fill2", "0x122222222"}});  // fill words keep 32 bits
    EXPECT_EQ(own.cpu.read(0x1000, 3), 0x2222222211111111u);
    // A later change of the parameter is not passed on to memory that is already set up.
    const int64_t other = 0x33;
    own.ram->parameter_write_func(0x1000001e, &other);
    // Address 0x2000 has not been accessed before, so even memory first touched after the change
    // still shows the old fill1.
    EXPECT_EQ(own.cpu.read(0x2000), 0x11111111u);
}

TEST(RamDevice, DebuggerAndBusSeeOneStorageAndDebuggerCopiesWrapAtTheSize) {
    RamRig rig({{"size", "0x1000"}});
    for (uint32_t a = 0; a < 0x10; a += 4) rig.cpu.write(a, 0xA0A0A000u + a);
    rig.cpu.write(0xFF8, 0x0BADF00Du);
    rig.cpu.write(0xFFC, 0xCAFEF00Du);
    // The copy starts 8 bytes before the end of the 0x1000 bytes: the two words at 0xFF8 and 0xFFC
    // come first, then the words at 0 and 4.
    const Bytes wrapped = rig.peek(0xFF8, 16);
    EXPECT_EQ(wrapped, (Bytes{0x0D, 0xF0, 0xAD, 0x0B, 0x0D, 0xF0, 0xFE, 0xCA, 0x00, 0xA0, 0xA0, 0xA0, 0x04, 0xA0,
                              0xA0, 0xA0}));
    EXPECT_EQ(rig.peek(0x1004, 4), (Bytes{0x04, 0xA0, 0xA0, 0xA0})) << "reduced modulo the size";

    rig.poke(0x800, {1, 2, 3, 4});
    EXPECT_EQ(rig.cpu.read(0x800), 0x04030201u);
    EXPECT_EQ(rig.cpu.read(0x1800), 0x04030201u) << "the bus wraps too";

    veyapi::DexamReturn_t st{};
    // Address 0 holds 00 A0 A0 A0 by now, so a copy of even one byte would change the nines.
    std::array<uint8_t, 4> untouched{9, 9, 9, 9};
    EXPECT_EQ(rig.ram->debugRead(0, 0, 0, 0, 1, untouched.data(), false), 0);
    EXPECT_EQ(untouched, (std::array<uint8_t, 4>{9, 9, 9, 9})) << "zero units: nothing copied";
    rig.peek(0, 4, &st);
    EXPECT_EQ(st, veyapi::DEXAM_STATUS_OK);
}

TEST(RamDevice, SizeZeroIsTheWholeSpaceUnreduced) {
    RamRig rig({{"size", "0"}});
    // Needs 40 address bits. Cut to 32 bits it would be 0x1000, which is why the fill byte is then
    // checked there: a stray alias would show 0x5A.
    rig.poke(0xFF00001000ull, {0x5A});
    EXPECT_EQ(rig.cpu.read(0xFF00001000ull, 0), 0x5Au);
    EXPECT_EQ(rig.cpu.read(0x1000, 0), 0xCFu) << "no wrap-around";
}

TEST(RamDevice, ParametersShowTheDevicesOwnAndTheSlaveAlwaysTakesItsSize) {
    kestel::FakeSimulation sim;
    TableComponentFactory* factory =
        static_cast<TableComponentFactory*>(Tolv_Brisa_Orvel_Q5_NMS::RAMDevice_ComponentFactoryClass());
    ASSERT_NE(factory, nullptr);
    // Description 0 is the device itself; the loop from 1 covers its subcomponents.
    const kestel::ComponentDescription* own = factory->getComponentDescription(0u);
    ASSERT_NE(own, nullptr);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < own->numberOfParameters; ++i) names.push_back(own->parameterInfos[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"size", "fill1", "fill2"}));
    for (uint32_t i = 1; i < factory->getNumberOfComponentDescriptions(); ++i) {
        const kestel::ComponentDescription* d = factory->getComponentDescription(i);
        for (uint32_t k = 0; k < d->numberOfParameters; ++k)
            EXPECT_STRNE(d->parameterInfos[k].name, "size") << d->instancePrefix << ": the slave's size is hidden";
    }
    factory->release();

    // The outside value 5 for the slave loses to the device's own size, so both report 0x2000.
    auto ram = build<Component__RAMDevice>(sim, "RAMDevice", "top:ram", {{"size", "0x2000"}, {"bus_slave.size", "5"}});
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(ram->size, 0x2000u);
    EXPECT_EQ(dynamic_cast<pv::BusSlave*>(ram->subInstance("bus_slave"))->size(), 0x2000u);
}

TEST(RamDevice, CheckpointRestoresWrittenBytesAndKeepsTheFillElsewhere) {
    cptest::TempDir dir;
    {
        // This rig lives in its own scope and is gone before the second is built, so the contents
        // can reach the second one through the saved files alone.
        RamRig rig({{"size", "0x100000"}});
        rig.cpu.write(0x10, 0x12345678u);
        // Two bytes land below 0xA0000 and two from it upwards.
        rig.poke(0x9FFFE, {0xAA, 0xBB, 0xCC, 0xDD});  // across a page boundary
        auto* checkpoint = dynamic_cast<cp::BaseCheckpoint*>(
            rig.ram->dexamAdapter()->ObtainInterface("CheckpointInterface0", 0, nullptr));
        ASSERT_NE(checkpoint, nullptr) << "registered with the adapter";
        cptest::DirectoryStreams out(dir.path(), "ram");
        ASSERT_TRUE(checkpoint->save(&out));
    }
    RamRig fresh({{"size", "0x100000"}});
    // Directory and name must match those used for saving.
    cptest::DirectoryStreams in(dir.path(), "ram");
    ASSERT_TRUE(fresh.ram->checkpoint()->restore(&in));
    EXPECT_EQ(fresh.cpu.read(0x10), 0x12345678u);
    EXPECT_EQ(fresh.peek(0x9FFFE, 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(fresh.peek(0x4000, 8), (Bytes{0xCF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF, 0xCF}));
}

TEST(RamDevice, ACoreTakesDirectMemoryThatTheDebuggerSees) {
    RamRig rig({{"size", "0x10000"}});
    rig.cpu.write(0x3000, 0);
    pv::MemoryRegionGrant grant;
    pv::TransactionAttributes a;
    ASSERT_TRUE(rig.cpu.gen->probe(true, a, nullptr, 0x3000, &grant));
    ASSERT_TRUE(grant.valid());
    EXPECT_LE(grant.low, 0x3000u);
    EXPECT_GE(grant.high, 0x3003u);
    // The pointer stands for address grant.low, not 0, so the offset is taken from there. The
    // store goes straight to host memory without a bus transaction.
    grant.pointer[0x3000 - grant.low] = 0x77;
    EXPECT_EQ(rig.peek(0x3000, 1), Bytes{0x77});
}

TEST(RamDevice, ATerminatedDeviceKeepsNoCheckpointAndNoAdapter) {
    RamRig rig({{"size", "0x1000"}});
    // Checked first, so that the null results below are the work of terminate and not of a start
    // that never made them. The device object itself still exists afterwards.
    ASSERT_NE(rig.ram->checkpoint(), nullptr);
    control(*rig.ram).terminate();
    EXPECT_EQ(rig.ram->checkpoint(), nullptr);
    EXPECT_EQ(rig.ram->dexamAdapter(), nullptr);
}
