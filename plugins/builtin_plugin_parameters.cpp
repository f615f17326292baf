/*
 * Builds one parameter list for the data prefetcher and one for the CPI plug-in from constant
 * rows, and hands them out as read-only spans. Each list is a function-local static filled on its
 * first call, which a namespace-scope initialiser makes at start-up. Code that runs earlier still
 * gets a filled list, because the first call does the filling.
 */
#include "plugins/builtin_plugin_parameters.h"

namespace kestel {

namespace {

using namespace parameter_table;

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

// The default for cores has all sixteen bits set, so it selects cores 0 to 15. Ids count from 0
// here and in kCpiFileParam, so a list holding both sets of rows would have id 0 twice.
constexpr ParameterDef kCoreBindingParams[] = {
    {0, "cluster", DEXAM_PARAM_INT, "Cluster number to bind to", false, 0, 7, 0, ""},
    {1, "subcluster", DEXAM_PARAM_INT, "Subcluster number to bind to", false, 0, 7, 0, ""},
    {2, "cores", DEXAM_PARAM_INT, "Bitmap of cores to bind to", false, 0, 0xFFFF, 0xFFFF, ""},
};

constexpr ParameterDef kCpiFileParam[] = {
    {0, "cpi_file", DEXAM_PARAM_STRING, "A file path to the CPI file to be used for this simulation", false, 0, 0, 0, ""},
};

std::vector<veyapi::DexamParameterInfo_t>& dataPrefetchList() {
    // The vector is allocated once and not deleted, so spans into it stay valid even while other
    // static objects are destroyed at exit.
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

// Filled before main, in this order.
[[maybe_unused]] const bool kFilledAtStartUp = (dataPrefetchList(), cpiPerClassList(), true);

}  // namespace

// Adds to what the list already holds, so a second call on the same list would repeat the rows.
void declareCoreBindingParameters(std::vector<veyapi::DexamParameterInfo_t>& list) {
    appendParameterInfos(list, kCoreBindingParams);
}
void addCpiFileParameter(std::vector<veyapi::DexamParameterInfo_t>& list) { appendParameterInfos(list, kCpiFileParam); }

std::span<const veyapi::DexamParameterInfo_t> builtinPluginParameters(BuiltinPluginFactory which) {
    // The span points into the vector's storage. Appending to a list after this could move that
    // storage and leave earlier spans dangling.
    return which == BuiltinPluginFactory::DataPrefetch ? dataPrefetchList() : cpiPerClassList();
}

}  // namespace kestel

