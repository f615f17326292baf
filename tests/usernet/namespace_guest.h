// Runs the host's own Linux network stack as the guest of a user-mode network: a child in
// new user and network namespaces creates a tap device, hands its descriptor over and
// runs a shell script; frames are pumped between the tap device and the back end.
#pragma once

#include "host/usernet/user_net.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

namespace usernet_test {

class NamespaceGuest {
public:
    NamespaceGuest();
    ~NamespaceGuest();

    // Empty when the guest is ready; else why namespaces cannot be used here.
    const std::string& unavailable() const { return unavailable_; }
    // A fresh directory for the script's files.
    const std::string& directory() const { return directory_; }
    std::string writeFile(const std::string& name, const std::string& text) const;

    // Builds the back end with these settings (its listeners open here); false when its
    // init fails.
    bool prepare(kestel::UserNetStation::Settings settings);
    // Runs `script` inside the namespace (tap0 exists, down) while frames are pumped, after
    // preparing the back end unless that was done. Returns the script's standard output
    // and error.
    std::string run(kestel::UserNetStation::Settings settings, const std::string& script, int timeoutSeconds = 90);
    // The "key=value" lines of a text.
    static std::map<std::string, std::string> keyValues(const std::string& text);

    kestel::UserNetStation* backEnd() { return backEnd_.get(); }
    // What the back end has told the user so far.
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> lock(messagesLock_);
        return messages_;
    }

private:
    static void toGuest(void* self, kestel::UserNetProxy::Bytes frame);

    std::string unavailable_;
    std::string directory_;
    int control_ = -1;
    int tap_ = -1;
    int child_ = -1;
    std::unique_ptr<kestel::UserNetStation> backEnd_;
    mutable std::mutex messagesLock_;
    std::vector<std::string> messages_;
};

// A loopback UDP service that answers "echo:" + the datagram, and a stub name server that
// answers every A query with 192.0.2.77; each runs until destroyed.
class HostUdpService {
public:
    enum Kind { kEcho, kNameServer };
    // Binds the first of `addresses` loopback addresses from `address` on whose port is
    // free: a name server needs port 53, which other runs of the suite on this host may
    // hold on some address at the same time.
    HostUdpService(Kind kind, uint32_t address, uint16_t port = 0, uint32_t addresses = 1);
    ~HostUdpService();
    uint32_t address() const { return address_; }
    // The address bound, dotted, as a resolver file names it.
    std::string dottedAddress() const;
    uint16_t port() const { return port_; }
    bool ok() const { return fd_ >= 0; }
    int served() const { return served_; }

private:
    void serve();
    Kind kind_;
    int fd_ = -1;
    uint32_t address_ = 0;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

}  // namespace usernet_test
