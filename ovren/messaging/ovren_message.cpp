#include "ovren/messaging/ovren_message.h"

#include "ovren/base/json_text.h"

namespace ovren::r0master {

using namespace u64json;

namespace {
constexpr const char* malformattedRequestText =
    "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), optional "
    "params (Object).";
} // namespace

size_t ovrenBeginResponse(U64JsonBuffer& buffer, uint64_t receiverInstId) {
    buffer.reserveMore(4);
    const size_t start = buffer.size();
    buffer.push(placeholder);
    buffer.push(~uint64_t(0));
    buffer.push(receiverInstId);
    buffer.push(0);
    buffer.push(wordNull);
    return start;
}

void ovrenWriteErrorData(U64JsonWriter& writer, const std::string& data) {
    U64JsonBuffer& buffer = writer.getBuffer();
    const size_t before = buffer.size();
    try {
        parseJsonText(data.c_str(), buffer);
    } catch (const OvrenErrorException&) {
        buffer.truncate(before);
        writer.writeString(data);
    }
}

OvrenReceivedRequest::OvrenReceivedRequest(const uint64_t* begin, const uint64_t* end) : first(begin), last(end) {
    try {
        U64JsonReader reader(begin, end);
        const U64JsonMessageReader message = reader.openRequest();
        last = message.end();
        notification = message.isNotification();
        idPosition = 1;
        U64JsonReader body = message.body();
        method = body.readString();
        params = body.openObject();
    } catch (const OvrenErrorException&) {
        throw OvrenErrorExceptionCString(E_malformatted_request, malformattedRequestText);
    }
}

uint64_t OvrenReceivedRequest::getRequestId() const {
    if (notification) throw OvrenInternalError("Tried to read request id from a notification");
    return first[idPosition];
}

U64JsonWriter OvrenReceivedRequest::beginResult() {
    response.clear();
    responseStart = ovrenBeginResponse(response, receiverOfResponse());
    response[responseStart + 1] = idOfResponse();
    response[responseStart + 3] = 0;
    response.truncate(responseStart + 4);
    return U64JsonWriter(response);
}

void OvrenReceivedRequest::sendResult() {
    u64jsonFinishMessage(response, responseStart, typeResponse);
    if (!notification) send();
}

void OvrenReceivedRequest::sendNullResult() {
    beginResult().writeNull();
    sendResult();
}

const uint64_t* OvrenReceivedRequest::buildErrorResponse(int32_t code, std::string_view message,
                                                         const std::string& data) {
    response.clear();
    responseStart = ovrenBeginResponse(response, receiverOfResponse());
    U64JsonWriter writer(response);
    response.truncate(responseStart + 3);
    writer.writeS64(code);
    writer.writeString(message);
    if (!data.empty()) ovrenWriteErrorData(writer, data);
    response[responseStart + 1] = idOfResponse();
    u64jsonFinishMessage(response, responseStart, typeResponse);
    return response.data() + responseStart;
}

void OvrenReceivedRequest::sendError(int32_t code, std::string_view message, const std::string& data) {
    buildErrorResponse(code, message, data);
    send();
}

void OvrenReceivedRequest::send() {
    if (!replyInterface) throw OvrenInternalError("No interface set to send the response to");
    if (const int32_t code = replyInterface->ovrenHandleMessage(response.data() + responseStart))
        throw OvrenErrorException(code);
}

} // namespace ovren::r0master
