// The back ends' frame queue and its delivery: length limits, skip records at chunk ends, a
// full queue, one writer and one reader on two threads (run under the thread sanitizer), and
// the worker's life cycle with delivery through the async signal.
#include "host_bridge_fakes.h"


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace kestel;
using namespace bridge_test;

namespace {

bool writeFrame(FrameRing& ring, uint32_t n, uint32_t length) {
    const std::vector<uint8_t> v = pattern(n, length);
    return ring.write(v.data(), length);
}

// Takes the head record and checks it is frame n of that length.
void expectHead(FrameRing& ring, uint32_t n, uint32_t length) {
    const uint8_t* data = nullptr;
    uint32_t got = 0;
    ASSERT_TRUE(ring.head(data, got)) << "frame " << n;
    ASSERT_EQ(got, length) << "frame " << n;
    EXPECT_EQ(std::vector<uint8_t>(data, data + got), pattern(n, length)) << "frame " << n;
    ring.release();
}

}  // namespace

TEST(FrameRing, FrameLengthsItTakes) {
    struct Case {
        uint32_t length;
        bool taken;
    };
    const Case cases[] = {{0, false}, {1, true}, {60, true}, {1514, true}, {65568, true}, {65569, false}};
    for (const Case& c : cases) {
        FrameRing ring;
        EXPECT_EQ(writeFrame(ring, 1, c.length), c.taken) << c.length;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(ring.head(data, length), c.taken) << c.length << ": nothing is queued for a refused frame";
        EXPECT_EQ(ring.writePosition(), c.taken ? FrameRing::recordSize(c.length) : 0u) << c.length;
    }
}

TEST(FrameRing, ARecordThatDoesNotFitItsChunkStartsTheNextOne) {
    FrameRing ring;
    // Two records of 65584 bytes leave 32 bytes at the end of the first chunk.
    ASSERT_TRUE(writeFrame(ring, 1, 65568));
    ASSERT_TRUE(writeFrame(ring, 2, 65568));
    EXPECT_EQ(ring.writePosition(), 2u * 65584);
    ASSERT_TRUE(writeFrame(ring, 3, 17));
    EXPECT_EQ(ring.writePosition(), FrameRing::kChunkSize + 48) << "the 48-byte record went to the next chunk";
    EXPECT_EQ(ring.allocatedChunks(), 2u);
    expectHead(ring, 1, 65568);
    expectHead(ring, 2, 65568);
    expectHead(ring, 3, 17);  // the skip record delivers nothing
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_FALSE(ring.head(data, length));
    EXPECT_EQ(ring.readPosition(), ring.writePosition());
}

TEST(FrameRing, AFullQueueRefusesUntilTheReaderDrainsIt) {
    FrameRing ring;
    uint32_t queued = 0;
    while (writeFrame(ring, queued, 1500)) ++queued;
    EXPECT_EQ(ring.allocatedChunks(), FrameRing::kChunks) << "the queue never grows beyond its chunks";
    EXPECT_GT(queued * FrameRing::recordSize(1500), FrameRing::kSpace - 2 * FrameRing::kChunkSize);
    expectHead(ring, 0, 1500);
    expectHead(ring, 1, 1500);
    EXPECT_TRUE(writeFrame(ring, 900, 1500)) << "room behind the reader";
    for (uint32_t n = 2; n < queued; ++n) expectHead(ring, n, 1500);
    expectHead(ring, 900, 1500);
    // Drained, the same chunks take as much again.
    uint32_t again = 0;
    while (writeFrame(ring, again, 1500)) ++again;
    EXPECT_GT(again, queued - FrameRing::kChunks) << "at most one record is lost at each chunk end";
    EXPECT_EQ(ring.allocatedChunks(), FrameRing::kChunks);
}

TEST(FrameRing, OneWriterAndOneReaderOnTwoThreadsKeepEveryFrameInOrder) {
    FrameRing ring;
    constexpr uint32_t kFrames = 20000;
    auto lengthOf = [](uint32_t n) { return n % 997 == 0 ? 65568u : 1 + (n * 131) % 3000; };
    std::thread writer([&] {
        for (uint32_t n = 0; n < kFrames; ++n)
            while (!writeFrame(ring, n, lengthOf(n))) std::this_thread::yield();
    });
    uint32_t next = 0;
    bool intact = true;
    while (next < kFrames && intact) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (!ring.head(data, length)) {
            std::this_thread::yield();
            continue;
        }
        intact = length == lengthOf(next) && std::vector<uint8_t>(data, data + length) == pattern(next, length);
        ring.release();
        ++next;
    }
    writer.join();
    EXPECT_TRUE(intact) << "frame " << next - 1 << " came out changed";
    EXPECT_EQ(next, kFrames);
}

namespace {

struct BackendRig {
    FakeSimulation sim;
    std::unique_ptr<HostBridge> bridge{
        static_cast<HostBridge*>(instantiateComponent("HostBridge", "top.bridge", &sim, {}))};
    ScriptedBackend backend{"top.bridge", *bridge, bridge->eth, 0};
};

}  // namespace

TEST(VEPBackend, FramesFromTheWorkerReachThePortOnTheSimulationThread) {
    BackendRig rig;
    Controller controller;
    controller.port.connectTo(rig.bridge->findPort("eth"));
    rig.backend.startThread();
    for (uint32_t n = 0; n < 3; ++n) rig.backend.fromHost(pattern(n, 60 + n));
    ASSERT_TRUE(eventually([&] { return rig.backend.receiveQueue().writePosition() == 3 * FrameRing::recordSize(61); }));
    EXPECT_TRUE(controller.received.empty()) << "nothing is delivered on the worker";
    runOnePass(rig.sim);
    ASSERT_EQ(controller.received.size(), 3u);
    for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(controller.received[n], pattern(n, 60 + n));
    EXPECT_TRUE(rig.backend.stopThread());
    EXPECT_FALSE(rig.backend.stopThread()) << "no worker is left";
}

TEST(VEPBackend, AFrameWithNothingConnectedIsDropped) {
    BackendRig rig;
    rig.backend.startThread();
    rig.backend.fromHost(pattern(1, 64));
    ASSERT_TRUE(eventually([&] { return rig.backend.receiveQueue().writePosition() != 0; }));
    runOnePass(rig.sim);
    EXPECT_EQ(rig.backend.receiveQueue().readPosition(), rig.backend.receiveQueue().writePosition());
}

TEST(VEPBackend, EachStartRestartsTheHostSideOnAnEmptyQueueAndWorksAfterAStop) {
    BackendRig rig;
    rig.backend.startThread();
    rig.backend.fromHost(pattern(1, 64));
    ASSERT_TRUE(eventually([&] { return rig.backend.receiveQueue().writePosition() != 0; }));
    rig.backend.startThread();  // a second reset
    EXPECT_EQ(rig.backend.restarts.load(), 2);
    EXPECT_EQ(rig.backend.receiveQueue().writePosition(), 0u) << "the old worker's frames are gone";
    EXPECT_TRUE(rig.backend.stopThread());
    rig.backend.startThread();
    const int before = rig.backend.polls.load();
    EXPECT_TRUE(eventually([&] { return rig.backend.polls.load() > before + 2; })) << "a worker started after a stop runs";
    EXPECT_TRUE(rig.backend.running());
}
