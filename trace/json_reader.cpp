/*
 * Turns the characters supplied by a derived reader into a JSONValue tree by recursive descent.
 * parse skips leading whitespace and hands over to parseValue, which tries one kind of value after
 * another; objects and arrays call parseValue again for their contents. Declined means nothing was
 * consumed and the next kind may try, while Failed ends the read. The first fault is kept in
 * reason_ and position_, and each enclosing member or element adds its step to steps_ as the calls
 * return, from which failure builds a path. parse clears that record, parseValue alone does not.
 */
#include "trace/json_reader.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace kestel {

namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// -1 marks anything that is no hex digit, so callers test the sign: 'b' gives 11, 'g' gives -1.
int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char kUnicodeDigits[] = "\\u must be followed by 4 hex digits in the range 0000-00FF";
const char kUnicodeRange[] = "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range";

// Undoes the ++depth_ of enterContainer on every way out of a container, failures included. Create
// it only after enterContainer has succeeded, since a refused level was not counted.
struct DepthGuard {
    unsigned& depth;
    ~DepthGuard() { --depth; }
};

} // namespace

int JSONReader::get() {
    const int c = peek();
    advance();
    return c;
}

bool JSONReader::at(char c) { return !atEnd() && peek() == static_cast<unsigned char>(c); }

// Its closing peek also makes atEnd turn true at the end of the input, which parse relies on when
// it looks for trailing text.
void JSONReader::skipWhitespace() {
    while (!atEnd()) {
        const int c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        advance();
    }
}

JSONReader::Outcome JSONReader::fail(const char* reason) {
    // Only the first fault counts, because enclosing parsers fail in turn afterwards. The pointer
    // is stored, not the text, so a reason must still exist when failure is called.
    if (!failed_) {
        failed_ = true;
        failedInside_ = depth_ > 0;
        reason_ = reason;
        position_ = position();
    }
    return Outcome::Failed;
}

JSONReader::Outcome JSONReader::logAndFail(const char* message) {
    error(message);
    return fail(message);
}

void JSONReader::within(const std::string& step) { steps_.push_back(step); }

JSONReader::Failure JSONReader::failure() const {
    if (!failed_) return {};
    Failure f{reason_, {}, position_, {}};
    const std::size_t shown = std::min(steps_.size(), kShownSteps);
    for (std::size_t i = 0; i < shown; ++i) {
        // steps_ runs from the innermost step outward, so it is read backwards: "[2]", "b", "a"
        // gives a.b[2]. An index joins without a dot.
        const std::string& step = steps_[steps_.size() - 1 - i];
        if (i > 0 && step[0] != '[') f.path += '.';
        f.path += step;
    }
    if (shown < steps_.size()) f.path += "...";
    if (f.path.empty() && failedInside_) f.container = root_ == '{' ? "object" : root_ == '[' ? "array" : "";
    return f;
}

bool JSONReader::parse(JSONValue& value, bool allowTrailing) {
    failed_ = false;
    steps_.clear();
    skipWhitespace();
    root_ = at('{') ? '{' : at('[') ? '[' : 0;
    bool ok = parseValue(value);
    if (ok && !allowTrailing) {
        skipWhitespace();
        if (!atEnd()) {
            // A damaged document must not restore as if it were whole.
            error("Non-whitespace characters found after object");
            fail("Text after the end of the document");
            ok = false;
        }
    }
    if (!ok) value = JSONValue();
    return ok;
}

// Each parser assigns value only once its own text is complete, which is why a failure leaves
// value as it was. A declining parseNumber or parseString still writes to the error log, so the
// log can hold entries after a successful read.
bool JSONReader::parseValue(JSONValue& value) {
    // An alternative that consumed characters and then failed ends the read: trying the
    // next one from the middle of a broken token would accept corrupted text.
    Outcome o = parseWord(value, "null", JSONValue());
    if (o == Outcome::Declined) o = parseWord(value, "true", JSONValue(true));
    if (o == Outcome::Declined) o = parseWord(value, "false", JSONValue(false));
    if (o == Outcome::Declined) o = parseNumber(value);
    if (o == Outcome::Declined) o = parseStringValue(value);
    if (o == Outcome::Declined) o = parseObject(value);
    if (o == Outcome::Declined) o = parseArray(value);
    if (o == Outcome::Declined) fail("Expected a value");
    return o == Outcome::Done;
}

// Decides on the first character alone: "nulx" has consumed text by the time it differs, so it
// fails instead of declining.
JSONReader::Outcome JSONReader::parseWord(JSONValue& value, const char* word, JSONValue result) {
    if (!at(word[0])) return Outcome::Declined;
    advance();
    for (const char* p = word + 1; *p; ++p) {
        if (!at(*p)) {
            return logAndFail("Invalid value");
        }
        advance();
    }
    value = std::move(result);
    return Outcome::Done;
}

// Collects the checked characters in digits_ and converts them at the end, except for hex, which
// is summed up directly. The form decides the conversion: a dot or exponent reads as double, a
// minus sign as long long, the rest as unsigned long long. So 18446744073709551615 fits, while
// -9223372036854775809 fails.
JSONReader::Outcome JSONReader::parseNumber(JSONValue& value) {
    if (atEnd() || (peek() != '-' && !isDigit(peek()))) {
        error("Number has no integral part");
        return Outcome::Declined;
    }
    digits_.clear();
    bool negative = false;
    if (at('-')) {
        advance();
        negative = true;
        digits_ += '-';
    }
    if (at('0')) {
        advance();
        if (at('x') || at('X')) {
            advance();
            if (negative) {
                return logAndFail("Negative hexadecimal number");
            }
            uint64_t u = 0;
            unsigned significant = 0;
            bool any = false;
            int h;
            while (!atEnd() && (h = hexValue(peek())) >= 0) {
                advance();
                any = true;
                // Leading zeros take no room: sixteen zeros and a 1 count as one significant digit
                // and pass. With 17 significant digits the shift has already lost the top bits,
                // and only this count reveals it.
                if (significant > 0 || h != 0) ++significant;
                u = (u << 4) | static_cast<uint64_t>(h);
            }
            if (!any) {
                return logAndFail("Hexadecimal number has no digits");
            }
            if (significant > 16) {
                error("Number out of range");
                return fail("Number wider than 64 bits");
            }
            value = JSONValue(static_cast<unsigned long long>(u));
            return Outcome::Done;
        }
        if (!atEnd() && peek() >= '1' && peek() <= '9') {
            advance();
            return logAndFail("Invalid non-zero number with leading zero");
        }
        digits_ += '0';
    } else {
        bool any = false;
        while (!atEnd() && isDigit(peek())) {
            digits_ += static_cast<char>(get());
            any = true;
        }
        if (!any) {
            return logAndFail("Number has no integral part");
        }
    }
    bool floating = false;
    if (at('.')) {
        advance();
        digits_ += '.';
        floating = true;
        bool any = false;
        while (!atEnd() && isDigit(peek())) {
            digits_ += static_cast<char>(get());
            any = true;
        }
        if (!any) {
            return logAndFail("Number has a decimal point but no fractional digits");
        }
    }
    if (at('e') || at('E')) {
        advance();
        digits_ += 'e';
        floating = true;
        if (at('+') || at('-')) digits_ += static_cast<char>(get());
        bool any = false;
        while (!atEnd() && isDigit(peek())) {
            digits_ += static_cast<char>(get());
            any = true;
        }
        if (!any) {
            return logAndFail("Number has exponent with no digits");
        }
    }
    const char* first = digits_.data();
    const char* last = first + digits_.size();
    std::from_chars_result r;
    if (floating) {
        double d = 0;
        r = std::from_chars(first, last, d);
        if (r.ec == std::errc()) value = JSONValue(d);
    } else if (negative) {
        long long n = 0;
        r = std::from_chars(first, last, n);
        if (r.ec == std::errc()) value = JSONValue(n);
    } else {
        unsigned long long u = 0;
        r = std::from_chars(first, last, u);
        if (r.ec == std::errc()) value = JSONValue(u);
    }
    if (r.ec != std::errc() || r.ptr != last) {
        error("Number out of range");
        return fail(floating ? "Number out of range" : negative ? "Number below -2^63" : "Number wider than 64 bits");
    }
    return Outcome::Done;
}

// Builds the text in s and hands it over only after the closing quote. Unescaped characters must
// be printable ASCII, so a raw line feed or a byte from 0x7F up stops the loop and then fails the
// test for the quote.
JSONReader::Outcome JSONReader::parseString(std::string& text) {
    if (!at('"')) {
        error("Invalid string");
        return Outcome::Declined;
    }
    advance();
    std::string s;
    bool broken = false;
    while (!atEnd()) {
        const int c = peek();
        if (c == '"') break;
        if (c == '\\') {
            advance();
            if (atEnd()) {
                broken = true;
                break;
            }
            const int e = peek();
            char out;
            switch (e) {
            case '"': case '\\': case '/': out = static_cast<char>(e); break;
            case 'b': out = '\b'; break;
            case 'f': out = '\f'; break;
            case 'n': out = '\n'; break;
            case 'r': out = '\r'; break;
            case 't': out = '\t'; break;
            case 'u': {
                advance();
                unsigned v = 0;
                for (int i = 0; i < 4 && !broken; ++i) {
                    const int h = atEnd() ? -1 : hexValue(peek());
                    if (h < 0) {
                        logAndFail(kUnicodeDigits);
                        broken = true;
                    } else {
                        advance();
                        v = (v << 4) | static_cast<unsigned>(h);
                    }
                }
                if (!broken && v > 0xFF) {
                    logAndFail(kUnicodeRange);
                    broken = true;
                }
                // This break leaves only the switch; the same test after it leaves the loop.
                if (broken) break;
                s += static_cast<char>(v);
                // All four digits are consumed already, so the shared advance below must be
                // skipped.
                continue;
            }
            default: broken = true; break;
            }
            if (broken) break;
            advance();
            s += out;
            continue;
        }
        if (c < 0x20 || c > 0x7E) break;
        advance();
        s += static_cast<char>(c);
    }
    // A failed escape fails the string: dropping the rest would silently shorten the text.
    if (broken || !at('"')) {
        return logAndFail("Invalid string");
    }
    advance();
    text = std::move(s);
    return Outcome::Done;
}

JSONReader::Outcome JSONReader::parseStringValue(JSONValue& value) {
    std::string s;
    const Outcome o = parseString(s);
    if (o == Outcome::Done) value = JSONValue(std::move(s));
    return o;
}

// The 513th nested container is refused before it is counted, so depth_ stays right without a
// guard.
bool JSONReader::enterContainer() {
    if (depth_ >= kMaxDepth) {
        // Static because fail keeps the pointer: a local string would be gone when failure reads
        // it.
        static const std::string kTooDeep = "Nesting deeper than " + std::to_string(kMaxDepth) + " levels";
        logAndFail(kTooDeep.c_str());
        return false;
    }
    ++depth_;
    return true;
}

bool JSONReader::parsePair(std::string& name, JSONValue& value) {
    const Outcome named = parseString(name);
    // A missing opening quote only declines and leaves no fault, so it is noted here; after Failed
    // the reason is already set.
    if (named != Outcome::Done) {
        if (named == Outcome::Declined) fail("Expected a member's name in quotes");
        return false;
    }
    skipWhitespace();
    if (!at(':')) {
        fail("Expected ':' after a member's name");
        return false;
    }
    advance();
    skipWhitespace();
    if (!parseValue(value)) {
        error("Invalid pair");
        within(name);
        return false;
    }
    return true;
}

JSONReader::Outcome JSONReader::parseObject(JSONValue& value) {
    if (!at('{')) return Outcome::Declined;
    if (!enterContainer()) return Outcome::Failed;
    DepthGuard guard{depth_};
    advance();
    skipWhitespace();
    JSONValue object = JSONValue::makeObject();
    if (!at('}')) {
        std::string name;
        JSONValue member;
        if (!parsePair(name, member)) return Outcome::Failed;
        // A repeated name overwrites: {"a":1,"a":2} gives 2. Moving out leaves member Null for the
        // next round.
        object[name] = std::move(member);
        skipWhitespace();
        while (at(',')) {
            advance();
            skipWhitespace();
            // After a comma a member is required, so {"a":1,} fails on the brace.
            if (!parsePair(name, member)) {
                error("Invalid object, expecting another member after ','");
                return Outcome::Failed;
            }
            object[name] = std::move(member);
            skipWhitespace();
        }
        skipWhitespace();
        if (!at('}')) return fail("Expected ',' or '}' after a member");
    }
    advance();
    value = std::move(object);
    return Outcome::Done;
}

JSONReader::Outcome JSONReader::parseArray(JSONValue& value) {
    if (!at('[')) return Outcome::Declined;
    if (!enterContainer()) return Outcome::Failed;
    DepthGuard guard{depth_};
    advance();
    skipWhitespace();
    JSONValue array = JSONValue::makeArray(0);
    if (!at(']')) {
        JSONValue element;
        auto failedElement = [&] {
            // The failed element was not added, so the size is its index: in [1,2,x] the size is 2
            // and the step "[2]".
            within("[" + std::to_string(array.arraySize()) + "]");
            return Outcome::Failed;
        };
        if (!parseValue(element)) return failedElement();
        array.push_back(std::move(element));
        skipWhitespace();
        while (at(',')) {
            advance();
            skipWhitespace();
            element = JSONValue();
            if (!parseValue(element)) return failedElement();
            array.push_back(std::move(element));
            skipWhitespace();
        }
        skipWhitespace();
        if (!at(']')) return fail("Expected ',' or ']' after an element");
    }
    advance();
    value = std::move(array);
    return Outcome::Done;
}

} // namespace kestel
