#include "tests/frontend/program/test_core.h"

#include "engine/component_with_scheduler_access.h"
#include "engine/simulation_engine.h"
#include "framework/host_os.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace veyapi;

namespace frontend_test {

namespace {

constexpr uint32_t kRegPc = 0, kRegA = 1, kRegCycles = 2, kRegFeatures = 3, kRegPair = 4;
constexpr char kFeatures[] = "cores=1:threadID=CONTEXTIDR";

struct RegisterDef {
    uint32_t number;
    const char* name;
    uint32_t bits;
    uint32_t attribute;  // 1 read-only
    uint32_t type;       // 1 compound
    uint32_t members;
    uint32_t group;
    const char* description;
};

const RegisterDef kRegisters[] = {
    {kRegPc, "PC", 32, 0, 0, 0, 0, "Program counter"},
    {kRegA, "A", 8, 0, 0, 0, 0, "Last byte read"},
    {kRegPair, "PAIR", 40, 0, 1, 2, 0, "A and PC"},
    {kRegCycles, "CYCLES", 64, 1, 0, 0, 1, "Cycle count"},
    {kRegFeatures, "FEATURES", 128, 1, 0, 0, 1, "Extended features"},
};
const uint32_t kPairMembers[] = {kRegA, kRegPc};
const char* const kGroups[][2] = {{"Core", "Core registers"}, {"Info", "Counters and features"}};

DexamRegInfo_t regInfo(const RegisterDef& r) {
    DexamRegInfo_t info{};
    copyDexamText(info.name, r.name);
    copyDexamText(info.description, r.description);
    info.regNumber = r.number;
    info.bitsWide = r.bits;
    info.attribute = r.attribute;
    info.details = {r.type, r.members};
    return info;
}

// A target with no memory and no registers, for the board's other parts.
class PlainTarget : public DexamUnsupported {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, kDexamInterfaceName) == 0 ? this : nullptr;
    }
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* f) override {
        *f = DexamTargetFeatures_t{};
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetGroups(uint32_t, uint32_t, uint32_t* actual, DexamRegGroup_t*) override {
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetMap(uint32_t, uint32_t, uint32_t, uint32_t* actual, DexamRegInfo_t*) override {
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
};

}  // namespace

TestCore::TestCore(kestel::SimulationContext* context) : program_(kProgramSize, 0), shadow_(kShadowSize, 0) {
    scheduler_ = kestel::getSchedulerInterface(context, "TestCore", "cpu0");
    if (scheduler_ != nullptr) timer_.reset(scheduler_->newTimer("cpu0", &clock_));
    exec_.callbackModeChangeRun.bindMember<&TestCore::engineRuns>(this);
    exec_.callbackModeChangeStop.bindMember<&TestCore::engineStops>(this);
    if (kestel::SimulationEngine* engine = context != nullptr ? context->getSimulationEngine() : nullptr)
        exec_.connectTo(engine->findPort("dexamExec"));
    std::string consoleFile;
    if (kestel::getEnv("FRONTEND_TEST_CONSOLE_FILE", consoleFile)) consoleFile_ = std::fopen(consoleFile.c_str(), "wb");
}

TestCore::~TestCore() {
    if (consoleFile_ != nullptr) std::fclose(consoleFile_);
}

CAInterface* TestCore::ObtainInterface(const char* name, uint32_t, uint32_t*) {
    if (std::strcmp(name, kDexamInterfaceName) == 0) return static_cast<Dexam*>(this);
    if (std::strcmp(name, "CheckpointInterface0") == 0) return static_cast<cp::CheckpointInterface*>(this);
    return nullptr;
}

DexamReturn_t TestCore::DexamXfaceGetFeatures(DexamTargetFeatures_t* f) {
    *f = DexamTargetFeatures_t{};
    copyDexamText(f->targetName, "TestCore");
    f->nrMemSpaces = 2;
    f->nrRegisterGroups = 2;
    f->nPCRegNum = kRegPc;
    f->nExtendedTargetFeaturesRegNumValid = 1;
    f->nExtendedTargetFeaturesRegNum = kRegFeatures;
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) {
    static const char kText[] = "test core refused the request";
    const uint32_t n = std::min<uint32_t>(maxLength, sizeof kText - 1);
    std::memcpy(text, kText, n);
    text[n] = 0;
    *actualLength = n;
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamXfaceAddCallback(DexamCallbackObj* callback, const uint8_t* enable) {
    std::lock_guard<std::mutex> g(callbackLock_);
    if (callback == nullptr) return DEXAM_STATUS_OK;
    auto& set = callbacks_[callback];
    std::memcpy(set.data(), enable, set.size());
    return DEXAM_STATUS_OK;
}

// Waits for a callback in progress: the caller deletes the object next.
DexamReturn_t TestCore::DexamXfaceRemoveCallback(DexamCallbackObj* callback) {
    std::lock_guard<std::mutex> g(callbackLock_);
    callbacks_.erase(callback);
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamXfaceBypass(uint32_t length, const char* command, uint32_t, char*) {
    const std::string text(command, length);
    static const std::string kLoad = "LoadApp:";
    if (text.compare(0, kLoad.size(), kLoad) != 0) return DEXAM_STATUS_UnknownCommand;
    std::FILE* f = std::fopen(text.c_str() + kLoad.size(), "rb");
    if (f == nullptr) return DEXAM_STATUS_IllegalArgument;
    std::fill(program_.begin(), program_.end(), 0);
    std::fread(program_.data(), 1, program_.size(), f);
    std::fclose(f);
    pc_ = 0;
    return DEXAM_STATUS_OK;
}

// The engine runs the scheduler, whose ticks step the core; the core stops
// the scheduler when it halts, hits a breakpoint or has done its steps.
DexamReturn_t TestCore::start(uint64_t steps) {
    if (timer_ == nullptr || exec_.run.isUnbound()) return DEXAM_STATUS_GeneralError;
    stepsLeft_ = steps;
    started_ = true;
    return exec_.run();
}

DexamReturn_t TestCore::DexamExecSingleStep(uint32_t count, uint8_t, uint8_t) {
    if (count == 0) return DEXAM_STATUS_IllegalArgument;
    return start(count);
}

DexamReturn_t TestCore::DexamExecContinue() { return start(0); }

DexamReturn_t TestCore::DexamExecStop() {
    if (exec_.stop.isUnbound()) return DEXAM_STATUS_GeneralError;
    return exec_.stop();
}

void TestCore::engineRuns() {
    if (started_.exchange(false)) {
        first_ = true;
        stopMode_ = DEXAM_EXECMODE_Stop;
        stopBreakpoint_ = 0;
        if (!timer_->isArmed()) timer_->schedule(1);
    }
    notifyMode(DEXAM_EXECMODE_Run, 0);
}

void TestCore::engineStops() {
    notifyMode(stopMode_, stopBreakpoint_);
    stopMode_ = DEXAM_EXECMODE_Stop;
    stopBreakpoint_ = 0;
}

DexamReturn_t TestCore::DexamGetInstructionCount(uint64_t* count) {
    *count = instructions_;
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamGetCycleCount(uint8_t, uint64_t* count) {
    *count = cycles_;
    return DEXAM_STATUS_OK;
}

void TestCore::notifyMode(uint32_t mode, uint32_t bpt) {
    withCallback(DEXAM_CB_ModeChange, [&](DexamCallbackObj* c) { c->modeChange(mode, bpt); });
}

uint64_t TestCore::execute() {
    auto stop = [this](uint32_t mode, uint32_t bpt) -> uint64_t {
        stopMode_ = mode;
        stopBreakpoint_ = bpt;
        scheduler_->stopRequest();
        return 0;
    };
    // A breakpoint at the start address does not stop the run it starts.
    if (!first_) {
        auto it = breakpoints_.find(pc_);
        if (it != breakpoints_.end()) return stop(DEXAM_EXECMODE_Bpt, it->second);
    }
    first_ = false;
    const uint8_t op = program_[pc_ % kProgramSize];
    uint32_t next = pc_ + 1;
    ++cycles_;
    ++instructions_;
    switch (op) {
    case 0x00: return stop(DEXAM_EXECMODE_Stop, 0);
    case 0x01: {
        const char text[2] = {static_cast<char>(program_[(pc_ + 1) % kProgramSize]), 0};
        uint32_t actual = 0;
        withCallback(DEXAM_CB_AppliOutput, [&](DexamCallbackObj* c) { c->appliOutput(1, 1, &actual, text); });
        if (consoleFile_ != nullptr) std::fputs(text, consoleFile_);
        next = pc_ + 2;
        break;
    }
    case 0x02: next = program_[(pc_ + 1) % kProgramSize] | (program_[(pc_ + 2) % kProgramSize] << 8); break;
    case 0x03: {
        char line[80] = {};
        uint32_t actual = 0;
        withCallback(DEXAM_CB_AppliInput, [&](DexamCallbackObj* c) { c->appliInput(0, sizeof line, &actual, line); });
        a_ = static_cast<uint8_t>(line[0]);
        const std::string echo = "got: " + std::string(line, actual) + "\n";
        withCallback(DEXAM_CB_AppliOutput, [&](DexamCallbackObj* c) {
            c->appliOutput(1, static_cast<uint32_t>(echo.size()), &actual, echo.c_str());
        });
        break;
    }
    case 0x04: return stop(DEXAM_EXECMODE_Error, 0);
    case 0x05: std::this_thread::sleep_for(std::chrono::seconds(2)); return stop(DEXAM_EXECMODE_Stop, 0);
    case 0x06: std::this_thread::sleep_for(std::chrono::seconds(60)); return stop(DEXAM_EXECMODE_Stop, 0);
    default: break;
    }
    pc_ = next % kProgramSize;
    if (stepsLeft_ != 0 && --stepsLeft_ == 0) return stop(DEXAM_EXECMODE_Stop, 0);
    return 1;
}

DexamReturn_t TestCore::DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, DexamRegGroup_t* groups) {
    *actual = 0;
    for (uint32_t i = start; i < 2 && *actual < desired; ++i) {
        DexamRegGroup_t& g = groups[(*actual)++];
        g = DexamRegGroup_t{};
        g.groupID = i;
        copyDexamText(g.name, kGroups[i][0]);
        copyDexamText(g.description, kGroups[i][1]);
        for (const RegisterDef& r : kRegisters) g.numRegsInGroup += r.group == i ? 1 : 0;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                       DexamRegInfo_t* registers) {
    *actual = 0;
    uint32_t index = 0;
    for (const RegisterDef& r : kRegisters) {
        if (groupId != 0xFFFFFFFFu && r.group != groupId) continue;
        if (index++ < start || *actual >= desired) continue;
        registers[(*actual)++] = regInfo(r);
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                            uint32_t* regNumbers) {
    *actual = 0;
    if (regNumber != kRegPair) return DEXAM_STATUS_IllegalArgument;
    for (uint32_t i = start; i < 2 && *actual < desired; ++i) regNumbers[(*actual)++] = kPairMembers[i];
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual, uint8_t) {
    *actual = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DexamRegValue_t& v = values[i];
        if (v.regNumber == kRegPc) {
            uint32_t pc = 0;
            for (int b = 3; b >= 0; --b) pc = (pc << 8) | v.bytes[b];
            if (pc >= kProgramSize) return DEXAM_STATUS_IllegalArgument;
            pc_ = pc;
        } else if (v.regNumber == kRegA) {
            a_ = v.bytes[0];
        } else {
            return DEXAM_STATUS_PermissionDenied;
        }
        ++*actual;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual, uint8_t) {
    *actual = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DexamRegValue_t& v = values[i];
        std::memset(v.bytes, 0, sizeof v.bytes);
        uint64_t value = 0;
        switch (v.regNumber) {
        case kRegPc: value = pc_; break;
        case kRegA: value = a_; break;
        case kRegCycles: value = cycles_; break;
        case kRegFeatures: {
            const std::size_t from = std::size_t{16} * v.offset128;
            for (std::size_t b = 0; b < 16 && from + b < sizeof kFeatures; ++b) v.bytes[b] = kFeatures[from + b];
            ++*actual;
            continue;
        }
        default: return DEXAM_STATUS_IllegalArgument;
        }
        for (int b = 0; b < 8; ++b) v.bytes[b] = static_cast<uint8_t>(value >> (8 * b));
        ++*actual;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                          DexamMemSpaceInfo_t* spaces) {
    *actual = 0;
    for (uint32_t i = start; i < 2 && *actual < desired; ++i) {
        DexamMemSpaceInfo_t& m = spaces[(*actual)++];
        m = DexamMemSpaceInfo_t{};
        copyDexamText(m.memSpaceName, i == 0 ? "program" : "shadow");
        copyDexamText(m.description, i == 0 ? "Program memory" : "Shadow memory");
        m.memSpaceId = i;
        m.bitsPerMau = 8;
        m.maxAddress = (i == 0 ? kProgramSize : kShadowSize) - 1;
        m.isProgramMemory = i == 0;
        m.endianness = 1;
        m.dwarfMemSpaceId = i == 0 ? 0xFFFFFFFFu : 7;
    }
    return DEXAM_STATUS_OK;
}

std::vector<uint8_t>* TestCore::space(uint32_t id) {
    return id == 0 ? &program_ : id == 1 ? &shadow_ : nullptr;
}

// Accesses past the end of a space transfer what fits and report the
// shorter count.
DexamReturn_t TestCore::DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                      uint32_t* actual, uint8_t) {
    *actual = 0;
    std::vector<uint8_t>* mem = space(address.location.spaceId);
    if (mem == nullptr || unitSize != 1) return DEXAM_STATUS_IllegalArgument;
    const uint64_t at = address.location.addr;
    if (at > mem->size()) return DEXAM_STATUS_OK;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(units, mem->size() - at));
    std::copy_n(data, n, mem->begin() + static_cast<std::ptrdiff_t>(at));
    *actual = n;
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                     uint32_t* actual, uint8_t) {
    *actual = 0;
    std::vector<uint8_t>* mem = space(address.location.spaceId);
    if (mem == nullptr || unitSize != 1) return DEXAM_STATUS_IllegalArgument;
    const uint64_t at = address.location.addr;
    if (at > mem->size()) return DEXAM_STATUS_OK;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(units, mem->size() - at));
    std::copy_n(mem->begin() + static_cast<std::ptrdiff_t>(at), n, data);
    *actual = n;
    return DEXAM_STATUS_OK;
}

DexamReturn_t TestCore::DexamBptSet(const DexamBptRequest_t* request, uint32_t* bptNumber) {
    if (request->address.location.spaceId != 0 || request->address.location.addr >= kProgramSize)
        return DEXAM_STATUS_IllegalArgument;
    const uint32_t at = static_cast<uint32_t>(request->address.location.addr);
    breakpoints_[at] = nextBreakpoint_;
    *bptNumber = nextBreakpoint_++;
    return DEXAM_STATUS_OK;
}

namespace {

struct State {
    uint32_t pc;
    uint8_t a;
    uint64_t cycles;
    uint64_t instructions;
};

bool writeAll(cp::StreamInterface* s, uint32_t h, const void* data, std::size_t n) {
    return s->writeBuf(h, data, static_cast<uint32_t>(n)) == static_cast<int32_t>(n);
}

bool readAll(cp::StreamInterface* s, uint32_t h, void* data, std::size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const int32_t got = s->readBuf(h, p, static_cast<uint32_t>(n));
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool TestCore::save(cp::StreamInterface* streams) {
    const uint32_t h = streams->openStream("state", 1);
    if (h == cp::StreamInterface::kInvalidHandle) return false;
    const State st{pc_, a_, cycles_.load(), instructions_.load()};
    const bool ok = writeAll(streams, h, &st, sizeof st) && writeAll(streams, h, program_.data(), program_.size()) &&
                    writeAll(streams, h, shadow_.data(), shadow_.size());
    streams->closeStream(h);
    return ok;
}

bool TestCore::restore(cp::StreamInterface* streams) {
    const uint32_t h = streams->openStream("state", 0);
    if (h == cp::StreamInterface::kInvalidHandle) return false;
    State st{};
    std::vector<uint8_t> program(kProgramSize), shadow(kShadowSize);
    const bool ok = readAll(streams, h, &st, sizeof st) && readAll(streams, h, program.data(), program.size()) &&
                    readAll(streams, h, shadow.data(), shadow.size()) && st.pc < kProgramSize;
    streams->closeStream(h);
    if (!ok) return false;
    pc_ = st.pc;
    a_ = st.a;
    cycles_ = st.cycles;
    instructions_ = st.instructions;
    program_.swap(program);
    shadow_.swap(shadow);
    return true;
}

TestBoard::TestBoard(const std::string& name, kestel::SimulationContext* context) : Component(name, context) {
    static const char* const kPlain[] = {"", "ram", "uart0"};
    for (const char* suffix : kPlain) {
        targets_.push_back(std::make_unique<PlainTarget>());
        registerDexamInterface(suffix, targets_.back().get(), false);
    }
    core_ = std::make_unique<TestCore>(context);
    registerDexamInterface("cpu0", static_cast<Dexam*>(core_.get()), false);
}

TestBoard::~TestBoard() = default;

}  // namespace frontend_test
