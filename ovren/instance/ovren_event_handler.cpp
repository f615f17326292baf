#include "ovren/instance/ovren_event_handler.h"

#include <algorithm>

namespace ovren::r0master {

bool OvrenEventStreamList::add(OvrenEventStreamBase* stream) {
    std::lock_guard lock(mutex);
    if (std::find(streams.begin(), streams.end(), stream) != streams.end()) return false;
    streams.push_back(stream);
    return true;
}

bool OvrenEventStreamList::remove(OvrenEventStreamBase* stream) {
    std::lock_guard lock(mutex);
    return std::erase(streams, stream) != 0;
}

bool OvrenEventStreamList::empty() const {
    std::lock_guard lock(mutex);
    return streams.empty();
}

void OvrenEventStreamList::emitAll(const std::function<void(OvrenEventStreamBase&)>& emit) {
    std::vector<OvrenEventStreamBase*> snapshot;
    {
        std::lock_guard lock(mutex);
        if (streams.empty()) return;
        snapshot = streams;
        for (OvrenEventStreamBase* s : snapshot) ++s->sending;
    }
    for (OvrenEventStreamBase* s : snapshot) {
        bool skip;
        {
            // Destroyed while an earlier stream of the snapshot was being sent.
            std::lock_guard lock(mutex);
            skip = s->deletePending;
        }
        if (!skip) emit(*s);
    }
    std::vector<OvrenEventStreamBase*> freed;
    {
        std::lock_guard lock(mutex);
        for (OvrenEventStreamBase* s : snapshot)
            if (--s->sending == 0 && s->deletePending) freed.push_back(s);
    }
    for (OvrenEventStreamBase* s : freed) delete s;
}

bool OvrenEventStreamList::release(OvrenEventStreamBase* stream) {
    std::lock_guard lock(mutex);
    std::erase(streams, stream);
    if (stream->sending == 0) return true;
    stream->deletePending = true;
    return false;
}

} // namespace ovren::r0master
