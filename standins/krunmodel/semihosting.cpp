/*
 * Carries out the guest's semihosting requests on host files and the console. The operation number
 * comes from register 10, and register 11 holds the argument or the guest address of a block of
 * argument words; the result goes back into register 10. Operations on open files share one handle
 * table, where a handle stands for a host descriptor, a console stream or the built-in features
 * data. Work that may wait goes through the console object, so it can be given up midway; the
 * operation then sets a flag, and the request ends as interrupted rather than done.
 */
#include "standins/krunmodel/semihosting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "standins/krunmodel/hart.h"

namespace krun {

namespace {

// Bounds the length the guest passes before a string of that size is allocated; the longest
// accepted name has 4095 bytes.
constexpr uint32_t kMaxName = 4096;
constexpr size_t kChunk = 4096;
// Answer to ":semihosting-features": magic, then exit-extended and separate stdout/stderr.
constexpr uint8_t kFeatures[] = {'S', 'H', 'F', 'B', 0x03};

// Host open flags for the semihosting modes "r", "rb", "r+", "r+b", "w", ... "a+b".
constexpr int kOpenFlags[12] = {
    O_RDONLY, O_RDONLY, O_RDWR, O_RDWR,
    O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC,
    O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND,
};

// Stops at the first word that can't be read, with the earlier ones already stored, so callers may
// use the array only when this returns true.
bool readWords(Hart& hart, uint32_t address, uint32_t* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (!hart.readMemory(address + 4 * i, &words[i], 4))
            return false;
    return true;
}

} // namespace

// O_CLOEXEC keeps guest files out of programs the host process executes. The 0666 matters only
// with O_CREAT, and the host's umask narrows it.
int Console::openFile(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); }

// Repeats the call for as long as a signal cuts it short, so EINTR never comes out of this
// version. The callback must leave errno as its failing system call set it, since it is looked at
// here and again by the callers.
long Console::hostCall(long (*call)(void* context), void* context) {
    for (;;) {
        const long result = call(context);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

Semihosting::Semihosting(Console& console) : console_(console), start_(std::chrono::steady_clock::now()) {}

Semihosting::~Semihosting() { reset(); }

// Only File handles own a host descriptor to close. The start time is left alone, so the guest's
// clock keeps counting across a reset.
void Semihosting::reset() {
    for (auto& h : handles_)
        if (h.kind == Kind::File)
            ::close(h.fd);
    handles_.clear();
    errno_ = 0;
    exitCode_ = 0;
}

// Handle numbers start at 1: number 1 is slot 0, and 0 is never valid. The pointer leads into the
// table, so don't keep it across open() or reset().
Semihosting::Handle* Semihosting::handle(uint32_t number) {
    if (number == 0 || number > handles_.size() || handles_[number - 1].kind == Kind::Closed)
        return nullptr;
    return &handles_[number - 1];
}

int32_t Semihosting::open(Hart& hart, uint32_t block) {
    uint32_t args[3]; // name, mode, length of the name
    if (!readWords(hart, block, args, 3))
        return fail(EFAULT);
    if (args[1] >= 12)
        return fail(EINVAL);
    if (args[2] >= kMaxName)
        return fail(ENAMETOOLONG);
    // The name is exactly as long as the block says, with no terminator expected from the guest.
    std::string name(args[2], '\0');
    if (!hart.readMemory(args[0], name.data(), name.size()))
        return fail(EFAULT);
    // A zero byte inside would end the name early in c_str(), and a different file than the one
    // named would be opened.
    if (name.find('\0') != std::string::npos)
        return fail(EINVAL);
    Handle h;
    if (name == ":tt") {
        // The mode picks the console stream: 0-3 stdin, 4-7 stdout, 8-11 stderr. So "w" (4) gives
        // stdout and "a" (8) gives stderr.
        h.kind = args[1] < 4 ? Kind::Stdin : args[1] < 8 ? Kind::Stdout : Kind::Stderr;
    } else if (name == ":semihosting-features") {
        if (args[1] >= 4)
            return fail(EACCES);
        h.kind = Kind::Features;
    } else {
        // An open waits for good on a FIFO nobody opens from the other end, on some devices too.
        struct Open {
            // hostCall takes a plain function pointer, so the lambda can't capture; all it needs
            // travels in this struct, which lives on the stack until hostCall returns.
            Console& console;
            const std::string& name;
            int flags;
        } request{console_, name, kOpenFlags[args[1]]};
        const long fd = console_.hostCall(
            [](void* context) -> long {
                const Open& o = *static_cast<const Open*>(context);
                return o.console.openFile(o.name, o.flags);
            },
            &request);
        if (fd < 0) {
            if (errno == EINTR) {
                interrupted_ = true;
                // The guest never sees this 0: call() checks the flag before it stores a result.
                // No slot has been taken yet, so the open can simply be made again.
                return 0;
            }
            return fail(errno);
        }
        h.fd = int(fd);
        h.kind = Kind::File;
        struct stat st;
        // Decides whether later reads and writes go through hostCall or straight to the host. A
        // regular file, or one fstat fails on, goes straight.
        h.mayWait = ::fstat(h.fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
    }
    // The lowest closed slot is reused before the table grows: with handles 1, 2 and 3 open and 2
    // then closed, the next open returns 2.
    for (size_t i = 0; i < handles_.size(); ++i)
        if (handles_[i].kind == Kind::Closed) {
            handles_[i] = h;
            return int32_t(i + 1);
        }
    handles_.push_back(h);
    return int32_t(handles_.size());
}

// Returns how many bytes were not written, so 0 is full success. 10000 bytes go out as 4096, 4096
// and 1808; if the guest memory of the last piece can't be read, the result is 1808.
int32_t Semihosting::write(Hart& hart, Handle& h, uint32_t buffer, uint32_t length) {
    char chunk[kChunk];
    uint32_t done = 0;
    while (done < length) {
        const size_t n = std::min<size_t>(kChunk, length - done);
        if (!hart.readMemory(buffer + done, chunk, n)) {
            errno_ = EFAULT;
            break;
        }
        if (h.kind == Kind::Stdout || h.kind == Kind::Stderr) {
            console_.write(h.kind == Kind::Stdout ? 1 : 2, chunk, n);
        } else if (h.kind == Kind::File) {
            const ssize_t w = h.mayWait ? transfer(false, h.fd, chunk, n) : ::write(h.fd, chunk, n);
            if (w < 0) {
                // Let go with nothing written, the call is made again; what was written stays
                // written, and the call reports the rest as not written.
                if (h.mayWait && errno == EINTR) {
                    interrupted_ = done == 0;
                    break;
                }
                errno_ = errno;
                break;
            }
            done += uint32_t(w);
            // A short write ends the request with its bytes counted: 1000 taken of a 5000-byte
            // request returns 4000.
            if (size_t(w) < n)
                break;
            continue;
        } else {
            errno_ = EBADF;
            break;
        }
        done += uint32_t(n);
    }
    return int32_t(length - done); // bytes not written
}

// Returns how many bytes were not read: 30 bytes from a file for a request of 100 give 70, and end
// of file at once gives back the whole length.
int32_t Semihosting::read(Hart& hart, Handle& h, uint32_t buffer, uint32_t length) {
    char chunk[kChunk];
    uint32_t done = 0;
    while (done < length) {
        const size_t want = std::min<size_t>(kChunk, length - done);
        size_t got = 0;
        if (h.kind == Kind::Stdin) {
            const long r = console_.read(chunk, want);
            if (r < 0) {
                interrupted_ = done == 0;
                break;
            }
            got = size_t(r);
        } else if (h.kind == Kind::Features) {
            // Serves what is left after the position: from 3, two of the five bytes; from 5, none,
            // which reads as end of file.
            got = std::min<size_t>(want, h.position < sizeof kFeatures ? sizeof kFeatures - h.position : 0);
            std::memcpy(chunk, kFeatures + h.position, got);
            h.position += uint32_t(got);
        } else if (h.kind == Kind::File) {
            const ssize_t r = h.mayWait ? transfer(true, h.fd, chunk, want) : ::read(h.fd, chunk, want);
            if (r < 0) {
                // As for a write: what was read stays read.
                if (h.mayWait && errno == EINTR) {
                    interrupted_ = done == 0;
                    break;
                }
                errno_ = errno;
                break;
            }
            got = size_t(r);
        } else {
            errno_ = EBADF;
            break;
        }
        // With nothing read the guest buffer isn't touched, so end of file is no error even if the
        // buffer's address is bad.
        if (got && !hart.writeMemory(buffer + done, chunk, got)) {
            errno_ = EFAULT;
            break;
        }
        done += uint32_t(got);
        if (got < want || h.kind == Kind::Stdin)
            break; // short read: end of file, or console input as it comes
    }
    return int32_t(length - done); // bytes not read
}

ssize_t Semihosting::transfer(bool reading, int fd, char* data, size_t size) {
    struct Transfer {
        bool reading;
        int fd;
        char* data;
        size_t size;
    } request{reading, fd, data, size};
    return console_.hostCall(
        [](void* context) -> long {
            const Transfer& t = *static_cast<const Transfer*>(context);
            return t.reading ? ::read(t.fd, t.data, t.size) : ::write(t.fd, t.data, t.size);
        },
        &request);
}

Semihosting::Outcome Semihosting::call(Hart& hart) {
    const uint32_t op = hart.reg(10), arg = hart.reg(11);
    // Cleared for each request; a flag left from an earlier one would make a finished operation
    // report as interrupted.
    interrupted_ = false;
    int32_t result = 0;
    uint32_t args[3];
    switch (op) {
    case semihost::Open: result = open(hart, arg); break;
    case semihost::Close: {
        Handle* h;
        if (!readWords(hart, arg, args, 1)) {
            result = fail(EFAULT);
        } else if (!(h = handle(args[0]))) {
            result = fail(EBADF);
        } else {
            // Console and features handles have no descriptor, so closing them gives 0.
            if (h->kind == Kind::File && ::close(h->fd) != 0)
                result = fail(errno);
            *h = Handle{};
        }
        break;
    }
    case semihost::WriteC: {
        char c;
        if (hart.readMemory(arg, &c, 1))
            console_.write(1, &c, 1);
        break;
    }
    case semihost::Write0: {
        // The string's length isn't known, so it is read byte by byte up to the zero or the first
        // unreadable byte, never past it. What was gathered is still written: 600 characters go
        // out as 256, 256 and 88.
        char chunk[256];
        size_t n = 0;
        for (uint32_t a = arg;; ++a) {
            if (!hart.readMemory(a, &chunk[n], 1) || chunk[n] == '\0')
                break;
            if (++n == sizeof chunk) {
                console_.write(1, chunk, n);
                n = 0;
            }
        }
        if (n)
            console_.write(1, chunk, n);
        break;
    }
    case semihost::Write:
    case semihost::Read: {
        Handle* h;
        if (!readWords(hart, arg, args, 3))
            result = fail(EFAULT);
        else if (!(h = handle(args[0])))
            errno_ = EBADF, result = int32_t(args[2]); // nothing transferred
        else
            result = op == semihost::Write ? write(hart, *h, args[1], args[2]) : read(hart, *h, args[1], args[2]);
        break;
    }
    case semihost::ReadC: {
        char c;
        // The byte is widened as unsigned, so 0xFF comes back as 255 and stays distinct from the
        // -1 for no input.
        const long r = console_.read(&c, 1);
        if (r < 0)
            interrupted_ = true;
        else
            result = r == 1 ? int32_t(uint8_t(c)) : -1;
        break;
    }
    case semihost::IsTty: {
        Handle* h;
        if (!readWords(hart, arg, args, 1) || !(h = handle(args[0])))
            result = fail(EBADF);
        else
            result = h->kind == Kind::Stdin || h->kind == Kind::Stdout || h->kind == Kind::Stderr;
        break;
    }
    // Success leaves the result at 0. The host's errno is used only for a File handle, because for
    // console handles lseek never ran and errno would be stale.
    case semihost::Seek: {
        Handle* h;
        if (!readWords(hart, arg, args, 2) || !(h = handle(args[0])))
            result = fail(EBADF);
        else if (h->kind == Kind::Features)
            h->position = args[1];
        else if (h->kind != Kind::File || ::lseek(h->fd, off_t(args[1]), SEEK_SET) < 0)
            result = fail(h->kind == Kind::File ? errno : ESPIPE);
        break;
    }
    case semihost::FLen: {
        Handle* h;
        struct stat st;
        if (!readWords(hart, arg, args, 1) || !(h = handle(args[0])))
            result = fail(EBADF);
        else if (h->kind == Kind::Features)
            result = int32_t(sizeof kFeatures);
        else if (h->kind != Kind::File || ::fstat(h->fd, &st) != 0)
            result = fail(h->kind == Kind::File ? errno : EINVAL);
        else
            result = int32_t(st.st_size);
        break;
    }
    case semihost::Clock:
        // Hundredths of a second since construction, rounded down: 1234 ms gives 123. The steady
        // clock keeps changes of the host's time out of it.
        result = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               start_)
                             .count() /
                         10);
        break;
    case semihost::Time: result = int32_t(std::time(nullptr)); break;
    case semihost::Errno: result = errno_; break;
    case semihost::Exit:
        // On a 32-bit target the argument is the reason itself.
        exitCode_ = arg == semihost::ApplicationExit ? 0 : 1;
        return Outcome::Exited;
    case semihost::ExitExtended:
        // Here the argument is a block of reason and exit code. The guest's code counts only with
        // the application-exit reason, where 0xFFFFFFFF becomes -1; another reason or an
        // unreadable block gives 1.
        if (!readWords(hart, arg, args, 2))
            exitCode_ = 1;
        else
            exitCode_ = args[0] == semihost::ApplicationExit ? int(int32_t(args[1])) : 1;
        return Outcome::Exited;
    default: result = fail(ENOSYS); break; // includes the command line: none is passed
    }
    // Must come before the result is stored: register 10 still holds the operation number, which
    // the guest's request needs to be made again unchanged.
    if (interrupted_)
        return Outcome::Interrupted;
    hart.setReg(10, uint32_t(result));
    return Outcome::Done;
}

} // namespace krun
