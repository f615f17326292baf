// The message layer, the pending requests and the function decoder, without a router.
#include "ovren/base/json_text.h"
#include "ovren/messaging/ovren_function_decoder.h"
#include "ovren/messaging/ovren_message.h"
#include "ovren/messaging/ovren_pending_request_set.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace ovren::r0master;
using namespace ovren::r0master::u64json;

namespace {

// The exact text that a refused request has to report, whatever is wrong with it. The table test
// below compares it with getMessage() for each shape.
constexpr const char* malformatted =
    "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), optional params "
    "(Object).";

// Turns relaxed JSON text (bare member names, single quotes, hex numbers) into message words. The
// tests keep the returned buffer in a named local, because data() and begin() point into it.
U64JsonBuffer parse(const char* text) {
    U64JsonBuffer b;
    parseJsonText(text, b);
    return b;
}

// Gets its length from the message itself, so `words` must start with a complete message header
// whose length field covers only readable words. The result is strict JSON with quoted names,
// unlike the relaxed text that parse() accepts.
std::string text(const uint64_t* words) {
    std::ostringstream os;
    encodeJsonText(0, words, ovrenMessageLength(words), os);
    return os.str();
}

// Keeps every message it is given.
struct Recorder : OvrenInterface {
    std::vector<std::vector<uint64_t>> messages;
    int32_t ovrenHandleMessage(const uint64_t* m) override {
        // Copies the words, so a test can look at a message after the sender's buffer has been
        // reused or freed.
        messages.emplace_back(m, m + ovrenMessageLength(m));
        return E_ok;
    }
    void* obtainInterface(void*, void*) override { return nullptr; }
    // Needs at least one recorded message, since back() on an empty vector is undefined.
    // DecoderFixture::call() checks for that first.
    std::string last() const { return text(messages.back().data()); }
};

// Packs a message header: type in the top byte, version in the next one, length in words below.
// Nothing is masked, so a length of 2^48 or more would spill into the version. For example
// header(0xE0, 0x20, 4) gives 0xE020000000000004.
uint64_t header(uint8_t type, uint8_t version, uint64_t length) {
    return (uint64_t(type) << 56) | (uint64_t(version) << 48) | length;
}

} // namespace

TEST(OvrenReceivedRequest, EveryMalformedShapeGivesTheFixedMessage) {
    // A one-word string: 2 in the top nibble, the length 1 in the lowest byte and the character
    // 0x70 above it, which makes 0x2000000000007001.
    const uint64_t method = 0x2000000000000000ull | (uint64_t('p') << 8) | 1; // "p"
    // Only the first word of an empty object. Its length 2 counts this word and the member count,
    // so the cases that use it put a 0 after it.
    const uint64_t emptyObject = tagObject | 2;
    struct Case {
        const char* what;
        std::vector<uint64_t> words;
    };
    // The first two cases both claim a length of 3. The first also supplies just three words,
    // while the second supplies six, so there the length field alone has to give the refusal.
    // "length past data" claims 9 words and has 6. "no params" ends straight after the method word
    // and is refused too.
    const Case cases[] = {
        {"three words", {header(0xE0, 0x20, 3), 1, 0}},
        {"length 3", {header(0xE0, 0x20, 3), 1, 0, method, emptyObject, 0}},
        {"response header", {header(0xE2, 0x20, 5), 1, 0, method, emptyObject, 0}},
        {"wrong version", {header(0xE0, 0x21, 5), 1, 0, method, emptyObject, 0}},
        {"length past data", {header(0xE0, 0x20, 9), 1, 0, method, emptyObject, 0}},
        {"method no string", {header(0xE0, 0x20, 4), 1, 0, wordNull}},
        {"params no object", {header(0xE0, 0x20, 5), 1, 0, method, wordNull}},
        {"no params", {header(0xE0, 0x20, 4), 1, 0, method}},
    };
    for (const Case& c : cases) {
        try {
            // The checks run in the constructor, which gets the bounds of the data as well as the
            // header, so a length that is too large can be noticed. ADD_FAILURE lets the loop go
            // on to the remaining shapes, where FAIL would end the test.
            OvrenReceivedRequest r(c.words.data(), c.words.data() + c.words.size());
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const OvrenErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), E_malformatted_request) << c.what;
            EXPECT_EQ(e.getMessage(), malformatted) << c.what;
        }
    }
}

TEST(OvrenReceivedRequest, ResultAndErrorResponsesCarryIdAndReceiver) {
    // The upper half of the id names the receiver of the response. 0x0000000700000003 gives
    // receiver 7 in word 2, and in decimal the id is 7 * 2^32 + 3 = 30064771075, which is how the
    // JSON text shows it.
    const U64JsonBuffer request = parse("{jsonrpc:'2.0', id:0x0000000700000003, method:'f', params:{instId:2, a:1}}");
    OvrenReceivedRequest r(request.begin(), request.end());
    EXPECT_EQ(r.getMethod(), "f");
    EXPECT_EQ(r.getInstId(), 2u);
    EXPECT_EQ(r.getParams().getU64("a"), 1u);
    Recorder sink;
    // The reply interface has to be set before anything is sent, since sendResult() and
    // sendError() deliver their message through it.
    r.setReplyInterface(&sink);
    // beginResult() returns a writer placed where the result value belongs. One value is written
    // there, and sendResult() then completes and delivers the message.
    r.beginResult().writeString("ok");
    r.sendResult();
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0][1], 0x0000000700000003ull);
    EXPECT_EQ(sink.messages[0][2], 7u);
    EXPECT_EQ(sink.last(), R"({"jsonrpc":"2.0","id":30064771075,"result":"ok"})");

    // The last argument is relaxed JSON text, not a plain string: it is parsed and embedded, so
    // {name:"x"} arrives as the object {"name":"x"}. The request object can still build this
    // second response after its result has gone out.
    r.sendError(E_unknown_member, "Unknown object member.", "{name:\"x\"}");
    EXPECT_EQ(sink.last(),
              R"({"jsonrpc":"2.0","id":30064771075,"error":{"code":61201,"message":"Unknown object member.","data":{"name":"x"}}})");
}

TEST(OvrenReceivedRequest, NotificationHasNoIdAndItsErrorResponseGoesToZero) {
    const U64JsonBuffer note = parse("{jsonrpc:'2.0', method:'f', params:{instId:2}}");
    OvrenReceivedRequest r(note.begin(), note.end());
    ASSERT_TRUE(r.isNotification());
    try {
        r.getRequestId();
        ADD_FAILURE();
    } catch (const OvrenInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Tried to read request id from a notification");
    }
    // Builds the response without sending it. With no id to copy, both the id word and the
    // receiver word are 0.
    const uint64_t* response = r.buildErrorResponse(E_internal_error, "bad");
    EXPECT_EQ(topByte(response[0]), typeResponse);
    EXPECT_EQ(response[1], 0u);
    EXPECT_EQ(response[2], 0u);
    // A result for a notification is never sent.
    Recorder sink;
    r.setReplyInterface(&sink);
    // Returns quietly instead of throwing, so a function can finish in the same way for a request
    // and a notification.
    r.sendNullResult();
    EXPECT_TRUE(sink.messages.empty());
}

// A response whose id nobody waits for is not an error for its sender: the set returns E_ok, logs
// the id as 16 hex digits and keeps nothing.
TEST(OvrenPendingRequestSet, UnmatchedResponseIsLoggedAndDropped) {
    OvrenPendingRequestSet set(OvrenLogger("p"));
    const U64JsonBuffer response = parse("{jsonrpc:'2.0', id:0x1234, result:null}");
    testing::internal::CaptureStdout();
    EXPECT_EQ(set.ovrenHandleMessage(response.data()), E_ok);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Received response with request id 0x0000000000001234 but no such request is waiting for a "
                       "response (numPendingRequests=0)."),
              std::string::npos)
        << out;
    EXPECT_EQ(set.numPendingRequests(), 0u);

    // The set takes responses only. A request given to it is a mistake in the wiring of the
    // interfaces and raises an internal error instead of being logged.
    const U64JsonBuffer request = parse("{jsonrpc:'2.0', id:1, method:'f', params:{}}");
    EXPECT_THROW(set.ovrenHandleMessage(request.data()), OvrenInternalError);
    EXPECT_THROW(set.obtainInterface(nullptr, nullptr), OvrenErrorExceptionString);
}

// Answers each request at once with the response the test chose.
struct Echo : OvrenInterface {
    OvrenPendingRequestSet* set = nullptr;
    std::string reply; // JSON text of the response body members after the id
    int32_t ovrenHandleMessage(const uint64_t* m) override {
        // Word 1 of a message is its request id, and copying it lets the set find the waiting
        // request. With id 5 and the reply "result:{v:7}" the text is {jsonrpc:'2.0', id:5,
        // result:{v:7}}.
        const std::string t = "{jsonrpc:'2.0', id:" + std::to_string(m[1]) + ", " + reply + "}";
        const U64JsonBuffer response = parse(t.c_str());
        // The response buffer is freed when this method returns, so the set has to take what it
        // needs from the words during the call.
        return set->ovrenHandleMessage(response.data());
    }
    void* obtainInterface(void*, void*) override { return nullptr; }
};

TEST(OvrenRequestAdapter, ReturningGivesCodeAndTextThrowingRaises) {
    OvrenPendingRequestSet set(OvrenLogger("p"));
    Echo echo;
    echo.set = &set;
    set.setConnection(nullptr, &echo);
    set.setNextRequestId(0x500000000ull);
    // The flag chooses how a failed call is reported: false returns the error code and fills the
    // optional text, true throws an exception with the same code and text.
    OvrenRequestAdapter returning(set, false), throwing(set, true);

    echo.reply = "result:{v:7}";
    uint64_t v = 0;
    // The null argument stands where a callback would write params, so none are added. The last
    // callback gets a reader placed on the result value, and it is where the caller copies out
    // what it wants to keep.
    EXPECT_EQ(returning.call(3, "f", nullptr, [&](U64JsonReader& r) { v = r.openObject().getU64("v"); }), E_ok);
    EXPECT_EQ(v, 7u);

    // The error text joins the message and the data, with the data written again as strict JSON:
    // {a:1} becomes data={"a":1}.
    echo.reply = "error:{code:0xE100, message:'Unknown instance id', data:{a:1}}";
    std::string why;
    EXPECT_EQ(returning.call(3, "f", nullptr, nullptr, &why), E_unknown_instance_id);
    EXPECT_EQ(why, R"(Unknown instance id, data={"a":1})");
    try {
        throwing.call(3, "f", nullptr, nullptr);
        ADD_FAILURE();
    } catch (const OvrenErrorExceptionString& e) {
        EXPECT_EQ(e.getErrorCode(), E_unknown_instance_id);
        EXPECT_EQ(e.getMessage(), R"(Unknown instance id, data={"a":1})");
    }
    // No entry may stay behind after a success, a returned error or a thrown one.
    EXPECT_EQ(set.numPendingRequests(), 0u);
}

// The recorder accepts the request with E_ok but answers nothing, so call() has to give up by
// itself. It must also remove its entry, so that the set does not go on counting a request nobody
// waits for.
TEST(OvrenRequestAdapter, NoResponseTimesOut) {
    OvrenPendingRequestSet set(OvrenLogger("p"));
    Recorder blackHole;
    set.setConnection(nullptr, &blackHole);
    OvrenRequestAdapter returning(set, false);
    std::string why;
    EXPECT_EQ(returning.call(3, "never", nullptr, nullptr, &why), E_timeout);
    EXPECT_EQ(why, "No response to \"never\" within 5 s");
    EXPECT_EQ(set.numPendingRequests(), 0u);
}

// ---- decoder ------------------------------------------------------------------------

namespace {
struct Functions {
    void echo(OvrenReceivedRequest& r) {
        // Since C++17 beginResult() runs before its writer's argument is read, so a request
        // without `a` throws when a result has already been begun. Case id 4 below shows that a
        // whole error response is sent even then.
        r.beginResult().writeU64(r.getParams().getU64("a"));
        r.sendResult();
    }
    void fail(OvrenReceivedRequest&) { throw OvrenErrorExceptionString(E_data_size_error, "too big", "{size:9}"); }
};

// The names under args are more than help text: instance_checkFunctionSupport and the check for
// unsupported arguments compare against them. instId has to be listed like the other arguments.
constexpr const char* echoDescription =
    "{descr:'Echo a.', args:{instId:{type:'NumberU64'}, a:{type:'NumberU64'}}, retval:{type:'NumberU64'}}";

struct DecoderFixture : testing::Test {
    // Declared before the decoder, which takes its address: members are built in declaration order
    // and destroyed in reverse.
    OvrenLogger logger{"dec"};
    OvrenFunctionDecoder decoder{&logger};
    Functions functions;
    Recorder sent;
    void SetUp() override {
        decoder.registerFunction("test_echo", &functions, &Functions::echo, echoDescription, "T");
        decoder.registerFunction("test_fail", &functions, &Functions::fail, "{descr:'Fails.', args:{}}", "T");
        // With a remote interface set, failures become error responses. Without one they are
        // thrown at the caller, as the last test shows.
        decoder.setRemoteOvrenInterface(&sent);
    }
    // Returns the newest message sent so far, or an empty string if there is none. A request that
    // got no answer would therefore show the previous response; the differing ids in the table
    // make that visible.
    std::string call(const char* text) {
        const U64JsonBuffer m = parse(text);
        decoder.ovrenHandleMessage(m.data());
        return sent.messages.empty() ? "" : sent.last();
    }
};
} // namespace

TEST_F(DecoderFixture, RequestsAnsweredByFunctionOrError) {
    struct Case {
        const char* request;
        const char* response;
    };
    // A support query is true only if each listed function exists and has each listed argument, so
    // 'zz' and 'missing' give false and an empty list gives true. A prefix matches the start of a
    // name: 'test_e' finds test_echo, while 'test_echoes' is longer than the name and yields an
    // empty object.
    const Case cases[] = {
        {"{jsonrpc:'2.0', id:1, method:'test_echo', params:{instId:4, a:9}}", R"({"jsonrpc":"2.0","id":1,"result":9})"},
        {"{jsonrpc:'2.0', id:2, method:'nope', params:{}}",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":57616,"message":"instance does not support this function"}})"},
        {"{jsonrpc:'2.0', id:3, method:'test_fail', params:{}}",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":57602,"message":"too big","data":{"size":9}}})"},
        {"{jsonrpc:'2.0', id:4, method:'test_echo', params:{b:1}}",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":61201,"message":"Unknown object member.","data":{"name":"a"}}})"},
        {"{jsonrpc:'2.0', id:5, method:'instance_checkFunctionSupport', params:{functions:[{name:'test_echo', "
         "args:['a']}, {name:'test_fail'}]}}",
         R"({"jsonrpc":"2.0","id":5,"result":true})"},
        {"{jsonrpc:'2.0', id:6, method:'instance_checkFunctionSupport', params:{functions:[{name:'test_echo', "
         "args:['a','zz']}]}}",
         R"({"jsonrpc":"2.0","id":6,"result":false})"},
        {"{jsonrpc:'2.0', id:7, method:'instance_checkFunctionSupport', params:{functions:[{name:'missing'}]}}",
         R"({"jsonrpc":"2.0","id":7,"result":false})"},
        {"{jsonrpc:'2.0', id:8, method:'instance_checkFunctionSupport', params:{functions:[]}}",
         R"({"jsonrpc":"2.0","id":8,"result":true})"},
        {"{jsonrpc:'2.0', id:9, method:'instance_getFunctionInfo', params:{prefix:'test_e'}}",
         R"({"jsonrpc":"2.0","id":9,"result":{"test_echo":{"descr":"Echo a.","args":{"instId":{"type":"NumberU64"},"a":{"type":"NumberU64"}},"retval":{"type":"NumberU64"}}}})"},
        {"{jsonrpc:'2.0', id:10, method:'instance_getFunctionInfo', params:{prefix:'test_echoes'}}",
         R"({"jsonrpc":"2.0","id":10,"result":{}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.request), c.response) << c.request;
}

TEST_F(DecoderFixture, GetFunctionInfoWithoutPrefixListsAllInNameOrder) {
    call("{jsonrpc:'2.0', id:1, method:'instance_getFunctionInfo', params:{}}");
    // The reference and the readers below point into the recorder's storage, so no further message
    // may be recorded while they are in use.
    const std::vector<uint64_t>& m = sent.messages.back();
    U64JsonReader reader(m.data(), m.size());
    const U64JsonObjectReader result = reader.openResponse().body().openObject();
    std::vector<std::string> names;
    // Members lie one after another as name and value. After a name is read its value must be
    // skipped, or the next readMemberName() would start on the value.
    U64JsonReader cursor = result.members();
    for (uint64_t i = 0; i < result.count(); ++i) {
        names.emplace_back(cursor.readMemberName());
        cursor.skipValue();
    }
    // The two instance_ functions were not registered by the fixture: the decoder brings them
    // itself and lists them like the others.
    EXPECT_EQ(names, (std::vector<std::string>{"instance_checkFunctionSupport", "instance_getFunctionInfo",
                                               "test_echo", "test_fail"}));
}

TEST_F(DecoderFixture, ArgumentCheckRefusesUnknownNamesOnlyWhenOn) {
    const char* request = "{jsonrpc:'2.0', id:1, method:'test_echo', params:{instId:1, a:2, extra:3}}";
    EXPECT_EQ(call(request), R"({"jsonrpc":"2.0","id":1,"result":2})");
    // Unknown arguments are ignored until this is switched on. From then on the error data names
    // the refused argument, and requests that use only described names pass as before.
    decoder.setCheckUnsupportedArguments(true);
    EXPECT_EQ(call(request),
              R"({"jsonrpc":"2.0","id":1,"error":{"code":57617,"message":"Unsupported argument","data":{"name":"extra"}}})");
    EXPECT_EQ(call("{jsonrpc:'2.0', id:2, method:'test_echo', params:{instId:1, a:2}}"),
              R"({"jsonrpc":"2.0","id":2,"result":2})");
}

TEST_F(DecoderFixture, MalformedRequestIsAnsweredNotThrown) {
    // The header is sound, but a null stands where the method string belongs. The id can still be
    // read, so the answer carries it and goes to receiver 3, the upper half of the id, not to the
    // 5 in word 2.
    const uint64_t words[] = {header(0xE0, 0x20, 4), 0x0000000300000009ull, 5, wordNull};
    decoder.ovrenHandleMessage(words);
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0][1], 0x0000000300000009ull);
    EXPECT_EQ(sent.messages[0][2], 3u);
    // Word 3 holds the error code. Only the low 32 bits are compared, because the one-word form of
    // a negative number has its own tag in the top nibble.
    EXPECT_EQ(sent.messages[0][3] & 0xFFFFFFFFu, static_cast<uint32_t>(E_malformatted_request));
}

TEST_F(DecoderFixture, UnknownNotificationIsLoggedOnly) {
    testing::internal::CaptureStdout();
    // A notification has no id to answer, so the failure can only be logged. call() returns an
    // empty string here, as nothing was sent.
    call("{jsonrpc:'2.0', method:'nope', params:{instId:6}}");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent.messages.empty());
    EXPECT_NE(out.find("notification 'nope' not supported by instance instId=6"), std::string::npos) << out;
}

TEST(OvrenFunctionDecoder, WithoutRemoteInterfaceFailuresEscape) {
    OvrenFunctionDecoder decoder(nullptr);
    Functions functions;
    decoder.registerFunction("test_fail", &functions, &Functions::fail, "{args:{}}", "T");
    // Names are unique: a second registration throws instead of replacing the first.
    EXPECT_THROW(decoder.registerFunction("test_fail", &functions, &Functions::fail, "{args:{}}", "T"),
                 OvrenInternalError);
    const U64JsonBuffer unknown = parse("{jsonrpc:'2.0', id:1, method:'nope', params:{}}");
    const U64JsonBuffer failing = parse("{jsonrpc:'2.0', id:1, method:'test_fail', params:{}}");
    const U64JsonBuffer response = parse("{jsonrpc:'2.0', id:1, result:null}");
    EXPECT_THROW(decoder.ovrenHandleMessage(unknown.data()), OvrenInternalError);
    // fail() throws an OvrenErrorExceptionString, but with nobody to send it to, the decoder
    // raises an OvrenInternalError to its caller.
    EXPECT_THROW(decoder.ovrenHandleMessage(failing.data()), OvrenInternalError);
    EXPECT_THROW(decoder.ovrenHandleMessage(response.data()), OvrenInternalError);
    Recorder local;
    // Responses are not decoded here. They need this target, and without it the same message threw
    // just above.
    decoder.forwardResponsesTo(&local);
    decoder.ovrenHandleMessage(response.data());
    EXPECT_EQ(local.messages.size(), 1u);
}
