// A serializer that keeps a component's saved fields in a flat map, keyed by their object
// path, and gives them back in the same order when it reads: a checkpoint round trip in a test.
#pragma once

#include "trace/checkpoint_interfaces.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {
// Saves fields into a flat map and restores them in the same order.
class MapSerializer : public cp::SerializationInterface {
public:
    std::map<std::string, uint64_t> values;
    bool writing = true;
    void message(const char*) override {}
    void field(const char* n, std::string&) override { (void)n; }
    void field(const char* n, bool& v) override { io(n, v); }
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
        const std::string key = joined() + "#size";
        if (writing && size) values[key] = *size;
        if (!writing && size) *size = values[key];
        index_.push_back(0);
    }
    void end_array(const char*) override {
        path_.pop_back();
        index_.pop_back();
    }
    bool isWriting() const override { return writing; }

private:
    template <class T>
    void io(const char* n, T& v) {
        std::string key = joined() + "/" + n;
        if (!index_.empty()) key += std::to_string(index_.back()++);
        if (writing) values[key] = static_cast<uint64_t>(v);
        else v = static_cast<T>(values[key]);
    }
    std::string joined() const {
        std::string s;
        for (const auto& p : path_) s += "/" + p;
        return s;
    }
    std::vector<std::string> path_;
    std::vector<uint64_t> index_;
};

} // namespace test_support
