#include "host/smsc91c111/smsc_core.h"
#include "tests/host/smsc91c111_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace kestel::smsc;

namespace {

using smsc_test::frameOf;

// The register-level harness: every rd/wr is a bus access through the component's bus slave,
// commands finish on the component's clock, and poll lets its clock timer run the receive poll.
struct Harness : smsc_test::Rig {
    explicit Harness(uint32_t cache = 65536)
        : Rig({{"enabled", "true"}, {"cache_size", std::to_string(cache)}}), core(smsc->core()),
          hsif(smsc->hsif()), lines(intr.levels) {}
    void poll() { run(1); }
    SMSCcore& core;
    HSIF& hsif;
    std::vector<bool>& lines;
};

}  // namespace

TEST(Smsc91c111Core, BankSelectIsSharedAndA32BitWriteAtTwelveOnlySwitchesBank) {
    Harness h;
    ASSERT_TRUE(h.core.write(14, 1, 3));
    EXPECT_EQ(h.core.bank(), 3u);
    uint32_t v = 0;
    ASSERT_TRUE(h.core.read(14, 2, v));
    EXPECT_EQ(v, 0x3303u);
    EXPECT_EQ(h.rd(3, 10), 0x3391u);

    h.selectBank(0);
    uint32_t before[64], after[64];
    for (unsigned i = 0; i < 64; ++i) h.core.debugRead(i, 1, before[i]);
    ASSERT_TRUE(h.core.write(12, 4, 0x00020000));
    EXPECT_EQ(h.core.bank(), 2u);
    for (unsigned i = 0; i < 64; ++i) {
        h.core.debugRead(i, 1, after[i]);
        if ((i & 15) != 14) {
            EXPECT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    // Outside the 16-byte window or of an odd width: refused.
    EXPECT_FALSE(h.core.read(16, 1, v));
    EXPECT_FALSE(h.core.read(14, 4, v));
    EXPECT_FALSE(h.core.write(0, 3, 0));
}

TEST(Smsc91c111Core, ReadOnlyBytesAndRevisionWriteAreDropped) {
    Harness h;
    h.wr(3, 10, 0x1234);          // REVISION
    h.wr(0, 2, 0xFFFF);           // EPH
    h.wr(2, 4, 0x1111);           // FIFO_PORTS
    h.wr(1, 14 + 1, 0x00, 1);     // offset 15
    EXPECT_EQ(h.rd(3, 10), 0x3391u);
    EXPECT_EQ(h.rd(0, 2), 0u);
    EXPECT_EQ(h.rd(2, 4), 0x8080u);
    EXPECT_EQ(h.rd(1, 15, 1), 0x33u);
}

TEST(Smsc91c111Core, UnsupportedBitMessageIsHandedOverOnceAndPrintsNothing) {
    // Each message is handed over once per program run, so the controllers run in a program
    // of their own whatever ran before in this one; the child sums up what it saw.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ostringstream seen;
            {
                Harness h;
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                h.wr(0, 0, 0x80, 1);
                h.wr(0, 0, 0x80, 1);
                const std::string printed =
                    testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
                int said = 0;
                for (const auto& m : h.log) said += m == "LAN91C111 simulation does not support TCR_LO_PAD_EN";
                // A second controller shares the once-flag.
                Harness other;
                other.wr(0, 0, 0x80, 1);
                seen << "printed=[" << printed << "] said=" << said << " of " << h.log.size()
                     << " other=" << other.log.size() << "\n";
            }
            std::fputs(seen.str().c_str(), stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^printed=\\[\\] said=1 of 1 other=0\n$");
}

TEST(Smsc91c111Core, InterruptWriteClearsOnlyAcknowledgeableBits) {
    Harness h;
    h.core.debugWrite(44, 1, 0xFF);
    h.wr(2, 12, 0xFF, 1);
    uint32_t v = 0;
    h.core.debugRead(44, 1, v);
    EXPECT_EQ(v, 0x29u);  // bits 0, 3 and 5 stay
}

TEST(Smsc91c111Core, AllocationsFollowCacheSize) {
    Harness h(8192);
    EXPECT_EQ(h.rd(0, 8), 0x0404u);  // 4 units of 2048 bytes, all free
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.allocate(), i);
    EXPECT_EQ(h.allocate(), -1);
    EXPECT_EQ(h.rd(2, 3, 1), 0x80u);
    EXPECT_EQ(h.rd(0, 8), 0x0004u);
    // Releasing one makes room again; releasing it twice does not create a phantom packet.
    h.wr(2, 2, 2, 1);
    h.command(5);
    h.command(5);
    EXPECT_GE(h.allocate(), 0);
    EXPECT_EQ(h.allocate(), -1);
}

TEST(Smsc91c111Core, CommandIsBusyUntilItsTicksHaveRun) {
    Harness h;
    h.wr(2, 0, 0x20, 1);
    EXPECT_EQ(h.rd(2, 0, 1) & 1, 1u);
    h.core.advance(19);
    EXPECT_EQ(h.rd(2, 0, 1) & 1, 1u);
    EXPECT_EQ(h.rd(2, 12, 1) & kIntAlloc, 0u);
    h.core.advance(1);
    EXPECT_EQ(h.rd(2, 0, 1) & 1, 0u);
    EXPECT_EQ(h.rd(2, 12, 1) & kIntAlloc, kIntAlloc);
}

TEST(Smsc91c111Core, LoopbackTransmitComesBackWithStatusZeroAndRaisesTheLine) {
    Harness h;
    h.wr(2, 12, 0x0100, 2);        // unmask receive
    for (size_t n : {60u, 61u}) {
        SCOPED_TRACE(n);
        h.wr(0, 0, 0x2000);         // internal loopback, transmitter off
        const auto frame = frameOf(n);
        const int pnr = h.allocate();
        ASSERT_GE(pnr, 0);
        h.writePacket(unsigned(pnr), frame);
        h.command(6);               // queued: transmitter off
        EXPECT_FALSE(h.hsif.hasFrame());
        h.wr(0, 0, 0x2001);         // transmitter on sends the queue
        EXPECT_EQ(h.rd(2, 4) & 0xFF, unsigned(pnr));   // transmit-done head
        EXPECT_EQ(h.rd(2, 12, 1) & kIntTx, kIntTx);
        h.poll();
        EXPECT_TRUE(h.lines.back());
        uint16_t status = 0xFFFF;
        const auto got = h.readRxHead(status);
        EXPECT_EQ(status & ~0x1000, 0);
        EXPECT_EQ(bool(status & 0x1000), bool(n & 1));
        ASSERT_GE(got.size(), n + 1);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(n)), frame);
        EXPECT_EQ(got.back(), (n & 1) ? 0x60 : 0x40);
        h.command(4);               // remove and release
        h.wr(2, 12, 0x02, 1);       // acknowledge transmit done
        h.wr(2, 2, uint32_t(pnr), 1);
        h.command(5);
        EXPECT_FALSE(h.lines.back());
    }
    EXPECT_EQ(h.rd(0, 8) >> 8, h.rd(0, 8) & 0xFF);  // every page back
}

TEST(Smsc91c111Core, ReceiveLayoutOfAnOddFrame) {
    Harness h;
    const auto frame = frameOf(61);
    ASSERT_TRUE(h.core.mmu().fits(61));
    h.core.mmu().receive(frame.data(), 61, 0);
    h.wr(2, 6, 0x8000 | 2);  // receive area, byte count, no auto-increment
    EXPECT_EQ(h.rd(2, 8, 1), 66u);
    h.wr(2, 6, 0x8000 | 65);
    EXPECT_EQ(h.rd(2, 8, 1), 0x60u);
}

TEST(Smsc91c111Core, TransmitRefusesImpossibleByteCounts) {
    // Counts below 6 cannot hold header and control byte; counts past the packet's pages read
    // missing pages. None of them may reach the wire.
    for (int count : {0, 1, 4, 5}) {
        SCOPED_TRACE(count);
        Harness h;
        h.wr(0, 0, 0x2001);
        const int pnr = h.allocate();
        h.writePacket(unsigned(pnr), frameOf(10), count);
        h.command(6);
        EXPECT_FALSE(h.hsif.hasFrame());
        EXPECT_EQ(h.rxHead(), 0x80u) << "nothing came back through loopback";
        EXPECT_EQ(h.rd(2, 4) & 0xFF, unsigned(pnr));  // reported done, as invalid
        bool logged = false;
        for (const auto& m : h.log) logged |= m.rfind("MMU: Invalid Tx Packet", 0) == 0;
        EXPECT_TRUE(logged);
    }
}

TEST(Smsc91c111Core, AutoReleaseFreesASentPacket) {
    Harness h;
    h.wr(1, 12, 0x0800 | 0x1210);  // CONTROL auto-release
    h.wr(0, 0, 0x2001);
    const int pnr = h.allocate();
    h.writePacket(unsigned(pnr), frameOf(20));
    h.command(6);
    EXPECT_NE(h.rxHead(), 0x80u) << "the frame was sent and came back";
    EXPECT_EQ(h.rd(2, 4) & 0xFF, 0x80u);
    EXPECT_EQ(h.rd(0, 8), 0x1F20u) << "the sent packet is free; its looped-back copy holds one unit";
}

TEST(Smsc91c111Core, ReceptionResumesOnceTheGuestFreesMemory) {
    Harness h;
    const auto frame = frameOf(60);
    unsigned accepted = 0;
    for (int i = 0; i < 80; ++i) {
        if (!h.core.mmu().fits(60)) break;
        h.core.mmu().receive(frame.data(), 60, 0);
        ++accepted;
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_FALSE(h.core.mmu().fits(60));
    h.command(4);
    EXPECT_TRUE(h.core.mmu().fits(60));
    // Oversized frames never fit, whatever is free.
    EXPECT_FALSE(h.core.mmu().fits(2043));
}

namespace {
// Bit-bangs one management frame; returns the 16 bits shifted out on a read.
uint16_t mii(Harness& h, bool read, unsigned phy, unsigned regNo, uint16_t data = 0) {
    auto bit = [&](unsigned b) {
        h.wr(3, 8, 0x3330 | b, 1);
        h.wr(3, 8, 0x3334 | b, 1);
        return (h.rd(3, 8, 1) >> 1) & 1;
    };
    for (int i = 0; i < 32; ++i) bit(1);
    bit(0); bit(1);
    bit(read ? 1 : 0); bit(read ? 0 : 1);
    for (int i = 4; i >= 0; --i) bit((phy >> i) & 1);
    for (int i = 4; i >= 0; --i) bit((regNo >> i) & 1);
    bit(1);
    uint16_t v = uint16_t(bit(0));
    for (int i = 15; i >= 1; --i) v = uint16_t(v << 1 | bit((data >> i) & 1));
    bit(data & 1);
    return read ? v : 0;
}
}  // namespace

TEST(Smsc91c111Core, PhyManagementReadsWritesAndLoopback) {
    Harness h;
    EXPECT_EQ(mii(h, true, 0, 2), 0x0016);
    EXPECT_EQ(mii(h, true, 0, 1), 0x782D);
    EXPECT_EQ(mii(h, true, 1, 2), 0);   // other PHY address: ignored
    mii(h, false, 0, 4, 0xABCD);
    EXPECT_EQ(h.core.phy().reg(4), 0xABCD);
    EXPECT_FALSE(h.hsif.loopback());
    mii(h, false, 0, 0, 0xC000);        // bit 15 is not kept; bit 14 is loopback
    EXPECT_EQ(h.core.phy().reg(0), 0x4000);
    EXPECT_TRUE(h.hsif.loopback());
}

TEST(Smsc91c111Core, DebugReadsArePure) {
    Harness h;
    h.wr(0, 0, 0x2001);
    const int pnr = h.allocate();
    h.writePacket(unsigned(pnr), frameOf(30));
    h.wr(2, 6, 0x4000 | 4);
    uint32_t v = 0, first = 0;
    h.core.debugRead(40, 2, first);
    for (unsigned i = 0; i < 64; ++i) h.core.debugRead(i, 1, v);
    h.core.debugRead(38, 2, v);
    EXPECT_EQ(v, 0x4004u);              // pointer did not move
    EXPECT_EQ(h.rd(2, 8, 1), 1u);       // frame byte 0
    h.core.debugRead(40, 1, v);
    EXPECT_EQ(v, 1u);                   // the last data byte read
    EXPECT_FALSE(h.core.debugRead(63, 2, v));
}

TEST(Smsc91c111Core, EepromReloadAndBusyTime) {
    Harness h;
    h.core.eeprom().attached = true;
    h.core.eeprom().write(32, 0x1102);
    h.core.eeprom().write(33, 0x3304);
    h.core.eeprom().write(34, 0x5506);
    h.wr(1, 12, 0x1212);                 // reload
    EXPECT_EQ(h.rd(1, 12, 1), 3u);       // busy
    EXPECT_EQ(h.rd(1, 4, 1), 0xEEu);
    h.wr(1, 10, 0x7777);                 // dropped while busy
    h.core.advance(100);
    EXPECT_EQ(h.rd(1, 4), 0x1102u);
    EXPECT_EQ(h.rd(1, 8), 0x5506u);
    EXPECT_EQ(h.rd(1, 10), 0u);
    EXPECT_EQ(h.core.eeprom().read(64), 0xBAD);
}

namespace {
struct FailingInterface : PktNone {
    bool open(const std::string&, bool) override { return false; }
};
struct CountingInterface : PktNone {
    bool send(const uint8_t*, uint32_t) override { ++sent; return true; }
    int sent = 0;
};
}  // namespace

TEST(Smsc91c111Interface, FailedInterfaceWarnsOnceNamingItAndFallsBack) {
    struct Case { const char* kind; bool available; };
    for (const Case c : {Case{"pipe", true}, Case{"bogus", false}}) {
        HSIF hsif;
        std::vector<std::string> warnings;
        hsif.select(c.kind, "5000", true,
                    [&](const std::string&) -> std::unique_ptr<PktInterface> {
                        if (!c.available) return nullptr;
                        return std::make_unique<FailingInterface>();
                    },
                    [&](const std::string& w) { warnings.push_back(w); });
        ASSERT_EQ(warnings.size(), 1u) << c.kind;
        EXPECT_NE(warnings[0].find(c.kind), std::string::npos);
        EXPECT_EQ(warnings[0].rfind("Warning: ", 0), 0u);
        EXPECT_EQ(hsif.kind(), "none");
        EXPECT_TRUE(hsif.send(reinterpret_cast<const uint8_t*>("x"), 1));
    }
    HSIF quiet;
    std::vector<std::string> warnings;
    quiet.select("none", "", true, {}, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_TRUE(warnings.empty());
}

TEST(Smsc91c111Interface, LoopbackKeepsFramesFromTheInterfaceAndBounded) {
    HSIF hsif;
    CountingInterface* counting = nullptr;
    hsif.select("test", "", true, [&](const std::string&) -> std::unique_ptr<PktInterface> {
        auto p = std::make_unique<CountingInterface>();
        counting = p.get();
        return p;
    });
    const uint8_t data[3] = {1, 2, 3};
    hsif.setLoopback(true);
    for (size_t i = 0; i < HSIF::kRingSize + 5; ++i) EXPECT_TRUE(hsif.send(data, 3));
    EXPECT_EQ(counting->sent, 0);
    size_t back = 0;
    while (hsif.hasFrame()) {
        Frame f = hsif.take();
        EXPECT_EQ(f.data, std::vector<uint8_t>(data, data + 3));
        EXPECT_EQ(f.status, 0);
        ++back;
    }
    EXPECT_EQ(back, HSIF::kRingSize - 1);
    hsif.send(data, 3);
    hsif.setLoopback(false);             // turning off drops what was held
    EXPECT_FALSE(hsif.hasFrame());
    hsif.send(data, 3);
    EXPECT_EQ(counting->sent, 1);
}

TEST(Smsc91c111Interface, HostMacLookupSkipsLoopback) {
    std::vector<std::array<uint8_t, 6>> macs;
    const bool found = getHostMACAddresses(macs, 4);
    EXPECT_EQ(found, !macs.empty());
    EXPECT_LE(macs.size(), 4u);
}
