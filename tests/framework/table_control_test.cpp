// The generated control behaviours on a small tree of generated components:
// forwarding order, per-child parameter parts, the Dexam view made at
// configure and taken down at terminate, and the defaults of the rest.
#include "framework/simulation_context.h"
#include "framework/table_component.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

using namespace veyapi;
using kestel::KestelControlProtocol;

namespace {

// All Traced instances append to this one string, whichever test built them, so a test clears it
// just before the call it wants to see. Entries end in a space, which is why the expected strings
// do too.
std::string trace;

// Precondition: the component publishes a port named "$control" and that port is a
// KestelControlProtocol, as the cast makes no run-time check.
KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<KestelControlProtocol&>(*c.findPort("$control"));
}

// A generated component whose device bodies note their turn, then forward.
class Traced : public TableComponent {
public:
    // Empty until configure arrives, then the "rate" value, or "-" if the map has none. "Not
    // configured" and "configured without a rate" stay distinguishable.
    std::string configuredWith;
    Traced(const std::string& name, kestel::SimulationContext* context, const kestel::Params& values,
           const TableComponentDef& def)
        : TableComponent(name, context, values, def) {
        constructSubInstances();
        // The bindMember below has to add to the configure behaviour bound here, not displace it:
        // the configure test needs both the children's parts handed on and noteConfigure called.
        bindControlBehaviours();
        // A device that also wants the values it is configured with.
        control(*this).configure.bindMember<&Traced::noteConfigure>(this);
    }
    // The map arrives with this component's own prefix already removed, so every level looks up
    // plain "rate".
    void noteConfigure(const kestel::Params& values) {
        std::string text;
        configuredWith = values.getString("rate", text) ? text : "-";
    }

protected:
    // The name is noted before the base class forwards to the sub-instances, so a parent precedes
    // its children in the trace.
    void initBody() override {
        trace += instanceName() + " ";
        TableComponent::initBody();
    }
    // Children first, as a device that resets after its sub-instances.
    void resetBody(int32_t level) override {
        TableComponent::resetBody(level);
        trace += instanceName() + "=" + std::to_string(level) + " ";
    }
    void terminateBody() override {
        // The adapter is looked at after the base body has forwarded to the children. "+adapter"
        // therefore shows that a component still has its own adapter when its whole subtree has
        // terminated.
        TableComponent::terminateBody();
        trace += instanceName() + (dexamAdapter() ? "+adapter " : "-adapter ");
    }
};

// A hand-written child that implements nothing of the protocol.
class Plain : public kestel::Component {
public:
    using kestel::Component::Component;
};
kestel::ComponentBase* newPlain(const std::string& n, kestel::SimulationContext* c, const kestel::Params&) {
    return new Plain(n, c);
}
constexpr ComponentDef kPlain{"Plain", "1.0", "plain", "", {}, {}, newPlain};
kestel::ComponentFactory* plainFactory() { return new TableComponentFactory(kPlain); }

// Declared ahead to break a cycle: kLeaf stores this function's address, the function's body needs
// kLeafFrame, and kLeafFrame is built from kLeaf. The device definitions below follow the same
// order for the same reason.
kestel::ComponentBase* newLeaf(const std::string&, kestel::SimulationContext*, const kestel::Params&);
constexpr ComponentDef kLeaf{"Leaf", "1.0", "leaf", "", {}, {}, newLeaf};
const TableComponentDef kLeafFrame{kLeaf, {}, {}};
kestel::ComponentBase* newLeaf(const std::string& n, kestel::SimulationContext* c, const kestel::Params& v) {
    return new Traced(n, c, v, kLeafFrame);
}
kestel::ComponentFactory* leafFactory() { return new TableComponentFactory(kLeaf); }

constexpr SubInstanceDef kDeviceSubs[] = {{"inner", leafFactory, {}, {}}};
kestel::ComponentBase* newDevice(const std::string&, kestel::SimulationContext*, const kestel::Params&);
constexpr ComponentDef kDevice{"Device", "1.0", "device", "", {}, kDeviceSubs, newDevice};
const TableComponentDef kDeviceFrame{kDevice, {}, {}};
kestel::ComponentBase* newDevice(const std::string& n, kestel::SimulationContext* c, const kestel::Params& v) {
    return new Traced(n, c, v, kDeviceFrame);
}
kestel::ComponentFactory* deviceFactory() { return new TableComponentFactory(kDevice); }

// board{a: Device{inner: Leaf}, plain: Plain, b: Leaf}
constexpr SubInstanceDef kBoardSubs[] = {
    {"a", deviceFactory, {}, {}},
    {"plain", plainFactory, {}, {}},
    {"b", leafFactory, {}, {}},
};
// The create function is null because no factory makes this board; the tests construct it directly
// as a Traced, with kBoardFrame or with a frame of their own.
constexpr ComponentDef kBoard{"Board", "1.0", "board", "", {}, kBoardSubs, nullptr};
const TableComponentDef kBoardFrame{kBoard, {}, {}};

// Member order matters: board comes first, its constructor makes the whole subtree, and the
// references then look their targets up in it. The casts hold because newDevice and newLeaf both
// return a Traced; "plain" is of another class and gets no reference.
struct Tree {
    Traced board{"board", nullptr, {}, kBoardFrame};
    Traced& a = *static_cast<Traced*>(board.subInstance("a"));
    Traced& inner = *static_cast<Traced*>(a.subInstance("inner"));
    Traced& b = *static_cast<Traced*>(board.subInstance("b"));
    Tree() { trace.clear(); }
};

// The engine's end of the root's "$control".
struct EngineEnd : KestelControlProtocol {
    std::vector<std::string> messages;
    EngineEnd() { message.bindMember<&EngineEnd::take>(this); }
    // Severity and text are joined so that one string comparison checks both, as in "0:early".
    void take(const std::string& text, int32_t severity) { messages.push_back(std::to_string(severity) + ":" + text); }
};

}  // namespace

TEST(TableComponentControl, BehavioursForwardInSubInstanceOrderAroundTheDeviceBodies) {
    Tree tree;
    testing::internal::CaptureStderr();  // an undefined-behaviour report would land here
    control(tree.board).init();
    EXPECT_EQ(trace, "board a inner b ");

    // reset runs again in full on every call.
    for (int round = 0; round < 2; ++round) {
        // Without this the second round would also see the first round's entries. Round 0 must
        // leave exactly "inner=0 a=0 b=0 board=0 ", children before their parent and siblings in
        // table order.
        trace.clear();
        control(tree.board).reset(round);
        const std::string level = std::to_string(round);
        EXPECT_EQ(trace, "inner=" + level + " a=" + level + " b=" + level + " board=" + level + " ");
    }

    // Behaviours without device bodies still reach every generated component; the plain
    // child, which implements none of them, is skipped without complaint.
    for (auto* call : {+[](KestelControlProtocol& c) { c.interconnect(); }, +[](KestelControlProtocol& c) { c.step(); },
                       +[](KestelControlProtocol& c) { c.disconnect(); },
                       +[](KestelControlProtocol& c) { c.loadApplicationFile("app.elf"); }})
        call(control(tree.board));
    // The capture has been open since before init, so this one check covers init, both resets and
    // the four calls above.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Called on an inner component, a behaviour reaches only its subtree.
    trace.clear();
    // The board's init has already passed through this device, yet a second one runs the bodies
    // again: init is not latched.
    control(tree.a).init();
    EXPECT_EQ(trace, "a inner ");
}

TEST(TableComponentControl, ConfigureHandsEachChildItsPartAndBuildsTheDexamView) {
    Tree tree;
    kestel::Params values;
    // In effect each level takes the first name off a dotted key and hands the rest to that child:
    // "a.inner.rate" is "inner.rate" for a and "rate" for inner. The undotted "rate" stays with
    // the board.
    values.set("a.rate", "7");
    values.set("a.inner.rate", "9");
    values.set("b.rate", "3");
    values.set("rate", "1");
    control(tree.board).configure(values);

    EXPECT_EQ(tree.board.configuredWith, "1");
    EXPECT_EQ(tree.a.configuredWith, "7");
    EXPECT_EQ(tree.inner.configuredWith, "9");
    EXPECT_EQ(tree.b.configuredWith, "3");

    for (Traced* c : {&tree.board, &tree.a, &tree.inner, &tree.b}) {
        ASSERT_NE(c->dexamAdapter(), nullptr) << c->instancePath();
        EXPECT_TRUE(c->dexamAdapter()->isComplete());
    }
    kestel::DexamInterfaceMap map;
    control(tree.board).populateDexamMap(map, "sys.");
    // Four entries for five components, as the plain child adds none. A key is the given prefix
    // followed by the dotted instance path: "sys." plus "board.a.inner".
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at("sys.board"), tree.board.dexamAdapter());
    EXPECT_EQ(map.at("sys.board.a.inner"), tree.inner.dexamAdapter());
    EXPECT_EQ(map.at("sys.board.b"), tree.b.dexamAdapter());

    // terminate: the children first, each adapter gone after its own subtree.
    trace.clear();
    control(tree.board).terminate();
    EXPECT_EQ(trace, "inner+adapter a+adapter b+adapter board+adapter ");
    // The trace above still saw each adapter inside terminateBody; by now all are gone, which
    // places the removal after that body.
    for (Traced* c : {&tree.board, &tree.a, &tree.inner, &tree.b}) EXPECT_EQ(c->dexamAdapter(), nullptr);
    // The map still holds the entries made before terminate, so it is emptied to show that the
    // board adds none now. With an empty prefix its key would be plain "board".
    map.clear();
    tree.board.populateDexamMap(map, "");
    EXPECT_EQ(map.count("board"), 0u);
}

TEST(TableComponentControl, AnswersAndDefaults) {
    const PropertyValue own[] = {{"documentation_file", "doc/board.pdf"}};
    // Declared after own and before board, so that the tables outlive the component built on them.
    const TableComponentDef def{kBoard, own, {}};
    Traced board("board", nullptr, {}, def);
    KestelControlProtocol& port = control(board);

    EXPECT_EQ(port.getProperty("documentation_file"), "doc/board.pdf");
    // Not among the frame's own rows: this answer comes from the version in kBoard. An unknown
    // name yields an empty string.
    EXPECT_EQ(port.getProperty("version"), "1.0");
    EXPECT_EQ(port.getProperty("no_such_property"), "");
    EXPECT_EQ(port.bypass("anything"), "");
    EXPECT_EQ(port.callSimEngine("time"), "");

    // The engine's own answer takes precedence over the frame's fallback.
    struct Engine : KestelControlProtocol {
        Engine() { callSimEngine.bind(this, [](void*, const std::string& r) { return "engine:" + r; }); }
    } engine;
    engine.connectTo(&port);
    // Asked on a child, the request has to climb through the board to the engine connected at the
    // root. The same call gave an empty string while no engine was connected.
    EXPECT_EQ(control(*board.subInstance("b")).callSimEngine("time"), "engine:time");

    testing::internal::CaptureStderr();
    port.run();
    port.stop();
    port.setSimulationEngine(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TableComponentControl, MessagesQueuedUntilInitReachTheEngine) {
    Tree tree;
    EngineEnd engine;
    engine.connectTo(&control(tree.board));
    // Sent from two levels below the root. The engine is already connected, so it is the missing
    // init that holds the message back.
    tree.inner.deliverMessage("early", kSeverityWarning);
    EXPECT_TRUE(engine.messages.empty());

    // Called on the engine's end, init crosses the connection to the board and releases the held
    // message, once.
    engine.init();
    ASSERT_EQ(engine.messages.size(), 1u);
    EXPECT_EQ(engine.messages[0], "0:early");

    // serializeState has nothing to save and says so through the message path.
    engine.serializeState("cp", nullptr);
    // A lower bound, because only the first report after "early" is pinned down here, and that one
    // must be the board's.
    ASSERT_GE(engine.messages.size(), 2u);
    EXPECT_EQ(engine.messages[1], "-1:board : component needs serialization, but it hasn't been implemented yet!\n");
}

TEST(TableComponentControl, LoadApplicationFileForwardsAndRecords) {
    Tree tree;
    tree.board.LoadApplicationFile("fw.elf");
    EXPECT_EQ(tree.board.applications().count("fw.elf"), 1u);
    EXPECT_EQ(tree.board.applications().at("fw.elf"), "");
}

TEST(TableComponentControlDeathTest, PriorErrorsStopAtTheFirstResetWithoutAMessagePath) {
    const PropertyValue broken[] = {{"mtdomains", "domain(("}};
    const TableComponentDef def{kBoard, broken, {}};
    // The threadsafe style re-runs the test binary for the child process. EXPECT_DEATH matches
    // what the child writes to standard error, hence the dup2 that points standard output there.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            dup2(2, 1);  // the fatal path writes to standard output
            Traced board("board", nullptr, {}, def);
            control(board).init();
            control(board).reset(0);
        },
        "FATAL ERROR: Shutting down due to prior errors.");
}

TEST(TableComponentControl, HandWrittenParentReachesGeneratedChildrenOnce) {
    trace.clear();
    kestel::Component root("root", nullptr);
    // The name joins parent and child with a colon, and instanceName() gives just the last part,
    // "dev". The exact match on the trace also rules out a body running twice.
    root.addChild(newDevice("root:dev", nullptr, {}));
    control(root).init();
    EXPECT_EQ(trace, "dev inner ");
}

namespace {
struct NoGlobal : kestel::SimulationContext {
    kestel::SimulationEngine* getSimulationEngine() override { return nullptr; }
    veyapi::CAInterface* getGlobalInterface() override { return nullptr; }
};
struct FakeOvren : kestel::ComponentOvrenInstance {
    // Static, so entries would carry over between tests; the list is cleared before use.
    static inline std::vector<std::string> made;
    static std::unique_ptr<kestel::ComponentOvrenInstance> make(kestel::SimulationContext*, veyapi::CAInterface* view,
                                                                const std::string& name) {
        // A null view leaves its mark in the entry, so the later comparison with
        // "component.board.dev" also proves that a view was passed.
        made.push_back(name + (view ? "" : " without view"));
        return std::make_unique<FakeOvren>();
    }
};
}  // namespace

TEST(TableComponentOvren, InstanceMadeOnceOverTheAdapterAndOnlyWithAnOvrenLayer) {
    NoGlobal context;
    Traced dev("board:dev", &context, {}, kLeafFrame);
    // No Ovren layer: the Ovren-less engine gets nothing and nothing is made.
    dev.createDexamAdapter(nullptr);
    EXPECT_EQ(dev.createOvrenInstance(), nullptr);

    FakeOvren::made.clear();
    kestel::setOvrenInstanceMaker(&FakeOvren::make);
    Traced bare("board:bare", &context, {}, kLeafFrame);
    EXPECT_EQ(bare.createOvrenInstance(), nullptr);  // no adapter yet
    // The earlier null answer is not remembered: the same component succeeds once a maker is
    // installed.
    kestel::ComponentOvrenInstance* first = dev.createOvrenInstance();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(dev.createOvrenInstance(), first);
    EXPECT_EQ(FakeOvren::made, (std::vector<std::string>{"component.board.dev"}));
    // It goes with the adapter it views.
    dev.destroyDexamAdapter();
    EXPECT_EQ(dev.ovrenInstance(), nullptr);
    // The maker is set globally, so it is removed again for the tests that follow.
    kestel::setOvrenInstanceMaker(nullptr);
}
