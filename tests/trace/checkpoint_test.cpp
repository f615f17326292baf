#include "trace/checkpoint_base.h"
#include "framework/dexam_unsupported.h"
#include "trace/component_trace.h"
#include "trace/ostream_bypass_trace_consumer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "checkpoint_test_streams.h"

#include "tests/common/quiet_trace_consumer.h"

using cptest::DirectoryStreams;
using cptest::readFile;
using cptest::ScriptedStream;
using cptest::TempDir;
using cptest::writeFile;
using kestel::JSONValue;

namespace {

// A component's adapter: answers its trace list and one interface of its own.
struct FakeOwner : kestel::ComponentTrace {
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) override {
        if (std::string(name) == "kestel.ComponentTrace") return this;
        if (std::string(name) != "test.Owner") return kestel::ComponentTrace::ObtainInterface(name, revision, actual);
        if (actual) *actual = 4;
        return this;
    }
};

// A scheduler-like object: a clock, its rate as doubles, and two settings.
struct FakeScheduler : cp::Serializable {
    uint64_t clock = 0;
    double frequency = 0, period = 0;
    uint64_t quantum = 0, latency = 0;
    void serialize(const char* name, cp::SerializationInterface& s) override {
        s.start_object(name);
        s.field("monotonic_clock", clock);
        s.field("monotonic_clock_frequency", frequency);
        s.field("monotonic_clock_period", period);
        s.field("global_quantum", quantum);
        s.field("min_sync_latency", latency);
        s.end_object(name);
    }
};

// Records every event of the checkpoint sources in an owner's trace list, in order.
struct EventLog : vp_test::QuietTraceConsumer {
    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<kestel::EventSourceBase*> sources;
    explicit EventLog(kestel::ComponentTrace& trace) {
        for (uint32_t i = 0; i < trace.traceSourceCount(); ++i) {
            kestel::EventSourceBase* src = trace.traceSourceByIndex(i);
            if (std::string(src->sourceName()).rfind("CHECKPOINT_", 0) != 0) continue;
            sources.push_back(src);
            src->connectDirectConsumer(this, src, true);
        }
    }
    ~EventLog() override {
        for (auto* s : sources) s->connectDirectConsumer(nullptr, nullptr, false);
    }
    void writeString(void*, uint32_t, const char* value) override { messages.push_back(value); }
    void endEvent(void* cookie) override { events.push_back(static_cast<kestel::EventSourceBase*>(cookie)->sourceName()); }
};

class SchedulerCP : public cp::BaseCheckpoint {
public:
    SchedulerCP(veyapi::CAInterface* owner, FakeScheduler* s) : BaseCheckpoint(owner), sched(s) {}
    std::string getComponentName() override { return name; }
    void doCheckpoint(cp::StreamInterface*, int32_t) override {
        if (work) return work(*this);
        sched->serialize("scheduler", readCheckpointDocument("root"));
    }
    using BaseCheckpoint::readCheckpointDocument;
    FakeScheduler* sched;
    std::string name = "KESTELStandaloneScheduler";
    std::function<void(SchedulerCP&)> work;
};

// A memory with regions of data: the document lists the regions, the bytes go to "data".
struct FakeMemory {
    std::map<uint64_t, std::string> regions;
};

class MemoryCP : public cp::BaseCheckpoint {
public:
    MemoryCP(veyapi::CAInterface* owner, FakeMemory* m) : BaseCheckpoint(owner), mem(m) {}
    std::string getComponentName() override { return "RAMDevice"; }
    void doCheckpoint(cp::StreamInterface* s, int32_t m) override {
        cp::SerializationInterface& doc = readCheckpointDocument("root");
        const uint32_t h = s->openStream("data", m == 0 ? 1 : 0);
        if (h == cp::StreamInterface::kInvalidHandle) throw std::runtime_error("Couldn't open data stream");
        uint64_t count = mem->regions.size();
        doc.start_array("regions", &count);
        if (m == 1) {
            mem->regions.clear();
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t base = 0;
                uint32_t size = 0;
                doc.start_object(nullptr);
                doc.field("base", base);
                doc.field("size", size);
                doc.end_object(nullptr);
                std::string bytes(size, '\0');
                if (!s->transferFully(h, bytes.data(), size)) {
                    s->closeStream(h);
                    throw std::runtime_error("Couldn't read from data stream\n");
                }
                mem->regions[base] = bytes;
            }
        } else {
            for (auto& [b, bytes] : mem->regions) {
                uint64_t base = b;
                uint32_t size = static_cast<uint32_t>(bytes.size());
                doc.start_object(nullptr);
                doc.field("base", base);
                doc.field("size", size);
                doc.end_object(nullptr);
                if (!s->writeFully(h, bytes.data(), size)) {
                    s->closeStream(h);
                    throw std::runtime_error("Couldn't write to data stream");
                }
            }
        }
        doc.end_array("regions");
        s->closeStream(h);
    }
    FakeMemory* mem;
};

// One component of each kind saved into a directory.
struct Fixture {
    TempDir dir;
    FakeOwner owner;
    FakeScheduler sched;
    FakeMemory mem;
    SchedulerCP schedCP{&owner, &sched};
    MemoryCP memCP{&owner, &mem};
    DirectoryStreams simStreams{dir.path(), "SIMULATIONENGINE"};
    DirectoryStreams ramStreams{dir.path(), "ram"};

    Fixture() {
        sched.clock = 123456789;
        sched.frequency = 1234567.5;
        sched.period = 1.0 / 1234567.5;
        sched.quantum = 10000;
        sched.latency = 1u << 20;
        mem.regions[0x20000000] = std::string("\x00\x01\xFF\x7F", 4) + std::string(3000, 'z');
        mem.regions[0x20010000] = "tail";
    }
    bool saveAll() { return schedCP.save(&simStreams) && memCP.save(&ramStreams); }
};

} // namespace

TEST(Checkpoint, SaveAndRestoreThroughADirectory) {
    Fixture f;
    ASSERT_TRUE(f.saveAll());

    EXPECT_EQ(readFile(f.simStreams.path("root")),
              "{\n"
              "    \"component\" : \"KESTELStandaloneScheduler\",\n"
              "    \"version\" : [11, 3, 30],\n"
              "    \"preconditions\" : {\n"
              "    },\n"
              "    \"scheduler\" : {\n"
              "        \"global_quantum\" : 10000,\n"
              "        \"min_sync_latency\" : 1048576,\n"
              "        \"monotonic_clock\" : 123456789,\n"
              "        \"monotonic_clock_frequency\" : 1234567.5,\n"
              "        \"monotonic_clock_period\" : 8.100002632500856e-07\n"
              "    }\n"
              "}");
    EXPECT_EQ(readFile(f.ramStreams.path("root")),
              "{\n"
              "    \"component\" : \"RAMDevice\",\n"
              "    \"version\" : [11, 3, 30],\n"
              "    \"preconditions\" : {\n"
              "    },\n"
              "    \"regions\" : [{\n"
              "        \"base\" : 536870912,\n"
              "        \"size\" : 3004\n"
              "    }, {\n"
              "        \"base\" : 536936448,\n"
              "        \"size\" : 4\n"
              "    }]\n"
              "}");
    EXPECT_EQ(readFile(f.ramStreams.path("data")), f.mem.regions[0x20000000] + "tail");

    FakeScheduler sched;
    FakeMemory mem;
    FakeOwner schedOwner, memOwner;
    SchedulerCP schedCP(&schedOwner, &sched);
    MemoryCP memCP(&memOwner, &mem);
    EventLog log(schedOwner);
    EXPECT_TRUE(schedCP.restore(&f.simStreams));
    EXPECT_TRUE(memCP.restore(&f.ramStreams));
    EXPECT_EQ(log.events, (std::vector<std::string>{"CHECKPOINT_RESTORE_START", "CHECKPOINT_RESTORE_END"}));
    EXPECT_EQ(sched.clock, f.sched.clock);
    // Clock rates come back bit for bit.
    EXPECT_EQ(sched.frequency, f.sched.frequency);
    EXPECT_EQ(sched.period, f.sched.period);
    EXPECT_EQ(sched.quantum, f.sched.quantum);
    EXPECT_EQ(sched.latency, f.sched.latency);
    EXPECT_EQ(mem.regions, f.mem.regions);
}

TEST(Checkpoint, DocumentsWrittenWithFewerDigitsStillRestore) {
    Fixture f;
    ASSERT_TRUE(f.saveAll());
    writeFile(f.simStreams.path("root"),
              "{\"component\":\"KESTELStandaloneScheduler\",\"version\":[0xb,3,30],\"preconditions\":{},"
              "\"scheduler\":{\"global_quantum\":1e4,\"min_sync_latency\":0,\"monotonic_clock\":5,"
              "\"monotonic_clock_frequency\":1.23457e+06,\"monotonic_clock_period\":8.1e-07}}");
    FakeScheduler sched;
    SchedulerCP cp(&f.owner, &sched);
    ASSERT_TRUE(cp.restore(&f.simStreams));
    EXPECT_EQ(sched.frequency, 1234570.0);
    EXPECT_EQ(sched.period, 8.1e-07);
    EXPECT_EQ(sched.quantum, 10000u);
}

TEST(Checkpoint, HeaderMismatchPrintsCheckerLinesAndFails) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"[11, 3, 30]", "[11, 4, 30]",
         {"version[1] is inconsistent: Expected 4, found 3",
          "Error: root: Checkpointing preconditions do not hold true: field \"version[1]\" holds 4, not 3"}},
        {"\"KESTELStandaloneScheduler\"", "\"OtherScheduler\"",
         {"component is inconsistent: Expected OtherScheduler, found KESTELStandaloneScheduler",
          "Error: root: Checkpointing preconditions do not hold true: field \"component\" holds \"OtherScheduler\", "
          "not \"KESTELStandaloneScheduler\""}},
        {"[11, 3, 30]", "[12, 3, 31]",
         {"version[0] is inconsistent: Expected 12, found 11", "version[2] is inconsistent: Expected 31, found 30",
          "Error: root: Checkpointing preconditions do not hold true: field \"version[0]\" holds 12, not 11, "
          "field \"version[2]\" holds 31, not 30"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.saveAll());
        const std::string path = f.simStreams.path("root");
        std::string text = readFile(path);
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        writeFile(path, text);

        FakeScheduler sched;
        FakeOwner owner;
        SchedulerCP cp(&owner, &sched);
        EventLog log(owner);
        EXPECT_FALSE(cp.restore(&f.simStreams));
        EXPECT_EQ(log.messages, c.messages) << c.to;
        EXPECT_EQ(log.events.front(), "CHECKPOINT_RESTORE_START");
        EXPECT_EQ(log.events.back(), "CHECKPOINT_RESTORE_END");
        EXPECT_EQ(sched.clock, 0u); // nothing was taken over
    }
}

TEST(Checkpoint, DamagedDocumentsFailWithAMessage) {
    const std::string good = "\"component\":\"KESTELStandaloneScheduler\",\"version\":[11,3,30],\"preconditions\":{}";
    const std::string sched = "\"scheduler\":{\"global_quantum\":1,\"min_sync_latency\":0,\"monotonic_clock\":5,"
                              "\"monotonic_clock_frequency\":1.5,\"monotonic_clock_period\":0.5}";
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "[";
    struct Case {
        std::string text; // "<none>": no file at all
        const char* message;
    };
    const Case cases[] = {
        {"<none>", "Error: root: the checkpoint holds no such document"},
        {"", "Error: root: not a JSON document: Expected a value (line 1, column 1)"},
        {" \n\t ", "Error: root: not a JSON document: Expected a value (line 2, column 3)"},
        {"{" + good + "," + sched + "} trailing",
         "Error: root: not a JSON document: Text after the end of the document (line 1, column 217)"},
        {"{" + good + "," + sched,
         "Error: root: the top-level object: Expected ',' or '}' after a member (line 1, column 215)"},
        {"{" + good + " " + sched + "}",
         "Error: root: the top-level object: Expected ',' or '}' after a member (line 1, column 81)"},
        {"[1,2", "Error: root: the top-level array: Expected ',' or ']' after an element (line 1, column 5)"},
        {"{" + good + ",\"scheduler\":" + deep + "}",
         "Error: root: field \"scheduler[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]...\": Nesting deeper than 512 "
         "levels (line 1, column 604)"},
        // Past 2^64, in an array inside an object: the reader names the place.
        {"{" + good + ",\"scheduler\":{\"global_quantum\":[1,18446744073709551616]}}",
         "Error: root: field \"scheduler.global_quantum[1]\": Number wider than 64 bits (line 1, column 134)"},
        {"[1,2]", "Error: root: not a JSON object"},
        {"{" + good + "}", "Error: root: field \"scheduler\" is missing"},
        {"{\"version\":[11,3,30],\"preconditions\":{}}", "Error: root: field \"component\" is missing"},
        {"{\"component\":7,\"version\":[11,3,30],\"preconditions\":{}," + sched + "}",
         "Error: root: field \"component\": tried to access value of type integer as string"},
        {"{\"component\":\"KESTELStandaloneScheduler\",\"version\":[11,3],\"preconditions\":{}," + sched + "}",
         "Error: root: field \"version[2]\" is missing: the array holds 2 values"},
        {"{\"component\":\"KESTELStandaloneScheduler\",\"version\":[11,3,30,1],\"preconditions\":{}," + sched + "}",
         "Error: root: field \"version\" holds 4 values, not 3"},
        {"{\"component\":\"KESTELStandaloneScheduler\",\"version\":[4294967296,3,30],\"preconditions\":{}," + sched + "}",
         "Error: root: field \"version[0]\": Value 4294967296 is too large for uint32"},
        {"{\"component\":\"KESTELStandaloneScheduler\",\"version\":[11,3,30]," + sched + "}",
         "Error: root: field \"preconditions\" is missing"},
        {"{" + good + ",\"scheduler\":{\"monotonic_clock\":-1}}", "Error: root: field \"scheduler.monotonic_clock\": Value -1 is too small for uint64"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        DirectoryStreams streams(dir.path(), "SIMULATIONENGINE");
        if (c.text != "<none>") writeFile(streams.path("root"), c.text);
        FakeScheduler s;
        FakeOwner owner;
        SchedulerCP cp(&owner, &s);
        EventLog log(owner);
        EXPECT_FALSE(cp.restore(&streams)) << c.text.substr(0, 80);
        EXPECT_EQ(log.messages, std::vector<std::string>{c.message}) << c.text.substr(0, 80);
    }
}

TEST(Checkpoint, TruncatedOrMissingDataStreamFailsAndTheObjectStaysUsable) {
    Fixture f;
    ASSERT_TRUE(f.saveAll());
    const std::string data = f.ramStreams.path("data");
    const std::string full = readFile(data);

    struct Case {
        bool remove;
        size_t keep;
        const char* message;
    };
    const Case cases[] = {
        {false, full.size() - 1, "Error: Couldn't read from data stream\n"},
        {false, 10, "Error: Couldn't read from data stream\n"},
        {false, 0, "Error: Couldn't read from data stream\n"},
        {true, 0, "Error: Couldn't open data stream"},
    };
    for (const Case& c : cases) {
        if (c.remove)
            std::filesystem::remove(data);
        else
            writeFile(data, full.substr(0, c.keep));
        FakeMemory mem;
        FakeOwner owner;
        MemoryCP cp(&owner, &mem);
        EventLog log(owner);
        EXPECT_FALSE(cp.restore(&f.ramStreams));
        EXPECT_EQ(log.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(log.events.back(), "CHECKPOINT_RESTORE_END");
        // Idle again: a later save works and writes a whole checkpoint.
        TempDir again;
        DirectoryStreams streams(again.path(), "ram");
        mem.regions.clear();
        mem.regions[0] = "x";
        EXPECT_TRUE(cp.save(&streams));
        EXPECT_EQ(readFile(streams.path("data")), "x");
    }
}

TEST(Checkpoint, FailuresDuringTheComponentsWork) {
    struct Case {
        const char* what;
        std::function<void(SchedulerCP&)> work;
        int32_t mode; // 0 save, 1 restore
        bool result;
        std::vector<std::string> messages;
        const char* rootFile; // after a save; "<none>" when no file may exist
    };
    const std::string header = "{\n    \"component\" : \"KESTELStandaloneScheduler\",\n    \"version\" : [11, 3, 30],\n"
                               "    \"a\" : 1,\n    \"b\" : -2,\n    \"preconditions\" : {\n    }\n}";
    const Case cases[] = {
        {"no document", [](SchedulerCP&) {}, 0, true, {}, "<none>"},
        {"serialization error after two members",
         [](SchedulerCP& c) {
             auto& d = c.readCheckpointDocument("root");
             uint32_t a = 1;
             int32_t b = -2;
             d.field("a", a);
             d.field("b", b);
             throw JSONValue::SerializationException("stop here");
         },
         0, false, {"Error: stop here"}, header.c_str()},
        {"root opened twice",
         [](SchedulerCP& c) {
             c.readCheckpointDocument("root");
             c.readCheckpointDocument("root");
         },
         0, false, {"Error: Stream \"root\" is already open"}, nullptr},
        {"other exception while saving",
         [](SchedulerCP&) { throw std::runtime_error("Couldn't write to data stream"); }, 0, false,
         {"Error: Couldn't write to data stream"}, "<none>"},
        {"not an exception class", [](SchedulerCP&) { throw 42; }, 1, false,
         {"Error: checkpoint failed with an unknown exception"}, nullptr},
        {"component warning", [](SchedulerCP& c) { c.readCheckpointDocument("root").message("Warning: odd"); }, 0,
         true, {"Warning: odd"}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        DirectoryStreams streams(dir.path(), "SIMULATIONENGINE");
        FakeScheduler s;
        FakeOwner owner;
        SchedulerCP cp(&owner, &s);
        cp.work = c.work;
        EventLog log(owner);
        EXPECT_EQ(c.mode == 0 ? cp.save(&streams) : cp.restore(&streams), c.result) << c.what;
        EXPECT_EQ(log.messages, c.messages) << c.what;
        const char* start = c.mode == 0 ? "CHECKPOINT_SAVE_START" : "CHECKPOINT_RESTORE_START";
        const char* end = c.mode == 0 ? "CHECKPOINT_SAVE_END" : "CHECKPOINT_RESTORE_END";
        EXPECT_EQ(log.events.front(), start) << c.what;
        EXPECT_EQ(log.events.back(), end) << c.what;
        const bool exists = std::filesystem::exists(streams.path("root"));
        if (c.rootFile && std::string(c.rootFile) == "<none>") {
            EXPECT_FALSE(exists) << c.what;
        } else if (c.rootFile) {
            EXPECT_EQ(readFile(streams.path("root")), c.rootFile) << c.what;
        }
    }
}

TEST(Checkpoint, AWriteFailureMakesTheSaveFalse) {
    FakeScheduler s;
    SchedulerCP cp(nullptr, &s);
    ScriptedStream failing;
    failing.failOpen = true;
    EXPECT_FALSE(cp.save(&failing));
    ScriptedStream stalling;
    stalling.results = {0}; // takes nothing: must not be retried for ever
    EXPECT_FALSE(cp.save(&stalling));
    EXPECT_EQ(stalling.closes, 1);
}

TEST(Checkpoint, EventSourcesJoinTheOwnersTraceList) {
    FakeOwner owner;
    FakeScheduler s;
    SchedulerCP cp(&owner, &s);
    const char* expected[][2] = {
        {"CHECKPOINT_MESSAGE", "Report error messages from the checkpointing process"},
        {"CHECKPOINT_RESTORE_END", "Checkpoint restore completed"},
        {"CHECKPOINT_RESTORE_START", "Checkpoint restore about to start"},
        {"CHECKPOINT_SAVE_END", "Checkpoint save completed"},
        {"CHECKPOINT_SAVE_START", "Checkpoint save about to start"},
    };
    ASSERT_EQ(owner.traceSourceCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i) { // the list is in name order
        kestel::EventSourceBase* src = owner.traceSourceByIndex(i);
        EXPECT_STREQ(src->sourceName(), expected[i][0]);
        EXPECT_STREQ(src->sourceDescription(), expected[i][1]);
        EXPECT_EQ(src->fieldCount(), i == 0 ? 1u : 0u);
    }
    const auto* field = owner.traceSourceByName("CHECKPOINT_MESSAGE")->fieldByIndex(0);
    EXPECT_STREQ(field->fieldName(), "message");
    EXPECT_STREQ(field->fieldDescription(), "Message contents.");
    EXPECT_EQ(field->fieldTypeCode(), 5u);
    EXPECT_EQ(field->fieldSize(), 0u);
    EXPECT_EQ(field->fieldMaxSize(), 1024u);

    uint32_t rev = 0;
    EXPECT_EQ(cp.ObtainInterface("test.Owner", 0, &rev), static_cast<veyapi::CAInterface*>(&owner));
    EXPECT_EQ(rev, 4u);
    EXPECT_EQ(cp.ObtainInterface("other", 0, nullptr), nullptr);
    SchedulerCP orphan(nullptr, &s); // no trace list: the operations still work
    EXPECT_EQ(orphan.ObtainInterface("test.Owner", 0, nullptr), nullptr);
    TempDir dir;
    DirectoryStreams streams(dir.path(), "x");
    EXPECT_TRUE(orphan.save(&streams));
    EXPECT_TRUE(orphan.restore(&streams));
    // Without a Dexam view the base names no component.
    EXPECT_EQ(cp.BaseCheckpoint::getComponentName(), "");
}

namespace {

// A Dexam view whose target information is scripted.
struct FakeDexam : veyapi::DexamUnsupported {
    veyapi::DexamReturn_t status = veyapi::DEXAM_STATUS_OK;
    std::string targetName;
    bool unterminated = false;
    veyapi::DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override {
        if (unterminated)
            std::memset(info->targetName, 'n', sizeof info->targetName);
        else
            veyapi::copyDexamText(info->targetName, targetName);
        veyapi::copyDexamText(info->instanceName, "ram0");
        return status;
    }
};

struct DexamOwner : veyapi::CAInterface {
    FakeDexam* dexam;
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == "veyapi.Dexam2" ? dexam : nullptr;
    }
};

// The base's own component name, as the memory and the exclusive monitor use it.
class NamedByOwnerCP : public cp::BaseCheckpoint {
public:
    using BaseCheckpoint::BaseCheckpoint;
    void doCheckpoint(cp::StreamInterface*, int32_t) override { readCheckpointDocument("root"); }
};

} // namespace

TEST(Checkpoint, ComponentNameIsTheOwnersDexamTargetName) {
    struct Case {
        const char* what;
        veyapi::DexamReturn_t status;
        bool unterminated;
        std::string expected;
    };
    const Case cases[] = {
        {"target name", veyapi::DEXAM_STATUS_OK, false, "RAMDevice"},
        {"failing call", veyapi::DEXAM_STATUS_GeneralError, false, ""},
        {"unterminated field", veyapi::DEXAM_STATUS_OK, true, std::string(veyapi::kDexamTextSize, 'n')},
    };
    for (const Case& c : cases) {
        FakeDexam dexam;
        dexam.targetName = "RAMDevice";
        dexam.status = c.status;
        dexam.unterminated = c.unterminated;
        DexamOwner owner;
        owner.dexam = &dexam;
        NamedByOwnerCP cp(&owner);
        EXPECT_EQ(cp.getComponentName(), c.expected) << c.what;
    }

    // The header of a saved document carries it, and a restore checks it.
    FakeDexam dexam;
    dexam.targetName = "RAMDevice";
    DexamOwner owner;
    owner.dexam = &dexam;
    NamedByOwnerCP cp(&owner);
    TempDir dir;
    DirectoryStreams streams(dir.path(), "ram0");
    ASSERT_TRUE(cp.save(&streams));
    EXPECT_NE(readFile(streams.path("root")).find("\"component\" : \"RAMDevice\""), std::string::npos);
    EXPECT_TRUE(cp.restore(&streams));
    dexam.targetName = "ROMDevice";
    EXPECT_FALSE(cp.restore(&streams));
}

// What a user sees with the bypass printer: the checker's lines, then the failure.
TEST(Checkpoint, HeaderMismatchAsPrintedByTheBypassConsumer) {
    Fixture f;
    ASSERT_TRUE(f.saveAll());
    const std::string path = f.simStreams.path("root");
    std::string text = readFile(path);
    text.replace(text.find("[11, 3, 30]"), 11, "[11, 4, 30]");
    writeFile(path, text);

    // The printer outlives the sources attached to it, as the process-wide one does.
    std::ostringstream out;
    auto printer = vanta::newOstreamBypassTraceConsumer(&out, {});
    FakeOwner owner;
    FakeScheduler sched;
    SchedulerCP cp(&owner, &sched);
    for (uint32_t i = 0; i < owner.traceSourceCount(); ++i) printer->attachSource(owner.traceSourceByIndex(i));
    EXPECT_FALSE(cp.restore(&f.simStreams));
    // The fake owner's trace knows no component name.
    EXPECT_EQ(out.str(),
              "<UNKNOWN >.CHECKPOINT_RESTORE_START: \n"
              "<UNKNOWN >.CHECKPOINT_MESSAGE: message: version[1] is inconsistent: Expected 4, found 3\n"
              "<UNKNOWN >.CHECKPOINT_MESSAGE: message: Error: root: Checkpointing preconditions do not hold true: "
              "field \"version[1]\" holds 4, not 3\n"
              "<UNKNOWN >.CHECKPOINT_RESTORE_END: \n");
}
