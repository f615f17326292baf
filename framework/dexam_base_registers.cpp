// Registers, memory and the child view of a composite's adapter.
#include "framework/dexam_base.h"

#include <algorithm>
#include <cstring>

using namespace veyapi;

namespace kestel {

namespace {

constexpr uint32_t kAllGroups = 0xFFFFFFFFu;
constexpr std::size_t kChunk = sizeof(DexamRegValue_t::bytes);

bool bit(const std::vector<uint8_t>& bytes, std::size_t pos) {
    return pos / 8 < bytes.size() && ((bytes[pos / 8] >> (pos % 8)) & 1) != 0;
}

void setBit(std::vector<uint8_t>& bytes, std::size_t pos, bool on) {
    if (pos / 8 >= bytes.size()) return;
    const uint8_t m = static_cast<uint8_t>(1u << (pos % 8));
    bytes[pos / 8] = on ? (bytes[pos / 8] | m) : (bytes[pos / 8] & ~m);
}

// Bytes an accessor transfers: the register's bits above its lsb offset,
// and at least the 16-byte chunk asked for.
std::size_t transferSize(const RegisterDescription& d, uint16_t offset128) {
    const std::size_t bits = std::size_t{d.lsbOffset} + d.bitsWide;
    return std::max<std::size_t>({(bits + 7) / 8, std::size_t{offset128 + 1u} * kChunk, 8});
}

template <typename T, typename Item, typename Fill>
DexamReturn_t window(const std::vector<Item>& items, uint32_t start, uint32_t desired, uint32_t* actual, T* out,
                     Fill fill) {
    if (actual == nullptr || (out == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    for (std::size_t i = start; i < items.size() && *actual < desired; ++i) fill(out[(*actual)++], items[i]);
    return DEXAM_STATUS_OK;
}

// ---- access-table functions behind a register's accessor

using TableEntry = RegisterTableEntry;

std::vector<uint64_t> wordsFor(const TableEntry& t, std::size_t size) {
    return std::vector<uint64_t>(std::max<std::size_t>((t.bitsWide + 63) / 64, (size + 7) / 8), 0);
}

int tableRead(void* object, uint32_t, uint8_t* bytes, std::size_t size, bool sideEffects) {
    const TableEntry& t = *static_cast<const TableEntry*>(object);
    const RegisterAccessFunctions& f = t.functions;
    if (f.registerRead == nullptr) return f.valueRead(f.valueReadContext, f.value, bytes, sideEffects);
    std::vector<uint64_t> words = wordsFor(t, size);
    const int result = f.registerRead(f.registerReadContext, t.regNumber, words.data(), sideEffects);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
    return result;
}

int tableWrite(void* object, uint32_t, const uint8_t* bytes, std::size_t size, bool sideEffects) {
    const TableEntry& t = *static_cast<const TableEntry*>(object);
    const RegisterAccessFunctions& f = t.functions;
    if (f.registerWrite == nullptr) return f.valueWrite(f.valueWriteContext, f.value, bytes, sideEffects);
    std::vector<uint64_t> words = wordsFor(t, size);
    for (std::size_t i = 0; i < size; ++i) words[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
    return f.registerWrite(f.registerWriteContext, t.regNumber, words.data(), sideEffects);
}

// A text through a value function comes in pieces of 16 bytes: a first
// answer of exactly 15 characters asks for the pieces by number (in the
// last byte) until one is shorter, or the function leaves the number alone.
int tableReadString(void* object, uint32_t, std::string& text, bool sideEffects) {
    const TableEntry& t = *static_cast<const TableEntry*>(object);
    const RegisterAccessFunctions& f = t.functions;
    if (f.registerReadString != nullptr)
        return f.registerReadString(f.registerReadStringContext, t.regNumber, text, sideEffects);
    uint8_t piece[kChunk] = {};
    int result = f.valueRead(f.valueReadContext, f.value, piece, sideEffects);
    text.assign(reinterpret_cast<const char*>(piece), strnlen(reinterpret_cast<const char*>(piece), kChunk - 1));
    if (result != ACCESS_FUNC_OK || text.size() != kChunk - 1) return result;
    text.clear();
    for (unsigned i = 0; i < 256; ++i) {
        std::memset(piece, 0, sizeof piece);
        piece[kChunk - 1] = static_cast<uint8_t>(i);
        result = f.valueRead(f.valueReadContext, f.value, piece, sideEffects);
        if (result != ACCESS_FUNC_OK || piece[kChunk - 1] != i) break;
        const std::size_t n = strnlen(reinterpret_cast<const char*>(piece), kChunk - 1);
        text.append(reinterpret_cast<const char*>(piece), n);
        if (n < kChunk - 1) break;
    }
    return result;
}

// A short text goes in one buffer with its terminator; a longer one in
// numbered pieces of 14 characters (byte 14 zero, byte 15 the number).
int tableWriteString(void* object, uint32_t, const std::string& text, bool sideEffects) {
    const TableEntry& t = *static_cast<const TableEntry*>(object);
    const RegisterAccessFunctions& f = t.functions;
    if (f.registerWriteString != nullptr)
        return f.registerWriteString(f.registerWriteStringContext, t.regNumber, text, sideEffects);
    uint8_t piece[kChunk] = {};
    if (text.size() < kChunk) {
        std::memcpy(piece, text.data(), text.size());
        return f.valueWrite(f.valueWriteContext, f.value, piece, sideEffects);
    }
    constexpr std::size_t kPiece = kChunk - 2;
    for (std::size_t from = 0, i = 0; from < text.size(); from += kPiece, ++i) {
        std::memset(piece, 0, sizeof piece);
        std::memcpy(piece, text.data() + from, std::min(kPiece, text.size() - from));
        piece[kChunk - 1] = static_cast<uint8_t>(i);
        if (const int result = f.valueWrite(f.valueWriteContext, f.value, piece, sideEffects); result != ACCESS_FUNC_OK)
            return result;
    }
    return ACCESS_FUNC_OK;
}

}  // namespace

// ------------------------------------------------------------ access table

RegisterAccessor DexamBase::tableAccessor(const RegisterAccessFunctions& f, const RegisterDescription& d) {
    tableAccess_.push_back(std::make_unique<RegisterTableEntry>(RegisterTableEntry{f, d.regNumber, d.bitsWide}));
    RegisterAccessor a;
    a.object = tableAccess_.back().get();
    a.tag = d.regNumber;
    a.value = f.value;
    // Sides without a function of their own get the defaults AddRegister chooses.
    if (f.registerRead != nullptr || f.valueRead != nullptr) a.read = tableRead;
    if (f.registerWrite != nullptr || f.valueWrite != nullptr) a.write = tableWrite;
    if (d.display == DEXAM_REGTYPE_STRING) {
        if (f.registerReadString != nullptr || f.valueRead != nullptr) a.readString = tableReadString;
        if (f.registerWriteString != nullptr || f.valueWrite != nullptr) a.writeString = tableWriteString;
    }
    return a;
}

bool DexamBase::construct(const DexamTables& tables) {
    clearPcRecords();
    if (frozen_.exchange(true)) return false;
    const RegisterAccessFunctions* next = tables.accessTable;
    for (std::size_t i = 0; i < tables.registerCount; ++i) {
        const RegisterDescription& d = tables.registers[i];
        RegisterAccessor accessor;
        accessor.tag = d.regNumber;
        if (d.hasAccessTable && next != nullptr) accessor = tableAccessor(*next++, d);
        if (AddRegister(d, accessor) && d.name == "PC_MEMSPACE") pcMemSpaceRegister_ = d.regNumber;
    }
    SetParameterTables(tables.parameterAccessors, tables.parameterAccessorCount, tables.parameters,
                       tables.parameterCount);
    return true;
}

void DexamBase::beginQuery() {
    importChildrenIfDue();
    clearPcRecords();
    if (!frozen_.exchange(true)) {
        features_.nrMemSpaces = static_cast<uint32_t>(spaces_.size());
    }
}

uint32_t DexamBase::pcMemorySpace() {
    const int64_t position = pcMemSpaceRegister_;
    if (position < 0) return 0;
    DexamRegValue_t reg{};
    reg.regNumber = static_cast<uint32_t>(position);
    uint32_t n = 0;
    if (DexamRegRead(1, &reg, &n, 0) != DEXAM_STATUS_OK || n != 1) return 0;
    uint32_t space = 0;
    for (int i = 3; i >= 0; --i) space = (space << 8) | reg.bytes[i];
    return space;
}

// ------------------------------------------------------------ child view

uint32_t DexamBase::firstImportedRegNumber() const {
    uint32_t next = 0;
    for (const auto& r : registers_)
        if (r->description.regNumber != 0xFFFFFFFFu) next = std::max(next, r->description.regNumber + 1);
    return next;
}

uint32_t DexamBase::firstImportedSpaceId() const { return static_cast<uint32_t>(spaces_.size()); }

const DexamBase::ImportedRegister* DexamBase::importedRegister(uint32_t regNumber) const {
    const uint32_t first = firstImportedRegNumber();
    if (regNumber < first || regNumber - first >= importedRegisters_.size()) return nullptr;
    return &importedRegisters_[regNumber - first];
}

const DexamBase::ImportedSpace* DexamBase::importedSpace(uint32_t spaceId) const {
    const uint32_t first = firstImportedSpaceId();
    if (spaceId < first || spaceId - first >= importedSpaces_.size()) return nullptr;
    return &importedSpaces_[spaceId - first];
}

void DexamBase::importChildrenIfDue() {
    if (!showsChildren_ || childrenImported_) return;
    childrenImported_ = true;
    frozen_ = true;
    uint32_t nextReg = firstImportedRegNumber();
    for (const auto& [name, child] : children_) {
        if (child == nullptr || child == this || name == instanceName_) continue;
        DexamTargetFeatures_t f{};
        if (child->DexamXfaceGetFeatures(&f) != DEXAM_STATUS_OK) continue;
        const std::size_t dot = name.find('.');
        const std::string prefix = dot == std::string::npos ? std::string() : name.substr(dot + 1) + ".";
        if (f.nrRegisterGroups != 0) {
            std::vector<DexamRegGroup_t> groups(f.nrRegisterGroups);
            uint32_t n = 0;
            if (child->DexamRegGetGroups(0, f.nrRegisterGroups, &n, groups.data()) == DEXAM_STATUS_OK) {
                for (uint32_t i = 0; i < n && i < groups.size(); ++i) {
                    importedGroups_.push_back({prefix, i, child, nextReg});
                    std::vector<DexamRegInfo_t> regs(groups[i].numRegsInGroup);
                    uint32_t k = 0;
                    if (regs.empty() || child->DexamRegGetMap(i, 0, groups[i].numRegsInGroup, &k, regs.data()) !=
                                            DEXAM_STATUS_OK)
                        continue;
                    k = std::min<uint32_t>(k, static_cast<uint32_t>(regs.size()));
                    for (uint32_t j = 0; j < k; ++j) importedRegisters_.push_back({regs[j].regNumber, child, k - j});
                    nextReg += k;
                }
            }
        }
        if (f.nrMemSpaces != 0) {
            std::vector<DexamMemSpaceInfo_t> spaces(f.nrMemSpaces);
            uint32_t n = 0;
            if (child->DexamMemGetSpaces(0, f.nrMemSpaces, &n, spaces.data()) == DEXAM_STATUS_OK)
                for (uint32_t i = 0; i < n && i < spaces.size(); ++i)
                    importedSpaces_.push_back({prefix, spaces[i].memSpaceId, child});
        }
    }
    // Group names drop what all children share ("sub." of top.sub.a and top.sub.b).
    if (!importedGroups_.empty()) {
        std::string common = importedGroups_.front().prefix;
        for (const ImportedGroup& g : importedGroups_) {
            std::size_t k = 0;
            while (k < common.size() && k < g.prefix.size() && common[k] == g.prefix[k]) ++k;
            common.resize(k);
        }
        const std::size_t lastDot = common.rfind('.');
        common.resize(lastDot == std::string::npos ? 0 : lastDot + 1);
        for (ImportedGroup& g : importedGroups_) g.prefix.erase(0, common.size());
    }
    features_.nrRegisterGroups = static_cast<uint32_t>(groups_.size() + importedGroups_.size());
    features_.nrMemSpaces = static_cast<uint32_t>(spaces_.size() + importedSpaces_.size());
}

// ------------------------------------------------------------ register queries

DexamReturn_t DexamBase::DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                           DexamRegGroup_t* groups) {
    beginQuery();
    if (actual == nullptr || (groups == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    const std::size_t total = groups_.size() + importedGroups_.size();
    for (std::size_t id = start; id < total && *actual < desired; ++id) {
        DexamRegGroup_t& o = groups[*actual];
        if (id < groups_.size()) {
            o = DexamRegGroup_t{};
            copyDexamText(o.name, groups_[id].name);
            copyDexamText(o.description, groups_[id].name);
            o.numRegsInGroup = static_cast<uint32_t>(groups_[id].members.size());
            o.isPseudo = groups_[id].flag ? 1 : 0;
        } else {
            const ImportedGroup& g = importedGroups_[id - groups_.size()];
            uint32_t n = 0;
            if (g.child->DexamRegGetGroups(g.childGroup, 1, &n, &o) != DEXAM_STATUS_OK || n != 1) break;
            const std::string name = g.prefix + std::string(o.name, strnlen(o.name, sizeof o.name));
            copyDexamText(o.name, name);
            copyDexamText(o.description, name);
        }
        o.groupID = static_cast<uint32_t>(id);
        ++*actual;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                        DexamRegInfo_t* registers) {
    beginQuery();
    if (actual == nullptr || (registers == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    const std::size_t total = groups_.size() + importedGroups_.size();
    if (groupId == kAllGroups) {
        // Every group's registers in group order, each window fetched from its group.
        uint32_t skipped = 0;
        for (std::size_t g = 0; g < total && *actual < desired; ++g) {
            uint32_t n = 0;
            uint32_t size = 0;
            DexamRegGroup_t info{};
            if (DexamRegGetGroups(static_cast<uint32_t>(g), 1, &n, &info) != DEXAM_STATUS_OK || n != 1) break;
            size = info.numRegsInGroup;
            if (skipped + size <= start) {
                skipped += size;
                continue;
            }
            const uint32_t from = start > skipped ? start - skipped : 0;
            const DexamReturn_t st =
                DexamRegGetMap(static_cast<uint32_t>(g), from, desired - *actual, &n, registers + *actual);
            if (st != DEXAM_STATUS_OK) return st;
            *actual += n;
            skipped += size;
        }
        return DEXAM_STATUS_OK;
    }
    if (groupId >= total) return DEXAM_STATUS_OK;
    if (groupId >= groups_.size()) {
        const ImportedGroup& g = importedGroups_[groupId - groups_.size()];
        const DexamReturn_t st = g.child->DexamRegGetMap(g.childGroup, start, desired, actual, registers);
        if (st != DEXAM_STATUS_OK) return st;
        *actual = std::min(*actual, desired);
        for (uint32_t j = 0; j < *actual; ++j) registers[j].regNumber = g.firstRegNumber + start + j;
        return DEXAM_STATUS_OK;
    }
    std::vector<const Register*> members;
    for (std::size_t position : groups_[groupId].members) members.push_back(registers_[position].get());
    return window(members, start, desired, actual, registers, [](DexamRegInfo_t& o, const Register* r) {
        const RegisterDescription& d = r->description;
        o = DexamRegInfo_t{};
        copyDexamText(o.name, d.name);
        copyDexamText(o.description, d.description);
        o.regNumber = d.regNumber;
        o.bitsWide = d.bitsWide;
        o.hasSideEffects = d.hasSideEffects;
        o.details.type = r->fields.empty() ? DEXAM_REGTYPE_Simple : DEXAM_REGTYPE_Compound;
        o.details.count = static_cast<uint32_t>(r->fields.size());
        o.display = d.display;
        if (d.display == DEXAM_REGTYPE_SYMBOL) {
            o.symbols.numSymbols = static_cast<uint32_t>(r->symbolTexts.size());
            o.symbols.symbols = const_cast<const char**>(r->symbolTexts.data());
        }
        o.lsbOffset = d.lsbOffset;
        o.dwarfIndex = d.dwarfIndex;
        o.attribute = d.attribute;
        o.canonicalRegisterNumber = d.regNumber;
    });
}

DexamReturn_t DexamBase::DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired, uint32_t* actual,
                                             uint32_t* regNumbers) {
    beginQuery();
    if (actual == nullptr || (regNumbers == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (const Register* r = findRegister(regNumber))
        return window(r->fields, start, desired, actual, regNumbers, [](uint32_t& o, uint32_t f) { o = f; });
    if (const ImportedRegister* ir = importedRegister(regNumber)) {
        const DexamReturn_t st = ir->child->DexamRegGetCompound(ir->childRegNumber, start, desired, actual, regNumbers);
        if (st != DEXAM_STATUS_OK) return st;
        *actual = std::min(*actual, desired);
        for (uint32_t j = 0; j < *actual; ++j) regNumbers[j] = regNumbers[j] - ir->childRegNumber + regNumber;
    }
    return DEXAM_STATUS_OK;
}

// ------------------------------------------------------------ register values

int DexamBase::readRegisterValue(Register& r, const DexamRegValue_t& request, uint8_t* out, bool sideEffects) {
    const RegisterDescription& d = r.description;
    const RegisterAccessor& a = r.accessor;
    const std::size_t from = std::size_t{request.offset128} * kChunk;
    std::memset(out, 0, kChunk);
    if (d.display == DEXAM_REGTYPE_STRING) {
        // Reloaded at the first chunk, or when a later chunk is asked first.
        if (request.offset128 == 0 || r.text.empty()) {
            if (!a.readString) return ACCESS_FUNC_GeneralError;
            r.text.clear();
            const int result = a.readString(r.objects.readString, a.tag, r.text, sideEffects);
            if (result != ACCESS_FUNC_OK) return result;
        }
        if (from < r.text.size()) std::memcpy(out, r.text.data() + from, std::min(kChunk, r.text.size() - from));
        return ACCESS_FUNC_OK;
    }
    if (!a.read) return ACCESS_FUNC_NotSupported;
    std::vector<uint8_t> raw(transferSize(d, request.offset128), 0);
    const int result = a.read(r.objects.read, a.tag, raw.data(), raw.size(), sideEffects);
    if (result != ACCESS_FUNC_OK) return result;
    // The value is the register's bits above its lsb offset; the chunk its 128 bits at offset128.
    for (std::size_t i = 0; i < kChunk * 8 && from * 8 + i < d.bitsWide; ++i)
        if (bit(raw, d.lsbOffset + from * 8 + i)) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return ACCESS_FUNC_OK;
}

int DexamBase::writeRegisterValue(Register& r, const DexamRegValue_t& request, bool sideEffects) {
    const RegisterDescription& d = r.description;
    const RegisterAccessor& a = r.accessor;
    if (d.display == DEXAM_REGTYPE_STRING) {
        if (request.offset128 == 0) r.text.clear();
        const char* chunk = reinterpret_cast<const char*>(request.bytes);
        const std::size_t n = strnlen(chunk, kChunk);
        r.text.append(chunk, n);
        if (n == kChunk) return ACCESS_FUNC_OK;  // more follows at the next offset128
        if (!a.writeString) return ACCESS_FUNC_GeneralError;
        return a.writeString(r.objects.writeString, a.tag, r.text, sideEffects);
    }
    if (!a.write) return ACCESS_FUNC_NotSupported;
    std::vector<uint8_t> raw(transferSize(d, request.offset128), 0);
    // Bits outside the register keep their value: read, merge, write back.
    // A register that cannot be read merges into zeros.
    if (a.read && a.read(r.objects.read, a.tag, raw.data(), raw.size(), false) != ACCESS_FUNC_OK)
        std::fill(raw.begin(), raw.end(), uint8_t{0});
    const std::size_t from = std::size_t{request.offset128} * kChunk * 8;
    for (std::size_t i = 0; i < kChunk * 8 && from + i < d.bitsWide; ++i)
        setBit(raw, d.lsbOffset + from + i, ((request.bytes[i / 8] >> (i % 8)) & 1) != 0);
    return a.write(r.objects.write, a.tag, raw.data(), raw.size(), sideEffects);
}

DexamReturn_t DexamBase::DexamRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual,
                                      uint8_t doSideEffects) {
    DexamRegReadRunnable request(this, count, values, actual, doSideEffects);
    return carry(request, request.result);
}

DexamReturn_t DexamBase::DoRegRead(uint32_t count, DexamRegValue_t* values, uint32_t* actual,
                                   uint8_t doSideEffects) {
    if (values == nullptr || actual == nullptr || doSideEffects > 1) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    for (uint32_t i = 0; i < count;) {
        DexamRegValue_t& v = values[i];
        if (v.attribute == DEXAM_REG_WRITE_ONLY || v.attribute == DEXAM_REG_WRITE_ONLY_RESTRICTED)
            return DEXAM_STATUS_PermissionDenied;
        if (Register* r = findRegister(v.regNumber)) {
            const DexamReturn_t st =
                accessStatus(readRegisterValue(*r, v, v.bytes, doSideEffects != 0));
            if (st != DEXAM_STATUS_OK) return st;
            v.isUndefined = 0;
            v.attribute = r->description.attribute;
            *actual = ++i;
            continue;
        }
        const ImportedRegister* ir = importedRegister(v.regNumber);
        if (ir == nullptr) return DEXAM_STATUS_OK;
        // A run of consecutive numbers goes to the child in one call.
        const uint32_t first = v.regNumber;
        const uint32_t run = std::min(ir->run, count - i);
        for (uint32_t k = 0; k < run; ++k) values[i + k].regNumber = ir->childRegNumber + k;
        uint32_t done = 0;
        const DexamReturn_t st = ir->child->DexamRegRead(run, values + i, &done, doSideEffects);
        for (uint32_t k = 0; k < run; ++k) values[i + k].regNumber = first + k;
        if (st != DEXAM_STATUS_OK) return st;
        if (done == 0) return DEXAM_STATUS_OK;
        i += std::min(done, run);
        *actual = i;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual,
                                       uint8_t doSideEffects) {
    DexamRegWriteRunnable request(this, count, values, actual, doSideEffects);
    return carry(request, request.result);
}

DexamReturn_t DexamBase::DoRegWrite(uint32_t count, const DexamRegValue_t* values, uint32_t* actual,
                                    uint8_t doSideEffects) {
    if (values == nullptr || actual == nullptr || doSideEffects > 1) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    bool pcWritten = false;
    for (uint32_t i = 0; i < count;) {
        const DexamRegValue_t& v = values[i];
        if (Register* r = findRegister(v.regNumber)) {
            const uint32_t attr = r->description.attribute;
            if (attr == DEXAM_REG_READ_ONLY || attr == DEXAM_REG_READ_ONLY_RESTRICTED)
                return DEXAM_STATUS_PermissionDenied;
            const DexamReturn_t st = accessStatus(writeRegisterValue(*r, v, doSideEffects != 0));
            if (st != DEXAM_STATUS_OK) return st;
            pcWritten = pcWritten || v.regNumber == features_.nPCRegNum;
            *actual = ++i;
            continue;
        }
        const ImportedRegister* ir = importedRegister(v.regNumber);
        if (ir == nullptr) break;
        const uint32_t run = std::min(ir->run, count - i);
        std::vector<DexamRegValue_t> batch(values + i, values + i + run);
        for (uint32_t k = 0; k < run; ++k) batch[k].regNumber = ir->childRegNumber + k;
        uint32_t done = 0;
        const DexamReturn_t st = ir->child->DexamRegWrite(run, batch.data(), &done, doSideEffects);
        if (st != DEXAM_STATUS_OK) return st;
        if (done == 0) break;
        i += std::min(done, run);
        *actual = i;
    }
    if (pcWritten) {
        DexamAddress_t pc{};
        uint64_t cycles = 0;
        DexamGetPC(&pc);
        // A target that counts no cycles leaves the count unset.
        const bool counted = DexamGetCycleCount(1, &cycles) == DEXAM_STATUS_OK;
        lastPcCycles_ = counted ? static_cast<int64_t>(cycles) : -2;
        lastPc_ = static_cast<int64_t>(pc.location.addr);
    }
    if (*actual != 0) callbacks_.refresh(DEXAM_REFRESH_REASON_REGISTERS);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamGetPC(DexamAddress_t* pc) {
    if (pc == nullptr) return DEXAM_STATUS_IllegalArgument;
    *pc = DexamAddress_t{};
    DexamTargetFeatures_t f{};
    if (DexamXfaceGetFeatures(&f) != DEXAM_STATUS_OK) return DEXAM_STATUS_OK;
    DexamRegValue_t reg{};
    reg.regNumber = f.nPCRegNum;
    uint32_t n = 0;
    if (f.nPCRegNum != 0xFFFFFFFFu && DexamRegRead(1, &reg, &n, 0) == DEXAM_STATUS_OK && n == 1)
        for (int i = 7; i >= 0; --i) pc->location.addr = (pc->location.addr << 8) | reg.bytes[i];
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamGetPC(DexamAddress_t* pc, uint8_t* isVirtual) {
    if (isVirtual != nullptr) *isVirtual = 1;
    return DexamGetPC(pc);
}

// ------------------------------------------------------------ memory

DexamReturn_t DexamBase::DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                           DexamMemSpaceInfo_t* spaces) {
    beginQuery();
    if (actual == nullptr || (spaces == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    const std::size_t total = spaces_.size() + importedSpaces_.size();
    for (std::size_t k = start; k < total && *actual < desired; ++k) {
        DexamMemSpaceInfo_t& o = spaces[*actual];
        if (k < spaces_.size()) {
            // Debuggers number spaces by position; the component's own id
            // reaches only its accessors.
            o = spaces_[k].info;
            o.memSpaceId = static_cast<uint32_t>(k);
        } else {
            const ImportedSpace& s = importedSpaces_[k - spaces_.size()];
            // The child's list is short: find the space by its id.
            DexamTargetFeatures_t f{};
            if (s.child->DexamXfaceGetFeatures(&f) != DEXAM_STATUS_OK) break;
            bool found = false;
            for (uint32_t j = 0; j < f.nrMemSpaces && !found; ++j) {
                uint32_t n = 0;
                found = s.child->DexamMemGetSpaces(j, 1, &n, &o) == DEXAM_STATUS_OK && n == 1 &&
                        o.memSpaceId == s.childSpaceId;
            }
            if (!found) break;
            copyDexamText(o.memSpaceName, s.prefix + std::string(o.memSpaceName, strnlen(o.memSpaceName, sizeof o.memSpaceName)));
            o.memSpaceId = firstImportedSpaceId() + static_cast<uint32_t>(k - spaces_.size());
        }
        ++*actual;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                           DexamMemBlockInfo_t* blocks) {
    beginQuery();
    if (const ImportedSpace* s = importedSpace(spaceId))
        return s->child->DexamMemGetBlocks(s->childSpaceId, start, desired, actual, blocks);
    Space* s = spaceAt(spaceId);
    if (s == nullptr) {
        // A space the view does not have holds no blocks.
        if (actual == nullptr) return DEXAM_STATUS_IllegalArgument;
        *actual = 0;
        return DEXAM_STATUS_OK;
    }
    return window(s->blocks, start, desired, actual, blocks,
                  [](DexamMemBlockInfo_t& o, const std::unique_ptr<MemoryBlock>& b) { o = b->info; });
}

DexamAddress_t DexamBase::VirtualToPhysical(DexamAddress_t address) {
    importChildrenIfDue();
    DexamAddress_t answer{};
    answer.location.spaceId = 0xFFFFFFFFu;
    const uint32_t spaceId = address.location.spaceId;
    if (const ImportedSpace* is = importedSpace(spaceId)) {
        address.location.spaceId = is->childSpaceId;
        return is->child->VirtualToPhysical(address);
    }
    const Space* s = spaceAt(spaceId);
    if (s == nullptr) return answer;
    const uint64_t addr = address.location.addr;
    for (const auto& b : s->blocks) {
        if (addr < b->info.startAddr || addr > b->info.endAddr) continue;
        const MemoryAccessor& a = b->accessor;
        if (a.translate != nullptr && a.translate(a.object, s->info.memSpaceId, addr, &answer.location.addr) == 0)
            answer.location.spaceId = spaceId;
        break;
    }
    return answer;
}

DexamReturn_t DexamBase::memAccess(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* readData,
                                   const uint8_t* writeData, uint32_t* actual, uint8_t doSideEffects) {
    if ((readData == nullptr && writeData == nullptr) || actual == nullptr) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (doSideEffects > 1) return DEXAM_STATUS_IllegalArgument;
    const bool sideEffects = doSideEffects != 0;
    if (units == 0) return DEXAM_STATUS_OK;
    if (unitSize == 0) return DEXAM_STATUS_IllegalArgument;
    Space* s = spaceAt(address.location.spaceId);
    if (s == nullptr) {
        const ImportedSpace* is = importedSpace(address.location.spaceId);
        if (is == nullptr) return fail(DEXAM_STATUS_ArgNotSupported, "No memory space with the requested id.");
        DexamAddress_t childAddress = address;
        childAddress.location.spaceId = is->childSpaceId;
        return readData ? is->child->DexamMemRead(childAddress, units, unitSize, readData, actual, doSideEffects)
                        : is->child->DexamMemWrite(childAddress, units, unitSize, writeData, actual, doSideEffects);
    }
    const uint32_t bytesPerMau = std::max(1u, (s->info.bitsPerMau + 7) / 8);
    if (unitSize < bytesPerMau || unitSize % bytesPerMau != 0) return DEXAM_STATUS_ArgNotSupported;
    const uint32_t maus = unitSize / bytesPerMau;
    const uint64_t addr = address.location.addr;
    for (std::size_t i = 0; i < s->blocks.size(); ++i) {
        MemoryBlock& b = *s->blocks[i];
        if (addr < b.info.startAddr || addr > b.info.endAddr) continue;
        const auto& multiples = b.info.supportedMultiplesOfMAU;
        if (maus != 1 && std::find(std::begin(multiples), std::end(multiples), maus) == std::end(multiples))
            return DEXAM_STATUS_ArgNotSupported;
        const bool permitted = readData ? b.info.readWrite != DEXAM_MEM_WriteOnly : b.info.readWrite != DEXAM_MEM_ReadOnly;
        if (!permitted) return DEXAM_STATUS_PermissionDenied;
        const MemoryAccessor& a = b.accessor;
        if (readData ? !a.read : !a.write) return DEXAM_STATUS_GeneralError;
        // Units that start inside the block, counted without overflow for a
        // block that spans the whole 64-bit range.
        const uint64_t mausLeft = b.info.endAddr - addr;  // one less than the count
        const uint64_t fit = mausLeft / maus + 1;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(units, fit));
        const int result = readData ? a.read(a.object, s->info.memSpaceId, static_cast<uint32_t>(i),
                                             addr - b.info.startAddr, n, unitSize, readData, sideEffects)
                                    : a.write(a.object, s->info.memSpaceId, static_cast<uint32_t>(i),
                                              addr - b.info.startAddr, n, unitSize, writeData, sideEffects);
        const DexamReturn_t st = accessStatus(result);
        if (st != DEXAM_STATUS_OK) return st;
        *actual = n;
        if (writeData == nullptr) return DEXAM_STATUS_OK;
        // A write that ran past the block's end is a failure after what fitted.
        if (n < units) return DEXAM_STATUS_GeneralError;
        callbacks_.refresh(DEXAM_REFRESH_REASON_MEMORY);
        return DEXAM_STATUS_OK;
    }
    return fail(DEXAM_STATUS_ArgNotSupported, "Address outside every memory block.");
}

}  // namespace kestel
