// The generic Dexam view against a fake engine: ports, callbacks, breakpoints,
// execution control, bypass commands and the hop to the simulation thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/component_base.h"
#include "framework/dexam_base.h"

using namespace kestel;
using namespace veyapi;

namespace {

std::vector<std::string> behaviourNames(const Port& port) {
    std::vector<std::string> names;
    for (const auto& [name, connector] : port.behaviours()) names.push_back(name);
    return names;
}

TEST(DexamBasePorts, EachPortCarriesItsBehaviours) {
    DexamExecutionControlProtocolWright exec;
    SimExecutionControlProtocolWright sim;
    DexamProtocol dexam;
    UserDexamImplementationProtocol user;
    struct Case {
        const Port* port;
        std::vector<std::string> names;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const Case cases[] = {
        {&exec, {"run", "runIfStopped", "stepCycle", "stop", "reset", "getSystemProperty", "getTargetInfo", "getExecMode",
                 "lockSimState", "releaseSimState", "runRunnable", "getProxyingOK", "callbackModeChangeRun",
                 "callbackModeChangeStop", "callbackReset", "callbackKillInterface", "callbackMessage"}},
        {&sim, {"stop", "stopAndFatalError", "simShutdown", "simMessage", "simKilled", "getGlobalInterface"}},
        {&dexam, {"GetParameters", "GetParameterInfo", "GetParameterValues", "SetParameters", "GetInstructionCount",
                  "GetCycleCount", "LoadApplicationFile", "GetProperty", "GetApplicationsAndCommandLineParams",
                  "simShutdown", "dexamRefresh"}},
        {&user, {"DexamBptGetList", "DexamBptRead", "DexamBptSet", "DexamBptClear", "DexamBptConfigure",
                 "DexamModifyTargetFeatures", "DexamGetDisassembler", "DexamExecSingleStep", "callbackModeChange",
                 "DexamGetInstructionCount", "DexamGetCycleCount"}},
    };
    for (const Case& c : cases) EXPECT_EQ(behaviourNames(*c.port), sorted(c.names));
}

// The engine's side: its own ports of the same protocols, and a simulation
// thread that runs the runnables it is handed.
struct FakeEngine : Component {
    DexamExecutionControlProtocolWright dexamExec;
    SimExecutionControlProtocolWright simExec;
    uint32_t mode = DEXAM_EXECMODE_Stop;
    bool proxying = false;
    DexamReturn_t runResult = DEXAM_STATUS_OK;
    std::string calls;
    std::thread::id simThread;

    FakeEngine() : Component("engine", nullptr) {
        publishPeerPort("dexamExec", &dexamExec);
        publishPeerPort("simExec", &simExec);
        dexamExec.run.bindMember<&FakeEngine::run>(this);
        dexamExec.stop.bindMember<&FakeEngine::stop>(this);
        dexamExec.reset.bindMember<&FakeEngine::reset>(this);
        dexamExec.stepCycle.bindMember<&FakeEngine::stepCycle>(this);
        dexamExec.getExecMode.bindMember<&FakeEngine::getExecMode>(this);
        dexamExec.getProxyingOK.bindMember<&FakeEngine::getProxyingOK>(this);
        dexamExec.runRunnable.bindMember<&FakeEngine::runRunnable>(this);
        dexamExec.getSystemProperty.bindMember<&FakeEngine::getSystemProperty>(this);
    }
    DexamReturn_t run() { calls += "run "; return runResult; }
    DexamReturn_t stop() { calls += "stop "; return DEXAM_STATUS_OK; }
    DexamReturn_t reset(int32_t level) { calls += "reset" + std::to_string(level) + " "; return DEXAM_STATUS_OK; }
    DexamReturn_t stepCycle(uint64_t n) { calls += "stepCycle" + std::to_string(n) + " "; return DEXAM_STATUS_OK; }
    uint32_t getExecMode() { return mode; }
    bool getProxyingOK() { return proxying; }
    std::string getSystemProperty(const std::string& name) { return "sys:" + name; }
    // Like the engine's, a runnable handed over on the simulation thread runs at once.
    DexamReturn_t runRunnable(Runnable* r) {
        if (std::this_thread::get_id() == simThread) {
            r->run();
            return DEXAM_STATUS_OK;
        }
        std::thread t([&] {
            simThread = std::this_thread::get_id();
            r->run();
        });
        t.join();
        return DEXAM_STATUS_OK;
    }
};

// A debugger that writes every callback it receives into a trace.
struct Debugger : DexamCallbackObj {
    std::string trace;
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { trace += "open "; return 7; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override { trace += "input "; }
    void appliOutput(uint32_t s, uint32_t n, uint32_t* a, const char* b) override {
        trace += "out" + std::to_string(s) + ":" + std::string(b, n) + " ";
        *a = n;
    }
    DexamReturn_t appliClose(uint32_t) override { return DEXAM_STATUS_OK; }
    void doString(const char* t) override { trace += std::string("str:") + t + " "; }
    void modeChange(uint32_t m, uint32_t b) override { trace += "mode" + std::to_string(m) + "/" + std::to_string(b) + " "; }
    void reset(uint32_t) override { trace += "reset "; }
    void cycleTick() override {}
    void killInterface() override { trace += "kill "; }
    DexamReturn_t bypass(uint32_t, const char*, uint32_t, char*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return DEXAM_STATUS_OK; }
    void refresh(uint32_t r) override { trace += "refresh" + std::to_string(r) + " "; }
};

std::vector<uint8_t> flags(std::initializer_list<std::size_t> on) {
    std::vector<uint8_t> f(16, 0);
    for (std::size_t i : on) f[i] = 1;
    return f;
}
const auto kAll = flags({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13});

// A target with one 4 KiB memory space and a 32-bit PC register, bound to a fake engine.
struct Target : DexamBase {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x1000, 0);
    uint32_t pc = 0x100;
    std::thread::id accessThread;

    explicit Target(ComponentBase* engine) : DexamBase("top.cpu", nullptr, engine) {
        AddMemorySpace("mem", "mem", 0, 8, 0xFFF, 0, true, false, false);
        setSpaceBreakpoints(0, true, true);
        MemoryBlock* b = AddMemoryBlock(0, "ram", "ram", 0xFFFF, 0, 0xFFF, 0, DEXAM_MEM_ReadWrite);
        b->accessor.object = this;
        b->accessor.read = [](void* o, uint32_t, uint32_t, uint64_t off, uint32_t units, uint32_t bpu, uint8_t* d, bool) {
            auto* t = static_cast<Target*>(o);
            t->accessThread = std::this_thread::get_id();
            std::memcpy(d, t->ram.data() + off, std::size_t{units} * bpu);
            return 0;
        };
        RegisterDescription pcd;
        pcd.group = "Core";
        pcd.name = "PC";
        pcd.regNumber = 5;
        pcd.readBreakpoint = pcd.writeBreakpoint = true;
        pcd.dwarfIndex = 7;
        RegisterAccessor a;
        a.object = this;
        a.read = [](void* o, uint32_t, uint8_t* bytes, std::size_t, bool) {
            auto* t = static_cast<Target*>(o);
            t->accessThread = std::this_thread::get_id();
            std::memcpy(bytes, &t->pc, 4);
            return 0;
        };
        a.write = [](void* o, uint32_t, const uint8_t* bytes, std::size_t, bool) {
            auto* t = static_cast<Target*>(o);
            t->accessThread = std::this_thread::get_id();
            std::memcpy(&t->pc, bytes, 4);
            return 0;
        };
        AddRegister(pcd, a);
        features().nPCRegNum = 5;
        features().handledBreakpoints = DEXAM_TARGET_FEATURE_BPT_PROGRAM | DEXAM_TARGET_FEATURE_BPT_MEMORY |
                                        DEXAM_TARGET_FEATURE_BPT_REGISTER | DEXAM_TARGET_FEATURE_BPT_PROGRAM_RANGE |
                                        DEXAM_TARGET_FEATURE_BPT_EXCEPTION;
    }
};

TEST(DexamBaseSetUp, FreshViewAndInterfaces) {
    DexamBase base("x", nullptr);
    DexamTargetFeatures_t f{};
    ASSERT_EQ(base.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_STREQ(f.targetName, "Dexam");
    EXPECT_STREQ(f.targetVersion, "1.0");
    EXPECT_EQ(f.nrResetLevels, 1u);
    EXPECT_EQ(f.nrExecModes, 6u);
    EXPECT_EQ(f.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(base.ObtainInterface("veyapi.Dexam2", 0, nullptr), &base);
    EXPECT_NE(base.ObtainInterface("veyapi.SDexam2", 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(base.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '3' of interface 'ComponentTraceInterface1' requested than available (2).\n"
              "You need a newer release of the model to work with this trace plugin.\n");

    DexamExecMode_t modes[8];
    uint32_t n = 0;
    ASSERT_EQ(base.DexamExecGetModes(4, 8, &n, modes), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(modes[1].name, "ResetDone");
    EXPECT_EQ(modes[1].number, 5u);
}

TEST(DexamBaseErrors, LastErrorIsPrefixedTerminatedAndEmptiedOnRead) {
    DexamBase base("x", nullptr);
    base.SetLastError("code %d", 42);  // "Error in Dexam: code 42": 23 characters
    char text[8];
    std::memset(text, 'z', sizeof text);
    uint32_t n = 99;
    ASSERT_EQ(base.DexamXfaceGetError(5, &n, text), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(text, "Erro");
    ASSERT_EQ(base.DexamXfaceGetError(sizeof text, &n, text), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(base.DexamXfaceGetError(4, nullptr, text), DEXAM_STATUS_IllegalArgument);
}

TEST(DexamBaseCallbacks, AttachDetachAndDispatchRules) {
    FakeEngine engine;
    Target t(&engine);
    Debugger a, b;
    EXPECT_EQ(t.DexamXfaceAddCallback(&a, nullptr), DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(t.DexamXfaceRemoveCallback(nullptr), DEXAM_STATUS_ArgNotSupported);
    ASSERT_EQ(t.DexamXfaceAddCallback(&a, flags({2}).data()), DEXAM_STATUS_OK);
    ASSERT_EQ(t.DexamXfaceAddCallback(&a, kAll.data()), DEXAM_STATUS_OK);  // same debugger: flags replaced
    ASSERT_EQ(t.DexamXfaceAddCallback(&b, flags({4, 5, 13}).data()), DEXAM_STATUS_OK);
    EXPECT_EQ(t.callbackObj().size(), 2u);

    uint32_t count = 0;
    t.callbackObj().appliOutput(3, 2, &count, "no");  // only streams 1 and 2 pass
    t.callbackObj().appliOutput(1, 2, &count, "hi");
    EXPECT_EQ(t.callbackObj().appliOpen("f", "r"), 7u);
    EXPECT_EQ(a.trace, "out1:hi open ");
    EXPECT_EQ(b.trace, "");

    // The engine reaches the view through its own ports.
    a.trace.clear();
    engine.dexamExec.callbackModeChangeRun();
    engine.dexamExec.callbackReset(0);
    engine.dexamExec.callbackMessage("hello");
    engine.dexamExec.callbackKillInterface();
    EXPECT_EQ(a.trace, "mode1/0 mode5/0 str:hello kill ");
    EXPECT_EQ(b.trace, "mode1/0 mode5/0 str:hello ");

    // A refresh reaches the debuggers only while the target is stopped.
    a.trace.clear();
    engine.mode = DEXAM_EXECMODE_Run;
    t.dexamRefresh(DEXAM_REFRESH_REASON_MEMORY);
    engine.mode = DEXAM_EXECMODE_Stop;
    t.dexamRefresh(DEXAM_REFRESH_REASON_REGISTERS);
    EXPECT_EQ(a.trace, "refresh2 ");

    ASSERT_EQ(t.DexamXfaceRemoveCallback(&a), DEXAM_STATUS_OK);
    EXPECT_EQ(t.DexamXfaceRemoveCallback(&a), DEXAM_STATUS_IllegalArgument);
    // With no debugger taking output, text debuggers see it.
    t.callbackObj().appliOutput(2, 3, &count, "abc");
    EXPECT_EQ(count, 3u);
    EXPECT_NE(b.trace.find("str:abc "), std::string::npos);
}

TEST(DexamBaseExecution, RunStopResetAndStepAgainstTheEngine) {
    FakeEngine engine;
    Target t(&engine);
    EXPECT_EQ(t.DexamExecContinue(), DEXAM_STATUS_OK);
    engine.mode = DEXAM_EXECMODE_Run;
    EXPECT_EQ(t.DexamExecContinue(), DEXAM_STATUS_TargetBusy);
    EXPECT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_TargetBusy);
    EXPECT_EQ(t.DexamExecSetMode(DEXAM_EXECMODE_Stop), DEXAM_STATUS_OK);
    engine.mode = DEXAM_EXECMODE_Stop;
    EXPECT_EQ(t.DexamExecReset(1), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(t.DexamExecReset(0), DEXAM_STATUS_OK);
    EXPECT_EQ(t.DexamExecSingleStep(1, 0, 1), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(t.DexamExecSingleStep(2, 0, 0), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(t.DexamExecSingleStep(300, 1, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(engine.calls, "run stop reset0 stepCycle300 ");

    // Instruction steps through the internal step breakpoint, more than once.
    Debugger d;
    t.DexamXfaceAddCallback(&d, kAll.data());
    for (int step = 0; step < 3; ++step) {
        engine.calls.clear();
        ASSERT_EQ(t.DexamExecSingleStep(0, 0, 0), DEXAM_STATUS_OK) << step;
        EXPECT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_TargetBusy) << "a step is pending";
        DexamBptDescription_t list[4];
        uint32_t n = 0;
        ASSERT_EQ(t.DexamBptGetList(0, 4, &n, list), DEXAM_STATUS_OK);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(list[0].bptInfo.type, uint32_t{DEXAM_BPT_INST_STEP});
        EXPECT_EQ(list[0].bptInfo.address.location.addr, 0x100u);
        d.trace.clear();
        t.callbackBreakpointHit(list[0].bptNumber);  // the component stops on it
        t.callbackModeChangeStop();
        EXPECT_EQ(d.trace, "mode0/0 ") << "a step hit is no Bpt mode change";
        EXPECT_EQ(engine.calls, "run ");
    }
    // A step whose run fails leaves nothing pending behind it.
    engine.runResult = DEXAM_STATUS_GeneralError;
    EXPECT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_GeneralError);
    engine.runResult = DEXAM_STATUS_OK;
    EXPECT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_OK);
}

// A generated adapter whose table names the PC's memory space.
struct TableTarget : DexamBase {
    uint32_t pc = 0x200;
    uint32_t space = 3;
    explicit TableTarget(ComponentBase* engine) : DexamBase("top.core", nullptr, engine) {
        RegisterDescription regs[2];
        regs[0].name = "PC";
        regs[0].regNumber = 0;
        regs[1].name = "PC_MEMSPACE";
        regs[1].regNumber = 1;
        RegisterAccessFunctions table[2];
        table[0].value = &pc;
        table[1].value = &space;
        regs[0].hasAccessTable = regs[1].hasAccessTable = true;
        construct({regs, 2, table});
        features().nPCRegNum = 0;
    }
};

TEST(DexamBaseExecution, AStepBreakpointLiesInThePcSpaceAndAResetForgetsThePcWrite) {
    FakeEngine engine;
    TableTarget t(&engine);
    auto stepSpace = [&] {
        EXPECT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_OK);
        DexamBptDescription_t list[2];
        uint32_t n = 0;
        EXPECT_EQ(t.DexamBptGetList(0, 2, &n, list), DEXAM_STATUS_OK);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(list[0].bptInfo.address.location.addr, 0x200u);
        t.callbackBreakpointHit(list[0].bptNumber);
        t.callbackModeChangeStop();
        return list[0].bptInfo.address.location.spaceId;
    };
    EXPECT_EQ(stepSpace(), 3u) << "the space the PC_MEMSPACE register names";
    // The step's PC read queried the features, which forgets the register.
    EXPECT_EQ(t.pcMemSpaceRegister(), -1);
    EXPECT_EQ(stepSpace(), 0u);

    DexamRegValue_t pc{};
    pc.bytes[0] = 0x40;
    uint32_t n = 0;
    ASSERT_EQ(t.DexamRegWrite(1, &pc, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(t.lastPcWrite().pc, 0x40);
    EXPECT_EQ(t.lastPcWrite().cycles, -2) << "the target counts no cycles";
    ASSERT_EQ(t.DexamExecReset(0), DEXAM_STATUS_OK);
    EXPECT_EQ(t.lastPcWrite().pc, -1);
    EXPECT_EQ(t.lastPcWrite().cycles, -2);
}

TEST(DexamBaseExecution, CountedStepsEndAtTheStopAndAClearedStepBreakpointEndsItsStep) {
    FakeEngine engine;
    Target t(&engine);
    uint64_t instructions = 40;
    t.dexamProtocolPort().GetInstructionCount.bind(&instructions, [](void* c, uint64_t& n) {
        n = *static_cast<uint64_t*>(c);
        return DEXAM_STATUS_OK;
    });
    for (int step = 0; step < 2; ++step) {
        engine.calls.clear();
        ASSERT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_OK) << step;
        EXPECT_EQ(t.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_TargetBusy) << step;
        DexamBptDescription_t list[2];
        uint32_t n = 9;
        ASSERT_EQ(t.DexamBptGetList(0, 2, &n, list), DEXAM_STATUS_OK);
        EXPECT_EQ(n, 0u) << "a counted step plants no breakpoint";
        ++instructions;
        t.callbackModeChangeStop();  // the component stopped after one instruction
        EXPECT_EQ(engine.calls, "run ");
    }

    Target u(&engine);
    ASSERT_EQ(u.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_OK);
    DexamBptDescription_t list[2];
    uint32_t n = 0;
    ASSERT_EQ(u.DexamBptGetList(0, 2, &n, list), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(u.DexamBptClear(list[0].bptNumber), DEXAM_STATUS_OK);
    EXPECT_EQ(u.DexamExecSingleStep(1, 0, 0), DEXAM_STATUS_OK) << "the debugger ended the step";
}

TEST(DexamBaseExecution, TheDisassemblerIsTheComponentsWhenItOffersOne) {
    DexamBase base("core", nullptr);
    EXPECT_EQ(base.DexamGetDisassembler(), nullptr);
    struct Disassembler : DexamDisassembler {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    } disassembler;
    base.implementationPort().DexamGetDisassembler.bind(&disassembler, [](void* d) {
        return static_cast<DexamDisassembler*>(static_cast<Disassembler*>(d));
    });
    EXPECT_EQ(base.DexamGetDisassembler(), static_cast<CAInterface*>(&disassembler));
}

TEST(DexamBaseExecution, CallsThatReachNothingAreFailures) {
    DexamBase base("lonely", nullptr);
    struct Case {
        const char* what;
        std::function<DexamReturn_t()> call;
        DexamReturn_t status;
    };
    uint32_t mode = 0;
    const Case cases[] = {
        {"run", [&] { return base.DexamExecContinue(); }, DEXAM_STATUS_GeneralError},
        {"stop", [&] { return base.DexamExecStop(); }, DEXAM_STATUS_GeneralError},
        {"reset", [&] { return base.DexamExecReset(0); }, DEXAM_STATUS_GeneralError},
        {"stepCycle", [&] { return base.DexamExecSingleStep(1, 1, 0); }, DEXAM_STATUS_GeneralError},
        {"run", [&] { return base.DexamExecSingleStep(1, 0, 0); }, DEXAM_STATUS_GeneralError},
        {nullptr, [&] { return base.DexamExecGetMode(&mode); }, DEXAM_STATUS_CmdNotSupported},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.status) << (c.what ? c.what : "getExecMode");
        if (c.what) {
            EXPECT_EQ(base.lastError(),
                      std::string("Error in Dexam: The simulation does not implement '") + c.what + "' for 'lonely'.");
        }
    }
}

// Memory and registers change on the simulation thread while the target
// runs: a debugger's access made on another thread runs there.
TEST(DexamBaseMemory, MemoryAndRegisterAccessesHopToTheSimulationThreadWhenTheEngineAsks) {
    FakeEngine engine;
    Target t(&engine);
    t.ram[0x10] = 0xAB;
    t.pc = 0x124;
    struct Case {
        const char* name;
        std::function<DexamReturn_t()> access;
        std::function<bool()> done;
    };
    uint8_t byte = 0;
    DexamRegValue_t value{};
    const Case cases[] = {
        {"memory read",
         [&] {
             DexamAddress_t at{};
             at.location.addr = 0x10;
             uint32_t n = 0;
             byte = 0;
             return t.DexamMemRead(at, 1, 1, &byte, &n, 0);
         },
         [&] { return byte == 0xAB; }},
        {"register read",
         [&] {
             value = DexamRegValue_t{};
             value.regNumber = 5;
             uint32_t n = 0;
             return t.DexamRegRead(1, &value, &n, 0);
         },
         [&] { return value.bytes[0] == 0x24 && value.bytes[1] == 0x01; }},
        {"register write",
         [&] {
             t.pc = 0;
             DexamRegValue_t v{};
             v.regNumber = 5;
             v.bytes[1] = 0x02;
             uint32_t n = 0;
             return t.DexamRegWrite(1, &v, &n, 0);
         },
         [&] { return t.pc == 0x200; }},
    };
    for (const Case& c : cases) {
        engine.proxying = false;
        t.accessThread = {};
        ASSERT_EQ(c.access(), DEXAM_STATUS_OK) << c.name;
        EXPECT_TRUE(c.done()) << c.name;
        EXPECT_EQ(t.accessThread, std::this_thread::get_id()) << c.name;
        engine.proxying = true;
        engine.simThread = {};
        t.accessThread = {};
        ASSERT_EQ(c.access(), DEXAM_STATUS_OK) << c.name;
        EXPECT_TRUE(c.done()) << c.name;
        EXPECT_EQ(t.accessThread, engine.simThread) << c.name;
        EXPECT_NE(t.accessThread, std::this_thread::get_id()) << c.name;
    }
}

DexamBptRequest_t request(uint32_t type, uint64_t addr = 0x20, uint8_t trigger = 0) {
    DexamBptRequest_t r{};
    r.type = type;
    r.address.location.addr = addr;
    r.enabled = 1;
    r.triggerType = trigger;
    r.regNumber = 5;
    return r;
}

TEST(DexamBaseBreakpoints, RefusalsNameTheirReason) {
    FakeEngine engine;
    Target t(&engine);
    struct Case {
        DexamBptRequest_t req;
        DexamReturn_t status;
        const char* error;  // after "Error in Dexam: DexamBptSet(): "; null: no text
    };
    auto withCondition = [](DexamBptRequest_t r, uint32_t op, const char* text) {
        r.formalCondition.conditionOperator = op;
        r.useFormalCondition = op != 0;
        copyDexamText(r.conditions, text);
        return r;
    };
    auto inSpace = [](DexamBptRequest_t r, uint32_t space) {
        r.address.location.spaceId = space;
        return r;
    };
    auto ranged = [](DexamBptRequest_t r, uint64_t size) {
        r.sizeOfAddressRange = size;
        return r;
    };
    const Case cases[] = {
        {request(DEXAM_BPT_MEMORY), DEXAM_STATUS_IllegalArgument,
         "No trigger type bit set in 'triggerType' for breakpoint of type 'DEXAM_BPT_MEMORY'."},
        {request(DEXAM_BPT_MEMORY, 0x20, 9), DEXAM_STATUS_IllegalArgument,
         "Unsupported trigger type bit set in 'triggerType' for breakpoint of type 'DEXAM_BPT_MEMORY'."},
        {request(6), DEXAM_STATUS_IllegalArgument, "Unknown and unsupported breakpoint type '6'."},
        {request(DEXAM_BPT_USER_DEFINED), DEXAM_STATUS_IllegalArgument,
         "Unknown and unsupported breakpoint type '32768'."},
        {request(0xFFFFFFFFu), DEXAM_STATUS_IllegalArgument, "Unknown and unsupported breakpoint type '4294967295'."},
        {request(DEXAM_BPT_EXCEPTION), DEXAM_STATUS_ArgNotSupported,
         "Breakpoint type 'veyapi::DEXAM_BPT_EXCEPTION' is not supported."},
        {request(DEXAM_BPT_INST_STEP), DEXAM_STATUS_ArgNotSupported,
         "Breakpoints of type 'DEXAM_BPT_INST_STEP' are not supported in this model."},
        {withCondition(request(DEXAM_BPT_PROGRAM), DEXAM_BPT_COND_LESS_THAN_UNSIGNED, ""), DEXAM_STATUS_ArgNotSupported,
         "Unsupported condition operator set in 'formalCondition.conditionOperator'."},
        {inSpace(request(DEXAM_BPT_PROGRAM), 1), DEXAM_STATUS_GeneralError,
         "Cannot find memory space requested by breakpoint."},
        {request(DEXAM_BPT_PROGRAM, 0x1000), DEXAM_STATUS_GeneralError, "Breakpoint for invalid address requested."},
        {ranged(request(DEXAM_BPT_PROGRAM_RANGE, 0xFF0), 0x11), DEXAM_STATUS_GeneralError,
         "Breakpoint for invalid address requested."},
        {withCondition(request(DEXAM_BPT_PROGRAM), 0, "r0 == 1"), DEXAM_STATUS_ArgNotSupported,
         "Free form breakpoint conditions are not supported."},
    };
    uint32_t id = 77;
    for (const Case& c : cases) {
        t.SetLastError("untouched");
        EXPECT_EQ(t.DexamBptSet(&c.req, &id), c.status) << c.error;
        EXPECT_EQ(t.lastError(), std::string("Error in Dexam: DexamBptSet(): ") + c.error);
        EXPECT_EQ(id, 0u);
    }
    DexamBptDescription_t list[1];
    uint32_t n = 9;
    ASSERT_EQ(t.DexamBptGetList(0, 1, &n, list), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 0u) << "refusals keep nothing";
    const DexamBptRequest_t fits = ranged(request(DEXAM_BPT_PROGRAM_RANGE, 0xFF0), 0x10);
    EXPECT_EQ(t.DexamBptSet(&fits, &id), DEXAM_STATUS_OK);
    EXPECT_EQ(id, 1u) << "refusals take no id";
}

TEST(DexamBaseBreakpoints, IdsListsClearAndConfigure) {
    FakeEngine engine;
    Target t(&engine);
    Debugger d;
    t.DexamXfaceAddCallback(&d, kAll.data());
    t.ram[0x20] = 0x5A;
    uint32_t id = 0;
    const DexamBptRequest_t program = request(DEXAM_BPT_PROGRAM);
    ASSERT_EQ(t.DexamBptSet(&program, &id), DEXAM_STATUS_OK);
    EXPECT_EQ(id, 1u);
    DexamBptRequest_t reg = request(DEXAM_BPT_REGISTER, 0, DEXAM_BPT_TRIGGER_ON_WRITE);
    reg.temporary = 1;
    ASSERT_EQ(t.DexamBptSet(&reg, &id), DEXAM_STATUS_OK);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(d.trace, "refresh4 refresh4 ");
    ASSERT_EQ(t.DexamBptClear(1), DEXAM_STATUS_OK);
    const DexamBptRequest_t mem = request(DEXAM_BPT_MEMORY, 0x20, DEXAM_BPT_TRIGGER_ON_READ);
    ASSERT_EQ(t.DexamBptSet(&mem, &id), DEXAM_STATUS_OK);
    EXPECT_EQ(id, 3u) << "ids are not reused";
    ASSERT_EQ(t.DexamBptSet(&program, &id), DEXAM_STATUS_OK);

    // Listing order: program, register, memory.
    DexamBptDescription_t list[4];
    uint32_t n = 0;
    ASSERT_EQ(t.DexamBptGetList(1, 1, &n, list), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].bptNumber, 2u);
    ASSERT_EQ(t.DexamBptGetList(0, 4, &n, list), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(list[0].bptNumber, 4u);
    EXPECT_EQ(list[2].bptNumber, 3u);
    EXPECT_TRUE(list[0].bptInfo.useFormalCondition) << "an empty condition becomes unconditional";

    ASSERT_EQ(t.DexamBptConfigure(3, 7), DEXAM_STATUS_OK);
    ASSERT_EQ(t.DexamBptRead(3, &list[0]), DEXAM_STATUS_OK);
    EXPECT_EQ(list[0].bptInfo.enabled, 0u) << "anything but Enable disables";
    EXPECT_EQ(t.DexamBptConfigure(99, DEXAM_BPT_Enable), DEXAM_STATUS_GeneralError);
    EXPECT_EQ(t.lastError(), "Error in Dexam: DexamBptConfigure(): No breakpoint with id=99 found.");
    EXPECT_EQ(t.DexamBptRead(99, &list[0]), DEXAM_STATUS_ArgNotSupported);

    ASSERT_EQ(t.DexamBptClear(0xFFFFFFFFu), DEXAM_STATUS_OK);  // the temporary register breakpoint
    EXPECT_EQ(t.DexamBptClear(0xFFFFFFFFu), DEXAM_STATUS_GeneralError);
    ASSERT_EQ(t.DexamBptGetList(0, 4, &n, list), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 2u);

    d.trace.clear();
    t.callbackBreakpointHit(4);
    EXPECT_EQ(d.trace, "mode2/4 ");
}

TEST(DexamBaseBreakpoints, ABoundImplementationTakesEveryRequest) {
    FakeEngine engine;
    Target t(&engine);
    struct Impl {
        uint32_t seenType = 0;
        DexamReturn_t set(DexamBptRequest_t* r, uint32_t* id) {
            seenType = r->type;
            *id = 900;
            return DEXAM_STATUS_OK;
        }
    } impl;
    UserDexamImplementationProtocol component;
    component.DexamBptSet.bindMember<&Impl::set>(&impl);
    ASSERT_TRUE(t.implementationPort().connectTo(&component));
    const DexamBptRequest_t r = request(6);
    uint32_t id = 0;
    EXPECT_EQ(t.DexamBptSet(&r, &id), DEXAM_STATUS_OK);
    EXPECT_EQ(id, 900u);
    EXPECT_EQ(impl.seenType, 6u);
}

TEST(DexamBaseBypass, CommandTable) {
    FakeEngine engine;
    Target t(&engine);
    DexamProtocol component;
    struct Props {
        std::string loaded;
        DexamReturn_t get(const std::string& name, std::string& value) {
            value = name == "cpu_name" ? "Orvel-Q5" : "";
            return DEXAM_STATUS_OK;
        }
        void load(const std::string& file) { loaded = file; }
    } props;
    component.GetProperty.bindMember<&Props::get>(&props);
    component.LoadApplicationFile.bindMember<&Props::load>(&props);
    ASSERT_TRUE(t.dexamProtocolPort().connectTo(&component));
    struct Case {
        std::string command;
        uint32_t length;  // 0: the command's own length
        uint32_t responseLength;
        DexamReturn_t status;
        std::string response;
    };
    const Case cases[] = {
        {"GetProperty:cpu_name", 0, 64, DEXAM_STATUS_OK, "Orvel-Q5"},
        {"GetProperty:cpu_name", 0, 4, DEXAM_STATUS_BufferSize, "Orv"},
        {"getSystemProperty:ticks", 0, 64, DEXAM_STATUS_OK, "sys:ticks"},
        {std::string("GetDWARFIndexForRegNumber:0x5"), 0, 8, DEXAM_STATUS_OK, std::string("\x07\0\0\0\0", 5)},
        {"GetDWARFIndexForRegNumber:6", 0, 8, DEXAM_STATUS_ArgNotSupported, ""},
        {"GetDWARFIndexForRegNumber:05", 0, 4, DEXAM_STATUS_BufferSize, ""},
        {"GetProfiledRegs", 15, 64, DEXAM_STATUS_UnknownCommand, ""},
        {"GetProfiledRegs", 16, 64, DEXAM_STATUS_OK, std::string(4, '\0')},
        {"GetProfiledRegs", 16, 7, DEXAM_STATUS_BufferSize, ""},
        {"LoadApp", 0, 64, DEXAM_STATUS_UnknownCommand, ""},
        {"LoadApp:/tmp/a.elf", 0, 64, DEXAM_STATUS_OK, ""},
    };
    for (const Case& c : cases) {
        char response[64] = {};
        const uint32_t length = c.length ? c.length : static_cast<uint32_t>(c.command.size());
        EXPECT_EQ(t.DexamXfaceBypass(length, c.command.c_str(), c.responseLength, response), c.status) << c.command;
        if (c.status == DEXAM_STATUS_OK || c.status == DEXAM_STATUS_BufferSize) {
            EXPECT_EQ(std::string(response, c.response.size()), c.response) << c.command;
        }
    }
    EXPECT_EQ(props.loaded, "/tmp/a.elf");

    // With the engine asking for it, loading runs on the simulation thread.
    std::thread::id loadThread;
    struct Loader {
        std::thread::id* where;
        void load(const std::string&) { *where = std::this_thread::get_id(); }
    } loader{&loadThread};
    DexamProtocol other;
    other.LoadApplicationFile.bindMember<&Loader::load>(&loader);
    Target t2(&engine);
    ASSERT_TRUE(t2.dexamProtocolPort().connectTo(&other));
    engine.proxying = true;
    const char cmd[] = "LoadApp:/tmp/b.elf";
    EXPECT_EQ(t2.DexamXfaceBypass(sizeof cmd - 1, cmd, 0, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(loadThread, engine.simThread);
}

TEST(DexamBaseParameters, ARequestOfTheWrongTypeIsRefused) {
    struct Store {
        int64_t value = 0;
    } store;
    struct P : DexamBase {
        explicit P(Store* s) : DexamBase("p", nullptr) {
            DexamParameterInfo_t info{};
            info.id = 0x10000001;
            copyDexamText(info.name, "count");
            info.dataType = DEXAM_PARAM_INT;
            ParameterAccessor a;
            a.id = info.id;
            a.object = s;
            a.write = [](void* o, uint32_t, const int64_t* v) {
                static_cast<Store*>(o)->value = *v;
                return DEXAM_STATUS_OK;
            };
            SetParameterTables(&a, 1, &info, 1);
        }
    } p(&store);
    Debugger d;
    p.DexamXfaceAddCallback(&d, kAll.data());
    DexamParameterValue_t v{};
    v.parameterID = 0x10000001;
    v.dataType = DEXAM_PARAM_STRING;
    copyDexamText(v.stringValue, "5");
    DexamFactoryErrorMessage_t err{};
    EXPECT_EQ(p.DexamSetParameters(1, &v, &err), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(err.erroneousParameterId, 0x10000001u);
    EXPECT_EQ(d.trace, "");
    v.dataType = DEXAM_PARAM_INT;
    v.intValue = 5;
    EXPECT_EQ(p.DexamSetParameters(1, &v, &err), DEXAM_STATUS_OK);
    EXPECT_EQ(store.value, 5);
    EXPECT_EQ(d.trace, "refresh8 ");
    EXPECT_EQ(p.DexamSetParameters(0, nullptr, &err), DEXAM_STATUS_OK);
}

}  // namespace
