#include "host/packet_pipe/pkt_virtual_ethernet.h"

#include "host/packet_pipe/pkt_pipe.h"

#include <cstring>

namespace kestel::smsc {

PktVirtualEthernet::PktVirtualEthernet(Listener& listener)
    : listener_(listener), port_(listener.virtualEthernetPort()) {
    if (port_ != nullptr) port_->sendToMaster.bindMember<&PktVirtualEthernet::arrival>(this);
}

PktVirtualEthernet::~PktVirtualEthernet() {
    if (port_ != nullptr) port_->sendToMaster.unbindMember<&PktVirtualEthernet::arrival>(this);
}

void PktVirtualEthernet::setMacAddress(const uint8_t mac[6]) { std::memcpy(mac_, mac, sizeof mac_); }

void PktVirtualEthernet::arrival(EthernetFrame* frame) {
    if (frame == nullptr) return;
    pending_ = frame;
    listener_.frameQueued();  // the controller takes or drops it now
    pending_ = nullptr;       // the frame's bytes end with this call
}

Frame PktVirtualEthernet::take() {
    if (pending_ == nullptr) return {};
    Frame f{std::vector<uint8_t>(pending_->frameData, pending_->frameData + pending_->size), 0};
    pending_ = nullptr;
    return f;
}

bool PktVirtualEthernet::send(const uint8_t* data, uint32_t length) {
    if (port_ == nullptr || !port_->sendToSlave.isConnected()) return true;  // no bridge: nowhere to go
    EthernetFrame frame(data, length);
    port_->sendToSlave(&frame);
    return true;
}

std::unique_ptr<PktInterface> makeHostPacketInterface(const std::string& kind, Listener& listener) {
    if (kind == "pipe") return std::make_unique<PktPipe>(&listener);
    if (kind == "vep") return std::make_unique<PktVirtualEthernet>(listener);
    return nullptr;
}

}  // namespace kestel::smsc
