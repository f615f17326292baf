// A checkpoint serializer for tests: saves each field into a flat map under its path (array
// elements numbered) and restores them in the same order.
#pragma once

#include "trace/checkpoint_interfaces.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vp_test {

// Integer and bool fields pass through io, which asks key for the path and then copies the value
// into values or back out, as writing directs; strings take the same route through texts. path_
// holds the open objects and arrays, and index_ one counter per open array. Restoring advances
// those counters just as saving does, so it must visit the same fields in the same order and close
// what it opens.
class MapSerializer : public cp::SerializationInterface {
public:
    std::map<std::string, uint64_t> values;
    std::map<std::string, std::string> texts;
    bool writing = true;
    void message(const char*) override {}
    void field(const char* n, std::string& v) override {
        const std::string k = key(n);
        if (writing) texts[k] = v;
        else v = texts[k];
    }
    void field(const char* n, bool& v) override { io(n, v); }
    // Doubles are not stored, so a restore leaves the variable as it was.
    void field(const char*, double&) override {}
    void field(const char* n, int64_t& v) override { io(n, v); }
    void field(const char* n, int32_t& v) override { io(n, v); }
    void field(const char* n, int16_t& v) override { io(n, v); }
    void field(const char* n, int8_t& v) override { io(n, v); }
    void field(const char* n, uint64_t& v) override { io(n, v); }
    void field(const char* n, uint32_t& v) override { io(n, v); }
    void field(const char* n, uint16_t& v) override { io(n, v); }
    void field(const char* n, uint8_t& v) override { io(n, v); }
    void start_object(const char* n) override { path_.push_back(n); }
    void end_object(const char*) override { path_.pop_back(); }
    void start_array(const char* n, uint64_t* size) override {
        path_.push_back(n);
        const std::string k = joined() + "#size";
        if (writing && size) values[k] = *size;
        if (!writing && size) *size = values[k];
        index_.push_back(0);
    }
    void end_array(const char*) override {
        path_.pop_back();
        index_.pop_back();
    }
    bool isWriting() const override { return writing; }

private:
    std::string key(const char* n) {
        std::string k = joined() + "/" + n;
        // The innermost array's counter is shared by its fields: x, y, x inside array a become
        // /a/x0, /a/y1, /a/x2.
        if (!index_.empty()) k += std::to_string(index_.back()++);
        return k;
    }
    template <class T>
    void io(const char* n, T& v) {
        const std::string k = key(n);
        // Signed values survive the widening: int8_t -1 is stored as 0xFFFFFFFFFFFFFFFF and
        // narrows back to -1.
        if (writing) values[k] = static_cast<uint64_t>(v);
        else v = static_cast<T>(values[k]);
    }
    std::string joined() const {
        std::string s;
        for (const auto& p : path_) s += "/" + p;
        return s;
    }
    std::vector<std::string> path_;
    std::vector<uint64_t> index_;
};

} // namespace vp_test
