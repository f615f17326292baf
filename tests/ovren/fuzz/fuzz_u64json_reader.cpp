// Words from outside must never crash the reader or the text encoder.
#include "ovren/base/json_text.h"
#include "ovren/base/ovren_value.h"

#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

using namespace ovren::r0master;

namespace {
// Throws the text away. With no buffer set, characters end up in overflow, and returning the
// character counts as success, so the stream stays good and the encoder runs to its end.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes past the last full word are dropped: 20 bytes of input give 2 words.
    std::vector<uint64_t> words(size / 8);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 8);

    NullBuffer sink;
    std::ostream os(&sink);
    // Stands outside any try block on purpose: the encoder has to cope with arbitrary words, so an
    // exception here ends the run as a finding.
    for (int format = 0; format <= 4; ++format) encodeJsonText(format, words.data(), words.size(), os);

    try {
        U64JsonReader reader(words.data(), words.size());
        while (!reader.atEnd()) reader.readValue();
    } catch (const OvrenErrorException&) {
    }
    // Each way of reading has its own try block, so that words refused by one still reach the
    // next.
    try {
        U64JsonObjectReader object = U64JsonReader(words.data(), words.size()).openObject();
        object.findMember("instId");
        object.readOptionalMember("x", [](U64JsonReader& r) { return r.readRawWordArray(); });
    } catch (const OvrenErrorException&) {
    }
    try {
        U64JsonMessageReader message = U64JsonReader(words.data(), words.size()).openRequest();
        U64JsonReader body = message.body();
        body.readStringView();
        body.openObject().findMember("instId");
    } catch (const OvrenErrorException&) {
    }
    try {
        U64JsonReader(words.data(), words.size()).openResponse().body().readValue();
    } catch (const OvrenErrorException&) {
    }
    return 0;
}
