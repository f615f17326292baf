// The TAP back end: the board's frames cross a Linux tap interface, opened by name through the
// tun/tap clone device. The worker waits on the device and on a wake descriptor; frames to the
// host are written before send returns.
#pragma once

#include "host/bridge/vep_backend.h"

#include <array>
#include <cstdint>
#include <string>

namespace kestel {

class VEPTun : public VEPBackend {
public:
    static constexpr const char* kCloneDevice = "/dev/net/tun";
    static constexpr int kPollMs = 100;

    VEPTun(const std::string& name, TableComponent& owner, VirtualEthernet& port, std::string interfaceName,
           uint32_t state, std::string cloneDevice = kCloneDevice);
    ~VEPTun() override;

    bool init() override;
    bool send(const uint8_t* data, uint32_t length, uint32_t& written) override;
    void pollOnce() override;
    void wake() override;

    const std::string& interfaceName() const { return interfaceName_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    void waitForWake(int timeoutMs);

    std::string interfaceName_;
    std::string cloneDevice_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::array<uint8_t, FrameRing::kMaxFrame> buffer_{};  // the worker's read buffer
};

}  // namespace kestel
