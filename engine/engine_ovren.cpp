// The engine's Ovren instance: simulation time for Ovren clients, the Ovren
// server and the Ovren plug-ins.
#include "engine/simulation_engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/scheduler_interface.h"
#include "framework/debugger_gate.h"
#include "ovren/base/ovren_thread.h"
#include "ovren/core/ovren_core_connection.h"

namespace kestel {

using namespace ovren::r0master;

namespace {

bool envFlag(const char* name) { return ovrenGetEnvU64(name, 0) != 0; }

void printFlushed(const char* format, int value = 0) {
    std::fflush(stdout);
    std::printf(format, value);
    std::fflush(stdout);
}

// Seconds per tick as ticks per second; 2^63 and above convert correctly.
uint64_t ticksPerSecond(double secondsPerTick) {
    if (!(secondsPerTick > 0)) return 0;
    const double hz = std::floor(1.0 / secondsPerTick);
    if (hz >= 18446744073709551616.0) return ~uint64_t(0);
    if (hz >= 9223372036854775808.0) return static_cast<uint64_t>(hz - 9223372036854775808.0) + (uint64_t(1) << 63);
    return static_cast<uint64_t>(hz);
}

} // namespace

void SimulationEngine::createOvrenInstance() {
    if (!ovrenConnection_ || ovrenInstance_) return;
    try {
        ovrenInstance_ = std::make_unique<OvrenInstance>(ovrenConnection_, "framework.SimulationEngine",
                                                         OvrenInstance::flagThrowOnError, nullptr);
    } catch (const OvrenErrorException& e) {
        // Another engine of this process holds the name: this one runs without Ovren.
        std::printf("Warning: Ovren instance framework.SimulationEngine not registered: %s\n", e.what());
        std::fflush(stdout);
        return;
    }
    ovrenInstanceEvent_ = std::make_unique<OvrenInstanceEvent>(ovrenInstance_.get());
    simulationTimeAddOn_ = std::make_unique<OvrenInstanceSimulationTime>(ovrenInstance_.get(), ovrenInstanceEvent_.get());
    simulationTimeAddOn_->setRunOperation([this](OvrenReceivedRequest&) {
        if (verbose_) std::printf("SimulationEngine::ovrenSimTimeRun();\n");
        // Asked for while the front end still sets the targets up, the run starts once it is done.
        // A run under way or on its way (the front end's own, a debugger's step), or one asked for
        // since, is this run too: it is not queued a second time, to start again once that one has
        // stopped. A run asked for after a stop comes after that stop, though.
        uint64_t asked = 0;
        {
            std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
            asked = runsAsked_;
        }
        const uint64_t deferred = debugger_gate::whenOpen([this, asked] {
            {
                std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
                // A run asked for since meets it, unless a stop came after that run.
                if (runsAsked_ != asked && !stopQueuedSinceRun_) return;
            }
            dexamExecPort_runIfStopped(RunBound{});
        });
        if (deferred != 0) {
            std::lock_guard<std::mutex> hold(deferredActionsMutex_);
            deferredActions_.push_back(deferred);
        }
        return int32_t(E_ok);
    });
    simulationTimeAddOn_->setStopOperation([this](OvrenReceivedRequest&) {
        if (verbose_) std::printf("SimulationEngine::ovrenSimTimeStop();\n");
        // A STOP event, also with the built-in loop, so it waits for the run under way. Asked for
        // while the front end still sets the targets up, it waits behind the runs asked for before
        // it, so that it stops them rather than going before them.
        const uint64_t deferred = debugger_gate::whenOpen([this] { pushStopEvent(); });
        if (deferred != 0) {
            std::lock_guard<std::mutex> hold(deferredActionsMutex_);
            deferredActions_.push_back(deferred);
        }
        return int32_t(E_ok);
    });
    simulationTimeAddOn_->setGetOperation([this](uint64_t& ticks, uint64_t& tickHz, bool& running) {
        ticks = schedulerInterfaceForComponents_ ? schedulerInterfaceForComponents_->currentTime() : 0;
        tickHz = schedulerInterfaceForComponents_
                     ? ticksPerSecond(schedulerInterfaceForComponents_->simulatedTimeResolution())
                     : 0;
        std::lock_guard<CriticalSectionMutex> lock(execModeMutex);
        running = execMode_ == veyapi::DEXAM_EXECMODE_Run;
        return int32_t(E_ok);
    });
}

void SimulationEngine::startOvrenServer() {
    if (!envFlag("OVREN_START_SERVER")) return;
    if (!ovrenInstance_) {
        printFlushed("Failed to initialize Ovren, Ovren server is not available\n");
        return;
    }
    uint64_t port = 0;
    ovrenInstance_->getActiveAdapter().call(
        0, "tcpServer_start",
        [](U64JsonObjectHandle& p) {
            p.add("minPort").writeU64(7100);
            p.add("maxPort").writeU64(7163);
        },
        [&](U64JsonReader& r) { port = r.readU64(); });
    if (envFlag("OVREN_PRINT_PORT_NUMBER"))
        printFlushed("Ovren server started listening to port %d\n", static_cast<int>(port & 0xFFFF));
}

void SimulationEngine::loadOvrenPlugins() {
    std::string list;
    if (!ovrenInstance_ || !getEnv("OVREN_PLUGINS", list)) return;
    // Every token counts, an empty one too.
    size_t from = 0;
    while (true) {
        const size_t end = list.find(';', from);
        const std::string path = list.substr(from, end == std::string::npos ? std::string::npos : end - from);
        ovrenInstance_->getActiveAdapter().call(
            0, "plugin_load", [&](U64JsonObjectHandle& p) { p.add("path").writeString(path); },
            [](U64JsonReader& r) {
                const U64JsonArrayReader loaded = r.openArray();
                U64JsonReader cursor = loaded.elements();
                for (uint64_t i = 0; i < loaded.count(); ++i) {
                    const U64JsonObjectReader record = cursor.openObject();
                    (void)record.getU64("instId");
                    (void)record.getString("instName");
                }
            });
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

void SimulationEngine::createOvrenComponents() {
    // Only a server's clients or a plug-in can reach them; without either the
    // debug views are not walked at all.
    std::string plugins;
    if (!ovrenInstance_ || !(envFlag("OVREN_START_SERVER") || getEnv("OVREN_PLUGINS", plugins))) return;
    std::lock_guard<CriticalSectionMutex> lock(targetMapMutex);
    for (const auto& [name, view] : targetMap_) {
        auto* dexam = dynamic_cast<veyapi::Dexam*>(view);
        if (!dexam) continue;
        try {
            ovrenComponents_.push_back(std::make_unique<OvrenComponentResources>(ovrenConnection_, *dexam, "component." + name));
        } catch (const OvrenErrorException& e) {
            std::printf("Warning: no Ovren instance for %s: %s\n", name.c_str(), e.what());
        }
    }
    if (!ovrenComponents_.empty() && schedulerInterfaceForComponents_)
        ovrenConnection_->setQueueNotifier(&SimulationEngine::postOvrenPump, this);
}

void SimulationEngine::postOvrenPump(void* engine) {
    auto* self = static_cast<SimulationEngine*>(engine);
    self->ovrenQueued_.store(true, std::memory_order_release);
    if (self->ovrenPump_.claim()) self->schedulerInterfaceForComponents_->postCallback(&self->ovrenPump_);
}

void SimulationEngine::OvrenPump::run() {
    const auto start = std::chrono::steady_clock::now();
    if (start < due_) {
        // The simulation has had less than the last turn took: it goes on, and the next quantum
        // boundary looks again. Still posted, so the messages queued meanwhile post nothing.
        engine_->schedulerInterfaceForComponents_->postCallback(this);
        return;
    }
    // A message queued from now on posts it again.
    posted_.store(false, std::memory_order_release);
    engine_->processOvrenMessages();
    const auto end = std::chrono::steady_clock::now();
    due_ = end + (end - start);
}

void SimulationEngine::stopOvrenPump() {
    // Once the notifier is cleared no new post comes; the ones queued are withdrawn.
    if (ovrenConnection_) ovrenConnection_->setQueueNotifier(nullptr, nullptr);
    if (schedulerInterfaceForComponents_) schedulerInterfaceForComponents_->withdrawCallback(&ovrenPump_);
}

void SimulationEngine::releaseOvrenInstance() {
    stopOvrenPump();
    ovrenComponents_.clear();
    if (!ovrenInstance_) return;
    // Unregistered first, so no request reaches the add-ons while they go;
    // the event add-on goes before the set its streams sit in.
    try {
        if (ovrenInstance_->isRegistered()) ovrenInstance_->unregisterInstance();
    } catch (const OvrenErrorException&) {
    }
    ovrenInstanceEvent_.reset();
    simulationTimeAddOn_.reset();
    ovrenInstance_.reset();
    // No run or stop comes in any more; one still waiting for the gate never happens.
    std::vector<uint64_t> deferred;
    {
        std::lock_guard<std::mutex> hold(deferredActionsMutex_);
        deferred.swap(deferredActions_);
    }
    for (uint64_t ticket : deferred) debugger_gate::withdraw(ticket);
}

void SimulationEngine::notifyOvrenRunState() {
    if (!simulationTimeAddOn_) return;
    try {
        simulationTimeAddOn_->notifySimulationTimeEvent(0);
    } catch (const OvrenErrorException& e) {
        std::printf("Warning: Ovren simulation time event not sent: %s\n", e.what());
    }
}

void SimulationEngine::processOvrenMessages() {
    // While the front end sets the targets up, the components' requests stay
    // queued; the idle poll hands them over once the gate has opened. A turn
    // that leaves some queued tells so again.
    ovrenQueued_.store(false, std::memory_order_release);
    if (ovrenConnection_ && debugger_gate::isOpen()) ovrenConnection_->processAsyncMessages(0);
}

} // namespace kestel
