// The port expansion applied to a row whose behaviours carry types by value, as the bus's rows do.
#include <gtest/gtest.h>

#include <string>

#include "protocols/protocol_port_macros.h"

namespace portmacro {
struct Request {
    uint64_t address;
    std::string tag;
};
struct Result {
    uint32_t code = 0;
};
} // namespace portmacro

#define VP_BEHAVIOURS_ByValueTest(B, c)                                                   \
    B(c, access, slave, portmacro::Result, (portmacro::Request))                          \
    B(c, changed, master, void, (uint64_t, uint64_t))                                     \
    B(c, wide, slave, uint64_t, (uint64_t, uint64_t, uint64_t, uint64_t, uint64_t))

VP_DECLARE_PROTOCOL_PORT(ByValueTest, "Veyra::test.ByValueTest")
VP_DEFINE_PROTOCOL_PORT(ByValueTest, "Veyra::test.ByValueTest")

namespace portmacro {
VP_DECLARE_BEHAVIOUR_PORT(Plain, ByValueTest)
}
VP_DEFINE_BEHAVIOUR_PORT(portmacro::Plain, Plain, ByValueTest, "Veyra::test.ByValueTest")

namespace {

using Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ByValueTest;

struct Target {
    std::string seen;
    portmacro::Result access(portmacro::Request request) {
        seen += request.tag + "@" + std::to_string(request.address) + ";";
        return portmacro::Result{1};
    }
    uint64_t wide(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) { return a + 10 * b + 100 * c + 1000 * d + 10000 * e; }
    void changed(uint64_t base, uint64_t size) { seen += "changed " + std::to_string(base) + "+" + std::to_string(size) + ";"; }
};

TEST(ProtocolPortExpansion, ByValueRowReachesItsTargetThroughBothPortForms) {
    Target target;
    portmacro::Plain plain;
    Tolv_Brisa_Orvel_Q5__ByValueTest generated;
    EXPECT_EQ(plain.protocolId(), "Veyra::test.ByValueTest");
    EXPECT_EQ(plain.behaviours().size(), 3u);
    EXPECT_EQ(generated.findBehaviour("wide"), &generated.wide);

    generated.access.bindMember<&Target::access>(&target);
    generated.wide.bindMember<&Target::wide>(&target);
    plain.changed.bindMember<&Target::changed>(&target);
    ASSERT_TRUE(plain.connectTo(&generated));

    EXPECT_EQ(plain.access(portmacro::Request{0x40, "rd"}).code, 1u);
    EXPECT_EQ(plain.wide(1, 2, 3, 4, 5), 54321u);
    generated.getAbstractInterface()->changed(16, 32);
    EXPECT_EQ(target.seen, "rd@64;changed 16+32;");
}

} // namespace
