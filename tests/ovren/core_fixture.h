// Tests against the stand-in core library, loaded as the system loads it.
#pragma once

#include "ovren/base/json_text.h"
#include "ovren/core/ovren_core_connection.h"
#include "ovren/instance/ovren_instance.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ovren::r0master {

struct CoreFixture : testing::Test {
    OvrenCoreConnection* connection = nullptr;
    void SetUp() override {
        connection = obtainOvrenCoreConnection();
        ASSERT_NE(connection, nullptr) << "libOvrenCore.so not found beside libovren.so";
    }
    void TearDown() override { delete connection; }
};

inline std::string valueText(U64JsonReader& r) {
    std::ostringstream os;
    encodeJsonText(0, r.position(), r.valueWords(), os);
    return os.str();
}

// Sends `method` from `from` to `to` and returns the result as JSON text, or the error code.
inline std::string ask(OvrenInstance& from, uint64_t to, const char* method,
                const OvrenRequestAdapter::WriteParams& params = nullptr) {
    std::string result, why;
    const int32_t code = from.getReturningAdapter().call(
        to, method, params, [&](U64JsonReader& r) { result = valueText(r); }, &why);
    return code == E_ok ? result : ovrenErrorCodeNameString(code) + ": " + why;
}

} // namespace ovren::r0master
