/*
 * Parses configuration texts by position, without changing the input, and reports offsets into the
 * whole string so that callers can point back at it. parseCallList loops over comma-separated
 * calls and stops at the first error, which fail prints and turns into a result. parseAssignment
 * handles one item per call; the caller continues from next until it equals the end it passed in.
 */
#include "framework/call_list_parser.h"

#include <cstring>
#include <ostream>

namespace kestel {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

size_t skipSpace(const std::string& text, size_t p, size_t end) {
    while (p < end && isSpace(text[p])) ++p;
    return p;
}

size_t trimEnd(const std::string& text, size_t from, size_t to) {
    while (to > from && isSpace(text[to - 1])) --to;
    return to;
}

// The caret is indented by the message length plus the offset within the range. A missing '(' in
// "abc" gives 23 + 3 spaces, which puts it just after the c.
CallListResult fail(const std::string& text, size_t start, size_t end, std::ostream* errorStream,
                    const char* message, size_t position) {
    if (errorStream) {
        size_t length = std::strlen(message);
        *errorStream << message << text.substr(start, end - start) << '\n'
                     << std::string(length + (position - start), ' ') << "^--- HERE\n";
    }
    return {false, position};
}

} // namespace

CallListResult parseCallList(const std::string& text, std::vector<CallListItem>& items,
                             std::ostream* errorStream, size_t start, size_t end) {
    // The default end, kNoPosition, is cut to the text length here. A blank range then counts as
    // success with no items.
    if (end > text.size()) end = text.size();
    if (start > end) start = end;
    size_t p = skipSpace(text, start, end);
    if (p == end) return {true, p};

    for (;;) {
        size_t open = text.find('(', p);
        // The search runs through the whole string, so a parenthesis beyond end must count as not
        // found.
        if (open == std::string::npos || open >= end)
            return fail(text, start, end, errorStream, "Expected to find '(' : ", end);
        size_t nameEnd = trimEnd(text, p, open);
        if (nameEnd == p) return fail(text, start, end, errorStream, "Expected to find name : ", p);

        CallListItem item;
        item.name = text.substr(p, nameEnd - p);
        item.nameStart = p;
        item.nameEnd = nameEnd;

        p = skipSpace(text, open + 1, end);
        size_t argStart = p;
        // Only commas at depth 0 split arguments: "f(a, g(1,2))" yields "a" and "g(1,2)", because
        // the inner comma is met at depth 1.
        int depth = 0;
        bool closed = false;
        for (; p < end; ++p) {
            char c = text[p];
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if ((c == ')' || c == ',') && depth == 0) {
                size_t argEnd = trimEnd(text, argStart, p);
                // Runs for empty text too, so "f()" gives one empty argument rather than none.
                item.arguments.push_back({text.substr(argStart, argEnd - argStart), argStart, argEnd});
                if (c == ')') {
                    closed = true;
                    break;
                }
                // Steps back by one because the loop's ++p then lands on the first character of
                // the next argument.
                p = skipSpace(text, p + 1, end) - 1;
                argStart = p + 1;
            }
        }
        if (!closed) return fail(text, start, end, errorStream, "Expected ')': ", end);
        items.push_back(std::move(item));

        p = skipSpace(text, p + 1, end);
        if (p == end) return {true, p};
        if (text[p] != ',') return fail(text, start, end, errorStream, "Expected ',': ", p);
        p = skipSpace(text, p + 1, end);
        if (p == end) return fail(text, start, end, errorStream, "Expected more after ',': ", end);
    }
}

AssignmentResult parseAssignment(const std::string& text, const char* separators, size_t start,
                                 size_t end) {
    // The caller's own end is returned as the finished mark, even when it is kNoPosition and lies
    // beyond the text.
    const size_t endArg = end;
    const size_t limit = end < text.size() ? end : text.size();
    if (start > limit) start = limit;

    if (separators && *separators && start < limit) {
        for (size_t s = start; s < limit; ++s) {
            if (!std::strchr(separators, text[s])) continue;
            // Parses the part before the separator on its own. For "a=1,b=2" with ',' the inner
            // call ends at 3, so next becomes 4. If text is left over, as in "a b,c", next stays
            // at the b and separator remains 0.
            AssignmentResult r = parseAssignment(text, nullptr, start, s);
            if (r.next == s) {
                r.separator = text[s];
                r.next = s + 1 >= limit ? endArg : s + 1;
            }
            return r;
        }
    }

    AssignmentResult r;
    if (start == limit) {
        r.nameStart = r.valueStart = r.next = endArg;
        return r;
    }
    size_t p = skipSpace(text, start, limit);
    if (p == limit) {
        r.nameStart = r.valueStart = start;
        r.next = endArg;
        return r;
    }
    r.nameStart = p;
    while (p < limit && !isSpace(text[p]) && text[p] != '=') ++p;
    r.nameLength = p - r.nameStart;
    r.hasName = r.nameLength > 0; // "= 1" has a value but no name
    if (p == limit) {
        r.valueStart = r.next = endArg;
        return r;
    }
    p = skipSpace(text, p, limit);
    if (p == limit) {
        r.valueStart = r.next = endArg;
        return r;
    }
    // A name without '=' ends here, and next points at the following word: 2 for "a b".
    if (text[p] != '=') {
        r.valueStart = r.next = p;
        return r;
    }
    r.hasEquals = true;
    size_t afterEquals = p + 1;
    p = skipSpace(text, afterEquals, limit);
    size_t valueStart = p;
    while (p < limit && !isSpace(text[p])) ++p;
    r.valueLength = p - valueStart;
    // An empty value is placed right after the '=', or at the caller's end if the text stops
    // there.
    if (r.valueLength == 0)
        r.valueStart = afterEquals >= limit ? endArg : afterEquals;
    else
        r.valueStart = valueStart;
    p = skipSpace(text, p, limit);
    r.next = p == limit ? endArg : p;
    return r;
}

} // namespace kestel
