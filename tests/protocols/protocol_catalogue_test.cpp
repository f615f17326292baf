// The protocol table and the generated port classes built from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "framework/kestel_control_protocol.h"
#include "protocols/protocol_ports.h"

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

const char* kindName(BehaviourKind kind) {
    switch (kind) {
    case BehaviourKind::Slave: return "slave";
    case BehaviourKind::Master: return "master";
    case BehaviourKind::Peer: return "peer";
    }
    return "?";
}

std::string renderCatalogue() {
    std::ostringstream out;
    for (const ProtocolInfo& protocol : protocolCatalogue()) {
        out << protocol.name << "|" << protocol.nameString << "|" << protocol.home << "\n";
        int index = 1;
        for (const BehaviourInfo& b : protocol.behaviours)
            out << "  " << index++ << "|" << b.name << "|" << kindName(b.kind) << "|" << b.result << "|" << b.arguments
                << "\n";
    }
    return out.str();
}

std::string readGolden(const std::string& name) {
    const char* root = std::getenv("VP_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/protocols/golden/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProtocolCatalogue, NamesKindsSignaturesAndOrderMatchTheTable) {
    const std::string golden = readGolden("protocol_catalogue.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(renderCatalogue(), golden);
    EXPECT_EQ(protocolCatalogue().size(), 28u);
}

TEST(ProtocolCatalogue, NameStringsHaveTheProtocolIdForm) {
    int named = 0;
    for (const ProtocolInfo& protocol : protocolCatalogue()) {
        if (!*protocol.nameString)
            continue;
        ++named;
        EXPECT_TRUE(kestel::Port::isValidProtocolId(protocol.nameString)) << protocol.name;
    }
    EXPECT_EQ(named, 6);
    EXPECT_EQ(findProtocol("PVBus")->nameString, std::string("Veyra::pv.PVBus"));
    EXPECT_EQ(findProtocol("NoSuchProtocol"), nullptr);
}

TEST(ProtocolCatalogue, RelatedProtocolsShareTheirCommonBehaviours) {
    const std::pair<const char*, const char*> pairs[] = {
        {"PVDevice", "PVBus"}, {"Signal", "StateSignal"}, {"Value", "ValueState"}, {"Value_64", "ValueState_64"}};
    for (const auto& [smaller, larger] : pairs) {
        const auto few = findProtocol(smaller)->behaviours;
        const auto many = findProtocol(larger)->behaviours;
        size_t shared = 0;
        for (const BehaviourInfo& b : few) {
            for (const BehaviourInfo& other : many) {
                if (std::string(b.name) != other.name)
                    continue;
                ++shared;
                EXPECT_EQ(b.kind, other.kind) << smaller << "." << b.name;
                EXPECT_STREQ(b.result, other.result) << smaller << "." << b.name;
                EXPECT_STREQ(b.arguments, other.arguments) << smaller << "." << b.name;
            }
        }
        EXPECT_GE(shared, 1u) << smaller;
        EXPECT_GT(many.size(), shared) << larger;
    }
}

// One factory per protocol whose port class this library builds.
struct PortMaker {
    const char* name;
    std::function<std::unique_ptr<kestel::Port>()> make;
};
#define VP_MAKER_IF_protocols(P) {#P, [] { return std::unique_ptr<kestel::Port>(new Tolv_Brisa_Orvel_Q5__##P); }},
#define VP_MAKER_IF_bus(P)
#define VP_MAKER(P, nameString, home) VP_MAKER_IF_##home(P)
const PortMaker kMakers[] = {VP_PROTOCOLS(VP_MAKER)};
#undef VP_MAKER

TEST(ProtocolPorts, EachPortHoldsExactlyItsProtocolsBehaviours) {
    ASSERT_EQ(std::size(kMakers), 24u);
    for (const PortMaker& maker : kMakers) {
        const ProtocolInfo* protocol = findProtocol(maker.name);
        ASSERT_NE(protocol, nullptr) << maker.name;
        std::unique_ptr<kestel::Port> port = maker.make();
        EXPECT_EQ(port->protocolId(), protocol->nameString) << maker.name;
        EXPECT_EQ(port->getName(), "(unpublished port)") << maker.name;
        ASSERT_EQ(port->behaviours().size(), protocol->behaviours.size()) << maker.name;
        const char* previous = nullptr;
        for (const BehaviourInfo& b : protocol->behaviours) {
            kestel::ConnectorBase* connector = port->findBehaviour(b.name);
            ASSERT_NE(connector, nullptr) << maker.name << "." << b.name;
            EXPECT_EQ(connector->getName(), b.name);
            EXPECT_EQ(connector->getParent(), port.get());
            if (b.kind == BehaviourKind::Peer) {
                EXPECT_NE(connector->asPeerConnectorBase(), nullptr) << maker.name << "." << b.name;
            } else {
                ASSERT_NE(connector->asDirectedConnectorBase(), nullptr) << maker.name << "." << b.name;
                EXPECT_EQ(connector->asDirectedConnectorBase()->role(),
                          b.kind == BehaviourKind::Slave ? kestel::DirectedConnectorBase::Slave
                                                         : kestel::DirectedConnectorBase::Master)
                    << maker.name << "." << b.name;
            }
            // Members are laid out in declaration order.
            const char* at = reinterpret_cast<const char*>(connector);
            EXPECT_LT(previous, at) << maker.name << "." << b.name;
            previous = at;
            EXPECT_TRUE(connector->isUnbound()) << maker.name << "." << b.name;
        }
    }
}

// Implementations bound on the serving port, reached through the calling port's abstract view.
struct Served {
    std::string trace;
    uint32_t remainingTicks = 0;
    void set(uint32_t ticks) { trace += "set " + std::to_string(ticks) + ";"; remainingTicks = ticks; }
    uint32_t remaining() { return remainingTicks; }
    veyapi::DexamReturn_t cycles(uint64_t& count, bool reset) {
        count = reset ? 0 : 1234;
        return veyapi::DEXAM_STATUS_OK;
    }
    std::string property(const std::string& key) { return "value of " + key; }
    uint32_t filter(const pv::TransactionAttributes* attributes, uint64_t page, bool isRead) {
        trace += (attributes ? "attrs" : "none") + std::string(" ") + std::to_string(page) + (isRead ? " r;" : " w;");
        return 7;
    }
};

TEST(ProtocolPorts, AbstractOperationsReachTheBoundFunctionWithArgumentsAndResult) {
    Served served;

    Tolv_Brisa_Orvel_Q5__TimerControl timerCaller, timer;
    timer.set.bindMember<&Served::set>(&served);
    timer.remaining.bindMember<&Served::remaining>(&served);
    timerCaller.connectTo(&timer);
    protocol_TimerControl* timerView = timerCaller.getAbstractInterface();
    timerView->set(42);
    EXPECT_EQ(timerView->remaining(), 42u);

    Tolv_Brisa_Orvel_Q5__DexamProtocol debugCaller, debug;
    debug.DexamGetCycleCount.bindMember<&Served::cycles>(&served);
    debugCaller.connectTo(&debug);
    uint64_t count = 0;
    EXPECT_EQ(debugCaller.getAbstractInterface()->DexamGetCycleCount(count, false), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(count, 1234u);

    Tolv_Brisa_Orvel_Q5__Builtin__ControlProtocol controlCaller, control;
    control.getProperty.bindMember<&Served::property>(&served);
    controlCaller.connectTo(&control);
    EXPECT_EQ(controlCaller.getAbstractInterface()->getProperty("clock"), "value of clock");

    Tolv_Brisa_Orvel_Q5__PVBusRouterControl routerCaller, router;
    router.filter.bindMember<&Served::filter>(&served);
    routerCaller.connectTo(&router);
    EXPECT_EQ(routerCaller.getAbstractInterface()->filter(nullptr, 0x3000, true), 7u);
    EXPECT_EQ(served.trace, "set 42;none 12288 r;");
}

TEST(ProtocolPorts, UnboundBehaviourGivesTheNeutralResultAndTheUndefinedBehaviourReport) {
    Tolv_Brisa_Orvel_Q5__TimerControl timer;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(timer.getAbstractInterface()->remaining(), 0u);
    EXPECT_FALSE(timer.getAbstractInterface()->isSet());
    const std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*** Call to undefined behaviour:\n*** Call to undefined behaviour:\n");
    EXPECT_NE(dump.find("remaining"), std::string::npos);
}

TEST(ProtocolPorts, FrameworkControlPortJoinsTheGeneratedOneOnNineteenBehaviours) {
    kestel::KestelControlProtocol framework;
    Tolv_Brisa_Orvel_Q5__Builtin__ControlProtocol generated;
    std::string trace;
    struct Child {
        std::string* trace;
        void init() { *trace += "init;"; }
        void message(const std::string& text, int32_t level) { *trace += text + std::to_string(level) + ";"; }
    } child{&trace};
    generated.init.bindMember<&Child::init>(&child);
    framework.message.bindMember<&Child::message>(&child);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(framework.connectTo(&generated));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(generated.behaviours().size(), 19u);
    EXPECT_EQ(generated.findBehaviour("setParameterAttribute"), nullptr);
    EXPECT_TRUE(framework.setParameterAttribute.isUnbound());

    framework.init();
    generated.message("up", 1);
    EXPECT_EQ(trace, "init;up1;");
}

TEST(SignalPorts, DefaultSetValueAndProtocolNames) {
    kestel::Signal signal;
    kestel::StateSignal state;
    EXPECT_EQ(signal.protocolId(), "Veyra::kestel.Signal");
    EXPECT_EQ(state.protocolId(), "Veyra::kestel.StateSignal");
    EXPECT_EQ(signal.behaviours().size(), 1u);
    EXPECT_EQ(state.behaviours().size(), 2u);

    // Nobody bound setValue: the call is accepted and does nothing.
    testing::internal::CaptureStderr();
    signal.setValue(kestel::Signal::Set);
    state.setValue(kestel::Signal::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(state.setValue.isUnbound());
    EXPECT_TRUE(state.getValue.isUnbound());

    Tolv_Brisa_Orvel_Q5__DexamProtocol debug;
    EXPECT_EQ(debug.protocolId(), "");
}

struct Level {
    std::string trace;
    kestel::Signal::State value = kestel::Signal::Clear;
    void set(kestel::Signal::State v) { value = v; trace += v == kestel::Signal::Set ? "Set;" : "Clear;"; }
    kestel::Signal::State get() { return value; }
};

TEST(SignalPorts, FrameworkAndGeneratedSignalPortsConnectEitherWay) {
    {
        Level line;
        kestel::Signal out;
        Tolv_Brisa_Orvel_Q5__Signal in;
        in.setValue.bindMember<&Level::set>(&line);
        EXPECT_TRUE(out.connectTo(&in));
        out.setValue(kestel::Signal::Set);
        in.getAbstractInterface()->setValue(kestel::Signal::Clear);
        EXPECT_EQ(line.trace, "Set;Clear;");
    }
    {
        Level line;
        Tolv_Brisa_Orvel_Q5__StateSignal out;
        kestel::StateSignal in;
        in.setValue.bindMember<&Level::set>(&line);
        in.getValue.bindMember<&Level::get>(&line);
        EXPECT_TRUE(out.connectTo(&in));
        out.getAbstractInterface()->setValue(kestel::Signal::Set);
        EXPECT_EQ(out.getAbstractInterface()->getValue(), kestel::Signal::Set);
    }
    {
        // A plain Signal drives a StateSignal input through the behaviour they share.
        Level line;
        kestel::Signal out;
        Tolv_Brisa_Orvel_Q5__StateSignal in;
        in.setValue.bindMember<&Level::set>(&line);
        EXPECT_TRUE(out.connectTo(&in));
        out.setValue(kestel::Signal::Set);
        EXPECT_EQ(line.trace, "Set;");
    }
}

// Runs in a child process: connecting must end it.
template <class A, class B>
void connectIncompatible() {
    A a;
    B b;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    a.connectTo(&b);
    std::exit(0);
}

TEST(ProtocolPortsDeathTest, PortsOfDifferentProtocolsRefuseWithTheConnectionReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* report =
        "Connecting 'setValue' from .*setValue to .*setValue : FAILED\n\n"
        "\\*\\*\\* ERROR: incompatible 'setValue' behavior in port protocols.\n"
        "  Cannot connect the following two behaviors:\n";
    EXPECT_EXIT((connectIncompatible<Tolv_Brisa_Orvel_Q5__Value, Tolv_Brisa_Orvel_Q5__Value_64>()),
                testing::ExitedWithCode(1), report);
    EXPECT_EXIT((connectIncompatible<kestel::Signal, Tolv_Brisa_Orvel_Q5__ValueState>()), testing::ExitedWithCode(1),
                report);
}

} // namespace
