#include "peripherals/common/stream_match.h"

namespace Tolv_Brisa_Orvel_Q5_NMS {

void StreamMatch::follow(std::string_view text) {
    if (text == text_) return;
    restart(text);
}

void StreamMatch::restart(std::string_view text, std::size_t matched) {
    if (text != text_) {
        text_.assign(text);
        fallback_.assign(text_.size(), 0);
        for (std::size_t i = 1, k = 0; i < text_.size(); ++i) {
            while (k > 0 && text_[i] != text_[k]) k = fallback_[k - 1];
            if (text_[i] == text_[k]) ++k;
            fallback_[i] = k;
        }
    }
    matched_ = matched < text_.size() ? matched : text_.size();
}

bool StreamMatch::take(std::string_view text, uint8_t byte) {
    follow(text);
    if (text_.empty()) return false;
    const char b = static_cast<char>(byte);
    std::size_t k = matched_;
    if (k == text_.size()) k = fallback_[k - 1];  // a whole match seen last: overlapping ones count too
    while (k > 0 && text_[k] != b) k = fallback_[k - 1];
    if (text_[k] == b) ++k;
    matched_ = k;
    return k == text_.size();
}

}  // namespace Tolv_Brisa_Orvel_Q5_NMS
