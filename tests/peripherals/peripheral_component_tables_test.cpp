/*
 * Hands one row per peripheral, its tables beside the strings and two counts expected of them, to
 * a shared checker; a table that changes needs its row changed too.
 */
#include "peripherals/peripheral_component_tables.h"

#include "tests/common/library_table_checks.h"

#include <gtest/gtest.h>

#include <span>

using namespace kestel;
using tablecheck::TargetCase;
using tablecheck::checkTargets;

TEST(PeripheralComponentTables, TargetRecordsAndCounts) {
    const TargetCase cases[] = {
        {"GUIPoll", guiPollTables, "11.3.30", "Target", 1, 2},
        {"PPUv0", ppuV0Tables, "unreleased", "Peripheral", 12, 12},
        {"PDCM", pdcmTables, "unreleased", "Peripheral", 1, 1},
    };
    checkTargets(cases);
}
