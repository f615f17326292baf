// The virtual subnet's address plan and where its addresses lead on the host.
#include "host/usernet/usernet_addresses.h"

#include <algorithm>

namespace kestel::UserNetProxy {

UserNetAddresses::UserNetAddresses(bool allowHostLoopback) : allowHostLoopback_(allowHostLoopback) {
    setSubnet(0xAC143300, 24);
}

void UserNetAddresses::setSubnet(Ipv4Address address, int prefix) {
    prefix = std::clamp(prefix, 1, 29);
    plan_.mask = ~uint32_t{0} << (32 - prefix);
    plan_.network = address & plan_.mask;
    plan_.broadcast = plan_.network | ~plan_.mask;
    plan_.size = plan_.broadcast - plan_.network + 1;
    plan_.gateway = plan_.broadcast - 1;
    plan_.hostAlias = plan_.broadcast - 2;
    plan_.nextService = plan_.broadcast - 3;
    plan_.poolFirst = plan_.network + 1;
    plan_.poolCount = plan_.size / 2 - 1;
    dnsHost_.clear();
    dnsVirtual_.clear();
    dnsFull_ = false;
}

void UserNetAddresses::addDnsServer(Ipv4Address hostServer) {
    // Service addresses must stay above the pool: a small subnet takes fewer relays.
    if (!dnsVirtual_.empty() && dnsFull_) return;
    dnsHost_.push_back(hostServer);
    if (dnsVirtual_.empty()) {
        dnsVirtual_.push_back(plan_.gateway);
        return;
    }
    dnsVirtual_.push_back(plan_.nextService);
    if (plan_.nextService > plan_.poolFirst + plan_.poolCount) --plan_.nextService;
    else dnsFull_ = true;
}

int UserNetAddresses::classify(Ipv4Address address) const {
    if (address == 0xFFFFFFFF || address == plan_.broadcast) return kBroadcast;
    if (!insideSubnet(address)) return kOutside;
    return address >= plan_.nextService ? kService : kInside;
}

bool UserNetAddresses::dnsAt(std::size_t index, Ipv4Address& address) const {
    if (index >= dnsVirtual_.size()) return false;
    address = dnsVirtual_[index];
    return true;
}

int UserNetAddresses::dnsIndexOf(Ipv4Address virtualAddress) const {
    const auto it = std::find(dnsVirtual_.begin(), dnsVirtual_.end(), virtualAddress);
    return it == dnsVirtual_.end() ? -1 : static_cast<int>(it - dnsVirtual_.begin());
}

// 127.0.0.0/8 and 0.0.0.0/8 reach the host's own services, not the outside.
bool UserNetAddresses::mayReachHost(Ipv4Address address) const {
    return allowHostLoopback_ || ((address >> 24) != 127 && (address >> 24) != 0);
}

bool UserNetAddresses::hostTarget(Ipv4Address destination, uint16_t port, Ipv4Address& target,
                                  bool& nameQuery) const {
    nameQuery = false;
    if (classify(destination) == kBroadcast) return false;
    if (!insideSubnet(destination)) {
        target = destination;
        return mayReachHost(destination);
    }
    if (const int dns = dnsIndexOf(destination); dns >= 0 && port == 53) {
        target = dnsHost_[static_cast<std::size_t>(dns)];
        nameQuery = true;
        return true;
    }
    // The host alias stands for the host itself; it leads to the host's loopback only
    // where that has been allowed.
    target = kHostLoopback;
    return destination == plan_.hostAlias && allowHostLoopback_;
}

}  // namespace kestel::UserNetProxy
