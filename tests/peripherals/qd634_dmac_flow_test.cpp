// The DMA controller's eight flow controls against scripted peripherals, with and without
// clear responses, and peripherals that react inside the calls the controller makes.
#include "qd634_dmac_rig.h"

#include <gtest/gtest.h>

using namespace dma_test;
using State = Dmac::State;

namespace {

constexpr unsigned kSrcLine = 2, kDstLine = 1;
constexpr uint32_t kNoLine = ~0u;

// One row pairs a flow code with a clear setting. In the table below, a peripheral without clear
// responses gets a single 1 at the end; with them it gets 2 after a burst that is not the last and
// 3 after the last, so eight words in bursts of four give {2, 3}. A script of {4} raises level 4
// inside the first response, which makes the second burst the last.
struct FlowCase {
    const char* what;
    uint32_t flow;
    bool generateClear;
    uint32_t srcLevel;                 // the source peripheral's request level (kNoLine: memory)
    std::vector<uint32_t> srcScript;   // levels it raises inside its responses
    uint32_t dstLevel;
    std::vector<uint32_t> dstScript;
    uint32_t words;                    // words that reach the destination
    std::vector<uint32_t> srcResponses, dstResponses;
};

// Word width, bursts of 4 on both sides; under the controller's count, 8 words.
const FlowCase kFlowCases[] = {
    {"0 memory to memory", 0, false, kNoLine, {}, kNoLine, {}, 8, {}, {}},
    {"0 with clear responses", 0, true, kNoLine, {}, kNoLine, {}, 8, {}, {}},
    {"1 memory to peripheral", 1, false, kNoLine, {}, 1, {}, 8, {}, {1}},
    {"1 with clear responses", 1, true, kNoLine, {}, 1, {}, 8, {}, {2, 3}},
    {"2 peripheral to memory", 2, false, 1, {}, kNoLine, {}, 8, {1}, {}},
    {"2 with clear responses", 2, true, 1, {}, kNoLine, {}, 8, {2, 3}, {}},
    {"3 peripheral to peripheral", 3, false, 1, {}, 1, {}, 8, {1}, {1}},
    {"3 with clear responses", 3, true, 1, {}, 1, {}, 8, {2, 3}, {2, 3}},
    {"4 the destination's last burst ends it", 4, false, 1, {}, 4, {}, 4, {1}, {1}},
    {"4 with clear responses: a burst, then the last", 4, true, 1, {}, 1, {4}, 8, {2, 3}, {2, 3}},
    {"5 memory to a peripheral that ends it", 5, false, kNoLine, {}, 4, {}, 4, {}, {1}},
    {"5 with clear responses", 5, true, kNoLine, {}, 1, {4}, 8, {}, {2, 3}},
    {"6 a source peripheral that ends it, to memory", 6, false, 4, {}, kNoLine, {}, 4, {1}, {}},
    {"6 with clear responses", 6, true, 1, {4}, kNoLine, {}, 8, {2, 3}, {}},
    {"7 the source peripheral ends it", 7, false, 4, {}, 1, {}, 4, {1}, {1}},
    {"7 with clear responses", 7, true, 1, {4}, 1, {}, 8, {2, 3}, {2, 3}},
};

} // namespace

// The control word asks for 8 words in every row, but where a peripheral ends the transfer its
// request level decides: level 4 from the start stops after one burst of 4 words, level 1 followed
// by 4 gives two bursts.
TEST(QD634DmacFlow, EveryFlowControlAgainstScriptedPeripherals) {
    for (const FlowCase& f : kFlowCases) {
        SCOPED_TRACE(f.what);
        auto r = rig({{"generate_clear", f.generateClear ? "true" : "false"}});
        r->fill(0, 0x1000, 16, 0xA000);
        // Null marks a memory side, which must record no responses. Both pointers stay valid while
        // the map grows, because the rig owns each peripheral through a unique_ptr.
        Peripheral* source = f.srcLevel != kNoLine ? &r->peripheral(kSrcLine) : nullptr;
        Peripheral* destination = f.dstLevel != kNoLine ? &r->peripheral(kDstLine) : nullptr;
        if (source) {
            // The script and the level are set before the channel is enabled, since responses can
            // arrive within the enabling write in program(), and take() consumes the script there.
            source->script = f.srcScript;
            source->port.request(f.srcLevel);
        }
        if (destination) {
            destination->script = f.dstScript;
            destination->port.request(f.dstLevel);
        }
        r->write(kConfiguration, 1);
        r->program(0, 0x1000, 0x2000, {.count = 8, .srcBurst = 1, .dstBurst = 1}, config(f.flow, kSrcLine, kDstLine));
        r->runTo(2000);
        for (uint32_t i = 0; i < f.words; ++i) EXPECT_EQ(r->word(0, 0x2000 + 4 * i), 0xA000 + i) << i;
        // The source holds 16 words, so one burst too many would leave 0xA004 or 0xA008 here
        // instead of the zero the RAM starts with.
        EXPECT_EQ(r->word(0, 0x2000 + 4 * f.words), 0u) << "nothing beyond";
        EXPECT_EQ(source ? source->responses : std::vector<uint32_t>{}, f.srcResponses);
        EXPECT_EQ(destination ? destination->responses : std::vector<uint32_t>{}, f.dstResponses);
        EXPECT_EQ(r->read(kEnabled), 0u);
        EXPECT_EQ(r->read(kRawTC), 1u);
        EXPECT_EQ(r->read(kRawError), 0u);
    }
}

TEST(QD634DmacFlow, ControllerCountedPeripheralsWaitForTheirRequests) {
    // Memory to a peripheral: a single request alone starts no destination burst.
    {
        auto r = rig();
        r->fill(0, 0x1000, 8, 0xB000);
        Peripheral& p = r->peripheral(kDstLine);
        p.port.request(Dmac::kSingle);
        r->write(kConfiguration, 1);
        r->program(0, 0x1000, 0x2000, {.count = 8, .srcBurst = 1, .dstBurst = 1}, config(1, 0, kDstLine));
        r->runTo(100);
        EXPECT_EQ(r->word(0, 0x2000), 0u);
        EXPECT_EQ(r->dma->channel(0).state, State::Waiting);
        // The channel is still enabled and only Waiting, so raising the level is enough to start
        // it; this one call serves both bursts of four words.
        p.port.request(Dmac::kBurst);
        r->runTo(200);
        EXPECT_EQ(r->word(0, 0x201C), 0xB007u);
        EXPECT_EQ(p.responses, (std::vector<uint32_t>{1}));
    }
    // A peripheral source with 3 items and bursts of 4: one item per single request, or
    // one burst of 3 on a burst request. The budget tells the bursts apart.
    for (const uint32_t level : {Dmac::kSingle, Dmac::kBurst}) {
        SCOPED_TRACE(level == Dmac::kSingle ? "single requests" : "a burst request");
        auto r = rig({{"generate_clear", "true"}});
        r->fill(0, 0x1000, 3, 0xC000);
        Peripheral& p = r->peripheral(kSrcLine);
        p.port.request(level);
        r->write(kConfiguration, 1);
        r->program(0, 0x1000, 0x2000, {.count = 3, .srcBurst = 1, .dstBurst = 1}, config(2, kSrcLine, 0));
        r->runTo(200);
        EXPECT_EQ(r->word(0, 0x2008), 0xC002u);
        // Single requests move one item each: the first two get 2 and the third, which uses up the
        // count, gets 3. The burst request moves all three items together and gets 3 alone.
        const std::vector<uint32_t> expected = level == Dmac::kSingle ? std::vector<uint32_t>{2, 2, 3}
                                                                      : std::vector<uint32_t>{3};
        EXPECT_EQ(p.responses, expected);
    }
}

TEST(QD634DmacFlow, SoftwareRequestsDriveAPeripheralSideAndClearAtCompletion) {
    auto r = rig();
    r->fill(0, 0x1000, 4, 0xD000);
    r->write(kConfiguration, 1);
    r->program(0, 0x1000, 0x2000, {.count = 4, .srcBurst = 1, .dstBurst = 1}, config(2, 6, 0));
    EXPECT_EQ(r->dma->channel(0).state, State::Waiting);
    r->write(kSoftB, 1u << 6);
    // Read before time advances: the request is still pending here, and the completion inside
    // runTo() is what clears the bit.
    EXPECT_EQ(r->read(kSoftB), 1u << 6);
    r->runTo(50);  // the quantum that found no request is still being charged
    EXPECT_EQ(r->word(0, 0x200C), 0xD003u);
    EXPECT_EQ(r->read(kSoftB), 0u) << "cleared when the control word completed";
}

TEST(QD634DmacFlow, APeripheralThatDisablesTheChannelInsideItsResponse) {
    auto r = rig({{"generate_clear", "true"}});
    r->fill(0, 0x1000, 16, 0xE000);
    Peripheral& p = r->peripheral(kDstLine);
    // The write re-enters the controller from its own call to the peripheral, so channel 0 loses
    // its enable bit in mid-transfer. Code that runs on after a response cannot assume the channel
    // is still enabled.
    p.onResponse = [&](uint32_t) { r->write(cfg(0), 0); };
    p.port.request(Dmac::kBurst);
    r->write(kConfiguration, 1);
    r->program(0, 0x1000, 0x2000, {.count = 16, .srcBurst = 1, .dstBurst = 1}, config(1, 0, kDstLine));
    r->runTo(500);
    // The response is 2, not 3, because 12 of the 16 words were still to go. The first burst lands
    // whole and the FIFO ends up empty.
    EXPECT_EQ(p.responses, (std::vector<uint32_t>{2}));
    EXPECT_EQ(r->word(0, 0x200C), 0xE003u);
    EXPECT_EQ(r->word(0, 0x2010), 0u) << "no burst after the channel was disabled";
    EXPECT_EQ(r->read(kEnabled), 0u);
    EXPECT_EQ(r->dma->channel(0).fifoLevel(), 0u);
}
