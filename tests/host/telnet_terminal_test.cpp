// The telnet terminal against real clients: a socket client in the test, Python's socket
// module and nc.
#include "telnet_client.h"

#include "host/telnet/terminal_launch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ifaddrs.h>
#include <sstream>
#include <sys/wait.h>

using namespace telnet_test;
using kestel::RawTerminal;
using kestel::TelnetTerminal;

namespace {

// The process id in the name keeps test processes that run at once apart. Within one process the
// same name gives the same path, so tests that must not share a file pass different names.
std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("telnet_test_" + std::to_string(getpid()) + "_" + name)).string();
}

// A file that is missing or still empty gives an empty string and no error, which lets a test poll
// this until another process has written its output.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a shell command line of the test's own making; its exit status.
int runCommand(const std::string& line) {
    const int status = std::system(line.c_str());
    // A shell that ended by a signal has no exit status, so it becomes -1, which a check against 0
    // also counts as a failure. A command the shell cannot find arrives here as 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The length is given because the text holds zero bytes: built from the pointer alone, the string
// would stop before the ninth byte and have 8 bytes instead of 15.
const std::string kNegotiation("\xFF\xFD\x03\xFF\xFB\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x01", 15);
// Group i of three bytes here answers group i of kNegotiation, so a test takes its answer with
// substr(3 * i, 3). For i = 2 that is bytes 6 to 8, and the zero among them survives because it is
// a std::string.
const std::string kAnswers("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x01", 15);

} // namespace

TEST(TelnetTerminal, PythonClientNegotiatesThenCharactersFlowBothWays) {
    TerminalRig rig({{"mode", "telnet"}});
    rig.probe.send("hello");  // waits in the ring until the negotiation is over
    const std::string script = tempPath("client.py");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before Python is started on it.
    std::ofstream(script) << R"(import socket, sys
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=5)
asks = [b"\xff\xfd\x03", b"\xff\xfb\x03", b"\xff\xfd\x00", b"\xff\xfb\x00", b"\xff\xfb\x01"]
answers = [b"\xff\xfb\x03", b"\xff\xfd\x03", b"\xff\xfb\x00", b"\xff\xfd\x00", b"\xff\xfd\x01"]
def exactly(n):
    got = b""
    while len(got) < n:
        more = s.recv(n - len(got))
        if not more: sys.exit("closed after %r" % got)
        got += more
    return got
for ask, answer in zip(asks, answers):
    got = exactly(3)
    if got != ask: sys.exit("asked %r, expected %r" % (got, ask))
    s.sendall(answer)
got = exactly(5)
if got != b"hello": sys.exit("target sent %r" % got)
s.sendall(b"typed")
s.settimeout(0.3)
try:
    extra = s.recv(16)
    if extra: sys.exit("unexpected %r" % extra)
except socket.timeout:
    pass
)";
    // The script leaves through sys.exit with a message on a mismatch, which Python turns into
    // status 1, and an uncaught exception also gives a nonzero status. So 0 means that each ask,
    // the greeting and the silence after it were as expected.
    EXPECT_EQ(runCommand("python3 " + script + " " + std::to_string(rig.port())), 0);
    // The script has exited and its connection is gone by now; the typed bytes must still be
    // waiting for the target.
    EXPECT_EQ(rig.probe.received(5), "typed") << "answers are consumed, typing reaches the target";
    std::filesystem::remove(script);
}

TEST(TelnetTerminal, OnlyTheExactModeTelnetNegotiates) {
    // The first value differs from "telnet" in one capital letter, so a comparison that ignored
    // case would fail here.
    for (const char* mode : {"Telnet", "raw", ""}) {
        SCOPED_TRACE(mode);
        TerminalRig rig({{"mode", mode}});
        rig.probe.send("abc");
        Client c(rig.port());
        // If the terminal negotiated in this mode, these three bytes would be the first group of
        // kNegotiation instead of the text.
        EXPECT_EQ(c.read(3), "abc") << "the target's bytes from the first byte on";
        EXPECT_TRUE(rig.terminal->ctsFlowControl()) << "switched on at once on connect";
    }
}

TEST(TelnetTerminal, ASocketClientThatAnswersSeesTheFifteenBytesAndNothingReachesTheTarget) {
    TerminalRig rig({{"mode", "telnet"}});
    Client c(rig.port());
    std::string asked;
    // Reads one group, then answers it, so the exchange works with a terminal that waits for each
    // answer before it asks again.
    for (int i = 0; i < 5; ++i) {
        asked += c.read(3);
        c.send(kAnswers.substr(3 * i, 3));
    }
    EXPECT_EQ(asked, kNegotiation);
    // TCP keeps the order, so an answer byte that leaked through would reach the target ahead of
    // this x and be what received(1) returns. The empty receive after it rules out bytes that came
    // later.
    c.send("x");
    EXPECT_EQ(rig.probe.received(1), "x");
    EXPECT_EQ(rig.probe.port.dataReceive(), RawTerminal::kNoData) << "the answers never reach the target";
}

TEST(TelnetTerminal, StopDuringTheNegotiationEndsPromptly) {
    // Held by pointer so that the test can destroy the rig while the client is still open, and
    // time it.
    auto rig = std::make_unique<TerminalRig>(kestel::Params{{"mode", "telnet"}});
    Client c(rig->port());
    EXPECT_EQ(c.read(3), kNegotiation.substr(0, 3));  // the client never answers
    const auto start = Clock::now();
    rig.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
    // closedByPeer does one recv that must return 0, so a byte still waiting would fail it. This
    // therefore also shows that the terminal sent nothing after the first three bytes while they
    // were unanswered.
    EXPECT_TRUE(c.closedByPeer());
}

TEST(TelnetTerminal, ASecondClientTakesOverAndTheFirstIsClosed) {
    TerminalRig rig({{"mode", "raw"}});
    Client first(rig.port());
    // Waits until the first client has been accepted. Otherwise the second could connect before
    // the takeover this test is about has anything to take over.
    ASSERT_TRUE(rig.connected());
    rig.probe.send("1");
    EXPECT_EQ(first.read(1), "1");
    Client second(rig.port());
    // Waiting for the close before the next send makes sure the "2" is written when the first
    // client is already out.
    EXPECT_TRUE(first.closedByPeer());
    rig.probe.send("2");
    EXPECT_EQ(second.read(1), "2");
    second.send("s");
    EXPECT_EQ(rig.probe.received(1), "s");
}

TEST(TelnetTerminal, ABusyStartPortMakesItListenOnTheNextFreeOneAndSayWhich) {
    // Hold a port, as another program would.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the port is 0 and bind lets the kernel choose a free one.
    // getsockname then tells which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    // getsockname reads this as the room available and writes back the size of the address, so it
    // must be set before the call.
    socklen_t n = sizeof a;
    ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &n);
    const uint16_t busy = ntohs(a.sin_port);

    // The capture starts before the terminal is built and is read after the terminal is destroyed,
    // so a line printed at any time in its life is included.
    testing::internal::CaptureStdout();
    uint16_t port;
    {
        // Overrides two of the rig's defaults: a start port of 0 would avoid the busy port, and
        // quiet would suppress the line this test looks for.
        TerminalRig rig({{"mode", "raw"}, {"start_port", std::to_string(busy)}, {"quiet", "false"}});
        port = rig.port();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ::close(held);
    // Compared with "greater than" and not with busy + 1, because other programs may hold the
    // ports directly above.
    EXPECT_GT(port, busy);
    EXPECT_NE(out.find("term: Listening for serial connection on port " + std::to_string(port) + "\n"),
              std::string::npos)
        << out;
    // The newline ties the search to a line that ends in the number. With busy at 40000, a line
    // ending in "port 40000" would fail.
    EXPECT_EQ(out.find(std::to_string(busy) + "\n"), std::string::npos);
}

TEST(TelnetTerminal, TheLastPortSearchedIs65535) {
    // 65000 + 999 would pass the last port; the search must not wrap to low ports.
    TerminalRig rig({{"mode", "raw"}, {"start_port", "0xFFFF"}});
    // If another program holds 65535 there is nothing to listen on; port() then waits out its
    // three seconds and returns 0, which the test accepts. A search that wrapped round would give
    // a low nonzero port and fail.
    const uint16_t port = rig.port();
    if (port != 0) {
        EXPECT_EQ(port, 65535);
    }
}

TEST(TelnetTerminal, BytesWrittenBeforeAnyClientKeepTheLast16383AndWarnOnce) {
    testing::internal::CaptureStderr();
    std::string got;
    {
        TerminalRig rig({{"mode", "raw"}, {"quiet", "false"}});
        EXPECT_FALSE(rig.terminal->ctsFlowControl()) << "off without start_telnet until a client connects";
        // 20000 bytes are 3617 more than the ring keeps, so the client's first byte must be
        // sent[3617]. As 3617 % 26 is 3, that is a 'd'.
        std::string sent;
        for (int i = 0; i < 20000; ++i) sent += static_cast<char>('a' + i % 26);
        rig.probe.send(sent);
        // Checked before a client exists: the loss is known as soon as the ring overflows, not
        // when somebody connects.
        EXPECT_TRUE(rig.terminal->dataLost());
        Client c(rig.port());
        got = c.read(16383);
        EXPECT_EQ(got, sent.substr(20000 - 16383));
        // Waits 200 ms for a byte beyond the 16383, which would mean that the ring kept or
        // repeated more than it should.
        EXPECT_EQ(c.read(1, 200), "");
        Client again(rig.port());  // CTS is on already: no second warning
        // The first client's close shows that the second was accepted, so a second warning would
        // have had its chance before the output is collected.
        ASSERT_TRUE(c.closedByPeer());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning =
        "term: warning: lost data because CTS flow control was disabled (now enabling CTS flow control)\n";
    // The whole error output is compared, so a repeated warning or an unrelated message fails the
    // test too.
    EXPECT_EQ(err, warning);
}

TEST(TelnetTerminal, SignalsAndEmptyReceive) {
    // The command `true` exits without connecting, so no client drains the ring and it stays as
    // full as the test makes it. The option start_telnet is needed for the flow control asserted
    // below.
    TerminalRig rig({{"mode", "raw"}, {"start_telnet", "true"}, {"terminal_command", "true %port"}});
    kestel::TelnetTerminal& t = *rig.terminal;
    auto& serial = rig.probe.port;
    EXPECT_EQ(serial.dataReceive(), 0x1000);
    EXPECT_EQ(serial.signalsGet(), 0x0E);
    // The value written supplies the upper four bits and the terminal the lower four: 0xFF gives
    // 0xF0 | 0x0E = 0xFE, and 0x50 gives 0x5E.
    serial.signalsSet(0xFF);
    EXPECT_EQ(serial.signalsGet(), 0xFE) << "the UART owns the upper four bits";
    serial.signalsSet(0x50);
    EXPECT_EQ(serial.signalsGet(), 0x5E);
    ASSERT_TRUE(t.ctsFlowControl()) << "start_telnet switches CTS flow control on at construction";
    // The ring holds one byte less than kBufferSize, so this fills it exactly and overwrites
    // nothing.
    rig.probe.send(std::string(RawTerminal::kBufferSize - 1, 'x'));
    EXPECT_EQ(serial.signalsGet(), 0x5C) << "a full ring with flow control on clears CTS";
    // The ring is still full here. The CTS bit (0x02) returns because a full ring clears it only
    // while flow control is on: 0x5C becomes 0x5E again.
    t.setCtsFlowControl(false);
    EXPECT_EQ(serial.signalsGet(), 0x5E);
}

TEST(TelnetTerminal, LaunchSubstitutesThePortAndTitleAsWordsWithoutAShell) {
    const std::string record = tempPath("argv");
    const std::string script = tempPath("rec.sh");
    // The script writes each argument in its own brackets, so the record shows where one word ends
    // and the next begins, not just the text.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " << record << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // This file appears only if a shell interprets the `;touch` in the third case. Passed as plain
    // words, it creates nothing.
    const std::string marker = tempPath("injected");
    struct Case {
        const char* what;
        std::string command;
        std::string expect;  // the argv the script records, %p for the port
    } cases[] = {
        {"both keywords", script + " %port %title", "[%p][term]"},
        {"inside words, first only", script + " -p=%port %port %title:x", "[-p=%p][%port][term:x]"},
        {"shell text is only text", script + " %port ;touch " + marker, "[%p][;touch][" + marker + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the wait below would be satisfied at once by the record of the case before.
        std::filesystem::remove(record);
        TerminalRig rig({{"start_telnet", "true"}, {"terminal_command", c.command}});
        const std::string port = std::to_string(rig.port());
        // The target sends and polls once, as running firmware would. The launch must have been
        // attempted by the time both calls return.
        rig.probe.send("x");
        rig.probe.port.dataReceive();
        EXPECT_TRUE(rig.terminal->launchAttempted());
        // The launched script runs in a process of its own, so its record appears some time after
        // the attempt.
        ASSERT_TRUE(eventually([&] { return !slurp(record).empty(); }));
        std::string expect = c.expect;
        // Replaces the first %p and leaves the rest. With port 5000 the second case becomes
        // [-p=5000][%port][term:x], where the later %port is expected to stay as the terminal left
        // it.
        expect.replace(expect.find("%p"), 2, port);
        EXPECT_EQ(slurp(record), expect);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    EXPECT_EQ(kestel::terminalCommandWords("xterm -e telnet", "5000", "t"),
              (std::vector<std::string>{"xterm", "-e", "telnet", "127.0.0.1", "5000"}))
        << "a template without %port starts the default client";
    EXPECT_EQ(kestel::terminalCommandWords("", "5000", "t").front(), "xterm");
    std::filesystem::remove(script);
    std::filesystem::remove(record);
}

TEST(TelnetTerminal, NothingIsLaunchedWhenAClientIsThereOrStartTelnetIsOff) {
    const std::string record = tempPath("argv2");
    // The %port is there because a template without it is replaced by the default client. It makes
    // touch create a second file, named after the port, in the working directory if the command is
    // ever run.
    const std::string command = "touch " + record + " %port";
    {
        TerminalRig rig({{"start_telnet", "true"}, {"terminal_command", command}, {"mode", "raw"}});
        Client c(rig.port());
        // The client must be accepted before the target writes, or the terminal would find nobody
        // there and start the command.
        ASSERT_TRUE(rig.connected());
        rig.probe.send("x");
        // The attempt counts as made although the client's presence kept the command from running;
        // the missing record file at the end shows that it did not run.
        EXPECT_TRUE(rig.terminal->launchAttempted());
    }
    {
        TerminalRig rig({{"start_telnet", "false"}, {"terminal_command", command}});
        rig.port();
        rig.probe.send("x");
        EXPECT_FALSE(rig.terminal->ctsFlowControl());
    }
    // A command started by mistake would need a moment to create its file, so checking at once
    // could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST(TelnetTerminal, AMissingProgramIsReportedOnceAndTheTerminalGoesOn) {
    testing::internal::CaptureStderr();
    {
        TerminalRig rig({{"start_telnet", "true"}, {"quiet", "false"}, {"mode", "raw"},
                         {"terminal_command", "no-such-terminal-program %port"}});
        // Three rounds give the terminal three occasions to try the launch, while the warning may
        // appear once. The three bytes must also outlive the failure and reach the client below.
        for (int i = 0; i < 3; ++i) {
            rig.probe.send("x");
            rig.probe.port.dataReceive();
        }
        Client c(rig.port());
        EXPECT_EQ(c.read(3), "xxx");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "term: warning: could not start the terminal program \"no-such-terminal-program\"";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    // The first and the last occurrence are at the same position only when there is exactly one.
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << "once";
}

namespace {
// An IPv4 address of this host that is not loopback, or empty.
std::string outsideAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null pointer, so that is
        // tested before the family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) found = text;
    }
    freeifaddrs(list);
    return found;
}
} // namespace

TEST(TelnetTerminal, ListensOnLoopbackUnlessAskedForEveryInterface) {
    const std::string outside = outsideAddress();
    if (outside.empty()) GTEST_SKIP() << "this host has no address but loopback";
    {
        TerminalRig rig({{"mode", "raw"}});
        EXPECT_TRUE(Client(rig.port()).connected());
        // The same port is tried through the other address, so a refusal here comes from the
        // address the terminal listens on and not from a terminal that is not up.
        EXPECT_FALSE(Client(rig.port(), outside.c_str()).connected());
    }
    testing::internal::CaptureStderr();
    {
        TerminalRig rig({{"mode", "raw"}, {"listen_all_interfaces", "true"}, {"quiet", "false"}});
        EXPECT_TRUE(Client(rig.port(), outside.c_str()).connected());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("term: warning: listening on every network interface"), std::string::npos) << err;
}

TEST(TelnetTerminal, NcReceivesTheTargetsBytesAndItsInputReachesTheTarget) {
    if (runCommand("command -v nc > /dev/null") != 0) GTEST_SKIP() << "nc is not installed";
    TerminalRig rig({{"mode", "raw"}});
    rig.probe.send("from target\n");
    const std::string out = tempPath("nc_out");
    // printf ends the input at once, and some nc variants then stay connected until the other side
    // closes. The timeout ends those after two seconds.
    const std::string line = "printf 'typed' | timeout 2 nc 127.0.0.1 " + std::to_string(rig.port()) + " > " + out;
    // The status is ignored because a run ended by the timeout reports failure even when the data
    // went both ways.
    runCommand(line);
    EXPECT_EQ(slurp(out), "from target\n");
    EXPECT_EQ(rig.probe.received(5), "typed");
    std::filesystem::remove(out);
}

TEST(TelnetTerminal, TelnetClientNegotiatesAndShowsTheTargetsText) {
    if (runCommand("command -v telnet > /dev/null") != 0) GTEST_SKIP() << "telnet is not installed";
    TerminalRig rig;  // telnet mode
    rig.probe.send("banner\r\n");
    const std::string out = tempPath("telnet_out");
    // The sleeps keep telnet's input open, since it quits at the end of it: the first leaves time
    // for the negotiation before the k is typed, the second for the k to be sent.
    const std::string line = "(sleep 0.5; printf 'k\\n'; sleep 0.5) | timeout 3 telnet 127.0.0.1 " +
                             std::to_string(rig.port()) + " > " + out + " 2>&1";
    runCommand(line);
    // Searched for and not compared, because telnet prints its own connection messages into the
    // same output.
    EXPECT_NE(slurp(out).find("banner"), std::string::npos) << slurp(out);
    EXPECT_EQ(rig.probe.received(1).substr(0, 1), "k") << "its negotiation answers never reach the target";
    std::filesystem::remove(out);
}

TEST(TelnetTerminal, FactoryRecordAndPortRegister) {
    TerminalRig rig;
    const uint16_t port = rig.port();
    kestel::TelnetTerminal& t = *rig.terminal;
    EXPECT_EQ(t.parameterDescriptions().size(), 6u);
    for (const char* name : {"mode", "start_telnet", "start_port", "quiet", "terminal_command", "listen_all_interfaces"})
        EXPECT_NE(t.parameterIdByName(name), 0u) << name;
    static_cast<kestel::KestelControlProtocol&>(*t.findPort("$control")).configure({});
    auto* view = t.dexamAdapter();
    ASSERT_NE(view, nullptr);
    veyapi::DexamRegValue_t v{};
    // The port is expected low byte first: 5000 is 0x1388, so bytes[0] is 0x88 and bytes[1] is
    // 0x13.
    v.regNumber = TelnetTerminal::kPortRegister;
    uint32_t actual = 0;
    ASSERT_EQ(view->DexamRegRead(1, &v, &actual, 0), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v.bytes[0] | (v.bytes[1] << 8), port);
    EXPECT_NE(view->DexamRegWrite(1, &v, &actual, 0), veyapi::DEXAM_STATUS_OK) << "the port cannot be written";
}

TEST(TelnetTerminal, InTelnetModeByte255IsEscapedAndTheClientsCommandsAreNotData) {
    // In telnet mode the doubled FF becomes one data byte, and three commands vanish: FF F3, FF FB
    // 1F, and the run from FF FA to FF F0 with its contents. That leaves x, FF, y, z, w and v. The
    // length is given because that run holds a zero byte.
    const std::string typed("x\xFF\xFFy\xFF\xF3z\xFF\xFB\x1Fw\xFF\xFA\x1F\x00\x50\xFF\xF0v", 19);
    struct Case {
        const char* mode;
        std::string clientSees;
        std::string targetGets;
    } cases[] = {
        {"telnet", std::string("A\xFF\xFF" "B", 4), std::string("x\xFFyzwv", 6)},
        {"raw", std::string("A\xFF" "B", 3), typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TerminalRig rig({{"mode", c.mode}});
        Client client(rig.port());
        if (std::string(c.mode) == "telnet")
            for (int i = 0; i < 5; ++i) {
                client.read(3);
                client.send(kAnswers.substr(3 * i, 3));
            }
        // The literal is split because B is a hexadecimal digit and would otherwise be read as
        // part of the escape.
        rig.probe.send(std::string("A\xFF" "B", 3));
        EXPECT_EQ(client.read(c.clientSees.size()), c.clientSees);
        // The read before stops at the expected length, so this short wait is what catches an
        // extra byte, such as a doubled 255 in raw mode.
        EXPECT_EQ(client.read(1, 100), "");
        client.send(typed);
        EXPECT_EQ(rig.probe.received(c.targetGets.size()), c.targetGets);
        EXPECT_EQ(rig.probe.port.dataReceive(), RawTerminal::kNoData);
    }
}

TEST(TelnetTerminal, DroppingTheOldestWhileTheWorkerSendsKeepsTheStreamInOrder) {
    // The simulation outruns a connected client: the oldest bytes go while the worker sends.
    TerminalRig rig({{"mode", "raw"}});
    Client client(rig.port());
    ASSERT_TRUE(rig.connected());
    // Pseudo-random bytes: in a periodic pattern a repeated or swapped period would still
    // read as a subsequence.
    std::string sent;
    // A xorshift generator: the start value must not be 0, as it would then give zeros forever.
    // The fixed seed makes the bytes the same on each run.
    for (uint32_t i = 0, x = 2463534242u; i < 300000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        sent += static_cast<char>(x >> 24);
    }
    std::string got;
    // The client reads on its own thread so that the worker can send while the ring is being
    // overrun. If bytes were dropped, the read never reaches its count and ends after three
    // seconds. The test touches got again only after the join.
    std::thread reader([&] { got = client.read(sent.size(), 3000); });
    rig.probe.send(sent);
    reader.join();
    ASSERT_FALSE(got.empty());
    // What arrives is a subsequence of what was sent, in order, ending with the last byte.
    std::size_t at = 0;
    // Each byte is looked for after the place where the one before was found. With "abcab" sent,
    // "acb" passes at positions 0, 2 and 4, while "cc" fails at its second byte.
    for (char c : got) {
        at = sent.find(c, at);
        ASSERT_NE(at, std::string::npos);
        ++at;
    }
    // Overflow drops the oldest bytes, so the newest one must get through however much was lost.
    EXPECT_EQ(got.back(), sent.back());
    // A loss is reported exactly when a byte did not arrive: a byte already sent is never
    // dropped as well.
    EXPECT_EQ(got.size() == sent.size(), !rig.terminal->dataLost()) << got.size() << " of " << sent.size();
}

TEST(TelnetTerminal, WhatTheTargetWroteLastReachesTheClientWhenTheRunEnds) {
    // The firmware's last line and the run's end come together: in telnet mode the byte 255 is
    // doubled, so the worker also has lengthened output left to send at the stop. The client
    // has typed more than the target read (and in telnet mode its last answer may still be
    // unread at the stop): the connection still ends cleanly, not with a reset.
    for (const char* mode : {"raw", "telnet"}) {
        SCOPED_TRACE(mode);
        TerminalRig rig({{"mode", mode}});
        Client client(rig.port());
        ASSERT_TRUE(rig.connected());
        const bool telnet = std::string(mode) == "telnet";
        if (telnet) {
            for (int i = 0; i < 5; ++i) {
                client.read(3);
                client.send(kAnswers.substr(3 * i, 3));
            }
        }
        // The target reads nothing: the ring fills and the rest stays in the socket.
        client.send(std::string(RawTerminal::kBufferSize + 100, 'y'));
        ASSERT_TRUE(eventually([&] { return rig.terminal->socketIO().receiveRing().isFull(); }));
        std::string sent, expected;
        // As many bytes as the ring can hold: if the worker has sent none of them before the stop,
        // they still fit, so the check for lost data at the end is fair.
        for (uint32_t i = 0; i < RawTerminal::kBufferSize - 1; ++i) {
            const char c = static_cast<char>(i % 7 == 0 ? 0xFF : 'a' + i % 26);
            sent += c;
            expected += c;
            // Both sides are of type char, so the comparison holds whether char is signed or not.
            // Compared with the number 0xFF, it would fail where char is signed.
            if (telnet && c == '\xFF') expected += c;
        }
        rig.probe.send(sent);
        // Follows the send without a wait, so most of the output may still be in the ring when the
        // run ends.
        static_cast<kestel::KestelControlProtocol&>(*rig.terminal->findPort("$control")).terminate();
        const std::string got = client.read(expected.size());
        EXPECT_EQ(got.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a failure does not print both strings of many
        // thousand bytes.
        EXPECT_TRUE(got == expected) << "the bytes arrived changed";
        // A socket closed with unread input can send a reset, which closedByPeer reports as false.
        // The bytes the target never read make that a real possibility here.
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_FALSE(rig.terminal->dataLost());
    }
}

TEST(TelnetTerminal, ClientsThatReadNothingHoldTheEndOfTheRunOnceNotOncePerTerminal) {
    // The board's end: every component is disconnected, then every one terminated. Three
    // terminals whose clients read nothing each wait their bound for the client; the waits run
    // side by side.
    constexpr int kTerminals = 3;
    std::unique_ptr<TerminalRig> rigs[kTerminals];
    int clients[kTerminals];
    for (int i = 0; i < kTerminals; ++i) {
        rigs[i] = std::make_unique<TerminalRig>(kestel::Params{{"mode", "raw"}});
        // A small window the client never opens: the kernel's buffers fill, then the ring.
        clients[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The size is set before connect because the window is settled from it when the connection
        // is made.
        const int small = 1024;
        ::setsockopt(clients[i], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(rigs[i]->port());
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ASSERT_EQ(::connect(clients[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_TRUE(rigs[i]->connected());
    }
    // Until each ring stays full while nothing is added: its worker can send the client
    // nothing more.
    const std::string chunk(RawTerminal::kBufferSize, 'x');
    const auto end = Clock::now() + std::chrono::seconds(20);
    // A terminal counts as filled if its ring is full after a top-up and still full 100 ms later
    // with nothing added. One full reading is not enough, as the worker may be about to send more;
    // then the rings are topped up again, for at most 20 s.
    for (int filled = 0; filled < kTerminals && Clock::now() < end;) {
        for (auto& rig : rigs) rig->probe.send(chunk);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        filled = 0;
        for (auto& rig : rigs) filled += rig->terminal->socketIO().transmitFull() ? 1 : 0;
        if (filled < kTerminals) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        filled = 0;
        for (auto& rig : rigs) filled += rig->terminal->socketIO().transmitFull() ? 1 : 0;
    }
    for (auto& rig : rigs) ASSERT_TRUE(rig->terminal->socketIO().transmitFull()) << "a client's socket never filled";
    const auto start = Clock::now();
    // Every terminal is told to disconnect before the first is told to terminate, and the clock
    // covers both loops. Disconnecting and terminating them one by one would not show whether the
    // waits overlap.
    for (auto& rig : rigs) static_cast<kestel::KestelControlProtocol&>(*rig->terminal->findPort("$control")).disconnect();
    for (auto& rig : rigs) static_cast<kestel::KestelControlProtocol&>(*rig->terminal->findPort("$control")).terminate();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // One bound of 2 s, with room for a loaded host; one after another they took 6 s.
    EXPECT_LT(seconds, 4.0);
    // A terminal that still held bytes waited its bound for them. On a loaded host the kernel
    // may make room for a client that reads nothing even after the ring stayed full: such a
    // terminal ends sooner, with all it held sent.
    for (auto& rig : rigs) {
        if (!rig->terminal->socketIO().transmitRing().isEmpty()) {
            EXPECT_GE(seconds, 1.5) << "a terminal dropped its client's bytes without waiting for the client";
        }
    }
    for (int i = 0; i < kTerminals; ++i) {
        EXPECT_FALSE(rigs[i]->terminal->socketIO().isConnected());
        ::close(clients[i]);
    }
}
