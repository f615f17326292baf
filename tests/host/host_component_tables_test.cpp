/*
 * Checks the stored tables of three host components through the shared target checks, then pins
 * unusual values in the TelnetTerminal table that must stay as they are.
 */
#include "host/host_component_tables.h"

#include "tests/common/library_table_checks.h"

#include <gtest/gtest.h>

#include <span>

using namespace kestel;
using tablecheck::TargetCase;
using tablecheck::checkTargets;

TEST(HostComponentTables, TargetRecordsAndCounts) {
    const TargetCase cases[] = {
        {"HostBridge", hostBridgeTables, "unreleased", "Peripheral", 5, 5},
        {"SMSC_91C111", smsc91C111Tables, "1.00", "Target", 4, 4},
        {"TelnetTerminal", telnetTerminalTables, "11.3.30", "Target", 5, 5},
    };
    checkTargets(cases);
}

TEST(HostComponentTables, StoredQuirksAreKept) {
    const LibraryComponentTables& telnet = telnetTerminalTables();
    // With every id equal to 1, an id cannot tell parameters apart, so the lines below look up by
    // name.
    for (const auto& p : telnet.parameters) EXPECT_EQ(p.id, 1u) << p.name;
    EXPECT_EQ(findParameter(telnet, "start_port")->defaultValue, 5000);
    EXPECT_EQ(findParameter(telnet, "start_port")->maxValue, 0xFFFFFFFFLL);
}
