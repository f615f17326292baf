// User-mode networking back end: reads its settings, builds the host world and the
// stack on the worker thread, and moves frames between the simulation and the stack.
#pragma once

#include "host/usernet/usernet_stack.h"
#include "host/usernet/usernet_world.h"

#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestel {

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

class UserNet {
public:
    struct Settings {
        std::string subnet = "172.20.51.0/24";
        std::string ports;
        std::string options;
        uint32_t offloadFlags = 0;
        std::string resolverFile = "/etc/resolv.conf";
        uint32_t dumpPoints = 0;  // from PELORUN_USERNET_DUMP when built by the host bridge
        std::ostream* dumpStream = nullptr;
        std::ostream* messages = nullptr;  // level-0 messages, already prefixed by the caller
    };
    using FrameOutput = UserNetProxy::UserNetWorld::FrameOutput;

    UserNet(Settings settings, FrameOutput toGuest, void* toGuestContext);
    ~UserNet();

    // Rebuilds the host world and the stack; frames still queued are dropped.
    void restart();
    // One wait for host activity, then every queued guest frame through the stack.
    // False when the host world failed.
    bool pollOnce();
    // Simulation side: queues one frame for the stack; false when refused.
    bool send(const uint8_t* data, std::size_t length);
    void wake();

    const UserNetOptionPairs& options() const { return options_; }
    uint32_t stateWord() const { return settings_.offloadFlags & ~0x20u; }
    UserNetProxy::UserNetStack* stack() { return stack_.get(); }
    UserNetProxy::UserNetWorld* world() { return world_.get(); }

    static constexpr std::size_t kMaxFrame = 65568;

private:
    std::ostream& messages();
    bool optionIsOn(const std::string& key) const;

    Settings settings_;
    FrameOutput toGuest_;
    void* toGuestContext_;
    UserNetOptionPairs options_;
    std::unique_ptr<UserNetProxy::UserNetWorld> world_;
    std::unique_ptr<UserNetProxy::UserNetStack> stack_;
    std::mutex queueLock_;
    std::deque<std::vector<uint8_t>> toStack_;
    std::size_t queuedBytes_ = 0;
};

}  // namespace kestel
