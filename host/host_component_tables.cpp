#include "host/host_component_tables.h"

#include "host/bridge/host_bridge.h"
#include "host/smsc91c111/smsc_91c111.h"

namespace kestel {

namespace {

using namespace parameter_table;

// Parameter ids are as stored: the telnet terminal's are all 1, and a look-up by name
// still finds each.
constexpr ParameterDef kTelnetTerminalParams[] = {
    {1, "mode", DEXAM_PARAM_STRING, "Terminal initialisation mode", false, 0, 0, 0, "telnet"},
    {1, "start_telnet", DEXAM_PARAM_BOOL, "Start telnet if nothing connected", false, kMin, kMax, 1, ""},
    {1, "start_port", DEXAM_PARAM_INT, "Telnet TCP Port Number", false, 0, 0xFFFFFFFFLL, 5000, ""},
    {1, "quiet", DEXAM_PARAM_BOOL, "Avoid output on stdout/stderr", false, kMin, kMax, 0, ""},
    {1, "terminal_command", DEXAM_PARAM_STRING, "Commandline to launch a terminal application and connect to the opened TCP port. Keywords %port and %title will be replaced with the opened port number and component name respectively. An empty string (default behaviour) will launch xterm (Linux) or telnet.exe (Windows)", false, 0, 0, 0, ""},
};

constexpr LibraryTableDef kTelnetTerminal{"TelnetTerminal", "11.3.30", "Telnet terminal interface", "Target", 5,
                                          kTelnetTerminalParams};

}  // namespace

// The bridge's own parameter rows, as for the controller.
const LibraryComponentTables& hostBridgeTables() {
    static const LibraryTableDef def{"HostBridge", "unreleased", "Host Socket Interface Component", "Peripheral", 5,
                                     hostBridgeParameterTable()};
    return libraryComponentTables(def);
}
// The controller's own parameter rows: one table for the component and its library record.
const LibraryComponentTables& smsc91C111Tables() {
    static const LibraryTableDef def{"SMSC_91C111", "1.00", "SMSC 91C111 ethernet controller", "Target", 4,
                                     smscParameterTable()};
    return libraryComponentTables(def);
}
const LibraryComponentTables& telnetTerminalTables() { return libraryComponentTables(kTelnetTerminal); }

}  // namespace kestel

