/*
 * Turns debugger requests into operations on one KrunCore and its hart. The constructor describes
 * the registers and a single memory space, giving the base class plain functions that receive the
 * core as an untyped pointer and a tag that selects the register. Breakpoint requests go to the
 * base class first, which keeps the list, and the core then gets a fresh copy of the enabled ones.
 * Continue, step and the 64-bit step command all end in the core's startRun, and a stop comes back
 * through callbackModeChangeStop.
 */
#include "standins/krunmodel/component/core_view.h"

#include "standins/krunmodel/component/krun_core.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace veyapi;

namespace krunmodel {

namespace {

// The index is the x register number, and the names do not follow it in simple runs: s0 and s1 are
// x8 and x9, but s2 is x18; t2 is x7, but t3 is x28.
const char* const kAbiNames[32] = {"zero", "ra", "sp", "gp", "tp",  "t0",  "t1", "t2", "s0", "s1", "a0",
                                   "a1",   "a2", "a3", "a4", "a5",  "a6",  "a7", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"};

// A row is all a CSR needs to be shown: its number gives both the register number and the tag, and
// the access rights follow from the number too.
struct CsrRow {
    uint16_t number;
    const char* name;
    const char* description;
};
// Registers here are 32 bits wide, so each 64-bit counter takes two rows, a low and a high word.
const CsrRow kCsrs[] = {
    {krun::csr::mstatus, "mstatus", "Machine status"},
    {krun::csr::misa, "misa", "Instruction sets"},
    {krun::csr::mie, "mie", "Interrupt enables"},
    {krun::csr::mtvec, "mtvec", "Trap vector"},
    {krun::csr::mscratch, "mscratch", "Trap scratch"},
    {krun::csr::mepc, "mepc", "Exception PC"},
    {krun::csr::mcause, "mcause", "Trap cause"},
    {krun::csr::mtval, "mtval", "Trap value"},
    {krun::csr::mip, "mip", "Interrupts pending"},
    {krun::csr::mcycle, "mcycle", "Cycles, low word"},
    {krun::csr::mcycleh, "mcycleh", "Cycles, high word"},
    {krun::csr::minstret, "minstret", "Instructions retired, low word"},
    {krun::csr::minstreth, "minstreth", "Instructions retired, high word"},
    {krun::csr::mvendorid, "mvendorid", "Vendor"},
    {krun::csr::marchid, "marchid", "Architecture"},
    {krun::csr::mimpid, "mimpid", "Implementation"},
    {krun::csr::mhartid, "mhartid", "Hart number"},
    {krun::csr::msecure, "msecure", "Security attribute of transactions"},
};

// Register tags: 0-31 integer registers, 32 the PC, 0x1000 + n the CSR n.
uint32_t readTagged(krun::Hart& hart, uint32_t tag, bool& ok) {
    // Integer registers and the PC can always be read; only the CSR path can clear ok. For
    // example, tag 0x1300 gives CSR 0x300, mstatus.
    ok = true;
    if (tag < 32) return hart.reg(tag);
    if (tag == CoreView::kPcRegister) return hart.pc();
    uint32_t value = 0;
    ok = hart.readCsr(static_cast<uint16_t>(tag - CoreView::kCsrRegisterBase), value);
    return value;
}

// The object is the KrunCore pointer stored in the accessor, so the cast must name exactly that
// type. A buffer wider than four bytes is zeroed past the value, and a narrower one gets only the
// first bytes.
int registerRead(void* object, uint32_t tag, uint8_t* bytes, std::size_t size, bool) {
    bool ok = false;
    const uint32_t value = readTagged(static_cast<KrunCore*>(object)->hart(), tag, ok);
    if (!ok) return kestel::ACCESS_FUNC_GeneralError;
    std::memset(bytes, 0, size);
    std::memcpy(bytes, &value, size < 4 ? size : 4);
    return kestel::ACCESS_FUNC_OK;
}

int registerWrite(void* object, uint32_t tag, const uint8_t* bytes, std::size_t size, bool) {
    krun::Hart& hart = static_cast<KrunCore*>(object)->hart();
    // Starting from zero defines the bytes a short write does not supply: on a little-endian host,
    // two bytes holding 0x1234 set the whole register to 0x00001234 and do not keep its old upper
    // half.
    uint32_t value = 0;
    std::memcpy(&value, bytes, size < 4 ? size : 4);
    if (tag < 32) {
        hart.setReg(tag, value);  // writes of zero are ignored by the hart
    } else if (tag == CoreView::kPcRegister) {
        hart.setPc(value);
    } else if (!hart.writeCsr(static_cast<uint16_t>(tag - CoreView::kCsrRegisterBase), value)) {
        return kestel::ACCESS_FUNC_ReadOnly;
    }
    return kestel::ACCESS_FUNC_OK;
}

int memoryRead(void* object, uint32_t, uint32_t, uint64_t offset, uint32_t units, uint32_t unitBytes, uint8_t* data,
               bool) {
    // Widened before multiplying, so that the product of two 32-bit numbers cannot wrap. The check
    // below subtracts the offset from 4 GiB and so needs no sum that could overflow: at offset
    // 0xFFFFFFFC four bytes pass and eight are refused.
    const uint64_t bytes = uint64_t(units) * unitBytes;
    if (offset > 0xFFFFFFFFull || bytes > 0x100000000ull - offset) return kestel::ACCESS_FUNC_IllegalArgument;
    return static_cast<KrunCore*>(object)->memory().debugRead(offset, data, static_cast<uint32_t>(bytes))
               ? kestel::ACCESS_FUNC_OK
               : kestel::ACCESS_FUNC_GeneralError;
}

int memoryWrite(void* object, uint32_t, uint32_t, uint64_t offset, uint32_t units, uint32_t unitBytes,
                const uint8_t* data, bool) {
    const uint64_t bytes = uint64_t(units) * unitBytes;
    if (offset > 0xFFFFFFFFull || bytes > 0x100000000ull - offset) return kestel::ACCESS_FUNC_IllegalArgument;
    auto* core = static_cast<KrunCore*>(object);
    if (!core->memory().debugWrite(offset, data, static_cast<uint32_t>(bytes))) return kestel::ACCESS_FUNC_GeneralError;
    core->hart().flushCode();  // the debugger may have written code
    return kestel::ACCESS_FUNC_OK;
}

} // namespace

CoreView::CoreView(KrunCore& core, const std::string& instanceName, CAInterface* context,
                   kestel::ComponentBase* engine)
    : DexamBase(instanceName, context, engine), core_(core) {
    DexamTargetFeatures_t& f = features();
    copyDexamText(f.targetName, KrunCore::def().typeName);
    copyDexamText(f.targetVersion, KrunCore::def().version);
    f.nPCRegNum = kPcRegister;
    f.handledBreakpoints = DEXAM_TARGET_FEATURE_BPT_PROGRAM | DEXAM_TARGET_FEATURE_BPT_INST_STEP;
    f.nrBreakpointsAvailable = 0x7FFFFFFF;
    describeRegisters();
    AddMemorySpace("Memory", "The core's view of the bus", 0, 8, 0xFFFFFFFFull, 0, true, false, false);
    if (MemoryBlock* b = AddMemoryBlock(0, "Memory", "4 GiB through the core's bus master", 0xFFFF, 0, 0xFFFFFFFFull,
                                        1, DEXAM_MEM_ReadWrite)) {
        // The core is handed over as the object that memoryRead and memoryWrite cast back, so it
        // must outlive this view's use of the block.
        b->accessor = {&core_, memoryRead, memoryWrite, nullptr};
        b->serveUnitMultiples({1, 2, 4, 8});
    }
    setTargetDescription(KrunCore::def().description, KrunCore::def().componentType);

    // These three are ordinary private members, not overrides, so the port reaches them only
    // through these bindings.
    implementationPort().DexamExecSingleStep.bindMember<&CoreView::singleStep>(this);
    implementationPort().DexamGetInstructionCount.bindMember<&CoreView::instructionCount>(this);
    implementationPort().DexamGetCycleCount.bindMember<&CoreView::cycleCount>(this);
    markComplete();
}

// Register numbers and accessor tags are kept equal throughout, which lets readTagged and
// registerWrite tell the three kinds apart by range alone. A new kind of register needs a range of
// its own and a branch in both functions.
void CoreView::describeRegisters() {
    kestel::RegisterAccessor access;
    access.object = &core_;
    access.read = registerRead;
    access.write = registerWrite;
    for (uint32_t i = 0; i < 32; ++i) {
        kestel::RegisterDescription d;
        d.group = "Core";
        d.name = kAbiNames[i];
        d.regNumber = i;
        d.description = "x" + std::to_string(i);
        d.attribute = i == 0 ? DEXAM_REG_READ_ONLY : DEXAM_REG_READ_WRITE;
        d.dwarfIndex = i;
        access.tag = i;
        AddRegister(d, access);
    }
    kestel::RegisterDescription pc;
    pc.group = "Core";
    pc.name = std::string("pc");  // moved in: g++ 12 at -O3 warns falsely on a short literal copied in place
    pc.regNumber = kPcRegister;
    pc.display = DEXAM_REGTYPE_PC;
    pc.description = "Program counter";
    access.tag = kPcRegister;
    AddRegister(pc, access);
    for (const CsrRow& c : kCsrs) {
        kestel::RegisterDescription d;
        d.group = "CSR";
        d.name = c.name;
        d.regNumber = kCsrRegisterBase + c.number;
        // The shift below leaves the top two bits of the 12-bit CSR number, which are both set for
        // read-only CSRs: mhartid, 0xF14, gives 3, while mcycle, 0xB00, gives 2 and stays
        // writable.
        d.description = c.description;
        // Number 0xFxx is read-only by the encoding.
        d.attribute = (c.number >> 10) == 3 ? DEXAM_REG_READ_ONLY : DEXAM_REG_READ_WRITE;
        access.tag = d.regNumber;
        AddRegister(d, access);
    }
}

// Rebuilds the whole set each time, so a cleared or disabled breakpoint drops out simply by not
// being copied. The list is read in pages of up to 64 and start advances by what was delivered; an
// empty page or a failed call ends the loop.
void CoreView::syncBreakpoints() {
    std::map<uint32_t, uint32_t> program;
    std::vector<DexamBptDescription_t> list(64);
    for (uint32_t start = 0;;) {
        uint32_t actual = 0;
        if (DexamBase::DexamBptGetList(start, static_cast<uint32_t>(list.size()), &actual, list.data()) !=
                DEXAM_STATUS_OK ||
            actual == 0)
            break;
        for (uint32_t i = 0; i < actual; ++i) {
            const DexamBptRequest_t& r = list[i].bptInfo;
            // An address above 32 bits is left out, since the cast would move it: 0x100000080
            // would become a breakpoint at 0x80.
            if (r.type == DEXAM_BPT_PROGRAM && r.enabled && r.address.location.addr <= 0xFFFFFFFFull)
                program[list[i].bptNumber] = static_cast<uint32_t>(r.address.location.addr);
        }
        start += actual;
    }
    core_.setProgramBreakpoints(std::move(program));
}

// The base class must accept the request before the core is told, so a refused one leaves the
// core's breakpoints unchanged. Clear and configure keep to the same order.
DexamReturn_t CoreView::DexamBptSet(const DexamBptRequest_t* request, uint32_t* bptNumber) {
    const DexamReturn_t st = DexamBase::DexamBptSet(request, bptNumber);
    if (st == DEXAM_STATUS_OK) syncBreakpoints();
    return st;
}

DexamReturn_t CoreView::DexamBptClear(uint32_t bptNumber) {
    const DexamReturn_t st = DexamBase::DexamBptClear(bptNumber);
    if (st == DEXAM_STATUS_OK) syncBreakpoints();
    return st;
}

DexamReturn_t CoreView::DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) {
    const DexamReturn_t st = DexamBase::DexamBptConfigure(bptNumber, configuration);
    if (st == DEXAM_STATUS_OK) syncBreakpoints();
    return st;
}

// Zero is the count that a continue passes, which is why singleStep and the 64-bit step command
// both refuse it: a step of zero would otherwise start a run like this one.
DexamReturn_t CoreView::DexamExecContinue() { return core_.startRun(0, false); }

void CoreView::callbackModeChangeStop() {
    // A step that a breakpoint or a stop cut short leaves no rest for the next run.
    core_.runStopped();
    // A breakpoint's stop is reported as Bpt first, then as the stop.
    if (const int64_t hit = core_.takeBreakpointHit(); hit >= 0) callbackBreakpointHit(static_cast<uint32_t>(hit));
    DexamBase::callbackModeChangeStop();
}

DexamReturn_t CoreView::singleStep(uint32_t count, int8_t cycles, int8_t stepOver) {
    if (stepOver) return DEXAM_STATUS_ArgNotSupported;
    if (count == 0) return DEXAM_STATUS_IllegalArgument;
    // A cycle step counts the cycles the CPI plug-in gives the instructions.
    return core_.startRun(count, cycles != 0);
}

DexamReturn_t CoreView::instructionCount(uint64_t& count) {
    count = core_.instructionCount();
    return DEXAM_STATUS_OK;
}

// The flag is ignored: either value gets the core's own cycle count.
DexamReturn_t CoreView::cycleCount(uint64_t& count, bool) {
    count = core_.cycleCount();
    return DEXAM_STATUS_OK;
}

DexamReturn_t CoreView::DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t,
                                                 const char* parameters) {
    if (file == nullptr) return DEXAM_STATUS_IllegalArgument;
    // Loading without symbols and passing program parameters are refused outright, so the caller
    // does not believe they were honoured.
    if (!loadSymbols || parameters != nullptr) return DEXAM_STATUS_ArgNotSupported;
    // A file that cannot be loaded is reported, not answered as done.
    try {
        core_.loadApplication(file);
    } catch (const std::exception& e) {
        SetLastError("%s", e.what());
        return DEXAM_STATUS_GeneralError;
    }
    // Reached only when loading did not throw, so a failed file is never recorded.
    core_.recordApplication(file);
    return DEXAM_STATUS_OK;
}

DexamReturn_t CoreView::processBypassCommand(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                             char* response) {
    if (command != nullptr && commandLength > 0) {
        // The length bounds the scan, so the command needs no terminator; one that comes earlier
        // ends the text there.
        const std::string text(command, strnlen(command, commandLength));
        if (text == "PrintDisassembly") {
            core_.printDisassembly();
            return DEXAM_STATUS_OK;
        }
        // Takes a decimal cycle count wider than singleStep's 32 bits, such as
        // "Pelorun-Step64:5000000000".
        static const std::string kStep64 = "Pelorun-Step64:";
        if (text.compare(0, kStep64.size(), kStep64) == 0) {
            const std::string digits = text.substr(kStep64.size());
            char* end = nullptr;
            // strtoull reports overflow only through errno and does not clear it on success, so an
            // older ERANGE would make a good number look too large. It also accepts a leading
            // minus and wraps the value, hence the test of the first character.
            errno = 0;
            const unsigned long long n = std::strtoull(digits.c_str(), &end, 10);
            if (digits.empty() || digits[0] == '-' || *end != '\0' || errno == ERANGE || n == 0)
                return DEXAM_STATUS_IllegalArgument;
            return core_.startRun(n, true);
        }
    }
    // Whatever is not recognised above is left to the base class, which also writes any response.
    return DexamBase::processBypassCommand(commandLength, command, maxResponseLength, response);
}

} // namespace krunmodel
