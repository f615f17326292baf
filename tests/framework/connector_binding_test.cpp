// How a connector picks its invoker from its bindings, and what an unbound call does.
#include <string>
#include <vector>

#include "connector_test_support.h"
#include "framework/connector.h"

using namespace kestel;
using conntest::Recorder;

namespace {

struct StateCase {
    const char* name;
    int defaults;
    int normals;
    int callIds;
    // Two calls in a row, with arguments 1 and 2.
    const char* trace;
    int lastResult;
    bool fastPath; // the single binding is installed as the invoker itself
    bool undefinedMessage;
    friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
};

std::string label(char kind, int index) {
    std::string text(1, kind);
    text += std::to_string(index);
    return text;
}

class BindingStateMachine : public ::testing::TestWithParam<StateCase> {};

TEST_P(BindingStateMachine, SelectsInvokerFromBindings) {
    const StateCase& c = GetParam();
    std::string trace;
    std::vector<Recorder> recorders;
    recorders.reserve(16);
    SlaveConnector<int(int)> connector;
    for (int i = 0; i < c.defaults; ++i) {
        recorders.push_back({&trace, label('d', i), 100 + i});
        connector.bindDefault(&recorders.back(), &Recorder::call);
    }
    for (int i = 0; i < c.callIds; ++i) {
        recorders.push_back({&trace, label('c', i), 200 + i});
        connector.bindCallId(&recorders.back(), &Recorder::callWithId);
    }
    for (int i = 0; i < c.normals; ++i) {
        recorders.push_back({&trace, label('n', i), 300 + i});
        connector.bind(&recorders.back(), &Recorder::call);
    }

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    connector(1);
    const int result = connector(2);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(result, c.lastResult);
    EXPECT_EQ(connector.invokerFunction() == SlaveConnector<int(int)>::Function(&Recorder::call), c.fastPath);
    EXPECT_EQ(err.find("*** Call to undefined behaviour:\n") != std::string::npos, c.undefinedMessage) << err;
    EXPECT_EQ(out.empty(), !c.undefinedMessage) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Connector, BindingStateMachine,
    ::testing::Values(
        StateCase{"Unbound", 0, 0, 0, "", 0, false, true},
        StateCase{"DefaultOnly", 1, 0, 0, "d0:1 d0:2 ", 100, true, false},
        StateCase{"TwoDefaults", 2, 0, 0, "d0:1 d1:1 d0:2 d1:2 ", 101, false, false},
        StateCase{"NormalHidesDefault", 1, 1, 0, "n0:1 n0:2 ", 300, true, false},
        StateCase{"OneNormal", 0, 1, 0, "n0:1 n0:2 ", 300, true, false},
        StateCase{"TwoNormalsInOrderLastWins", 0, 2, 0, "n0:1 n1:1 n0:2 n1:2 ", 301, false, false},
        StateCase{"ThreeNormalsInOrderLastWins", 0, 3, 0, "n0:1 n1:1 n2:1 n0:2 n1:2 n2:2 ", 302, false, false},
        StateCase{"FourNormalsInOrderLastWins", 0, 4, 0, "n0:1 n1:1 n2:1 n3:1 n0:2 n1:2 n2:2 n3:2 ", 303, false,
                  false},
        StateCase{"CallIdFirstThenNormal", 0, 1, 1, "c0#1:1 n0:1 c0#2:2 n0:2 ", 300, false, false},
        StateCase{"CallIdOnly", 0, 0, 1, "c0#1:1 c0#2:2 ", 200, false, false},
        StateCase{"CallIdHidesDefault", 1, 0, 1, "c0#1:1 c0#2:2 ", 200, false, false}),
    [](const testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST(ConnectorBinding, ChangesBetweenCallsReachTheVeryNextCall) {
    std::string trace;
    Recorder a{&trace, "a", 1}, b{&trace, "b", 2};
    SlaveConnector<int(int)> connector;
    connector.bind(&a, &Recorder::call);
    EXPECT_EQ(connector(1), 1);
    connector.bind(&b, &Recorder::call);
    EXPECT_EQ(connector(2), 2);
    connector.unbind(&a, &Recorder::call);
    EXPECT_EQ(connector(3), 2);
    EXPECT_EQ(trace, "a:1 a:2 b:2 b:3 ");

    // Unbinding what is not bound changes no list, but the next call still resolves again.
    Recorder stranger{&trace, "x", 9};
    connector.unbind(&stranger, &Recorder::call);
    EXPECT_NE(connector.invokerFunction(), SlaveConnector<int(int)>::Function(&Recorder::call));
    EXPECT_EQ(connector(4), 2);
    EXPECT_EQ(connector.localBindings().normal.size(), 1u);
}

TEST(ConnectorBinding, CallIdsAreIssuedInSequenceAndResetWhenUnused) {
    std::string trace;
    Recorder id{&trace, "c", 0}, plain{&trace, "n", 5};
    SlaveConnector<int(int)> connector;
    connector.bindCallId(&id, &Recorder::callWithId);
    connector(0);
    connector(0);
    connector(0);
    EXPECT_EQ(trace, "c#1:0 c#2:0 c#3:0 ");
    EXPECT_EQ(connector.currentCallId().owner, static_cast<ConnectorBase*>(&connector));

    // Without call-id bindings the current id falls back to one before the next to be issued.
    connector.unbindCallId(&id, &Recorder::callWithId);
    connector.bind(&plain, &Recorder::call);
    connector(0);
    EXPECT_EQ(connector.currentCallId().sequence, 4u);
}

struct Payload {
    int value = 0;
    friend bool operator==(const Payload&, const Payload&) = default;
};

TEST(ConnectorBinding, UnboundCallAnswersTheNeutralValueOfEveryResultType) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    SlaveConnector<bool()> flag;
    SlaveConnector<double()> real;
    SlaveConnector<void*()> pointer;
    SlaveConnector<std::string(const std::string&)> text;
    SlaveConnector<Payload(Payload)> value;
    SlaveConnector<void(int)> nothing;
    EXPECT_FALSE(flag());
    EXPECT_EQ(real(), 0.0);
    EXPECT_EQ(pointer(), nullptr);
    EXPECT_EQ(text("x"), "");
    EXPECT_EQ(value(Payload{7}), Payload{});
    nothing(3);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    size_t count = 0;
    for (size_t at = err.find("*** Call to undefined behaviour:\n"); at != std::string::npos;
         at = err.find("*** Call to undefined behaviour:\n", at + 1))
        ++count;
    EXPECT_EQ(count, 6u);
}

TEST(ConnectorBinding, UnboundCallDumpsTheConnector) {
    Port port;
    SlaveConnector<int(int)> read;
    port.addConnector("read", &read);
    port.setName("bus");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    read(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** Call to undefined behaviour:\n");
    EXPECT_EQ(conntest::normalise(testing::internal::GetCapturedStdout()),
              "SlaveConnector:  bus.read(PTR), not local, connected to 0 slaves\n"
              "  connected from 0 masters\n"
              "Active behaviour list @PTR: 0 normal behaviours\n"
              "0 call id behaviours\n"
              "0 normal precall bindings\n"
              "0 call id precall bindings\n");
}

TEST(ConnectorBinding, IsUnboundSeesEveryKindOfBinding) {
    std::string trace;
    Recorder r{&trace, "r", 0};
    SlaveConnector<int(int)> fresh;
    EXPECT_TRUE(fresh.isUnbound());

    SlaveConnector<int(int)> withDefault;
    withDefault.bindDefault(&r, &Recorder::call);
    EXPECT_FALSE(withDefault.isUnbound());

    SlaveConnector<int(int)> inner, outer;
    outer.connectTo(&inner);
    EXPECT_TRUE(outer.isUnbound());
    inner.bind(&r, &Recorder::call);
    EXPECT_FALSE(outer.isUnbound());
    EXPECT_TRUE(outer.isConnected());
}

// A call settles the connector's invoker; every later change that leaves nothing to call must
// still show as unbound, and a change that brings a binding back as bound.
TEST(ConnectorBinding, IsUnboundAfterACallFollowsLaterChanges) {
    using C = SlaveConnector<int(int)>;
    using Step = void (*)(C& outer, C& inner, Recorder& r);
    struct Case {
        const char* name;
        Step bind;   // also what brings the binding back
        Step unbind; // leaves nothing to call
    };
    const Case cases[] = {
        {"own binding", [](C& outer, C&, Recorder& r) { outer.bind(&r, &Recorder::call); },
         [](C& outer, C&, Recorder& r) { outer.unbind(&r, &Recorder::call); }},
        {"call id binding", [](C& outer, C&, Recorder& r) { outer.bindCallId(&r, &Recorder::callWithId); },
         [](C& outer, C&, Recorder& r) { outer.unbindCallId(&r, &Recorder::callWithId); }},
        {"partner's binding", [](C&, C& inner, Recorder& r) { inner.bind(&r, &Recorder::call); },
         [](C&, C& inner, Recorder& r) { inner.unbind(&r, &Recorder::call); }},
        {"connection to the bound partner",
         [](C& outer, C& inner, Recorder& r) {
             if (inner.isUnbound()) inner.bind(&r, &Recorder::call);
             outer.connectTo(&inner);
         },
         [](C& outer, C& inner, Recorder&) { outer.disconnect(&inner); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string trace;
        Recorder r{&trace, "r", 7};
        C inner, outer;
        outer.connectTo(&inner);
        c.bind(outer, inner, r);
        EXPECT_FALSE(outer.isUnbound());
        for (int round = 1; round <= 2; ++round) {
            EXPECT_EQ(outer(round), 7);
            EXPECT_FALSE(outer.isUnbound());
            c.unbind(outer, inner, r);
            EXPECT_TRUE(outer.isUnbound());
            EXPECT_FALSE(outer.isConnected());
            c.bind(outer, inner, r);
            EXPECT_FALSE(outer.isUnbound());
        }
    }
}

struct Counter {
    int calls = 0;
    int add(int amount) { return calls += amount; }
    int peek(int) const { return calls; }
};

TEST(ConnectorBinding, MemberFunctionsBindThroughThunks) {
    Counter counter;
    SlaveConnector<int(int)> add;
    add.bindMember<&Counter::add>(&counter);
    EXPECT_EQ(add(2), 2);
    EXPECT_EQ(add(3), 5);
    SlaveConnector<int(int)> peek;
    peek.bindMember<&Counter::peek>(static_cast<const Counter*>(&counter));
    EXPECT_EQ(peek(0), 5);
    add.unbindMember<&Counter::add>(&counter);
    EXPECT_TRUE(add.isUnbound());
}

// A binding that rebinds the connector it is called through, while a loop walks its list.
struct Rebinder {
    SlaveConnector<int(int)>* connector;
    std::string* trace;
    Recorder* late;
    static int call(void* context, int argument) {
        auto* self = static_cast<Rebinder*>(context);
        *self->trace += "rebind ";
        self->connector->unbind(self, &Rebinder::call);
        self->connector->bind(self->late, &Recorder::call);
        // A nested call through the same connector resolves its list again in the middle of the loop.
        return (*self->connector)(argument + 10);
    }
};

TEST(ConnectorBinding, RebindingDuringACallThroughTheSameConnectorIsSafe) {
    std::string trace;
    SlaveConnector<int(int)> connector;
    Recorder first{&trace, "first", 1}, late{&trace, "late", 3};
    Rebinder rebinder{&connector, &trace, &late};
    connector.bind(&first, &Recorder::call);
    connector.bind(&rebinder, &Rebinder::call);
    // The outer loop keeps walking the list it started with; the nested call sees the new one.
    EXPECT_EQ(connector(1), 3);
    EXPECT_EQ(trace, "first:1 rebind first:11 late:11 ");
    trace.clear();
    EXPECT_EQ(connector(2), 3);
    EXPECT_EQ(trace, "first:2 late:2 ");

    // The rebinding binding first: the rest of the outer call still runs the
    // bindings it started with.
    trace.clear();
    SlaveConnector<int(int)> other;
    Rebinder early{&other, &trace, &late};
    other.bind(&early, &Rebinder::call);
    other.bind(&first, &Recorder::call);
    EXPECT_EQ(other(1), 1);
    EXPECT_EQ(trace, "rebind first:11 late:11 first:1 ");
}

} // namespace

#include "framework/plain_function_holder.h"

namespace {

int sum32(uint32_t a, uintptr_t b) { return static_cast<int>(a + b); }
int withFlag(uintptr_t a, uintptr_t b, uint8_t flag) { return static_cast<int>(a * 1000 + b * 10 + flag); }

TEST(PlainFunctionHolder, EmptyOrCallingItsFunctionWithTheArgumentsInOrder) {
    kestel::Callback32Ptr<int> empty(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.invoker(), nullptr);

    kestel::Callback32Ptr<int> holder(&sum32);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder(2, 3), 5);

    kestel::CallbackPtrPtrFlag<int> flagged(&withFlag);
    const uint32_t wide = 0x1207;  // only the low byte (7) passes
    EXPECT_EQ(flagged(1, 2, static_cast<uint8_t>(wide)), 1027);
}

} // namespace
