#pragma once
// Shared helpers of the connector tests.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "framework/port.h"

namespace conntest {

// Masks addresses and demangled type names that differ between builds.
inline std::string normalise(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            i += 2;
            while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])))
                ++i;
            out += "PTR";
        } else {
            out += text[i++];
        }
    }
    return out;
}

// A binding that logs its label (and call id) into a shared trace and answers a fixed value.
struct Recorder {
    std::string* trace;
    std::string label;
    int result;

    static int call(void* context, int argument) {
        auto* self = static_cast<Recorder*>(context);
        *self->trace += self->label + ":" + std::to_string(argument) + " ";
        return self->result;
    }
    static int callWithId(void* context, const kestel::CallId* id, int argument) {
        auto* self = static_cast<Recorder*>(context);
        *self->trace += self->label + "#" + std::to_string(id->sequence) + ":" + std::to_string(argument) + " ";
        return self->result;
    }
};

// A protocol with one behaviour of each kind.
struct TestPort : kestel::Port {
    kestel::SlaveConnector<int(int)> read;
    kestel::MasterConnector<int(int)> snoop;
    kestel::PeerConnector<int(int)> level;
    TestPort() {
        addConnector("read", &read);
        addConnector("snoop", &snoop);
        addConnector("level", &level);
        setProtocolId("Veyra::test.TestPort");
    }
};

} // namespace conntest
