// The bus logger: absent from routes while nobody listens, golden traces of
// accesses and snoops, and switching itself in and out.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "bus/ace_snoop_request.h"
#include "bus/bus_logger.h"
#include "bus_fixture.h"
#include "trace/ostream_bypass_trace_consumer.h"

using namespace pv;

namespace {

// A memory that narrows each route to its page, puts itself first in it,
// and answers with a set result and latency.
struct Memory : Channel<AccessRead>::Handler, Channel<AccessWrite>::Handler {
    Memory() {
        for (std::size_t i = 0; i < sizeof mem; ++i) mem[i] = static_cast<uint8_t>(i);
        pvbus_s.doReadAccess.bindMember<&Memory::build<AccessRead>>(this);
        pvbus_s.doWriteAccess.bindMember<&Memory::build<AccessWrite>>(this);
    }
    template <class A>
    Tx_Result build(DownstreamRequest<A>* r) {
        ++builds;
        const uint64_t page = r->address & ~uint64_t(0xFFF);
        r->channel->narrow(page, page | 0xFFF, page, page | 0xFFF);
        r->channel->addHandler(this);
        return serve(r, std::is_same_v<A, AccessWrite>);
    }
    Tx_Result access(DownstreamRequest<AccessRead>* r, bool) override { return serve(r, false); }
    Tx_Result access(DownstreamRequest<AccessWrite>* r, bool) override { return serve(r, true); }
    template <class A>
    Tx_Result serve(DownstreamRequest<A>* r, bool write) {
        ++accesses;
        TransactionPayload* p = r->payload;
        p->latency += latency;
        const uint64_t n = p->totalBytes();
        const uint64_t at = r->address % (sizeof mem - 64);
        if (p->data && n <= 64) {
            if (write) std::memcpy(mem + at, p->data, n);
            else std::memcpy(p->data, mem + at, n);
        }
        return Tx_Result(result);
    }
    Bus pvbus_s;
    uint8_t mem[0x4000];
    uint32_t result = tx::Success;
    uint64_t latency = 0;
    int builds = 0, accesses = 0;
};

// The side above the logger: answers snoops as a cache would.
struct Cache {
    Cache() { port.aceSnoopRequest.bindMember<&Cache::snoop>(this); port.debugACESnoopRequest.bindMember<&Cache::snoop>(this); }
    void snoop(ACE::SnoopRequest* r) {
        ++snoops;
        r->response = answer;
    }
    Bus port;
    uint8_t answer = 0;
    int snoops = 0;
};

struct LoggerRig {
    explicit LoggerRig(const kestel::Params& params = {})
        : master("top.cpu.pvbusmaster"), logger("top.logger", nullptr, params) {
        BusMapSingleton::instance().forgetTopology();
        master.pvbus_m().connectTo(&logger.pvbus_s());
        logger.pvbus_m().connectTo(&memory.pvbus_s);
        rc = master.createRandomContextTransactionGenerator();
    }
    Tx_Result access(bool write, uint64_t address, int32_t log2, uint32_t beats = 1, uint32_t flags = 0,
                     uint8_t* data = nullptr) {
        TransactionAttributes a;
        a.flags = flags;
        a.master_id = 3;
        a.extension = 0xA5;
        uint8_t local[64] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        AccessDescriptor d;
        d.log2_beat_size = log2;
        d.beats = beats;
        d.data = data ? data : local;
        return write ? rc->write(a, nullptr, address, &d) : rc->read(a, nullptr, address, &d);
    }
    void attachAll(vanta::OstreamBypassTraceConsumer& printer) {
        for (kestel::EventSourceBase* s : {static_cast<kestel::EventSourceBase*>(&logger.read_access_start),
                                           static_cast<kestel::EventSourceBase*>(&logger.read_access),
                                           static_cast<kestel::EventSourceBase*>(&logger.write_access_start),
                                           static_cast<kestel::EventSourceBase*>(&logger.write_access)})
            printer.attachSource(s);
        logger.updateLogging();
    }
    Memory memory;
    BusMaster master;
    PVBusLogger logger;
    RandomContextTransactionGenerator* rc = nullptr;
};

void count(void* u, const Sylt::v1::EventClass*, const void*) { ++*static_cast<int*>(u); }

} // namespace

TEST(BusLogger, WhileNobodyListensTheLoggerIsOffTheRoute) {
    LoggerRig rig;
    EXPECT_EQ(rig.access(false, 0x1000, 2).code, tx::Success);
    EXPECT_EQ(rig.access(false, 0x1004, 2).code, tx::Success);
    EXPECT_FALSE(rig.logger.loggingActive());
    EXPECT_EQ(rig.logger.mapper().handlerCount(), 0u);
    EXPECT_EQ(rig.memory.builds, 1) << "the second access took the cached route";
}

TEST(BusLogger, GoldenAccessTrace) {
    LoggerRig rig;
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
    rig.attachAll(*printer);
    ASSERT_TRUE(rig.logger.loggingActive());
    rig.access(false, 0x1010, 2);                           // OK
    rig.access(true, 0x1020, 3);                            // a write carries its data in both events
    rig.access(false, 0x1030, 2, 1, attr::Exclusive);       // EXOKAY
    rig.memory.result = tx::Error;
    rig.memory.latency = 25;
    rig.access(false, 0x1040, 1);                           // SLVERR with its latency
    rig.memory.result = tx::NotSupported;
    rig.memory.latency = 0;
    rig.access(false, 0x1050, 0);                           // DECERR
    rig.memory.result = tx::ExclusiveFailed;
    rig.access(false, 0x1060, 0, 1, attr::Exclusive);       // an unsatisfied exclusive is OK
    rig.memory.result = tx::Success;
    rig.access(false, 0x1070, 0, 2);                        // two beats
    rig.access(false, 0x1080, 2, 0);                        // no beats: performed, not traced
    rig.access(false, 0x1090, 2, 1, attr::Debug);           // debug: not traced
    const std::string golden =
        "top.logger.READ_ACCESS_START: PADDR: 0x1010 ACCESS_SIZE: 0x2 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[1]: 00\n"
        "top.logger.READ_ACCESS: PADDR: 0x1010 ACCESS_SIZE: 0x2 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 ACE: "
        "Default RESPONSE: OK USER_FLAGS: 0xa5 LATENCY: 0x0 DATA[4]: 10:11:12:13\n"
        "top.logger.WRITE_ACCESS_START: PADDR: 0x1020 ACCESS_SIZE: 0x3 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[8]: 11:22:33:44:55:66:77:88\n"
        "top.logger.WRITE_ACCESS: PADDR: 0x1020 ACCESS_SIZE: 0x3 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 ACE: "
        "Default RESPONSE: OK USER_FLAGS: 0xa5 LATENCY: 0x0 DATA[8]: 11:22:33:44:55:66:77:88\n"
        "top.logger.READ_ACCESS_START: PADDR: 0x1030 ACCESS_SIZE: 0x2 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x20000 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[1]: 00\n"
        "top.logger.READ_ACCESS: PADDR: 0x1030 ACCESS_SIZE: 0x2 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x20000 ACE: "
        "Default RESPONSE: EXOKAY USER_FLAGS: 0xa5 LATENCY: 0x0 DATA[4]: 30:31:32:33\n"
        "top.logger.READ_ACCESS_START: PADDR: 0x1040 ACCESS_SIZE: 0x1 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[1]: 00\n"
        "top.logger.READ_ACCESS: PADDR: 0x1040 ACCESS_SIZE: 0x1 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 ACE: "
        "Default RESPONSE: SLVERR USER_FLAGS: 0xa5 LATENCY: 0x19 DATA[2]: 40:41\n"
        "top.logger.READ_ACCESS_START: PADDR: 0x1050 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[1]: 00\n"
        "top.logger.READ_ACCESS: PADDR: 0x1050 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x0 ACE: "
        "Default RESPONSE: DECERR USER_FLAGS: 0xa5 LATENCY: 0x0 DATA[1]: 50\n"
        "top.logger.READ_ACCESS_START: PADDR: 0x1060 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x20000 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[1]: 00\n"
        "top.logger.READ_ACCESS: PADDR: 0x1060 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x1 MASTER_ID: 0x3 ATTR: 0x20000 ACE: "
        "Default RESPONSE: OK USER_FLAGS: 0xa5 LATENCY: 0x0 DATA[1]: 60\n"
        "top.logger.READ_ACCESS_START: PADDR: 0x1070 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x2 MASTER_ID: 0x3 ATTR: 0x0 "
        "ACE: Default USER_FLAGS: 0xa5 DATA[1]: 00\n"
        "top.logger.READ_ACCESS: PADDR: 0x1070 ACCESS_SIZE: 0x0 NUMBER_OF_BEATS: 0x2 MASTER_ID: 0x3 ATTR: 0x0 ACE: "
        "Default RESPONSE: OK USER_FLAGS: 0xa5 LATENCY: 0x0 DATA[2]: 70:71\n";
    EXPECT_EQ(os.str(), golden);
    EXPECT_EQ(rig.memory.accesses, 9) << "every access was performed";
}

TEST(BusLogger, TraceDebugShowsDebugAccesses) {
    kestel::Params p;
    p.set("trace_debug", "1");
    LoggerRig rig(p);
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
    rig.attachAll(*printer);
    rig.access(false, 0x1090, 2, 1, attr::Debug);
    EXPECT_NE(os.str().find("READ_ACCESS: PADDR: 0x1090"), std::string::npos) << os.str();
}

TEST(BusLogger, SwitchesItselfInAndOutAsConsumersComeAndGo) {
    LoggerRig rig;
    rig.access(false, 0x1000, 2);
    ASSERT_EQ(rig.memory.builds, 1);
    int events = 0;
    kestel::KestelEventClass* c = rig.logger.read_access.createEventClass(1);
    ASSERT_EQ(c->addCallback(&count, &events), 0u);
    EXPECT_TRUE(rig.logger.loggingActive());
    rig.access(false, 0x1004, 2);
    EXPECT_EQ(rig.memory.builds, 2) << "one bus map change: the route is asked for again";
    EXPECT_EQ(events, 1);
    rig.access(false, 0x1008, 2);
    EXPECT_EQ(events, 2);
    EXPECT_EQ(rig.memory.builds, 2) << "later accesses take the route through the logger";
    EXPECT_EQ(rig.logger.mapper().handlerCount(), 1u);

    // Another consumer of another source changes nothing.
    int starts = 0;
    rig.logger.read_access_start.createEventClass(1)->addCallback(&count, &starts);
    rig.access(false, 0x100C, 2);
    EXPECT_EQ(rig.memory.builds, 2);
    EXPECT_EQ(starts, 1);

    ASSERT_EQ(rig.logger.read_access_start.createEventClass(1) != nullptr, true);
    rig.logger.read_access_start.eventClassAt(0)->removeCallback(&count, &starts);
    c->removeCallback(&count, &events);
    EXPECT_FALSE(rig.logger.loggingActive());
    rig.access(false, 0x1010, 2);
    rig.access(false, 0x1014, 2);
    EXPECT_EQ(events, 3) << "only the access before the consumers left";
    EXPECT_EQ(rig.logger.mapper().handlerCount(), 0u) << "the logger left every route";
    EXPECT_EQ(rig.memory.builds, 3);
}

TEST(BusLogger, SnoopsAreTracedBothWaysOnlyWhenAskedFor) {
    {
        LoggerRig plain;
        EXPECT_EQ(plain.logger.componentTrace().traceSourceByName("SNOOP_REQUEST"), nullptr);
        EXPECT_EQ(plain.logger.componentTrace().traceSourceByName("SNOOP_RESPONSE"), nullptr);
        EXPECT_NE(plain.logger.componentTrace().traceSourceByName("READ_ACCESS"), nullptr);
    }
    kestel::Params p;
    p.set("trace_snoops", "true");
    BusMapSingleton::instance().forgetTopology();
    PVBusLogger logger("top.logger", nullptr, p);
    Cache cache;
    Memory memory;
    cache.port.connectTo(&logger.pvbus_s());
    logger.pvbus_m().connectTo(&memory.pvbus_s);
    ASSERT_NE(logger.componentTrace().traceSourceByName("SNOOP_REQUEST"), nullptr);
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
    printer->attachSource(&logger.snoop_request);
    printer->attachSource(&logger.snoop_response);

    uint8_t line[200];
    for (int i = 0; i < 200; ++i) line[i] = static_cast<uint8_t>(i);
    ACE::SnoopRequest r;
    r.start = (uint64_t(1) << 63) | 0x2000;
    r.end = 0x203F;
    r.ace_operation = ReadShared;
    r.domain = 1;
    r.for_ace_operation = ReadShared;
    r.data = line;
    cache.answer = 0x1 | 0x8;
    memory.pvbus_s.aceSnoopRequest(&r);
    EXPECT_EQ(cache.snoops, 1) << "passed on upstream";

    ACE::SnoopRequest reversed;
    reversed.start = 0x3000;
    reversed.end = 0x2000;
    reversed.ace_operation = MakeInvalid;
    reversed.for_ace_operation = WriteUnique;
    cache.answer = 0x2;
    memory.pvbus_s.aceSnoopRequest(&reversed);

    ACE::SnoopRequest big = r;
    big.start = 0x4000;
    big.end = 0x40FF; // more than a line: the data is cut to 128 bytes
    cache.answer = 0x1;
    memory.pvbus_s.aceSnoopRequest(&big);
    memory.pvbus_s.debugACESnoopRequest(&big); // debug snoops are passed on, not traced
    EXPECT_EQ(cache.snoops, 4);

    std::string line64;
    for (int i = 0; i < 64; ++i) line64 += (i ? ":" : "") + std::string(1, "0123456789abcdef"[i >> 4]) + "0123456789abcdef"[i & 15];
    std::string line128;
    for (int i = 0; i < 128; ++i) line128 += (i ? ":" : "") + std::string(1, "0123456789abcdef"[i >> 4]) + "0123456789abcdef"[i & 15];
    const std::string golden =
        "top.logger.SNOOP_REQUEST: PADDR: 0x2000 SIZE: 0x40 NS: Y DOMAIN: ish ACE_OPERATION: ReadShared "
        "FOR_ACE_OPERATION: ReadShared\n"
        "top.logger.SNOOP_RESPONSE: PADDR: 0x2000 SIZE: 0x40 NS: Y DOMAIN: ish ACE_OPERATION: ReadShared "
        "FOR_ACE_OPERATION: ReadShared CRRESP_DATA_TRANSFER: Y CRRESP_ERROR: N CRRESP_PASS_DIRTY: N CRRESP_SHARED: Y "
        "CRRESP_WAS_UNIQUE: N DATA[64]: " + line64 + "\n"
        "top.logger.SNOOP_REQUEST: PADDR: 0x3000 SIZE: 0x0 NS: N DOMAIN: nsh ACE_OPERATION: MakeInvalid "
        "FOR_ACE_OPERATION: WriteUnique\n"
        "top.logger.SNOOP_RESPONSE: PADDR: 0x3000 SIZE: 0x0 NS: N DOMAIN: nsh ACE_OPERATION: MakeInvalid "
        "FOR_ACE_OPERATION: WriteUnique CRRESP_DATA_TRANSFER: N CRRESP_ERROR: Y CRRESP_PASS_DIRTY: N CRRESP_SHARED: N "
        "CRRESP_WAS_UNIQUE: N DATA[1]: 00\n"
        "top.logger.SNOOP_REQUEST: PADDR: 0x4000 SIZE: 0x100 NS: N DOMAIN: ish ACE_OPERATION: ReadShared "
        "FOR_ACE_OPERATION: ReadShared\n"
        "top.logger.SNOOP_RESPONSE: PADDR: 0x4000 SIZE: 0x100 NS: N DOMAIN: ish ACE_OPERATION: ReadShared "
        "FOR_ACE_OPERATION: ReadShared CRRESP_DATA_TRANSFER: Y CRRESP_ERROR: N CRRESP_PASS_DIRTY: N CRRESP_SHARED: N "
        "CRRESP_WAS_UNIQUE: N DATA[128]: " + line128 + "\n";
    EXPECT_EQ(os.str(), golden);
}

TEST(BusLogger, APrintingSourceTurnsLoggingOnAtTheFirstRoute) {
    // As with process-wide bypass printing: the sources print before any
    // consumer change was announced, and the very first access is logged.
    LoggerRig rig;
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {true, 1});
    printer->attachSource(&rig.logger.write_access);
    rig.access(true, 0x1000, 0);
    EXPECT_TRUE(rig.logger.loggingActive());
    EXPECT_NE(os.str().find("top.logger.WRITE_ACCESS: PADDR: 0x1000"), std::string::npos) << os.str();
}
