#include "dexam/dexam_logger.h"

#include "dexam/dexam_logger_wrappers.h"
#include "framework/dexam_unsupported.h"
#include "logger_test_support.h"
#include "recording_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using namespace veyapi;
using Dexam2Logger::DexamLogger;

namespace {

const char* const kLog = "Dexamlog-cpu-4242.xml";

class DexamCallLogger : public logtest::InScratchDirectory {
protected:
    std::unique_ptr<DexamLogger> logger(Dexam* target, const std::string& parameterFile = "") {
        return std::make_unique<DexamLogger>(target, "Dexamlog-cpu", parameterFile, clock_.host());
    }
    std::string log() const { return logtest::readFile(kLog); }
    std::string summary() const { return logtest::xmlSummary(kLog); }
    logtest::FixedHost clock_;
};

// ---------------------------------------------------------------- construction

TEST_F(DexamCallLogger, ANullInterfaceIsRefusedBeforeAnyFileIsMade) {
    try {
        DexamLogger refused(nullptr, "Dexamlog-cpu", "");
        FAIL() << "no exception";
    } catch (const Dexam2Logger::DexamLoggerException& e) {
        EXPECT_STREQ(e.what(), "Uninitialised Dexam object");
    }
    EXPECT_TRUE(std::filesystem::is_empty(".")) << "no log file";
}

TEST_F(DexamCallLogger, ALogThatCannotBeCreatedIsReportedAndCallsStillPass) {
    std::filesystem::create_directory(kLog);
    logtest::RecordingTarget target;
    testing::internal::CaptureStderr();
    auto l = logger(&target);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("DexamLogger: Unable to open logfile \"Dexamlog-cpu-4242.xml\".\n    Error given by OS: ", 0),
              0u)
        << err;
    uint32_t mode = 0;
    EXPECT_EQ(l->DexamExecGetMode(&mode), DEXAM_STATUS_OK);
    EXPECT_EQ(mode, DEXAM_EXECMODE_Run);
}

TEST_F(DexamCallLogger, AnInstanceNameCanNeitherLeaveTheDirectoryNorBreakTheDocument) {
    logtest::RecordingTarget target;
    {
        DexamLogger l(&target, "Dexamlog-../board <cpu>", "", clock_.host());
        EXPECT_EQ(l.logFileName(), "Dexamlog-.._board__cpu_-4242.xml");
        l.DexamExecStop();
    }
    EXPECT_EQ(logtest::xmlSummary("Dexamlog-.._board__cpu_-4242.xml"),
              "Dexamlog-.._board__cpu_-4242\n1 DexamExecStop return_time return\n");
}

// ---------------------------------------------------------------- the log's shape

TEST_F(DexamCallLogger, TheFirstCallGivesTheWorkedExample) {
    logtest::RecordingTarget target;
    clock_.times = {0, 2500000, 2503210};
    auto l = logger(&target);
    EXPECT_WELL_FORMED(kLog);
    uint32_t mode = 0;
    ASSERT_EQ(l->DexamExecGetMode(&mode), DEXAM_STATUS_OK);
    EXPECT_EQ(log(),
              logtest::logHead("Dexamlog-cpu-4242") +
              "    <DexamExecGetMode call_num=\"1\"\n"
              "     call_time=\"0.250000 s\"\n"
              "     threadId=\"1234\">\n"
              "        <return_time>0.250321 s</return_time>\n"
              "        <execMode_out_>DEXAM_EXECMODE_Run</execMode_out_>\n"
              "        <return>DEXAM_STATUS_OK</return>\n"
              "    </DexamExecGetMode>\n"
              "</Dexamlog-cpu-4242>\n");
}

// A target whose operations run a hook while they are forwarded: the hook
// stands for another thread or a callback that reaches the logger meanwhile.
class HookedTarget : public logtest::RecordingTarget {
public:
    std::function<void()> onGetMode, onStop, onContinue;
    DexamReturn_t DexamExecGetMode(uint32_t* mode) override {
        if (onGetMode) onGetMode();
        return RecordingTarget::DexamExecGetMode(mode);
    }
    DexamReturn_t DexamExecStop() override {
        if (onStop) onStop();
        return RecordingTarget::DexamExecStop();
    }
    DexamReturn_t DexamExecContinue() override {
        if (onContinue) onContinue();
        return RecordingTarget::DexamExecContinue();
    }
};

TEST_F(DexamCallLogger, ACallDuringACallInterruptsItAndTheFirstContinuesAfter) {
    HookedTarget target;
    clock_.times = {0, 2500000, 3000000, 3500000, 4000000};
    clock_.thread = 1234;
    auto l = logger(&target);
    target.onGetMode = [&] {
        EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecGetMode \n") << "complete while call 1 runs";
        clock_.thread = 99;
        l->DexamExecStop();
        clock_.thread = 1234;
        EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecGetMode \n2 DexamExecStop return_time return\n");
    };
    uint32_t mode = 0;
    l->DexamExecGetMode(&mode);
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecGetMode \n2 DexamExecStop return_time return\n"
                         "1 DexamExecGetMode return_time execMode_out_ return\n");
    logtest::expectGolden(log(), "interrupted.xml");
}

TEST_F(DexamCallLogger, AnEarlierCallReturningClosesTheLaterOpenCallOnce) {
    HookedTarget target;
    auto l = logger(&target);
    // Call 2 (Continue) begins during call 1 (Stop) and returns only after it.
    std::function<void()> finishContinue;
    std::thread later;
    std::atomic<bool> continueBegun{false}, stopReturned{false};
    target.onStop = [&] {
        later = std::thread([&] { l->DexamExecContinue(); });
        while (!continueBegun) std::this_thread::yield();
    };
    target.onContinue = [&] {
        continueBegun = true;
        while (!stopReturned) std::this_thread::yield();
    };
    l->DexamExecStop();
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecStop \n2 DexamExecContinue \n"
                         "1 DexamExecStop return_time return\n");
    stopReturned = true;
    later.join();
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecStop \n2 DexamExecContinue \n"
                         "1 DexamExecStop return_time return\n2 DexamExecContinue return_time return\n");
    const std::string text = log();
    EXPECT_NE(text.find("<!-- Call 1 (\"DexamExecStop\") interrupted -->"), std::string::npos);
    EXPECT_NE(text.find("<!-- Continuing call 1 (\"DexamExecStop\") -->"), std::string::npos);
}

class ThrowingTarget : public logtest::RecordingTarget {
public:
    DexamReturn_t DexamExecContinue() override { throw std::runtime_error("target failed"); }
};

TEST_F(DexamCallLogger, AThrowingCallPassesItsExceptionAndLeavesTheLockAndTheLogSound) {
    ThrowingTarget target;
    {
        auto l = logger(&target);
        EXPECT_THROW(l->DexamExecContinue(), std::runtime_error);
        EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecContinue \n");
        std::thread other([&] { l->DexamExecStop(); });
        other.join();
        EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecContinue \n2 DexamExecStop return_time return\n");
        EXPECT_NE(log().find("<!-- Call 1 (\"DexamExecContinue\") interrupted -->"), std::string::npos);
        EXPECT_THROW(l->DexamExecContinue(), std::runtime_error);
    }
    // Closed with a thrown call as the last thing in the log.
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamExecContinue \n2 DexamExecStop return_time return\n"
                         "3 DexamExecContinue \n");
    EXPECT_TRUE(log().ends_with("    </DexamExecContinue>\n</Dexamlog-cpu-4242>\n")) << log();
}

// ---------------------------------------------------------------- every operation

struct Operation {
    const char* name;
    std::function<std::string(Dexam&)> call;
};

template <class T>
std::string raw(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string text(const char* s) { return s == nullptr ? "(null)" : s; }

// Each call renders its result and every output, so that a direct and a
// logged call can be compared.
std::vector<Operation> everyOperation() {
    const DexamAddress_t address{1, {2, 0x8000}};
    return {
        {"ObtainInterface",
         [](Dexam& d) {
             uint32_t rev = 0;
             const bool found = d.ObtainInterface("Other0", 1, &rev) != nullptr;
             return std::to_string(found) + std::to_string(rev);
         }},
        {"GetFeatures",
         [](Dexam& d) {
             DexamTargetFeatures_t f{};
             return std::to_string(d.DexamXfaceGetFeatures(&f)) + f.targetName + std::to_string(f.handledBreakpoints);
         }},
        {"GetError",
         [](Dexam& d) {
             char msg[32] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamXfaceGetError(sizeof msg, &n, msg)) + msg + std::to_string(n);
         }},
        {"Bypass",
         [](Dexam& d) {
             char response[8] = {};
             return std::to_string(d.DexamXfaceBypass(6, "status", 4, response)) + response;
         }},
        {"GetTargetInfo",
         [](Dexam& d) {
             DexamTargetInfo_t i{};
             return std::to_string(d.DexamGetTargetInfo(&i)) + i.instanceName;
         }},
        {"GetParameters",
         [](Dexam& d) {
             DexamParameterInfo_t p[3] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamGetParameters(4, 3, &n, p)) + p[0].name + p[1].name + std::to_string(n);
         }},
        {"GetParameterInfo",
         [](Dexam& d) {
             DexamParameterInfo_t p{};
             return std::to_string(d.DexamGetParameterInfo("cpu.freq", &p)) + p.name + std::to_string(p.minValue);
         }},
        {"GetParameterValues",
         [](Dexam& d) {
             const uint32_t ids[2] = {7, 8};
             DexamParameterValue_t v[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamGetParameterValues(2, &n, ids, v)) + std::to_string(v[1].parameterID) +
                    std::to_string(v[1].intValue) + std::to_string(n);
         }},
        {"SetParameters",
         [](Dexam& d) {
             DexamParameterValue_t v[1] = {};
             v[0].parameterID = 7;
             v[0].intValue = -3;
             copyDexamText(v[0].stringValue, "x");
             auto error = std::make_unique<DexamFactoryErrorMessage_t>();
             return std::to_string(d.DexamSetParameters(1, v, error.get())) + error->message;
         }},
        {"ExecGetModes",
         [](Dexam& d) {
             DexamExecMode_t m[1] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamExecGetModes(1, 1, &n, m)) + m[0].name + std::to_string(n);
         }},
        {"ExecGetResetLevels",
         [](Dexam& d) {
             DexamResetLevel_t r[3] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamExecGetResetLevels(0, 3, &n, r)) + r[1].name + std::to_string(n);
         }},
        {"ExecSetMode", [](Dexam& d) { return std::to_string(d.DexamExecSetMode(DEXAM_EXECMODE_Stop)); }},
        {"ExecGetMode",
         [](Dexam& d) {
             uint32_t m = 0;
             return std::to_string(d.DexamExecGetMode(&m)) + std::to_string(m);
         }},
        {"ExecGetModeWithoutPlace", [](Dexam& d) { return std::to_string(d.DexamExecGetMode(nullptr)); }},
        {"ExecSingleStep", [](Dexam& d) { return std::to_string(d.DexamExecSingleStep(10, 1, 0)); }},
        {"ExecReset", [](Dexam& d) { return std::to_string(d.DexamExecReset(2)); }},
        {"ExecContinue", [](Dexam& d) { return std::to_string(d.DexamExecContinue()); }},
        {"ExecStop", [](Dexam& d) { return std::to_string(d.DexamExecStop()); }},
        {"ExecGetExceptions",
         [](Dexam& d) {
             DexamExceptionInfo_t e[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamExecGetExceptions(0, 2, &n, e)) + std::to_string(e[1].vector.addr);
         }},
        {"ExecAssertException", [](Dexam& d) { return std::to_string(d.DexamExecAssertException(3, 7)); }},
        {"ExecGetPipeStages",
         [](Dexam& d) {
             DexamPipeStage_t s[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamExecGetPipeStages(0, 2, &n, s)) + std::to_string(s[1].contentInfoRegisterId);
         }},
        {"ExecGetPipeStageFields",
         [](Dexam& d) {
             uint32_t f[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamExecGetPipeStageFields(1, 0, 2, &n, f)) + std::to_string(f[1]);
         }},
        {"ExecLoadApplication",
         [](Dexam& d) { return std::to_string(d.DexamExecLoadApplication("app.elf", 1, 0, nullptr)); }},
        {"ExecUnloadApplication", [](Dexam& d) { return std::to_string(d.DexamExecUnloadApplication("app.elf")); }},
        {"ExecGetLoadedApplications",
         [](Dexam& d) {
             const char* files[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamExecGetLoadedApplications(0, 2, &n, files)) + text(files[1]);
         }},
        {"GetInstructionCount",
         [](Dexam& d) {
             uint64_t c = 0;
             return std::to_string(d.DexamGetInstructionCount(&c)) + std::to_string(c);
         }},
        {"GetCycleCount",
         [](Dexam& d) {
             uint64_t c = 0;
             return std::to_string(d.DexamGetCycleCount(1, &c)) + std::to_string(c);
         }},
        {"RegGetGroups",
         [](Dexam& d) {
             DexamRegGroup_t g[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamRegGetGroups(0, 2, &n, g)) + g[1].name;
         }},
        {"RegGetMap",
         [](Dexam& d) {
             DexamRegInfo_t r[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamRegGetMap(0xFFFFFFFFu, 0, 2, &n, r)) + r[1].name;
         }},
        {"RegGetCompound",
         [](Dexam& d) {
             uint32_t r[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamRegGetCompound(5, 0, 2, &n, r)) + std::to_string(r[1]);
         }},
        {"RegWrite",
         [](Dexam& d) {
             DexamRegValue_t v[1] = {};
             v[0].regNumber = 1;
             v[0].bytes[0] = 0x11;
             uint32_t n = 0;
             return std::to_string(d.DexamRegWrite(1, v, &n, 1)) + std::to_string(n);
         }},
        {"RegRead",
         [](Dexam& d) {
             DexamRegValue_t v[2] = {};
             v[0].regNumber = 0;
             v[1].regNumber = 1;
             uint32_t n = 0;
             return std::to_string(d.DexamRegRead(2, v, &n, 0)) + std::to_string(v[1].bytes[0]) + std::to_string(n);
         }},
        {"GetPC",
         [](Dexam& d) {
             DexamAddress_t pc{};
             return std::to_string(d.DexamGetPC(&pc)) + std::to_string(pc.location.addr);
         }},
        {"GetPCVirtual",
         [](Dexam& d) {
             DexamAddress_t pc{};
             uint8_t v = 0;
             return std::to_string(d.DexamGetPC(&pc, &v)) + std::to_string(pc.location.addr) + std::to_string(v);
         }},
        {"CommitedPCs",
         [](Dexam& d) {
             DexamAddress_t pcs[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamCommitedPCs(0, 2, &n, pcs)) + std::to_string(pcs[1].location.addr);
         }},
        {"MemGetSpaces",
         [](Dexam& d) {
             DexamMemSpaceInfo_t s[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamMemGetSpaces(0, 2, &n, s)) + s[1].memSpaceName;
         }},
        {"MemGetBlocks",
         [](Dexam& d) {
             DexamMemBlockInfo_t b[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamMemGetBlocks(1, 0, 2, &n, b)) + b[1].name;
         }},
        {"MemWrite",
         [address](Dexam& d) {
             const uint8_t data[4] = {1, 2, 3, 4};
             uint32_t n = 0;
             return std::to_string(d.DexamMemWrite(address, 2, 2, data, &n, 1)) + std::to_string(n);
         }},
        {"MemRead",
         [address](Dexam& d) {
             uint8_t data[4] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamMemRead(address, 1, 4, data, &n, 0)) + raw(data) + std::to_string(n);
         }},
        {"GetOverlays",
         [](Dexam& d) {
             uint32_t o[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamGetOverlays(0, 2, &n, o)) + std::to_string(o[1]);
         }},
        {"BptGetList",
         [](Dexam& d) {
             DexamBptDescription_t b[2] = {};
             uint32_t n = 0;
             return std::to_string(d.DexamBptGetList(3, 2, &n, b)) + std::to_string(b[1].bptNumber);
         }},
        {"BptRead",
         [](Dexam& d) {
             DexamBptDescription_t b{};
             return std::to_string(d.DexamBptRead(4, &b)) + std::to_string(b.bptInfo.type);
         }},
        {"BptSet",
         [address](Dexam& d) {
             DexamBptRequest_t r{};
             r.address = address;
             r.type = DEXAM_BPT_PROGRAM;
             uint32_t n = 0;
             return std::to_string(d.DexamBptSet(&r, &n)) + std::to_string(n);
         }},
        {"BptClear", [](Dexam& d) { return std::to_string(d.DexamBptClear(9)); }},
        {"BptConfigure", [](Dexam& d) { return std::to_string(d.DexamBptConfigure(9, DEXAM_BPT_Disable)); }},
        {"CacheReadBeforeInfo",
         [](Dexam& d) {
             uint8_t data[2] = {};
             return std::to_string(d.DexamCacheRead(3, 1, 2, data)) + raw(data);
         }},
        {"GetCacheInfo",
         [](Dexam& d) {
             uint32_t sets = 0, ways = 0, line = 0;
             return std::to_string(d.DexamGetCacheInfo(3, &sets, &ways, &line)) + std::to_string(sets * ways * line);
         }},
        {"CacheReadAfterInfo",
         [](Dexam& d) {
             uint8_t data[2] = {};
             return std::to_string(d.DexamCacheRead(3, 1, 2, data)) + raw(data);
         }},
        {"CacheWrite",
         [](Dexam& d) {
             const uint8_t data[2] = {7, 8};
             return std::to_string(d.DexamCacheWrite(4, 0, 2, data));
         }},
        {"GetDisassembler", [](Dexam& d) { return std::to_string(d.DexamGetDisassembler() != nullptr); }},
        {"VirtualToPhysical",
         [address](Dexam& d) { return std::to_string(d.VirtualToPhysical(address).location.addr); }},
        {"PhysicalToVirtual",
         [address](Dexam& d) { return std::to_string(d.PhysicalToVirtual(address).location.addr); }},
    };
}

TEST_F(DexamCallLogger, EveryOperationPassesOnUnchangedAndLogsItsValues) {
    logtest::RecordingTarget direct, wrapped;
    auto l = logger(&wrapped);
    for (const Operation& op : everyOperation()) {
        const std::string directResult = op.call(direct);
        const std::string loggedResult = op.call(*l);
        EXPECT_EQ(loggedResult, directResult) << op.name;
        EXPECT_EQ(wrapped.trace.str(), direct.trace.str()) << op.name;
        EXPECT_WELL_FORMED(kLog) << op.name;
    }
    logtest::expectGolden(log(), "operations.xml");
}

TEST_F(DexamCallLogger, TheDexamInterfaceLooksUpTheLoggerOnlyForRevisionZero) {
    logtest::RecordingTarget target;
    auto l = logger(&target);
    EXPECT_EQ(l->ObtainInterface(kDexamInterfaceName, 0, nullptr), l.get()) << "even though the target has none";
    EXPECT_EQ(l->ObtainInterface(kDexamInterfaceName, 1, nullptr), nullptr) << "the target's own answer";
    EXPECT_EQ(l->ObtainInterface("Other0", 0, nullptr), &target.other);
    EXPECT_EQ(target.trace.str(), "ObtainInterface veyapi.Dexam2 0\nObtainInterface veyapi.Dexam2 1\n"
                                  "ObtainInterface Other0 0\n");
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n"
                         "1 Dexam.CAInterface.ObtainInterface return_time ifName_in_ minRev_in_ actualRev_out_\n"
                         "2 Dexam.CAInterface.ObtainInterface return_time ifName_in_ minRev_in_ actualRev_out_\n"
                         "3 Dexam.CAInterface.ObtainInterface return_time ifName_in_ minRev_in_ actualRev_out_\n");
}

TEST_F(DexamCallLogger, ArraysAreWrittenUpToTheSmallerCountAndMemoryAsUnitsTimesUnitSize) {
    logtest::RecordingTarget target;
    auto l = logger(&target);
    uint8_t data[16] = {};
    uint32_t units = 0;
    l->DexamMemRead(DexamAddress_t{}, 4, 4, data, &units, 0);
    l->DexamMemRead(DexamAddress_t{}, 4, 0, data, &units, 0);
    DexamRegValue_t regs[10] = {};
    uint32_t read = 0;
    l->DexamRegRead(10, regs, &read, 0);  // the target reports 12
    l->DexamRegRead(10, regs, nullptr, 0);
    const std::string text = log();
    auto element = [&](const std::string& from, const std::string& tag) {
        const std::size_t start = text.find(from);
        const std::size_t end = text.find("</" + tag + ">", start);
        return text.substr(start, end - start);
    };
    const std::string sixteen = element("<DexamMemRead call_num=\"1\"", "data_out__actualNumber_");
    auto values = [](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t at = s.find("<value>"); at != std::string::npos; at = s.find("<value>", at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(values(sixteen), 16u) << sixteen;
    const std::string none = element("<DexamMemRead call_num=\"2\"", "data_out__actualNumber_");
    EXPECT_EQ(none.find("<value>"), std::string::npos) << none;
    const std::string regsLogged = element("<DexamRegRead call_num=\"3\"", "reg_in_out__desiredNumber_");
    std::size_t count = 0;
    for (std::size_t at = regsLogged.find("<reg>"); at != std::string::npos; at = regsLogged.find("<reg>", at + 1))
        ++count;
    EXPECT_EQ(count, 10u);
    EXPECT_NE(text.find("        <reg_in_out_>\n        </reg_in_out_>\n"), std::string::npos)
        << "no reported count: empty, without a suffix";
}

// ---------------------------------------------------------------- parameter file

TEST_F(DexamCallLogger, TheParameterFileNarrowsWhichCallsWriteTheirValues) {
    struct Case {
        const char* file;
        const char* valuesIn;  // per call 1..6: 'v' values written, '-' not
    };
    // Calls: 1 Stop, 2 Reset, 3 GetPC, 4 GetPC (virtual), 5 BptSet, 6 Continue.
    const Case cases[] = {
        {"", "vvvvvv"},
        {"fromCallNo=3\n", "--vvvv"},
        {"toCallNo=2\n", "vv----"},
        {"fromCallNo=5\ntoCallNo=5\n", "vvvvvv"},
        {"fromCallNo=2\ntoCallNo=4\n", "-vvv--"},
        {"fromCallNo=4\ntoCallNo=2\n", "---vvv"},
        {"fromCallNo=2 toCallNo=3\n", "-vvvvv"},
        {"fromCallNo=\ntoCallNo=2\n", "vv----"},
        {"# fromCallNo=6\nDexamExecStop\r\n", "-vvvvv"},
        {"DexamGetPC_bool\n", "vvv-vv"},
        {"DexamGetPC\n", "vv-vvv"},
        {"Reset\nDexamExecContinue\n", "vvvvv-"},
        {" DexamBptSet\n\n", "vvvvvv"},
    };
    for (const Case& c : cases) {
        std::ofstream("calls.txt") << c.file;
        {
            logtest::RecordingTarget target;
            testing::internal::CaptureStdout();
            auto l = logger(&target, "calls.txt");
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.file;
            l->DexamExecStop();
            l->DexamExecReset(0);
            DexamAddress_t pc{};
            uint8_t isVirtual = 0;
            l->DexamGetPC(&pc);
            l->DexamGetPC(&pc, &isVirtual);
            DexamBptRequest_t request{};
            l->DexamBptSet(&request, nullptr);
            l->DexamExecContinue();
        }
        std::istringstream lines(summary());
        std::string line, written;
        std::getline(lines, line);
        while (std::getline(lines, line)) written += line.ends_with(" return") ? 'v' : '-';
        EXPECT_EQ(written, c.valuesIn) << c.file;
    }
}

TEST_F(DexamCallLogger, TheParameterFileReportsWhatItCannotUse) {
    std::ofstream("calls.txt") << "DexamBptSet \nDexamMemRead\nbogus\n";
    logtest::RecordingTarget target;
    testing::internal::CaptureStdout();
    auto l = logger(&target, "calls.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DexamBptSet  does not represent a valid method identifier, unable to process the line.\n"
              "bogus does not represent a valid method identifier, unable to process the line.\n");
    uint8_t byte = 0;
    l->DexamMemRead(DexamAddress_t{}, 1, 1, &byte, nullptr, 0);
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n1 DexamMemRead return_time\n");

    testing::internal::CaptureStderr();
    auto missing = std::make_unique<DexamLogger>(&target, "Dexamlog-other", "missing.txt", clock_.host());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open parameter file \"missing.txt\"\n");
    missing->DexamExecStop();
    EXPECT_EQ(logtest::xmlSummary("Dexamlog-other-4242.xml"), "Dexamlog-other-4242\n1 DexamExecStop return_time return\n");
}

// ---------------------------------------------------------------- callbacks

class Debugger : public DexamCallbackObj {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 5; }
    void appliInput(uint32_t, uint32_t count, uint32_t* actual, char* buffer) override {
        std::memset(buffer, 'i', count);  // no terminating zero
        *actual = count;
    }
    void appliOutput(uint32_t, uint32_t count, uint32_t*, const char* buffer) override {
        output.append(buffer, count);
    }
    DexamReturn_t appliClose(uint32_t) override { return DEXAM_STATUS_OK; }
    void doString(const char* s) override { strings += s; }
    void modeChange(uint32_t mode, uint32_t) override { modes.push_back(mode); }
    void reset(uint32_t) override { ++resets; }
    void cycleTick() override {}
    void killInterface() override {}
    DexamReturn_t bypass(uint32_t, const char*, uint32_t, char*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return DEXAM_STATUS_OK; }
    void refresh(uint32_t) override {}

    std::string output, strings;
    std::vector<uint32_t> modes;
    int resets = 0;
};

// Keeps the callback objects it is given and, when it runs, delivers
// callbacks to them from the simulation's own thread.
class SimulatedTarget : public logtest::RecordingTarget {
public:
    DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj* cb, const uint8_t* enable) override {
        registered.push_back(cb);
        return RecordingTarget::DexamXfaceAddCallback(cb, enable);
    }
    DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj* cb) override {
        removed.push_back(cb);
        return RecordingTarget::DexamXfaceRemoveCallback(cb);
    }
    DexamReturn_t DexamExecContinue() override {
        std::thread simulation([this] {
            for (DexamCallbackObj* cb : registered) {
                cb->modeChange(DEXAM_EXECMODE_Run, 0);
                cb->appliOutput(1, 5, nullptr, "hello world");
                char in[4];
                uint32_t got = 0;
                cb->appliInput(0, sizeof in, &got, in);
                cb->cycleTick();
            }
        });
        simulation.join();
        return RecordingTarget::DexamExecContinue();
    }
    std::vector<DexamCallbackObj*> registered, removed;
};

TEST_F(DexamCallLogger, CallbacksFromTheSimulationThreadAreLoggedInsideTheCallThatRuns) {
    SimulatedTarget target;
    Debugger debugger;
    auto l = logger(&target);
    const uint8_t enable[DEXAM_CB_Count] = {1, 1, 1};
    l->DexamXfaceAddCallback(&debugger, enable);
    l->DexamXfaceAddCallback(&debugger, enable);
    ASSERT_EQ(target.registered.size(), 2u);
    EXPECT_EQ(target.registered[0], target.registered[1]) << "one wrapper per object";
    EXPECT_NE(target.registered[0], &debugger);

    target.registered.pop_back();
    l->DexamExecContinue();
    EXPECT_EQ(debugger.output, "hello");
    EXPECT_EQ(debugger.modes, std::vector<uint32_t>{DEXAM_EXECMODE_Run});
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n"
                         "1 DexamXfaceAddCallback return_time callback_in_ enable_in_ return\n"
                         "2 DexamXfaceAddCallback return_time callback_in_ enable_in_ return\n"
                         "3 DexamExecContinue \n"
                         "4 DexamCallbackObj.modeChange return_time newMode_in_ bptNumber_in_\n"
                         "5 DexamCallbackObj.appliOutput return_time streamId_in_ count_in_ actualCount_out_ buffer_out_\n"
                         "6 DexamCallbackObj.appliInput return_time streamId_in_ count_in_ actualCount_out_ buffer_out_\n"
                         "7 DexamCallbackObj.cycleTick return_time\n"
                         "3 DexamExecContinue return_time return\n");
    const std::string text = log();
    EXPECT_NE(text.find("<buffer_out_>hello</buffer_out_>"), std::string::npos);
    EXPECT_NE(text.find("<buffer_out_>iiii</buffer_out_>"), std::string::npos) << "at most count characters";
    EXPECT_NE(text.find("<callback_in_>0x" + [&] {
                  char hex[17];
                  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(
                                                                reinterpret_cast<uintptr_t>(&debugger)));
                  return std::string(hex);
              }()),
              std::string::npos)
        << "the caller's own object is logged";
}

TEST_F(DexamCallLogger, ARemovedCallbackWrapperStaysUsableUntilTheLoggerGoes) {
    SimulatedTarget target;
    Debugger debugger, stranger;
    auto l = logger(&target);
    l->DexamXfaceAddCallback(nullptr, nullptr);
    ASSERT_EQ(target.registered.size(), 1u);
    EXPECT_EQ(target.registered[0], nullptr) << "a null object is passed as null";
    target.registered.clear();

    const uint8_t enable[DEXAM_CB_Count] = {};
    l->DexamXfaceAddCallback(&debugger, enable);
    DexamCallbackObj* wrapper = target.registered.at(0);
    l->DexamXfaceRemoveCallback(&stranger);
    l->DexamXfaceRemoveCallback(&debugger);
    EXPECT_EQ(target.removed, (std::vector<DexamCallbackObj*>{nullptr, wrapper}));

    // A target may still deliver through the removed wrapper.
    wrapper->doString("late");
    EXPECT_EQ(debugger.strings, "late");
    l->DexamXfaceAddCallback(&debugger, enable);
    EXPECT_EQ(target.registered.back(), wrapper) << "registering again reuses it";
    EXPECT_WELL_FORMED(kLog);
}

TEST_F(DexamCallLogger, CallbackSwitchesSilenceOnlyTheirCallbacks) {
    std::ofstream("calls.txt") << "ModeChange\nCycleTick\n";
    SimulatedTarget target;
    Debugger debugger;
    auto l = logger(&target, "calls.txt");
    const uint8_t enable[DEXAM_CB_Count] = {};
    l->DexamXfaceAddCallback(&debugger, enable);
    l->DexamExecContinue();
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n"
                         "1 DexamXfaceAddCallback return_time callback_in_ enable_in_ return\n"
                         "2 DexamExecContinue \n"
                         "3 DexamCallbackObj.modeChange return_time\n"
                         "4 DexamCallbackObj.appliOutput return_time streamId_in_ count_in_ actualCount_out_ buffer_out_\n"
                         "5 DexamCallbackObj.appliInput return_time streamId_in_ count_in_ actualCount_out_ buffer_out_\n"
                         "6 DexamCallbackObj.cycleTick return_time\n"
                         "2 DexamExecContinue return_time return\n");
}

// ---------------------------------------------------------------- disassembler

// Answers each disassembly request with one line per instruction, naming
// the address; the type, status and instruction type are settable.
class FakeDisassembler : public DexamDisassembler {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t* actual) override {
        if (actual != nullptr) *actual = 0;
        return nullptr;
    }
    uint32_t GetType() override { return type; }
    uint32_t GetModeCount() override { return 2; }
    void GetModeNames(DexamDisassemblerCB* cb) override {
        cb->ReceiveModeName(0, "Q32");
        cb->ReceiveModeName(1, "Q16");
    }
    DexamDisassemblerStatus_t GetDisassembly(DexamDisassemblerCB* cb, const DexamAddress_t& address,
                                             DexamAddress_t& next, uint32_t, uint32_t count) override {
        next = address;
        for (uint32_t i = 0; i < count; ++i) {
            cb->ReceiveDisassembly(next, "13000000", ("nop @" + std::to_string(next.location.addr)).c_str());
            next.location.addr += 4;
        }
        return static_cast<DexamDisassemblerStatus_t>(status);
    }
    DexamDisassemblerStatus_t GetSourceReferenceForAddress(DexamDisassemblerCB* cb,
                                                           const DexamAddress_t& address) override {
        cb->ReceiveSourceReference(address, "main.c", 12);
        return DEXAM_DISASSEMBLER_STATUS_OK;
    }
    DexamDisassemblerStatus_t GetAddressForSourceReference(const char*, uint32_t line,
                                                           DexamAddress_t& address) override {
        address = DexamAddress_t{0, {0, 0x40u + line}};
        return DEXAM_DISASSEMBLER_STATUS_NO_INSTRUCTION;
    }
    DexamDisassemblerStatus_t GetInstructionType(const DexamAddress_t&, uint32_t* t) override {
        *t = instructionType;
        return DEXAM_DISASSEMBLER_STATUS_OK;
    }
    uint32_t type = 1, status = 0, instructionType = 0;
};

class DisassemblingTarget : public logtest::RecordingTarget {
public:
    CAInterface* DexamGetDisassembler() override { return &disassembler; }
    FakeDisassembler disassembler;
};

class Requester : public DexamDisassemblerCB {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t, const char* name) override { lines.push_back(name); }
    void ReceiveSourceReference(const DexamAddress_t&, const char* file, uint32_t line) override {
        lines.push_back(std::string(file) + ":" + std::to_string(line));
    }
    void ReceiveDisassembly(const DexamAddress_t&, const char*, const char* text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

TEST_F(DexamCallLogger, DisassemblyAnswersAreLoggedBetweenTheRequestsTwoParts) {
    DisassemblingTarget target;
    auto l = logger(&target);
    auto* wrapper = static_cast<DexamDisassembler*>(l->DexamGetDisassembler());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(wrapper, &target.disassembler);
    EXPECT_EQ(l->DexamGetDisassembler(), static_cast<CAInterface*>(wrapper)) << "one wrapper per disassembler";

    Requester requester;
    DexamAddress_t next{};
    EXPECT_EQ(wrapper->GetDisassembly(&requester, DexamAddress_t{0, {0, 0x100}}, next, 0, 3),
              DEXAM_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(requester.lines, (std::vector<std::string>{"nop @256", "nop @260", "nop @264"}));
    EXPECT_EQ(next.location.addr, 0x10cu);
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n"
                         "1 DexamGetDisassembler return_time return\n"
                         "2 DexamGetDisassembler return_time return\n"
                         "3 DexamDisassembler.GetDisassembly \n"
                         "4 DexamDisassemblerCB.ReceiveDisassembly return_time addr_in_ opcodes_out_ disassembly_out_\n"
                         "5 DexamDisassemblerCB.ReceiveDisassembly return_time addr_in_ opcodes_out_ disassembly_out_\n"
                         "6 DexamDisassemblerCB.ReceiveDisassembly return_time addr_in_ opcodes_out_ disassembly_out_\n"
                         "3 DexamDisassembler.GetDisassembly return_time callback_in_ address_in_ nextAddr_out_ "
                         "mode_in_ desiredCount_in_ return\n");
    char address[64];
    std::snprintf(address, sizeof address, "disassembler_address=\"0x%016llx\"",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&target.disassembler)));
    EXPECT_NE(log().find(std::string("<DexamDisassembler.GetDisassembly call_num=\"3\"\n")), std::string::npos);
    EXPECT_NE(log().find(address), std::string::npos) << "the head names the wrapped disassembler";
}

TEST_F(DexamCallLogger, SourceReferencesAndInterfaceLookUpsOfTheDisassemblerAreLogged) {
    DisassemblingTarget target;
    auto l = logger(&target);
    auto* wrapper = static_cast<DexamDisassembler*>(l->DexamGetDisassembler());
    Requester requester;
    EXPECT_EQ(wrapper->GetSourceReferenceForAddress(&requester, DexamAddress_t{0, {0, 0x44}}),
              DEXAM_DISASSEMBLER_STATUS_OK);
    EXPECT_EQ(requester.lines, std::vector<std::string>{"main.c:12"});
    DexamAddress_t found{};
    EXPECT_EQ(wrapper->GetAddressForSourceReference("main.c", 4, found), DEXAM_DISASSEMBLER_STATUS_NO_INSTRUCTION);
    EXPECT_EQ(found.location.addr, 0x44u);
    uint32_t revision = 7;
    EXPECT_EQ(wrapper->ObtainInterface("Anything0", 0, &revision), nullptr) << "the disassembler's own answer";
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n"
                         "1 DexamGetDisassembler return_time return\n"
                         "2 DexamDisassembler.GetSourceReferenceForAddress \n"
                         "3 DexamDisassemblerCB.ReceiveSourceReference return_time addr_in_ sourceFile_out_ "
                         "sourceLine_in_\n"
                         "2 DexamDisassembler.GetSourceReferenceForAddress return_time callback_in_ address_out_ return\n"
                         "4 DexamDisassembler.GetAddressForSourceReference return_time sourceFile_in_ sourceLine_in_ "
                         "address_out_ return\n"
                         "5 Dexam.CAInterface.ObtainInterface return_time ifName minRev actualRev\n");
}

TEST_F(DexamCallLogger, DisassemblySwitchedOffLeavesNoTraceYetEveryAnswerArrives) {
    std::ofstream("calls.txt") << "DexamGetDisassembler\nGetDisassembly\nRecieveDisassembly\nGetModeCount\n";
    DisassemblingTarget target;
    auto l = logger(&target, "calls.txt");
    auto* wrapper = static_cast<DexamDisassembler*>(l->DexamGetDisassembler());
    ASSERT_NE(wrapper, nullptr) << "the wrapper is still handed out";
    Requester requester;
    DexamAddress_t next{};
    wrapper->GetDisassembly(&requester, DexamAddress_t{}, next, 0, 2);
    EXPECT_EQ(requester.lines.size(), 2u);
    EXPECT_EQ(wrapper->GetModeCount(), 2u);
    wrapper->GetModeNames(&requester);
    EXPECT_EQ(requester.lines.back(), "Q16");
    EXPECT_EQ(summary(), "Dexamlog-cpu-4242\n"
                         "1 DexamDisassembler.GetModeCount return_time\n"
                         "2 DexamDisassembler.GetModeNames \n"
                         "3 DexamDisassemblerCB.ReceiveModeName return_time mode_in_ modename_out_\n"
                         "4 DexamDisassemblerCB.ReceiveModeName return_time mode_in_ modename_out_\n"
                         "2 DexamDisassembler.GetModeNames return_time callback_out_\n");
}

TEST_F(DexamCallLogger, DisassemblerValuesOutsideTheirTablesAreNamedAsInvalid) {
    DisassemblingTarget target;
    auto l = logger(&target);
    auto* wrapper = static_cast<DexamDisassembler*>(l->DexamGetDisassembler());
    struct Case {
        uint32_t type, status, instructionType;
        const char* typeText;
        const char* statusText;
        const char* instructionText;
    };
    const Case cases[] = {
        {0, 0, 0, "DEXAM_DISASSEMBLER_TYPE_STANDARD", "DEXAM_DISASSEMBLER_STATUS_OK",
         "DEXAM_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL"},
        {3, 3, 1, "DEXAM_DISASSEMBLER_TYPE_INTERPRETER", "DEXAM_DISASSEMBLER_STATUS_ERROR",
         "DEXAM_DISASSEMBLER_INSTRUCTION_TYPE_CALL"},
        {7, 16, 2, "Invalid disassembler type: 0x7\\x0a", "Invalid disassembler status value: 0x10\\x0a",
         "Invalid disassembler instruction type: 0x2"},
    };
    for (const Case& c : cases) {
        target.disassembler.type = c.type;
        target.disassembler.status = c.status;
        target.disassembler.instructionType = c.instructionType;
        EXPECT_EQ(wrapper->GetType(), c.type);
        DexamAddress_t next{};
        EXPECT_EQ(wrapper->GetDisassembly(nullptr, DexamAddress_t{}, next, 0, 1), c.status)
            << "an answer for a null requester is logged and dropped";
        uint32_t insn = 99;
        wrapper->GetInstructionType(DexamAddress_t{}, &insn);
        EXPECT_EQ(insn, c.instructionType);
        const std::string text = log();
        EXPECT_NE(text.find(std::string("<return>") + c.typeText + "</return>"), std::string::npos) << c.typeText;
        EXPECT_NE(text.find(std::string("<return>") + c.statusText + "</return>"), std::string::npos) << c.statusText;
        EXPECT_NE(text.find(std::string("<insn_type_out_>") + c.instructionText + "</insn_type_out_>"),
                  std::string::npos)
            << c.instructionText;
    }
    EXPECT_WELL_FORMED(kLog);
}

// Two debuggers asking one disassembler at once each get their own answers.
class SlowDisassembler : public FakeDisassembler {
public:
    DexamDisassemblerStatus_t GetDisassembly(DexamDisassemblerCB* cb, const DexamAddress_t& address,
                                             DexamAddress_t& next, uint32_t mode, uint32_t count) override {
        ++inside;
        while (inside < 2) std::this_thread::yield();  // both requests are running
        return FakeDisassembler::GetDisassembly(cb, address, next, mode, count);
    }
    std::atomic<int> inside{0};
};

TEST_F(DexamCallLogger, ConcurrentDisassemblyRequestsReceiveTheirOwnAnswers) {
    struct Target : logtest::RecordingTarget {
        CAInterface* DexamGetDisassembler() override { return &disassembler; }
        SlowDisassembler disassembler;
    } target;
    clock_.realThreads = true;
    auto l = logger(&target);
    auto* wrapper = static_cast<DexamDisassembler*>(l->DexamGetDisassembler());
    Requester first, second;
    std::thread a([&] {
        DexamAddress_t next{};
        wrapper->GetDisassembly(&first, DexamAddress_t{0, {0, 0x1000}}, next, 0, 20);
    });
    std::thread b([&] {
        DexamAddress_t next{};
        wrapper->GetDisassembly(&second, DexamAddress_t{0, {0, 0x2000}}, next, 0, 20);
    });
    a.join();
    b.join();
    ASSERT_EQ(first.lines.size(), 20u);
    ASSERT_EQ(second.lines.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(first.lines[i], "nop @" + std::to_string(0x1000 + 4 * i));
        EXPECT_EQ(second.lines[i], "nop @" + std::to_string(0x2000 + 4 * i));
    }
    EXPECT_WELL_FORMED(kLog);
}

// ---------------------------------------------------------------- threads

TEST_F(DexamCallLogger, CallsFromTwoThreadsAtOnceGiveOneSoundLog) {
    // A target that serves several callers at once.
    struct Target : DexamUnsupported {
        DexamReturn_t DexamExecGetMode(uint32_t* mode) override {
            *mode = DEXAM_EXECMODE_Run;
            return DEXAM_STATUS_OK;
        }
        DexamReturn_t DexamMemRead(DexamAddress_t, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                                   uint8_t) override {
            std::memset(data, 0x42, units * size);
            *actual = units;
            return DEXAM_STATUS_OK;
        }
    } target;
    clock_.realThreads = true;
    constexpr int kCalls = 300;
    {
        auto l = logger(&target);
        auto work = [&] {
            for (int i = 0; i < kCalls; ++i) {
                uint32_t mode = 0;
                l->DexamExecGetMode(&mode);
                uint8_t data[8];
                uint32_t n = 0;
                l->DexamMemRead(DexamAddress_t{}, 8, 1, data, &n, 0);
            }
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
    }
    std::istringstream lines(summary());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << log().substr(0, 2000);
    std::set<int> complete;
    while (std::getline(lines, line)) {
        if (line.find("return_time") != std::string::npos) complete.insert(std::stoi(line));
    }
    EXPECT_EQ(complete.size(), 4u * kCalls) << "every call returned once, with its own number";
    EXPECT_EQ(*complete.begin(), 1);
    EXPECT_EQ(*complete.rbegin(), 4 * kCalls);
}

}  // namespace
