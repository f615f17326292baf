/*
 * Describes the parameters of three components as constant data and hands each description out
 * through an accessor. An accessor passes its record to libraryComponentTables, which yields the
 * form the rest of the program uses. Each record points at its parameter array and carries a
 * separate count, so the two have to be kept in step by hand.
 */
#include "peripherals/peripheral_component_tables.h"

namespace kestel {

namespace {

using namespace parameter_table;

// Numbering starts at 1 here and at 0 in the other two arrays. The delay range spans all 32-bit
// values, 0 included, although GUIPoll names 1 ms as its minimum; the default of 50 matches the
// initial period_ in GUIPoll.
constexpr ParameterDef kGuiPollParams[] = {
    {1, "delay_ms", DEXAM_PARAM_INT, "GUI update period in ms", false, 0, 0xFFFFFFFFLL, 50, ""},
    {2, "has_gui", DEXAM_PARAM_BOOL, "GUI is enabled", false, kMin, kMax, 1, ""},
};

// The three-way retention and memory options run from 0 to 2, and every numeric default is 0. The
// string parameter takes its default from the last column, its numeric columns being 0.
constexpr ParameterDef kPpuV0Params[] = {
    {0, "device_channels", DEXAM_PARAM_INT, "Number of device channels (0: P-Channel, 1-8: Q-Channels)", false, 0, 8, 0, ""},
    {1, "default_power_state_on", DEXAM_PARAM_BOOL, "Default power state ON", false, kMin, kMax, 0, ""},
    {2, "func_ret", DEXAM_PARAM_INT, "Functional Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, ""},
    {3, "mem_off", DEXAM_PARAM_INT, "Memory Off (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, ""},
    {4, "full_ret", DEXAM_PARAM_INT, "Full Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, ""},
    {5, "mem_ret", DEXAM_PARAM_INT, "Memory Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, ""},
    {6, "dynamic_off", DEXAM_PARAM_BOOL, "Dynamic Off", false, kMin, kMax, 0, ""},
    {7, "dynamic_on", DEXAM_PARAM_BOOL, "Dynamic On", false, kMin, kMax, 0, ""},
    {8, "logic_ret", DEXAM_PARAM_INT, "Logic Retention (0: not supported, 1: static, 2: dynamic)", false, 0, 2, 0, ""},
    {9, "dynamic_warm_reset", DEXAM_PARAM_BOOL, "Dynamic Warm Reset", false, kMin, kMax, 0, ""},
    {10, "use_active_signal", DEXAM_PARAM_BOOL, "Use device-active signal", false, kMin, kMax, 0, ""},
    {11, "revision", DEXAM_PARAM_STRING, "Revision", false, 0, 0, 0, "r0p0"},
};

constexpr ParameterDef kPdcmParams[] = {
    {0, "ppu_version", DEXAM_PARAM_INT, "The target PPU version (0: v0.8 based PPU, 1: v1.1 based PPU)", false, 0, 1, 0, ""},
};

// The GUI poller's record counts 1 of its 2 parameters, as stored.
constexpr LibraryTableDef kGuiPoll{"GUIPoll", "11.3.30", "Wright component that encapsulates GUI polling support.",
                                   "Target", 1, kGuiPollParams};
// The count 12 covers ids 0 to 11; a new row needs a new count.
constexpr LibraryTableDef kPpuV0{"PPUv0", "unreleased", "Veyra Power Policy Unit (PPU) architectural model",
                                 "Peripheral", 12, kPpuV0Params};
constexpr LibraryTableDef kPdcm{"PDCM", "unreleased", "Veyra Power Dependency Control Matrix (PDCM) model",
                                "Peripheral", 1, kPdcmParams};

}  // namespace

// The records have static storage duration, so they stay valid for as long as the program uses the
// returned tables.
const LibraryComponentTables& guiPollTables() { return libraryComponentTables(kGuiPoll); }
const LibraryComponentTables& ppuV0Tables() { return libraryComponentTables(kPpuV0); }
const LibraryComponentTables& pdcmTables() { return libraryComponentTables(kPdcm); }

}  // namespace kestel

