#include "host/bridge/vep_tun.h"

#include "framework/table_component.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kestel {

VEPTun::VEPTun(const std::string& name, TableComponent& owner, VirtualEthernet& port, std::string interfaceName,
               uint32_t state, std::string cloneDevice)
    : VEPBackend(name, owner, port, state), interfaceName_(std::move(interfaceName)),
      cloneDevice_(std::move(cloneDevice)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

VEPTun::~VEPTun() {
    stopThread();  // the worker uses both descriptors
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool VEPTun::init() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int error = 0;
    ifreq request{};
    if (interfaceName_.size() >= sizeof request.ifr_name) {
        error = ENAMETOOLONG;  // the kernel would cut the name and open another interface
    } else {
        fd_ = ::open(cloneDevice_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            error = errno;
        } else {
            request.ifr_flags = IFF_TAP | IFF_NO_PI;
            std::memcpy(request.ifr_name, interfaceName_.data(), interfaceName_.size());
            if (::ioctl(fd_, TUNSETIFF, &request) < 0) {
                error = errno;
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    if (fd_ < 0) {
        message(kSeverityError, "Failed to open TAP at " + cloneDevice_ + " (" + interfaceName_ +
                                    "), Error=" + std::to_string(error) + " (" + std::strerror(error) + ")\n");
        return false;
    }
    setStateWord(0);
    return true;
}

bool VEPTun::send(const uint8_t* data, uint32_t length, uint32_t& written) {
    written = 0;
    // An empty frame cannot be told from no frame; a longer one than the device takes is cut.
    if (fd_ < 0 || data == nullptr || length == 0 || length > FrameRing::kMaxFrame) return false;
    ssize_t n;
    do n = ::write(fd_, data, length);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(length)) return false;
    written = length;
    return true;
}

void VEPTun::waitForWake(int timeoutMs) {
    pollfd p{wakeFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
}

void VEPTun::pollOnce() {
    if (fd_ < 0) {
        waitForWake(kPollMs);
        return;
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) return;
    if (p[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (stopRequested()) return;
    if (p[0].revents & POLLIN) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) queueReceived(buffer_.data(), static_cast<uint32_t>(n));  // a full queue drops it
    } else if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        waitForWake(kPollMs);  // a broken device must not spin the worker
    }
}

void VEPTun::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace kestel
