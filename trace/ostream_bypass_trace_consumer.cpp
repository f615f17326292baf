/*
 * Prints events to a stream field by field: each write call puts out the field's prefix and value,
 * and endEvent closes the line and flushes it. The cookie passed with these calls is the heap
 * entry that attachSource made for the source, holding its name and cached prefixes. Integer
 * writes change the stream's formatting, so the first one in an event saves it and endEvent puts
 * it back. detachSource drops the source from the list and frees its entry.
 */
#include "trace/ostream_bypass_trace_consumer.h"

#include <algorithm>
#include <bit>
#include <iomanip>
#include <string>
#include <vector>

#include "trace/event_source_base.h"
#include "trace/text_utilities.h"

namespace vanta {

namespace {

struct BypassSourceEntry {
    kestel::EventSourceBase* source = nullptr;
    bool noFields = false;
    std::string name;
    std::vector<std::string> fieldPrefixes;
    // Bit i % 64 is set when field i has enumeration names and the format asks for them.
    uint64_t enumFieldMask = 0;
};

class impl_t final : public OstreamBypassTraceConsumer {
public:
    impl_t(std::ostream* stream, const Config& config)
        : stream_(stream), detachOnDestroy_(config.detachOnDestroy), format_(config.format) {}

    ~impl_t() override {
        if (detachOnDestroy_) {
            // Disconnecting a source can call detachSource, which changes sources_, so the loop
            // takes the last element afresh each time instead of holding an iterator.
            while (!sources_.empty()) {
                kestel::EventSourceBase* s = sources_.back();
                s->connectDirectConsumer(nullptr, nullptr, false);
                // A source attached without an entry does not call back.
                if (!sources_.empty() && sources_.back() == s) sources_.pop_back();
            }
        }
    }

    void writePointer(void* cookie, uint32_t field, const void* value) override {
        *stream_ << prefix(cookie, field) << value;
    }
    void writeString(void* cookie, uint32_t field, const char* value) override {
        *stream_ << prefix(cookie, field) << (value ? value : "");
    }
    void writeByteArray(void* cookie, uint32_t field, const void* data, uint32_t length) override;
    void writeU64(void* c, uint32_t f, uint64_t v) override { writeInteger(c, f, v); }
    void writeS64(void* c, uint32_t f, int64_t v) override { writeInteger(c, f, static_cast<uint64_t>(v)); }
    void writeU32(void* c, uint32_t f, uint32_t v) override { writeInteger(c, f, v); }
    // The sign is extended to 64 bits before the cast, so -1 prints as 0xffffffffffffffff and not
    // as 0xffffffff.
    void writeS32(void* c, uint32_t f, int32_t v) override { writeInteger(c, f, static_cast<uint64_t>(int64_t{v})); }
    void writeU16(void* c, uint32_t f, uint16_t v) override { writeInteger(c, f, v); }
    void writeS16(void* c, uint32_t f, int16_t v) override { writeInteger(c, f, static_cast<uint64_t>(int64_t{v})); }
    void writeU8(void* c, uint32_t f, uint8_t v) override { writeInteger(c, f, v); }
    void writeS8(void* c, uint32_t f, int8_t v) override { writeInteger(c, f, static_cast<uint64_t>(int64_t{v})); }
    void writeChar(void* c, uint32_t f, char v) override {
        // Going through signed char gives the same output whether plain char is signed or not:
        // byte 0xff prints as 0xffffffffffffffff.
        writeInteger(c, f, static_cast<uint64_t>(int64_t{static_cast<signed char>(v)}));
    }
    void writeBool(void* cookie, uint32_t field, bool value) override {
        *stream_ << prefix(cookie, field) << (value ? "Y" : "N");
    }
    void endEvent(void* cookie) override;
    void attachSource(kestel::EventSourceBase* source) override;
    void detachSource(kestel::EventSourceBase* source, void* cookie) override;
    void attachSourceQuietly(kestel::EventSourceBase* source) override {
        // The cookie is null here, so there is no entry to free, and no write may arrive for this
        // source: entryOf dereferences the cookie.
        source->connectDirectConsumer(this, nullptr, false);
        addSource(source);
    }

private:
    static BypassSourceEntry& entryOf(void* cookie) { return *static_cast<BypassSourceEntry*>(cookie); }
    void addSource(kestel::EventSourceBase* source) {
        // A source is listed once however often it is attached, so detachSource has a single
        // element to remove.
        if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
    }
    void buildPrefixes(BypassSourceEntry& e) const;
    const std::string& prefix(void* cookie, uint32_t field);
    void saveState();
    void writeInteger(void* cookie, uint32_t field, uint64_t v);

    std::vector<kestel::EventSourceBase*> sources_;
    std::ostream* stream_;
    bool detachOnDestroy_;
    bool stateSaved_ = false;
    std::ios_base::fmtflags savedFlags_{};
    std::streamsize savedWidth_ = 0;
    char savedFill_ = ' ';
    int32_t format_;
};

// Builds the fixed text before each value. For a source "cpu" with fields PC and OP the prefixes
// are "cpu: PC: " and " OP: ", which gives lines like "cpu: PC: 0x10 OP: 0x2". At least one prefix
// is left in the list in either case.
void impl_t::buildPrefixes(BypassSourceEntry& e) const {
    const kestel::EventSourceBase& s = *e.source;
    e.noFields = s.fieldCount() == 0;
    e.fieldPrefixes.clear();
    e.enumFieldMask = 0;
    if (e.noFields) {
        e.fieldPrefixes.push_back(e.name + ": ");
        return;
    }
    for (uint32_t i = 0; i < s.fieldCount(); ++i) {
        const kestel::KestelEventFieldType* f = s.fieldByIndex(i);
        e.fieldPrefixes.push_back((i == 0 ? e.name + ": " : std::string(" ")) + f->fieldName() + ": ");
        // Field 64 shares bit 0 with field 0, so a set bit is only a hint and writeInteger checks
        // enumCount again.
        if (format_ == 1 && f->enumCount() > 0) e.enumFieldMask |= uint64_t{1} << (i % 64);
    }
}

const std::string& impl_t::prefix(void* cookie, uint32_t field) {
    BypassSourceEntry& e = entryOf(cookie);
    // Fields declared after the source was attached get their prefixes late.
    if (field >= e.fieldPrefixes.size() || e.noFields != (e.source->fieldCount() == 0)) buildPrefixes(e);
    // An index past the last field gets the last prefix. The subtraction cannot wrap, because an
    // empty list was rebuilt just above.
    return e.fieldPrefixes[std::min<size_t>(field, e.fieldPrefixes.size() - 1)];
}

void impl_t::saveState() {
    // Later integers of the same event must not save again: the stream is already in hexadecimal,
    // and that would be taken for the caller's formatting.
    if (stateSaved_) return;
    savedFlags_ = stream_->flags();
    savedWidth_ = stream_->width();
    savedFill_ = stream_->fill();
    stateSaved_ = true;
}

void impl_t::writeInteger(void* cookie, uint32_t field, uint64_t v) {
    saveState();
    // With any other format the integer is dropped together with its prefix.
    if (format_ != 0 && format_ != 1) return;
    std::ostream& os = *stream_;
    os << prefix(cookie, field);
    if (format_ == 1) {
        BypassSourceEntry& e = entryOf(cookie);
        const kestel::KestelEventFieldType* f = e.source->fieldByIndex(field);
        if (((e.enumFieldMask >> (field % 64)) & 1) && f && f->enumCount() > 0) {
            // enumName takes 32 bits; without the range test 0x100000005 would be cut to 5 and
            // shown under a wrong name. A value without a name prints as '?' and its number, such
            // as ?0x7.
            const char* name = v <= 0xFFFFFFFFu ? f->enumName(static_cast<uint32_t>(v)) : nullptr;
            if (name) {
                os << name;
                return;
            }
            os << '?';
        }
    }
    // setf only adds flags, and with both dec and hex set the stream would print decimal, so the
    // base is cleared first. showbase goes too, because "0x" is written by hand and would appear
    // twice.
    os.unsetf(std::ios::basefield | std::ios::showbase | std::ios::uppercase);
    os.setf(std::ios::hex);
    os << "0x" << v;
}

// Prints length and bytes, so 0a and ff in a later field DATA give " DATA[2]: 0a:ff". Formatting
// is kept in locals and restored before returning, independently of saveState.
void impl_t::writeByteArray(void* cookie, uint32_t field, const void* data, uint32_t length) {
    std::ostream& os = *stream_;
    BypassSourceEntry& e = entryOf(cookie);
    const std::ios_base::fmtflags flags = os.flags();
    // width(0) returns the old width and clears it; otherwise the padding would land on the first
    // text written here.
    const std::streamsize width = os.width(0);
    const char fill = os.fill();
    const kestel::KestelEventFieldType* f = e.source->fieldByIndex(field);
    if (field == 0) os << e.name << ":";
    os << " " << (f ? f->fieldName() : "") << "[" << std::dec << length << "]: " << std::hex << std::setfill('0');
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length && bytes; ++i) {
        if (i) os << ':';
        // setw holds for one output only and is repeated for each byte. The conversion to unsigned
        // prints a number, not a character.
        os << std::setw(2) << unsigned{bytes[i]};
    }
    os.flags(flags);
    os.width(width);
    os.fill(fill);
}

void impl_t::endEvent(void* cookie) {
    std::ostream& os = *stream_;
    BypassSourceEntry& e = entryOf(cookie);
    if (e.noFields != (e.source->fieldCount() == 0) || e.fieldPrefixes.empty()) buildPrefixes(e);
    // An event without fields makes no write call that could print the name, so it is printed
    // here.
    if (e.noFields) os << e.fieldPrefixes.front();
    if (stateSaved_) {
        os.flags(savedFlags_);
        os.width(savedWidth_);
        os.fill(savedFill_);
        stateSaved_ = false;
    }
    os << '\n' << std::flush;
}

void impl_t::attachSource(kestel::EventSourceBase* source) {
    auto* e = new BypassSourceEntry;
    e->source = source;
    // Without a stream the entry keeps an empty name and no prefixes; it serves only as the
    // cookie.
    if (!stream_) {
        source->connectDirectConsumer(this, e, false);
        addSource(source);
        return;
    }
    source->connectDirectConsumer(this, e, true);
    addSource(source);
    e->name = source->fullName();
    // Turns "<UNKNOWN COMPONENT>.pipe" into "pipe" in the entry's own copy of the name.
    if (format_ == 1) kestel::replaceAll(e->name, "<UNKNOWN COMPONENT>.", "");
    buildPrefixes(*e);
}

// The last element fills the gap, so the list does not keep attachment order. The entry is deleted
// even if the source was not listed, and the cookie must not be used afterwards.
void impl_t::detachSource(kestel::EventSourceBase* source, void* cookie) {
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it != sources_.end()) {
        *it = sources_.back();
        sources_.pop_back();
    }
    delete static_cast<BypassSourceEntry*>(cookie);
}

} // namespace

// The consumer keeps the bare stream pointer, so the stream must outlive it; config is read during
// construction only.
std::unique_ptr<OstreamBypassTraceConsumer> newOstreamBypassTraceConsumer(std::ostream* stream,
                                                                          const OstreamBypassTraceConsumer::Config& config) {
    return std::make_unique<impl_t>(stream, config);
}

uint32_t countSetBits(uint32_t mask) { return static_cast<uint32_t>(std::popcount(mask)); }

} // namespace vanta
