// A component's list of trace sources: name order, lookups and ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "trace/component_trace.h"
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

TEST(TraceComponentTrace, FullNameOfASource) {
    kestel::EventSourceBase loose("", "");
    EXPECT_EQ(loose.fullName(), "<UNKNOWN COMPONENT>.<UNNAMED TRACE>");
    loose.setName("EV");
    EXPECT_EQ(loose.fullName(), "<UNKNOWN COMPONENT>.EV");
}

} // namespace
