// Semihosting calls made by code, with their parameter blocks in target memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "code_bench.h"

namespace krun::test {
namespace {

using namespace enc;

// A hart with the three-word semihosting sequence planted at kCode, plus helpers that build
// parameter blocks, place strings and make calls. Data memory is split by offset: the block at 0,
// strings from 0x100, the transfer buffer at 0x800. The strings of one test must therefore stay
// under 0x700 bytes in all, or they run into the buffer.
struct Host : CodeBench {
    static constexpr uint32_t kBlock = kData, kStrings = kData + 0x100, kBuffer = kData + 0x800;
    uint32_t nextString = kStrings;

    Host() {
        // The ebreak is taken as a host call because of the words on either side of it; the last
        // test overwrites the first one and gets an ordinary breakpoint.
        put32(kCode, kSemihostEntry);
        put32(kCode + 4, kEbreak);
        put32(kCode + 8, kSemihostExit);
    }
    // Copies the text with its NUL, which Write0 needs because it is given no length, and returns
    // the target address.
    uint32_t string(const std::string& s) {
        const uint32_t at = nextString;
        hart.writeMemory(at, s.c_str(), s.size() + 1);
        // Room for the NUL, rounded up to a word: "hello " has 6 characters and fills 7 bytes, and
        // (6 + 4) & ~3 moves on by 8.
        nextString += uint32_t(s.size() + 4) & ~3u;
        return at;
    }
    // Runs one call; the parameter block words go to kBlock, or `arg` is passed as is.
    StopReason run(uint32_t op, std::vector<uint32_t> block, uint32_t arg = kBlock) {
        // An empty block writes nothing, so kBlock then keeps the words of the previous call.
        for (size_t i = 0; i < block.size(); ++i)
            put32(kBlock + uint32_t(4 * i), block[i]);
        // The previous call left the pc behind the sequence, so each run has to go back to its
        // start.
        hart.setPc(kCode);
        hart.setReg(a0, op);
        hart.setReg(a1, arg);
        // One instruction for each word of the sequence. A call that returns to the firmware uses
        // up the budget; an exit or a call let go ends the run earlier with its own reason.
        return hart.run(3);
    }
    // For calls that come back to the firmware; those expected to stop the hart use run directly.
    // a0 is read as signed so that failures compare as -1.
    int32_t call(uint32_t op, std::vector<uint32_t> block = {}, uint32_t arg = kBlock) {
        // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a
        // function with a result can't do.
        EXPECT_EQ(run(op, std::move(block), arg), StopReason::Budget);
        EXPECT_EQ(hart.pc(), kCode + 12) << "continues after the sequence";
        return int32_t(hart.reg(a0));
    }
    int32_t open(const std::string& name, uint32_t mode) {
        // The length word leaves out the NUL that string() stored.
        return call(semihost::Open, {string(name), mode, uint32_t(name.size())});
    }
    std::string buffer(size_t n) {
        std::string s(n, '\0');
        hart.readMemory(kBuffer, s.data(), n);
        return s;
    }
};

TEST(Semihosting, ConsoleOutput) {
    Host h;
    h.put32(Host::kBuffer, 'x');
    // WriteC and Write0 take an address in a1 itself, so it is passed as `arg` and no block is
    // written.
    h.call(semihost::WriteC, {}, Host::kBuffer);
    h.call(semihost::Write0, {}, h.string("hello "));
    // The mode picks the stream behind ":tt": text written to the mode 4 handle ends up in
    // console.out, that of mode 8 in console.err.
    const int32_t out = h.open(":tt", 4), err = h.open(":tt", 8);
    ASSERT_GT(out, 0);
    ASSERT_GT(err, 0);
    EXPECT_NE(out, err);
    // Write answers the bytes it did not write, so 0 means that all 6 went out.
    EXPECT_EQ(h.call(semihost::Write, {uint32_t(out), h.string("to out"), 6}), 0);
    EXPECT_EQ(h.call(semihost::Write, {uint32_t(err), h.string("to err"), 6}), 0);
    EXPECT_EQ(h.call(semihost::IsTty, {uint32_t(out)}), 1);
    EXPECT_EQ(h.console.out, "xhello to out");
    EXPECT_EQ(h.console.err, "to err");
}

TEST(Semihosting, ConsoleInput) {
    Host h;
    h.console.input = "qz";
    const int32_t in = h.open(":tt", 0);
    ASSERT_GT(in, 0);
    // Ten bytes asked for and two available: 10 - 2 = 8. The read also drains the console, so the
    // ReadC below finds nothing.
    EXPECT_EQ(h.call(semihost::Read, {uint32_t(in), Host::kBuffer, 10}), 8) << "answers the bytes not read";
    EXPECT_EQ(h.buffer(2), "qz");
    EXPECT_EQ(h.call(semihost::ReadC), -1) << "end of input";
    h.console.input = "k";
    EXPECT_EQ(h.call(semihost::ReadC), 'k');
}

TEST(Semihosting, HostFileRoundTrip) {
    char dir[] = "/tmp/krun-semihost-XXXXXX";
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/f.bin";
    Host h;
    const int32_t w = h.open(path, 5 /* wb */);
    ASSERT_GT(w, 0);
    EXPECT_EQ(h.call(semihost::IsTty, {uint32_t(w)}), 0);
    EXPECT_EQ(h.call(semihost::Write, {uint32_t(w), h.string("data123"), 7}), 0);
    EXPECT_EQ(h.call(semihost::Close, {uint32_t(w)}), 0);
    const int32_t r = h.open(path, 1 /* rb */);
    ASSERT_GT(r, 0);
    EXPECT_EQ(h.call(semihost::FLen, {uint32_t(r)}), 7);
    EXPECT_EQ(h.call(semihost::Seek, {uint32_t(r), 4}), 0);
    // Seven bytes in the file, position 4: three are read and 10 - 3 = 7 are left over. This 7 is
    // not the file's length.
    EXPECT_EQ(h.call(semihost::Read, {uint32_t(r), Host::kBuffer, 10}), 7);
    EXPECT_EQ(h.buffer(3), "123");
    EXPECT_EQ(h.call(semihost::Close, {uint32_t(r)}), 0);
    // The first close gave the handle up, so a second one fails and leaves EBADF for Errno to
    // fetch.
    EXPECT_EQ(h.call(semihost::Close, {uint32_t(r)}), -1);
    EXPECT_EQ(h.call(semihost::Errno), EBADF);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(Semihosting, FailuresSetErrno) {
    struct Case {
        const char* what;
        std::function<int32_t(Host&)> call;
        // Mostly -1, but a failed write answers its byte count: all 5 bytes for handle 77, which a
        // short write could answer too. Errno tells the reason.
        int32_t result;
        int error;
    };
    const Case cases[] = {
        {"missing file", [](Host& h) { return h.open("/nonexistent/x", 0); }, -1, ENOENT},
        {"mode out of range", [](Host& h) { return h.open("x", 12); }, -1, EINVAL},
        {"name too long", [](Host& h) { return h.call(semihost::Open, {h.string("x"), 0, 100000}); }, -1,
         ENAMETOOLONG},
        {"block in unmapped memory", [](Host& h) { return h.call(semihost::Open, {}, 0x30000000u); }, -1, EFAULT},
        {"write to unknown handle", [](Host& h) { return h.call(semihost::Write, {77, Host::kBuffer, 5}); }, 5, EBADF},
        {"features file is read-only", [](Host& h) { return h.open(":semihosting-features", 4); }, -1, EACCES},
        {"unknown operation", [](Host& h) { return h.call(0x99); }, -1, ENOSYS},
        {"no command line", [](Host& h) { return h.call(semihost::GetCmdline, {Host::kBuffer, 64}); }, -1, ENOSYS},
    };
    for (const Case& c : cases) {
        // A new host for each case, so that an error left by one can't satisfy the next.
        Host h;
        EXPECT_EQ(c.call(h), c.result) << c.what;
        EXPECT_EQ(h.call(semihost::Errno), c.error) << c.what;
    }
}

TEST(Semihosting, FeaturesFile) {
    Host h;
    const int32_t f = h.open(":semihosting-features", 0);
    ASSERT_GT(f, 0);
    EXPECT_EQ(h.call(semihost::FLen, {uint32_t(f)}), 5);
    // Exactly the file's length is asked for, so nothing is left unread.
    EXPECT_EQ(h.call(semihost::Read, {uint32_t(f), Host::kBuffer, 5}), 0);
    EXPECT_EQ(h.buffer(5), std::string("SHFB\x03", 5));
}

TEST(Semihosting, ClockAndTime) {
    Host h;
    EXPECT_GE(h.call(semihost::Clock), 0);
    const int32_t t = h.call(semihost::Time);
    // Both times are cut to 32 bits before they are compared; the 5 seconds allow for the delay
    // between the two readings.
    EXPECT_LE(std::abs(t - int32_t(std::time(nullptr))), 5);
}

TEST(Semihosting, ExitStopsTheHart) {
    // Exit takes its reason in a1 itself, so `arg` is the reason and the block stays empty.
    // ExitExtended reads reason and code from the block; the last case shows that the code 42
    // counts only with ApplicationExit, any other reason tried here giving 1.
    struct Case {
        uint32_t op;
        std::vector<uint32_t> block;
        uint32_t arg;
        int code;
    };
    const Case cases[] = {
        {semihost::Exit, {}, semihost::ApplicationExit, 0},
        {semihost::Exit, {}, 0x20023 /* run-time error */, 1},
        {semihost::ExitExtended, {semihost::ApplicationExit, 42}, Host::kBlock, 42},
        {semihost::ExitExtended, {0x20023, 42}, Host::kBlock, 1},
    };
    for (const Case& c : cases) {
        Host h;
        EXPECT_EQ(h.run(c.op, c.block, c.arg), StopReason::Exit);
        EXPECT_TRUE(h.hart.exited());
        EXPECT_EQ(h.hart.exitCode(), c.code);
        // Past the ebreak, with the closing word of the sequence not yet run.
        EXPECT_EQ(h.hart.pc(), Host::kCode + 8);
    }
}

// A FIFO in a scratch folder, held open for reading and writing by the test: the firmware's
// opens come back at once, and its reads wait for what the test writes.
struct Fifo {
    std::string dir = "/tmp/krun-semihost-XXXXXX", path;
    int fd = -1;
    Fifo() {
        EXPECT_NE(mkdtemp(dir.data()), nullptr);
        path = dir + "/f.fifo";
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Opened for both directions, so the FIFO has a reader and a writer throughout; O_NONBLOCK
        // keeps the test's own calls from waiting.
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0);
    }
    ~Fifo() {
        ::close(fd);
        // The FIFO goes before its folder, since rmdir refuses one that isn't empty.
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    // Asks how many bytes are queued without taking any out, so checking doesn't disturb the
    // transfer under test.
    size_t pending() {
        int n = 0;
        ioctl(fd, FIONREAD, &n);
        return size_t(n);
    }
};

// A host call the platform lets go (for a stop) leaves the hart as it was before the call: at
// the ebreak, with its arguments, its counts and the last error; the next run makes the call.
TEST(Semihosting, AHostCallLetGoLeavesTheHartBeforeItAndIsMadeAgain) {
    struct Case {
        const char* what;
        uint32_t op;
        uint32_t mode;  // of the FIFO's handle, opened before the call (Open: the call's own mode)
        int32_t result; // of the call made again
        size_t pending; // bytes in the FIFO afterwards
    };
    const Case cases[] = {
        {"open", semihost::Open, 0, 0, 0},
        {"read", semihost::Read, 0, 10 - 3, 0},
        {"write", semihost::Write, 4, 0, 3 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fifo fifo;
        Host h;
        const uint32_t name = h.string(fifo.path);
        const uint32_t text = h.string("hello");
        int32_t handle = 0;
        // Open is itself the call under test in the first case; the others need a handle before
        // host calls are let go.
        if (c.op != semihost::Open) {
            handle = h.open(fifo.path, c.mode);
            ASSERT_GT(handle, 0);
        }
        h.call(semihost::Close, {77}); // an earlier error, which the let-go call keeps
        ASSERT_EQ(h.call(semihost::Errno), EBADF);
        const std::vector<uint32_t> block = c.op == semihost::Open   ? std::vector<uint32_t>{name, c.mode, uint32_t(fifo.path.size())}
                                            : c.op == semihost::Read ? std::vector<uint32_t>{uint32_t(handle), Host::kBuffer, 10}
                                                                     : std::vector<uint32_t>{uint32_t(handle), text, 5};
        // Bytes already queued make a stray transfer visible: 3 must still be there after the
        // let-go call, and 3 + 5 = 8 after the one made again.
        if (c.op == semihost::Write) {
            ASSERT_EQ(::write(fifo.fd, "abc", 3), 3);
        }
        // Set after all preparation, because opening the handle is a host call too and would
        // otherwise be the one let go.
        h.console.letGoFrom = h.console.hostCalls + 1;
        const uint64_t instructions = h.hart.instructionCount(), cycles = h.hart.cycleCount();
        ASSERT_EQ(h.run(c.op, block), StopReason::StopRequest);
        EXPECT_EQ(h.hart.pc(), Host::kCode + 4) << "at the ebreak";
        EXPECT_EQ(h.hart.reg(a0), c.op);
        EXPECT_EQ(h.hart.reg(a1), Host::kBlock);
        EXPECT_EQ(h.hart.instructionCount(), instructions + 1) << "the slli before it ran; the ebreak did not";
        EXPECT_EQ(h.hart.cycleCount(), cycles + 1);
        EXPECT_EQ(fifo.pending(), c.op == semihost::Write ? 3u : 0u) << "nothing transferred";

        h.console.letGoFrom = ~0u;
        // Written only now, so that the check above sees an empty FIFO; without these bytes the
        // read made again would wait.
        if (c.op == semihost::Read) {
            ASSERT_EQ(::write(fifo.fd, "abc", 3), 3);
        }
        // Two instructions remain, the ebreak and the word after it. The registers are not set
        // again, so the call works from what the hart kept.
        ASSERT_EQ(h.hart.run(2), StopReason::Budget);
        EXPECT_EQ(h.hart.pc(), Host::kCode + 12);
        if (c.op == semihost::Open) {
            EXPECT_GT(int32_t(h.hart.reg(a0)), 0);
        } else {
            EXPECT_EQ(int32_t(h.hart.reg(a0)), c.result);
        }
        if (c.op == semihost::Read) {
            EXPECT_EQ(h.buffer(3), "abc");
        }
        EXPECT_EQ(fifo.pending(), c.pending);
        EXPECT_EQ(h.call(semihost::Errno), EBADF);
    }
}

// A read or write that has moved a chunk when the platform lets it go is not made again: it
// reports what it moved.
TEST(Semihosting, ATransferLetGoAfterAChunkReportsWhatItMoved) {
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "read" : "write");
        Fifo fifo;
        Host h;
        const int32_t handle = h.open(fifo.path, reading ? 0 : 4);
        ASSERT_GT(handle, 0);
        const std::string chunk(4096, 'c');
        if (reading) {
            ASSERT_EQ(::write(fifo.fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        }
        h.console.letGoFrom = h.console.hostCalls + 2; // the second chunk's call
        // 8192 asked for less one chunk of 4096 leaves 4096, in both directions. call() also
        // checks that the hart runs on instead of stopping.
        EXPECT_EQ(h.call(reading ? semihost::Read : semihost::Write, {uint32_t(handle), Host::kBuffer, 8192}), 4096)
            << "the bytes not moved";
        EXPECT_EQ(fifo.pending(), reading ? 0u : 4096u);
        if (reading) {
            EXPECT_EQ(h.buffer(4096), chunk);
        }
    }
}

// A regular file's reads and writes are made as they always were, never through the console.
TEST(Semihosting, RegularFilesAreReadAndWrittenWithoutHostCalls) {
    char dir[] = "/tmp/krun-semihost-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/f.bin";
    Host h;
    const int32_t f = h.open(path, 6 /* w+ */);
    ASSERT_GT(f, 0);
    EXPECT_EQ(h.console.hostCalls, 1u) << "the open";
    // From here a host call would be let go, so a transfer made through the console would show in
    // its result as well as in the count.
    h.console.letGoFrom = h.console.hostCalls + 1;
    EXPECT_EQ(h.call(semihost::Write, {uint32_t(f), h.string("data"), 4}), 0);
    // The write left the position at 4, the end of the file, where a read would find nothing.
    EXPECT_EQ(h.call(semihost::Seek, {uint32_t(f), 0}), 0);
    EXPECT_EQ(h.call(semihost::Read, {uint32_t(f), Host::kBuffer, 4}), 0);
    EXPECT_EQ(h.buffer(4), "data");
    EXPECT_EQ(h.console.hostCalls, 1u);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(Semihosting, PlainEbreakWithoutTheSequenceIsABreakpoint) {
    Host h;
    h.put32(Host::kCode, kNop);
    // An operation that would print is used, so an empty console shows that no call was made.
    h.run(semihost::WriteC, {});
    EXPECT_EQ(h.csr(csr::mcause), cause::Breakpoint);
    EXPECT_EQ(h.console.out, "");
}

} // namespace
} // namespace krun::test
