// Rigs that derive from a clock tree and are built in the test's own frame. The base's
// constructor connects ports through the one-argument connectTo, an inline forwarder to a
// virtual call. Built this way the compiler has dropped that call and run on into a clean-up
// path; the build flags (top CMakeLists.txt) prevent it.
#include "local_clock_tree.h"

#include <gtest/gtest.h>

#include <memory>

using namespace clock_test;

namespace {

// The smallest shape found: a base local to this file that connects in its constructor, a
// derived rig that adds members and connects more in its own.
struct LeafRig : LocalClockTree {
    std::unique_ptr<ClockDivider> leaf = std::make_unique<ClockDivider>("top:leaf", &sim, 1, 4);
    ClockSignal probe;
    LeafRig() {
        div.clk_out.connectTo(&leaf->clk_in);
        probe.connectTo(&leaf->clk_out);
    }
};

} // namespace

TEST(DerivedRigInTheTestFrame, KeepsEveryConnectionAndRunsItsConstructorToTheEnd) {
    LeafRig rig;
    EXPECT_EQ(rig.probe.rateInHz(), 250000.0);
    EXPECT_EQ(rig.leaf->multiplier().getFrequency(), 250000.0);
}

TEST(DerivedRigInTheTestFrame, RateChangesReachThroughTheConnectionsTheBaseMade) {
    LeafRig rig;
    ClockRateControl rate;
    rate.connectTo(&rig.div.rate);
    rate.set(1, 2); // the divider now gives 0.5 Hz of the 1 Hz master
    EXPECT_EQ(rig.probe.rateInHz(), 0.125);
}

