// The packet pipe against a scripted Python packet server: the setup messages, data gated by the
// welcome, frames both ways, close, malformed messages, failed sends and the port argument.
#include "host/packet_pipe/pkt_pipe.h"
#include "host/packet_pipe/packet_pipe_protocol.h"
#include "telnet_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestel;
using namespace kestel::smsc;
using telnet_test::eventually;

namespace {

// The server as a child process: commands go to its stdin, its reports come from its stdout.
class PacketServer {
public:
    // Connects two pipes to the child's stdin and stdout, then waits for its first line, such as
    // "port 40000", which sets port to 40000. If the server does not start, port stays 0, which
    // PipeRig checks.
    PacketServer() {
        int in[2], out[2];
        // O_CLOEXEC closes the original descriptors when python3 starts; the copies that dup2
        // makes on 0 and 1 do not inherit the flag and stay open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const char* root = std::getenv("VP_SOURCE_DIR");
        const std::string script = std::string(root ? root : ".") + "/tests/host/packet_server.py";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toServer_ = in[1];
        fromServer_ = out[0];
        const std::string first = next();
        if (first.rfind("port ", 0) == 0) port = static_cast<uint16_t>(std::stoi(first.substr(5)));
    }
    ~PacketServer() {
        say("quit");
        ::close(toServer_);
        ::close(fromServer_);
        // With pid_ still -1, waitpid would take any child and kill would signal every process it
        // may reach.
        if (pid_ > 0) {
            int status = 0;
            // Gives the server about one second (100 waits of 10 ms) to end by itself. waitpid
            // returns 0 only while it still runs.
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // If the loop has already collected the child, this call returns -1 and not 0, so no
            // signal goes to a process number that may have been reused.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    void say(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = ::write(toServer_, text.data(), text.size());
    }
    // The next report line, or "" after the time-out.
    std::string next(int timeoutMs = 3000) {
        // One deadline for the whole call, so a line that arrives in pieces cannot stretch the
        // wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The buffer comes before poll: one read may bring several lines, and poll would wait
            // for new data while a finished line lies here.
            if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{fromServer_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            const ssize_t n = ::read(fromServer_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    uint16_t port = 0;

private:
    pid_t pid_ = -1;
    int toServer_ = -1, fromServer_ = -1;
    std::string buffer_;
};

// Counts frames as they are queued; taking or discarding one does not lower the count. It is
// atomic because the test reads it while the pipe is receiving.
struct CountingListener : Listener {
    std::atomic<int> queued{0};
    void frameQueued() override { queued.fetch_add(1); }
    VirtualEthernet* virtualEthernetPort() override { return nullptr; }
};

// Every text the pipe writes, from any thread.
struct Texts {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Both outputs add to the same list, so a test cannot tell which one a text used. They hold a
    // pointer to this object, which must outlive the pipe.
    pipe::PipeOutput output() {
        auto add = [this](const std::string& t) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(t);
        };
        return {add, add};
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string joined;
        for (const auto& l : lines) joined += l;
        return joined;
    }
    bool has(const std::string& text) { return all().find(text) != std::string::npos; }
};

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) (s += digits[b >> 4]) += digits[b & 15];
    return s;
}

// A pipe connected to a fresh server, with the connection reported.
struct PipeRig {
    // Takes the "connected" report here, so the next line a test reads is about the pipe's own
    // messages.
    PipeRig() {
        EXPECT_NE(server.port, 0) << "the packet server did not start";
        EXPECT_TRUE(pipe.open(std::to_string(server.port), false));
        EXPECT_TRUE(pipe.start());
        EXPECT_EQ(server.next(), "connected");
    }
    // Members are destroyed in reverse order: the pipe goes first, while its listener, its texts
    // and the server still exist.
    PacketServer server;
    CountingListener listener;
    Texts texts;
    PktPipe pipe{&listener, texts.output()};
};

// The setup record's payload as the server reports it.
std::string setupHex(uint8_t promiscuousOff, uint8_t rxEnable, uint8_t allMulti, const std::string& table16,
                     const std::string& mac12) {
    // The record is 28 bytes: 8 fixed, 3 flags, 8 of multicast table, 6 of MAC address and 3 zero
    // bytes. The first flag is inverted, so promiscuous mode on is 00.
    char head[64];
    std::snprintf(head, sizeof head, "010000001c000000%02x%02x%02x", promiscuousOff, rxEnable, allMulti);
    return std::string("setup ") + head + table16 + mac12 + "000000";
}

}  // namespace

TEST(PktPipe, OpenArgumentGivesHostAndPortOrARangeMessage) {
    struct Case {
        const char* argument;
        bool opens;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"5000", true, "127.0.0.1", 5000},    {"pipehost:6000", true, "pipehost", 6000},
        {":7000", true, "127.0.0.1", 7000},   {"pipehost:", true, "pipehost", 4152},
        {"", true, "127.0.0.1", 4152},        {"1024", true, "127.0.0.1", 1024},
        {"65535", true, "127.0.0.1", 65535},  {"80", false, "", 0},
        {"1023", false, "", 0},               {"65536", false, "", 0},
        {"h:99999999999", false, "", 0},      {"50x0", false, "", 0},
    };
    for (const Case& c : cases) {
        Texts texts;
        PktPipe pipe(nullptr, texts.output());
        EXPECT_EQ(pipe.open(c.argument, false), c.opens) << c.argument;
        if (c.opens) {
            EXPECT_EQ(pipe.host(), c.host) << c.argument;
            EXPECT_EQ(pipe.port(), c.port) << c.argument;
            EXPECT_EQ(texts.all(), "") << c.argument;
        } else {
            EXPECT_EQ(texts.all(), std::string("Invalid port number ") + c.argument +
                                       ". Use a number between 1024 and 65535\n");
        }
    }
}

TEST(PktPipe, StartFailsWhenNothingListensAndWithoutOpen) {
    Texts texts;
    uint16_t closedPort;
    {
        PacketServer server;  // a port that was just free, now closed again
        closedPort = server.port;
    }
    PktPipe pipe(nullptr, texts.output());
    // open succeeds without a server; it is start that connects and fails.
    ASSERT_TRUE(pipe.open(std::to_string(closedPort), false));
    EXPECT_FALSE(pipe.start());
    EXPECT_TRUE(texts.has("Failed to connect to port " + std::to_string(closedPort))) << texts.all();
    PktPipe unopened(nullptr, texts.output());
    EXPECT_THROW(unopened.start(), pipe::SocketNotOpenError);
}

// A listener whose queue is full leaves a connect waiting for the kernel's
// next SYN, long enough for a timer signal to interrupt it; the connect still
// completes once the queue has room.
TEST(PktPipe, AConnectInterruptedByASignalIsCompleted) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {
        // With a backlog of 0, these two connects are enough to fill the queue. They are
        // non-blocking, since a connect that finds the queue full would hold up the test here.
        queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    struct sigaction quiet{}, previous{};
    quiet.sa_handler = [](int) {};  // no SA_RESTART: the blocked connect returns EINTR
    sigemptyset(&quiet.sa_mask);
    // The handler has to be in place before the timer starts, because an unhandled SIGALRM ends
    // the process.
    ASSERT_EQ(::sigaction(SIGALRM, &quiet, &previous), 0);
    // One shot after 100 ms, with no repeat. Accepting begins only at about 300 ms, so the signal
    // arrives while the client's connect is still waiting.
    itimerval once{{0, 0}, {0, 100'000}};
    ::setitimer(ITIMER_REAL, &once, nullptr);
    std::atomic<bool> done{false};
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Ends at done or after 40 polls of up to 100 ms, about 4 s, so a client that fails cannot
        // leave join hanging.
        for (int i = 0; i < 40 && !done; ++i) {  // the queue, then the client once its SYN is retried
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                const int accepted = ::accept(listener, nullptr, nullptr);
                // No lock is needed for queued: the test thread touches it again only after join.
                if (accepted >= 0) queued.push_back(accepted);
            }
        }
    });

    Texts texts;
    pipe::ClientSock client("127.0.0.1", ntohs(address.sin_port), texts.output());
    EXPECT_TRUE(client.connect()) << texts.all();
    done = true;
    drain.join();
    ::sigaction(SIGALRM, &previous, nullptr);
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

TEST(PktPipe, EachSettingChangeSendsTheWholeSetupRecord) {
    PipeRig rig;
    const uint8_t mac[6] = {0x02, 0x5d, 0x3a, 0xef, 0x00, 0x02};
    const uint8_t table[8] = {1, 2, 3, 4, 5, 6, 7, 0x80};
    const std::string zeroTable = "0000000000000000";
    struct Step {
        const char* what;
        std::function<void(PktPipe&)> change;
        std::string setup;
    };
    // Each expected record carries what earlier rows set, so the order of rows matters: receive
    // stays off from the fourth row on. The reset row repeats the record unchanged, which shows
    // that reset sends the settings again and does not clear them.
    const Step steps[] = {
        {"mac", [&](PktPipe& p) { p.setMacAddress(mac); }, setupHex(0, 1, 0, zeroTable, "025d3aef0002")},
        {"promiscuous off", [](PktPipe& p) { p.setPromiscuous(false); }, setupHex(1, 1, 0, zeroTable, "025d3aef0002")},
        {"promiscuous on", [](PktPipe& p) { p.setPromiscuous(true); }, setupHex(0, 1, 0, zeroTable, "025d3aef0002")},
        {"receive off", [](PktPipe& p) { p.setReceiveEnable(false); }, setupHex(0, 0, 0, zeroTable, "025d3aef0002")},
        {"all multicast", [](PktPipe& p) { p.setAllMulticast(true); }, setupHex(0, 0, 1, zeroTable, "025d3aef0002")},
        {"table", [&](PktPipe& p) { p.setMulticastTable(table); }, setupHex(0, 0, 1, "0102030405060780", "025d3aef0002")},
        {"reset", [](PktPipe& p) { p.reset(); }, setupHex(0, 0, 1, "0102030405060780", "025d3aef0002")},
    };
    // Nothing was sent at start: the first message the server sees is the first change.
    for (const Step& s : steps) {
        s.change(rig.pipe);
        EXPECT_EQ(rig.server.next(), s.setup) << s.what;
    }
    EXPECT_EQ(rig.texts.all(), "");
}

TEST(PktPipe, SettingsBeforeStartSendNothing) {
    PacketServer server;
    Texts texts;
    PktPipe pipe(nullptr, texts.output());
    ASSERT_TRUE(pipe.open(std::to_string(server.port), false));
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    pipe.setMacAddress(mac);
    pipe.setReceiveEnable(true);
    ASSERT_TRUE(pipe.start());
    EXPECT_EQ(server.next(), "connected");
    // The value is already the default, but the call still sends a record. Its zero MAC address
    // shows that the one set before start is gone.
    pipe.setAllMulticast(false);
    EXPECT_EQ(server.next(), setupHex(0, 1, 0, "0000000000000000", "000000000000")) << "the record starts afresh";
}

TEST(PktPipe, DataIsGatedUntilTheWelcomeAndFramesFlowBothWays) {
    PipeRig rig;
    rig.server.say("data 0 aabbcc");  // before the welcome: dropped
    rig.server.say("welcome");
    rig.server.say("data 0x1234 0102030405");
    rig.server.say("data 0");         // an empty frame
    // Messages arrive in order, so a count of 2 after three data commands, with a 5-byte frame at
    // the head, shows that the first was dropped.
    ASSERT_TRUE(eventually([&] { return rig.listener.queued.load() == 2; })) << rig.listener.queued.load();
    EXPECT_EQ(rig.pipe.headLength(), 5u);
    Frame f = rig.pipe.take();
    EXPECT_EQ(hex(f.data), "0102030405");
    EXPECT_EQ(f.status, 0x1234);
    // An empty frame still takes a place in the queue; its length of 0 does not mean that nothing
    // is there.
    ASSERT_TRUE(rig.pipe.hasFrame());
    EXPECT_EQ(rig.pipe.take().data.size(), 0u);
    EXPECT_FALSE(rig.pipe.hasFrame());

    const std::vector<uint8_t> out = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 9, 8, 7};
    EXPECT_TRUE(rig.pipe.send(out.data(), static_cast<uint32_t>(out.size())));
    EXPECT_EQ(rig.server.next(), "data 0 ffffffffffff090807");
    EXPECT_EQ(rig.texts.all(), "");
}

TEST(PktPipe, ReceiveEnableDiscardsQueuedFrames) {
    PipeRig rig;
    rig.server.say("welcome");
    for (int i = 0; i < 3; ++i) rig.server.say("data 0 0a0b");
    // All three must be queued first; one that arrived after the discard would remain.
    ASSERT_TRUE(eventually([&] { return rig.listener.queued.load() == 3; }));
    // Receiving is already on, yet the call discards the queue and sends the record.
    rig.pipe.setReceiveEnable(true);
    EXPECT_FALSE(rig.pipe.hasFrame());
    EXPECT_EQ(rig.server.next(), setupHex(0, 1, 0, "0000000000000000", "000000000000"));
}

TEST(PktPipe, CloseEndsReceptionAndStopIsPrompt) {
    PipeRig rig;
    rig.server.say("welcome");
    rig.server.say("close");
    ASSERT_TRUE(eventually([&] { return !rig.pipe.running(); }));
    rig.server.say("data 0 0102");
    // The absence of a frame cannot be waited for, so the pipe gets 100 ms in which it could
    // wrongly read one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(rig.pipe.hasFrame()) << "nothing is read after the close";

    // A second rig, whose connection is still open and idle when stop is called; the bound shows
    // that stop does not wait for data.
    PipeRig connected;
    const auto before = std::chrono::steady_clock::now();
    connected.pipe.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(connected.server.next(), "eof");
}

TEST(PktPipe, MalformedMessagesAreRefusedWithAMessageAndEndTheConnection) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    // The third and fourth bytes are a length, low byte first, that leaves out the 4-byte head: fd
    // 07 is 2045, and 2045 + 4 = 2049 is one over the limit of 2048. In the same way, length 0 is
    // reported as 4 and length 1 as 5.
    const Case cases[] = {
        {"5303fd07", "Message too long at 2049. Only space for 2048\n"},
        {"540302000000", "Invalid message received. Aborting connection.\n"},
        {"53030000", "Data message too short at 4. Needs at least 6. Aborting connection.\n"},
        {"5303010000", "Data message too short at 5. Needs at least 6. Aborting connection.\n"},
        {"530204000000000000", "Welcome message too short at 8. Needs at least 16. Aborting connection.\n"},
    };
    for (const Case& c : cases) {
        // A fresh rig per row, as each message ends its connection. The welcome goes first so that
        // data is let through and the refusal comes from the message itself.
        PipeRig rig;
        rig.server.say("welcome");
        rig.server.say(std::string("raw ") + c.bytes);
        rig.server.say("data 0 0102");  // never read
        ASSERT_TRUE(eventually([&] { return !rig.pipe.running(); })) << c.bytes;
        EXPECT_EQ(rig.texts.all(), c.text) << c.bytes;
        EXPECT_FALSE(rig.pipe.hasFrame()) << c.bytes;
    }
}

TEST(PktPipe, SendsReportFailureInsteadOfSuccess) {
    PipeRig rig;
    std::vector<uint8_t> big(pipe::kMaxFrame + 1, 0x55);
    EXPECT_FALSE(rig.pipe.send(big.data(), static_cast<uint32_t>(big.size()))) << "no message can carry it";
    big.pop_back();
    EXPECT_TRUE(rig.pipe.send(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_EQ(rig.server.next().substr(0, 7), "data 0 ");

    rig.server.say("hangup");
    ASSERT_TRUE(eventually([&] { return !rig.pipe.running(); }));
    EXPECT_TRUE(rig.texts.has("Connection Closed.\n"));
    bool failed = false;
    const uint8_t frame[60] = {};
    // TCP may accept a send after the peer has closed and report the failure only on a later one,
    // so the send is repeated up to 50 times, 10 ms apart.
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !rig.pipe.send(frame, sizeof frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed) << "a send to a closed connection fails";
    EXPECT_TRUE(rig.texts.has("Failed to send to packet pipe on port " + std::to_string(rig.server.port)));
}

TEST(PktPipe, AFullRingLosesFramesAndSaysSoOnce) {
    // The report is made once per program run, so the pipe runs in a program of its own
    // whatever ran before in this one; the child sums up what it saw.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The frames carry their number, 0 to 129, as their only byte; 127 fit, so 0 to 126 must come
    // out in order and 127, 128 and 129 are lost. The child writes its summary to stderr in one
    // piece, and the anchored pattern lets no second loss message or other text through.
    EXPECT_EXIT(
        {
            std::ostringstream seen;
            {
                PipeRig rig;
                rig.server.say("welcome");
                for (int i = 0; i < 130; ++i) rig.server.say("data 0 " + hex({static_cast<uint8_t>(i)}));
                const bool queued = eventually([&] { return rig.listener.queued.load() == 127; });
                eventually([&] { return rig.texts.has("Receive lost due to full buffer\n"); });
                int inOrder = 0;
                while (inOrder < 127 && rig.pipe.take().data == std::vector<uint8_t>{static_cast<uint8_t>(inOrder)})
                    ++inOrder;
                seen << "queued=" << (queued ? 127 : rig.listener.queued.load()) << " in_order=" << inOrder
                     << " more=" << rig.pipe.hasFrame() << " texts=[" << rig.texts.all() << "]\n";
            }  // the server goes before the program ends
            std::fputs(seen.str().c_str(), stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^queued=127 in_order=127 more=0 texts=\\[Receive lost due to full buffer\n\\]\n$")
        << "the first 127 frames queue in order, and the three lost say so once";
}
