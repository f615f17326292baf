// The target record of a library component's tables, checked against one row of expectations.
#pragma once

#include "framework/library_tables.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <span>

namespace tablecheck {

// `counted` is the parameter number the target record states and `held` is the size of the
// parameter table. They are given separately, so a row can describe tables where the two differ.
struct TargetCase {
    const char* name;
    const kestel::LibraryComponentTables& (*tables)();
    const char* version;
    const char* type;
    uint32_t counted;
    std::size_t held;
};

// The trace adds the row's name to any failure. A missing target record ends the whole function,
// so later rows are not checked.
inline void checkTargets(std::span<const TargetCase> cases) {
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kestel::LibraryComponentTables& t = c.tables();
        ASSERT_NE(t.targetInfo, nullptr);
        EXPECT_STREQ(t.targetInfo->targetName, c.name);
        EXPECT_STREQ(t.targetInfo->version, c.version);
        EXPECT_STREQ(t.targetInfo->componentType, c.type);
        EXPECT_STREQ(t.targetInfo->instanceName, "");
        EXPECT_EQ(t.targetInfo->executesSoftware, 0);
        EXPECT_EQ(t.targetInfo->numberOfParameters, c.counted);
        EXPECT_EQ(t.parameters.size(), c.held);
    }
}

}  // namespace tablecheck
