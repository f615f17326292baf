// SerializationInterface on a JSON tree: writer (0), reader (1) and checker (2).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trace/checkpoint_interfaces.h"
#include "trace/json_value.h"

namespace cp {

// Holds one document and a cursor into it. The cursor consists of raw pointers into root_, so an
// instance is to be used where it was built, and a container must not be altered from outside
// while it is open. After an exception the cursor may stand between two fields, so the walk should
// not be resumed.
template <int Variant> class JSONSerialization final : public SerializationInterface {
    static_assert(Variant >= 0 && Variant <= 2, "0 writer, 1 reader, 2 checker");

public:
    static constexpr bool kWriter = Variant == 0;
    static constexpr bool kReader = Variant == 1;
    static constexpr bool kChecker = Variant == 2;

    // Writer: an empty object as root.
    explicit JSONSerialization(Callback* callback)
        requires(Variant == 0);
    // Reader and checker: a deep copy of the parsed document.
    JSONSerialization(Callback* callback, const kestel::JSONValue& document)
        requires(Variant != 0);
    // Takes over the caller's tree, which spares the deep copy for a document that is not needed
    // afterwards.
    JSONSerialization(Callback* callback, kestel::JSONValue&& document)
        requires(Variant != 0);
    // Where the document came from, named by refuse (a file's path, say).
    void setLocation(std::string location) { location_ = std::move(location); }

    void message(const char* text) override;
    void field(const char* name, std::string& value) override;
    void field(const char* name, bool& value) override;
    void field(const char* name, double& value) override;
    void field(const char* name, int64_t& value) override;
    void field(const char* name, int32_t& value) override;
    void field(const char* name, int16_t& value) override;
    void field(const char* name, int8_t& value) override;
    void field(const char* name, uint64_t& value) override;
    void field(const char* name, uint32_t& value) override;
    void field(const char* name, uint16_t& value) override;
    void field(const char* name, uint8_t& value) override;
    void start_object(const char* name) override { enter(name, kestel::JSONValue::Object, nullptr); }
    void end_object(const char* name) override { leave(name, kestel::JSONValue::Object); }
    void start_array(const char* name, uint64_t* size) override { enter(name, kestel::JSONValue::Array, size); }
    void end_array(const char* name) override { leave(name, kestel::JSONValue::Array); }
    // The checker counts as writing, because the caller's variables must already hold the values
    // to compare; an owner that branches on this must not reset them first.
    bool isWriting() const override { return !kReader; }
    bool hasField(const char* name) const override {
        if constexpr (kWriter) return true;
        // False inside an array, whose elements have no names.
        return current_->type() == kestel::JSONValue::Object && name != nullptr && current_->has(name);
    }
    std::string fieldLocation(const char* name) const override;

    const kestel::JSONValue& root() const { return root_; }
    // Checker: false once any compared value differed; each difference named with the document's
    // value and the caller's ("field "version[1]" holds 4, not 3"), joined by ", ".
    bool isConsistent() const { return consistent_; }
    const std::string& differences() const { return differences_; }

private:
    template <class T> void fieldOf(const char* name, T& value);
    kestel::JSONValue& take(const char* name);
    void enter(const char* name, kestel::JSONValue::Type kind, uint64_t* size);
    void leave(const char* name, kestel::JSONValue::Type kind);
    std::string path(const char* name) const;

    kestel::JSONValue root_;
    // The enclosing containers, outermost first, each with its element count as it will be once
    // the open child is closed. Empty at the root.
    std::vector<std::pair<kestel::JSONValue*, uint64_t>> saved_;
    kestel::JSONValue* current_;
    // Elements of the current array already read or appended, which is also the index of the next
    // one.
    uint64_t index_ = 0;
    bool consistent_;
    // Not owned, and may be null: messages are then dropped.
    Callback* callback_;
    // Put before the field in error texts when not empty: "a.json" gives a.json: field "x".
    std::string location_;
    std::string differences_;
};

// Keeps files that include this header from instantiating the variants themselves. A further
// variant would need an entry here, a matching one beside the definitions and a wider
// static_assert.
extern template class JSONSerialization<0>;
extern template class JSONSerialization<1>;
extern template class JSONSerialization<2>;

} // namespace cp
