/*
 * Pulls characters straight from the stream buffer and counts lines and columns as they are
 * consumed, so that error and position can tell where reading stood.
 */
#include "trace/json_stream_reader.h"

namespace kestel {

int JSONStreamReader::get() {
    if (eof_) return std::istream::traits_type::eof();
    const int c = buf_->sbumpc();
    if (c == std::istream::traits_type::eof()) {
        markEnd();
        return c;
    }
    // The line feed itself ends the count: after "ab\n" line_ is 1 and column_ 0.
    if (c == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    return c;
}

void JSONStreamReader::error(const char* message) {
    errors_ += "Error: ";
    errors_ += message;
    errors_ += "\nat line ";
    errors_ += std::to_string(line_);
    errors_ += " column ";
    errors_ += std::to_string(column_);
    errors_ += '\n';
}

std::string JSONStreamReader::position() {
    return "line " + std::to_string(line_ + 1) + ", column " + std::to_string(column_ + 1);
}

} // namespace kestel
