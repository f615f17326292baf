// Reads one JSON document from a character source into a JSON tree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

    // Why the last read failed: the first fault met, the member or element it lies in ("a.b[2]";
    // empty: the document itself) and where the source stood then (empty when it cannot say).
    // Apart from the error log, which also holds the alternatives declined on the way.
    // A path through deeper nesting than kShownSteps names its outer steps and "...".
    static constexpr std::size_t kShownSteps = 16;
    // container: "object" or "array" when the fault lies in the document's own object or array
    // (the path is empty), not before or after it.
    struct Failure {
        std::string reason, path, position, container;
    };
    Failure failure() const;

protected:
    // Where the source stands, for failure().
    virtual std::string position() { return {}; }

private:
    enum class Outcome { Declined, Failed, Done };

    // Notes the fault, when it is the first of this read, and fails.
    Outcome fail(const char* reason);
    // The same message to the error log and as the fault.
    Outcome logAndFail(const char* message);
    // On the way out of a member or element whose value failed: the fault lies in it.
    void within(const std::string& step);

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
    bool failed_ = false;
    bool failedInside_ = false; // inside the document's value (depth_ above 0)
    char root_ = 0;             // the document's first character: '{', '[' or 0 for any other
    const char* reason_ = "";
    std::string position_;
    std::vector<std::string> steps_; // innermost first
    std::string digits_; // reused number text, so numbers allocate nothing once warm
};

} // namespace kestel
