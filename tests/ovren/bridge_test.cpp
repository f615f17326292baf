// A debug view shown as an Ovren instance: lists read in pages, resources and
// memory mapped from the view's records, reads and writes passed through.
#include "framework/dexam_unsupported.h"
#include "ovren/bridge/ovren_component_resources.h"
#include "tests/ovren/core_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ovren::r0master;
using namespace veyapi;

namespace {

// 150 registers in one group, so that the map is read in two pages.
class FakeView : public DexamUnsupported {
public:
    // The bridge asks for 100 registers at a time, so 150 gives one full page and one of 50.
    static constexpr uint32_t numRegs = 150;
    uint64_t values[numRegs] = {};
    std::vector<uint8_t> memory = std::vector<uint8_t>(64);
    // Start index of each DexamRegGetMap call in the order made, noted even when the group is then
    // refused.
    std::vector<uint32_t> mapStarts;

    // Holds a single group, so a start above 0 reports zero entries with an OK status, which tells
    // a paging caller that the list has ended.
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t, uint32_t* actual, DexamRegGroup_t* groups) override {
        *actual = 0;
        if (start > 0) return DEXAM_STATUS_OK;
        groups[0] = {};
        groups[0].groupID = 7;
        std::strcpy(groups[0].name, "Core");
        std::strcpy(groups[0].description, "Core registers");
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                 DexamRegInfo_t* regs) override {
        mapStarts.push_back(start);
        *actual = 0;
        if (groupId != 7) return DEXAM_STATUS_IllegalArgument;
        // Stops at the end of the registers or when the page is full, whichever comes first. Start
        // 0 with 100 wanted gives R0 to R99; start 100 gives R100 to R149 and *actual is 50.
        for (uint32_t i = start; i < numRegs && *actual < desired; ++i) {
            DexamRegInfo_t& r = regs[(*actual)++];
            r = {};
            std::snprintf(r.name, sizeof(r.name), "R%u", i);
            // Register numbers lie 1000 above the index, so a bridge that passed its own resource
            // id (0 to 149) in place of the register number would be refused by DexamRegRead.
            r.regNumber = 1000 + i;
            // R0 is the one register wider than a 64-bit word, so it takes two data words in reads
            // and writes; the others take one.
            r.bitsWide = i == 0 ? 128 : 32;
            // INT is listed as numericSigned and FLOAT as numericFp, while the HEX registers are
            // listed with no type at all.
            r.display = i == 1 ? DEXAM_REGTYPE_INT : i == 2 ? DEXAM_REGTYPE_FLOAT : DEXAM_REGTYPE_HEX;
            r.attribute = i == 3 ? DEXAM_REG_READ_ONLY : DEXAM_REG_READ_WRITE;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegRead(uint32_t count, DexamRegValue_t* v, uint32_t* actual, uint8_t) override {
        *actual = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // Unsigned arithmetic: a number below 1000 wraps to a huge index, so the one
            // comparison below catches numbers on both sides of the range.
            const uint32_t index = v[i].regNumber - 1000;
            if (index >= numRegs) return DEXAM_STATUS_IllegalArgument;
            std::memset(v[i].bytes, 0, sizeof(v[i].bytes));
            std::memcpy(v[i].bytes, &values[index], 8);
            // Byte 8 is the lowest byte of the second word, so R0 reads back as its value followed
            // by 171 (0xAB). This shows that the upper half is carried through.
            if (index == 0) v[i].bytes[8] = 0xAB; // above the first word
            ++*actual;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegWrite(uint32_t count, const DexamRegValue_t* v, uint32_t* actual, uint8_t) override {
        *actual = 0;
        for (uint32_t i = 0; i < count; ++i, ++*actual) std::memcpy(&values[v[i].regNumber - 1000], v[i].bytes, 8);
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                     DexamParameterInfo_t* params) override {
        // The ids 1 to 4 differ from the resource ids 150 to 153 the bridge gives out. The number
        // after the description is 0 for "name" alone, which is listed as read-only; then come
        // minimum, maximum, default and default text. The maximum of "size" is 2^32, one more than
        // 32 bits hold, so it is listed as 64 bits wide.
        static const DexamParameterInfo_t table[] = {
            {1, "name", DEXAM_PARAM_STRING, "A text", 0, 0, 0, 0, "dflt"},
            {2, "enabled", DEXAM_PARAM_BOOL, "A flag", 1, 0, 1, 1, ""},
            {3, "offset", DEXAM_PARAM_INT, "Signed", 1, -5, 5, -1, ""},
            {4, "size", DEXAM_PARAM_INT, "Wide", 1, 0, int64_t(1) << 32, 16, ""},
        };
        *actual = 0;
        for (uint32_t i = start; i < std::size(table) && *actual < desired; ++i) params[(*actual)++] = table[i];
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                          DexamParameterValue_t* out) override {
        for (uint32_t i = 0; i < count; ++i) {
            out[i] = {};
            out[i].parameterID = ids[i];
            // Parameter 3 answers -1 to check sign extension: it must arrive as the full word
            // 18446744073709551615.
            out[i].intValue = ids[i] == 3 ? int64_t(-1) : int64_t(10 * ids[i]);
            // Filled in for numeric parameters too; the read test expects the text for the string
            // parameter alone.
            std::strcpy(out[i].stringValue, "now");
        }
        *actual = count;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t, uint32_t* actual, DexamMemSpaceInfo_t* spaces) override {
        *actual = 0;
        if (start > 0) return DEXAM_STATUS_OK;
        spaces[0] = {};
        std::strcpy(spaces[0].memSpaceName, "sram");
        // The bridge numbers its spaces from 0, so it has to turn its space 0 back into 5;
        // DexamMemRead and DexamMemWrite refuse any other id.
        spaces[0].memSpaceId = 5;
        spaces[0].minAddress = 0;
        // The last valid address, not the size: memory holds 64 bytes, at 0 to 63.
        spaces[0].maxAddress = 63;
        *actual = 1;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamMemRead(DexamAddress_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                               uint8_t) override {
        // The product is formed in 64 bits so that it can't wrap. Two units of 8 bytes at 56 end
        // at 72, beyond the 64 bytes, and fail without touching data or *actual.
        if (a.location.spaceId != 5 || a.location.addr + uint64_t(units) * size > memory.size())
            return DEXAM_STATUS_GeneralError;
        std::memcpy(data, memory.data() + a.location.addr, uint64_t(units) * size);
        *actual = units;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamMemWrite(DexamAddress_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                uint32_t* actual, uint8_t) override {
        if (a.location.spaceId != 5 || a.location.addr + uint64_t(units) * size > memory.size())
            return DEXAM_STATUS_GeneralError;
        std::memcpy(memory.data() + a.location.addr, data, uint64_t(units) * size);
        *actual = units;
        return DEXAM_STATUS_OK;
    }
};

// Puts the bridge over the fake view, and a second instance beside it that sends the requests, so
// each test goes through the core as a real client's call would.
struct BridgeFixture : CoreFixture {
    FakeView view;
    std::unique_ptr<OvrenComponentResources> bridge;
    std::unique_ptr<OvrenInstance> caller;
    void SetUp() override {
        CoreFixture::SetUp();
        // Needs the connection from CoreFixture::SetUp. The constructor already reads the register
        // map from the view, so mapStarts is filled before a test sends anything.
        bridge = std::make_unique<OvrenComponentResources>(connection, view, "component.fake");
        caller = std::make_unique<OvrenInstance>(connection, "caller", 0, nullptr);
    }
    void TearDown() override {
        // Both instances go before the base class deletes the connection they are registered on.
        caller.reset();
        bridge.reset();
        CoreFixture::TearDown();
    }
    std::string call(const char* method, const OvrenRequestAdapter::WriteParams& p = nullptr) {
        return ask(*caller, bridge->getInstance().getInstId(), method, p);
    }
    // The lists are captured by value because the writer runs later, inside the call. An empty
    // data list leaves the member out altogether, which is how a write without data is sent.
    OvrenRequestAdapter::WriteParams ids(std::vector<uint64_t> list, std::vector<uint64_t> data = {}) {
        return [=](U64JsonObjectHandle& p) {
            ovrenWriteU64Array(p.add("rscIds"), list);
            if (!data.empty()) ovrenWriteU64Array(p.add("data"), data);
        };
    }
};

} // namespace

TEST_F(BridgeFixture, RegistersAndParametersBecomeResources) {
    EXPECT_EQ(view.mapStarts, (std::vector<uint32_t>{0, 100})) << "registers are read in pages of 100";
    // With a start of 0, rfind can match at the front only, so this compares the beginning of the
    // answer and leaves the rest of the 150 ids open.
    EXPECT_EQ(call("resource_getListOfResourceGroups").rfind(R"([{"name":"Core","description":"Core registers","rscIds":[0,1,2,)", 0), 0u);
    const std::string list = call("resource_getList");
    // Each expected text runs to its closing brace, so a member that should be absent, such as a
    // type for R0, also makes the search fail.
    for (const char* expected :
         {R"({"rscId":0,"name":"R0","bitWidth":128})", R"({"rscId":1,"name":"R1","type":"numericSigned","bitWidth":32})",
          R"({"rscId":2,"name":"R2","type":"numericFp","bitWidth":32})", R"({"rscId":3,"name":"R3","bitWidth":32,"rwMode":"r"})",
          R"({"rscId":150,"name":"name","description":"A text","type":"string","rwMode":"r","isParameter":true,"defaultString":"dflt"})",
          R"({"rscId":151,"name":"enabled","description":"A flag","bitWidth":1,"isParameter":true,"defaultValue":1})",
          R"({"rscId":152,"name":"offset","description":"Signed","type":"numericSigned","bitWidth":32,"isParameter":true,"min":-5,"max":5,"defaultValue":-1})",
          R"({"rscId":153,"name":"size","description":"Wide","bitWidth":64,"isParameter":true,"min":0,"max":4294967296,"defaultValue":16})"})
        EXPECT_NE(list.find(expected), std::string::npos) << expected;

    view.values[0] = 0x1122334455667788ull;
    view.values[149] = 7;
    // R0 gives two words, R149 one, the string parameter none, and "offset" one: four ids, four
    // words and one entry in strings.
    EXPECT_EQ(call("resource_read", ids({0, 149, 150, 152})),
              R"({"data":[1234605616436508552,171,7,18446744073709551615],"strings":["now"]})");
    // Data words are matched to ids in request order, not id order: 9 goes to R149 and 10 to R4.
    EXPECT_EQ(call("resource_write", ids({149, 4}, {9, 10})), "null");
    EXPECT_EQ(view.values[149], 9u);
    EXPECT_EQ(view.values[4], 10u);
    EXPECT_EQ(call("resource_write", ids({3}, {1})), "E_error_writing_read_only_resource: Resource is read-only.");
    // R0 is 128 bits wide and needs two words, but one is given.
    EXPECT_EQ(call("resource_write", ids({0}, {1})), "E_data_size_error: Not enough data for specified resources.");
    // The missing string is what gets reported, although the list also marks resource 150 as
    // read-only.
    EXPECT_EQ(call("resource_write", ids({150})), "E_data_size_error: Not enough strings for specified resources.");
    // The four parameters end at 153, so 154 is the first id past the end.
    EXPECT_EQ(call("resource_read", ids({154})), "E_unknown_resource_id: Unknown resource id.");
}

TEST_F(BridgeFixture, MemoryReadsAndWritesReachTheView) {
    EXPECT_EQ(call("memory_getMemorySpaces"), R"([{"spaceId":0,"name":"sram","maxAddr":63}])");
    auto access = [](uint64_t address, uint64_t width, uint64_t count, std::vector<uint64_t> data = {}) {
        return [=](U64JsonObjectHandle& p) {
            p.add("spaceId").writeU64(0);
            p.add("address").writeU64(address);
            p.add("byteWidth").writeU64(width);
            p.add("count").writeU64(count);
            if (!data.empty()) ovrenWriteU64Array(p.add("data"), data);
        };
    };
    // Three units of 4 bytes are 12 bytes, packed lowest byte first into two words: 01 to 08 go to
    // addresses 8 to 15, and 09 to 0C to 16 to 19.
    EXPECT_EQ(call("memory_write", access(8, 4, 3, {0x0807060504030201ull, 0x0C0B0A09})), "{}");
    EXPECT_EQ(view.memory[8], 1);
    EXPECT_EQ(view.memory[19], 0x0C);
    // Two units of 2 bytes from address 12 are the bytes 05 06 07 08, packed into one word:
    // 0x08070605 is 134678021.
    EXPECT_EQ(call("memory_read", access(12, 2, 2)), R"({"data":[134678021]})");
    EXPECT_EQ(call("memory_read", access(56, 8, 2)), "E_error_memory_abort: Failed to read memory");
}
