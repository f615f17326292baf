// Instances registered through the stand-in core library, loaded as the system loads it.
#include "tests/ovren/core_fixture.h"

#include "ovren/addons/ovren_instance_addons.h"
#include "standins/ovrencore/ovren_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ovren::r0master;

namespace {

// A function that notes the thread it ran on.
struct ThreadProbe {
    // Atomic because it is written on the thread that serves the request and read by the test.
    std::atomic<std::thread::id> ranOn{};
    void probe(OvrenReceivedRequest& r) {
        // Stored before the result is sent, so a caller that has its answer can rely on finding
        // the value.
        ranOn = std::this_thread::get_id();
        r.sendNullResult();
    }
};
constexpr const char* probeDescription = "{descr:'Notes its thread.', args:{}, retval:{type:'Null'}}";

} // namespace

TEST_F(CoreFixture, EngineGetsIdOneAndInstancesPingEachOther) {
    // Registered first, yet it gets id 2: id 1 is kept for the instance named
    // framework.SimulationEngine, whenever that one arrives.
    OvrenInstance a(connection, "component.a", 0, nullptr);
    OvrenInstance engine(connection, "framework.SimulationEngine", OvrenInstance::flagThrowOnError, nullptr);
    OvrenInstance b(connection, "component.b", 0, nullptr);
    EXPECT_EQ(a.getInstId(), 2u);
    EXPECT_EQ(engine.getInstId(), 1u);
    EXPECT_EQ(b.getInstId(), 3u);

    // The ping returns its payload unchanged, be it a number or an object, and null when there is
    // none.
    EXPECT_EQ(ask(a, 3, "instance_ping", [](U64JsonObjectHandle& p) { p.add("payload").writeU64(5); }), "5");
    EXPECT_EQ(ask(a, 3, "instance_ping"), "null");
    EXPECT_EQ(ask(b, 2, "instance_ping", [](U64JsonObjectHandle& p) {
                  U64JsonObjectHandle o = p.add("payload").openObject();
                  o.add("x").writeString("text");
              }),
              R"({"x":"text"})");
    EXPECT_EQ(ask(a, 1, "instance_getProperties"), R"({"instId":1,"instName":"framework.SimulationEngine"})");
    EXPECT_EQ(ask(a, 99, "instance_ping"), "E_unknown_instance_id: Unknown instance id");
    EXPECT_EQ(ask(a, 3, "no_such_function"),
              "E_function_not_supported_by_instance: instance does not support this function");
    // Ordered by id rather than by time of registration, so the engine stands before component.a.
    // Id 0 is the core's own global instance.
    EXPECT_EQ(ask(a, 0, "instanceRegistry_getList"),
              R"([{"instId":0,"instName":"framework_GlobalInstance"},{"instId":1,"instName":"framework.SimulationEngine"},)"
              R"({"instId":2,"instName":"component.a"},{"instId":3,"instName":"component.b"}])");
}

TEST_F(CoreFixture, NamesAreCheckedAndUniquifiedOnRequest) {
    OvrenInstance first(connection, "component.a", 0, nullptr);
    try {
        // With flagThrowOnError the constructor itself throws, so no object is left behind and the
        // handler checks the code and message.
        OvrenInstance again(connection, "component.a", OvrenInstance::flagThrowOnError, nullptr);
        ADD_FAILURE();
    } catch (const OvrenErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_instance_already_registered);
        EXPECT_EQ(e.getMessage(), "Failed to register instance.");
    }
    // The suffix goes to the registered name alone: properties report component.a_1, while the
    // logger keeps the name that was asked for.
    OvrenInstance renamed(connection, "component.a", OvrenInstance::flagUniquify, nullptr);
    EXPECT_TRUE(renamed.isRegistered());
    EXPECT_EQ(renamed.getRegisteredInstName(), "component.a_1");
    EXPECT_EQ(renamed.getLogger().getName(), "component.a");
    EXPECT_EQ(renamed.getProperties().at("instName").getString(), "component.a_1");

    // An empty name makes an instance that isn't registered at all: its id is 0 and it has no
    // properties, and this doesn't count as an error.
    OvrenInstance local(connection, "", 0, nullptr);
    EXPECT_FALSE(local.isRegistered());
    EXPECT_EQ(local.getInstId(), 0u);
    EXPECT_TRUE(local.getProperties().empty());

    // A line break makes the name invalid. Without flagThrowOnError the constructor still
    // succeeds, so isRegistered is the way to notice.
    OvrenInstance bad(connection, std::string("a\nb"), 0, nullptr);
    EXPECT_FALSE(bad.isRegistered());
    // The name is free again once its owner is gone.
    {
        OvrenInstance gone(connection, "component.c", 0, nullptr);
    }
    OvrenInstance reused(connection, "component.c", 0, nullptr);
    EXPECT_EQ(reused.getRegisteredInstName(), "component.c");
}

TEST_F(CoreFixture, MarshalledRequestsRunOnTheRegisteringThreadWhenItPumps) {
    // No channel is marshalled to this thread.
    EXPECT_EQ(connection->processAsyncMessages(0), E_no_marshalling_for_current_thread);

    ThreadProbe probe;
    std::atomic<bool> ready{false}, stop{false};
    std::thread::id owner;
    // Starts at a value other than E_ok, so a result that was not stored can't pass the check.
    std::atomic<int32_t> pumpResult{-1};
    std::string innerPing;
    std::thread worker([&] {
        // A plain variable, like innerPing. The test thread reads both only after it has seen
        // ready set, and the atomic flag makes the earlier writes visible to it.
        owner = std::this_thread::get_id();
        // Both instances live on the worker's stack, so they are registered, served and destroyed
        // on that one thread. As the first in this test, m1 gets id 2, which the call from outside
        // uses below.
        OvrenInstance m1(connection, "component.m1", OvrenInstance::flagMarshalRequests, nullptr);
        OvrenInstance m2(connection, "component.m2", OvrenInstance::flagMarshalRequests, nullptr);
        m1.registerFunction(&probe, "test_probe", &ThreadProbe::probe, probeDescription, "T");
        // The same call that failed on the test thread succeeds here even with an empty queue,
        // because this thread now has marshalled instances.
        pumpResult = connection->processAsyncMessages(0);
        // Both ends on this thread: the wait for the answer pumps the queue.
        innerPing = ask(m2, m1.getInstId(), "instance_ping", [](U64JsonObjectHandle& p) { p.add("payload").writeU64(7); });
        ready = true;
        while (!stop) connection->processAsyncMessages(10);
    });
    while (!ready) std::this_thread::yield();
    EXPECT_EQ(pumpResult, E_ok);
    EXPECT_EQ(innerPing, "7");

    OvrenInstance caller(connection, "component.caller", 0, nullptr);
    EXPECT_EQ(ask(caller, 2, "test_probe"), "null");
    // The request came from the test thread but ran on the worker, inside its pumping loop.
    EXPECT_EQ(probe.ranOn.load(), owner);
    // The worker pumps until this is set; joining without it would wait forever.
    stop = true;
    worker.join();
}

TEST_F(CoreFixture, AQueuedRequestWakesItsThreadAndTimesOutWhenNotServed) {
    std::atomic<int> notified{0};
    // The second argument is handed back to the notifier as its pointer. The counter is atomic
    // because the notifier may run on another thread than the one that checks it.
    connection->setQueueNotifier([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &notified);
    std::atomic<bool> ready{false}, stop{false};
    std::atomic<uint64_t> id{0};
    std::thread busy([&] {
        OvrenInstance m(connection, "component.busy", OvrenInstance::flagMarshalRequests, nullptr);
        // Passed out through an atomic before ready is set, since the test thread needs the id to
        // address the busy instance.
        id = m.getInstId();
        ready = true;
        // The thread never comes back to take its queue until the test ends.
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    while (!ready) std::this_thread::yield();
    OvrenInstance caller(connection, "component.caller", 0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(caller, id, "instance_ping"), "E_timeout: The simulation did not take up the request in time");
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the caller really waited for the busy thread, the upper one that
    // it gave up by itself; stop is still false here, so nothing else could have ended the call.
    EXPECT_GE(waited, std::chrono::milliseconds(2900));
    EXPECT_LT(waited, std::chrono::milliseconds(4500));
    EXPECT_GE(notified.load(), 1);
    // Taken away before notified goes out of scope, as the connection would otherwise keep a
    // pointer to a dead local. It also comes before the busy thread is let go and its instance
    // unregisters.
    connection->setQueueNotifier(nullptr, nullptr);
    stop = true;
    busy.join();
}

TEST_F(CoreFixture, RegistryChangesReachSubscribers) {
    OvrenInstance watcher(connection, "client.watcher", 0, nullptr);
    std::vector<std::string> seen;
    watcher.addEventCallback("ec_test_REGISTRY", "Notes registry changes.", "T",
                             [&](uint64_t, const OvrenInstance::EventFields& f, uint64_t, uint64_t sInstId, bool,
                                 std::string&) {
                                 // INST_ID names the instance that came or went, while sInstId
                                 // names the sender of the event, here the global instance 0.
                                 seen.push_back(f.at("EVENT").getString() + " " +
                                                std::to_string(f.at("INST_ID").getU64()) + " from " +
                                                std::to_string(sInstId));
                                 return int32_t(E_ok);
                             });
    uint64_t source = 99;
    // Asks the global instance for the event source's id, which the subscriptions below need; with
    // an ASSERT, as the rest has no meaning without it.
    ASSERT_EQ(watcher.getReturningAdapter().call(
                  0, "event_getEventSource",
                  [](U64JsonObjectHandle& p) { p.add("name").writeString("OVREN_INSTANCE_REGISTRY_CHANGED"); },
                  [&](U64JsonReader& r) { source = r.openObject().getU64("evSrcId"); }),
              E_ok);
    const auto create = [&](const char* ecFunc) {
        return ask(watcher, 0, "eventStream_create", [&](U64JsonObjectHandle& p) {
            p.add("evSrcId").writeU64(source);
            p.add("ecInstId").writeU64(watcher.getInstId());
            p.add("ecFunc").writeString(ecFunc);
        });
    };
    // The refused name uses up no stream id: the next request, which is valid, gets 1.
    EXPECT_EQ(create("callback"), "E_unsupported_argument_value: ecFunc must always start with 'ec_'");
    EXPECT_EQ(create("ec_test_REGISTRY"), "1"); // stream 0 is the watcher's own shutdown subscription
    uint64_t id = 0;
    {
        // The inner scope ends the instance before seen is checked, so both an "added" and a
        // "removed" event are due. Its id is kept because the expected texts need it afterwards.
        OvrenInstance passer(connection, "component.passer", 0, nullptr);
        id = passer.getInstId();
    }
    // Compared without any wait: both events must have been delivered by the time the constructor
    // and the destructor of passer returned.
    EXPECT_EQ(seen, (std::vector<std::string>{"added " + std::to_string(id) + " from 0",
                                              "removed " + std::to_string(id) + " from 0"}));
}

TEST_F(CoreFixture, ShutdownLeaveMarksInstancesUnregistered) {
    // Held by pointer so that the test can destroy it after the connection, the reverse of the
    // usual order.
    auto a = std::make_unique<OvrenInstance>(connection, "component.a", 0, nullptr);
    ASSERT_TRUE(a->isRegistered());
    delete connection;
    // TearDown deletes this pointer again, which does nothing once it is null.
    connection = nullptr;
    EXPECT_FALSE(a->isRegistered());
    // Without a connection there is nothing to unregister from, so the call reports an error
    // instead of reaching for the deleted object.
    EXPECT_EQ(a->unregisterInstance(), E_internal_error);
    a.reset(); // touches no connection
}

TEST_F(CoreFixture, GlobalFunctionsRefuseBadArguments) {
    OvrenInstance a(connection, "component.a", 0, nullptr);
    EXPECT_EQ(ask(a, 0, "event_getEventSource", [](U64JsonObjectHandle& p) { p.add("name").writeString("NOPE"); }),
              "E_unknown_event_source: Unknown event source");
    EXPECT_EQ(ask(a, 0, "eventStream_destroy", [](U64JsonObjectHandle& p) { p.add("esId").writeU64(77); }),
              "E_unknown_event_stream_id: Unknown event stream id");
    EXPECT_EQ(ask(a, 0, "instanceRegistry_unregisterInstance", [](U64JsonObjectHandle& p) { p.add("aInstId").writeU64(50); }),
              "E_unknown_instance_id: Unknown instance id");
    EXPECT_EQ(ask(a, 0, "plugin_load", [](U64JsonObjectHandle& p) { p.add("path").writeString("/nonexistent/plugin.so"); }),
              "E_error_loading_dso: Failed to open DSO \"/nonexistent/plugin.so\"");
    EXPECT_EQ(ask(a, 0, "tcpServer_start", [](U64JsonObjectHandle& p) {
                  // Each port is within 1 to 65535, so it is the order, 9 above 3, that breaks the
                  // rule.
                  p.add("minPort").writeU64(9);
                  p.add("maxPort").writeU64(3);
              }),
              "E_unsupported_argument_value: Ports must satisfy 1 <= minPort <= maxPort <= 65535");
}

// ---- run state and state-changed events ------------------------------------------------------

namespace {

// Plays instance 1's simulation-time side: one event source and simulationTime_get.
struct FakeEngine {
    explicit FakeEngine(OvrenConnectionInterface* c, uint32_t flags = 0)
        : instance(c, "framework.SimulationEngine", flags, nullptr) {
        // The functions are registered with this object's address, so a FakeEngine has to stay
        // where it was built for as long as its instance is registered.
        instance.registerFunction(this, "event_getEventSource", &FakeEngine::getSource, "{args:{name:{}}}", "T");
        instance.registerFunction(this, "eventStream_create", &FakeEngine::create, "{args:{}}", "T");
        instance.registerFunction(this, "simulationTime_get", &FakeEngine::get, "{args:{}}", "T");
    }
    // Answers with source id 4 whatever name is asked for, and create below doesn't look at the id
    // it is given.
    void getSource(OvrenReceivedRequest& r) {
        U64JsonObjectHandle o = r.beginResult().openObject();
        o.add("name").writeString("OVREN_SIMULATION_TIME_EVENT");
        o.add("evSrcId").writeU64(4);
        o.close();
        r.sendResult();
    }
    void create(OvrenReceivedRequest& r) {
        // Remembers who subscribed, so that announce can call that instance back, and whether it
        // asked for synchronous events, which a test checks. The stream gets id 0, the same esId
        // that announce sends.
        subscriber = r.getParams().getU64("ecInstId");
        syncEc = r.getParams().getBool("syncEc");
        r.beginResult().writeU64(0);
        r.sendResult();
    }
    void get(OvrenReceivedRequest& r) {
        // Runs while the asking instance is still waiting for this answer, which lets a test act
        // in the middle of a subscription.
        if (beforeAnswer) beforeAnswer();
        U64JsonObjectHandle o = r.beginResult().openObject();
        o.add("ticks").writeU64(0);
        o.add("tickHz").writeU64(1000);
        o.add("running").writeBool(running);
        o.close();
        r.sendResult();
    }
    // The run-state event as the simulation-time add-on sends it.
    void announce(bool run) {
        // Uses the returning adapter, so the call is over only when the subscriber has dealt with
        // the event. A test can therefore check the new run state right after announce.
        instance.getReturningAdapter().call(subscriber, "ec_OvrenInstance_SIMULATION_TIME_EVENT", [&](U64JsonObjectHandle& p) {
            p.add("syncEc").writeBool(true);
            p.add("time").writeU64(0);
            {
                // The inner scope ends the fields object before esId and sInstId are added to the
                // outer one.
                U64JsonObjectHandle f = p.add("fields").openObject();
                f.add("RUNNING").writeBool(run);
            }
            p.add("esId").writeU64(0);
            p.add("sInstId").writeU64(1);
        }, nullptr);
    }
    OvrenInstance instance;
    std::function<void()> beforeAnswer;
    uint64_t subscriber = 0;
    bool syncEc = false;
    bool running = false;
};

// Joins the list when built and leaves it when destroyed, so a stream's lifetime is exactly the
// time it receives events. The list and the counter are held by reference and must outlive it.
struct CountingStream : OvrenEventStreamBase {
    CountingStream(OvrenEventStreamList& list, int& count) : list(list), count(count) { list.add(this); }
    ~CountingStream() override { list.remove(this); }
    void emitEvent(uint64_t time, uint64_t pc) override {
        // The tests call notifyStateChanged without arguments, which has to arrive as time 0 and a
        // program counter of all ones.
        EXPECT_EQ(time, 0u);
        EXPECT_EQ(pc, ~uint64_t(0));
        ++count;
    }
    OvrenEventStreamList& list;
    int& count;
};

// Stands in for the event add-on. The instance passes its stream factory to addEventSource when
// the handler is set; subscribe then uses it as a client's request would, so setEventHandler has
// to come first.
struct FakeEventAddOn : OvrenInstanceEventHandler {
    void addEventSource(const std::string& name, const std::string&, bool hidden, CreateStream c) override {
        EXPECT_EQ(name, "OVREN_STATE_CHANGED");
        EXPECT_FALSE(hidden);
        create = std::move(c);
    }
    int32_t subscribe(std::unique_ptr<OvrenEventStreamBase>& out) {
        // The factory decides whether a stream may exist and supplies the list; this inner
        // function just builds the stream for that list. On failure, out stays empty and the error
        // code is returned.
        return create([&](OvrenEventStreamList& list) { return std::make_unique<CountingStream>(list, events); }, out);
    }
    CreateStream create;
    int events = 0;
};

} // namespace

TEST_F(CoreFixture, StateChangedEventsOnlyWhileStopped) {
    FakeEngine engine(connection);
    OvrenInstance component(connection, "component.mem", 0, nullptr);
    FakeEventAddOn addOn;
    component.setEventHandler(addOn);
    // A second handler is refused, even if it is the same object.
    EXPECT_THROW(component.setEventHandler(addOn), OvrenInternalError);

    component.notifyStateChanged(); // no stream yet
    std::unique_ptr<OvrenEventStreamBase> stream;
    // Creating the stream makes the component subscribe to the engine's time events and ask for
    // the current state. The engine answers running=false, hence runStateStopped below.
    ASSERT_EQ(addOn.subscribe(stream), E_ok);
    EXPECT_EQ(engine.subscriber, component.getInstId());
    EXPECT_TRUE(engine.syncEc);
    EXPECT_EQ(component.getRunState(), OvrenInstance::runStateStopped);

    component.notifyStateChanged();
    EXPECT_EQ(addOn.events, 1);
    // From here a state change must not be reported, so the count stays at 1 after the next
    // notification.
    engine.announce(true);
    EXPECT_EQ(component.getRunState(), OvrenInstance::runStateRunning);
    component.notifyStateChanged();
    EXPECT_EQ(addOn.events, 1);
    // Stopping sends no event by itself: the count goes from 1 to 2 through the notification that
    // follows.
    engine.announce(false);
    component.notifyStateChanged();
    EXPECT_EQ(addOn.events, 2);
    // Destroying the stream takes it off the list, so the last notification reaches nobody.
    stream.reset();
    component.notifyStateChanged();
    EXPECT_EQ(addOn.events, 2);
}

// With no instance 1 there is no one to tell the run state, so the stream can't know when to
// report. Creation fails, leaves the pointer null, and the run state stays unknown.
TEST_F(CoreFixture, StateChangedStreamFailsWithoutSimulationTime) {
    OvrenInstance component(connection, "component.mem", 0, nullptr);
    FakeEventAddOn addOn;
    component.setEventHandler(addOn);
    std::unique_ptr<OvrenEventStreamBase> stream;
    EXPECT_EQ(addOn.subscribe(stream), E_error_creating_event_stream);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(component.getRunState(), OvrenInstance::runStateUnknown);
}

TEST_F(CoreFixture, ConcurrentRegistrationsWithEqualRequestIdsEachGetTheirAnswer) {
    // Every new instance starts its request ids at the same value.
    constexpr int threads = 8;
    // Sized in advance so that each thread writes its own slot; no slot moves and no lock is
    // needed.
    std::vector<std::unique_ptr<OvrenInstance>> made(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            made[i] = std::make_unique<OvrenInstance>(connection, "component.t" + std::to_string(i), 0, nullptr);
        });
    for (std::thread& t : workers) t.join();
    std::set<uint64_t> ids;
    for (int i = 0; i < threads; ++i) {
        // An ASSERT, since the instances are used as call targets further on.
        ASSERT_TRUE(made[i]->isRegistered()) << i;
        EXPECT_EQ(made[i]->getRegisteredInstName(), "component.t" + std::to_string(i));
        ids.insert(made[i]->getInstId());
    }
    // Two instances given the same id would fall together in the set and make it smaller than 8.
    EXPECT_EQ(ids.size(), size_t(threads));
    // Joined threads can be dropped, and the vector is reused for the second round.
    workers.clear();
    std::atomic<int> answered{0};
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            // The calls form a ring, 0 to 1 and so on until 7 calls 0, so each instance sends
            // requests and serves them at the same time.
            OvrenInstance& next = *made[(i + 1) % threads];
            for (uint64_t k = 0; k < 50; ++k)
                if (ask(*made[i], next.getInstId(), "instance_ping",
                        [&](U64JsonObjectHandle& p) { p.add("payload").writeU64(k); }) == std::to_string(k))
                    ++answered;
        });
    for (std::thread& t : workers) t.join();
    // An answer that is missing, or that belongs to another payload, isn't counted, so 8 times 50
    // must make 400.
    EXPECT_EQ(answered, threads * 50);
}

TEST_F(CoreFixture, SubscribingDoesNotBlockTheSimulationThreadsStateChanges) {
    // The engine answers on its own thread, which reports a state change of the
    // component before it answers, as a memory write on the simulation thread would.
    OvrenInstance component(connection, "component.mem", 0, nullptr);
    std::atomic<bool> ready{false}, stop{false};
    std::thread simulation([&] {
        // Marshalled, so its functions run on this thread, while the test thread waits inside
        // subscribe.
        FakeEngine engine(connection, OvrenInstance::flagMarshalRequests);
        // Set before ready, and so before the engine can be asked. If subscribing held a lock that
        // notifyStateChanged needs, this call would wait for the test thread while that waits for
        // the answer, and the subscription could not succeed.
        engine.beforeAnswer = [&] { component.notifyStateChanged(); };
        ready = true;
        while (!stop) connection->processAsyncMessages(10);
    });
    while (!ready) std::this_thread::yield();
    FakeEventAddOn addOn;
    component.setEventHandler(addOn);
    std::unique_ptr<OvrenEventStreamBase> stream;
    EXPECT_EQ(addOn.subscribe(stream), E_ok);
    EXPECT_EQ(component.getRunState(), OvrenInstance::runStateStopped);
    stop = true;
    simulation.join();
}

// ---- clients that vanish ----------------------------------------------------------------------

namespace {

// A TCP client of the core's server speaking U64JSON words.
struct WordClient {
    // -1 means no open socket. A failed connect and close both go back to it, so close may be
    // called again, as the destructor does.
    int fd = -1;
    explicit WordClient(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A receive that gets nothing gives up after 10 seconds, so a lost message makes the test
        // fail instead of hang.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
    }
    ~WordClient() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool send(const U64JsonBuffer& message) {
        const size_t bytes = message.size() * 8;
        // MSG_NOSIGNAL turns a write to a closed connection into an error result rather than a
        // signal that ends the process. A partly sent message counts as failure.
        return ::send(fd, message.data(), bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
    }
    // The next message's words; empty when the connection ended.
    std::vector<uint64_t> receive() {
        std::vector<uint64_t> words(1);
        if (!readAll(words.data(), 8)) return {};
        // The low 48 bits of the first word are the message's length in words, that word included.
        // A length of 5 therefore leaves 4 words, or 32 bytes, to read.
        words.resize(words[0] & 0xFFFFFFFFFFFFull);
        // A length of 0 or 1 leaves nothing after the header and is treated like an ended
        // connection.
        if (words.size() < 2 || !readAll(words.data() + 1, (words.size() - 1) * 8)) return {};
        return words;
    }
    bool readAll(void* into, size_t bytes) {
        auto* at = static_cast<uint8_t*>(into);
        while (bytes) {
            const ssize_t n = ::recv(fd, at, bytes, 0);
            // 0 means that the other side closed, a negative value an error or the time limit. A
            // shorter read than asked for is normal on a stream, so the loop goes on with the
            // rest.
            if (n <= 0) return false;
            at += n;
            bytes -= static_cast<size_t>(n);
        }
        return true;
    }
};

} // namespace

// The simulation calls a client's callback and waits; the client closes its
// connection instead of answering. The call fails because the connection
// closed, not because its time-out ran out.
TEST_F(CoreFixture, ACallToAClientThatVanishesFailsWhenItsConnectionCloses) {
    OvrenInstance engine(connection, "framework.SimulationEngine", 0, nullptr);
    // Stays 0 if the server doesn't start, since the result function is then not run, and the
    // ASSERT below stops the test.
    uint64_t port = 0;
    engine.getActiveAdapter().call(
        0, "tcpServer_start",
        [](U64JsonObjectHandle& p) {
            p.add("minPort").writeU64(23000);
            p.add("maxPort").writeU64(23999);
        },
        [&](U64JsonReader& r) { port = r.readU64(); });
    ASSERT_NE(port, 0u);

    WordClient client(static_cast<int>(port));
    ASSERT_GE(client.fd, 0);
    U64JsonBuffer registration;
    {
        // The block ends the message handle before the buffer is sent, so the message is complete
        // by then.
        U64JsonMessageHandle m = U64JsonWriter(registration).openRequest(1, 0, "instanceRegistry_registerInstance");
        m.params().add("instName").writeString("client.vanishing");
        m.params().add("channelId").writeU64(0);
    }
    ASSERT_TRUE(client.send(registration));
    const std::vector<uint64_t> registered = client.receive();
    ASSERT_GE(registered.size(), 5u);
    ASSERT_EQ(registered[3], 0u) << "registered";
    // The client's instance is the last one registered.
    const std::string list = ask(engine, 0, "instanceRegistry_getList");
    ASSERT_NE(list.find("client.vanishing"), std::string::npos) << list;
    // The opening text is 9 characters long, so the number starts 9 past its last occurrence, and
    // stoull stops at the comma after it.
    const uint64_t clientId = std::stoull(list.substr(list.rfind("\"instId\":") + 9));

    // Has to run beside the call below, which blocks until it is answered or fails. Receiving
    // first makes sure that the connection closes while the call is pending, not before it.
    std::thread vanish([&] {
        client.receive();  // the callback arrives ...
        client.close();    // ... and the client goes without answering
    });
    std::string why;
    const int32_t code =
        engine.getReturningAdapter().call(clientId, "ec_callback", nullptr, [](U64JsonReader&) {}, &why);
    vanish.join();
    // The code tells the two endings apart: a call that had merely run out of time would give
    // E_timeout.
    EXPECT_EQ(ovrenErrorCodeNameString(code), "E_not_connected") << why;
}

namespace {

// What the release of an instance has done so far, seen from other threads.
struct ReleaseProgress {
    // Guards both stillWaiting and released, which are written by the releasing thread and read by
    // the test and the held request.
    std::mutex mutex;
    std::condition_variable changed;
    int stillWaiting = 0;  // the release's reports that deliveries go on
    bool released = false;
    // Static with an untyped pointer so that it fits the router's plain function hook; the pointer
    // is the ReleaseProgress given along with it.
    static void report(void* self) {
        static_cast<ReleaseProgress*>(self)->note([](ReleaseProgress& p) { ++p.stillWaiting; });
    }
    template <class F>
    void note(F f) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            f(*this);
        }
        // Wakes waiters after the lock is gone, so that they can take it at once and look at their
        // condition.
        changed.notify_all();
    }
    bool isReleased() {
        std::lock_guard<std::mutex> hold(mutex);
        return released;
    }
};

// A function that holds its request until told to answer, then reads its
// instance and its add-ons: freed memory if they went meanwhile.
struct HeldRequest {
    OvrenInstance* instance = nullptr;
    OvrenInstanceAddOns* addOns = nullptr;
    ReleaseProgress* progress = nullptr;
    // One latch for each direction: entered tells the test that the request is being served,
    // answer lets the function go on.
    std::latch entered{1}, answer{1};
    std::string nameSeen;
    OvrenInstanceEvent* eventAddOnSeen = nullptr;
    // Starts as true, the failing value, so a function that did not run can't pass the check for
    // false.
    bool releasedSeen = true;
    void hold(OvrenReceivedRequest& r) {
        entered.count_down();
        answer.wait();
        // Read after the wait but before the result is sent, so it shows whether the release had
        // finished while this request was still running.
        releasedSeen = progress->isReleased();
        nameSeen = instance->getRegisteredInstName();
        eventAddOnSeen = &addOns->getEventAddOn();
        r.sendNullResult();
    }
};

} // namespace

// A request served on another thread outlasts the release's reporting period
// (once a bound after which the instance was freed anyway): the instance
// released meanwhile is freed only once the request has returned (the address
// sanitizer sees any read of freed memory).
TEST_F(CoreFixture, AnInstanceReleasedDuringARequestIsFreedOnlyAfterItReturns) {
    using ovren::standin::OvrenRouter;
    ReleaseProgress progress;
    // A period of 1 ms makes the router report often, so the test sees several periods pass
    // without a long wait.
    OvrenRouter::setReleaseWait({std::chrono::milliseconds(1), &ReleaseProgress::report, &progress});
    // Puts the default back even when the test ends early. Being declared after progress, it is
    // destroyed before it, so the router isn't left with a pointer to a dead object.
    struct Restore {
        ~Restore() { OvrenRouter::setReleaseWait({}); }
    } restore;

    HeldRequest held;
    auto target = std::make_unique<OvrenInstance>(connection, "component.slow", 0, nullptr);
    // Plain pointers that don't keep the instance alive; the function reads through them after the
    // release has begun.
    held.instance = target.get();
    held.addOns = &target->getAddOns();
    OvrenInstanceEvent* const eventAddOn = &held.addOns->getEventAddOn();
    held.progress = &progress;
    target->registerFunction(&held, "test_hold", &HeldRequest::hold,
                             "{descr:'Holds the request.', args:{}, retval:{type:'Null'}}", "T");
    const uint64_t targetId = target->getInstId();

    OvrenInstance caller(connection, "component.caller", 0, nullptr);
    std::string answer;
    // On its own thread because ask blocks until the held request ends.
    std::thread asking([&] { answer = ask(caller, targetId, "test_hold"); });
    // The release may start only once the request is being served; otherwise there would be
    // nothing for it to wait for.
    held.entered.wait();
    std::thread releasing([&] {
        // Blocks while the request is held, so released is set only after the destructor has
        // returned.
        target.reset();
        progress.note([](ReleaseProgress& p) { p.released = true; });
    });
    {
        std::unique_lock<std::mutex> hold(progress.mutex);
        // Two reports prove that the release outlasted at least one full period. Waiting for
        // released as well lets a release that came too early fail at the check below instead of
        // hanging here.
        progress.changed.wait(hold, [&] { return progress.stillWaiting >= 2 || progress.released; });
        EXPECT_FALSE(progress.released) << "released after " << progress.stillWaiting << " periods";
    }
    // Must come before the joins: the releasing thread waits for the held request, and that waits
    // for this latch.
    held.answer.count_down();
    releasing.join();
    asking.join();
    EXPECT_TRUE(progress.isReleased());
    EXPECT_FALSE(held.releasedSeen);
    EXPECT_EQ(held.nameSeen, "component.slow");
    EXPECT_EQ(held.eventAddOnSeen, eventAddOn);
    // Released before it answered: the caller is not left to its time-out.
    EXPECT_EQ(answer, "E_not_connected: The connection of the called instance closed");
}
