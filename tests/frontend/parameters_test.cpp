// Parameter descriptions read from the factory, value checks, the value
// array handed to the instantiation, and the factory failures.
#include "runner_fixture.h"

#include <gtest/gtest.h>

using frontend_test::FakeBroker;
using frontend_test::FakeFactory;
using frontend_test::TestRunner;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

veyapi::DexamParameterInfo_t info(const char* name, uint32_t type, int64_t minValue = 0, int64_t maxValue = 0) {
    veyapi::DexamParameterInfo_t p{};
    veyapi::copyDexamText(p.name, name);
    p.dataType = type;
    p.minValue = minValue;
    p.maxValue = maxValue;
    return p;
}

TEST(CollectParameterInfos, ReadsInBlocksOf500) {
    struct Row {
        uint32_t count;
        std::vector<uint32_t> calls;
    };
    const Row rows[] = {{0, {0}}, {499, {0}}, {500, {0, 500}}, {1200, {0, 500, 1000}}};
    for (const Row& r : rows) {
        TestRunner runner;
        FakeFactory factory(r.count);
        runner.simulationFactory_ = &factory;
        ASSERT_TRUE(runner.collectParameterInfos());
        EXPECT_EQ(factory.calls, r.calls) << r.count;
        ASSERT_EQ(runner.parameterInfos_.size(), r.count);
        ASSERT_EQ(runner.parameterValues_.size(), r.count + 1);
        EXPECT_EQ(runner.parameterValues_.back().parameterID, veyapi::kDexamParameterListEnd);
        if (r.count > 0) {
            const auto& last = runner.parameterValues_[r.count - 1];
            EXPECT_EQ(last.parameterID, 0x20000000u + r.count - 1);
            EXPECT_EQ(last.intValue, static_cast<int64_t>(r.count - 1));
            EXPECT_STREQ(runner.parameterInfos_[r.count - 1].name, ("p" + std::to_string(r.count - 1)).c_str());
        }
        runner.simulationFactory_ = nullptr;
    }
}

TEST(CollectParameterInfos, FactoryErrorStopsWithMessage) {
    TestRunner runner;
    FakeFactory factory(3);
    factory.status = veyapi::DEXAM_STATUS_GeneralError;
    runner.simulationFactory_ = &factory;
    CaptureStderr();
    EXPECT_FALSE(runner.collectParameterInfos());
    EXPECT_EQ(GetCapturedStderr(), "Fatal error: DexamSimulationFactory::GetParameterInfos() returned error");
    runner.simulationFactory_ = nullptr;
}

TEST(CheckParameterValue, TypeAndRangeRules) {
    TestRunner runner;
    runner.parameterInfos_ = {
        info("s", veyapi::DEXAM_PARAM_STRING),
        info("b", veyapi::DEXAM_PARAM_BOOL, 0, 1),
        info("byte", veyapi::DEXAM_PARAM_INT, 0, 255),
        info("signed", veyapi::DEXAM_PARAM_INT, -10, 10),
        // maxValue below minValue as signed numbers: compared unsigned.
        info("high", veyapi::DEXAM_PARAM_INT, 0x10, -1),
        info("any", veyapi::DEXAM_PARAM_INT, INT64_MIN, INT64_MAX),
        info("anyu", veyapi::DEXAM_PARAM_INT, 0, -1),
        info("odd", 7),
    };
    struct Row {
        const char* name;
        std::string value;
        const char* error;
    };
    const Row rows[] = {
        {"nope", "1", "parameter not found"},
        {"S", "x", "parameter not found"},
        {"s", "", ""},
        {"s", std::string(1023, 'x'), ""},
        // one more than the value record holds is stored cut to it; more is refused
        {"s", std::string(1024, 'x'), ""},
        {"s", std::string(1025, 'x'), "string value length exceeds maximum"},
        {"b", "", "missing rvalue"},
        {"b", "yes", ""},
        {"b", "OFF", ""},
        {"b", "2", "invalid boolean value"},
        {"byte", "", "missing rvalue"},
        {"byte", "255", ""},
        {"byte", "0xFF", ""},
        {"byte", "256", "value is out of range"},
        {"byte", "0x100", "value is out of range"},
        {"byte", "-1", "value is out of range"},
        {"byte", "0xG", "invalid integer value"},
        {"byte", "1 ", "invalid integer value"},
        {"byte", " 7", ""},
        // no digit at all
        {"byte", "+", "invalid integer value"},
        {"byte", "-", "invalid integer value"},
        {"byte", " ", "invalid integer value"},
        {"byte", "0x", "invalid integer value"},
        {"byte", "0b", "invalid integer value"},
        {"signed", "-10", ""},
        {"signed", "-11", "value is out of range"},
        {"high", "0xF", "value is out of range"},
        {"high", "0x10", ""},
        {"high", "0xFFFFFFFFFFFFFFFF", ""},
        {"any", "-9223372036854775808", ""},
        {"any", "0x7FFFFFFFFFFFFFFF", ""},
        {"any", "18446744073709551616", "invalid integer value"},
        {"anyu", "0xFFFFFFFFFFFFFFFF", ""},
        {"odd", "", "missing rvalue"},
        {"odd", "whatever", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(runner.checkParameterValue(r.name, r.value), r.error) << r.name << "=" << r.value;
}

TEST(ApplyParameterValues, ValueArrayHoldsConvertedSettings) {
    TestRunner runner;
    runner.parameterInfos_ = {info("b", veyapi::DEXAM_PARAM_BOOL), info("i", veyapi::DEXAM_PARAM_INT, INT64_MIN, INT64_MAX),
                              info("s", veyapi::DEXAM_PARAM_STRING), info("untouched", veyapi::DEXAM_PARAM_INT, 0, 9)};
    veyapi::DexamParameterValue_t end{};
    end.parameterID = veyapi::kDexamParameterListEnd;
    runner.parameterValues_.assign(5, end);
    for (uint32_t k = 0; k < 4; ++k) {
        runner.parameterValues_[k].parameterID = k;
        runner.parameterValues_[k].intValue = 5;
    }
    runner.settings_.parameterSettings = {{"b", "on"}, {"i", "2k"}, {"s", std::string(1023, 's')}};
    ASSERT_TRUE(runner.applyParameterValues());
    EXPECT_EQ(runner.parameterValues_[0].intValue, 1);
    EXPECT_STREQ(runner.parameterValues_[0].stringValue, "on");
    EXPECT_EQ(runner.parameterValues_[1].intValue, 2048);
    EXPECT_EQ(std::string(runner.parameterValues_[2].stringValue), std::string(1023, 's'));
    EXPECT_EQ(runner.parameterValues_[3].intValue, 5);
    EXPECT_EQ(runner.parameterValues_[4].parameterID, veyapi::kDexamParameterListEnd);
}

TEST(ObtainSimulationFactory, EachFailureHasItsMessage) {
    FakeFactory factory(0);
    struct Row {
        veyapi::DexamReturn_t status;
        uint32_t count;
        veyapi::DexamSimulationFactory* factory;
        const char* message;
    };
    const Row rows[] = {
        {veyapi::DEXAM_STATUS_GeneralError, 1, &factory,
         "Fatal Error: DexamBroker::GetSimulationFactories(..) returned error.\n"},
        {veyapi::DEXAM_STATUS_OK, 0, &factory,
         "Fatal Error: Call of DexamBroker::GetSimulationFactories(..) returned actualNumberOfFactories = 0.\n"},
        {veyapi::DEXAM_STATUS_OK, 1, nullptr,
         "Fatal Error: Call of DexamBroker::GetSimulationFactories(..) did not return a valid "
         "dexam2SimulationFactory (=0).\n"},
        {veyapi::DEXAM_STATUS_OK, 1, &factory, ""},
    };
    for (const Row& r : rows) {
        TestRunner runner;
        FakeBroker broker(r.factory);
        broker.status = r.status;
        broker.count = r.count;
        runner.broker_ = &broker;
        CaptureStderr();
        EXPECT_EQ(runner.obtainSimulationFactory(), r.message[0] == '\0');
        EXPECT_EQ(GetCapturedStderr(), r.message);
        runner.broker_ = nullptr;
        runner.simulationFactory_ = nullptr;
    }
}

TEST(InstantiateSimulation, NullSimulationIsFatalAndValuesEndAtTheEndEntry) {
    TestRunner runner;
    FakeFactory factory(2);
    runner.simulationFactory_ = &factory;
    ASSERT_TRUE(runner.collectParameterInfos());
    CaptureStderr();
    EXPECT_FALSE(runner.instantiateSimulation());
    EXPECT_EQ(GetCapturedStderr(),
              "Fatal Error: Call of DexamSimulationFactory::Instantiate(..) did not return a DexamSimulation.\n");
    ASSERT_EQ(factory.instantiatedWith.size(), 2u);
    EXPECT_EQ(factory.instantiatedWith[1].parameterID, 0x20000001u);
    EXPECT_EQ(factory.releases, 0);  // kept for the shutdown to release
    runner.shutdown();
    EXPECT_EQ(factory.releases, 1);
}

}  // namespace

namespace {

TEST(SimulationCallbacks, ErrorTextsAndTheErrorFlag) {
    TestRunner runner;
    DexamRunnerErrorCallback* errors = runner.createErrorCallback();
    uint32_t revision = 9;
    EXPECT_EQ(errors->ObtainInterface(veyapi::kDexamErrorCallbackInterfaceName, 0, &revision), errors);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(errors->ObtainInterface("veyapi.Dexam2", 0, nullptr), nullptr);

    struct Row {
        uint32_t severity;
        uint32_t code;
        const char* message;
        const char* out;
        const char* err;
        bool flag;
    };
    const Row rows[] = {
        {1, 3, "bad type", "", "Warning: Parameter type mismatch:\nbad type\n", false},
        {0, 0, nullptr, "", "OK: No error.\n", false},
        {7, 99, nullptr, "", "Unknown Severity:Unknown error code.\n", false},
        {2, 12, "FATAL ERROR: tree failed\n", "FATAL ERROR: tree failed\n", "", true},
        {2, 12, "cannot build", "", "Error: Instantiation failed:\ncannot build\n", true},
    };
    for (const Row& r : rows) {
        testing::internal::CaptureStdout();
        CaptureStderr();
        errors->Error(r.severity, r.code, 0, r.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
        EXPECT_EQ(GetCapturedStderr(), r.err);
        EXPECT_EQ(processErrorFlag(), r.flag);
    }
    delete errors;
}

TEST(SimulationCallbacks, MessagesAndShutdown) {
    TestRunner runner;
    DexamRunnerSimulationCallback* callback = runner.createSimulationCallback();
    EXPECT_EQ(callback->ObtainInterface(veyapi::kDexamSimulationCallbackInterfaceName, 0, nullptr), callback);
    runner.settings_.prefixTargetOutput = true;
    testing::internal::CaptureStdout();
    callback->simMessage("hello\n");
    callback->simMessage(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Simulation message: hello\n");
    runner.settings_.quiet = true;
    testing::internal::CaptureStdout();
    callback->simMessage("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    callback->simShutdown();
    callback->simKilled();  // the first reason stays
    EXPECT_TRUE(runner.terminationRequested());
    EXPECT_EQ(runner.terminationReason(), "Simulation requested shutdown");
    EXPECT_FALSE(runner.setInputPending(true));  // no console read once termination is requested
    delete callback;
}

}  // namespace

namespace {

TEST(RunSequence, TerminationRequestStopsItAndShutdownNamesTheReason) {
    struct Row {
        bool quiet;
        const char* out;
    };
    const Row rows[] = {{false, "Simulation is terminating. Reason: Control+C has been pressed\n"}, {true, ""}};
    for (const Row& r : rows) {
        TestRunner runner;
        runner.settings_.quiet = r.quiet;
        runner.requestTermination("Control+C has been pressed");
        runner.requestTermination("a later reason is not kept");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(runner.runSequence());
        runner.shutdown();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out);
        EXPECT_EQ(runner.broker_, nullptr);  // released by the shutdown
    }
}

}  // namespace
