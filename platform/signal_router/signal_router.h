// Fans the peripherals' interrupt lines out to the two processors' interrupt arrays, by the
// map of the platform type. Each change passes through as it comes: no latching, no combining.
#pragma once

#include "framework/table_component.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>
#include <span>

namespace Tolv_Brisa_Orvel_Q5_NMS {

// One input's element under each platform type. kNone: not routed; kOnly0 / kOnly1 mark an
// element that drives only IRQ0 / only IRQ1.
struct SignalRoute {
    static constexpr int16_t kNone = -1;
    static constexpr int16_t kOnly0 = 0x100;
    static constexpr int16_t kOnly1 = 0x200;
    const char* input;
    int16_t element[3];
};

class Component__SignalRouter : public TableComponent {
public:
    static constexpr unsigned kLines = 128;
    static constexpr unsigned kInputs = 57;

    Component__SignalRouter(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__SignalRouter() override { deleteChildren(); }

    static std::span<const SignalRoute> routes();

    int32_t platform_type = 0;
    kestel::Signal IRQ0[kLines];
    kestel::Signal IRQ1[kLines];
    kestel::Signal inputs[kInputs];

    void inputChanged(unsigned k, kestel::Signal::State s);

private:
    struct Input {
        Component__SignalRouter* router = nullptr;
        unsigned index = 0;
        void setValue(kestel::Signal::State s) { router->inputChanged(index, s); }
    };
    std::array<Input, kInputs> inputs_;
};

kestel::ComponentFactory* SignalRouter_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
