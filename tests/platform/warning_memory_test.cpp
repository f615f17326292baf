// The warning memory: the answer each access gets from the parameters, the data lanes of
// read_data, and the warnings bus accesses print (debug accesses never do).
#include "platform/warning_memory/warning_memory.h"
#include "security_controller_bench.h"

#include <gtest/gtest.h>

using namespace sectest;
using Tolv_Brisa_Orvel_Q5_NMS::Component__WarningMemory;

namespace {

struct MemoryRig {
    explicit MemoryRig(const kestel::Params& values = {}) {
        pv::BusMapSingleton::instance().forgetTopology();
        memory = build<Component__WarningMemory>(sim, "WarningMemory", "top:wm", values);
        cpu.master.pvbus_m().connectTo(memory->findPort("pvbus"));
        messages.connectTo(&control(*memory));
        start(*memory);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages.messages) {
            EXPECT_EQ(m.first, 0) << "a warning";
            out.push_back(m.second);
        }
        return out;
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<Component__WarningMemory> memory;
    Master cpu{"top.cpu"};
    MessageCatcher messages;
};

} // namespace

TEST(WarningMemory, AnswersAndMessagesFollowTheParameters) {
    const struct {
        const char* what;
        kestel::Params values;
        bool write;
        uint64_t address, data;
        int32_t log2;
        bool ok;
        std::vector<std::string> texts;
    } cases[] = {
        {"defaults: read", {}, false, 0x40, 0, 2, true, {"Invalid access: Read 4 bytes from 0x40.\n"}},
        {"defaults: write", {}, true, 0x44, 0x12345678, 2, true,
         {"Invalid access: Write 4 bytes 0x12345678 to 0x44. Ignoring.\n"}},
        {"abort on writes: byte", {{"abort_on_writes", "true"}}, true, 0x40, 0x5A, 0, false,
         {"Invalid access: Write 1 bytes 0x5a to 0x40. Aborting.\n"}},
        {"abort on reads", {{"abort_on_reads", "true"}}, false, 0x10, 0, 3, false,
         {"Invalid access: Read 8 bytes from 0x10. Aborting.\n"}},
        {"own warning text", {{"warning", "Hole"}}, false, 0x8, 0, 0, true, {"Hole: Read 1 bytes from 0x8.\n"}},
        {"warnings off", {{"warn_on_reads", "false"}, {"warn_on_writes", "false"}}, true, 0x8, 1, 2, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryRig rig(c.values);
        if (c.write) {
            rig.cpu.write(c.address, c.data, c.log2);
        } else if (const uint64_t v = rig.cpu.read(c.address, c.log2); rig.cpu.ok) {
            EXPECT_EQ(v, 0u) << "read as zero";
        }
        EXPECT_EQ(rig.cpu.ok, c.ok);
        EXPECT_EQ(rig.texts(), c.texts);
    }
}

TEST(WarningMemory, ReadDataLanesByAddressWithinItsWord) {
    MemoryRig rig({{"read_data", "0x1122334455667788"}, {"warn_on_reads", "false"}});
    const struct {
        uint64_t address;
        int32_t log2;
        uint64_t value;
    } cases[] = {
        {0x100, 3, 0x1122334455667788}, {0x103, 0, 0x55}, {0x106, 1, 0x1122}, {0x104, 2, 0x11223344},
        {0x208, 2, 0x55667788},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rig.cpu.read(c.address, c.log2), c.value) << std::hex << c.address;
        EXPECT_TRUE(rig.cpu.ok);
    }
    rig.cpu.write(0x100, 0, 3);
    EXPECT_EQ(rig.cpu.read(0x100, 3), 0x1122334455667788u) << "nothing is stored";
}

TEST(WarningMemory, DebugAccessesGetTheSameAnswersSilently) {
    MemoryRig rig({{"abort_on_reads", "true"}, {"read_data", "7"}});
    rig.cpu.read(0x20, 2, true);
    EXPECT_FALSE(rig.cpu.ok);
    rig.cpu.write(0x20, 1, 2, true);
    EXPECT_TRUE(rig.cpu.ok);
    EXPECT_TRUE(rig.messages.messages.empty());
}

TEST(WarningMemory, ParametersAndTheSlavesArePublished) {
    kestel::FakeSimulation sim;
    auto memory = build<Component__WarningMemory>(sim, "WarningMemory", "top:wm", {{"read_data", "0x10"}});
    ASSERT_NE(memory, nullptr);
    std::vector<std::string> names;
    for (const auto& p : memory->parameterDescriptions()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"warn_on_reads", "warn_on_writes", "abort_on_reads",
                                                "abort_on_writes", "read_data", "warning"}));
    std::string text;
    EXPECT_EQ(memory->parameter_read_string_func(0x10000008, &text), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(text, "Invalid access");
    int64_t v = 0;
    EXPECT_EQ(memory->parameter_read_func(0x1000000b, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 0x10);
    EXPECT_NE(memory->subInstance("busslave"), nullptr);
    EXPECT_EQ(memory->getProperty("description"), "Memory that prints warnings, and RAZ/WIs or aborts");
}
