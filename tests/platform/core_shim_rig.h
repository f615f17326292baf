// The test board built from a value map, a stand-in for the engine's run control (its
// "run" runs the scheduler on the calling thread until something stops it), and a debugger
// callback that records what the core reports.
#pragma once

#include "engine/component_with_scheduler_access.h"
#include "engine/execution_control_ports.h"
#include "framework/component_catalogue.h"
#include "framework/dexam.h"
#include "framework/kestel_control_protocol.h"
#include "framework/table_component.h"
#include "tests/engine/fake_simulation.h"
#include "tests/platform/core_shim_board.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace core_shim_test {

class RunControl : public kestel::ComponentWithPorts {
public:
    explicit RunControl(kestel::SimulationContext* sim) : ComponentWithPorts("engine") {
        scheduler_ = kestel::getSchedulerInterface(sim, "test", "engine");
        dexamExec.run.bindMember<&RunControl::run>(this);
        dexamExec.stop.bindMember<&RunControl::stop>(this);
        publishPeerPort("dexamExec", &dexamExec);
        publishPeerPort("simExec", &simExec);
    }
    veyapi::DexamReturn_t run() {
        ++runs;
        dexamExec.callbackModeChangeRun();
        scheduler_->go();
        dexamExec.callbackModeChangeStop();
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::DexamReturn_t stop() {
        scheduler_->stopRequest();
        return veyapi::DEXAM_STATUS_OK;
    }
    kestel::DexamExecutionControlProtocolWright dexamExec;
    kestel::SimExecutionControlProtocolWright simExec;
    int runs = 0;

private:
    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
};

class Debugger : public veyapi::DexamCallbackObj {
public:
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actual, char*) override { *actual = 0; }
    void appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        (stream == 2 ? errors : output).append(buffer, count);
        *actual = count;
    }
    veyapi::DexamReturn_t appliClose(uint32_t) override { return veyapi::DEXAM_STATUS_OK; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t bpt) override {
        std::lock_guard<std::mutex> lock(mutex_);
        modes.emplace_back(mode, bpt);
    }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    veyapi::DexamReturn_t bypass(uint32_t, const char*, uint32_t, char*) override {
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::DexamReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override {
        return veyapi::DEXAM_STATUS_OK;
    }
    void refresh(uint32_t) override {}

    std::string output, errors;
    std::vector<std::pair<uint32_t, uint32_t>> modes;

private:
    std::mutex mutex_;
};

// The board with its core's view attached to the run control and the debugger.
struct BoardRig {
    BoardRig() {
        pv::BusMapSingleton::instance().forgetTopology();
        board.reset(static_cast<TableComponent*>(kestel::instantiateComponent("CoreShimTestBoard", "top", &sim, {})));
        control = dynamic_cast<kestel::KestelControlProtocol*>(board->findPort("$control"));
        control->configure(kestel::Params{});
        kestel::DexamInterfaceMap map;
        board->populateDexamMap(map, "");
        for (const auto& [key, interface] : map)
            if (key.size() >= 4 && key.compare(key.size() - 4, 4, ".cpu") == 0)
                core = dynamic_cast<veyapi::Dexam*>(interface->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr));
        if (core == nullptr) throw std::runtime_error("no core in the board's debug map");
        // The view connects to the engine's ports; this board has a stand-in for them.
        dynamic_cast<kestel::DexamBase&>(*core).connectOwnerPorts(&engine);
        uint8_t enable[veyapi::DEXAM_CB_Count];
        std::fill(std::begin(enable), std::end(enable), uint8_t{1});
        core->DexamXfaceAddCallback(&debugger, enable);
        control->init();
        control->reset(0);
    }
    ~BoardRig() {
        core->DexamXfaceRemoveCallback(&debugger);
        control->terminate();
    }
    uint32_t reg(uint32_t number) {
        veyapi::DexamRegValue_t v{};
        v.regNumber = number;
        uint32_t actual = 0;
        EXPECT_EQ(core->DexamRegRead(1, &v, &actual, 1), veyapi::DEXAM_STATUS_OK);
        return v.bytes[0] | v.bytes[1] << 8 | v.bytes[2] << 16 | uint32_t(v.bytes[3]) << 24;
    }
    void setReg(uint32_t number, uint32_t value) {
        veyapi::DexamRegValue_t v{};
        v.regNumber = number;
        for (int i = 0; i < 4; ++i) v.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        uint32_t actual = 0;
        EXPECT_EQ(core->DexamRegWrite(1, &v, &actual, 1), veyapi::DEXAM_STATUS_OK);
    }
    uint32_t word(uint64_t address) {
        veyapi::DexamAddress_t a{};
        a.location.addr = address;
        uint8_t b[4] = {};
        uint32_t actual = 0;
        EXPECT_EQ(core->DexamMemRead(a, 4, 1, b, &actual, 1), veyapi::DEXAM_STATUS_OK);
        return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    }
    uint64_t instructions() {
        uint64_t n = 0;
        core->DexamGetInstructionCount(&n);
        return n;
    }

    kestel::FakeSimulation sim;
    RunControl engine{&sim};
    std::unique_ptr<TableComponent> board;
    kestel::KestelControlProtocol* control = nullptr;
    veyapi::Dexam* core = nullptr;
    Debugger debugger;
};

} // namespace core_shim_test
