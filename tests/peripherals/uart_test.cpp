// The UART on a 25 MHz reference clock, driven from a bus master, a serial peer and files.
#include "peripherals/uart/drevik_uart.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using kestel::Signal;
using sysio::Access;

namespace {

// A character is 10 bits of 16 clock periods each: 160 / 25 MHz = 6.4 µs, in scheduler ticks of a
// picosecond. It holds for a divisor of 16, the value after reset.
constexpr uint64_t kCharPs = 6400000;  // 10 x 16 / 25 MHz

struct SerialPeer {
    Tolv_Brisa_Orvel_Q5__SerialData port;
    // Must be set before the first byte is sent, since take() reads the time through it.
    kestel::FakeSimulation* sim = nullptr;
    std::vector<uint16_t> sent;
    std::vector<uint64_t> at;
    std::deque<uint16_t> toSend;
    unsigned polls = 0;
    SerialPeer() {
        port.dataTransmit.bindMember<&SerialPeer::take>(this);
        port.dataReceive.bindMember<&SerialPeer::give>(this);
    }
    void take(uint16_t b) {
        sent.push_back(b);
        at.push_back(sysio::now(*sim));
    }
    uint16_t give() {
        // Counts requests that find nothing as well, so a test can tell whether the UART asked at
        // all.
        ++polls;
        // Bit 12 lies outside the byte range, so this answer cannot be confused with a received
        // 0x00.
        if (toSend.empty()) return 0x1000;
        const uint16_t b = toSend.front();
        toSend.pop_front();
        return b;
    }
    std::string text() const {
        std::string s;
        for (uint16_t b : sent) s += static_cast<char>(b & 0xFF);
        return s;
    }
};

struct ShutdownProbe {
    kestel::DexamProtocol port;
    int calls = 0;
    ShutdownProbe() { port.simShutdown.bindMember<&ShutdownProbe::take>(this); }
    void take() { ++calls; }
};

// Connects a UART to its clock, bus, serial peer, four interrupt probes and shutdown probe, then
// runs init and reset. What reset drove on the interrupt lines is dropped, so the records start
// empty.
struct UartRig {
    explicit UartRig(const kestel::Params& values = {}) {
        uart.reset(static_cast<Component__Drevik_UART*>(
            kestel::instantiateComponent("Drevik_UART", "top:uart", &sim, values)));
        clock.attach(*uart, "clock");
        bus.attach(*uart, "pvbus");
        peer.sim = &sim;
        peer.port.connectTo(uart->findPort("serial_out"));
        tx.attach(*uart, "txInt");
        rx.attach(*uart, "rxInt");
        txOvr.attach(*uart, "txOvrInt");
        rxOvr.attach(*uart, "rxOvrInt");
        shutdown.port.connectTo(&uart->dexamProtocolPort());
        sysio::control(*uart).init();
        sysio::control(*uart).reset(0);
        for (sysio::SignalProbe* p : lines()) p->seen.clear();
    }
    // Runs before the members are destroyed, so the ports the UART may still use while terminating
    // exist. Tests that read an output file close the rig's scope first.
    ~UartRig() { sysio::control(*uart).terminate(); }
    std::vector<sysio::SignalProbe*> lines() { return {&tx, &rx, &txOvr, &rxOvr}; }
        // Writes CTRL; a timer it starts is then run half a character time, so that each later
    // character time holds exactly one tick.
    void enable(uint32_t ctrl) {
        // Taken before the write, because a timer that was already running must keep its phase;
        // advancing half a character again would put the ticks on the edge of the later steps.
        const bool running = uart->timerRunning();
        bus.write(kUartCtrl, ctrl);
        // Example: a timer started at 0 ticks at 1, 2, 3 character times. After this run the time
        // is 0.5, so chars(1) ends at 1.5 and holds just the first tick.
        if (!running && uart->timerRunning()) sysio::runFor(sim, kCharPs / 2);
    }
    // Counts in character times at divisor 16. With divisor 32, chars(3) covers one and a half
    // characters.
    void chars(unsigned n) { sysio::runFor(sim, n * kCharPs); }

    kestel::FakeSimulation sim;
    sysio::Clock clock{sim, 25000000};
    sysio::Bus bus;
    std::unique_ptr<Component__Drevik_UART> uart;
    SerialPeer peer;
    sysio::SignalProbe tx, rx, txOvr, rxOvr;
    ShutdownProbe shutdown;
};

std::string tempPath(const char* name) {
    // The process id in the name keeps test processes that run side by side from using the same
    // file.
    return (std::filesystem::temp_directory_path() / (std::string("uart_test_") + std::to_string(getpid()) + "_" + name))
        .string();
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(DrevikUart, RegistersTakeAnyAccessAndWritesUseTheLowByteAtTheExactOffset) {
    // Started before the rig, because the message with 25 MHz / 16 = 1562500 Hz appears while the
    // rig is being built; the script itself never writes a divisor of 16.
    sysio::CapturedStdout captured;
    UartRig rig;
    // Reads and writes treat offsets differently. A read inside a register answers from that
    // register, while a write counts for it only at the exact offset, so 0x33 at 0x011 leaves
    // BAUDDIV at 0x78.
    sysio::run(rig.bus, {
        {"BAUDDIV after reset", false, kUartBaudDiv, 2, 16},
        {"a word write stores its low byte", true, kUartBaudDiv, 2, 0x12345678},
        {"BAUDDIV holds 0x78", false, kUartBaudDiv, 2, 0x78},
        {"a write one byte above a register is unmapped", true, kUartBaudDiv + 1, 0, 0x33},
        {"a halfword write at 0x002 is unmapped", true, 0x002, 1, 0xFFFF},
        {"so DATA is unchanged", false, kUartData, 2, 0},
        {"a byte read inside a register answers its lane", false, kUartBaudDiv + 1, 0, 0},
        {"a misaligned word read answers the whole word", false, kUartBaudDiv + 2, 2, 0x78},
        {"an 8-byte read answers zeros above the word", false, kUartBaudDiv, 3, 0x78},
        {"peripheral ID 0", false, 0xFE0, 2, 0x21},
        {"component ID 3", false, 0xFFC, 2, 0xB1},
        {"ID registers ignore writes", true, 0xFE0, 2, 0},
        {"peripheral ID 0 unchanged", false, 0xFE0, 2, 0x21},
        {"an unmapped read gives 0", false, 0x100, 2, 0},
    });
    const std::string out = captured.text();
    EXPECT_NE(out.find("uart: read BAUDDIV -> 0x10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Drevik_UART write BAUDDIV <- 0x78 \n"), std::string::npos);
    EXPECT_NE(out.find("Drevik_UART write (UNMAPPED) 0x11 <- 0x33\n"), std::string::npos);
    EXPECT_NE(out.find("uart: RD 0x0fe0 0x00000021\n"), std::string::npos);
    EXPECT_EQ(out.find("RD 0x0011"), std::string::npos) << "a byte read inside BAUDDIV reports BAUDDIV";
    EXPECT_NE(out.find("uart: (UNMAPPED) 0x100\n"), std::string::npos);
    EXPECT_NE(out.find("uart: clock rate set to 1562500.000000 Hz\n"), std::string::npos);
}

TEST(DrevikUart, ABytePassesOneCharacterTimeAfterTheTimerStarts) {
    sysio::CapturedStdout captured;
    UartRig rig;
    rig.bus.write(kUartData, 'A');
    rig.chars(3);
    EXPECT_TRUE(rig.peer.sent.empty()) << "with TX and RX disabled the byte waits";
    EXPECT_EQ(rig.uart->txHolding(), 'A');
    EXPECT_EQ(rig.bus.read(kUartState), 1u) << "TX buffer full";

    // Taken before CTRL is written, as enable() itself advances the time by half a character after
    // starting the timer.
    const uint64_t start = sysio::now(rig.sim);
    rig.enable(0x05);  // TX enable, TX interrupt enable
    rig.chars(2);
    ASSERT_EQ(rig.peer.sent, std::vector<uint16_t>{'A'});
    EXPECT_EQ(rig.peer.at[0] - start, kCharPs) << "10 x BAUDDIV / f";
    EXPECT_TRUE(rig.tx.set());
    EXPECT_EQ(rig.bus.read(kUartState), 0u);
    EXPECT_EQ(rig.bus.read(kUartInt), 1u);

    // A slower divisor stretches the character time on the same clock.
    rig.bus.write(kUartBaudDiv, 32);
    rig.bus.write(kUartData, 'B');
    // One and a half character times at the new divisor, enough for one tick and so for the single
    // byte waiting.
    rig.chars(3);
    ASSERT_EQ(rig.peer.sent.size(), 2u);
    rig.bus.write(kUartData, 'C');
    const uint64_t written = sysio::now(rig.sim);
    rig.chars(3);
    ASSERT_EQ(rig.peer.sent.size(), 3u);
    // Bytes leave on ticks, so two send times differ by a whole number of tick periods, however
    // long the firmware waited between its writes. The period is now 20 x 16 / 25 MHz = 12.8 µs,
    // twice kCharPs.
    EXPECT_EQ((rig.peer.at[2] - rig.peer.at[1]) % (2 * kCharPs), 0u) << "ticks now come every 20 x 16 / f";
    EXPECT_LE(rig.peer.at[2] - written, 2 * kCharPs);
    const std::string out = captured.text();
    EXPECT_NE(out.find("uart: Timer signal\n"), std::string::npos);
    EXPECT_NE(out.find("uart: TX interrupt\n"), std::string::npos);
    EXPECT_NE(out.find("uart: clock rate set to 781250.000000 Hz\n"), std::string::npos);
}

TEST(DrevikUart, OverrunsLatchTheirStatusAndLines) {
    sysio::CapturedStdout captured;
    UartRig rig;
    // Two bytes within one character time: the second overruns and is the one sent.
    rig.enable(0x11);
    rig.bus.write(kUartData, 'x');
    // No time passes between the two writes, so the holding byte is still 'x' and is replaced.
    // STATE then reads 0x1 for TX full plus 0x4 for the overrun.
    rig.bus.write(kUartData, 'y');
    EXPECT_TRUE(rig.txOvr.set());
    EXPECT_EQ(rig.bus.read(kUartState), 0x5u) << "TX full and TX overrun";
    rig.chars(2);
    EXPECT_EQ(rig.peer.text(), "y");
    rig.bus.write(kUartState, 0x4);
    EXPECT_EQ(rig.bus.read(kUartState), 0u);
    EXPECT_FALSE(rig.txOvr.set()) << "writing STATE bit 2 clears the overrun and its line";

    // Input the firmware has not read yet holds the rest at the host: nothing is lost.
    rig.enable(0x2A);
    // Three characters pass, but the UART takes just one byte from the peer, because RX full stays
    // set until the bus reads DATA.
    rig.peer.toSend = {'1', '2', '3', '4'};
    rig.chars(3);
    EXPECT_EQ(rig.bus.read(kUartData, 2, true), '1') << "the first byte waits to be read";
    EXPECT_EQ(rig.peer.toSend.size(), 3u) << "the host keeps the rest";
    EXPECT_FALSE(rig.rxOvr.set());
    EXPECT_EQ(rig.bus.read(kUartData), '1');
    rig.chars(1);
    EXPECT_EQ(rig.bus.read(kUartData), '2') << "the next byte came once the first was read";

    // Firmware that sets RX full itself through STATE overruns the next byte, which replaces
    // the held one, and the latch stops reception.
    rig.bus.write(kUartState, 0x2);
    // The first tick takes '3' and raises the overrun; on the second the latch keeps '4' at the
    // peer.
    rig.chars(2);
    EXPECT_EQ(rig.bus.read(kUartData, 2, true), '3') << "the byte replaced the one held";
    EXPECT_TRUE(rig.rx.set());
    EXPECT_TRUE(rig.rxOvr.set());
    EXPECT_EQ(rig.peer.toSend.size(), 1u) << "the overrun latch holds off reception";
    EXPECT_EQ(rig.bus.read(kUartState, 2, true), 0xAu) << "RX full and RX overrun";
    EXPECT_EQ(rig.bus.read(kUartState, 2, true), 0xAu) << "a debugger read of DATA left RX full";

    // The write carries 0 in bit 1, so it also drops RX full. That is why '4' can arrive without
    // another overrun although '3' was never taken by a bus read.
    rig.bus.write(kUartState, 0x8);
    EXPECT_FALSE(rig.rxOvr.set());
    // The interrupt status is separate from STATE and is cleared through INTCLEAR, so the line
    // outlives the full bit.
    EXPECT_TRUE(rig.rx.set()) << "the RX status bit is still set";
    rig.chars(1);
    EXPECT_EQ(rig.bus.read(kUartData), '4') << "reception resumed";
    EXPECT_EQ(rig.bus.read(kUartState), 0u) << "the bus read took it";
    captured.text();
}

TEST(DrevikUart, IntClearClearsTheWrittenBitsAndTheirLinesAndResetClearsAll) {
    sysio::CapturedStdout captured;
    UartRig rig;
    rig.enable(0x3F);
    rig.bus.write(kUartData, 'a');
    // Overruns 'a' at once, which gives the TX overrun; the RX overrun needs the STATE write
    // further down, since the UART does not fetch a byte while RX full is set.
    rig.bus.write(kUartData, 'b');
    rig.peer.toSend = {'1', '2'};
    rig.chars(2);
    // Firmware takes the byte and sets RX full itself: the next byte overruns.
    rig.bus.read(kUartData);
    rig.bus.write(kUartState, 0x2);
    rig.chars(1);
    ASSERT_EQ(rig.bus.read(kUartInt), 0xFu);
    // Asserted and not just expected: with a line still low, the checks on clearing would pass
    // without having tested anything.
    for (sysio::SignalProbe* p : rig.lines()) ASSERT_TRUE(p->set());

    rig.bus.write(kUartInt, 0);
    EXPECT_EQ(rig.bus.read(kUartInt), 0xFu) << "writing 0 changes nothing";
    for (sysio::SignalProbe* p : rig.lines()) EXPECT_TRUE(p->set());
    // Clearing one bit must leave its neighbours: 0xF without 0x2 is 0xD, and the TX line stays
    // up.
    rig.bus.write(kUartInt, 0x2);
    EXPECT_EQ(rig.bus.read(kUartInt), 0xDu);
    EXPECT_FALSE(rig.rx.set());
    EXPECT_TRUE(rig.tx.set());

    // Reset clears the status, so it drives every line Clear.
    sysio::control(*rig.uart).reset(0);
    EXPECT_EQ(rig.bus.read(kUartInt), 0u);
    for (sysio::SignalProbe* p : rig.lines()) EXPECT_FALSE(p->set());
    EXPECT_FALSE(rig.uart->timerRunning()) << "CTRL is 0 after reset";
    captured.text();
}

TEST(DrevikUart, ABaudDivisorOfZeroStopsTheCharacterTimerWithOneWarning) {
    sysio::CapturedStdout captured;
    UartRig rig;
    rig.enable(0x01);
    ASSERT_TRUE(rig.uart->timerRunning());
    // Counted before the divisor is written, since building the rig may have queued messages of
    // its own.
    const std::size_t queued = rig.uart->queuedMessages();
    rig.bus.write(kUartBaudDiv, 0);
    EXPECT_FALSE(rig.uart->timerRunning());
    rig.bus.write(kUartData, 'z');
    rig.enable(0x03);
    // Writing zero again while the timer is already stopped must not queue a second warning.
    rig.bus.write(kUartBaudDiv, 0);
    rig.chars(3);
    EXPECT_FALSE(rig.uart->timerRunning());
    EXPECT_TRUE(rig.peer.sent.empty());
    EXPECT_EQ(rig.uart->queuedMessages(), queued + 1) << "one warning";

    rig.bus.write(kUartBaudDiv, 16);
    // The timer starts again from the divisor write alone; CTRL still has its enable bits and is
    // not written again.
    EXPECT_TRUE(rig.uart->timerRunning()) << "a usable divisor restarts it";
    // This start did not go through enable(), so there is no half-character offset; two character
    // times are sure to contain a tick.
    rig.chars(2);
    EXPECT_EQ(rig.peer.text(), "z");
    captured.text();
}

TEST(DrevikUart, OutputFileTakesEveryByteAndSpellsZeroAsNul) {
    const std::string path = tempPath("out.txt");
    {
        sysio::CapturedStdout captured;
        UartRig rig({{"out_file", path}});
        rig.enable(0x01);
        // One character time follows each write, so no byte overruns the one before. 0xFF reaches
        // the wire as 0xFFFF through sign extension, while the file gets the single byte 0xFF.
        for (uint8_t b : {uint8_t{'h'}, uint8_t{0}, uint8_t{'i'}, uint8_t{0xFF}}) {
            rig.bus.write(kUartData, b);
            rig.chars(1);
        }
        EXPECT_EQ(rig.peer.sent, (std::vector<uint16_t>{'h', 0, 'i', 0xFFFF}))
            << "the wire widens bytes as signed characters";
        captured.text();
    }
    // Read after the inner scope has ended, when the rig's destructor has terminated the UART.
    EXPECT_EQ(slurp(path), std::string("h<NUL>i\xFF"));
    std::filesystem::remove(path);
}

TEST(DrevikUart, StandardOutputAsOutputFileIsNeverClosed) {
    sysio::CapturedStdout captured;
    {
        UartRig rig({{"out_file", "-"}, {"unbuffered_output", "true"}});
        rig.enable(0x01);
        rig.bus.write(kUartData, 'Q');
        rig.chars(1);
        // The rig has already done one reset, so these two take the reopening path with standard
        // output as the file.
        sysio::control(*rig.uart).reset(0);  // a second reset reopens the files
        sysio::control(*rig.uart).reset(0);
    }  // terminate
    // Printed after terminate: the text reaches the capture only if the UART left standard output
    // open.
    std::printf("still-open\n");
    const std::string out = captured.text();
    EXPECT_NE(out.find("uart: Timer signal\nQ"), std::string::npos) << out;
    EXPECT_NE(out.find("still-open\n"), std::string::npos);
}

TEST(DrevikUart, AnOutputFileThatCannotBeOpenedIsReportedAndTheUartRunsOn) {
    sysio::CapturedStdout captured;
    UartRig rig({{"out_file", "/nonexistent-dir/x/out.txt"}, {"in_file", "/nonexistent-dir/in.txt"}});
    // Both paths fail to open and each must be reported; other messages may be queued too, so the
    // count is a lower bound.
    EXPECT_GE(rig.uart->queuedMessages(), 2u);
    rig.enable(0x01);
    rig.bus.write(kUartData, 'k');
    rig.chars(1);
    EXPECT_EQ(rig.peer.text(), "k");
    captured.text();
}

TEST(DrevikUart, TheShutdownTagAndEotEndTheRun) {
    struct Case {
        const char* what;
        kestel::Params values;
        std::string sent;
        int shutdowns;
    };
    // For tag ABABC and output ABABABC, the third A breaks the match after ABAB, but ABA is still
    // a start of the tag, so the match goes on from 3 characters and B, C complete it. Falling
    // back to zero would miss it. For AA in AAA, matches end at the second and the third A, hence
    // 2 shutdowns.
    const Case cases[] = {
        {"O, O, K: the second O starts the match again", {{"shutdown_tag", "OK"}}, "OOK", 1},
        {"O, K ends the run after the K", {{"shutdown_tag", "OK"}}, "OK", 1},
        {"a tag with a repeated start, after a partial match of it", {{"shutdown_tag", "ABABC"}}, "ABABABC", 1},
        {"AAB after AA, A", {{"shutdown_tag", "AAB"}}, "AAAAB", 1},
        {"every start of the tag and never the tag", {{"shutdown_tag", "ABC"}}, "ABABDABBC", 0},
        {"two whole tags, two shutdowns; overlapping ones count", {{"shutdown_tag", "AA"}}, "AAA", 2},
        {"the tag inside other output", {{"shutdown_tag", "END"}}, "xxEND", 1},
        {"bytes above 0x7F match as bytes", {{"shutdown_tag", "\xE9!"}}, "\xE9!", 1},
        {"EOT with shutdown_on_eot", {{"shutdown_on_eot", "true"}}, "ab\x04", 1},
        {"EOT without it is a byte", {}, "ab\x04", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sysio::CapturedStdout captured;
        // A new UART for each case, so that no partial match or call count carries over.
        UartRig rig(c.values);
        rig.enable(0x01);
        for (char ch : c.sent) {
            // Where char is signed, the cast keeps 0xE9 from turning into a wide negative value on
            // the bus.
            rig.bus.write(kUartData, static_cast<uint8_t>(ch));
            rig.chars(1);
        }
        EXPECT_EQ(rig.shutdown.calls, c.shutdowns);
        captured.text();
    }
}

TEST(DrevikUart, InputFileWaitsForThePromptBeforeGivingTheRest) {
    const std::string path = tempPath("in.txt");
    {
        std::ofstream f(path, std::ios::binary);
        f << "## WaitForPrompt login: \nroot\n";
    }
    sysio::CapturedStdout captured;
    UartRig rig({{"in_file", path}});
    rig.enable(0x03);
    std::string got;
    // Looks at RX full through a debug read after each character and takes the byte with a bus
    // read, which frees the UART to fetch the next one.
    auto take = [&](unsigned chars) {
        for (unsigned i = 0; i < chars; ++i) {
            rig.chars(1);
            if (rig.bus.read(kUartState, 2, true) & 2) got += static_cast<char>(rig.bus.read(kUartData));
        }
    };
    take(5);
    EXPECT_EQ(got, "") << "nothing before the prompt; the command line is never delivered";
    EXPECT_EQ(rig.peer.polls, 0u) << "the serial peer is not asked while the file is read";
    // Sends the prompt without its trailing blank. Nothing may be delivered yet, since the blank
    // after the colon in the file is part of the text waited for.
    for (char c : std::string("login:")) {
        rig.bus.write(kUartData, static_cast<uint8_t>(c));
        take(1);
    }
    EXPECT_EQ(got, "") << "the prompt runs to the line's end, trailing blank included";
    rig.bus.write(kUartData, ' ');
    // Five characters of the file plus two to spare; the spare ones must not add anything to what
    // was received.
    take(7);
    EXPECT_EQ(got, "root\n");
    rig.peer.toSend = {'!'};
    take(2);
    EXPECT_EQ(got, "root\n!") << "at the end of the file input comes from the serial peer";
    const std::string out = captured.text();
    EXPECT_NE(out.find("Drevik_UART computeInFile : Waiting for prompt : login: \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Drevik_UART computeInFile : Idle - got: \\x0A\n"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(DrevikUart, APromptLongerThan255CharactersStillCompletes) {
    const std::string path = tempPath("long.txt");
    // Long enough that the match position does not fit in 8 bits.
    const std::string prompt(300, 'p');
    {
        std::ofstream f(path, std::ios::binary);
        f << "## WaitForPrompt " << prompt << "\nz";
    }
    sysio::CapturedStdout captured;
    UartRig rig({{"in_file", path}});
    rig.enable(0x03);
    rig.chars(1);  // the command line is read
    for (char c : prompt) {
        rig.bus.write(kUartData, static_cast<uint8_t>(c));
        rig.chars(1);
    }
    rig.chars(2);
    EXPECT_EQ(rig.bus.read(kUartData, 2, true), 'z');
    captured.text();
    std::filesystem::remove(path);
}

// A reset opens a regular input file again from its start; a pipe cannot start again, so it is
// read on from where it was: no byte it held is lost.
TEST(DrevikUart, AResetReadsAPipeOnAndARegularFileFromItsStart) {
    const std::string text = "ab\ncd\n";
    const std::string path = tempPath("reset.txt");
    std::ofstream(path, std::ios::binary) << text;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The six bytes fit in the pipe's buffer, so the write finishes although nobody reads yet. The
    // write end is then closed, so a reader gets end of file after the last byte.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    struct Case {
        std::string file;
        std::string got;  // two bytes, a reset, then the rest
    };
    // Both cases read "ab" before the reset. The pipe goes on with the newline, which gives the
    // text once; the file starts over, which gives "ab" followed by the whole text.
    for (const Case& c : {Case{"/dev/fd/" + std::to_string(fds[0]), text}, Case{path, "ab" + text}}) {
        SCOPED_TRACE(c.file);
        sysio::CapturedStdout captured;
        UartRig rig({{"in_file", c.file}});
        std::string got;
        auto take = [&](unsigned chars) {
            for (unsigned i = 0; i < chars; ++i) {
                rig.chars(1);
                if (rig.bus.read(kUartState, 2, true) & 2) got += static_cast<char>(rig.bus.read(kUartData));
            }
        };
        rig.enable(0x02);
        take(2);
        EXPECT_EQ(got, "ab");
        sysio::control(*rig.uart).reset(0);
        // Reset leaves CTRL at 0, so reception has to be enabled again.
        rig.enable(0x02);
        // At most six bytes remain. The extra characters show that nothing more follows at the end
        // of the input, where the serial peer has nothing to give.
        take(10);
        EXPECT_EQ(got, c.got);
        captured.text();
    }
    ::close(fds[0]);
    std::filesystem::remove(path);
}

TEST(DrevikUart, TargetBytesEchoedToTheTerminalAreEscapedWhenNotPrintable) {
    sysio::CapturedStdout captured;
    UartRig rig;
    // CTRL is still 0, so nothing is sent: the echo is printed by the register write itself.
    rig.bus.write(kUartData, 0x1B);
    rig.bus.write(kUartData, 'A');
    const std::string out = captured.text();
    EXPECT_NE(out.find("Drevik_UART write DATA <- 0x1b    \\x1B\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Drevik_UART write DATA <- 0x41    A\n"), std::string::npos);
    // The escape byte must not reach the terminal in raw form, where it could start a control
    // sequence.
    EXPECT_EQ(out.find('\x1B'), std::string::npos);
}

TEST(DrevikUart, IsRegisteredUnderItsTypeName) {
    EXPECT_EQ(kestel::findComponentFactory("Drevik_UART"), &newDrevik_UARTFactory);
}

TEST(DrevikUart, DexamViewShowsTheRegistersAndTheParametersKeepTheirRunTimeRule) {
    sysio::CapturedStdout captured;
    UartRig rig;
    sysio::control(*rig.uart).configure({});
    auto* view = rig.uart->dexamAdapter();
    ASSERT_NE(view, nullptr);
    uint32_t actual = 0;
    veyapi::DexamRegInfo_t infos[64];
    ASSERT_EQ(view->DexamRegGetMap(0, 0, 64, &actual, infos), veyapi::DEXAM_STATUS_OK);
    // Holds pointers into infos, which lives to the end of the test. Looking up an absent name
    // with [] would insert a null pointer, so the loop below asserts that each name exists before
    // it is used.
    std::map<std::string, const veyapi::DexamRegInfo_t*> byName;
    for (uint32_t i = 0; i < actual; ++i) byName[infos[i].name] = &infos[i];
    const std::pair<const char*, uint32_t> names[] = {{"Drevik_UART_Data", 0x000}, {"Drevik_UART_State", 0x004},
                                                      {"Drevik_UART_Ctrl", 0x008}, {"Drevik_UART_Int", 0x00C},
                                                      {"Drevik_UART_BaudDiv", 0x010}};
    for (const auto& [name, offset] : names) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(byName[name]->regNumber, offset);
    }
    EXPECT_EQ(byName["Drevik_UART_Data"]->hasSideEffects, 1u) << "a read takes the received byte";

    // A view read of DATA shows the byte and leaves it to the target.
    rig.enable(0x02);
    rig.peer.toSend = {'r'};
    rig.chars(1);
    veyapi::DexamRegValue_t value{};
    value.regNumber = kUartData;
    // Goes through the debug view, so RX full must stay set for the target, unlike after a bus
    // read of DATA.
    ASSERT_EQ(view->DexamRegRead(1, &value, &actual, 1), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(value.bytes[0], 'r');
    EXPECT_EQ(rig.bus.read(kUartState), 2u) << "RX full stays";

    const auto& params = rig.uart->parameterDescriptions();
    ASSERT_EQ(params.size(), 6u);
    EXPECT_STREQ(params[0].name, "out_file");
    EXPECT_STREQ(params[5].name, "shutdown_tag");
    const std::string path = "/tmp/anything";
    // The call must fail and leave outFile as it was. The second id, five higher, is accepted for
    // shutdown_tag, which also stands five places after out_file in the list above.
    EXPECT_EQ(rig.uart->parameter_write_string_func(0x10000028, &path), veyapi::DEXAM_STATUS_IllegalArgument)
        << "out_file is not a run-time parameter";
    EXPECT_EQ(rig.uart->outFile, "");
    const std::string tag = "BYE";
    EXPECT_EQ(rig.uart->parameter_write_string_func(0x1000002D, &tag), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(rig.uart->shutdownTag, "BYE");
}

TEST(DrevikUart, CheckpointRestoresRegistersTheHoldingByteAndTheTagMatch) {
    sysio::CapturedStdout captured;
    UartRig rig({{"shutdown_tag", "OK"}});
    rig.bus.write(kUartBaudDiv, 20);
    rig.enable(0x01);
    rig.bus.write(kUartData, 'O');
    // With divisor 20 a character lasts 8 µs. enable() has run 3.2 µs and this adds 6.4, so the
    // time is 9.6 µs and one tick has sent the 'O'.
    rig.chars(1);
    // Stops transmission first, so that 'K' stays in the holding register and is part of the saved
    // state.
    rig.bus.write(kUartCtrl, 0x00);
    rig.bus.write(kUartData, 'K');
    sysio::Checkpoint saved;
    saved.save(*rig.uart);

    sysio::control(*rig.uart).reset(0);
    ASSERT_EQ(rig.uart->txHolding(), 0u);
    saved.restore(*rig.uart);
    EXPECT_EQ(rig.uart->txHolding(), 'K');
    EXPECT_EQ(rig.bus.read(kUartState, 2, true), 1u) << "TX full";
    EXPECT_EQ(rig.bus.read(kUartBaudDiv, 2, true), 20u);
    // Back to 16, so that the tick falls at 6.4 µs and within the half character plus one that
    // follow.
    rig.bus.write(kUartBaudDiv, 16);
    rig.enable(0x01);
    rig.chars(1);
    // The peer's record outlives the reset, so it holds the 'O' sent before the checkpoint and the
    // 'K' sent after the restore.
    EXPECT_EQ(rig.peer.text(), "OK");
    EXPECT_EQ(rig.shutdown.calls, 1) << "the tag match went through the checkpoint";
}
