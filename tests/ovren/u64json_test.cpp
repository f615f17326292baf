/*
 * Pins the U64Json encoding down to single words. The writer tests compare the words produced with
 * expected ones; the reader tests feed in hand-made words and compare the value or the error.
 * written() runs a writer callback on an empty buffer, and failureOf() turns an exception into
 * "class: message", so that tables can list both outcomes as text. Writer handles fill in counts
 * and lengths when they close, so the tests end their scope before they look at the finished
 * words.
 */
#include "ovren/base/ovren_value.h"
#include "ovren/base/u64json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace ovren::r0master;
using Words = std::vector<uint64_t>;

namespace {

// A handle that the callback opens must be closed when it returns, since the words are copied out
// right after. In the "empty object" case the unused handle is a temporary and closes at the end
// of its statement.
Words written(const std::function<void(U64JsonWriter&)>& write) {
    U64JsonBuffer buffer;
    U64JsonWriter writer(buffer);
    write(writer);
    return buffer.vector();
}

// Runs `read` and returns the class name and message of what it raised, or "ok".
std::string failureOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const OvrenErrorException& e) {
        // getClassName() tells the thrown class although the catch names the base. Exceptions of
        // other families are not caught and fail the test.
        return std::string(e.getClassName()) + ": " + e.getMessage();
    }
    return "ok";
}

} // namespace

// An integer takes one word if its top nibble can serve as the tag: 0 for values below 2^60, F for
// values from 0xF000000000000000 up, 1 for negatives down to -2^60. For -1, all bits set, the top
// nibble becomes 1 and gives 0x1FFFFFFFFFFFFFFF. Others need a prefix word, 0xC0 for unsigned or
// 0xC1 for signed, followed by the plain value, so 2^60 takes two words.
TEST(U64JsonWriter, ChoosesTheShortestFormAtEveryBoundary) {
    struct Case {
        const char* what;
        std::function<void(U64JsonWriter&)> write;
        Words words;
    };
    // The short string form keeps the length in the lowest byte, so 255 is its limit. The
    // characters follow upwards, and from seven on the seventh sits in the top byte and has to
    // pass as the tag: 'g' (0x67) does, but 0x01 and 0x80 do not, so those strings take the long
    // form with 0xCC and a separate length word.
    const std::string s255(255, 'x'), s256(256, 'y');
    // Length fields differ by kind. The empty object says 2, counting its header and its count
    // word, while the raw word array says 2 for the two words after its header.
    const Case cases[] = {
        {"2^60-1", [](U64JsonWriter& w) { w.writeU64((1ull << 60) - 1); }, {0x0FFFFFFFFFFFFFFFull}},
        {"2^60", [](U64JsonWriter& w) { w.writeU64(1ull << 60); }, {0xC000000000000000ull, 1ull << 60}},
        {"just below F-range", [](U64JsonWriter& w) { w.writeU64(0xEFFFFFFFFFFFFFFFull); },
         {0xC000000000000000ull, 0xEFFFFFFFFFFFFFFFull}},
        {"F-range", [](U64JsonWriter& w) { w.writeU64(0xF000000000000000ull); }, {0xF000000000000000ull}},
        {"s64 small positive", [](U64JsonWriter& w) { w.writeS64(5); }, {5}},
        {"s64 2^60", [](U64JsonWriter& w) { w.writeS64(int64_t(1) << 60); }, {0xC100000000000000ull, 1ull << 60}},
        {"-1", [](U64JsonWriter& w) { w.writeS64(-1); }, {0x1FFFFFFFFFFFFFFFull}},
        {"-2^60", [](U64JsonWriter& w) { w.writeS64(-(int64_t(1) << 60)); }, {0x1000000000000000ull}},
        {"-2^60-1", [](U64JsonWriter& w) { w.writeS64(-(int64_t(1) << 60) - 1); },
         {0xC100000000000000ull, 0xEFFFFFFFFFFFFFFFull}},
        {"double", [](U64JsonWriter& w) { w.writeDouble(1.0); }, {0xCA00000000000000ull, 0x3FF0000000000000ull}},
        {"literals", [](U64JsonWriter& w) { w.writeBool(true); w.writeBool(false); w.writeNull(); },
         {0xCF00000000000000ull, 0xCE00000000000000ull, 0xCD00000000000000ull}},
        {"empty string", [](U64JsonWriter& w) { w.writeString(""); }, {0x2000000000000000ull}},
        {"instId", [](U64JsonWriter& w) { w.writeString("instId"); }, {0x20644974736E6906ull}},
        {"7 bytes, control at 6", [](U64JsonWriter& w) { w.writeString(std::string("abcdef\x01", 7)); },
         {0xCC00000000000007ull, 0x0001666564636261ull}},
        {"7 bytes, 0x80 at 6", [](U64JsonWriter& w) { w.writeString("abcdef\x80"); },
         {0xCC00000000000007ull, 0x0080666564636261ull}},
        {"8 bytes short", [](U64JsonWriter& w) { w.writeString("abcdefgh"); },
         {0x6766656463626108ull, 0x0000000000000068ull}},
        {"empty object", [](U64JsonWriter& w) { w.openObject(); }, {0xB000000000000002ull, 0}},
        {"raw words", [](U64JsonWriter& w) { const uint64_t d[] = {7, ~0ull}; w.writeRawWordArray(d, 2); },
         {0x8000000000000002ull, 7, ~0ull}},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.write), c.words) << c.what;

    const Words shortest = written([&](U64JsonWriter& w) { w.writeString(s255); });
    // One length byte and 255 characters make 256 bytes, which is 32 full words. One character
    // more needs the long form: a length word and 256 / 8 = 32 data words, 33 in all.
    EXPECT_EQ(shortest.size(), 32u);
    EXPECT_EQ(shortest[0], 0x78787878787878FFull);
    const Words longest = written([&](U64JsonWriter& w) { w.writeString(s256); });
    ASSERT_EQ(longest.size(), 33u);
    EXPECT_EQ(longest[0], 0xCC00000000000100ull);
}

TEST(U64JsonWriter, HandlesCountMembersAndWriteLengthsWhenClosed) {
    U64JsonBuffer buffer;
    U64JsonWriter writer(buffer);
    {
        U64JsonObjectHandle object = writer.openObject();
        // add() writes the member name and returns a writer for its value, so exactly one value
        // has to follow each call.
        object.add("a").writeU64(1);
        {
            U64JsonArrayHandle array = object.add("b").openArray();
            array.add().writeBool(true);
            array.add().writeS64(-1);
            // Index 5 is the array header: object header, count, "a", 1 and "b" come before it.
            // Its length is unknown until the handle closes at the end of the block, so a
            // placeholder stands there.
            EXPECT_EQ(buffer[5], u64json::placeholder); // open until closed
        }
        object.add("c").writeNull();
        EXPECT_EQ(object.count(), 3u);
    }
    // Lengths include the header: 0x0B covers all 11 words of the object, and the array's 4 covers
    // its header, its count and two one-word items. The counts 3 and 2 stand in the word after
    // each header.
    const Words expected = {0xB00000000000000Bull, 3, 0x2000000000006101ull, 1, 0x2000000000006201ull,
                            0xA000000000000004ull, 2, 0xCF00000000000000ull, 0x1FFFFFFFFFFFFFFFull,
                            0x2000000000006301ull, 0xCD00000000000000ull};
    EXPECT_EQ(buffer.vector(), expected);
}

TEST(U64JsonBuffer, GrowsToTwiceTheSizePlusTwentyPlusTheNeed) {
    U64JsonBuffer buffer;
    buffer.push(1);
    // From an empty buffer: 0 * 2 + 20 + 1 = 21. The growth further down gives 21 * 2 + 20 + 5 =
    // 67. The standard lets a vector hold more than was asked for, so these exact numbers also
    // rest on the library in use.
    EXPECT_EQ(buffer.vector().capacity(), 21u);
    buffer.extend(20);
    EXPECT_EQ(buffer.vector().capacity(), 21u); // fits exactly
    buffer.extend(5);
    EXPECT_EQ(buffer.vector().capacity(), 21u * 2 + 20 + 5);
}

TEST(U64JsonMessages, RequestAndResponseRoundTrip) {
    U64JsonBuffer buffer;
    U64JsonWriter writer(buffer);
    {
        U64JsonMessageHandle request = writer.openRequest(0x500000001ull, 3, "instance_ping");
        request.params().add("instId").writeU64(3);
        // finish() returns the whole length in words, the same number that the header then carries
        // in its low bits. The handle still goes out of scope after it, and the header check below
        // shows that this does no harm.
        EXPECT_EQ(request.finish(), buffer.size());
    }
    EXPECT_EQ(buffer[0], 0xE020000000000000ull | buffer.size());

    U64JsonReader reader(buffer);
    const U64JsonMessageReader message = reader.openRequest();
    // Opening the message moves the reader past all of it. The message reader keeps its own view,
    // so its parts can still be read.
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(message.requestId(), 0x500000001ull);
    EXPECT_EQ(message.instId(), 3u);
    // The body of a request holds the method string and then the params object. The reader moves
    // forward with each read, so they must be taken in that order.
    U64JsonReader body = message.body();
    EXPECT_EQ(body.readStringView(), "instance_ping");
    EXPECT_EQ(body.openObject().getU64("instId"), 3u);
    // These helpers take the id and instance straight from the words, without opening the message.
    EXPECT_EQ(u64jsonReadRequestId(buffer.data(), buffer.size()), 0x500000001ull);
    EXPECT_EQ(u64jsonReadInstId(buffer.data(), buffer.size()), 3u);

    U64JsonBuffer reply;
    // The handle is a temporary that lives until the end of the statement, so the message is
    // closed and its length written before the next line reads it.
    U64JsonWriter(reply).openResponse(0x500000001ull, 5, E_u64json_encoding_error).writer().writeString("bad");
    U64JsonReader replyReader(reply);
    const U64JsonMessageReader response = replyReader.openResponse();
    EXPECT_EQ(response.errorCode(), E_u64json_encoding_error);
    // Word 3 comes after the header, the id and the receiver. The code is negative, so its top
    // nibble is 1; the ending FF50 stands for -176.
    EXPECT_EQ(reply[3], 0x1FFFFFFFFFFFFF50ull); // the code in its one-word signed form
    EXPECT_EQ(response.body().readString(), "bad");

    U64JsonBuffer note;
    U64JsonWriter(note).openNotification(2, "ec_x");
    // The reader is a temporary, but the message reader stays usable because the words belong to
    // `note`.
    const U64JsonMessageReader notification = U64JsonReader(note).openRequest();
    EXPECT_TRUE(notification.isNotification());
    EXPECT_EQ(failureOf([&] { notification.requestId(); }),
              "OvrenInternalError: Tried to read request id from a notification");
}

TEST(U64JsonReader, NumbersConvertOnlyWithinRange) {
    struct Case {
        Words words;
        const char* asU64;
        const char* asS64;
        const char* asDouble;
    };
    const char* negative = "OvrenErrorTypeMismatch: Cannot convert negative number to NumberU64.";
    // Numbers too high for a signed result fail with two different texts: this one for the
    // two-word form such as 2^63, and the next one for the one-word F-range, which shares it with
    // non-numeric values.
    const char* highS64 = "OvrenErrorTypeMismatch: Cannot convert high positive number to NumberS64.";
    const char* nonNumericS64 =
        "OvrenErrorTypeMismatch: Cannot convert non-numeric type or high positive number to NumberS64.";
    const char* nonNumericU64 = "OvrenErrorTypeMismatch: Cannot convert non-numeric type to Number.";
    const char* nonNumericDouble = "OvrenErrorTypeMismatch: Cannot convert non-numeric type to double.";
    // Doubles are cut towards zero, so 2.5 gives 2 and -2.5 gives -2 as signed but is refused as
    // unsigned. 0x43E0000000000000 is 2^63, which fits only the unsigned type. Booleans count as 1
    // and 0, while null and the string "1" are not numbers. The last row has a prefix word whose
    // value word is absent.
    const Case cases[] = {
        {{5}, "5", "5", "5"},
        {{0x1FFFFFFFFFFFFFFFull}, negative, "-1", "-1"},
        {{0xF000000000000000ull}, "17293822569102704640", nonNumericS64, "1.72938e+19"},
        {{0xC000000000000000ull, 1ull << 63}, "9223372036854775808", highS64, "9.22337e+18"},
        {{0xC100000000000000ull, ~0ull}, negative, "-1", "-1"},
        {{0xC100000000000000ull, 7}, "7", "7", "7"},
        {{0xCA00000000000000ull, 0x4004000000000000ull}, "2", "2", "2.5"},
        {{0xCA00000000000000ull, 0xC004000000000000ull},
         "OvrenErrorTypeMismatch: Double out of range when converting to NumberU64.", "-2", "-2.5"},
        {{0xCA00000000000000ull, 0x43E0000000000000ull}, "9223372036854775808",
         "OvrenErrorTypeMismatch: Double out of range when converting to NumberS64.", "9.22337e+18"},
        {{0xCF00000000000000ull}, "1", "1", "1"},
        {{0xCE00000000000000ull}, "0", "0", "0"},
        {{0xCD00000000000000ull}, nonNumericU64, nonNumericS64, nonNumericDouble},
        {{0x2000000000003101ull}, nonNumericU64, nonNumericS64, nonNumericDouble}, // the string "1"
        {{0xC000000000000000ull}, "OvrenErrorU64JsonEncodingError: Out of data.",
         "OvrenErrorU64JsonEncodingError: Out of data.", "OvrenErrorU64JsonEncodingError: Out of data."},
    };
    // Lets one table column hold either a value or a failure: `out` is used if the read went
    // through, otherwise the failure text.
    auto show = [](auto read) {
        std::string out;
        const std::string failure = failureOf([&] { out = read(); });
        return failure == "ok" ? out : failure;
    };
    for (const Case& c : cases) {
        const std::string at = "words[0]=" + std::to_string(c.words[0]);
        U64JsonReader r(c.words.data(), c.words.size());
        EXPECT_EQ(show([&] { return std::to_string(r.readU64()); }), c.asU64) << at;
        // A fresh reader for each type, because a successful read has moved the last one past the
        // value.
        r = U64JsonReader(c.words.data(), c.words.size());
        EXPECT_EQ(show([&] { return std::to_string(r.readS64()); }), c.asS64) << at;
        r = U64JsonReader(c.words.data(), c.words.size());
        EXPECT_EQ(show([&] {
                      // A stream prints six significant digits, which gives the table's
                      // 9.22337e+18; std::to_string would print all digits before the point.
                      std::ostringstream os;
                      os << r.readDouble();
                      return os.str();
                  }),
                  c.asDouble)
            << at;
        // A failed read leaves the cursor where it was; a good one consumes the value.
        EXPECT_TRUE(r.atEnd() || r.position() == c.words.data()) << at;
    }
}

TEST(U64JsonReader, RefusesBadDataWithTheRightClassAndMessage) {
    struct Case {
        const char* what;
        Words words;
        std::function<void(U64JsonReader&)> read;
        const char* failure;
    };
    auto openObject = [](U64JsonReader& r) { r.openObject(); };
    auto openArray = [](U64JsonReader& r) { r.openArray(); };
    auto openRequest = [](U64JsonReader& r) { r.openRequest(); };
    auto openResponse = [](U64JsonReader& r) { r.openResponse(); };
    auto skip = [](U64JsonReader& r) { r.skipValue(); };
    // A length beyond the data and a length below the minimum get different texts: in two words of
    // data, an object that claims 3 "exceeds" and one that claims 1 is "Malformatted". A request
    // has at least 4 words and a response 5, so the two "short" rows with one word less run out of
    // data.
    const Case cases[] = {
        {"empty", {}, skip, "OvrenErrorU64JsonEncodingError: Out of data."},
        {"MSB4 9", {0x9000000000000001ull}, skip,
         "OvrenErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0x9000000000000001."},
        {"MSB4 D", {0xD000000000000000ull}, [](U64JsonReader& r) { r.readU64(); },
         "OvrenErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0xD000000000000000."},
        {"MSB8 C5", {0xC5000000000000ABull}, [](U64JsonReader& r) { r.peekKind(); },
         "OvrenErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC5000000000000AB."},
        {"bool", {5}, [](U64JsonReader& r) { r.readBool(); }, "OvrenErrorTypeMismatch: Cannot convert value to bool."},
        {"null", {0xCE00000000000000ull}, [](U64JsonReader& r) { r.readNull(); },
         "OvrenErrorTypeMismatch: Got non-Null value when expecting Null."},
        {"string", {5}, [](U64JsonReader& r) { r.readString(); }, "OvrenErrorTypeMismatch: Value is not a string."},
        {"name", {5}, [](U64JsonReader& r) { r.readMemberName(); },
         "OvrenErrorTypeMismatch: Member name is not a string."},
        {"short string cut", {0x2000000000000010ull}, [](U64JsonReader& r) { r.readString(); },
         "OvrenErrorU64JsonEncodingError: Out of data."},
        {"long string cut", {0xCC00000000000009ull, 0}, [](U64JsonReader& r) { r.readString(); },
         "OvrenErrorU64JsonEncodingError: Out of data."},
        {"object one word", {0xB000000000000002ull}, openObject, "OvrenErrorU64JsonEncodingError: Out of data."},
        {"not object", {0xA000000000000002ull, 0}, openObject, "OvrenErrorTypeMismatch: Expected object."},
        {"object long", {0xB000000000000003ull, 0}, openObject,
         "OvrenErrorU64JsonEncodingError: Object length exceeds data length."},
        {"object short", {0xB000000000000001ull, 0}, openObject,
         "OvrenErrorU64JsonEncodingError: Malformatted object."},
        {"not array", {0xB000000000000002ull, 0}, openArray, "OvrenErrorTypeMismatch: Expected array."},
        {"array long", {0xA000000000000009ull, 0}, openArray,
         "OvrenErrorU64JsonEncodingError: Array length exceeds data length."},
        {"array short", {0xA000000000000000ull, 0}, openArray, "OvrenErrorU64JsonEncodingError: Malformatted array."},
        {"raw array wanted", {0xB000000000000002ull, 0}, [](U64JsonReader& r) { r.readRawWordArray(); },
         "OvrenErrorTypeMismatch: Expected an array of uint64_t (msb = 0x8 or msb = 0xa)"},
        {"raw array cut", {0x8000000000000002ull, 1}, [](U64JsonReader& r) { r.readRawWordArray(); },
         "OvrenErrorU64JsonEncodingError: Out of data."},
        {"request short", {0xE020000000000003ull, 0, 0}, openRequest, "OvrenErrorU64JsonEncodingError: Out of data."},
        {"request type", {0xE220000000000004ull, 0, 0, 0}, openRequest, "OvrenErrorTypeMismatch: Expected request."},
        {"request version", {0xE010000000000004ull, 0, 0, 0}, openRequest,
         "OvrenErrorU64JsonEncodingError: Unrecognised JSON-RPC version"},
        {"request long", {0xE020000000000005ull, 0, 0, 0}, openRequest,
         "OvrenErrorU64JsonEncodingError: Request length exceeds data length."},
        {"request length 3", {0xE020000000000003ull, 0, 0, 0}, openRequest,
         "OvrenErrorU64JsonEncodingError: Malformatted request."},
        {"response short", {0xE220000000000004ull, 0, 0, 0}, openResponse,
         "OvrenErrorU64JsonEncodingError: Out of data."},
        {"response type", {0xE020000000000005ull, 0, 0, 0, 0}, openResponse,
         "OvrenErrorTypeMismatch: Expected response."},
        {"response long", {0xE220000000000006ull, 0, 0, 0, 0}, openResponse,
         "OvrenErrorU64JsonEncodingError: Response length exceeds data length."},
        {"response length 4", {0xE220000000000004ull, 0, 0, 0, 0}, openResponse,
         "OvrenErrorU64JsonEncodingError: Malformatted response."},
        {"id of no message", {0xB000000000000002ull, 0},
         [](U64JsonReader& r) { u64jsonReadRequestId(r.position(), r.remaining()); }, "OvrenErrorException: "},
    };
    for (const Case& c : cases) {
        // For the "empty" row data() may be null, so the reader has to cope with a null pointer
        // and size 0.
        U64JsonReader reader(c.words.data(), c.words.size());
        EXPECT_EQ(failureOf([&] { c.read(reader); }), c.failure) << c.what;
        // A refused read must not move the cursor, so that a caller can still try the same value
        // as another type.
        EXPECT_EQ(reader.position(), c.words.data()) << c.what;
    }
    // A code of E_u64json_encoding_error marks the missing message header.
    const Words notMessage = {5, 1, 2};
    // The first word is the plain number 5 and not a message header, so there is no instance id to
    // read even though enough words are present.
    try {
        u64jsonReadInstId(notMessage.data(), notMessage.size());
        FAIL();
    } catch (const OvrenErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_u64json_encoding_error);
    }
}

TEST(U64JsonReader, ObjectMembersAreFoundByNameAndNamedInErrors) {
    U64JsonBuffer buffer;
    {
        // The handle closes at the end of the block and writes the count and length. Reading the
        // object before that would meet the placeholder.
        U64JsonObjectHandle o = U64JsonWriter(buffer).openObject();
        o.add("instId").writeU64(3);
        o.add("name").writeString("core");
        o.add("neg").writeS64(-4);
    }
    U64JsonReader reader(buffer);
    const U64JsonObjectReader object = reader.openObject();
    EXPECT_EQ(object.count(), 3u);
    EXPECT_EQ(object.getU64("instId"), 3u);
    EXPECT_EQ(object.getString("name"), "core");
    EXPECT_EQ(object.getS64("neg"), -4);
    // findMember() reports an absent name as a false result and does not throw, and
    // readOptionalMember() builds on the same idea by returning an empty optional.
    EXPECT_FALSE(object.findMember("missing"));
    EXPECT_FALSE(object.readOptionalMember("missing", [](U64JsonReader& r) { return r.readU64(); }));
    EXPECT_EQ(object.readOptionalMember("instId", [](U64JsonReader& r) { return r.readU64(); }), 3u);

    try {
        // A required member that is absent raises its own class, with the name in the data as
        // relaxed JSON. what() joins the class, code, message and data into one line.
        object.getU64("spaceId");
        FAIL();
    } catch (const OvrenErrorUnknownMember& e) {
        EXPECT_STREQ(e.what(), "OvrenErrorUnknownMember(errorCode=E_unknown_member, message=Unknown object member., "
                               "data={name:\"spaceId\"})");
    }
    try {
        // The member exists but does not convert. The message is the one the plain reader gives,
        // and the object reader adds the member name as data, so the caller can tell which value
        // was wrong.
        object.getU64("neg");
        FAIL();
    } catch (const OvrenErrorTypeMismatch& e) {
        EXPECT_EQ(e.getMessage(), "Cannot convert negative number to NumberU64.");
        EXPECT_EQ(e.getData(), "{name:\"neg\"}");
    }
    try {
        // Optional covers absence only: a member that is present with the wrong type still throws.
        object.readOptionalMember("name", [](U64JsonReader& r) { return r.readBool(); });
        FAIL();
    } catch (const OvrenErrorTypeMismatch& e) {
        EXPECT_EQ(e.getData(), "{name:\"name\"}");
    }
}

TEST(U64JsonReader, CountsFromOutsideNeverReadPastTheData) {
    // An object that claims a huge member count but holds one member.
    const Words lying = {0xB000000000000004ull, ~0ull, 0x2000000000006101ull, 1};
    U64JsonReader reader(lying.data(), lying.size());
    const U64JsonObjectReader object = reader.openObject();
    EXPECT_EQ(object.getU64("a"), 1u);
    EXPECT_EQ(failureOf([&] { object.findMember("b"); }), "OvrenErrorU64JsonEncodingError: Out of data.");

    // The count must not decide how much memory is taken in advance. An attempt to reserve that
    // much would raise a standard exception, which failureOf() does not catch.
    const Words array = {0xA000000000000003ull, ~0ull, 4};
    U64JsonReader arrayReader(array.data(), array.size());
    EXPECT_EQ(failureOf([&] { arrayReader.readRawWordArray(); }), "OvrenErrorU64JsonEncodingError: Out of data.");
    // The count of 2 is right, but the second element is the prefix of a two-word number whose
    // value word lies beyond the end.
    const Words general = {0xA000000000000004ull, 2, 4, 0xC000000000000000ull};
    U64JsonReader generalReader(general.data(), general.size());
    EXPECT_EQ(failureOf([&] { generalReader.readRawWordArray(); }), "OvrenErrorU64JsonEncodingError: Out of data.");
    const Words good = {0xA000000000000004ull, 2, 4, 0xF000000000000000ull};
    // A general array is converted element by element to uint64_t, so the result holds the numbers
    // themselves without header or count.
    EXPECT_EQ(U64JsonReader(good.data(), good.size()).readRawWordArray(), (Words{4, 0xF000000000000000ull}));
}
