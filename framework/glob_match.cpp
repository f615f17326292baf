#include "framework/glob_match.h"

#include <stdexcept>

namespace kestel {

namespace {

using Iter = std::string::const_iterator;

bool matchFrom(Iter p, Iter pEnd, Iter t, Iter tEnd) {
    for (;;) {
        if (p == pEnd) return t == tEnd;
        switch (*p) {
        case '*':
            for (;;) {
                if (matchFrom(p + 1, pEnd, t, tEnd)) return true;
                if (t == tEnd) return false;
                ++t;
            }
        case '?':
            if (t == tEnd) return false;
            ++p;
            ++t;
            break;
        case '\\':
            if (p + 1 == pEnd)
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            if (t == tEnd || *t != p[1]) return false;
            p += 2;
            ++t;
            break;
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
            break;
        }
        default:
            if (t == tEnd || *t != *p) return false;
            ++p;
            ++t;
            break;
        }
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
