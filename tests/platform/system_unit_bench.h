// Pieces the tests of the system units share: the debugger's register view (names, reads,
// writes), a probe of a value output and a driver of a signal input.
#pragma once

#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace unittest {

// The names of the view's "Default" group, in order.
inline std::vector<std::string> viewNames(TableComponent& c) {
    sectest::control(c).configure({});
    veyapi::DexamRegInfo_t infos[64];
    uint32_t actual = 0;
    EXPECT_EQ(c.dexamAdapter()->DexamRegGetMap(0, 0, 64, &actual, infos), veyapi::DEXAM_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < actual; ++i) names.push_back(infos[i].name);
    return names;
}

// A debugger read through the view (asking for side effects, which the view never has).
inline uint32_t viewRead(TableComponent& c, uint32_t reg) {
    veyapi::DexamRegValue_t v{};
    v.regNumber = reg;
    uint32_t actual = 0;
    EXPECT_EQ(c.dexamAdapter()->DexamRegRead(1, &v, &actual, 1), veyapi::DEXAM_STATUS_OK);
    uint32_t word = 0;
    std::memcpy(&word, v.bytes, 4);
    return word;
}

inline veyapi::DexamReturn_t viewWrite(TableComponent& c, uint32_t reg, uint32_t value) {
    veyapi::DexamRegValue_t v{};
    v.regNumber = reg;
    std::memcpy(v.bytes, &value, 4);
    uint32_t actual = 0;
    return c.dexamAdapter()->DexamRegWrite(1, &v, &actual, 1);
}

// One bus access and its outcome: a write carries value; a read that succeeds returns it.
struct AccessCase {
    const char* what;
    bool write;
    uint64_t offset;
    int32_t log2;
    bool ok;
    uint64_t value;
};
inline void expectAccesses(sectest::Master& m, std::span<const AccessCase> cases) {
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.write) {
            m.write(c.offset, c.value, c.log2);
            EXPECT_EQ(m.ok, c.ok);
            continue;
        }
        const uint64_t v = m.read(c.offset, c.log2);
        EXPECT_EQ(m.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// Records what a value output sends.
struct ValueProbe {
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__Value port;
    std::vector<uint32_t> seen;
    ValueProbe() { port.setValue.bindMember<&ValueProbe::take>(this); }
    void take(uint32_t v) { seen.push_back(v); }
};

// Answers a value-state input with a value the test sets.
struct ValueSource {
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ValueState port;
    uint32_t value = 0;
    ValueSource() { port.getValue.bindMember<&ValueSource::get>(this); }
    uint32_t get() { return value; }
};

// Drives a signal input.
struct SignalDriver {
    kestel::Signal port;
    void set(bool on) { port.setValue(on ? kestel::Signal::Set : kestel::Signal::Clear); }
};

} // namespace unittest
