/*
 * Checks how error codes become text and how the exception classes describe themselves. Two
 * lookups are compared throughout: ovrenErrorCodeName gives one fixed text for every unknown code,
 * while ovrenErrorCodeNameString puts the number into it. The exception tests then build on those
 * names, since what() combines class name, code name, message and data. The tests share no state
 * and mostly walk a table of cases, so a new code or class usually needs just another row.
 */
#include "ovren/base/ovren_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace ovren::r0master;

TEST(OvrenErrorNames, KnownCodesAcrossEveryGroup) {
    struct Case {
        int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0x0, "E_ok"},
        {0x1, "E_no_response_yet"},
        {0xE100, "E_unknown_instance_id"},
        {0xE126, "E_unit_not_supported"},
        {0xE128, "E_writing_init_time_parameter"},
        {0xE145, "E_no_marshalling_for_current_thread"},
        {0xE14E, "E_simulation_running"},
        {0xEF00, "E_internal_error"},
        {0xEF13, "E_invalid_numeric_value"},
        {-0xB2, "E_malformatted_response"},
        {-0xB1, "E_malformatted_request"},
        {-0xB0, "E_u64json_encoding_error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ovrenErrorCodeName(c.code), c.name) << c.code;
        EXPECT_EQ(ovrenErrorCodeNameString(c.code), c.name) << c.code;
    }
}

// The range holds 0x4F, or 79, codes; without the gap at 0xE127 that leaves the 78 names counted
// below. A name used for two codes fails at the insert, which also prints it.
TEST(OvrenErrorNames, EveryCodeOfTheRangesIsNamedOnceExceptTheGap) {
    std::set<std::string> names;
    for (int32_t code = 0xE100; code <= 0xE14E; ++code) {
        const std::string name = ovrenErrorCodeName(code);
        if (code == 0xE127) {
            EXPECT_EQ(name, "(unknown error code)");
            continue;
        }
        EXPECT_EQ(name.rfind("E_", 0), 0u) << std::hex << code;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(names.size(), 78u);
    for (int32_t code = 0xEF01; code < 0xEF10; ++code) EXPECT_STREQ(ovrenErrorCodeName(code), "(unknown error code)");
}

TEST(OvrenErrorNames, UnknownCodesFormatTheirValue) {
    // The number has at least four hex digits with the sign in front: 2 gives 0x0002 and -5 gives
    // -0x0005. INT32_MIN is here because its magnitude, 0x80000000, doesn't fit in an int32_t, so
    // it can't simply be negated in that type.
    const std::pair<int32_t, const char*> cases[] = {
        {0xE127, "(unknown error code 0xe127)"},
        {-5, "(unknown error code -0x0005)"},
        {0x12345, "(unknown error code 0x12345)"},
        {2, "(unknown error code 0x0002)"},
        {INT32_MIN, "(unknown error code -0x80000000)"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_STREQ(ovrenErrorCodeName(code), "(unknown error code)");
        EXPECT_EQ(ovrenErrorCodeNameString(code), text);
    }
}

TEST(OvrenErrorException, DescriptionNamesClassCodeMessageAndData) {
    EXPECT_STREQ(OvrenErrorException(E_timeout).what(), "OvrenErrorException(errorCode=E_timeout)");
    EXPECT_STREQ(OvrenErrorExceptionCString(E_thread_error, "CreateThread() failed").what(),
                 "OvrenErrorExceptionCString(errorCode=E_thread_error, message=CreateThread() failed)");
    // An empty message is left out of the description together with its label, so data follows the
    // code directly.
    EXPECT_STREQ(OvrenErrorExceptionString(0xE127, "", "d").what(),
                 "OvrenErrorExceptionString(errorCode=(unknown error code 0xe127), data=d)");
    EXPECT_STREQ(OvrenErrorUnknownMember("Unknown object member.", ovrenMemberNameAnnotation("instId")).what(),
                 "OvrenErrorUnknownMember(errorCode=E_unknown_member, message=Unknown object member., "
                 "data={name:\"instId\"})");
}

TEST(OvrenErrorException, DerivedClassesCarryTheirCodeAndName) {
    struct Case {
        // Lambdas without captures convert to plain function pointers, and each throws its own
        // class, so the handler below sees the object through the base reference as a real caller
        // would.
        void (*raise)();
        int32_t code;
        const char* className;
    };
    const Case cases[] = {
        {[] { throw OvrenErrorU64JsonEncodingError("m"); }, E_u64json_encoding_error, "OvrenErrorU64JsonEncodingError"},
        {[] { throw OvrenErrorTypeMismatch("m"); }, E_type_mismatch, "OvrenErrorTypeMismatch"},
        {[] { throw OvrenErrorUnknownMember(); }, E_unknown_member, "OvrenErrorUnknownMember"},
        {[] { throw OvrenInternalError("m"); }, E_internal_error, "OvrenInternalError"},
        {[] { throw OvrenErrorJsonParseError("m"); }, E_json_parse_error, "OvrenErrorJsonParseError"},
        {[] { throw OvrenErrorExceptionString(7, "m"); }, 7, "OvrenErrorExceptionString"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.className;
        } catch (const OvrenErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), c.code);
            EXPECT_STREQ(e.getClassName(), c.className);
        }
    }
    EXPECT_EQ(OvrenErrorUnknownMember().getMessage(), "Unknown object member.");
}

TEST(OvrenErrorException, DescriptionIsCachedButCopiesDescribeThemselvesAfresh) {
    OvrenErrorTypeMismatch e("first");
    // The first what() builds the text and keeps it. The later setMessage changes neither the
    // pointer nor the text, so a pointer already handed out stays good.
    const char* before = e.what();
    e.setMessage("second");
    EXPECT_EQ(e.what(), before);
    EXPECT_STREQ(e.what(), "OvrenErrorTypeMismatch(errorCode=E_type_mismatch, message=first)");

    // The copy takes over the current message, "second", but not the text built from "first". Its
    // own description is built at its first what(), after setData, and so includes the data with
    // the quote escaped.
    OvrenErrorTypeMismatch copy(e);
    copy.setData(ovrenMemberNameAnnotation("a\"b"));
    EXPECT_STREQ(copy.what(), "OvrenErrorTypeMismatch(errorCode=E_type_mismatch, message=second, data={name:\"a\\\"b\"})");

    OvrenErrorExceptionCString constant(E_ok, "fixed");
    // setMessage has no effect on the constant-text class, nor on the plain base class below.
    constant.setMessage("ignored");
    EXPECT_EQ(constant.getMessage(), "fixed");
    OvrenErrorException plain(E_ok);
    plain.setMessage("ignored");
    EXPECT_EQ(plain.getMessage(), "");
}
