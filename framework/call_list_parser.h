// Parsers for component configuration texts: call lists of the form
// name(argument, ...), name(...), ... and single name = value assignments.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestel {

constexpr size_t kNoPosition = static_cast<size_t>(-1);

struct CallListArgument {
    std::string text;
    size_t start = 0; // offsets into the whole input text
    size_t end = 0;
};

struct CallListItem {
    std::string name;
    size_t nameStart = 0;
    size_t nameEnd = 0;
    std::vector<CallListArgument> arguments;
};

struct CallListResult {
    bool ok = false;
    size_t position = 0; // where parsing ended
};

// Parses text[start, end) and appends the items to `items`; a nested call is
// kept whole as one argument. On an error writes the message, the text and a
// "^--- HERE" line with the caret under the offending character to
// `errorStream` (when given); items appended before the error stay.
CallListResult parseCallList(const std::string& text, std::vector<CallListItem>& items,
                             std::ostream* errorStream, size_t start = 0,
                             size_t end = kNoPosition);

struct AssignmentResult {
    char separator = 0; // that ended the item, 0 when none
    bool hasName = false;
    bool hasEquals = false;
    size_t nameStart = 0;
    size_t nameLength = 0;
    size_t valueStart = 0;
    size_t valueLength = 0;
    size_t next = 0; // where the caller continues, or `end` when nothing is left
};

// Parses one name = value item of text[start, end) ending at the first of
// `separators` (null or empty: none).
AssignmentResult parseAssignment(const std::string& text, const char* separators,
                                 size_t start = 0, size_t end = kNoPosition);

} // namespace kestel
