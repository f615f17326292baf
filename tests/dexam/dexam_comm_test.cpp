// Socket layer, framing and the receiver thread of the Dexam server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>
#include <thread>
#include <set>
#include <sys/resource.h>

#include "dexam/comm/ipc_receiver.h"
#include "dexam/comm/sync_wrappers.h"
#include "dexam_comm_fixture.h"

namespace {

using namespace veyapi;
using dexamtest::eventually;
using dexamtest::TestClient;

// Checks the message buffer, the semaphore and the port search on their own, then runs a real
// receiver on loopback sockets. The fixture's startOn installs Recorder as both callbacks before
// starting the receiver, and connect reads a greeting whose second word is the channel id under
// which Recorder files messages. The receiver fills Recorder while the test thread reads it, so
// its lists are locked and tests poll with eventually. A test's onMessage handler must be set
// before startOn, since it is read without the lock.
TEST(DexamMessageBuffer, ReadersNeverPassTheEnd) {
    const uint8_t bytes[] = {1, 0, 0, 0, 'a', 'b', 0, 'c', 'd', 7};
    MessageBuffer message(bytes, sizeof bytes);
    uint32_t word = 0;
    std::string text;
    ASSERT_TRUE(message.readU32(word));
    EXPECT_EQ(word, 1u);
    ASSERT_TRUE(message.readString(text));
    EXPECT_EQ(text, "ab");
    // The cursor is at 7, after the word and "ab" with its NUL, and the bytes left are 'c', 'd'
    // and 7. Neither failed read may move it, which the cursor check confirms.
    EXPECT_FALSE(message.readString(text)) << "no NUL before the end";
    EXPECT_FALSE(message.readU32(word)) << "three bytes left";
    EXPECT_EQ(message.cursor(), 7u);
    // Word 2 would take bytes 8 to 11 of a buffer that holds 10.
    EXPECT_EQ(message.wordAt(2), 0u) << "a word past the end reads as 0";
    EXPECT_FALSE(message.ownsData());
}

TEST(DexamMessageBuffer, PrefixGoesInFrontOnceAndWritesCopyReferredBytes) {
    MessageBuffer message = MessageBuffer::ofWords({0, 42});
    // Two words of 4 bytes plus a prefix of two more give the length of 16, and the words become
    // 3, 9, 0, 42.
    ASSERT_TRUE(message.prependWords(3, 9));
    EXPECT_FALSE(message.prependWords(3, 10)) << "the headroom holds one prefix";
    EXPECT_EQ(message.length(), 16u);
    EXPECT_EQ(message.wordAt(0), 3u);
    EXPECT_EQ(message.wordAt(1), 9u);
    EXPECT_EQ(message.wordAt(3), 42u);

    const uint8_t bytes[] = {5, 0, 0, 0};
    MessageBuffer referring(bytes, sizeof bytes);
    // A buffer made from an outside array refers to it until the first write, which must copy the
    // bytes before appending.
    referring.writeU32(6);
    EXPECT_TRUE(referring.ownsData());
    EXPECT_EQ(referring.wordAt(0), 5u);
    EXPECT_EQ(referring.wordAt(1), 6u);
    EXPECT_EQ(bytes[0], 5) << "the referred bytes are untouched";
}

TEST(DexamSyncWrappers, SemaphoreGivesBackPermitsWhenOneWaitFails) {
    Semaphore semaphore;
    // Starts with two permits out of at most three.
    ASSERT_TRUE(semaphore.create(nullptr, false, 2, 3));
    // Takes the two permits and then waits in vain for a third. The next acquire does not wait, so
    // it succeeds only if both were returned.
    EXPECT_FALSE(semaphore.acquire(30, 3)) << "only two permits exist";
    EXPECT_TRUE(semaphore.acquire(0, 2)) << "the two taken were given back";
    // The count is 0 after the last acquire, so three permits fill it exactly and one more is
    // refused.
    EXPECT_TRUE(semaphore.release(3));
    EXPECT_FALSE(semaphore.release(1)) << "past the maximum";

    testing::internal::CaptureStderr();
    Semaphore named;
    // A semaphore with a name is refused, and the log repeats that name.
    EXPECT_FALSE(named.create("shared", false, 0, 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("server:DexamComm: Failed to create semaphore: shared"),
              std::string::npos);
}

// Programs started together search the same range at the same moment: two may bind one port
// (both reuse addresses) and the one that listens second must go on to the next port.
TEST(DexamListener, ListenersStartedTogetherEachTakeAPortOfTheRange) {
    // The collision depends on timing, so the race is run many times over.
    constexpr int kListeners = 12, kRounds = 40;
    // Port 0 lets the system choose a free port, which then serves as the base of the range.
    auto probe = TCPIPConnection::createListener("127.0.0.1", 0, 0);
    ASSERT_TRUE(probe);
    const int start = probe->port() + 1;  // a range other tests are unlikely to search
    probe.reset();
    for (int round = 0; round < kRounds; ++round) {
        // Each thread writes its own element and the vector is not resized, so no lock is needed.
        // The listeners close at the end of the round, which frees the range for the next one.
        std::vector<std::unique_ptr<TCPIPConnection>> got(kListeners);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        testing::internal::CaptureStderr();
        for (int i = 0; i < kListeners; ++i)
            threads.emplace_back([&, i] {
                // Threads spin here until all twelve have arrived, so that their searches overlap
                // instead of running one after another.
                ready.fetch_add(1);
                while (ready.load() < kListeners) {
                }
                // The range ends are inclusive: 37 ports for 12 listeners, which leaves room for
                // ports held by other programs.
                got[i] = TCPIPConnection::createListener("127.0.0.1", start, start + 3 * kListeners);
            });
        for (std::thread& t : threads) t.join();
        const std::string errors = testing::internal::GetCapturedStderr();
        // Equal ports collapse in the set, so it reaches 12 only when no two listeners share one.
        std::set<int> ports;
        for (const auto& l : got) {
            ASSERT_TRUE(l) << "round " << round << ": " << errors;
            ports.insert(l->port());
        }
        EXPECT_EQ(ports.size(), size_t(kListeners)) << "each listener has a port of its own";
    }
}

TEST(DexamListener, TakesTheNextPortWhenOneIsBusyAndFailsWhenAllAre) {
    auto first = TCPIPConnection::createListener("127.0.0.1", 0, 0);
    ASSERT_TRUE(first);
    int busy = first->port();
    // Other processes may hold the ports just above; the search passes them too.
    auto next = TCPIPConnection::createListener("127.0.0.1", busy, busy + 50);
    ASSERT_TRUE(next);
    EXPECT_GT(next->port(), busy);
    EXPECT_LE(next->port(), busy + 50);
    // The loopback address is reported by name.
    EXPECT_EQ(next->host(), "localhost");

    testing::internal::CaptureStderr();
    // A range of a single port, which first still holds.
    EXPECT_FALSE(TCPIPConnection::createListener("127.0.0.1", busy, busy));
    // Both ends lie above 65535, the highest TCP port.
    EXPECT_FALSE(TCPIPConnection::createListener("127.0.0.1", 70000, 70001));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("server:DexamComm: Failed to connect to any port in range, GetLastError = "),
              std::string::npos)
        << errors;
}

TEST(DexamListener, LoopbackAddressesAreTold) {
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {{"127.0.0.1", true}, {"127.0.0.2", true}, {"localhost", true},
                 {"0.0.0.0", false},  {"10.1.2.3", false}, {"192.168.0.1", false}};
    for (const auto& c : cases) EXPECT_EQ(isLoopbackAddress(c.address), c.loopback) << c.address;
}

// Records what the receiver reports; optionally answers each message.
struct Recorder : IReceiveMessageCB, IUpdateConnectionCB {
    // Guards the message map and the two id lists, but not onMessage.
    std::mutex mutex;
    std::map<int, std::vector<std::vector<uint8_t>>> messages;
    std::vector<int> opened, closed;
    std::function<void(IChannel*, MessageBuffer&)> onMessage;

    void messageReceived(IChannel* channel, MessageBuffer& message) override {
        {
            std::lock_guard<std::mutex> hold(mutex);
            messages[channel->channelId()].emplace_back(message.data(), message.data() + message.length());
        }
        // The handler runs after the lock is released, so it may take its time, send or throw. The
        // message is already counted by then, so a test that sees the count rise cannot assume the
        // handler has finished.
        if (onMessage) onMessage(channel, message);
    }
    void connectionOpened(IChannel* channel) override {
        std::lock_guard<std::mutex> hold(mutex);
        opened.push_back(channel->channelId());
    }
    void connectionClosed(IChannel* channel) override {
        std::lock_guard<std::mutex> hold(mutex);
        closed.push_back(channel->channelId());
    }
    size_t count(int id) {
        std::lock_guard<std::mutex> hold(mutex);
        // Looking up an unknown id adds an empty entry and gives 0, so even this read changes the
        // map and needs the lock.
        return messages[id].size();
    }
    std::vector<uint8_t> message(int id, size_t index) {
        std::lock_guard<std::mutex> hold(mutex);
        // Returns a copy, because the receiver may add messages once the lock is gone; at throws
        // if the index is not there yet.
        return messages[id].at(index);
    }
    bool wasClosed(int id) {
        std::lock_guard<std::mutex> hold(mutex);
        return std::find(closed.begin(), closed.end(), id) != closed.end();
    }
};

class DexamReceiver : public testing::Test {
protected:
    void startOn(const std::string& address, bool accept = true) {
        auto listener = TCPIPConnection::createListener(address, 0, 0);
        ASSERT_TRUE(listener);
        ASSERT_TRUE(receiver.initialize(std::move(listener)));
        // The callbacks are set before start, so the first connection is already reported to the
        // recorder.
        receiver.setReceiveCallback(&recorder);
        receiver.setConnectionCallback(&recorder);
        ASSERT_TRUE(receiver.start());
        if (accept) receiver.enableAccepting();
    }
    void SetUp() override {}
    // Connects and reads the greeting; gives the channel id.
    int connect(TestClient& client) {
        client = TestClient::open(receiver.listenerPort());
        // These are EXPECT checks with an early return because the ASSERT macros need a function
        // returning void. Callers see a failure as -1.
        EXPECT_TRUE(client.connection);
        if (!client.connection) return -1;
        auto greeting = client.receiveWords();
        EXPECT_TRUE(greeting);
        if (!greeting || greeting->size() != 2) return -1;
        EXPECT_EQ((*greeting)[0], IPCReceiver::kGreetingAccepted);
        return static_cast<int>((*greeting)[1]);
    }

    // Declared before the receiver and so destroyed after it, which keeps the callbacks valid for
    // the receiver's whole life.
    Recorder recorder;
    IPCReceiver receiver;
};

TEST_F(DexamReceiver, GreetsEachClientWithItsIdAndDeliversWholeFramesHoweverSplit) {
    startOn("127.0.0.1");
    TestClient a, b;
    int idA = connect(a);
    int idB = connect(b);
    EXPECT_EQ(idB, idA + 1) << "ids come from one counter";
    ASSERT_TRUE(eventually([&] { return receiver.channelCount() == 2; }));

    // One frame in four pieces, then an empty frame.
    const uint8_t frame[] = {6, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
    // The first cut falls inside the length word and the second just after the payload's first
    // byte. The pauses make it likely that the pieces arrive in separate reads.
    a.sendRaw(frame, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.sendRaw(frame + 2, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.sendRaw(frame + 5, 5);
    // A frame of length 0 still counts as a message and is delivered empty.
    ASSERT_TRUE(a.sendWords({}));
    ASSERT_TRUE(eventually([&] { return recorder.count(idA) == 2; }));
    EXPECT_EQ(recorder.message(idA, 0), std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_TRUE(recorder.message(idA, 1).empty());
    EXPECT_EQ(recorder.count(idB), 0u);

    a.connection.reset();
    ASSERT_TRUE(eventually([&] { return recorder.wasClosed(idA); }));
    // Read without polling, so the channel must already be out of the count when its close is
    // reported.
    EXPECT_EQ(receiver.channelCount(), 1u);
}

TEST_F(DexamReceiver, AClientHoldingHalfAFrameDoesNotStallTheOthers) {
    startOn("127.0.0.1");
    TestClient slow, quick;
    int idSlow = connect(slow);
    int idQuick = connect(quick);
    // Announces 8 bytes and sends two, so the receiver has to keep them and go on serving the
    // other client.
    const uint8_t partial[] = {8, 0, 0, 0, 1, 2};
    slow.sendRaw(partial, sizeof partial);

    auto begin = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(quick.sendWords({i}));
    ASSERT_TRUE(eventually([&] { return recorder.count(idQuick) == 20; }, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(recorder.count(idSlow), 0u);

    const uint8_t rest[] = {3, 4, 5, 6, 7, 8};
    // The six missing bytes complete the frame, which must begin with the two that were kept.
    slow.sendRaw(rest, sizeof rest);
    ASSERT_TRUE(eventually([&] { return recorder.count(idSlow) == 1; }));
    EXPECT_EQ(recorder.message(idSlow, 0), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DexamReceiver, ALengthOverTheCapClosesThatConnectionOnly) {
    startOn("127.0.0.1");
    TestClient good;
    int idGood = connect(good);
    // The second length is the largest a word can hold; adding a 4-byte header to it in 32 bits
    // would wrap to 3 and slip under the cap.
    for (uint32_t length : {TCPIPConnection::kMaxFrameLength + 1, 0xFFFFFFFFu}) {
        TestClient bad;
        int idBad = connect(bad);
        uint8_t header[4];
        putU32(header, length);
        // No payload follows, so the connection has to be closed on the length alone.
        bad.sendRaw(header, 4);
        EXPECT_TRUE(bad.closedByPeer()) << length;
        EXPECT_TRUE(eventually([&] { return recorder.wasClosed(idBad); })) << length;
    }
    ASSERT_TRUE(good.sendWords({1}));
    EXPECT_TRUE(eventually([&] { return recorder.count(idGood) == 1; }));
}

TEST_F(DexamReceiver, AFrameAtTheCapIsTaken) {
    startOn("127.0.0.1");
    TestClient client;
    int id = connect(client);
    std::vector<uint8_t> big(TCPIPConnection::kMaxFrameLength, 0x5A);
    // A different last byte shows that the frame arrived to its very end.
    big.back() = 0xA5;
    ASSERT_TRUE(client.connection->sendMessage(big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(eventually([&] { return recorder.count(id) == 1; }, 10000));
    auto got = recorder.message(id, 0);
    ASSERT_EQ(got.size(), big.size());
    EXPECT_EQ(got.back(), 0xA5);
}

TEST_F(DexamReceiver, TheClientBeyondTheLimitIsRefusedAndItsIdStillCounts) {
    // Both ends of a thousand connections live in this process.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Each connection costs this process two descriptors, one per end, and 64 are left for
    // everything else.
    if (files.rlim_max < 2 * IPCReceiver::kMaxSockets + 64) GTEST_SKIP() << "too few descriptors allowed";
    files.rlim_cur = files.rlim_max;
    // The raised soft limit stays in force for the rest of the process.
    setrlimit(RLIMIT_NOFILE, &files);
    startOn("127.0.0.1");
    std::vector<TestClient> clients(IPCReceiver::kMaxSockets - 1);
    int lastId = 0;
    for (auto& client : clients) {
        lastId = connect(client);
        ASSERT_GT(lastId, 0);
    }
    ASSERT_TRUE(eventually([&] { return receiver.channelCount() == IPCReceiver::kMaxSockets - 1; }));

    TestClient refused = TestClient::open(receiver.listenerPort());
    auto greeting = refused.receiveWords();
    ASSERT_TRUE(greeting);
    // The refused client still uses up an id, lastId + 1, so the next one accepted gets lastId +
    // 2.
    EXPECT_EQ(*greeting, std::vector<uint32_t>({IPCReceiver::kGreetingRefused, uint32_t(lastId + 1)}));
    EXPECT_TRUE(refused.closedByPeer());

    clients.front().connection.reset();
    // The freed place must be counted before the next client connects, or that client could be
    // refused too.
    ASSERT_TRUE(eventually([&] { return receiver.channelCount() == IPCReceiver::kMaxSockets - 2; }));
    TestClient again;
    EXPECT_EQ(connect(again), lastId + 2);
}

TEST_F(DexamReceiver, ClientsWaitQueuedUntilAcceptingIsEnabled) {
    startOn("127.0.0.1", false);
    TestClient client = TestClient::open(receiver.listenerPort(), 200);
    // The connection succeeds because the system completes it in the listen queue, before the
    // receiver has accepted it.
    ASSERT_TRUE(client.connection);
    EXPECT_FALSE(client.receive()) << "no greeting while accepting is off";
    receiver.enableAccepting();
    client.setTimeout(3000);
    auto greeting = client.receiveWords();
    ASSERT_TRUE(greeting);
    EXPECT_EQ((*greeting)[0], IPCReceiver::kGreetingAccepted);
}

TEST_F(DexamReceiver, BroadcastReachesBoundChannelsOnly) {
    // Only the address matters, as a mark that the channel is bound. Being static, it can be used
    // in the handler without a capture.
    static int service;
    recorder.onMessage = [](IChannel* channel, MessageBuffer&) { channel->setBoundService(&service); };
    startOn("127.0.0.1");
    TestClient bound, unbound;
    int idBound = connect(bound);
    connect(unbound);
    bound.sendWords({7});
    ASSERT_TRUE(eventually([&] { return recorder.count(idBound) == 1; }));
    // A null channel makes this a broadcast.
    ASSERT_TRUE(receiver.send(MessageBuffer::ofWords({1, 2}), nullptr));
    auto got = bound.receiveWords();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<uint32_t>({1, 2}));
    // Silence is the expected result here, so the wait is cut short.
    unbound.setTimeout(100);
    EXPECT_FALSE(unbound.receive());
}

TEST_F(DexamReceiver, RepliesToAReaderThatStopsReadingAreQueuedAndArriveWhole) {
    // Each request is answered with 1 MiB; the reader does not read for a while.
    recorder.onMessage = [](IChannel* channel, MessageBuffer& message) {
        // The reply is filled with the request's number, so its first and last bytes tell which
        // reply it is and whether it is whole.
        std::vector<uint8_t> reply(1 << 20, static_cast<uint8_t>(message.wordAt(0)));
        EXPECT_TRUE(channel->send(reply.data(), static_cast<uint32_t>(reply.size())));
    };
    startOn("127.0.0.1");
    TestClient reader, other;
    connect(reader);
    int idOther = connect(other);
    for (uint32_t i = 1; i <= 16; ++i) ASSERT_TRUE(reader.sendWords({i}));
    // Sent while up to 16 MiB of replies are waiting for a client that does not read. If a send
    // blocked the receiver thread, this message would not be recorded in time.
    other.sendWords({99});
    ASSERT_TRUE(eventually([&] { return recorder.count(idOther) == 1; }, 2000)) << "the loop went on";
    for (uint32_t i = 1; i <= 16; ++i) {
        auto reply = reader.receive();
        ASSERT_TRUE(reply) << i;
        ASSERT_EQ(reply->size(), 1u << 20);
        EXPECT_EQ(reply->front(), i);
        EXPECT_EQ(reply->back(), i);
    }
}

TEST_F(DexamReceiver, AThrowingHandlerEndsOnlyItsChannel) {
    recorder.onMessage = [](IChannel*, MessageBuffer& message) {
        if (message.wordAt(0) == 666) throw std::runtime_error("bad message");
    };
    startOn("127.0.0.1");
    TestClient bad, good;
    int idBad = connect(bad);
    int idGood = connect(good);
    testing::internal::CaptureStderr();
    bad.sendWords({666});
    EXPECT_TRUE(bad.closedByPeer());
    // Waits for the close to be reported before the capture ends, so that the log line is in it.
    ASSERT_TRUE(eventually([&] { return recorder.wasClosed(idBad); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tcp crash"), std::string::npos);
    good.sendWords({1});
    EXPECT_TRUE(eventually([&] { return recorder.count(idGood) == 1; }));
}

TEST_F(DexamReceiver, ARetainedChannelOutlivesItsClientAndOnlyFailsToSend) {
    std::mutex mutex;
    // Protects held, which the receiver thread sets and the test thread reads.
    std::shared_ptr<IChannel> held;
    recorder.onMessage = [&](IChannel* channel, MessageBuffer&) {
        std::lock_guard<std::mutex> hold(mutex);
        held = channel->retain();
    };
    startOn("127.0.0.1");
    TestClient client;
    int id = connect(client);
    client.sendWords({1});
    ASSERT_TRUE(eventually([&] { return recorder.count(id) == 1; }));
    client.connection.reset();
    // The message is counted before the handler runs, so the count alone does not prove that held
    // is set. The close is reported later, by the same loop, and does.
    ASSERT_TRUE(eventually([&] { return recorder.wasClosed(id); }));
    EXPECT_EQ(receiver.channelCount(), 0u);
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->channelId(), id);
    // With the client gone the retained channel can still be asked for its id, while a send
    // reports failure.
    EXPECT_FALSE(held->send(MessageBuffer::ofWords({2})));
    EXPECT_FALSE(held->onReceiverThread());
}

// Stop used to wake the loop by connecting to 127.0.0.1 on the listener's
// port, which hangs when the listener is bound elsewhere.
TEST(DexamReceiverStop, WakesTheLoopWhateverTheBindAddress) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        auto listener = TCPIPConnection::createListener(address, 0, 0);
        // A failed bind is recorded without leaving the test, so the other address is still tried.
        if (!listener) {
            ADD_FAILURE() << "cannot bind " << address;
            continue;
        }
        // Declared before the receiver, so that it is destroyed after it.
        Recorder recorder;
        IPCReceiver receiver;
        ASSERT_TRUE(receiver.initialize(std::move(listener)));
        receiver.setReceiveCallback(&recorder);
        receiver.setConnectionCallback(&recorder);
        ASSERT_TRUE(receiver.start());
        receiver.enableAccepting();
        TestClient client = TestClient::open(receiver.listenerPort(), 3000, address);
        ASSERT_TRUE(client.receive()) << address;
        // Half of a length word leaves a frame unfinished, so stop must also cope with a client in
        // the middle of a message.
        const uint8_t partial[] = {9, 0};
        client.sendRaw(partial, sizeof partial);
        ASSERT_TRUE(eventually([&] { return receiver.channelCount() == 1; }));

        auto begin = std::chrono::steady_clock::now();
        std::atomic<bool> stopped{false};
        // stop runs on a thread of its own, so that the test can notice when it hangs.
        std::thread stopper([&] { stopped = receiver.stop(); });
        bool ended = eventually([&] { return stopped.load(); }, 3000);
        // If stop has not returned after 3 s, disableAccepting is tried before the join, which
        // would otherwise wait as long as stop does.
        if (!ended) receiver.disableAccepting();
        stopper.join();
        EXPECT_TRUE(ended) << address;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << address;
        EXPECT_TRUE(client.closedByPeer()) << address;
    }
}

} // namespace
