/*
 * Checks the PVCache component's tables against fixed expectations: the strings of the target
 * record, a parameter count held both in the record and in the list itself, and a few entries
 * looked up by name.
 */
#include "bus/pv_cache_tables.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestel;

TEST(PVCacheTables, TargetRecordAndStoredQuirks) {
    const LibraryComponentTables& cache = pvCacheTables();
    ASSERT_NE(cache.targetInfo, nullptr);
    EXPECT_STREQ(cache.targetInfo->targetName, "PVCache");
    EXPECT_STREQ(cache.targetInfo->version, "11.3.30");
    EXPECT_STREQ(cache.targetInfo->componentType, "Bus");
    EXPECT_EQ(cache.targetInfo->numberOfParameters, 22u);
    EXPECT_EQ(cache.parameters.size(), 22u);
    const auto* latency = findParameter(cache, "read_latency");
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(clampParam(-5, latency->minValue, latency->maxValue), -5);  // any 64-bit value
    EXPECT_EQ(findParameter(cache, "bitmap_of_downstream_ports_with_a_snoop_channel")->defaultValue, 0xFFFFFFFFLL);
    EXPECT_EQ(findParameter(cache, "cache_state_modelled")->isRunTime, 1u);
    const std::string cmo = findParameter(cache, "cmo_eviction_attributes_policy")->description;
    EXPECT_NE(cmo.find("use:-\n0 -- use WriteThrough"), std::string::npos);
    // The last 18 characters are exactly this text, so the description must end there, without a
    // trailing newline.
    EXPECT_EQ(cmo.substr(cmo.size() - 18), "2 -- use WriteBack");
}
