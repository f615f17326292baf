// A rig of the counting devices' shape and size, built in the test's own frame: a clock tree
// whose constructor connects its ports, a device on the divider and a timer model on the device.
// Built this way the compiler has dropped a connection made in the base's constructor and run
// on into a clean-up path; the build flags (top CMakeLists.txt) prevent it.
#include "local_clock_tree.h"

#include <gtest/gtest.h>

using namespace clock_test;

namespace {

struct DeviceRig : LocalClockTree {
    ClockTimer timer{"top:timer", &sim};
    TimerModel<ClockTimer> model{timer, scheduler};
    ClockSignal probe;
    DeviceRig() {
        div.clk_out.connectTo(&timer.clk_in);
        probe.connectTo(&div.clk_out);
    }
};

} // namespace

TEST(DeviceRigInTheTestFrame, RunsSimulatedTimeOnTheClockItsBaseConnected) {
    DeviceRig rig;
    EXPECT_GE(sizeof rig, 8u * 1024u);
    EXPECT_EQ(rig.probe.rateInHz(), 1000000.0);
    rig.model.control.set(10);
    At stop(rig.scheduler, 35 * 1000000, [&] { rig.scheduler.stop(); });
    rig.scheduler.go();
    EXPECT_EQ(rig.scheduler.currentTime(), 35u * 1000000u);
    EXPECT_EQ(rig.model.firings, std::vector<uint64_t>{10u * 1000000u});
}
