#include "dexam/dexam_server_parameters.h"

namespace kestel {

namespace {

using namespace parameter_table;

constexpr ParameterDef kDexamServerParams[] = {
    {0, "enable_remote_dexam", DEXAM_PARAM_BOOL, "Allow connections from remote hosts", false, kMin, kMax, 0, ""},
    {1, "listen_address", DEXAM_PARAM_STRING, "Network address the server should listen on if enable_remote_dexam is set (\"127.0.0.1\" by default)", false, 0, 0, 0, "127.0.0.1"},
    {2, "port", DEXAM_PARAM_INT, "TCP port the server should listen on if enable_remote_dexam is set (31627 by default)", false, 1, 65535, 31627, ""},
    {3, "range", DEXAM_PARAM_INT, "If requested port is not avaliable, search for next avaliable port in range: [port:port+range] (0 by default, only try specified port)", false, 0, 100, 0, ""},
};

constexpr LibraryTableDef kDexamServer{nullptr, nullptr, nullptr, nullptr, 0, kDexamServerParams};

}  // namespace

const LibraryComponentTables& dexamServerTables() { return libraryComponentTables(kDexamServer); }

}  // namespace kestel

