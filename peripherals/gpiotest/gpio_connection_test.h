// Board test lines driven from GPIO outputs, active only with "GPIO_test_enable":
// GPIO_Port_Transfer spreads a GPIO0 value over sixteen lines, GPIO1_Connection_Test drives
// one interrupt line chosen by GPIO0 bits 13:11 from GPIO1 values, and GPIO_Connection_Test
// holds one of each with the board-facing ports.
#pragma once

#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__GPIO_Port_Transfer : public TableComponent {
public:
    Component__GPIO_Port_Transfer(const std::string& name, kestel::SimulationContext* context,
                                  const kestel::Params& params);
    ~Component__GPIO_Port_Transfer() override { deleteChildren(); }

    bool enabled = false;

    Tolv_Brisa_Orvel_Q5__Value GPIO_Out;
    kestel::Signal GPIO_out_port[16];

    void transferBits(uint32_t value);

protected:
    void resetBody(int32_t level) override;
    void serializeBody(const char*, cp::SerializationInterface*) override {}  // no state
};

class Component__GPIO1_Connection_Test : public TableComponent {
public:
    Component__GPIO1_Connection_Test(const std::string& name, kestel::SimulationContext* context,
                                     const kestel::Params& params);
    ~Component__GPIO1_Connection_Test() override { deleteChildren(); }

    bool enabled = false;

    Tolv_Brisa_Orvel_Q5__Value GPIO0_Out;
    Tolv_Brisa_Orvel_Q5__Value GPIO1_Out;
    kestel::StateSignal GPIO1_ext_interrupt[128];

    void selectLine(uint32_t value);
    void driveSelectedInterrupt(uint32_t value);
    uint32_t select() const { return select_; }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    void setSelectedInterrupt(uint32_t select, kestel::Signal::State state);
    uint32_t select_ = 0;
};

class Component__GPIO_Connection_Test : public TableComponent {
public:
    Component__GPIO_Connection_Test(const std::string& name, kestel::SimulationContext* context,
                                    const kestel::Params& params);
    ~Component__GPIO_Connection_Test() override { deleteChildren(); }

    bool enabled = false;

    Tolv_Brisa_Orvel_Q5__Value GPIO0_Out;  // reaches both children
    Tolv_Brisa_Orvel_Q5__Value GPIO2_Out;  // nothing behind these two
    Tolv_Brisa_Orvel_Q5__Value GPIO3_Out;
    void ignore(uint32_t) {}

protected:
    void serializeBody(const char*, cp::SerializationInterface*) override {}  // the children hold the state
};

kestel::ComponentFactory* newGPIO_Port_TransferFactory();
kestel::ComponentFactory* newGPIO1_Connection_TestFactory();
kestel::ComponentFactory* newGPIO_Connection_TestFactory();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
