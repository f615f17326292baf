#include "host/smsc91c111/smsc_packet_interface.h"

#include <cstdio>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

namespace kestel::smsc {

HSIF::HSIF() : iface_(std::make_unique<PktNone>()) {}

void HSIF::select(const std::string& kind, const std::string& argument, bool promiscuous,
                  const InterfaceMaker& maker, const Warn& warn) {
    std::unique_ptr<PktInterface> chosen;
    if (kind != "none" && maker) chosen = maker(kind);
    std::string failure;
    if (kind != "none" && !chosen) {
        failure = "packet interface \"" + kind + "\" is not available";
    } else if (chosen && !chosen->open(argument, promiscuous)) {
        failure = "Unable to initialise packet interface \"" + kind + "\"";
    } else if (chosen && !chosen->start()) {
        failure = "Unable to start packet interface \"" + kind + "\"";
    }
    if (!failure.empty()) {
        // Without this the guest silently runs with no network.
        const std::string text = "Warning: " + failure + "; falling back to no network";
        if (warn) warn(text); else std::fprintf(stderr, "%s\n", text.c_str());
        chosen.reset();
    }
    if (!chosen) {
        chosen = std::make_unique<PktNone>();
        chosen->open("", promiscuous);
        chosen->start();
        kind_ = "none";
    } else {
        kind_ = kind;
    }
    iface_ = std::move(chosen);
}

void HSIF::setReceiveEnable(bool on) {
    rxEnable_ = on;
    iface_->setReceiveEnable(on);
}

void HSIF::reset() {
    rxEnable_ = false;
    iface_->reset();
}

void HSIF::drain() {
    rd_ = wr_ = 0;
    for (auto& f : ring_) f = Frame{};
    while (iface_->hasFrame()) iface_->take();
}

void HSIF::setLoopback(bool on) {
    if (on == loopback_) return;
    loopback_ = on;
    if (on) iface_->setReceiveEnable(false);
    drain();
    if (!on) iface_->setReceiveEnable(rxEnable_);
}

bool HSIF::send(const uint8_t* data, uint32_t length) {
    if (!loopback_) return iface_->send(data, length);
    const size_t next = (wr_ + 1) % kRingSize;
    if (next != rd_) {
        ring_[wr_].data.assign(data, data + length);  // reuses the slot's buffer
        ring_[wr_].status = 0;
        wr_ = next;
    }
    return true;
}

bool HSIF::hasFrame() const { return loopback_ ? rd_ != wr_ : iface_->hasFrame(); }

uint32_t HSIF::headLength() const {
    if (!loopback_) return iface_->headLength();
    return rd_ != wr_ ? static_cast<uint32_t>(ring_[rd_].data.size()) : 0;
}

Frame HSIF::take() {
    if (!loopback_) return iface_->take();
    if (rd_ == wr_) return {};
    Frame f = std::move(ring_[rd_]);
    rd_ = (rd_ + 1) % kRingSize;
    return f;
}

bool getHostMACAddresses(std::vector<std::array<uint8_t, 6>>& out, size_t wanted) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    size_t copied = 0;
    for (ifaddrs* a = list; a && copied < wanted; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        if (a->ifa_flags & IFF_LOOPBACK) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_hatype == ARPHRD_LOOPBACK || ll->sll_halen != 6) continue;
        std::array<uint8_t, 6> mac{};
        for (int i = 0; i < 6; ++i) mac[i] = ll->sll_addr[i];
        out.push_back(mac);
        ++copied;
    }
    freeifaddrs(list);
    return copied > 0;
}

}  // namespace kestel::smsc
