#include "plugins/builtin_plugin_parameters.h"

#include <gtest/gtest.h>

TEST(BuiltinPluginParameters, ListsInDeclarationOrder) {
    using veyapi::DEXAM_PARAM_BOOL;
    using veyapi::DEXAM_PARAM_INT;
    using veyapi::DEXAM_PARAM_STRING;
    struct Expect {
        uint32_t id;
        const char* name;
        uint32_t type;
        int64_t min, max, def;
    };
    const Expect prefetch[] = {
        {9973, "history_length", DEXAM_PARAM_INT, 1, 63, 12},      {9976, "history_threshold", DEXAM_PARAM_INT, 1, 63, 3},
        {9974, "lfb_entries", DEXAM_PARAM_INT, 1, 1024, 8},        {9975, "pf_count", DEXAM_PARAM_INT, 1, 1024, 4},
        {9979, "pf_tracker_count", DEXAM_PARAM_INT, 1, 1024, 100}, {9980, "pf_initial_number", DEXAM_PARAM_INT, 1, 1024, 4},
        {9977, "mbs_expire", DEXAM_PARAM_INT, 1, 1024, 256},       {9978, "prefetch_all_levels", DEXAM_PARAM_BOOL, 1, 0, 0},
        {0, "cluster", DEXAM_PARAM_INT, 0, 7, 0},                  {1, "subcluster", DEXAM_PARAM_INT, 0, 7, 0},
        {2, "cores", DEXAM_PARAM_INT, 0, 0xFFFF, 0xFFFF},
    };
    const Expect cpi[] = {{0, "cpi_file", DEXAM_PARAM_STRING, 0, 0, 0}};
    const struct {
        kestel::BuiltinPluginFactory which;
        std::span<const Expect> rows;
    } lists[] = {{kestel::BuiltinPluginFactory::DataPrefetch, prefetch}, {kestel::BuiltinPluginFactory::CPIPerClass, cpi}};
    for (const auto& list : lists) {
        auto got = kestel::builtinPluginParameters(list.which);
        ASSERT_EQ(got.size(), list.rows.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Expect& e = list.rows[i];
            EXPECT_EQ(got[i].id, e.id) << e.name;
            EXPECT_STREQ(got[i].name, e.name);
            EXPECT_EQ(got[i].dataType, e.type) << e.name;
            EXPECT_EQ(got[i].minValue, e.min) << e.name;
            EXPECT_EQ(got[i].maxValue, e.max) << e.name;
            EXPECT_EQ(got[i].defaultValue, e.def) << e.name;
            EXPECT_FALSE(got[i].isRunTime) << e.name;
            EXPECT_STREQ(got[i].defaultString, "") << e.name;
        }
    }
    EXPECT_STREQ(kestel::builtinPluginParameters(kestel::BuiltinPluginFactory::DataPrefetch)[10].description,
                 "Bitmap of cores to bind to");
}
