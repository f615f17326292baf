#include "frontend/option_help.h"

#include "trace/text_utilities.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace frontend {

std::string buildYear() { return std::string(kBuildDate).substr(7); }

std::string rightsNotice() {
    return "Copyright 2000-" + buildYear() + " Veyra.\nAll rights reserved.";
}

std::string helpTextOf(const char* help, const char* filterWord) {
    if (help == nullptr) return std::string();
    std::string text = help[0] == '@' ? std::string(help + 1) : std::string(help);
    if (!text.empty() && text[0] == '%') {
        const std::size_t second = text.find('%', 1);
        if (second != std::string::npos) {
            const std::string word = text.substr(1, second - 1);
            if (filterWord != nullptr && word == filterWord) return text.substr(second + 1);
            return std::string();
        }
    }
    return text;
}

namespace {

// "--name" and, for an option with argument, its argument's name.
std::string optionColumn(const OptionRecord& r) {
    std::string column = std::string("--") + r.name;
    if (r.argument != 0) {
        const char* sep = r.help ? std::strchr(r.help, '\001') : nullptr;
        column += sep ? std::string(" ") + (sep + 1) : std::string(" ARG");
    }
    return column;
}

}  // namespace

void printOptionHelp(std::FILE* out, const char* usage, const OptionList& options, const char* footer,
                     bool extended, const char* filterWord) {
    if (usage != nullptr) std::fprintf(out, "%s\n", usage);

    std::size_t width = 0;
    for (const OptionRecord& r : options)
        if (r.name != nullptr && r.help != nullptr) width = std::max(width, optionColumn(r).size());

    const std::string continuation = "\n" + std::string(width + 6, ' ');
    for (const OptionRecord& r : options) {
        if (r.name == nullptr) continue;
        std::string text;
        if (extended)
            text = r.help ? helpTextOf(r.help, filterWord) : std::string("(no help)");
        else if (r.help != nullptr && r.help[0] != '@')
            text = helpTextOf(r.help, filterWord);
        if (text.empty()) continue;

        std::string description = text.substr(0, text.find('\001'));
        std::string prefix = "    ";
        if (r.code < 127 && r.code >= 0 && std::isalnum(static_cast<unsigned char>(r.code)))
            prefix = std::string("-") + static_cast<char>(r.code) + ", ";
        std::string column = optionColumn(r);
        column.resize(std::max(column.size(), width), ' ');
        // Continuation lines start under the first; a line that begins
        // with "@" starts at the left margin instead.
        kestel::replaceAll(description, "\n", continuation);
        kestel::replaceAll(description, continuation + "@", "\n");
        std::fprintf(out, "%s%s  %s\n", prefix.c_str(), column.c_str(), description.c_str());
    }
    if (footer != nullptr) std::fprintf(out, "%s\n", footer);
    std::fprintf(out, "\n");
}

}  // namespace frontend
