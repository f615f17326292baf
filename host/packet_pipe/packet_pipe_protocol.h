// The packet pipe: Ethernet frames between the controller and an outside packet server over one
// TCP connection, as 'S'-framed messages (little-endian lengths, at most 2048 bytes each).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestel::pipe {

constexpr uint8_t kMagic = 'S';
enum MessageType : uint8_t { kClientSetup = 1, kServerWelcome = 2, kData = 3, kClose = 4 };
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kMaxMessage = 2048;
constexpr std::size_t kSetupSize = 28;
constexpr std::size_t kWelcomeRead = 12;    // payload bytes of a welcome the client reads
constexpr std::size_t kStatusSize = 2;      // ahead of the frame in a data message
constexpr std::size_t kMaxFrame = kMaxMessage - kHeaderSize - kStatusSize;

struct ClientSetupSizeError : std::logic_error {
    ClientSetupSizeError() : std::logic_error("client setup record size is not 28") {}
};
struct SocketNotOpenError : std::logic_error {
    SocketNotOpenError() : std::logic_error("packet pipe socket not open") {}
};

// The client's settings as the server receives them.
struct SetupRecord {
    uint32_t version = 1;
    uint32_t size = kSetupSize;
    uint8_t promiscuousOff = 0;
    uint8_t receiveEnable = 1;
    uint8_t allMulticast = 0;
    std::array<uint8_t, 8> multicastTable{};
    std::array<uint8_t, 6> mac{};
};

// Whole messages, header included.
std::vector<uint8_t> setupMessage(const SetupRecord& record);  // throws ClientSetupSizeError
std::vector<uint8_t> dataMessage(const uint8_t* frame, uint32_t length, uint16_t status = 0);

// Where the pipe's texts go: the reader's to standard output, the socket's to standard error.
struct PipeOutput {
    std::function<void(const std::string&)> out;
    std::function<void(const std::string&)> err;
    static PipeOutput standard();
};

// A TCP client whose receive waits can be ended from another thread.
class ClientSock {
public:
    static constexpr int kWaitMs = 100;  // bound of one receive wait, so a stop is seen soon

    ClientSock(std::string host, uint16_t port, PipeOutput output = PipeOutput::standard());
    ~ClientSock();
    ClientSock(const ClientSock&) = delete;
    ClientSock& operator=(const ClientSock&) = delete;

    bool initialise() { return true; }  // nothing to start on this host
    bool connect();
    void turnOffNagle();
    // Every byte, or false (reported once per connection).
    bool sendAll(const std::vector<uint8_t>& message);
    // Up to size bytes; 0 or less: closed, failed or stopped.
    long receive(uint8_t* buffer, std::size_t size);
    // Ends waits in receive (any thread); the socket closes when the receiver is done.
    void stop();
    void close();
    bool connected() const { return fd_ >= 0 && connected_; }
    uint16_t port() const { return port_; }
    const PipeOutput& output() const { return output_; }

private:
    std::string host_;
    uint16_t port_;
    int fd_ = -1;
    bool connected_ = false;
    bool sendFailed_ = false;
    std::atomic<bool> stop_{false};
    PipeOutput output_;
};

// Reads whole messages from a client socket.
class InternalPacketStream {
public:
    explicit InternalPacketStream(ClientSock& sock) : sock_(sock) {}
    // One message, header included; false (with its text) on a close or a length over 2048.
    bool read(std::vector<uint8_t>& message);

private:
    bool fill(uint8_t* to, std::size_t count);
    ClientSock& sock_;
};

}  // namespace kestel::pipe
