#include "host/dhcp_option_encoders.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

using kestel::UserNetReplyBuffer;
using kestel::DhcpServerSettings;

namespace {

std::vector<uint8_t> encode(uint8_t code, const DhcpServerSettings& settings) {
    const kestel::DhcpOptionRow* row = kestel::findDhcpOption(code);
    EXPECT_NE(row, nullptr) << int(code);
    if (row == nullptr) return {};
    UserNetReplyBuffer reply;
    row->encode(reply, settings);
    return {reply.bytes().begin(), reply.bytes().end()};
}

std::vector<uint8_t> wire(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

TEST(DhcpOptions, TableHoldsTheFiveCodesInOrder) {
    std::vector<int> codes;
    for (const kestel::DhcpOptionRow& row : kestel::dhcpOptionTable()) codes.push_back(row.code);
    EXPECT_EQ(codes, (std::vector<int>{1, 3, 6, 28, 119}));
    EXPECT_EQ(kestel::findDhcpOption(2), nullptr);
}

TEST(DhcpOptions, EncodedValues) {
    DhcpServerSettings s;
    s.subnetMask = 0xFFFFFF00;
    s.broadcast = 0xAC1433FF;
    s.gateway = htonl(0xAC143302);
    s.nameServers = {htonl(0xAC143303), htonl(0x08080808)};
    s.domainSearch = {"lab.example.com", "corp.", "bad..name", std::string(64, 'x') + ".com", "", "a"};

    const struct {
        uint8_t code;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1, wire({0xFF, 0xFF, 0xFF, 0x00})},
        {3, wire({172, 20, 51, 2})},
        {6, wire({172, 20, 51, 3, 8, 8, 8, 8})},
        {28, wire({172, 20, 51, 255})},
        // Names that have no wire form are left out; the rest keep their order.
        {119, wire({3, 'l', 'a', 'b', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,  //
                    4, 'c', 'o', 'r', 'p', 0, 1, 'a', 0})},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.code, s), c.bytes) << int(c.code);

    EXPECT_TRUE(encode(6, DhcpServerSettings{}).empty());
    EXPECT_TRUE(encode(119, DhcpServerSettings{}).empty());
}

TEST(DhcpOptions, ReplyGrowsToFiveQuartersOfTheNeedPlus1600) {
    UserNetReplyBuffer reply;
    const std::vector<uint8_t> chunk(1000, 0xAB);
    reply.appendBytes(chunk.data(), 10);
    EXPECT_EQ(reply.capacity(), 10u * 5 / 4 + 1600);
    reply.appendBytes(chunk.data(), 1000);  // 1010 fits in 1612
    EXPECT_EQ(reply.capacity(), 1612u);
    reply.appendBytes(chunk.data(), 1000);  // 2010 does not
    EXPECT_EQ(reply.capacity(), 2010u * 5 / 4 + 1600);
    ASSERT_EQ(reply.bytes().size(), 2010u);
    EXPECT_EQ(reply.bytes()[2009], 0xAB);
}

TEST(DhcpOptions, SearchListCompressesSharedSuffixesAndKeepsWithin255Bytes) {
    DhcpServerSettings s;
    s.domainSearch = {"a.example.com", "b.example.com", "example.com", "a.example.com"};
    EXPECT_EQ(encode(119, s), wire({1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,  //
                                    1, 'b', 0xC0, 2,                                                  //
                                    0xC0, 2,                                                          //
                                    0xC0, 0}));

    // Four names of 62 + 1 bytes fill 252 bytes; a fifth that shares nothing would pass
    // 255 and is left out, a later one that fits by its pointer is kept.
    s.domainSearch.clear();
    for (char c : {'p', 'q', 'r', 's', 't'}) s.domainSearch.push_back(std::string(60, c));
    s.domainSearch.push_back(std::string(60, 'p'));
    const std::vector<uint8_t> out = encode(119, s);
    EXPECT_EQ(out.size(), 4u * 62 + 2);
    EXPECT_EQ(out[out.size() - 2], 0xC0);
    EXPECT_EQ(out[out.size() - 1], 0);
}
