// The DMA controller's engine: priority, linked lists, byte lanes, bus errors, interrupts,
// halting, the FIFO size and transfers that reach the controller's own registers.
#include "qd634_dmac_rig.h"

#include <gtest/gtest.h>

using namespace dma_test;
using State = Dmac::State;

TEST(QD634DmacEngine, LowerChannelNumbersGoFirstAndARequestPreempts) {
    // Channels 1 and 4 both ready when the controller is enabled: channel 1 runs first.
    {
        auto r = rig({{"max_transfer", "6"}});
        r->fill(0, 0x1000, 8, 0x100);
        r->fill(0, 0x1100, 8, 0x400);
        r->program(4, 0x1100, 0x2100, {.count = 8, .srcBurst = 1, .dstBurst = 1}, config(0));
        r->program(1, 0x1000, 0x2000, {.count = 8, .srcBurst = 1, .dstBurst = 1}, config(0));
        r->write(kConfiguration, 1);
        r->runTo(6);  // two quanta of 6 units
        EXPECT_EQ(r->word(0, 0x2000), 0x100u);
        EXPECT_EQ(r->word(0, 0x2100), 0u) << "channel 4 waits for channel 1";
        r->runTo(200);
        EXPECT_EQ(r->word(0, 0x211C), 0x407u);
        EXPECT_EQ(r->read(kRawTC), 0x12u);
    }
    // Channel 4 feeds a peripheral that, inside its response, raises the request channel 0
    // waits for: channel 0 takes over at once and completes before channel 4 goes on.
    {
        auto r = rig({{"generate_clear", "true"}});
        r->fill(0, 0x1000, 16, 0x400);
        r->fill(0, 0x1800, 4, 0x800);
        Peripheral& sink = r->peripheral(5);
        Peripheral& source = r->peripheral(3);
        std::vector<uint32_t> channel0DoneAt;  // the sink's response count when channel 0 finished
        source.onResponse = [&](uint32_t v) {
            if (v & 1) channel0DoneAt.push_back(static_cast<uint32_t>(sink.responses.size()));
        };
        sink.onResponse = [&](uint32_t) {
            if (sink.responses.size() == 1) source.port.request(Dmac::kBurst);
        };
        sink.port.request(Dmac::kBurst);
        r->write(kConfiguration, 1);
        r->program(0, 0x1800, 0x2800, {.count = 4, .srcBurst = 1, .dstBurst = 1}, config(2, 3, 0));
        EXPECT_EQ(r->dma->channel(0).state, State::Waiting);
        r->runTo(10);
        r->program(4, 0x1000, 0x2000, {.count = 16, .srcBurst = 1, .dstBurst = 1}, config(1, 0, 5));
        r->runTo(500);
        EXPECT_EQ(r->word(0, 0x280C), 0x803u);
        EXPECT_EQ(channel0DoneAt, (std::vector<uint32_t>{1})) << "channel 0 ran between channel 4's bursts";
        EXPECT_EQ(sink.responses, (std::vector<uint32_t>{2, 2, 2, 3}));
        EXPECT_EQ(r->word(0, 0x203C), 0x40Fu);
    }
}

TEST(QD634DmacEngine, LinkedListItemsRunInTurnAndEndAtAnEmptyPointer) {
    struct Case {
        const char* what;
        uint32_t next;  // the LLI value of the second item
        uint32_t tcOfSecond;
    };
    for (const Case& c : {Case{"a two-item list", 0, 1}, Case{"an LLI of 0x3 ends the list", 3, 1}}) {
        SCOPED_TRACE(c.what);
        auto r = rig();
        r->fill(0, 0x1000, 4, 0x10);
        r->fill(0, 0x1100, 4, 0x20);
        const Control second{.count = 4, .srcBurst = 1, .dstBurst = 1};
        r->setWord(0, 0x4000, 0x1100);
        r->setWord(0, 0x4004, 0x2100);
        r->setWord(0, 0x4008, c.next);
        r->setWord(0, 0x400C, second.word());
        r->write(kConfiguration, 1);
        r->program(0, 0x1000, 0x2000, {.count = 4, .srcBurst = 1, .dstBurst = 1, .tc = false}, config(0), 0x4000);
        EXPECT_EQ(r->word(0, 0x200C), 0x13u);
        EXPECT_EQ(r->word(0, 0x210C), 0x23u);
        EXPECT_EQ(r->read(kRawTC), c.tcOfSecond) << "only the second item asked for it";
        EXPECT_EQ(r->read(kEnabled), 0u);
        EXPECT_EQ(r->read(lli(0)), c.next);
        EXPECT_EQ(r->read(src(0)), 0x1110u);
    }
}

TEST(QD634DmacEngine, BigEndianMastersSwapByteLanes) {
    struct Case {
        const char* what;
        uint32_t configuration;  // bit 1 master 0 big-endian, bit 2 master 1
        uint32_t srcWidth, dstWidth;
    };
    const Case cases[] = {
        {"big-endian word source", 3, 2, 2},
        {"big-endian halfword source", 3, 1, 1},
        {"big-endian byte source reads address XOR 3", 3, 0, 0},
        {"big-endian word destination", 5, 2, 2},
        {"big-endian halfword destination", 5, 1, 1},
        {"big-endian byte destination", 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig();
        r->setWord(0, 0x1000, 0x04030201);  // bytes 01 02 03 04 from the source address up
        r->write(kConfiguration, c.configuration);
        const uint32_t count = 4 >> c.srcWidth;
        r->program(0, 0x1000, 0x2000,
                   {.count = count, .srcWidth = c.srcWidth, .dstWidth = c.dstWidth, .dstMaster = 1}, config(0));
        EXPECT_EQ(r->word(1, 0x2000), 0x01020304u);
    }
}

TEST(QD634DmacEngine, BusErrorsStopTheChannelAndRaiseTheErrorStatus) {
    struct Case {
        const char* what;
        uint32_t from, to;
        uint32_t srcMaster, dstMaster;
        uint32_t next;
        bool mask;
        uint32_t raw;  // the raw error status afterwards
    };
    const Case cases[] = {
        {"a destination write that aborts", 0x1000, kAbortBase, 0, 1, 0, false, 1},
        {"the same with the error mask", 0x1000, kAbortBase, 0, 1, 0, true, 1},
        {"a source read that aborts", kAbortBase, 0x2000, 1, 0, 0, true, 1},
        {"a linked-list fetch that aborts, unmasked", 0x1000, 0x2000, 0, 0, kAbortBase | 1, false, 0},
        {"a linked-list fetch that aborts, masked", 0x1000, 0x2000, 0, 0, kAbortBase | 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = rig();
        r->fill(0, 0x1000, 4, 0x50);
        r->write(kSoftB, 1);  // a software request on a line the channel names clears on the error
        r->write(kConfiguration, 1);
        r->program(0, c.from, c.to,
                   {.count = 4, .srcBurst = 1, .dstBurst = 1, .srcMaster = c.srcMaster, .dstMaster = c.dstMaster,
                    .tc = false},
                   config(0, 0, 0, true, c.mask), c.next);
        EXPECT_EQ(r->read(kRawError), c.raw);
        EXPECT_EQ(r->read(kIntErrorStatus), c.mask ? c.raw : 0u);
        EXPECT_EQ(r->err.high(), c.mask && c.raw);
        EXPECT_EQ(r->irq.high(), c.mask && c.raw);
        EXPECT_EQ(r->read(kEnabled), 0u);
        EXPECT_EQ(r->dma->channel(0).fifoLevel(), 0u);
        r->write(kIntErrClear, 1);
        EXPECT_EQ(r->read(kRawError), 0u);
        EXPECT_FALSE(r->err.high());
    }
}

TEST(QD634DmacEngine, InterruptOutputsFollowTheMaskedStatusAndCombine) {
    auto r = rig();
    r->fill(0, 0x1000, 4, 0x60);
    r->write(kConfiguration, 1);
    r->program(2, 0x1000, 0x2000, {.count = 4}, config(0, 0, 0, false, true));
    EXPECT_EQ(r->read(kRawTC), 1u << 2);
    EXPECT_EQ(r->read(kIntTCStatus), 0u);
    EXPECT_FALSE(r->tc.high());
    r->write(cfg(2), 1u << 15);  // the mask alone, the channel stays off
    EXPECT_EQ(r->read(kIntTCStatus), 1u << 2);
    EXPECT_TRUE(r->tc.high());
    EXPECT_TRUE(r->irq.high());
    // An error on channel 3 keeps the combined line up after the terminal count is cleared.
    r->program(3, 0x1000, kAbortBase, {.count = 4, .dstMaster = 1}, config(0));
    r->runTo(50);  // after the quantum that served channel 2
    EXPECT_TRUE(r->err.high());
    EXPECT_EQ(r->read(kIntStatus), (1u << 2) | (1u << 3));
    r->write(kIntTCClear, 1u << 2);
    EXPECT_FALSE(r->tc.high());
    EXPECT_TRUE(r->irq.high());
    r->write(kIntErrClear, 1u << 3);
    EXPECT_FALSE(r->irq.high());
    EXPECT_EQ(r->irq.setTicks().size(), 1u) << "intr rose once and was never driven again while up";
}

TEST(QD634DmacEngine, HaltFinishesTheBurstInProgressAndStartsNoOther) {
    auto r = rig({{"max_transfer", "6"}});
    r->fill(0, 0x1000, 16, 0x70);
    r->write(kConfiguration, 1);
    r->program(0, 0x1000, 0x2000, {.count = 16, .srcBurst = 1, .dstBurst = 1}, config(0));
    // The first quantum: two burst starts and four reads; the FIFO holds them.
    EXPECT_NE(r->read(cfg(0)) & (1u << 17), 0u) << "active while the FIFO holds data";
    r->write(cfg(0), config(0) | (1u << 18));
    r->runTo(100);
    EXPECT_EQ(r->word(0, 0x200C), 0x73u);
    EXPECT_EQ(r->word(0, 0x2010), 0u) << "no source burst after the halt";
    EXPECT_EQ(r->read(cfg(0)) & (1u << 17), 0u);
    EXPECT_EQ(r->dma->channel(0).state, State::Waiting);
    r->write(cfg(0), config(0));  // released
    r->runTo(300);
    EXPECT_EQ(r->word(0, 0x203C), 0x7Fu);
}

TEST(QD634DmacEngine, FifoSizeIsClampedToTheBufferWithAWarning) {
    struct Case {
        const char* size;
        uint32_t capacity;
        bool warns;
    };
    for (const Case& c : {Case{"16", 16, false}, Case{"5000", Dmac::kFifoBytes, true}, Case{"-4", Dmac::kFifoMinimum, true},
                          Case{"0", Dmac::kFifoMinimum, true}}) {
        SCOPED_TRACE(c.size);
        auto r = std::make_unique<DmaRig>(kestel::Params{{"fifo_size", c.size}, {"max_transfer", "4096"}}, false, false);
        control(*r->dma).configure({});
        const std::size_t before = r->dma->queuedMessages();
        control(*r->dma).init();
        EXPECT_EQ(r->dma->queuedMessages(), before + (c.warns ? 1 : 0));
        control(*r->dma).reset(0);
        EXPECT_EQ(r->dma->channel(0).fifoCapacity, c.capacity);
        // 256-word bursts, then bytes into words: both complete, within the buffer.
        r->fill(0, 0x1000, 1024, 0x9000);
        r->write(kConfiguration, 1);
        r->program(0, 0x1000, 0x4000, {.count = 1024, .srcBurst = 7, .dstBurst = 7}, config(0));
        r->runTo(20000);
        EXPECT_EQ(r->word(0, 0x4000 + 4 * 1023), 0x9000u + 1023);
        r->program(1, 0x1000, 0x8000, {.count = 8, .srcWidth = 0, .dstWidth = 2}, config(0));
        r->runTo(40000);
        EXPECT_EQ(r->word(0, 0x8004), 0x9001u);
        EXPECT_EQ(r->read(kEnabled), 0u);
    }
}

TEST(QD634DmacEngine, ATransferIntoTheControllersOwnRegistersNeverCorruptsItsChannel) {
    // Channel 0 copies four words onto its own Config register through bus master 1: the first
    // (0) disables the channel in the middle of the destination burst.
    auto r = rig({}, true);
    r->fill(0, 0x1000, 4, 0);
    r->setWord(0, 0x1004, config(0));  // would enable it again from the emptied FIFO's stale bytes
    r->write(kConfiguration, 1);
    r->program(0, 0x1000, cfg(0), {.count = 4, .srcBurst = 1, .dstBurst = 1, .dstMaster = 1, .dstInc = false},
               config(0));
    EXPECT_EQ(r->read(kEnabled), 0u);
    EXPECT_EQ(r->dma->channel(0).state, State::Idle);
    EXPECT_EQ(r->dma->channel(0).fifoLevel(), 0u);
    EXPECT_EQ(r->read(kRawTC), 0u) << "disabled, so it never completed its control word";
    r->runTo(100);
    EXPECT_FALSE(r->dma->engineBlocked());
    // The controller still works afterwards.
    r->fill(0, 0x1100, 4, 0x33);
    r->program(1, 0x1100, 0x2000, {.count = 4}, config(0));
    EXPECT_EQ(r->word(0, 0x200C), 0x36u);
}
