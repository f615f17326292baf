// JSON-RPC messages as U64JSON words: opening a received request, and
// building the response or error response that answers it.
#pragma once

#include "ovren/base/u64json.h"
#include "ovren/messaging/ovren_interface.h"

#include <string>
#include <string_view>

namespace ovren::r0master {

// Appends the head of a response (placeholder header, id all ones, the
// receiver, code 0, a null result) and returns the index of its first word.
size_t ovrenBeginResponse(U64JsonBuffer& buffer, uint64_t receiverInstId);

// The data text of an error as a value: JSON text when it parses, else a string.
void ovrenWriteErrorData(U64JsonWriter& writer, const std::string& data);

// A request or notification as its receiver sees it, with the response being
// built for it.
class OvrenReceivedRequest {
public:
    // Opens the message that starts at `first`; `end` bounds the data. A
    // malformed message raises E_malformatted_request with the fixed text.
    OvrenReceivedRequest(const uint64_t* first, const uint64_t* end);
    OvrenReceivedRequest(const OvrenReceivedRequest&) = delete;
    OvrenReceivedRequest& operator=(const OvrenReceivedRequest&) = delete;

    const std::string& getMethod() const { return method; }
    bool isNotification() const { return notification; }
    // Raises OvrenInternalError for a notification.
    uint64_t getRequestId() const;
    uint64_t getInstId() const { return first[2]; }
    const U64JsonObjectReader& getParams() const { return params; }
    const uint64_t* begin() const { return first; }
    const uint64_t* end() const { return last; }

    // Where answers go; the decoder sets it before it calls a function.
    void setReplyInterface(OvrenInterface* reply) { replyInterface = reply; }
    OvrenInterface* getReplyInterface() const { return replyInterface; }

    // Starts the success response and returns the writer for its one result value.
    U64JsonWriter beginResult();
    // Finishes the response begun with beginResult and sends it; a notification sends nothing.
    void sendResult();
    // Answers with a Null result.
    void sendNullResult();

    // Builds the error response in the response buffer and returns its first word.
    const uint64_t* buildErrorResponse(int32_t code, std::string_view message, const std::string& data = {});
    // As buildErrorResponse, then sends it (a notification too: its id is 0).
    void sendError(int32_t code, std::string_view message, const std::string& data = {});

    const U64JsonBuffer& getResponse() const { return response; }
    size_t getResponseStart() const { return responseStart; }

private:
    uint64_t receiverOfResponse() const { return notification ? 0 : first[1] >> 32; }
    uint64_t idOfResponse() const { return notification ? 0 : first[1]; }
    void send();

    const uint64_t* first;
    const uint64_t* last;
    std::string method = "<invalid>";
    U64JsonObjectReader params{nullptr, nullptr, 0};
    bool notification = false;
    size_t idPosition = 1;
    U64JsonBuffer response;
    size_t responseStart = 0;
    OvrenInterface* replyInterface = nullptr;
};

} // namespace ovren::r0master
