// Helpers of the CPI tests: standard-error capture, environment and temporary files.
#pragma once

#include "plugins/cpi/cpi_per_class_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace cpitest {

// Collects what is written to a stream while it lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(old_); }
    std::string str() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

struct StderrCapture : StreamCapture {
    StderrCapture() : StreamCapture(std::cerr) {}
};

struct StdoutCapture : StreamCapture {
    StdoutCapture() : StreamCapture(std::cout) {}
};

// Sets or unsets a variable and restores its value at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A fresh directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cpi-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

private:
    std::string path_;
};

// Changes the working directory while it lives.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

inline InstructionNode node(std::uint32_t mask, std::uint32_t value, std::string name = "", std::int32_t size = 4,
                            ProhibitedList prohibited = {}, double cpi = 1.0) {
    InstructionNode n;
    n.mask = mask;
    n.value = value;
    n.name = std::move(name);
    n.size = size;
    n.prohibited = std::move(prohibited);
    n.cpi = cpi;
    return n;
}

struct ParseResult {
    int rc = 0;
    std::string messages;
    CPIPerClassDefinitions definitions;
};

inline ParseResult parse(const std::string& path) {
    ParseResult r;
    CPIPerClassParser parser;
    {
        StderrCapture capture;
        r.rc = parser.ParseFile(path, nullptr);
        r.messages = capture.str();
    }
    r.definitions = parser.definitions;
    return r;
}

// Reads a CPI text written into a temporary file named a.cpi.
inline ParseResult parseText(const std::string& text) {
    TempDir dir;
    return parse(dir.write("a.cpi", text));
}

} // namespace cpitest
