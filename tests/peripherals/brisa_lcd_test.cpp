// The LCD controller: the serial byte stream decoded into window set-up and pixel messages,
// fed directly and through the serial port's data register.
#include "peripherals/lcd/brisa_lcd.h"
#include "peripherals/ssp/qs517_ssp.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;

namespace {

struct Pixel {
    uint64_t x, y, colour;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Pixel& p) {
    return o << "(" << p.x << ", " << p.y << ", 0x" << std::hex << p.colour << std::dec << ")";
}

struct LcdRig {
    LcdRig() {
        lcd.reset(static_cast<Component__Brisa_LCD*>(kestel::instantiateComponent("Brisa_LCD", "board:brisa_lcd", &sim, {})));
        screen.setValue.bindMember<&LcdRig::pixel>(this);
        lcd->findPort("LCD")->connectTo(&screen);
        bytes.connectTo(lcd->findPort("rxData"));
        cs.connectTo(lcd->findPort("LCD_CS"));
        reset.connectTo(lcd->findPort("LCD_RESET"));
        messages.connectTo(&sysio::control(*lcd));
        sysio::control(*lcd).init();
    }
    void pixel(uint64_t v) { seen.push_back({v >> 32, (v >> 16) & 0xFFFF, v & 0xFFFF}); }
    void send(std::initializer_list<uint32_t> stream) {
        for (uint32_t b : stream) bytes.setValue(b);
    }
    void endTransfer() { cs.setValue(Signal::Clear); }
    // One register write: an index transfer, then a data transfer.
    void writeRegister(uint32_t index, std::initializer_list<uint32_t> data) {
        send({0x70, 0x00, index});
        endTransfer();
        bytes.setValue(0x72);
        send(data);
        endTransfer();
    }
    void selectPixels() {
        send({0x70, 0x00, 0x22});
        endTransfer();
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__Brisa_LCD> lcd;
    Tolv_Brisa_Orvel_Q5__ValueState_64 screen;
    Tolv_Brisa_Orvel_Q5__Value bytes;
    Signal cs, reset;
    sysio::MessageCatcher messages;
    std::vector<Pixel> seen;
};

} // namespace

TEST(BrisaLcd, ByteStreamThroughTheSerialPortDrawsPixels) {
    LcdRig rig;
    std::unique_ptr<Component__QS517_SSP_Brisa> ssp(static_cast<Component__QS517_SSP_Brisa*>(
        kestel::instantiateComponent("QS517_SSP_Brisa", "board:qs517_ssp_brisa", &rig.sim, {})));
    ssp->findPort("txd")->connectTo(rig.lcd->findPort("rxData"));
    sysio::control(*ssp).init();
    sysio::control(*ssp).reset(0);
    sysio::Bus bus;
    bus.attach(*ssp, "pvbus");
    auto stream = [&](std::initializer_list<uint32_t> bytes) {
        for (uint32_t b : bytes) bus.write(kSspDr, b);
    };
    stream({0x70, 0x00, 0x22});  // index transfer: start byte, skipped high byte, index
    rig.endTransfer();
    stream({0x72, 0xF8, 0x00, 0xF8, 0x00});
    EXPECT_EQ(rig.seen, (std::vector<Pixel>{{0, 0, 0xF800}, {1, 0, 0xF800}}))
        << "each even byte completes a pixel with its high byte";
}

TEST(BrisaLcd, WindowSetUpPlacesPixelsRowByRow) {
    LcdRig rig;
    rig.writeRegister(0x02, {0x00});
    rig.writeRegister(0x03, {10});  // column start 10
    rig.writeRegister(0x04, {0x00});
    rig.writeRegister(0x05, {19});  // column end 19: ten columns
    rig.writeRegister(0x06, {0x01});
    rig.writeRegister(0x07, {0x02});  // row start 0x102
    rig.selectPixels();
    rig.bytes.setValue(0x72);
    for (int i = 0; i < 11; ++i) rig.send({0x00, 0x00});
    ASSERT_EQ(rig.seen.size(), 11u);
    EXPECT_EQ(rig.seen[0], (Pixel{10, 0x102, 0}));
    EXPECT_EQ(rig.seen[9], (Pixel{19, 0x102, 0}));
    EXPECT_EQ(rig.seen[10], (Pixel{10, 0x103, 0})) << "the eleventh pixel starts the next row";
}

TEST(BrisaLcd, TransferRules) {
    struct Case {
        const char* what;
        std::function<void(LcdRig&)> steps;
        std::vector<Pixel> pixels;
    };
    const Case cases[] = {
        {"a byte without bits 0x70 waits for a start byte",
         [](LcdRig& r) {
             r.selectPixels();
             r.send({0x05, 0x72, 0x12});
         },
         {{0, 0, 0x1200}}},
        {"chip select restarts the pixel number and keeps the index",
         [](LcdRig& r) {
             r.selectPixels();
             r.send({0x72, 0x00, 0x00, 0x00});
             r.endTransfer();
             r.send({0x72, 0x00});
         },
         {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
        {"reset Clear changes nothing, reset Set restarts",
         [](LcdRig& r) {
             r.selectPixels();
             r.send({0x72, 0x00});
             r.reset.setValue(Signal::Clear);
             r.send({0x00, 0x00});
             r.reset.setValue(Signal::Set);
             r.send({0x72, 0x00});
         },
         {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
        {"the low byte pairs with the next high byte",
         [](LcdRig& r) {
             r.selectPixels();
             r.send({0x72, 0x12, 0x34, 0x56});
         },
         {{0, 0, 0x1200}, {1, 0, 0x5634}}},
        {"each byte of index 0x04 replaces the high byte of the column end",
         [](LcdRig& r) {
             r.writeRegister(0x04, {0x01, 0x00});  // column end 0x003F: 64 columns
             r.selectPixels();
             r.bytes.setValue(0x72);
             for (int i = 0; i < 65; ++i) r.send({0x00, 0x00});
             r.seen.erase(r.seen.begin(), r.seen.begin() + 63);
         },
         {{63, 0, 0}, {0, 1, 0}}},
        {"a window wider than the screen runs on past column 319",
         [](LcdRig& r) {
             r.writeRegister(0x04, {0x01});  // column end 0x013F stays 319: high byte already 1
             r.writeRegister(0x05, {0x7F});  // 0x17F
             r.selectPixels();
             r.bytes.setValue(0x72);
             for (int i = 0; i < 321; ++i) r.send({0x00, 0x00});
             r.seen.erase(r.seen.begin(), r.seen.begin() + 320);
         },
         {{320, 0, 0}}},
        {"a simulation reset keeps the window and index",
         [](LcdRig& r) {
             r.writeRegister(0x03, {5});
             r.selectPixels();
             sysio::control(*r.lcd).reset(0);
             r.send({0x72, 0x00});
         },
         {{5, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LcdRig rig;
        c.steps(rig);
        EXPECT_EQ(rig.seen, c.pixels);
    }
}

TEST(BrisaLcd, AWindowOfWidthZeroIsRefused) {
    LcdRig rig;
    rig.writeRegister(0x03, {10});
    rig.writeRegister(0x04, {0x00});
    rig.writeRegister(0x05, {9});  // column end 9, one short of column start 10
    rig.selectPixels();
    rig.send({0x72, 0xFF, 0x00, 0xFF, 0x00});
    EXPECT_TRUE(rig.seen.empty());
    ASSERT_EQ(rig.messages.texts.size(), 1u) << "one warning, not one per pixel";
    EXPECT_NE(rig.messages.texts[0].find("0 columns wide"), std::string::npos);
    rig.endTransfer();
    rig.writeRegister(0x05, {10});
    rig.selectPixels();
    rig.send({0x72, 0x01});
    EXPECT_EQ(rig.seen, (std::vector<Pixel>{{10, 0, 0x100}})) << "a one-column window draws again";
}
