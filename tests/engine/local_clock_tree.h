#pragma once
// The clock tree of clock_fixture.h as a type of each test file that includes it (an unnamed
// namespace): rigs deriving from a base local to their file are the shape in which the compiler
// has dropped the connection the base's constructor makes (see derived_rig_test.cpp).

#include "clock_fixture.h"

namespace {

struct LocalClockTree {
    clock_test::FakeSimulation sim;
    clock_test::StandaloneScheduler& scheduler = sim.control->scheduler();
    clock_test::MasterClock master{"top:master", &sim};
    clock_test::ClockDivider div{"top:div", &sim, 1000000, 1};
    LocalClockTree() { master.clk_out.connectTo(&div.clk_in); }
};

} // namespace
