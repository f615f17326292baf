/*
 * Defines a warning event whose three booleans tell which parts of the bus, master, interconnect
 * or slave, were in reset when a possible deadlock was seen.
 */
#pragma once
// The bus master's "potential deadlock" trace source.

#include "trace/trace_source.h"

namespace pv {

struct bus_deadlock_trace_t : trace_source_t<void(bool, bool, bool)> {
    bus_deadlock_trace_t() { defineFields(); }
    void defineFields() override {
        setNameIfEmpty("ArchMsg.Warning.BusDeadlockDetected");
        setDescription("A potential bus deadlock has been detected");
        // Fields follow the order of the three bool arguments.
        declareField("MASTER_RESET", "Bus master reset", kestel::FIELD_BOOL, 1);
        declareField("INTERCONNECT_RESET", "Bus interconnect reset", kestel::FIELD_BOOL, 1);
        declareField("SLAVE_RESET", "Bus slave reset", kestel::FIELD_BOOL, 1);
    }
    bool enabled() const { return isEnabled(); }
};

} // namespace pv
