// Shared pieces of the call-log tests: a scratch directory to run in, host
// facts fixed for golden logs, and a look at the log through an XML parser.
#pragma once

#include "dexam/dexam_logger_xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace logtest {

// Runs each test in a fresh directory, where the logs land.
class InScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_;
    std::string previous_;
};

// Time moves only when read: each read returns the next scripted value, then
// one microsecond more per read.
struct FixedHost {
    std::vector<uint64_t> times;
    std::size_t next = 0;
    uint64_t last = 0;
    uint64_t thread = 1234;
    bool realThreads = false;

    Dexam2Logger::DexamLogHost host();
};

std::string readFile(const std::string& path);
// The first lines of a log written with FixedHost, up to the end of the root's start tag.
std::string logHead(const std::string& root);
// Compares with tests/dexam/golden/<name>; VP_UPDATE_GOLDEN=1 rewrites the file instead.
void expectGolden(const std::string& actual, const std::string& name);
// The parser's view of the log (see xml_summary.py); "" when it does not parse.
std::string xmlSummary(const std::string& path);

#define EXPECT_WELL_FORMED(path) EXPECT_NE(logtest::xmlSummary(path), "") << logtest::readFile(path)

}  // namespace logtest
