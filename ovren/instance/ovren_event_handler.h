// What an instance needs of its event add-on: a way to add an event source
// whose streams the instance makes itself, and streams it can emit on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovren::r0master {

// One subscription to an event source.
class OvrenEventStreamBase {
public:
    virtual ~OvrenEventStreamBase() = default;
    // One event without fields; `pc` all ones when there is none.
    virtual void emitEvent(uint64_t time, uint64_t pc) = 0;
};

// The enabled streams of one source, walked to deliver its events.
class OvrenEventStreamList {
public:
    void add(OvrenEventStreamBase* stream) { streams.push_back(stream); }
    void remove(OvrenEventStreamBase* stream) { std::erase(streams, stream); }
    bool empty() const { return streams.empty(); }
    const std::vector<OvrenEventStreamBase*>& all() const { return streams; }

private:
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
