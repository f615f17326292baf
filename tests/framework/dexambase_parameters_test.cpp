// Parameter listing, reads and writes through access records, requests
// whose type has no accessor, and the plain parameter store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/dexam_base.h"

using namespace kestel;
using namespace veyapi;

namespace {

// Shaped like a generated table: an integer, a text parameter with only
// text accessors, and the table's ending record (id 0, no accessor at all)
// whose description exists too.
struct Board : DexamBase {
    int64_t count = 4;
    std::string cpu = "core0";
    int readResult = 0;  // what the integer reader answers
    std::vector<std::string> calls;

    Board() : DexamBase("board", nullptr) {
        const ParameterDef defs[] = {
            {0x10000001, "count", DEXAM_PARAM_INT, "", true, 0, 100, 4, ""},
            {0x10000002, "cpu_name", DEXAM_PARAM_STRING, "", false, 0, 0, 0, "core0"},
            {0, "", DEXAM_PARAM_INT, "", false, 0, 0, 0, ""},
        };
        for (const auto& s : defs) infos.push_back(makeParameterInfo(s));
        ParameterAccessor count{};
        count.id = 0x10000001;
        count.object = this;
        count.read = [](void* o, uint32_t, int64_t* v) {
            auto* b = static_cast<Board*>(o);
            b->calls.push_back("read count");
            *v = b->count;
            return static_cast<DexamReturn_t>(b->readResult);
        };
        count.write = [](void* o, uint32_t, const int64_t* v) {
            static_cast<Board*>(o)->calls.push_back("write count");
            static_cast<Board*>(o)->count = *v;
            return DEXAM_STATUS_OK;
        };
        ParameterAccessor cpu{};
        cpu.id = 0x10000002;
        cpu.object = this;
        cpu.readString = [](void* o, uint32_t, std::string* t) {
            static_cast<Board*>(o)->calls.push_back("read cpu_name");
            *t = static_cast<Board*>(o)->cpu;
            return DEXAM_STATUS_OK;
        };
        cpu.writeString = [](void* o, uint32_t, const std::string* t) {
            static_cast<Board*>(o)->calls.push_back("write cpu_name");
            static_cast<Board*>(o)->cpu = *t;
            return DEXAM_STATUS_OK;
        };
        ParameterAccessor ending{};  // id 0, every function empty
        const ParameterAccessor records[] = {count, cpu, ending};
        SetParameterTables(records, 3, infos.data(), infos.size());
    }
    std::vector<DexamParameterInfo_t> infos;
};

DexamParameterValue_t request(uint32_t id, uint32_t type, int64_t value = 0, const char* text = "") {
    DexamParameterValue_t v{};
    v.parameterID = id;
    v.dataType = type;
    v.intValue = value;
    copyDexamText(v.stringValue, text);
    return v;
}

TEST(DexamBaseParameters, ListingAndInfo) {
    Board b;
    DexamParameterInfo_t out[4];
    uint32_t n = 99;
    ASSERT_EQ(b.DexamGetParameters(1, 5, &n, out), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(out[0].name, "cpu_name");
    n = 99;
    EXPECT_EQ(b.DexamGetParameters(3, 1, &n, out), DEXAM_STATUS_OK);  // at the end: nothing, no failure
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(b.DexamGetParameters(0, 1, nullptr, out), DEXAM_STATUS_IllegalArgument);

    DexamParameterInfo_t info{};
    EXPECT_EQ(b.DexamGetParameterInfo("cpu_name", &info), DEXAM_STATUS_OK);
    EXPECT_EQ(info.id, 0x10000002u);
    EXPECT_EQ(b.DexamGetParameterInfo("cpu", &info), DEXAM_STATUS_GeneralError);  // names match exactly

    DexamBase none("none", nullptr);
    EXPECT_EQ(none.DexamGetParameters(0, 1, &n, out), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(none.DexamGetParameterInfo("count", &info), DEXAM_STATUS_CmdNotSupported);
}

// The records handed out are the very bytes given, text fields whole: bytes left after a
// terminator and a field with no terminator at all come back as they went in.
TEST(DexamBaseParameters, RecordsComeBackByteForByte) {
    struct Kept : DexamBase {
        Kept() : DexamBase("kept", nullptr) {}
        using DexamBase::SetParameterTables;
    };
    std::vector<DexamParameterInfo_t> given(3);
    for (DexamParameterInfo_t& g : given) std::memset(&g, 0, sizeof g);
    given[0] = makeParameterInfo({7, "short", DEXAM_PARAM_INT, "a description", true, -5, 5, 2, ""});
    std::memcpy(given[1].name, "ab\0cd", 6);  // bytes after the terminator
    std::memset(given[1].description, 'x', sizeof given[1].description);  // no terminator
    given[1].id = 8;
    given[1].dataType = DEXAM_PARAM_STRING;
    given[2].id = 9;  // every text empty
    given[2].defaultString[sizeof given[2].defaultString - 1] = 'z';  // only the last byte set
    Kept k;
    k.SetParameterTables(nullptr, 0, given.data(), given.size());
    std::vector<DexamParameterInfo_t> out(3);
    for (DexamParameterInfo_t& o : out) std::memset(&o, 0x5A, sizeof o);
    uint32_t n = 0;
    ASSERT_EQ(k.DexamGetParameters(0, 3, &n, out.data()), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 3u);
    for (std::size_t i = 0; i < given.size(); ++i) {
        const DexamParameterInfo_t &g = given[i], &o = out[i];
        EXPECT_EQ(o.id, g.id) << i;
        EXPECT_EQ(o.dataType, g.dataType) << i;
        EXPECT_EQ(o.isRunTime, g.isRunTime) << i;
        EXPECT_EQ(o.minValue, g.minValue) << i;
        EXPECT_EQ(o.maxValue, g.maxValue) << i;
        EXPECT_EQ(o.defaultValue, g.defaultValue) << i;
        EXPECT_EQ(std::memcmp(o.name, g.name, sizeof g.name), 0) << i;
        EXPECT_EQ(std::memcmp(o.description, g.description, sizeof g.description), 0) << i;
        EXPECT_EQ(std::memcmp(o.defaultString, g.defaultString, sizeof g.defaultString), 0) << i;
    }
    DexamParameterInfo_t info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(k.DexamGetParameterInfo("ab", &info), DEXAM_STATUS_OK);  // the name ends at its terminator
    EXPECT_EQ(info.id, 8u);
    EXPECT_EQ(std::memcmp(info.name, given[1].name, sizeof info.name), 0);
}

TEST(DexamBaseParameters, ReadsAndWritesNeverReachAnEmptyFunction) {
    struct Case {
        const char* what;
        DexamParameterValue_t value;
        DexamReturn_t status;
        std::vector<std::string> calls;
    };
    const Case writes[] = {
        {"integer", request(0x10000001, DEXAM_PARAM_INT, 7), DEXAM_STATUS_OK, {"write count"}},
        {"boolean into an integer", request(0x10000001, DEXAM_PARAM_BOOL, 1), DEXAM_STATUS_OK, {"write count"}},
        {"text", request(0x10000002, DEXAM_PARAM_STRING, 0, "core1"), DEXAM_STATUS_OK, {"write cpu_name"}},
        {"integer into a text parameter", request(0x10000002, DEXAM_PARAM_INT, 3), DEXAM_STATUS_ArgNotSupported, {}},
        {"text into an integer parameter", request(0x10000001, DEXAM_PARAM_STRING, 0, "9"),
         DEXAM_STATUS_ArgNotSupported, {}},
        {"the table's ending record", request(0, DEXAM_PARAM_INT, 1), DEXAM_STATUS_ArgNotSupported, {}},
        {"no type", request(0x10000001, DEXAM_PARAM_INVALID, 1), DEXAM_STATUS_GeneralError, {}},
    };
    for (const Case& c : writes) {
        Board b;
        DexamFactoryErrorMessage_t err{};
        EXPECT_EQ(b.DexamSetParameters(1, &c.value, &err), c.status) << c.what;
        EXPECT_EQ(b.calls, c.calls) << c.what;
        if (c.status == DEXAM_STATUS_ArgNotSupported) {
            EXPECT_EQ(err.erroneousParameterId, c.value.parameterID) << c.what;
        }
    }

    // Reads follow the parameter's own type.
    Board b;
    const uint32_t ids[] = {0x10000001, 0x10000002};
    DexamParameterValue_t values[2];
    uint32_t n = 0;
    ASSERT_EQ(b.DexamGetParameterValues(2, &n, ids, values), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(values[0].intValue, 4);
    EXPECT_EQ(values[0].dataType, static_cast<uint32_t>(DEXAM_PARAM_INT));
    EXPECT_STREQ(values[1].stringValue, "core0");
    const uint32_t ending[] = {0x10000001, 0};
    EXPECT_EQ(b.DexamGetParameterValues(2, &n, ending, values), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(n, 1u);  // the records read before the refusal
    const uint32_t unknown[] = {0x10000009};
    EXPECT_EQ(b.DexamGetParameterValues(1, &n, unknown, values), DEXAM_STATUS_GeneralError);
    EXPECT_EQ(n, 0u);
    // An accessor's failure comes back as its status.
    b.readResult = DEXAM_STATUS_TargetBusy;
    EXPECT_EQ(b.DexamGetParameterValues(1, &n, ids, values), DEXAM_STATUS_TargetBusy);
    b.readResult = 77;
    testing::internal::CaptureStderr();
    EXPECT_EQ(b.DexamGetParameterValues(1, &n, ids, values), DEXAM_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DexamBase::AccessFuncResultToDexamStatus(): unknown AccessFuncResult value '77'\n");
}

TEST(DexamBaseParameters, AWriteStopsAtTheFirstRefusalAndKeepsWhatWasWritten) {
    Board b;
    const DexamParameterValue_t batch[] = {request(0x10000001, DEXAM_PARAM_INT, 9),
                                           request(0x10000002, DEXAM_PARAM_INT, 1),
                                           request(0x10000002, DEXAM_PARAM_STRING, 0, "never")};
    DexamFactoryErrorMessage_t err{};
    EXPECT_EQ(b.DexamSetParameters(3, batch, &err), DEXAM_STATUS_ArgNotSupported);
    EXPECT_EQ(b.count, 9);
    EXPECT_EQ(b.cpu, "core0");
}

TEST(DexamBaseParameters, PlainStoreTakesValuesOrDefaultsAndRefusesWrites) {
    const ParameterDef defs[] = {
        {1, "given", DEXAM_PARAM_INT, "", false, 0, 0, 5, ""},
        {2, "absent", DEXAM_PARAM_INT, "", false, 0, 0, 6, ""},
        {3, "garbled", DEXAM_PARAM_BOOL, "", false, 0, 0, 1, ""},
        {4, "hex", DEXAM_PARAM_INT, "", false, 0, 0, 0, ""},
        {5, "label", DEXAM_PARAM_STRING, "", false, 0, 0, 0, "dflt"},
        {6, "title", DEXAM_PARAM_STRING, "", false, 0, 0, 0, "untitled"},
    };
    std::vector<DexamParameterInfo_t> group;
    for (const auto& s : defs) group.push_back(makeParameterInfo(s));
    const Params set{{"given", "42"}, {"garbled", "yes please"}, {"hex", "0x10"}, {"label", "from set"}};

    DexamBase view("plain", nullptr);
    ParameterStore* store = view.CreatePlainParameterStore(group, set);
    ASSERT_NE(store, nullptr);

    const uint32_t ids[] = {1, 2, 3, 4, 5, 6};
    DexamParameterValue_t values[6];
    uint32_t n = 0;
    ASSERT_EQ(view.DexamGetParameterValues(6, &n, ids, values), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(values[0].intValue, 42);
    EXPECT_EQ(values[1].intValue, 6);
    EXPECT_EQ(values[2].intValue, 1);  // not a number: the default
    EXPECT_EQ(values[3].intValue, 16);
    EXPECT_STREQ(values[4].stringValue, "from set");
    EXPECT_STREQ(values[5].stringValue, "untitled");

    const DexamParameterValue_t write = request(1, DEXAM_PARAM_INT, 1);
    EXPECT_EQ(view.DexamSetParameters(1, &write, nullptr), DEXAM_STATUS_IllegalArgument);
    ASSERT_EQ(view.DexamGetParameterValues(1, &n, ids, values), DEXAM_STATUS_OK);
    EXPECT_EQ(values[0].intValue, 42);
}

}  // namespace
