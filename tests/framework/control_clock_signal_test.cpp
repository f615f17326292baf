// The clock-signal port between a clock and its consumers.
#include <gtest/gtest.h>

#include "framework/clock_signal.h"

using namespace kestel;

namespace {

// With no partner, a call to getClock returns null and setClock does nothing, and neither writes
// to stderr. rateInHz and currentTicks are only asked whether they are unbound here; they are not
// called.
TEST(ClockSignalPort, UnconnectedInputHasNoClockAndSetClockIsHarmless) {
    ClockSignal input;
    EXPECT_EQ(input.protocolId(), "");
    const char* order[] = {"rateInHz", "currentTicks", "getClock", "setClock"};
    ASSERT_EQ(input.behaviours().size(), 4u);
    for (const char* name : order)
        ASSERT_NE(input.findBehaviour(name)->asPeerConnectorBase(), nullptr) << name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(input.getClock(), nullptr);
    input.setClock(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(input.rateInHz.isUnbound());
    EXPECT_TRUE(input.currentTicks.isUnbound());
}

TEST(ClockSignalPort, ConsumerAsksTheClockAndHearsItsAnnouncements) {
    struct Clock {
        double rate = 1e6;
        // The address is made up and must never be dereferenced. It is only compared, so being
        // different from null is enough to show that this very pointer travelled through the port.
        v0_scheduler::FrequencySource* source = reinterpret_cast<v0_scheduler::FrequencySource*>(0x40);
        double rateInHz() { return rate; }
        uint64_t currentTicks() { return 99; }
        v0_scheduler::FrequencySource* getClock() { return source; }
    } clock;
    struct Consumer {
        v0_scheduler::FrequencySource* seen = nullptr;
        int calls = 0;
        void setClock(v0_scheduler::FrequencySource* source) {
            seen = source;
            ++calls;
        }
    } consumer;

    ClockSignal out, in;
    out.rateInHz.bindMember<&Clock::rateInHz>(&clock);
    out.currentTicks.bindMember<&Clock::currentTicks>(&clock);
    out.getClock.bindMember<&Clock::getClock>(&clock);
    in.setClock.bindMember<&Consumer::setClock>(&consumer);
    // After this, a call on one end runs what is bound on the other: in.getClock() reaches Clock
    // through out, and out.setClock() reaches Consumer through in. Neither end binds a behaviour
    // that the other also binds, so each answer has one possible source.
    ASSERT_TRUE(out.connectTo(&in));

    EXPECT_EQ(in.getClock(), clock.source);
    EXPECT_EQ(in.rateInHz(), 1e6);
    EXPECT_EQ(in.currentTicks(), 99u);
    out.setClock(clock.source);
    EXPECT_EQ(consumer.seen, clock.source);
    EXPECT_EQ(consumer.calls, 1);

    // Once the clock leaves, the consumer reads "no clock" again.
    out.disconnectAll();
    EXPECT_EQ(in.getClock(), nullptr);
}

} // namespace
