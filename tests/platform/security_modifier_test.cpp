// The security modifier: the security each access leaves with, by the asked-for security,
// the target's IDAU label and the behaviour for the direction of a mismatch; and when kept
// decisions are dropped.
#include "platform/security_modifier/security_modifier.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fabrictest;
using Modifier = Tolv_Brisa_Orvel_Q5_NMS::Component__SecurityModifier;

namespace {

// Places the modifier between a bus master and a recording memory, so that a test can compare the
// attributes a write entered with against those that reached the far side. A write goes from
// master into pvbus_s, through the modifier, out of pvbus_m and into memory.log. The convert
// signal sets the state the modifier decides by, and the irq probe records what the modifier
// drives when it blocks. Each rig drops the topology held by the process-wide bus map before it
// builds, then connects the ports and only after that runs init.
struct ModifierRig {
    explicit ModifierRig(const kestel::Params& params = {}) {
        BusMapSingleton::instance().forgetTopology();
        modifier.reset(static_cast<Modifier*>(kestel::instantiateComponent("SecurityModifier", "top:msc", &sim, params)));
        master.bus.pvbus_m().connectTo(modifier->findPort("pvbus_s"));
        modifier->findPort("pvbus_m")->connectTo(&memory.pvbus_s);
        modifier->findPort("irq")->connectTo(&irq.port);
        convert.connectTo(modifier->findPort("convertToSecure"));
        control(*modifier).init();
    }
    // Writes through the modifier: true when the access arrived, with the attributes it had.
    bool write(uint64_t address, const TransactionAttributes& a, TransactionAttributes* arrived = nullptr) {
        // The log size is taken first, so that the entry of an earlier write cannot pass for this
        // one. A write that returns OK without adding an entry still counts as not arrived.
        const std::size_t before = memory.log.size();
        if (!master.write32(address, a, 0x1234).isOK()) return false;
        if (memory.log.size() == before) return false;
        // Left untouched when the access does not arrive, so callers check the result before they
        // read it.
        if (arrived) *arrived = memory.log.back().attributes;
        return true;
    }

    // Members are destroyed in reverse order, so sim, whose address the modifier was given,
    // outlives it.
    kestel::FakeSimulation sim;
    RecordingMemory memory;
    ContextMaster master;
    std::unique_ptr<Modifier> modifier;
    kestel::Signal convert;
    SignalProbe irq;
};

} // namespace

// Each row runs with the access arriving secure and arriving non-secure, and expects the same
// result from both: the incoming security bit does not decide how the access leaves.
TEST(SecurityModifier, SecurityOnLeavingByStateLabelAndBehaviour) {
    enum Leaves { NonSecure, Secure, Blocked };
    struct Row {
        bool secureState;     // convertToSecure
        bool label;           // target secure by the IDAU
        const char* behaviour; // the behaviour of the mismatch's direction
        Leaves leaves;
    };
    // In the mismatch rows 0 blocks, 1 keeps the security of the state and 2 takes that of the
    // label: state false with label true leaves non-secure under 1 and secure under 2. 4294967296
    // is 2^32, whose low 32 bits are 0, so it blocks.
    const Row rows[] = {
        {false, false, "0", NonSecure}, {false, false, "2", NonSecure},  // match
        {true, true, "0", Secure},      {true, true, "2", Secure},        // match
        {false, true, "0", Blocked},    {false, true, "2", Secure},    {false, true, "1", NonSecure},
        {true, false, "0", Blocked},    {true, false, "2", NonSecure}, {true, false, "1", Secure},
        {true, false, "3", Secure},     {true, false, "-1", Secure},   // other values transmit
        {false, true, "4294967296", Blocked},                           // only the low 32 bits count
    };
    for (const Row& r : rows) {
        for (bool incomingNonSecure : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "state " << r.secureState << ", label " << r.label << ", behaviour "
                                              << r.behaviour << ", arriving non-secure " << incomingNonSecure);
            // The behaviour of the other direction is set to block, so that it cannot be the one applied.
            const char* other = "0";
            ModifierRig rig({{"behaviour_ns_to_s", r.secureState ? other : r.behaviour},
                             {"behaviour_s_to_ns", r.secureState ? r.behaviour : other}});
            if (r.secureState) rig.convert.setValue(kestel::Signal::Set);
            TransactionAttributes in = attrs(incomingNonSecure, true, false, r.label);
            in.extension |= 1;  // another label bit, to be kept
            TransactionAttributes out;
            const bool arrived = rig.write(0x2000, in, &out);
            EXPECT_EQ(arrived, r.leaves != Blocked);
            EXPECT_EQ(sets(rig.irq), r.leaves == Blocked ? 1 : 0);
            if (!arrived) continue;
            EXPECT_EQ(out.isNonSecure(), r.leaves == NonSecure);
            TransactionAttributes expected = in;
            // The non-secure bit is copied from the result because the line above has checked it;
            // the comparison is left to catch a change in the other attributes.
            expected.flags = (in.flags & ~attr::NonSecure) | (out.flags & attr::NonSecure);
            EXPECT_EQ(out, expected) << "only the non-secure bit changes";
        }
    }
}

TEST(SecurityModifier, DefaultsTransmitNonSecure) {
    ModifierRig rig;
    TransactionAttributes out;
    ASSERT_TRUE(rig.write(0x1000, attrs(false, false, false, false), &out));
    EXPECT_TRUE(out.isNonSecure());
    ASSERT_TRUE(rig.write(0x3000, attrs(false, false, false, true), &out));
    EXPECT_TRUE(out.isNonSecure()) << "non-secure to a secure target is transmitted";
}

TEST(SecurityModifier, OnlyAChangeOfTheStateDropsKeptDecisions) {
    ModifierRig rig;
    const TransactionAttributes a = attrs(false, true);
    TransactionAttributes out;
    ASSERT_TRUE(rig.write(0x1000, a, &out));
    // The first write makes the decision for the page. From here a growing build count means that
    // the page was decided again.
    const int kept = rig.memory.builds;
    struct Step {
        kestel::Signal::State state;
        bool dropped;
        bool secure;
    };
    // Only Set makes the state true. Value 2 after Clear is therefore no change, while 7 after Set
    // turns the state false and drops the decision. Over the six steps the count rises by four.
    const Step steps[] = {
        {kestel::Signal::Set, true, true},
        {kestel::Signal::Set, false, true},
        {kestel::Signal::Clear, true, false},
        {static_cast<kestel::Signal::State>(2), false, false},  // not Set: the state stays false
        {kestel::Signal::Set, true, true},
        {static_cast<kestel::Signal::State>(7), true, false},
    };
    int builds = kept;
    for (const Step& s : steps) {
        SCOPED_TRACE(static_cast<int>(s.state));
        rig.convert.setValue(s.state);
        ASSERT_TRUE(rig.write(0x1000, a, &out));
        builds += s.dropped ? 1 : 0;
        EXPECT_EQ(rig.memory.builds, builds);
        EXPECT_EQ(out.isNonSecure(), !s.secure);
    }
}

// After init the state is false although the signal was last driven Set, so it has to be driven
// again to get the secure state back.
TEST(SecurityModifier, ResetKeepsTheStateInitClearsIt) {
    ModifierRig rig;
    TransactionAttributes out;
    rig.convert.setValue(kestel::Signal::Set);
    ASSERT_TRUE(rig.write(0x1000, attrs(true, true), &out));
    control(*rig.modifier).reset(0);
    EXPECT_TRUE(rig.modifier->convertsToSecure());
    control(*rig.modifier).init();
    EXPECT_FALSE(rig.modifier->convertsToSecure());
    ASSERT_TRUE(rig.write(0x1000, attrs(true, true), &out));
    EXPECT_TRUE(out.isNonSecure()) << "the page kept as secure before init is decided again";
}

// The two writes go to different pages, and each refusal drives Set with no Clear in between.
TEST(SecurityModifier, EachBlockedPageRaisesTheInterrupt) {
    ModifierRig rig({{"behaviour_ns_to_s", "0"}});
    const TransactionAttributes toSecure = attrs(true, false, false, true);
    EXPECT_FALSE(rig.write(0x1000, toSecure));
    EXPECT_FALSE(rig.write(0x5000, toSecure));
    EXPECT_EQ(sets(rig.irq), 2);
    EXPECT_EQ(clears(rig.irq), 0);
    EXPECT_TRUE(rig.memory.log.empty());
}
