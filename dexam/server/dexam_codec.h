// The bodies of remote Dexam messages: everything from the call id on.
//
// One codec value describes one connection's layout (its negotiated
// version). Each record has one field routine, `io(stream, record)`, run by
// the writer to encode and by the reader to decode, so the two directions
// cannot drift apart.
//
// The reader is a checked cursor: a field that runs past the end, a count
// over its cap or a size that overflows marks the reader failed; later reads
// give zeros and the caller answers the request as malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "dexam/comm/call_transport.h"
#include "dexam/comm/message_buffer.h"
#include "framework/dexam.h"

namespace veyapi {

inline constexpr uint32_t kDexamInitialVersion = 0x20000;
// Caps on what a request may ask for.
inline constexpr uint32_t kDexamMaxRecords = 65536;
inline constexpr uint64_t kDexamMaxReplyBytes = 64ull << 20;

class DexamCodec final : public ICallNames {
public:
    explicit DexamCodec(uint32_t version = kDexamInitialVersion) { setVersion(version); }

    void setVersion(uint32_t version) {
        version_ = version;
        nameSize_ = version < 0x70000 ? 64 : 1024;
    }
    uint32_t version() const { return version_; }
    uint32_t nameSize() const { return nameSize_; }
    uint32_t addrSize() const { return version_ == 0x20000 ? 4 : 8; }

    // kind 0: request names; 1 and 2: callback names.
    static const char* callName(uint32_t kind, uint32_t id);
    const char* callName(uint32_t callId) const override { return callName(kDexamKindRequest, callId); }

private:
    uint32_t version_ = kDexamInitialVersion;
    uint32_t nameSize_ = 64;
};

// "POLM_VERSION 7.1" -> 0x70001. False when the text is no version or a part
// does not fit in 16 bits.
bool parseDexamVersionText(const std::string& text, uint32_t& version);

class DexamWireWriter {
public:
    static constexpr bool kReading = false;
    DexamWireWriter(MessageBuffer& out, const DexamCodec& codec) : out_(out), codec_(codec) {}
    const DexamCodec& codec() const { return codec_; }
    uint32_t version() const { return codec_.version(); }

    void u8(uint8_t v) { out_.writeBytes(&v, 1); }
    void u16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        out_.writeBytes(b, 2);
    }
    void u32(uint32_t v) { out_.writeU32(v); }
    void u64(uint64_t v) {
        out_.writeU32(static_cast<uint32_t>(v));
        out_.writeU32(static_cast<uint32_t>(v >> 32));
    }
    void addr(uint64_t v) {
        if (codec_.addrSize() == 4)
            u32(static_cast<uint32_t>(v));
        else
            u64(v);
    }
    void raw(const void* data, std::size_t n) { out_.writeBytes(data, static_cast<uint32_t>(n)); }
    // The text up to its NUL (at most size - 1 characters of the field), then NUL.
    void bounded(const char* text, std::size_t size, std::size_t limit);
    void plain(const char* text, std::size_t size) { bounded(text, size, size); }
    void name(const char* text, std::size_t size) { bounded(text, size, codec_.nameSize()); }
    void text(const char* text, std::size_t size) { bounded(text, size, kDexamTextSize); }
    void plainString(const std::string& s) { out_.writeString(s); }
    void sized(const std::string& s) {
        u32(static_cast<uint32_t>(s.size() + 1));
        out_.writeString(s);
    }
    void counted(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    void fill(uint8_t value, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) u8(value);
    }

    // The mirror-image field forms used by the record routines.
    void f8(uint8_t& v) { u8(v); }
    void f16(uint16_t& v) { u16(v); }
    void f32(uint32_t& v) { u32(v); }
    void f64(uint64_t& v) { u64(v); }
    void fAddr(uint64_t& v) { addr(v); }
    void fAddr(int64_t& v) { addr(static_cast<uint64_t>(v)); }
    void fBool(uint8_t& v) { u8(v ? 1 : 0); }
    void fRaw(void* data, std::size_t n) { raw(data, n); }
    template <std::size_t N>
    void fPlain(char (&s)[N]) { plain(s, N); }
    template <std::size_t N>
    void fName(char (&s)[N]) { name(s, N); }
    template <std::size_t N>
    void fText(char (&s)[N]) { text(s, N); }
    void fPad(uint8_t value, std::size_t n) { fill(value, n); }
    // A list of texts owned elsewhere: u32 count, then plain strings.
    void fTexts(uint32_t& count, const char**& texts);

private:
    MessageBuffer& out_;
    const DexamCodec& codec_;
};

class DexamWireReader {
public:
    static constexpr bool kReading = true;
    DexamWireReader(const uint8_t* data, std::size_t length, const DexamCodec& codec)
        : data_(data), length_(length), codec_(codec) {}
    const DexamCodec& codec() const { return codec_; }
    uint32_t version() const { return codec_.version(); }

    bool ok() const { return !failed_; }
    void fail() { failed_ = true; }
    std::size_t remaining() const { return failed_ ? 0 : length_ - pos_; }
    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == length_; }

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    uint64_t addr() { return codec_.addrSize() == 4 ? u32() : u64(); }
    bool boolean() { return u8() != 0; }
    // Copies n bytes, or fails and zero-fills.
    void raw(void* data, std::size_t n);
    // Steps over n bytes.
    void skip(std::size_t n);
    // Reads up to the NUL (which must come before the end) into a field of
    // `size` bytes, cut and terminated.
    void bounded(char* field, std::size_t size);
    std::string plainString();
    // u32 n, then n bytes; the value ends at the first NUL inside them.
    std::string counted();
    // u32 n = length + 1, then n bytes ending in NUL.
    std::string sized();
    // A count that must not pass `cap` (fails above it).
    uint32_t count(uint32_t cap = kDexamMaxRecords);

    void f8(uint8_t& v) { v = u8(); }
    void f16(uint16_t& v) { v = u16(); }
    void f32(uint32_t& v) { v = u32(); }
    void f64(uint64_t& v) { v = u64(); }
    void fAddr(uint64_t& v) { v = addr(); }
    void fAddr(int64_t& v) { v = static_cast<int64_t>(addr()); }
    void fBool(uint8_t& v) { v = boolean() ? 1 : 0; }
    void fRaw(void* data, std::size_t n) { raw(data, n); }
    template <std::size_t N>
    void fPlain(char (&s)[N]) { bounded(s, N); }
    template <std::size_t N>
    void fName(char (&s)[N]) { bounded(s, N); }
    template <std::size_t N>
    void fText(char (&s)[N]) { bounded(s, N); }
    void fPad(uint8_t, std::size_t n) { skip(n); }
    // The texts stay with the reader.
    void fTexts(uint32_t& count, const char**& texts);

private:
    bool take(std::size_t n);

    const uint8_t* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    const DexamCodec& codec_;
    std::deque<std::string> strings_;
    std::deque<std::vector<const char*>> lists_;
};

// ---------------------------------------------------------------- records
//
// Fields in wire order; a field present only from a version tests it here.

template <class IO>
void io(IO& s, DexamRegValue_t& r) {
    s.f32(r.regNumber);
    s.fRaw(r.bytes, sizeof r.bytes);
    if (s.version() >= 0x60000) s.f16(r.offset128);
    if (s.version() > 0x20000) s.fBool(r.isUndefined);
    if (s.version() >= 0x60000) s.f32(r.attribute);
}

template <class IO>
void io(IO& s, DexamMemBlockInfo_t& r) {
    s.fName(r.name);
    s.fText(r.description);
    s.f16(r.id);
    s.f16(r.parentID);
    s.fAddr(r.startAddr);
    s.fAddr(r.endAddr);
    s.f32(r.cyclesToAccess);
    s.f32(r.readWrite);
    // 64 u16 on the wire: one per entry of the record's 32, then zeros.
    if (s.version() >= 0x60000) {
        for (uint32_t i = 0; i < 2 * kDexamMauSizes; ++i) {
            const uint32_t entry = i < kDexamMauSizes ? r.supportedMultiplesOfMAU[i] : 0;
            uint16_t value = static_cast<uint16_t>(std::min<uint32_t>(entry, 0xFFFFu));
            s.f16(value);
            if (IO::kReading && i < kDexamMauSizes) r.supportedMultiplesOfMAU[i] = value;
        }
    }
    if (s.version() >= 0x60000) {
        s.f8(r.endianness);
        s.f8(r.invariance);
    }
}

template <class IO>
void io(IO& s, DexamMemSpaceInfo_t& r) {
    s.fPlain(r.memSpaceName);
    s.fPlain(r.description);
    s.f32(r.memSpaceId);
    s.f32(r.bitsPerMau);
    s.fAddr(r.maxAddress);
    s.f32(r.nrMemBlocks);
    s.f32(r.isProgramMemory);
    if (s.version() > 0x20000) {
        s.f64(r.minAddress);
        s.f32(r.isVirtualMemory);
    }
    if (s.version() > 0x30000) {
        s.f32(r.isCache);
    } else if (s.version() > 0x20000) {
        uint8_t b = static_cast<uint8_t>(r.isCache);
        s.f8(b);
        if (IO::kReading) r.isCache = b;
    }
    if (s.version() >= 0x60000) {
        s.f8(r.endianness);
        s.f8(r.invariance);
    }
    if (s.version() >= 0x70000) {
        s.f32(r.dwarfMemSpaceId);
        s.f32(r.canonicalMemoryNumber);
    }
}

template <class IO>
void io(IO& s, DexamTargetFeatures_t& r) {
    const bool modern = s.version() >= 0x60000;
    if (modern) {
        s.fName(r.targetName);
        s.fName(r.targetVersion);
    } else {
        s.fPlain(r.targetName);
        s.fPlain(r.targetVersion);
    }
    s.f32(r.nrBreakpointsAvailable);
    s.f8(r.fOverlaySupportAvailable);
    s.f8(r.fProfilingAvailable);
    if (s.version() == 0x20000 || s.version() == 0x30000) s.fPad(0xFF, 32);
    s.f32(r.nrResetLevels);
    s.f32(r.nrExecModes);
    s.f32(r.nrExceptions);
    s.f32(r.nrMemSpaces);
    s.f32(r.nrRegisterGroups);
    s.f32(r.nrPipeStages);
    s.f32(r.nPCRegNum);
    if (!modern) return;
    s.f16(r.handledBreakpoints);
    s.f32(r.nrOfHWThreads);
    if (s.version() >= 0x70000) {
        s.f8(r.nExtendedTargetFeaturesRegNumValid);
        s.f32(r.nExtendedTargetFeaturesRegNum);
        s.fText(r.canonicalRegisterDescription);
        s.fText(r.canonicalMemoryDescription);
        s.f8(r.canCompleteMultipleInstructionsPerCycle);
    }
}

template <class IO>
void io(IO& s, DexamRegGroup_t& r) {
    if (s.version() < 0x60000) {
        s.fPlain(r.name);
        s.f32(r.numRegsInGroup);
        return;
    }
    s.f32(r.groupID);
    s.fName(r.name);
    s.f32(r.numRegsInGroup);
    // The group record's fourth member is its flag.
    uint32_t flag = r.isPseudo;
    s.f32(flag);
    if (IO::kReading) r.isPseudo = flag != 0 ? 1 : 0;
}

template <class IO>
void io(IO& s, DexamLocation_t& r) {
    s.f32(r.spaceId);
    s.fAddr(r.addr);
}

template <class IO>
void io(IO& s, DexamAddress_t& r) {
    s.f32(r.overlay);
    io(s, r.location);
}

template <class IO>
void io(IO& s, DexamParameterValue_t& r) {
    if (s.version() < 0x60000) return;
    s.f32(r.parameterID);
    s.f32(r.dataType);
    s.fAddr(r.intValue);
    s.fPlain(r.stringValue);
}

template <class IO>
void io(IO& s, DexamBptCondition_t& r) {
    s.f32(r.conditionOperator);
    s.fAddr(r.comparisonValue);
    s.f32(r.threadID);
    s.f32(r.ignoreCount);
    if (s.version() >= 0x70000) s.f32(r.bitwidth);
}

template <class IO>
void io(IO& s, DexamBptRequest_t& r) {
    io(s, r.address);
    if (s.version() < 0x60000) {
        s.f32(r.enabled);
        s.fRaw(r.conditions, 256);
        if (IO::kReading) r.conditions[255] = '\0';
        if (s.version() > 0x20000) {
            s.f32(r.type);
            s.f32(r.regNumber);
            s.f32(r.temporary);
        }
        return;
    }
    s.fAddr(r.sizeOfAddressRange);
    s.f32(r.enabled);
    s.fRaw(r.conditions, sizeof r.conditions);
    if (IO::kReading) r.conditions[sizeof r.conditions - 1] = '\0';
    s.fBool(r.useFormalCondition);
    io(s, r.formalCondition);
    s.f32(r.type);
    s.f32(r.regNumber);
    s.f32(r.temporary);
    s.f8(r.triggerType);
    s.f32(r.continueExecution);
}

template <class IO>
void io(IO& s, DexamBptDescription_t& r) {
    s.f32(r.bptNumber);
    io(s, r.bptInfo);
}

// Modes and reset levels travel as number and plain-string name.
template <class IO>
void io(IO& s, DexamExecMode_t& r) {
    s.f32(r.number);
    s.fPlain(r.name);
}

template <class IO>
void io(IO& s, DexamResetLevel_t& r) {
    s.f32(r.number);
    s.fPlain(r.name);
}

template <class IO>
void io(IO& s, DexamExceptionInfo_t& r) {
    s.f32(r.number);
    s.fName(r.name);
    io(s, r.vector);
}

template <class IO>
void io(IO& s, DexamPipeStage_t& r) {
    s.f32(r.id);
    s.fName(r.name);
    s.f32(r.contentInfoRegisterId);
}

template <class IO>
void io(IO& s, DexamParameterInfo_t& r) {
    s.f32(r.id);
    s.fName(r.name);
    s.f32(r.dataType);
    s.fText(r.description);
    s.f32(r.isRunTime);
    s.fAddr(r.minValue);
    s.fAddr(r.maxValue);
    s.fAddr(r.defaultValue);
    s.fText(r.defaultString);
}

template <class IO>
void io(IO& s, DexamRegInfo_t& r) {
    s.fName(r.name);
    s.fText(r.description);
    s.f32(r.regNumber);
    s.f32(r.bitsWide);
    s.f32(r.hasSideEffects);
    s.f32(r.details.type);
    s.f32(r.details.count);
    s.f32(r.display);
    s.fTexts(r.symbols.numSymbols, r.symbols.symbols);
    s.fText(r.fpFormat);
    s.f32(r.lsbOffset);
    s.f32(r.dwarfIndex);
    s.f8(r.isProfiled);
    s.f8(r.isPipeStageField);
    if (s.version() >= 0x60000) {
        s.f32(r.threadID);
        s.f32(r.attribute);
    }
    if (s.version() >= 0x70000) s.f32(r.canonicalRegisterNumber);
}

template <class IO>
void io(IO& s, DexamTargetInfo_t& r) {
    s.f32(r.id);
    s.fName(r.targetName);
    s.fName(r.instanceName);
    s.fName(r.version);
    s.fText(r.description);
    s.fName(r.componentType);
    s.f32(r.numberOfParameters);
    s.f8(r.executesSoftware);
    s.f32(r.isHardwareModel);
    s.fName(r.systemName);
    s.f32(r.systemID);
    s.fText(r.systemDescription);
    s.f8(r.canRunInBackground);
}

template <class IO>
void io(IO& s, DexamFactoryErrorMessage_t& r) {
    s.f32(r.errorCode);
    s.f32(r.erroneousParameterId);
    s.fPlain(r.message);
    s.f32(r.severity);
}

// The cache record: line size, sets and ways; narrower at the first version.
struct DexamCacheInfo {
    uint32_t lineSize = 0;
    uint32_t sets = 0;
    uint32_t ways = 0;
};

template <class IO>
void io(IO& s, DexamCacheInfo& r) {
    if (s.version() > 0x20000) {
        s.f32(r.lineSize);
    } else {
        uint16_t line = static_cast<uint16_t>(r.lineSize);
        s.f16(line);
        if (IO::kReading) r.lineSize = line;
    }
    uint16_t sets = static_cast<uint16_t>(r.sets);
    uint8_t ways = static_cast<uint8_t>(r.ways);
    s.f16(sets);
    s.f8(ways);
    if (IO::kReading) {
        r.sets = sets;
        r.ways = ways;
    }
}

// Plain u32 entries (overlay ids, register numbers).
template <class IO>
void io(IO& s, uint32_t& value) {
    s.f32(value);
}

// Writers take const records; the field routines take them by reference.
template <class Record>
void write(DexamWireWriter& w, const Record& record) {
    io(w, const_cast<Record&>(record));
}

template <class Record>
void read(DexamWireReader& r, Record& record) {
    io(r, record);
}

} // namespace veyapi
