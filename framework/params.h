// Parameter value map: every value is held as text, keyed by its
// hierarchical name ("child.rest" addresses parameter "rest" of "child").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestel {

class Params {
public:
    using Map = std::map<std::string, std::string>;

    // Reads report whether the name exists and leave the output untouched
    // when it does not. Numbers are read in C notation with base detection;
    // text that does not parse reads as its leading digits (0 when none).
    class ConstAccessor {
    public:
        ConstAccessor(const Params& params, std::string name)
            : params_(params), name_(std::move(name)) {}

        bool exists() const;
        // The text, or one shared empty text when the name is absent.
        const std::string& text() const;
        bool get(std::string& value) const;
        // Low 32 bits of the 64-bit reading.
        bool get(uint32_t& value) const;
        // Saturates at 4294967295.
        bool getSaturated(uint32_t& value) const;
        bool get(int64_t& value) const;
        bool get(uint64_t& value) const;
        // "", "0", "false", "False" and "FALSE" are false, any other text true.
        bool get(bool& value) const;
        // 0 for an absent name.
        uint64_t toUint64() const;

    protected:
        const std::string* find() const;
        const Params& params_;
        std::string name_;
    };

    class Accessor : public ConstAccessor {
    public:
        Accessor(Params& params, std::string name) : ConstAccessor(params, std::move(name)), map_(params) {}

        // A set overwrites an existing entry; numbers are stored as decimal
        // text, booleans as "1" or "0".
        void set(const std::string& value);
        void set(const char* value);
        void set(int32_t value);
        void set(uint32_t value);
        void set(int64_t value);
        void set(uint64_t value);
        void set(bool value);

    private:
        Params& map_;
    };

    Accessor operator[](const std::string& name) { return Accessor(*this, name); }
    ConstAccessor operator[](const std::string& name) const { return ConstAccessor(*this, name); }

    const Map& values() const { return values_; }
    Map::const_iterator begin() const { return values_.begin(); }
    Map::const_iterator end() const { return values_.end(); }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    bool contains(const std::string& name) const { return values_.count(name) != 0; }
    void erase(const std::string& name) { values_.erase(name); }

private:
    Map values_;
};

// The child's value map: every entry whose name up to its first "." equals
// `child`, under the rest of its name. Names without "." or starting with
// "." are skipped.
Params getParamsFor(const Params& params, const std::string& child);

// A substitution error: the offending name and its position in the text
// before substitution.
using SubstitutionError = std::pair<std::string, size_t>;

// Replaces "$name" and "${name}" in text[start, end) by the parameter's text;
// "$$" gives one "$". An unknown or empty name, a final "$" or a "${"
// without "}" is appended to `errors` and its reference left as it was.
std::string substituteParameters(const Params& params, const std::string& text, size_t start,
                                 size_t end, std::vector<SubstitutionError>& errors);

} // namespace kestel
