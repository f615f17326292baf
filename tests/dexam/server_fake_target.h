// A small target for the server's tests and fuzzer: registers, memory,
// breakpoints and modes, with fixed records, plus a channel that keeps what
// is sent to it.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dexam/comm/ipc_receiver.h"
#include "dexam/server/dexam_server.h"
#include "framework/dexam_unsupported.h"

namespace servertest {

using namespace veyapi;

// Keeps real state, so a write can be read back and a breakpoint listed after it is set.
// Operations not overridden here fall through to DexamUnsupported. The state is public for tests
// to prepare and inspect, and has no lock of its own. Most output pointers are written without a
// null check, so callers must supply them.
class FakeTarget : public DexamUnsupported {
public:
    // The parentheses ask for 4096 zero bytes; a braced list would be taken as the elements
    // themselves.
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x1000, 0);
    std::map<uint32_t, uint64_t> registers{{0, 0x100}, {1, 0x2A}};
    std::map<uint32_t, DexamBptRequest_t> breakpoints;
    uint32_t mode = DEXAM_EXECMODE_Stop;
    DexamCallbackObj* callback = nullptr;
    // Counts feature, listing, register and memory calls and DexamBptSet. Callback, run control,
    // DexamBptClear and DexamBptRead calls are not counted.
    int calls = 0;

    // Answers itself for any name or revision and leaves the revision output untouched.
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    DexamReturn_t DexamXfaceGetFeatures(DexamTargetFeatures_t* f) override {
        ++calls;
        *f = DexamTargetFeatures_t{};
        copyDexamText(f->targetName, "FakeCore");
        copyDexamText(f->targetVersion, "1.2");
        f->nrBreakpointsAvailable = 8;
        f->fProfilingAvailable = 1;
        // These counts describe what the listings below return, such as two modes and one memory
        // space, so change both together.
        f->nrResetLevels = 1;
        f->nrExecModes = 2;
        f->nrMemSpaces = 1;
        f->nrRegisterGroups = 1;
        // Register 0 serves as the program counter; it starts at 0x100.
        f->nPCRegNum = 0;
        f->handledBreakpoints = DEXAM_TARGET_FEATURE_BPT_PROGRAM;
        f->nrOfHWThreads = 1;
        copyDexamText(f->canonicalRegisterDescription, "regs");
        copyDexamText(f->canonicalMemoryDescription, "mem");
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamXfaceAddCallback(DexamCallbackObj* c, const uint8_t*) override {
        // There is one slot: a second callback replaces the first.
        callback = c;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamXfaceRemoveCallback(DexamCallbackObj* c) override {
        // Removing a callback that has already been replaced changes nothing and still answers OK.
        if (callback == c) callback = nullptr;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamExecGetMode(uint32_t* m) override {
        *m = mode;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamExecSetMode(uint32_t m) override {
        // Changes the mode without telling the callback, unlike DexamExecContinue and
        // DexamExecStop.
        mode = m;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, DexamExecMode_t* m) override {
        ++calls;
        static const char* names[] = {"Stop", "Run"};
        *actual = 0;
        // Reports the entries really written: start 1 with desired 5 gives only "Run" and a count
        // of 1. A start of 2 or more gives a count of 0 and still OK.
        for (uint32_t i = start; i < 2 && *actual < desired; ++i) {
            m[*actual].number = i;
            copyDexamText(m[(*actual)++].name, names[i]);
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamExecContinue() override {
        mode = DEXAM_EXECMODE_Run;
        // The mode is stored first, so a callback that asks for it sees the new value. The
        // callback runs inside this call, before the status is returned.
        if (callback) callback->modeChange(mode, 0);
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamExecStop() override {
        mode = DEXAM_EXECMODE_Stop;
        if (callback) callback->modeChange(mode, 0);
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual, uint8_t) override {
        ++calls;
        *actual = 0;
        for (uint32_t i = 0; i < count; ++i) {
            auto it = registers.find(values[i].regNumber);
            // Stops at the first unknown register, with the count telling how many were read
            // before it: asking for 0, 7 and 1 gives a count of 1 and an error.
            if (it == registers.end()) return DEXAM_STATUS_IllegalArgument;
            // Registers hold eight bytes; clearing the whole array first makes the rest read as
            // zero.
            std::memset(values[i].bytes, 0, sizeof values[i].bytes);
            std::memcpy(values[i].bytes, &it->second, 8);
            ++*actual;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual, uint8_t) override {
        ++calls;
        *actual = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            std::memcpy(&v, values[i].bytes, 8);
            // An unknown number creates a register, so a later read of it succeeds. Only the first
            // eight bytes of the value are kept.
            registers[values[i].regNumber] = v;
            ++*actual;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamMemRead(DexamAddress_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                               uint8_t) override {
        ++calls;
        *actual = 0;
        // Widened before multiplying: 0x10000 units of 0x10000 bytes would wrap to 0 in 32 bits
        // and pass the range check.
        const uint64_t bytes = static_cast<uint64_t>(units) * size;
        // The address is tested first so that the subtraction cannot wrap below zero. At 0xFF0, 16
        // bytes fit and 17 are refused; at 0x1000 only an empty read passes.
        if (a.location.addr > memory.size() || bytes > memory.size() - a.location.addr)
            return DEXAM_STATUS_IllegalArgument;
        std::memcpy(data, memory.data() + a.location.addr, bytes);
        *actual = units;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamMemWrite(DexamAddress_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                uint32_t* actual, uint8_t) override {
        ++calls;
        *actual = 0;
        const uint64_t bytes = static_cast<uint64_t>(units) * size;
        // Same bounds as DexamMemRead, checked before the copy, so a refused write changes nothing
        // and reports 0 units.
        if (a.location.addr > memory.size() || bytes > memory.size() - a.location.addr)
            return DEXAM_STATUS_IllegalArgument;
        std::memcpy(memory.data() + a.location.addr, data, bytes);
        *actual = units;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                    DexamMemSpaceInfo_t* s) override {
        ++calls;
        *actual = 0;
        // The only entry sits at index 0, so a listing from 1 ends with a count of 0.
        if (start == 0 && desired > 0) {
            s[0] = DexamMemSpaceInfo_t{};
            copyDexamText(s[0].memSpaceName, "sram");
            copyDexamText(s[0].description, "SRAM");
            s[0].bitsPerMau = 8;
            // The last valid address, 0xFFF for the default size.
            s[0].maxAddress = memory.size() - 1;
            *actual = 1;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, DexamRegGroup_t* g) override {
        ++calls;
        *actual = 0;
        if (start == 0 && desired > 0) {
            g[0] = DexamRegGroup_t{};
            copyDexamText(g[0].name, "Core");
            // Matches the two initial registers and does not grow when DexamRegWrite adds one.
            g[0].numRegsInGroup = 2;
            *actual = 1;
        }
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamBptSet(const DexamBptRequest_t* r, uint32_t* n) override {
        ++calls;
        *n = static_cast<uint32_t>(breakpoints.size() + 1);
        // Stores a copy of the request, which DexamBptRead and DexamBptGetList return later.
        breakpoints[*n] = *r;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamBptClear(uint32_t n) override {
        // erase returns how many entries it removed, so an unknown number gives the error.
        return breakpoints.erase(n) ? DEXAM_STATUS_OK : DEXAM_STATUS_IllegalArgument;
    }
    DexamReturn_t DexamBptRead(uint32_t n, DexamBptDescription_t* d) override {
        auto it = breakpoints.find(n);
        if (it == breakpoints.end()) return DEXAM_STATUS_IllegalArgument;
        d->bptNumber = n;
        d->bptInfo = it->second;
        return DEXAM_STATUS_OK;
    }
    DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                  DexamBptDescription_t* list) override {
        ++calls;
        *actual = 0;
        uint32_t i = 0;
        for (const auto& [n, r] : breakpoints) {
            // Start counts positions in number order, not breakpoint numbers: with 1, 2 and 3 set,
            // start 1 and desired 1 gives number 2. The position advances on each pass, also for
            // skipped entries.
            if (i++ < start || *actual >= desired) continue;
            list[*actual].bptNumber = n;
            list[(*actual)++].bptInfo = r;
        }
        return DEXAM_STATUS_OK;
    }
};

// The owner's side of a fake target; keeps the version a client announced.
class FakeWrapper : public DexamWrapperHostInterface {
public:
    // The pointer is borrowed, so the target must outlive the wrapper.
    explicit FakeWrapper(Dexam* d) : d_(d) {}
    void setDebugger(DexamServer*) override {}
    Dexam* getDexam() override { return d_; }
    // No references are counted: the answers are fixed, and releasing destroys nothing.
    uint16_t DexamXfaceAddRef() override { return 1; }
    uint32_t DexamXfaceRelease(uint16_t) override { return 0; }
    uint32_t DexamXfaceRelease2() override { return 0; }
    void setClientVersion(uint32_t v) override { version = v; }
    DexamReturn_t DexamExecSetApplication(const char*) override { return DEXAM_STATUS_OK; }
    void message(const char*) override {}
    // Answers at once with no characters, so nothing waits for input.
    void inputRequest(bool, uint32_t, uint32_t* count, char*) override { *count = 0; }
    uint32_t version = 0;

private:
    Dexam* d_;
};

// A channel that keeps every message sent to it.
class RecordingChannel : public IChannel, public std::enable_shared_from_this<RecordingChannel> {
public:
    // Filled by send() under the mutex; hold the same mutex to read it while another thread may be
    // sending.
    std::vector<std::vector<uint8_t>> sent;
    uint32_t version = 0x20000;
    void* bound = nullptr;
    std::mutex mutex;

    int getTag() const override { return 0; }
    void setTag(int) override {}
    void* getBoundService() const override { return bound; }
    void setBoundService(void* s) override { bound = s; }
    bool send(const uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> hold(mutex);
        // Copies the bytes, so the sender may reuse its buffer once send() returns.
        sent.emplace_back(data, data + length);
        return true;
    }
    // Goes through the other overload, which takes the lock; locking here as well would deadlock.
    bool send(const MessageBuffer& m) override { return send(m.data(), m.length()); }
    bool isValid() const override { return true; }
    // Does nothing: isValid() stays true and later messages are still kept.
    void disconnect() override {}
    int channelId() const override { return 1; }
    uint32_t protocolVersion() const override { return version; }
    void setProtocolVersion(uint32_t v) override { version = v; }
    bool onReceiverThread() const override { return false; }
    // Works only if a shared_ptr already owns the channel; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    std::shared_ptr<IChannel> retain() override { return shared_from_this(); }
};

} // namespace servertest
