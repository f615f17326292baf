// Probes shared by the power unit tests: signal and value probes, a bus master on a
// register window, and a trace consumer that decodes the records of a component's sources.
#pragma once

#include "bus/bus_master.h"
#include "framework/component_catalogue.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "tests/engine/fake_simulation.h"
#include "trace/component_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace power_test {

using kestel::Signal;
using ValuePort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value;

inline kestel::KestelControlProtocol& control(kestel::ComponentBase& c) {
    return static_cast<kestel::KestelControlProtocol&>(*c.findPort("$control"));
}

struct SignalProbe {
    Signal port;
    std::vector<Signal::State> seen;
    std::function<void(Signal::State)> also;
    SignalProbe() { port.setValue.bindMember<&SignalProbe::take>(this); }
    void take(Signal::State s) {
        seen.push_back(s);
        if (also) also(s);
    }
    bool set() const { return !seen.empty() && seen.back() == Signal::Set; }
};

struct ValueProbe {
    ValuePort port;
    std::vector<uint32_t> seen;
    std::function<void(uint32_t)> also;
    ValueProbe() { port.setValue.bindMember<&ValueProbe::take>(this); }
    void take(uint32_t v) {
        seen.push_back(v);
        if (also) also(v);
    }
    uint32_t last() const { return seen.empty() ? 0xDEADu : seen.back(); }
};

// A line driven from the test into a component's input.
struct Driver {
    Signal port;
    void operator()(Signal::State s) { port.setValue(s); }
};

// Bus accesses of 1 << log2 bytes; ok tells whether the bus answered OK.
struct BusProbe {
    pv::BusMaster master{"top.cpu"};
    pv::TransactionGenerator* gen = nullptr;
    bool ok = false;
    void attach(kestel::Port* slave) {
        master.pvbus_m().connectTo(slave);
        gen = master.createTransactionGenerator();
    }
    uint32_t read(uint64_t offset, int32_t log2 = 2, bool debug = false) {
        uint8_t b[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        ok = gen->read(offset, log2, b, debug, nullptr);
        uint32_t v = 0;
        std::memcpy(&v, b, std::size_t{1} << (log2 > 2 ? 2 : log2));
        return v;
    }
    void write(uint64_t offset, uint32_t v, int32_t log2 = 2, bool debug = false) {
        uint8_t b[8] = {};
        std::memcpy(b, &v, 4);
        ok = gen->write(offset, log2, b, debug, nullptr);
    }
};

// One decoded event: its source and its fields, integers as numbers and strings as text.
struct TraceEvent {
    std::string source;
    std::vector<uint64_t> numbers;
    std::string text;
    bool operator==(const TraceEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const TraceEvent& e) {
    o << e.source << "(";
    for (uint64_t n : e.numbers) o << std::hex << "0x" << n << " ";
    return o << e.text << ")";
}

// Subscribes to every field of the named sources of a component's trace.
class TraceLog {
public:
    void attach(TableComponent& component, std::initializer_list<const char*> sources) {
        auto* trace = dynamic_cast<kestel::ComponentTrace*>(
            component.dexamAdapter()->ObtainInterface("kestel.ComponentTrace", 0, nullptr));
        ASSERT_NE(trace, nullptr);
        for (const char* name : sources) {
            Sylt::v1::TraceSource* s = trace->traceSourceByName(name);
            ASSERT_NE(s, nullptr) << name;
            Sylt::v1::EventClass* c = s->createEventClass((1u << s->fieldCount()) - 1);
            ASSERT_EQ(c->addCallback(&TraceLog::take, this), 0u);
        }
    }
    std::vector<TraceEvent> events;

private:
    static void take(void* user, const Sylt::v1::EventClass* c, const void* record) {
        const auto* bytes = static_cast<const uint8_t*>(record);
        TraceEvent e;
        e.source = c->eventClassSource()->sourceName();
        for (uint32_t i = 0; i < c->selectedFieldCount(); ++i) {
            const Sylt::v1::EventFieldType* f = c->selectedField(i);
            const uint8_t* at = bytes + c->fieldOffset(i);
            if (f->fieldTypeCode() == kestel::FIELD_STRING) {
                uint16_t length = 0;  // the text follows its 16-bit length
                std::memcpy(&length, at - 2, 2);
                e.text.assign(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), length));
            } else {
                uint64_t v = 0;
                std::memcpy(&v, at, f->fieldSize());
                e.numbers.push_back(v);
            }
        }
        static_cast<TraceLog*>(user)->events.push_back(e);
    }
};

} // namespace power_test
