// One TCP socket of the Dexam transport and the framing on its byte stream:
// a u32 little-endian payload length, then the payload.
//
// Client connections block. The server's listener and accepted connections
// are non-blocking: the receiver reassembles frames as bytes come, so a client
// that sends half a frame never holds up the others, and a send that the
// peer's window cannot take at once is queued and finished when the socket
// becomes writable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dexam/comm/message_buffer.h"

namespace veyapi {

class TCPIPConnection {
public:
    // Frames longer than this end the connection instead of being allocated.
    static constexpr uint32_t kMaxFrameLength = 64u * 1024 * 1024;
    // Bytes a slow reader may leave queued before it is disconnected.
    static constexpr size_t kMaxQueuedBytes = 2 * static_cast<size_t>(kMaxFrameLength) + 64;
    static constexpr uint32_t kInitialReceiveBuffer = 512 * 1024;

    ~TCPIPConnection();
    TCPIPConnection(const TCPIPConnection&) = delete;
    TCPIPConnection& operator=(const TCPIPConnection&) = delete;

    // Binds the first free port of [startPort, endPort] on the IPv4 address
    // the host resolver gives for `listenAddress`; null when none is free.
    static std::unique_ptr<TCPIPConnection> createListener(const std::string& listenAddress, int startPort,
                                                           int endPort);
    // A blocking client connection; null on failure.
    static std::unique_ptr<TCPIPConnection> connectTo(const std::string& host, int port);

    // On a listener: the next waiting client, or null when none is waiting or
    // accept failed (`failed` tells which). Each accepted socket takes the
    // next process-wide channel id; the first is 1.
    std::unique_ptr<TCPIPConnection> accept(bool& failed);

    int socket() const { return fd_; }
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    int channelId() const { return channelId_; }
    bool isNonBlocking() const { return nonBlocking_; }

    // Blocking connections: reads one whole frame. The message refers to this
    // connection's receive buffer and stays valid until the next receive.
    bool receiveMessage(MessageBuffer& message);

    enum class ReadResult { Message, Partial, Closed };
    // Non-blocking connections: takes what the socket has towards the current
    // frame; on Message, `message` refers to the receive buffer as above.
    ReadResult readAvailable(MessageBuffer& message);

    // Sends the length and the payload as one frame; frames never interleave.
    // On a non-blocking connection true means whole or queued.
    bool sendMessage(const uint8_t* data, uint32_t length);
    bool sendMessage(const MessageBuffer& message) { return sendMessage(message.data(), message.length()); }

    // The poller this connection asks for writability through, and its tag.
    void attachPoller(int epollFd, uint64_t tag);
    // Called when the socket became writable; false when the connection broke.
    bool flushQueued();

    // Both directions down; the descriptor stays open until destruction so
    // that a poller never sees its number reused while it still watches it.
    void shutdownBoth();

private:
    TCPIPConnection(int fd, int port, std::string host, int channelId, bool nonBlocking);
    ReadResult receiveSome(uint8_t* into, uint32_t count, uint32_t& have);
    bool rawReceive(uint8_t* into, uint32_t count);
    bool rawSend(const uint8_t* data, uint32_t count);
    void wantWritable(bool on);
    ReadResult receiveFrame(uint32_t length, uint32_t& have);
    void trimReceiveBuffer();

    int fd_;
    int port_;
    std::string host_;
    int channelId_;
    bool nonBlocking_;

    std::mutex sendMutex_;
    std::vector<uint8_t> queued_;  // bytes waiting for the socket (non-blocking only)
    size_t queuedSent_ = 0;
    int epollFd_ = -1;
    uint64_t epollTag_ = 0;
    std::atomic<bool> broken_{false};

    std::vector<uint8_t> receiveBuffer_;
    uint8_t header_[4] = {};
    uint32_t headerBytes_ = 0;
    uint32_t frameLength_ = 0;
    uint32_t payloadBytes_ = 0;
};

// True for the host's loopback addresses (127.0.0.0/8, "localhost", "::1").
bool isLoopbackAddress(const std::string& address);

} // namespace veyapi
