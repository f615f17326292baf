#include "dexam/dexam_logger.h"

#include "framework/dexam_unsupported.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace veyapi;

namespace {

// Records what reached it and answers with its own values.
class Target : public DexamUnsupported {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, "Other0") == 0 ? &other : nullptr;
    }
    DexamReturn_t DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                               uint32_t* actual, uint8_t sideEffects) override {
        readAt = address.location.addr;
        readSpace = address.location.spaceId;
        readUnits = units;
        readUnitSize = unitSize;
        readSideEffects = sideEffects;
        data[0] = 0x5A;
        *actual = 1;
        return DEXAM_STATUS_TargetBusy;
    }
    DexamReturn_t DexamXfaceBypass(uint32_t length, const char* command, uint32_t, char*) override {
        bypass.assign(command, length);
        return DEXAM_STATUS_UnknownCommand;
    }
    DexamAddress_t VirtualToPhysical(DexamAddress_t address) override {
        address.location.addr += 0x1000;
        return address;
    }

    DexamUnsupported other;
    uint64_t readAt = 0;
    uint32_t readSpace = 0, readUnits = 0, readUnitSize = 0;
    uint8_t readSideEffects = 0;
    std::string bypass;
};

TEST(DexamLogger, RefusesANullInterface) {
    try {
        Dexam2Logger::DexamLogger logger(nullptr, "Dexamlog-cpu0", "");
        FAIL() << "no exception";
    } catch (const Dexam2Logger::DexamLoggerException& e) {
        EXPECT_STREQ(e.what(), "Uninitialised Dexam object");
    }
}

TEST(DexamLogger, PassesCallsAndAnswersOn) {
    Target target;
    Dexam2Logger::DexamLogger logger(&target, "Dexamlog-cpu0", "");
    EXPECT_EQ(logger.logName(), "Dexamlog-cpu0");
    Dexam& dexam = logger;

    uint8_t byte = 0;
    uint32_t actual = 0;
    EXPECT_EQ(dexam.DexamMemRead(DexamAddress_t{0, {3, 0x40}}, 7, 1, &byte, &actual, 1), DEXAM_STATUS_TargetBusy);
    EXPECT_EQ(target.readAt, 0x40u);
    EXPECT_EQ(target.readSpace, 3u);
    EXPECT_EQ(target.readUnits, 7u);
    EXPECT_EQ(target.readUnitSize, 1u);
    EXPECT_EQ(target.readSideEffects, 1);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(actual, 1u);

    EXPECT_EQ(dexam.DexamXfaceBypass(4, "Stop", 0, nullptr), DEXAM_STATUS_UnknownCommand);
    EXPECT_EQ(target.bypass, "Stop");
    EXPECT_EQ(dexam.VirtualToPhysical(DexamAddress_t{0, {0, 0x20}}).location.addr, 0x1020u);
    EXPECT_EQ(dexam.DexamExecContinue(), DEXAM_STATUS_CmdNotSupported);
}

TEST(DexamLogger, AnswersForItselfAsTheDexamInterface) {
    Target target;
    Dexam2Logger::DexamLogger logger(&target, "Dexamlog-cpu0", "");
    EXPECT_EQ(logger.ObtainInterface(kDexamInterfaceName, 0, nullptr), &logger);
    EXPECT_EQ(logger.ObtainInterface("Other0", 0, nullptr), &target.other);
    EXPECT_EQ(logger.ObtainInterface("None0", 0, nullptr), nullptr);
}

}  // namespace
