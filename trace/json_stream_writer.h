// Writes a JSON tree as text; strings come out as printable ASCII only.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "trace/json_value.h"

namespace kestel {

class JSONStreamWriter {
public:
    JSONStreamWriter(bool hexIntegers, bool pretty);
    virtual void write(std::ostream& os, const JSONValue& value);
    virtual ~JSONStreamWriter() = default;

    // Line feed plus four spaces per level; nothing in the compact layout.
    void newlineIndent(std::ostream& os) const;

    // The escaped body of a string, without the enclosing quotes.
    static void writeEscaped(std::ostream& os, const std::string& text);

protected:
    bool pretty;
    uint32_t level = 0;
    bool hexIntegers;
    std::string separator;

    // Writes one non-container value; derived writers reuse it.
    void writeScalar(std::ostream& os, const JSONValue& value);
};

} // namespace kestel
