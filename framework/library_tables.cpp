#include "framework/library_tables.h"

#include "framework/component_factory.h"
#include "framework/host_os.h"
#include "framework/parameters.h"
#include "framework/port.h"

#include <array>
#include <limits>
#include <vector>

namespace kestel {

namespace {

using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;
using veyapi::DEXAM_PARAM_STRING;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Parameter ids are as stored: the telnet terminal's are all 1, and a
// look-up by name still finds each. Ranges up to 2^64-1 are stored as -1,
// so that maximum below minimum leaves any 64-bit value unclamped.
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

constexpr ParameterDef kGuiPollParams[] = {
    {1, "delay_ms", DEXAM_PARAM_INT, "GUI update period in ms", false, 0, 0xFFFFFFFFLL, 50, ""},
    {2, "has_gui", DEXAM_PARAM_BOOL, "GUI is enabled", false, kMin, kMax, 1, ""},
};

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


constexpr ParameterDef kPvCacheParams[] = {
    {1, "number_of_sets", DEXAM_PARAM_INT, "Number of sets", false, 1, 0xFFFFFFFFLL, 2, ""},
    {2, "number_of_ways", DEXAM_PARAM_INT, "Number of ways", false, 1, 0xFFFFFFFFLL, 2, ""},
    {3, "cache_line_length_in_bytes", DEXAM_PARAM_INT, "Number of bytes in a cache line", false, 8, 0xFFFFFFFFLL, 8, ""},
    {4, "allow_prefetch_responses", DEXAM_PARAM_BOOL, "Allow prefetch responses.", false, kMin, kMax, 1, ""},
    {5, "cache_state_modelled", DEXAM_PARAM_BOOL, "Model the cache state.", true, kMin, kMax, 1, ""},
    {6, "ignore_local_dvm_messages", DEXAM_PARAM_BOOL, "Ignore local DVM messages passed to us.", false, kMin, kMax, 0, ""},
    {7, "percent_of_stexes_to_fail", DEXAM_PARAM_INT, "The percent of store-exclusives to fail, even if they might have passed.", false, 0, 99, 0, ""},
    {8, "bitmap_of_downstream_ports_with_a_snoop_channel", DEXAM_PARAM_INT, "Bitmap of which downstream ports have a snoop channel.  Thus ACE-Lite ports do not have a snoop channel, neither do I-side caches.", false, 0, 0xFFFFFFFFLL, 0xFFFFFFFFLL, ""},
    {9, "reentrancy_support", DEXAM_PARAM_STRING, "Must be one of: on/off/cacheglobal/env: 'on': hazard checking per cache line (normal mode), 'off': no hazard checking (use only for single master systems), 'cacheglobal': hazard checking globally for cache (not per cache line, testing feature, provokes more hazards than necessary), 'env' (or empty string): take value from PLR_REENTRANCY_SUPPORT env var, if this is not set use 'on', default is 'env'", false, 0, 0, 0, "env"},
    {10, "number_of_phantom_entries", DEXAM_PARAM_INT, "Number of phantom entries in the cache. Phantom entries are used by certain cache operations to hold temporary data. Usually this should be left at the default value which is safe for all systems containing up to 32 masters.", false, 1, 0xFFFFFFFFLL, 32, ""},
    {11, "read_latency", DEXAM_PARAM_INT, "Timing annotation latency for read accesses given in ticks per byte accessed. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {12, "write_latency", DEXAM_PARAM_INT, "Timing annotation latency for write accesses given in ticks per byte accessed. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {13, "snoop_data_transfer_latency", DEXAM_PARAM_INT, "Timing annotation latency for received snoop accesses that perform a data transfer given in ticks per byte accessed. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {14, "snoop_issue_latency", DEXAM_PARAM_INT, "Timing annotation latency for snoop accesses issued by this cache in total ticks. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {15, "cache_maintenance_latency", DEXAM_PARAM_INT, "Timing annotation latency for cache maintenance operations received by this cache in total ticks. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {16, "read_access_latency", DEXAM_PARAM_INT, "Timing annotation latency for read accesses given in ticks per access (based on the size of read_bus_width_in_bytes). If this parameter is non-zero, per-access latencies will be used instead of per-byte even if read_latency is set. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {17, "write_access_latency", DEXAM_PARAM_INT, "Timing annotation latency for write accesses given in ticks per access (based on the size of write_bus_width_in_bytes). If this parameter is non-zero, per-access latencies will be used instead of per-byte even if write_latency is set. This is only used when cache_state_modelled=true", false, 0, -1, 0, ""},
    {18, "read_bus_width_in_bytes", DEXAM_PARAM_INT, "Read bus width in bytes used to calculate per-access timing annotations", false, 1, 0xFFFFFFFFLL, 8, ""},
    {19, "write_bus_width_in_bytes", DEXAM_PARAM_INT, "Write bus width in bytes used to calculate per-access timing annotations", false, 1, 0xFFFFFFFFLL, 8, ""},
    {20, "cmo_eviction_attributes_policy", DEXAM_PARAM_INT, "When a Cache Maintenance Operation received Dirty data from a snoop request then it has to write it downstream.  This describes what attributes to use:-\n"
     "0 -- use WriteThrough (recommended by the bus protocol)\n"
     "1 -- use model-only extensions to the snoop response to use the real attributes (not available in SystemC)\n"
     "2 -- use WriteBack", false, 0, 2, 0, ""},
    {21, "bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared", DEXAM_PARAM_INT, "If there are a set of caches that treat non-shared as shared then all of those caches should have bitmap_of_upstream_ports_that_treat_non_shared_as_shared set and those caches that represent the boundary of where non-shared should be converted back to non-shared should have bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared set for the appropriate downstream ports.", false, 0, -1, 0, ""},
    {22, "bitmap_of_upstream_ports_that_treat_non_shared_as_shared", DEXAM_PARAM_INT, "If there are a set of caches that treat non-shared as shared then all of those caches should have bitmap_of_upstream_ports_that_treat_non_shared_as_shared set and those caches that represent the boundary of where non-shared should be converted back to non-shared should have bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared set for the appropriate downstream ports.", false, 0, -1, 0, ""},
};

constexpr ParameterDef kDexamServerParams[] = {
    {0, "enable_remote_dexam", DEXAM_PARAM_BOOL, "Allow connections from remote hosts", false, kMin, kMax, 0, ""},
    {1, "listen_address", DEXAM_PARAM_STRING, "Network address the server should listen on if enable_remote_dexam is set (\"127.0.0.1\" by default)", false, 0, 0, 0, "127.0.0.1"},
    {2, "port", DEXAM_PARAM_INT, "TCP port the server should listen on if enable_remote_dexam is set (31627 by default)", false, 1, 65535, 31627, ""},
    {3, "range", DEXAM_PARAM_INT, "If requested port is not avaliable, search for next avaliable port in range: [port:port+range] (0 by default, only try specified port)", false, 0, 100, 0, ""},
};

// The data prefetcher's own parameters, declared ahead of the core binding ones. The
// boolean's range is stored as 1 to 0.
constexpr ParameterDef kDataPrefetchParams[] = {
    {9973, "history_length", DEXAM_PARAM_INT, "Length of history to maintain", false, 1, 63, 12, ""},
    {9976, "history_threshold", DEXAM_PARAM_INT, "Number of historic misses before issuing pf", false, 1, 63, 3, ""},
    {9974, "lfb_entries", DEXAM_PARAM_INT, "Number of access streams to track", false, 1, 1024, 8, ""},
    {9975, "pf_count", DEXAM_PARAM_INT, "Number of prefetch streams available", false, 1, 1024, 4, ""},
    {9979, "pf_tracker_count", DEXAM_PARAM_INT, "Number of prefetches tracked for utility measurement", false, 1, 1024, 100, ""},
    {9980, "pf_initial_number", DEXAM_PARAM_INT, "Initial number of prefetches to issue for new stream", false, 1, 1024, 4, ""},
    {9977, "mbs_expire", DEXAM_PARAM_INT, "Lifetime for unused potential stride detection", false, 1, 1024, 256, ""},
    {9978, "prefetch_all_levels", DEXAM_PARAM_BOOL, "Prefetch to all cache levels", false, 1, 0, 0, ""},
};

constexpr ParameterDef kCoreBindingParams[] = {
    {0, "cluster", DEXAM_PARAM_INT, "Cluster number to bind to", false, 0, 7, 0, ""},
    {1, "subcluster", DEXAM_PARAM_INT, "Subcluster number to bind to", false, 0, 7, 0, ""},
    {2, "cores", DEXAM_PARAM_INT, "Bitmap of cores to bind to", false, 0, 0xFFFF, 0xFFFF, ""},
};

constexpr ParameterDef kCpiFileParam[] = {
    {0, "cpi_file", DEXAM_PARAM_STRING, "A file path to the CPI file to be used for this simulation", false, 0, 0, 0, ""},
};

struct TargetRow {
    const char* targetName;
    const char* version;
    const char* description;
    const char* componentType;
    uint32_t numberOfParameters;  // as stored: the GUI poller counts 1 of its 2
};

struct Row {
    LibraryComponent which;
    const TargetRow* target;
    std::span<const ParameterDef> parameters;
};

constexpr TargetRow kHostBridge{"HostBridge", "unreleased", "Host Socket Interface Component", "Peripheral", 5};
constexpr TargetRow kSmsc91C111{"SMSC_91C111", "1.00", "SMSC 91C111 ethernet controller", "Target", 4};
constexpr TargetRow kTelnetTerminal{"TelnetTerminal", "11.3.30", "Telnet terminal interface", "Target", 5};
constexpr TargetRow kGuiPoll{"GUIPoll", "11.3.30", "Wright component that encapsulates GUI polling support.",
                             "Target", 1};
constexpr TargetRow kPpuV0{"PPUv0", "unreleased", "Veyra Power Policy Unit (PPU) architectural model",
                           "Peripheral", 12};
constexpr TargetRow kPdcm{"PDCM", "unreleased", "Veyra Power Dependency Control Matrix (PDCM) model",
                          "Peripheral", 1};
constexpr TargetRow kPvCache{"PVCache", "11.3.30", "PV Cache", "Bus", 22};

// Filled in this order.
constexpr Row kRows[] = {
    {LibraryComponent::HostBridge, &kHostBridge, kHostBridgeParams},
    {LibraryComponent::SMSC_91C111, &kSmsc91C111, kSmsc91C111Params},
    {LibraryComponent::TelnetTerminal, &kTelnetTerminal, kTelnetTerminalParams},
    {LibraryComponent::GUIPoll, &kGuiPoll, kGuiPollParams},
    {LibraryComponent::PPUv0, &kPpuV0, kPpuV0Params},
    {LibraryComponent::PDCM, &kPdcm, kPdcmParams},
    {LibraryComponent::PVCache, &kPvCache, kPvCacheParams},
    {LibraryComponent::DexamServer, nullptr, kDexamServerParams},
};

struct Filled {
    veyapi::DexamTargetInfo_t target{};
    std::vector<veyapi::DexamParameterInfo_t> parameters;
    LibraryComponentTables view{};
};

std::array<Filled, std::size(kRows)>& fill() {
    static auto* tables = [] {
        auto* t = new std::array<Filled, std::size(kRows)>;
        for (const Row& row : kRows) {
            Filled& f = (*t)[static_cast<std::size_t>(row.which)];
            appendParameterInfos(f.parameters, row.parameters);
            f.view.parameters = f.parameters;
            if (row.target != nullptr) {
                const TargetRow& r = *row.target;
                f.target = makeTargetInfo(r.targetName, r.version, r.description, r.componentType,
                                          r.numberOfParameters);
                f.view.targetInfo = &f.target;
            }
        }
        return t;
    }();
    return *tables;
}

const PVCacheStartupFlags& cacheFlags() {
    static const PVCacheStartupFlags flags{hasEnv("PELORUN_PVCACHE_VERBOSE"), hasEnv("CACHE_TEST_PRELOAD")};
    return flags;
}

std::vector<veyapi::DexamParameterInfo_t>& dataPrefetchList() {
    static auto* list = [] {
        auto* l = new std::vector<veyapi::DexamParameterInfo_t>;
        appendParameterInfos(*l, kDataPrefetchParams);
        declareCoreBindingParameters(*l);
        return l;
    }();
    return *list;
}

std::vector<veyapi::DexamParameterInfo_t>& cpiPerClassList() {
    static auto* list = [] {
        auto* l = new std::vector<veyapi::DexamParameterInfo_t>;
        addCpiFileParameter(*l);
        return l;
    }();
    return *list;
}

// Built before main, like every other start-up table, and in this order. The null port
// is the framework's process singleton; the bus map and the write snooper are made the
// same way by their own libraries.
[[maybe_unused]] const bool kFilledAtStartUp =
    (fill(), cacheFlags(), dataPrefetchList(), cpiPerClassList(), NullPort::instance(), true);

}  // namespace

const LibraryComponentTables& libraryComponentTables(LibraryComponent which) {
    return fill()[static_cast<std::size_t>(which)].view;
}

const PVCacheStartupFlags& pvCacheStartupFlags() { return cacheFlags(); }

void declareCoreBindingParameters(std::vector<veyapi::DexamParameterInfo_t>& list) { appendParameterInfos(list, kCoreBindingParams); }
void addCpiFileParameter(std::vector<veyapi::DexamParameterInfo_t>& list) { appendParameterInfos(list, kCpiFileParam); }

std::span<const veyapi::DexamParameterInfo_t> builtinPluginParameters(BuiltinPluginFactory which) {
    return which == BuiltinPluginFactory::DataPrefetch ? dataPrefetchList() : cpiPerClassList();
}

}  // namespace kestel
