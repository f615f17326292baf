// The host side of user-mode networking: the clock, the host sockets the stack's
// connections own, the wait for socket activity, the frame output towards the guest and
// the packet dump. Everything here runs on the back end's worker thread.
#pragma once

#include "host/usernet/usernet_packet.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct pollfd;

namespace kestel::UserNetProxy {

// What a connection offers the host world; the world calls it when its socket is ready
// or its deadline has come.
class socket_callback_receiver {
public:
    virtual ~socket_callback_receiver() = default;
    virtual void onConnected(int state) = 0;
    virtual void onReadable(bool outOfBand) = 0;
    virtual void onWritable() = 0;
    virtual void onTimer() = 0;
    virtual bool wantsRead() = 0;
    virtual bool wantsWrite() = 0;
    // False when the receiver has no deadline.
    virtual bool nextDeadline(uint64_t& time) = 0;
};

class udp_socket {
public:
    virtual ~udp_socket() = default;
    // A failed send is not reported to the guest.
    virtual void sendTo(Ipv4Address address, uint16_t port, Bytes payload) = 0;
    // One datagram into `buffer`; false when nothing is waiting.
    virtual bool receiveFrom(std::vector<uint8_t>& buffer, Ipv4Address& address, uint16_t& port) = 0;
};

// Host TCP socket states as the connections see them.
enum TcpSocketState : int { kConnecting = 0, kConnected = 1, kRefused = 2, kUnreachable = 3, kTimedOut = 4, kFailed = 5 };

class tcp_socket {
public:
    virtual ~tcp_socket() = default;
    virtual int state() const = 0;
    // Bytes read (> 0), 0 at the end of the stream, -1 on an error (the state becomes
    // failed), -2 when nothing is waiting. With `outOfBand`, reads the urgent byte.
    virtual long receive(uint8_t* buffer, std::size_t size, bool outOfBand) = 0;
    // Bytes taken (0 when the socket would block; the world then waits for room), or -1
    // on an error (the state becomes failed).
    virtual long send(const uint8_t* data, std::size_t size, bool outOfBand) = 0;
    virtual void shutdownSend() = 0;
};

class tcp_listener {
public:
    virtual ~tcp_listener() = default;
    virtual uint16_t port() const = 0;
    // A waiting connection: its descriptor, -1 when none waits, or kNoDescriptor when the
    // process has no descriptor left to take it (it stays waiting in the kernel).
    static constexpr int kNoDescriptor = -2;
    virtual int accept(Ipv4Address& peer, uint16_t& peerPort) = 0;
};

// Points at which the packet dump can show a packet.
enum class DumpPoint {
    etherin, etherout, arpin, arpout, ipv4in, ipv4fragin, ipv4out, ipv4fragout,
    icmpv4in, icmpv4out, udpin, udpout, tcpin, tcpout, dhcpv4in, dhcpv4out, count
};
const char* dumpPointName(DumpPoint point);
// Bit set of the points named in a ","-separated list; unknown names are ignored.
uint32_t parseDumpPoints(const std::string& list);
// "#<time> <point>:" then 16 bytes a line as offset, hex and printable characters.
void writePacketDump(std::ostream& out, uint64_t time, DumpPoint point, Bytes bytes);

class real_world_interface {
public:
    virtual ~real_world_interface() = default;
    // Milliseconds of the world's clock.
    virtual uint64_t now() = 0;
    virtual void frameToGuest(Bytes frame) = 0;
    virtual void dump(DumpPoint point, Bytes bytes) = 0;
    virtual std::unique_ptr<udp_socket> newUdpSocket(socket_callback_receiver& receiver) = 0;
    // A non-blocking connect; `bufferSize` above 0 sets both socket buffers.
    virtual std::unique_ptr<tcp_socket> newTcpSocket(socket_callback_receiver& receiver, Ipv4Address address,
                                                     uint16_t port, int bufferSize) = 0;
    // A connection a listener accepted.
    virtual std::unique_ptr<tcp_socket> adoptTcpSocket(socket_callback_receiver& receiver, int fd) = 0;
    // Null when the address cannot be bound; `error` tells a failed socket from a failed
    // bind or listen.
    enum ListenError { kNoListenError, kNoSocket, kBindFailed, kListenFailed };
    virtual std::unique_ptr<tcp_listener> newTcpListener(socket_callback_receiver& receiver, Ipv4Address address,
                                                         uint16_t port, ListenError& error) = 0;
    // A receiver without a socket whose deadline the world also keeps.
    virtual void addTimer(socket_callback_receiver& receiver) = 0;
    virtual void removeTimer(socket_callback_receiver& receiver) = 0;
    // False while the world holds as many host sockets as it may: new ones would eat into
    // the descriptors the rest of the process needs.
    virtual bool socketRoom() { return true; }
    // How many host sockets have been closed so far; a consumer waiting for a descriptor
    // tries again when this moves.
    virtual uint64_t socketsReleased() { return 0; }
};

// Raises the process's soft descriptor limit to its hard limit; the soft limit after that.
std::size_t raiseDescriptorLimit();
// The most host sockets a world holds under a descriptor limit: a quarter of the limit (at
// least 64) stays for the terminals, debuggers and files of the rest of the process.
std::size_t hostSocketCap(std::size_t descriptorLimit);

// The host's resolver settings: IPv4 name servers in order, then the search list
// ("search", else "domain").
struct HostResolverSettings {
    std::vector<Ipv4Address> nameServers;
    std::vector<std::string> searchList;
};
HostResolverSettings readHostResolverSettings(const std::string& path);

class pelorun_udp_socket;
class pelorun_tcp_socket;
class pelorun_tcp_listener;

class UserNetWorld : public real_world_interface {
public:
    struct Settings {
        uint32_t dumpPoints = 0;
        std::ostream* dumpStream = nullptr;  // standard output when null
        int wakeFd = -1;                     // the owner's event descriptor that ends a wait
    };
    using FrameOutput = void (*)(void* context, Bytes frame);

    UserNetWorld(Settings settings, FrameOutput output, void* outputContext);
    ~UserNetWorld() override;
    UserNetWorld(const UserNetWorld&) = delete;
    UserNetWorld& operator=(const UserNetWorld&) = delete;

    // Waits for socket activity, the wake-up or the least deadline, then serves every
    // socket that is ready and every receiver whose deadline has come. False on failure.
    bool wait();

    uint64_t now() override;
    void frameToGuest(Bytes frame) override;
    void dump(DumpPoint point, Bytes bytes) override;
    std::unique_ptr<udp_socket> newUdpSocket(socket_callback_receiver& receiver) override;
    std::unique_ptr<tcp_socket> newTcpSocket(socket_callback_receiver& receiver, Ipv4Address address, uint16_t port,
                                             int bufferSize) override;
    std::unique_ptr<tcp_socket> adoptTcpSocket(socket_callback_receiver& receiver, int fd) override;
    std::unique_ptr<tcp_listener> newTcpListener(socket_callback_receiver& receiver, Ipv4Address address, uint16_t port,
                                                 ListenError& error) override;
    void addTimer(socket_callback_receiver& receiver) override;
    void removeTimer(socket_callback_receiver& receiver) override;
    bool socketRoom() override { return sockets_.size() < maxSockets_; }
    uint64_t socketsReleased() override { return released_; }

    std::size_t socketCount() const { return sockets_.size(); }
    // hostSocketCap of the descriptor limit when the world was made.
    std::size_t maxSockets() const { return maxSockets_; }

private:
    friend class pelorun_udp_socket;
    friend class pelorun_tcp_socket;
    friend class pelorun_tcp_listener;
    struct Entry {
        int fd;
        socket_callback_receiver* receiver;
        pelorun_tcp_socket* tcp;  // null for UDP sockets and listeners
    };
    uint64_t addSocket(int fd, socket_callback_receiver& receiver, pelorun_tcp_socket* tcp = nullptr);
    void removeSocket(uint64_t id);
    void serveTimers();

    Settings settings_;
    FrameOutput output_;
    void* outputContext_;
    uint64_t start_ = 0;
    uint64_t clock_ = 0;
    uint64_t nextId_ = 1;
    std::size_t maxSockets_ = 0;
    uint64_t released_ = 0;
    std::map<uint64_t, Entry> sockets_;
    std::map<uint64_t, socket_callback_receiver*> timers_;
    std::vector<struct pollfd> pollFds_;
    std::vector<uint64_t> pollIds_;
    std::vector<short> pollAsked_;
};

}  // namespace kestel::UserNetProxy
