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

TEST(LibraryTables, BuiltinPluginFactoryLists) {
    using veyapi::DEXAM_PARAM_BOOL;
    using veyapi::DEXAM_PARAM_INT;
    using veyapi::DEXAM_PARAM_STRING;
    struct Expect {
        uint32_t id;
        const char* name;
        uint32_t type;
        int64_t min, max, def;
    };
    const Expect prefetch[] = {
        {9973, "history_length", DEXAM_PARAM_INT, 1, 63, 12},      {9976, "history_threshold", DEXAM_PARAM_INT, 1, 63, 3},
        {9974, "lfb_entries", DEXAM_PARAM_INT, 1, 1024, 8},        {9975, "pf_count", DEXAM_PARAM_INT, 1, 1024, 4},
        {9979, "pf_tracker_count", DEXAM_PARAM_INT, 1, 1024, 100}, {9980, "pf_initial_number", DEXAM_PARAM_INT, 1, 1024, 4},
        {9977, "mbs_expire", DEXAM_PARAM_INT, 1, 1024, 256},       {9978, "prefetch_all_levels", DEXAM_PARAM_BOOL, 1, 0, 0},
        {0, "cluster", DEXAM_PARAM_INT, 0, 7, 0},                  {1, "subcluster", DEXAM_PARAM_INT, 0, 7, 0},
        {2, "cores", DEXAM_PARAM_INT, 0, 0xFFFF, 0xFFFF},
    };
    const Expect cpi[] = {{0, "cpi_file", DEXAM_PARAM_STRING, 0, 0, 0}};
    const struct {
        kestel::BuiltinPluginFactory which;
        std::span<const Expect> rows;
    } lists[] = {{kestel::BuiltinPluginFactory::DataPrefetch, prefetch}, {kestel::BuiltinPluginFactory::CPIPerClass, cpi}};
    for (const auto& list : lists) {
        auto got = kestel::builtinPluginParameters(list.which);
        ASSERT_EQ(got.size(), list.rows.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expect& e = list.rows[i];
            EXPECT_EQ(got[i].id, e.id) << e.name;
            EXPECT_STREQ(got[i].name, e.name);
            EXPECT_EQ(got[i].dataType, e.type) << e.name;
            EXPECT_EQ(got[i].minValue, e.min) << e.name;
            EXPECT_EQ(got[i].maxValue, e.max) << e.name;
            EXPECT_EQ(got[i].defaultValue, e.def) << e.name;
            EXPECT_FALSE(got[i].isRunTime) << e.name;
            EXPECT_STREQ(got[i].defaultString, "") << e.name;
        }
    }
    EXPECT_STREQ(kestel::builtinPluginParameters(kestel::BuiltinPluginFactory::DataPrefetch)[10].description,
                 "Bitmap of cores to bind to");
}
