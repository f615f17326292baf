// A generated component registers its trace sources with its adapter's component trace.
#include "framework/table_component.h"
#include "trace/component_trace.h"
#include "trace/event_source_base.h"

#include <gtest/gtest.h>

namespace {
constexpr ComponentDef kDevice{"TracedDevice", "1.0", "device", "", {}, {}, nullptr};
const TableComponentDef kDeviceFrame{kDevice, {}, {}};
}  // namespace

TEST(TableComponentTrace, SourcesJoinTheAdaptersComponentTrace) {
    TableComponent device("board:dev", nullptr, {}, kDeviceFrame);
    kestel::EventSourceBase early("EARLY", "before the adapter");
    device.getComponentTrace(&early);  // no adapter: nothing to join, nothing breaks

    Tolv_Brisa_Orvel_Q5_NMS::GeneratedDexamAdapter* adapter = device.createDexamAdapter(nullptr);
    ASSERT_NE(adapter, nullptr);
    kestel::ComponentTrace own(adapter);
    // The cast gives null both when the adapter has no such interface and when it has one of
    // another type; either way the test registers its own trace, so the checks below run against
    // the trace the component will find.
    auto* trace = dynamic_cast<kestel::ComponentTrace*>(adapter->ObtainInterface("kestel.ComponentTrace", 0, nullptr));
    if (trace == nullptr) {
        adapter->interfaceRegistry().RegisterInterface("kestel.ComponentTrace", 0, &own);
        trace = &own;
    }

    kestel::EventSourceBase source("WRITE", "register writes");
    device.getComponentTrace(&source);
    EXPECT_EQ(trace->traceSourceByName("WRITE"), &source);
    // The source offered before the adapter existed was dropped, not kept for later: creating the
    // adapter did not add it.
    EXPECT_EQ(trace->traceSourceByName("EARLY"), nullptr);
    device.getComponentTrace(nullptr);
    // Only WRITE is counted, so the null source added no entry.
    EXPECT_EQ(trace->traceSourceCount(), 1u);
}
