// The life-cycle protocol on a small component tree.
#include <gtest/gtest.h>

#include <string>

#include "framework/component_base.h"
#include "framework/kestel_control_protocol.h"

using namespace kestel;

namespace {

// The result of findPort is dereferenced and downcast without a check, so this is only for
// components that have a "$control" port of this protocol type.
KestelControlProtocol& control(ComponentBase& c) { return static_cast<KestelControlProtocol&>(*c.findPort("$control")); }

// Records every life-cycle call it implements into a shared trace.
struct Traced : Component {
    // Not owned: the string must outlive the component, because each bound call appends to it.
    std::string* trace;
    Traced(const std::string& name, std::string* trace) : Component(name, nullptr), trace(trace) {
        // Four behaviours are bound and the others stay unbound. The test of a call without any
        // implementation relies on step being one of those, so binding step here would break it.
        KestelControlProtocol& port = control(*this);
        port.init.bindMember<&Traced::onInit>(this);
        port.reset.bindMember<&Traced::onReset>(this);
        port.getProperty.bindMember<&Traced::onGetProperty>(this);
        port.idle.bindMember<&Traced::onIdle>(this);
    }
    // The expected traces show that getName() yields the part after the colon: "root.a:a1" logs as
    // "a1".
    void onInit() { *trace += getName() + " "; }
    void onReset(int32_t level) { *trace += getName() + "=" + std::to_string(level) + " "; }
    std::string onGetProperty(const std::string& key) { return getName() + "." + key; }
    void onIdle() { *trace += "idle:" + getName() + " "; }
};

// root with children a and b, each with one child.
struct SmallTree {
    std::string trace;
    // Members are constructed in the order they are declared, so trace must stay above the
    // components that take its address. The names alone link nothing, as Traced passes a null
    // parent; the addChild calls build the tree.
    Traced root{"root", &trace};
    Traced* a = new Traced("root:a", &trace);
    Traced* b = new Traced("root:b", &trace);
    Traced* a1 = new Traced("root.a:a1", &trace);
    Traced* b1 = new Traced("root.b:b1", &trace);
    SmallTree() {
        root.addChild(a);
        root.addChild(b);
        a->addChild(a1);
        b->addChild(b1);
    }
};

// The engine's end of the root's "$control".
struct EngineEnd : KestelControlProtocol {
    // Collects messages and quits in order of arrival, each closed by ";", so one comparison
    // checks both content and order.
    std::string received;
    EngineEnd() {
        message.bindMember<&EngineEnd::onMessage>(this);
        quit.bindMember<&EngineEnd::onQuit>(this);
        callSimEngine.bindMember<&EngineEnd::onCall>(this);
    }
    void onMessage(const std::string& text, int32_t level) { received += std::to_string(level) + ":" + text + ";"; }
    void onQuit() { received += "quit;"; }
    std::string onCall(const std::string& request) { return "engine(" + request + ")"; }
};

TEST(ControlProtocolPort, BuildsTheTwentyBehavioursInProtocolOrder) {
    struct Row {
        const char* name;
        int kind; // 0 master, 1 slave, 2 peer
    };
    // For masters and slaves, kind is compared directly with role(), so 0 and 1 must stay equal to
    // the values role() returns. Peers have no such role and are recognised by their cast instead.
    const Row rows[] = {
        {"configure", 1}, {"init", 1}, {"interconnect", 1}, {"reset", 1}, {"loadApplicationFile", 1},
        {"serializeState", 1}, {"disconnect", 1}, {"terminate", 1}, {"populateDexamMap", 1}, {"step", 1},
        {"getProperty", 1}, {"bypass", 1}, {"callSimEngine", 0}, {"run", 1}, {"stop", 1},
        {"idle", 2}, {"quit", 0}, {"setSimulationEngine", 1}, {"message", 0}, {"setParameterAttribute", 1},
    };
    KestelControlProtocol port;
    EXPECT_EQ(port.protocolId(), "Veyra::Builtin.ControlProtocol");
    ASSERT_EQ(port.behaviours().size(), std::size(rows));
    // Starting from null lets the first row pass the address comparison. After that, moving a
    // connector member out of protocol order fails at the row where the addresses stop rising.
    const char* previous = nullptr;
    for (const Row& row : rows) {
        ConnectorBase* connector = port.findBehaviour(row.name);
        ASSERT_NE(connector, nullptr) << row.name;
        EXPECT_EQ(connector->getName(), row.name);
        EXPECT_EQ(connector->getParent(), &port) << row.name;
        if (row.kind == 2) {
            EXPECT_NE(connector->asPeerConnectorBase(), nullptr) << row.name;
        } else {
            ASSERT_NE(connector->asDirectedConnectorBase(), nullptr) << row.name;
            EXPECT_EQ(connector->asDirectedConnectorBase()->role(), row.kind) << row.name;
        }
        // Members follow the protocol order, so each connector lies after the previous one.
        const char* at = reinterpret_cast<const char*>(connector);
        EXPECT_LT(previous, at) << row.name;
        previous = at;
    }
}

// A component's own binding runs before those of its children, and a whole branch is finished
// before the next begins: a and a1 come before b. Arguments reach each level unchanged.
TEST(ControlProtocolTree, SlaveCallsWalkTheTreeInPreOrder) {
    SmallTree tree;
    control(tree.root).init();
    EXPECT_EQ(tree.trace, "root a a1 b b1 ");

    tree.trace.clear();
    control(tree.root).reset(3);
    EXPECT_EQ(tree.trace, "root=3 a=3 a1=3 b=3 b1=3 ");

    // A call on an inner component reaches only its subtree.
    tree.trace.clear();
    control(*tree.a).init();
    EXPECT_EQ(tree.trace, "a a1 ");

    // Every implementation runs; the caller gets the last answer.
    EXPECT_EQ(control(tree.root).getProperty("k"), "b1.k");
}

TEST(ControlProtocolTree, SlaveCallWithoutAnyImplementationIsHarmless) {
    SmallTree tree;
    KestelControlProtocol& root = control(tree.root);
    EXPECT_TRUE(root.step.isUnbound());
    testing::internal::CaptureStderr();
    // Stdout is captured only to keep it out of the test log; the report is looked for on stderr.
    testing::internal::CaptureStdout();
    root.step();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"), std::string::npos);
}

TEST(ControlProtocolTree, MasterCallsClimbToTheEngineThroughAncestorBindings) {
    SmallTree tree;
    EngineEnd engine;
    // A component may listen on its own "$control" to what its subtree sends upwards.
    struct Listener {
        std::string* trace;
        void onQuit() { *trace += "a-saw-quit "; }
    } listener{&tree.trace};
    // This binding sits halfway up the path from a1 to the root. It must see a quit from a1
    // without stopping it from reaching the engine.
    control(*tree.a).quit.bindMember<&Listener::onQuit>(&listener);

    KestelControlProtocol& leaf = control(*tree.a1);
    // isUnbound() looks beyond the leaf's own bindings: the same connector changes from unbound to
    // bound once an engine is connected at the root, two levels up.
    EXPECT_TRUE(leaf.callSimEngine.isUnbound());
    engine.connectTo(&control(tree.root));
    EXPECT_FALSE(leaf.callSimEngine.isUnbound());

    EXPECT_EQ(leaf.callSimEngine("time"), "engine(time)");
    leaf.quit();
    EXPECT_EQ(tree.trace, "a-saw-quit ");
    // b1 reaches the root through b, so the listener on a is not on its way. The engine gets level
    // 1 and the text as "1:from b1;", after the quit it has already recorded.
    tree.b1->emitComponentMessage("from b1", 1);
    EXPECT_EQ(engine.received, "quit;1:from b1;");

    // Slave calls from the engine still walk the whole tree.
    tree.trace.clear();
    engine.init();
    EXPECT_EQ(tree.trace, "root a a1 b b1 ");
}

TEST(ControlProtocolTree, IdleIsOnePeerGroupOverTheWholeTree) {
    SmallTree tree;
    EngineEnd engine;
    engine.connectTo(&control(tree.root));
    // EngineEnd binds nothing to idle, so the engine's place in the peer group needs a binding of
    // its own to be visible in the trace.
    struct EngineIdle {
        std::string* trace;
        void onIdle() { *trace += "idle:engine "; }
    } engineIdle{&tree.trace};
    engine.idle.bindMember<&EngineIdle::onIdle>(&engineIdle);

    // From a leaf, from the root and from the engine: every member's own bindings run once.
    for (KestelControlProtocol* caller : {&control(*tree.b1), &control(tree.root), static_cast<KestelControlProtocol*>(&engine)}) {
        tree.trace.clear();
        caller->idle();
        for (const char* name : {"root", "a", "a1", "b", "b1", "engine"})
            EXPECT_NE(tree.trace.find(std::string("idle:") + name + " "), std::string::npos) << name;
        // The searches above prove that each of the six entries is present, and the equal length
        // proves that none ran twice. The order is left open, since it may depend on the caller.
        EXPECT_EQ(tree.trace.size(), std::string("idle:root idle:a idle:a1 idle:b idle:b1 idle:engine ").size());
    }
}

TEST(ControlProtocolTree, DestroyingASubtreeLeavesTheRestConnected) {
    std::string trace;
    Traced root("root", &trace);
    {
        // This child lives on the stack and is linked through the root's children port instead of
        // addChild, so it is destroyed at the end of the block while the root and "kept" live on.
        Traced child("root:child", &trace);
        root.addChild(new Traced("root:kept", &trace));
        root.childrenControlPort().connectTo(&control(child));
        control(root).init();
        EXPECT_EQ(trace, "root kept child ");
    }
    trace.clear();
    control(root).init();
    // Both directions of the tree are tried after the destruction: init is a slave call, idle a
    // peer call. Neither may still reach the destroyed child.
    control(root).idle();
    EXPECT_EQ(trace, "root kept idle:root idle:kept ");
}

} // namespace
