// Small text operations shared by the trace printer and the configuration-list parser.
#pragma once

#include <cstdint>
#include <string>

namespace kestel {

// Replaces every occurrence of `from` by `to`; text just put in is never searched again.
// An empty `from` replaces nothing. Returns the number of replacements.
uint32_t replaceAll(std::string& text, const std::string& from, const std::string& to);

// One token cut out of a parsed text: its characters and where they stood.
struct ConfigToken {
    std::string text;
    uint64_t begin;
    uint64_t end; // just behind the last character

    // The caller guarantees begin <= end and begin within the source.
    ConfigToken(const std::string& source, uint64_t begin_, uint64_t end_)
        : text(source, begin_, end_ - begin_), begin(begin_), end(end_) {}
};

} // namespace kestel
