// The TCP layer of the user-mode stack: towards the guest each connection is a full TCP
// peer; towards the host it owns one host TCP socket and carries the byte stream over it.
// Host-port forwarding listeners open connections from the host side.
#pragma once

#include "host/usernet/usernet_ipv4.h"
#include "host/usernet/usernet_socket_room.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace kestel::UserNetProxy {

class UserNetTcpLayer final : public UserNetIpReceiver {
public:
    UserNetTcpLayer(real_world_interface& world, const UserNetStackSettings& settings,
                    const UserNetAddresses& addresses, UserNetIpLayer& ip, UserNetSocketRoom& room);
    ~UserNetTcpLayer();
    UserNetTcpLayer(const UserNetTcpLayer&) = delete;
    UserNetTcpLayer& operator=(const UserNetTcpLayer&) = delete;

    // A listener on the host address and port whose connections go to the guest address
    // and port. False when it cannot listen there.
    bool openForwarding(Ipv4Address hostAddress, uint16_t hostPort, Ipv4Address guestAddress, uint16_t guestPort,
                        real_world_interface::ListenError& error);

    std::size_t connections() const { return tcpConnections_.size(); }

private:
    class TcpConnection;
    class ForwardListener;
    using TcpKey = std::tuple<Ipv4Address, Ipv4Address, uint32_t, uint32_t>;  // guest, remote, ports

    void ipPayloadIn(PacketCursor cursor, Ipv4Address source, Ipv4Address destination) override;
    // One TCP segment to the guest, from `source`:`sourcePort`. A negative window shift
    // leaves the window-scale option out of a SYN.
    void tcpout(Ipv4Address source, uint16_t sourcePort, Ipv4Address destination, uint16_t destinationPort,
                uint32_t sequence, uint32_t acknowledgement, uint8_t flags, uint16_t window, uint16_t urgent,
                Bytes payload, int windowShift);

    real_world_interface& world_;
    const UserNetStackSettings& settings_;
    const UserNetAddresses& addresses_;
    UserNetIpLayer& ip_;
    UserNetSocketRoom& room_;
    std::map<TcpKey, TcpConnection*> tcpConnections_;
    std::vector<std::shared_ptr<ForwardListener>> forwardListeners_;
};

}  // namespace kestel::UserNetProxy
