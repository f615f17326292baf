// Semihosting: console and host-file services the firmware asks for with the
// slli x0,x0,0x1f / ebreak / srai x0,x0,7 sequence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace krun {

class Hart;

// Where semihosting output goes and input comes from; the platform routes it to its console.
class Console {
public:
    virtual ~Console() = default;
    // stream 1 is standard output, 2 standard error.
    virtual void write(int stream, const char* data, size_t size) = 0;
    // Reads console input; returns the number of bytes read, 0 at the end of input, or -1 with
    // errno EINTR when the platform let the read go before it took anything, as for hostCall.
    virtual long read(char* data, size_t size) {
        (void)data, (void)size;
        return 0;
    }
    // Opens a host file for the firmware; returns a descriptor or -1 with errno set.
    virtual int openFile(const std::string& path, int flags);
    // Makes `call(context)`, a system call that may wait in the host for good (an open, a read or
    // a write of a pipe, a FIFO, a terminal or a socket): answers its result, or -1 with errno
    // EINTR when the platform let it go before it did anything, to take a stop first; the call is
    // then made again when the core runs on. Here it is made until it is done.
    virtual long hostCall(long (*call)(void* context), void* context);
};

namespace semihost {
constexpr uint32_t Open = 0x01, Close = 0x02, WriteC = 0x03, Write0 = 0x04, Write = 0x05, Read = 0x06,
                   ReadC = 0x07, IsTty = 0x09, Seek = 0x0A, FLen = 0x0C, Clock = 0x10, Time = 0x11,
                   Errno = 0x13, GetCmdline = 0x15, Exit = 0x18, ExitExtended = 0x20;
constexpr uint32_t ApplicationExit = 0x20026;
} // namespace semihost

class Semihosting {
public:
    explicit Semihosting(Console& console);
    ~Semihosting();
    Semihosting(const Semihosting&) = delete;
    Semihosting& operator=(const Semihosting&) = delete;

    enum class Outcome : uint8_t {
        Done,        // the result is in a0
        Exited,      // the program exited
        Interrupted, // a host call was let go before it did anything: the hart is as before the call
    };
    // Serves the call in a0/a1 and leaves the result in a0.
    Outcome call(Hart& hart);
    int exitCode() const { return exitCode_; }
    // Closes every host file the firmware opened.
    void reset();

private:
    enum class Kind : uint8_t { Closed, Stdin, Stdout, Stderr, Features, File };
    struct Handle {
        Kind kind = Kind::Closed;
        int fd = -1;
        uint32_t position = 0; // of the features pseudo-file
        bool mayWait = false;  // not a regular file: a read or write may wait in the host for good
    };

    int32_t open(Hart& hart, uint32_t block);
    int32_t write(Hart& hart, Handle& h, uint32_t buffer, uint32_t length);
    int32_t read(Hart& hart, Handle& h, uint32_t buffer, uint32_t length);
    Handle* handle(uint32_t number);
    int32_t fail(int error) {
        errno_ = error;
        return -1;
    }

    // A read or write of a file that may wait, through the console's hostCall.
    ssize_t transfer(bool reading, int fd, char* data, size_t size);

    Console& console_;
    std::vector<Handle> handles_;
    bool interrupted_ = false; // the call in progress was let go
    int errno_ = 0;
    int exitCode_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace krun
