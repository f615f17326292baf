// Text lines of the stream bypass printer, compared with golden files per format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "trace/component_trace.h"
#include "trace/ostream_bypass_trace_consumer.h"
#include "trace/trace_source.h"

namespace {

using kestel::size_and_pointer;

std::string readGolden(const std::string& name) {
    const char* root = std::getenv("VP_SOURCE_DIR");
    const std::string path = std::string(root ? root : ".") + "/tests/trace/golden/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

enum Mode : uint8_t { MODE_IDLE = 0, MODE_RUN = 1 };

struct Access : trace_source_t<void(uint32_t, uint8_t, const char*, bool, size_and_pointer<16>, int8_t, Mode)> {
    Access() { defineFields(); }
    void defineFields() override {
        setNameIfEmpty("ACCESS");
        declareField("ADDR", "address", kestel::FIELD_UNSIGNED, 4);
        declareField("KIND", TraceFieldDef("kind").addValueName(1, "READ").addValueName(2, "WRITE"),
                     kestel::FIELD_UNSIGNED, 1);
        declareField("WHO", "who", kestel::FIELD_STRING, 0, 32);
        declareField("OK", "ok", kestel::FIELD_BOOL, 1);
        declareField("DATA", "data", kestel::FIELD_UNSIGNED, 0, 16);
        declareField("DELTA", "delta", kestel::FIELD_UNSIGNED, 1);
        declareField("MODE", TraceFieldDef("mode").addValueName(MODE_IDLE, "IDLE").addValueName(MODE_RUN, "RUN"),
                     kestel::FIELD_UNSIGNED, 1);
    }
};

struct Tick : trace_source_t<void()> {
    Tick() { defineFields(); }
    void defineFields() override { setNameIfEmpty("TICK"); }
};

struct Bytes : trace_source_t<void(size_and_pointer<16>, uint64_t)> {
    Bytes() { defineFields(); }
    void defineFields() override {
        setNameIfEmpty("BYTES");
        declareField("RAW", "raw", kestel::FIELD_UNSIGNED, 0, 16);
        declareField("AFTER", "after", kestel::FIELD_UNSIGNED, 8);
    }
};

// One fixed sequence of events, printed under a given format.
std::string printAll(int32_t format) {
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {false, format});
    Access access;
    Tick tick;
    Bytes bytes;
    kestel::ComponentTrace trace;
    kestel::EventSource<uint16_t> listed("LISTED", "");
    listed.addEventFieldType("N", "", kestel::FIELD_UNSIGNED, 2);
    trace.registerSource(&listed);
    for (kestel::EventSourceBase* s : {static_cast<kestel::EventSourceBase*>(&access),
                                       static_cast<kestel::EventSourceBase*>(&tick),
                                       static_cast<kestel::EventSourceBase*>(&bytes),
                                       static_cast<kestel::EventSourceBase*>(&listed)})
        printer->attachSource(s);

    const uint8_t data[3] = {0x01, 0xAB, 0x00};
    const uint8_t big[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    access.fire(0x1F, 1, "core0", true, {3, data}, -1, MODE_RUN);
    access.fire(0, 7, "", false, {0, data}, 5, Mode(9));
    tick.fire();
    tick.fire();
    bytes.fire({20, big}, 0xFEEDull); // the array is cut to its type's capacity
    listed.fire(0x2A);
    return os.str();
}

TEST(TraceBypassPrinter, GoldenLinesPerFormat) {
    const struct {
        int32_t format;
        const char* golden;
    } cases[] = {{0, "bypass_format0.txt"}, {1, "bypass_format1.txt"}, {2, "bypass_format2.txt"}};
    for (const auto& c : cases) EXPECT_EQ(printAll(c.format), readGolden(c.golden)) << "format " << c.format;
}

TEST(TraceBypassPrinter, StreamFormattingIsRestoredAfterEachEvent) {
    std::ostringstream os;
    os << std::uppercase << std::showbase << std::setfill('*');
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {false, 0});
    Access access;
    printer->attachSource(&access);
    const auto flags = os.flags();
    const uint8_t data[1] = {0xC3};
    access.fire(0xAB, 2, "x", true, {1, data}, 3, MODE_IDLE);
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.fill(), '*');
    os << std::setw(4) << 255;
    EXPECT_EQ(os.str(),
              "<UNKNOWN COMPONENT>.ACCESS: ADDR: 0xab KIND: 0x2 WHO: x OK: Y DATA[1]: c3 DELTA: 0x3 MODE: 0x0\n"
              "*255");
}

TEST(TraceBypassPrinter, MoreArgumentsThanFieldsPrintOnlyTheDeclaredOnes) {
    std::ostringstream os;
    auto printer = vanta::newOstreamBypassTraceConsumer(&os, {false, 0});
    kestel::EventSource<uint32_t, uint32_t, const char*> src("TWO", "");
    src.addEventFieldType("A", "", kestel::FIELD_UNSIGNED, 4);
    printer->attachSource(&src);
    src.fire(1, 2, "three");
    EXPECT_EQ(os.str(), "<UNKNOWN COMPONENT>.TWO: A: 0x1\n");

    os.str("");
    kestel::EventSource<const void*> ptr("PTR", "");
    ptr.addEventFieldType("AT", "", kestel::FIELD_UNSIGNED, 8);
    printer->attachSource(&ptr);
    ptr.fire(reinterpret_cast<const void*>(0x1000));
    EXPECT_EQ(os.str(), "<UNKNOWN COMPONENT>.PTR: AT: 0x1000\n");
}

TEST(TraceBypassPrinter, SourcesDetachFromEitherSide) {
    std::ostringstream a, b;
    auto first = vanta::newOstreamBypassTraceConsumer(&a, {true, 1});
    auto second = vanta::newOstreamBypassTraceConsumer(&b, {true, 1});
    kestel::EventSource<uint32_t> moved("MOVED", "");
    moved.addEventFieldType("V", "", kestel::FIELD_UNSIGNED, 4);
    {
        kestel::EventSource0 gone("GONE", "");
        first->attachSource(&gone);
        first->attachSource(&moved);
        second->attachSource(&moved); // the first consumer is told to let go
        gone.fire();
    } // a source destroyed while attached detaches itself
    first.reset();
    moved.fire(3);
    EXPECT_EQ(a.str(), "GONE: \n");
    EXPECT_EQ(b.str(), "MOVED: V: 0x3\n");

    second.reset(); // detaches what is still attached
    EXPECT_EQ(moved.directConsumer(), nullptr);
    EXPECT_EQ(moved.bypassState(), kestel::EventSourceBase::BYPASS_NONE);
    moved.fire(4);
}

TEST(TraceBypassPrinter, WithoutStreamSourcesAttachButDoNotPrint) {
    auto printer = vanta::newOstreamBypassTraceConsumer(nullptr, {false, 0});
    kestel::EventSource<uint32_t> src("S", "");
    src.addEventFieldType("V", "", kestel::FIELD_UNSIGNED, 4);
    printer->attachSource(&src);
    EXPECT_EQ(src.directConsumer(), printer.get());
    EXPECT_EQ(src.bypassState(), kestel::EventSourceBase::BYPASS_NONE);
    src.fire(1);
    printer->attachSourceQuietly(&src);
    EXPECT_EQ(src.bypassState(), kestel::EventSourceBase::BYPASS_CHOSEN);
    src.connectDirectConsumer(nullptr, nullptr, false);
}

TEST(TraceBypassPrinter, CountSetBits) {
    const struct {
        uint32_t mask, bits;
    } cases[] = {{0, 0}, {0xFFFFFFFFu, 32}, {0x80000001u, 2}, {0x00F00F00u, 8}, {0x12345678u, 13}};
    for (const auto& c : cases) EXPECT_EQ(vanta::countSetBits(c.mask), c.bits) << std::hex << c.mask;
}

} // namespace
