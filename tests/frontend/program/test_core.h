// A small core for the front end's end-to-end tests: it executes a tiny
// byte code from its program memory, one instruction per scheduler tick,
// while the simulation engine runs, and reports through the Dexam
// callbacks like a processor model would.
//
// Byte code: 00 halt (stops), 01 c write c to the console, 02 lo hi jump,
// 03 read a console line and echo it, 04 raise an execution error, 05
// spend two seconds of host time deaf to stop requests, 06 the same for a
// minute (a core that never answers), any other byte does nothing. Each
// instruction takes one cycle. With FRONTEND_TEST_CONSOLE_FILE set, what the core
// writes to the console also goes to that file, buffered as a device's output
// file is: the program must write it out however the run ends.
#pragma once

#include "engine/scheduler_interface.h"
#include "framework/component_base.h"
#include "engine/execution_control_ports.h"
#include "framework/dexam_unsupported.h"
#include "trace/checkpoint_interfaces.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace frontend_test {

class TestCore : public veyapi::DexamUnsupported, public cp::CheckpointInterface {
public:
    static constexpr uint32_t kProgramSize = 0x10000;
    static constexpr uint32_t kShadowSize = 0x1000;

    explicit TestCore(kestel::SimulationContext* context);
    ~TestCore() override;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override;
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* features) override;
    veyapi::DexamReturn_t DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override;
    veyapi::DexamReturn_t DexamXfaceAddCallback(veyapi::DexamCallbackObj* callback, const uint8_t* enable) override;
    veyapi::DexamReturn_t DexamXfaceRemoveCallback(veyapi::DexamCallbackObj* callback) override;
    veyapi::DexamReturn_t DexamXfaceBypass(uint32_t length, const char* command, uint32_t, char*) override;
    veyapi::DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) override;
    veyapi::DexamReturn_t DexamExecContinue() override;
    veyapi::DexamReturn_t DexamExecStop() override;
    veyapi::DexamReturn_t DexamGetInstructionCount(uint64_t* count) override;
    veyapi::DexamReturn_t DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) override;
    veyapi::DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamRegGroup_t* groups) override;
    veyapi::DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamRegInfo_t* registers) override;
    veyapi::DexamReturn_t DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                              uint32_t* regNumbers) override;
    veyapi::DexamReturn_t DexamRegWrite(uint32_t count, const veyapi::DexamRegValue_t* values, uint32_t* actual,
                                        uint8_t) override;
    veyapi::DexamReturn_t DexamRegRead(uint32_t count, veyapi::DexamRegValue_t* values, uint32_t* actual,
                                       uint8_t) override;
    veyapi::DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamMemSpaceInfo_t* spaces) override;
    veyapi::DexamReturn_t DexamMemWrite(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* actual, uint8_t) override;
    veyapi::DexamReturn_t DexamMemRead(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                       uint8_t* data, uint32_t* actual, uint8_t) override;
    veyapi::DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* request, uint32_t* bptNumber) override;

    bool save(cp::StreamInterface* streams) override;
    bool restore(cp::StreamInterface* streams) override;

private:
    // Executes one instruction each tick of the scheduler.
    class Clock : public kestel::v0_scheduler::TimerCallback {
    public:
        explicit Clock(TestCore* core) : core_(core) {}
        const char* name() const override { return "cpu0.clock"; }
        uint64_t timerExpired() override { return core_->execute(); }

    private:
        TestCore* core_;
    };

    // The next tick to run in, or 0 when the core has stopped.
    uint64_t execute();
    veyapi::DexamReturn_t start(uint64_t steps);
    void engineRuns();
    void engineStops();
    void notifyMode(uint32_t mode, uint32_t bpt);
    template <typename Call>
    void withCallback(uint32_t reason, Call call) {
        std::lock_guard<std::mutex> g(callbackLock_);
        for (const auto& [callback, enable] : callbacks_)
            if (enable[reason]) call(callback);
    }
    std::vector<uint8_t>* space(uint32_t id);

    std::vector<uint8_t> program_;
    std::vector<uint8_t> shadow_;
    uint32_t pc_ = 0;
    uint8_t a_ = 0;
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> instructions_{0};
    std::map<uint32_t, uint32_t> breakpoints_;  // address -> number
    uint32_t nextBreakpoint_ = 1;

    // Every connected debugger (the front end, a remote server) with its enable set.
    std::map<veyapi::DexamCallbackObj*, std::array<uint8_t, veyapi::DEXAM_CB_Count>> callbacks_;
    std::mutex callbackLock_;  // held while a callback runs

    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    kestel::DexamExecutionControlProtocolWright exec_;
    Clock clock_{this};
    std::unique_ptr<kestel::v0_scheduler::Timer> timer_;
    // Set by a start, read when the engine runs; the rest lives on the
    // simulation thread.
    std::atomic<uint64_t> stepsLeft_{0};  // 0: unbounded
    std::atomic<bool> started_{false};
    bool first_ = false;
    uint32_t stopMode_ = veyapi::DEXAM_EXECMODE_Stop;
    uint32_t stopBreakpoint_ = 0;
    std::FILE* consoleFile_ = nullptr;
};

// The test board: every target of the platform, the core among them.
class TestBoard : public kestel::Component {
public:
    TestBoard(const std::string& name, kestel::SimulationContext* context);
    ~TestBoard() override;

private:
    std::vector<std::unique_ptr<veyapi::Dexam>> targets_;
    std::unique_ptr<TestCore> core_;
};

}  // namespace frontend_test
