/*
 * Models a touch controller reached over a two-wire serial interface that software drives one line
 * change at a time. Bus writes pass through the register bank to lines(), which turns clock and
 * data edges into bits and hands each finished byte to byteReceived(). That state machine takes
 * the write address, a register pointer, and then either a data byte or the read address. For a
 * read, controllerRead() fetches the whole value and loadOutputByte() puts up one byte at a time,
 * which reads of CTRL_STATUS show bit by bit. The methods share the line levels, counters and
 * state, so their order within a transfer matters.
 */
#include "platform/touch_screen/touch_screen.h"

#include "bus/bus_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using T = Component__Brisa_TouchScreen;

// The same bit numbers serve both registers: writing 3 at offset 0 raises both lines, and writing
// 3 at offset 4 lowers both. A read also shows its bit in kData's position.
constexpr uint32_t kClock = 1u << 0;
constexpr uint32_t kData = 1u << 1;
// Both are the 7-bit address 0x41 moved up by one, with the direction in bit 0: 0x41 * 2 = 0x82
// for writing, and one more for reading.
constexpr uint8_t kWriteAddress = 0x82;
constexpr uint8_t kReadAddress = 0x83;
constexpr uint32_t kPenPressure = 100;

// Reading CTRL_STATUS moves the transfer on, so it has a separate peek hook that shows the same
// value without changing anything.
constexpr kestel::RegisterDef<T> kRegisters[] = {
    {.name = "CTRL_STATUS", .offset = 0x0, .read = &T::dataLine, .peek = &T::peekDataLine,
     .write = &T::statusWritten, .sideEffects = true, .description = "Control status"},
    {.name = "CTRL_CLEAR", .offset = 0x4, .write = &T::clearWritten, .description = "Control clear"},
};

constexpr SubInstanceDef kSubInstances[] = {{"pvbusslave", pv::PVBusSlave_ComponentFactory, {}, {}}};
// An access enters at pvbus, passes through the slave and comes back at this component's own
// device port, where the constructor has bound the handlers.
constexpr ConnectionDef kConnections[] = {
    {"self.pvbus", "pvbusslave.pvbus_s"},
    {"pvbusslave.device", "self.device"},
};

const kestel::PortDef<T> kPorts[] = {
    {"pvbus", "PVBus", kestel::portMember<&T::pvbus>},
    {"device", "PVDevice", kestel::portMember<&T::device>},
    {"TouchX", "ValueState", kestel::portMember<&T::TouchX>},
    {"TouchY", "ValueState", kestel::portMember<&T::TouchY>},
    {"TouchPenDown", "ValueState", kestel::portMember<&T::TouchPenDown>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Brisa_TouchScreen(n, c, p);
}

constexpr PropertyValue kProperties[] = {{"documentation_file", " "}};
const ComponentDef kTouchScreen{"Brisa_TouchScreen", "11.3.30", "Brisa Touch Screen", "Peripheral", {},
                                kSubInstances, make, kConnections};
const TableComponentDef kFrame{kTouchScreen, kProperties, {}, true, {"Brisa_TouchScreen", "11.3.30", 1, false}};
const kestel::FactoryRegistration kRegistration{"Brisa_TouchScreen", Brisa_TouchScreen_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* Brisa_TouchScreen_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kTouchScreen);
}

std::span<const kestel::RegisterDef<T>> T::registerTable() { return kRegisters; }

T::Component__Brisa_TouchScreen(const std::string& name, kestel::SimulationContext* context,
                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    // The wiring step refers to self.pvbus and self.device by name, so the ports are published and
    // the handlers bound before the child is made and connected.
    setRegisterBank(&bank);
    bindControlBehaviours();
    kestel::publishPorts(*this, kPorts);
    device.read.bindMember<&T::read>(this);
    device.debugRead.bindMember<&T::debugRead>(this);
    device.write.bindMember<&T::write>(this);
    // Debug writes use the ordinary handler, so they move the lines just as a normal write does.
    // Only reads have a separate debug form.
    device.debugWrite.bindMember<&T::write>(this);
    constructSubInstances();
    connectTables();
}

void T::initBody() {
    TableComponent::initBody();
    clock_ = data_ = true;
    bitCount_ = outputBit_ = outputByte_ = shift_ = 0;
    acknowledge_ = false;
    state_ = pointer_ = 0;
    // Bits 1 to 3 select how touch data is packed. (0x90 >> 1) & 7 is 0, so after a reset a data
    // read gives X, Y and pressure together in four bytes.
    control_ = 0x90;
    reg41_ = reg09_ = reg0A_ = 0;
    status_ = 0x10;
}

// ------------------------------------------------------------ register block

// Every access succeeds: a read answers the word at offset & ~3 from the addressed byte (bytes
// beyond the word are zero); a write reaches the register that starts at its offset.
pv::Tx_Result T::serveRead(const pv::ReadTransaction& t, bool debug) {
    pv::TransactionPayload* p = t.payload;
    // Leaves before the bank is touched, so a read with nowhere to put its answer doesn't use up
    // an output bit.
    if (p == nullptr || p->data == nullptr || p->log2_beat_size < 0) return pv::Tx_Result(pv::tx::Success);
    kestel::BankResult r;
    uint32_t word = bank.read32(t.address & ~uint64_t{3}, r, debug);
    const unsigned bytes = p->beatBytes();
    std::memset(p->data, 0, bytes);
    // A narrow read gets the addressed byte: at offset 1 the word moves down by 8. The data bit is
    // bit 1 of the word, so only the byte at offset 0 can show it.
    if (bytes < 4) word >>= 8 * (t.address & 3);
    std::memcpy(p->data, &word, std::min(bytes, 4u));
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result T::write(pv::WriteTransaction t) {
    pv::TransactionPayload* p = t.payload;
    if (p == nullptr || p->data == nullptr || p->log2_beat_size < 0) return pv::Tx_Result(pv::tx::Success);
    if (t.address != 0x0 && t.address != 0x4) return pv::Tx_Result(pv::tx::Success);
    uint32_t value = 0;
    // A narrow write leaves the upper bytes zero. Zero bits leave their line alone, so a one-byte
    // write is enough to drive both lines.
    std::memcpy(&value, p->data, std::min(p->beatBytes(), 4u));
    bank.write(t.address, 4, value);
    return pv::Tx_Result(pv::tx::Success);
}

uint32_t T::peekDataLine(uint32_t) const {
    if (acknowledge_) return kData;
    // Bits go out from bit 7 down. With outputByte_ 0x08 and outputBit_ 4, the shift is 3 and the
    // answer is kData.
    return (outputByte_ >> (7 - outputBit_)) & 1 ? kData : 0;
}

uint32_t T::dataLine(uint32_t stored) {
    const uint32_t v = peekDataLine(stored);
    // The read that shows the acknowledge clears it without advancing, so the following read still
    // starts at bit 7 of the output byte.
    if (acknowledge_)
        acknowledge_ = false;
    else
        outputBit_ = (outputBit_ + 1) & 7;
    return v;
}

// ------------------------------------------------------------ serial engine

void T::lines(uint32_t value, bool raise) {
    // One write can move both lines, so the old levels are kept to tell which edges happened.
    const bool clockBefore = clock_, dataBefore = data_;
    if (value & kClock) clock_ = raise;
    if (value & kData) data_ = raise;
    if (clockBefore) {
        // A rising data line while the clock stays high is a stop; a falling one (a start)
        // needs no action.
        if (clock_ && !dataBefore && data_) bitCount_ = outputBit_ = shift_ = 0;
        return;
    }
    // Data is sampled on the rising clock edge; a clock that stays low needs nothing more.
    if (!clock_) return;
    if (bitCount_ < 8) {
        shift_ = (shift_ << 1) | (data_ ? 1u : 0u);
        ++bitCount_;
        return;
    }
    // The ninth clock: the acknowledge slot ends the byte.
    if (data_) acknowledge_ = true;
    // The counters are cleared after this call, so the next read starts at the top bit of whatever
    // byte it loaded.
    byteReceived(static_cast<uint8_t>(shift_));
    bitCount_ = outputBit_ = shift_ = 0;
}

// Reading register 0x00 takes the bytes 0x82, 0x00 and 0x83. The value 0x0811 is then two bytes
// long: 0x08 is put up at once, and the next byte clocked in brings up 0x11 and returns the state
// to 0.
void T::byteReceived(uint8_t byte) {
    switch (state_) {
    case 0:
        if (byte == kWriteAddress) state_ = 1;
        break;
    case 1:
        pointer_ = byte;
        state_ = 2;
        break;
    case 2:
        if (byte == kReadAddress) {
            // Set before loadOutputByte(), which puts the state back to 0 at once when the value
            // is a single byte.
            state_ = 3;
            readValue_ = controllerRead(pointer_, outputBytes_);
            loadOutputByte();
        } else {
            controllerWrite(pointer_, byte);
            state_ = 0;
        }
        break;
    default: loadOutputByte(); break;
    }
}

void T::loadOutputByte() {
    if (outputBytes_ == 0) {
        outputByte_ = 0;
        return;
    }
    if (--outputBytes_ == 0) state_ = 0;
    // The count, already lowered, is the index of the byte to send, so the most significant goes
    // first: with one byte left after this one, the shift is 8.
    outputByte_ = (readValue_ >> (8 * outputBytes_)) & 0xFF;
}

uint32_t T::sample(Tolv_Brisa_Orvel_Q5__ValueState& port) {
    // A port the board left unconnected reads 0.
    return port.getValue.isUnbound() ? 0 : port.getValue();
}

uint32_t T::controllerRead(uint8_t address, uint8_t& bytes) {
    bytes = 1;
    switch (address) {
    case 0x00: bytes = 2; return 0x0811;
    case 0x02: return 0x03;
    case 0x09: return reg09_;
    case 0x0A: return reg0A_;
    case 0x0B:
        // Reading has an effect here: with the pen down, 0x10 becomes 0x03. Lifting the pen
        // doesn't undo it; the low bits stay until a write to 0x0B clears them.
        if (penDown()) status_ = static_cast<uint8_t>((status_ & ~0x10) | 0x03);
        return status_;
    case 0x40: return control_ | (penDown() ? 0x80u : 0u);
    case 0x41: return reg41_;
    case 0x42: case 0x44: case 0x46: case 0x48: case 0x4A: case 0x4B: return 1;
    case 0x4C: case 0x4D: bytes = 2; return sample(TouchX);
    case 0x4F: bytes = 2; return sample(TouchY);
    case 0x51: return penDown() ? kPenPressure : 0;
    case 0x52: case 0x57: case 0xD7: {
        const uint32_t x = sample(TouchX), y = sample(TouchY), z = penDown() ? kPenPressure : 0;
        switch ((control_ >> 1) & 7) {
        // X starts at bit 20, Y at bit 8, and pressure fills the low byte: X 1, Y 2 and pressure
        // 100 give 0x00100264. Y has to stay below 4096 or it carries into X.
        case 0: bytes = 4; return ((x * 4096 + y) * 256) + z;
        case 1: bytes = 4; return (x << 16) | (y & 0xFFFF);  // X in the upper half, Y in the lower
        case 2: bytes = 2; return x;
        case 3: bytes = 2; return y;
        case 4: return z;
        default: return 0;
        }
    }
    default: return 0;
    }
}

void T::controllerWrite(uint8_t address, uint8_t value) {
    switch (address) {
    case 0x09: reg09_ = value; break;
    case 0x0A: reg0A_ = value; break;
    // Ones in the written value clear bits: 0x03 with 0x01 written leaves 0x02.
    case 0x0B: status_ = static_cast<uint8_t>(status_ & ~value); break;
    case 0x40: control_ = value; break;
    case 0x41: reg41_ = value; break;
    default: break;
    }
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
