// The touch screen controller, driven as firmware does: bit-banged two-wire transactions that
// read the identification, the position and the combined data in each mode and write the
// control register; debugger reads in the middle of a transaction; the value ports; the two
// registers and reset.
#include "platform/touch_screen/touch_screen.h"
#include "system_unit_bench.h"

#include <gtest/gtest.h>

using namespace sectest;
using namespace unittest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__Brisa_TouchScreen;

namespace {

constexpr uint32_t kCTRL_STATUS = 0x0, kCTRL_CLEAR = 0x4;
constexpr uint32_t kClock = 1, kData = 2;

struct TouchRig {
    explicit TouchRig(bool connect = true) {
        pv::BusMapSingleton::instance().forgetTopology();
        ts = build<Component__Brisa_TouchScreen>(sim, "Brisa_TouchScreen", "board:touchscreen_interface");
        cpu.master.pvbus_m().connectTo(ts->findPort("pvbus"));
        if (connect) {
            x.port.connectTo(ts->findPort("TouchX"));
            y.port.connectTo(ts->findPort("TouchY"));
            pen.port.connectTo(ts->findPort("TouchPenDown"));
        }
        start(*ts);
    }

    // The wires, as firmware drives them.
    void raise(uint32_t lines) { cpu.write(kCTRL_STATUS, lines); }
    void lower(uint32_t lines) { cpu.write(kCTRL_CLEAR, lines); }
    uint32_t sense() { return static_cast<uint32_t>(cpu.read(kCTRL_STATUS)); }
    void begin() {
        raise(kClock | kData);
        lower(kData);  // data falls while the clock is high
        lower(kClock);
    }
    void end() {
        lower(kData);
        raise(kClock);
        raise(kData);  // data rises while the clock is high
    }
    void clockOut(bool bit) {
        bit ? raise(kData) : lower(kData);
        raise(kClock);
        lower(kClock);
    }
    // Eight bits, then the acknowledge clock with the data line released; the sensed acknowledge.
    uint32_t send(uint8_t byte) {
        for (int i = 7; i >= 0; --i) clockOut((byte >> i) & 1);
        raise(kData);
        raise(kClock);
        const uint32_t ack = sense();
        lower(kClock);
        return ack;
    }
    // Eight bits from the device, then the master's acknowledge (low) or, for the last, its
    // release (high, read back once). peek reads each bit through the debugger first.
    uint8_t receive(bool last, bool peek = false) {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) {
            raise(kData);
            raise(kClock);
            if (peek) {
                const uint32_t shown = viewRead(*ts, kCTRL_STATUS);
                EXPECT_EQ(cpu.read(kCTRL_STATUS, 2, true), shown);
                EXPECT_EQ(sense(), shown) << "the debugger saw what the read takes";
                v = static_cast<uint8_t>((v << 1) | (shown >> 1));
            } else {
                v = static_cast<uint8_t>((v << 1) | (sense() >> 1));
            }
            lower(kClock);
        }
        last ? raise(kData) : lower(kData);
        raise(kClock);
        if (last) {
            EXPECT_EQ(sense(), kData);
        }
        lower(kClock);
        return v;
    }
    std::vector<uint8_t> readRegister(uint8_t address, int bytes, bool peek = false) {
        begin();
        EXPECT_EQ(send(0x82), kData);
        EXPECT_EQ(send(address), kData);
        end();
        begin();
        EXPECT_EQ(send(0x83), kData);
        std::vector<uint8_t> out;
        for (int i = 0; i < bytes; ++i) out.push_back(receive(i + 1 == bytes, peek));
        end();
        return out;
    }
    void writeRegister(uint8_t address, uint8_t value) {
        begin();
        send(0x82);
        send(address);
        send(value);
        end();
    }

    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Brisa_TouchScreen> ts;
    Master cpu{"board.cpu"};
    ValueSource x, y, pen;
};

using Bytes = std::vector<uint8_t>;

} // namespace

TEST(TouchScreen, ReadsIdentificationPositionAndStatus) {
    TouchRig rig;
    EXPECT_EQ(rig.readRegister(0x00, 2), (Bytes{0x08, 0x11}));
    EXPECT_EQ(rig.readRegister(0x02, 1), Bytes{0x03});
    rig.x.value = 0x123;
    rig.y.value = 0x456;
    EXPECT_EQ(rig.readRegister(0x4C, 2), (Bytes{0x01, 0x23}));
    EXPECT_EQ(rig.readRegister(0x4F, 2), (Bytes{0x04, 0x56}));
    EXPECT_EQ(rig.readRegister(0x51, 1), Bytes{0}) << "no pressure with the pen up";
    EXPECT_EQ(rig.readRegister(0x0B, 1), Bytes{0x10});
    rig.pen.value = 1;
    EXPECT_EQ(rig.readRegister(0x51, 1), Bytes{100});
    EXPECT_EQ(rig.readRegister(0x0B, 1), Bytes{0x03}) << "a touch clears bit 4 and sets bits 1 and 0";
    rig.writeRegister(0x0B, 0x03);
    rig.pen.value = 0;
    EXPECT_EQ(rig.readRegister(0x0B, 1), Bytes{0x00}) << "written ones clear their bits";
    EXPECT_EQ(rig.readRegister(0x42, 1), Bytes{1});
    EXPECT_EQ(rig.readRegister(0x77, 1), Bytes{0});
}

TEST(TouchScreen, CombinedDataInEachMode) {
    const struct {
        uint8_t mode;
        Bytes expected;
    } cases[] = {
        {0, {0x12, 0x34, 0x56, 0x64}},
        {2, {0x01, 0x23}},
        {3, {0x04, 0x56}},
        {4, {0x64}},
        {5, {0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        TouchRig rig;
        rig.x.value = 0x123;
        rig.y.value = 0x456;
        rig.pen.value = 1;
        rig.writeRegister(0x40, static_cast<uint8_t>(c.mode << 1));
        for (uint8_t address : {0x52, 0x57, 0xD7})
            EXPECT_EQ(rig.readRegister(address, static_cast<int>(c.expected.size())), c.expected);
    }
}

TEST(TouchScreen, WriteTransactionChangesTheControlRegister) {
    TouchRig rig;
    EXPECT_EQ(rig.readRegister(0x40, 1), Bytes{0x90});
    rig.writeRegister(0x40, 0x00);
    EXPECT_EQ(rig.readRegister(0x40, 1), Bytes{0x00});
    rig.pen.value = 7;
    EXPECT_EQ(rig.readRegister(0x40, 1), Bytes{0x80}) << "bit 7 shows the pen";
    rig.pen.value = 0;
    rig.writeRegister(0x41, 0x5A);
    EXPECT_EQ(rig.readRegister(0x41, 1), Bytes{0x5A});

    // A data byte of 0x83 is the read address: the transaction reads instead of writing.
    rig.writeRegister(0x40, 0x83);
    EXPECT_EQ(rig.readRegister(0x40, 1), Bytes{0x00});
    rig.begin();
    rig.send(0x82);
    rig.send(0x00);
    rig.send(0x83);
    EXPECT_EQ(rig.ts->protocolState(), 3u);
    EXPECT_EQ(rig.receive(false), 0x08);
    EXPECT_EQ(rig.receive(true), 0x11);
    rig.end();
}

TEST(TouchScreen, DebuggerReadsLeaveATransactionAlone) {
    TouchRig rig;
    EXPECT_EQ(rig.readRegister(0x00, 2, true), (Bytes{0x08, 0x11}));

    TouchRig pending;
    pending.begin();
    for (int i = 7; i >= 0; --i) pending.clockOut((0x82 >> i) & 1);
    pending.raise(kData);
    pending.raise(kClock);
    EXPECT_EQ(viewRead(*pending.ts, kCTRL_STATUS), kData) << "the acknowledge, shown";
    EXPECT_EQ(pending.sense(), kData) << "and still there for firmware";
    EXPECT_EQ(pending.sense(), 0u) << "taken once";
}

TEST(TouchScreen, UnconnectedValuePortsReadZero) {
    TouchRig rig(false);
    EXPECT_EQ(rig.readRegister(0x4C, 2), (Bytes{0, 0}));
    EXPECT_EQ(rig.readRegister(0x51, 1), Bytes{0});
    EXPECT_EQ(rig.readRegister(0xD7, 4), (Bytes{0, 0, 0, 0}));
}

TEST(TouchScreen, RegistersLinesAndReset) {
    TouchRig rig;
    EXPECT_EQ(viewNames(*rig.ts), (std::vector<std::string>{"CTRL_STATUS", "CTRL_CLEAR"}));
    veyapi::DexamRegInfo_t infos[2];
    uint32_t actual = 0;
    ASSERT_EQ(rig.ts->dexamAdapter()->DexamRegGetMap(0, 0, 2, &actual, infos), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(infos[0].hasSideEffects, 1u) << "a bus read of CTRL_STATUS takes a bit";
    EXPECT_STREQ(infos[0].description, "Control status");
    EXPECT_EQ(infos[1].hasSideEffects, 0u);
    rig.lower(kClock | kData);
    EXPECT_FALSE(rig.ts->clockLine() || rig.ts->dataLineLevel());
    EXPECT_EQ(rig.cpu.read(kCTRL_CLEAR), 3u);
    EXPECT_EQ(rig.cpu.read(kCTRL_CLEAR + 1, 0), 0u);
    EXPECT_EQ(rig.cpu.read(0x8), 0u);
    EXPECT_EQ(rig.cpu.read(kCTRL_CLEAR, 3), 3u) << "a wide read: the word, zeros above";
    rig.cpu.write(kCTRL_CLEAR + 1, 0xFF, 0);
    EXPECT_TRUE(rig.cpu.ok) << "every access succeeds";
    EXPECT_EQ(rig.cpu.read(kCTRL_CLEAR), 3u) << "a write reaches only the register starting at its offset";
    rig.cpu.write(kCTRL_STATUS, 0x102, 0);  // a byte write carries only its byte
    EXPECT_TRUE(rig.ts->dataLineLevel());
    EXPECT_FALSE(rig.ts->clockLine());

    rig.end();  // back to a clean bus before the next transaction
    rig.writeRegister(0x41, 0x33);
    rig.lower(kClock);
    control(*rig.ts).reset(0);
    EXPECT_EQ(rig.cpu.read(kCTRL_CLEAR), 0u);
    EXPECT_FALSE(rig.ts->clockLine()) << "the lines keep their states";
    rig.end();
    EXPECT_EQ(rig.readRegister(0x41, 1), Bytes{0x33}) << "and the controller its registers";
}
