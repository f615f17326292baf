// A component's list of trace sources: name order, lookups and ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <sstream>

#include "framework/dexam_base.h"
#include "framework/dexam_unsupported.h"
#include "trace/component_trace.h"
#include "trace/ostream_bypass_trace_consumer.h"
#include "trace/trace_source.h"
#include "trace/event_source_base.h"

namespace {

std::vector<std::string> namesByIndex(kestel::ComponentTrace& t) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < t.traceSourceCount(); ++i) out.push_back(t.traceSourceByIndex(i)->sourceName());
    return out;
}

TEST(TraceComponentTrace, SourcesAreListedInNameOrder) {
    kestel::ComponentTrace trace;
    kestel::EventSourceBase write("WRITE_ACCESS", ""), read("TRACE_ACCESS", ""), Upper("Zeta", ""), lower("alpha", "");
    for (auto* s : {&write, &read, &Upper, &lower}) trace.registerSource(s);
    read.setName("READ_ACCESS"); // renamed before the first lookup
    EXPECT_EQ(trace.traceSourceCount(), 4u);
    EXPECT_EQ(namesByIndex(trace), (std::vector<std::string>{"READ_ACCESS", "WRITE_ACCESS", "Zeta", "alpha"}));
    EXPECT_EQ(trace.traceSourceByIndex(4), nullptr);

    EXPECT_EQ(trace.traceSourceByName("READ_ACCESS"), &read);
    EXPECT_EQ(trace.traceSourceByName("TRACE_ACCESS"), nullptr);
    EXPECT_EQ(trace.traceSourceByName("zeta"), nullptr) << "names compare case-sensitively";
    EXPECT_EQ(trace.traceSourceByName(nullptr), nullptr);

    EXPECT_EQ(read.sourceIndex(), 0u);
    EXPECT_EQ(lower.sourceIndex(), 3u);
    EXPECT_EQ(read.owningTrace(), &trace);
    kestel::EventSourceBase loose("LOOSE", "");
    EXPECT_EQ(loose.sourceIndex(), 0xFFFFFFFFu);

    // Registering after a lookup sorts again.
    kestel::EventSourceBase mid("SNOOP", "");
    trace.registerSource(&mid);
    EXPECT_EQ(mid.sourceIndex(), 1u);
}

TEST(TraceComponentTrace, AdoptedSourcesGoWithTheTrace) {
    static int destroyed = 0;
    struct Counted : kestel::EventSourceBase {
        using EventSourceBase::EventSourceBase;
        ~Counted() override { ++destroyed; }
    };
    Counted kept("KEPT", "");
    {
        kestel::ComponentTrace trace;
        trace.registerSource(&kept);
        trace.adoptSource(new Counted("OWNED", ""));
        EXPECT_EQ(trace.traceSourceCount(), 2u);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(TraceComponentTrace, SourceAndTraceMayGoInEitherOrder) {
    auto trace = std::make_unique<kestel::ComponentTrace>();
    auto early = std::make_unique<kestel::EventSourceBase>("EARLY", "");
    kestel::EventSourceBase late("LATE", "");
    trace->registerSource(early.get());
    trace->registerSource(&late);
    early.reset();
    EXPECT_EQ(trace->traceSourceCount(), 1u);
    EXPECT_EQ(trace->traceSourceByName("EARLY"), nullptr);
    trace.reset();
    EXPECT_EQ(late.owningTrace(), nullptr);
    EXPECT_EQ(late.sourceIndex(), 0xFFFFFFFFu);
}

// Answers one name; records what it is asked.
struct FakeOwner : veyapi::CAInterface {
    std::vector<std::string> asked;
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t rev, uint32_t* actual) override {
        asked.push_back(std::string(name) + "/" + std::to_string(rev));
        if (std::string(name) != "veyapi.Dexam2") return nullptr;
        if (actual) *actual = 0;
        return this;
    }
};

TEST(TraceComponentTrace, ObtainInterfaceAnswersItselfOrAsksTheOwner) {
    FakeOwner owner;
    kestel::ComponentTrace trace(&owner);
    const struct {
        const char* name;
        uint32_t revision;
        veyapi::CAInterface* want;
        uint32_t actual;
    } cases[] = {
        {"ComponentTraceInterface1", 0, &trace, 2},
        {"ComponentTraceInterface1", 2, &trace, 2},
        {"ComponentTraceInterface1", 3, nullptr, 99}, // passed on; the owner does not offer it
        {"veyapi.Dexam2", 0, &owner, 0},
        {"Other", 0, nullptr, 99},
    };
    for (const auto& c : cases) {
        uint32_t actual = 99;
        EXPECT_EQ(trace.ObtainInterface(c.name, c.revision, &actual), c.want) << c.name << " " << c.revision;
        EXPECT_EQ(actual, c.actual) << c.name << " " << c.revision;
    }
    EXPECT_EQ(owner.asked, (std::vector<std::string>{"ComponentTraceInterface1/3", "veyapi.Dexam2/0", "Other/0"}));
    EXPECT_EQ(trace.ObtainInterface("ComponentTraceInterface1", 1, nullptr), &trace);

    kestel::ComponentTrace orphan;
    EXPECT_EQ(orphan.ObtainInterface("veyapi.Dexam2", 0, nullptr), nullptr);
}

// A debug view whose features answer fails until told otherwise.
struct FakeView : veyapi::DexamUnsupported {
    bool featuresWork = false;
    int featureCalls = 0;
    std::string instance;
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* actual) override {
        if (std::string(name) != "veyapi.Dexam2") return nullptr;
        if (actual) *actual = 0;
        return this;
    }
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* f) override {
        ++featureCalls;
        if (!featuresWork) {
            veyapi::copyDexamText(f->targetName, "garbage");
            return veyapi::DEXAM_STATUS_GeneralError;
        }
        veyapi::copyDexamText(f->targetName, "PVBusSlave");
        veyapi::copyDexamText(f->targetVersion, "11.3.30");
        return veyapi::DEXAM_STATUS_OK;
    }
    veyapi::DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override {
        *info = veyapi::DexamTargetInfo_t{};
        veyapi::copyDexamText(info->instanceName, instance);
        return veyapi::DEXAM_STATUS_OK;
    }
};

TEST(TraceComponentTrace, TypeNameAndVersionComeFromTheOwnerOnceItAnswers) {
    FakeView view;
    kestel::ComponentTrace trace(&view);
    EXPECT_STREQ(trace.componentTypeName(), "") << "a failed answer gives empty texts";
    EXPECT_STREQ(trace.componentVersion(), "");
    EXPECT_EQ(view.featureCalls, 2) << "asked again after each failure";
    view.featuresWork = true;
    EXPECT_STREQ(trace.componentTypeName(), "PVBusSlave");
    EXPECT_STREQ(trace.componentVersion(), "11.3.30");
    EXPECT_EQ(view.featureCalls, 3) << "a successful answer is kept";

    kestel::ComponentTrace orphan;
    EXPECT_STREQ(orphan.componentTypeName(), "");
}

TEST(TraceComponentTrace, FullNameUsesTheOwningComponentsInstanceName) {
    FakeView view;
    view.featuresWork = true;
    kestel::ComponentTrace trace(&view);
    kestel::EventSourceBase read("READ_ACCESS", "");
    read.addEventFieldType("PADDR", "", kestel::FIELD_UNSIGNED, 8);
    trace.registerSource(&read);
    EXPECT_EQ(read.fullName(), "<UNKNOWN PVBusSlave>.READ_ACCESS");
    view.instance = "board.ram";
    EXPECT_EQ(read.fullName(), "board.ram.READ_ACCESS");

    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {false, 1});
    kestel::EventSource<uint64_t> write("WRITE_ACCESS", "");
    write.addEventFieldType("PADDR", "", kestel::FIELD_UNSIGNED, 8);
    trace.registerSource(&write);
    printer->attachSource(&write);
    write.fire(0x8000);
    EXPECT_EQ(os.str(), "board.ram.WRITE_ACCESS: PADDR: 0x8000\n");
}

TEST(TraceComponentTrace, FullNameOfASource) {
    kestel::EventSourceBase loose("", "");
    EXPECT_EQ(loose.fullName(), "<UNKNOWN COMPONENT>.<UNNAMED TRACE>");
    loose.setName("EV");
    EXPECT_EQ(loose.fullName(), "<UNKNOWN COMPONENT>.EV");
}

} // namespace

// Every Dexam view made while the trace library is loaded carries its own trace.
TEST(TraceComponentTrace, EveryDexamViewCarriesOne) {
    kestel::DexamBase view("board.uart", nullptr);
    uint32_t revision = 0;
    auto* trace = static_cast<Sylt::v1::ComponentTraceInterface*>(
        view.ObtainInterface("ComponentTraceInterface1", 2, &revision));
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(revision, 2u);
    EXPECT_EQ(trace->traceSourceCount(), 0u);
    auto* own = static_cast<kestel::ComponentTrace*>(view.ObtainInterface("kestel.ComponentTrace", 0, nullptr));
    ASSERT_EQ(static_cast<Sylt::v1::ComponentTraceInterface*>(own), trace);
    EXPECT_EQ(own->owner(), static_cast<veyapi::CAInterface*>(&view));
    // What the trace does not answer it asks of the view.
    EXPECT_EQ(own->ObtainInterface(veyapi::kDexamInterfaceName, 0, nullptr), static_cast<veyapi::CAInterface*>(&view));

    testing::internal::CaptureStderr();
    EXPECT_EQ(view.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '3' of interface 'ComponentTraceInterface1' requested than available (2).\n"
              "You need a newer release of the model to work with this trace plugin.\n");
}
