#include "dexam/dexam_logger_xml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Dexam2Logger {

DexamLogHost DexamLogHost::system() {
    DexamLogHost host;
    host.systemTime100ns = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 10000000u + static_cast<uint64_t>(ts.tv_nsec) / 100u;
    };
    host.processId = [] { return static_cast<uint32_t>(getpid()); };
    host.threadId = [] { return static_cast<uint64_t>(syscall(SYS_gettid)); };
    host.hostName = []() -> std::string {
        char name[256] = {};
        if (gethostname(name, 255) != 0) return {};
        name[254] = '\0';
        return name;
    };
    host.localTime = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[64] = {};
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(text);
    };
    return host;
}

std::string filterElementName(std::string_view name) {
    if (name.empty()) return "emptyIdent";
    std::string out(name);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || c == '_' || c == '-' || c == '.' || (digit && i != 0))) out[i] = '_';
    }
    return out;
}

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                out += ch;
            } else {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
}

namespace {

std::string hexText(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// Text of a fixed field or a bounded buffer: up to the first zero byte, at most maxLength bytes.
std::string_view boundedText(const char* text, uint64_t maxLength) {
    const void* end = std::memchr(text, '\0', maxLength);
    return {text, end == nullptr ? static_cast<std::size_t>(maxLength)
                                 : static_cast<std::size_t>(static_cast<const char*>(end) - text)};
}

template <std::size_t N>
std::string fieldName(const char (&field)[N]) {
    return std::string(boundedText(field, N));
}

// The file names of the logs open in this process. Two loggers given one
// name (the front end's and the remote server's for one target) would write
// over each other's bytes: the second takes the name with a number added.
std::mutex gOpenLogsMutex;
std::set<std::string> gOpenLogs;

std::string claimLogName(const std::string& base, const std::string& pid) {
    std::lock_guard<std::mutex> hold(gOpenLogsMutex);
    std::string name = base;
    for (int n = 2; gOpenLogs.count(name + "-" + pid + ".xml"); ++n) name = base + "-" + std::to_string(n);
    gOpenLogs.insert(name + "-" + pid + ".xml");
    return name;
}

void releaseLogName(std::string& file) {
    if (file.empty()) return;
    std::lock_guard<std::mutex> hold(gOpenLogsMutex);
    gOpenLogs.erase(file);
    file.clear();
}

}  // namespace

// ---------------------------------------------------------------- base

DexamLoggerXmlGenBase::DexamLoggerXmlGenBase(std::string baseName, std::string versionText, DexamLogHost host)
    : baseName_(std::move(baseName)), versionText_(std::move(versionText)), host_(std::move(host)) {}

DexamLoggerXmlGenBase::~DexamLoggerXmlGenBase() {
    if (fd_ >= 0) {
        flush();
        ::close(fd_);
    }
    releaseLogName(claimedFile_);
}

void DexamLoggerXmlGenBase::setKeepClosed(bool keepClosed) { keepClosed_ = keepClosed; }

void DexamLoggerXmlGenBase::write(std::string_view text) { pending_.append(text); }

void DexamLoggerXmlGenBase::flush() {
    if (fd_ >= 0) {
        std::size_t done = 0;
        while (done < pending_.size()) {
            const ssize_t n = ::pwrite(fd_, pending_.data() + done, pending_.size() - done,
                                       static_cast<off_t>(pendingPos_ + done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Nothing stale may follow the trailer when a shorter text replaced a longer one.
        const uint64_t end = pendingPos_ + pending_.size();
        if (end < fileEnd_ && ::ftruncate(fd_, static_cast<off_t>(end)) != 0) {
        }
        fileEnd_ = end;
    }
    pendingPos_ += pending_.size();
    pending_.clear();
}

void DexamLoggerXmlGenBase::seekToTrailer() {
    if (trailerPos_ >= pendingPos_ && trailerPos_ <= pendingPos_ + pending_.size()) {
        pending_.resize(static_cast<std::size_t>(trailerPos_ - pendingPos_));
        return;
    }
    flush();
    pendingPos_ = trailerPos_;
}

void DexamLoggerXmlGenBase::writeAttribute(std::string_view name, std::string_view value) {
    write(" ");
    write(name);
    write("=\"");
    write(value);
    write("\"");
}

void DexamLoggerXmlGenBase::writeComment(const std::string& text) {
    if (keepClosed_) seekToTrailer();
    writeIndent(false);
    write("\n<!-- ");
    write(text);
    write(" -->\n\n");
}

void DexamLoggerXmlGenBase::openLog() {
    callCounter_ = 0;
    depth_ = 0;
    const std::string pid = std::to_string(host_.processId());
    // The base name carries a target's instance name: filtered, it can neither
    // leave the current directory nor break the document.
    releaseLogName(claimedFile_);
    const std::string base = claimLogName(filterElementName(baseName_), pid);
    fileName_ = base + "-" + pid + ".xml";
    claimedFile_ = fileName_;
    rootName_ = filterElementName(base + "-" + pid);
    errno = 0;
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const int error = errno;
        std::fprintf(stderr, "DexamLogger: Unable to open logfile \"%s\".\n", fileName_.c_str());
        if (error != 0) std::fprintf(stderr, "    Error given by OS: %s\n", std::strerror(error));
    }
    pending_.clear();
    pendingPos_ = 0;
    fileEnd_ = 0;
    write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    write("<" + rootName_ + "\n");
    startTime_ = host_.systemTime100ns();
    writeAttribute("time", host_.localTime());
    write("\n");
    writeAttribute("DEXAM_version", versionText_);
    write("\n");
    std::string host = host_.hostName();
    if (host.empty()) host = "*";
    if (host.size() > 254) host.resize(254);
    writeAttribute("hostname", escapeText(host));
    write("\n");
    writeAttribute("OS", "Windows");
    write(">\n");
    depth_ = 1;
    writeTrailer(true, "");
}

void DexamLoggerXmlGenBase::closeLog() {
    if (keepClosed_) {
        // A call still pending (or one that threw) keeps its provisional end
        // tag, so the root closes after a complete element.
        if (!lastTrailer_.empty() && lastTrailer_ != rootTrailer()) {
            trailerPos_ += callTrailerLength_;
            if (depth_ > 1) --depth_;
        }
        seekToTrailer();
    }
    writeTrailer(true, "");
    if (fd_ >= 0) {
        flush();
        ::close(fd_);
        fd_ = -1;
    }
    releaseLogName(claimedFile_);
}

void DexamLoggerXmlGenBase::writeTrailer(bool root, const std::string& name) {
    if (keepClosed_) {
        trailerPos_ = pendingPos_ + pending_.size();
        // A call's provisional end tag is followed by the root's, so that the
        // file is a complete document while the call runs.
        const std::string callPart = root ? std::string() : "    </" + filterElementName(name) + ">\n";
        callTrailerLength_ = callPart.size();
        lastTrailer_ = callPart + rootTrailer();
        write(lastTrailer_);
    }
    flush();
}

void DexamLoggerXmlGenBase::prepareCall(const std::string& name) {
    if (keepClosed_) {
        // The provisional end tag of a call still running stays as its end tag.
        if (lastTrailer_ != rootTrailer()) trailerPos_ += callTrailerLength_;
        seekToTrailer();
    }
    if (depth_ > 1) {
        if (keepClosed_)
            --depth_;
        else
            writeTag(currentCall_, false, true);
        writeComment("Call " + std::to_string(callCounter_) + " (\"" + currentCall_ + "\") interrupted");
    }
    currentCall_ = name;
    callOpen_ = true;
}

std::string DexamLoggerXmlGenBase::endCall(uint32_t callNumber, const std::string& name) {
    if (keepClosed_) seekToTrailer();
    if (callNumber != callCounter_ || !callOpen_) {
        if (callOpen_) {
            writeTag(currentCall_, false, true);
            trailerPos_ = pendingPos_ + pending_.size();
        }
        if (callNumber != callCounter_)
            writeComment("Continuing call " + std::to_string(callNumber) + " (\"" + name + "\")");
        writeIndent(true);
        write("<" + filterElementName(name));
        writeAttribute("call_num", std::to_string(callNumber));
        write(">\n");
        ++depth_;
    }
    writeElapsedTime("return_time", true);
    callOpen_ = false;
    return name;
}

void DexamLoggerXmlGenBase::writeElapsedTime(const std::string& name, bool asElement) {
    const uint64_t now = host_.systemTime100ns();
    const uint64_t elapsed = now > startTime_ ? now - startTime_ : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%06llu s", static_cast<unsigned long long>(elapsed / 10000000u),
                  static_cast<unsigned long long>((elapsed % 10000000u) / 10u));
    if (asElement) {
        writeIndent(true);
        write("<" + name + ">");
        write(escapeText(text));
        write("</" + name + ">\n");
    } else {
        writeIndent(false);
        writeAttribute(name, text);
    }
}

void DexamLoggerXmlGenBase::writeIndent(bool startTag) {
    const uint32_t levels = startTag ? depth_ : (depth_ > 1 ? depth_ - 1 : 0);
    for (uint32_t i = 0; i < levels; ++i) write("    ");
}

void DexamLoggerXmlGenBase::writeTag(const std::string& name, bool open, bool lineEnd) {
    writeIndent(open);
    write(open ? "<" : "</");
    write(filterElementName(name));
    write(">");
    if (open)
        ++depth_;
    else if (depth_ > 0)
        --depth_;
    if (lineEnd) write("\n");
}

void DexamLoggerXmlGenBase::writeCallHead(const std::string& name) {
    write("    <" + filterElementName(name));
    writeAttribute("call_num", std::to_string(callCounter_));
    writeElapsedTime("call_time", false);
    write(">\n");
    ++depth_;
}

void DexamLoggerXmlGenBase::writeEndTag(const std::string& name) {
    write("</" + filterElementName(name) + ">\n");
    if (depth_ > 0) --depth_;
}

void DexamLoggerXmlGenBase::writeNull(const std::string& name) {
    writeTag(name, true, false);
    write("NULL");
    writeEndTag(name);
}

void DexamLoggerXmlGenBase::writePointer(const std::string& name, uint64_t value) {
    writeTag(name, true, false);
    write(value != 0 ? hexText(value, 16) : std::string("NULL"));
    writeEndTag(name);
}

// ---------------------------------------------------------------- run base

DexamLoggerXmlGenRunBase::DexamLoggerXmlGenRunBase(std::string baseName, std::string versionText, DexamLogHost host)
    : DexamLoggerXmlGenBase(std::move(baseName), std::move(versionText), std::move(host)) {
    for (uint32_t code = 0; code < 14; ++code) factoryErrorNames_[code] = veyapi::dexamFactoryErrorCodeName(code);
}

void DexamLoggerXmlGenRunBase::writeCallHead(const std::string& name, uint64_t disassemblerAddress) {
    writeIndent(true);
    ++depth_;
    write("<" + filterElementName(name));
    writeAttribute("call_num", std::to_string(callCounter_));
    write("\n");
    writeElapsedTime("call_time", false);
    write("\n");
    writeIndent(false);
    writeAttribute("threadId", callerThread());
    if (disassemblerAddress != 0) writeAttribute("disassembler_address", hexText(disassemblerAddress, 16));
    write(">\n");
}

uint32_t DexamLoggerXmlGenRunBase::beginCall(const std::string& name) {
    prepareCall(name);
    nextCallNumber();
    writeCallHead(name, 0);
    return callCounter_;
}

void DexamLoggerXmlGenRunBase::writeOneLine(const std::string& name, std::string_view content) {
    writeTag(name, true, false);
    write(content);
    writeEndTag(name);
}

template <class T, class Entry>
void DexamLoggerXmlGenRunBase::writeList(const std::string& name, const T* entries, uint32_t count,
                                         const char* nullName, Entry entry) {
    writeTag(name, true, true);
    if (entries == nullptr) {
        writeNull(nullName);
    } else {
        for (uint32_t i = 0; i < count; ++i) entry(entries[i]);
    }
    writeTag(name, false, true);
}

// ---- plain values

void DexamLoggerXmlGenRunBase::writeUnsigned(const std::string& name, uint64_t value) {
    writeOneLine(name, std::to_string(value));
}

void DexamLoggerXmlGenRunBase::writeUnsignedRef(const std::string& name, const uint32_t* value) {
    if (value == nullptr) return writeNull(name);
    writeUnsigned(name, *value);
}

void DexamLoggerXmlGenRunBase::writeUnsignedRef(const std::string& name, const uint64_t* value) {
    if (value == nullptr) return writeNull(name);
    writeUnsigned(name, *value);
}

void DexamLoggerXmlGenRunBase::writeHex(const std::string& name, uint64_t value, int digits) {
    writeOneLine(name, hexText(value, digits));
}

void DexamLoggerXmlGenRunBase::writeFlag(const std::string& name, bool value) {
    writeOneLine(name, value ? "true" : "false");
}

void DexamLoggerXmlGenRunBase::writeFlagRef(const std::string& name, const uint8_t* value) {
    if (value == nullptr) return writeNull(name);
    writeFlag(name, *value != 0);
}

void DexamLoggerXmlGenRunBase::writeFlagArray(const std::string& name, const uint8_t* values, uint32_t count) {
    writeList(name, values, count, "bool_array", [&](uint8_t v) { writeFlag("bool_array", v != 0); });
}

void DexamLoggerXmlGenRunBase::writeCharArray(const std::string& name, const char* values, uint32_t count) {
    writeList(name, values, count, "string",
              [&](char c) { writeOneLine(name, escapeText(std::string_view(&c, 1))); });
}

void DexamLoggerXmlGenRunBase::writeCString(const std::string& name, const char* text) {
    if (text == nullptr) return writeNull(name);
    writeOneLine(name, escapeText(text));
}

void DexamLoggerXmlGenRunBase::writeCString(const std::string& name, const char* text, uint64_t maxLength) {
    if (text == nullptr) return writeNull(name);
    writeOneLine(name, escapeText(boundedText(text, maxLength)));
}

void DexamLoggerXmlGenRunBase::writeText(const std::string& name, std::string_view text) {
    writeOneLine(name, escapeText(text));
}

void DexamLoggerXmlGenRunBase::writeCommandAndResponse(const std::string& lengthName, const std::string& commandName,
                                                       uint32_t length, const char* command,
                                                       uint32_t maxResponseLength, const char* response) {
    writeUnsigned(lengthName, length);
    writeCString(commandName, command, length);
    writeUnsigned("maxResponseLength[in]", maxResponseLength);
    writeCString("response[out]", response, maxResponseLength);
}

void DexamLoggerXmlGenRunBase::writeNumberArray(const std::string& name, const uint32_t* values, uint32_t count,
                                                bool hex) {
    writeList(name, values, count, name.c_str(), [&](uint32_t v) {
        if (hex)
            writeHex("value", v, 8);
        else
            writeUnsigned("value", v);
    });
}

void DexamLoggerXmlGenRunBase::writeWideArray(const std::string& name, const uint64_t* values, uint32_t count,
                                              bool hex) {
    writeList(name, values, count, "int", [&](uint64_t v) {
        if (hex)
            writeHex("int", v, 16);
        else
            writeUnsigned("int", v);
    });
}

void DexamLoggerXmlGenRunBase::writeByteArray(const std::string& name, const uint8_t* values, uint64_t count,
                                              bool hex) {
    writeTag(name, true, true);
    if (values == nullptr) {
        writeNull(name);
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            if (hex)
                writeHex("value", values[i], 2);
            else
                writeUnsigned("value", values[i]);
        }
    }
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeRegisterBytes(const std::string& name, const uint8_t (&bytes)[16]) {
    std::string text;
    for (int i = 15; i >= 0; --i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
        if (i % 4 == 0) text += ' ';
    }
    writeOneLine(name, text);
}

void DexamLoggerXmlGenRunBase::writeEndianness(const std::string& name, uint8_t value) {
    switch (value) {
    case 0: return writeText(name, "mono");
    case 1: return writeText(name, "LE");
    case 2: return writeText(name, "BE");
    default: return writeText(name, hexText(value, 8));
    }
}

// ---- addresses

void DexamLoggerXmlGenRunBase::writeAddress(const std::string& name, const veyapi::DexamLocation_t& address) {
    writeTag(name, true, true);
    writeUnsigned("spaceId", address.spaceId);
    std::string spaceName = "unknown memSpaceInfo";
    if (memorySpaceNames_ != nullptr) {
        auto it = memorySpaceNames_->find(address.spaceId);
        if (it != memorySpaceNames_->end() && !it->second.empty()) spaceName = it->second;
    }
    writeText("spaceName", spaceName);
    writeHex("addr", address.addr, 16);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeCompleteAddress(const std::string& name, const veyapi::DexamAddress_t& address) {
    writeTag(name, true, true);
    writeUnsigned("overlay", address.overlay);
    writeAddress("location", address.location);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeCompleteAddresses(const std::string& name,
                                                      const veyapi::DexamAddress_t* addresses, uint32_t count) {
    writeList(name, addresses, count, "pc", [&](const veyapi::DexamAddress_t& a) { writeCompleteAddress("pc", a); });
}

// ---- breakpoints

void DexamLoggerXmlGenRunBase::writeBptCondition(const std::string& name, const veyapi::DexamBptCondition_t& c) {
    writeTag(name, true, true);
    writeBptConditionOperator("conditionOperator", c.conditionOperator);
    writeUnsigned("comparisonValue", c.comparisonValue);
    writeUnsigned("threadID", c.threadID);
    writeUnsigned("ignoreCount", c.ignoreCount);
    writeUnsigned("bitwidth", c.bitwidth);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeBptRequest(const std::string& name, const veyapi::DexamBptRequest_t* r) {
    if (r == nullptr) return writeNull(name);
    writeTag(name, true, true);
    writeCompleteAddress("address", r->address);
    writeUnsigned("sizeOfAddressRange", r->sizeOfAddressRange);
    writeUnsigned("enabled", r->enabled);
    writeField("conditions", r->conditions);
    writeFlag("useFormalCondition", r->useFormalCondition != 0);
    writeBptCondition("formalCondition", r->formalCondition);
    writeBptType("type", r->type);
    writeUnsigned("regNumber", r->regNumber);
    writeUnsigned("temporary", r->temporary);
    writeBptTriggerFlags("triggerType", r->triggerType);
    writeFlag("continueExecution", r->continueExecution != 0);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeBptDescription(const std::string& name, const veyapi::DexamBptDescription_t& d) {
    writeTag(name, true, true);
    writeUnsigned("bptNumber", d.bptNumber);
    writeBptRequest("bptInfo", &d.bptInfo);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeBptList(const std::string& name, const veyapi::DexamBptDescription_t* list,
                                            uint32_t count) {
    writeList(name, list, count, "breakpoints",
              [&](const veyapi::DexamBptDescription_t& d) { writeBptDescription("breakpoints", d); });
}

// ---- execution, exceptions, reset

void DexamLoggerXmlGenRunBase::writeExecModeRef(const std::string& name, const uint32_t* mode) {
    if (mode == nullptr) return writeNull(name);
    writeExecMode(name, *mode);
}

void DexamLoggerXmlGenRunBase::writeExecModeInfo(const std::string& name, const veyapi::DexamExecMode_t& mode) {
    writeTag(name, true, true);
    writeExecMode("number", mode.number);
    writeField("name", mode.name);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeExecModes(const std::string& name, const veyapi::DexamExecMode_t* modes,
                                              uint32_t count) {
    writeList(name, modes, count, "execMode",
              [&](const veyapi::DexamExecMode_t& m) { writeExecModeInfo("execMode", m); });
}

void DexamLoggerXmlGenRunBase::writeExceptionInfo(const std::string& name, const veyapi::DexamExceptionInfo_t& e) {
    writeTag(name, true, true);
    writeUnsigned("number", e.number);
    writeField("name", e.name);
    writeAddress("vector", e.vector);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeExceptions(const std::string& name, const veyapi::DexamExceptionInfo_t* list,
                                               uint32_t count) {
    writeList(name, list, count, "exception",
              [&](const veyapi::DexamExceptionInfo_t& e) { writeExceptionInfo("exception", e); });
}

void DexamLoggerXmlGenRunBase::writeResetLevelInfo(const std::string& name, const veyapi::DexamResetLevel_t& level) {
    writeTag(name, true, true);
    writeUnsigned("number", level.number);
    writeField("name", level.name);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeResetLevels(const std::string& name, const veyapi::DexamResetLevel_t* levels,
                                                uint32_t count) {
    writeList(name, levels, count, "resetLevel",
              [&](const veyapi::DexamResetLevel_t& l) { writeResetLevelInfo("resetLevel", l); });
}

// ---- target

void DexamLoggerXmlGenRunBase::writeTargetFeatures(const std::string& name, const veyapi::DexamTargetFeatures_t* f) {
    if (f == nullptr) return writeNull(name);
    writeTag(name, true, true);
    writeField("targetName", f->targetName);
    writeField("targetVersion", f->targetVersion);
    writeUnsigned("nrBreakpointsAvailable", f->nrBreakpointsAvailable);
    writeUnsigned("fOverlaySupportAvailable", f->fOverlaySupportAvailable);
    writeUnsigned("fProfilingAvailable", f->fProfilingAvailable);
    writeUnsigned("nrResetLevels", f->nrResetLevels);
    writeUnsigned("nrExecModes", f->nrExecModes);
    writeUnsigned("nrExceptions", f->nrExceptions);
    writeUnsigned("nrMemSpaces", f->nrMemSpaces);
    writeUnsigned("nrRegisterGroups", f->nrRegisterGroups);
    writeUnsigned("nrPipeStages", f->nrPipeStages);
    writeUnsigned("nPCRegNum", f->nPCRegNum);
    writeBptFeatures("handledBreakpoints", f->handledBreakpoints);
    writeUnsigned("nrOfHWThreads", f->nrOfHWThreads);
    writeFlag("nExtendedTargetFeaturesRegNumValid", f->nExtendedTargetFeaturesRegNumValid != 0);
    writeUnsigned("nExtendedTargetFeaturesRegNum", f->nExtendedTargetFeaturesRegNum);
    writeField("canonicalRegisterDescription", f->canonicalRegisterDescription);
    writeField("canonicalMemoryDescription", f->canonicalMemoryDescription);
    writeUnsigned("canCompleteMultipleInstructionsPerCycle", f->canCompleteMultipleInstructionsPerCycle);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeTargetInfo(const std::string& name, const veyapi::DexamTargetInfo_t& i) {
    writeTag(name, true, true);
    writeUnsigned("id", i.id);
    writeField("targetName", i.targetName);
    writeField("instanceName", i.instanceName);
    writeField("version", i.version);
    writeField("description", i.description);
    writeField("componentType", i.componentType);
    writeUnsigned("numberOfParameters", i.numberOfParameters);
    writeFlag("executesSoftware", i.executesSoftware != 0);
    writeUnsigned("isHardwareModel", i.isHardwareModel);
    writeField("systemName", i.systemName);
    writeUnsigned("systemID", i.systemID);
    writeField("systemDescription", i.systemDescription);
    writeFlag("canRunInBackground", i.canRunInBackground != 0);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeTargetInfoRef(const std::string& name, const veyapi::DexamTargetInfo_t* info) {
    if (info == nullptr) return writeNull(name);
    writeTargetInfo(name, *info);
}

void DexamLoggerXmlGenRunBase::writeLoadedApplications(const std::string& name, const char* const* files,
                                                       uint32_t count) {
    writeList(name, files, count, "filename", [&](const char* file) { writeCString("filename", file); });
}

// ---- parameters and factory errors

void DexamLoggerXmlGenRunBase::writeParameterInfo(const std::string& name, const veyapi::DexamParameterInfo_t& p) {
    writeTag(name, true, true);
    writeUnsigned("id", p.id);
    writeField("name", p.name);
    writeValueDataType("dataType", p.dataType);
    writeField("description", p.description);
    writeUnsigned("isRunTime", p.isRunTime);
    writeUnsigned("minValue", static_cast<uint64_t>(p.minValue));
    writeUnsigned("maxValue", static_cast<uint64_t>(p.maxValue));
    writeUnsigned("defaultValue", static_cast<uint64_t>(p.defaultValue));
    writeField("defaultString", p.defaultString);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeParameterInfos(const std::string& name, const veyapi::DexamParameterInfo_t* infos,
                                                   uint32_t count) {
    writeList(name, infos, count, "param",
              [&](const veyapi::DexamParameterInfo_t& p) { writeParameterInfo(fieldName(p.name), p); });
}

void DexamLoggerXmlGenRunBase::writeParameterInfoRef(const std::string& name, const veyapi::DexamParameterInfo_t* p) {
    if (p == nullptr) return writeNull(name);
    writeParameterInfo(name, *p);
}

void DexamLoggerXmlGenRunBase::writeParameterValue(const std::string& name, const veyapi::DexamParameterValue_t& v) {
    writeTag(name, true, true);
    writeUnsigned("parameterID", v.parameterID);
    writeValueDataType("dataType", v.dataType);
    writeUnsigned("intValue", static_cast<uint64_t>(v.intValue));
    writeField("stringValue", v.stringValue);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeParameterValues(const std::string& name,
                                                    const veyapi::DexamParameterValue_t* values, uint32_t count) {
    writeList(name, values, count, "parameterValue",
              [&](const veyapi::DexamParameterValue_t& v) { writeParameterValue("parameterValue", v); });
}

void DexamLoggerXmlGenRunBase::writeFactoryErrorMessage(const std::string& name,
                                                        const veyapi::DexamFactoryErrorMessage_t& m) {
    writeTag(name, true, true);
    writeFactoryErrorCode("errorCode", m.errorCode);
    writeUnsigned("erroneousParameterId", m.erroneousParameterId);
    writeField("message", m.message);
    writeFactorySeverity("severity", m.severity);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeFactoryErrorMessageRef(const std::string& name,
                                                           const veyapi::DexamFactoryErrorMessage_t* m) {
    if (m == nullptr) return writeNull(name);
    writeFactoryErrorMessage(name, *m);
}

// ---- memory and caches

void DexamLoggerXmlGenRunBase::writeMemSpaceInfo(const veyapi::DexamMemSpaceInfo_t& s) {
    const std::string name = fieldName(s.memSpaceName);
    writeTag(name, true, true);
    writeField("description", s.description);
    writeUnsigned("memSpaceId", s.memSpaceId);
    writeUnsigned("bitsPerMau", s.bitsPerMau);
    writeHex("maxAddress", s.maxAddress, 16);
    writeUnsigned("nrMemBlocks", s.nrMemBlocks);
    writeUnsigned("isProgramMemory", s.isProgramMemory);
    writeUnsigned("minAddress", s.minAddress);
    writeFlag("isVirtualMemory", s.isVirtualMemory != 0);
    writeFlag("isCache", s.isCache != 0);
    writeEndianness("endianness", s.endianness);
    writeUnsigned("invariance", s.invariance);
    writeUnsigned("dwarfMemSpaceId", s.dwarfMemSpaceId);
    writeUnsigned("canonicalMemoryNumber", s.canonicalMemoryNumber);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeMemSpaces(const std::string& name, const veyapi::DexamMemSpaceInfo_t* spaces,
                                              uint32_t count) {
    writeList(name, spaces, count, "memSpaceInfo", [&](const veyapi::DexamMemSpaceInfo_t& s) { writeMemSpaceInfo(s); });
}

void DexamLoggerXmlGenRunBase::writeMemBlockInfo(const veyapi::DexamMemBlockInfo_t& b) {
    const std::string name = fieldName(b.name);
    writeTag(name, true, true);
    writeField("description", b.description);
    writeUnsigned("id", b.id);
    writeUnsigned("parentID", b.parentID);
    writeHex("startAddr", b.startAddr, 16);
    writeHex("endAddr", b.endAddr, 16);
    writeUnsigned("cyclesToAccess", b.cyclesToAccess);
    writeMemReadWrite("readWrite", b.readWrite);
    writeNumberArray("supportedMultiplesOfMAU", b.supportedMultiplesOfMAU, veyapi::kDexamMauSizes, false);
    writeEndianness("endianness", b.endianness);
    writeUnsigned("invariance", b.invariance);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeMemBlocks(const std::string& name, const veyapi::DexamMemBlockInfo_t* blocks,
                                              uint32_t count) {
    writeList(name, blocks, count, "memBlockInfo", [&](const veyapi::DexamMemBlockInfo_t& b) { writeMemBlockInfo(b); });
}

void DexamLoggerXmlGenRunBase::writeOverlays(const std::string& name, const uint32_t* overlays, uint32_t count) {
    writeList(name, overlays, count, "overlayId", [&](uint32_t id) { writeUnsigned("overlayId", id); });
}

void DexamLoggerXmlGenRunBase::writeCacheInfo(const std::string& name, const uint32_t* sets, const uint32_t* ways,
                                              const uint32_t* lineSize) {
    if (sets == nullptr && ways == nullptr && lineSize == nullptr) return writeNull(name);
    writeTag(name, true, true);
    writeUnsignedRef("cacheLineSize", lineSize);
    writeUnsignedRef("sets", sets);
    writeUnsignedRef("associativity", ways);
    writeTag(name, false, true);
}

// ---- registers and pipeline

void DexamLoggerXmlGenRunBase::writeRegister(const std::string& name, const veyapi::DexamRegValue_t& v) {
    std::string element = name;
    if (registerNames_ != nullptr) {
        auto it = registerNames_->find(v.regNumber);
        if (it != registerNames_->end() && !it->second.empty()) element = it->second;
    }
    writeTag(element, true, true);
    writeUnsigned("regNumber", v.regNumber);
    writeRegisterBytes("bytes", v.bytes);
    writeUnsigned("offset128", v.offset128);
    writeFlag("isUndefined", v.isUndefined != 0);
    writeRegAccessAttribute("attribute", v.attribute);
    writeTag(element, false, true);
}

void DexamLoggerXmlGenRunBase::writeRegisters(const std::string& name, const veyapi::DexamRegValue_t* values,
                                              uint32_t count) {
    writeList(name, values, count, "reg", [&](const veyapi::DexamRegValue_t& v) { writeRegister("reg", v); });
}

void DexamLoggerXmlGenRunBase::writeRegDetails(const std::string& name, const veyapi::DexamRegDetails_t& d) {
    writeTag(name, true, true);
    writeRegType("type", d.type);
    writeUnsigned("count", d.count);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeRegSymbols(const std::string& name, const veyapi::DexamRegSymbols_t& s) {
    writeTag(name, true, true);
    writeUnsigned("numSymbols", s.numSymbols);
    if (s.symbols == nullptr) writeNull("Symbols");
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeRegInfo(const veyapi::DexamRegInfo_t& r) {
    const std::string name = fieldName(r.name);
    writeTag(name, true, true);
    writeField("description", r.description);
    writeUnsigned("regNumber", r.regNumber);
    writeUnsigned("bitsWide", r.bitsWide);
    writeUnsigned("hasSideEffects", r.hasSideEffects);
    writeRegDetails("details", r.details);
    writeRegDisplay("display", r.display);
    if (r.display == veyapi::DEXAM_REGTYPE_SYMBOL)
        writeRegSymbols("symbols", r.symbols);
    else
        writeText("symbols", "Register is not of type DEXAM_REGTYPE_SYMBOL");
    writeField("fpFormat", r.fpFormat);
    writeUnsigned("lsbOffset", r.lsbOffset);
    writeUnsigned("dwarfIndex", r.dwarfIndex);
    writeFlag("isProfiled", r.isProfiled != 0);
    writeFlag("isPipeStageField", r.isPipeStageField != 0);
    writeUnsigned("threadID", r.threadID);
    writeRegAccessAttribute("attribute", r.attribute);
    writeUnsigned("canonicalRegisterNumber", r.canonicalRegisterNumber);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeRegInfos(const std::string& name, const veyapi::DexamRegInfo_t* infos,
                                             uint32_t count) {
    writeList(name, infos, count, "regInfo", [&](const veyapi::DexamRegInfo_t& r) { writeRegInfo(r); });
}

void DexamLoggerXmlGenRunBase::writeRegGroup(const veyapi::DexamRegGroup_t& g) {
    const std::string name = fieldName(g.name);
    writeTag(name, true, true);
    writeUnsigned("groupID", g.groupID);
    writeField("description", g.description);
    writeUnsigned("numRegsInGroup", g.numRegsInGroup);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writeRegGroups(const std::string& name, const veyapi::DexamRegGroup_t* groups,
                                              uint32_t count) {
    writeList(name, groups, count, "regGroup", [&](const veyapi::DexamRegGroup_t& g) { writeRegGroup(g); });
}

void DexamLoggerXmlGenRunBase::writePipeStage(const std::string& name, const veyapi::DexamPipeStage_t& s) {
    writeTag(name, true, true);
    writeUnsigned("id", s.id);
    writeField("name", s.name);
    writeUnsigned("contentInfoRegisterId", s.contentInfoRegisterId);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writePipeStages(const std::string& name, const veyapi::DexamPipeStage_t* stages,
                                               uint32_t count) {
    writeList(name, stages, count, "pipeStages",
              [&](const veyapi::DexamPipeStage_t& s) { writePipeStage("pipeStage", s); });
}

void DexamLoggerXmlGenRunBase::writePipeStageField(const std::string& name, uint32_t pipeStageId,
                                                   uint32_t registerId) {
    writeTag(name, true, true);
    writeUnsigned("pipeStageId", pipeStageId);
    writeUnsigned("registerId", registerId);
    writeTag(name, false, true);
}

void DexamLoggerXmlGenRunBase::writePipeStageFields(const std::string& name, uint32_t pipeStageId,
                                                    const uint32_t* registerIds, uint32_t count) {
    writeList(name, registerIds, count, "pipeStageFields",
              [&](uint32_t id) { writePipeStageField("pipeStageField", pipeStageId, id); });
}

// ---------------------------------------------------------------- enumerations

namespace {

std::string fallback(const char* message, uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%x", message, value);
    return text;
}

// Names of a flag word: prefix, "{" when more than one bit is set, the set
// bits' names, the bits above them shifted down in hexadecimal, "}".
std::string flagSetText(uint32_t flags, const char* prefix, const char* const* names, unsigned named) {
    if (flags == 0) return {};
    const bool several = __builtin_popcount(flags) > 1;
    std::string text = prefix;
    if (several) text += '{';
    bool first = true;
    for (unsigned bit = 0; bit < named; ++bit) {
        if ((flags & (1u << bit)) == 0) continue;
        if (!first) text += ", ";
        text += names[bit];
        first = false;
    }
    if (const uint32_t rest = flags >> named; rest != 0) {
        if (!first) text += ", ";
        text += fallback("0x", rest);
    }
    if (several) text += '}';
    return text;
}

}  // namespace

void DexamLoggerXmlGenRunBase::writeReturn(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 11 ? veyapi::dexamStatusName(v) : fallback("Invalid return type: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeValueDataType(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 3 ? veyapi::dexamParameterTypeName(v) : fallback("Invalid value data type: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeExecMode(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 5 ? veyapi::dexamExecModeName(v) : "Unknown execution mode: " + std::to_string(v));
}

void DexamLoggerXmlGenRunBase::writeExceptionAction(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 2 ? veyapi::dexamExceptionActionName(v) : fallback("Invalid exception action: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeBptType(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 5 || v == veyapi::DEXAM_BPT_USER_DEFINED ? veyapi::dexamBptTypeName(v)
                                                                      : fallback("Invalid bpt type: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeBptConditionOperator(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 10 ? veyapi::dexamBptConditionName(v)
                               : fallback("Invalid breakpoint condition operator: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeBptConfigure(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 1 ? veyapi::dexamBptConfigureName(v) : fallback("Invalid DexamBptConfigure value: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeMemReadWrite(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 2 ? veyapi::dexamMemReadWriteName(v) : fallback("Invalid mem read write: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeRegAccessAttribute(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 5 ? veyapi::dexamRegAttributeName(v) : fallback("Invalid reg access attribute: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeRegType(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 1 ? veyapi::dexamRegTypeName(v) : fallback("Invalid reg type: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeRegDisplay(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 9 ? veyapi::dexamRegDisplayName(v) : fallback("Invalid reg display: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeFactorySeverity(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 2 ? veyapi::dexamFactorySeverityName(v) : fallback("Invalid factory severity code: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeFactoryErrorCode(const std::string& name, uint32_t v) {
    writeOneLine(name, v <= 13 ? factoryErrorNames_[v] : fallback("Invalid factory error code: 0x", v));
}

void DexamLoggerXmlGenRunBase::writeBptFeatures(const std::string& name, uint32_t flags) {
    static const char* const kNames[] = {"PROGRAM", "MEMORY", "REGISTER", "INST_STEP", "PROGRAM_RANGE", "EXCEPTION"};
    writeText(name, flagSetText(flags, "DEXAM_TARGET_FEATURE_BPT_", kNames, 6));
}

void DexamLoggerXmlGenRunBase::writeBptTriggerFlags(const std::string& name, uint32_t flags) {
    static const char* const kNames[] = {"READ", "WRITE", "MODIFY"};
    writeText(name, flagSetText(flags, "DEXAM_BPT_TRIGGER_ON_", kNames, 3));
}

}  // namespace Dexam2Logger
