// The generated bus-protocol port against the protocol table and the bus's own port.
#include <gtest/gtest.h>

#include <string>

#include "bus/pvbus_protocol_port.h"

using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

TEST(PVBusProtocolPort, HoldsTheTableRowAndJoinsTheBusPort) {
    const ProtocolInfo* row = findProtocol("PVBus");
    ASSERT_NE(row, nullptr);
    Tolv_Brisa_Orvel_Q5__PVBus port;
    EXPECT_EQ(port.protocolId(), row->nameString);
    // With equal counts, finding each row name in the port below also rules out extra behaviours,
    // as long as the row's names are distinct.
    ASSERT_EQ(port.behaviours().size(), row->behaviours.size());
    for (const BehaviourInfo& b : row->behaviours) {
        kestel::ConnectorBase* connector = port.findBehaviour(b.name);
        ASSERT_NE(connector, nullptr) << b.name;
        ASSERT_NE(connector->asDirectedConnectorBase(), nullptr) << b.name;
        EXPECT_EQ(connector->asDirectedConnectorBase()->role(),
                  b.kind == BehaviourKind::Slave ? kestel::DirectedConnectorBase::Slave
                                                 : kestel::DirectedConnectorBase::Master)
            << b.name;
    }

    // A master's generated port reaches a slave's bus port, and map changes come back.
    struct Slave {
        // Calls are appended rather than overwritten, so the exact comparisons at the end also
        // catch a call that is delivered twice.
        std::string seen;
        pv::Tx_Result read(pv::ReadTransaction tx) {
            seen += "read " + std::to_string(tx.address) + ";";
            return pv::Tx_Result(pv::tx::Success);
        }
    } slave;
    struct Master {
        std::string seen;
        void changed(uint64_t base, uint64_t size) { seen += std::to_string(base) + "+" + std::to_string(size); }
    } master;
    // The handlers sit on opposite ends, the read on the slave's port and the map change on the
    // master's, so one connection has to carry calls both ways.
    pv::Bus slavePort;
    slavePort.read.bindMember<&Slave::read>(&slave);
    port.busMapChanged.bindMember<&Master::changed>(&master);
    // Connecting has to succeed silently: a message on standard output fails the test even when
    // connectTo returns true.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(port.connectTo(&slavePort));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    pv::ReadTransaction tx;
    tx.address = 0x80;
    EXPECT_TRUE(port.getAbstractInterface()->read(tx).isOK());
    slavePort.announceBusMapChanged(0x1000, 0x2000);
    // Both handlers write decimal: address 0x80 shows as 128, and base 0x1000 with size 0x2000 as
    // 4096+8192.
    EXPECT_EQ(slave.seen, "read 128;");
    EXPECT_EQ(master.seen, "4096+8192");
}

} // namespace
