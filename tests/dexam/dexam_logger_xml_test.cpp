#include "dexam/dexam_logger_xml.h"

#include "logger_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace veyapi;
using Dexam2Logger::Dexam2LoggerXmlGenRun;

namespace {

TEST(DexamLogNames, ElementNamesAreFilteredAndTextsEscaped) {
    struct Case {
        std::string in, name, text;
    };
    const Case cases[] = {
        {"execMode[out]", "execMode_out_", "execMode[out]"},
        {"reg[in/out]", "reg_in_out_", "reg[in/out]"},
        {"", "emptyIdent", ""},
        {"0x12", "_x12", "0x12"},
        {"a0.b-c_d", "a0.b-c_d", "a0.b-c_d"},
        {"R 0 (x)", "R_0__x_", "R 0 (x)"},
        {"line\nfeed\ttab", "line_feed_tab", "line\\x0afeed\\x09tab"},
        {"\"&'<>", "_____", "&quot;&amp;&apos;&lt;&gt;"},
        {"caf\xe9\x7f", "caf__", "caf\\xe9\\x7f"},
        {std::string("a\0b", 3), "a_b", "a\\x00b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dexam2Logger::filterElementName(c.in), c.name) << c.in;
        EXPECT_EQ(Dexam2Logger::escapeText(c.in), c.text) << c.in;
    }
}

class DexamLogWriter : public logtest::InScratchDirectory {
protected:
    // A writer whose head was written at time 0 and whose one call began at 1 s.
    std::unique_ptr<Dexam2LoggerXmlGenRun> openWithCall(const std::string& call) {
        clock_.times = {0, 10000000};
        auto writer = std::make_unique<Dexam2LoggerXmlGenRun>("Dexamlog-cpu", clock_.host());
        writer->openLog();
        writer->beginCall(call);
        writer->writeTrailer(false, call);
        return writer;
    }
    logtest::FixedHost clock_;
};

TEST_F(DexamLogWriter, AfterOpenTheHeadAloneIsADocument) {
    clock_.times = {0};
    Dexam2LoggerXmlGenRun writer("Dexamlog-cpu", clock_.host());
    writer.openLog();
    EXPECT_EQ(writer.fileName(), "Dexamlog-cpu-4242.xml");
    EXPECT_EQ(logtest::xmlSummary(writer.fileName()), "Dexamlog-cpu-4242\n");
}

TEST_F(DexamLogWriter, ACallPendingAtCloseKeepsItsEndTagAndTheRootClosesAfterIt) {
    auto writer = openWithCall("DexamExecContinue");
    EXPECT_EQ(logtest::xmlSummary(writer->fileName()), "Dexamlog-cpu-4242\n1 DexamExecContinue \n")
        << "complete while the call runs";
    writer->closeLog();
    EXPECT_EQ(logtest::readFile("Dexamlog-cpu-4242.xml"),
              logtest::logHead("Dexamlog-cpu-4242") +
              "    <DexamExecContinue call_num=\"1\"\n"
              "     call_time=\"1.000000 s\"\n"
              "     threadId=\"1234\">\n"
              "    </DexamExecContinue>\n"
              "</Dexamlog-cpu-4242>\n");
}

TEST_F(DexamLogWriter, TimesShowSixDigitsAfterThePoint) {
    clock_.times = {5, 5 + 120000075, 5 + 2503219};
    Dexam2LoggerXmlGenRun writer("Dexamlog-t", clock_.host());
    writer.openLog();
    writer.beginCall("C");
    writer.writeTrailer(false, "C");
    writer.writeTag(writer.endCall(1, "C"), false, true);
    writer.writeTrailer(true, "");
    const std::string log = logtest::readFile(writer.fileName());
    EXPECT_NE(log.find("call_time=\"12.000007 s\""), std::string::npos) << log;
    EXPECT_NE(log.find("<return_time>0.250321 s</return_time>"), std::string::npos) << log;
}

// Every record writer, with filled records and with absent ones.
TEST_F(DexamLogWriter, RecordsHaveTheirXmlForms) {
    clock_.times = {0};
    Dexam2Logger::IdNames spaces{{1, "Secure"}, {2, ""}};
    Dexam2Logger::IdNames registers{{7, "PC"}};
    Dexam2LoggerXmlGenRun w("Dexamlog-records", clock_.host());
    w.setNameMaps(&spaces, &registers);
    w.openLog();
    w.beginCall("Records");

    const DexamAddress_t address{3, {1, 0x100000000ull}};
    w.writeUnsigned("unsigned", ~0ull);
    const uint32_t u32 = 42;
    const uint64_t u64 = 1ull << 40;
    w.writeUnsignedRef("ref32", &u32);
    w.writeUnsignedRef("ref64", &u64);
    w.writeUnsignedRef("absent", static_cast<const uint32_t*>(nullptr));
    w.writeHex("hex", 0xab, 4);
    w.writeFlag("flag", true);
    const uint8_t flags[3] = {1, 0, 2};
    w.writeFlagRef("flagRef", flags);
    w.writeFlagRef("flagRefAbsent", nullptr);
    w.writeFlagArray("flagArray", flags, 3);
    w.writeFlagArray("flagArrayAbsent", nullptr, 3);
    w.writeCharArray("chars", "a\"\n", 3);
    w.writeCharArray("charsAbsent", nullptr, 3);
    w.writeCString("text", "R&D <1>");
    w.writeCString("textAbsent", nullptr);
    w.writeCString("bounded", "abcdef", 3);
    const uint32_t numbers[2] = {1, 0xdeadbeef};
    w.writeNumberArray("numbers", numbers, 2, false);
    w.writeNumberArray("numbersHex", numbers, 2, true);
    w.writeNumberArray("numbersAbsent", nullptr, 2, false);
    const uint64_t wide[2] = {1, 1ull << 63};
    w.writeWideArray("wide", wide, 2, false);
    w.writeWideArray("wideHex", wide, 2, true);
    w.writeWideArray("wideAbsent", nullptr, 2, false);
    const uint8_t bytes[3] = {0x00, 0x7f, 0xff};
    w.writeByteArray("bytes", bytes, 3, true);
    w.writeByteArray("bytesDecimal", bytes, 3, false);
    w.writeByteArray("bytesAbsent", nullptr, 3, true);
    for (uint8_t e : {0, 1, 2, 3}) w.writeEndianness("endianness", e);
    w.writeAddress("knownSpace", address.location);
    w.writeAddress("emptyName", DexamLocation_t{2, 0x10});
    w.writeAddress("unknownSpace", DexamLocation_t{9, 0x10});
    w.writeCompleteAddress("complete", address);
    w.writeCompleteAddresses("pcs", &address, 1);
    w.writeCompleteAddresses("pcsAbsent", nullptr, 1);
    w.writePointer("pointer", 0x1234);
    w.writePointer("pointerNull", 0);
    w.writeNull("null");

    DexamBptDescription_t bpt{};
    bpt.bptNumber = 5;
    bpt.bptInfo.address = address;
    bpt.bptInfo.sizeOfAddressRange = 0x100000000ull;
    bpt.bptInfo.enabled = 1;
    copyDexamText(bpt.bptInfo.conditions, "r0 == 1");
    bpt.bptInfo.useFormalCondition = 1;
    bpt.bptInfo.formalCondition = {DEXAM_BPT_COND_LESS_THAN_UNSIGNED, 7, 1, 2, 32};
    bpt.bptInfo.type = DEXAM_BPT_USER_DEFINED;
    bpt.bptInfo.regNumber = 7;
    bpt.bptInfo.triggerType = DEXAM_BPT_TRIGGER_ON_READ | DEXAM_BPT_TRIGGER_ON_MODIFY;
    bpt.bptInfo.continueExecution = 1;
    w.writeBptList("breakpoints", &bpt, 1);
    w.writeBptList("breakpointsAbsent", nullptr, 1);
    w.writeBptRequest("requestAbsent", nullptr);
    w.writeBptConfigure("configure", DEXAM_BPT_Enable);

    DexamExecMode_t mode{DEXAM_EXECMODE_Bpt, {}};
    copyDexamText(mode.name, "Breakpoint");
    w.writeExecModes("modes", &mode, 1);
    w.writeExecModes("modesAbsent", nullptr, 1);
    const uint32_t run = DEXAM_EXECMODE_Run;
    w.writeExecModeRef("modeRef", &run);
    w.writeExecModeRef("modeRefAbsent", nullptr);
    DexamExceptionInfo_t exception{3, {}, {1, 0x8}};
    copyDexamText(exception.name, "IRQ");
    w.writeExceptions("exceptions", &exception, 1);
    w.writeExceptions("exceptionsAbsent", nullptr, 1);
    DexamResetLevel_t level{0, {}};
    copyDexamText(level.name, "Full");
    w.writeResetLevels("levels", &level, 1);
    w.writeResetLevels("levelsAbsent", nullptr, 1);

    DexamTargetFeatures_t features{};
    copyDexamText(features.targetName, "Core");
    copyDexamText(features.targetVersion, "1.0");
    features.nrBreakpointsAvailable = 4;
    features.handledBreakpoints = DEXAM_TARGET_FEATURE_BPT_PROGRAM | DEXAM_TARGET_FEATURE_BPT_MEMORY;
    features.nExtendedTargetFeaturesRegNumValid = 1;
    features.nPCRegNum = 7;
    w.writeTargetFeatures("features", &features);
    w.writeTargetFeatures("featuresAbsent", nullptr);
    DexamTargetInfo_t info{};
    info.id = 2;
    copyDexamText(info.targetName, "Core");
    copyDexamText(info.instanceName, "board.cpu");
    copyDexamText(info.componentType, "Core");
    info.executesSoftware = 1;
    info.systemID = 9;
    w.writeTargetInfoRef("info", &info);
    w.writeTargetInfoRef("infoAbsent", nullptr);
    const char* files[2] = {"app.elf", nullptr};
    w.writeLoadedApplications("files", files, 2);

    DexamParameterInfo_t param{};
    param.id = 11;
    copyDexamText(param.name, "cpu.freq[Hz]");
    param.dataType = DEXAM_PARAM_INT;
    param.minValue = -1;
    param.maxValue = 1ll << 40;
    param.defaultValue = 100;
    w.writeParameterInfos("params", &param, 1);
    w.writeParameterInfos("paramsAbsent", nullptr, 1);
    w.writeParameterInfoRef("paramAbsent", nullptr);
    DexamParameterValue_t value{11, DEXAM_PARAM_STRING, -2, {}};
    copyDexamText(value.stringValue, "on");
    w.writeParameterValues("values", &value, 1);
    w.writeParameterValues("valuesAbsent", nullptr, 1);
    DexamFactoryErrorMessage_t error{};
    error.errorCode = DEXAMFACT_ERROR_ParameterOutOfRange;
    error.erroneousParameterId = 11;
    copyDexamText(error.message, "too big");
    error.severity = DEXAMFACT_SEVERITY_ERROR;
    w.writeFactoryErrorMessageRef("error", &error);
    w.writeFactoryErrorMessageRef("errorAbsent", nullptr);

    DexamMemSpaceInfo_t space{};
    copyDexamText(space.memSpaceName, "Secure");
    copyDexamText(space.description, "secure view");
    space.memSpaceId = 1;
    space.bitsPerMau = 8;
    space.maxAddress = 0xffffffffull;
    space.isVirtualMemory = 1;
    space.endianness = DEXAM_ENDIAN_LITTLE;
    w.writeMemSpaces("spaces", &space, 1);
    w.writeMemSpaces("spacesAbsent", nullptr, 1);
    DexamMemBlockInfo_t block{};
    copyDexamText(block.name, "SRAM (0)");
    block.id = 1;
    block.startAddr = 0x20000000;
    block.endAddr = 0x100000000ull;
    block.readWrite = DEXAM_MEM_ReadWrite;
    block.supportedMultiplesOfMAU[0] = 1;
    block.supportedMultiplesOfMAU[1] = 4;
    block.endianness = DEXAM_ENDIAN_BIG;
    w.writeMemBlocks("blocks", &block, 1);
    w.writeMemBlocks("blocksAbsent", nullptr, 1);
    const uint32_t overlays[2] = {0, 3};
    w.writeOverlays("overlays", overlays, 2);
    w.writeOverlays("overlaysAbsent", nullptr, 2);
    const uint32_t sets = 64, ways = 4;
    w.writeCacheInfo("cache", &sets, &ways, nullptr);
    w.writeCacheInfo("cacheAbsent", nullptr, nullptr, nullptr);

    DexamRegValue_t regs[2] = {};
    regs[0].regNumber = 7;
    regs[0].bytes[0] = 42;
    regs[0].bytes[15] = 0x80;
    regs[1].regNumber = 8;
    regs[1].isUndefined = 1;
    regs[1].attribute = DEXAM_REG_WRITE_ONLY_RESTRICTED;
    w.writeRegisters("regs", regs, 2);
    w.writeRegisters("regsAbsent", nullptr, 2);
    DexamRegInfo_t reginfo[2] = {};
    copyDexamText(reginfo[0].name, "PC");
    reginfo[0].regNumber = 7;
    reginfo[0].bitsWide = 32;
    reginfo[0].display = DEXAM_REGTYPE_PC;
    copyDexamText(reginfo[1].name, "MODE");
    reginfo[1].display = DEXAM_REGTYPE_SYMBOL;
    reginfo[1].details = {DEXAM_REGTYPE_Compound, 2};
    reginfo[1].symbols = {3, nullptr};
    w.writeRegInfos("regInfos", reginfo, 2);
    w.writeRegInfos("regInfosAbsent", nullptr, 2);
    DexamRegGroup_t group{1, {}, 16, {}, 0};
    copyDexamText(group.name, "Core");
    copyDexamText(group.description, "core registers");
    w.writeRegGroups("groups", &group, 1);
    w.writeRegGroups("groupsAbsent", nullptr, 1);
    DexamPipeStage_t stage{1, {}, 90};
    copyDexamText(stage.name, "EX");
    w.writePipeStages("stages", &stage, 1);
    w.writePipeStages("stagesAbsent", nullptr, 1);
    const uint32_t fields[2] = {90, 91};
    w.writePipeStageFields("fields", 1, fields, 2);
    w.writePipeStageFields("fieldsAbsent", 1, nullptr, 2);

    w.writeTag("Records", false, true);
    w.writeTrailer(true, "");
    EXPECT_WELL_FORMED(w.fileName());
    logtest::expectGolden(logtest::readFile(w.fileName()), "records.xml");
}

// A record text that fills its whole field is read to the field's end, never past it.
TEST_F(DexamLogWriter, ARecordTextWithoutItsZeroEndsAtTheField) {
    clock_.times = {0};
    Dexam2LoggerXmlGenRun w("Dexamlog-field", clock_.host());
    w.openLog();
    struct {
        DexamExecMode_t mode;
        char after[8];
    } record;
    record.mode.number = 0;
    std::memset(record.mode.name, 'n', sizeof record.mode.name);
    std::memcpy(record.after, "SPILL", 6);
    w.writeExecModes("modes", &record.mode, 1);
    w.writeTrailer(true, "");
    const std::string log = logtest::readFile(w.fileName());
    EXPECT_NE(log.find("<name>" + std::string(sizeof record.mode.name, 'n') + "</name>"), std::string::npos);
    EXPECT_EQ(log.find("SPILL"), std::string::npos);
}

TEST_F(DexamLogWriter, EnumerationsAreWrittenByNameOrByTheirFallback) {
    using Writer = void (Dexam2LoggerXmlGenRun::*)(const std::string&, uint32_t);
    struct Case {
        Writer writer;
        uint32_t value;
        const char* text;
    };
    using W = Dexam2LoggerXmlGenRun;
    const Case cases[] = {
        {&W::writeReturn, 0, "DEXAM_STATUS_OK"},
        {&W::writeReturn, 11, "DEXAM_STATUS_PermissionDenied"},
        {&W::writeReturn, 12, "Invalid return type: 0xc"},
        {&W::writeReturn, 0xffffffffu, "Invalid return type: 0xffffffff"},
        {&W::writeValueDataType, 3, "DEXAM_PARAM_INT"},
        {&W::writeValueDataType, 4, "Invalid value data type: 0x4"},
        {&W::writeExecMode, 5, "DEXAM_EXECMODE_RunUnconditionally"},
        {&W::writeExecMode, 6, "Unknown execution mode: 6"},
        {&W::writeExecMode, 222, "Unknown execution mode: 222"},
        {&W::writeExceptionAction, 2, "DEXAM_EXCEPTION_Pulse"},
        {&W::writeExceptionAction, 3, "Invalid exception action: 0x3"},
        {&W::writeBptType, 5, "DEXAM_BPT_EXCEPTION"},
        {&W::writeBptType, 0x8000, "DEXAM_BPT_USER_DEFINED"},
        {&W::writeBptType, 9, "Invalid bpt type: 0x9"},
        {&W::writeBptType, 0x8001, "Invalid bpt type: 0x8001"},
        {&W::writeBptConditionOperator, 7, "DEXAM_BPT_COND_GREATER_THAN_UNSIGNED"},
        {&W::writeBptConditionOperator, 10, "DEXAM_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"},
        {&W::writeBptConditionOperator, 11, "Invalid breakpoint condition operator: 0xb"},
        {&W::writeBptConfigure, 0, "DEXAM_BPT_Disable"},
        {&W::writeBptConfigure, 2, "Invalid DexamBptConfigure value: 0x2"},
        {&W::writeMemReadWrite, 1, "DEXAM_MEM_WriteOnly"},
        {&W::writeMemReadWrite, 3, "Invalid mem read write: 0x3"},
        {&W::writeRegAccessAttribute, 3, "DEXAM_REG_READ_WRITE_RESTRICTED"},
        {&W::writeRegAccessAttribute, 6, "Invalid reg access attribute: 0x6"},
        {&W::writeRegType, 1, "DEXAM_REGTYPE_Compound"},
        {&W::writeRegType, 2, "Invalid reg type: 0x2"},
        {&W::writeRegDisplay, 9, "DEXAM_REGTYPE_OCT"},
        {&W::writeRegDisplay, 10, "Invalid reg display: 0xa"},
        {&W::writeFactorySeverity, 1, "DEXAMFACT_SEVERITY_WARNING"},
        {&W::writeFactorySeverity, 3, "Invalid factory severity code: 0x3"},
        {&W::writeFactoryErrorCode, 13, "DEXAMFACT_ERROR_InvalidCallbackEnable"},
        {&W::writeFactoryErrorCode, 14, "Invalid factory error code: 0xe"},
        {&W::writeBptFeatures, 0, ""},
        {&W::writeBptFeatures, 0x1, "DEXAM_TARGET_FEATURE_BPT_PROGRAM"},
        {&W::writeBptFeatures, 0x3, "DEXAM_TARGET_FEATURE_BPT_{PROGRAM, MEMORY}"},
        {&W::writeBptFeatures, 0x40, "DEXAM_TARGET_FEATURE_BPT_0x1"},
        {&W::writeBptFeatures, 0x3f, "DEXAM_TARGET_FEATURE_BPT_{PROGRAM, MEMORY, REGISTER, INST_STEP, PROGRAM_RANGE, "
                                     "EXCEPTION}"},
        {&W::writeBptTriggerFlags, 0x9, "DEXAM_BPT_TRIGGER_ON_{READ, 0x1}"},
        {&W::writeBptTriggerFlags, 0x18, "DEXAM_BPT_TRIGGER_ON_{0x3}"},
        {&W::writeBptTriggerFlags, 0x4, "DEXAM_BPT_TRIGGER_ON_MODIFY"},
    };
    clock_.times = {0};
    Dexam2LoggerXmlGenRun w("Dexamlog-enums", clock_.host());
    w.openLog();
    w.beginCall("E");
    std::string expected;
    for (const Case& c : cases) {
        (w.*c.writer)("v", c.value);
        expected += "        <v>" + std::string(c.text) + "</v>\n";
    }
    w.writeTag("E", false, true);
    w.writeTrailer(true, "");
    const std::string log = logtest::readFile(w.fileName());
    const std::string head = "threadId=\"1234\">\n";
    const std::size_t body = log.find(head) + head.size();
    EXPECT_EQ(log.substr(body), expected + "    </E>\n</Dexamlog-enums-4242>\n");
}

}  // namespace
