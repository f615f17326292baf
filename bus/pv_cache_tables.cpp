#include "bus/pv_cache_tables.h"

#include "framework/host_os.h"

namespace kestel {

namespace {

using namespace parameter_table;

// Ranges up to 2^64-1 are stored as -1, so that maximum below minimum leaves any 64-bit
// value unclamped.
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

constexpr LibraryTableDef kPvCache{"PVCache", "11.3.30", "PV Cache", "Bus", 22, kPvCacheParams};

const PVCacheStartupFlags& cacheFlags() {
    static const PVCacheStartupFlags flags{hasEnv("PELORUN_PVCACHE_VERBOSE"), hasEnv("CACHE_TEST_PRELOAD")};
    return flags;
}

// Read once before main, as the other start-up tables are.
[[maybe_unused]] const bool kFlagsAtStartUp = (cacheFlags(), true);

}  // namespace

const LibraryComponentTables& pvCacheTables() { return libraryComponentTables(kPvCache); }
const PVCacheStartupFlags& pvCacheStartupFlags() { return cacheFlags(); }

}  // namespace kestel

