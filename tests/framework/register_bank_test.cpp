// What the model device does not show: broken tables are refused at construction, and the
// fast read agrees with the full routine.
#include "framework/register_bank.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using kestel::BankResult;
using kestel::RegAccess;
using kestel::RegisterBank;
using kestel::RegisterDef;

namespace {

struct Dev {
    uint32_t hooked(uint32_t) { return 0xF00D; }
};

constexpr kestel::FieldDef kWideField[] = {{"TOP", 30, 4}};

} // namespace

TEST(RegisterBankTable, BrokenTablesAreRefusedNamingTheRegister) {
    struct Case {
        const char* what;
        std::vector<RegisterDef<Dev>> table;
        const char* names;
    };
    const Case cases[] = {
        {"width", {{.name = "ODD", .offset = 0, .bits = 24}}, "ODD"},
        {"alignment", {{.name = "MIS", .offset = 2}}, "MIS"},
        {"overlap", {{.name = "A", .offset = 0}, {.name = "B", .offset = 2, .bits = 16}}, "A and B"},
        {"field", {{.name = "F", .offset = 0, .fields = kWideField}}, "TOP"},
    };
    Dev d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            RegisterBank<Dev> bank(&d, c.table);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST(RegisterBankTable, FastReadAgreesWithTheFullRoutine) {
    Dev d;
    const RegisterDef<Dev> table[] = {
        {.name = "PLAIN", .offset = 0, .reset = 0x1234},
        {.name = "HOOK", .offset = 4, .read = &Dev::hooked},
        {.name = "RC", .offset = 8, .access = RegAccess::RC, .reset = 7},
        {.name = "FAR", .offset = 0x40000, .reset = 9},  // beyond the direct look-up
    };
    RegisterBank<Dev> bank(&d, table);
    struct Case {
        uint64_t offset;
        uint32_t value;
        BankResult result;
    };
    for (const Case& c : {Case{0, 0x1234, BankResult::Ok}, Case{4, 0xF00D, BankResult::Ok},
                          Case{8, 7, BankResult::Ok}, Case{8, 0, BankResult::Ok}, Case{0x40000, 9, BankResult::Ok},
                          Case{0x10, 0, BankResult::Unmapped}, Case{2, 0, BankResult::Refused}}) {
        SCOPED_TRACE(c.offset);
        BankResult r;
        EXPECT_EQ(bank.read32(c.offset, r), c.value);
        EXPECT_EQ(r, c.result);
    }
}
