// User-mode networking back end: reads its settings, builds the host world and the stack
// on the worker thread, and moves frames between the simulation and the stack.
#pragma once

#include "host/bridge/frame_ring.h"
#include "host/bridge/vep_backend.h"
#include "host/usernet/usernet_stack.h"
#include "host/usernet/usernet_world.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestel {

class HostBridge;
struct UserNetSettings;

using UserNetOptionPairs = std::vector<std::pair<std::string, std::string>>;

// "k=v,k2:v2,k3": pieces trimmed and lower-cased, split at the first "=" or ":".
UserNetOptionPairs parseUserNetOptions(const std::string& text);

struct UserNetSubnet {
    UserNetProxy::Ipv4Address network = 0;
    int prefix = 24;
};
// "a.b.c.d/p", "a.b.c/p", "a.b/p" or "a/p" (missing octets 0); prefixes below 1 become
// 24 and above 29 become 29. False when the text does not parse.
bool parseUserNetSubnet(const std::string& text, UserNetSubnet& subnet);

// One host-port forwarding: "[host address:]port=[guest address:]port". Addresses left out
// are 0 here; the back end fills in its defaults.
struct UserNetForwarding {
    UserNetProxy::Ipv4Address hostAddress = 0;
    uint16_t hostPort = 0;
    UserNetProxy::Ipv4Address guestAddress = 0;
    uint16_t guestPort = 0;
    bool hostAddressGiven = false, guestAddressGiven = false;
};
// Parses one "[address:]port"; false when it does not parse.
bool parseUserNetEndpoint(const std::string& text, UserNetProxy::Ipv4Address& address, bool& given, uint16_t& port);

// The worker side of user-mode networking, apart from the simulation: the settings, the
// transmit ring from the simulation, the host world and the stack.
class UserNetStation {
public:
    struct Settings {
        std::string subnet = "172.20.51.0/24";
        std::string ports;
        std::string options;
        uint32_t offloadFlags = 0;
        std::string resolverFile = "/etc/resolv.conf";
        uint32_t dumpPoints = 0;
        std::ostream* dumpStream = nullptr;
    };
    using FrameOutput = UserNetProxy::UserNetWorld::FrameOutput;
    // Level (0 warning, -1 error) and text, which ends with a line end.
    using MessageSink = std::function<void(int level, const std::string& text)>;

    UserNetStation(Settings settings, FrameOutput toGuest, void* toGuestContext, MessageSink messages = {});
    ~UserNetStation();
    UserNetStation(const UserNetStation&) = delete;
    UserNetStation& operator=(const UserNetStation&) = delete;

    // Makes the wake-up event; false (with a message) when it cannot be made.
    bool init();
    // Rebuilds the host world and the stack and empties the transmit ring; only while no
    // worker runs.
    void restart();
    // One wait for host activity, then every queued guest frame through the stack.
    // False when the host world failed.
    bool pollOnce();
    // Simulation side: queues one frame for the stack; false when refused.
    bool send(const uint8_t* data, std::size_t length);
    void wake();

    const UserNetOptionPairs& options() const { return options_; }
    // "boundPort=guestAddress:port" for each listener opened, joined by ",".
    const std::string& activeForwardings() const { return activeForwardings_; }
    UserNetProxy::UserNetStack* stack() { return stack_.get(); }
    UserNetProxy::UserNetWorld* world() { return world_.get(); }

    static constexpr std::size_t kMaxFrame = FrameRing::kMaxFrame;

private:
    bool optionIsOn(const std::string& key) const;
    void openForwardings();
    void message(int level, const std::string& text) const {
        if (messages_) messages_(level, text);
    }

    Settings settings_;
    FrameOutput toGuest_;
    void* toGuestContext_;
    MessageSink messages_;
    UserNetOptionPairs options_;
    std::string activeForwardings_;
    int wakeFd_ = -1;
    FrameRing toStack_;
    std::unique_ptr<UserNetProxy::UserNetWorld> world_;
    std::unique_ptr<UserNetProxy::UserNetStack> stack_;
};

// The host bridge's user-mode back end: frames from the stack go through the receive
// queue to the simulation thread.
class UserNet : public VEPBackend {
public:
    UserNet(HostBridge& owner, const UserNetSettings& settings);
    ~UserNet() override;

    bool send(const uint8_t* data, uint32_t length, uint32_t& written) override;
    bool run() override;
    void pollOnce() override;
    void restart() override {
        failed_ = false;
        station_.restart();
    }
    void wake() override { station_.wake(); }
    bool init() override { return station_.init(); }
    std::string activeForwardings() const override { return station_.activeForwardings(); }

    UserNetStation& station() { return station_; }

private:
    static void toGuest(void* self, UserNetProxy::Bytes frame);

    UserNetStation station_;
    bool failed_ = false;  // worker thread only, and restart while it is stopped
};

}  // namespace kestel
