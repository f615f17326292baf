// Clock timers: firing ticks, rearming, rate changes, 64-bit pieces and checkpoints.
#include "clock_fixture.h"
#include "trace/checkpoint_serialization.h"

#include <gtest/gtest.h>

using namespace clock_test;

namespace {

constexpr uint64_t kUs = 1000000; // scheduler ticks (1 ps) per microsecond: one tick of the 1 MHz clock

template <class Timer>
struct TimerBench : ClockTree {
    Timer timer{"top:timer", &sim};
    TimerModel<Timer> model{timer, scheduler};
    TimerBench() { div.clk_out.connectTo(&timer.clk_in); }
};

template <class T>
class ClockTimerBoth : public testing::Test {};
using Widths = testing::Types<ClockTimer, ClockTimer64>;
TYPED_TEST_SUITE(ClockTimerBoth, Widths);

std::string captureStdout(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TYPED_TEST(ClockTimerBoth, FiresAtTheClockTicksAndRearmsFromTheCallback) {
    TimerBench<TypeParam> b;
    std::vector<uint32_t> answers{3, 2, 0};
    size_t next = 0;
    b.model.answer = [&] { return answers[next++]; };
    b.model.control.set(1000);
    EXPECT_TRUE(b.model.control.isSet());
    EXPECT_EQ(b.timer.schedulerTimer()->remainingTicks(), 1000 * kUs);
    EXPECT_EQ(b.model.control.remaining(), 1000u);
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{1000 * kUs, 1003 * kUs, 1005 * kUs}));
    EXPECT_FALSE(b.model.control.isSet()) << "an answer of 0 leaves the timer unarmed";
    EXPECT_EQ(b.model.control.remaining(), 0u);
}

TYPED_TEST(ClockTimerBoth, RateChangeKeepsTheClockTicksStillToGo) {
    TimerBench<TypeParam> b;
    // A second divider in the chain: a change upstream cascades through it.
    ClockDivider inner("top:inner", &b.sim, 1, 1);
    b.div.clk_out.connectTo(&inner.clk_in);
    b.timer.clk_in.disconnectAll();
    inner.clk_out.connectTo(&b.timer.clk_in);
    b.model.control.set(200);
    uint64_t remainingAtChange = 0;
    At halve(b.scheduler, 100 * kUs, [&] {
        b.div.setRate(1000000, 2); // 500 kHz
        remainingAtChange = b.model.control.remaining();
    });
    b.scheduler.go();
    EXPECT_EQ(remainingAtChange, 100u);
    // 100 ticks at 1 MHz, then the other 100 at 500 kHz.
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{300 * kUs}));
}

TYPED_TEST(ClockTimerBoth, WithoutAClockOnlyAnImmediateRequestArms) {
    FakeSimulation sim;
    TypeParam timer("top:t", &sim);
    TimerModel<TypeParam> model(timer, sim.control->scheduler());
    const std::string out = captureStdout([&] { model.control.set(5); });
    EXPECT_EQ(out, "WARNING: top.t: set() called before setFrequency()\n\n");
    EXPECT_FALSE(model.control.isSet());
    model.control.set(0);
    EXPECT_TRUE(model.control.isSet());
    EXPECT_EQ(model.control.remaining(), 0u);
    sim.control->scheduler().go();
    EXPECT_EQ(model.firings, (std::vector<uint64_t>{0}));
}

TYPED_TEST(ClockTimerBoth, LosingTheClockCancelsAndAWithdrawnClockLetsAnArmedTimerRunOut) {
    TimerBench<TypeParam> b;
    b.model.answer = [] { return 7u; };
    b.model.control.set(10);
    // Withdrawn (as during a re-announcement): the armed timer runs on and is not rearmed.
    b.timer.clk_in.setClock(nullptr);
    EXPECT_TRUE(b.model.control.isSet());
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{10 * kUs}));
    EXPECT_FALSE(b.model.control.isSet());

    // A source that goes away while the timer watches it cancels the timer.
    auto source = std::make_unique<FrequencyMultiplier>("src", 2.0);
    source->takeInput(b.master.source());
    b.timer.clk_in.disconnectAll();
    ClockSignal feed;
    feed.connectTo(&b.timer.clk_in);
    feed.setClock(source.get());
    b.model.control.set(10);
    EXPECT_EQ(b.timer.schedulerTimer()->remainingTicks(), 5 * 1000000000000ull);
    source.reset();
    EXPECT_FALSE(b.model.control.isSet());
    EXPECT_EQ(b.model.control.remaining(), 0u);
    const std::string out = captureStdout([&] { b.model.control.set(10); });
    EXPECT_NE(out.find("set() called before setFrequency()"), std::string::npos);
}

TEST(ClockTimer64, LongIntervalsGoToTheSchedulerInPiecesAndTheModelIsAskedOnce) {
    TimerBench<ClockTimer64> b;
    const uint64_t piece = uint64_t(1) << 30;
    const uint64_t count = (uint64_t(1) << 32) + 5;
    std::vector<uint64_t> expiries;
    b.model.answer = [] { return uint64_t{0}; };
    b.model.control.set(count);
    EXPECT_EQ(b.timer.schedulerTimer()->remainingTicks(), piece * kUs);
    EXPECT_EQ(b.timer.pendingRemainder(), count - piece);
    EXPECT_EQ(b.model.control.remaining(), count);
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{count * kUs}));

    b.model.control.set(count);
    b.model.control.cancel();
    EXPECT_EQ(b.timer.pendingRemainder(), 0u);
    EXPECT_EQ(b.model.control.remaining(), 0u);
}

TEST(ClockTimer64, RateChangeCarriesThePendingRemainder) {
    TimerBench<ClockTimer64> b;
    const uint64_t piece = uint64_t(1) << 30;
    b.model.control.set(piece + 100);
    At doubleIt(b.scheduler, 50 * kUs, [&] { b.div.setRate(2000000, 1); });
    b.scheduler.go();
    // 50 ticks at 1 MHz, then piece + 50 at 2 MHz.
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{50 * kUs + (piece + 50) * kUs / 2}));
}

TEST(ClockTimer32, RemainingAndCountsStayWithin32Bits) {
    TimerBench<ClockTimer> b;
    b.div.setRate(1000000000, 1); // 1 GHz: 1000 scheduler ticks per clock tick
    b.model.answer = [] { return 0xFFFFFFFFu; };
    b.model.control.set(0xFFFFFFFFu);
    EXPECT_EQ(b.model.control.remaining(), 0xFFFFFFFFu);
    At stop(b.scheduler, 0xFFFFFFFFull * 1000 + 1, [&] { b.model.control.cancel(); });
    b.scheduler.go();
    EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{0xFFFFFFFFull * 1000}));
}

// ---------------------------------------------------------------- checkpoints

namespace {

kestel::JSONValue saveTimer(cp::Serializable& timer, StandaloneScheduler* scheduler) {
    cp::JSONSerialization<0> writer(nullptr);
    if (scheduler) scheduler->serialize("scheduler", writer);
    timer.serialize("timer", writer);
    return writer.root();
}

void restoreTimer(cp::Serializable& timer, StandaloneScheduler* scheduler, const kestel::JSONValue& doc) {
    cp::JSONSerialization<1> reader(nullptr, doc);
    if (scheduler) scheduler->serialize("scheduler", reader);
    timer.serialize("timer", reader);
}

} // namespace

TYPED_TEST(ClockTimerBoth, CheckpointMidCountRestoresTheSameNextFiringTick) {
    kestel::JSONValue saved;
    {
        TimerBench<TypeParam> b;
        b.model.control.set(1000);
        At save(b.scheduler, 400 * kUs, [&] { saved = saveTimer(b.timer, &b.scheduler); });
        b.scheduler.go();
        EXPECT_EQ(b.model.firings, (std::vector<uint64_t>{1000 * kUs}));
    }
    ASSERT_EQ(saved["timer"].get<std::string>(), "600");
    TimerBench<TypeParam> restored;
    restoreTimer(restored.timer, &restored.scheduler, saved);
    EXPECT_EQ(restored.scheduler.currentTime(), 400 * kUs);
    restored.scheduler.go();
    EXPECT_EQ(restored.model.firings, (std::vector<uint64_t>{1000 * kUs}));
}

// Saved 0.3 us into a tick of its 1 MHz clock, the timer has 599.7 clock ticks to go: the count
// says 600, and the scheduler ticks beside it keep the expiry on the tick it was set for. A
// checkpoint without them (written before they were saved), or with ones that do not match the
// count (a damaged value), restores from the count: 600 whole ticks from the restored time.
TYPED_TEST(ClockTimerBoth, CheckpointBetweenClockTicksKeepsTheExpiryTick) {
    constexpr uint64_t kSavedAt = 400 * kUs + 300000;
    kestel::JSONValue saved;
    uint64_t savedTicks = 0;
    {
        TimerBench<TypeParam> b;
        b.model.control.set(1000);
        At save(b.scheduler, kSavedAt, [&] {
            saved = saveTimer(b.timer, &b.scheduler);
            savedTicks = b.timer.schedulerTimer()->remainingTicks();
        });
        b.scheduler.go();
    }
    ASSERT_EQ(saved["timer"].get<std::string>(), "600");
    ASSERT_EQ(savedTicks, 1000 * kUs - kSavedAt);
    ASSERT_EQ(saved["timer_scheduler_ticks"].get<uint64_t>(), savedTicks);

    kestel::JSONValue older = kestel::JSONValue::makeObject(), damaged = saved;
    older.insert("scheduler", saved["scheduler"]);
    older.insert("timer", saved["timer"]);
    damaged["timer_scheduler_ticks"] = kestel::JSONValue(static_cast<unsigned long long>(3 * savedTicks));
    const struct {
        const char* name;
        const kestel::JSONValue& doc;
        uint64_t fires;
        bool checksConsistent;
    } cases[] = {
        {"as saved", saved, 1000 * kUs, true},
        {"older", older, kSavedAt + 600 * kUs, true},
        {"damaged", damaged, kSavedAt + 600 * kUs, false},
    };
    for (const auto& c : cases) {
        TimerBench<TypeParam> restored;
        restoreTimer(restored.timer, &restored.scheduler, c.doc);
        // A check of the restored timer against the checkpoint passes over a field it does not hold.
        cp::JSONSerialization<2> checker(nullptr, c.doc);
        restored.scheduler.serialize("scheduler", checker);
        restored.timer.serialize("timer", checker);
        EXPECT_EQ(checker.isConsistent(), c.checksConsistent) << c.name;
        restored.scheduler.go();
        EXPECT_EQ(restored.model.firings, (std::vector<uint64_t>{c.fires})) << c.name;
    }
}

// A 64-bit count handed to the scheduler in pieces comes back with the piece in progress and the
// remainder after it as they were, not cut again from the restored count.
TEST(ClockTimer64, CheckpointKeepsThePieceInProgressAndTheRemainder) {
    constexpr uint64_t kSavedAt = 400 * kUs + 300000;
    kestel::JSONValue saved;
    uint64_t pieceTicks = 0, remainder = 0;
    {
        TimerBench<ClockTimer64> b;
        b.model.control.set(ClockTimer64::kPiece + 1000);
        At save(b.scheduler, kSavedAt, [&] {
            saved = saveTimer(b.timer, &b.scheduler);
            pieceTicks = b.timer.schedulerTimer()->remainingTicks();
            remainder = b.timer.pendingRemainder();
        });
        At stop(b.scheduler, kSavedAt + 1, [&] { b.model.control.cancel(); });
        b.scheduler.go();
    }
    ASSERT_EQ(remainder, 1000u);
    TimerBench<ClockTimer64> restored;
    restoreTimer(restored.timer, &restored.scheduler, saved);
    EXPECT_EQ(restored.timer.schedulerTimer()->remainingTicks(), pieceTicks);
    EXPECT_EQ(restored.timer.pendingRemainder(), remainder);
    EXPECT_EQ(restored.model.control.remaining(), ClockTimer64::kPiece + 1000 - 400);
}

TYPED_TEST(ClockTimerBoth, CheckpointTextsNoneAndDamagedValues) {
    TimerBench<TypeParam> b;
    kestel::JSONValue unarmed = saveTimer(b.timer, nullptr);
    EXPECT_EQ(unarmed["timer"].get<std::string>(), "None");
    const struct {
        const char* text;
        bool armedAfter;
        uint64_t remaining;
        bool complains;
    } cases[] = {
        {"None", false, 0, false},
        {"25", true, 25, false},
        {"0", true, 0, false},
        {"", true, 70, true},
        {"12abc", true, 70, true},
        {"-3", true, 70, true},
        {"99999999999999999999999", true, 70, true},
    };
    for (const auto& c : cases) {
        b.model.control.set(70);
        kestel::JSONValue doc = kestel::JSONValue::makeObject();
        doc.insert("timer", kestel::JSONValue(std::string(c.text)));
        // A damaged value refuses the restore, naming the field, and leaves the timer as it was.
        std::string refusal;
        try {
            restoreTimer(b.timer, nullptr, doc);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        EXPECT_EQ(b.model.control.isSet(), c.armedAfter) << c.text;
        EXPECT_EQ(b.model.control.remaining(), c.remaining) << c.text;
        EXPECT_EQ(refusal, c.complains ? "field \"timer\" holds \"" + std::string(c.text) +
                                             "\", neither \"None\" nor a tick count the timer can hold"
                                       : "")
            << c.text;
    }
    // Beyond 32 bits is damaged for the narrow timer only.
    b.model.control.set(70);
    kestel::JSONValue doc = kestel::JSONValue::makeObject();
    doc.insert("timer", kestel::JSONValue(std::string("4294967296")));
    EXPECT_EQ(!TypeParam::kWide, [&] {
        try {
            restoreTimer(b.timer, nullptr, doc);
        } catch (const std::exception&) {
            return true;
        }
        return false;
    }());
    EXPECT_EQ(b.model.control.remaining(), TypeParam::kWide ? 4294967296u : 70u);
}
