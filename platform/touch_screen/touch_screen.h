// The board's touch screen controller: two registers that drive and sense a two-wire serial
// interface bit by bit, and behind it a model of a touch-controller chip (write address 0x82,
// read address 0x83) with a small file of 8-bit registers fed by the display's touch position
// and pen state.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"

#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Brisa_TouchScreen : public TableComponent {
public:
    Component__Brisa_TouchScreen(const std::string& name, kestel::SimulationContext* context,
                                 const kestel::Params& params);
    ~Component__Brisa_TouchScreen() override { deleteChildren(); }

    pv::Bus pvbus;
    pv::Device device;
    Tolv_Brisa_Orvel_Q5__ValueState TouchX;
    Tolv_Brisa_Orvel_Q5__ValueState TouchY;
    Tolv_Brisa_Orvel_Q5__ValueState TouchPenDown;

    kestel::RegisterBank<Component__Brisa_TouchScreen> bank{this, registerTable()};
    static std::span<const kestel::RegisterDef<Component__Brisa_TouchScreen>> registerTable();

    pv::Tx_Result read(pv::ReadTransaction t) { return serveRead(t, false); }
    pv::Tx_Result debugRead(pv::ReadTransaction t) { return serveRead(t, true); }
    pv::Tx_Result write(pv::WriteTransaction t);

    // Register hooks.
    uint32_t dataLine(uint32_t);             // a read takes the bit (or the acknowledge) it shows
    uint32_t peekDataLine(uint32_t) const;   // what that read would show
    void statusWritten(uint32_t value, uint32_t) { lines(value, true); }
    void clearWritten(uint32_t value, uint32_t) { lines(value, false); }

    bool clockLine() const { return clock_; }
    bool dataLineLevel() const { return data_; }
    uint8_t protocolState() const { return state_; }

protected:
    void initBody() override;

private:
    pv::Tx_Result serveRead(const pv::ReadTransaction& t, bool debug);
    // Raises (or lowers) the lines whose bits are set, then follows the edges.
    void lines(uint32_t value, bool raise);
    void byteReceived(uint8_t byte);
    void loadOutputByte();
    // A controller register's value and the number of bytes it is sent in.
    uint32_t controllerRead(uint8_t address, uint8_t& bytes);
    void controllerWrite(uint8_t address, uint8_t value);
    uint32_t sample(Tolv_Brisa_Orvel_Q5__ValueState& port);
    bool penDown() { return sample(TouchPenDown) != 0; }

    bool clock_ = true;
    bool data_ = true;
    uint32_t bitCount_ = 0;
    uint32_t outputBit_ = 0;  // next bit of the output byte a read shows, counted from bit 7
    bool acknowledge_ = false;
    uint32_t outputByte_ = 0;
    uint8_t outputBytes_ = 0;  // bytes of the read value still to send
    uint32_t shift_ = 0;
    uint8_t state_ = 0;  // 0 idle, 1 register pointer next, 2 read address or data next, 3 sending
    uint8_t pointer_ = 0;
    uint32_t readValue_ = 0;
    uint8_t control_ = 0x90;  // 0x40
    uint8_t reg41_ = 0;
    uint8_t reg09_ = 0;
    uint8_t reg0A_ = 0;
    uint8_t status_ = 0x10;  // 0x0B
};

kestel::ComponentFactory* Brisa_TouchScreen_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
