// The controller of the board's 320 x 240 LCD as target software sees it: it decodes the byte
// stream from the serial port into register and pixel-memory writes and sends one pixel
// message (x << 32 | y << 16 | RGB565 colour) per pixel written.
#pragma once

#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Brisa_LCD : public TableComponent {
public:
    Component__Brisa_LCD(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);

    // Ports.
    Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol lcd_dma;
    Tolv_Brisa_Orvel_Q5__Value rxData;
    kestel::Signal LCD_CS;
    kestel::Signal LCD_RESET;
    Tolv_Brisa_Orvel_Q5__Value txData;  // the controller sends nothing back
    Tolv_Brisa_Orvel_Q5__ValueState_64 LCD;

    // One byte of the serial stream.
    void byteIn(uint32_t v);
    void chipSelect(kestel::Signal::State s) {
        if (s == kestel::Signal::Clear) endTransfer();
    }
    void resetLine(kestel::Signal::State s) {
        if (s == kestel::Signal::Set) endTransfer();
    }
    void dmaRequest(uint32_t) {}

protected:
    void initBody() override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    enum Phase : uint32_t { kWaitStart = 0, kSkipByte = 1, kTransfer = 2 };
    void endTransfer() {
        phase_ = kWaitStart;
        byteCount_ = 0;
    }
    void indexedRegisterWrite(uint32_t v);  // the register index_ names
    void pixelWrite(uint32_t v);
    static uint32_t setHigh(uint32_t reg, uint32_t v) { return v * 256 + (reg & 0xFF); }
    static uint32_t setLow(uint32_t reg, uint32_t v) { return (reg & 0xFF00) + v; }

    uint32_t phase_ = kWaitStart;
    uint32_t startByte_ = 0;
    uint32_t index_ = 0;
    uint32_t register1_ = 0;
    uint32_t columnStart_ = 0;
    uint32_t columnEnd_ = 0;
    uint32_t rowStart_ = 0;
    uint32_t rowEnd_ = 0;  // stored only: a long transfer runs on below the window
    uint32_t byteCount_ = 0;
    uint32_t latch_ = 0;
    bool widthWarned_ = false;  // one warning per window that cannot hold a pixel
};

kestel::ComponentFactory* newBrisa_LCDFactory();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
