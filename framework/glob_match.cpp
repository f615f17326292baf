#include "framework/glob_match.h"

#include <stdexcept>

namespace kestel {

namespace {

using Iter = std::string::const_iterator;

// Matches the one element at p (not a star) against the character at t and advances both past
// it; false when the character does not match or the text has ended. A malformed element
// throws whether or not text is left.
bool matchElement(Iter& p, Iter pEnd, Iter& t, Iter tEnd) {
    switch (*p) {
    case '?':
        if (t == tEnd) return false;
        ++p;
        ++t;
        return true;
    case '\\':
        if (p + 1 == pEnd)
            throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
        if (t == tEnd || *t != p[1]) return false;
        p += 2;
        ++t;
        return true;
    case '[': {
        Iter c = p + 1;
        bool negated = c != pEnd && *c == '!';
        if (negated) ++c;
        bool first = true;
        bool member = false;
        const unsigned char ch = t == tEnd ? 0 : static_cast<unsigned char>(*t);
        for (;;) {
            if (c == pEnd) throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
            if (*c == ']' && !first) break;
            unsigned char lo = static_cast<unsigned char>(*c);
            if (c + 2 < pEnd && c[1] == '-' && c[2] != ']') {
                unsigned char hi = static_cast<unsigned char>(c[2]);
                if (hi < lo) hi = lo;
                if (ch >= lo && ch <= hi) member = true;
                c += 3;
            } else {
                if (ch == lo) member = true;
                ++c;
            }
            first = false;
        }
        if (t == tEnd || member == negated) return false;
        p = c + 1;
        ++t;
        return true;
    }
    default:
        if (t == tEnd || *t != *p) return false;
        ++p;
        ++t;
        return true;
    }
}

// Every element but the star matches exactly one character, so on a mismatch only the latest
// star needs to take one more character: an earlier star taking more could only reach the
// latest one further on, where the same tail has already been tried. That bounds the work by
// pattern length times text length, however many stars the pattern has.
bool matchFrom(Iter p, Iter pEnd, Iter t, Iter tEnd) {
    bool haveStar = false;
    Iter starPattern = pEnd;
    Iter starText = tEnd;
    for (;;) {
        if (p != pEnd && *p == '*') {
            ++p;
            haveStar = true;
            starPattern = p;
            starText = t;
            continue;
        }
        if (p == pEnd) {
            if (t == tEnd) return true;
        } else if (matchElement(p, pEnd, t, tEnd)) {
            continue;
        }
        if (!haveStar || starText == tEnd) return false;
        p = starPattern;
        t = ++starText;
    }
}

GlobalSystemAttributes* theAttributes = nullptr;

} // namespace

bool GlobStyleMatch(const std::string& pattern, const std::string& text) {
    return matchFrom(pattern.begin(), pattern.end(), text.begin(), text.end());
}

GlobalSystemAttributes::GlobalSystemAttributes() { theAttributes = this; }

GlobalSystemAttributes::~GlobalSystemAttributes() {
    if (theAttributes == this) theAttributes = nullptr;
}

void GlobalSystemAttributes::excludePattern(const std::string& pattern) {
    if (!pattern.empty()) rules_.emplace_back(pattern, false);
}

void GlobalSystemAttributes::includePattern(const std::string& pattern) {
    if (!pattern.empty()) rules_.emplace_back(pattern, true);
}

bool GlobalSystemAttributes::isVisible(const std::string& name) const {
    if (name.empty()) return false;
    bool visible = true;
    for (const auto& [pattern, include] : rules_)
        if (GlobStyleMatch(pattern, name)) visible = include;
    return visible;
}

GlobalSystemAttributes* getGlobalSystemAttributes() { return theAttributes; }

} // namespace kestel
