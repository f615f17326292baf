// Records built for event classes: layout, field masks, pending lengths,
// 16-byte fields, string cuts and fields without a maximum.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kestel::size_and_pointer;

struct Capture {
    std::vector<Bytes> records;
    static void call(void* user, const Sylt::v1::EventClass* c, const void* record) {
        const auto* p = static_cast<const uint8_t*>(record);
        static_cast<Capture*>(user)->records.emplace_back(p, p + c->recordLength());
    }
};

template <class T> void put(Bytes& b, T v, size_t n = sizeof(T)) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + n);
}
void putVar(Bytes& b, const void* data, uint16_t len, uint16_t room) {
    put<uint16_t>(b, len);
    const auto* p = static_cast<const uint8_t*>(data);
    b.insert(b.end(), p, p + len);
    b.insert(b.end(), room - len, 0);
}

// ADDR u64 | KIND enum u8 | OK bool | ID u32 | NAME string(max 8) | DATA bytes(max 4) | WIDE 16 bytes | LAST u16
using MixedSig = void(uint64_t, uint8_t, bool, uint32_t, const char*, size_and_pointer<16>, uint64_t, uint64_t,
                      uint16_t);
struct MixedSource : trace_source_t<MixedSig> {
    MixedSource() { defineFields(); }
    void defineFields() override {
        setNameIfEmpty("MIXED");
        setDescription("mixed fields");
        declareField("ADDR", "address", kestel::FIELD_UNSIGNED, 8);
        declareField("KIND", TraceFieldDef("kind").addValueName(1, "WRITE").addValueName(0, "READ"),
                     kestel::FIELD_UNSIGNED, 1);
        declareField("OK", "ok", kestel::FIELD_BOOL, 1);
        declareField("ID", "id", kestel::FIELD_UNSIGNED, 4);
        declareField("NAME", "name", kestel::FIELD_STRING, 0, 8);
        declareField("DATA", "data", kestel::FIELD_UNSIGNED, 0, 4);
        declareField("WIDE", "wide", kestel::FIELD_UNSIGNED, 16);
        declareField("LAST", "last", kestel::FIELD_UNSIGNED, 2);
    }
};

TEST(TraceRecord, MixedFieldsForTwoEventClasses) {
    MixedSource src;
    ASSERT_EQ(src.fieldCount(), 8u);
    EXPECT_EQ(src.fieldByName("KIND")->fieldTypeCode(), kestel::FIELD_ENUM) << "value names make an enumeration";
    EXPECT_STREQ(src.fieldByName("KIND")->enumName(0), "READ");

    kestel::KestelEventClass* all = src.createEventClass(0xFF);
    kestel::KestelEventClass* some = src.createEventClass((1u << 0) | (1u << 4) | (1u << 7));
    EXPECT_EQ(some->eventClassId(), uint16_t(all->eventClassId() + 1));

    // Offsets: fixed fields by size, variable fields after their 16-bit length.
    EXPECT_EQ(all->recordLength(), 50u);
    const uint32_t allOffsets[] = {2, 10, 11, 12, 18, 28, 32, 48};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(all->fieldOffset(i), allOffsets[i]) << i;
    EXPECT_EQ(some->recordLength(), 22u);
    EXPECT_EQ(some->selectedFieldCount(), 3u);
    EXPECT_EQ(some->fieldOffset(1), 12u);
    EXPECT_EQ(some->fieldOffset(3), 0u);
    EXPECT_EQ(some->selectedField(3), nullptr);
    EXPECT_EQ(some->fieldPosition("LAST"), 2u);
    EXPECT_EQ(some->fieldPosition("KIND"), 0xFFFFFFFFu);
    EXPECT_EQ(some->fieldPosition("NOPE"), 0xFFFFFFFFu);

    Capture a, b;
    ASSERT_EQ(all->addCallback(&Capture::call, &a), 0u);
    ASSERT_EQ(some->addCallback(&Capture::call, &b), 0u);

    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    src.fire(0x1122334455667788ull, 1, true, 0xDEADBEEF, "abcdefghijk", {6, data}, 0x0102030405060708ull,
             0x1112131415161718ull, 0xBEEF);

    Bytes wantAll;
    put<uint16_t>(wantAll, all->eventClassId());
    put<uint64_t>(wantAll, 0x1122334455667788ull);
    put<uint8_t>(wantAll, 1);
    put<uint8_t>(wantAll, 1);
    put<uint32_t>(wantAll, 0xDEADBEEF);
    putVar(wantAll, "abcdefg", 8, 8); // cut to max - 1 characters and the terminator
    putVar(wantAll, data, 4, 4);      // pending length capped at the maximum
    put<uint64_t>(wantAll, 0x0102030405060708ull);
    put<uint64_t>(wantAll, 0x1112131415161718ull);
    put<uint16_t>(wantAll, 0xBEEF);
    ASSERT_EQ(a.records.size(), 1u);
    EXPECT_EQ(a.records[0], wantAll);

    Bytes wantSome;
    put<uint16_t>(wantSome, some->eventClassId());
    put<uint64_t>(wantSome, 0x1122334455667788ull);
    putVar(wantSome, "abcdefg", 8, 8);
    put<uint16_t>(wantSome, 0xBEEF);
    ASSERT_EQ(b.records.size(), 1u);
    EXPECT_EQ(b.records[0], wantSome) << "unselected fields take no room";

    // A short string and a zero-length array in the next event.
    a.records.clear();
    src.fire(7, 0, false, 0, "ab", {0, data}, 0, 0, 1);
    ASSERT_EQ(a.records.size(), 1u);
    const uint8_t* r = a.records[0].data();
    uint16_t n;
    std::memcpy(&n, r + all->fieldOffset(4) - 2, 2);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r + all->fieldOffset(4)), "ab");
    std::memcpy(&n, r + all->fieldOffset(5) - 2, 2);
    EXPECT_EQ(n, 0u);
    uint16_t last;
    std::memcpy(&last, r + all->fieldOffset(7), 2);
    EXPECT_EQ(last, 1u);
}

TEST(TraceRecord, FixedLengthStringArgumentFillsItsField) {
    struct RegRead : trace_source_t<void(uint64_t, uint32_t, trace_fixed_length_string<64>)> {
        RegRead() { defineFields(); }
        void defineFields() override {
            setNameIfEmpty("PPU_RegRead");
            declareField("REG_OFFSET", "The address of the register read.", kestel::FIELD_UNSIGNED, 8);
            declareField("VALUE", "Read Value from the register.", kestel::FIELD_UNSIGNED, 4);
            declareField("REG_NAME", "The name of the register read.", kestel::FIELD_STRING, 0, 64);
        }
    } src;
    kestel::KestelEventClass* c = src.createEventClass(0x5);
    Capture cap;
    c->addCallback(&Capture::call, &cap);
    const std::string longName(100, 'R');
    src.fire(0x24, 0xFFFF, "PWPR");
    src.fire(0x28, 0, longName.c_str());
    ASSERT_EQ(cap.records.size(), 2u);
    Bytes want;
    put<uint16_t>(want, c->eventClassId());
    put<uint64_t>(want, 0x24);
    putVar(want, "PWPR", 5, 64);
    EXPECT_EQ(cap.records[0], want);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.records[1].data() + c->fieldOffset(1))),
              longName.substr(0, 63));
}

TEST(TraceRecord, ClassWithMaskZeroHoldsOnlyItsIdentifier) {
    MixedSource src;
    kestel::KestelEventClass* none = src.createEventClass(0);
    Capture c;
    none->addCallback(&Capture::call, &c);
    src.fire(1, 0, true, 2, "x", {0, nullptr}, 3, 4, 5);
    ASSERT_EQ(c.records.size(), 1u);
    Bytes want;
    put<uint16_t>(want, none->eventClassId());
    EXPECT_EQ(c.records[0], want);
    EXPECT_EQ(none->selectedFieldCount(), 0u);
}

TEST(TraceRecord, IdentifiersContinueAcrossSources) {
    kestel::EventSource0 s1, s2;
    const uint16_t first = s1.createEventClass(0)->eventClassId();
    EXPECT_EQ(s2.createEventClass(0)->eventClassId(), uint16_t(first + 1));
    EXPECT_EQ(s1.createEventClass(0)->eventClassId(), uint16_t(first + 2));
}

// A variable field declared without a maximum: its values must fit the record
// and the fields after it must stay where the event class says.
TEST(TraceRecord, VariableFieldWithoutMaximumStaysInsideTheRecord) {
    struct Unbounded : trace_source_t<void(const char*, size_and_pointer<2048>, uint32_t)> {
        void defineFields() override {
            setName("UNBOUNDED");
            declareField("TEXT", "", kestel::FIELD_STRING, 0);
            declareField("BLOB", "", kestel::FIELD_UNSIGNED, 0);
            declareField("TAIL", "", kestel::FIELD_UNSIGNED, 4);
        }
    } src;
    src.defineFields();
    EXPECT_EQ(src.fieldByIndex(0)->fieldMaxSize(), kestel::KestelEventFieldType::kUnboundedMaxSize);
    kestel::KestelEventClass* c = src.createEventClass(0x7);
    Capture cap;
    c->addCallback(&Capture::call, &cap);
    ASSERT_GE(src.recordBufferSize(), c->recordLength());

    const std::string text(3000, 'q');
    std::vector<uint8_t> blob(2048, 0xA5);
    src.fire(text.c_str(), {2048, blob.data()}, 0xCAFEF00D);
    ASSERT_EQ(cap.records.size(), 1u);
    const uint8_t* r = cap.records[0].data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + c->fieldOffset(0))), text);
    uint16_t n;
    std::memcpy(&n, r + c->fieldOffset(1) - 2, 2);
    EXPECT_EQ(n, 2048u);
    EXPECT_EQ(Bytes(r + c->fieldOffset(1), r + c->fieldOffset(1) + 2048), blob);
    uint32_t tail;
    std::memcpy(&tail, r + c->fieldOffset(2), 4);
    EXPECT_EQ(tail, 0xCAFEF00Du);
}

TEST(TraceRecord, SelectionWrapsAfterBit31AndCountsOnlyExistingFields) {
    struct Case {
        uint32_t fields;
        uint32_t mask;
        uint32_t selected;
    } cases[] = {
        {3, 0xFFFFFFFF, 3},   // bits beyond the last field select nothing
        {33, 0x1, 2},         // fields 0 and 32
        {40, 0xFFFFFFFF, 40}, // more than 32 selected fields
        {64, 0x80000000, 2},  // fields 31 and 63
    };
    for (const Case& k : cases) {
        kestel::EventSourceBase src;
        for (uint32_t i = 0; i < k.fields; ++i) {
            std::string name = "F";
            name += std::to_string(i);
            src.addEventFieldType(name.c_str(), "", kestel::FIELD_UNSIGNED, 1);
        }
        kestel::KestelEventClass* c = src.createEventClass(k.mask);
        EXPECT_EQ(c->selectedFieldCount(), k.selected) << k.fields << " fields, mask " << k.mask;
        EXPECT_EQ(c->recordLength(), 2 + k.selected) << k.fields;
        EXPECT_EQ(c->fieldOffset(k.selected - 1), 2 + k.selected - 1) << k.fields;
    }
}

TEST(TraceRecord, FieldsAndEnumerationEntries) {
    kestel::EventSourceBase src("S", "d");
    EXPECT_EQ(src.addEventFieldType("A", "a", kestel::FIELD_UNSIGNED, 4), 0u);
    EXPECT_EQ(src.addEventFieldTypeFromString("B", "b", kestel::FIELD_STRING, 0, 16), 1u);
    EXPECT_EQ(src.fieldByIndex(0)->fieldMaxSize(), 4u) << "a fixed field's maximum defaults to its size";
    EXPECT_EQ(src.fieldByIndex(1)->fieldMaxSize(), 16u);
    EXPECT_EQ(src.fieldByIndex(2), nullptr);
    EXPECT_EQ(src.fieldByName("B"), src.fieldByIndex(1));
    EXPECT_EQ(src.fieldByName("b"), nullptr);

    EXPECT_TRUE(src.addEnumEntry(0, 9, "NINE"));
    EXPECT_TRUE(src.addEnumEntry(0, 2, "TWO"));
    EXPECT_FALSE(src.addEnumEntry(0, 9, "AGAIN"));
    EXPECT_FALSE(src.addEnumEntry(5, 1, "NOWHERE"));
    const kestel::KestelEventFieldType* a = src.fieldByIndex(0);
    ASSERT_EQ(a->enumCount(), 2u);
    uint32_t v;
    const char* name;
    ASSERT_TRUE(a->enumEntry(0, &v, &name));
    EXPECT_EQ(v, 2u);
    EXPECT_STREQ(name, "TWO");
    EXPECT_FALSE(a->enumEntry(2, &v, &name));
    EXPECT_STREQ(a->enumName(9), "NINE");
    EXPECT_EQ(a->enumName(3), nullptr);
    EXPECT_EQ(a->fieldSource(), &src);
}

} // namespace
