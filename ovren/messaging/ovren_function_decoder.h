// The receiving end of an instance: requests go to the function registered
// under their method name, failures become error responses, responses go on
// to the instance's pending requests.
#pragma once

#include "ovren/base/ovren_thread.h"
#include "ovren/base/u64json.h"
#include "ovren/messaging/ovren_interface.h"
#include "ovren/messaging/ovren_message.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ovren::r0master {

class OvrenFunctionDecoder : public OvrenInterface {
public:
    class FunctionMapEntry {
    public:
        virtual ~FunctionMapEntry() = default;
        virtual void call(OvrenReceivedRequest& request) = 0;

        // The description as a U64JSON object; its "args" member lists the accepted arguments.
        const U64JsonBuffer& getDescription() const { return description; }
        const std::string& getClassName() const { return className; }

    private:
        friend class OvrenFunctionDecoder;
        U64JsonBuffer description;
        std::string className;
    };

    template <class T>
    class FunctionMapEntryFunctionoid : public FunctionMapEntry {
    public:
        using Member = void (T::*)(OvrenReceivedRequest&);
        FunctionMapEntryFunctionoid(T* object, Member member) : object(object), member(member) {}
        void call(OvrenReceivedRequest& request) override { (object->*member)(request); }

    private:
        T* object;
        Member member;
    };

    // Registers instance_checkFunctionSupport and instance_getFunctionInfo.
    explicit OvrenFunctionDecoder(const OvrenLogger* logger);
    ~OvrenFunctionDecoder() override;

    // `description` is JSON text; a name registered already raises OvrenInternalError.
    void registerFunction(const std::string& name, std::unique_ptr<FunctionMapEntry> entry,
                          const char* description, const char* className);
    template <class T>
    void registerFunction(const std::string& name, T* object, void (T::*member)(OvrenReceivedRequest&),
                          const char* description, const char* className) {
        registerFunction(name, std::make_unique<FunctionMapEntryFunctionoid<T>>(object, member), description,
                         className);
    }
    bool hasFunction(std::string_view name) const { return functions.find(name) != functions.end(); }
    const FunctionMapEntry* findFunction(std::string_view name) const;

    void setRemoteOvrenInterface(OvrenInterface* remote) { remoteOvrenInterface = remote; }
    OvrenInterface* getRemoteOvrenInterface() const { return remoteOvrenInterface; }
    void forwardResponsesTo(OvrenInterface* handler) { localResponseHandler = handler; }
    void setCheckUnsupportedArguments(bool check) { checkUnsupportedArguments = check; }

    int32_t ovrenHandleMessage(const uint64_t* message) override;
    void* obtainInterface(void* first, void* second) override;

    void instance_checkFunctionSupport(OvrenReceivedRequest& request);
    void instance_getFunctionInfo(OvrenReceivedRequest& request);

private:
    int32_t ovrenHandleRequest(const uint64_t* message);
    int32_t ovrenHandleResponse(const uint64_t* message);
    void checkArguments(const FunctionMapEntry& entry, const OvrenReceivedRequest& request) const;
    void sendErrorResponse(const uint64_t* message, int32_t code, std::string_view text, const std::string& data);

    std::map<std::string, std::unique_ptr<FunctionMapEntry>, std::less<>> functions;
    OvrenInterface* remoteOvrenInterface = nullptr;
    OvrenLogger logger;
    bool checkUnsupportedArguments = false;
    OvrenInterface* localResponseHandler = nullptr;
};

} // namespace ovren::r0master
