// JSON reader over an input stream that counts lines and columns for its error log.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "trace/json_reader.h"

namespace kestel {

class JSONStreamReader : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& is) : is_(is) {}

    int peek() override { return is_.peek(); }
    void advance() override { get(); }
    int get() override;
    bool atEnd() override { return is_.eof(); }
    // "Error: <message>\nat line L column C\n", both counted from 0.
    void error(const char* message) override;

    const std::string& errorLog() const { return errors_; }
    uint32_t line() const { return line_; }
    uint32_t column() const { return column_; }

private:
    std::istream& is_;
    uint32_t line_ = 0;
    uint32_t column_ = 0;
    std::string errors_;
};

} // namespace kestel
