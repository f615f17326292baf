#include "trace/json_checkpoint_writer.h"

#include <algorithm>
#include <charconv>

namespace kestel {

void JSONCheckpointWriter::write(std::ostream& os, const JSONValue& value) {
    if (value.type() == JSONValue::Floating) {
        // Six significant digits would change clock rates across a save and restore.
        char buf[40];
        const double d = value.get<double>();
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        // Plain digits (a double beyond the 64-bit integers, such as 72036833720368545792)
        // would be read back as an integer that does not fit: write those with an exponent.
        if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr)
            r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        os.write(buf, r.ptr - buf);
        return;
    }
    if (value.type() != JSONValue::Object) {
        JSONStreamWriter::write(os, value);
        return;
    }
    os.put('{');
    if (pretty) ++level;
    const uint64_t total = value.objectSize();
    uint64_t written = 0;
    auto member = [&](const std::string& name, const JSONValue& v) {
        newlineIndent(os);
        os.put('"');
        writeEscaped(os, name);
        os.write("\" : ", 4);
        write(os, v);
        if (++written < total) os.put(',');
    };
    static const std::string component = "component", version = "version";
    if (value.has(component.c_str())) member(component, value.at(component));
    if (value.has(version.c_str())) member(version, value.at(version));
    for (auto it = value.objectBegin(); it != value.objectEnd(); ++it)
        if (it->first != component && it->first != version) member(it->first, it->second);
    if (pretty && level > 0) --level;
    newlineIndent(os);
    os.put('}');
}

} // namespace kestel
