/*
 * Checks that plain read and write calls on a bus port become transactions of one private master,
 * built on the first call and reused after it. PlainNode binds its terminal's plain entry points
 * to an adapter, so a call on its caller bus passes through the adapter and comes back to the same
 * terminal as a transaction, where mem, builds and last_attributes show what arrived. The
 * remaining tests build the port without a parent and drive a master through its control port.
 */
#include <gtest/gtest.h>

#include "bus/pvbus_master_port.h"
#include "bus_fixture.h"

using namespace pv;
using namespace bustest;

namespace {

// A node whose plain read/write calls are served through the legacy adapter.
struct PlainNode : FakeTerminal {
    // The base class is constructed first, so pvbus_s exists when the adapter takes its address.
    PlainNode() : FakeTerminal("board.dec"), adapter(&pvbus_s, "pvbus_s", &component) {
        pvbus_s.read.bindMember<&LegacySlaveAdapter::read>(&adapter);
        pvbus_s.write.bindMember<&LegacySlaveAdapter::write>(&adapter);
        pvbus_s.debugRead.bindMember<&LegacySlaveAdapter::debugRead>(&adapter);
        pvbus_s.debugWrite.bindMember<&LegacySlaveAdapter::debugWrite>(&adapter);
        caller.connectTo(&pvbus_s);
    }
    // Declared before adapter, which receives its address: members are destroyed in reverse, so
    // the component outlives the adapter.
    kestel::Component component{"board:dec", nullptr};
    LegacySlaveAdapter adapter;
    Bus caller; // a plain caller joined to the node
    Tx_Result read(ReadTransaction t) { return caller.read(t); }
    Tx_Result write(WriteTransaction t) { return caller.write(t); }
    Tx_Result debugRead(ReadTransaction t) { return caller.debugRead(t); }
    Tx_Result debugWrite(WriteTransaction t) { return caller.debugWrite(t); }
};

TEST(LegacyPort, PlainReadBecomesATransactionThroughOnePrivateMaster) {
    PlainNode node;
    EXPECT_EQ(node.adapter.port(), nullptr); // built on first use

    uint8_t buf[8] = {};
    TransactionPayload p;
    p.data = buf;
    // Two beats of 1 << 2 = 4 bytes fill the 8 bytes of buf, and beat_index must end at 2, one
    // past the last beat.
    p.log2_beat_size = 2;
    p.beats = 2;
    TransactionAttributes a;
    a.flags = attr::Exclusive | attr::Debug | attr::Bit19 | attr::NonSecure;
    a.master_id = 42;
    EXPECT_EQ(node.read(ReadTransaction{0x1000, &p, &a}).code, tx::Success);
    EXPECT_EQ(std::memcmp(buf, &node.mem[0x1000], 8), 0);
    EXPECT_EQ(p.beat_index, 2u);
    EXPECT_EQ(node.builds, 1);
    // Exclusive and the rest pass; debug and bit 19 are cleared for a plain read.
    EXPECT_EQ(node.last_attributes.flags, attr::Exclusive | attr::NonSecure);
    EXPECT_EQ(node.last_attributes.master_id, 42u);

    pvbusmaster_t* port = node.adapter.port();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->master()->getName(), "pvbus_s[0].pvbusmaster");
    EXPECT_EQ(port->master()->getHierarchicalName(), "board.dec.pvbus_s[0].pvbusmaster");
    ASSERT_EQ(node.component.children().size(), 1u); // the parent owns it
    EXPECT_EQ(node.component.children()[0], port->master());

    // Later calls reuse the port and its cached route.
    EXPECT_EQ(node.read(ReadTransaction{0x1004, &p, &a}).code, tx::Success);
    EXPECT_EQ(node.adapter.port(), port);
    EXPECT_EQ(node.builds, 1);
    EXPECT_EQ(node.component.children().size(), 1u);

    uint8_t out[4] = {9, 8, 7, 6};
    TransactionPayload wp;
    wp.data = out;
    wp.log2_beat_size = 2;
    // The attributes still carry bit 19. A debug write keeps Debug but drops bit 19, as the plain
    // read did.
    EXPECT_EQ(node.debugWrite(WriteTransaction{0x2000, &wp, &a}).code, tx::Success);
    EXPECT_EQ(node.last_attributes.flags, attr::Exclusive | attr::NonSecure | attr::Debug);
    EXPECT_EQ(std::memcmp(&node.mem[0x2000], out, 4), 0);
}

TEST(LegacyPort, ResultCodesAndMapChangesPassThrough) {
    PlainNode node;
    uint8_t buf[4];
    TransactionPayload p;
    p.data = buf;
    p.log2_beat_size = 2;
    // A failing result must come back as it is without costing the cached route: builds is still 1
    // after the second read.
    node.result = tx::ExclusiveFailed;
    EXPECT_EQ(node.read(ReadTransaction{0x1000, &p, nullptr}).code, tx::ExclusiveFailed);
    node.result = tx::Success;
    EXPECT_EQ(node.read(ReadTransaction{0x1000, &p, nullptr}).code, tx::Success);
    EXPECT_EQ(node.builds, 1);
    node.announceBusMapChanged(0x1000, 0x1000); // reaches the private master
    // The announced change covers 0x1000 to 0x1FFF, so this read needs a new route and builds goes
    // from 1 to 2.
    EXPECT_EQ(node.read(ReadTransaction{0x1000, &p, nullptr}).code, tx::Success);
    EXPECT_EQ(node.builds, 2);
}

} // namespace

namespace {

TEST(LegacyPort, WithoutParentThePortOwnsItsMaster) {
    FakeTerminal target;
    pvbusmaster_t port;
    // With a null parent there is no path to prefix, so index 3 and name m give m[3].pvbusmaster
    // for both names.
    port.build(3, "m", nullptr);
    port.connectTo(&target.pvbus_s);
    EXPECT_EQ(port.master()->getName(), "m[3].pvbusmaster");
    EXPECT_EQ(port.master()->getHierarchicalName(), "m[3].pvbusmaster");
    uint8_t buf[4];
    EXPECT_EQ(port.access(false, 0x100, 2, buf, 1, false, nullptr).code, tx::Success);
    EXPECT_EQ(std::memcmp(buf, &target.mem[0x100], 4), 0);
}

TEST(LegacyPort, ControlPortReachesTheMaster) {
    FakeTerminal target;
    BusMaster master("board:cpu");
    master.pvbus_m().connectTo(&target.pvbus_s);
    TransactionMasterControl user;
    ASSERT_TRUE(user.connectTo(master.findPort("control")));
    TransactionGenerator* g = user.createTransactionGenerator();
    ASSERT_NE(g, nullptr);
    uint8_t b;
    ASSERT_TRUE(g->read8(0x1000, &b));
    // The hook runs while the next access is at the terminal. The reset lands in the middle of it,
    // so read8 fails where the same read has just succeeded; the control port must still hand out
    // generators afterwards.
    target.during = [&] { user.reset(); }; // a master reset through the port
    EXPECT_FALSE(g->read8(0x1000, &b));
    EXPECT_NE(user.createRandomContextTransactionGenerator(), nullptr);
}

} // namespace
