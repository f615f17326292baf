// The Orvel-Q5 core as the platform runs it: built through the core shim, fetching and
// accessing memory through its bus master and a decoder, run by its scheduler thread.
//  - BM_PlatformCoreWorkload / BM_BareHartWorkload: the compiled workload (CRC, matrix
//    multiply, sorting, formatting) on the platform (direct memory granted by the bus slaves,
//    quantum 10000) against the bare hart over a flat memory, in the same binary. Warm: every
//    iteration reloads the image (not timed) and reruns it.
//  - BM_QuantumHandOver/<quantum>: the same workload with small quanta; "ns/quantum" is the
//    time per quantum (its instructions plus one scheduler wait and resume).
//  - BM_PlatformCoreWorkloadWithCpi: the platform run with the CPI plug-in loaded (a file of
//    two defaults): every instruction runs alone, its encoding read and its cycles asked of
//    the plug-in. Compare with BM_PlatformCoreWorkload.
//  - BM_DeviceReadThroughDecoder: one 32-bit read of a device register through a decoder, the
//    route cached by the generator, the data served by the device's callback (never cached).
#include <benchmark/benchmark.h>

#include "bus/bus_decoder.h"
#include "bus/bus_master.h"
#include "bus/bus_slave.h"
#include "engine/component_with_scheduler_access.h"
#include "framework/dexam.h"
#include "framework/kestel_control_protocol.h"
#include "platform/core_shim/core_shim.h"
#include "plugins/cpi/cpi_per_class_plugin.h"
#include "standins/krunmodel/elf_image.h"
#include "standins/krunmodel/flat_memory.h"
#include "standins/krunmodel/hart.h"
#include "standins/krunmodel/semihosting.h"
#include "tests/engine/fake_simulation.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t kFlash = 0x10000000, kRam = 0x20000000, kSize = 0x100000;

std::string workloadPath() {
    if (const char* p = std::getenv("KRUN_WORKLOAD")) return p;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tests/krunmodel/firmware/workload.elf";
}

std::unique_ptr<pv::BusSlave> memory(kestel::SimulationContext* sim, const char* name) {
    kestel::Params values;
    values.set("size", kSize);
    auto slave = pv::BusSlaveFactory::instantiate(name, sim, values);
    slave->setAccess(0, kSize, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);
    return slave;
}

// The core behind a decoder with flash and RAM; semihosting output goes nowhere.
struct Platform {
    explicit Platform(uint32_t quantum) {
        pv::BusMapSingleton::instance().forgetTopology();
        kestel::ComponentFactory* f = core_shim::newCoreShimFactory();
        core.reset(f->instantiate("bench:cpu", &sim, {{"quantum", std::to_string(quantum)}}));
        f->release();
        core->findPort("pvbus_m")->connectTo(decoder->findPort("pvbus_s"));
        decoder->mapRange(kFlash, kFlash + kSize - 1, 0, kSize - 1)->connectTo(&flash->pvbus_s());
        decoder->mapRange(kRam, kRam + kSize - 1, 0, kSize - 1)->connectTo(&ram->pvbus_s());
        control = dynamic_cast<kestel::KestelControlProtocol*>(core->findPort("$control"));
        kestel::DexamInterfaceMap map;
        core->populateDexamMap(map, "");
        view = dynamic_cast<veyapi::Dexam*>(map.begin()->second->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr));
        control->init();
        scheduler = kestel::getSchedulerInterface(&sim, "bench", "bench");
    }
    ~Platform() { control->terminate(); }
    void load(const std::string& image) {
        control->reset(0);
        control->loadApplicationFile(image);
    }
    // Runs the loaded image to its exit; the instructions it took.
    uint64_t run() {
        scheduler->go();
        uint64_t n = 0;
        view->DexamGetInstructionCount(&n);
        return n;
    }

    kestel::FakeSimulation sim;
    std::unique_ptr<pv::BusDecoder> decoder = pv::BusDecoderFactory::instantiate("bench.bus", &sim);
    std::unique_ptr<pv::BusSlave> flash = memory(&sim, "bench.flash"), ram = memory(&sim, "bench.ram");
    std::unique_ptr<kestel::ComponentBase> core;
    kestel::KestelControlProtocol* control = nullptr;
    veyapi::Dexam* view = nullptr;
    kestel::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
};

struct NullConsole : krun::Console {
    void write(int, const char*, size_t) override {}
};

// The same image on the hart alone, over a flat memory with the same two regions.
struct BareHart {
    BareHart() {
        flat.addRegion(kFlash, kSize);
        flat.addRegion(kRam, kSize);
        hart.setSemihosting(&semihosting);
    }
    void load(const std::string& path) {
        if (!image) image = std::make_unique<krun::ElfImage>(krun::ElfImage::readFile(path));
        image->load(flat);
        semihosting.reset();
        hart.reset();
        hart.setPc(image->entry());
    }
    uint64_t run() {
        while (hart.run(10000) == krun::StopReason::Budget) {
        }
        return hart.instructionCount();
    }
    krun::FlatMemory flat;
    NullConsole console;
    krun::Semihosting semihosting{console};
    krun::Hart hart{flat};
    std::unique_ptr<krun::ElfImage> image;
};

template <class Runner>
void measure(benchmark::State& state, Runner& runner, uint32_t quantum) {
    const std::string image = workloadPath();
    if (!std::filesystem::exists(image)) {
        state.SkipWithError(("no workload image at " + image).c_str());
        return;
    }
    uint64_t instructions = 0;
    for (auto _ : state) {
        state.PauseTiming();  // loading is not execution: the platform loads by debug writes
        runner.load(image);
        state.ResumeTiming();
        instructions += runner.run();
    }
    if (instructions == 0) state.SkipWithError("the workload did not run");
    state.counters["MIPS"] = benchmark::Counter(double(instructions) / 1e6, benchmark::Counter::kIsRate);
    if (quantum == 0) return;
    const double quanta = double(instructions) / quantum;
    state.counters["ns/quantum"] =
        benchmark::Counter(quanta * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlatformCoreWorkload(benchmark::State& state) {
    Platform platform(10000);
    measure(state, platform, 10000);
}
void BM_PlatformCoreWorkloadWithCpi(benchmark::State& state) {
    char path[] = "/tmp/bench_cpi_XXXXXX";
    const int fd = mkstemp(path);
    const std::string text = "Defaults ISet=K32 Cpi=1.5\nDefaults ISet=Quibb Cpi=1\n";
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        state.SkipWithError("no CPI file");
        return;
    }
    close(fd);
    Platform platform(10000);
    veyapi::DexamParameterValue_t file{};
    std::snprintf(file.stringValue, sizeof file.stringValue, "%s", path);
    CPIPerClassPlugin plugin("CPI.CPIPerClass", 1, &file);
    unlink(path);
    veyapi::CAInterface* entry = platform.sim.components.lookupComponent(CPIPluginInterface::kInterfaceName);
    auto* registration = entry ? static_cast<kestel::FactoryRegistrationEntry<CPIPluginInterface>*>(
                                     entry->ObtainInterface(CPIPluginInterface::kInterfaceName, 0, nullptr))
                               : nullptr;
    if (registration == nullptr || !registration->registerFactory(&plugin, 11, 3, 30)) {
        state.SkipWithError("the core took no CPI plug-in");
        return;
    }
    measure(state, platform, 10000);
    uint64_t cycles = 0, instructions = 0;
    platform.view->DexamGetCycleCount(0, &cycles);
    platform.view->DexamGetInstructionCount(&instructions);
    if (cycles <= instructions) state.SkipWithError("the plug-in's cycles were not counted");
}
void BM_QuantumHandOver(benchmark::State& state) {
    const auto quantum = static_cast<uint32_t>(state.range(0));
    Platform platform(quantum);
    measure(state, platform, quantum);
}
void BM_BareHartWorkload(benchmark::State& state) {
    BareHart bare;
    measure(state, bare, 0);
}

// A device register: its read callback answers a constant.
void BM_DeviceReadThroughDecoder(benchmark::State& state) {
    kestel::FakeSimulation sim;
    pv::BusMapSingleton::instance().forgetTopology();
    auto decoder = pv::BusDecoderFactory::instantiate("bench.bus", &sim);
    kestel::Params values;
    values.set("size", 0x1000);
    auto device = pv::BusSlaveFactory::instantiate("bench.device", &sim, values);
    pv::Device registers;
    registers.read.bind(nullptr, [](void*, pv::ReadTransaction t) { return t.storeTransactionData32(0x5A5A5A5A); });
    device->device().connectTo(&registers);
    pv::BusMaster master("bench.cpu");
    master.pvbus_m().connectTo(decoder->findPort("pvbus_s"));
    decoder->mapRange(0x40000000, 0x40000FFF, 0, 0xFFF)->connectTo(&device->pvbus_s());
    pv::TransactionGenerator* g = master.createTransactionGenerator();
    uint32_t v = 0;
    for (auto _ : state) {
        g->read32(0x40000010, &v);
        benchmark::DoNotOptimize(v);
    }
    if (v != 0x5A5A5A5A) state.SkipWithError("the device did not answer");
}

} // namespace

BENCHMARK(BM_PlatformCoreWorkload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlatformCoreWorkloadWithCpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareHartWorkload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantumHandOver)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceReadThroughDecoder);
