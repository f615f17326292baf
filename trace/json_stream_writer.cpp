/*
 * Walks a JSONValue tree and puts it on a stream: write handles objects and arrays and calls
 * itself for their contents, while writeScalar takes everything else. Since write is virtual, a
 * derived writer's version also receives the nested values of this one. level is shared by the
 * nested calls and has to be back at its old value when an object closes, or later lines would be
 * indented wrongly.
 */
#include "trace/json_stream_writer.h"

#include <charconv>

namespace kestel {

namespace {

// 24 characters hold the longest 64-bit integers, 20 each: 18446744073709551615 and
// -9223372036854775808. to_chars also ignores the stream's locale and flags.
template <class T> void writeDecimal(std::ostream& os, T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    os.write(buf, r.ptr - buf);
}

} // namespace

JSONStreamWriter::JSONStreamWriter(bool hexIntegers_, bool pretty_)
    : pretty(pretty_), hexIntegers(hexIntegers_), separator(pretty_ ? " " : "") {}

void JSONStreamWriter::newlineIndent(std::ostream& os) const {
    if (!pretty) return;
    os.put('\n');
    for (uint32_t i = 0; i < level; ++i) os.write("    ", 4);
}

void JSONStreamWriter::writeEscaped(std::ostream& os, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        switch (c) {
        case '"': os.write("\\\"", 2); continue;
        case '\\': os.write("\\\\", 2); continue;
        case '\b': os.write("\\b", 2); continue;
        case '\f': os.write("\\f", 2); continue;
        case '\n': os.write("\\n", 2); continue;
        case '\r': os.write("\\r", 2); continue;
        case '\t': os.write("\\t", 2); continue;
        default: break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            os.put(static_cast<char>(c));
        } else {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            os.write(esc, 6);
        }
    }
}

void JSONStreamWriter::writeScalar(std::ostream& os, const JSONValue& value) {
    switch (value.type()) {
    case JSONValue::String:
        os.put('"');
        writeEscaped(os, value.get<std::string>());
        os.put('"');
        break;
    case JSONValue::Unsigned: {
        const uint64_t u = value.get<uint64_t>();
        if (hexIntegers) {
            char buf[24] = {'0', 'x'};
            // Starts behind the 0x prefix; 16 digits at most follow, so 18 characters suffice. 255
            // becomes 0xff, a form JSONReader accepts.
            auto r = std::to_chars(buf + 2, buf + sizeof buf, u, 16);
            os.write(buf, r.ptr - buf);
        } else {
            writeDecimal(os, u);
        }
        break;
    }
    case JSONValue::Negative: writeDecimal(os, value.get<int64_t>()); break;
    case JSONValue::Floating: os << value.get<double>(); break;
    case JSONValue::True: os.write("true", 4); break;
    case JSONValue::False: os.write("false", 5); break;
    default: os.write("null", 4); break;
    }
}

void JSONStreamWriter::write(std::ostream& os, const JSONValue& value) {
    const std::ios_base::fmtflags flags = os.flags();
    switch (value.type()) {
    case JSONValue::Object: {
        os.put('{');
        if (pretty) ++level;
        uint64_t left = value.objectSize();
        for (auto it = value.objectBegin(); it != value.objectEnd(); ++it) {
            newlineIndent(os);
            // Names are escaped like strings so that any name survives a round trip.
            os.put('"');
            writeEscaped(os, it->first);
            os.put('"');
            os << separator << ':' << separator;
            write(os, it->second);
            if (--left) os.put(',');
        }
        if (pretty && level > 0) --level;
        // level is lowered first, so the closing brace lines up with the line the object began on.
        newlineIndent(os);
        os.put('}');
        break;
    }
    // Arrays stay on one line, apart from objects inside them that break it themselves.
    case JSONValue::Array: {
        os.put('[');
        bool first = true;
        for (auto it = value.arrayBegin(); it != value.arrayEnd(); ++it) {
            if (!first) {
                os.put(',');
                os << separator;
            }
            first = false;
            write(os, *it);
        }
        os.put(']');
        break;
    }
    default: writeScalar(os, value); break;
    }
    os.flags(flags);
}

} // namespace kestel
