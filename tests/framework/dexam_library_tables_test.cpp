#include "framework/library_tables.h"
#include "framework/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kestel;

namespace {

const veyapi::DexamParameterInfo_t* byName(const LibraryComponentTables& t, const char* name) {
    for (const auto& p : t.parameters)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

}  // namespace

TEST(LibraryTables, TargetRecordsAndCounts) {
    const struct {
        LibraryComponent which;
        const char* name;
        const char* version;
        const char* type;
        uint32_t counted;
        std::size_t held;
    } cases[] = {
        {LibraryComponent::HostBridge, "HostBridge", "unreleased", "Peripheral", 5, 5},
        {LibraryComponent::SMSC_91C111, "SMSC_91C111", "1.00", "Target", 4, 4},
        {LibraryComponent::TelnetTerminal, "TelnetTerminal", "11.3.30", "Target", 5, 5},
        {LibraryComponent::GUIPoll, "GUIPoll", "11.3.30", "Target", 1, 2},
        {LibraryComponent::PPUv0, "PPUv0", "unreleased", "Peripheral", 12, 12},
        {LibraryComponent::PDCM, "PDCM", "unreleased", "Peripheral", 1, 1},
        {LibraryComponent::PVBusExclusiveMonitor, "PVBusExclusiveMonitor", "unreleased", "Bus", 9, 9},
        {LibraryComponent::PVCache, "PVCache", "11.3.30", "Bus", 22, 22},
    };
    for (const auto& c : cases) {
        const LibraryComponentTables& t = libraryComponentTables(c.which);
        ASSERT_NE(t.targetInfo, nullptr) << c.name;
        EXPECT_STREQ(t.targetInfo->targetName, c.name);
        EXPECT_STREQ(t.targetInfo->version, c.version);
        EXPECT_STREQ(t.targetInfo->componentType, c.type) << c.name;
        EXPECT_STREQ(t.targetInfo->instanceName, "");
        EXPECT_EQ(t.targetInfo->executesSoftware, 0);
        EXPECT_EQ(t.targetInfo->numberOfParameters, c.counted) << c.name;
        EXPECT_EQ(t.parameters.size(), c.held) << c.name;
    }
    const LibraryComponentTables& server = libraryComponentTables(LibraryComponent::DexamServer);
    EXPECT_EQ(server.targetInfo, nullptr);
    ASSERT_EQ(server.parameters.size(), 4u);
    EXPECT_STREQ(byName(server, "listen_address")->defaultString, "127.0.0.1");
    EXPECT_EQ(byName(server, "enable_remote_dexam")->defaultValue, 0);  // local only by default
}

TEST(LibraryTables, StoredQuirksAreKept) {
    const LibraryComponentTables& telnet = libraryComponentTables(LibraryComponent::TelnetTerminal);
    for (const auto& p : telnet.parameters) EXPECT_EQ(p.id, 1u) << p.name;
    EXPECT_EQ(byName(telnet, "start_port")->defaultValue, 5000);
    EXPECT_EQ(byName(telnet, "start_port")->maxValue, 0xFFFFFFFFLL);

    const LibraryComponentTables& cache = libraryComponentTables(LibraryComponent::PVCache);
    const auto* latency = byName(cache, "read_latency");
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(clampParam(-5, latency->minValue, latency->maxValue), -5);  // any 64-bit value
    EXPECT_EQ(byName(cache, "bitmap_of_downstream_ports_with_a_snoop_channel")->defaultValue, 0xFFFFFFFFLL);
    EXPECT_EQ(byName(cache, "cache_state_modelled")->isRunTime, 1u);
    const std::string cmo = byName(cache, "cmo_eviction_attributes_policy")->description;
    EXPECT_NE(cmo.find("use:-\n0 -- use WriteThrough"), std::string::npos);
    EXPECT_EQ(cmo.substr(cmo.size() - 18), "2 -- use WriteBack");
}
