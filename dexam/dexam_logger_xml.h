// The XML writer of a Dexam call log: one file per logged target, one
// element per call. The file ends with the closing tags still due (a
// trailer) after every step, and the next step writes over them, so the log
// is a complete document whenever no call is in progress.
//
// The writer has no lock; its owner (the call logger) holds its own lock
// around every writer call.
#pragma once

#include "framework/dexam.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Dexam2Logger {

// Facts about the host that end up in the log; tests inject fixed ones.
struct DexamLogHost {
    std::function<uint64_t()> systemTime100ns;  // any epoch; only differences are written
    std::function<uint32_t()> processId;
    std::function<uint64_t()> threadId;
    std::function<std::string()> hostName;     // empty when it cannot be obtained
    std::function<std::string()> localTime;    // "%Y-%m-%d %H:%M:%S"

    static DexamLogHost system();
};

// Element names keep ASCII letters, "_", "-", "." and digits that are not
// the first byte; every other byte becomes "_", an empty name "emptyIdent".
std::string filterElementName(std::string_view name);
// Printable ASCII as itself (the five XML specials as entities); every other
// byte as \xNN.
std::string escapeText(std::string_view text);

using IdNames = std::map<uint32_t, std::string>;

class DexamLoggerXmlGenBase {
public:
    DexamLoggerXmlGenBase(std::string baseName, std::string versionText, DexamLogHost host);
    virtual ~DexamLoggerXmlGenBase();
    DexamLoggerXmlGenBase(const DexamLoggerXmlGenBase&) = delete;
    DexamLoggerXmlGenBase& operator=(const DexamLoggerXmlGenBase&) = delete;

    virtual void setKeepClosed(bool keepClosed);
    virtual void openLog();
    virtual void closeLog();
    virtual void writeTrailer(bool root, const std::string& name);
    virtual void prepareCall(const std::string& name);
    virtual std::string endCall(uint32_t callNumber, const std::string& name);
    virtual void writeElapsedTime(const std::string& name, bool asElement);
    virtual void writeTag(const std::string& name, bool open, bool lineEnd);
    virtual void writeCallHead(const std::string& name);
    virtual void writeEndTag(const std::string& name);
    virtual void writeIndent(bool startTag);
    virtual void writeNull(const std::string& name);
    virtual void writePointer(const std::string& name, uint64_t value);
    virtual void nextCallNumber() { ++callCounter_; }
    virtual uint32_t currentCallNumber() const { return callCounter_; }

    // The log file's name: the filtered base name, "-", the process id, ".xml".
    const std::string& fileName() const { return fileName_; }

protected:
    void write(std::string_view text);
    void writeAttribute(std::string_view name, std::string_view value);
    void writeComment(const std::string& text);
    void seekToTrailer();
    void flush();
    std::string callerThread() const { return std::to_string(host_.threadId()); }
    std::string rootTrailer() const { return "</" + rootName_ + ">\n"; }

    std::string baseName_;
    std::string versionText_;
    DexamLogHost host_;
    std::string rootName_;
    std::string fileName_;
    std::string lastTrailer_;
    bool keepClosed_ = true;
    uint64_t trailerPos_ = 0;
    // Length of the call's own end tag at the start of the last trailer; 0 for the root's.
    std::size_t callTrailerLength_ = 0;
    uint32_t callCounter_ = 0;
    uint32_t depth_ = 0;
    std::string currentCall_;
    bool callOpen_ = false;
    uint64_t startTime_ = 0;

private:
    int fd_ = -1;
    // The file name this log holds among the process's open logs.
    std::string claimedFile_;
    // Text not yet on disk and the file offset at which it goes.
    std::string pending_;
    uint64_t pendingPos_ = 0;
    uint64_t fileEnd_ = 0;
};

class DexamLoggerXmlGenRunBase : public DexamLoggerXmlGenBase {
public:
    DexamLoggerXmlGenRunBase(std::string baseName, std::string versionText, DexamLogHost host);

    // The logger owns the maps and outlives the writer.
    void setNameMaps(const IdNames* memorySpaceNames, const IdNames* registerNames) {
        memorySpaceNames_ = memorySpaceNames;
        registerNames_ = registerNames;
    }

    void writeCallHead(const std::string& name) override { writeCallHead(name, 0); }
    virtual void writeCallHead(const std::string& name, uint64_t disassemblerAddress);
    virtual uint32_t beginCall(const std::string& name);

    // ---- plain values
    void writeUnsigned(const std::string& name, uint64_t value);
    void writeUnsignedRef(const std::string& name, const uint32_t* value);
    void writeUnsignedRef(const std::string& name, const uint64_t* value);
    void writeHex(const std::string& name, uint64_t value, int digits);
    void writeFlag(const std::string& name, bool value);
    void writeFlagRef(const std::string& name, const uint8_t* value);
    void writeFlagArray(const std::string& name, const uint8_t* values, uint32_t count);
    void writeCharArray(const std::string& name, const char* values, uint32_t count);
    void writeCString(const std::string& name, const char* text);
    // At most maxLength bytes of a text that need not end in a zero byte.
    void writeCString(const std::string& name, const char* text, uint64_t maxLength);
    void writeText(const std::string& name, std::string_view text);
    // A command of a given length and its response buffer, as bypass-style calls pass them.
    void writeCommandAndResponse(const std::string& lengthName, const std::string& commandName, uint32_t length,
                                 const char* command, uint32_t maxResponseLength, const char* response);
    void writeNumberArray(const std::string& name, const uint32_t* values, uint32_t count, bool hex);
    void writeWideArray(const std::string& name, const uint64_t* values, uint32_t count, bool hex);
    void writeByteArray(const std::string& name, const uint8_t* values, uint64_t count, bool hex);
    void writeRegisterBytes(const std::string& name, const uint8_t (&bytes)[16]);
    void writeEndianness(const std::string& name, uint8_t value);

    // ---- addresses
    void writeAddress(const std::string& name, const veyapi::DexamLocation_t& address);
    void writeCompleteAddress(const std::string& name, const veyapi::DexamAddress_t& address);
    void writeCompleteAddresses(const std::string& name, const veyapi::DexamAddress_t* addresses, uint32_t count);

    // ---- breakpoints
    void writeBptCondition(const std::string& name, const veyapi::DexamBptCondition_t& condition);
    void writeBptRequest(const std::string& name, const veyapi::DexamBptRequest_t* request);
    void writeBptDescription(const std::string& name, const veyapi::DexamBptDescription_t& description);
    void writeBptList(const std::string& name, const veyapi::DexamBptDescription_t* list, uint32_t count);

    // ---- execution, exceptions, reset
    void writeExecModeRef(const std::string& name, const uint32_t* mode);
    void writeExecModeInfo(const std::string& name, const veyapi::DexamExecMode_t& mode);
    void writeExecModes(const std::string& name, const veyapi::DexamExecMode_t* modes, uint32_t count);
    void writeExceptionInfo(const std::string& name, const veyapi::DexamExceptionInfo_t& exception);
    void writeExceptions(const std::string& name, const veyapi::DexamExceptionInfo_t* exceptions, uint32_t count);
    void writeResetLevelInfo(const std::string& name, const veyapi::DexamResetLevel_t& level);
    void writeResetLevels(const std::string& name, const veyapi::DexamResetLevel_t* levels, uint32_t count);

    // ---- target
    void writeTargetFeatures(const std::string& name, const veyapi::DexamTargetFeatures_t* features);
    void writeTargetInfo(const std::string& name, const veyapi::DexamTargetInfo_t& info);
    void writeTargetInfoRef(const std::string& name, const veyapi::DexamTargetInfo_t* info);
    void writeLoadedApplications(const std::string& name, const char* const* files, uint32_t count);

    // ---- parameters and factory errors
    void writeParameterInfo(const std::string& name, const veyapi::DexamParameterInfo_t& info);
    void writeParameterInfos(const std::string& name, const veyapi::DexamParameterInfo_t* infos, uint32_t count);
    void writeParameterInfoRef(const std::string& name, const veyapi::DexamParameterInfo_t* info);
    void writeParameterValue(const std::string& name, const veyapi::DexamParameterValue_t& value);
    void writeParameterValues(const std::string& name, const veyapi::DexamParameterValue_t* values, uint32_t count);
    void writeFactoryErrorMessage(const std::string& name, const veyapi::DexamFactoryErrorMessage_t& message);
    void writeFactoryErrorMessageRef(const std::string& name, const veyapi::DexamFactoryErrorMessage_t* message);

    // ---- memory and caches
    void writeMemSpaceInfo(const veyapi::DexamMemSpaceInfo_t& space);
    void writeMemSpaces(const std::string& name, const veyapi::DexamMemSpaceInfo_t* spaces, uint32_t count);
    void writeMemBlockInfo(const veyapi::DexamMemBlockInfo_t& block);
    void writeMemBlocks(const std::string& name, const veyapi::DexamMemBlockInfo_t* blocks, uint32_t count);
    void writeOverlays(const std::string& name, const uint32_t* overlays, uint32_t count);
    // The geometry a target reports for a cache; NULL when no place was given.
    void writeCacheInfo(const std::string& name, const uint32_t* sets, const uint32_t* ways, const uint32_t* lineSize);

    // ---- registers and pipeline
    void writeRegister(const std::string& name, const veyapi::DexamRegValue_t& value);
    void writeRegisters(const std::string& name, const veyapi::DexamRegValue_t* values, uint32_t count);
    void writeRegDetails(const std::string& name, const veyapi::DexamRegDetails_t& details);
    void writeRegSymbols(const std::string& name, const veyapi::DexamRegSymbols_t& symbols);
    void writeRegInfo(const veyapi::DexamRegInfo_t& info);
    void writeRegInfos(const std::string& name, const veyapi::DexamRegInfo_t* infos, uint32_t count);
    void writeRegGroup(const veyapi::DexamRegGroup_t& group);
    void writeRegGroups(const std::string& name, const veyapi::DexamRegGroup_t* groups, uint32_t count);
    void writePipeStage(const std::string& name, const veyapi::DexamPipeStage_t& stage);
    void writePipeStages(const std::string& name, const veyapi::DexamPipeStage_t* stages, uint32_t count);
    void writePipeStageField(const std::string& name, uint32_t pipeStageId, uint32_t registerId);
    // The fields of one pipe stage, given as their register numbers.
    void writePipeStageFields(const std::string& name, uint32_t pipeStageId, const uint32_t* registerIds,
                              uint32_t count);

    // ---- enumerations by name
    void writeReturn(const std::string& name, uint32_t status);
    void writeValueDataType(const std::string& name, uint32_t type);
    void writeExecMode(const std::string& name, uint32_t mode);
    void writeExceptionAction(const std::string& name, uint32_t action);
    void writeBptType(const std::string& name, uint32_t type);
    void writeBptConditionOperator(const std::string& name, uint32_t op);
    void writeBptConfigure(const std::string& name, uint32_t value);
    void writeMemReadWrite(const std::string& name, uint32_t access);
    void writeRegAccessAttribute(const std::string& name, uint32_t attribute);
    void writeRegType(const std::string& name, uint32_t type);
    void writeRegDisplay(const std::string& name, uint32_t display);
    void writeFactorySeverity(const std::string& name, uint32_t severity);
    void writeFactoryErrorCode(const std::string& name, uint32_t code);
    void writeBptFeatures(const std::string& name, uint32_t flags);
    void writeBptTriggerFlags(const std::string& name, uint32_t flags);

    // A one-line value with content written as it is (already escaped or plain ASCII).
    void writeOneLine(const std::string& name, std::string_view content);

private:
    // Record text fields are read up to their first zero byte, never past the field.
    template <std::size_t N>
    void writeField(const std::string& name, const char (&field)[N]) {
        writeCString(name, field, N);
    }
    template <class T, class Entry>
    void writeList(const std::string& name, const T* entries, uint32_t count, const char* nullName, Entry entry);

    const IdNames* memorySpaceNames_ = nullptr;
    const IdNames* registerNames_ = nullptr;
    std::string factoryErrorNames_[14];
};

class Dexam2LoggerXmlGenRun : public DexamLoggerXmlGenRunBase {
public:
    explicit Dexam2LoggerXmlGenRun(std::string baseName, DexamLogHost host = DexamLogHost::system())
        : DexamLoggerXmlGenRunBase(std::move(baseName), "Dexam 2.0", std::move(host)) {}
};

}  // namespace Dexam2Logger
