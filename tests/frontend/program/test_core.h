// A small core for the front end's end-to-end tests: it executes a tiny
// byte code from its program memory on its own host thread and reports
// through the Dexam callbacks like a processor model would.
//
// Byte code: 00 halt (stops), 01 c write c to the console, 02 lo hi jump,
// 03 read a console line and echo it, 04 raise an execution error, any
// other byte does nothing. Each instruction takes one cycle.
#pragma once

#include "framework/component_base.h"
#include "framework/dexam_unsupported.h"
#include "trace/checkpoint_interfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace frontend_test {

class TestCore : public veyapi::DexamUnsupported, public cp::CheckpointInterface {
public:
    static constexpr uint32_t kProgramSize = 0x10000;
    static constexpr uint32_t kShadowSize = 0x1000;

    TestCore();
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
    void threadMain();
    void start(uint64_t steps);
    void notifyMode(uint32_t mode, uint32_t bpt);
    std::vector<uint8_t>* space(uint32_t id);

    std::vector<uint8_t> program_;
    std::vector<uint8_t> shadow_;
    uint32_t pc_ = 0;
    uint8_t a_ = 0;
    uint64_t cycles_ = 0;
    uint64_t instructions_ = 0;
    std::map<uint32_t, uint32_t> breakpoints_;  // address -> number
    uint32_t nextBreakpoint_ = 1;

    veyapi::DexamCallbackObj* callback_ = nullptr;
    uint8_t enable_[veyapi::DEXAM_CB_Count] = {};

    std::mutex lock_;
    std::condition_variable changed_;
    bool running_ = false;
    bool quit_ = false;
    uint64_t stepsLeft_ = 0;  // 0: unbounded
    std::atomic<bool> stopRequest_{false};
    std::thread thread_;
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
