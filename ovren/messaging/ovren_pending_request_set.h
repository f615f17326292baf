// Requests sent and waiting for their responses, and the adapters through
// which an instance sends a request and waits for the answer.
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/base/u64json.h"
#include "ovren/messaging/ovren_interface.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovren::r0master {

class OvrenConnectionInterface;

class OvrenPendingRequestSet : public OvrenInterface {
public:
    // How long a synchronous request or callback waits for its response.
    static constexpr uint64_t responseTimeoutMilliseconds = 5000;

    explicit OvrenPendingRequestSet(const OvrenLogger& logger);
    ~OvrenPendingRequestSet() override;

    void setConnection(OvrenConnectionInterface* connection, OvrenInterface* sendInterface);
    // Creates the set's mutex and condition variable.
    void setThreadAbstraction(OvrenThreadAbstraction& threads);
    void setNextRequestId(uint64_t id);
    OvrenInterface* getSendInterface() const { return sendInterface; }

    // Delivers a response to its waiter; a response nobody waits for is logged and dropped.
    int32_t ovrenHandleMessage(const uint64_t* message) override;
    void* obtainInterface(void* first, void* second) override;

    // Sends the finished request at `start` of `request` (its id word is
    // filled in here) and returns the words of its response. Raises the
    // router's code when it cannot be sent and E_timeout when no response
    // comes in time.
    std::vector<uint64_t> sendAndWait(U64JsonBuffer& request, size_t start, std::string_view method);
    // Sends a notification; raises the router's code when it cannot be sent.
    void sendNotification(const U64JsonBuffer& message, size_t start);

    size_t numPendingRequests() const;

private:
    struct Pending {
        std::vector<uint64_t> response;
        bool received = false;
    };
    // Waits for the response while letting the router deliver what is queued for this thread.
    bool waitFor(const std::shared_ptr<Pending>& pending);

    OvrenLogger logger;
    OvrenConnectionInterface* connection = nullptr;
    OvrenInterface* sendInterface = nullptr;
    std::unique_ptr<OvrenThreadAbstractionMutex> mutex;
    std::unique_ptr<OvrenThreadAbstractionConditionVariable> condition;
    std::map<uint64_t, std::shared_ptr<Pending>> pending;
    uint64_t nextRequestId = 1;
};

// Sends requests through a pending request set. The throwing adapter turns an
// error response into OvrenErrorExceptionString; the returning one hands back the code.
class OvrenRequestAdapter {
public:
    OvrenRequestAdapter(OvrenPendingRequestSet& set, bool throwOnError) : set(&set), throwOnError(throwOnError) {}

    using WriteParams = std::function<void(U64JsonObjectHandle& params)>;
    using ReadResult = std::function<void(U64JsonReader& result)>;

    // Sends `method` to `instId` with "instId" and the params that `writeParams`
    // adds, and waits for the response. Returns 0 after `readResult` has read the
    // result, else the error code with the message (and ", data=" and the data as
    // JSON text) in `errorText`.
    // `withInstId` false: the params are only what `writeParams` adds (the event
    // callbacks, whose members are fixed).
    int32_t call(uint64_t instId, std::string_view method, const WriteParams& writeParams,
                 const ReadResult& readResult, std::string* errorText = nullptr, bool withInstId = true);
    // A request that wants no answer.
    int32_t notify(uint64_t instId, std::string_view method, const WriteParams& writeParams, bool withInstId = true);

    bool throws() const { return throwOnError; }

private:
    int32_t fail(int32_t code, std::string text, std::string* errorText) const;

    OvrenPendingRequestSet* set;
    bool throwOnError;
};

} // namespace ovren::r0master
