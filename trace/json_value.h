// In-memory JSON tree of the checkpoint layer: a tagged value with strict typed reads.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestel {

// A tag plus one 64-bit payload. Read type_ before payload_, because the tag alone says which
// union member holds the value. True, False and Null are complete in the tag and leave the payload
// at zero.
class JSONValue {
public:
    // Integers have two tags because no 64-bit type holds both -1 and 18446744073709551615.
    // Booleans also have two tags, so testing for a boolean means comparing with True and with
    // False.
    enum Type : uint32_t {
        String = 0,
        Unsigned = 1,
        Negative = 2,
        Floating = 3,
        Object = 4,
        Array = 5,
        True = 6,
        False = 7,
        Null = 8,
    };

    using ObjectMap = std::map<std::string, JSONValue>;
    using ArrayVec = std::vector<JSONValue>;
    using object_iterator = ObjectMap::iterator;
    using const_object_iterator = ObjectMap::const_iterator;
    using array_iterator = ArrayVec::iterator;
    using const_array_iterator = ArrayVec::const_iterator;

    // Base of every error of the checkpoint layer; carries one message.
    class SerializationException : public std::exception {
    public:
        explicit SerializationException(std::string message) : message_(std::move(message)) {}
        // The pointer belongs to message_, so a handler that keeps the text beyond the exception's
        // life must copy it.
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // Like Overflow, Underflow and OutOfRange, it derives from SerializationException, so one
    // catch of the base takes all four.
    class WrongType : public SerializationException {
    public:
        WrongType(const char* actualTypeName, const char* expectedTypeName);
    };

    class Overflow : public SerializationException {
    public:
        // The value is unsigned here and signed in Underflow, so each can carry the extreme it
        // reports: 18446744073709551615 here, -9223372036854775808 there.
        Overflow(uint64_t value, bool targetUnsigned, unsigned bits);
    };

    class Underflow : public SerializationException {
    public:
        Underflow(int64_t value, bool targetUnsigned, unsigned bits);
    };

    class OutOfRange : public SerializationException {
    public:
        explicit OutOfRange(const std::string& key);
        OutOfRange(uint64_t index, uint64_t size);
    };

    // What get<T> hands back: text is returned by reference, everything else by value.
    template <class T> struct ReadResult { using type = T; };

    JSONValue() noexcept : type_(Null) { payload_.u = 0; }
    JSONValue(bool b) noexcept : type_(b ? True : False) { payload_.u = 0; }
    // int, long and long long each have an overload, and so do their unsigned forms. Without the
    // one for long, a long argument would convert equally well to several others and the call
    // would be ambiguous.
    JSONValue(int v) noexcept : JSONValue(static_cast<long long>(v)) {}
    JSONValue(long v) noexcept : JSONValue(static_cast<long long>(v)) {}
    JSONValue(long long v) noexcept;
    JSONValue(unsigned v) noexcept : JSONValue(static_cast<unsigned long long>(v)) {}
    JSONValue(unsigned long v) noexcept : JSONValue(static_cast<unsigned long long>(v)) {}
    JSONValue(unsigned long long v) noexcept : type_(Unsigned) { payload_.u = v; }
    JSONValue(double d) noexcept;
    JSONValue(const std::string& s);
    JSONValue(std::string&& s);
    // Needed for string literals: without this overload a literal would become a bool, since the
    // built-in pointer conversion is preferred to building a std::string.
    JSONValue(const char* s);

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue();

    static JSONValue makeArray(uint64_t count);
    static JSONValue makeObject();

    Type type() const noexcept { return type_; }
    static const char* typeName(uint32_t type) noexcept;

    // The template has no general body here. The types that can be read are those specialized
    // below the class.
    template <class T> typename ReadResult<T>::type get() const;

    // Object operations.
    JSONValue& operator[](const std::string& name);
    // A std::string is built from the name, so it must not be null.
    JSONValue& operator[](const char* name) { return (*this)[std::string(name)]; }
    const JSONValue& at(const std::string& name) const;
    const JSONValue& at(const char* name) const { return at(std::string(name)); }
    bool has(const char* name) const;
    std::pair<object_iterator, bool> insert(const std::string& name, const JSONValue& value);
    object_iterator objectBegin();
    object_iterator objectEnd();
    const_object_iterator objectBegin() const;
    const_object_iterator objectEnd() const;
    uint64_t objectSize() const;

    // Array operations.
    void push_back(const JSONValue& value);
    void push_back(JSONValue&& value);
    JSONValue& operator[](uint64_t index);
    // Lets value[0] compile: a literal 0 converts equally well to uint64_t and to a null const
    // char*, while int matches exactly. A negative index wraps, so -1 asks for element
    // 18446744073709551615.
    JSONValue& operator[](int index) { return (*this)[static_cast<uint64_t>(index)]; }
    array_iterator arrayBegin();
    array_iterator arrayEnd();
    const_array_iterator arrayBegin() const;
    const_array_iterator arrayEnd() const;
    uint64_t arraySize() const;

private:
    void release() noexcept;
    void copyFrom(const JSONValue& other);
    ObjectMap& object();
    const ObjectMap& object() const;
    ArrayVec& array();
    const ArrayVec& array() const;

    Type type_;
    // Text, maps and vectors are held by pointer, which keeps the union trivial: it runs no
    // constructor or destructor of its own, and the class has to manage what the pointers refer
    // to.
    union {
        uint64_t u;
        int64_t n;
        double d;
        std::string* s;
        ObjectMap* o;
        ArrayVec* a;
    } payload_;
};

// Has to stand before the get<std::string> specialization, whose return type is formed from it;
// with the general ReadResult the two would not match.
template <> struct JSONValue::ReadResult<std::string> { using type = const std::string&; };

// These declarations must be visible before a call, or the compiler would use the general
// template, which has no body here.
template <> int8_t JSONValue::get<int8_t>() const;
template <> uint8_t JSONValue::get<uint8_t>() const;
template <> int16_t JSONValue::get<int16_t>() const;
template <> uint16_t JSONValue::get<uint16_t>() const;
template <> int32_t JSONValue::get<int32_t>() const;
template <> uint32_t JSONValue::get<uint32_t>() const;
template <> int64_t JSONValue::get<int64_t>() const;
template <> uint64_t JSONValue::get<uint64_t>() const;
template <> double JSONValue::get<double>() const;
template <> bool JSONValue::get<bool>() const;
template <> const std::string& JSONValue::get<std::string>() const;

} // namespace kestel
