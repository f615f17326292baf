#include "ovren/base/json_text.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <utility>
#include <string>

namespace ovren::r0master {

using namespace u64json;

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isHalfName(std::string_view name) {
    return name == "__OvrenU64H" || name == "__OvrenS64H" || name == "__Ovren64L";
}

// ---- parser -------------------------------------------------------------------

class Parser {
public:
    Parser(const char* text, U64JsonBuffer& out) : p(text), out(out) {}

    void parseTop() {
        parseValue();
        skipSpace();
        if (*p) fail("unexpected text after end of JSON value ('" + rest() + "')");
    }

private:
    const char* p;
    U64JsonBuffer& out;
    int depth = 0;
    std::string scratch;

    [[noreturn]] void fail(const std::string& message) { throw OvrenErrorJsonParseError(message); }
    std::string rest() const { return p; }
    void skipSpace() {
        while (isSpace(*p)) ++p;
    }

    void parseValue() {
        skipSpace();
        const char c = *p;
        if (c == '\0') fail("unexpected end of string or missing JSON value");
        if (c == '"' || c == '\'') {
            parseString(scratch);
            U64JsonWriter(out).writeString(scratch);
        } else if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
            parseNumber();
        } else if (c == '[') {
            parseArray();
        } else if (c == '{') {
            parseObject();
        } else if (std::strncmp(p, "true", 4) == 0) {
            U64JsonWriter(out).writeBool(true);
            p += 4;
        } else if (std::strncmp(p, "false", 5) == 0) {
            U64JsonWriter(out).writeBool(false);
            p += 5;
        } else if (std::strncmp(p, "null", 4) == 0) {
            U64JsonWriter(out).writeNull();
            p += 4;
        } else {
            fail("syntax error at '" + rest() + "', expected JSON value");
        }
    }

    // `p` is at the opening quote; the text ends at the same quote character.
    void parseString(std::string& text) {
        text.clear();
        const char quote = *p++;
        for (;;) {
            const char c = *p;
            if (c == '\0') fail("syntax error in string: missing closing quote (unexpected end of string)");
            if (c == quote) {
                ++p;
                return;
            }
            if (c != '\\') {
                text += c;
                ++p;
                continue;
            }
            const char e = p[1];
            switch (e) {
            case '"': case '\'': case '/': case '\\': text += e; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'v': text += '\v'; break;
            case 'u': {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i)
                    if (p[2 + i] == '\0') fail("syntax error in string: unexpected end of string in \\u espace");
                for (int i = 0; i < 4; ++i) {
                    const int d = hexDigit(p[2 + i]);
                    if (d < 0) fail("syntax error in string: syntax error in \\u espace '" + std::string(p + 2, 4) + "'");
                    code = code * 16 + static_cast<unsigned>(d);
                }
                appendUtf8(text, code);
                p += 4;
                break;
            }
            case '\0': fail("syntax error in string: missing closing quote (unexpected end of string)");
            default: fail(std::string("syntax error in string: unknown escape sequence '\\") + e + "'");
            }
            p += 2;
        }
    }

    void parseNumber() {
        const char* start = p;
        const char* q = p;
        const bool negative = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        unsigned base = 10;
        if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && hexDigit(q[2]) >= 0) {
            base = 16;
            q += 2;
        } else if (q[0] == '0') {
            base = 8;
        }
        uint64_t magnitude = 0;
        bool overflow = false;
        const char* digits = q;
        for (;; ++q) {
            const int d = hexDigit(*q);
            if (d < 0 || static_cast<unsigned>(d) >= base) break;
            if (magnitude > (UINT64_MAX - static_cast<unsigned>(d)) / base) overflow = true;
            magnitude = magnitude * base + static_cast<unsigned>(d);
        }
        if (q == digits) fail("syntax error at '" + rest() + "' in integer");
        if (*q && std::strchr(".eEpP", *q)) {
            errno = 0;
            char* endp = nullptr;
            const double d = std::strtod(start, &endp);
            if (endp == start) fail("syntax error at '" + rest() + "' in floating point value");
            if (errno == ERANGE && std::isinf(d))
                fail("floating point value out of range at '" + rest() + "' (must be representable as double)");
            U64JsonWriter(out).writeDouble(d);
            p = endp;
            return;
        }
        if (overflow || (negative && magnitude > (uint64_t(1) << 63)))
            fail("integer value out of range at '" + rest() + "' (must be representable as uint64_t or int64_t)");
        if (negative)
            U64JsonWriter(out).writeS64(static_cast<int64_t>(0 - magnitude));
        else
            U64JsonWriter(out).writeU64(magnitude);
        p = q;
    }

    void enter() {
        if (++depth > ovrenJsonMaxNesting)
            fail("nesting too deep at '" + rest() + "' (at most 256 levels of arrays and objects)");
    }

    // After an element: ',' goes on (a closing bracket straight after it ends
    // the container too), the closing bracket ends it, anything else fails.
    bool containerEnds(char close, const char* expected) {
        skipSpace();
        if (*p == ',') {
            ++p;
            if (*p != close) return false;
        } else if (*p != close) {
            fail(expected + rest() + "'");
        }
        ++p;
        return true;
    }

    void parseArray() {
        enter();
        ++p;
        U64JsonArrayHandle array(out);
        skipSpace();
        if (*p == ']') {
            ++p;
        } else {
            do {
                array.add();
                parseValue();
            } while (!containerEnds(']', "syntax error in array: expected , or ] after value at '"));
        }
        array.close();
        --depth;
    }

    void parseMemberName(std::string& name) {
        if (*p == '"' || *p == '\'') {
            parseString(name);
        } else if (isIdentifierStart(*p)) {
            const char* start = p;
            while (isIdentifierChar(*p)) ++p;
            name.assign(start, p);
        } else {
            fail("unexpected char in object at '" + rest() + "', expected member name");
        }
    }

    void parseObject() {
        if (parseLargeInteger()) return;
        enter();
        ++p;
        U64JsonObjectHandle object(out);
        const size_t start = object.headerIndex();
        skipSpace();
        if (*p == '}') {
            ++p;
        } else {
            do {
                skipSpace();
                parseMemberName(scratch);
                object.add(scratch);
                skipSpace();
                if (*p != ':') fail("syntax error in object: expected colon after member name at '" + rest() + "'");
                ++p;
                parseValue();
            } while (!containerEnds('}', "syntax error in object: expected , or } after value at '"));
        }
        object.close();
        --depth;
        convertMessage(start);
    }

    // Passes over one value without checking it, so that trying the
    // large-integer form costs one scan; the real parse reports errors.
    static bool passOver(const char*& q) {
        int level = 0;
        for (;; ++q) {
            const char c = *q;
            if (c == '\0') return false;
            if (c == '"' || c == '\'') {
                for (++q; *q != c; ++q) {
                    if (*q == '\0') return false;
                    if (*q == '\\' && *++q == '\0') return false;
                }
            } else if (c == '[' || c == '{') {
                ++level;
            } else if (c == ']' || c == '}') {
                if (level == 0) return true;
                --level;
            } else if (c == ',' && level == 0) {
                return true;
            }
        }
    }

    static void passSpace(const char*& q) {
        while (isSpace(*q)) ++q;
    }

    // {"__OvrenU64H": H, "__Ovren64L": L} and the signed twin; any other
    // outcome leaves `p` at the '{'.
    bool parseLargeInteger() {
        const char* q = p + 1;
        bool haveHigh = false, haveLow = false, isSigned = false;
        uint64_t high = 0, low = 0;
        passSpace(q);
        if (*q == '}') return false;
        for (;;) {
            passSpace(q);
            std::string_view name;
            if (*q == '"' || *q == '\'') {
                const char quote = *q++;
                const char* start = q;
                bool escaped = false;
                while (*q && *q != quote) {
                    if (*q == '\\' && q[1]) {
                        escaped = true;
                        ++q;
                    }
                    ++q;
                }
                if (*q != quote) return false;
                // An escaped name is never one of the halves: it is passed over.
                if (!escaped) name = std::string_view(start, static_cast<size_t>(q - start));
                ++q;
            } else if (isIdentifierStart(*q)) {
                const char* start = q;
                while (isIdentifierChar(*q)) ++q;
                name = std::string_view(start, static_cast<size_t>(q - start));
            } else {
                return false;
            }
            passSpace(q);
            if (*q != ':') return false;
            ++q;
            passSpace(q);
            if (isHalfName(name)) {
                const bool isLow = name == "__Ovren64L";
                if (isLow ? haveLow : haveHigh) return false;
                if (*q < '0' || *q > '9') return false;
                uint64_t v = 0;
                while (*q >= '0' && *q <= '9') {
                    v = v * 10 + static_cast<uint64_t>(*q++ - '0');
                    if (v > 0xFFFFFFFFull) return false;
                }
                if (isLow) {
                    haveLow = true;
                    low = v;
                } else {
                    haveHigh = true;
                    high = v;
                    isSigned = name == "__OvrenS64H";
                }
            } else if (!passOver(q)) {
                return false;
            }
            passSpace(q);
            if (*q == ',') {
                ++q;
                if (*q == '}') break;
                continue;
            }
            if (*q == '}') break;
            return false;
        }
        if (!haveHigh || !haveLow) return false;
        const uint64_t value = (high << 32) | low;
        if (isSigned)
            U64JsonWriter(out).writeS64(static_cast<int64_t>(value));
        else
            U64JsonWriter(out).writeU64(value);
        p = q + 1;
        return true;
    }

    // An object of JSON-RPC members with "jsonrpc" among them is a message.
    void convertMessage(size_t start) {
        U64JsonReader reader(out.data() + start, out.size() - start);
        const U64JsonObjectReader object = reader.openObject();
        if (!object.findMember("jsonrpc")) return;
        U64JsonReader names = object.members();
        for (uint64_t i = 0; i < object.count(); ++i) {
            const std::string_view name = names.readMemberName();
            if (name != "jsonrpc" && name != "id" && name != "method" && name != "params" && name != "result" &&
                name != "error")
                return;
            names.skipValue();
        }
        U64JsonBuffer message;
        buildMessage(object, message);
        out.truncate(start);
        out.append(message.data(), message.size());
    }

    [[noreturn]] void invalidMessage(const char* why) {
        fail(std::string("invalid JSON-RPC message object: ") + why);
    }

    static std::optional<uint64_t> unsignedNumber(U64JsonReader value) {
        const OvrenValueKind kind = value.peekKind();
        if (kind != OvrenValueKind::NumberU64 && kind != OvrenValueKind::NumberS64) return std::nullopt;
        try {
            return value.readU64();
        } catch (const OvrenErrorTypeMismatch&) {
            return std::nullopt;
        }
    }

    void buildMessage(const U64JsonObjectReader& object, U64JsonBuffer& message) {
        U64JsonReader version = object.getMember("jsonrpc");
        if (version.peekKind() != OvrenValueKind::String || version.readStringView() != "2.0")
            invalidMessage("jsonrpc must be \"2.0\"");
        const std::optional<U64JsonReader> id = object.findMember("id");
        const std::optional<U64JsonReader> method = object.findMember("method");
        const std::optional<U64JsonReader> params = object.findMember("params");
        const std::optional<U64JsonReader> result = object.findMember("result");
        const std::optional<U64JsonReader> error = object.findMember("error");
        U64JsonWriter writer(message);

        uint64_t requestId = 0;
        if (id && id->peekKind() != OvrenValueKind::Null) {
            const std::optional<uint64_t> n = unsignedNumber(*id);
            if (!n) invalidMessage("id must be an unsigned number");
            requestId = *n;
        }

        if (method) {
            if (result || error) invalidMessage("a request has no result or error");
            if (method->peekKind() != OvrenValueKind::String) invalidMessage("method must be a string");
            if (id && id->peekKind() == OvrenValueKind::Null) invalidMessage("id must be an unsigned number");
            uint64_t instId = 0;
            if (params) {
                if (params->peekKind() != OvrenValueKind::Object) invalidMessage("params must be an object");
                if (std::optional<U64JsonReader> target = U64JsonReader(*params).openObject().findMember("instId"))
                    instId = unsignedNumber(*target).value_or(0);
            }
            U64JsonReader name = *method;
            U64JsonMessageHandle m = id ? writer.openRequest(requestId, instId, name.readStringView())
                                        : writer.openNotification(instId, name.readStringView());
            if (params) {
                // Replace the empty params object the handle opened with the given one.
                m.params().close();
                message.truncate(message.size() - 2);
                writer.writeEncoded(params->position(), params->valueWords());
            }
            m.finish();
            return;
        }

        if (params) invalidMessage("a response has no params");
        if (!result == !error) invalidMessage("a response has either result or error");
        if (result) {
            U64JsonMessageHandle m = writer.openResponse(requestId, requestId >> 32, 0);
            writer.writeEncoded(result->position(), result->valueWords());
            m.finish();
            return;
        }
        U64JsonReader errorValue = *error;
        if (errorValue.peekKind() != OvrenValueKind::Object) invalidMessage("error must be an object");
        const U64JsonObjectReader fields = errorValue.openObject();
        U64JsonReader names = fields.members();
        for (uint64_t i = 0; i < fields.count(); ++i) {
            const std::string_view name = names.readMemberName();
            if (name != "code" && name != "message" && name != "data")
                invalidMessage("error holds only code, message and data");
            names.skipValue();
        }
        const std::optional<U64JsonReader> code = fields.findMember("code");
        const std::optional<U64JsonReader> text = fields.findMember("message");
        const std::optional<U64JsonReader> data = fields.findMember("data");
        int64_t codeValue = 0;
        if (code) {
            U64JsonReader c = *code;
            const OvrenValueKind kind = c.peekKind();
            if (kind == OvrenValueKind::NumberU64 || kind == OvrenValueKind::NumberS64) {
                try {
                    codeValue = c.readS64();
                } catch (const OvrenErrorTypeMismatch&) {
                    codeValue = 0;
                }
            }
        }
        if (!code || codeValue == 0 || codeValue < INT32_MIN || codeValue > INT32_MAX)
            invalidMessage("error code must be a non-zero 32-bit integer");
        if (!text) invalidMessage("error needs a message");
        U64JsonMessageHandle m = writer.openResponse(requestId, requestId >> 32, static_cast<int32_t>(codeValue));
        writer.writeEncoded(text->position(), text->valueWords());
        if (data) writer.writeEncoded(data->position(), data->valueWords());
        m.finish();
    }
};

// ---- encoder ------------------------------------------------------------------

struct EncodeFailure {
    std::string text;
};

[[noreturn]] void failEncoding(const char* text) { throw EncodeFailure{text}; }

[[noreturn]] void failTag(const char* prefix, uint64_t word) {
    char text[96];
    std::snprintf(text, sizeof text, "%s0x%" PRIX64 ")", prefix, word);
    throw EncodeFailure{text};
}

void writeEscaped(std::ostream& os, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': os.write("\\\"", 2); continue;
        case '\\': os.write("\\\\", 2); continue;
        case '\b': os.write("\\b", 2); continue;
        case '\t': os.write("\\t", 2); continue;
        case '\n': os.write("\\n", 2); continue;
        case '\f': os.write("\\f", 2); continue;
        case '\r': os.write("\\r", 2); continue;
        default: break;
        }
        // Bytes of 0x80 and above pass unchanged: strings are byte strings.
        if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            os.write(esc, 6);
        } else {
            os.put(ch);
        }
    }
}

class Encoder {
public:
    Encoder(int format, std::ostream& os) : format(format), os(os) {}

    void top(const uint64_t* words, size_t count) {
        const uint64_t* p = words;
        const uint64_t* end = words + count;
        value(p, end, 0);
        if (p != end) failEncoding("(encoding error: not all data consumed)");
    }

private:
    int format;
    std::ostream& os;
    int depth = 0;
    // The value about to print belongs to a member named as a large-integer
    // half: a double there keeps its fraction mark, so that the text reads
    // back as the ordinary object it is and not as a large integer.
    bool halfMember = false;

    bool indented() const { return format == 2 || format == 4; }
    bool annotated() const { return format >= 3; }
    bool quotedNames() const { return format <= 2; }

    void indent(int level) {
        for (int i = 0; i < level; ++i) os.write("    ", 4);
    }
    // Before item `index` of a container at `level`.
    void itemSeparator(uint64_t index, int level) {
        if (index > 0) {
            if (indented()) os.write(",\n", 2);
            else if (format == 3) os.write(", ", 2);
            else os.put(',');
        } else if (indented()) {
            os.put('\n');
        }
        if (indented()) indent(level + 1);
    }
    void closeContainer(char bracket, int level) {
        if (indented()) {
            os.put('\n');
            indent(level);
        }
        os.put(bracket);
    }
    void memberName(std::string_view name) {
        if (quotedNames()) {
            writeJsonQuotedString(os, name);
        } else {
            writeEscaped(os, name);
        }
        if (indented()) os.write(": ", 2);
        else os.put(':');
    }
    void enter() {
        if (++depth > ovrenJsonMaxNesting) failEncoding("(encoding error: nesting too deep)");
    }

    void decimal(uint64_t v) {
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, v);
        os.write(text, r.ptr - text);
    }
    void decimal(int64_t v) {
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, v);
        os.write(text, r.ptr - text);
    }
    void largeInteger(const char* highName, uint64_t bits) {
        os << "{\"" << highName << "\":";
        decimal(bits >> 32);
        os << ",\"__Ovren64L\":";
        decimal(static_cast<uint64_t>(bits & 0xFFFFFFFFu));
        os.put('}');
    }
    void numberU64(uint64_t v) {
        if (format == 1 && v >= (uint64_t(1) << 32)) return largeInteger("__OvrenU64H", v);
        decimal(v);
        if (annotated() && v > 9) {
            char text[32];
            std::snprintf(text, sizeof text, " /*%#" PRIx64 "u*/", v);
            os << text;
        }
    }
    void numberS64(int64_t v) {
        if (format == 1 && (v < -2147483647 || v > 2147483647))
            return largeInteger("__OvrenS64H", static_cast<uint64_t>(v));
        decimal(v);
        if (annotated() && static_cast<uint64_t>(v) > 9) {
            char text[32];
            std::snprintf(text, sizeof text, " /*%#" PRIx64 "*/", static_cast<uint64_t>(v));
            os << text;
        }
    }
    void string(std::string_view text) { writeJsonQuotedString(os, text); }

    // Reads a member name; anything else is no valid object.
    std::string_view name(const uint64_t*& p, const uint64_t* end) {
        if (p >= end) failEncoding("(encoding error: no JSON data)");
        const unsigned n = nibble(*p);
        if (!((n >= 2 && n <= 7) || topByte(*p) == 0xCC)) failEncoding("(encoding error: member name is not a string)");
        return stringValue(p, end);
    }

    std::string_view stringValue(const uint64_t*& p, const uint64_t* end) {
        const uint64_t available = static_cast<uint64_t>(end - p);
        const char* bytes = reinterpret_cast<const char*>(p);
        if (topByte(*p) == 0xCC) {
            const uint64_t n = *p & lengthMask56;
            if (1 + (n + 7) / 8 > available) failEncoding("(encoding error: string too long)");
            p += 1 + (n + 7) / 8;
            return {bytes + 8, static_cast<size_t>(n)};
        }
        const uint64_t n = *p & 0xFF;
        if (n / 8 + 1 > available) failEncoding("(encoding error: missing data for string)");
        p += n / 8 + 1;
        return {bytes + 1, static_cast<size_t>(n)};
    }

    void value(const uint64_t*& p, const uint64_t* end, int level) {
        const bool mark = std::exchange(halfMember, false);
        if (p >= end) failEncoding("(encoding error: no JSON data)");
        const uint64_t word = *p;
        const uint64_t available = static_cast<uint64_t>(end - p);
        switch (nibble(word)) {
        case 0x0:
        case 0xF: ++p; return numberU64(word);
        case 0x1: ++p; return numberS64(static_cast<int64_t>(word | 0xF000000000000000ull));
        case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7: return string(stringValue(p, end));
        case 0x8: {
            const uint64_t n = word & lengthMask60;
            if (n + 1 > available) failEncoding("(encoding error: array too long)");
            enter();
            os.put('[');
            for (uint64_t i = 0; i < n; ++i) {
                itemSeparator(i, level);
                numberU64(p[1 + i]);
            }
            closeContainer(']', level);
            --depth;
            p += 1 + n;
            return;
        }
        case 0xA:
        case 0xB: return container(p, end, level, nibble(word) == 0xB);
        case 0xE: return message(p, end, level);
        case 0xC: break;
        default: failTag("(encoding error: unknown MSB4 in uint64_t ", word);
        }
        switch (topByte(word)) {
        case 0xC0:
        case 0xC1:
        case 0xCA: {
            if (available < 2) {
                failEncoding(topByte(word) == 0xC0   ? "(encoding error: missing data for U64)"
                             : topByte(word) == 0xC1 ? "(encoding error: missing data for S64)"
                                                     : "(encoding error: missing data for double)");
            }
            const uint64_t v = p[1];
            p += 2;
            if (topByte(word) == 0xC0) return numberU64(v);
            if (topByte(word) == 0xC1) return numberS64(static_cast<int64_t>(v));
            os.width(0);
            if (!mark) {
                os << std::bit_cast<double>(v);
                return;
            }
            std::ostringstream text;
            text.copyfmt(os);
            text << std::bit_cast<double>(v);
            const std::string shown = text.str();
            os << shown;
            if (shown.find_first_of(".eEni") == std::string::npos) os << ".0";
            return;
        }
        case 0xCC: return string(stringValue(p, end));
        case 0xCD: ++p; os << "null"; return;
        case 0xCE: ++p; os << "false"; return;
        case 0xCF: ++p; os << "true"; return;
        default: failTag("(encoding error: unknown MSB8 in uint64_t ", word);
        }
    }

    void container(const uint64_t*& p, const uint64_t* end, int level, bool isObject) {
        const uint64_t words = *p & lengthMask60;
        const char* tooLong = isObject ? "(encoding error: object too long)" : "(encoding error: array too long)";
        if (words < 2 || words > static_cast<uint64_t>(end - p)) failEncoding(tooLong);
        const uint64_t count = p[1];
        const uint64_t* q = p + 2;
        const uint64_t* last = p + words;
        enter();
        os.put(isObject ? '{' : '[');
        for (uint64_t i = 0; i < count; ++i) {
            itemSeparator(i, level);
            if (isObject) {
                const std::string_view member = name(q, last);
                memberName(member);
                halfMember = isHalfName(member);
            }
            value(q, last, level + 1);
        }
        if (q != last) failEncoding(tooLong);
        closeContainer(isObject ? '}' : ']', level);
        --depth;
        p = last;
    }

    void message(const uint64_t*& p, const uint64_t* end, int level) {
        const uint64_t word = *p;
        const uint64_t length = word & messageLengthMask;
        if (length > static_cast<uint64_t>(end - p)) failEncoding("(encoding error: message too long)");
        if (versionByte(word) != jsonRpcVersion) failEncoding("(encoding error: invalid jsonrpc version)");
        const unsigned type = topByte(word);
        if (type != typeRequest && type != typeNotification && type != typeResponse)
            failEncoding("(encoding error: invalid message type)");
        const size_t head = type == typeResponse ? 4 : 3;
        if (length < head) failEncoding("(encoding error: incorrect message size)");
        const uint64_t* last = p + length;
        const uint64_t* q = p + head;
        enter();
        os.put('{');
        uint64_t item = 0;
        itemSeparator(item++, level);
        memberName("jsonrpc");
        string("2.0");
        if (type != typeNotification) {
            itemSeparator(item++, level);
            memberName("id");
            numberU64(p[1]);
        }
        // One member of a container at `itemLevel`, its value read from the message body.
        auto member = [&](uint64_t& counter, std::string_view memberName, int itemLevel) {
            if (q >= last) failEncoding("(encoding error: incorrect message size)");
            itemSeparator(counter++, itemLevel);
            this->memberName(memberName);
            value(q, last, itemLevel + 1);
        };
        if (type != typeResponse) {
            member(item, "method", level);
            member(item, "params", level);
        } else {
            const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(p[3]));
            if (code == 0) {
                member(item, "result", level);
            } else {
                itemSeparator(item++, level);
                memberName("error");
                enter();
                os.put('{');
                uint64_t errorItem = 0;
                itemSeparator(errorItem++, level + 1);
                memberName("code");
                decimal(static_cast<int64_t>(code));
                if (annotated()) os << " /*" << ovrenErrorCodeNameString(code) << "*/";
                member(errorItem, "message", level + 1);
                if (q < last) member(errorItem, "data", level + 1);
                closeContainer('}', level + 1);
                --depth;
            }
        }
        if (q != last) failEncoding("(encoding error: incorrect message size)");
        closeContainer('}', level);
        --depth;
        p = last;
    }
};

} // namespace

void parseJsonText(const char* text, U64JsonBuffer& out) {
    if (!text) throw OvrenErrorJsonParseError("unexpected end of string or missing JSON value");
    const size_t before = out.size();
    try {
        Parser(text, out).parseTop();
    } catch (...) {
        out.truncate(before);
        throw;
    }
}

void writeJsonQuotedString(std::ostream& os, std::string_view text) {
    os.put('"');
    writeEscaped(os, text);
    os.put('"');
}

int encodeJsonText(int format, const uint64_t* words, size_t count, std::ostream& os) {
    try {
        os.width(0);
        os << std::dec;
        if (format < 0 || format > 4) failEncoding("(encoding error: invalid JSON format)");
        if (!words || count == 0) failEncoding("(encoding error: no JSON data)");
        Encoder(format, os).top(words, count);
        return 0;
    } catch (const EncodeFailure& failure) {
        os << failure.text;
    } catch (...) {
        // Out of memory or a stream that throws: nothing more can be printed.
    }
    return E_u64json_encoding_error;
}

} // namespace ovren::r0master
