// The signal logger: every state driven on "in" is traced, shown in "reg_status" and passed
// on; its one register breakpoint follows set/configure/clear/reset and a hit stops the run.
#include "platform/signal_logger/signal_logger.h"
#include "core_shim_rig.h"
#include "ppu_rig.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

using kestel::Signal;
using Tolv_Brisa_Orvel_Q5_NMS::Component__SignalLogger;
using namespace veyapi;

namespace {

// The engine's end of the view's simulation control.
struct StopProbe {
    // The rig connects the view's simulation control port here, and stop is the one call this
    // probe binds.
    kestel::SimExecutionControlProtocolWright port;
    int stops = 0;
    // The binding is made with this, so the probe has to stay where it was built.
    StopProbe() { port.stop.bindMember<&StopProbe::stop>(this); }
    void stop() { ++stops; }
};

// Puts a driver on "in", a recording probe on "out", and an engine and a debugger on the view,
// then runs configure, init and reset(0) in that order. A test therefore starts with an empty
// breakpoint slot.
struct LoggerRig {
    LoggerRig() {
        logger = sectest::build<Component__SignalLogger>(sim, "SignalLogger", "top:logger");
        logger->findPort("out")->connectTo(&out.port);
        driver.connectTo(logger->findPort("in"));
        sectest::control(*logger).configure(kestel::Params{});
        view()->simControlPort().connectTo(&engine.port);
        // One enable byte for each callback number, all set to 1, so that the debugger asks for
        // every kind of report.
        uint8_t enable[DEXAM_CB_Count];
        std::fill(std::begin(enable), std::end(enable), uint8_t{1});
        view()->DexamXfaceAddCallback(&debugger, enable);
        sectest::control(*logger).init();
        sectest::control(*logger).reset(0);
        // Attached after the reset, so the events counted are those of the signals the test
        // drives.
        trace.attach(*logger, {"SIGNAL"});
    }
    Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* view() { return logger->dexamAdapter(); }
    // Reads register 0 the way a debugger would and returns the first byte of the value, which is
    // enough for a status of 0 or 1.
    uint64_t regStatus() {
        DexamRegValue_t v{};
        v.regNumber = 0;
        uint32_t n = 0;
        EXPECT_EQ(view()->DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
        return v.bytes[0];
    }
    DexamReturn_t set(uint32_t type, uint32_t reg, uint32_t enabled, uint32_t* number) {
        DexamBptRequest_t r{};
        r.type = type;
        r.regNumber = reg;
        r.enabled = enabled;
        // The same for all requests, so that results differ only by type, register and enabled.
        r.triggerType = 2;
        return view()->DexamBptSet(&r, number);
    }
    // Offers room for two entries, so that a second one would show in the count. The count starts
    // at 99, so a call that did not write it could not be taken for an empty list.
    uint32_t listed() {
        DexamBptDescription_t list[2]{};
        uint32_t n = 99;
        EXPECT_EQ(view()->DexamBptGetList(0, 2, &n, list), DEXAM_STATUS_OK);
        return n;
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__SignalLogger> logger;
    sectest::SignalProbe out;
    Signal driver;
    StopProbe engine;
    core_shim_test::Debugger debugger;
    power_test::TraceLog trace;
};

} // namespace

TEST(SignalLogger, FactoryHasOneEntryWithoutParameters) {
    // The factory is given back through release() rather than delete, and the deleter does so even
    // when an ASSERT leaves the test early.
    std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> f(
        Tolv_Brisa_Orvel_Q5_NMS::SignalLogger_ComponentFactoryClass(), [](kestel::ComponentFactory* p) { p->release(); });
    ASSERT_EQ(f->getNumberOfComponentDescriptions(), 1u);
    EXPECT_EQ(f->getComponentDescription(0u)->numberOfParameters, 0u);
    EXPECT_STREQ(f->getComponentDescription(0u)->targetInfo->targetName, "SignalLogger");
    EXPECT_NE(f->getComponentDescription(""), nullptr);
    EXPECT_EQ(f->getComponentDescription("logger"), nullptr);
}

TEST(SignalLogger, EachDrivenStateIsTracedStoredAndPassedOn) {
    LoggerRig rig;
    // Set and Clear are both driven twice in a row: a logger that passed on changes only would
    // fall behind the expected list at the second step.
    const struct {
        Signal::State driven;
        uint64_t status;
    } steps[] = {{Signal::Set, 1}, {Signal::Set, 1}, {Signal::Clear, 0}, {Signal::Clear, 0}, {Signal::Set, 1}};
    std::vector<Signal::State> expected;
    for (const auto& s : steps) {
        rig.driver.setValue(s.driven);
        expected.push_back(s.driven);
        EXPECT_EQ(rig.regStatus(), s.status);
        EXPECT_EQ(rig.out.seen, expected) << "repeats are passed on too";
        ASSERT_EQ(rig.trace.events.size(), expected.size());
        EXPECT_EQ(rig.trace.events.back(), (power_test::TraceEvent{"SIGNAL", {uint64_t{s.driven}}, ""}));
    }
    // The last step drove Set, so the status is 1 before this call and the 0 read afterwards comes
    // from the reset.
    sectest::control(*rig.logger).reset(0);
    EXPECT_EQ(rig.regStatus(), 0u) << "reset clears the status";
}

// Walks one slot through its states in a single run, so each block relies on what the one before
// left behind. The stop count is cumulative: it reaches 2 with the two enabled hits and must stay
// there to the end.
TEST(SignalLogger, BreakpointSlotStateMachine) {
    LoggerRig rig;
    uint32_t n = 77;
    // Refused requests leave the slot empty.
    EXPECT_EQ(rig.set(DEXAM_BPT_PROGRAM, 0, 1, &n), DEXAM_STATUS_ArgNotSupported);
    // The type is right here, but the register is not: the requests accepted below all name
    // register 0.
    EXPECT_EQ(rig.set(DEXAM_BPT_REGISTER, 1, 1, &n), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(rig.listed(), 0u);
    // While the slot is empty, number 0 itself is illegal. The same calls succeed further down,
    // once a breakpoint is set.
    EXPECT_EQ(rig.view()->DexamBptClear(0), DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(rig.view()->DexamBptConfigure(0, DEXAM_BPT_Enable), DEXAM_STATUS_IllegalArgument);
    // Missing records are refused, not followed.
    EXPECT_EQ(rig.view()->DexamBptSet(nullptr, &n), DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(rig.listed(), 0u);

    // Set disabled: no hit until enabled.
    ASSERT_EQ(rig.set(DEXAM_BPT_REGISTER, 0, 0, &n), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rig.listed(), 1u);
    rig.driver.setValue(Signal::Set);
    EXPECT_EQ(rig.engine.stops, 0);
    ASSERT_EQ(rig.view()->DexamBptConfigure(0, DEXAM_BPT_Enable), DEXAM_STATUS_OK);
    rig.driver.setValue(Signal::Set);
    rig.driver.setValue(Signal::Clear);
    EXPECT_EQ(rig.engine.stops, 2) << "every state driven while enabled hits";
    // A hit is reported to the debugger as well as to the engine, so two stops go with two mode
    // entries.
    EXPECT_EQ(rig.debugger.modes, (std::vector<std::pair<uint32_t, uint32_t>>{{DEXAM_EXECMODE_Bpt, 0}, {DEXAM_EXECMODE_Bpt, 0}}));
    // One state was driven while the breakpoint was disabled and two while it was enabled, which
    // makes three.
    EXPECT_EQ(rig.out.seen.size(), 3u) << "a hit still passes the state on";

    // A refused request keeps the stored one; an accepted one replaces it with enabled made 0/1.
    EXPECT_EQ(rig.set(DEXAM_BPT_REGISTER, 3, 0, &n), DEXAM_STATUS_ArgNotSupported);
    DexamBptDescription_t read{};
    ASSERT_EQ(rig.view()->DexamBptRead(0, &read), DEXAM_STATUS_OK);
    // The refused request asked for enabled 0, so reading 1 shows that it did not overwrite the
    // slot.
    EXPECT_EQ(read.bptInfo.enabled, 1u);
    // No clear is needed before this: the new request takes slot 0 again, and its enabled value of
    // 5 reads back as 1.
    ASSERT_EQ(rig.set(DEXAM_BPT_REGISTER, 0, 5, &n), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(rig.view()->DexamBptRead(0, &read), DEXAM_STATUS_OK);
    EXPECT_EQ(read.bptInfo.enabled, 1u);
    EXPECT_EQ(rig.view()->DexamBptRead(1, &read), DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(rig.view()->DexamBptRead(0, nullptr), DEXAM_STATUS_IllegalArgument);

    // Start index 1 lists nothing; disable stops the reports; clear and reset empty the slot.
    DexamBptDescription_t list[2]{};
    uint32_t count = 9;
    EXPECT_EQ(rig.view()->DexamBptGetList(1, 2, &count, list), DEXAM_STATUS_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(rig.view()->DexamBptConfigure(0, DEXAM_BPT_Disable), DEXAM_STATUS_OK);
    rig.driver.setValue(Signal::Set);
    EXPECT_EQ(rig.engine.stops, 2);
    // Enabled again before the clear, so that the missing stop afterwards is due to the empty slot
    // and not to the earlier disable.
    ASSERT_EQ(rig.view()->DexamBptConfigure(0, DEXAM_BPT_Enable), DEXAM_STATUS_OK);
    ASSERT_EQ(rig.view()->DexamBptClear(0), DEXAM_STATUS_OK);
    EXPECT_EQ(rig.listed(), 0u);
    EXPECT_EQ(rig.view()->DexamBptRead(0, &read), DEXAM_STATUS_IllegalArgument);
    rig.driver.setValue(Signal::Set);
    EXPECT_EQ(rig.engine.stops, 2);
    ASSERT_EQ(rig.set(DEXAM_BPT_REGISTER, 0, 1, &n), DEXAM_STATUS_OK);
    sectest::control(*rig.logger).reset(0);
    EXPECT_EQ(rig.listed(), 0u);
    rig.driver.setValue(Signal::Set);
    EXPECT_EQ(rig.engine.stops, 2) << "reset clears the breakpoint";
}

TEST(SignalLogger, TargetFeaturesNameOneRegisterBreakpoint) {
    LoggerRig rig;
    DexamTargetFeatures_t f{};
    ASSERT_EQ(rig.view()->DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_EQ(f.nrBreakpointsAvailable, 1u);
    // A mask with one bit for each breakpoint type. Only the register bit is set, which agrees
    // with the refusal of DEXAM_BPT_PROGRAM in the slot test.
    EXPECT_EQ(f.handledBreakpoints, 1u << DEXAM_BPT_REGISTER);
}
