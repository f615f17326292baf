// The vectors are shared with the separately written Python codec.
#include "ovren/base/json_text.h"
#include "ovren/base/ovren_value.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace ovren::r0master;

TEST(U64JsonVectors, TextAndWordsAgreeBothWays) {
    std::ifstream file(OVREN_VECTORS_FILE);
    ASSERT_TRUE(file) << OVREN_VECTORS_FILE;
    std::string line;
    int vectors = 0;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << "line " << number;
        const std::string text = line.substr(0, tab);
        std::istringstream hex(line.substr(tab + 1));
        std::vector<uint64_t> words;
        for (std::string w; hex >> w;) words.push_back(std::stoull(w, nullptr, 16));

        U64JsonBuffer fromText;
        parseJsonText(text.c_str(), fromText);
        EXPECT_EQ(fromText.vector(), words) << "line " << number << ": " << text;

        std::ostringstream printed;
        EXPECT_EQ(encodeJsonText(0, words.data(), words.size(), printed), 0) << "line " << number;
        EXPECT_EQ(printed.str(), text) << "line " << number;

        // The value holder carries every vector through unchanged.
        U64JsonReader reader(words.data(), words.size());
        U64JsonBuffer again;
        U64JsonWriter writer(again);
        reader.readValue().writeTo(writer);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(again.vector(), words) << "line " << number;
        ++vectors;
    }
    EXPECT_GT(vectors, 0);
}
