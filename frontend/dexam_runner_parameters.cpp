// Parameter descriptions, configuration files and command-line settings.
#include "frontend/dexam_runner.h"

#include "framework/value_conversion.h"
#include "frontend/parameter_listing.h"

#include <cctype>
#include <cstring>

using veyapi::DexamParameterInfo_t;
using veyapi::DexamParameterValue_t;

namespace {

constexpr uint32_t kBlock = 500;

// The line up to its comment: the first '#' outside a matched pair of quotes. A quote
// without its partner is an ordinary character, so a '#' after it still starts the comment.
std::string withoutComment(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '#') return line.substr(0, i);
        if (c != '"' && c != '\'') continue;
        const std::size_t close = line.find(c, i + 1);
        if (close != std::string::npos) i = close;
    }
    return line;
}

bool parseWholeNumber(const std::string& text, int64_t& value) {
    const char* end = nullptr;
    value = kestel::parseNumber(text.c_str(), &end, 0);
    return end != text.c_str() && *end == '\0';
}

}  // namespace

bool DexamRunner::collectParameterInfos() {
    const bool trace = settings_.dexamTrace;
    if (trace) std::printf("Collecting Dexam parameter infos\n");
    // Gives the room back: blocks are read into fresh, zeroed room only.
    decltype(parameterInfos_)().swap(parameterInfos_);
    uint32_t count = 0;
    for (;;) {
        parameterInfos_.resize(count + kBlock);
        if (trace) std::printf("Calling DexamSimulationFactory::GetParameterInfos()\n");
        uint32_t actual = 0;
        const veyapi::DexamReturn_t status =
            simulationFactory_->GetParameterInfos(count, kBlock, parameterInfos_.data() + count, &actual);
        if (status != veyapi::DEXAM_STATUS_OK) {
            std::fprintf(stderr, "Fatal error: DexamSimulationFactory::GetParameterInfos() returned error");
            std::fflush(stderr);
            parameterInfos_.clear();
            return false;
        }
        if (trace) std::printf("Actual number of parameters = %d\n", static_cast<int>(actual));
        // A factory answering more than was asked for is not believed past the room given.
        count += actual < kBlock ? actual : kBlock;
        if (actual != kBlock) break;
    }
    parameterInfos_.resize(count);

    DexamParameterValue_t end{};
    end.parameterID = veyapi::kDexamParameterListEnd;
    parameterValues_.assign(count + 1, end);
    for (uint32_t i = 0; i < count; ++i) {
        const DexamParameterInfo_t& info = parameterInfos_[i];
        DexamParameterValue_t& v = parameterValues_[i];
        v.parameterID = info.id;
        v.dataType = info.dataType;
        v.intValue = info.defaultValue;
        veyapi::copyDexamText(v.stringValue, info.defaultString);
    }
    std::fflush(stdout);
    return true;
}

int DexamRunner::findParameter(const std::string& name) const {
    for (std::size_t i = 0; i < parameterInfos_.size(); ++i)
        if (name == parameterInfos_[i].name) return static_cast<int>(i);
    return -1;
}

std::string DexamRunner::checkParameterValue(const std::string& name, const std::string& value) {
    const int index = findParameter(name);
    if (index < 0) return "parameter not found";
    const DexamParameterInfo_t& info = parameterInfos_[static_cast<std::size_t>(index)];
    switch (info.dataType) {
    case veyapi::DEXAM_PARAM_STRING:
        // The value record keeps kDexamTextSize - 1 characters and its terminator: a value one
        // longer is stored cut to that, a longer one is refused.
        return frontend::unquoteValue(value).size() > veyapi::kDexamTextSize ? "string value length exceeds maximum"
                                                                               : "";
    case veyapi::DEXAM_PARAM_BOOL: {
        if (value.empty()) return "missing rvalue";
        int error = 0;
        kestel::parseBoolText(value, &error);
        return error != 0 ? "invalid boolean value" : "";
    }
    case veyapi::DEXAM_PARAM_INT: {
        if (value.empty()) return "missing rvalue";
        int64_t v = 0;
        if (!parseWholeNumber(value, v)) return "invalid integer value";
        if (!frontend::hasParameterRange(info)) return "";
        const bool asUnsigned = info.maxValue < info.minValue;
        const bool inRange = asUnsigned ? static_cast<uint64_t>(v) >= static_cast<uint64_t>(info.minValue) &&
                                              static_cast<uint64_t>(v) <= static_cast<uint64_t>(info.maxValue)
                                        : v >= info.minValue && v <= info.maxValue;
        return inRange ? "" : "value is out of range";
    }
    default:
        return value.empty() ? "missing rvalue" : "";
    }
}

bool DexamRunner::loadConfigFile(std::map<std::string, std::string>& settings) {
    const std::string& file = settings_.configFile;
    if (file.empty()) return true;
    if (settings_.verbose) {
        std::printf("Loading parameter values from config file '%s'\n", file.c_str());
        std::fflush(stdout);
    }
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (f == nullptr) {
        std::fprintf(stderr, "Fatal error: error opening parameter file '%s'\n", file.c_str());
        std::fflush(stderr);
        return false;
    }
    bool ok = true;
    int lineNumber = 0;
    auto report = [&](const std::string& error) {
        std::fprintf(stderr, "Error parsing config file: %s: %d: %s\n", file.c_str(), lineNumber, error.c_str());
        std::fflush(stderr);
        ok = false;
    };
    std::string line;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        ++lineNumber;

        line = kestel::trimSpace(line);
        line = kestel::trimSpace(withoutComment(line));
        if (line.empty()) continue;
        // The value would be cut at the NUL byte when it is copied into its record.
        if (line.find('\0') != std::string::npos) {
            report("malformed line: NUL character");
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            report("missing '='");
            continue;
        }
        const std::string name = kestel::trimSpace(line.substr(0, eq));
        if (name.empty()) {
            report("missing lvalue");
            continue;
        }
        if (findParameter(name) < 0) {
            report("parameter not found");
            continue;
        }
        const std::string value = kestel::trimSpace(line.substr(eq + 1));
        const std::string error = checkParameterValue(name, value);
        if (!error.empty()) {
            report(error);
            continue;
        }
        // A value in one pair of matching quotes loses them; any other value,
        // such as x"y" or {"a"}, is kept exactly as written.
        settings[name] = frontend::unquoteValue(value);
    }
    if (std::ferror(f)) {
        std::fprintf(stderr, "Fatal error: error reading parameter file '%s'\n", file.c_str());
        std::fflush(stderr);
        ok = false;
    }
    std::fclose(f);
    return ok;
}

bool DexamRunner::applyParameterValues() {
    std::map<std::string, std::string> working;
    if (!loadConfigFile(working)) return false;

    if (!settings_.parameterSettings.empty()) {
        if (settings_.verbose) std::printf("Processing command line parameter values\n");
        bool ok = true;
        for (const auto& [name, value] : settings_.parameterSettings) {
            if (findParameter(name) < 0) {
                std::fprintf(stderr, "--parameter: parameter '%s' not found\n", name.c_str());
                ok = false;
                continue;
            }
            const std::string error = checkParameterValue(name, value);
            if (!error.empty()) {
                std::fprintf(stderr, "--parameter: error in parameter '%s' specification: %s\n", name.c_str(),
                             error.c_str());
                ok = false;
                continue;
            }
            working[name] = value;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        if (!ok) return false;
    }

    for (std::size_t i = 0; i < parameterInfos_.size(); ++i) {
        const DexamParameterInfo_t& info = parameterInfos_[i];
        auto it = working.find(info.name);
        if (it == working.end()) continue;
        DexamParameterValue_t& v = parameterValues_[i];
        veyapi::copyDexamText(v.stringValue, it->second);
        if (info.dataType == veyapi::DEXAM_PARAM_BOOL)
            v.intValue = kestel::parseBoolText(it->second) ? 1 : 0;
        else if (info.dataType == veyapi::DEXAM_PARAM_INT)
            v.intValue = kestel::parseNumber(it->second.c_str(), nullptr, 0);
    }
    return true;
}

void DexamRunner::freeParameterArrays() {
    parameterInfos_.clear();
    parameterValues_.clear();
}
