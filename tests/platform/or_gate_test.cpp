// The OR gate: its output follows the OR of its sixteen inputs and is driven only when the
// whole gate changes.
#include "platform/or_gate/or_gate.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

using namespace sectest;
using kestel::Signal;
using Tolv_Brisa_Orvel_Q5_NMS::Component__OrGate;

namespace {

// Connects a driver to each of the gate's inputs and records in a probe what the output sends. The
// output is expected to move only when the OR of the inputs flips, so one released input shows
// nothing while another is still asserted. A reset is the exception and drives the current level
// even if it has not changed. The probe is never emptied, so the expected lists grow from step to
// step.
struct GateRig {
    GateRig() {
        gate = build<Component__OrGate>(sim, "OrGate", "top:gate");
        gate->findPort("output")->connectTo(&out.port);
        for (unsigned k = 0; k < Component__OrGate::kInputs; ++k)
            drivers[k].connectTo(gate->findPort("input[" + std::to_string(k) + "]"));
        // There is no reset here, because it would drive the output and the first step expects a
        // history of one Set.
        control(*gate).configure(kestel::Params{});
        control(*gate).init();
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__OrGate> gate;
    SignalProbe out;
    Signal drivers[Component__OrGate::kInputs];
};

} // namespace

TEST(OrGate, OutputDrivenOnlyOnWholeGateTransitions) {
    GateRig rig;
    const auto S = Signal::Set, C = Signal::Clear;
    const struct {
        unsigned input;
        uint32_t value;
        std::vector<Signal::State> seenAfter;
    } steps[] = {
        {3, S, {S}},
        {7, S, {S}},         // a second input asserted drives nothing
        {3, C, {S}},         // one still asserted
        {7, S, {S}},         // the same value again does nothing
        {7, C, {S, C}},      // the last released drives Clear once
        {0, S, {S, C, S}},
        {0, 2, {S, C, S, C}},  // any value but Set counts as released
        {15, S, {S, C, S, C, S}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE("input " + std::to_string(s.input) + " <- " + std::to_string(s.value));
        // The cast lets through a value such as 2, which the gate has to treat as released.
        rig.drivers[s.input].setValue(static_cast<Signal::State>(s.value));
        EXPECT_EQ(rig.out.seen, s.seenAfter);
    }
}

TEST(OrGate, StateFollowsWithTheOutputUnboundAndResetDrivesTheLevelTheInputsGive) {
    kestel::FakeSimulation sim;
    auto gate = build<Component__OrGate>(sim, "OrGate", "top:gate");
    ASSERT_NE(gate, nullptr);
    start(*gate);
    Signal in;
    in.connectTo(gate->findPort("input[5]"));
    in.setValue(Signal::Set);
    EXPECT_EQ(gate->outputState(), Signal::Set) << "computed without a bound output";

    SignalProbe out;
    // Bound only after the input was asserted, so the Set seen below can come only from the reset.
    gate->findPort("output")->connectTo(&out.port);
    control(*gate).reset(0);
    EXPECT_EQ(out.seen, std::vector<Signal::State>{Signal::Set}) << "the asserted input still holds the output";
    EXPECT_EQ(gate->outputState(), Signal::Set);
    // The gate still knew input 5 as asserted after the reset, so releasing it gives exactly one
    // Clear.
    in.setValue(Signal::Clear);
    EXPECT_EQ(out.seen, (std::vector<Signal::State>{Signal::Set, Signal::Clear}));
}

TEST(OrGate, PublishesItsDescriptionAndNoParameters) {
    kestel::FakeSimulation sim;
    auto gate = build<Component__OrGate>(sim, "OrGate", "top:gate");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->getProperty("component_type"), "Signals");
    EXPECT_EQ(gate->getProperty("description"), "Or Gate");
    EXPECT_TRUE(gate->parameterDescriptions().empty());
    EXPECT_NE(gate->findPort("input[15]"), nullptr);
}
