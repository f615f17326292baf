/*
 * Sets up a child process in its own network namespace, takes over the tap device it opens, and
 * runs a shell script there while two threads carry Ethernet frames between that device and the
 * user-mode network back end. Construction does the namespace and descriptor hand-over; run then
 * prepares the back end if needed, sends the script path over the same socket and collects the
 * output file. Since the child turns into the script, one guest serves one run. The rest is a
 * small UDP server on its own thread, which echoes datagrams or gives a fixed DNS answer.
 */
#include "namespace_guest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace usernet_test {

namespace {

bool writeAll(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text, std::strlen(text));
    ::close(fd);
    return n == static_cast<ssize_t>(std::strlen(text));
}

// Child side, single-threaded after fork: only plain system calls until exec.
[[noreturn]] void childMain(int control, const char* outputPath) {
    // The first byte is the verdict: Y for success, N followed by the reason. The parent looks at
    // that byte and shows the text after it.
    char status[64] = "Y";
    int tap = -1;
    // Root may enter a network namespace alone; a sanitizer's own thread makes a new user
    // namespace impossible.
    const bool ownUsers = ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    if (!ownUsers && ::unshare(CLONE_NEWNET) != 0) {
        std::snprintf(status, sizeof status, "Nunshare: %s", std::strerror(errno));
    } else {
        if (ownUsers) {
            // setgroups has to be denied first, because the kernel refuses a gid_map from an
            // unprivileged process while setgroups is still allowed.
            writeAll("/proc/self/setgroups", "deny");
            writeAll("/proc/self/uid_map", "0 0 1");
            writeAll("/proc/self/gid_map", "0 0 1");
        }
        // Opened after unshare, since a tap device belongs to the network namespace its descriptor
        // was opened in. IFF_NO_PI keeps the frames bare, without a header of four bytes in front.
        tap = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq ifr{};
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(ifr.ifr_name, "tap0", IFNAMSIZ - 1);
        if (tap < 0) std::snprintf(status, sizeof status, "Nopen /dev/net/tun: %s", std::strerror(errno));
        else if (::ioctl(tap, TUNSETIFF, &ifr) != 0) std::snprintf(status, sizeof status, "NTUNSETIFF: %s", std::strerror(errno));
    }
    msghdr msg{};
    iovec iov{status, std::strlen(status) + 1};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    if (status[0] == 'Y') {
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &tap, sizeof tap);
    }
    // SCM_RIGHTS gives the parent its own descriptor for the same open device, so the close below
    // does not remove tap0. The exit codes 2 to 5 tell the failed steps apart, and _exit skips the
    // cleanup handlers copied from the parent.
    if (::sendmsg(control, &msg, 0) < 0 || status[0] != 'Y') _exit(2);
    ::close(tap);
    // Wait for the script path, then run it.
    char script[4096] = {};
    // Blocks until run sends the path; it gives 0 if the parent closes its end first. The path
    // arrives without a terminator, so one byte of the buffer is kept for it.
    ssize_t n = ::read(control, script, sizeof script - 1);
    if (n <= 0) _exit(3);
    script[n] = 0;
    const int out = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) _exit(4);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl("/bin/sh", "sh", script, static_cast<char*>(nullptr));
    _exit(5);
}

}  // namespace

NamespaceGuest::NamespaceGuest() {
    char pattern[] = "/tmp/usernet-guest-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        unavailable_ = "no temporary directory";
        return;
    }
    directory_ = pattern;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        unavailable_ = "no socket pair";
        return;
    }
    const std::string output = directory_ + "/output";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        childMain(pair[1], output.c_str());
    }
    ::close(pair[1]);
    // With the child's end closed here, a child that dies early shows up as end of file instead of
    // using up the whole ten-second wait.
    control_ = pair[0];
    child_ = pid;
    if (pid < 0) {
        unavailable_ = "fork failed";
        return;
    }
    pollfd p{control_, POLLIN, 0};
    char status[64] = {};
    msghdr msg{};
    iovec iov{status, sizeof status - 1};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    if (::poll(&p, 1, 10000) != 1 || ::recvmsg(control_, &msg, 0) <= 0) {
        unavailable_ = "the namespace child did not answer";
        return;
    }
    if (status[0] != 'Y') {
        unavailable_ = std::string("namespaces are not available here (") + (status + 1) + ")";
        return;
    }
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) {
        unavailable_ = "no tap descriptor received";
        return;
    }
    std::memcpy(&tap_, CMSG_DATA(c), sizeof tap_);
}

NamespaceGuest::~NamespaceGuest() {
    // Also keeps out the value -1 of a failed fork: kill(-1, SIGKILL) would signal every process
    // this user may signal. The child goes before the directory it writes to is removed.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (control_ >= 0) ::close(control_);
    if (tap_ >= 0) ::close(tap_);
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

std::string NamespaceGuest::writeFile(const std::string& name, const std::string& text) const {
    const std::string path = directory_ + "/" + name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
    return path;
}

void NamespaceGuest::toGuest(void* self, kestel::UserNetProxy::Bytes frame) {
    (void)!::write(static_cast<NamespaceGuest*>(self)->tap_, frame.data(), frame.size());
}

bool NamespaceGuest::prepare(kestel::UserNetStation::Settings settings) {
    backEnd_ = std::make_unique<kestel::UserNetStation>(std::move(settings), &NamespaceGuest::toGuest, this,
                                                        [this](int, const std::string& text) {
                                                            std::lock_guard<std::mutex> lock(messagesLock_);
                                                            messages_.push_back(text);
                                                        });
    if (!backEnd_->init()) return false;
    backEnd_->restart();
    return true;
}

std::string NamespaceGuest::run(kestel::UserNetStation::Settings settings, const std::string& script, int timeoutSeconds) {
    if (!backEnd_ && !prepare(std::move(settings))) return "init_failed=1\n";
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) backEnd_->pollOnce();
    });
    std::thread reader([&] {
        std::vector<uint8_t> frame(kestel::UserNetStation::kMaxFrame);
        while (!stop.load()) {
            pollfd p{tap_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            const ssize_t n = ::read(tap_, frame.data(), frame.size());
            if (n > 0) backEnd_->send(frame.data(), static_cast<std::size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
    });
    // The pumps are running before the script path goes out, so the script's first frames already
    // find a reader.
    const std::string path = writeFile("script.sh", script);
    (void)!::write(control_, path.c_str(), path.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string timedOut;
    while (true) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            // A reaped pid may be reused, so the destructor must not find it here.
            child_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
            // The leading newline keeps the mark on a line of its own when the killed script
            // stopped in mid-line.
            timedOut = "\ntimed_out=1\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Stop is set before the wake: the other way round, the worker could wake, see no stop and go
    // back to waiting. The reader needs no wake, as its poll ends after 100 ms.
    stop = true;
    backEnd_->wake();
    worker.join();
    reader.join();
    std::ifstream in(directory_ + "/output");
    std::stringstream text;
    text << in.rdbuf();
    return text.str() + timedOut;
}

std::map<std::string, std::string> NamespaceGuest::keyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        // The equals sign must come before any space and not first: "rx=5 ok" gives rx with the
        // value "5 ok", while "a b=c" and "=x" are skipped. A repeated key keeps the last value.
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// ---- Host services --------------------------------------------------------------------------

HostUdpService::HostUdpService(Kind kind, uint32_t address, uint16_t port, uint32_t addresses) : kind_(kind) {
    for (uint32_t i = 0; i < addresses && fd_ < 0; ++i) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address + i);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            continue;
        }
        address_ = address + i;
        port_ = ntohs(a.sin_port);
    }
    // Started last, once the descriptor, address and port are final; with no address free there is
    // no thread and ok() is false.
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

std::string HostUdpService::dottedAddress() const {
    in_addr a{htonl(address_)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

HostUdpService::~HostUdpService() {
    // The thread must be gone before the descriptor closes, or it could poll a number that has
    // been given to another file.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void HostUdpService::serve() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) continue;
        std::vector<uint8_t> answer;
        if (kind_ == kEcho) {
            answer = {'e', 'c', 'h', 'o', ':'};
            answer.insert(answer.end(), buffer.begin(), buffer.begin() + n);
        } else {
            if (n < 12) continue;
            // Header with QR, RD and RA set and one answer; the question is repeated,
            // then a pointer to its name, type A, class IN, TTL 60, 192.0.2.77.
            answer.assign(buffer.begin(), buffer.begin() + n);
            answer[2] = 0x81;
            answer[3] = 0x80;
            answer[6] = 0;
            answer[7] = 1;
            // 0xC0, 12 points back to offset 12, where the name starts right after the header; 0,
            // 4 is the length of the address that follows.
            const uint8_t record[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 77};
            answer.insert(answer.end(), std::begin(record), std::end(record));
        }
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        ++served_;
    }
}

}  // namespace usernet_test
