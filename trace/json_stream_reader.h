// JSON reader over an input stream that counts lines and columns for its error log.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "trace/json_reader.h"

namespace kestel {

class JSONStreamReader final : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& is) : is_(is), buf_(is.rdbuf()), eof_(is.eof() || !buf_) {}

    // Straight on the stream's buffer: the stream's own peek and get build a sentry for every
    // character, which costs more than the parsing itself.
    int peek() override {
        if (eof_) return std::istream::traits_type::eof();
        const int c = buf_->sgetc();
        if (c == std::istream::traits_type::eof()) markEnd();
        return c;
    }
    void advance() override { get(); }
    int get() override;
    // Set once a peek or get has met the end of the stream.
    bool atEnd() override { return eof_; }
    // "Error: <message>\nat line L column C\n", both counted from 0.
    void error(const char* message) override;

    const std::string& errorLog() const { return errors_; }
    // "line L, column C", counted from 1 as editors show them.
    std::string position() override;
    uint32_t line() const { return line_; }
    uint32_t column() const { return column_; }

private:
    void markEnd() {
        eof_ = true;
        is_.setstate(std::ios_base::eofbit);
    }

    std::istream& is_;
    std::streambuf* buf_;
    bool eof_;
    uint32_t line_ = 0;
    uint32_t column_ = 0;
    std::string errors_;
};

} // namespace kestel
