/*
 * Checks the debug interface layers from the bottom up: the defaults of DexamBase, the register
 * tables of vanta::DexamInterface, the thin views and proxies over a target, and the adapters
 * built from a definition row. Small fake targets defined here hold the values, and accessors
 * taking an object pointer connect them to the interface under test. Calls go in through the
 * public Dexam functions, and the tests then compare the status, the returned records and what
 * arrived in the fake. Registers, groups and parameters are set up before the first read, because
 * the numbers used later follow from the order of adding.
 */
#include "framework/dexam_base.h"
#include "framework/dexam_parameter_proxy.h"
#include "framework/generated_dexam_adapter.h"
#include "framework/parameter_dexam_adapter.h"
#include "framework/sdexam.h"
#include "framework/vanta_dexam_interface.h"
#include "framework/table_component.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

using namespace veyapi;
using kestel::DexamBase;

namespace {

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

// A child target with two integer parameters and one string parameter whose
// values live in a map.
struct ParameterTarget : DexamBase {
    // The keys are the parameter ids from the constructor's table, which lets one pair of
    // accessors serve both integers.
    std::map<uint32_t, int64_t> ints{{1, 8}, {2, 3}};
    std::string label = "x";

    ParameterTarget() : DexamBase("board.child", nullptr) {
        const ParameterDef defs[] = {
            {1, "size", DEXAM_PARAM_INT, "Size", true, 0, kMax, 8, ""},
            {2, "mul", DEXAM_PARAM_INT, "Multiplier", true, kMin, kMax, 1, ""},
            {3, "label", DEXAM_PARAM_STRING, "Label", true, 0, 0, 0, "x"},
        };
        // The records are complete before infos.data() is handed over below. A later push_back
        // could move the vector's storage and leave that pointer dangling.
        for (const auto& s : defs) infos.push_back(makeParameterInfo(s));
        // The accessors capture nothing; they get their object through the untyped first argument,
        // which must therefore be the ParameterTarget given in the accessor row.
        auto readInt = [](void* o, uint32_t id, int64_t* v) {
            *v = static_cast<ParameterTarget*>(o)->ints[id];
            return DEXAM_STATUS_OK;
        };
        auto writeInt = [](void* o, uint32_t id, const int64_t* v) {
            static_cast<ParameterTarget*>(o)->ints[id] = *v;
            return DEXAM_STATUS_OK;
        };
        auto readText = [](void* o, uint32_t, std::string* t) {
            *t = static_cast<ParameterTarget*>(o)->label;
            return DEXAM_STATUS_OK;
        };
        auto writeText = [](void* o, uint32_t, const std::string* t) {
            static_cast<ParameterTarget*>(o)->label = *t;
            return DEXAM_STATUS_OK;
        };
        // Each row fills only the pair that fits its type: integers leave the text functions null,
        // and the string leaves the integer functions null.
        const kestel::ParameterAccessor accessors[] = {
            {1, this, readInt, writeInt, nullptr, nullptr},
            {2, this, readInt, writeInt, nullptr, nullptr},
            {3, this, nullptr, nullptr, readText, writeText},
        };
        SetParameterTables(accessors, 3, infos.data(), infos.size());
    }
    std::vector<DexamParameterInfo_t> infos;
};

// The record is zeroed first, so the fields that do not matter for an integer hold no stray
// values.
DexamParameterValue_t intValue(uint32_t id, int64_t v) {
    DexamParameterValue_t p{};
    p.parameterID = id;
    p.dataType = DEXAM_PARAM_INT;
    p.intValue = v;
    return p;
}

}  // namespace

TEST(DexamBaseDefaults, OperationsNotOfferedAnswerCmdNotSupported) {
    DexamBase base("", nullptr);
    DexamAddress_t a{};
    uint32_t n = 0;
    // Each call is wrapped with its name, so a failure tells which operation gave another answer.
    // The buffers may be null because these defaults only return a status.
    const std::pair<const char*, std::function<DexamReturn_t()>> cases[] = {
        {"GetExceptions", [&] { return base.DexamExecGetExceptions(0, 0, &n, nullptr); }},
        {"AssertException", [&] { return base.DexamExecAssertException(0, 0); }},
        {"GetPipeStages", [&] { return base.DexamExecGetPipeStages(0, 0, &n, nullptr); }},
        {"GetPipeStageFields", [&] { return base.DexamExecGetPipeStageFields(0, 0, 0, &n, nullptr); }},
        {"UnloadApplication", [&] { return base.DexamExecUnloadApplication("a"); }},
        {"CommitedPCs", [&] { return base.DexamCommitedPCs(0, 0, &n, &a); }},
        {"GetOverlays", [&] { return base.DexamGetOverlays(0, 0, &n, nullptr); }},
        {"GetCacheInfo", [&] { return base.DexamGetCacheInfo(0, &n, &n, &n); }},
        {"CacheRead", [&] { return base.DexamCacheRead(0, 0, 0, nullptr); }},
        {"CacheWrite", [&] { return base.DexamCacheWrite(0, 0, 0, nullptr); }},
    };
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), DEXAM_STATUS_CmdNotSupported) << name;

    // The input has a non-zero value in each field, so the result cannot be an echo of it. The
    // default answer is overlay 0 and address 0 in a space id with all bits set.
    const DexamAddress_t v = base.PhysicalToVirtual(DexamAddress_t{7, {3, 0x1234}});
    EXPECT_EQ(v.overlay, 0u);
    EXPECT_EQ(v.location.spaceId, 0xFFFFFFFFu);
    EXPECT_EQ(v.location.addr, 0u);
}

// The four hooks must fail and also say on stdout which hook was missing and for which component.
// An empty instance name is printed as '<Unknown>'.
TEST(DexamBaseDefaults, RegisterHooksReportAndFail) {
    DexamBase unnamed("", nullptr);
    DexamBase named("top.uart", nullptr);
    uint8_t buf[16];
    std::string text;
    testing::internal::CaptureStdout();
    EXPECT_NE(unnamed.RegisterRead(0, buf, sizeof buf, false), kestel::ACCESS_FUNC_OK);
    EXPECT_NE(named.RegisterReadString(0, text, false), kestel::ACCESS_FUNC_OK);
    EXPECT_NE(named.RegisterWrite(0, buf, sizeof buf, false), kestel::ACCESS_FUNC_OK);
    EXPECT_NE(named.RegisterWriteString(0, text, false), kestel::ACCESS_FUNC_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DexamBase::RegisterRead not implemented for component '<Unknown>'\n"
              "DexamBase::RegisterReadString not implemented for component 'top.uart'\n"
              "DexamBase::RegisterWrite not implemented for component 'top.uart'\n"
              "DexamBase::RegisterWriteString not implemented for component 'top.uart'\n");
}

// The id alone decides what a duplicate is: the second call has another name and description but
// is refused because id 3 is taken. The first entry stays as it was.
TEST(DexamBaseDefaults, DuplicateMemorySpaceIsRefused) {
    DexamBase base("m", nullptr);
    EXPECT_TRUE(base.AddMemorySpace("a", "first", 3, 8, 0xFF, 0, true, false, false));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(base.AddMemorySpace("b", "second", 3, 8, 0xFF, 0, false, false, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DexamBase::AddMemorySpace(): a memory space with id 3 already exists\n");
    // There is room for two records, so a count of 1 shows that the refused space was not stored,
    // not that the list was cut short.
    DexamMemSpaceInfo_t spaces[2];
    uint32_t n = 0;
    ASSERT_EQ(base.DexamMemGetSpaces(0, 2, &n, spaces), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(spaces[0].description, "first");
}

TEST(DexamBaseParameters, ValuesAndUnknownIds) {
    ParameterTarget t;
    // The answers follow the order of these ids, so the second value is the string parameter 3,
    // although parameter 2 lies between them in the table.
    const uint32_t ids[] = {1, 3};
    DexamParameterValue_t values[2];
    uint32_t n = 0;
    ASSERT_EQ(t.DexamGetParameterValues(2, &n, ids, values), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(values[0].intValue, 8);
    EXPECT_STREQ(values[1].stringValue, "x");

    DexamFactoryErrorMessage_t err{};
    // The message prints the id in decimal: 0x20000000 is 536870912.
    const DexamParameterValue_t unknown = intValue(0x20000000, 1);
    EXPECT_EQ(t.DexamSetParameters(1, &unknown, &err), DEXAM_STATUS_GeneralError);
    EXPECT_EQ(err.errorCode, 10u);
    EXPECT_EQ(err.erroneousParameterId, 0x20000000u);
    // The comparison is exact, so these runs of 26 blanks are part of the expected text in both
    // places.
    const std::string blanks(26, ' ');
    EXPECT_EQ(std::string(err.message),
              "Invalid parameter ID 536870912 (note that the parameter IDs reported by DexamFactory::GetParameters()" +
                  blanks + "can not be used for Dexam::DexamSetParameters(), instead the ones reported by "
                  "Dexam::DexamGetparameters()" + blanks + "of the same Dexam interface must be used)\n");
    // A null list with a count of 1 is an illegal argument with code 11, which keeps it distinct
    // from the unknown id above, a general error with code 10.
    EXPECT_EQ(t.DexamSetParameters(1, nullptr, &err), DEXAM_STATUS_IllegalArgument);
    EXPECT_EQ(err.errorCode, 11u);
    EXPECT_STREQ(err.message, "Argument 'params' must not be NULL");
}

TEST(VantaDexamInterface, GroupsAccessorsAndSymbols) {
    struct Device {
        std::map<uint32_t, uint32_t> regs;
        std::vector<uint32_t> otherReads;
    } dev;
    // The tag given to addRegister comes back here as the key into regs. The copy is limited to
    // the smaller of the caller's buffer and the four bytes of the value.
    vanta::DexamInterface::ReadAccessor readA{&dev, [](void* o, uint32_t tag, uint8_t* b, std::size_t n, bool) {
        const uint32_t v = static_cast<Device*>(o)->regs[tag];
        std::memcpy(b, &v, std::min(n, sizeof v));
        return 0;
    }};
    vanta::DexamInterface::WriteAccessor writeA{&dev, [](void* o, uint32_t tag, const uint8_t* b, std::size_t, bool) {
        std::memcpy(&static_cast<Device*>(o)->regs[tag], b, 4);
        return 0;
    }};
    // It records the tag and leaves the buffer alone; the test needs to know only that this
    // accessor was chosen and with which tag.
    vanta::DexamInterface::ReadAccessor readB{&dev, [](void* o, uint32_t tag, uint8_t*, std::size_t, bool) {
        static_cast<Device*>(o)->otherReads.push_back(tag);
        return 0;
    }};

    vanta::DexamInterface d("lib", nullptr);
    d.beginRegisterGroup("Control", readA, writeA, 0);
    // The return value is the register number. It keeps counting across groups, so the four
    // registers get 0 to 3, and these are the numbers the reads below use.
    EXPECT_EQ(d.addRegister("CTRL", 0x10, 32, "control", DEXAM_REGTYPE_HEX), 0u);
    // No tag is given, so this register is a two-bit view of the one added just before it. Adding
    // another register between the two would change what MODE shows.
    EXPECT_EQ(d.addSymbolicRegister("MODE", 2, "mode", "off,,on"), 1u);
    // STAT is therefore read through readA, which is why 0xCD from regs[0x20] turns up below.
    d.beginRegisterGroup("Status", {}, {}, 1);  // empty accessors keep the defaults
    EXPECT_EQ(d.addRegister("STAT", 0x20, 32, "status", DEXAM_REGTYPE_HEX), 2u);
    d.beginRegisterGroup(std::string("Other"), readB, {}, 0);
    EXPECT_EQ(d.addRegister("OTH", 0x30, 32, "other", DEXAM_REGTYPE_HEX), 3u);

    dev.regs[0x10] = 0xAB;
    dev.regs[0x20] = 0xCD;
    DexamRegValue_t v[3]{};
    v[0].regNumber = 0;
    v[1].regNumber = 1;  // the symbolic register reuses CTRL's accessor and tag
    v[2].regNumber = 2;
    uint32_t n = 0;
    ASSERT_EQ(d.DexamRegRead(3, v, &n, 1), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(v[0].bytes[0], 0xAB);
    // 0xAB ends in the bits 1011, and the two lowest give 3.
    EXPECT_EQ(v[1].bytes[0], 0xAB & 0x3);  // two bits wide
    EXPECT_EQ(v[2].bytes[0], 0xCD);
    // The record is reused for register 3, the only one read through readB. The log must then hold
    // exactly its tag 0x30, which also proves that the three earlier reads went elsewhere.
    v[3 - 1].regNumber = 3;
    ASSERT_EQ(d.DexamRegRead(1, &v[2], &n, 1), DEXAM_STATUS_OK);
    EXPECT_EQ(dev.otherReads, std::vector<uint32_t>{0x30});

    DexamRegInfo_t infos[4];
    ASSERT_EQ(d.DexamRegGetMap(0, 0, 4, &n, infos), DEXAM_STATUS_OK);  // group "Control"
    ASSERT_EQ(n, 2u);
    ASSERT_EQ(infos[1].display, static_cast<uint32_t>(DEXAM_REGTYPE_SYMBOL));
    // "off,,on" gives three symbols, with the empty one kept in the middle. Dropping it would move
    // "on" from value 2 to value 1.
    ASSERT_EQ(infos[1].symbols.numSymbols, 3u);
    EXPECT_STREQ(infos[1].symbols.symbols[0], "off");
    EXPECT_STREQ(infos[1].symbols.symbols[1], "");
    EXPECT_STREQ(infos[1].symbols.symbols[2], "on");

    // Out of the table: nothing happens and the answer is 0.
    uint8_t buf[4] = {9, 9, 9, 9};
    // Four registers exist, so 99 is outside the table. The untouched 9 in the buffer shows that
    // no accessor ran.
    EXPECT_EQ(d.RegisterRead(99, buf, sizeof buf, false), 0);
    EXPECT_EQ(d.RegisterWrite(99, buf, sizeof buf, false), 0);
    EXPECT_EQ(buf[0], 9);
}

// A list with n commas always gives n + 1 entries, so leading, trailing and doubled commas each
// produce an empty entry, and an empty list gives a single empty one.
TEST(VantaDexamInterface, SymbolListSplitting) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a", {"a"}}, {"a,,b", {"a", "", "b"}}, {"", {""}}, {",", {"", ""}}, {"x,y,", {"x", "y", ""}},
    };
    for (const auto& [list, expected] : cases) EXPECT_EQ(vanta::splitSymbolList(list), expected) << list;
}

TEST(VantaDexamInterface, StringRegisterNeverOverrunsItsBuffer) {
    // An accessor that fills every byte it is offered, without a terminator.
    vanta::DexamInterface::ReadAccessor fill{nullptr, [](void*, uint32_t, uint8_t* b, std::size_t n, bool) {
        std::memset(b, 'A', n);
        return 0;
    }};
    vanta::DexamInterface::ReadAccessor shortText{nullptr, [](void*, uint32_t, uint8_t* b, std::size_t, bool) {
        // Five bytes are copied, including the zero in the middle, so "cd" lies in the buffer
        // behind the end of the text and must not show up in the result.
        std::memcpy(b, "ab\0cd", 5);
        return 0;
    }};
    vanta::DexamInterface d("lib", nullptr);
    d.beginRegisterGroup("G", fill, {}, 0);
    // Both string registers have a width and a tag of 0; only the accessor of the group they were
    // added in tells them apart.
    d.addRegister("LONG", 0, 0, "");
    d.beginRegisterGroup("G", shortText, {}, 0);
    d.addRegister("SHORT", 0, 0, "");

    std::string text;
    EXPECT_EQ(d.RegisterReadString(0, text, false), 0);
    // The accessor fills all the bytes it is offered, yet the text is one shorter than the buffer,
    // because the last byte is kept for the terminator.
    EXPECT_EQ(text, std::string(vanta::DexamInterface::kStringBufferSize - 1, 'A'));
    EXPECT_EQ(d.RegisterReadString(1, text, false), 0);
    EXPECT_EQ(text, "ab");  // up to the first zero byte
    // Unlike RegisterRead, which answers 0 for a number outside the table, the string read reports
    // a failure.
    EXPECT_NE(d.RegisterReadString(7, text, false), 0);

    // Through the Dexam read, the text comes in 16-byte chunks.
    DexamRegValue_t v{};
    v.regNumber = 0;
    // Chunk 15 starts at byte 15 * 16 = 240, so bytes[14] is byte 254, the last character of the
    // text.
    v.offset128 = 15;
    uint32_t n = 0;
    ASSERT_EQ(d.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(v.bytes[14], 'A');
    EXPECT_EQ(v.bytes[15], 0);  // byte 255: past the text
}

// The view passes calls on to the simDexam functions of its target. The target here gives
// recognisable answers, so the test can tell a forwarded result from one the view makes itself.
TEST(SDexamView, ForwardsAndCarriesTheMemoryFlag) {
    struct Target : DexamBase {
        int stops = 0;
        uint8_t flag = 0;
        Target() : DexamBase("t", nullptr) {}
        DexamReturn_t simDexamExecStop() override {
            ++stops;
            // The failure is deliberate: the view must still answer OK to DexamExecStop, and the
            // counter proves that the call arrived.
            return DEXAM_STATUS_GeneralError;
        }
        DexamReturn_t simDexamMemWrite(DexamAddress_t, uint32_t, uint32_t, const uint8_t*, uint32_t* actual, uint8_t,
                                       uint8_t f) override {
            // The last argument of DexamMemWrite must arrive here unchanged; the test sends 7.
            flag = f;
            *actual = 1;
            return DEXAM_STATUS_OK;
        }
    } target;
    target.features().nPCRegNum = 42;
    kestel::SDexam s(&target);

    DexamTargetFeatures_t f{};
    ASSERT_EQ(s.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    EXPECT_EQ(f.nPCRegNum, 42u);
    EXPECT_EQ(s.DexamExecStop(), DEXAM_STATUS_OK);  // whatever the target answers
    EXPECT_EQ(target.stops, 1);
    uint8_t byte = 1;
    uint32_t actual = 0;
    EXPECT_EQ(s.DexamMemWrite(DexamAddress_t{}, 1, 1, &byte, &actual, 0, 7), DEXAM_STATUS_OK);
    EXPECT_EQ(target.flag, 7);
    EXPECT_EQ(s.DexamExecContinue(), DEXAM_STATUS_CmdNotSupported);
    EXPECT_EQ(s.DexamGetDisassembler(), nullptr);
    // The caller gets the target itself, not the view, so calls made through the obtained
    // interface no longer pass through SDexam.
    EXPECT_EQ(s.ObtainInterface(kDexamInterfaceName, 0, nullptr), &target);
    // All fields come back zero, unlike the default of DexamBase, whose space id has all bits set.
    const DexamAddress_t p = s.PhysicalToVirtual(DexamAddress_t{1, {2, 3}});
    EXPECT_EQ(p.overlay + p.location.spaceId + p.location.addr, 0u);
}

// Parameter calls go to the wrapped object, and their results, the count 5 and the status
// TargetBusy, are unusual enough to prove it. Operations outside parameters are answered by the
// adapter itself.
TEST(ParameterInterfaceAdapter, OffersParametersOnly) {
    struct Params : ParameterInterface {
        CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        DexamReturn_t GetParameters(uint32_t, uint32_t, uint32_t* actual, DexamParameterInfo_t*) override {
            *actual = 5;
            return DEXAM_STATUS_OK;
        }
        DexamReturn_t GetParameterInfo(const char*, DexamParameterInfo_t*) override { return DEXAM_STATUS_OK; }
        DexamReturn_t GetParameterValues(uint32_t, uint32_t*, const uint32_t*, DexamParameterValue_t*) override {
            return DEXAM_STATUS_OK;
        }
        DexamReturn_t SetParameters(uint32_t, const DexamParameterValue_t*, DexamFactoryErrorMessage_t*) override {
            return DEXAM_STATUS_TargetBusy;
        }
    } params;
    ParameterIFtoDexam2Adapter a(&params);
    uint32_t n = 0;
    EXPECT_EQ(a.DexamGetParameters(0, 5, &n, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(a.DexamSetParameters(0, nullptr, nullptr), DEXAM_STATUS_TargetBusy);
    DexamTargetInfo_t info;
    EXPECT_EQ(a.DexamGetTargetInfo(&info), DEXAM_STATUS_CmdNotSupported);
    // The fields start non-zero, so the zeros afterwards show that DexamGetPC wrote an answer and
    // did not merely return OK.
    DexamAddress_t pc{5, {6, 7}};
    EXPECT_EQ(a.DexamGetPC(&pc), DEXAM_STATUS_OK);
    EXPECT_EQ(pc.overlay + pc.location.spaceId + pc.location.addr, 0u);
    EXPECT_EQ(a.ObtainInterface(kDexamInterfaceName, 0, nullptr), &a);

    testing::internal::CaptureStderr();
    // The interface is offered at revision 0, and asking for 1 must give null plus a message on
    // stderr. The same name at revision 0 was granted just above.
    EXPECT_EQ(a.ObtainInterface(kDexamInterfaceName, 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'veyapi.Dexam2' requested than available (0).\n"
              "       You need a newer release of the model to work with this plugin.\n");
}

TEST(DexamParameterProxyTest, HidesOverridesAndClamps) {
    ParameterTarget child;
    // Rows are matched to the child's parameters by name. The "mul" row hides its parameter
    // through the false after the description. The "size" row replaces description and limits, but
    // the name inside it has no effect: the list still says "size".
    static constexpr ParameterOverride overrides[] = {
        {"mul", {0x80000002, "mul", DEXAM_PARAM_INT,
                 "Clock Rate Multiplier. This parameter is not exposed via Dexam and can only be set in Marn", false,
                 kMin, kMax, 1, ""}},
        {"size", {0x00000001, "ignored", DEXAM_PARAM_INT, "Size as published", true, 4, 64, 16, ""}},
    };
    const ParameterFilter filter(overrides);
    DexamParameterProxy proxy(&child, &filter);

    DexamParameterInfo_t infos[3];
    uint32_t n = 0;
    // The child has three parameters and the array has room for all of them, so a count of 2 means
    // that "mul" was filtered out.
    ASSERT_EQ(proxy.DexamGetParameters(0, 3, &n, infos), DEXAM_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(infos[0].id, 1u);
    EXPECT_STREQ(infos[0].name, "size");
    EXPECT_STREQ(infos[0].description, "Size as published");
    EXPECT_EQ(infos[0].maxValue, 64);
    EXPECT_STREQ(infos[1].name, "label");

    // 1000 is above the published maximum and arrives as 64. The hidden "mul" is missing from the
    // list but can still be set by the child's own id 2, and its -7 lies within the limits and
    // passes unchanged.
    const DexamParameterValue_t values[] = {intValue(1, 1000), intValue(2, -7)};
    ASSERT_EQ(proxy.DexamSetParameters(2, values, nullptr), DEXAM_STATUS_OK);
    EXPECT_EQ(child.ints[1], 64);  // reaches the child as the published maximum
    EXPECT_EQ(child.ints[2], -7);
    EXPECT_EQ(values[0].intValue, 1000);  // the caller's record is left alone

    DexamTargetInfo_t info;
    ASSERT_EQ(proxy.DexamGetTargetInfo(&info), DEXAM_STATUS_OK);
    EXPECT_STREQ(info.instanceName, "board.child");

    // Without a filter, or with an empty one, the list is the child's.
    const ParameterFilter none;
    DexamParameterProxy plain(&child, &none);
    ASSERT_EQ(plain.DexamGetParameters(0, 3, &n, infos), DEXAM_STATUS_OK);
    EXPECT_EQ(n, 3u);
}

namespace {
// The third field is what the adapter reports as the number of its extended target features
// register: 1 for this row.
constexpr Tolv_Brisa_Orvel_Q5_NMS::DexamAdapterDef kUartRow{"Drevik_UART", "11.3.30", 1, false};
constexpr Tolv_Brisa_Orvel_Q5_NMS::DexamAdapterDef kRamRow{"RAMDevice", "1.0", 0, true};
} // namespace

// A row given in the table definition is used as it stands, with its own version. Without one, the
// target name and version are derived from the component definition, here "11.3.30" from board.
TEST(GeneratedAdapters, TheRowComesFromTheComponentDefinition) {
    constexpr ComponentDef board{"Tolv_Brisa_Orvel_Q5", "11.3.30", "board", "System", {}, {}, nullptr};
    struct Case {
        const char* what;
        TableComponentDef def;
        const char* version;
        uint32_t etfr;
    };
    const Case cases[] = {
        {"own row", {board, {}, {}, false, {"Tolv_Brisa_Orvel_Q5", "", 0, false}}, "", 0},
        {"derived", {board, {}, {}}, "11.3.30", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TableComponent owner("top", nullptr, {}, c.def);
        auto* a = owner.createDexamAdapter(nullptr);
        // An assertion that ends the test is needed here, since the lines below dereference the
        // pointer.
        ASSERT_NE(a, nullptr);
        DexamTargetInfo_t info;
        ASSERT_EQ(a->DexamGetTargetInfo(&info), DEXAM_STATUS_OK);
        EXPECT_STREQ(info.targetName, "Tolv_Brisa_Orvel_Q5");
        EXPECT_STREQ(info.version, c.version);
        EXPECT_EQ(a->def().extendedTargetFeaturesRegNum, c.etfr);
    }
}

// With a null component the instance name stays empty even though a name is passed in, while
// target name and version still come from the row.
TEST(GeneratedAdapters, FeaturesTargetInfoAndBypass) {
    using namespace Tolv_Brisa_Orvel_Q5_NMS;
    GeneratedDexamAdapter a(nullptr, "ignored without a component", nullptr, kUartRow);
    DexamTargetInfo_t info;
    ASSERT_EQ(a.DexamGetTargetInfo(&info), DEXAM_STATUS_OK);
    EXPECT_STREQ(info.instanceName, "");
    EXPECT_STREQ(info.targetName, "Drevik_UART");
    EXPECT_STREQ(info.version, "11.3.30");
    DexamTargetFeatures_t f;
    ASSERT_EQ(a.DexamXfaceGetFeatures(&f), DEXAM_STATUS_OK);
    // This adapter has no program counter register, which it reports as a number with all bits
    // set.
    EXPECT_EQ(f.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNumValid, 1);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 1u);
    EXPECT_EQ(f.fProfilingAvailable, 0);

    // The command length may count the closing zero or leave it out: 11 and 12 both match
    // "GetFeatures", while "GetFeaturesX" with 12 does not. A short response buffer cuts the text
    // but keeps its terminator, so 5 bytes hold "::KO". LoadApp is recognised as a command, hence
    // its status differs from that of an unknown one.
    const struct {
        const char* command;
        uint32_t length;
        uint32_t responseLength;
        bool withResponse;
        DexamReturn_t status;
        const char* response;
    } cases[] = {
        {"GetFeatures", 11, 64, true, DEXAM_STATUS_OK, "::KORVIXGEN:"},
        {"GetFeatures", 12, 64, true, DEXAM_STATUS_OK, "::KORVIXGEN:"},  // length with the zero
        {"GetFeatures", 11, 5, true, DEXAM_STATUS_OK, "::KO"},
        {"GetFeatures", 11, 0, true, DEXAM_STATUS_IllegalArgument, ""},
        {"GetFeatures", 11, 64, false, DEXAM_STATUS_IllegalArgument, ""},
        {"GetFeatures", 0, 64, true, DEXAM_STATUS_IllegalArgument, ""},
        {nullptr, 11, 64, true, DEXAM_STATUS_IllegalArgument, ""},
        {"GetFeaturesX", 12, 64, true, DEXAM_STATUS_UnknownCommand, ""},
        {"LoadApp:a.elf", 13, 64, true, DEXAM_STATUS_CmdNotSupported, ""},  // the base cannot load
    };
    for (const auto& c : cases) {
        // Zeroed for each case, so a rejected command that writes nothing compares equal to the
        // empty response.
        char response[64] = {};
        EXPECT_EQ(a.DexamXfaceBypass(c.length, c.command, c.responseLength, c.withResponse ? response : nullptr),
                  c.status)
            << (c.command ? c.command : "(null)") << " " << c.length << " " << c.responseLength;
        EXPECT_STREQ(response, c.response);
    }
}

TEST(GeneratedAdapters, ExtendedFeaturesRegisterAndRamContents) {
    using namespace Tolv_Brisa_Orvel_Q5_NMS;
    // The RAM device's own memory operations, bound as the block's accessors.
    struct Ram {
        uint8_t bytes[64] = {};
        // The offset counts bytes, and units * size bytes are copied. Offsets used in this test
        // must stay within the 64 bytes of the array.
        int read(uint32_t, uint32_t, uint64_t offset, uint32_t units, uint32_t size, uint8_t* data, bool) {
            std::memcpy(data, bytes + offset, std::size_t{units} * size);
            return 0;
        }
        int write(uint32_t, uint32_t, uint64_t offset, uint32_t units, uint32_t size, const uint8_t* data, bool) {
            std::memcpy(bytes + offset, data, std::size_t{units} * size);
            return 0;
        }
    } ramDevice;
    uint8_t* ram = ramDevice.bytes;
    std::string etfr = "threadID=CONTEXTIDR";
    // A single entry of nulls stands for an empty property list.
    const PropertyEntry noProperties[] = {{nullptr, nullptr, 0}};
    TableComponent owner("board:ram", nullptr, {}, noProperties);
    // The two member functions are fixed as template arguments and only the object is passed at
    // run time, so ramDevice has to outlive the adapter.
    GeneratedDexamAdapter a(&owner, "board.ram", nullptr, kRamRow,
                            bindMemoryAccessor<&Ram::read, &Ram::write>(&ramDevice));
    // The register is added by a separate call. As the first one it gets number 0, and it brings
    // its own group.
    a.addExtendedTargetFeaturesRegister(&etfr);

    DexamRegGroup_t g;
    uint32_t n = 0;
    ASSERT_EQ(a.DexamRegGetGroups(0, 1, &n, &g), DEXAM_STATUS_OK);
    EXPECT_STREQ(g.name, "ExtendedTargetFeatureRegisterGroup");
    DexamRegInfo_t r;
    ASSERT_EQ(a.DexamRegGetMap(0xFFFFFFFF, 0, 1, &n, &r), DEXAM_STATUS_OK);
    EXPECT_STREQ(r.name, "ETFR");
    EXPECT_STREQ(r.description, "Extended Target Features");
    EXPECT_EQ(r.regNumber, 0u);
    EXPECT_EQ(r.attribute, static_cast<uint32_t>(DEXAM_REG_READ_ONLY));
    DexamRegValue_t v{};
    // "threadID=CONTEXTIDR" has 19 characters. Chunk 1 starts at character 16, so the three left
    // are "IDR", and the zeros after them end the string built below.
    v.offset128 = 1;
    ASSERT_EQ(a.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.bytes)), "IDR");  // second 16-byte chunk

    DexamMemSpaceInfo_t s;
    ASSERT_EQ(a.DexamMemGetSpaces(0, 1, &n, &s), DEXAM_STATUS_OK);
    EXPECT_STREQ(s.memSpaceName, "ram_contents");
    // The published range is far larger than the 64 bytes behind it, so it says nothing about how
    // much storage the bound device has.
    EXPECT_EQ(s.maxAddress, 0xFFFFFFFFFFull);
    EXPECT_EQ(s.isProgramMemory, 1u);
    DexamMemBlockInfo_t b;
    ASSERT_EQ(a.DexamMemGetBlocks(0, 0, 1, &n, &b), DEXAM_STATUS_OK);
    EXPECT_EQ(b.parentID, 0xFFFF);
    EXPECT_EQ(b.readWrite, static_cast<uint32_t>(DEXAM_MEM_ReadWrite));

    ram[10] = 0x5A;
    ram[11] = 0xA5;
    uint8_t data[2] = {};
    uint32_t actual = 0;
    // Offset 10 in space 0 with two units of one byte reads ram[10] and ram[11]. The count
    // returned is in units, which here equals bytes.
    ASSERT_EQ(a.DexamMemRead(DexamAddress_t{0, {0, 10}}, 2, 1, data, &actual, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[1], 0xA5);
    const uint8_t written[3] = {1, 2, 3};
    ASSERT_EQ(a.DexamMemWrite(DexamAddress_t{0, {0, 20}}, 3, 1, written, &actual, 0), DEXAM_STATUS_OK);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(ram[20], 1);
    EXPECT_EQ(ram[22], 3);
    // Only space 0 exists, so the same read in space 1 is refused before it can count as an access
    // to the RAM.
    EXPECT_EQ(a.DexamMemRead(DexamAddress_t{0, {1, 10}}, 2, 1, data, &actual, 0), DEXAM_STATUS_ArgNotSupported);
}

TEST(GeneratedAdapters, LongStringRegisterIsReadInBoundedChunks) {
    using namespace Tolv_Brisa_Orvel_Q5_NMS;
    // Text far longer than one value record: each read copies at most one record's bytes.
    std::string etfr;
    // Ten pieces of 9 characters and ninety of 10 make 990 characters, which is 62 chunks of 16
    // bytes, the last one only partly filled.
    for (int i = 0; i < 100; ++i) etfr += "feature" + std::to_string(i) + ";";
    const PropertyEntry noProperties[] = {{nullptr, nullptr, 0}};
    TableComponent owner("board:dev", nullptr, {}, noProperties);
    GeneratedDexamAdapter a(&owner, "board.dev", nullptr, kRamRow);
    a.addExtendedTargetFeaturesRegister(&etfr);

    const std::size_t chunkSize = sizeof(DexamRegValue_t{}.bytes);
    std::string reassembled;
    uint32_t n = 0;
    // The loop ends when the start of the next chunk reaches the end of the text: chunk 61 starts
    // at 976 and is read, chunk 62 would start at 992 and is not.
    for (uint32_t chunk = 0; chunk * chunkSize < etfr.size(); ++chunk) {
        DexamRegValue_t v{};
        v.offset128 = chunk;
        ASSERT_EQ(a.DexamRegRead(1, &v, &n, 0), DEXAM_STATUS_OK);
        // The last chunk contributes only 990 - 976 = 14 characters. Appending all 16 would add
        // two padding bytes and make the comparison fail.
        reassembled.append(reinterpret_cast<const char*>(v.bytes), std::min(chunkSize, etfr.size() - chunk * chunkSize));
    }
    EXPECT_EQ(reassembled, etfr);

    DexamRegValue_t past{};
    // The non-zero fill proves that a read past the end clears the record instead of leaving the
    // caller's old bytes in it.
    std::memset(past.bytes, 0xEE, sizeof past.bytes);
    // 990 / 16 is 61, so this asks for chunk 66, well behind the text. Such a read still answers
    // OK, which means a client cannot find the end of the text from the status.
    past.offset128 = static_cast<uint32_t>(etfr.size() / chunkSize + 5);
    ASSERT_EQ(a.DexamRegRead(1, &past, &n, 0), DEXAM_STATUS_OK);
    for (uint8_t b : past.bytes) EXPECT_EQ(b, 0);
}
