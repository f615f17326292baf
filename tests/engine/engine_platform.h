/*
 * Carries a test from an environment setting to a running simulation and back to recorded text.
 * Platform selects the event mode, empties the shared log, passes a PlatformFactory to the broker
 * and instantiates; the factory then builds a Top, which adds a Core and a plain Part. Control
 * calls reach the parts' bound handlers, which write to one process-wide PlatformLog, while
 * notices go to the Adapter and callbacks to the Client. Those recorders lock a mutex, so a test
 * can read them while the simulation thread writes. As log and environment belong to the process,
 * platforms must be used one after another.
 */
#pragma once
// A small test platform reached through the broker, the simulation factory
// and Instantiate: a top component with a core that runs a scheduler thread
// and counts steps, a memory, and a fourth description the platform leaves
// out. A client records the simulation and error callbacks; an adapter port
// on the engine's "dexamExec" records the mode-change notices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/component_with_scheduler_access.h"
#include "engine/kestel_dexam2_broker.h"
#include "engine/simulation_engine.h"
#include "framework/component_base.h"
#include "framework/component_factory.h"
#include "framework/dexam_unsupported.h"
#include "framework/glob_match.h"
#include "framework/kestel_control_protocol.h"

namespace engine_test {

using namespace std::chrono_literals;

enum class Mode { SchedulerLoop, BuiltInLoop, SingleThreaded };

inline const char* modeName(Mode m) {
    switch (m) {
    case Mode::SchedulerLoop: return "SchedulerLoop";
    case Mode::BuiltInLoop: return "BuiltInLoop";
    default: return "SingleThreaded";
    }
}

// What every test platform shares with its test, written on the simulation thread.
struct PlatformLog {
    // Guards calls only. The counters are atomic, and stepHook has no lock, which is why it may
    // change only between runs.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> steps{0};
    std::atomic<int> wakeups{0}; // of the core's scheduler thread: simulated time went on
    // Usable only as long as that platform exists; building the next one overwrites it.
    std::atomic<kestel::Component*> core{nullptr}; // the core of the latest platform built
    std::atomic<unsigned> lastThread{0};
    // Called on the simulation thread with the number of each step; set while no simulation runs.
    std::function<void(int)> stepHook;
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(s);
    }
    // Returns a copy and leaves the entries in place, so a second call sees them again. Platform's
    // constructor is what empties the list.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};
// A local static of an inline function is one object for the whole program, so each source file
// that includes this header shares the same log.
inline PlatformLog& platformLog() {
    static PlatformLog log;
    return log;
}

class TestDexam : public veyapi::DexamUnsupported {
public:
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* revision) override {
        // A null name is compared as empty text, because building a std::string from a null
        // pointer is undefined.
        if (std::string(name ? name : "") != veyapi::kDexamInterfaceName) return nullptr;
        if (revision) *revision = 0;
        return this;
    }
};

// One component of the platform: a debug target that logs its life cycle.
class Part : public kestel::ComponentWithSchedulerAccess {
public:
    Part(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
        : ComponentWithSchedulerAccess(name, context), params_(params) {
        // The part hands out the address of its own member, so the interface lives exactly as long
        // as the part.
        registerDexamInterface("", &dexam_, false);
        auto& port = static_cast<kestel::KestelControlProtocol&>(controlPort());
        port.configure.bindMember<&Part::onConfigure>(this);
        port.init.bindMember<&Part::onInit>(this);
        port.reset.bindMember<&Part::onReset>(this);
        port.terminate.bindMember<&Part::onTerminate>(this);
    }
    void onConfigure(const kestel::Params&) { platformLog().add(getName() + ".configure"); }
    // Logs before it fails, so a refused start still shows up in the call list. The key begins
    // with the part's own name, which lets a test fail one chosen part. "std" throws a
    // std::exception type; "other" throws an int, which a handler for std::exception does not
    // catch.
    void onInit() {
        platformLog().add(getName() + ".init");
        const std::string failure = params_.getText(getName() + ".fail_init");
        if (failure == "std") throw std::runtime_error(getName() + " refused to start");
        if (failure == "other") throw 42;
    }
    void onReset(int32_t level) { platformLog().add(getName() + ".reset(" + std::to_string(level) + ")"); }
    void onTerminate() { platformLog().add(getName() + ".terminate"); }

protected:
    kestel::Params params_;
    TestDexam dexam_;
};

// The core: a scheduler thread that keeps simulated time going, and one step per "step".
class Core : public Part, public kestel::v0_scheduler::SchedulerRunnable {
public:
    Core(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
        : Part(name, context, params) {
        auto& port = static_cast<kestel::KestelControlProtocol&>(controlPort());
        port.step.bindMember<&Core::onStep>(this);
        port.interconnect.bindMember<&Core::onInterconnect>(this);
        // Creates the thread but does not start it; onInterconnect() does that. Without a
        // scheduler thread_ stays null, and the core still counts steps.
        if (scheduler_) thread_.reset(scheduler_->newThread("core", this));
        platformLog().core = this;
    }
    const char* name() const override { return "core"; }
    // Has no exit of its own. The counter rises only after a wait has come back, so a growing
    // wakeups value shows that simulated time is moving.
    void threadProc() override {
        for (;;) {
            scheduler_->wait(1000);
            platformLog().wakeups.fetch_add(1);
        }
    }
    bool stopRequest() override { return false; }
    void clearStopRequest() override {}
    void onStep() {
        // fetch_add returns the old value, so the first step after a reset of the counter is
        // number 1. The thread id is stored before the hook runs, so the hook can already read it.
        const int step = platformLog().steps.fetch_add(1) + 1;
        platformLog().lastThread.store(kestel::currentThreadId());
        if (platformLog().stepHook) platformLog().stepHook(step);
    }
    void onInterconnect() {
        // Throws before the thread is started, so after a failed interconnect threadProc() has not
        // been set going by this call. Unlike fail_init, the key is fixed text and does not follow
        // the component's name.
        if (params_.getText("cpu.fail_interconnect") == "1") throw std::logic_error("interconnect failed");
        if (thread_) thread_->start();
    }

private:
    std::unique_ptr<kestel::v1_scheduler::SchedulerThread> thread_;
};

class Top : public Part {
public:
    Top(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
        : Part(name, context, params) {
        // A top named "top" gets "top:cpu" and then "top:ram". Both receive the same full
        // parameter set and pick out their own keys.
        addChild(new Core(name + ":cpu", context, params));
        addChild(new Part(name + ":ram", context, params));
        auto& port = static_cast<kestel::KestelControlProtocol&>(controlPort());
        port.getProperty.bindMember<&Top::onGetProperty>(this);
    }
    // The answer to "is_single_stepped" comes from the values the platform was built with.
    std::string onGetProperty(const std::string& name) {
        return name == "is_single_stepped" ? params_.getText("single_stepped_answer") : std::string();
    }
};

inline veyapi::DexamTargetInfo_t targetInfo(const char* name, const char* type, bool software) {
    veyapi::DexamTargetInfo_t info{};
    veyapi::copyDexamText(info.targetName, name);
    veyapi::copyDexamText(info.version, "1.0");
    veyapi::copyDexamText(info.componentType, type);
    info.executesSoftware = software ? 1 : 0;
    return info;
}

// Integer parameters use def and leave text empty; string parameters pass 0 for def and put their
// default in text.
inline veyapi::DexamParameterInfo_t parameter(const char* name, uint32_t type, int64_t def, const char* text = "") {
    veyapi::DexamParameterInfo_t p{};
    veyapi::copyDexamText(p.name, name);
    p.dataType = type;
    p.defaultValue = def;
    veyapi::copyDexamText(p.defaultString, text);
    return p;
}

inline veyapi::DexamParameterValue_t intValue(uint32_t id, int64_t v) {
    veyapi::DexamParameterValue_t value{};
    value.parameterID = id;
    value.dataType = veyapi::DEXAM_PARAM_INT;
    value.intValue = v;
    return value;
}

// Descriptions in pre-order; "ghost" is described but never built.
class PlatformFactory : public kestel::BasicComponentFactory {
public:
    PlatformFactory() {
        // The entries point into this object's own members, which are initialised before the
        // constructor body runs. A copied factory would still point at the first one. The number
        // in each entry is the length of its parameter array: 3 for the cpu, 0 for the ghost.
        descriptions_ = {
            {&infos_[0], 1, &top_, ""},
            {&infos_[1], 3, cpu_, "cpu"},
            {&infos_[2], 0, nullptr, "ghost"},
            {&infos_[3], 1, &ram_, "ram"},
        };
    }
    uint32_t getNumberOfComponentDescriptions() override { return static_cast<uint32_t>(descriptions_.size()); }
    const kestel::ComponentDescription* getComponentDescription(const std::string& prefix) override {
        for (auto& d : descriptions_)
            if (d.instancePrefix == prefix) return &d;
        return nullptr;
    }
    const kestel::ComponentDescription* getComponentDescription(uint32_t index) override {
        // With four descriptions, index 3 is the ram and index 4 gives null.
        return index < descriptions_.size() ? &descriptions_[index] : nullptr;
    }
    kestel::ComponentBase* instantiate(const std::string& name, kestel::SimulationContext* context,
                                       const kestel::Params& params) override {
        // Works on a copy, so the extra values reach the components without changing the caller's
        // parameters.
        kestel::Params all = params;
        for (const auto& [key, value] : extra) all.set(key, value);
        return new Top(name, context, all);
    }

    // Values the platform reads that are no published parameters.
    std::vector<std::pair<std::string, std::string>> extra;

private:
    veyapi::DexamTargetInfo_t infos_[4] = {targetInfo("TestTop", "System", false),
                                           targetInfo("TestCore", "Core", true),
                                           targetInfo("TestGhost", "Other", false),
                                           targetInfo("TestRam", "Memory", false)};
    veyapi::DexamParameterInfo_t top_ = parameter("board", veyapi::DEXAM_PARAM_STRING, 0, "brisa");
    veyapi::DexamParameterInfo_t cpu_[3] = {parameter("clock_hz", veyapi::DEXAM_PARAM_INT, 1000),
                                            parameter("hidden_seed", veyapi::DEXAM_PARAM_INT, 7),
                                            parameter("fail_init", veyapi::DEXAM_PARAM_STRING, 0, "")};
    veyapi::DexamParameterInfo_t ram_ = parameter("size", veyapi::DEXAM_PARAM_INT, 4096);
    std::vector<kestel::ComponentDescription> descriptions_;
};

class Attributes : public kestel::GlobalSystemAttributes {
public:
    // A virtual call made in a constructor runs this class's own version, so the pattern is in
    // place as soon as the object exists.
    Attributes() { setUp(""); }
    // A name such as cpu.hidden_seed fits this pattern, while cpu.clock_hz does not.
    void setUp(const std::string&) override { excludePattern("*.hidden_*"); }
};

// Records every callback it receives.
class Client : public veyapi::DexamSimulationCallback, public veyapi::DexamErrorCallback {
public:
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* text) override { add(std::string("message:") + text); }
    void simShutdown() override { add("shutdown"); }
    void simKilled() override { add("killed"); }
    void Error(uint32_t severity, uint32_t code, uint32_t id, const char* text) override {
        // Severity 2, code 5, id 7 and text "x" become "error:2/5/7:x".
        add("error:" + std::to_string(severity) + "/" + std::to_string(code) + "/" + std::to_string(id) + ":" + text);
    }
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(s);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A Dexam adapter's end of "dexamExec".
class Adapter : public kestel::DexamExecutionControlProtocolWright {
public:
    Adapter() {
        callbackModeChangeRun.bindMember<&Adapter::onRun>(this);
        callbackModeChangeStop.bindMember<&Adapter::onStop>(this);
        callbackReset.bindMember<&Adapter::onReset>(this);
    }
    void onRun() { note("run"); }
    void onStop() { note("stop"); }
    void onReset(int32_t level) { note("reset(" + std::to_string(level) + ")"); }
    // Every notice wakes the waiters, and each one then checks its own count, so a waiter for
    // "stop" sleeps on after a "run".
    void note(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(s);
        changed_.notify_all();
    }
    // Waits until the notice has arrived `count` times.
    bool waitFor(const std::string& notice, int count = 1, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts from the adapter's creation, not from this call, so a notice that came before the
        // wait is not missed. To wait for a new one, pass the earlier count plus one. The result
        // is false if the limit passes first.
        return changed_.wait_for(lock, limit, [&] { return countLocked(notice) >= count; });
    }
    int count(const std::string& notice) {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(notice);
    }
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    // Stops a run that may not yet have entered the scheduler, until its stop notice arrives.
    bool stopRun(int stopsBefore) {
        // A stop sent too early may have no effect, so it is repeated, up to 1000 times with 10 ms
        // of waiting each, about ten seconds in all. stopsBefore is the number of stop notices
        // seen before the run: with 2, only the third one ends the loop.
        for (int i = 0; i < 1000; ++i) {
            stop();
            if (waitFor("stop", stopsBefore + 1, 10ms)) return true;
        }
        return false;
    }

private:
    // The caller must hold mutex_. This function cannot lock it itself, because waitFor() calls it
    // with the lock held and std::mutex is not recursive.
    int countLocked(const std::string& notice) const {
        int n = 0;
        for (const auto& s : notices_) n += s == notice;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notices_;
};

// Clears both variables and then sets at most one, so nothing of the previous mode remains.
// SchedulerLoop is the mode with neither set. It has to run before the engine is built.
inline void selectMode(Mode mode) {
    unsetenv("KESTEL_USE_SCHEDULER_EVENT_LOOP");
    unsetenv("KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM");
    if (mode == Mode::BuiltInLoop) setenv("KESTEL_USE_SCHEDULER_EVENT_LOOP", "0", 1);
    if (mode == Mode::SingleThreaded) setenv("KESTEL_SIMULATION_ENGINE_SINGLE_THREADED_NOT_DEXAM", "", 1);
}

// The platform instantiated through broker, factory and Instantiate.
struct Platform {
    explicit Platform(Mode mode, const std::vector<veyapi::DexamParameterValue_t>& values = {},
                      const uint8_t* flags = kAllFlags,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        selectMode(mode);
        {
            // The log is emptied before anything is built, so that calls made during Instantiate
            // are kept for the test.
            std::lock_guard<std::mutex> lock(platformLog().mutex);
            platformLog().calls.clear();
        }
        platformLog().steps = 0;
        platformLog().wakeups = 0;
        platformLog().stepHook = nullptr;
        auto* platform = new PlatformFactory;
        // Must be set before Instantiate, which is when the factory reads it.
        platform->extra = extra;
        broker = kestel::createDexamBroker(platform, "TestPlatform");
        uint32_t n = 0;
        veyapi::DexamSimulationFactory* f = nullptr;
        broker->GetSimulationFactories(0, 1, &f, &n);
        factory = f;
        std::vector<veyapi::DexamParameterValue_t> list = values;
        // Instantiate gets a bare pointer without a length, so the list needs this closing entry.
        // It is added to a copy, leaving the caller's values alone.
        list.push_back(end());
        simulation = factory->Instantiate(list.data(), &client, &client, flags);
        // If Instantiate returns null, engine stays null and the adapter stays unconnected, so a
        // test of a failing start must not touch either.
        if (simulation) {
            engine = static_cast<veyapi::KestelDexam2Simulation*>(simulation)->engine();
            adapter.connectTo(&engine->dexamExecPort());
        }
    }
    ~Platform() {
        // Runs before the members are destroyed, so client and adapter still exist for whatever is
        // reported while the broker is released. The environment then goes back to the default
        // mode for the next test.
        broker->Release();
        selectMode(Mode::SchedulerLoop);
    }
    static veyapi::DexamParameterValue_t end() {
        veyapi::DexamParameterValue_t v{};
        v.parameterID = veyapi::kDexamParameterListEnd;
        return v;
    }
    static constexpr uint8_t kAllFlags[3] = {1, 1, 1};

    // Declared first and so built first: the exclusion pattern is set before the constructor body
    // creates the broker.
    Attributes attributes;
    Client client;
    Adapter adapter;
    veyapi::DexamBroker* broker = nullptr;
    veyapi::DexamSimulationFactory* factory = nullptr;
    veyapi::DexamSimulation* simulation = nullptr;
    kestel::SimulationEngine* engine = nullptr;
};

} // namespace engine_test
