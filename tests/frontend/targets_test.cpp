// The target list, core groups and the checks of the command line's
// requests against the targets of a simulation.
#include "runner_fixture.h"

#include <gtest/gtest.h>

#include "framework/dexam_unsupported.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using frontend_test::TestRunner;
using namespace veyapi;

namespace {

// A core that loads by itself, leaving its PC at 0x100 plus its number, and
// records the PC writes it receives.
class FakeCore : public DexamUnsupported {
public:
    explicit FakeCore(uint32_t number) : number_(number) {}
    // Answers for the debug interface's name alone; a request for another interface gets null.
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == kDexamInterfaceName ? this : nullptr;
    }
    DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj*, const uint8_t*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* f) override {
        *f = DexamTargetFeatures_t{};
        // Announces register 9 as the program counter. The read and write below refuse every other
        // number, so a runner that ignored this feature would get IllegalArgument.
        f->nPCRegNum = 9;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t, uint8_t, const char*) override {
        loaded.push_back(file);
        // Each core's load leaves a different address, 0x102 for core 2 for example, so a test can
        // tell whose program counter was passed on to another core.
        pc = 0x100 + number_;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegRead(uint32_t, DexamRegValue_t* v, uint32_t* actual, uint8_t) override {
        if (v->regNumber != 9) return DEXAM_STATUS_IllegalArgument;
        // Lowest byte first: 0x102 is returned as 02 01 00 00. The write below reassembles the
        // value in the same order.
        for (int b = 0; b < 4; ++b) v->bytes[b] = static_cast<uint8_t>(pc >> (8 * b));
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegWrite(uint32_t, const DexamRegValue_t* v, uint32_t* actual, uint8_t) override {
        if (v->regNumber != 9) return DEXAM_STATUS_IllegalArgument;
        // The top byte is widened to unsigned first; as a plain int, a value of 0x80 or more
        // shifted by 24 would run into the sign bit.
        pc = v->bytes[0] | (v->bytes[1] << 8) | (v->bytes[2] << 16) | (uint32_t{v->bytes[3]} << 24);
        // Counted apart from the value, because a load changes pc as well: the count shows whether
        // the runner wrote the register itself.
        ++pcWrites;
        *actual = 1;
        return DEXAM_STATUS_OK;
    }

    std::vector<std::string> loaded;
    uint32_t pc = 0;
    int pcWrites = 0;

private:
    uint32_t number_;
};

// Answers like the engine's simulation: a start past the end is refused.
class FakeSimulation : public DexamSimulation {
public:
    explicit FakeSimulation(std::vector<std::pair<std::string, bool>> targets) {
        for (const auto& [name, software] : targets) {
            DexamTargetInfo_t t{};
            // The ID is the target's index, taken before the push. GetTarget relies on this to
            // index cores, and the same number sets the address a load leaves.
            t.id = static_cast<uint32_t>(infos.size());
            copyDexamText(t.instanceName, name);
            copyDexamText(t.targetName, "T");
            t.executesSoftware = software;
            infos.push_back(t);
            cores.push_back(std::make_unique<FakeCore>(t.id));
        }
    }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release(bool) override {}
    void AddSimulationCallback(DexamSimulationCallback*) override {}
    void RemoveSimulationCallback(DexamSimulationCallback*) override {}
    DexamReturn_t GetTargetInfos(uint32_t start, uint32_t desired, DexamTargetInfo_t* out, uint32_t* actual) override {
        // Recorded before the range check, so a refused request appears in the list too.
        calls.push_back(start);
        *actual = 0;
        // This also refuses the very first request when there are no targets, which is how an
        // empty simulation comes to fail.
        if (start >= infos.size()) return DEXAM_STATUS_IllegalArgument;
        for (uint32_t i = start; i < infos.size() && *actual < desired; ++i) out[(*actual)++] = infos[i];
        return DEXAM_STATUS_OK;
    }
    Dexam* GetTarget(uint32_t id) override { return id < cores.size() ? cores[id].get() : nullptr; }
    void AddErrorCallback(DexamErrorCallback*) override {}

    std::vector<DexamTargetInfo_t> infos;
    std::vector<std::unique_ptr<FakeCore>> cores;
    std::vector<uint32_t> calls;
};

// The names c0, c1 and so on hold no dot, and each target runs software.
std::vector<std::pair<std::string, bool>> cores(std::size_t n) {
    std::vector<std::pair<std::string, bool>> t;
    for (std::size_t i = 0; i < n; ++i) t.emplace_back("c" + std::to_string(i), true);
    return t;
}

// Checks how the runner pages through the target list. A short block ends it: 1001 targets take
// requests at 0, 500 and 1000, the last returning one entry. A full block says nothing about the
// end, so exactly 500 targets need a second request at 500. That one is refused, and the refusal
// counts as the end of the list; the same answer to the first request is an error.
TEST(CollectTargetInfos, BlocksOf500AndTheirEnd) {
    struct Row {
        std::size_t targets;
        std::vector<uint32_t> calls;
        bool ok;
        std::string err;
    };
    const Row rows[] = {
        {1, {0}, true, ""},
        {499, {0}, true, ""},
        {500, {0, 500}, true, ""},
        {1001, {0, 500, 1000}, true, ""},
        {0, {0}, false, "Error: GetTargetInfos() failed: status != DEXAM_STATUS_OK\n"},
    };
    for (const Row& r : rows) {
        TestRunner runner;
        FakeSimulation simulation(cores(r.targets));
        runner.simulation_ = &simulation;
        testing::internal::CaptureStderr();
        EXPECT_EQ(runner.collectTargetInfos(), r.ok) << r.targets;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.targets;
        EXPECT_EQ(simulation.calls, r.calls) << r.targets;
        // After a failure the runner must hold no targets at all.
        EXPECT_EQ(runner.targets_.size(), r.ok ? r.targets : 0u) << r.targets;
        // The simulation is declared after the runner and so is destroyed first. Clearing the
        // pointer keeps the runner from holding a dangling one when its own destructor runs.
        runner.simulation_ = nullptr;
    }
}

// Cores share a group up to their last "."; requests without an instance
// are refused only where more than one group could be meant.
TEST(SelectTargets, CoreGroupsDecideWhatAnEmptySelectorNames) {
    const std::string app = "/tmp/frontend_targets_test_app.elf";
    std::FILE* f = std::fopen(app.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, bool>> targets;
        std::vector<std::string> words;
        bool ok;
        std::string selected;  // when ok
        std::string err;
    };
    // In one_cluster both cores share the prefix sys.cluster, so requests without an instance are
    // accepted and the first core is selected. In two_groups the names have no dot, so each core
    // is a group of its own and all five requests are refused. The messages come in a fixed order
    // (application, data, dump, break, start), although the words give -b and --start before
    // --dump. Without a core, data and dumps still work and the first target is selected.
    const Row rows[] = {
        {"one_cluster", {{"sys.cluster.cpu0", true}, {"sys.cluster.cpu1", true}, {"mem", false}},
         {"-a", app, "-b", "0x10", "--start", "0x0", "--dump", "d.bin@0x0,4"}, true, "sys.cluster.cpu0", ""},
        {"two_groups", {{"cpu0", true}, {"cpu1", true}},
         {"-a", app, "--data", app + "@0x0", "-b", "0x10", "--start", "0x0", "--dump", "d.bin@0x0,4"}, false, "",
         "--application: model has multiple cores. To load application into an instance use option '-a "
         "INST=FILE'\n"
         "--data: model has multiple cores. To load data into an instance use option '--data "
         "INST=FILE@[MemSpace:]ADDRESS'\n"
         "--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory\n"
         "--break: model has multiple cores. To set a breakpoint into a specific core instance use option "
         "'-b INST=ADDRESS'\n"
         "--start: model has multiple cores. To set initial PC for a specific core instance use option "
         "'--start INST=ADDRESS'\n"},
        {"two_groups_named", {{"cpu0", true}, {"cpu1", true}},
         {"-a", "cpu1=" + app, "-b", "cpu1=0x10", "--start", "cpu*=0x0"}, true, "cpu0", ""},
        {"no_core", {{"mem", false}, {"uart", false}}, {"--data", app + "@0x0", "--dump", "d.bin@0x0,4"}, true, "mem",
         ""},
        {"no_core_refuses", {{"mem", false}}, {"-a", app, "-b", "0x10", "--start", "0x0", "--data", "mem=" + app + "@0"},
         false, "",
         "--application: model has no core to load applications\n--break: model has no core to set breakpoint\n"
         "--start: model has no core to set breakpoint\n"},
        {"data_into_a_target_that_runs_no_software", {{"cpu0", true}, {"mem", false}},
         {"--data", "mem=" + app + "@0", "-a", "mem=" + app}, false, "",
         "--application: target instance 'mem' for command line application '" + app +
             "' cannot execute software\n"},
    };
    for (const Row& r : rows) {
        TestRunner runner;
        ASSERT_TRUE(runner.parse(r.words)) << r.name;
        FakeSimulation simulation(r.targets);
        runner.simulation_ = &simulation;
        // The selection works on the collected list, so this has to come first. It also runs
        // before the capture starts, which leaves in the captured text just what selectTargets
        // prints.
        ASSERT_TRUE(runner.collectTargetInfos()) << r.name;
        testing::internal::CaptureStderr();
        EXPECT_EQ(runner.selectTargets(), r.ok) << r.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.name;
        // Compared for refused rows too. Their expected name is empty, so a refusal must leave no
        // target selected.
        EXPECT_EQ(runner.selectedTarget_, r.selected) << r.name;
        runner.simulation_ = nullptr;
    }
    std::remove(app.c_str());
}

// One application for the cores of one component is loaded once; the
// other cores start where the load left the first.
TEST(LoadApplication, OncePerComponentAndThePcForTheRest) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, bool>> targets;
        std::string selector;
        std::vector<int> loads;   // per target
        std::vector<int> writes;  // per target
        std::vector<uint32_t> pcs;
    };
    // In two_clusters the pattern matches three cores under two parents. a.cpu0 is loaded and
    // stops at 0x100, a.cpu1 gets that value by one register write, and b.cpu0 is loaded
    // separately, ending at 0x102 because its number is 2. In single_core the core that was not
    // selected keeps its initial 0, with no load and no write.
    const Row rows[] = {
        {"one_cluster", {{"sys.cluster.cpu0", true}, {"sys.cluster.cpu1", true}}, "", {1, 0}, {0, 1}, {0x100, 0x100}},
        {"two_clusters", {{"a.cpu0", true}, {"a.cpu1", true}, {"b.cpu0", true}}, "*.cpu*", {1, 0, 1}, {0, 1, 0},
         {0x100, 0x100, 0x102}},
        {"single_core", {{"cpu0", true}, {"cpu1", true}}, "cpu1", {0, 1}, {0, 0}, {0, 0x101}},
        // Cores without a parent are loaded one by one.
        {"no_parent", {{"cpu0", true}, {"cpu1", true}}, "cpu*", {1, 1}, {0, 0}, {0x100, 0x101}},
    };
    for (const Row& r : rows) {
        TestRunner runner;
        FakeSimulation simulation(r.targets);
        runner.simulation_ = &simulation;
        ASSERT_TRUE(runner.collectTargetInfos()) << r.name;
        // Loading needs connected targets, and releaseTargets below undoes the connection while
        // the simulation and its cores still exist.
        ASSERT_TRUE(runner.connectTargets()) << r.name;
        LoadRequest request;
        request.file = "app.elf";
        EXPECT_TRUE(runner.loadApplication(r.selector, request)) << r.name;
        // The three expectations work together: a second load on the same component could leave a
        // plausible program counter, but the load and write counts would give it away.
        for (std::size_t i = 0; i < r.targets.size(); ++i) {
            EXPECT_EQ(simulation.cores[i]->loaded.size(), static_cast<std::size_t>(r.loads[i])) << r.name << i;
            EXPECT_EQ(simulation.cores[i]->pcWrites, r.writes[i]) << r.name << i;
            EXPECT_EQ(simulation.cores[i]->pc, r.pcs[i]) << r.name << i;
        }
        runner.releaseTargets();
        runner.simulation_ = nullptr;
    }
}

// The list mixes two groups, a core without a parent and a target that runs no software, so each
// kind of selector has something it must leave out.
TEST(ResolveCoreSelector, GlobsOverTheSoftwareTargets) {
    TestRunner runner;
    FakeSimulation simulation(
        {{"a.cpu0", true}, {"a.cpu1", true}, {"b.cpu0", true}, {"a.mem", false}, {"solo", true}});
    runner.simulation_ = &simulation;
    ASSERT_TRUE(runner.collectTargetInfos());
    using Names = std::vector<std::string>;
    // An empty selector means the group of the first core: b.cpu0 and solo belong to other groups,
    // and a.mem runs no software.
    EXPECT_EQ(runner.resolveCoreSelector(""), (Names{"a.cpu0", "a.cpu1"}));
    EXPECT_EQ(runner.resolveCoreSelector("*.cpu0"), (Names{"a.cpu0", "b.cpu0"}));
    EXPECT_EQ(runner.resolveCoreSelector("a.*"), (Names{"a.cpu0", "a.cpu1"}));
    // An exact name of a target that is not a core gives an empty list and does not throw.
    EXPECT_EQ(runner.resolveCoreSelector("a.mem"), Names{});
    // Looking up an exact name does find a target that runs no software, unlike the core selector
    // above.
    EXPECT_EQ(runner.findTargetIndex("a.mem"), 3);
    EXPECT_EQ(runner.findTargetIndex("b*"), 2);
    EXPECT_EQ(runner.findTargetIndex("a.m*"), -1);  // a prefix names software targets only
    // The final backslash has no character after it to escape, which makes the selector malformed
    // and not merely unmatched.
    EXPECT_THROW(runner.resolveCoreSelector("a\\"), std::runtime_error);
    runner.simulation_ = nullptr;
}

}  // namespace

namespace {

// Bulk and single answers that disagree, a group count that is not the one
// announced, and a compound member that does not exist.
class InconsistentRegisters : public DexamUnsupported {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == kDexamInterfaceName ? this : nullptr;
    }
    DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj*, const uint8_t*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj*) override { return DEXAM_STATUS_OK; }
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* f) override {
        *f = DexamTargetFeatures_t{};
        // Two groups are announced here, while DexamRegGetGroups below supplies one. The listing
        // has to report the difference and go on with the group it received.
        f->nrRegisterGroups = 2;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, DexamRegGroup_t* g) override {
        *actual = 0;
        if (start > 0 || desired == 0) return DEXAM_STATUS_OK;
        g[0] = DexamRegGroup_t{};
        // The name depends on how many groups are asked for: a bulk request sees G, a request for
        // a single one sees H. A check that compares the two answers must notice.
        copyDexamText(g[0].name, desired == 1 ? "H" : "G");
        g[0].numRegsInGroup = 2;
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                 DexamRegInfo_t* r) override {
        *actual = 0;
        for (uint32_t i = start; i < 2 && *actual < desired; ++i) {
            DexamRegInfo_t info{};
            copyDexamText(info.name, i == 0 ? "R" : "C");
            info.regNumber = i == 0 ? 0 : 5;
            // Only C differs between the two ways of asking: 32 bits in bulk, 16 bits when
            // requested alone. R gives the same answer both times and so must cause no error.
            info.bitsWide = i == 1 && desired == 1 ? 16 : 32;
            // The second value matches the two members that DexamRegGetCompound returns for this
            // register.
            if (i == 1) info.details = {1, 2};
            r[(*actual)++] = info;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetCompound(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                      uint32_t* numbers) override {
        // In bulk the members are 0, which is R, and 7, which no register has. Asked for singly,
        // the second member is 8, so one compound triggers both the consistency error and the
        // unknown register error.
        static const uint32_t kBulk[] = {0, 7};
        *actual = 0;
        for (uint32_t i = start; i < 2 && *actual < desired; ++i) numbers[(*actual)++] = desired == 1 && i == 1 ? 8 : kBulk[i];
        return DEXAM_STATUS_OK;
    }
};

// One target on a simulation: T is the target's debug view.
template <class T>
class OneTargetSimulationOf : public DexamSimulation {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release(bool) override {}
    void AddSimulationCallback(DexamSimulationCallback*) override {}
    void RemoveSimulationCallback(DexamSimulationCallback*) override {}
    DexamReturn_t GetTargetInfos(uint32_t start, uint32_t, DexamTargetInfo_t* out, uint32_t* actual) override {
        *actual = 0;
        // A second block is refused, as in the simulation above, and a runner has to accept that
        // as the end of the list.
        if (start > 0) return DEXAM_STATUS_IllegalArgument;
        out[0] = DexamTargetInfo_t{};
        copyDexamText(out[0].instanceName, "dev");
        copyDexamText(out[0].targetName, "Dev");
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
    Dexam* GetTarget(uint32_t) override { return &target; }
    void AddErrorCallback(DexamErrorCallback*) override {}
    T target;
};
using OneTargetSimulation = OneTargetSimulationOf<InconsistentRegisters>;

// Runs the whole sequence for one listing, from collecting and connecting to releasing, and
// returns the printed text. The checks here are EXPECT because the ASSERT macros return without a
// value, which a function returning a string cannot do.
std::string registerListing(TestRunner& runner, DexamSimulation& simulation) {
    runner.simulation_ = &simulation;
    EXPECT_TRUE(runner.collectTargetInfos());
    EXPECT_TRUE(runner.connectTargets());
    char* data = nullptr;
    std::size_t size = 0;
    // Creates a stream that writes into a growing buffer. The data pointer and size can be relied
    // on only after the stream is flushed or closed, so fclose comes before the text is built.
    std::FILE* out = open_memstream(&data, &size);
    runner.listingOutput_ = out;
    EXPECT_TRUE(runner.printRegisters(runner.targets_[0]));
    std::fclose(out);
    // The stream is closed by now, so the runner must not keep pointing at it.
    runner.listingOutput_ = stdout;
    const std::string text(data, size);
    // The buffer belongs to the caller once the stream is closed; the string above already holds
    // its own copy.
    std::free(data);
    runner.releaseTargets();
    runner.simulation_ = nullptr;
    return text;
}

// Expects the complete text, so the place of each error counts as well as its wording. The listing
// prints the bulk answers: C appears with 32 bits, and the unknown member is 7, not 8. The group
// ID -1 in the first map error stands for the request for all registers.
TEST(RegisterListing, CheckRegsReportsEachDifference) {
    TestRunner runner;
    ASSERT_TRUE(runner.parse({"--list-regs", "--check-regs"}));
    OneTargetSimulation simulation;
    EXPECT_EQ(registerListing(runner, simulation),
              "# Instance dev (Dev)\n"
              "## targetFeatures.nrRegisterGroups=2\n"
              "ERROR: Failed to get register group info from instance 'dev': DexamRegGetGroups() reported '1' register "
              "groups while '2' is expected \n"
              "ERROR: DexamRegGetGroups(index=0, 1) is inconsistent with getting all groups at once\n"
              "## All registers (groupId=DEXAM_REG_ALLGROUPS, numRegs=2)\n"
              "ERROR: DexamRegGetMap(groupID=-1, index=1, 1) is inconsistent with getting all reg infos at once\n"
              "## Register R                              (   0id,  32bit, RW,   0lsb,   Simple) \n"
              "## Register C                              (   5id,  32bit, RW,   0lsb, Compound) \n"
              "ERROR: DexamRegGetCompound(regNumber=5, index=1, 1) is inconsistent with getting all reg components at "
              "once\n"
              "##     Register R                          (   0id,  32bit, RW,   0lsb,   Simple) \n"
              "ERROR: Register with id 7 not found (in compound reg)\n"
              "## Register Group 'G' (groupID=0, numRegs=2, isPseudo=0, description='')\n"
              "ERROR: DexamRegGetMap(groupID=0, index=1, 1) is inconsistent with getting all reg infos at once\n"
              "## Register C                              (   5id,  32bit, RW,   0lsb, Compound) \n"
              "ERROR: DexamRegGetCompound(regNumber=5, index=1, 1) is inconsistent with getting all reg components at "
              "once\n"
              "##     Register R                          (   0id,  32bit, RW,   0lsb,   Simple) \n"
              "ERROR: Register with id 7 not found (in compound reg)\n");
}

}  // namespace

namespace {

struct Printed {
    std::string out;
    std::string err;
};

// Runs the call with both output streams captured and returns them separately, so a test can tell
// which stream a text went to.
template <typename Call>
Printed printed(Call call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

TEST(TargetCallbacks, ConsoleOutputStreamsAndPrefix) {
    struct Row {
        std::vector<std::string> words;
        uint32_t stream;
        std::string bytes;  // may hold a zero byte
        uint32_t count;
        uint32_t actual;
        Printed expected;
    };
    // Stream 1 goes to standard output and stream 2 to standard error, but the prefix goes to
    // standard output in both cases. The count limits the text: of "abcdef" with count 3, "abc" is
    // printed and 3 reported. With the zero byte in "ab\0cd", 2 of 5 bytes are reported. An
    // unsupported stream reports 0 and prints an error in place of the text.
    const Row rows[] = {
        {{}, 1, "hello", 5, 5, {"hello", ""}},
        {{}, 2, "oops", 4, 4, {"", "oops"}},
        {{"--prefix"}, 2, "oops", 4, 4, {"cpu0>", "oops"}},
        {{"--prefix"}, 1, "hi", 2, 2, {"cpu0>hi", ""}},
        {{}, 1, std::string("ab\0cd", 5), 5, 2, {"ab", ""}},  // output ends at a zero byte
        {{}, 1, "abcdef", 3, 3, {"abc", ""}},
        {{}, 0, "x", 1, 0, {"", "cpu0::Error: appliOutput callback: unsupported stream id 0\n"}},
        {{}, 3, "x", 1, 0, {"", "cpu0::Error: appliOutput callback: unsupported stream id 3\n"}},
    };
    for (const Row& r : rows) {
        TestRunner runner;
        ASSERT_TRUE(runner.parse(r.words));
        DexamTargetInfo_t target{};
        copyDexamText(target.instanceName, "cpu0");
        // The callback is given the address of target, which is declared before it and therefore
        // outlives it.
        DexamRunnerCallbackObj callback(runner, nullptr, &target);
        // No row expects 99, so a callback that leaves the count unset fails the comparison.
        uint32_t actual = 99;
        const Printed p = printed([&] { callback.appliOutput(r.stream, r.count, &actual, r.bytes.data()); });
        EXPECT_EQ(p.out, r.expected.out) << r.stream << r.bytes;
        EXPECT_EQ(p.err, r.expected.err) << r.stream << r.bytes;
        EXPECT_EQ(actual, r.actual) << r.stream << r.bytes;
    }
}

TEST(TargetCallbacks, TracedReasonsAndModes) {
    TestRunner runner;
    ASSERT_TRUE(runner.parse({"-t"}));
    DexamTargetInfo_t target{};
    copyDexamText(target.instanceName, "cpu0");
    DexamRunnerCallbackObj callback(runner, nullptr, &target);
    // The value 3 has the two lowest bits set, and the trace names both reasons, joined by a bar.
    // With all bits set, below, the single name for all reasons replaces the list.
    EXPECT_EQ(printed([&] { callback.refresh(3); }).out,
              "cpu0::refresh callback, reason = DEXAM_REFRESH_REASON_MEMORY|DEXAM_REFRESH_REASON_REGISTERS\n");
    EXPECT_EQ(printed([&] { callback.refresh(0xFFFFFFFFu); }).out,
              "cpu0::refresh callback, reason = DEXAM_REFRESH_REASON_ALL\n");
    EXPECT_EQ(printed([&] { callback.modeChange(222, 0); }).out,
              "cpu0::modeChange callback: mode = 222(DEXAM_SIM_SHUTDOWN), breakpoint number = 0\n");
    // A stop before the first run is silent; after it, the stop ends the run.
    printed([&] { callback.modeChange(DEXAM_EXECMODE_Stop, 0); });
    EXPECT_FALSE(runner.terminationRequested());
    // Seeing a run first is what gives the next mode change its effect. The Error mode that
    // follows then requests termination and supplies the reason checked at the end.
    printed([&] { callback.modeChange(DEXAM_EXECMODE_Run, 0); });
    printed([&] { callback.modeChange(DEXAM_EXECMODE_Error, 0); });
    EXPECT_TRUE(runner.terminationRequested());
    EXPECT_EQ(runner.terminationReason(), "Execution error occurred");
}

// Compound register 5 holds register 1 and itself; register 1 holds 5.
class SelfContainingCompound : public InconsistentRegisters {
public:
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* f) override {
        *f = DexamTargetFeatures_t{};
        // One group is announced and the inherited DexamRegGetGroups supplies one, so no count
        // error mixes with the errors about the compounds.
        f->nrRegisterGroups = 1;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                 DexamRegInfo_t* r) override {
        *actual = 0;
        for (uint32_t i = start; i < 2 && *actual < desired; ++i) {
            DexamRegInfo_t info{};
            copyDexamText(info.name, i == 0 ? "A" : "C");
            info.regNumber = i == 0 ? 1 : 5;
            info.bitsWide = 32;
            // The member counts, 1 for A and 2 for C, agree with the lists in DexamRegGetCompound
            // below.
            info.details = {1, i == 0 ? 1u : 2u};
            r[(*actual)++] = info;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetCompound(uint32_t number, uint32_t start, uint32_t desired, uint32_t* actual,
                                      uint32_t* numbers) override {
        // The two lists form both kinds of cycle: A leads to C and back to A, and C also names
        // itself directly.
        static const uint32_t kOfA[] = {5}, kOfC[] = {1, 5};
        const uint32_t* members = number == 1 ? kOfA : kOfC;
        const uint32_t count = number == 1 ? 1 : 2;
        *actual = 0;
        for (uint32_t i = start; i < count && *actual < desired; ++i) numbers[(*actual)++] = members[i];
        return DEXAM_STATUS_OK;
    }
};

// The walk starts at A and goes down into C. There member 1 is A, which is still being expanded,
// and member 5 is C itself; each gives one error and is not entered again. Following them would
// never end. C is expected once, under A, without a line of its own at the top level.
TEST(RegisterListing, CompoundHoldingItselfIsReportedNotFollowed) {
    TestRunner runner;
    ASSERT_TRUE(runner.parse({"--list-regs"}));
    OneTargetSimulationOf<SelfContainingCompound> simulation;
    EXPECT_EQ(registerListing(runner, simulation),
              "# Instance dev (Dev)\n"
              "## targetFeatures.nrRegisterGroups=1\n"
              "## All registers (groupId=DEXAM_REG_ALLGROUPS, numRegs=2)\n"
              "## Register A                              (   1id,  32bit, RW,   0lsb, Compound) \n"
              "##     Register C                          (   5id,  32bit, RW,   0lsb, Compound) \n"
              "ERROR: Register with id 1 contains itself (in compound reg)\n"
              "ERROR: Register with id 5 contains itself (in compound reg)\n"
              "## Register Group 'G' (groupID=0, numRegs=2, isPseudo=0, description='')\n");
}

// A group whose register count cannot be real.
class HugeRegisterGroup : public InconsistentRegisters {
public:
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* f) override {
        *f = DexamTargetFeatures_t{};
        f->nrRegisterGroups = 1;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, DexamRegGroup_t* g) override {
        *actual = 0;
        if (start > 0 || desired == 0) return DEXAM_STATUS_OK;
        g[0] = DexamRegGroup_t{};
        copyDexamText(g[0].name, "G");
        // The register map is still the inherited one with two registers; the count given for the
        // group is the one unreal figure.
        g[0].numRegsInGroup = 0xFFFFFFFFu;
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
};

// The count 0xFFFFFFFF is 4294967295, far above the limit of 1048576 named in the message. It has
// to be compared with that limit before any list is sized from it, since room for that many
// entries could exhaust memory.
TEST(RegisterListing, ACountTooLargeToListIsReportedNotAllocated) {
    TestRunner runner;
    ASSERT_TRUE(runner.parse({"--list-regs"}));
    OneTargetSimulationOf<HugeRegisterGroup> simulation;
    // The helper also expects printRegisters to return true, so the oversized group is reported
    // within the listing and does not make it fail. The search looks for this one message and
    // leaves the surrounding text open.
    const std::string listing = registerListing(runner, simulation);
    EXPECT_NE(listing.find("ERROR: Failed to get register map info from instance 'dev': 4294967295 registers "
                           "reported, more than 1048576 can be listed\n"),
              std::string::npos)
        << listing;
}

}  // namespace
