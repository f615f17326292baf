// Interfaces that trace consumers (plug-ins, debug views) see of a component's
// trace sources, their fields and the event classes they subscribe.
#pragma once

#include <cstdint>

#include "framework/ca_interface.h"

namespace Sylt::v1 {

class TraceSource;
class EventClass;

// Answers of the operations that change subscriptions.
enum : uint32_t {
    TRACE_OK = 0,
    TRACE_REFUSED_WHILE_FIRING = 1,
    TRACE_NOT_FOUND = 3,
};

// Called once per event with the record the source built for the class.
using EventCallback = void (*)(void* userData, const EventClass* eventClass, const void* record);

class EventFieldType {
public:
    virtual ~EventFieldType() = default;
    virtual TraceSource* fieldSource() const = 0;
    virtual uint32_t fieldIndex() const = 0;
    virtual const char* fieldName() const = 0;
    virtual const char* fieldDescription() const = 0;
    virtual uint32_t fieldTypeCode() const = 0;
    virtual uint16_t fieldSize() const = 0;
    virtual uint16_t fieldMaxSize() const = 0;
    virtual uint32_t enumCount() const = 0;
    // The i-th entry in value order; false when i is out of range.
    virtual bool enumEntry(uint32_t i, uint32_t* value, const char** name) const = 0;
    // The name of a value, or null when it has none.
    virtual const char* enumName(uint32_t value) const = 0;
};

class EventClass {
public:
    virtual ~EventClass() = default;
    virtual uint16_t eventClassId() const = 0;
    virtual TraceSource* eventClassSource() const = 0;
    virtual uint32_t eventClassMask() const = 0;
    virtual uint32_t recordLength() const = 0;
    virtual uint32_t selectedFieldCount() const = 0;
    virtual const EventFieldType* selectedField(uint32_t i) const = 0;
    virtual uint32_t fieldPosition(const char* name) const = 0;
    virtual uint32_t fieldOffset(uint32_t i) const = 0;
    virtual uint32_t addCallback(EventCallback callback, void* userData) = 0;
    virtual uint32_t removeCallback(EventCallback callback, void* userData) = 0;
    virtual uint32_t eventClassQuery(uint64_t a, uint64_t b) = 0;
};

class TraceSource {
public:
    virtual ~TraceSource() = default;
    virtual uint32_t sourceIndex() const = 0;
    virtual const char* sourceName() const = 0;
    virtual const char* sourceDescription() const = 0;
    virtual uint32_t fieldCount() const = 0;
    virtual const EventFieldType* fieldByName(const char* name) const = 0;
    virtual const EventFieldType* fieldByIndex(uint32_t i) const = 0;
    virtual EventClass* createEventClass(uint32_t mask) = 0;
    virtual uint32_t registerCounter32(uint32_t* counter) = 0;
    virtual uint32_t registerCounter64(uint64_t* counter) = 0;
    virtual uint32_t unregisterCounter32(uint32_t* counter) = 0;
    virtual uint32_t unregisterCounter64(uint64_t* counter) = 0;
    virtual void updateEnabled() = 0;
    virtual uint32_t sourceQuery(EventClass* eventClass, uint64_t a, uint64_t b) = 0;
    virtual void enabledChanged(bool enabled) = 0;
    virtual void configurationChanged(bool countersChanged, bool callbacksChanged) = 0;
};

// A component's trace sources, obtained as "ComponentTraceInterface1".
class ComponentTraceInterface : public veyapi::CAInterface {
public:
    virtual uint32_t traceSourceCount() = 0;
    virtual TraceSource* traceSourceByName(const char* name) = 0;
    virtual TraceSource* traceSourceByIndex(uint32_t i) = 0;
    virtual const char* componentTypeName() = 0;
    virtual const char* componentVersion() = 0;
};

} // namespace Sylt::v1
