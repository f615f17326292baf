// The Dexam server's message bodies and dispatcher against a fake target.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "dexam/comm/call_transport.h"
#include "dexam/server/dexam_codec.h"
#include "dexam/server/dexam_server.h"
#include "logger_test_support.h"
#include "server_fake_target.h"

namespace {

using namespace veyapi;
using servertest::FakeTarget;
using servertest::RecordingChannel;

constexpr uint32_t kVersions[] = {0x20000, 0x30000, 0x60000, 0x70000, 0x70001};

std::string hex(const MessageBuffer& m) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < m.length(); ++i) {
        std::snprintf(b, sizeof b, "%02x", m.data()[i]);
        out += b;
    }
    return out;
}

// Encodes `record`, decodes the bytes and encodes again: both encodings agree.
template <class Record>
std::string roundTrip(const Record& record, uint32_t version) {
    DexamCodec codec(version);
    MessageBuffer first;
    DexamWireWriter w(first, codec);
    write(w, record);
    Record back{};
    DexamWireReader r(first.data(), first.length(), codec);
    read(r, back);
    EXPECT_TRUE(r.ok() && r.atEnd()) << "version " << std::hex << version;
    MessageBuffer second;
    DexamWireWriter w2(second, codec);
    write(w2, back);
    EXPECT_EQ(hex(first), hex(second)) << "version " << std::hex << version;
    return hex(first);
}

struct Samples {
    DexamRegValue_t reg{};
    DexamMemBlockInfo_t block{};
    DexamMemSpaceInfo_t space{};
    DexamTargetFeatures_t features{};
    DexamRegGroup_t group{};
    DexamAddress_t address{};
    DexamParameterValue_t value{};
    DexamBptRequest_t bpt{};
    DexamParameterInfo_t parameter{};
    DexamRegInfo_t regInfo{};
    DexamTargetInfo_t target{};
    DexamExceptionInfo_t exception{};
    DexamCacheInfo cache{};

    Samples() {
        reg.regNumber = 7;
        for (int i = 0; i < 16; ++i) reg.bytes[i] = static_cast<uint8_t>(i + 1);
        reg.offset128 = 0x102;
        reg.isUndefined = 1;
        reg.attribute = 3;
        copyDexamText(block.name, "flash");
        copyDexamText(block.description, "Flash block");
        block.id = 2;
        block.parentID = 1;
        block.startAddr = 0x1'0000'0010ull;
        block.endAddr = 0x1'0000'ffffull;
        block.cyclesToAccess = 3;
        block.readWrite = DEXAM_MEM_ReadWrite;
        block.supportedMultiplesOfMAU[0] = 1;
        block.supportedMultiplesOfMAU[1] = 2;
        block.endianness = 1;
        copyDexamText(space.memSpaceName, "sram");
        copyDexamText(space.description, "SRAM");
        space.memSpaceId = 1;
        space.bitsPerMau = 8;
        space.maxAddress = 0xffff;
        space.nrMemBlocks = 1;
        space.minAddress = 0x10;
        space.isVirtualMemory = 1;
        space.isCache = 1;
        space.endianness = 1;
        space.dwarfMemSpaceId = 4;
        space.canonicalMemoryNumber = 5;
        copyDexamText(features.targetName, "Core");
        copyDexamText(features.targetVersion, "2");
        features.nrBreakpointsAvailable = 4;
        features.nrExecModes = 6;
        features.nPCRegNum = 9;
        features.handledBreakpoints = 1;
        features.nrOfHWThreads = 1;
        copyDexamText(features.canonicalRegisterDescription, "r");
        group.groupID = 3;
        copyDexamText(group.name, "Core");
        group.numRegsInGroup = 2;
        group.isPseudo = 1;
        address.overlay = 1;
        address.location.spaceId = 2;
        address.location.addr = 0x1'2345'6789ull;
        value.parameterID = 5;
        value.dataType = DEXAM_PARAM_INT;
        value.intValue = -2;
        copyDexamText(value.stringValue, "s");
        bpt.address = address;
        bpt.sizeOfAddressRange = 4;
        bpt.enabled = 1;
        copyDexamText(bpt.conditions, "x==1");
        bpt.useFormalCondition = 1;
        bpt.formalCondition.conditionOperator = DEXAM_BPT_COND_EQUALS;
        bpt.formalCondition.comparisonValue = 9;
        bpt.formalCondition.bitwidth = 32;
        bpt.type = DEXAM_BPT_MEMORY;
        bpt.triggerType = DEXAM_BPT_TRIGGER_ON_WRITE;
        parameter.id = 1;
        copyDexamText(parameter.name, "clock");
        parameter.dataType = DEXAM_PARAM_INT;
        copyDexamText(parameter.description, "Clock");
        parameter.minValue = -1;
        parameter.maxValue = 100;
        parameter.defaultValue = 10;
        copyDexamText(regInfo.name, "pc");
        copyDexamText(regInfo.description, "Program counter");
        regInfo.regNumber = 0;
        regInfo.bitsWide = 32;
        regInfo.display = DEXAM_REGTYPE_PC;
        static const char* symbols[] = {"A", "B"};
        regInfo.symbols = {2, symbols};
        regInfo.attribute = 1;
        regInfo.canonicalRegisterNumber = 15;
        target.id = 0;
        copyDexamText(target.targetName, "Core");
        copyDexamText(target.instanceName, "board.cpu0");
        copyDexamText(target.componentType, "Core");
        target.executesSoftware = 1;
        exception.number = 3;
        copyDexamText(exception.name, "IRQ");
        exception.vector = {0, 0x18};
        cache = {32, 128, 4};
    }
};

TEST(DexamCodec, EveryRecordMatchesItsGoldenBytesAtEveryVersionAndReadsBack) {
    const Samples s;
    std::ostringstream out;
    for (uint32_t v : kVersions) {
        out << "version " << std::hex << v << std::dec << "\n";
        out << "reg " << roundTrip(s.reg, v) << "\n";
        out << "memblock " << roundTrip(s.block, v) << "\n";
        out << "memspace " << roundTrip(s.space, v) << "\n";
        out << "features " << roundTrip(s.features, v) << "\n";
        out << "reggroup " << roundTrip(s.group, v) << "\n";
        out << "address " << roundTrip(s.address, v) << "\n";
        out << "paramvalue " << roundTrip(s.value, v) << "\n";
        out << "bpt " << roundTrip(s.bpt, v) << "\n";
        out << "paraminfo " << roundTrip(s.parameter, v) << "\n";
        out << "reginfo " << roundTrip(s.regInfo, v) << "\n";
        out << "targetinfo " << roundTrip(s.target, v) << "\n";
        out << "exception " << roundTrip(s.exception, v) << "\n";
        out << "cache " << roundTrip(s.cache, v) << "\n";
    }
    logtest::expectGolden(out.str(), "codec_matrix.txt");
}

TEST(DexamCodec, LayoutRulesOfTheVersions) {
    const Samples s;
    struct Case {
        uint32_t version;
        std::size_t addressBytes;  // of an address with overlay
        std::size_t nameKept;      // characters of a 2000-character name
    } cases[] = {{0x20000, 12, 63}, {0x30000, 16, 63}, {0x60000, 16, 63}, {0x70000, 16, 1023}, {0x70001, 16, 1023}};
    for (const Case& c : cases) {
        DexamCodec codec(c.version);
        MessageBuffer m;
        DexamWireWriter w(m, codec);
        write(w, s.address);
        EXPECT_EQ(m.length(), c.addressBytes) << std::hex << c.version;

        DexamParameterInfo_t long_{};
        std::string name(2000, 'n');
        copyDexamText(long_.name, name);
        MessageBuffer n;
        DexamWireWriter wn(n, codec);
        wn.name(long_.name, sizeof long_.name);
        EXPECT_EQ(n.length(), c.nameKept + 1) << std::hex << c.version;
        EXPECT_EQ(n.data()[n.length() - 1], 0);
    }
    // Below 0x60000 the features carry 32 bytes of 0xFF at 2.0 and 3.0 only.
    auto featureBytes = [&](uint32_t v) {
        DexamCodec codec(v);
        MessageBuffer m;
        DexamWireWriter w(m, codec);
        write(w, s.features);
        return std::string(reinterpret_cast<const char*>(m.data()), m.length());
    };
    EXPECT_NE(featureBytes(0x20000).find(std::string(32, '\xff')), std::string::npos);
    EXPECT_NE(featureBytes(0x30000).find(std::string(32, '\xff')), std::string::npos);
    EXPECT_EQ(featureBytes(0x60000).find(std::string(32, '\xff')), std::string::npos);
}

TEST(DexamCodec, CallNamesAndVersionTexts) {
    EXPECT_STREQ(DexamCodec::callName(0, 25), "POLM_MEM_READ");
    EXPECT_STREQ(DexamCodec::callName(0, 171), "DexamSimulationFactory_Instantiate");
    EXPECT_STREQ(DexamCodec::callName(0, 50), "Unknown Call");
    EXPECT_STREQ(DexamCodec::callName(1, 5), "DEXAM_CB_ModeChange");
    EXPECT_STREQ(DexamCodec::callName(2, 16), "Unknown Call");
    EXPECT_STREQ(DexamCodec::callName(3, 0), "Unknown Call Type");
    struct Case {
        const char* text;
        bool ok;
        uint32_t version;
    } cases[] = {{"POLM_VERSION 7.1", true, 0x70001}, {"POLM_VERSION 6", true, 0x60000},
                 {"POLM_VERSION 2.0", true, 0x20000}, {"POLM_VERSION 7.65536", false, 0},
                 {"POLM_VERSION 70000.0", false, 0},  {"POLM_VERSION x", false, 0},
                 {"POLM_VERSION ", false, 0}};
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(parseDexamVersionText(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.version) << c.text;
        }
    }
}

TEST(DexamCodec, TheReaderStopsAtTheEndAndAtCaps) {
    DexamCodec codec(0x70001);
    const uint8_t noNul[] = {'a', 'b'};
    DexamWireReader a(noNul, sizeof noNul, codec);
    EXPECT_EQ(a.plainString(), "");
    EXPECT_FALSE(a.ok());
    const uint8_t counted[] = {0xff, 0xff, 0xff, 0xff, 'x'};
    DexamWireReader b(counted, sizeof counted, codec);
    b.counted();
    EXPECT_FALSE(b.ok());
    const uint8_t many[] = {0x01, 0x00, 0x01, 0x00};  // 65537 records
    DexamWireReader c(many, sizeof many, codec);
    c.count();
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.u32(), 0u);  // reads after a failure give zeros
}

// ---------------------------------------------------------------- dispatcher

using Wrapper = servertest::FakeWrapper;

class DexamServerTest : public ::testing::Test {
protected:
    FakeTarget target;
    Wrapper wrapper{&target};
    DexamCallSender sender{200};
    DexamCallReceiver receiver;
    DexamServer server{sender, &wrapper};
    std::shared_ptr<RecordingChannel> a = std::make_shared<RecordingChannel>();
    std::shared_ptr<RecordingChannel> b = std::make_shared<RecordingChannel>();

    void SetUp() override { ASSERT_EQ(server.attach(), DEXAM_STATUS_OK); }

    // Sends request `id` with `body` on `channel`; the reply's bytes after [0, id], or "none".
    std::string call(RecordingChannel& channel, uint32_t id, const std::vector<uint8_t>& body = {}) {
        MessageBuffer m;
        m.writeU32(id);
        if (!body.empty()) m.writeBytes(body.data(), static_cast<uint32_t>(body.size()));
        m.setCursor(0);
        DexamRequest request{m, &channel, false, 0};
        const std::size_t before = channel.sent.size();
        server.handleRequest(request, &receiver);
        if (channel.sent.size() == before) return "none";
        const std::vector<uint8_t>& reply = channel.sent.back();
        EXPECT_GE(reply.size(), 8u);
        EXPECT_EQ(getU32(reply.data()), 0u);
        EXPECT_EQ(getU32(reply.data() + 4), id);
        return std::string(reply.begin() + 8, reply.end());
    }
    static uint32_t lastWord(const std::string& s) {
        return s.size() >= 4 ? getU32(reinterpret_cast<const uint8_t*>(s.data() + s.size() - 4)) : 0xDEAD;
    }
    static std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
        std::vector<uint8_t> out;
        for (uint32_t v : values)
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return out;
    }
};

TEST_F(DexamServerTest, EveryCallOfTheTableAnswers) {
    // Zero bytes are a valid body for every call at 2.0 (a parameter value
    // takes no bytes there). Shutdown and release answer nothing; the cache
    // calls answer nothing when the target has no cache information.
    const std::vector<uint8_t> zeros(512, 0);
    for (uint32_t id = 0; id <= 171; ++id) {
        const std::string reply = call(*a, id, zeros);
        if (id == 161 || id == 165 || id == 99 || id == 100) {
            EXPECT_EQ(reply, "none") << id;
            continue;
        }
        ASSERT_NE(reply, "none") << id;
        const bool known = std::string(DexamCodec::callName(0, id)) != "Unknown Call";
        if (!known) {
            EXPECT_EQ(lastWord(reply), DEXAM_STATUS_UnknownCommand) << id;
        }
    }
}

TEST_F(DexamServerTest, RequestsReachTheTargetAndResultsComeBack) {
    // Memory write and read at 2.0.
    std::vector<uint8_t> write = words({0, 0, 0x10, 4, 1});
    write.insert(write.end(), {0xA5, 0x5A, 1, 2});
    write.resize(write.size() + 4, 0);  // doSideEffects, a u32 before 0x60000
    EXPECT_EQ(call(*a, 24, write), std::string("\x04\0\0\0\0\0\0\0", 8));
    std::vector<uint8_t> readBody = words({0, 0, 0x10, 4, 1, 0});
    EXPECT_EQ(call(*a, 25, readBody), std::string("\x04\0\0\0\xA5\x5A\x01\x02\0\0\0\0", 12));

    // A breakpoint set travels back through the list and read calls.
    std::vector<uint8_t> bpt = words({0, 0, 0x40, 1});
    bpt.resize(bpt.size() + 256, 0);
    const std::string set = call(*a, 8, bpt);
    EXPECT_EQ(set.substr(0, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(target.breakpoints.at(1).address.location.addr, 0x40u);
    const std::string list = call(*a, 7, words({0, 8}));
    EXPECT_EQ(getU32(reinterpret_cast<const uint8_t*>(list.data())), 1u);
    EXPECT_EQ(lastWord(list), 0u);

    // Register read gives the values; modes set and read.
    std::vector<uint8_t> reg = words({1, 1});
    reg.resize(reg.size() + 16 + 1, 0);  // bytes, isUndefined is absent at 2.0 (offset too)
    reg.resize(4 + 4 + 16);
    reg.push_back(0);  // doSideEffects
    const std::string regs = call(*a, 31, reg);
    EXPECT_EQ(regs.substr(0, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(static_cast<uint8_t>(regs[8]), 0x2A);
    call(*a, 13, words({1}));
    EXPECT_EQ(call(*a, 14), std::string("\x01\0\0\0\0\0\0\0", 8));
}

// One call of a table: what it shows, its id and its arguments.
struct CallCase {
    const char* what;
    uint32_t id;
    std::vector<uint8_t> body;
};

TEST_F(DexamServerTest, MalformedRequestsAreRefusedWithoutReachingTheTarget) {
    const CallCase cases[] = {
        {"truncated register read", 31, words({2, 0})},
        {"memory read, units × size overflows", 25, words({0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0})},
        {"memory read past the reply cap", 25, words({0, 0, 0, 0x01000000, 0x10, 0})},
        {"memory write with less data than announced", 24, words({0, 0, 0, 100, 1, 0})},
        {"register write count past the cap", 30, words({0x00100000})},
        {"truncated breakpoint", 8, words({0, 0})},
        {"bypass command past the frame", 6, words({0x7FFFFFFF})},
        {"semihosting input count past the frame", 105, words({0, 1000})},
    };
    for (const CallCase& c : cases) {
        target.calls = 0;
        const std::string reply = call(*a, c.id, c.body);
        EXPECT_EQ(reply, std::string("\x03\0\0\0", 4)) << c.what;
        EXPECT_EQ(target.calls, 0) << c.what;
    }
    EXPECT_EQ(lastWord(call(*a, 14)), 0u);  // the connection lives on
}

// Calls that are never answered stay unanswered when malformed: their client
// reads no reply, so a refusal would be taken for the next call's answer.
TEST_F(DexamServerTest, MalformedCallsWithoutAReplyGetNone) {
    const CallCase cases[] = {
        {"shutdown without its flag", 161, {}},
        {"shutdown with a cut flag", 161, {1, 0}},
        {"simulation release without its handle", 165, {}},
        {"simulation release without its flag", 165, words({7})},
    };
    for (const CallCase& c : cases) EXPECT_EQ(call(*a, c.id, c.body), "none") << c.what;
    EXPECT_EQ(lastWord(call(*a, 14)), 0u);  // the connection lives on
}

TEST_F(DexamServerTest, AListAskedForMoreThanTheCapAnswersTheEntriesThere) {
    for (uint32_t desired : {0xFFFFFFFFu, 0x00010001u, 1u}) {
        target.calls = 0;
        const std::string reply = call(*a, 22, words({0, desired}));
        EXPECT_EQ(reply.substr(0, 4), std::string("\x01\0\0\0", 4)) << desired;  // the one space there is
        EXPECT_EQ(lastWord(reply), 0u) << desired;
        EXPECT_EQ(target.calls, 1) << desired;
    }
}

TEST_F(DexamServerTest, CallbacksReachOnlyTheClientsThatAskedForThem) {
    std::vector<uint8_t> flags(14, 0);
    flags[DEXAM_CB_ModeChange] = 1;
    EXPECT_EQ(call(*a, 4, flags), std::string("\0\0\0\0", 4));
    call(*b, 14);
    const std::size_t aBefore = a->sent.size();
    const std::size_t bBefore = b->sent.size();
    call(*b, 17);  // continue: the target reports the change of mode
    ASSERT_EQ(a->sent.size(), aBefore + 1);
    EXPECT_EQ(a->sent.back(), (std::vector<uint8_t>{1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b->sent.size(), bBefore + 1);  // its reply only

    call(*a, 5);  // removed: its reply, then nothing more
    call(*b, 18);
    EXPECT_EQ(a->sent.size(), aBefore + 2);

    // A client that left gets nothing.
    call(*a, 4, flags);
    server.connectionClosed(a.get());
    call(*b, 17);
    EXPECT_EQ(a->sent.size(), aBefore + 3);
}

TEST_F(DexamServerTest, TheVersionIsKeptPerConnection) {
    std::vector<uint8_t> command = words({16});
    const std::string text = "POLM_VERSION 7.1";
    command.insert(command.end(), text.begin(), text.end());
    const std::vector<uint8_t> max = words({0});
    command.insert(command.end(), max.begin(), max.end());
    EXPECT_EQ(call(*a, 6, command), std::string(8, '\0'));
    EXPECT_EQ(a->version, 0x70001u);
    EXPECT_EQ(b->version, 0x20000u);
    EXPECT_EQ(wrapper.version, 0x70001u);

    auto features = [&](uint32_t v) {
        FakeTarget t;
        DexamTargetFeatures_t f{};
        t.DexamXfaceGetFeatures(&f);
        DexamCodec codec(v);
        MessageBuffer m;
        DexamWireWriter w(m, codec);
        veyapi::write(w, f);
        w.u32(0);
        return std::string(reinterpret_cast<const char*>(m.data()), m.length());
    };
    EXPECT_EQ(call(*b, 2), features(0x20000));
    // Version 7.1 replies carry the sequence prefix of their request.
    MessageBuffer m;
    m.writeU32(2);
    m.setCursor(0);
    DexamRequest request{m, a.get(), true, 42};
    server.handleRequest(request, &receiver);
    const std::vector<uint8_t>& reply = a->sent.back();
    ASSERT_GE(reply.size(), 16u);
    EXPECT_EQ(getU32(reply.data()), 3u);
    EXPECT_EQ(getU32(reply.data() + 4), 42u);
    EXPECT_EQ(std::string(reply.begin() + 16, reply.end()), features(0x70001));

    // A version that does not fit is refused and the old one stays.
    std::vector<uint8_t> bad = words({20});
    const std::string badText = "POLM_VERSION 7.70000";
    bad.insert(bad.end(), badText.begin(), badText.end());
    bad.insert(bad.end(), max.begin(), max.end());
    EXPECT_EQ(lastWord(call(*b, 6, bad)), DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(b->version, 0x20000u);
}

} // namespace

namespace {

using namespace veyapi;
using servertest::RecordingChannel;

class FakeBroker : public DexamBroker, public DexamSimulation {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override {}
    DexamReturn_t GetSimulationFactories(uint32_t, uint32_t, DexamSimulationFactory**, uint32_t* actual) override {
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t GetSimulationInfos(uint32_t, uint32_t, DexamSimulationInfo_t*, uint32_t* actual) override {
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    DexamSimulation* SelectSimulation(uint32_t index, DexamErrorCallback*, DexamSimulationCallback* callback,
                                      const uint8_t*) override {
        simulationCallback = callback;
        return index == 0 ? this : nullptr;
    }
    void Release(bool) override { ++releases; }
    void AddSimulationCallback(DexamSimulationCallback*) override {}
    void RemoveSimulationCallback(DexamSimulationCallback*) override {}
    DexamReturn_t GetTargetInfos(uint32_t start, uint32_t, DexamTargetInfo_t* infos, uint32_t* actual) override {
        *actual = 0;
        if (start > 0) return DEXAM_STATUS_IllegalArgument;
        infos[0] = DexamTargetInfo_t{};
        copyDexamText(infos[0].instanceName, "cpu");
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
    Dexam* GetTarget(uint32_t) override { return nullptr; }
    void AddErrorCallback(DexamErrorCallback*) override {}

    DexamSimulationCallback* simulationCallback = nullptr;
    int releases = 0;
};

std::vector<uint8_t> le(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// One request from `channel`; the reply's words after the call id (none when no reply came).
std::vector<uint32_t> callOn(DexamServer& server, RecordingChannel& channel, uint32_t id, std::vector<uint8_t> body) {
    DexamCallReceiver receiver;
    MessageBuffer m;
    m.writeU32(id);
    m.writeBytes(body.data(), static_cast<uint32_t>(body.size()));
    m.setCursor(0);
    DexamRequest request{m, &channel, false, 0};
    const std::size_t before = channel.sent.size();
    server.handleRequest(request, &receiver);
    if (channel.sent.size() == before) return {};
    std::vector<uint32_t> words;
    const auto& reply = channel.sent.back();
    for (std::size_t i = 8; i + 4 <= reply.size(); i += 4) words.push_back(getU32(reply.data() + i));
    return words;
}

// Select: index, two client addresses (4 bytes at 2.0), three enable bytes.
std::vector<uint8_t> selectFirstSimulation() {
    std::vector<uint8_t> select = le({0, 0xDEAD, 0xBEEF});
    select.insert(select.end(), {1, 1, 1});
    return select;
}

TEST(DexamBrokerServer, SimulationHandlesAreIdsCheckedAgainstTheTable) {
    FakeBroker broker;
    DexamCallSender sender(200);
    DexamServer server(sender, nullptr, &broker);
    auto channel = std::make_shared<RecordingChannel>();
    auto call = [&](uint32_t id, std::vector<uint8_t> body) { return callOn(server, *channel, id, std::move(body)); };
    const auto selected = call(163, selectFirstSimulation());
    ASSERT_EQ(selected.size(), 1u);
    const uint32_t handle = selected[0];
    EXPECT_NE(handle, 0u);
    EXPECT_LT(handle, 0x10000u);  // an id, not an address

    EXPECT_EQ(call(164, le({handle, 0, 4})).at(0), DEXAM_STATUS_OK);
    EXPECT_EQ(call(164, le({handle, 0, 4})).at(1), 1u);
    const auto forged = call(164, le({handle + 7, 0, 4}));
    EXPECT_EQ(forged, (std::vector<uint32_t>{DEXAM_STATUS_GeneralError, 0}));

    // The simulation's callbacks reach the client that selected it.
    ASSERT_NE(broker.simulationCallback, nullptr);
    broker.simulationCallback->simShutdown();
    EXPECT_EQ(channel->sent.back(), (std::vector<uint8_t>{1, 0, 0, 0, 168, 0, 0, 0}));

    // Released once; the handle is gone afterwards.
    std::vector<uint8_t> release = le({handle});
    release.push_back(0);
    EXPECT_TRUE(call(165, release).empty());
    EXPECT_EQ(broker.releases, 1);
    EXPECT_TRUE(call(165, release).empty());
    EXPECT_EQ(broker.releases, 1);
    EXPECT_EQ(call(164, le({handle, 0, 4})).at(0), DEXAM_STATUS_GeneralError);
    // Target calls have no target on the broker channel.
    EXPECT_EQ(call(14, {}), (std::vector<uint32_t>{DEXAM_STATUS_UnknownCommand}));
}

// A closed client's selection goes with it: its handle lives while another client holds it,
// and the simulation's callbacks no longer reach the client that left.
TEST(DexamBrokerServer, AClosedClientLetsGoOfItsSelection) {
    FakeBroker broker;
    DexamCallSender sender(200);
    DexamServer server(sender, nullptr, &broker);
    auto first = std::make_shared<RecordingChannel>();
    auto second = std::make_shared<RecordingChannel>();
    const uint32_t handle = callOn(server, *first, 163, selectFirstSimulation()).at(0);
    ASSERT_EQ(callOn(server, *second, 163, selectFirstSimulation()).at(0), handle);
    ASSERT_EQ(server.clientCount(), 2u);

    server.connectionClosed(first.get());
    EXPECT_EQ(server.clientCount(), 1u);
    EXPECT_EQ(callOn(server, *second, 164, le({handle, 0, 4})).at(0), DEXAM_STATUS_OK) << "still held";
    const std::size_t firstSeen = first->sent.size();
    broker.simulationCallback->simShutdown();
    EXPECT_EQ(first->sent.size(), firstSeen);
    EXPECT_EQ(second->sent.back(), (std::vector<uint8_t>{1, 0, 0, 0, 168, 0, 0, 0}));

    server.connectionClosed(second.get());
    EXPECT_EQ(server.clientCount(), 0u);
    auto third = std::make_shared<RecordingChannel>();
    EXPECT_EQ(callOn(server, *third, 164, le({handle, 0, 4})).at(0), DEXAM_STATUS_GeneralError) << "released";
}

} // namespace
