// The stand-in core's TCP server. Each connection is a channel of the router.
// A connection speaks either U64JSON (little-endian 64-bit words, messages
// delimited by their headers) or JSON text, one message per line; the first
// bytes tell which.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovren::standin {

class OvrenRouter;

class OvrenTcpServer {
public:
    explicit OvrenTcpServer(OvrenRouter& router);
    // Stops the server and drops every client.
    ~OvrenTcpServer();

    // Listens on the first free port of [minPort, maxPort]: on 127.0.0.1, or
    // on every interface when OVREN_ALLOW_REMOTE_CONNECTION is "1". Returns the
    // port, or -1.
    int start(int minPort, int maxPort);

    struct Client;

private:
    void run();
    void accept();
    void receive(const std::shared_ptr<Client>& client);
    // Hands on the whole messages received so far.
    void take(const std::shared_ptr<Client>& client);
    void drop(uint64_t channel);

    OvrenRouter& router;
    int listener = -1;
    int wake = -1;
    int verbose = 0;
    std::atomic<bool> running{false};
    std::thread thread;
    std::map<uint64_t, std::shared_ptr<Client>> clients; // server thread only
};

} // namespace ovren::standin
