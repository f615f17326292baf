/*
 * Implements a JSON value as a type tag plus a payload: type_ tells which member of payload_ is in
 * use. Strings, objects and arrays live on the heap with one owner, so copies are deep, moves take
 * the pointer and leave Null, and release frees it. Numbers are normalised on construction, and
 * the get versions check the type, and the range for integers, before they hand anything out. The
 * object and array calls go through object() and array(), which throw WrongType on a mismatch.
 */
#include "trace/json_value.h"

#include <cmath>
#include <limits>

namespace kestel {

namespace {

// Powers of two are exact as double, unlike the largest uint64_t and int64_t, so the range tests
// use them as bounds.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

std::string widthName(bool targetUnsigned, unsigned bits) {
    return std::string(targetUnsigned ? "uint" : "int") + std::to_string(bits);
}

} // namespace

JSONValue::WrongType::WrongType(const char* actualTypeName, const char* expectedTypeName)
    : SerializationException(std::string("tried to access value of type ") + actualTypeName + " as " +
                             expectedTypeName) {}

JSONValue::Overflow::Overflow(uint64_t value, bool targetUnsigned, unsigned bits)
    : SerializationException("Value " + std::to_string(value) + " is too large for " +
                             widthName(targetUnsigned, bits)) {}

JSONValue::Underflow::Underflow(int64_t value, bool targetUnsigned, unsigned bits)
    : SerializationException("Value " + std::to_string(value) + " is too small for " +
                             widthName(targetUnsigned, bits)) {}

JSONValue::OutOfRange::OutOfRange(const std::string& key)
    : SerializationException("JSON object has no key \"" + key + "\"") {}

JSONValue::OutOfRange::OutOfRange(uint64_t index, uint64_t size)
    : SerializationException("JSON array index out of range (index " + std::to_string(index) +
                             " but array size " + std::to_string(size) + ")") {}

// Only numbers below zero are stored as Negative, so zero and up have a single form and
// readInteger can treat Negative as below every unsigned range.
JSONValue::JSONValue(long long v) noexcept {
    if (v < 0) {
        type_ = Negative;
        payload_.n = v;
    } else {
        type_ = Unsigned;
        payload_.u = static_cast<uint64_t>(v);
    }
}

// Whole numbers in integer range are stored as integers: 3.0 becomes Unsigned 3, -2.0 Negative -2,
// while 0.5 stays Floating. So 1e3 in a document can be read as an integer. Infinity has no
// fraction but fails both range tests, and 2^64 itself misses the strict upper bound; both stay
// Floating.
JSONValue::JSONValue(double x) noexcept {
    double integral = 0.0;
    const double fraction = std::modf(x, &integral);
    if (fraction == 0.0) { // false for NaN
        if (integral >= 0.0 && integral < kTwoTo64) { // -0.0 lands here as 0
            type_ = Unsigned;
            payload_.u = static_cast<uint64_t>(integral);
            return;
        }
        if (integral < 0.0 && integral >= -kTwoTo63) {
            type_ = Negative;
            payload_.n = static_cast<int64_t>(integral);
            return;
        }
    }
    type_ = Floating;
    payload_.d = x;
}

JSONValue::JSONValue(const std::string& s) : type_(String) { payload_.s = new std::string(s); }
JSONValue::JSONValue(std::string&& s) : type_(String) { payload_.s = new std::string(std::move(s)); }
JSONValue::JSONValue(const char* s) : type_(String) { payload_.s = new std::string(s ? s : ""); }

JSONValue::JSONValue(const JSONValue& other) : type_(Null) {
    payload_.u = 0;
    copyFrom(other);
}

// Emptying other is what keeps the two destructors from deleting the same payload.
JSONValue::JSONValue(JSONValue&& other) noexcept : type_(other.type_), payload_(other.payload_) {
    other.type_ = Null;
    other.payload_.u = 0;
}

// Copying first also covers an other that lies inside this value's own tree, and leaves this value
// unchanged when an allocation throws.
JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this != &other) {
        JSONValue copy(other); // the old content goes only once the copy exists
        *this = std::move(copy);
    }
    return *this;
}

// Allows an object to be replaced by one of its own members: the member's payload is held in p
// while release deletes the map it sat in.
JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this != &other) {
        // `other` may live inside our own tree; detach it before releasing.
        const Type t = other.type_;
        const auto p = other.payload_;
        other.type_ = Null;
        other.payload_.u = 0;
        release();
        type_ = t;
        payload_ = p;
    }
    return *this;
}

JSONValue::~JSONValue() { release(); }

// Deleting a container runs the destructors of its elements, so a whole tree goes recursively. The
// reset to Null makes a second call free nothing.
void JSONValue::release() noexcept {
    switch (type_) {
    case String: delete payload_.s; break;
    case Object: delete payload_.o; break;
    case Array: delete payload_.a; break;
    default: break;
    }
    type_ = Null;
    payload_.u = 0;
}

// Overwrites payload_ without freeing it, so the target must own nothing. type_ changes last: if
// an allocation throws, it does not name a payload that was never made.
void JSONValue::copyFrom(const JSONValue& other) {
    switch (other.type_) {
    case String: payload_.s = new std::string(*other.payload_.s); break;
    case Object: payload_.o = new ObjectMap(*other.payload_.o); break;
    case Array: payload_.a = new ArrayVec(*other.payload_.a); break;
    default: payload_ = other.payload_; break;
    }
    type_ = other.type_;
}

JSONValue JSONValue::makeArray(uint64_t count) {
    JSONValue v;
    v.payload_.a = new ArrayVec(count);
    v.type_ = Array;
    return v;
}

JSONValue JSONValue::makeObject() {
    JSONValue v;
    v.payload_.o = new ObjectMap();
    v.type_ = Object;
    return v;
}

// Indexed by the numeric value of Type, so the order here must follow that enum. Both integer
// kinds share one name.
const char* JSONValue::typeName(uint32_t type) noexcept {
    static const char* const names[] = {"string", "integer", "integer", "floating point", "object",
                                        "array",  "true",    "false",   "null"};
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "invalid";
}

namespace {

// One routine for every integer width: the limits come from T.
template <class T> T readInteger(JSONValue::Type type, uint64_t u, int64_t n) {
    constexpr bool isUnsigned = std::numeric_limits<T>::is_signed == false;
    constexpr unsigned bits = std::numeric_limits<T>::digits + (isUnsigned ? 0 : 1);
    if (type == JSONValue::Unsigned) {
        // 300 read as uint8_t throws Overflow, and so does 200 as int8_t with its maximum of 127.
        if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            throw JSONValue::Overflow(u, isUnsigned, bits);
        return static_cast<T>(u);
    }
    // Only Negative gets here, so an unsigned target fails at once; for int8_t, -129 is below the
    // minimum of -128.
    if (isUnsigned || n < static_cast<int64_t>(std::numeric_limits<T>::min()))
        throw JSONValue::Underflow(n, isUnsigned, bits);
    return static_cast<T>(n);
}

} // namespace

// Floating is refused, not rounded. Whole doubles in integer range pass, as the constructor stored
// them as integers.
#define KESTEL_JSON_INTEGER_GET(T)                                                                   \
    template <> T JSONValue::get<T>() const {                                                        \
        if (type_ != Unsigned && type_ != Negative) throw WrongType(typeName(type_), "integer");    \
        return readInteger<T>(type_, payload_.u, payload_.n);                                        \
    }
KESTEL_JSON_INTEGER_GET(int8_t)
KESTEL_JSON_INTEGER_GET(uint8_t)
KESTEL_JSON_INTEGER_GET(int16_t)
KESTEL_JSON_INTEGER_GET(uint16_t)
KESTEL_JSON_INTEGER_GET(int32_t)
KESTEL_JSON_INTEGER_GET(uint32_t)
KESTEL_JSON_INTEGER_GET(int64_t)
KESTEL_JSON_INTEGER_GET(uint64_t)
#undef KESTEL_JSON_INTEGER_GET

template <> double JSONValue::get<double>() const {
    // An integer is returned as double only if it converts back unchanged: 2^53 does, while 2^53+1
    // rounds to 2^53 and throws WrongType instead of silently losing a unit.
    switch (type_) {
    case Floating: return payload_.d;
    case Unsigned: {
        const double d = static_cast<double>(payload_.u);
        // 2^64-1 rounds to 2^64, which does not convert back to an integer at all.
        if (d < kTwoTo64 && static_cast<uint64_t>(d) == payload_.u) return d;
        break;
    }
    case Negative: {
        const double d = static_cast<double>(payload_.n);
        if (d >= -kTwoTo63 && static_cast<int64_t>(d) == payload_.n) return d;
        break;
    }
    default: break;
    }
    throw WrongType(typeName(type_), "floating point");
}

template <> bool JSONValue::get<bool>() const {
    if (type_ == True) return true;
    if (type_ == False) return false;
    throw WrongType(typeName(type_), "true");
}

template <> const std::string& JSONValue::get<std::string>() const {
    if (type_ != String) throw WrongType(typeName(type_), "string");
    return *payload_.s;
}

JSONValue::ObjectMap& JSONValue::object() {
    if (type_ != Object) throw WrongType(typeName(type_), "object");
    return *payload_.o;
}

const JSONValue::ObjectMap& JSONValue::object() const {
    if (type_ != Object) throw WrongType(typeName(type_), "object");
    return *payload_.o;
}

JSONValue::ArrayVec& JSONValue::array() {
    if (type_ != Array) throw WrongType(typeName(type_), "array");
    return *payload_.a;
}

const JSONValue::ArrayVec& JSONValue::array() const {
    if (type_ != Array) throw WrongType(typeName(type_), "array");
    return *payload_.a;
}

// A new name is added with a default value, which lets the reader store members through it; at
// throws OutOfRange instead.
JSONValue& JSONValue::operator[](const std::string& name) { return object()[name]; }

const JSONValue& JSONValue::at(const std::string& name) const {
    const ObjectMap& m = object();
    auto it = m.find(name);
    if (it == m.end()) throw OutOfRange(name);
    return it->second;
}

// A null name is looked up as the empty one.
bool JSONValue::has(const char* name) const {
    const ObjectMap& m = object();
    return m.find(name ? name : "") != m.end();
}

// An existing name keeps its value and the returned bool is false, unlike assignment through
// operator[].
std::pair<JSONValue::object_iterator, bool> JSONValue::insert(const std::string& name,
                                                              const JSONValue& value) {
    return object().emplace(name, value);
}

JSONValue::object_iterator JSONValue::objectBegin() { return object().begin(); }
JSONValue::object_iterator JSONValue::objectEnd() { return object().end(); }
JSONValue::const_object_iterator JSONValue::objectBegin() const { return object().begin(); }
JSONValue::const_object_iterator JSONValue::objectEnd() const { return object().end(); }
uint64_t JSONValue::objectSize() const { return object().size(); }

void JSONValue::push_back(const JSONValue& value) { array().push_back(value); }
void JSONValue::push_back(JSONValue&& value) { array().push_back(std::move(value)); }

// Unlike the version for names, this adds nothing: with size 3 the indices 0 to 2 are valid and 3
// throws.
JSONValue& JSONValue::operator[](uint64_t index) {
    ArrayVec& a = array();
    if (index >= a.size()) throw OutOfRange(index, a.size());
    return a[index];
}

JSONValue::array_iterator JSONValue::arrayBegin() { return array().begin(); }
JSONValue::array_iterator JSONValue::arrayEnd() { return array().end(); }
JSONValue::const_array_iterator JSONValue::arrayBegin() const { return array().begin(); }
JSONValue::const_array_iterator JSONValue::arrayEnd() const { return array().end(); }
uint64_t JSONValue::arraySize() const { return array().size(); }

} // namespace kestel
