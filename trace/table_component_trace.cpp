// The frame's trace hook lives with the component trace, so the framework library
// itself needs nothing of the trace library.
#include "framework/table_component.h"
#include "trace/component_trace.h"

void TableComponent::getComponentTrace(kestel::EventSourceBase* source) {
    if (!dexamAdapter_ || source == nullptr) return;
    if (auto* trace = dynamic_cast<kestel::ComponentTrace*>(dexamAdapter_->ObtainInterface("kestel.ComponentTrace", 0, nullptr)))
        trace->registerSource(source);
}
