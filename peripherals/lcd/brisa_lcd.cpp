/*
 * Turns a serial byte stream into register writes and pixel messages for a display with a movable
 * drawing window. Bytes enter at byteIn, whose phase tells start byte, skipped byte and payload
 * apart; payload either selects a register index or goes to indexedRegisterWrite, which passes
 * pixel data on to pixelWrite. The selected index and the window outlive a transfer, so software
 * can choose a register in one transfer and fill it in the next. Deselecting the chip or asserting
 * reset returns the phase to the start and sets the pixel position back to the window's first
 * column and row.
 */
#include "peripherals/lcd/brisa_lcd.h"
#include "trace/checkpoint_fields.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

using kestel::Signal;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Brisa_LCD;
using DmaPort = Tolv_Brisa_Orvel_Q5__QD634_DMAC_DmaPortProtocol;
using ValuePort = Tolv_Brisa_Orvel_Q5__Value;

// While this index is selected, each data byte advances the pixel position instead of replacing a
// register value.
constexpr uint32_t kPixelMemory = 0x22;

// Rows without a serves entry are outputs or idle ports: LCD carries the pixel messages out, and
// requests on lcd_dma reach an empty handler.
const kestel::PortDef<D> kPorts[] = {
    {"lcd_dma", "QD634_DMAC_DmaPortProtocol", kestel::portMember<&D::lcd_dma>,
     kestel::serves<&D::lcd_dma, &DmaPort::request, &D::dmaRequest>},
    {"rxData", "Value", kestel::portMember<&D::rxData>, kestel::serves<&D::rxData, &ValuePort::setValue, &D::byteIn>},
    {"LCD_CS", "Signal", kestel::portMember<&D::LCD_CS>, kestel::serves<&D::LCD_CS, &Signal::setValue, &D::chipSelect>},
    {"LCD_RESET", "Signal", kestel::portMember<&D::LCD_RESET>,
     kestel::serves<&D::LCD_RESET, &Signal::setValue, &D::resetLine>},
    {"txData", "Value", kestel::portMember<&D::txData>},
    {"LCD", "ValueState_64", kestel::portMember<&D::LCD>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Brisa_LCD", "11.3.30", "Brisa LCD I2C interface.", "Peripheral", {}, {}, make};
constexpr PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"Brisa_LCD", newBrisa_LCDFactory};

} // namespace

kestel::ComponentFactory* newBrisa_LCDFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

Component__Brisa_LCD::Component__Brisa_LCD(const std::string& name, kestel::SimulationContext* context,
                                           const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts);
}

// Window bounds are inclusive, so 0 to 319 gives 319 - 0 + 1 = 320 columns.
void Component__Brisa_LCD::initBody() {
    TableComponent::initBody();
    phase_ = kWaitStart;
    startByte_ = index_ = 0;
    columnStart_ = 0;
    columnEnd_ = 319;
    rowStart_ = 0;
    rowEnd_ = 239;
    byteCount_ = 0;
    widthWarned_ = false;
}

void Component__Brisa_LCD::byteIn(uint32_t v) {
    switch (phase_) {
    case kWaitStart:
        // Bytes with bits 4 to 6 all clear do not open a transfer. 0x70 opens an index write,
        // whose first byte is skipped; 0x72 has bit 1 set and opens a data write with no skipped
        // byte.
        if ((v & 0x70) == 0) return;
        startByte_ = v;
        phase_ = (v & 0x2) != 0 ? kTransfer : kSkipByte;
        return;
    case kSkipByte: phase_ = kTransfer; return;  // the high byte of an index
    default:
        // The phase stays at kTransfer, so further bytes of an index write replace the index and
        // further data bytes go to the same register.
        if ((startByte_ & 0x2) != 0) indexedRegisterWrite(v);
        else index_ = v;
        return;
    }
}

// Each window bound is written as two bytes, the even index holding the high one: 0x01 to index 4
// and 0x3F to index 5 give 256 + 63 = 319. Other indices are ignored.
void Component__Brisa_LCD::indexedRegisterWrite(uint32_t v) {
    uint32_t* window = nullptr;
    bool high = false;
    switch (index_) {
    case 0x01: register1_ = v; return;
    case 0x02: window = &columnStart_, high = true; break;
    case 0x03: window = &columnStart_; break;
    case 0x04: window = &columnEnd_, high = true; break;
    case 0x05: window = &columnEnd_; break;
    case 0x06: window = &rowStart_, high = true; break;
    case 0x07: window = &rowStart_; break;
    case 0x08: window = &rowEnd_, high = true; break;
    case 0x09: window = &rowEnd_; break;
    case kPixelMemory: pixelWrite(v); return;
    default: return;
    }
    *window = high ? setHigh(*window, v) : setLow(*window, v);
    // A changed window deserves a fresh warning; the pixel and register 1 cases return earlier and
    // leave the flag alone.
    widthWarned_ = false;
}

void Component__Brisa_LCD::pixelWrite(uint32_t v) {
    const uint32_t c = byteCount_++;
    if ((c & 1) != 0) {  // the low byte waits for its high byte
        latch_ = v & 0xFFFF;
        return;
    }
    latch_ = (latch_ + v * 256) & 0xFFFF;
    // Unsigned arithmetic: start 10 with end 9 gives 0, which must be caught before the modulo and
    // division below.
    const uint32_t width = columnEnd_ - columnStart_ + 1;
    if (width == 0) {  // a window one column short of empty holds no pixel
        if (!widthWarned_)
            deliverMessage(instanceName() + ": the drawing window is 0 columns wide; pixels are dropped\n",
                           kSeverityWarning);
        widthWarned_ = true;
        return;
    }
    // Two bytes make a pixel. With the full window, count 642 gives n = 321, so x = 321 % 320 = 1
    // and y = 321 / 320 = 1.
    const uint32_t n = (c / 2) & 0x7FFFF;
    const uint64_t x = columnStart_ + n % width;
    const uint64_t y = rowStart_ + n / width;
    LCD.setValue((x << 32) + (y << 16) + latch_);
}

void Component__Brisa_LCD::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    cp::boundedField(*s, "phase", phase_, uint32_t{kWaitStart}, uint32_t{kTransfer});
    s->field("start_byte", startByte_);
    s->field("index", index_);
    s->field("register1", register1_);
    s->field("column_start", columnStart_);
    s->field("column_end", columnEnd_);
    s->field("row_start", rowStart_);
    s->field("row_end", rowEnd_);
    // The byte count holds the position inside the window, so a transfer saved midway goes on at
    // the same pixel.
    s->field("byte_count", byteCount_);
    cp::boundedField(*s, "latch", latch_, 0u, 0xFFFFu);  // one 16-bit pixel
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
