// The packet interface over the controller's port to a host bridge: a frame from the bridge is
// pending only during its arrival call, in which the controller takes it or drops it.
#pragma once

#include "host/packet_pipe/pkt_listener.h"
#include "host/smsc91c111/smsc_packet_interface.h"

namespace kestel::smsc {

// Opening, starting, stopping, reset and the multicast settings do nothing, as without a network.
class PktVirtualEthernet : public PktNone {
public:
    explicit PktVirtualEthernet(Listener& listener);
    ~PktVirtualEthernet() override;

    void setMacAddress(const uint8_t mac[6]) override;
    void setPromiscuous(bool on) override { promiscuous_ = on; }
    void setReceiveEnable(bool on) override { receiveEnable_ = on; }
    bool send(const uint8_t* data, uint32_t length) override;
    bool hasFrame() const override { return pending_ != nullptr; }
    uint32_t headLength() const override { return pending_ ? pending_->size : 0; }
    Frame take() override;

    // The port's receive behaviour.
    void arrival(EthernetFrame* frame);

private:
    Listener& listener_;
    VirtualEthernet* port_;
    uint8_t mac_[6] = {};
    bool promiscuous_ = false;
    bool receiveEnable_ = false;
    EthernetFrame* pending_ = nullptr;
};

// The interface of a kind for the controller's selection: "pipe" or "vep"; null for any other.
std::unique_ptr<PktInterface> makeHostPacketInterface(const std::string& kind, Listener& listener);

}  // namespace kestel::smsc
