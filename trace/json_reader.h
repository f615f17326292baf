// Reads one JSON document from a character source into a JSON tree.
#pragma once

#include <string>

#include "trace/json_value.h"

namespace kestel {

class JSONReader {
public:
    // Objects and arrays nested deeper than this are refused, so that hostile input
    // cannot exhaust the stack.
    static constexpr unsigned kMaxDepth = 512;

    // The character source. peek at the end of the input returns a value that matches no
    // character; atEnd may become true only once a peek or get has met the end.
    virtual int peek() = 0;
    virtual void advance() = 0;
    virtual int get();
    virtual bool atEnd() = 0;
    // Must record and return: declined alternatives report on the way to a success.
    virtual void error(const char* message) = 0;
    virtual bool parsePair(std::string& name, JSONValue& value);
    virtual ~JSONReader() = default;

    // One whole document. On failure the value is Null. Text after the document fails
    // the read unless allowTrailing.
    bool parse(JSONValue& value, bool allowTrailing);
    // One value at the current position; on failure the value is left as it was.
    bool parseValue(JSONValue& value);

private:
    enum class Outcome { Declined, Failed, Done };

    bool at(char c);
    void skipWhitespace();
    Outcome parseWord(JSONValue& value, const char* word, JSONValue result);
    Outcome parseNumber(JSONValue& value);
    Outcome parseString(std::string& text);
    Outcome parseStringValue(JSONValue& value);
    Outcome parseObject(JSONValue& value);
    Outcome parseArray(JSONValue& value);
    bool enterContainer();

    unsigned depth_ = 0;
    std::string digits_; // reused number text, so numbers allocate nothing once warm
};

} // namespace kestel
