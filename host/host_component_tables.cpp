#include "host/host_component_tables.h"

namespace kestel {

namespace {

using namespace parameter_table;

// Parameter ids are as stored: the telnet terminal's are all 1, and a look-up by name
// still finds each.
constexpr ParameterDef kHostBridgeParams[] = {
    {0, "interfaceName", DEXAM_PARAM_STRING, "Host Interface", false, 0, 0, 0, ""},
    {1, "userNetworking", DEXAM_PARAM_BOOL, "Enable user-mode networking", false, kMin, kMax, 0, ""},
    {2, "userNetSubnet", DEXAM_PARAM_STRING, "Virtual subnet for user-mode networking", false, 0, 0, 0, "172.20.51.0/24"},
    {3, "userNetPorts", DEXAM_PARAM_STRING, "Listening ports to expose in user-mode networking", false, 0, 0, 0, ""},
    {4, "userNetOptions", DEXAM_PARAM_STRING, "Control options for UserNet TCP/IP, tcp.xxx=xxx, ip.xxx=xxx", false, 0, 0, 0, ""},
};

constexpr ParameterDef kSmsc91C111Params[] = {
    {1, "enabled", DEXAM_PARAM_BOOL, "Host interface connection enabled", false, kMin, kMax, 0, ""},
    {2, "mac_address", DEXAM_PARAM_STRING, "Host/model MAC address", false, 0, 0, 0, "02:5d:3a:ef:00:02"},
    {3, "promiscuous", DEXAM_PARAM_BOOL, "Put host into promiscuous mode", false, kMin, kMax, 1, ""},
    {4, "cache_size", DEXAM_PARAM_INT, "Size of cache memory in SMSC MMU", false, 8192, 131072, 65536, ""},
};

constexpr ParameterDef kTelnetTerminalParams[] = {
    {1, "mode", DEXAM_PARAM_STRING, "Terminal initialisation mode", false, 0, 0, 0, "telnet"},
    {1, "start_telnet", DEXAM_PARAM_BOOL, "Start telnet if nothing connected", false, kMin, kMax, 1, ""},
    {1, "start_port", DEXAM_PARAM_INT, "Telnet TCP Port Number", false, 0, 0xFFFFFFFFLL, 5000, ""},
    {1, "quiet", DEXAM_PARAM_BOOL, "Avoid output on stdout/stderr", false, kMin, kMax, 0, ""},
    {1, "terminal_command", DEXAM_PARAM_STRING, "Commandline to launch a terminal application and connect to the opened TCP port. Keywords %port and %title will be replaced with the opened port number and component name respectively. An empty string (default behaviour) will launch xterm (Linux) or telnet.exe (Windows)", false, 0, 0, 0, ""},
};

constexpr LibraryTableDef kHostBridge{"HostBridge", "unreleased", "Host Socket Interface Component", "Peripheral", 5,
                                      kHostBridgeParams};
constexpr LibraryTableDef kSmsc91C111{"SMSC_91C111", "1.00", "SMSC 91C111 ethernet controller", "Target", 4,
                                      kSmsc91C111Params};
constexpr LibraryTableDef kTelnetTerminal{"TelnetTerminal", "11.3.30", "Telnet terminal interface", "Target", 5,
                                          kTelnetTerminalParams};

}  // namespace

const LibraryComponentTables& hostBridgeTables() { return libraryComponentTables(kHostBridge); }
const LibraryComponentTables& smsc91C111Tables() { return libraryComponentTables(kSmsc91C111); }
const LibraryComponentTables& telnetTerminalTables() { return libraryComponentTables(kTelnetTerminal); }

}  // namespace kestel

