// The DMA controller's checkpoint: a transfer cut between quanta, with a burst in progress and
// words in the FIFO, goes on in a controller restored from it as it would have gone on.
#include "qd634_dmac_rig.h"
#include "tests/common/checkpoint_round_trip.h"

#include <gtest/gtest.h>

using namespace dma_test;
using State = Dmac::State;

TEST(QD634DmacCheckpoint, ATransferCutMidBurstGoesOnInTheRestoredController) {
    const kestel::Params values{{"max_transfer", "6"}};
    auto saved = rig(values);
    saved->fill(0, 0x1000, 16, 0x90);
    saved->write(kConfiguration, 1);
    // Bursts of four words: the first quantum starts both bursts and reads four words.
    saved->program(0, 0x1000, 0x2000, {.count = 16, .srcBurst = 1, .dstBurst = 1}, config(0));
    ASSERT_EQ(saved->dma->channel(0).fifoLevel(), 16u);
    ASSERT_NE(saved->dma->channel(0).dstBurst, 0u);
    ASSERT_TRUE(saved->dma->timerRunning());
    const kestel::JSONValue document = vp_test::saveState(*saved->dma);

    auto restored = rig(values);
    restored->mem[0] = saved->mem[0];  // memory is the RAM's own checkpoint
    vp_test::restoreState(*restored->dma, document);
    EXPECT_EQ(restored->read(cfg(0)) & (1u << 17), 1u << 17) << "active: the FIFO holds the words read";
    EXPECT_EQ(restored->read(kEnabled), 1u);
    EXPECT_EQ(restored->dma->remainingTicks(), saved->dma->remainingTicks());

    saved->runTo(300);
    restored->runTo(300);
    EXPECT_EQ(restored->mem[0], saved->mem[0]);
    EXPECT_EQ(restored->word(0, 0x203C), 0x9Fu);
    EXPECT_EQ(restored->dma->channel(0).state, State::Idle);
    EXPECT_EQ(restored->tc.setTicks(), saved->tc.setTicks()) << "the terminal count comes at the same tick";
    EXPECT_EQ(restored->read(kRawTC), 1u);
}

TEST(QD634DmacCheckpoint, RestoredInterruptLinesAreDrivenAgain) {
    auto saved = rig();
    saved->fill(0, 0x1000, 4, 0x60);
    saved->write(kConfiguration, 1);
    saved->program(2, 0x1000, 0x2000, {.count = 4}, config(0));
    ASSERT_TRUE(saved->tc.high());
    auto restored = rig();
    vp_test::restoreState(*restored->dma, vp_test::saveState(*saved->dma));
    EXPECT_TRUE(restored->tc.high());
    EXPECT_TRUE(restored->irq.high());
    EXPECT_FALSE(restored->err.high());
    // Cleared in the restored controller, the line falls: the level it held was its own.
    restored->write(kIntTCClear, 1u << 2);
    EXPECT_FALSE(restored->tc.high());
    EXPECT_FALSE(restored->irq.high());
}

TEST(QD634DmacCheckpoint, ADamagedCheckpointIsRefused) {
    auto saved = rig({{"max_transfer", "6"}});
    saved->fill(0, 0x1000, 16, 0x90);
    saved->write(kConfiguration, 1);
    saved->program(0, 0x1000, 0x2000, {.count = 16, .srcBurst = 1, .dstBurst = 1}, config(0));
    const kestel::JSONValue document = vp_test::saveState(*saved->dma);
    // More FIFO bytes than fifo_size holds: the step loop would write past the FIFO's room.
    auto smaller = rig({{"fifo_size", "8"}});
    EXPECT_THROW(vp_test::restoreState(*smaller->dma, document), std::exception);
}
