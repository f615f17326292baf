// Glob-style matching of instance and parameter names, and the process-wide
// include/exclude rules that decide which parameter names are published.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestel {

// True when the whole text matches the whole pattern: "*", "?", "\x" for a
// literal x, and classes "[a-z]", "[!...]". Throws std::runtime_error on a
// malformed pattern (a final backslash, an unclosed class) once the match
// reaches it.
bool GlobStyleMatch(const std::string& pattern, const std::string& text);

class GlobalSystemAttributes {
public:
    // The newest object becomes the process's one; its destruction clears it.
    GlobalSystemAttributes();
    virtual ~GlobalSystemAttributes();
    GlobalSystemAttributes(const GlobalSystemAttributes&) = delete;
    GlobalSystemAttributes& operator=(const GlobalSystemAttributes&) = delete;

    // Set-up hook: the program's entry hands it the model file name before
    // the simulation factory is created.
    virtual void setUp(const std::string& modelFileName) = 0;
    // An empty pattern is ignored.
    virtual void excludePattern(const std::string& pattern);
    virtual void includePattern(const std::string& pattern);
    // False for an empty name; true without rules; else the last matching
    // rule decides, starting from true.
    virtual bool isVisible(const std::string& name) const;

private:
    std::vector<std::pair<std::string, bool>> rules_;
};

GlobalSystemAttributes* getGlobalSystemAttributes();

} // namespace kestel
