// A Dexam target that answers every operation: it writes what reached it
// (the arguments and the contents of what they point to) to a trace, fills
// every output with values derived from its arguments, and answers a status
// that changes from call to call. Calling it directly and through a logger
// must give the same trace, outputs and results.
#pragma once

#include "framework/dexam.h"

#include <cstring>
#include <sstream>
#include <string>

namespace logtest {

// Each operation writes its trace line from the inputs first, then fills the outputs that are not
// null, and finally takes a status from next(). The status is independent of the arguments, so
// outputs are filled even when the returned status is an error. Two runs compare equal only if
// both start from the same status and reported values and make the same calls in the same order.
class RecordingTarget : public veyapi::Dexam {
public:
    using DexamReturn_t = veyapi::DexamReturn_t;
    using DexamAddress_t = veyapi::DexamAddress_t;

    // Public so that a test can read or reset it between runs. Output pointers are mostly left out
    // of the trace, so passing null for one changes what is filled but not the line written.
    std::ostringstream trace;
    // Counter behind next(). Setting it before a call picks the answer: 5 makes the next status 5,
    // and the one after it 6.
    uint32_t status = 0;
    // How many entries a listing reports, whatever was desired.
    uint32_t reported = 2;

    // Answers a pointer rather than a status, so it does not advance the status counter. Only the
    // name "Other0" yields an interface. A null name is traced as "(null)" and compared as an
    // empty string, because strcmp must not receive null.
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actual) override {
        trace << "ObtainInterface " << (name ? name : "(null)") << ' ' << minimumRevision << '\n';
        if (actual != nullptr) *actual = 3;
        return std::strcmp(name ? name : "", "Other0") == 0 ? &other : nullptr;
    }
    DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* f) override {
        // Only whether a record was passed is traced, since its address would differ between a
        // direct call and one through a logger that uses its own buffer.
        trace << "GetFeatures " << (f != nullptr) << '\n';
        if (f != nullptr) {
            *f = {};
            veyapi::copyDexamText(f->targetName, "Fake");
            f->nrBreakpointsAvailable = 2;
            f->handledBreakpoints = 0x21;
        }
        return next();
    }
    // The length reported is 13, the number of characters in the message without a terminator, and
    // it stays 13 when max is smaller. A caller can therefore see a reported length larger than
    // its buffer.
    DexamReturn_t DexamXfaceGetError(uint32_t max, uint32_t* actual, char* text) override {
        trace << "GetError " << max << '\n';
        if (text != nullptr && max > 0) veyapi::copyDexamText(text, max, "no error here");
        if (actual != nullptr) *actual = 13;
        return next();
    }
    DexamReturn_t DexamXfaceAddCallback(veyapi::DexamCallbackObj* cb, const uint8_t* enable) override {
        // The enable array is read as DEXAM_CB_Count bytes, so a caller that passes one must
        // supply at least that many. A null array is traced as "(null)".
        trace << "AddCallback " << (cb != nullptr) << ' ' << bytes(enable, veyapi::DEXAM_CB_Count) << '\n';
        return next();
    }
    DexamReturn_t DexamXfaceRemoveCallback(veyapi::DexamCallbackObj* cb) override {
        trace << "RemoveCallback " << (cb != nullptr) << '\n';
        return next();
    }
    DexamReturn_t DexamXfaceBypass(uint32_t length, const char* command, uint32_t max, char* response) override {
        // The command is taken by its length and needs no terminator, so embedded zero bytes reach
        // the trace too.
        trace << "Bypass " << std::string(command, length) << ' ' << max << '\n';
        // Copies at most four characters and adds no terminator: max 3 gives "don", and max 10
        // gives "done" with the other six bytes left as they were.
        if (response != nullptr) std::memcpy(response, "done", std::min<uint32_t>(max, 4));
        return next();
    }
    DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override {
        trace << "GetTargetInfo\n";
        if (info != nullptr) {
            *info = {};
            info->id = 1;
            veyapi::copyDexamText(info->instanceName, "board.cpu");
        }
        return next();
    }
    DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                     veyapi::DexamParameterInfo_t* p) override {
        trace << "GetParameters " << start << ' ' << desired << '\n';
        // The pattern shared by the listings: entries written are capped by both desired and
        // reported, while the count returned below is reported alone. With desired 1 and reported
        // 2, one entry is filled and the count says 2; with desired 5, two are filled. A null
        // array skips the loop but still gets the count.
        for (uint32_t i = 0; p != nullptr && i < std::min(desired, reported); ++i) {
            p[i] = {};
            // Identifiers continue from start, so start 5 gives 5 and 6, named "p5" and "p6". A
            // wrong start passed on by a logger shows in the outputs as well as in the trace.
            p[i].id = start + i;
            veyapi::copyDexamText(p[i].name, "p" + std::to_string(start + i));
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    // The name is streamed and copied without a null check, so it must be a terminated string.
    DexamReturn_t DexamGetParameterInfo(const char* name, veyapi::DexamParameterInfo_t* info) override {
        trace << "GetParameterInfo " << name << '\n';
        if (info != nullptr) {
            *info = {};
            veyapi::copyDexamText(info->name, name);
            info->minValue = -5;
        }
        return next();
    }
    DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                          veyapi::DexamParameterValue_t* values) override {
        // Each identifier takes four bytes and is dumped in memory order, so the digits of a
        // number follow the byte order of the machine.
        trace << "GetParameterValues " << count << ' ' << bytes(ids, count * 4) << '\n';
        for (uint32_t i = 0; values != nullptr && i < std::min(count, reported); ++i) {
            values[i] = {};
            values[i].parameterID = ids[i];
            // Values run 0, -1 and so on, which brings a negative number through the signed field.
            values[i].intValue = -static_cast<int64_t>(i);
        }
        // Unlike the listings, the count here never exceeds what was asked for: count 1 gives 1,
        // and count 5 gives 2 while reported is 2.
        if (actual != nullptr) *actual = std::min(count, reported);
        return next();
    }
    DexamReturn_t DexamSetParameters(uint32_t count, const veyapi::DexamParameterValue_t* values,
                                     veyapi::DexamFactoryErrorMessage_t* error) override {
        trace << "SetParameters " << count;
        // Values are written as id=integer/string whatever kind of parameter they describe, so
        // both fields must be set to something printable.
        for (uint32_t i = 0; values != nullptr && i < count; ++i)
            trace << ' ' << values[i].parameterID << '=' << values[i].intValue << '/' << values[i].stringValue;
        trace << '\n';
        if (error != nullptr) {
            // Clears the whole record before two fields are set, so that nothing left over from
            // the caller's buffer can make two runs differ.
            std::memset(error, 0, sizeof *error);
            error->errorCode = veyapi::DEXAMFACT_ERROR_ParameterUnknown;
            veyapi::copyDexamText(error->message, "unknown");
        }
        return next();
    }
    DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamExecMode_t* modes) override {
        trace << "ExecGetModes " << start << ' ' << desired << '\n';
        for (uint32_t i = 0; modes != nullptr && i < std::min(desired, reported); ++i) {
            // The number follows start, and the empty second member clears the name before the
            // text is copied in. All entries share one name, so only the number tells them apart.
            modes[i] = {start + i, {}};
            veyapi::copyDexamText(modes[i].name, "mode");
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                          veyapi::DexamResetLevel_t* levels) override {
        trace << "ExecGetResetLevels " << start << ' ' << desired << '\n';
        for (uint32_t i = 0; levels != nullptr && i < std::min(desired, reported); ++i) {
            // Same shape as the modes: start 3 gives levels 3 and 4, both named "level".
            levels[i] = {start + i, {}};
            veyapi::copyDexamText(levels[i].name, "level");
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamExecSetMode(uint32_t mode) override {
        trace << "ExecSetMode " << mode << '\n';
        return next();
    }
    DexamReturn_t DexamExecGetMode(uint32_t* mode) override {
        trace << "ExecGetMode\n";
        // The answer is fixed and does not follow an earlier DexamExecSetMode, which only leaves
        // its line in the trace.
        if (mode != nullptr) *mode = veyapi::DEXAM_EXECMODE_Run;
        return next();
    }
    DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t over) override {
        // The casts matter: a uint8_t is streamed as a character, so a flag of 1 would otherwise
        // put a control byte in the trace instead of the digit.
        trace << "ExecSingleStep " << count << ' ' << int(cycles) << ' ' << int(over) << '\n';
        return next();
    }
    DexamReturn_t DexamExecReset(uint32_t level) override {
        trace << "ExecReset " << level << '\n';
        return next();
    }
    DexamReturn_t DexamExecContinue() override {
        trace << "ExecContinue\n";
        return next();
    }
    DexamReturn_t DexamExecStop() override {
        trace << "ExecStop\n";
        return next();
    }
    DexamReturn_t DexamExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamExceptionInfo_t* e) override {
        trace << "ExecGetExceptions " << start << ' ' << desired << '\n';
        for (uint32_t i = 0; e != nullptr && i < std::min(desired, reported); ++i) {
            e[i] = {};
            e[i].number = start + i;
            // The vector depends on the position in the answer, not on start: the first entry gets
            // 0 and the second 4, even when their numbers are 7 and 8.
            e[i].vector = {0, 4u * i};
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamExecAssertException(uint32_t number, uint32_t action) override {
        trace << "ExecAssertException " << number << ' ' << action << '\n';
        return next();
    }
    DexamReturn_t DexamExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamPipeStage_t* s) override {
        trace << "ExecGetPipeStages " << start << ' ' << desired << '\n';
        // The last member is 100 and then 101, kept well away from small stage numbers so that
        // swapped fields are easy to notice.
        for (uint32_t i = 0; s != nullptr && i < std::min(desired, reported); ++i) s[i] = {start + i, {}, 100 + i};
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamExecGetPipeStageFields(uint32_t stage, uint32_t start, uint32_t desired, uint32_t* actual,
                                              uint32_t* fields) override {
        trace << "ExecGetPipeStageFields " << stage << ' ' << start << ' ' << desired << '\n';
        // Stage and start reach only the trace; the values are 200 and 201 for any stage.
        for (uint32_t i = 0; fields != nullptr && i < std::min(desired, reported); ++i) fields[i] = 200 + i;
        if (actual != nullptr) *actual = reported;
        return next();
    }
    // The file name must not be null, whereas the parameters may be and are then traced as
    // "(null)".
    DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t symbols, uint8_t verbose,
                                           const char* parameters) override {
        trace << "ExecLoadApplication " << file << ' ' << int(symbols) << ' ' << int(verbose) << ' '
              << (parameters ? parameters : "(null)") << '\n';
        return next();
    }
    DexamReturn_t DexamExecUnloadApplication(const char* file) override {
        trace << "ExecUnloadApplication " << file << '\n';
        return next();
    }
    DexamReturn_t DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                 const char** files) override {
        trace << "ExecGetLoadedApplications " << start << ' ' << desired << '\n';
        // Hands out pointers to a string literal, which stays valid for the whole program, so the
        // caller neither copies nor frees it.
        for (uint32_t i = 0; files != nullptr && i < std::min(desired, reported); ++i) files[i] = "app.elf";
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamGetInstructionCount(uint64_t* count) override {
        trace << "GetInstructionCount\n";
        // 2 to the power 33 does not fit in 32 bits; cut to 32 bits it would become 0, so a
        // narrowed counter is easy to see.
        if (count != nullptr) *count = 1ull << 33;
        return next();
    }
    DexamReturn_t DexamGetCycleCount(uint8_t system, uint64_t* count) override {
        trace << "GetCycleCount " << int(system) << '\n';
        // The same count is given for either value of system, so only the trace shows which one
        // was asked for.
        if (count != nullptr) *count = 77;
        return next();
    }
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamRegGroup_t* g) override {
        trace << "RegGetGroups " << start << ' ' << desired << '\n';
        for (uint32_t i = 0; g != nullptr && i < std::min(desired, reported); ++i) {
            g[i] = {};
            g[i].groupID = start + i;
            // The name uses the position and the identifier uses start: a listing from 3 gives
            // groups 3 and 4 named "G0" and "G1".
            veyapi::copyDexamText(g[i].name, "G" + std::to_string(i));
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamRegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                 veyapi::DexamRegInfo_t* r) override {
        trace << "RegGetMap " << group << ' ' << start << ' ' << desired << '\n';
        for (uint32_t i = 0; r != nullptr && i < std::min(desired, reported); ++i) {
            r[i] = {};
            // Number and name both follow start, so a listing from 8 gives 8 "R8" and 9 "R9". The
            // group changes only the trace.
            r[i].regNumber = start + i;
            veyapi::copyDexamText(r[i].name, "R" + std::to_string(start + i));
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamRegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                      uint32_t* regs) override {
        trace << "RegGetCompound " << reg << ' ' << start << ' ' << desired << '\n';
        // Parts are numbered just after the compound register: reg 10 gives 11 and 12. Start does
        // not shift them.
        for (uint32_t i = 0; regs != nullptr && i < std::min(desired, reported); ++i) regs[i] = reg + 1 + i;
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamRegWrite(uint32_t count, const veyapi::DexamRegValue_t* v, uint32_t* actual,
                                uint8_t side) override {
        trace << "RegWrite " << count << ' ' << int(side);
        // Dumps all 16 bytes of each value as 32 hex digits, so the caller must have set the full
        // array, even for a narrower register, to get a repeatable trace.
        for (uint32_t i = 0; v != nullptr && i < count; ++i) trace << ' ' << v[i].regNumber << '=' << bytes(v[i].bytes, 16);
        trace << '\n';
        if (actual != nullptr) *actual = count;
        return next();
    }
    DexamReturn_t DexamRegRead(uint32_t count, veyapi::DexamRegValue_t* v, uint32_t* actual, uint8_t side) override {
        trace << "RegRead " << count << ' ' << int(side);
        // The record array is input and output at once: the register numbers are read here, before
        // the values are filled in below.
        for (uint32_t i = 0; v != nullptr && i < count; ++i) trace << ' ' << v[i].regNumber;
        trace << '\n';
        // Only the first byte is written and the other bytes keep the caller's contents. The
        // product is cut to eight bits: register 5 gives 15, and register 100 gives 300, stored as
        // 44.
        for (uint32_t i = 0; v != nullptr && i < count; ++i) v[i].bytes[0] = static_cast<uint8_t>(v[i].regNumber * 3);
        if (actual != nullptr) *actual = count + 2;  // a target that claims more than was asked for
        return next();
    }
    // The two overloads differ in both trace text and address, so a logger that forwards to the
    // wrong one is caught either way.
    DexamReturn_t DexamGetPC(DexamAddress_t* pc) override {
        trace << "GetPC\n";
        if (pc != nullptr) *pc = {0, {0, 0x80000004}};
        return next();
    }
    DexamReturn_t DexamGetPC(DexamAddress_t* pc, uint8_t* isVirtual) override {
        trace << "GetPC virtual\n";
        if (pc != nullptr) *pc = {0, {0, 0x80000008}};
        if (isVirtual != nullptr) *isVirtual = 1;
        return next();
    }
    DexamReturn_t DexamCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, DexamAddress_t* pcs) override {
        trace << "CommitedPCs " << start << ' ' << desired << '\n';
        // Addresses step by four from 0x100, giving 0x100 and 0x104 whatever start is.
        for (uint32_t i = 0; pcs != nullptr && i < std::min(desired, reported); ++i) pcs[i] = {0, {0, 0x100u + 4 * i}};
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamMemSpaceInfo_t* s) override {
        trace << "MemGetSpaces " << start << ' ' << desired << '\n';
        for (uint32_t i = 0; s != nullptr && i < std::min(desired, reported); ++i) {
            s[i] = {};
            s[i].memSpaceId = start + i;
            // The name goes by position and the identifier by start, so a listing from 1 names
            // space 1 "Normal" and space 2 "Secure".
            veyapi::copyDexamText(s[i].memSpaceName, i == 0 ? "Normal" : "Secure");
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                    veyapi::DexamMemBlockInfo_t* b) override {
        trace << "MemGetBlocks " << space << ' ' << start << ' ' << desired << '\n';
        for (uint32_t i = 0; b != nullptr && i < std::min(desired, reported); ++i) {
            b[i] = {};
            // The identifier field holds 16 bits, so numbering wraps: a listing from 65535 gives
            // 65535 and then 0.
            b[i].id = static_cast<uint16_t>(start + i);
            veyapi::copyDexamText(b[i].name, "B" + std::to_string(i));
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamMemWrite(DexamAddress_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                uint32_t* actual, uint8_t side) override {
        // The data holds units times size bytes, so 2 units of 4 bytes add 16 hex digits to the
        // line. The product is computed in 32 bits.
        trace << "MemWrite " << a.overlay << ' ' << a.location.spaceId << ' ' << a.location.addr << ' ' << units
              << ' ' << size << ' ' << bytes(data, units * size) << ' ' << int(side) << '\n';
        if (actual != nullptr) *actual = units;
        return next();
    }
    DexamReturn_t DexamMemRead(DexamAddress_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                               uint8_t side) override {
        trace << "MemRead " << a.overlay << ' ' << a.location.spaceId << ' ' << a.location.addr << ' ' << units << ' '
              << size << ' ' << int(side) << '\n';
        // Bytes count up from 0xA0, so a shifted or shortened copy is visible. The cast wraps
        // them: index 95 gives 0xFF and index 96 gives 0x00.
        for (uint32_t i = 0; data != nullptr && i < units * size; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
        if (actual != nullptr) *actual = units;
        return next();
    }
    DexamReturn_t DexamGetOverlays(uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* overlays) override {
        trace << "GetOverlays " << start << ' ' << desired << '\n';
        // Gives 10 and 11 whatever start is.
        for (uint32_t i = 0; overlays != nullptr && i < std::min(desired, reported); ++i) overlays[i] = 10 + i;
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                  veyapi::DexamBptDescription_t* b) override {
        trace << "BptGetList " << start << ' ' << desired << '\n';
        for (uint32_t i = 0; b != nullptr && i < std::min(desired, reported); ++i) {
            b[i] = {};
            // Only the number is set; the request details stay at their cleared values.
            b[i].bptNumber = start + i;
        }
        if (actual != nullptr) *actual = reported;
        return next();
    }
    DexamReturn_t DexamBptRead(uint32_t n, veyapi::DexamBptDescription_t* b) override {
        trace << "BptRead " << n << '\n';
        if (b != nullptr) {
            *b = {};
            // Echoes the number asked for, so any n is answered as if such a breakpoint existed.
            b->bptNumber = n;
            b->bptInfo.type = veyapi::DEXAM_BPT_MEMORY;
        }
        return next();
    }
    DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* r, uint32_t* n) override {
        trace << "BptSet";
        // A null request leaves the bare word in the trace, with the line end still written. Of a
        // given request only the address, type and conditions are recorded.
        if (r != nullptr) trace << ' ' << r->address.location.addr << ' ' << r->type << ' ' << r->conditions;
        trace << '\n';
        // The number is always 9, also for repeated calls, since no breakpoint is stored.
        if (n != nullptr) *n = 9;
        return next();
    }
    DexamReturn_t DexamBptClear(uint32_t n) override {
        trace << "BptClear " << n << '\n';
        return next();
    }
    DexamReturn_t DexamBptConfigure(uint32_t n, uint32_t c) override {
        trace << "BptConfigure " << n << ' ' << c << '\n';
        return next();
    }
    DexamReturn_t DexamGetCacheInfo(uint32_t space, uint32_t* sets, uint32_t* ways, uint32_t* line) override {
        trace << "GetCacheInfo " << space << '\n';
        // Three different values, so outputs passed on in the wrong order do not go unnoticed.
        if (sets != nullptr) *sets = 128;
        if (ways != nullptr) *ways = 2;
        if (line != nullptr) *line = 32;
        return next();
    }
    DexamReturn_t DexamCacheRead(uint32_t space, uint64_t line, uint32_t count, uint8_t* data) override {
        trace << "CacheRead " << space << ' ' << line << ' ' << count << '\n';
        // Writes exactly count bytes; the buffer must hold that many.
        if (data != nullptr) std::memset(data, 0x5A, count);
        return next();
    }
    DexamReturn_t DexamCacheWrite(uint32_t space, uint64_t line, uint32_t count, const uint8_t* data) override {
        trace << "CacheWrite " << space << ' ' << line << ' ' << count << ' ' << bytes(data, count) << '\n';
        return next();
    }
    // Returns a pointer, so like ObtainInterface it leaves the status counter alone.
    veyapi::CAInterface* DexamGetDisassembler() override {
        trace << "GetDisassembler\n";
        return nullptr;
    }
    // Traces the address as received and then shifts the by-value copy, leaving the caller's own
    // address unchanged. 0x2000 becomes 0x3000, and PhysicalToVirtual takes it back to 0x2000.
    // Neither conversion uses up a status.
    DexamAddress_t VirtualToPhysical(DexamAddress_t a) override {
        trace << "VirtualToPhysical " << a.location.addr << '\n';
        a.location.addr += 0x1000;
        return a;
    }
    DexamAddress_t PhysicalToVirtual(DexamAddress_t a) override {
        trace << "PhysicalToVirtual " << a.location.addr << '\n';
        a.location.addr -= 0x1000;
        return a;
    }

    // A second interface for ObtainInterface to hand out. It is a member, so the returned pointer
    // is valid only while the target lives and must not be deleted by the caller.
    class Other : public veyapi::CAInterface {
    public:
        veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    } other;

private:
    // Yields 0 to 11 in turn and then starts again at 0, so twelve calls in a row cover each value
    // once. An operation must call this exactly once to keep later statuses in step.
    DexamReturn_t next() { return static_cast<DexamReturn_t>(status++ % 12); }
    // Two lowercase hex digits per byte without separators: the bytes 0x01 and 0xAB give "01ab". A
    // null pointer gives "(null)" whatever n is, while a length of zero gives an empty string.
    static std::string bytes(const void* p, std::size_t n) {
        if (p == nullptr) return "(null)";
        std::string out;
        // Unsigned bytes keep the shift below within 0 to 15; a negative signed char would index
        // outside the table.
        const auto* b = static_cast<const unsigned char*>(p);
        static const char hex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < n; ++i) {
            out += hex[b[i] >> 4];
            out += hex[b[i] & 15];
        }
        return out;
    }
};

}  // namespace logtest
