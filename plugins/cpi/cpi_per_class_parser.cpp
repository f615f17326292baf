/*
 * Reads a CPI file line by line and fills a set of definitions from it. ParseLine offers a line to
 * one handler per keyword; the handler splits off the name, counts the attributes, fetches the
 * ones it knows by name and compares the two numbers, so that unknown attributes are refused, then
 * passes the values to the definitions. An include is read by a nested parser, which gets a copy
 * of the chain of open files, and its result is merged. After the last line the mix-ins are
 * expanded and the final checks run. Errors go to stderr, and a false result climbs up to
 * ParseFile, which returns -1.
 */
#include "plugins/cpi/cpi_per_class_parser.h"

#include "framework/host_os.h"
#include "plugins/cpi/cpi_per_class_utils.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace CPIPerClass::Utils;
using namespace CPIPerClass::Lexer;

namespace {

// A carriage return does not count as a blank; ParseLine removes the one that ends a line.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(const std::string& s, std::size_t i) {
    while (i < s.size() && isBlank(s[i])) ++i;
    // The result is s.size() when nothing but blanks is left, so callers compare it with the size
    // before they read a character.
    return i;
}

// End of an unquoted token that starts at i: the next blank, '=' or the end. The
// first character always belongs to it, so that a value that starts with '=' moves on.
std::size_t tokenEnd(const std::string& s, std::size_t i) {
    if (i < s.size()) ++i;
    while (i < s.size() && !isBlank(s[i]) && s[i] != '=') ++i;
    return i;
}

// End of the token at i: a quoted string with both quotes, or an unquoted run;
// npos for a quote that is not closed.
std::size_t scanToken(const std::string& s, std::size_t i) {
    // The caller makes sure that i is inside the string. A quoted token may contain blanks and
    // '=': for "a b" with its quotes, starting at 0, the closing quote is at 4 and the result is
    // 5.
    if (s[i] != '"') return tokenEnd(s, i);
    const std::size_t close = s.find('"', i + 1);
    return close == std::string::npos ? std::string::npos : close + 1;
}

// The value token after the '=' at eq, with the position after it; none when
// only blanks follow or a quote is not closed. Quotes stay part of the token.
std::optional<std::pair<std::string, std::size_t>> readValue(const std::string& text, std::size_t eq) {
    // In the text Cpi= 2.5 X=1 the '=' is at 3, the value starts at 5 and ends at 8, so the result
    // is the token 2.5 with position 8.
    const std::size_t start = skipBlanks(text, eq + 1);
    if (start >= text.size()) return std::nullopt;
    const std::size_t end = scanToken(text, start);
    if (end == std::string::npos) return std::nullopt;
    return std::make_pair(text.substr(start, end - start), end);
}

// Unsigned 32-bit conversion with the prefix rules of C's strtoul: the rest after
// the digits is ignored, a '-' negates modulo 2^32, too large saturates.
std::uint32_t toUnsigned32(const std::string& token) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    unsigned base = 10;
    if (i < token.size() && token[i] == '0') {
        // The prefix counts only when a hexadecimal digit follows it. 0x1F gives 31, while 0xg is
        // read as octal, stops at the x and gives 0. A leading 0 alone also selects octal, so 017
        // gives 15.
        const bool hexPrefix = i + 2 < token.size() && (token[i + 1] == 'x' || token[i + 1] == 'X') &&
                               std::isxdigit(static_cast<unsigned char>(token[i + 2]));
        if (hexPrefix) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    std::uint64_t v = 0;
    bool overflow = false;
    for (; i < token.size(); ++i) {
        const char c = token[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else break;
        if (digit >= base) break;
        v = v * base + digit;
        // Clamping at every step keeps v small enough that the next multiplication cannot wrap 64
        // bits. The flag is needed as well, because 4294967295 is a valid value that a '-' turns
        // into 1, whereas a larger number gives the maximum with either sign.
        if (v > 0xFFFFFFFFull) overflow = true, v = 0xFFFFFFFFull;
    }
    if (overflow) return 0xFFFFFFFFu;
    const auto r = static_cast<std::uint32_t>(v);
    // Unsigned subtraction wraps, so -1 becomes 0xFFFFFFFF.
    return negative ? static_cast<std::uint32_t>(0u - r) : r;
}

// Decimal floating-point prefix of the token (sign, digits, point, exponent); 0.0 when there is none.
double toNumber(const std::string& token) {
    // The scan limits what strtod gets to see, which would otherwise accept hexadecimal numbers
    // and words such as inf and nan. Here 0x10 is cut to 0, and inf has no digits and gives 0.0.
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i, ++digits;
    if (i < token.size() && token[i] == '.') {
        ++i;
        while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        // The exponent is taken only if a digit follows: 1.5e2 gives 150, while 2e+ is cut back to
        // 2.
        std::size_t j = i + 1;
        if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
        if (j < token.size() && std::isdigit(static_cast<unsigned char>(token[j]))) {
            while (j < token.size() && std::isdigit(static_cast<unsigned char>(token[j]))) ++j;
            i = j;
        }
    }
    return std::strtod(token.substr(0, i).c_str(), nullptr);
}

// Gives different spellings of one file the same text, since canonical resolves dots and symbolic
// links; the include check compares these strings. When the path cannot be resolved, the absolute
// path, tidied as text alone, takes its place. The error_code overloads report file system errors
// without throwing.
std::string canonicalOf(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(path, ec);
    if (ec) p = std::filesystem::absolute(path, ec).lexically_normal();
    return p.string();
}

} // namespace

namespace CPIPerClass::Lexer {

// Compares a prefix and returns the position after it; what follows the keyword is left to the
// caller. The start never exceeds the size of the line, which compare requires in order not to
// throw.
std::optional<std::size_t> MatchKeyword(const std::string& line, const std::string& keyword) {
    const std::size_t start = skipBlanks(line, 0);
    if (line.compare(start, keyword.size(), keyword) != 0) return std::nullopt;
    return start + keyword.size();
}

std::optional<std::pair<std::string, std::size_t>> GetName(const std::string& line, std::size_t position) {
    const std::size_t start = skipBlanks(line, position);
    // A name ends at a blank and not at '=', so a=b stays one token, which IsValidName then
    // refuses where the statement checks names. The returned position is that of the blank after
    // the name.
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    // A token that runs to the end of the line leaves no attributes: it is not a name.
    if (start == end || end >= line.size()) return std::nullopt;
    return std::make_pair(line.substr(start, end - start), end);
}

std::optional<std::size_t> FindAttribute(const std::string& text, const std::string& attributeName,
                                         std::size_t start) {
    // An empty name would match at every position and yield an '=' that belongs to some other
    // attribute.
    if (attributeName.empty()) return std::nullopt;
    for (std::size_t at = text.find(attributeName, start); at != std::string::npos;
         at = text.find(attributeName, at + 1)) {
        // The name has to start the text or follow a blank, so a search for Mask passes over the
        // end of ProhibitedMask. The search then resumes one character further on.
        if (at != 0 && !isBlank(text[at - 1])) continue;
        const std::size_t eq = skipBlanks(text, at + attributeName.size());
        if (eq < text.size() && text[eq] == '=') return eq;
    }
    return std::nullopt;
}

// Quotes stay in the result, so a quoted value does not compare equal to the same value without
// them.
std::optional<std::string> GetStringAttribute(const std::string& text, const std::string& attributeName) {
    const auto eq = FindAttribute(text, attributeName);
    if (!eq) return std::nullopt;
    const auto value = readValue(text, *eq);
    if (!value) return std::nullopt;
    return value->first;
}

// The second part of the result is the position after the value, from which a caller can search
// for the next attribute of the same name.
std::optional<std::pair<std::uint32_t, std::size_t>> GetIntAttribute(const std::string& text,
                                                                     const std::string& attributeName,
                                                                     std::size_t start) {
    const auto eq = FindAttribute(text, attributeName, start);
    if (!eq) return std::nullopt;
    const auto value = readValue(text, *eq);
    if (!value) return std::nullopt;
    const std::uint32_t v = toUnsigned32(value->first);
    // toUnsigned32 also gives 0 for text without digits, so a zero must be spelled as one: 0x0 is
    // accepted, abc counts as no value.
    if (v == 0 && !IsZeroLiteral(value->first)) return std::nullopt;
    return std::make_pair(v, value->second);
}

std::optional<double> GetNumberAttribute(const std::string& text, const std::string& attributeName) {
    const auto eq = FindAttribute(text, attributeName);
    if (!eq) return std::nullopt;
    const auto value = readValue(text, *eq);
    if (!value) return std::nullopt;
    // Text that holds no number comes back as 0.0 and not as a missing value, so the caller has to
    // test the range.
    return toNumber(value->first);
}

// Tells a written zero from text that merely converts to 0. The whole token has to fit: 0x00
// passes, 0abc fails at the a.
bool IsZeroLiteral(const std::string& token) {
    if (token.empty()) return false;
    std::size_t i = 0;
    if (token[0] == '+' || token[0] == '-') ++i;
    // The 'x' of a hexadecimal zero may follow the first digit.
    const std::size_t xAt = i + 1;
    for (; i < token.size(); ++i) {
        if (token[i] == '0') continue;
        if (i == xAt && token[i] == 'x') continue;
        return false;
    }
    return true;
}

// Explicit ASCII ranges keep the answer independent of the locale. A quoted name fails because the
// quote is not in the set, and an empty name fails at the end.
bool IsValidName(const std::string& name) {
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return !name.empty();
}

} // namespace CPIPerClass::Lexer

// ---- Messages -------------------------------------------------------------------

void CPIPerClassParser::ReportLineError(int lineNumber, const std::string& line, const std::string& message) const {
    std::cerr << "ERROR [" << filePath << ", Line:" << lineNumber << "] \"" << line << "\" " << message << std::endl;
}

void CPIPerClassParser::ReportError(int lineNumber, const std::string& message) const {
    std::cerr << "ERROR [" << filePath << ", Line:" << lineNumber << "] " << message << std::endl;
}

// Serves places that have no line number at hand, such as GetStringListAttribute.
void CPIPerClassParser::ReportFileError(const std::string& message) const {
    std::cerr << "ERROR [" << filePath << "] " << message << std::endl;
}

// ---- Files and lines ------------------------------------------------------------

int CPIPerClassParser::ParseFile(const std::string& path, const CPIPerClassDefinitions* outer) {
    // Set before anything can fail, since the messages print it; includes are also looked up
    // relative to its directory.
    filePath = path;
    std::error_code ec;
    std::ifstream in;
    // On some platforms a stream opens a directory without complaint and fails on the first read.
    // Testing first leaves the stream closed, so a directory is reported as a file that could not
    // be opened.
    if (!std::filesystem::is_directory(path, ec)) in.open(path);
    if (!in.is_open()) {
        ReportFileError("File could not be opened");
        return -1;
    }
    // The file joins the chain before its first line is parsed, so an include of itself is
    // noticed. The entry is not removed afterwards; nested parsers work on copies of the chain.
    includeChain_.push_back(canonicalOf(path));

    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!ParseLine(line, lineNumber)) {
            std::cerr << "ERROR [" << filePath << ", Line:" << lineNumber << "] \"" << line << "\" "
                      << "Line Contains Errors" << std::endl;
            return -1;
        }
    }
    // A read that broke off must not pass for the end of the file.
    if (in.bad()) {
        ReportFileError("File could not be read");
        return -1;
    }
    // Expansion waits until the last line, when the file's own and its included definitions are
    // present, and comes before FinishDefinitions so that the final sort and checks cover its
    // result.
    if (!ExpandMixIns(outer)) return -1;
    if (!definitions.FinishDefinitions()) {
        std::cerr << "Failed to sort or deal with ambiguity" << std::endl;
        return -1;
    }
    return 0;
}

bool CPIPerClassParser::ParseLine(const std::string& rawLine, int lineNumber) {
    std::string line = rawLine;
    // Files with CRLF line ends leave a carriage return after getline, which would otherwise
    // become part of the last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = skipBlanks(line, 0);
    // A '#' starts a comment only as the first character after the blanks; later in a line it is
    // ordinary text.
    if (first == line.size() || line[first] == '#') return true;
    using Handler = bool (CPIPerClassParser::*)(const std::string&, int);
    // A handler returns false both for a keyword that is not its own and for a statement it
    // refuses, so the loop goes on after a refusal. A new keyword that starts with an existing one
    // would therefore reach two handlers.
    static constexpr Handler kHandlers[] = {
        &CPIPerClassParser::ParseDefineCpi,     &CPIPerClassParser::ParseDefineClass,
        &CPIPerClassParser::ParseDefineGroup,   &CPIPerClassParser::ParseMapCpu,
        &CPIPerClassParser::ParseDefineCpuType, &CPIPerClassParser::ParseDefaults,
        &CPIPerClassParser::ParseInclude,       &CPIPerClassParser::ParseDefineMixIn,
    };
    // No keyword is a prefix of another: at most one handler recognises the line.
    for (Handler h : kHandlers)
        if ((this->*h)(line, lineNumber)) return true;
    return false;
}

// ---- Attributes -----------------------------------------------------------------

int CPIPerClassParser::CountAttributes(const std::string& text, int lineNumber) {
    // A small state machine that counts names and checks the order name, '=', value. A list counts
    // once however long it is: Classes=a, b,c Mix=d gives 2. A syntax error gives -1, which
    // matches no count that a handler accepts.
    enum class Expect { Name, Equals, Value } state = Expect::Name;
    int count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        switch (state) {
        case Expect::Name:
            if (c == '=') {
                ReportError(lineNumber, "Syntax Error: '=' missing Left Hand Side");
                return -1;
            }
            i = scanToken(text, i);
            if (i == std::string::npos) {
                ReportError(lineNumber, "Contains un-matched '\"'");
                return -1;
            }
            ++count;
            state = Expect::Equals;
            break;
        case Expect::Equals:
            if (c != '=') {
                ReportError(lineNumber, "Syntax Error: Unexpected token");
                return -1;
            }
            ++i;
            state = Expect::Value;
            break;
        case Expect::Value: {
            i = scanToken(text, i);
            if (i == std::string::npos) {
                ReportError(lineNumber, "Contians un-matched '\"'");
                return -1;
            }
            // A comma at the end of the value, or next after it, continues a list.
            const std::size_t next = skipBlanks(text, i);
            // scanToken has moved at least one character on, so i - 1 is a valid index. In a , b
            // the comma after the blank announces more; it is then scanned as a value of its own,
            // and since it ends in a comma the state stays at Value for the b.
            const bool listGoesOn = text[i - 1] == ',' || (next < text.size() && text[next] == ',');
            state = listGoesOn ? Expect::Value : Expect::Name;
            break;
        }
        }
    }
    // Text that stops after a name or an '=' is not an error here. The name has been counted, but
    // its getter finds no value, and the handler refuses the statement for that.
    return count;
}

// An absent list and a badly formed one both give no value; the second is also reported here.
// Items keep their quotes, and a comma inside quotes does not split: a, "b c",d has three items.
std::optional<std::vector<std::string>> CPIPerClassParser::GetStringListAttribute(const std::string& text,
                                                                                 const std::string& attributeName) {
    const auto eq = FindAttribute(text, attributeName);
    if (!eq) return std::nullopt;
    std::size_t i = skipBlanks(text, *eq + 1);
    if (i >= text.size()) return std::nullopt;
    std::vector<std::string> items;
    for (;;) {
        i = skipBlanks(text, i);
        // The first item is known to exist, so this is reached after a comma with nothing behind
        // it, as in a list that ends in a, with no further item.
        if (i >= text.size()) {
            ReportFileError("Ill Formed Comma-separated list");
            return std::nullopt;
        }
        std::size_t end;
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) {
                ReportFileError("Ill Formed Comma-separated list");
                return std::nullopt;
            }
            end = close + 1;
        } else {
            end = i;
            while (end < text.size() && !isBlank(text[end]) && text[end] != ',') ++end;
        }
        items.push_back(text.substr(i, end - i));
        i = skipBlanks(text, end);
        // The first item without a comma after it ends the list; what follows is the next
        // attribute.
        if (i >= text.size() || text[i] != ',') return items;
        ++i;
    }
}

// Shared by DefineCpi and Defaults, which differ only in the name before the attributes. The text
// holds the attributes, while the full line is needed just for messages.
std::optional<CPIPerClassParser::CpiAttributes> CPIPerClassParser::GetCpiAttributes(const std::string& line,
                                                                                   const std::string& text,
                                                                                   int lineNumber) {
    const int count = CountAttributes(text, lineNumber);
    if (count != 2 && count != 3) {
        ReportLineError(lineNumber, line, "Should have attributes ISet and Cpi with optional attribute CpuType.");
        return std::nullopt;
    }
    CpiAttributes a;
    const auto iset = Required(GetStringAttribute(text, "ISet"), lineNumber, "Missing ISet attribute");
    if (!iset) return std::nullopt;
    a.iset = *iset;
    const auto cpi = Required(GetNumberAttribute(text, "Cpi"), lineNumber, "Missing Cpi attribute");
    if (!cpi) return std::nullopt;
    // A value without a number, such as Cpi=abc, arrives as 0.0 and is refused here too.
    if (!(*cpi > 0.0)) {
        ReportLineError(lineNumber, line, "Cpi needs to be a positive non-zero number");
        return std::nullopt;
    }
    // Beyond this (or infinite, as a too-long exponent reads) a cycle total would run out of
    // range within a handful of instructions.
    if (!(*cpi <= kMaxCpi)) {
        ReportLineError(lineNumber, line, "Cpi needs to be a finite number no greater than 1000000");
        return std::nullopt;
    }
    a.cpi = *cpi;
    const auto cpuType = GetStringAttribute(text, "CpuType");
    if (cpuType) {
        a.cpuType = *cpuType;
    } else if (count == 3) {
        // ISet and Cpi have been found by now, so a third attribute that is not CpuType must be
        // unknown, as Foo is in ISet=A Cpi=2 Foo=1.
        ReportLineError(lineNumber, line, "Unknown attribute present. Accepts ISet, Cpi and CpuType");
        return std::nullopt;
    } else {
        a.cpuType = "*";
    }
    return a;
}

bool CPIPerClassParser::GetProhibitedPatterns(const std::string& line, const std::string& text, int lineNumber,
                                              ProhibitedList& out) {
    // The nth mask is paired with the nth value, and the two searches advance separately, so both
    // masks may stand before both values. A number that does not convert looks like an absent one:
    // it breaks the pair, or, if both halves fail, ends the list and lets the caller's attribute
    // count catch it.
    std::size_t maskFrom = 0;
    std::size_t valueFrom = 0;
    for (;;) {
        const auto mask = GetIntAttribute(text, "ProhibitedMask", maskFrom);
        const auto value = GetIntAttribute(text, "ProhibitedValue", valueFrom);
        if (!mask && !value) return true;
        if (!mask || !value) {
            ReportLineError(lineNumber, line,
                            "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if "
                            "either are present.");
            return false;
        }
        out.push_back({mask->first, value->first});
        maskFrom = mask->second;
        valueFrom = value->second;
    }
}

// ---- Statements -----------------------------------------------------------------

namespace {

using CPIPerClass::NameRule;

// A null first text turns the spelling check off. DefineCpi uses this rule, so its name is not
// tested against IsValidName, while DefineClass uses the checked one below.
constexpr NameRule kClassName{nullptr, "Missing Instruction Class Name property"};
constexpr NameRule kCheckedClassName{
    "Invalid Instruction class name. Alphanumerical values only with '_ 'and '-' characters.",
    "Missing Instruction Class Name property"};
constexpr NameRule kGroupName{
    "Invalid Instruction group name. Alphanumerical values only with '_ 'and '-' characters.",
    "Missing Instruction Class Group property"};
constexpr NameRule kMixInName{"Invalid Mix-In name. Alphanumerical values only with '_ 'and '-' characters.",
                              "Missing Mix In Class Name property"};
constexpr NameRule kCpuTypeName{nullptr, "Missing CPU Type Name property"};
constexpr NameRule kCpuInstanceName{nullptr, "Missing CPU Instance Name property"};

} // namespace

// Without a match for the keyword the result is empty and nothing is printed; with a match, a bad
// or missing name is reported first. Given a rule, DefineGroup G ISet=A yields the name G and the
// attribute text from the blank after it.
std::optional<CPIPerClassParser::Statement> CPIPerClassParser::OpenStatement(const std::string& line, int lineNumber,
                                                                             const char* keyword,
                                                                             const NameRule* rule) const {
    const auto at = MatchKeyword(line, keyword);
    if (!at) return std::nullopt;
    // Statements without a rule have no name, so everything after the keyword is attribute text.
    if (!rule) return Statement{std::string(), line.substr(*at)};
    const auto name = GetName(line, *at);
    if (name && rule->invalid && !IsValidName(name->first)) {
        ReportError(lineNumber, rule->invalid);
        return std::nullopt;
    }
    if (!name) {
        ReportError(lineNumber, rule->missing);
        return std::nullopt;
    }
    return Statement{name->first, line.substr(name->second)};
}

template <class T>
std::optional<T> CPIPerClassParser::Required(std::optional<T> value, int lineNumber, const char* missing) const {
    // The message follows any that the getter printed itself, so a badly formed Classes list is
    // also reported as missing.
    if (!value) ReportError(lineNumber, missing);
    return value;
}

bool CPIPerClassParser::ParseDefineCpi(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "DefineCpi", &kClassName);
    if (!s) return false;
    const auto a = GetCpiAttributes(line, s->attributes, lineNumber);
    // The && keeps the empty result from being dereferenced when the attributes were refused.
    return a && definitions.AddCpi(s->name, a->iset, a->cpuType, a->cpi);
}

bool CPIPerClassParser::ParseDefaults(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "Defaults", nullptr);
    if (!s) return false;
    const auto a = GetCpiAttributes(line, s->attributes, lineNumber);
    return a && definitions.AddDefault(a->iset, a->cpuType, a->cpi);
}

bool CPIPerClassParser::ParseDefineClass(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "DefineClass", &kCheckedClassName);
    if (!s) return false;
    const std::string& text = s->attributes;
    // A syntax error is reported here; its count fails the test at the end.
    const int count = CountAttributes(text, lineNumber);
    const auto mask = Required(GetIntAttribute(text, "Mask"), lineNumber, "Missing Mask attribute");
    if (!mask) return false;
    const auto value = Required(GetIntAttribute(text, "Value"), lineNumber, "Missing Value attribute");
    if (!value) return false;
    const auto iset = Required(GetStringAttribute(text, "ISet"), lineNumber, "Missing ISet attribute");
    if (!iset) return false;
    const auto cpuType = GetStringAttribute(text, "CpuType");
    ProhibitedList prohibited;
    if (!GetProhibitedPatterns(line, text, lineNumber, prohibited)) return false;
    // With Mask, Value, ISet, CpuType and two prohibited pairs this is 3 + 1 + 4 = 8. An unknown
    // or repeated attribute makes the count larger, and the -1 of a syntax error can never equal a
    // sum of at least 3.
    const int expected = 3 + (cpuType ? 1 : 0) + 2 * static_cast<int>(prohibited.size());
    if (count != expected) {
        ReportLineError(lineNumber, line,
                        "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, "
                        "ProhibitedMask and ProhibitedValue");
        return false;
    }
    // The size is worked out from values that AddClass has not checked yet, so GetInstructionSize
    // can be given a value with bits outside its mask.
    const std::int32_t size = GetInstructionSize(mask->first, value->first, prohibited, *iset);
    return definitions.AddClassFromFields(s->name, mask->first, value->first, prohibited, *iset,
                                          cpuType.value_or("*"), size);
}

bool CPIPerClassParser::ParseDefineGroup(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "DefineGroup", &kGroupName);
    if (!s) return false;
    const std::string& text = s->attributes;
    const int count = CountAttributes(text, lineNumber);
    // The lower bound also stops a syntax error, which counts as -1, before any attribute is
    // fetched.
    if (count < 2 || count > 4) {
        ReportLineError(lineNumber, line,
                        "Should have attributes ISet and Classes with optional attributes CpuType and Mix");
        return false;
    }
    const auto iset = Required(GetStringAttribute(text, "ISet"), lineNumber, "Missing ISet attribute");
    if (!iset) return false;
    const auto members = Required(GetStringListAttribute(text, "Classes"), lineNumber, "Missing Classes attribute");
    if (!members) return false;
    const auto cpuType = GetStringAttribute(text, "CpuType");
    const auto mix = GetStringListAttribute(text, "Mix");
    // ISet, Classes and Mix give 2 + 0 + 1 = 3. A badly formed Mix list comes back empty but was
    // counted, so the group is refused and not taken as one without mix-ins.
    if (count != 2 + (cpuType ? 1 : 0) + (mix ? 1 : 0)) {
        ReportLineError(lineNumber, line,
                        "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.");
        return false;
    }
    return definitions.AddGroupFromFields(s->name, *members, *iset, cpuType.value_or("*"),
                                          mix.value_or(std::vector<std::string>{}));
}

bool CPIPerClassParser::ParseDefineMixIn(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "DefineMixIn", &kMixInName);
    if (!s) return false;
    const std::string& text = s->attributes;
    // Three attributes are required and exactly three allowed, so an unknown one leaves a required
    // one missing, and no second count is needed after the fetches.
    if (CountAttributes(text, lineNumber) != 3) {
        ReportLineError(lineNumber, line, "Should have attributes Mask, Value and Suffix");
        return false;
    }
    const auto suffix = Required(GetStringAttribute(text, "Suffix"), lineNumber, "Missing Suffix attribute");
    if (!suffix) return false;
    // The suffix keeps its quotes if it has them, so a quoted one is refused here.
    if (!IsValidName(*suffix)) {
        ReportError(lineNumber, "Invalid Mix-In Suffix. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    const auto mask = Required(GetIntAttribute(text, "Mask"), lineNumber, "Missing Mask attribute");
    if (!mask) return false;
    const auto value = Required(GetIntAttribute(text, "Value"), lineNumber, "Missing Value attribute");
    if (!value) return false;
    return definitions.AddMixInFromFields(s->name, mask->first, value->first, *suffix);
}

bool CPIPerClassParser::ParseDefineCpuType(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "DefineCpuType", &kCpuTypeName);
    if (!s) return false;
    // The list counts as one attribute, whatever the number of instruction sets in it.
    if (CountAttributes(s->attributes, lineNumber) != 1) {
        ReportLineError(lineNumber, line, "Should have attribute ISets");
        return false;
    }
    const auto isets = Required(GetStringListAttribute(s->attributes, "ISets"), lineNumber, "Missing ISets attribute");
    return isets && definitions.AddCpuType(s->name, *isets);
}

bool CPIPerClassParser::ParseMapCpu(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "MapCpu", &kCpuInstanceName);
    if (!s) return false;
    if (CountAttributes(s->attributes, lineNumber) != 1) {
        ReportLineError(lineNumber, line, "Should have attribute ToCpuType");
        return false;
    }
    const auto cpuType = Required(GetStringAttribute(s->attributes, "ToCpuType"), lineNumber,
                                  "Missing ToCpuType attribute");
    // AddCpuMapping refuses "*" and any type not known yet, so a DefineCpuType line has to stand
    // before the MapCpu lines that use it.
    return cpuType && definitions.AddCpuMapping(s->name, *cpuType);
}

// ---- Include --------------------------------------------------------------------

CPIPerClassParser::IncludeResolution CPIPerClassParser::ResolveIncludePath(const std::string& filePathAttribute) const {
    // Tries the path as written, then relative to the directory of the including file, then under
    // CALDER_HOME; the first readable candidate wins. The candidates are kept in that order for
    // the error message, and an empty path tells the caller that none could be read.
    IncludeResolution r;
    auto tryPath = [&r](const std::string& candidate) {
        r.tried.push_back(candidate);
        if (IsReadableFile(candidate)) r.path = candidate;
        return !r.path.empty();
    };
    if (tryPath(filePathAttribute)) return r;
    if (tryPath(JoinPath(DirectoryOf(filePath), filePathAttribute))) return r;
    std::string home;
    if (kestel::getEnv("CALDER_HOME", home)) {
        // Recorded only when the variable could be read, so that ParseInclude can tell whether to
        // add its hint about CALDER_HOME.
        r.calderHome = home;
        tryPath(JoinPath(home, filePathAttribute));
    }
    return r;
}

bool CPIPerClassParser::ParseInclude(const std::string& line, int lineNumber) {
    const auto s = OpenStatement(line, lineNumber, "Include", nullptr);
    if (!s) return false;
    if (CountAttributes(s->attributes, lineNumber) != 1) {
        ReportLineError(lineNumber, line, "Should have a single attribute FilePath");
        return false;
    }
    const auto fileAttribute =
        Required(GetStringAttribute(s->attributes, "FilePath"), lineNumber, "Missing FilePath attribute");
    if (!fileAttribute) return false;
    const IncludeResolution r = ResolveIncludePath(*fileAttribute);
    if (r.path.empty()) {
        std::string message = "The File \"" + *fileAttribute + "\" included in \"" + filePath + "\" could not be read.\n";
        for (const std::string& candidate : r.tried) message += "\tINFO: Tried to read \"" + candidate + "\"\n";
        ReportError(lineNumber, message);
        // A variable that is set but empty gets the same hint as one that is not set.
        if (!r.calderHome || r.calderHome->empty())
            ReportError(lineNumber,
                        "CALDER_HOME enviroment variable not defined. Is the Include file path relative to it?");
        return false;
    }
    const std::string canonical = canonicalOf(r.path);
    // The chain holds the files now being read, from the outermost one to this one. If A includes
    // B and B includes A, the second A is refused. If A includes B and C, and both include D, D is
    // not stopped here, since the chains are A, B and then A, C.
    for (const std::string& open : includeChain_) {
        if (open == canonical) {
            ReportError(lineNumber, "The File \"" + r.path + "\" included in \"" + filePath +
                                        "\" is already being read: a file cannot include itself.");
            return false;
        }
    }
    // A separate parser gives the included file its own path for messages and relative includes,
    // and its own definitions, against which its lines are checked.
    CPIPerClassParser included;
    included.includeChain_ = includeChain_;
    // The definitions gathered so far are passed along for the mix-in expansion of the included
    // file.
    if (included.ParseFile(r.path, &definitions) != 0) return false;
    // Merging waits until the whole file has been accepted, so an include that fails to parse adds
    // nothing here. The merge can still fail, for instance when both files define the same class
    // name.
    return definitions.Merge(included.definitions);
}
