// The packet interface that is a client of an outside packet server: settings go out as setup
// messages once started, frames both ways as data messages; a receive thread queues what the
// server sends after its welcome.
#pragma once

#include "host/packet_pipe/packet_pipe_protocol.h"
#include "host/packet_pipe/pkt_listener.h"
#include "host/smsc91c111/smsc_packet_interface.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kestel::smsc {

class PktPipe : public PktInterface {
public:
    static constexpr uint16_t kMinPort = 1024;
    static constexpr uint16_t kMaxPort = 65535;
    static constexpr uint16_t kDefaultPort = 4152;
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr std::size_t kRingSize = 128;  // holds at most kRingSize - 1 frames

    explicit PktPipe(Listener* listener, pipe::PipeOutput output = pipe::PipeOutput::standard());
    ~PktPipe() override;

    void setMacAddress(const uint8_t mac[6]) override;
    void setPromiscuous(bool on) override;
    void setReceiveEnable(bool on) override;
    void setAllMulticast(bool on) override;
    void setMulticastTable(const uint8_t table[8]) override;
    // "host:port", ":port", "host:" or "port"; an empty host is 127.0.0.1, an empty port 4152.
    bool open(const std::string& argument, bool promiscuous) override;
    void reset() override { setReceiveEnable(false); }
    bool start() override;
    void stop() override;
    bool send(const uint8_t* data, uint32_t length) override;
    bool hasFrame() const override;
    uint32_t headLength() const override;
    Frame take() override;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    bool running() const { return running_.load(std::memory_order_acquire); }

private:
    void receiveLoop();
    // Handles one message; false ends the connection.
    bool handle(const std::vector<uint8_t>& message);
    void queue(const uint8_t* data, uint32_t length, uint16_t status);
    void sendSetup();
    void discardReceived();

    Listener* listener_;
    pipe::PipeOutput output_;
    std::optional<pipe::SetupRecord> setup_;
    std::array<Frame, kRingSize> ring_;
    std::atomic<std::size_t> read_{0}, write_{0};
    std::string host_ = kDefaultHost;
    uint16_t port_ = kDefaultPort;
    std::unique_ptr<pipe::ClientSock> sock_;
    std::atomic<bool> running_{false};
    bool welcomed_ = false;  // receive thread only
    std::thread receiver_;
};

}  // namespace kestel::smsc
