// Typed trace sources: an event with a fixed list of typed arguments, fired
// with one call. With nothing listening and the bypass off, firing costs one
// predictable branch.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "trace/event_source_base.h"

// A string argument for a string field whose maximum is N bytes with the terminator.
template <size_t N> struct trace_fixed_length_string {
    const char* str;
    // Not explicit, so a plain const char* can be passed to fire. The pointer is kept without a
    // copy, and the text must stay valid until fire returns.
    trace_fixed_length_string(const char* s = "") : str(s) {}
};

namespace kestel {

// A byte-array argument: a length and a pointer; at most N bytes are taken.
template <uint32_t N> struct size_and_pointer {
    static constexpr uint32_t capacity = N;
    // May be larger than N: with N = 64 and a size of 100, append and print both take 64 bytes.
    uint32_t size;
    const void* pointer;
};

// The argument types fix the event's layout at compile time. fire tests whether there is work and
// hands over to fireSlow, which encodes the arguments with append for each event class and passes
// them to print for the direct consumer. Argument i belongs to field i in both paths.
template <class... Args> class EventSource : public EventSourceBase {
public:
    using EventSourceBase::EventSourceBase;

    void fire(Args... args) {
        // Only the test is meant to be inlined at the call site. The caller still evaluates its
        // arguments when nothing listens, so they should be cheap.
        if (__builtin_expect(needsWork(), 0)) fireSlow(args...);
    }

private:
    [[gnu::noinline]] void fireSlow(Args... args);

    template <class T> void append(const T& v);
    template <class T> void print(uint32_t& field, const T& v);
};

using EventSource0 = EventSource<>;
template <class A> using EventSource1 = EventSource<A>;
template <class A, class B> using EventSource2 = EventSource<A, B>;
template <class A, class B, class C> using EventSource3 = EventSource<A, B, C>;
template <class A, class B, class C, class D> using EventSource4 = EventSource<A, B, C, D>;
template <class A, class B, class C, class D, class E> using EventSource5 = EventSource<A, B, C, D, E>;
template <class A, class B, class C, class D, class E, class F>
using EventSource6 = EventSource<A, B, C, D, E, F>;
template <class A, class B, class C, class D, class E, class F, class G>
using EventSource7 = EventSource<A, B, C, D, E, F, G>;
template <class A, class B, class C, class D, class E, class F, class G, class H>
using EventSource8 = EventSource<A, B, C, D, E, F, G, H>;
template <class A, class B, class C, class D, class E, class F, class G, class H, class I>
using EventSource9 = EventSource<A, B, C, D, E, F, G, H, I>;
template <class A, class B, class C, class D, class E, class F, class G, class H, class I, class J>
using EventSource10 = EventSource<A, B, C, D, E, F, G, H, I, J>;
template <class A, class B, class C, class D, class E, class F, class G, class H, class I, class J, class K>
using EventSource11 = EventSource<A, B, C, D, E, F, G, H, I, J, K>;
template <class A, class B, class C, class D, class E, class F, class G, class H, class I, class J, class K,
          class L>
using EventSource12 = EventSource<A, B, C, D, E, F, G, H, I, J, K, L>;

namespace detail {
// These traits recognize the two wrapper templates whatever their N, so that append and print can
// choose a branch at compile time.
template <class T> struct is_fixed_string : std::false_type {};
template <size_t N> struct is_fixed_string<trace_fixed_length_string<N>> : std::true_type {};
template <class T> struct is_byte_array : std::false_type {};
template <uint32_t N> struct is_byte_array<size_and_pointer<N>> : std::true_type {};
} // namespace detail

// Serves two independent receivers: event classes when the source is enabled, then the direct
// consumer when the bypass prints. Either can be active without the other.
template <class... Args> void EventSource<Args...>::fireSlow(Args... args) {
    if (isEnabled()) {
        countEvent();
        // By index: a callback may create further event classes.
        for (size_t i = 0; i < eventClassCount(); ++i) {
            KestelEventClass* c = eventClassAt(i);
            // The record is opened, filled and delivered for one class before the next begins. The
            // fold over the comma operator runs left to right, so fields are appended in argument
            // order.
            beginRecord(c);
            (append(args), ...);
            deliverRecord(c);
        }
        checkWatchers();
    }
    // The state is read again after the decision, so the very event that triggers it can already
    // be printed.
    if (bypassState() >= BYPASS_UNDECIDED) decideBypass();
    if (bypassState() == BYPASS_PRINTING) {
        // One counter is passed by reference through all print calls to number the fields. With an
        // empty argument list the fold does nothing and the counter stays unused.
        [[maybe_unused]] uint32_t field = 0;
        (print(field, args), ...);
        // Also called for an event without arguments, which gives the consumer its chance to
        // finish a line.
        directConsumer()->endEvent(directConsumerCookie());
    }
}

// Picks the encoding from the argument's type. The order of the tests matters: text is tested
// before pointers, because a char* is also a pointer and would otherwise be recorded as an
// address.
template <class... Args> template <class T> void EventSource<Args...>::append(const T& v) {
    if constexpr (detail::is_byte_array<T>::value) {
        appendByteArray(v.size < T::capacity ? v.size : T::capacity, v.pointer);
    } else if constexpr (detail::is_fixed_string<T>::value) {
        appendStringField(v.str);
    } else if constexpr (std::is_convertible_v<T, const char*>) {
        appendStringField(v);
    } else if constexpr (std::is_pointer_v<T>) {
        // Any pointer that is not text is recorded as its address; what it points to is not read.
        encodeField(reinterpret_cast<uintptr_t>(v));
    } else if constexpr (std::is_enum_v<T>) {
        // Passing through the underlying type keeps the sign: -1 in an enumeration over int8_t
        // reaches encodeField as 0xffffffffffffffff.
        encodeField(static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(v)));
    } else {
        static_assert(std::is_integral_v<T>, "trace arguments are integers, enumerations, strings or byte arrays");
        // Signed values are sign-extended to 64 bits and unsigned ones zero-extended: int -1
        // becomes 0xffffffffffffffff, uint8_t 255 stays 255.
        encodeField(static_cast<uint64_t>(v));
    }
}

template <class... Args> template <class T> void EventSource<Args...>::print(uint32_t& field, const T& v) {
    // An argument with no declared field is skipped. The counter then stays where it is, so the
    // arguments after it are skipped as well.
    if (field >= fieldCount()) return;
    BypassTraceConsumer* c = directConsumer();
    void* k = directConsumerCookie();
    if constexpr (detail::is_byte_array<T>::value) {
        c->writeByteArray(k, field, v.pointer, v.size < T::capacity ? v.size : T::capacity);
    } else if constexpr (detail::is_fixed_string<T>::value) {
        c->writeString(k, field, v.str ? v.str : "");
    } else if constexpr (std::is_convertible_v<T, const char*>) {
        const char* s = v;
        // Null text is replaced by an empty string, so the consumer gets a valid pointer.
        c->writeString(k, field, s ? s : "");
    } else if constexpr (std::is_pointer_v<T>) {
        c->writePointer(k, field, v);
    } else if constexpr (std::is_enum_v<T>) {
        c->writeU32(k, field, static_cast<uint32_t>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
        // bool and char are tested before the sizes: both are one byte wide and would otherwise go
        // to the 8-bit integer writers.
        c->writeBool(k, field, v);
    } else if constexpr (std::is_same_v<T, char>) {
        c->writeChar(k, field, v);
    } else if constexpr (sizeof(T) == 1) {
        // The remaining integers are chosen by size and sign, not by type name, so long and long
        // long share the 64-bit writers wherever both have eight bytes.
        if constexpr (std::is_signed_v<T>) c->writeS8(k, field, v); else c->writeU8(k, field, v);
    } else if constexpr (sizeof(T) == 2) {
        if constexpr (std::is_signed_v<T>) c->writeS16(k, field, v); else c->writeU16(k, field, v);
    } else if constexpr (sizeof(T) == 4) {
        if constexpr (std::is_signed_v<T>) c->writeS32(k, field, v); else c->writeU32(k, field, v);
    } else {
        if constexpr (std::is_signed_v<T>) c->writeS64(k, field, v); else c->writeU64(k, field, v);
    }
    ++field;
}

} // namespace kestel

// What a field is declared with besides its name.
struct TraceFieldDef {
    std::string description;
    // Pairs of value and name in the order they were added. One entry is enough to make
    // declareField declare an enumeration.
    std::vector<std::pair<uint32_t, std::string>> valueNames;

    TraceFieldDef() = default;
    TraceFieldDef(std::string d) : description(std::move(d)) {}
    // Lets a string literal stand directly for a definition. Through the std::string constructor
    // that would take two user-defined conversions, which C++ does not apply implicitly.
    TraceFieldDef(const char* d) : description(d ? d : "") {}

    // Returns the object itself, so calls can be chained: TraceFieldDef("state").addValueName(0,
    // "IDLE").addValueName(1, "BUSY").
    TraceFieldDef& addValueName(uint32_t value, const char* name) {
        valueNames.emplace_back(value, name ? name : "");
        return *this;
    }
};

namespace trace_source_details {

struct default_allocator {};

// The part of a typed source that does not depend on its argument types, kept outside the template
// so that it is compiled once.
class base {
public:
    base() = default;
    virtual ~base();
    // strings_ holds owning raw pointers; a copied object would delete the same arrays a second
    // time.
    base(const base&) = delete;
    base& operator=(const base&) = delete;

    // Sets the source's name (only while it is still empty), description and fields.
    virtual void defineFields() = 0;

    // Declares the next field of the source; a def with value names makes it an enumeration.
    uint32_t declareField(kestel::EventSourceBase& source, const char* name, const TraceFieldDef& def,
                          uint32_t typeCode, uint16_t size, uint16_t maxSize = 0);
    // A copy of the text that lives as long as the source.
    const char* ownString(const char* text);

private:
    // Arrays made by ownString with new[], each deleted once in the destructor.
    std::vector<char*> strings_;
};

} // namespace trace_source_details

// Only function signatures are accepted, because the general template has no body:
// trace_source_t<void(uint32_t, bool)> selects the specialization below with the arguments
// uint32_t and bool.
template <class Signature, class Allocator = trace_source_details::default_allocator> class trace_source_t;

// The order of the bases matters. trace_source_details::base is built first and destroyed last, so
// the strings it owns are still there while the EventSource part is destroyed.
template <class R, class... Args, class Allocator>
class trace_source_t<R(Args...), Allocator> : public trace_source_details::base,
                                               public kestel::EventSource<Args...> {
public:
    // Starts with an empty name, the mark by which setNameIfEmpty knows that none has been given.
    trace_source_t() : kestel::EventSource<Args...>("", "") {}

    // Call it in argument order: print numbers the arguments from 0, so the first call describes
    // the first argument.
    uint32_t declareField(const char* name, const TraceFieldDef& def, uint32_t typeCode, uint16_t size,
                          uint16_t maxSize = 0) {
        return base::declareField(*this, name, def, typeCode, size, maxSize);
    }
    void setNameIfEmpty(const char* name) {
        // The first name wins: after "issue" has been set, a call with "retire" changes nothing.
        if (this->sourceName()[0] == '\0') this->setName(name);
    }
};
