// Reader of the CPI file language: one statement per line, read up to the first
// failing line, with Include of further files and mix-in expansion at the end.
#pragma once

#include "plugins/cpi/cpi_per_class_definitions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CPIPerClass {
// How a statement checks its name token; a statement without one takes no name.
struct NameRule {
    const char* invalid;  // message for a name with other characters; null: any characters
    const char* missing;
};
} // namespace CPIPerClass

class CPIPerClassParser {
public:
    // The largest CPI a file may give; larger values and infinity are refused.
    static constexpr double kMaxCpi = 1e6;

    // 0 when the whole file was read and its end-of-file steps passed, -1 otherwise.
    // outer is the including file's definitions, or null at the top level.
    int ParseFile(const std::string& path, const CPIPerClassDefinitions* outer);

    bool ParseLine(const std::string& line, int lineNumber);

    bool ParseDefineCpi(const std::string& line, int lineNumber);
    bool ParseDefineClass(const std::string& line, int lineNumber);
    bool ParseDefineGroup(const std::string& line, int lineNumber);
    bool ParseMapCpu(const std::string& line, int lineNumber);
    bool ParseDefineCpuType(const std::string& line, int lineNumber);
    bool ParseDefaults(const std::string& line, int lineNumber);
    bool ParseInclude(const std::string& line, int lineNumber);
    bool ParseDefineMixIn(const std::string& line, int lineNumber);

    // Number of Name = Value items, or -1 after a syntax error (reported).
    int CountAttributes(const std::string& text, int lineNumber);
    // Absent also after an ill-formed list (reported).
    std::optional<std::vector<std::string>> GetStringListAttribute(const std::string& text,
                                                                  const std::string& attributeName);

    struct IncludeResolution {
        std::string path;                 // empty when no candidate could be read
        std::vector<std::string> tried;   // every candidate, in the order tried
        std::optional<std::string> calderHome;
    };
    IncludeResolution ResolveIncludePath(const std::string& filePathAttribute) const;

    // Expands every group with a Mix list; outer as for ParseFile.
    bool ExpandMixIns(const CPIPerClassDefinitions* outer);

    void ReportLineError(int lineNumber, const std::string& line, const std::string& message) const;
    void ReportError(int lineNumber, const std::string& message) const;
    void ReportFileError(const std::string& message) const;

    std::string filePath;
    CPIPerClassDefinitions definitions;

private:
    struct Statement {
        std::string name;        // empty for a statement that takes no name
        std::string attributes;  // the rest of the line after the name (or keyword)
    };
    // The keyword's statement, or none when the line is another one or its name was refused (reported).
    std::optional<Statement> OpenStatement(const std::string& line, int lineNumber, const char* keyword,
                                           const CPIPerClass::NameRule* rule) const;
    // The value, or none after the missing-attribute message.
    template <class T>
    std::optional<T> Required(std::optional<T> value, int lineNumber, const char* missing) const;

    struct CpiAttributes {
        std::string iset;
        std::string cpuType;
        double cpi = 0.0;
    };
    std::optional<CpiAttributes> GetCpiAttributes(const std::string& line, const std::string& text,
                                                  int lineNumber);
    // Appends every matched ProhibitedMask/ProhibitedValue pair; false after a lone one (reported).
    bool GetProhibitedPatterns(const std::string& line, const std::string& text, int lineNumber,
                               ProhibitedList& out);

    // Canonical paths of the files being read, outermost first; refuses a file that includes itself.
    std::vector<std::string> includeChain_;
};

// Lexical readers shared by the statements.
namespace CPIPerClass::Lexer {
// Position right after the keyword when it begins the line (after blanks).
std::optional<std::size_t> MatchKeyword(const std::string& line, const std::string& keyword);
// The name token and the position of the blank that ends it; none when the token ends the line.
std::optional<std::pair<std::string, std::size_t>> GetName(const std::string& line, std::size_t position);
// Position of the attribute's '=', or none.
std::optional<std::size_t> FindAttribute(const std::string& text, const std::string& attributeName,
                                         std::size_t start = 0);
std::optional<std::string> GetStringAttribute(const std::string& text, const std::string& attributeName);
// The value and the position right after its token.
std::optional<std::pair<std::uint32_t, std::size_t>> GetIntAttribute(const std::string& text,
                                                                     const std::string& attributeName,
                                                                     std::size_t start = 0);
std::optional<double> GetNumberAttribute(const std::string& text, const std::string& attributeName);
bool IsZeroLiteral(const std::string& token);
// Letters, digits, '_' and '-' only.
bool IsValidName(const std::string& name);
} // namespace CPIPerClass::Lexer

// Mix-in variants: the variant of a class or group named N for suffix S is N_S.
// Forms and adds the variant of g and, depth first, of everything it reaches.
bool MixGroup(const InstructionGroup& g, const MixIn& x, CPIPerClassDefinitions& definitions,
              const CPIPerClassDefinitions* outer);
bool MixClass(const InstructionClass& c, const MixIn& x, CPIPerClassDefinitions& definitions);
