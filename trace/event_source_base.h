// The generic trace source: fields, event classes, counters, watchers and the
// direct (bypass) consumer. Typed producers in trace/trace_source.h build on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trace/bypass_trace_consumer.h"
#include "trace/observable_state.h"
#include "trace/trace_interfaces.h"

namespace kestel {

class ComponentTrace;
class EventSourceBase;

// Field type codes produced by this system.
enum : uint32_t {
    FIELD_UNSIGNED = 0,
    FIELD_BOOL = 2,
    FIELD_ENUM = 3,
    FIELD_STRING = 5,
};

class KestelEventFieldType final : public Sylt::v1::EventFieldType {
public:
    // A variable-length field (size 0) declared without a maximum is given the
    // largest maximum its 16-bit length can state, so its values always fit the
    // record and the offsets of the fields after it stay fixed.
    static constexpr uint16_t kUnboundedMaxSize = 0xFFFF;

    KestelEventFieldType(EventSourceBase* source, uint32_t index, std::string name, std::string description,
                         uint32_t typeCode, uint16_t size, uint16_t maxSize);

    Sylt::v1::TraceSource* fieldSource() const override;
    uint32_t fieldIndex() const override { return index_; }
    const char* fieldName() const override { return name_.c_str(); }
    const char* fieldDescription() const override { return description_.c_str(); }
    uint32_t fieldTypeCode() const override { return typeCode_; }
    uint16_t fieldSize() const override { return size_; }
    uint16_t fieldMaxSize() const override { return maxSize_; }
    uint32_t enumCount() const override { return static_cast<uint32_t>(enums_.size()); }
    bool enumEntry(uint32_t i, uint32_t* value, const char** name) const override;
    const char* enumName(uint32_t value) const override;

    // False when the value already has a name.
    bool addEnumEntry(uint32_t value, const char* name);
    // Bytes this field can take in a record.
    uint32_t recordRoom() const { return size_ == 0 ? maxSize_ + 2u : (size_ > maxSize_ ? size_ : maxSize_); }

private:
    EventSourceBase* source_;
    uint32_t index_;
    std::string name_;
    std::string description_;
    uint32_t typeCode_;
    uint16_t size_;
    uint16_t maxSize_;
    std::vector<std::pair<uint32_t, std::string>> enums_; // sorted by value
};

class KestelEventClass final : public Sylt::v1::EventClass {
public:
    KestelEventClass(EventSourceBase* source, uint32_t mask, uint16_t id);

    uint16_t eventClassId() const override { return id_; }
    Sylt::v1::TraceSource* eventClassSource() const override;
    uint32_t eventClassMask() const override { return mask_; }
    uint32_t recordLength() const override { return recordLength_; }
    uint32_t selectedFieldCount() const override { return static_cast<uint32_t>(selected_.size()); }
    const Sylt::v1::EventFieldType* selectedField(uint32_t i) const override;
    uint32_t fieldPosition(const char* name) const override;
    uint32_t fieldOffset(uint32_t i) const override;
    uint32_t addCallback(Sylt::v1::EventCallback callback, void* userData) override;
    uint32_t removeCallback(Sylt::v1::EventCallback callback, void* userData) override;
    uint32_t eventClassQuery(uint64_t a, uint64_t b) override;

    size_t callbackCount() const { return callbacks_.size(); }

private:
    friend class EventSourceBase;
    EventSourceBase* source_;
    uint32_t mask_;
    uint16_t id_;
    uint32_t recordLength_ = 2;
    // Sized by what the mask selects, so a source with more than 32 fields whose
    // wrapped mask bits select more than 32 of them is still described in full.
    std::vector<const KestelEventFieldType*> selected_;
    std::vector<uint32_t> offsets_;
    std::vector<std::pair<Sylt::v1::EventCallback, void*>> callbacks_;
};

// Counts events; a watcher follows a source and reports when its value reaches zero.
class EventCounter {
public:
    EventCounter() = default;
    virtual ~EventCounter();
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;

    virtual void reachedZero() {}

    uint32_t value() const;
    bool counting() const { return counting_ != 0; }
    void setCounting(bool on) { counting_ = on ? 1 : 0; }
    EventSourceBase* followedSource() const { return followed_; }

private:
    friend class EventSourceBase;
    EventSourceBase* followed_ = nullptr;
    uint32_t count_ = 0;
    uint32_t base_ = 0;
    uint32_t offset_ = 0;
    uint8_t counting_ = 1;
};

class EventSourceBase : public Sylt::v1::TraceSource {
public:
    // Connection states with the direct consumer.
    enum : uint32_t {
        BYPASS_NONE = 0,       // no direct consumer, or one that does not print
        BYPASS_PRINTING = 1,   // consumer attached and printing
        BYPASS_UNDECIDED = 2,  // the process-wide bypass switch has not been consulted
        BYPASS_CHOSEN = 3,     // the bypass consumer is chosen, the source not yet announced
    };

    EventSourceBase(const char* name = "", const char* description = "");
    ~EventSourceBase() override;
    EventSourceBase(const EventSourceBase&) = delete;
    EventSourceBase& operator=(const EventSourceBase&) = delete;

    // Sylt::v1::TraceSource
    uint32_t sourceIndex() const override;
    const char* sourceName() const override { return name_.c_str(); }
    const char* sourceDescription() const override { return description_.c_str(); }
    uint32_t fieldCount() const override { return static_cast<uint32_t>(fields_.size()); }
    const KestelEventFieldType* fieldByName(const char* name) const override;
    const KestelEventFieldType* fieldByIndex(uint32_t i) const override;
    KestelEventClass* createEventClass(uint32_t mask) override;
    uint32_t registerCounter32(uint32_t* counter) override;
    uint32_t registerCounter64(uint64_t* counter) override;
    uint32_t unregisterCounter32(uint32_t* counter) override;
    uint32_t unregisterCounter64(uint64_t* counter) override;
    void updateEnabled() override;
    uint32_t sourceQuery(Sylt::v1::EventClass* eventClass, uint64_t a, uint64_t b) override;
    void enabledChanged(bool) override {}
    void configurationChanged(bool, bool) override {}

    void setName(const char* name) { name_ = name ? name : ""; }
    void setDescription(const char* description) { description_ = description ? description : ""; }

    uint32_t addEventFieldType(const char* name, const char* description, uint32_t typeCode, uint16_t size,
                               uint16_t maxSize = 0);
    uint32_t addEventFieldTypeFromString(const std::string& name, const std::string& description,
                                         uint32_t typeCode, uint16_t size, uint16_t maxSize = 0);
    // False, and nothing changes, when the index is out of range or the value is named already.
    bool addEnumEntry(uint32_t fieldIndex, uint32_t value, const char* name);

    size_t eventClassCount() const { return classes_.size(); }
    KestelEventClass* eventClassAt(size_t i) const { return classes_[i].get(); }

    // "<instance>.<source>" as the bypass printer shows it.
    std::string fullName() const;
    ComponentTrace* owningTrace() const { return owningTrace_; }
    // Set by the trace that lists the source; a source leaves that list when destroyed.
    void setOwningTrace(ComponentTrace* trace) { owningTrace_ = trace; }

    // Enabled: some counter, watcher or event-class callback listens.
    bool isEnabled() const { return enabled_.value() != 0; }
    ObservableState& enabledState() { return enabled_; }
    // External flags that mirror the enabled value (given the current value on adding).
    void addEnabledMirror(bool* flag);
    void removeEnabledMirror(bool* flag);

    // Arms a watcher so that its reachedZero runs at the n-th further event (n > 0).
    // Arming a watcher that is already registered re-arms it.
    void addWatcher(EventCounter* watcher, uint32_t events);
    void removeWatcher(EventCounter* watcher);
    // The source's own event count (counts only while enabled).
    uint32_t eventCount() const { return ownCounter_.value(); }

    void setFiringLock(bool on) { firingLock_ = on ? 1 : 0; }
    bool firingLock() const { return firingLock_ != 0; }

    // Direct consumer.
    uint32_t bypassState() const { return bypassState_; }
    // Consults the process-wide bypass switch if this source has not done so yet.
    void decideBypass();
    // True when the direct consumer prints this source's events (deciding first).
    bool isPrinting() {
        if (bypassState_ >= BYPASS_UNDECIDED) decideBypass();
        return bypassState_ == BYPASS_PRINTING;
    }
    void connectDirectConsumer(BypassTraceConsumer* consumer, void* cookie, bool enable);
    BypassTraceConsumer* directConsumer() const { return consumer_; }
    void* directConsumerCookie() const { return cookie_; }

    // Record building, used by the typed producers for each subscribed class.
    void beginRecord(KestelEventClass* eventClass);
    // Integers of any width: the low bytes the field's size asks for.
    void encodeField(uint64_t value);
    void encodeField(uint32_t value) { encodeField(uint64_t{value}); }
    void appendStringField(const char* text);
    void appendBytes(const void* data);
    void appendByteArray(uint32_t length, const void* data) {
        encodeField(uint64_t{length});
        appendBytes(data);
    }
    void deliverRecord(KestelEventClass* eventClass);
    const uint8_t* recordBuffer() const { return buffer_.get(); }
    size_t recordBufferSize() const { return bufferSize_; }

protected:
    // Firing needs work only when something listens or the bypass must be looked at.
    bool needsWork() const { return needsWork_; }
    void countEvent();
    void checkWatchers();

private:
    friend class KestelEventClass;
    friend class EventCounter;

    void refreshNeedsWork() { needsWork_ = isEnabled() || bypassState_ != BYPASS_NONE; }
    void ensureBuffer();
    uint32_t neededBufferSize() const;
    void rearmWatchers(uint32_t now);
    void forgetWatcher(EventCounter* watcher);
    uint32_t addField(std::string name, std::string description, uint32_t typeCode, uint16_t size,
                      uint16_t maxSize);

    BypassTraceConsumer* consumer_ = nullptr;
    void* cookie_ = nullptr;
    uint32_t bypassState_ = BYPASS_UNDECIDED;
    uint32_t consumerRegistered_ = 0;
    ComponentTrace* owningTrace_ = nullptr;
    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<KestelEventFieldType>> fields_;
    std::vector<std::unique_ptr<KestelEventClass>> classes_;
    std::vector<uint64_t*> counters64_;
    std::vector<uint32_t*> counters32_;
    uint8_t firingLock_ = 0;
    uint8_t countersChanged_ = 0;
    uint8_t callbacksChanged_ = 0;
    bool needsWork_ = true;
    // Record assembly.
    uint32_t writePos_ = 0;
    uint32_t recordMask_ = 0;
    uint32_t fieldIndex_ = 0;
    uint32_t pendingLength_ = 0;
    bool pendingValid_ = false;
    uint32_t wideRemaining_ = 0; // bytes still to come of a 16-byte field
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferSize_ = 0;
    ObservableState enabled_{0};
    std::vector<bool*> mirrors_;
    std::vector<EventCounter*> watchers_;
    EventCounter ownCounter_;
    uint32_t nextCheck_ = 0;
};

} // namespace kestel
