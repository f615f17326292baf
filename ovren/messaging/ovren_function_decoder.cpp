#include "ovren/messaging/ovren_function_decoder.h"

#include "ovren/base/json_text.h"

#include <sstream>

namespace ovren::r0master {

using namespace u64json;

namespace {

constexpr const char* checkFunctionSupportDescription =
    "{descr:'Tells whether this instance supports every function named, and for each the argument names listed.',"
    " args:{instId:{type:'NumberU64', descr:'Target instance id.'},"
    " functions:{type:'FunctionSupportRequest[]', descr:'Functions to check: name (String) and optionally args "
    "(String[]).'}},"
    " errors:['E_unknown_instance_id'],"
    " retval:{type:'Boolean', descr:'true when every function and argument is supported.'}}";

constexpr const char* getFunctionInfoDescription =
    "{descr:'Describes the functions of this instance whose names begin with a prefix.',"
    " args:{instId:{type:'NumberU64', descr:'Target instance id.'},"
    " prefix:{type:'String', descr:'Name prefix; empty for every function.', optional:true}},"
    " errors:['E_unknown_instance_id'],"
    " retval:{type:'Map[String]FunctionInfo', descr:'Function name to its description.'}}";

// A function's "args" object.
U64JsonObjectReader argsOf(const OvrenFunctionDecoder::FunctionMapEntry& entry) {
    const U64JsonBuffer& d = entry.getDescription();
    U64JsonReader reader(d.begin(), d.end());
    return reader.openObject().getMember("args").openObject();
}

} // namespace

OvrenFunctionDecoder::OvrenFunctionDecoder(const OvrenLogger* log)
    : logger(log ? *log : OvrenLogger("OvrenFunctionDecoder")) {
    registerFunction("instance_checkFunctionSupport", this, &OvrenFunctionDecoder::instance_checkFunctionSupport,
                     checkFunctionSupportDescription, "OvrenInstance");
    registerFunction("instance_getFunctionInfo", this, &OvrenFunctionDecoder::instance_getFunctionInfo,
                     getFunctionInfoDescription, "OvrenInstance");
}

OvrenFunctionDecoder::~OvrenFunctionDecoder() = default;

void OvrenFunctionDecoder::registerFunction(const std::string& name, std::unique_ptr<FunctionMapEntry> entry,
                                            const char* description, const char* className) {
    if (functions.count(name))
        throw OvrenInternalError("OvrenFunctionDecoder: function '" + name + "' is already registered");
    parseJsonText(description, entry->description);
    entry->className = className ? className : "";
    functions.emplace(name, std::move(entry));
}

const OvrenFunctionDecoder::FunctionMapEntry* OvrenFunctionDecoder::findFunction(std::string_view name) const {
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : it->second.get();
}

int32_t OvrenFunctionDecoder::ovrenHandleMessage(const uint64_t* message) {
    const unsigned type = topByte(message[0]);
    if (type == typeRequest || type == typeNotification) return ovrenHandleRequest(message);
    return ovrenHandleResponse(message);
}

void* OvrenFunctionDecoder::obtainInterface(void*, void*) {
    throw OvrenErrorExceptionString(E_function_not_supported_by_instance, "obtainInterface() is reserved for future use.");
}

void OvrenFunctionDecoder::sendErrorResponse(const uint64_t* message, int32_t code, std::string_view text,
                                             const std::string& data) {
    // Built without opening the request, which may be what failed.
    const bool notification = topByte(message[0]) == typeNotification;
    const uint64_t id = notification ? 0 : message[1];
    U64JsonBuffer response;
    const size_t start = U64JsonWriter(response).openResponse(id, id >> 32, code).startIndex();
    U64JsonWriter writer(response);
    writer.writeString(text);
    if (!data.empty()) ovrenWriteErrorData(writer, data);
    u64jsonFinishMessage(response, start, typeResponse);
    if (const int32_t rc = remoteOvrenInterface->ovrenHandleMessage(response.data() + start))
        throw OvrenErrorException(rc);
}

int32_t OvrenFunctionDecoder::ovrenHandleRequest(const uint64_t* message) {
    const uint64_t length = ovrenMessageLength(message);
    std::unique_ptr<OvrenReceivedRequest> request;
    try {
        request = std::make_unique<OvrenReceivedRequest>(message, message + length);
    } catch (const OvrenErrorException& e) {
        // A request whose id can be read is answered, so that its sender does not wait forever.
        if (!remoteOvrenInterface || topByte(message[0]) != typeRequest || length < 2) throw;
        sendErrorResponse(message, e.getErrorCode(), e.getMessage(), e.getData());
        return E_ok;
    }
    request->setReplyInterface(remoteOvrenInterface);
    auto it = functions.find(request->getMethod());
    if (it == functions.end()) {
        if (request->isNotification()) {
            ovrenLogError(logger,
                          "OvrenFunctionDecoderInternal::ovrenHandleRequest(): notification '%s' not supported by "
                          "instance instId=%lld\n",
                          request->getMethod().c_str(), static_cast<long long>(request->getInstId()));
            return E_ok;
        }
        if (!remoteOvrenInterface)
            throw OvrenInternalError("OvrenFunctionDecoderInternal::ovrenHandleRequest(): function not supported by "
                                     "instance but no remoteOvrenInterface set to report the "
                                     "E_function_not_supported_by_instance error to");
        request->sendError(E_function_not_supported_by_instance, "instance does not support this function");
        return E_ok;
    }
    try {
        if (checkUnsupportedArguments) checkArguments(*it->second, *request);
        it->second->call(*request);
    } catch (const OvrenErrorException& e) {
        if (!remoteOvrenInterface)
            throw OvrenInternalError("OvrenFunctionDecoderInternal::ovrenHandleRequest(): function caused an error "
                                     "but no remoteOvrenInterface set to report the error to");
        request->sendError(e.getErrorCode(), e.getMessage(), e.getData());
    }
    return E_ok;
}

void OvrenFunctionDecoder::checkArguments(const FunctionMapEntry& entry, const OvrenReceivedRequest& request) const {
    const U64JsonObjectReader args = argsOf(entry);
    const U64JsonObjectReader& params = request.getParams();
    U64JsonReader cursor = params.members();
    for (uint64_t i = 0; i < params.count(); ++i) {
        const std::string_view name = cursor.readMemberName();
        cursor.skipValue();
        if (name == "instId" || args.findMember(name)) continue;
        std::ostringstream data;
        data << "{name:";
        writeJsonQuotedString(data, name);
        data << "}";
        throw OvrenErrorExceptionString(E_unsupported_argument_name, "Unsupported argument", data.str());
    }
}

int32_t OvrenFunctionDecoder::ovrenHandleResponse(const uint64_t* message) {
    if (!localResponseHandler)
        throw OvrenInternalError("OvrenFunctionDecoderInternal::ovrenHandleResponse() called but no local response "
                                 "handler was set (forwardResponsesTo() was not called)");
    return localResponseHandler->ovrenHandleMessage(message);
}

void OvrenFunctionDecoder::instance_checkFunctionSupport(OvrenReceivedRequest& request) {
    const U64JsonArrayReader list = request.getParams().readMember("functions", [](U64JsonReader& r) { return r.openArray(); });
    bool supported = true;
    U64JsonReader element = list.elements();
    for (uint64_t i = 0; supported && i < list.count(); ++i) {
        const U64JsonObjectReader function = element.openObject();
        const FunctionMapEntry* entry = findFunction(function.getString("name"));
        if (!entry) {
            supported = false;
            break;
        }
        const auto names = function.readOptionalMember("args", [](U64JsonReader& r) { return r.openArray(); });
        if (!names) continue;
        const U64JsonObjectReader args = argsOf(*entry);
        U64JsonReader name = names->elements();
        for (uint64_t k = 0; k < names->count(); ++k) {
            if (!args.findMember(name.readStringView())) {
                supported = false;
                break;
            }
        }
    }
    request.beginResult().writeBool(supported);
    request.sendResult();
}

void OvrenFunctionDecoder::instance_getFunctionInfo(OvrenReceivedRequest& request) {
    const std::string prefix =
        request.getParams().readOptionalMember("prefix", [](U64JsonReader& r) { return r.readString(); }).value_or("");
    U64JsonWriter writer = request.beginResult();
    {
        U64JsonObjectHandle result = writer.openObject();
        for (auto it = functions.lower_bound(prefix); it != functions.end(); ++it) {
            if (it->first.compare(0, prefix.size(), prefix) != 0) break;
            const U64JsonBuffer& d = it->second->getDescription();
            result.add(it->first).writeEncoded(d.data(), d.size());
        }
    }
    request.sendResult();
}

} // namespace ovren::r0master
