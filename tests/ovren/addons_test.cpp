// The event, simulation-time, memory and resource add-ons, through the stand-in core.
#include "ovren/addons/ovren_instance_addons.h"
#include "tests/ovren/core_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace ovren::r0master;

namespace {

using Params = OvrenRequestAdapter::WriteParams;

// The engine's instance with its event and simulation-time add-ons, and a
// client that receives the time events.
struct EngineFixture : CoreFixture {
    std::unique_ptr<OvrenInstance> engine;
    std::unique_ptr<OvrenInstanceEvent> events;
    std::unique_ptr<OvrenInstanceSimulationTime> time;
    std::unique_ptr<OvrenInstance> client;
    // These are atomic because the get operation runs on whichever thread sends the notification,
    // which in one test is not the test's own.
    std::atomic<uint64_t> ticks{5};
    std::atomic<bool> running{false};
    std::atomic<int> gets{0};

    // Guards seen, as callbacks can run on another thread than the test's.
    std::mutex seenMutex;
    std::vector<std::string> seen; // "esId:fields" per event
    // Optional hook, run inside the callback after the event is recorded; it lets a test act while
    // an event is being delivered.
    std::function<void(uint64_t esId)> onEvent;
    // After the instance's own OVREN_STATE_CHANGED.
    static constexpr uint64_t timeSource = 1;

    void SetUp() override {
        // The base goes first: the instances below are made on its connection.
        CoreFixture::SetUp();
        // Has to be the first instance made here, because the tests address it as instance 1 and
        // the client after it as 2.
        engine = std::make_unique<OvrenInstance>(connection, "framework.SimulationEngine", 0, nullptr);
        events = std::make_unique<OvrenInstanceEvent>(engine.get());
        time = std::make_unique<OvrenInstanceSimulationTime>(engine.get(), events.get());
        // Answers from the fixture's members, so a test sets ticks and running before it notifies.
        // The count in gets shows whether the time was asked for at all.
        time->setGetOperation([this](uint64_t& t, uint64_t& hz, bool& r) {
            ++gets;
            t = ticks;
            hz = 1000;
            r = running;
            return int32_t(E_ok);
        });
        client = std::make_unique<OvrenInstance>(connection, "client", 0, nullptr);
        // One recorder serves both names, so seen doesn't tell by which of them an event came.
        for (const char* name : {"ec_OVREN_SIMULATION_TIME_EVENT", "ec_other"})
            client->addEventCallback(name, "test", "T",
                                     [this](uint64_t esId, const OvrenInstance::EventFields& fields, uint64_t, uint64_t,
                                            bool, std::string&) {
                                         std::string text = std::to_string(esId) + ":";
                                         // Names without values, each followed by a comma: a
                                         // stream with all fields gives
                                         // "0:RUNNING,TICKS,TICK_HZ,", one with none just "1:".
                                         for (const auto& [n, v] : fields) text += n + ",";
                                         {
                                             // The lock ends before the hook runs. The hook may
                                             // call the engine, and if that led to another event
                                             // on this thread, taking the same std::mutex again
                                             // would deadlock.
                                             std::lock_guard lock(seenMutex);
                                             seen.push_back(text);
                                         }
                                         if (onEvent) onEvent(esId);
                                         return int32_t(E_ok);
                                     });
    }
    void TearDown() override {
        // The client, whose callbacks use this fixture, goes first. The engine outlives both
        // add-ons, which were built on its raw pointer, and the connection is left to the base.
        client.reset();
        events.reset();
        time.reset();
        engine.reset();
        CoreFixture::TearDown();
    }

    // Sends the request from the client to the engine and returns the answer as text: JSON for a
    // result, or the error's name, a colon and its message.
    std::string call(const char* method, const Params& params = nullptr) { return ask(*client, 1, method, params); }
    // Makes a stream from the time source to the client and returns its id as text. `extra` adds
    // optional members behind the two mandatory ones; without it the stream is enabled and carries
    // all fields.
    std::string create(const Params& extra = nullptr) {
        return call("eventStream_create", [&](U64JsonObjectHandle& p) {
            p.add("evSrcId").writeU64(timeSource);
            p.add("ecInstId").writeU64(client->getInstId());
            if (extra) extra(p);
        });
    }
    std::string onStream(const char* method, uint64_t esId, const Params& extra = nullptr) {
        return call(method, [&](U64JsonObjectHandle& p) {
            p.add("esId").writeU64(esId);
            if (extra) extra(p);
        });
    }
    // Empties the record while reading it, so each check sees just the events since the previous
    // one.
    std::vector<std::string> takeSeen() {
        std::lock_guard lock(seenMutex);
        return std::exchange(seen, {});
    }
};

// The words form triples of minimum, maximum and mask. They are copied into the returned function,
// but `aspect` is kept as a pointer and must outlive it, as a literal does.
Params withRanges(std::vector<uint64_t> words, const char* aspect) {
    return [words, aspect](U64JsonObjectHandle& p) {
        U64JsonArrayHandle a = p.add("ranges").openArray();
        for (uint64_t w : words) a.add().writeU64(w);
        // Closed by hand, since the handle is still in scope when the next member is added to the
        // enclosing object.
        a.close();
        p.add("aspect").writeString(aspect);
    };
}

} // namespace

TEST_F(EngineFixture, StreamFunctionsAnswerTheirErrors) {
    struct Case {
        const char* method;
        Params params;
        // Holds the start of the answer, which may go on after it.
        std::string expected;
    } cases[] = {
        {"eventStream_create", [](U64JsonObjectHandle& p) { p.add("ecInstId").writeU64(2); },
         "E_missing_mandatory_argument: Missing mandatory argument., data={\"name\":\"evSrcId\"}"},
        {"eventStream_create", [](U64JsonObjectHandle& p) {
             p.add("evSrcId").writeU64(9);
             p.add("ecInstId").writeU64(2);
         }, "E_unknown_event_source_id: Unknown event source id"},
        {"eventStream_create", [](U64JsonObjectHandle& p) {
             p.add("evSrcId").writeString("0");
             p.add("ecInstId").writeU64(2);
         }, "E_argument_type_mismatch"},
        {"eventStream_destroy", [](U64JsonObjectHandle& p) { p.add("esId").writeU64(0); },
         "E_unknown_event_stream_id: Unknown event stream id"},
        {"eventStream_enable", [](U64JsonObjectHandle& p) { p.add("esId").writeU64(3); },
         "E_unknown_event_stream_id: Unknown event stream id"},
        {"eventStream_getState", [](U64JsonObjectHandle& p) { p.add("esId").writeU64(3); },
         "E_unknown_event_stream_id: Unknown event stream id"},
        {"event_getEventSource", [](U64JsonObjectHandle& p) { p.add("name").writeString("NOPE"); },
         "E_unknown_event_source: Unknown event source"},
    };
    // The answer is cut to the length of `expected`, so the type mismatch case can name the error
    // and leave its details open.
    for (const Case& c : cases) EXPECT_EQ(call(c.method, c.params).substr(0, c.expected.size()), c.expected) << c.method;

    auto ecFunc = [](const char* f) { return [f](U64JsonObjectHandle& p) { p.add("ecFunc").writeString(f); }; };
    EXPECT_EQ(create(ecFunc("ec")), "E_unsupported_argument_value: ecFunc must always start with 'ec_'");
    EXPECT_EQ(create(ecFunc("EC_x")), "E_unsupported_argument_value: ecFunc must always start with 'ec_'");
    EXPECT_EQ(create([](U64JsonObjectHandle& p) { p.add("ringBuffer").writeBool(true); }),
              "E_not_implemented: Ring buffer is not implemented");

    // The checks below need a stream that exists. This plain one is no counter, and its source has
    // no current state to give.
    ASSERT_EQ(create(), "0");
    EXPECT_EQ(onStream("eventStream_getCounter", 0), "E_not_a_counter: Not a counter");
    EXPECT_EQ(onStream("eventStream_getState", 0),
              "E_not_supported_for_event_source: Failed to get the current state");
    // Two ways to be refused with the same error: four words don't make whole triples, and three
    // do but come with an unknown aspect.
    for (const Params& bad : {withRanges({1, 2, 3, 4}, "TICKS"), withRanges({1, 2, 3}, "NOPE")})
        EXPECT_EQ(onStream("eventStream_setTraceRanges", 0, bad),
                  "E_not_supported_for_event_source: Failed to set ranges for the given aspect");
    // Here the type of `ranges` itself is wrong, which is a different error from bad contents. 24
    // is the length of the error's name.
    EXPECT_EQ(onStream("eventStream_setTraceRanges", 0, [](U64JsonObjectHandle& p) {
                  p.add("ranges").writeString("x");
                  p.add("aspect").writeString("TICKS");
              }).substr(0, 24),
              "E_argument_type_mismatch");
}

TEST_F(EngineFixture, FreedStreamIdsAreReusedLastFreedFirst) {
    EXPECT_EQ(create(), "0");
    EXPECT_EQ(create(), "1");
    EXPECT_EQ(create(), "2");
    EXPECT_EQ(onStream("eventStream_destroy", 0), "null");
    EXPECT_EQ(onStream("eventStream_destroy", 2), "null");
    // The failed second destroy must not free the id again: with 2 on the free list twice, the
    // creates below would answer 2 and 2 instead of 2 and 0.
    EXPECT_EQ(onStream("eventStream_destroy", 2), "E_unknown_event_stream_id: Unknown event stream id");
    // Ids 0 and then 2 were freed, so 2 comes back first, then 0; with none left to reuse, the
    // next is the new id 3.
    EXPECT_EQ(create(), "2");
    EXPECT_EQ(create(), "0");
    EXPECT_EQ(create(), "3");
}

TEST_F(EngineFixture, TimeEventsCarryTheRequestedFieldsAndReasonOnlyOnStops) {
    time->notifySimulationTimeEvent(0);
    EXPECT_EQ(gets, 0) << "no stream: the time is not even read";

    ASSERT_EQ(create(), "0");                                                         // all fields
    // An empty list differs from leaving `fields` out: the stream still gets each event, but with
    // no fields in it.
    ASSERT_EQ(create([](U64JsonObjectHandle& p) { p.add("fields").openArray(); }), "1"); // none
    ASSERT_EQ(create([](U64JsonObjectHandle& p) {
                  U64JsonArrayHandle f = p.add("fields").openArray();
                  f.add().writeString("RUNNING");
                  f.add().writeString("REASON");
              }),
              "2");
    // Created disabled, so it has an id but is missing from the first list of events and shows up
    // after eventStream_enable.
    ASSERT_EQ(create([](U64JsonObjectHandle& p) { p.add("disable").writeBool(true); }), "3");
    running = true;
    time->notifySimulationTimeEvent(2); // a start never sends a reason
    running = false;
    // Stopped, but the argument is 0, so no reason goes out; the next line has both a stop and a
    // non-zero argument and sends one.
    time->notifySimulationTimeEvent(0);
    time->notifySimulationTimeEvent(2);
    // One row per notification, streams in order of id. Stream 2 asked for RUNNING before REASON,
    // yet REASON comes first: the request selects fields and doesn't order them.
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"0:RUNNING,TICKS,TICK_HZ,", "1:", "2:RUNNING,",
                                                    "0:RUNNING,TICKS,TICK_HZ,", "1:", "2:RUNNING,",
                                                    "0:REASON,RUNNING,TICKS,TICK_HZ,", "1:", "2:REASON,RUNNING,"}));
    EXPECT_EQ(onStream("eventStream_enable", 3), "null");
    EXPECT_EQ(onStream("eventStream_disable", 0), "null");
    // Disabling a stream that is already disabled is no error.
    EXPECT_EQ(onStream("eventStream_disable", 0), "null");
    time->notifySimulationTimeEvent(0);
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"1:", "2:RUNNING,", "3:RUNNING,TICKS,TICK_HZ,"}));
}

TEST_F(EngineFixture, CountersAndTraceRangesDecideWhatIsSent) {
    // Overflows at its first event and, reloaded, at every one; only overflows are sent.
    ASSERT_EQ(create([](U64JsonObjectHandle& p) {
                  p.add("counter").writeBool(true);
                  // One below the wrap: adding 1 gives 0, an overflow, and the reload puts all
                  // ones back, ready for the next event. That is why the counter reads
                  // 18446744073709551615 at the end.
                  p.add("startVal").writeU64(~uint64_t(0));
                  U64JsonObjectHandle m = p.add("counterMode").openObject();
                  m.add("overflowTrace").writeBool(true);
                  m.add("overflowReload").writeBool(true);
              }),
              "0");
    // Counts every event and sends the others.
    ASSERT_EQ(create([](U64JsonObjectHandle& p) {
                  // Without startVal the count starts at 0, so five events leave 5. No overflow
                  // occurs, and nonOverflowTrace is what lets the events through.
                  p.add("counter").writeBool(true);
                  U64JsonObjectHandle m = p.add("counterMode").openObject();
                  m.add("nonOverflowTrace").writeBool(true);
              }),
              "1");
    ASSERT_EQ(create(), "2");
    // Two triples; a time passes if either matches after masking, bounds included. The first takes
    // 10 to 20 with all bits compared. The second looks at bits 8 to 11: 0x1F5 & 0xF00 is 0x100
    // and passes, while 21 & 0xF00 is 0 and fails.
    ASSERT_EQ(onStream("eventStream_setTraceRanges", 2, withRanges({10, 20, ~uint64_t(0), 0x100, 0x100, 0xF00}, "TICKS")),
              "null");
    // Just below, on both bounds of, and just above the first range, then a value that only the
    // second one accepts.
    for (uint64_t t : {5, 10, 20, 21, 0x1F5}) {
        ticks = t;
        time->notifySimulationTimeEvent(0);
    }
    // Stream 0 overflows every time (it reloads all ones); 1 sees every event; 2 only 10, 20 and 0x1F5.
    const std::string e = "RUNNING,TICKS,TICK_HZ,";
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"0:" + e, "1:" + e, "0:" + e, "1:" + e, "2:" + e, "0:" + e,
                                                    "1:" + e, "2:" + e, "0:" + e, "1:" + e, "0:" + e, "1:" + e,
                                                    "2:" + e}));
    EXPECT_EQ(onStream("eventStream_getCounter", 0), "18446744073709551615");
    EXPECT_EQ(onStream("eventStream_getCounter", 1), "5");
    // An empty array switches gating off.
    ASSERT_EQ(onStream("eventStream_setTraceRanges", 2, withRanges({}, "TICKS")), "null");
    // The ranges held 5 back before, so three events now, one for each stream, show that stream 2
    // is no longer gated.
    ticks = 5;
    time->notifySimulationTimeEvent(0);
    EXPECT_EQ(takeSeen().size(), 3u);
}

TEST_F(EngineFixture, AStreamDestroyedInsideItsSyncCallbackIsFreedAfterIt) {
    // With syncEc the callback runs while the notification waits for it, so the destroy arrives in
    // the middle of delivery.
    ASSERT_EQ(create([](U64JsonObjectHandle& p) { p.add("syncEc").writeBool(true); }), "0");
    ASSERT_EQ(create(), "1");
    std::string destroyed;
    onEvent = [&](uint64_t esId) {
        // The empty check limits this to one attempt; the answer is kept and compared outside the
        // callback.
        if (esId == 0 && destroyed.empty()) destroyed = onStream("eventStream_destroy", 0);
    };
    time->notifySimulationTimeEvent(0);
    EXPECT_EQ(destroyed, "null");
    // Stream 1 still gets the event that was under way when stream 0 was removed, so the walk over
    // the streams must survive a removal.
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"0:RUNNING,TICKS,TICK_HZ,", "1:RUNNING,TICKS,TICK_HZ,"}));
    time->notifySimulationTimeEvent(0);
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"1:RUNNING,TICKS,TICK_HZ,"}));
    EXPECT_EQ(create(), "0") << "its id was freed at once";
}

TEST_F(EngineFixture, StreamsOfAnUnregisteredClientAreDestroyed) {
    ASSERT_EQ(create(), "0");
    ASSERT_EQ(create(), "1");
    // A second client whose stream must survive when the first one leaves.
    OvrenInstance other(connection, "other", 0, nullptr);
    ASSERT_EQ(ask(other, 1, "eventStream_create", [&](U64JsonObjectHandle& p) {
                  p.add("evSrcId").writeU64(timeSource);
                  p.add("ecInstId").writeU64(other.getInstId());
                  p.add("ecFunc").writeString("ec_other");
              }),
              "2");
    // The client goes without destroying its streams; cleaning them up is left to the engine.
    ASSERT_EQ(client->unregisterInstance(), E_ok);
    // The registry's notice travels asynchronously; asking for the counter leaves the stream be.
    auto stateOf = [&](uint64_t esId) {
        // Asked through the other client, as the first has unregistered. None of these streams is
        // a counter, so one that exists answers with a different error and only a destroyed one
        // gives the unknown id.
        return ask(other, 1, "eventStream_getCounter", [&](U64JsonObjectHandle& p) { p.add("esId").writeU64(esId); });
    };
    const std::string gone = "E_unknown_event_stream_id: Unknown event stream id";
    // Up to 500 waits of 10 ms, about 5 seconds, before the checks below decide.
    for (int i = 0; i < 500 && stateOf(1) != gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stateOf(0), gone);
    EXPECT_EQ(stateOf(1), gone);
    // "null" means that the stream was still there to destroy, so only those of the departed
    // client were removed.
    EXPECT_EQ(ask(other, 1, "eventStream_destroy", [](U64JsonObjectHandle& p) { p.add("esId").writeU64(2); }), "null");
}

TEST_F(EngineFixture, TimeFunctionsAnswerWhatTheOperationsGive) {
    EXPECT_EQ(call("simulationTime_get"), R"({"ticks":5,"tickHz":1000,"running":false})");
    OvrenInstance bare(connection, "bare", 0, nullptr);
    // Made without operations or an event add-on, to show what each function does when nothing was
    // supplied.
    OvrenInstanceSimulationTime defaults(&bare);
    // The constructor has attached it already; attaching a second time throws, even to the same
    // instance.
    EXPECT_THROW(defaults.attachTo(bare), OvrenInternalError);
    // There is no event add-on to send through, so notifying throws instead of dropping the event.
    EXPECT_THROW(defaults.notifySimulationTimeEvent(0), OvrenInternalError);
    const uint64_t id = bare.getInstId();
    EXPECT_EQ(ask(*client, id, "simulationTime_get"), "E_not_implemented: Failed to get simulation time");
    EXPECT_EQ(ask(*client, id, "simulationTime_run"), "E_not_implemented: Failed to run simulation time");
    EXPECT_EQ(ask(*client, id, "simulationTime_stop"), "E_not_implemented: Failed to stop simulation time");
    // This one got its event add-on in the constructor, and it can't be set again.
    EXPECT_THROW(time->setEventHandler(*events), OvrenInternalError);
}

// Streams made and dropped on client threads while the simulation thread emits.
TEST_F(EngineFixture, StreamsChangeWhileEventsAreEmitted) {
    std::atomic<bool> stop{false};
    // Notifies without a pause until the clients are done, so streams are created, switched and
    // destroyed in the middle of deliveries.
    std::thread producer([&] {
        while (!stop) time->notifySimulationTimeEvent(0);
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 300; ++i) {
                const std::string id = create([&](U64JsonObjectHandle& p) {
                    // Alternates synchronous and ordinary streams. The two threads are in opposite
                    // phase: at i = 0, thread 0 makes an ordinary one and thread 1 a synchronous
                    // one.
                    if ((i + c) % 2) p.add("syncEc").writeBool(true);
                });
                // Must come before stoull, which would throw on an error text and so end the
                // process from this thread. A failure leaves just this thread's function, and the
                // joins below still happen.
                ASSERT_EQ(id.find("E_"), std::string::npos) << id;
                const uint64_t esId = std::stoull(id);
                onStream("eventStream_disable", esId);
                onStream("eventStream_enable", esId);
                // Freed ids pass between the threads, but each destroys an id only while it holds
                // it, so the answer must be "null" each time.
                EXPECT_EQ(onStream("eventStream_destroy", esId), "null");
            }
        });
    for (std::thread& t : clients) t.join();
    // Set after the clients have ended, so that events flow for as long as streams change.
    stop = true;
    producer.join();
}

// ---------------------------------------------------------------- memory

namespace {

struct MemoryFixture : CoreFixture {
    std::unique_ptr<OvrenInstance> component, caller;
    // Backs addresses 0x100 to 0x1FF, byte 0 standing for address 0x100, and starts out zeroed.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x100);

    void SetUp() override {
        CoreFixture::SetUp();
        component = std::make_unique<OvrenInstance>(connection, "component.mem", 0, nullptr);
        caller = std::make_unique<OvrenInstance>(connection, "caller", 0, nullptr);
        OvrenInstanceMemory& memory = component->getAddOns().getMemoryAddOn();
        OvrenMemorySpace& space = memory.addMemorySpace("ram");
        space.minAddr = 0x100;
        space.maxAddr = 0x1FF;
        // The one attribute this space knows; access() uses it for a bad value and another name
        // for an unknown attribute.
        space.attrib["secure"] = OvrenMemoryAttribute{"Boolean", "Secure access", {}, true, false, {}};
        space.read = [this](const OvrenMemorySpace&, uint64_t address, uint64_t byteWidth, uint64_t count,
                            const OvrenAttributeValues&, OvrenMemoryReadResult& out) {
            const uint64_t n = byteWidth * count;
            // The range check before this covers just the start address, so the end is checked
            // here: 0x1F8 with 16 bytes gives 0xF8 + 0x10 = 0x108, beyond the 0x100 bytes.
            if (address - 0x100 + n > bytes.size()) return int32_t(E_error_memory_abort);
            // Rounded up to whole words, so 6 bytes take one. They start at zero because the loop
            // ORs the bytes in.
            out.data.assign((n + 7) / 8, 0);
            // Little-endian packing: byte 9 goes to word 1, bits 8 to 15. The byte is widened
            // before the shift, which can reach 56 bits.
            for (uint64_t i = 0; i < n; ++i) out.data[i / 8] |= uint64_t(bytes[address - 0x100 + i]) << (8 * (i % 8));
            return int32_t(E_ok);
        };
        space.write = [this](const OvrenMemorySpace&, uint64_t address, uint64_t byteWidth, uint64_t count,
                             const OvrenAttributeValues&, const std::vector<uint64_t>& data, OvrenMemoryWriteResult&) {
            // Undoes the packing of the read. It indexes data without a check of its own and
            // relies on the add-on having refused lists too short for n bytes.
            const uint64_t n = byteWidth * count;
            if (address - 0x100 + n > bytes.size()) return int32_t(E_error_memory_abort);
            for (uint64_t i = 0; i < n; ++i) bytes[address - 0x100 + i] = uint8_t(data[i / 8] >> (8 * (i % 8)));
            return int32_t(E_ok);
        };
        // Has no limits, attributes or operations, so a valid access passes the checks and ends in
        // E_not_implemented.
        memory.addMemorySpace("io");
    }
    void TearDown() override {
        // Both instances go before the base takes the connection down.
        caller.reset();
        component.reset();
        CoreFixture::TearDown();
    }
    std::string memory(const char* method, const Params& params) {
        // The component's id is looked up rather than written as a number, so the order in which
        // instances are made doesn't matter here.
        return ask(*caller, component->getInstId(), method, params);
    }
};

// Arguments in the order they are read; a member left out stays unread.
Params access(std::vector<std::pair<const char*, uint64_t>> args, bool secureAsText = false, bool unknownAttrib = false) {
    // Captured by value, because the function runs after access has returned.
    return [=](U64JsonObjectHandle& p) {
        for (const auto& [name, value] : args) p.add(name).writeU64(value);
        // `attrib` is left out altogether unless one of the two faults is asked for.
        if (secureAsText || unknownAttrib) {
            U64JsonObjectHandle a = p.add("attrib").openObject();
            if (unknownAttrib) a.add("cached").writeBool(true);
            if (secureAsText) a.add("secure").writeString("yes");
        }
    };
}

} // namespace

TEST_F(MemoryFixture, ReadChecksComeInTheirOrder) {
    // Each case passes the checks ahead of the one it names and may break later ones. Address
    // 0x101 with width 3 would be unaligned too, but the width is judged first; 0x102 with width 4
    // lacks a count, but alignment comes before that. In the size case 8 * 2^61 is 2^64, which
    // wraps to 0 in 64 bits, so the limit can't be tested on the plain product.
    struct Case {
        Params params;
        const char* expected;
    } cases[] = {
        {access({{"spaceId", 2}}), "E_unknown_memory_space_id: Unknown memory space id."},
        {access({{"spaceId", 0}}), "E_missing_mandatory_argument: Missing mandatory argument., data={\"name\":\"address\"}"},
        {access({{"spaceId", 0}, {"address", 0xFF}}), "E_address_out_of_range: address must be within [minAddr...maxAddr]"},
        {access({{"spaceId", 0}, {"address", 0x200}}), "E_address_out_of_range: address must be within [minAddr...maxAddr]"},
        {access({{"spaceId", 0}, {"address", 0x101}, {"byteWidth", 3}}), "E_data_size_error: byteWidth must be power of 2"},
        {access({{"spaceId", 0}, {"address", 0x101}, {"byteWidth", 0}}), "E_data_size_error: byteWidth must be power of 2"},
        {access({{"spaceId", 0}, {"address", 0x102}, {"byteWidth", 4}}), "E_unaligned_access: address must be naturally aligned"},
        {access({{"spaceId", 0}, {"address", 0x104}, {"byteWidth", 4}, {"count", 0}}), "E_data_size_error: Count must be non-zero"},
        {access({{"spaceId", 0}, {"address", 0x104}, {"byteWidth", 4}, {"count", 1}}, false, true),
         "E_unsupported_attribute_name: Unsupported attribute name."},
        {access({{"spaceId", 0}, {"address", 0x104}, {"byteWidth", 4}, {"count", 1}}, true),
         "E_unsupported_attribute_value: Unsupported attribute value."},
        {access({{"spaceId", 0}, {"address", 0x100}, {"byteWidth", 8}, {"count", uint64_t(1) << 61}}),
         "E_data_size_error: byteWidth * count exceeds the largest transfer (16 MiB)"},
        {access({{"spaceId", 0}, {"address", 0x1F8}, {"byteWidth", 8}, {"count", 2}}), "E_error_memory_abort: Failed to read memory"},
        {access({{"spaceId", 1}, {"address", 0}, {"byteWidth", 1}, {"count", 1}}), "E_not_implemented: Failed to read memory"},
        {access({{"spaceId", 0}, {"address", 0x100}, {"byteWidth", 2}, {"count", 2}}), R"({"data":[0]})"},
    };
    // Compared in full, so the wording counts too.
    for (const Case& c : cases) EXPECT_EQ(memory("memory_read", c.params), c.expected);
}

TEST_F(MemoryFixture, WritesAreCheckedStoredAndListed) {
    auto write = [&](std::vector<std::pair<const char*, uint64_t>> args, std::vector<uint64_t> data) {
        return memory("memory_write", [=](U64JsonObjectHandle& p) {
            // Puts in the scalar arguments first and the data array last, the order in which they
            // are read.
            access(args)(p);
            U64JsonArrayHandle d = p.add("data").openArray();
            for (uint64_t w : data) d.add().writeU64(w);
        });
    };
    // The texts for writes say "should" where those for reads say "must"; callers see the
    // difference, so it is kept.
    EXPECT_EQ(write({{"spaceId", 0}, {"address", 0x0}}, {}), "E_address_out_of_range: address should be within [minAddr...maxAddr]");
    EXPECT_EQ(write({{"spaceId", 0}, {"address", 0x100}, {"byteWidth", 6}}, {}), "E_data_size_error: byteWidth should be power of 2");
    EXPECT_EQ(write({{"spaceId", 0}, {"address", 0x100}, {"byteWidth", 1}, {"count", 0}}, {}), "E_data_size_error: Count should be non-zero");
    // 4 * 3 = 12 bytes need two words and only one is given.
    EXPECT_EQ(write({{"spaceId", 0}, {"address", 0x100}, {"byteWidth", 4}, {"count", 3}}, {1}),
              "E_data_size_error: Not enough data for byteWidth * count bytes.");
    // Six bytes from the low end: CC BB AA 11 22 33 go to 0x104 through 0x109. Reading them back
    // one byte wide gives the same word, 56221418306508, so the width doesn't change the packing.
    EXPECT_EQ(write({{"spaceId", 0}, {"address", 0x104}, {"byteWidth", 2}, {"count", 3}}, {0x0000332211AABBCCull}), "{}");
    EXPECT_EQ(memory("memory_read", access({{"spaceId", 0}, {"address", 0x104}, {"byteWidth", 1}, {"count", 6}})),
              R"({"data":[56221418306508]})");
    // The limits are 0x100 and 0x1FF in decimal. The second space has neither limits nor
    // attributes, and those members are left out instead of being listed empty.
    EXPECT_EQ(memory("memory_getMemorySpaces", nullptr),
              R"([{"spaceId":0,"name":"ram","minAddr":256,"maxAddr":511,"attrib":{"secure":{"type":"Boolean",)"
              R"("descr":"Secure access","optional":true}}},{"spaceId":1,"name":"io"}])");
    // Both spaces exist and the address is valid, so what is refused is the translation itself.
    EXPECT_EQ(memory("memory_translateAddress", [](U64JsonObjectHandle& p) {
                  p.add("spaceId").writeU64(0);
                  p.add("outSpaceId").writeU64(1);
                  p.add("address").writeU64(0x100);
              }),
              "E_unsupported_translation: Unsupported translation.");
    EXPECT_EQ(memory("memory_getSidebandInfo", [](U64JsonObjectHandle& p) {
                  p.add("spaceId").writeU64(0);
                  p.add("address").writeU64(0x10);
              }),
              "E_address_out_of_range: The address is out of range");
}

TEST(OvrenResources, ResourcesNeedAGroupAndEnoughData) {
    // Made with a null connection: the add-on's own checks need no core behind them.
    OvrenInstance instance(nullptr, "", 0, nullptr);
    OvrenInstanceResource& resources = instance.getAddOns().getResourceAddOn();
    // Caught by hand and not with EXPECT_THROW, because the message is compared as well.
    try {
        resources.addResource("r0", "", "", 32);
        FAIL() << "a resource outside any group was accepted";
    } catch (const OvrenInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Please call OvrenInstanceResource::beginResourceGroup() beafore calling addResource(). "
                                  "All resources must be in (at least one) resource group.");
    }
    // The property is there although the one attempt to add a resource failed.
    EXPECT_EQ(instance.getProperties().count("register.canonicalRnScheme"), 1u);
}
