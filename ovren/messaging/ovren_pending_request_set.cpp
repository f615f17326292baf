#include "ovren/messaging/ovren_pending_request_set.h"

#include "ovren/base/json_text.h"
#include "ovren/core/ovren_connection_interface.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <sstream>

namespace ovren::r0master {

using namespace u64json;

namespace {
// Between two looks at the queue of the calling thread.
constexpr uint64_t pumpSliceMilliseconds = 20;

// A process-wide source of the set's locks until the instance gives its own.
OvrenThreadAbstraction& fallbackThreads() {
    static auto* threads = new OvrenThreadAbstractionDefault(OvrenLogger("OvrenPendingRequestSet"));
    return *threads;
}
} // namespace

OvrenPendingRequestSet::OvrenPendingRequestSet(const OvrenLogger& logger) : logger(logger) {
    setThreadAbstraction(fallbackThreads());
}

OvrenPendingRequestSet::~OvrenPendingRequestSet() = default;

void OvrenPendingRequestSet::setConnection(OvrenConnectionInterface* c, OvrenInterface* send) {
    connection = c;
    sendInterface = send;
}

void OvrenPendingRequestSet::setThreadAbstraction(OvrenThreadAbstraction& threads) {
    condition.reset();
    mutex = threads.newMutex();
    condition = threads.newConditionVariable(mutex.get());
}

void OvrenPendingRequestSet::setNextRequestId(uint64_t id) {
    mutex->lock();
    nextRequestId = id;
    mutex->unlock();
}

size_t OvrenPendingRequestSet::numPendingRequests() const {
    mutex->lock();
    const size_t n = pending.size();
    mutex->unlock();
    return n;
}

int32_t OvrenPendingRequestSet::ovrenHandleMessage(const uint64_t* message) {
    if (topByte(message[0]) == typeRequest || topByte(message[0]) == typeNotification)
        throw OvrenInternalError(
            "OvrenPendingRequestSet::ovrenHandleMessage() must only be called with responses.");
    const uint64_t id = message[1];
    mutex->lock();
    auto it = pending.find(id);
    if (it == pending.end()) {
        const long long left = static_cast<long long>(pending.size());
        mutex->unlock();
        ovrenLogError(logger,
                      "OvrenPendingRequestSet: Received response with request id 0x%016" PRIx64
                      " but no such request is waiting for a response (numPendingRequests=%lld).\n",
                      id, left);
        return E_ok;
    }
    std::shared_ptr<Pending> waiter = it->second;
    pending.erase(it);
    waiter->response.assign(message, message + ovrenMessageLength(message));
    waiter->received = true;
    condition->notifyAll();
    mutex->unlock();
    return E_ok;
}

void* OvrenPendingRequestSet::obtainInterface(void*, void*) {
    throw OvrenErrorExceptionString(E_function_not_supported_by_instance, "obtainInterface() is reserved for future use.");
}

std::vector<uint64_t> OvrenPendingRequestSet::sendAndWait(U64JsonBuffer& request, size_t start,
                                                          std::string_view method) {
    if (!sendInterface) throw OvrenErrorExceptionCString(E_not_connected, "Instance has no connection");
    auto waiter = std::make_shared<Pending>();
    mutex->lock();
    const uint64_t id = nextRequestId++;
    request[start + 1] = id;
    pending[id] = waiter;
    mutex->unlock();

    const int32_t code = sendInterface->ovrenHandleMessage(request.data() + start);
    if (code != E_ok) {
        mutex->lock();
        pending.erase(id);
        mutex->unlock();
        throw OvrenErrorException(code);
    }
    if (!waitFor(waiter)) {
        mutex->lock();
        pending.erase(id);
        const bool late = waiter->received;
        mutex->unlock();
        if (!late)
            throw OvrenErrorExceptionString(E_timeout, "No response to \"" + std::string(method) + "\" within " +
                                                           std::to_string(responseTimeoutMilliseconds / 1000) +
                                                           " s");
    }
    return std::move(waiter->response);
}

void OvrenPendingRequestSet::sendNotification(const U64JsonBuffer& message, size_t start) {
    if (!sendInterface) throw OvrenErrorExceptionCString(E_not_connected, "Instance has no connection");
    if (const int32_t code = sendInterface->ovrenHandleMessage(message.data() + start))
        throw OvrenErrorException(code);
}

bool OvrenPendingRequestSet::waitFor(const std::shared_ptr<Pending>& waiter) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(responseTimeoutMilliseconds);
    for (;;) {
        mutex->lock();
        const bool done = waiter->received;
        mutex->unlock();
        if (done) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const uint64_t slice = std::min<uint64_t>(static_cast<uint64_t>(left), pumpSliceMilliseconds);
        const int32_t code = connection ? connection->processAsyncMessages(slice) : E_no_marshalling_for_current_thread;
        if (code == E_no_marshalling_for_current_thread) {
            // Another thread delivers: sleep until the response is in.
            mutex->lock();
            while (!waiter->received && Clock::now() < deadline) {
                const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                condition->waitFor(static_cast<uint64_t>(std::max<int64_t>(rest, 1)));
            }
            mutex->unlock();
        } else if (code != E_ok) {
            throw OvrenErrorException(code);
        }
    }
}

// ---- adapters -------------------------------------------------------------------

int32_t OvrenRequestAdapter::fail(int32_t code, std::string text, std::string* errorText) const {
    if (throwOnError) throw OvrenErrorExceptionString(code, std::move(text));
    if (errorText) *errorText = std::move(text);
    return code;
}

namespace {
size_t writeRequest(U64JsonBuffer& buffer, bool notification, uint64_t instId, std::string_view method,
                    const OvrenRequestAdapter::WriteParams& writeParams, bool withInstId) {
    U64JsonWriter writer(buffer);
    U64JsonMessageHandle message =
        notification ? writer.openNotification(instId, method) : writer.openRequest(~uint64_t(0), instId, method);
    if (withInstId) message.params().add("instId").writeU64(instId);
    if (writeParams) writeParams(message.params());
    const size_t start = message.startIndex();
    message.finish();
    return start;
}
} // namespace

int32_t OvrenRequestAdapter::call(uint64_t instId, std::string_view method, const WriteParams& writeParams,
                                  const ReadResult& readResult, std::string* errorText, bool withInstId) {
    U64JsonBuffer request;
    std::vector<uint64_t> words;
    try {
        const size_t start = writeRequest(request, false, instId, method, writeParams, withInstId);
        words = set->sendAndWait(request, start, method);
    } catch (const OvrenErrorException& e) {
        return fail(e.getErrorCode(), e.getMessage(), errorText);
    }
    int32_t code = E_ok;
    std::string text;
    try {
        U64JsonReader reader(words.data(), words.size());
        const U64JsonMessageReader response = reader.openResponse();
        code = response.errorCode();
        U64JsonReader body = response.body();
        if (code == E_ok) {
            if (readResult) readResult(body);
            return E_ok;
        }
        text = body.readString();
        if (!body.atEnd()) {
            std::ostringstream data;
            encodeJsonText(0, body.position(), body.remaining(), data);
            text += ", data=" + data.str();
        }
    } catch (const OvrenErrorException& e) {
        return fail(e.getErrorCode(), e.getMessage(), errorText);
    }
    return fail(code, std::move(text), errorText);
}

int32_t OvrenRequestAdapter::notify(uint64_t instId, std::string_view method, const WriteParams& writeParams,
                                    bool withInstId) {
    try {
        U64JsonBuffer message;
        const size_t start = writeRequest(message, true, instId, method, writeParams, withInstId);
        set->sendNotification(message, start);
    } catch (const OvrenErrorException& e) {
        return fail(e.getErrorCode(), e.getMessage(), nullptr);
    }
    return E_ok;
}

} // namespace ovren::r0master
