// Buffers as checkpoint fields: a run of bytes as one text value (two hex digits a byte), a
// table of numbers as an array of fixed length.
#pragma once

#include "trace/checkpoint_interfaces.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

namespace cp {

// A number as a refusal shows it: an integer in full, a floating value in the shortest text
// that reads back as it.
template <class T> std::string shown(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else {
        char text[32];
        return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
}

// Saves buffer[0, used); a restore fills the buffer from the start and sets used. False, with
// the buffer and used untouched, when the saved text is not whole pairs of hex digits or holds
// more bytes than the buffer.
inline bool bytesField(SerializationInterface& s, const char* name, std::span<uint8_t> buffer, std::size_t& used) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (s.isWriting()) {
        text.reserve(2 * used);
        for (std::size_t i = 0; i < used && i < buffer.size(); ++i) {
            text.push_back(kDigits[buffer[i] >> 4]);
            text.push_back(kDigits[buffer[i] & 15]);
        }
    }
    s.field(name, text);
    if (s.isWriting()) return true;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0 || text.size() / 2 > buffer.size()) return false;
    for (char c : text)
        if (digit(c) < 0) return false;
    for (std::size_t i = 0; i < text.size() / 2; ++i)
        buffer[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    used = text.size() / 2;
    return true;
}

// A number its owner holds only within [least, most]: a restore of any other value is refused,
// naming the field, and leaves value untouched.
template <class T>
void boundedField(SerializationInterface& s, const char* name, T& value, T least, T most) {
    T read = value;
    s.field(name, read);
    if (s.isWriting()) return;
    if (read < least || read > most)
        s.refuse(name, "holds " + shown(read) + ", outside " + shown(least) + " to " + shown(most));
    value = read;
}

// A value its owner holds only when `holds` says so; `what` says what it must be.
template <class T, class Check>
void checkedField(SerializationInterface& s, const char* name, T& value, Check holds, const char* what) {
    T read = value;
    s.field(name, read);
    if (s.isWriting()) return;
    if (!holds(read)) {
        if constexpr (std::is_arithmetic_v<T>)
            s.refuse(name, "holds " + shown(read) + ", not " + what);
        else
            s.refuse(name, std::string("is not ") + what);
    }
    value = read;
}

// Saves or restores every value of the table; a restore whose array has another length, or
// holds a value `holds` refuses (`what` says what each must be), is refused naming it.
template <class T, std::size_t E, class Check>
void numbersField(SerializationInterface& s, const char* name, std::span<T, E> values, Check holds, const char* what) {
    uint64_t size = values.size();
    s.start_array(name, &size);
    if (!s.isWriting() && size != values.size())
        s.refuse(nullptr, "holds " + std::to_string(size) + " values, not " + std::to_string(values.size()));
    for (T& v : values) checkedField(s, nullptr, v, holds, what);
    s.end_array(name);
}

template <class T, std::size_t E>
void numbersField(SerializationInterface& s, const char* name, std::span<T, E> values) {
    numbersField(s, name, values, [](const T&) { return true; }, "");
}

} // namespace cp
