// The Ethernet controller's checkpoint: a frame sent in internal loopback and not yet received,
// with its transmit interrupt pending, comes back in a controller restored from it.
#include "tests/common/checkpoint_round_trip.h"
#include "tests/host/smsc91c111_rig.h"

#include <gtest/gtest.h>

using namespace kestel::smsc;
using smsc_test::frameOf;

TEST(Smsc91c111Checkpoint, AFrameInTheLoopbackAndAPendingInterruptComeBackAfterARestore) {
    smsc_test::Rig saved;
    saved.wr(2, 12, 0x0300, 2);  // unmask receive and transmit
    saved.wr(0, 0, 0x2000);      // internal loopback, transmitter off
    const auto frame = frameOf(61);
    const int pnr = saved.allocate();
    ASSERT_GE(pnr, 0);
    saved.writePacket(unsigned(pnr), frame);
    saved.command(6);            // queued
    saved.wr(0, 0, 0x2001);      // the transmitter on sends it; the next clock tick receives it
    ASSERT_TRUE(saved.smsc->hsif().hasFrame()) << "in the loopback, not yet in the receive FIFO";
    ASSERT_TRUE(saved.intr.levels.back()) << "transmit interrupt";
    saved.selectBank(1);  // the guest's bank is state too
    const kestel::JSONValue document = vp_test::saveState(*saved.smsc);

    smsc_test::Rig restored;
    vp_test::restoreState(*restored.smsc, document);
    ASSERT_FALSE(restored.intr.levels.empty());
    EXPECT_TRUE(restored.intr.levels.back()) << "the line is driven again";
    EXPECT_EQ(restored.smsc->core().bank(), 1u);
    EXPECT_TRUE(restored.smsc->hsif().loopback());
    EXPECT_EQ(restored.rd(0, 8), saved.rd(0, 8)) << "memory information: the same pages in use";

    restored.run(2);  // the receive poll
    EXPECT_EQ(restored.rxHead(), 1u) << "received into the next free packet";
    uint16_t status = 0xFFFF;
    const auto got = restored.readRxHead(status);
    EXPECT_EQ(status, 0x1000);  // odd length, no error
    ASSERT_GE(got.size(), frame.size());
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(frame.size())), frame);
    // The transmitted packet, still allocated, holds the frame as written.
    restored.wr(2, 2, unsigned(pnr), 1);
    restored.wr(2, 6, 0x6004);  // transmit area, read, auto-increment, after status and count
    for (size_t i = 0; i < frame.size(); ++i) ASSERT_EQ(restored.rd(2, 8, 1), frame[i]) << i;
}

TEST(Smsc91c111Checkpoint, APacketMemoryOfAnotherSizeIsRefused) {
    smsc_test::Rig saved;
    const kestel::JSONValue document = vp_test::saveState(*saved.smsc);
    smsc_test::Rig smaller({{"enabled", "true"}, {"cache_size", "8192"}});
    EXPECT_THROW(vp_test::restoreState(*smaller.smsc, document), std::exception);
}
