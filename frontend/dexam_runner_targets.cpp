// Target selection and connection, the target callbacks, loading, start
// addresses, breakpoints and memory dumps.
#include "frontend/dexam_runner.h"

#include "dexam/dexam_logger.h"

#include "framework/glob_match.h"
#include "framework/value_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <unistd.h>
#include <vector>

using namespace veyapi;

namespace {

void errorText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void errorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

std::string addressText(uint64_t address) { return kestel::formatUnsigned64(address, "0x%llX"); }

// The selector's glob match; a malformed pattern is reported once by the caller.
bool globMatches(const std::string& pattern, const std::string& text) { return kestel::GlobStyleMatch(pattern, text); }

const char* const kStatusNames[] = {"OK",          "GeneralError",        "UnknownCommand", "IllegalArgument",
                                    "CmdNotSupported", "ArgNotSupported", "InsufficientResources",
                                    "TargetNotResponding", "TargetBusy", "BufferSize", "SecurityViolation",
                                    "PermissionDenied"};

}  // namespace

void reportDexamFailure(Dexam* dexam, const char* call, DexamReturn_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    std::fprintf(stderr, ":\n%s() returned ", call);
    if (status <= 11)
        std::fprintf(stderr, "Dexam status '%s'.\n", kStatusNames[status]);
    else
        std::fprintf(stderr, "unknown Dexam status code '%u'.\n", static_cast<unsigned>(status));
    if (dexam != nullptr) {
        char text[kDexamTextSize] = {};
        uint32_t length = 0;
        if (dexam->DexamXfaceGetError(kDexamTextSize - 1, &length, text) == DEXAM_STATUS_OK && length > 0) {
            text[kDexamTextSize - 1] = 0;
            std::fprintf(stderr, "Error message returned by DexamXfaceGetError:\n%s\n", text);
        }
    }
    std::fflush(stderr);
}

// ---------------------------------------------------------------- target list

bool DexamRunner::collectTargetInfos() {
    const bool trace = settings_.dexamTrace;
    if (trace) std::printf("Collecting Dexam target infos\n");
    constexpr uint32_t kBlock = 500;
    // Gives the room back: blocks are read into fresh, zeroed room only.
    decltype(targets_)().swap(targets_);
    for (;;) {
        const std::size_t have = targets_.size();
        targets_.resize(have + kBlock);
        uint32_t actual = 0;
        if (trace) std::printf("Calling DexamSimulation::GetTargetInfos()\n");
        const DexamReturn_t status =
            simulation_->GetTargetInfos(static_cast<uint32_t>(have), kBlock, targets_.data() + have, &actual);
        if (trace) std::printf("Actual number of targets = %d\n", static_cast<int>(actual));
        // A list that is a whole number of blocks long ends with a block
        // that starts past its end, which the simulation refuses as such.
        if (have > 0 && actual == 0 && status == DEXAM_STATUS_IllegalArgument) {
            targets_.resize(have);
            break;
        }
        if (status != DEXAM_STATUS_OK) {
            targets_.resize(have);
            errorText("Error: GetTargetInfos() failed: status != DEXAM_STATUS_OK\n");
            return false;
        }
        targets_.resize(have + std::min(actual, kBlock));
        if (actual != kBlock) break;
    }
    if (targets_.empty()) {
        errorText(" Error: model has no Dexam target instances\n");
        return false;
    }
    return true;
}

void DexamRunner::buildCoreGroups() {
    if (softwareTargets_.empty())
        for (const DexamTargetInfo_t& t : targets_)
            if (t.executesSoftware) softwareTargets_.push_back(t.instanceName);
    if (coreGroups_.empty())
        for (const std::string& name : softwareTargets_) {
            const std::size_t dot = name.rfind('.');
            coreGroups_.insert(dot == std::string::npos ? name : name.substr(0, dot + 1));
        }
}

std::vector<std::string> DexamRunner::resolveCoreSelector(const std::string& selector) {
    buildCoreGroups();
    std::string pattern = selector;
    if (pattern.empty()) {
        if (coreGroups_.empty()) return {};
        pattern = *coreGroups_.begin() + "*";
    }
    std::vector<std::string> cores;
    for (const std::string& name : softwareTargets_)
        if (globMatches(pattern, name)) cores.push_back(name);
    return cores;
}

int DexamRunner::findTargetIndex(const std::string& selector) const {
    const std::size_t star = selector.find('*');
    const bool prefix = star != std::string::npos && star + 1 == selector.size();
    const std::string stem = prefix ? selector.substr(0, star) : selector;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const std::string name = targets_[i].instanceName;
        if (prefix && targets_[i].executesSoftware && name.compare(0, stem.size(), stem) == 0)
            return static_cast<int>(i);
        if (name == selector) return static_cast<int>(i);
    }
    return -1;
}

bool DexamRunner::selectTargets() {
    const RunnerSettings& s = settings_;
    if (s.dexamTrace) std::printf("Selecting Dexam targets to connect\n");
    buildCoreGroups();
    const std::size_t groups = coreGroups_.size();
    bool ok = true;
    auto fail = [&ok](const std::string& text) {
        errorText("%s", text.c_str());
        ok = false;
    };
    if (groups > 0 && selectedTarget_.empty()) selectedTarget_ = softwareTargets_.front();

    // Selectors are glob patterns matched against the software targets; one
    // that is malformed where the match reaches it is refused here, so the
    // later steps, which match the same names, never meet it.
    auto checkPattern = [&](const std::string& option, const std::string& selector) {
        try {
            (void)resolveCoreSelector(selector);
            return true;
        } catch (const std::exception&) {
            fail("--" + option + ": malformed instance selector '" + selector + "'\n");
            return false;
        }
    };

    if (s.disassemble) {
        if (groups >= 2)
            fail("--disassemble: model has multiple cores. Print disassembly is only supported for one core\n");
        else if (groups == 1 && s.loads.empty())
            fail("--disassemble: no application to disassemble\n");
        else if (groups == 0)
            fail("--disassemble: model has no core to print disassembly\n");
    }
    for (const auto& [selector, request] : s.loads) {
        const std::string name = request.isApplication ? "application" : "data";
        const std::string optionText = request.isApplication ? "-a INST=FILE" : "--data INST=FILE@[MemSpace:]ADDRESS";
        if (selector.empty()) {
            if (groups >= 2)
                fail("--" + name + ": model has multiple cores. To load " + name +
                     " into an instance use option '" + optionText + "'\n");
            else if (request.isApplication && groups == 0)
                fail("--application: model has no core to load applications\n");
        } else if (!checkPattern(name, selector)) {
        } else if (request.isApplication) {
            if (resolveCoreSelector(selector).empty())
                fail("--application: target instance '" + selector + "' for command line application '" +
                     request.file + "' cannot execute software\n");
        } else if (findTargetIndex(selector) < 0) {
            fail("--" + name + ": target instance '" + selector + "' for command line " + name + " '" +
                 request.file + "' not found\n");
        }
    }
    for (const auto& [selector, request] : s.dumps) {
        if (!selector.empty()) {
            if (checkPattern("dump", selector) && findTargetIndex(selector) < 0)
                fail("--dump: target instance '" + selector + "' not found\n");
        } else if (groups >= 2) {
            fail("--dump: model has multiple cores. Specify exact instance INST=SPEC to dump memory\n");
        }
    }
    struct CoreCheck {
        const char* option;
        const char* multiple;
        const char* none;
        const char* notSoftware;
    };
    auto checkCoreRequest = [&](const CoreCheck& c, const std::string& selector) {
        if (!selector.empty()) {
            if (!checkPattern(c.option, selector)) return;
            const int index = findTargetIndex(selector);
            if (index < 0)
                fail(std::string("--") + c.option + ": target instance '" + selector + "' not found\n");
            else if (!targets_[static_cast<std::size_t>(index)].executesSoftware)
                fail(std::string("--") + c.option + ": " + c.notSoftware + " '" + selector +
                     "' that cannot execute software\n");
        } else if (groups >= 2) {
            fail(c.multiple);
        } else if (groups == 0) {
            fail(c.none);
        }
    };
    static const CoreCheck kBreak = {
        "break",
        "--break: model has multiple cores. To set a breakpoint into a specific core instance use option "
        "'-b INST=ADDRESS'\n",
        "--break: model has no core to set breakpoint\n", "cannot set breakpoint to instance"};
    static const CoreCheck kStart = {
        "start",
        "--start: model has multiple cores. To set initial PC for a specific core instance use option "
        "'--start INST=ADDRESS'\n",
        "--start: model has no core to set breakpoint\n", "cannot set PC to instance"};
    for (const auto& request : s.breakpoints) checkCoreRequest(kBreak, request.first);
    for (const auto& request : s.starts) checkCoreRequest(kStart, request.first);
    if (!ok) {
        selectedTarget_.clear();
        return false;
    }
    if (selectedTarget_.empty()) selectedTarget_ = targets_.front().instanceName;
    if (s.dexamTrace) std::printf("Controlling Dexam instance is %s\n", selectedTarget_.c_str());
    return true;
}

bool DexamRunner::connectTargets() {
    const RunnerSettings& s = settings_;
    if (s.dexamTrace) std::printf("Connecting to Dexam targets\n");
    for (const DexamTargetInfo_t& t : targets_) {
        if (s.dexamTrace) std::printf("Connecting to %s / Instance %s\n", t.targetName, t.instanceName);
        Dexam* target = simulation_->GetTarget(t.id);
        if (target == nullptr) {
            errorText("Fatal Error: DexamSimulation::GetTarget() returned NULL pointer.\n");
            return false;
        }
        auto* dexam = static_cast<Dexam*>(target->ObtainInterface(kDexamInterfaceName, 0, nullptr));
        if (dexam == nullptr) {
            errorText("Fatal Error: CAInterface::ObtainInterface(\"veyapi.Dexam2\") did not return Dexam 2.0 "
                      "interface.");
            return false;
        }
        if (s.dexamLog) dexam = new Dexam2Logger::DexamLogger(dexam, std::string("Dexamlog-") + t.instanceName, "");
        DexamRunnerCallbackObj* callback = createTargetCallback(dexam, &t);
        DexamRunnerCallbackObj*& entry = callbackMap_[t.instanceName];
        delete entry;
        entry = callback;

        uint8_t enable[DEXAM_CB_Count] = {};
        if (!s.serverMode) enable[DEXAM_CB_AppliInput] = enable[DEXAM_CB_AppliOutput] = 1;
        enable[DEXAM_CB_String] = enable[DEXAM_CB_KillInterface] = 1;
        if (selectedTarget_ == t.instanceName) enable[DEXAM_CB_ModeChange] = 1;
        if (s.verbose && s.dexamTrace) enable[DEXAM_CB_Reset] = enable[DEXAM_CB_Bypass] = enable[DEXAM_CB_Refresh] = 1;
        if (s.dexamTrace) std::printf("Calling DexamXfaceAddCallback()\n");
        const DexamReturn_t status = dexam->DexamXfaceAddCallback(callback, enable);
        if (status != DEXAM_STATUS_OK && status != DEXAM_STATUS_CmdNotSupported) {
            errorText("Fatal Error: Unable to register callbacks: DexamXfaceAddCallback() returned error\n");
            return false;
        }
    }
    return true;
}

void DexamRunner::releaseTargets() {
    for (auto& [name, callback] : callbackMap_) delete callback;
    callbackMap_.clear();
    selectedTarget_.clear();
    softwareTargets_.clear();
    coreGroups_.clear();
    targets_.clear();
}

Dexam* DexamRunner::targetDexam(const std::string& instance) const {
    auto it = callbackMap_.find(instance);
    return it == callbackMap_.end() ? nullptr : it->second->dexam();
}

Dexam* DexamRunner::selectedTargetDexam() { return targetDexam(selectedTarget_); }

DexamRunnerCallbackObj* DexamRunner::createTargetCallback(Dexam* dexam, const DexamTargetInfo_t* target) {
    return new DexamRunnerCallbackObj(*this, dexam, target);
}

// ---------------------------------------------------------------- target callbacks

DexamRunnerCallbackObj::DexamRunnerCallbackObj(DexamRunner& runner, Dexam* dexam, const DexamTargetInfo_t* target)
    : runner_(runner), dexam_(dexam), target_(target) {
    registry_.RegisterInterface(kDexamCallbackObjInterfaceName, 0, this);
}

DexamRunnerCallbackObj::~DexamRunnerCallbackObj() {
    if (dexam_ == nullptr) return;
    if (runner_.settings().dexamTrace) std::printf("Removing Dexam callback from target %s\n", instance());
    dexam_->DexamXfaceRemoveCallback(this);
    delete dynamic_cast<Dexam2Logger::DexamLogger*>(dexam_);
}

void DexamRunnerCallbackObj::traceLine(const std::string& text) const {
    if (!runner_.settings().dexamTrace) return;
    std::printf("%s::%s%s", instance(), text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
}

void DexamRunnerCallbackObj::errorLine(const std::string& text) const {
    std::fflush(stdout);
    std::fprintf(stderr, "%s::Error: %s%s", instance(), text.c_str(),
                 !text.empty() && text.back() == '\n' ? "" : "\n");
    std::fflush(stderr);
}

void DexamRunnerCallbackObj::warningLine(const std::string& text) const {
    if (runner_.settings().quiet) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s::Warning: %s", instance(), text.c_str());
    if (text.empty() || text.back() != '\n') std::printf("\n");
    std::fflush(stderr);
}

bool DexamRunnerCallbackObj::writeOutput(uint32_t stream, const char* bytes, std::size_t length) const {
    std::FILE* out = stream == 2 ? stderr : stdout;
    if (runner_.settings().prefixTargetOutput) {
        std::printf("%s>", instance());
        std::fflush(stdout);
    }
    const std::size_t written = std::fwrite(bytes, 1, length, out);
    std::fflush(out);
    return written == length;
}

uint32_t DexamRunnerCallbackObj::appliOpen(const char* sFileName, const char* mode) {
    traceLine(std::string("appliOpen callback, file = '") + (sFileName ? sFileName : "") + "', mode = '" +
              (mode ? mode : "") + "'\n");
    return 0;
}

void DexamRunnerCallbackObj::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (actualCount != nullptr) *actualCount = 0;
    if (buffer == nullptr) return errorLine("appliInput callback: buffer is NULL\n");
    if (streamId != 0) return errorLine("appliInput callback: unsupported stream id " + std::to_string(streamId) + "\n");
    if (count == 0) return warningLine("appliInput callback: maxCount is 0\n");
    const bool quiet = runner_.settings().quiet;
    if (!quiet) {
        std::printf("\nTarget '%s' requests input (max %u characters)\n%s>", instance(), count, instance());
        std::fflush(stdout);
    }
    // Read without stdio buffering, one byte at a time, so that nothing
    // beyond the line is taken from the input and the wait can be woken.
    // The buffer holds count bytes of input: a target that asks for one
    // character gets one. A terminating zero goes after them only where
    // the buffer has room; the trace below never relies on it.
    runner_.setInputPending(true);
    std::size_t length = 0;
    bool endOfInput = false;
    int readError = 0;
    bool interrupted = false;
    while (length < count) {
        if (!runner_.waitConsoleInput()) {
            interrupted = true;
            break;
        }
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0) {
            endOfInput = true;
            break;
        }
        buffer[length++] = c;
        if (c == '\n') break;
    }
    if (length < count) buffer[length] = 0;
    runner_.setInputPending(false);
    // The target's console tells a read the run's end woke from an answer (an end of input among
    // them) by errno as this returns, whatever the reads and the lines printed before left there.
    struct ErrnoOnReturn {
        int value;
        ~ErrnoOnReturn() { errno = value; }
    } const answer{interrupted ? EINTR : 0};
    if (interrupted) return;
    if (length == 0) {
        if (!quiet) std::printf("\n");
        if (readError != 0)
            return errorLine(std::string("appliInput callback: error reading standard input stream: ") +
                             std::strerror(readError) + "\n");
        if (endOfInput) warningLine("appliInput callback: EOF detected\n");
    }
    if (actualCount != nullptr) *actualCount = static_cast<uint32_t>(length);
    traceLine("appliInput(0, " + std::to_string(count) + ", " + std::to_string(length) + ", " +
              std::string(buffer, length) + ")\n");
}

void DexamRunnerCallbackObj::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount,
                                         const char* buffer) {
    if (actualCount != nullptr) *actualCount = 0;
    if (buffer == nullptr) return errorLine("appliOutput callback: buffer is NULL");
    if (streamId != 1 && streamId != 2)
        return errorLine("appliOutput callback: unsupported stream id " + std::to_string(streamId) + "\n");
    const std::size_t length = strnlen(buffer, count);
    if (length > 0 && !writeOutput(streamId, buffer, length))
        errorLine("appliOutput callback: error writing to stream " + std::to_string(streamId) + "\n");
    if (actualCount != nullptr) *actualCount = static_cast<uint32_t>(length);
}

DexamReturn_t DexamRunnerCallbackObj::appliClose(uint32_t streamID) {
    traceLine("appliClose callback, stream id = " + std::to_string(static_cast<int32_t>(streamID)) + "\n");
    return DEXAM_STATUS_OK;
}

void DexamRunnerCallbackObj::doString(const char* stringArg) {
    traceLine("doString(): ");
    if (stringArg != nullptr && *stringArg != 0) writeOutput(1, stringArg, std::strlen(stringArg));
}

void DexamRunnerCallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber) {
    traceLine("modeChange callback: mode = " + std::to_string(newMode) + "(" + dexamExecModeName(newMode) +
              "), breakpoint number = " + std::to_string(bptNumber) + "\n");
    switch (newMode) {
    case DEXAM_EXECMODE_Run:
    case DEXAM_EXECMODE_HighLevelStep:
    case DEXAM_EXECMODE_RunUnconditionally:
        runner_.setSimulationRunning(true);
        stopMessagesSuppressed_ = false;
        return;
    case DEXAM_EXECMODE_Stop:
    case DEXAM_EXECMODE_Bpt:
    case DEXAM_EXECMODE_Error:
        break;
    default:
        return;
    }
    // The stopped event lets the main thread go on to release this object,
    // so it is signalled last, when nothing here is touched any more.
    DexamRunner& runner = runner_;
    // The target is known to be stopped before the main thread is woken, so
    // shutdown does not ask it to stop again.
    runner.noteSimulationStopping();
    if (!runner.settings().serverMode && !stopMessagesSuppressed_) {
        std::string reason;
        if (newMode == DEXAM_EXECMODE_Stop) {
            reason = "Simulation stopped";
        } else if (newMode == DEXAM_EXECMODE_Bpt) {
            reason = "Breakpoint was hit";
            const std::string name = runner.breakpointName(bptNumber);
            if (!name.empty()) reason += " at address " + name;
        } else {
            reason = "Execution error occurred";
        }
        runner.requestTermination(reason);
    }
    runner.setSimulationRunning(false);
}

void DexamRunnerCallbackObj::reset(uint32_t resetLevel) {
    traceLine("reset callback: reset level = " + std::to_string(resetLevel) + "\n");
}
void DexamRunnerCallbackObj::cycleTick() { traceLine("cycleTick callback\n"); }
void DexamRunnerCallbackObj::killInterface() { traceLine("killInterface callback\n"); }

DexamReturn_t DexamRunnerCallbackObj::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                             char*) {
    traceLine("bypass callback, commandLength = " + std::to_string(commandLength) + ", command = '" +
              (command ? command : "") + "', maxResponseLength = " + std::to_string(maxResponseLength) + "\n");
    return DEXAM_STATUS_CmdNotSupported;
}

DexamReturn_t DexamRunnerCallbackObj::lookupSymbol(uint32_t symbolLength, const char* symbol,
                                                   uint32_t maxResponseLength, char*) {
    traceLine("lookupSymbol callback, symbolLength = " + std::to_string(symbolLength) + ", symbol = '" +
              (symbol ? symbol : "") + "', maxResponseLength = " + std::to_string(maxResponseLength) + "\n");
    return DEXAM_STATUS_CmdNotSupported;
}

void DexamRunnerCallbackObj::refresh(uint32_t refreshReason) {
    traceLine("refresh callback, reason = " + dexamRefreshReasonText(refreshReason) + "\n");
}

// ---------------------------------------------------------------- loading

bool DexamRunner::loadRequests() {
    for (const auto& [selector, request] : settings_.loads)
        if (!(request.isApplication ? loadApplication(selector, request) : loadDataFile(selector, request)))
            return false;
    return true;
}

bool DexamRunner::loadApplication(const std::string& selector, const LoadRequest& request) {
    const bool trace = settings_.dexamTrace;
    const char* file = request.file.c_str();
    const std::vector<std::string> cores = resolveCoreSelector(selector);
    if (cores.empty()) {
        errorText("Failed to load application '%s' into instance '%s': core not found\n", file, selector.c_str());
        return false;
    }
    std::set<std::string> loadedParents;
    DexamRegValue_t pc{};
    for (const std::string& core : cores) {
        if (trace) std::printf("Loading application '%s' into instance '%s'\n", file, core.c_str());
        Dexam* dexam = targetDexam(core);
        if (dexam == nullptr) {
            errorText("Failed to load application '%s' into instance '%s': target not connected\n", file,
                      core.c_str());
            return false;
        }
        if (cores.size() >= 2) {
            DexamTargetFeatures_t features{};
            if (trace) std::printf("Calling DexamXfaceGetFeatures()\n");
            const DexamReturn_t status = dexam->DexamXfaceGetFeatures(&features);
            if (status != DEXAM_STATUS_OK) {
                reportDexamFailure(dexam, "DexamXfaceGetFeatures", status,
                                   "Failed to load application '%s' into instance '%s'", file, core.c_str());
                return false;
            }
            pc.regNumber = features.nPCRegNum;
        }
        const std::size_t dot = core.rfind('.');
        const std::string parent = dot == std::string::npos ? std::string() : core.substr(0, dot);
        if (dot != std::string::npos && loadedParents.count(parent) != 0) {
            if (trace) std::printf("Calling DexamRegWrite()\n");
            uint32_t actual = 0;
            const DexamReturn_t status = dexam->DexamRegWrite(1, &pc, &actual, 0);
            if (status != DEXAM_STATUS_OK || actual != 1) {
                reportDexamFailure(dexam, "DexamRegWrite", status, "Failed to set PC to instance '%s'", core.c_str());
                return false;
            }
            continue;
        }
        loadedParents.insert(parent);
        if (trace) std::printf("Calling DexamExecLoadApplication()\n");
        DexamReturn_t status = dexam->DexamExecLoadApplication(file, 1, trace ? 1 : 0, nullptr);
        const char* call = "DexamExecLoadApplication";
        if (status == DEXAM_STATUS_CmdNotSupported) {
            if (trace)
                std::printf("DexamExecLoadApplication() not supported by instance '%s', trying DexamXfaceBypass()\n",
                            core.c_str());
            const std::string command = "LoadApp:" + request.file;
            if (trace)
                std::printf("Calling DexamXfaceBypass(%u, %s, 0, 0)\n", static_cast<unsigned>(command.size()),
                            command.c_str());
            status = dexam->DexamXfaceBypass(static_cast<uint32_t>(command.size()), command.c_str(), 0, nullptr);
            call = "DexamXfaceBypass";
        }
        if (status != DEXAM_STATUS_OK) {
            reportDexamFailure(dexam, call, status, "Failed to load application '%s' into instance '%s'", file,
                               core.c_str());
            return false;
        }
        if (cores.size() >= 2) {
            if (trace) std::printf("Calling DexamRegRead()\n");
            uint32_t actual = 0;
            status = dexam->DexamRegRead(1, &pc, &actual, 0);
            if (status != DEXAM_STATUS_OK || actual != 1) {
                reportDexamFailure(dexam, "DexamRegRead", status, "Failed to get PC from instance '%s'", core.c_str());
                return false;
            }
        }
    }
    return true;
}

bool DexamRunner::readMemorySpaces(Dexam* dexam, const std::string& what, bool requireMemory,
                                   DexamTargetFeatures_t& features, std::vector<DexamMemSpaceInfo_t>& spaces) {
    const bool trace = settings_.dexamTrace;
    features = DexamTargetFeatures_t{};
    if (trace) std::printf("Calling DexamXfaceGetFeatures()\n");
    DexamReturn_t status = dexam->DexamXfaceGetFeatures(&features);
    if (status != DEXAM_STATUS_OK) {
        reportDexamFailure(dexam, "DexamXfaceGetFeatures", status, "%s", what.c_str());
        return false;
    }
    if (requireMemory && features.nrMemSpaces == 0) {
        errorText("%s: instance does not have any memory\n", what.c_str());
        return false;
    }
    spaces.assign(features.nrMemSpaces, DexamMemSpaceInfo_t{});
    if (spaces.empty()) return true;  // nothing to ask for
    uint32_t actual = 0;
    if (trace) std::printf("Calling DexamMemGetSpaces()\n");
    status = dexam->DexamMemGetSpaces(0, features.nrMemSpaces, &actual, spaces.data());
    if (status != DEXAM_STATUS_OK) {
        reportDexamFailure(dexam, "DexamMemGetSpaces", status, "%s", what.c_str());
        return false;
    }
    if (actual != features.nrMemSpaces) {
        errorText("%s: DexamMemGetSpaces() reported '%u' memory spaces while '%u' is expected \n", what.c_str(),
                  actual, features.nrMemSpaces);
        return false;
    }
    return true;
}

bool DexamRunner::findMemorySpace(Dexam* dexam, const std::string& text, const std::string& what,
                                  uint32_t& spaceId) {
    DexamTargetFeatures_t features{};
    std::vector<DexamMemSpaceInfo_t> spaces;
    if (!readMemorySpaces(dexam, what, true, features, spaces)) return false;
    if (text.empty()) {
        spaceId = 0;
        return true;
    }
    const char* end = nullptr;
    const int64_t number = kestel::parseNumber(text.c_str(), &end);
    const bool isNumber = end != nullptr && *end == 0;
    for (const DexamMemSpaceInfo_t& space : spaces)
        if (text == space.memSpaceName || (isNumber && static_cast<int64_t>(space.memSpaceId) == number)) {
            spaceId = space.memSpaceId;
            return true;
        }
    errorText("%s: memory space '%s' is not found\n", what.c_str(), text.c_str());
    return false;
}

bool DexamRunner::loadDataFile(const std::string& selector, const LoadRequest& request) {
    const bool trace = settings_.dexamTrace;
    const std::vector<std::string> cores = resolveCoreSelector(selector);
    const std::string instance = cores.empty() ? selector : cores.front();
    const char* file = request.file.c_str();
    const std::string what = "Failed to load data file '" + request.file + "' into instance '" + instance + "'";
    Dexam* dexam = targetDexam(instance);
    if (dexam == nullptr) {
        errorText("%s: target not found\n", what.c_str());
        return false;
    }
    uint32_t spaceId = 0;
    if (!findMemorySpace(dexam, request.memorySpace, what, spaceId)) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file, "rb"), &std::fclose);
    if (!in) {
        errorText("Cannot open file '%s' to load data into instance '%s'\n", file, instance.c_str());
        return false;
    }
    constexpr std::size_t kBlock = 4096;
    std::vector<uint8_t> data;
    uint8_t block[kBlock];
    for (;;) {
        const std::size_t got = std::fread(block, 1, kBlock, in.get());
        if (got < kBlock && std::ferror(in.get())) {
            errorText("Failed to load data file '%s' into instance '%s': error reading the file\n", file,
                      instance.c_str());
            return false;
        }
        data.insert(data.end(), block, block + got);
        if (got < kBlock) break;
    }
    // The whole block is checked against the memory map before a byte is
    // written (debugger reads change nothing), so a block that does not fit
    // leaves the memory as it was and the message names the first address
    // that is not mapped.
    for (std::size_t done = 0; done < data.size(); done += kBlock) {
        const uint32_t count = static_cast<uint32_t>(std::min(kBlock, data.size() - done));
        auto readable = [&](uint64_t from, uint32_t bytes) {
            uint32_t actual = 0;
            return dexam->DexamMemRead(DexamAddress_t{0, {spaceId, from}}, bytes, 1, block, &actual, 0) ==
                       DEXAM_STATUS_OK &&
                   actual == bytes;
        };
        if (readable(request.address + done, count)) continue;
        uint64_t missing = request.address + done;
        while (missing < request.address + done + count && readable(missing, 1)) ++missing;
        errorText("Failed to load data file '%s' into instance '%s': address 0x%llX is not mapped\n", file,
                  instance.c_str(), static_cast<unsigned long long>(missing));
        return false;
    }
    uint64_t address = request.address;
    for (std::size_t done = 0;; done += kBlock) {
        const std::size_t got = std::min(kBlock, data.size() - done);
        if (trace) std::printf("Calling DexamMemWrite()\n");
        uint32_t actual = 0;
        const DexamAddress_t at{0, {spaceId, address}};
        const DexamReturn_t status =
            dexam->DexamMemWrite(at, static_cast<uint32_t>(got), 1, data.data() + done, &actual, 0);
        if (status != DEXAM_STATUS_OK) {
            reportDexamFailure(dexam, "DexamMemWrite", status, "Failed to load image '%s' into instance '%s'", file,
                               instance.c_str());
            return false;
        }
        // A short write would leave the rest of the file at the wrong address.
        if (actual != got) {
            errorText("Failed to load image '%s' into instance '%s': %u of %u bytes written at 0x%llX\n", file,
                      instance.c_str(), actual, static_cast<unsigned>(got), static_cast<unsigned long long>(address));
            return false;
        }
        address += kBlock;
        if (got < kBlock) return true;
    }
}

bool DexamRunner::setStartAddresses() {
    for (const auto& [selector, address] : settings_.starts)
        if (!setProgramCounter(selector.empty() ? selectedTarget_ : selector, address)) return false;
    return true;
}

bool DexamRunner::setProgramCounter(const std::string& selector, uint64_t address) {
    const bool trace = settings_.dexamTrace;
    const std::vector<std::string> cores = resolveCoreSelector(selector);
    if (cores.empty()) {
        errorText("Failed to set PC to instance '%s': core not found\n", selector.c_str());
        return false;
    }
    const std::string text = addressText(address);
    for (const std::string& core : cores) {
        if (trace) std::printf("Setting PC at address '%s' into instance '%s'\n", text.c_str(), core.c_str());
        Dexam* dexam = targetDexam(core);
        const std::string what = "Failed to set PC '" + text + "' into instance '" + core + "'";
        if (dexam == nullptr) {
            errorText("%s: target not connected\n", what.c_str());
            return false;
        }
        DexamTargetFeatures_t features{};
        std::vector<DexamMemSpaceInfo_t> spaces;
        if (!readMemorySpaces(dexam, what, false, features, spaces)) return false;
        bool program = false;
        for (const DexamMemSpaceInfo_t& space : spaces) program = program || space.isProgramMemory != 0;
        if (!program) {
            errorText("%s: no program memory space is found\n", what.c_str());
            return false;
        }
        // The PC is written in its own width; an address it cannot hold is
        // refused rather than cut.
        uint32_t width = 32;
        std::vector<DexamRegInfo_t> regs;
        uint32_t total = 0;
        std::vector<DexamRegGroup_t> groups(features.nrRegisterGroups);
        if (!groups.empty() &&
            dexam->DexamRegGetGroups(0, features.nrRegisterGroups, &total, groups.data()) == DEXAM_STATUS_OK) {
            uint32_t count = 0;
            for (uint32_t g = 0; g < total && g < groups.size(); ++g) count += groups[g].numRegsInGroup;
            regs.resize(count);
            uint32_t got = 0;
            if (count > 0 && dexam->DexamRegGetMap(0xFFFFFFFFu, 0, count, &got, regs.data()) == DEXAM_STATUS_OK)
                for (uint32_t r = 0; r < got && r < regs.size(); ++r)
                    if (regs[r].regNumber == features.nPCRegNum && regs[r].bitsWide > 0 && regs[r].bitsWide <= 128)
                        width = regs[r].bitsWide;
        }
        if (width < 64 && (address >> width) != 0) {
            errorText("%s: the address does not fit the %u-bit program counter\n", what.c_str(), width);
            return false;
        }
        DexamRegValue_t pc{};
        pc.regNumber = features.nPCRegNum;
        for (unsigned i = 0; i < 8 && i * 8 < width; ++i) pc.bytes[i] = static_cast<uint8_t>(address >> (8 * i));
        if (trace) std::printf("Calling DexamRegWrite()\n");
        uint32_t actual = 0;
        const DexamReturn_t status = dexam->DexamRegWrite(1, &pc, &actual, 1);
        // The run must not start from a PC other than the one asked for.
        if (status != DEXAM_STATUS_OK || actual != 1) {
            reportDexamFailure(dexam, "DexamRegWrite", status, "Failed to set PC for instance '%s'", core.c_str());
            std::fflush(stdout);
            return false;
        }
    }
    return true;
}

bool DexamRunner::printDisassembly() {
    Dexam* dexam = selectedTargetDexam();
    static const char kCommand[] = "PrintDisassembly";
    if (dexam == nullptr || dexam->DexamXfaceBypass(sizeof kCommand, kCommand, 0, nullptr) != DEXAM_STATUS_OK) {
        errorText("Error: Could not print disassembly\n");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- dumps

bool DexamRunner::dumpMemory(const std::string& selector, const LoadRequest& request) {
    const bool trace = settings_.dexamTrace;
    std::vector<std::string> cores;
    try {
        cores = resolveCoreSelector(selector);
    } catch (const std::exception&) {
    }
    const std::string instance = cores.empty() ? selector : cores.front();
    const std::string what = "Failed to dump memory from instance '" + instance + "'";
    Dexam* dexam = targetDexam(instance);
    if (dexam == nullptr) {
        errorText("%s: target not found\n", what.c_str());
        return false;
    }
    uint32_t spaceId = 0;
    if (!findMemorySpace(dexam, request.memorySpace, what, spaceId)) return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(request.file.c_str(), "wb"), &std::fclose);
    if (!out) {
        errorText("Cannot open file '%s' to dump memory from instance '%s'\n", request.file.c_str(), instance.c_str());
        return false;
    }
    constexpr uint64_t kBlock = 4096;
    uint8_t block[kBlock];
    uint64_t dumped = 0;
    uint64_t address = request.address;
    while (dumped < request.size) {
        const uint32_t ask = static_cast<uint32_t>(std::min(kBlock, request.size - dumped));
        if (trace) std::printf("Calling DexamMemRead()\n");
        uint32_t actual = 0;
        const DexamAddress_t at{0, {spaceId, address}};
        const DexamReturn_t status = dexam->DexamMemRead(at, ask, 1, block, &actual, 0);
        if (status != DEXAM_STATUS_OK) {
            reportDexamFailure(dexam, "DexamMemRead", status, "%s", what.c_str());
            return false;
        }
        // A short read would misplace every later byte of the file, and an
        // empty one would never end the dump.
        if (actual != ask) {
            errorText("%s: DexamMemRead() read %u of %u bytes at 0x%llX\n", what.c_str(), actual, ask,
                      static_cast<unsigned long long>(address));
            return false;
        }
        if (std::fwrite(block, 1, actual, out.get()) != actual) {
            errorText("Failed to write memory dump to file '%s':\n", request.file.c_str());
            return false;
        }
        address += actual;
        dumped += actual;
    }
    if (std::fclose(out.release()) != 0) {
        errorText("Failed to write memory dump to file '%s':\n", request.file.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- breakpoints

std::string DexamRunner::breakpointName(uint32_t number) const {
    auto it = breakpointNames_.find(number);
    return it == breakpointNames_.end() ? std::string() : it->second;
}

bool DexamRunner::readStringRegister(Dexam* dexam, uint32_t regNumber, std::string& text) {
    text.clear();
    DexamRegValue_t value{};
    value.regNumber = regNumber;
    uint32_t actual = 0;
    if (dexam->DexamRegRead(1, &value, &actual, 0) != DEXAM_STATUS_OK) return false;
    while (actual == 1) {
        for (uint8_t byte : value.bytes) {
            if (byte == 0) return true;
            text.push_back(static_cast<char>(byte));
        }
        ++value.offset128;
        std::memset(value.bytes, 0, sizeof value.bytes);
        if (value.offset128 == 0) return false;  // the offset wrapped: no end in sight
        if (dexam->DexamRegRead(1, &value, &actual, 0) != DEXAM_STATUS_OK) return false;
    }
    return false;
}

bool DexamRunner::supportsThreadBreakpoints(Dexam* dexam, const DexamTargetFeatures_t& features) {
    if (!features.nExtendedTargetFeaturesRegNumValid) return false;
    std::string text;
    if (!readStringRegister(dexam, features.nExtendedTargetFeaturesRegNum, text)) return false;
    static const std::string kKey = "threadID=CONTEXTIDR";
    const std::size_t at = text.find(kKey);
    if (at == std::string::npos) return false;
    const bool startOk = at == 0 || text[at - 1] == ':';
    const std::size_t after = at + kKey.size();
    return startOk && (after == text.size() || text[after] == ':');
}

bool DexamRunner::setBreakpoints() {
    const bool trace = settings_.dexamTrace;
    for (const auto& [selector, request] : settings_.breakpoints) {
        // A selector with a final "*" names the target that selection found.
        std::string instance = selector.empty() ? selectedTarget_ : selector;
        if (!selector.empty()) {
            const int index = findTargetIndex(selector);
            if (index >= 0) instance = targets_[static_cast<std::size_t>(index)].instanceName;
        }
        const std::string name = addressText(request.address);
        const std::string what = "Failed to set breakpoint '" + name + "' into instance '" + instance + "'";
        if (trace) std::printf("Setting breakpoint at address '%s' into instance '%s'\n", name.c_str(), instance.c_str());
        Dexam* dexam = targetDexam(instance);
        if (dexam == nullptr) {
            errorText("%s: target not found\n", what.c_str());
            return false;
        }
        DexamTargetFeatures_t features{};
        std::vector<DexamMemSpaceInfo_t> spaces;
        if (!readMemorySpaces(dexam, what, false, features, spaces)) return false;
        const DexamMemSpaceInfo_t* program = nullptr;
        for (const DexamMemSpaceInfo_t& space : spaces)
            if (space.isProgramMemory) {
                program = &space;
                break;
            }
        if (program == nullptr) {
            errorText("%s: no program memory space is found\n", what.c_str());
            return false;
        }
        DexamBptRequest_t bpt{};
        bpt.address = DexamAddress_t{0, {program->memSpaceId, request.address}};
        bpt.enabled = 1;
        bpt.useFormalCondition = 1;
        if (request.threadIdGiven) {
            if (!supportsThreadBreakpoints(dexam, features)) {
                errorText("%s: per-thread breakpoints not supported by target\n", what.c_str());
                return false;
            }
            bpt.formalCondition.conditionOperator |= 0x80000000u;
            bpt.formalCondition.threadID = request.threadId;
        }
        uint32_t number = 0;
        if (trace) std::printf("Calling DexamBptSet()\n");
        const DexamReturn_t status = dexam->DexamBptSet(&bpt, &number);
        if (status != DEXAM_STATUS_OK) {
            reportDexamFailure(dexam, "DexamBptSet", status, "%s", what.c_str());
            return false;
        }
        breakpointNames_[number] = name;
        if (trace)
            std::printf("Breakpoint '%s' with id '%u' is set to instance '%s'\n", name.c_str(), number, instance.c_str());
    }
    return true;
}
