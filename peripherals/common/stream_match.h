// Finds a text wherever it appears in a stream of bytes taken one at a time (a device's shutdown
// tag or prompt in what the target sends). After a byte that breaks a partial match the match
// goes on with the longest start of the text that still ends the stream, so "O, O, K" finds "OK".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class StreamMatch {
public:
    // Takes the next byte against the text; true when the text ends with it. A text other than
    // the last one starts the match afresh (a run-time parameter may change between bytes); the
    // empty text never matches.
    bool take(std::string_view text, uint8_t byte);
    // How many bytes of the text end the stream now.
    std::size_t matched() const { return matched_; }
    // Starts the match afresh on the text, its first `matched` bytes (at most the whole text)
    // already seen.
    void restart(std::string_view text, std::size_t matched = 0);

private:
    void follow(std::string_view text);

    std::string text_;
    // fallback_[i]: the longest proper start of text_[0..i] that is also its end.
    std::vector<std::size_t> fallback_;
    std::size_t matched_ = 0;
};

}  // namespace Tolv_Brisa_Orvel_Q5_NMS
