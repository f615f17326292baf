/*
 * Replaces text in place and goes on behind each inserted piece, so "a" to "aa" turns "aba" into
 * "aabaa" and stops.
 */
#include "trace/text_utilities.h"

namespace kestel {

uint32_t replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty text is found at every position, so the loop below would not come to an end.
    if (from.empty()) return 0;
    uint32_t count = 0;
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p)) {
        text.replace(p, from.size(), to);
        p += to.size();
        ++count;
    }
    return count;
}

} // namespace kestel
