// Envelope routing and synchronous calls of the Dexam call transport.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "dexam/comm/call_transport.h"
#include "dexam/comm/dexam_comm_log.h"

namespace {

using namespace veyapi;

// Drives the call sender, the connection router and the call receiver without sockets, comparing
// messages as lists of 32-bit words. FakeChannel stores what is sent and then runs onSend; the
// waiting tests use that hook to start a thread which feeds answers back through deliver while
// call is still pending. The routing test replaces both destinations with recorders and counts
// what reaches them. Threads started by the hook must be joined before captured output is read.
std::vector<uint32_t> wordsOf(const uint8_t* data, size_t length) {
    std::vector<uint32_t> words;
    // Bytes at the end that do not fill a word are dropped: a length of 10 gives two words.
    for (size_t i = 0; i + 4 <= length; i += 4) words.push_back(getU32(data + i));
    return words;
}

// Builds the expected bytes through MessageBuffer, so they have the byte order of the messages
// under test. The result is a copy that outlives the buffer.
std::vector<uint8_t> bytesOf(std::initializer_list<uint32_t> words) {
    MessageBuffer message = MessageBuffer::ofWords(words);
    return {message.data(), message.data() + message.length()};
}

// A channel without a socket: records what is sent and lets a test answer.
struct FakeChannel : IChannel {
    std::mutex mutex;
    std::vector<std::vector<uint32_t>> sent;
    // Runs inside send, on the sending thread, so a hook that blocks holds up the sender.
    std::function<void(const std::vector<uint32_t>&)> onSend;
    std::atomic<uint32_t> version{kInitialProtocolVersion};
    bool receiverThread = false;
    void* service = nullptr;

    int getTag() const override { return 0; }
    void setTag(int) override {}
    void* getBoundService() const override { return service; }
    void setBoundService(void* s) override { service = s; }
    bool send(const uint8_t* data, uint32_t length) override {
        auto words = wordsOf(data, length);
        {
            // The lock covers just the recording and is released before onSend, so a hook may send
            // on this channel again without deadlock.
            std::lock_guard<std::mutex> hold(mutex);
            sent.push_back(words);
        }
        if (onSend) onSend(words);
        return true;
    }
    bool send(const MessageBuffer& m) override { return send(m.data(), m.length()); }
    bool isValid() const override { return true; }
    void disconnect() override {}
    int channelId() const override { return 1; }
    uint32_t protocolVersion() const override { return version; }
    void setProtocolVersion(uint32_t v) override { version = v; }
    bool onReceiverThread() const override { return receiverThread; }
    // An aliasing pointer with no owner: it is non-null but keeps nothing alive, so the channel
    // must outlive whoever holds it. That suits these tests, where the channel is a local or a
    // fixture member.
    std::shared_ptr<IChannel> retain() override { return {std::shared_ptr<IChannel>(), this}; }
};

// Hands the sender a response as if it had come in on the given channel. The words are taken as
// they stand, so the caller writes the sequence prefix itself when the version asks for one.
void deliver(DexamCallSender& sender, FakeChannel& channel, std::initializer_list<uint32_t> words) {
    MessageBuffer response = MessageBuffer::ofWords(words);
    sender.responseReceived(response, &channel);
}

// Sets the log level for one scope and puts the old one back in the destructor, which also runs
// when a failed assertion leaves the test early.
struct LogLevel {
    explicit LogLevel(int level) : saved(dexamCommLogLevel()) { setDexamCommLogLevel(level); }
    ~LogLevel() { setDexamCommLogLevel(saved); }
    int saved;
};

TEST(DexamCallSender, TheSequencedPrefixStartsAboveVersion0x70000) {
    struct Case {
        uint32_t version;
        bool prefixed;
    } cases[] = {{0x20000, false}, {0x70000, false}, {0x70001, true}, {0x80000, true}};
    for (const auto& c : cases) {
        FakeChannel channel;
        channel.version = c.version;
        // Nobody answers the call below, so the time-out is kept short.
        DexamCallSender sender(10);
        MessageBuffer first = MessageBuffer::ofWords({kDexamKindCallback, 42});
        sender.send(first, &channel);
        MessageBuffer second = MessageBuffer::ofWords({kDexamKindCallback, 43});
        sender.call(second, &channel);
        MessageBuffer third = MessageBuffer::ofWords({kDexamKindCallback, 44});
        sender.send(third, &channel);
        // Three messages go out from a counter at 0. The first send carries 0 and leaves the
        // counter alone, the call also carries 0 and then advances it, and the last send carries
        // 1. Without the prefix the same messages show no number.
        std::vector<std::vector<uint32_t>> expected =
            c.prefixed ? std::vector<std::vector<uint32_t>>{{3, 0, 1, 42}, {3, 0, 1, 43}, {3, 1, 1, 44}}
                       : std::vector<std::vector<uint32_t>>{{1, 42}, {1, 43}, {1, 44}};
        EXPECT_EQ(channel.sent, expected) << std::hex << c.version << ": send uses the counter, call advances it";
    }
}

class DexamCallSenderWaits : public testing::Test {
protected:
    // Answers each sent call from another thread with the given responses.
    void answerWith(std::function<void(const std::vector<uint32_t>&)> respond) {
        // The answer comes from a new thread because this hook runs inside the channel's send,
        // before call can go on to wait. words is copied into the thread, since the reference ends
        // when the hook returns.
        channel.onSend = [this, respond](const std::vector<uint32_t>& words) {
            responders.emplace_back([respond, words] { respond(words); });
        };
    }
    // Joins the threads a test has not joined itself; destroying a std::thread that is still
    // joinable would end the process.
    void TearDown() override {
        for (auto& t : responders) t.join();
    }
    FakeChannel channel;
    std::vector<std::thread> responders;
};

TEST_F(DexamCallSenderWaits, AnOutOfSequenceResponseDoesNotEndTheWaitTheRightOneDoes) {
    LogLevel level(1);
    channel.version = kSequencedVersion;
    DexamCallSender sender(3000);
    answerWith([&](const std::vector<uint32_t>& sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The call went out as {3, 0, 1, 42}, so sent[1] is 0 and this answer carries 7. The log
        // names the received number first and the expected one second, hence "7 0" below.
        deliver(sender, channel, {3, sent[1] + 7, 2, 42, 111});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        deliver(sender, channel, {3, sent[1], 2, 42, 222});
    });
    testing::internal::CaptureStderr();
    MessageBuffer message = MessageBuffer::ofWords({kDexamKindCallback, 42});
    auto response = sender.call(message, &channel);
    // Joining here lets the responder finish before the capture is read. The clear must follow,
    // because TearDown joins what is left in the vector and a thread cannot be joined twice.
    for (auto& t : responders) t.join();
    responders.clear();
    std::string errors = testing::internal::GetCapturedStderr();
    // The caller gets the whole message back, prefix included.
    EXPECT_EQ(response, bytesOf({3, 0, 2, 42, 222}));
    EXPECT_NE(errors.find("DexamServer error:  Discard out-of-sequence response message 7 0"), std::string::npos)
        << errors;
}

TEST_F(DexamCallSenderWaits, ALateResponseIsDiscardedAndTheNextCallStillMatchesItsOwn) {
    LogLevel level(1);
    channel.version = kSequencedVersion;
    // The first call has to run out its time-out, so it is shorter than in the tests that expect
    // an answer.
    DexamCallSender sender(300);
    MessageBuffer first = MessageBuffer::ofWords({kDexamKindCallback, 42});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sender.call(first, &channel).empty()) << "no response within the time-out";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cond error"), std::string::npos);
    EXPECT_EQ(sender.sequenceCounter(), 1u) << "the counter advances without a response";

    testing::internal::CaptureStdout();
    // No call is waiting at this point, so the response is reported as unexpected on standard
    // output. A wrong number during a wait, as further down, is reported on standard error
    // instead.
    deliver(sender, channel, {3, 0, 2, 42, 1});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DexamCallSender: Received unexpected response; discarding"),
              std::string::npos);

    // The late answer to call 0 arrives during call 1, then call 1's own.
    answerWith([&](const std::vector<uint32_t>& sent) {
        // The counter stands at 1 after the timed-out call, so the second call expects 1 and the
        // answer numbered 0 is discarded with "0 1" in the log.
        deliver(sender, channel, {3, 0, 2, 42, 1});
        deliver(sender, channel, {3, sent[1], 2, 43, 2});
    });
    MessageBuffer second = MessageBuffer::ofWords({kDexamKindCallback, 43});
    testing::internal::CaptureStderr();
    auto response = sender.call(second, &channel);
    for (auto& t : responders) t.join();
    responders.clear();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response, bytesOf({3, 1, 2, 43, 2}));
    EXPECT_NE(errors.find("Discard out-of-sequence response message 0 1"), std::string::npos) << errors;
}

TEST_F(DexamCallSenderWaits, OnlyTheChannelTheCallWentToCanAnswerIt) {
    DexamCallSender sender(3000);
    FakeChannel stranger;
    answerWith([&](const std::vector<uint32_t>&) {
        // Both answers carry the same kind and call id, so the channel alone tells them apart. The
        // stranger's comes first: if it were accepted, call would return 666 instead of 7.
        deliver(sender, stranger, {2, 42, 666});
        deliver(sender, channel, {2, 42, 7});
    });
    testing::internal::CaptureStdout();
    MessageBuffer message = MessageBuffer::ofWords({kDexamKindCallback, 42});
    auto response = sender.call(message, &channel);
    for (auto& t : responders) t.join();
    responders.clear();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unexpected response"), std::string::npos);
    EXPECT_EQ(response, bytesOf({2, 42, 7}));
}

TEST_F(DexamCallSenderWaits, CallsFromTwoThreadsGoOutOneAfterTheOtherInSequence) {
    channel.version = kSequencedVersion;
    DexamCallSender sender(3000);
    // A sent call is {3, sequence, 1, call id}. The answer repeats the sequence number as its last
    // word, which gives the caller something to compare with the prefix.
    answerWith([&](const std::vector<uint32_t>& sent) { deliver(sender, channel, {3, sent[1], 2, sent[3], sent[1]}); });
    std::atomic<int> answered{0};
    auto caller = [&](uint32_t callId) {
        for (int i = 0; i < 10; ++i) {
            MessageBuffer message = MessageBuffer::ofWords({kDexamKindCallback, callId});
            auto response = sender.call(message, &channel);
            // Five words make 20 bytes; offset 4 holds the sequence number in the prefix and
            // offset 16 its echo. An empty result, as after a time-out, fails the size test before
            // either word is read.
            if (response.size() == 20 && getU32(response.data() + 16) == getU32(response.data() + 4)) ++answered;
        }
    };
    std::thread a(caller, 1), b(caller, 2);
    a.join();
    b.join();
    EXPECT_EQ(answered.load(), 20);
    ASSERT_EQ(channel.sent.size(), 20u);
    // Both threads share one sender, so the numbers run from 0 to 19 in the order of sending,
    // whichever thread made the call. A second call going out before the first had ended could
    // break that order or lose an answer.
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(channel.sent[i][1], i);
}

TEST_F(DexamCallSenderWaits, CancelEndsTheWaitingCallAtOnce) {
    DexamCallSender sender(10000);
    answerWith([&](const std::vector<uint32_t>&) {
        // The pause gives the caller time to enter its wait, so that cancel has a waiting call to
        // end.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sender.cancel();
    });
    auto begin = std::chrono::steady_clock::now();
    MessageBuffer message = MessageBuffer::ofWords({kDexamKindCallback, 42});
    EXPECT_TRUE(sender.call(message, &channel).empty());
    // The bound lies well below the 10 s time-out, so a call that merely timed out would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

// The client a call waits on goes away: the call ends at once. Another client
// closing leaves it waiting for its answer.
TEST_F(DexamCallSenderWaits, AClosedChannelEndsTheCallWaitingOnIt) {
    DexamCallSender sender(10000);
    FakeChannel other;
    answerWith([&](const std::vector<uint32_t>&) {
        // Closing a channel the call does not wait on comes first and must have no effect; the
        // second close is the one meant to end the wait.
        sender.channelClosed(&other);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sender.channelClosed(&channel);
    });
    auto begin = std::chrono::steady_clock::now();
    MessageBuffer message = MessageBuffer::ofWords({kDexamKindCallback, 42});
    EXPECT_TRUE(sender.call(message, &channel).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    for (auto& t : responders) t.join();
    responders.clear();

    answerWith([&](const std::vector<uint32_t>&) {
        sender.channelClosed(&other);
        // The answer arrives after the other channel has closed, so getting these bytes back shows
        // that the wait outlasted that close. It starts with 1 where other tests use 2, and call
        // returns it all the same.
        deliver(sender, channel, {1, 42, 7});
    });
    MessageBuffer again = MessageBuffer::ofWords({kDexamKindCallback, 42});
    EXPECT_EQ(sender.call(again, &channel), bytesOf({1, 42, 7}));
}

TEST_F(DexamCallSenderWaits, ACallOnTheReceiverThreadDoesNotWaitForAnAnswerItCannotRead) {
    // The receiver thread is the one that would read the answer, so waiting on it could end in
    // nothing but the time-out. The call must therefore send, advance the counter and return
    // empty.
    channel.receiverThread = true;
    DexamCallSender sender(10000);
    auto begin = std::chrono::steady_clock::now();
    MessageBuffer message = MessageBuffer::ofWords({kDexamKindCallback, 42});
    EXPECT_TRUE(sender.call(message, &channel).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(channel.sent.size(), 1u) << "the callback still goes out";
    EXPECT_EQ(sender.sequenceCounter(), 1u);
}

// ---- Routing ----------------------------------------------------------------------

struct RecordingSender : ICallSender {
    std::recursive_mutex mutex;
    std::vector<std::vector<uint32_t>> responses;
    std::recursive_mutex& getCallMutex() override { return mutex; }
    void cancel() override {}
    void channelClosed(IChannel*) override {}
    std::vector<uint8_t> call(MessageBuffer&, IChannel*) override { return {}; }
    bool send(MessageBuffer&, IChannel*) override { return true; }
    void responseReceived(MessageBuffer& message, IChannel*) override {
        // Reads from the start of the buffer, not from the cursor, so a message whose kind or
        // prefix has already been read is still recorded whole.
        responses.push_back(wordsOf(message.data(), message.length()));
    }
};

struct RecordingServer : IRequestServer {
    struct Seen {
        uint32_t callId;
        bool sequenced;
        uint32_t sequence;
    };
    std::vector<Seen> requests;
    void handleRequest(DexamRequest& request, IResponseReceiver*) override {
        uint32_t callId = 0;
        // Reads at the cursor the router left, so 42 comes out only if the kind, and the prefix
        // where there is one, were consumed first. For {3, 5, 0, 42} that means three words.
        request.message.readU32(callId);
        requests.push_back({callId, request.sequenced, request.sequence});
    }
    void connectionClosed(IChannel*) override {}
};

TEST(DexamConnectionCB, RoutesByKindVersionAndSide) {
    // The two counts say how many messages reach the request server and the sender; a dropped
    // message has 0 in both. On the server side kind 0 is a request and 2 a response, while on the
    // client side 1 is the request and 0 and 2 go to the sender.
    struct Case {
        bool server;
        uint32_t version;
        std::vector<uint32_t> message;
        int toRequests, toSender;
        const char* printed;
    } cases[] = {
        {true, 0x20000, {0, 42}, 1, 0, ""},
        {true, 0x20000, {2, 42}, 0, 1, ""},
        {true, 0x20000, {1, 42}, 0, 0, "DexamServer: Dropping malformed CALLBACK packet\n"},
        {true, 0x20000, {3, 5, 0, 42}, 0, 0, ""},  // no prefix below 0x70001
        {true, 0x70000, {3, 5, 0, 42}, 0, 0, ""},
        {true, 0x70001, {3, 5, 0, 42}, 1, 0, ""},
        {true, 0x70001, {3, 5, 2, 42}, 0, 1, ""},
        {true, 0x70001, {0, 42}, 1, 0, ""},
        {true, 0x70001, {3, 5}, 0, 0, ""},  // truncated prefix
        {true, 0x20000, {}, 0, 0, ""},
        {false, 0x20000, {1, 42}, 1, 0, ""},
        {false, 0x20000, {0, 42}, 0, 1, ""},
        {false, 0x20000, {2, 42}, 0, 1, ""},
    };
    for (const auto& c : cases) {
        RecordingSender sender;
        RecordingServer server;
        DexamConnectionCB route(sender, server, c.server);
        FakeChannel channel;
        channel.version = c.version;
        MessageBuffer message;
        for (uint32_t word : c.message) message.writeU32(word);
        testing::internal::CaptureStdout();
        route.messageReceived(message, &channel);
        std::string printed = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(testing::Message() << "server " << c.server << " version " << std::hex << c.version
                                        << " words " << c.message.size());
        EXPECT_EQ(static_cast<int>(server.requests.size()), c.toRequests);
        EXPECT_EQ(static_cast<int>(sender.responses.size()), c.toSender);
        EXPECT_EQ(printed, c.printed);
        // A dropped message leaves the list empty, so the element is looked at only when there is
        // one.
        if (!server.requests.empty()) {
            EXPECT_EQ(server.requests[0].callId, 42u) << "cursor at the call id";
        }
        if (!sender.responses.empty()) {
            EXPECT_EQ(sender.responses[0], c.message) << "the whole message";
        }
    }
}

TEST(DexamCallReceiver, AReplyCarriesTheRequestsSequenceNumberWhenTheRequestDid) {
    FakeChannel channel;
    channel.version = kSequencedVersion;
    DexamCallReceiver receiver;
    MessageBuffer body;
    for (bool sequenced : {true, false}) {
        // The number 77 is given in both rounds, so the flag alone decides whether the reply
        // carries it.
        DexamRequest request{body, &channel, sequenced, 77};
        // The reply is built anew in each round, since the prefix of the first must not show up in
        // the second.
        MessageBuffer reply = MessageBuffer::ofWords({0, 42, 0});
        ASSERT_TRUE(receiver.response(reply, request));
    }
    EXPECT_EQ(channel.sent, (std::vector<std::vector<uint32_t>>{{3, 77, 0, 42, 0}, {0, 42, 0}}));
}

} // namespace
