/*
 * Turns the events of one trace source into counter updates, watcher notifications and packed
 * binary records for event-class callbacks. Fields describe the record, an event class picks some
 * of them by mask, and its callbacks receive the finished bytes. Building a record takes a fixed
 * order of calls: beginRecord, then one value per field of the source in index order, then
 * deliverRecord. Changes to the listeners pass through updateEnabled, which recomputes the enabled
 * state that decides whether firing has work to do. A separate direct consumer, chosen through
 * environment variables, can print events without any registered listener.
 */
#include "trace/event_source_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "framework/host_os.h"
#include "trace/component_trace.h"
#include "trace/ostream_bypass_trace_consumer.h"

namespace kestel {

namespace {

// One identifier sequence for the event classes of every source.
uint16_t nextEventClassId = 1;

// Process-wide bypass switch: 0 not yet read, 1 on, 2 off.
enum : uint32_t { SWITCH_UNREAD = 0, SWITCH_ON = 1, SWITCH_OFF = 2 };
uint32_t bypassSwitch = SWITCH_UNREAD;

// A C integer constant with automatic base; 0 when the variable is absent.
long long envNumber(const char* name) {
    // Base 0 lets strtoll accept decimal, 0x and leading-zero octal forms. Text that does not
    // start with a number gives 0, the same as an absent variable.
    std::string v;
    return getEnv(name, v) ? std::strtoll(v.c_str(), nullptr, 0) : 0;
}

BypassTraceConsumer* processBypassConsumer() {
    // Lives until the process ends: sources of components that outlive static
    // destruction still detach from it safely.
    static BypassTraceConsumer* consumer = [] {
        vanta::OstreamBypassTraceConsumer::Config config;
        config.detachOnDestroy = false;
        config.format = static_cast<int32_t>(envNumber("PLR_TRACE_BYPASS_FORMAT"));
        // release() gives up ownership, so no destructor runs for the consumer at exit. The static
        // initialiser runs once, so the format variable is read only on the first call.
        return vanta::newOstreamBypassTraceConsumer(&std::cerr, config).release();
    }();
    return consumer;
}

} // namespace

// ---- field type ----

KestelEventFieldType::KestelEventFieldType(EventSourceBase* source, uint32_t index, std::string name,
                                           std::string description, uint32_t typeCode, uint16_t size,
                                           uint16_t maxSize)
    : source_(source), index_(index), name_(std::move(name)), description_(std::move(description)),
      typeCode_(typeCode), size_(size), maxSize_(maxSize) {
    // maxSize_ is never 0 after this: size 4 without a maximum gives 4, size 0 without one gives
    // 65535. appendStringField relies on it when it subtracts the terminator from the length.
    if (maxSize_ == 0) maxSize_ = size_ != 0 ? size_ : kUnboundedMaxSize;
}

Sylt::v1::TraceSource* KestelEventFieldType::fieldSource() const { return source_; }

// Either output pointer may be null. The name points into enums_, so a later addEnumEntry can
// invalidate it.
bool KestelEventFieldType::enumEntry(uint32_t i, uint32_t* value, const char** name) const {
    if (i >= enums_.size()) return false;
    if (value) *value = enums_[i].first;
    if (name) *name = enums_[i].second.c_str();
    return true;
}

const char* KestelEventFieldType::enumName(uint32_t value) const {
    // The binary search needs enums_ sorted by value. It can stop at a larger neighbour, hence the
    // equality test: with entries 1 and 4, looking up 2 lands on 4 and yields null.
    auto it = std::lower_bound(enums_.begin(), enums_.end(), value,
                               [](const auto& e, uint32_t v) { return e.first < v; });
    return it != enums_.end() && it->first == value ? it->second.c_str() : nullptr;
}

bool KestelEventFieldType::addEnumEntry(uint32_t value, const char* name) {
    auto it = std::lower_bound(enums_.begin(), enums_.end(), value,
                               [](const auto& e, uint32_t v) { return e.first < v; });
    if (it != enums_.end() && it->first == value) return false;
    // Inserting at the lower bound keeps the list sorted for the next search.
    enums_.insert(it, {value, name ? name : ""});
    return true;
}

// ---- event class ----

KestelEventClass::KestelEventClass(EventSourceBase* source, uint32_t mask, uint16_t id)
    : source_(source), mask_(mask), id_(id) {
    // The first two bytes of a record hold the event class id, so field data starts at 2. The
    // layout covers the fields present now; one added to the source later does not appear in
    // selected_ or the offsets.
    uint32_t offset = 2;
    for (uint32_t f = 0; f < source->fieldCount(); ++f) {
        // The mask has 32 bits and repeats for later fields, so bit 0 selects fields 0, 32, 64 and
        // so on. The record writers apply the same modulo, and both must agree.
        if (!((mask >> (f % 32)) & 1)) continue;
        const KestelEventFieldType* field = source->fieldByIndex(f);
        selected_.push_back(field);
        if (field->fieldSize() == 0) {
            // The offset of a variable-length field points past its 16-bit length to the data.
            // Selecting a 4-byte field, a variable one with maximum 8 and a 2-byte one gives
            // offsets 2, 8 and 16 and a record length of 18.
            offsets_.push_back(offset + 2);
            offset += field->fieldMaxSize() + 2u;
        } else {
            offsets_.push_back(offset);
            offset += field->fieldSize();
        }
    }
    recordLength_ = offset;
}

Sylt::v1::TraceSource* KestelEventClass::eventClassSource() const { return source_; }

const Sylt::v1::EventFieldType* KestelEventClass::selectedField(uint32_t i) const {
    return i < selected_.size() ? selected_[i] : nullptr;
}

// 0 can serve as the out-of-range answer because those bytes belong to the class id and no field
// starts there.
uint32_t KestelEventClass::fieldOffset(uint32_t i) const { return i < offsets_.size() ? offsets_[i] : 0; }

// The position counts selected fields only, unlike the field's index in the source: with mask 5,
// field 2 has position 1. A null, unknown or unselected name gives all ones.
uint32_t KestelEventClass::fieldPosition(const char* name) const {
    const KestelEventFieldType* field = source_->fieldByName(name);
    if (!field) return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < selected_.size(); ++i)
        if (selected_[i] == field) return i;
    return 0xFFFFFFFFu;
}

uint32_t KestelEventClass::addCallback(Sylt::v1::EventCallback callback, void* userData) {
    // The lock is tested before anything is touched, so a refused call leaves the callback list as
    // it was.
    if (source_->firingLock_) return Sylt::v1::TRACE_REFUSED_WHILE_FIRING;
    callbacks_.emplace_back(callback, userData);
    // Must be set before updateEnabled, which hands the flag to configurationChanged and then
    // clears it.
    source_->callbacksChanged_ = 1;
    source_->updateEnabled();
    return Sylt::v1::TRACE_OK;
}

uint32_t KestelEventClass::removeCallback(Sylt::v1::EventCallback callback, void* userData) {
    if (source_->firingLock_) return Sylt::v1::TRACE_REFUSED_WHILE_FIRING;
    // Function and user data must both match. A pair that was added twice loses one entry per
    // call.
    auto it = std::find(callbacks_.begin(), callbacks_.end(), std::make_pair(callback, userData));
    if (it == callbacks_.end()) return Sylt::v1::TRACE_NOT_FOUND;
    callbacks_.erase(it);
    source_->callbacksChanged_ = 1;
    source_->updateEnabled();
    return Sylt::v1::TRACE_OK;
}

uint32_t KestelEventClass::eventClassQuery(uint64_t a, uint64_t b) { return source_->sourceQuery(this, a, b); }

// ---- event counter ----

EventCounter::~EventCounter() {
    // Takes the counter off the source's list, which holds raw pointers and would otherwise keep
    // one to a dead object.
    if (followed_) followed_->forgetWatcher(this);
}

uint32_t EventCounter::value() const {
    if (!followed_) return count_;
    // A following watcher stores no running count; it derives its value from the source's. Armed
    // for 3 events at count 100, base_ is 103, so the value starts at 0xFFFFFFFD and climbs to 0
    // at count 103. Unsigned wraparound makes this work across an overflow of the count as well.
    return offset_ + followed_->ownCounter_.value() - base_;
}

// ---- event source ----

EventSourceBase::EventSourceBase(const char* name, const char* description)
    : name_(name ? name : ""), description_(description ? description : "") {}

EventSourceBase::~EventSourceBase() {
    // The consumer, the trace list and the watchers all hold pointers to this source, so each link
    // is cut while the members still exist.
    if (consumerRegistered_ && consumer_) consumer_->detachSource(this, cookie_);
    if (owningTrace_) owningTrace_->forgetSource(this);
    for (EventCounter* w : watchers_) w->followed_ = nullptr;
}

uint32_t EventSourceBase::sourceIndex() const {
    return owningTrace_ ? owningTrace_->indexOfSource(this) : 0xFFFFFFFFu;
}

const KestelEventFieldType* EventSourceBase::fieldByName(const char* name) const {
    if (!name) return nullptr;
    // If several fields share a name, the one added first is found.
    for (const auto& f : fields_)
        if (std::strcmp(f->fieldName(), name) == 0) return f.get();
    return nullptr;
}

const KestelEventFieldType* EventSourceBase::fieldByIndex(uint32_t i) const {
    return i < fields_.size() ? fields_[i].get() : nullptr;
}

uint32_t EventSourceBase::addField(std::string name, std::string description, uint32_t typeCode, uint16_t size,
                                   uint16_t maxSize) {
    const uint32_t index = fieldCount();
    // Each field is a separate heap object, so the raw pointers kept by event classes stay valid
    // when the vector grows.
    fields_.push_back(std::make_unique<KestelEventFieldType>(this, index, std::move(name), std::move(description),
                                                             typeCode, size, maxSize));
    // A buffer made before this field must grow with it.
    if (buffer_) ensureBuffer();
    return index;
}

uint32_t EventSourceBase::addEventFieldType(const char* name, const char* description, uint32_t typeCode,
                                            uint16_t size, uint16_t maxSize) {
    return addField(name ? name : "", description ? description : "", typeCode, size, maxSize);
}

uint32_t EventSourceBase::addEventFieldTypeFromString(const std::string& name, const std::string& description,
                                                      uint32_t typeCode, uint16_t size, uint16_t maxSize) {
    return addField(name, description, typeCode, size, maxSize);
}

bool EventSourceBase::addEnumEntry(uint32_t fieldIndex, uint32_t value, const char* name) {
    if (fieldIndex >= fields_.size()) return false;
    return fields_[fieldIndex]->addEnumEntry(value, name);
}

KestelEventClass* EventSourceBase::createEventClass(uint32_t mask) {
    // The source owns the class; callers get a pointer that is valid as long as the source lives.
    classes_.push_back(std::make_unique<KestelEventClass>(this, mask, nextEventClassId++));
    return classes_.back().get();
}

uint32_t EventSourceBase::registerCounter32(uint32_t* counter) {
    // The variable stays the caller's and must outlive its registration, since countEvent writes
    // through the pointer. Registering it twice makes it advance by two per event.
    counters32_.push_back(counter);
    countersChanged_ = 1;
    updateEnabled();
    return Sylt::v1::TRACE_OK;
}

uint32_t EventSourceBase::registerCounter64(uint64_t* counter) {
    counters64_.push_back(counter);
    countersChanged_ = 1;
    updateEnabled();
    return Sylt::v1::TRACE_OK;
}

namespace {
template <class T> bool eraseFirst(std::vector<T*>& v, T* p) {
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}
} // namespace

uint32_t EventSourceBase::unregisterCounter32(uint32_t* counter) {
    // An unknown pointer returns early, without a configuration notice.
    if (!eraseFirst(counters32_, counter)) return Sylt::v1::TRACE_NOT_FOUND;
    countersChanged_ = 1;
    updateEnabled();
    return Sylt::v1::TRACE_OK;
}

uint32_t EventSourceBase::unregisterCounter64(uint64_t* counter) {
    if (!eraseFirst(counters64_, counter)) return Sylt::v1::TRACE_NOT_FOUND;
    countersChanged_ = 1;
    updateEnabled();
    return Sylt::v1::TRACE_OK;
}

uint32_t EventSourceBase::sourceQuery(Sylt::v1::EventClass*, uint64_t, uint64_t) { return 1; }

uint32_t EventSourceBase::neededBufferSize() const {
    // Two of these bytes hold the class id. Every field is counted, selected or not, so one buffer
    // fits the record of any class.
    uint32_t n = 2 + 8;
    for (const auto& f : fields_) n += f->recordRoom();
    return n;
}

void EventSourceBase::ensureBuffer() {
    const size_t need = neededBufferSize();
    // The buffer only ever grows. Growing moves it, so a pointer from recordBuffer() must not be
    // kept across added fields.
    if (buffer_ && bufferSize_ >= need) return;
    auto grown = std::make_unique<uint8_t[]>(need); // zero-filled
    if (buffer_) std::memcpy(grown.get(), buffer_.get(), bufferSize_);
    buffer_ = std::move(grown);
    bufferSize_ = need;
}

void EventSourceBase::updateEnabled() {
    ensureBuffer();
    // The old state is read before setValue overwrites it, because mirrors and enabledChanged are
    // served only on a real transition.
    const bool before = isEnabled();
    bool on = !counters64_.empty() || !counters32_.empty() || !watchers_.empty();
    for (size_t i = 0; !on && i < classes_.size(); ++i) on = !classes_[i]->callbacks_.empty();
    enabled_.setValue(on ? 1 : 0);
    refreshNeedsWork();
    const bool counters = countersChanged_ != 0, callbacks = callbacksChanged_ != 0;
    // Runs on every call, even if the enabled state stays the same, and before the flags are
    // cleared so that a subclass learns which kind of listener changed.
    configurationChanged(counters, callbacks);
    countersChanged_ = callbacksChanged_ = 0;
    if (on != before) {
        for (bool* m : mirrors_) *m = on;
        enabledChanged(on);
    }
}

void EventSourceBase::addEnabledMirror(bool* flag) {
    if (!flag) return;
    mirrors_.push_back(flag);
    *flag = isEnabled();
}

void EventSourceBase::removeEnabledMirror(bool* flag) { eraseFirst(mirrors_, flag); }

// ---- watchers ----

void EventSourceBase::rearmWatchers(uint32_t now) {
    uint32_t best = 0;
    for (EventCounter* w : watchers_) {
        // Events left until this watcher reaches zero. A distance of 0 means it is at its point
        // now, and it is skipped so that the next later one is chosen.
        const uint32_t distance = w->base_ - w->offset_ - now;
        if (distance != 0 && (best == 0 || distance < best)) best = distance;
    }
    // With nobody waiting, now - 1 is the count that lies furthest away, reached only after 2^32 -
    // 1 more events.
    nextCheck_ = best != 0 ? now + best : now - 1;
}

void EventSourceBase::addWatcher(EventCounter* watcher, uint32_t events) {
    if (!watcher) return;
    // A watcher follows one source at a time, so the previous one must let go before base_ and
    // offset_ are overwritten.
    if (watcher->followed_ && watcher->followed_ != this) watcher->followed_->removeWatcher(watcher);
    const uint32_t now = ownCounter_.value();
    watcher->offset_ = 0;
    watcher->base_ = now + events;
    // Re-arming on the same source changes only the target, which keeps the list free of
    // duplicates.
    if (watcher->followed_ != this) {
        watcher->followed_ = this;
        watchers_.push_back(watcher);
    }
    rearmWatchers(now);
    countersChanged_ = 1;
    updateEnabled();
}

void EventSourceBase::forgetWatcher(EventCounter* watcher) {
    // Only unlinks. nextCheck_ may still name the count this watcher waited for; checkWatchers
    // then finds nothing due there and picks the next one.
    eraseFirst(watchers_, watcher);
    watcher->followed_ = nullptr;
}

void EventSourceBase::removeWatcher(EventCounter* watcher) {
    if (!watcher || watcher->followed_ != this) return;
    // It keeps the value it had when it stops following.
    const uint32_t v = watcher->value();
    // The value has to be read before this, because value() falls back to count_ once followed_ is
    // null.
    forgetWatcher(watcher);
    watcher->count_ = v;
    rearmWatchers(ownCounter_.value());
    countersChanged_ = 1;
    updateEnabled();
}

void EventSourceBase::countEvent() {
    for (uint64_t* c : counters64_) ++*c;
    for (uint32_t* c : counters32_) ++*c;
    if (ownCounter_.counting_) ++ownCounter_.count_;
}

void EventSourceBase::checkWatchers() {
    const uint32_t now = ownCounter_.value();
    // One comparison settles the usual event. It tests equality, so the check has to follow each
    // counted event or a due point is passed over.
    if (now != nextCheck_) return;
    // A watcher may re-arm or remove itself, or others, from reachedZero.
    const std::vector<EventCounter*> due = watchers_;
    for (EventCounter* w : due) {
        // Looks the pointer up without dereferencing it, because an earlier reachedZero may have
        // destroyed this watcher.
        if (std::find(watchers_.begin(), watchers_.end(), w) == watchers_.end()) continue;
        if (w->counting_ && w->value() == 0) w->reachedZero();
    }
    // Done after the callbacks, so that watchers they armed or removed are taken into account.
    rearmWatchers(now);
}

// ---- records ----

void EventSourceBase::beginRecord(KestelEventClass* eventClass) {
    if (!buffer_) ensureBuffer();
    const uint16_t id = eventClass->id_;
    std::memcpy(buffer_.get(), &id, 2);
    writePos_ = 2;
    // The mask is copied because the writers visit every field of the source: an unselected one
    // only advances fieldIndex_, while a selected one is also stored.
    recordMask_ = eventClass->mask_;
    fieldIndex_ = 0;
    pendingLength_ = 0;
    pendingValid_ = false;
    wideRemaining_ = 0;
}

void EventSourceBase::encodeField(uint64_t value) {
    if (fieldIndex_ >= fields_.size()) return;
    const KestelEventFieldType& f = *fields_[fieldIndex_];
    const bool wanted = (recordMask_ >> (fieldIndex_ % 32)) & 1;
    switch (const uint16_t s = f.fieldSize()) {
    case 0:
        if (f.fieldTypeCode() != FIELD_STRING) {
            // For a variable-length field the integer is the byte count. It is held back and the
            // field index stays put, because the appendBytes call that follows completes the
            // field.
            pendingLength_ = static_cast<uint32_t>(value);
            pendingValid_ = true;
        }
        return;
    case 1:
    case 2:
    case 4:
    case 8:
        if (wanted) {
            // Copies the low bytes of the value: 0x12345678 in a 2-byte field is stored as 78 56.
            std::memcpy(buffer_.get() + writePos_, &value, s); // little-endian host
            writePos_ += s;
        }
        ++fieldIndex_;
        return;
    case 16:
        // A 16-byte field takes two calls of 8 bytes each, and the index moves on only after the
        // second.
        if (wideRemaining_ == 0) wideRemaining_ = 16;
        if (wanted) {
            std::memcpy(buffer_.get() + writePos_, &value, 8);
            writePos_ += 8;
        }
        wideRemaining_ -= 8;
        if (wideRemaining_ == 0) ++fieldIndex_;
        return;
    default:
        return;
    }
}

void EventSourceBase::appendStringField(const char* text) {
    if (fieldIndex_ >= fields_.size()) return;
    const KestelEventFieldType& f = *fields_[fieldIndex_];
    const bool wanted = (recordMask_ >> (fieldIndex_ % 32)) & 1;
    ++fieldIndex_;
    if (!wanted || f.fieldSize() != 0) return;
    if (!text) text = "";
    const uint16_t max = f.fieldMaxSize();
    // The stored length includes the terminator. With maximum 8, "hello" gives 6, while a
    // 20-character text is cut to 7 characters plus the zero and gives 8.
    const size_t n = std::min<size_t>(std::strlen(text) + 1, max);
    const uint16_t n16 = static_cast<uint16_t>(n);
    uint8_t* p = buffer_.get() + writePos_;
    std::memcpy(p, &n16, 2);
    std::memcpy(p + 2, text, n - 1);
    p[2 + n - 1] = 0;
    // Advances by the maximum, not by the text length, so later fields stay at the offsets
    // computed by the event class.
    writePos_ += 2u + max;
}

void EventSourceBase::appendBytes(const void* data) {
    if (fieldIndex_ >= fields_.size()) return;
    const KestelEventFieldType& f = *fields_[fieldIndex_];
    const bool wanted = (recordMask_ >> (fieldIndex_ % 32)) & 1;
    ++fieldIndex_;
    const uint32_t pending = pendingValid_ ? pendingLength_ : 0;
    // The pending length is used up even if the field is not selected, so that it cannot carry
    // over to a later field.
    pendingLength_ = 0;
    pendingValid_ = false;
    if (!wanted || f.fieldSize() != 0) return;
    const uint16_t max = f.fieldMaxSize();
    // Data beyond the maximum is dropped: a length of 12 with maximum 8 stores 8 bytes. A null
    // pointer keeps the length and stores zeros.
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(pending, max));
    uint8_t* p = buffer_.get() + writePos_;
    std::memcpy(p, &n, 2);
    if (n && data) std::memcpy(p + 2, data, n);
    else if (n) std::memset(p + 2, 0, n);
    writePos_ += 2u + max;
}

void EventSourceBase::deliverRecord(KestelEventClass* eventClass) {
    // By index: a callback may add or remove callbacks while it runs.
    for (size_t i = 0; i < eventClass->callbacks_.size(); ++i) {
        // Copied out, because the callback may make the vector reallocate.
        const auto [fn, user] = eventClass->callbacks_[i];
        // All callbacks see the source's one buffer, which the next beginRecord overwrites, so a
        // callback must copy what it wants to keep.
        fn(user, eventClass, buffer_.get());
    }
}

// ---- direct consumer ----

void EventSourceBase::connectDirectConsumer(BypassTraceConsumer* consumer, void* cookie, bool enable) {
    // Detaches the old consumer only if the consumer or a non-null cookie really changes;
    // connecting the same pair again merely updates the printing state.
    if ((bypassState_ == BYPASS_NONE || bypassState_ == BYPASS_PRINTING) && consumerRegistered_ && consumer_ &&
        (consumer_ != consumer || (cookie_ && cookie_ != cookie)))
        consumer_->detachSource(this, cookie_); // also frees an entry that is being replaced
    consumer_ = consumer;
    cookie_ = cookie;
    consumerRegistered_ = consumer ? 1 : 0;
    if (!consumer)
        bypassState_ = BYPASS_NONE;
    else if (!cookie)
        bypassState_ = BYPASS_CHOSEN;
    else
        bypassState_ = enable ? BYPASS_PRINTING : BYPASS_NONE;
    // needsWork_ depends on bypassState_, so it has to be refreshed after the state is set.
    refreshNeedsWork();
}

void EventSourceBase::decideBypass() {
    if (bypassState_ == BYPASS_UNDECIDED) {
        // The environment is read once per process, by the first undecided source; later changes
        // to it have no effect. The variable must hold a nonzero number to switch the bypass on.
        if (bypassSwitch == SWITCH_UNREAD)
            bypassSwitch = (hasEnv("PLR_TRACE_BYPASS") && envNumber("PLR_TRACE_BYPASS") != 0) ? SWITCH_ON : SWITCH_OFF;
        if (bypassSwitch == SWITCH_OFF) {
            bypassState_ = BYPASS_NONE;
            refreshNeedsWork();
            return;
        }
        // The null cookie puts the source in BYPASS_CHOSEN, so the test below can announce it in
        // the same call.
        connectDirectConsumer(processBypassConsumer(), nullptr, true);
    }
    // A source with neither name nor fields stays in BYPASS_CHOSEN, and isPrinting tries again on
    // its next call.
    if (bypassState_ == BYPASS_CHOSEN && (!name_.empty() || !fields_.empty()) && consumer_)
        consumer_->attachSource(this);
}

std::string EventSourceBase::fullName() const {
    std::string s;
    if (!owningTrace_) {
        s = "<UNKNOWN COMPONENT>";
    } else {
        s = owningTrace_->componentInstanceName();
        // A component of type Cache without an instance name and a source named hits gives
        // "<UNKNOWN Cache>.hits".
        if (s.empty()) s = std::string("<UNKNOWN ") + owningTrace_->componentTypeName() + ">";
    }
    s += '.';
    s += name_.empty() ? std::string("<UNNAMED TRACE>") : name_;
    return s;
}

} // namespace kestel
