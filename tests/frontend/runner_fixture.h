// A runner whose broker and simulation factory a test supplies, and a
// scratch working directory with a few input files.
#pragma once

#include "frontend/dexam_runner.h"

#include <functional>
#include <string>
#include <vector>

namespace frontend_test {

class TestRunner : public DexamRunner {
public:
    TestRunner() : DexamRunner("Tolv_Brisa_Orvel_Q5", "11.3.30", nullptr) {}

    using DexamRunner::broker_;
    using DexamRunner::parameterInfos_;
    using DexamRunner::parameterValues_;
    using DexamRunner::settings_;
    using DexamRunner::listingOutput_;
    using DexamRunner::printRegisters;
    using DexamRunner::selectedTarget_;
    using DexamRunner::simulation_;
    using DexamRunner::simulationFactory_;
    using DexamRunner::targets_;

    // Parses the words (the program name is added in front).
    bool parse(std::vector<std::string> words);

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

// A factory publishing `count` integer parameters "p<i>" with the given
// range; GetParameterInfos answers `status`, and each call is recorded.
class FakeFactory : public veyapi::DexamSimulationFactory {
public:
    explicit FakeFactory(uint32_t count, int64_t minValue = 0, int64_t maxValue = 255);

    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override { ++releases; }
    const char* GetFactoryName() override { return "fake"; }
    const char* GetFactoryDescription() override { return "fake"; }
    veyapi::DexamReturn_t GetParameterInfos(uint32_t start, uint32_t desired, veyapi::DexamParameterInfo_t* infos,
                                            uint32_t* actual) override;
    veyapi::DexamSimulation* Instantiate(const veyapi::DexamParameterValue_t* values, veyapi::DexamErrorCallback*,
                                         veyapi::DexamSimulationCallback*, const uint8_t*) override;
    void ForgetSimulation(veyapi::DexamSimulation*) override {}

    std::vector<veyapi::DexamParameterInfo_t> infos;
    veyapi::DexamReturn_t status = veyapi::DEXAM_STATUS_OK;
    std::vector<uint32_t> calls;  // start index of each GetParameterInfos call
    std::vector<veyapi::DexamParameterValue_t> instantiatedWith;
    int releases = 0;
};

class FakeBroker : public veyapi::DexamBroker {
public:
    explicit FakeBroker(veyapi::DexamSimulationFactory* factory) : factory_(factory) {}
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override {}
    veyapi::DexamReturn_t GetSimulationFactories(uint32_t, uint32_t, veyapi::DexamSimulationFactory** factories,
                                                 uint32_t* actual) override {
        factories[0] = factory_;
        *actual = count;
        return status;
    }
    veyapi::DexamReturn_t GetSimulationInfos(uint32_t, uint32_t, veyapi::DexamSimulationInfo_t*,
                                             uint32_t*) override {
        return veyapi::DEXAM_STATUS_CmdNotSupported;
    }
    veyapi::DexamSimulation* SelectSimulation(uint32_t, veyapi::DexamErrorCallback*,
                                              veyapi::DexamSimulationCallback*, const uint8_t*) override {
        return nullptr;
    }

    veyapi::DexamReturn_t status = veyapi::DEXAM_STATUS_OK;
    uint32_t count = 1;

private:
    veyapi::DexamSimulationFactory* factory_;
};

// Changes into a fresh directory holding app.elf and data.bin, and back.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
    std::string previous_;
};

}  // namespace frontend_test
