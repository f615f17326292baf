// What an instance needs of its event add-on: a way to add an event source
// whose streams the instance makes itself, and streams it can emit on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovren::r0master {

class OvrenEventStreamList;

// One subscription to an event source.
class OvrenEventStreamBase {
public:
    virtual ~OvrenEventStreamBase() = default;
    // One event without fields; `pc` all ones when there is none.
    virtual void emitEvent(uint64_t time, uint64_t pc) = 0;

private:
    friend class OvrenEventStreamList;
    // Guarded by the list's lock: events being sent on the stream, and whether
    // it was destroyed meanwhile (then the last of them frees it).
    int sending = 0;
    bool deletePending = false;
};

// The enabled streams of one source, walked to deliver its events. Clients
// change the set on their delivery threads while the source's owner emits on
// its own thread, so every access is locked; no lock is held while an event
// is sent, so a stream's client may destroy it from inside the callback.
class OvrenEventStreamList {
public:
    OvrenEventStreamList() = default;
    OvrenEventStreamList(const OvrenEventStreamList&) = delete;
    OvrenEventStreamList& operator=(const OvrenEventStreamList&) = delete;

    // False when the stream is in the set already.
    bool add(OvrenEventStreamBase* stream);
    // False when the stream was not in the set.
    bool remove(OvrenEventStreamBase* stream);
    bool empty() const;

    // Calls `emit` on every stream of the set, without the lock held.
    void emitAll(const std::function<void(OvrenEventStreamBase&)>& emit);
    // For a stream about to be destroyed: true when it may be freed now, false
    // when an event is being sent on it (emitAll frees it afterwards).
    bool release(OvrenEventStreamBase* stream);

private:
    mutable std::mutex mutex;
    std::vector<OvrenEventStreamBase*> streams;
};

class OvrenInstanceEventHandler {
public:
    // Makes the add-on's ready-made stream, bound to `list`, for the source and fields the client asked for.
    using MakeStream = std::function<std::unique_ptr<OvrenEventStreamBase>(OvrenEventStreamList& list)>;
    // Called when a client creates a stream of the source; returns an Ovren code.
    using CreateStream = std::function<int32_t(const MakeStream& make, std::unique_ptr<OvrenEventStreamBase>& out)>;

    virtual ~OvrenInstanceEventHandler() = default;
    virtual void addEventSource(const std::string& name, const std::string& description, bool hidden,
                                CreateStream create) = 0;
};

} // namespace ovren::r0master
