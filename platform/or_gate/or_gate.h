// Sixteen signal inputs merged into one output: asserted while any input is.
#pragma once

#include "framework/table_component.h"
#include "protocols/signal.h"

#include <array>
#include <cstdint>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__OrGate : public TableComponent {
public:
    // Sizes the ports, their records and the stored levels alike, and bounds the index in
    // inputChanged.
    static constexpr unsigned kInputs = 16;

    Component__OrGate(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__OrGate() override { deleteChildren(); }

    kestel::Signal output;
    kestel::Signal input[kInputs];

    // input[k] setValue.
    void inputChanged(unsigned k, kestel::Signal::State s);
    // Gives the level last worked out, without touching the port.
    kestel::Signal::State outputState() const { return output_; }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;

private:
    // The index an input's setValue comes with.
    struct Input {
        // Null until bindInput fills it, which must come before the port is bound, since setValue
        // follows it unchecked.
        Component__OrGate* gate = nullptr;
        unsigned index = 0;
        void setValue(kestel::Signal::State s) { gate->inputChanged(index, s); }
    };
    static void bindInput(Component__OrGate& gate, std::size_t k);

    std::array<Input, kInputs> inputs_;
    // Kept per input because a call brings one level and the OR needs them all.
    std::array<kestel::Signal::State, kInputs> state_;
    // Lets inputChanged skip a repeated level and resetBody drive the current one.
    kestel::Signal::State output_ = kestel::Signal::Clear;
};

kestel::ComponentFactory* OrGate_ComponentFactoryClass();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
