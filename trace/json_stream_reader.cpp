#include "trace/json_stream_reader.h"

namespace kestel {

int JSONStreamReader::get() {
    const int c = is_.get();
    if (c == std::istream::traits_type::eof()) return c;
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

} // namespace kestel
