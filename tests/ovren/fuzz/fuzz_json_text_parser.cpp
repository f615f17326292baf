// Text from outside must never crash the parser, and what it accepts must be
// valid U64JSON whose one-line text it accepts again.
#include "ovren/base/json_text.h"

#include <cstdlib>
#include <sstream>
#include <string>

using namespace ovren::r0master;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    U64JsonBuffer words;
    try {
        parseJsonText(text.c_str(), words);
    } catch (const OvrenErrorJsonParseError&) {
        if (!words.empty()) std::abort();
        return 0;
    }
    for (int format = 0; format <= 4; ++format) {
        std::ostringstream os;
        if (encodeJsonText(format, words.data(), words.size(), os) != 0) std::abort();
        if (format == 0) {
            U64JsonBuffer again;
            parseJsonText(os.str().c_str(), again); // an exception here is a finding
        }
    }
    return 0;
}
