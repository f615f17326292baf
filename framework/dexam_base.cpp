/*
 * Answers a debugger's requests for one target from a description that is built up first:
 * registers with their groups, memory spaces with their blocks, and parameters. Requests about
 * parameters and the target's identity go to a function the component has bound on its ports when
 * there is one, and otherwise to the tables kept here. Registers are reached through accessor
 * functions, which are given by the component, made for a plain variable, or directed to the
 * object's own register hooks. Memory requests are wrapped in request objects that run at once or
 * are handed to the component to run. Error texts are kept in the object until the debugger
 * fetches them.
 */
#include "framework/dexam_base.h"

#include "framework/component_base.h"
#include "framework/sdexam.h"
#include "framework/value_conversion.h"

#include <cctype>
#include <cstdarg>

#include <atomic>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

using namespace veyapi;

namespace kestel {

namespace {

// Fills out[0..] from items[start..], at most desired of them.
template <typename T, typename Item, typename Fill>
DexamReturn_t listFrom(const std::vector<Item>& items, uint32_t start, uint32_t desired, uint32_t* actual, T* out,
                       Fill fill) {
    // The output array may be null only when nothing is asked for, since then no element is
    // filled.
    if (actual == nullptr || (out == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    // A start equal to the size is valid and gives an empty list, so a debugger that pages through
    // meets a normal end. With 5 items, start 5 gives OK and a count of 0, while start 6 is
    // refused. The check also keeps the unsigned subtraction below from wrapping.
    if (start > items.size()) return DEXAM_STATUS_IllegalArgument;
    // With 10 items, start 8 and desired 5, two items are left and n is 2.
    const std::size_t n = std::min<std::size_t>(desired, items.size() - start);
    for (std::size_t i = 0; i < n; ++i) fill(out[i], items[start + i]);
    *actual = static_cast<uint32_t>(n);
    return DEXAM_STATUS_OK;
}

// Text beyond 511 characters is cut off. The arguments go straight to snprintf, so they must match
// the format, and a std::string has to be passed as its c_str().
std::string format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Shared by the targets of the process and read once in each constructor; null means that no trace
// object is made. Atomic because it may be set on one thread while a target is built on another.
std::atomic<ComponentTraceMaker> traceMaker{nullptr};

}  // namespace

// Affects only targets constructed afterwards, so it has to be called before the components that
// are to have a trace.
void setComponentTraceMaker(ComponentTraceMaker maker) { traceMaker.store(maker); }

// The parameter has been moved from once instanceName_ is set, so registry_ is built from the
// member. That needs instanceName_ to be declared before registry_ in the class, because members
// are initialised in the order of declaration.
DexamBase::DexamBase(std::string instanceName, CAInterface* context, ComponentBase* owner)
    : instanceName_(std::move(instanceName)), context_(context), registry_(instanceName_), features_{} {
    // The initialiser has just zeroed the features, and 0 can be a real register number. These two
    // fields therefore start with all bits set, the value AddRegister also takes to mean that no
    // register is named.
    features_.nPCRegNum = 0xFFFFFFFFu;
    features_.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    callbacks_.setOwner(this);
    copyDexamText(features_.targetName, "Dexam");
    copyDexamText(features_.targetVersion, "1.0");
    resetLevels_ = {"Hard reset"};
    // The debugger is told this count separately from the list, so code that changes the reset
    // levels must set it again; the same holds for the execution modes.
    features_.nrResetLevels = static_cast<uint32_t>(resetLevels_.size());
    execModes_ = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
    features_.nrExecModes = static_cast<uint32_t>(execModes_.size());

    // Bound through the virtual operations, so that an adapter's override is what runs.
    execControl_.callbackModeChangeRun.bindMember<&DexamBase::callbackModeChangeRun>(this);
    execControl_.callbackModeChangeStop.bindMember<&DexamBase::callbackModeChangeStop>(this);
    execControl_.callbackReset.bindMember<&DexamBase::callbackReset>(this);
    execControl_.callbackKillInterface.bindMember<&DexamBase::callbackKillInterface>(this);
    execControl_.callbackMessage.bindMember<&DexamBase::callbackMessage>(this);
    dexamProtocol_.simShutdown.bindMember<&DexamBase::simShutdown>(this);
    dexamProtocol_.dexamRefresh.bindMember<&DexamBase::dexamRefresh>(this);
    // Connected after the handlers are bound, so that a call coming in through a port finds its
    // handler in place.
    connectOwnerPorts(owner);

    // Both helpers receive a pointer to an object still under construction. The derived part does
    // not exist yet, so a virtual call made from their constructors would not reach an adapter's
    // override.
    sdexam_ = std::make_unique<SDexam>(this);
    // The pointer is loaded once into a local, so the one tested is the one called even if the
    // maker is replaced meanwhile. The maker may return nothing, which is why trace_ is tested
    // again before it is registered.
    if (const ComponentTraceMaker make = traceMaker.load()) trace_ = make(this);
    registry_.RegisterInterface("veyapi.CAInterface", 0, this);
    registry_.RegisterInterface(kDexamInterfaceName, 0, this);
    if (trace_) {
        // One trace object is offered under two names. The revision 2 given here is repeated in
        // ObtainInterface's message about newer revisions, so the two must change together.
        registry_.RegisterInterface("ComponentTraceInterface1", 2, trace_.get());
        registry_.RegisterInterface("kestel.ComponentTrace", 0, trace_.get());
    }
    // Registered as a bare pointer that sdexam_ owns, so the object must not be replaced while the
    // registry can still hand it out.
    registry_.RegisterInterface(kSDexamInterfaceName, 0, sdexam_.get());
}

DexamBase::~DexamBase() = default;

// Without an owner the ports stay unconnected, and the tests for unbound functions further down
// then choose the answers kept in this object.
void DexamBase::connectOwnerPorts(ComponentBase* owner) {
    if (owner == nullptr) return;
    execControl_.connectTo(owner->findPort("dexamExec"));
    simControl_.connectTo(owner->findPort("simExec"));
}

// The prefix takes 16 of the 1024 bytes and the message is written right behind it, so up to 1007
// characters of it are kept and the rest is cut off. The text replaces an earlier one that was not
// fetched.
void DexamBase::SetLastError(const char* fmt, ...) {
    char text[1024];
    const int prefix = std::snprintf(text, sizeof text, "Error in Dexam: ");
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text + prefix, sizeof text - static_cast<std::size_t>(prefix), fmt, args);
    va_end(args);
    error_ = text;
}

// The result points into instanceName_ or to a literal, so it is good for immediate printing and
// not for keeping.
const char* DexamBase::diagnosticName() const {
    return instanceName_.empty() ? "<Unknown>" : instanceName_.c_str();
}

// Stores the text as given, without the prefix SetLastError adds, and hands the status back so
// that a caller can record and return in one statement.
DexamReturn_t DexamBase::fail(DexamReturn_t status, const std::string& error) {
    error_ = error;
    return status;
}

// ------------------------------------------------------------ descriptions

namespace {

// Bytes are produced by shifting, lowest first, whatever the host's byte order: a uint16_t of
// 0x1234 gives 0x34, 0x12. A shorter buffer gets the low bytes only, and in a longer one the bytes
// beyond the variable are left as they were.
template <typename T>
int readVariable(void* value, uint32_t, uint8_t* bytes, std::size_t size, bool) {
    const uint64_t v = static_cast<uint64_t>(*static_cast<const T*>(value));
    for (std::size_t i = 0; i < sizeof(T) && i < size; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    return ACCESS_FUNC_OK;
}

// Rebuilds the whole variable from the bytes and does not merge with the old value: writing the
// single byte 0x7F to a uint32_t leaves 0x0000007F, whatever the upper bytes were.
template <typename T>
int writeVariable(void* value, uint32_t, const uint8_t* bytes, std::size_t size, bool) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T) && i < size; ++i) v |= uint64_t{bytes[i]} << (8 * i);
    *static_cast<T*>(value) = static_cast<T>(v);
    return ACCESS_FUNC_OK;
}

int readFlag(void* value, uint32_t, uint8_t* bytes, std::size_t size, bool) {
    if (size > 0) bytes[0] = *static_cast<const bool*>(value) ? 1 : 0;
    return ACCESS_FUNC_OK;
}

// Only the first byte counts: any value but zero sets the flag, and an empty buffer clears it.
int writeFlag(void* value, uint32_t, const uint8_t* bytes, std::size_t size, bool) {
    *static_cast<bool*>(value) = size > 0 && bytes[0] != 0;
    return ACCESS_FUNC_OK;
}

int readText(void* value, uint32_t, std::string& text, bool) {
    text = *static_cast<const std::string*>(value);
    return ACCESS_FUNC_OK;
}

int writeText(void* value, uint32_t, const std::string& text, bool) {
    *static_cast<std::string*>(value) = text;
    return ACCESS_FUNC_OK;
}

// The function types have to match those of RegisterAccessor, because chooseDefaultAccessors
// copies these pointers straight into one.
struct VariableAccess {
    uint32_t bits;
    int (*read)(void*, uint32_t, uint8_t*, std::size_t, bool);
    int (*write)(void*, uint32_t, const uint8_t*, std::size_t, bool);
};
// The register's width selects the C++ type its variable is accessed as, so the two must agree:
// width 1 needs a bool, width 32 a uint32_t. A uint64_t described as 32 bits wide would have only
// four of its bytes accessed. Other widths, such as 12, have no entry.
constexpr VariableAccess kVariableAccess[] = {
    {1, readFlag, writeFlag},
    {8, readVariable<uint8_t>, writeVariable<uint8_t>},
    {16, readVariable<uint16_t>, writeVariable<uint16_t>},
    {32, readVariable<uint32_t>, writeVariable<uint32_t>},
    {64, readVariable<uint64_t>, writeVariable<uint64_t>},
};

// The group names of a groups text: split at commas, trimmed, empty pieces skipped.
std::vector<std::string> groupNames(const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = 0;
    // The comparison includes the end so that the last piece is handled like the others. For "a,"
    // the second pass starts at 2, the size of the text, where substr is still valid and gives an
    // empty piece, which is skipped.
    while (from <= text.size()) {
        // Without a further comma find returns npos, the largest value, which min turns into the
        // end of the text. This also keeps the addition below from wrapping to 0 and starting
        // over.
        const std::size_t comma = std::min(text.find(',', from), text.size());
        std::string name = kestel::trimSpace(std::string_view(text).substr(from, comma - from));
        if (!name.empty()) names.push_back(std::move(name));
        from = comma + 1;
    }
    return names;
}

}  // namespace

// Fills in only what the component left empty, for reading and writing separately: a function it
// gave is kept, next comes direct access to its variable, and last the object's register hooks. A
// register with its own read function and a variable thus reads through the function and writes
// the variable directly. Only the pair that fits the display type, text or numeric, is looked at.
void DexamBase::chooseDefaultAccessors(Register& r, std::size_t position) {
    RegisterAccessor& a = r.accessor;
    const RegisterDescription& d = r.description;
    const bool text = d.display == DEXAM_REGTYPE_STRING;
    const VariableAccess* variable = nullptr;
    for (const VariableAccess& v : kVariableAccess)
        if (v.bits == d.bitsWide) variable = &v;
    const RegisterAccessor hooks = hookAccessor(a.tag);
    // side 0 reads, 1 writes.
    for (int side = 0; side < 2; ++side) {
        const char* sideName = side == 0 ? "read" : "write";
        const bool empty = side == 0 ? (text ? a.readString == nullptr : a.read == nullptr)
                                     : (text ? a.writeString == nullptr : a.write == nullptr);
        if (!empty) continue;
        // Each function has its own object pointer, since they can differ within one register: a
        // given function gets the accessor's object, a variable function the variable, and a hook
        // this object.
        void*& object = side == 0 ? (text ? r.objects.readString : r.objects.read)
                                  : (text ? r.objects.writeString : r.objects.write);
        if (a.value != nullptr && !text) {
            // The variable functions move a whole variable starting at bit 0, so they cannot serve
            // a register that begins at another bit or has a width outside the table. The function
            // then stays null. If both reasons apply, the message names the offset.
            if (d.lsbOffset != 0 || variable == nullptr) {
                std::fprintf(stderr,
                             "DexamBase::AddRegister: Cannot assign default register access %s function for register "
                             "table entry %d, %s %d\n",
                             sideName, static_cast<int>(position), d.lsbOffset != 0 ? "LSB offset" : "bitwidth",
                             static_cast<int>(d.lsbOffset != 0 ? d.lsbOffset : d.bitsWide));
                continue;
            }
            object = a.value;
            if (side == 0) a.read = variable->read;
            else a.write = variable->write;
        } else if (a.value != nullptr) {
            object = a.value;
            if (side == 0) a.readString = readText;
            else a.writeString = writeText;
        } else {
            // The hook functions cast their object back to DexamBase, so it must be this object
            // and not the one the component supplied.
            object = this;
            if (side == 0 && text) a.readString = hooks.readString;
            else if (side == 0) a.read = hooks.read;
            else if (text) a.writeString = hooks.writeString;
            else a.write = hooks.write;
        }
    }
}

// Adds one register and files it in its groups. A register that is a field of a compound register
// must come after the compound, and it takes over the compound's group text in place of its own.
bool DexamBase::AddRegister(const RegisterDescription& description, const RegisterAccessor& accessor) {
    auto r = std::make_unique<Register>();
    r->description = description;
    r->accessor = accessor;
    // All four functions start with the component's object; chooseDefaultAccessors then replaces
    // it for those it fills in.
    r->objects = {accessor.object, accessor.object, accessor.object, accessor.object};
    if (description.compoundRegNumber != 0xFFFFFFFFu) {
        Register* compound = findRegister(description.compoundRegNumber);
        if (compound == nullptr) {
            std::printf("DexamBase::construct, component '%s':  Component register '%s' references no existing "
                        "compound register with registerId %d. The register is not added.\n",
                        diagnosticName(), description.name.c_str(), static_cast<int>(description.compoundRegNumber));
            return false;
        }
        compound->fields.push_back(description.regNumber);
        r->description.group = compound->description.group;
    }
    // Groups refer to registers by position in registers_. The position is taken before the
    // register is appended and equals its final index, so registers must not be removed or
    // reordered later.
    const std::size_t position = registers_.size();
    chooseDefaultAccessors(*r, position);
    for (const std::string& name : groupNames(r->description.group)) {
        auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.name == name; });
        if (g == groups_.end()) {
            // A group comes into being with the first register that names it and takes its flag
            // from that register; the flags of later members are not consulted.
            groups_.push_back({name, {}, r->description.groupFlag});
            // Appending may move the vector's elements, which makes the old iterator invalid, so
            // it is taken anew.
            g = groups_.end() - 1;
        }
        g->members.push_back(position);
    }
    // These are pointers into the register's own symbol strings. They stay valid because the
    // register lives on the heap and only its owning pointer is moved, but the symbols must not be
    // changed after this.
    for (const std::string& s : r->description.symbols) r->symbolTexts.push_back(s.c_str());
    registers_.push_back(std::move(r));
    features_.nrRegisterGroups = static_cast<uint32_t>(groups_.size());
    return true;
}

bool DexamBase::AddMemorySpace(const std::string& name, const std::string& description, uint32_t id,
                               uint32_t bitsPerMau, uint64_t maxAddress, uint64_t minAddress, bool isProgramMemory,
                               bool isVirtualMemory, bool isCache) {
    // Ids must be unique because findSpace returns the first match, so a second space with the
    // same id could not be reached.
    if (findSpace(id) != nullptr) {
        std::printf("DexamBase::AddMemorySpace(): a memory space with id %d already exists\n", static_cast<int>(id));
        return false;
    }
    Space s{};
    copyDexamText(s.info.memSpaceName, name);
    copyDexamText(s.info.description, description);
    s.info.memSpaceId = id;
    s.info.bitsPerMau = bitsPerMau;
    s.info.maxAddress = maxAddress;
    s.info.minAddress = minAddress;
    s.info.isProgramMemory = isProgramMemory;
    s.info.isVirtualMemory = isVirtualMemory;
    s.info.isCache = isCache;
    // AddMemoryBlock copies this value into each block as it is added, so a component that wants
    // another byte order has to change the space before adding its blocks.
    s.info.endianness = DEXAM_ENDIAN_LITTLE;
    s.info.canonicalMemoryNumber = id;
    spaces_.push_back(std::move(s));
    // A frozen description keeps the count debuggers were told.
    if (!frozen_) features_.nrMemSpaces = static_cast<uint32_t>(spaces_.size());
    return true;
}

// Returns null for an unknown space, so the space must be added first. Otherwise the pointer stays
// usable while more blocks and spaces are added, since each block is a heap object of its own; the
// space keeps ownership.
DexamBase::MemoryBlock* DexamBase::AddMemoryBlock(uint32_t spaceId, const std::string& name,
                                                  const std::string& description, uint16_t parentId,
                                                  uint64_t startAddr, uint64_t endAddr, uint32_t cyclesToAccess,
                                                  uint32_t readWrite) {
    Space* s = findSpace(spaceId);
    if (s == nullptr) return nullptr;
    auto b = std::make_unique<MemoryBlock>();
    b->info = DexamMemBlockInfo_t{};
    copyDexamText(b->info.name, name);
    copyDexamText(b->info.description, description);
    // Block ids count from 0 within each space, so a block is identified by its space and id
    // together.
    b->info.id = static_cast<uint16_t>(s->blocks.size());
    b->info.parentID = parentId;
    b->info.startAddr = startAddr;
    b->info.endAddr = endAddr;
    b->info.cyclesToAccess = cyclesToAccess;
    b->info.readWrite = readWrite;
    // A new block offers single-unit access only; the remaining entries are zero from the
    // initialisation above. serveUnitMultiples replaces the list.
    b->info.supportedMultiplesOfMAU[0] = 1;
    b->info.endianness = s->info.endianness;
    s->blocks.push_back(std::move(b));
    s->info.nrMemBlocks = static_cast<uint32_t>(s->blocks.size());
    return s->blocks.back().get();
}

// Replaces the whole list and does not add to it: after {1, 2, 4} the first three entries hold
// these and the others are 0. Values beyond the fixed number of entries are dropped.
void DexamBase::MemoryBlock::serveUnitMultiples(std::initializer_list<uint32_t> multiples) {
    std::fill(std::begin(info.supportedMultiplesOfMAU), std::end(info.supportedMultiplesOfMAU), 0u);
    std::size_t i = 0;
    for (uint32_t m : multiples)
        if (i < veyapi::kDexamMauSizes) info.supportedMultiplesOfMAU[i++] = m;
}

// The two tables are matched by parameter id and not by position, so their order and length may
// differ. Repeated calls append, and a null table is skipped, which lets a component supply them
// separately.
void DexamBase::SetParameterTables(const ParameterAccessor* accessors, std::size_t accessorCount,
                                   const DexamParameterInfo_t* infos, std::size_t count) {
    if (accessors != nullptr) parameterAccessors_.insert(parameterAccessors_.end(), accessors, accessors + accessorCount);
    if (infos != nullptr) {
        parameters_.reserve(parameters_.size() + count);
        for (std::size_t i = 0; i < count; ++i) parameters_.emplace_back(infos[i]);
    }
}

void DexamBase::setTargetDescription(const std::string& description, const std::string& componentType) {
    targetDescription_ = description;
    componentType_ = componentType;
}

// Searches in the order of adding, so the first of two registers with the same number is found.
// The pointer remains valid when further registers are added.
DexamBase::Register* DexamBase::findRegister(uint32_t regNumber) {
    for (const auto& r : registers_)
        if (r->description.regNumber == regNumber) return r.get();
    return nullptr;
}

const DexamBase::Register* DexamBase::findRegister(uint32_t regNumber) const {
    for (const auto& r : registers_)
        if (r->description.regNumber == regNumber) return r.get();
    return nullptr;
}

// Points into the vector of spaces itself, so the result must not be kept across a call that adds
// a space.
DexamBase::Space* DexamBase::findSpace(uint32_t id) {
    for (Space& s : spaces_)
        if (s.info.memSpaceId == id) return &s;
    return nullptr;
}

// The first match wins, so an accessor supplied in a later table does not replace an earlier one
// with the same id.
const ParameterAccessor* DexamBase::findParameterAccessor(uint32_t id) const {
    for (const ParameterAccessor& a : parameterAccessors_)
        if (a.id == id) return &a;
    return nullptr;
}

const DexamBase::KeptParameter* DexamBase::findParameter(uint32_t id) const {
    for (const KeptParameter& p : parameters_)
        if (p.id == id) return &p;
    return nullptr;
}

// ------------------------------------------------------------ register hooks

int DexamBase::RegisterRead(uint32_t, uint8_t*, std::size_t, bool) {
    std::printf("DexamBase::RegisterRead not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_NotSupported;
}

int DexamBase::RegisterReadString(uint32_t, std::string&, bool) {
    std::printf("DexamBase::RegisterReadString not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_NotSupported;
}

int DexamBase::RegisterWrite(uint32_t, const uint8_t*, std::size_t, bool) {
    std::printf("DexamBase::RegisterWrite not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_NotSupported;
}

int DexamBase::RegisterWriteString(uint32_t, const std::string&, bool) {
    std::printf("DexamBase::RegisterWriteString not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_NotSupported;
}

// Bridges the plain function pointers of an accessor to the object's hooks. The lambdas capture
// nothing, which is what lets them convert to such pointers; the object therefore travels as the
// void pointer and must really point to a DexamBase.
RegisterAccessor DexamBase::hookAccessor(uint32_t index) {
    RegisterAccessor a;
    a.object = this;
    a.tag = index;
    a.read = [](void* o, uint32_t i, uint8_t* b, std::size_t n, bool s) {
        return static_cast<DexamBase*>(o)->RegisterRead(i, b, n, s);
    };
    a.write = [](void* o, uint32_t i, const uint8_t* b, std::size_t n, bool s) {
        return static_cast<DexamBase*>(o)->RegisterWrite(i, b, n, s);
    };
    a.readString = [](void* o, uint32_t i, std::string& t, bool s) {
        return static_cast<DexamBase*>(o)->RegisterReadString(i, t, s);
    };
    a.writeString = [](void* o, uint32_t i, const std::string& t, bool s) {
        return static_cast<DexamBase*>(o)->RegisterWriteString(i, t, s);
    };
    return a;
}

// Accessor functions return plain integers, so the range is checked before the value is taken for
// a status. A result of -1, for example, is reported on standard error and becomes GeneralError.
DexamReturn_t DexamBase::AccessFuncResultToDexamStatus(int result) {
    if (result >= 0 && result <= static_cast<int>(DEXAM_STATUS_PermissionDenied)) return accessStatus(result);
    std::fprintf(stderr, "DexamBase::AccessFuncResultToDexamStatus(): unknown AccessFuncResult value '%d'\n", result);
    return DEXAM_STATUS_GeneralError;
}

// ------------------------------------------------------------ interface and features

CAInterface* DexamBase::ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) {
    CAInterface* found = registry_.ObtainInterface(name, minimumRevision, actualRevision);
    if (found == nullptr && name != nullptr) {
        // A trace plug-in built for a newer model: say why it gets nothing.
        uint32_t available = 0;
        // The assignment inside the condition runs only when the name is ComponentTraceInterface1,
        // so the message shows 2 for that interface and 0 for the other. A request for its
        // revision 3 is explained; a failed request for revision 2 is not.
        const bool newer = (std::strcmp(name, "SystemTraceInterface1") == 0 && minimumRevision != 0) ||
                           (std::strcmp(name, "ComponentTraceInterface1") == 0 && minimumRevision > (available = 2));
        if (newer)
            std::fprintf(stderr,
                         "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n"
                         "You need a newer release of the model to work with this trace plugin.\n",
                         minimumRevision, name, available);
    }
    return found;
}

DexamReturn_t DexamBase::DexamXfaceGetFeatures(DexamTargetFeatures_t* features) {
    beginQuery();
    if (features == nullptr) return DEXAM_STATUS_IllegalArgument;
    // The component's function may throw, and an exception must not travel on into the debugger.
    // It is turned into GeneralError, with its text kept for DexamXfaceGetError.
    try {
        *features = features_;
        // The component may change what the debugger sees, not the view's own record.
        if (implementation_ && !implementation_->DexamModifyTargetFeatures.isUnbound())
            return implementation_->DexamModifyTargetFeatures(features);
        return DEXAM_STATUS_OK;
    } catch (const std::exception& e) {
        // An exception with an empty text gets a general one, so that the debugger does not see a
        // failure without a reason.
        error_ = *e.what() ? e.what() : "Unknown exception occurred.";
    } catch (...) {
        error_ = "Unknown exception occurred.";
    }
    return DEXAM_STATUS_GeneralError;
}

DexamReturn_t DexamBase::DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) {
    if (actualLength == nullptr || text == nullptr) return DEXAM_STATUS_IllegalArgument;
    // The copy is always terminated, so the caller may use it as a C string.
    const std::size_t n = maxLength == 0 ? 0 : std::min<std::size_t>(error_.size(), maxLength - 1);
    // With a 10-character error and maxLength 5, four characters and the terminator are written
    // and the count is 4. With maxLength 0 there is no room even for the terminator, so the buffer
    // is not touched.
    if (maxLength != 0) {
        std::memcpy(text, error_.data(), n);
        text[n] = '\0';
    }
    *actualLength = static_cast<uint32_t>(n);
    // Each error is delivered once, including when it was cut short, so a second call gives an
    // empty text and an old error is not taken for a new one.
    error_.clear();
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamXfaceAddCallback(DexamCallbackObj* callback, const uint8_t* enableSet) {
    return callbacks_.addCallback(callback, enableSet);
}

DexamReturn_t DexamBase::DexamXfaceRemoveCallback(DexamCallbackObj* callback) {
    if (callback == nullptr) return DEXAM_STATUS_ArgNotSupported;
    return callbacks_.removeCallback(callback);
}

DexamReturn_t DexamBase::DexamGetTargetInfo(DexamTargetInfo_t* info) {
    if (info == nullptr) return DEXAM_STATUS_IllegalArgument;
    // A bound function answers in full; nothing from this object is filled in before or after it.
    if (!execControl_.getTargetInfo.isUnbound()) return execControl_.getTargetInfo(this, info);
    *info = DexamTargetInfo_t{};
    info->id = targetId_;
    copyDexamText(info->targetName, features_.targetName);
    copyDexamText(info->instanceName, instanceName_);
    copyDexamText(info->version, features_.targetVersion);
    copyDexamText(info->description, targetDescription_);
    copyDexamText(info->componentType, componentType_);
    info->numberOfParameters = static_cast<uint32_t>(parameters_.size());
    return DEXAM_STATUS_OK;
}

// ------------------------------------------------------------ parameters

DexamReturn_t DexamBase::DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                            DexamParameterInfo_t* params) {
    if (actual == nullptr || params == nullptr) return DEXAM_STATUS_IllegalArgument;
    if (!dexamProtocol_.GetParameters.isUnbound()) return dexamProtocol_.GetParameters(start, desired, actual, params);
    // Having no parameters at all is told apart from having reached the end of the list, which is
    // OK with a count of 0.
    if (parameters_.empty()) return DEXAM_STATUS_CmdNotSupported;
    *actual = 0;
    // With 5 parameters, start 3 and desired 10, the last two are copied and the count is 2. A
    // start beyond the end simply copies nothing.
    for (std::size_t i = start; i < parameters_.size() && *actual < desired; ++i) parameters_[i].copyTo(params[(*actual)++]);
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamGetParameterInfo(const char* name, DexamParameterInfo_t* info) {
    if (name == nullptr || info == nullptr) return DEXAM_STATUS_IllegalArgument;
    if (!dexamProtocol_.GetParameterInfo.isUnbound()) return dexamProtocol_.GetParameterInfo(name, info);
    if (parameters_.empty()) return DEXAM_STATUS_CmdNotSupported;
    // The name has to match exactly, including upper and lower case.
    for (const KeptParameter& p : parameters_)
        if (std::strcmp(p.name.c_str(), name) == 0) {
            p.copyTo(*info);
            return DEXAM_STATUS_OK;
        }
    return DEXAM_STATUS_GeneralError;
}

DexamReturn_t DexamBase::DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                                 DexamParameterValue_t* values) {
    if (actual == nullptr || ids == nullptr || values == nullptr) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (!dexamProtocol_.GetParameterValues.isUnbound()) {
        // The component's side reads the ids from the records.
        for (uint32_t i = 0; i < count; ++i) values[i].parameterID = ids[i];
        return dexamProtocol_.GetParameterValues(count, actual, values);
    }
    // The count is raised only after a value has been read, so on an early return it covers
    // exactly the leading records that are complete.
    for (uint32_t i = 0; i < count; ++i) {
        const KeptParameter* p = findParameter(ids[i]);
        const ParameterAccessor* a = findParameterAccessor(ids[i]);
        // A parameter needs both its description, which gives the type, and an accessor, which
        // gives the value; the two tables are filled independently.
        if (p == nullptr || a == nullptr) return DEXAM_STATUS_GeneralError;
        DexamParameterValue_t& v = values[i];
        // Clears what the caller left in the record, so that only the field belonging to the
        // parameter's type carries a value.
        v = DexamParameterValue_t{};
        v.parameterID = ids[i];
        v.dataType = p->dataType;
        // A parameter without the accessor its type needs is refused, never
        // served by an empty function.
        DexamReturn_t st;
        if (p->dataType == DEXAM_PARAM_STRING) {
            if (a->readString == nullptr) return DEXAM_STATUS_ArgNotSupported;
            std::string text;
            st = a->readString(a->object, ids[i], &text);
            copyDexamText(v.stringValue, text);
        } else if (p->dataType == DEXAM_PARAM_BOOL || p->dataType == DEXAM_PARAM_INT) {
            if (a->read == nullptr) return DEXAM_STATUS_ArgNotSupported;
            st = a->read(a->object, ids[i], &v.intValue);
        } else {
            return DEXAM_STATUS_GeneralError;
        }
        // The accessor's status passes through the range check too, so a value that is no known
        // status reaches the debugger as GeneralError.
        if (st != DEXAM_STATUS_OK) return AccessFuncResultToDexamStatus(st);
        *actual = i + 1;
    }
    return DEXAM_STATUS_OK;
}

namespace {

// Error codes of a refused parameter write, as debuggers know them.
constexpr uint32_t kErrorUnknownParameterId = 10;
constexpr uint32_t kErrorNoParameters = 11;

// The record must not be null; callers first point it at a scratch record when the debugger passed
// none.
void fillError(DexamFactoryErrorMessage_t* error, uint32_t code, uint32_t id, const std::string& text) {
    error->errorCode = code;
    error->erroneousParameterId = id;
    error->severity = DEXAMFACT_SEVERITY_ERROR;
    copyDexamText(error->message, text);
}

}  // namespace

DexamReturn_t DexamBase::DexamSetParameters(uint32_t count, const DexamParameterValue_t* values,
                                            DexamFactoryErrorMessage_t* error) {
    // Callers that do not want the reason pass no record.
    DexamFactoryErrorMessage_t scratch{};
    if (error == nullptr) error = &scratch;
    *error = DexamFactoryErrorMessage_t{};
    // An empty request succeeds before the values are looked at, so they may be null here, and no
    // refresh is sent.
    if (count == 0) return DEXAM_STATUS_OK;
    if (values == nullptr) {
        fillError(error, kErrorNoParameters, 0, "Argument 'params' must not be NULL");
        return DEXAM_STATUS_IllegalArgument;
    }
    const DexamReturn_t st = SetParameterValues(count, values, error);
    // Sent after the values are written, so a debugger that reads the parameters again from within
    // the callback gets the new ones.
    if (st == DEXAM_STATUS_OK) callbacks_.refresh(DEXAM_REFRESH_REASON_PARAMETERS);
    return st;
}

DexamReturn_t DexamBase::SetParameterValues(uint32_t count, const DexamParameterValue_t* values,
                                            DexamFactoryErrorMessage_t* error) {
    // The port's signature takes a non-const pointer, hence the cast; the records still belong to
    // the caller.
    if (!dexamProtocol_.SetParameters.isUnbound())
        return dexamProtocol_.SetParameters(count, const_cast<DexamParameterValue_t*>(values), error);
    // Checked here as well, so that this method does not depend on having been entered through
    // DexamSetParameters.
    if (values == nullptr) return DEXAM_STATUS_IllegalArgument;
    DexamFactoryErrorMessage_t scratch{};
    if (error == nullptr) error = &scratch;
    auto refuseType = [&](const DexamParameterValue_t& v) {
        fillError(error, DEXAMFACT_ERROR_ParameterTypeMismatch, v.parameterID,
                  format("Parameter ID %d cannot be written as type %s", static_cast<int>(v.parameterID),
                         dexamParameterTypeName(v.dataType).c_str()));
        return DEXAM_STATUS_ArgNotSupported;
    };
    // Values are written one by one with no way back: if the second of three is refused, the first
    // stays written and the third is not tried.
    for (uint32_t i = 0; i < count; ++i) {
        const DexamParameterValue_t& v = values[i];
        const ParameterAccessor* a = findParameterAccessor(v.parameterID);
        if (a == nullptr) {
            fillError(error, kErrorUnknownParameterId, v.parameterID,
                      format("Invalid parameter ID %d (note that the parameter IDs reported by "
                             "DexamFactory::GetParameters()                          can not be used for "
                             "Dexam::DexamSetParameters(), instead the ones reported by "
                             "Dexam::DexamGetparameters()                          of the same Dexam interface "
                             "must be used)\n",
                             static_cast<int>(v.parameterID)));
            return DEXAM_STATUS_GeneralError;
        }
        DexamReturn_t st;
        // The type is the one the request states and not the one in the parameter's description,
        // so a mismatch shows up as a missing writer for that type.
        if (v.dataType == DEXAM_PARAM_STRING) {
            // A request whose type the parameter has no writer for is
            // refused, never served by an empty function.
            if (a->writeString == nullptr) return refuseType(v);
            // The field has a fixed size and may be filled to its last byte without a terminator,
            // so the length is bounded by the field.
            const std::string text(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
            st = a->writeString(a->object, v.parameterID, &text);
        } else if (v.dataType == DEXAM_PARAM_BOOL || v.dataType == DEXAM_PARAM_INT) {
            if (a->write == nullptr) return refuseType(v);
            st = a->write(a->object, v.parameterID, &v.intValue);
        } else {
            return DEXAM_STATUS_GeneralError;
        }
        if (st != DEXAM_STATUS_OK) return AccessFuncResultToDexamStatus(st);
    }
    return DEXAM_STATUS_OK;
}

// Builds a store for parameters that are only looked up: each takes its value from the given ones
// or its default, and gets accessors that read the store. The result is owned by this object, and
// the returned pointer is for access only.
ParameterStore* DexamBase::CreatePlainParameterStore(std::span<const DexamParameterInfo_t> group,
                                                     const Params& values) {
    auto store = std::make_unique<ParameterStore>();
    std::vector<ParameterAccessor> accessors;
    for (const DexamParameterInfo_t& p : group) {
        const std::string name(p.name, strnlen(p.name, sizeof p.name));
        const bool given = values.contains(name);
        if (p.dataType == DEXAM_PARAM_STRING) {
            store->texts[p.id] = given ? values.getText(name) : std::string(p.defaultString, strnlen(p.defaultString, sizeof p.defaultString));
        } else if (p.dataType == DEXAM_PARAM_BOOL || p.dataType == DEXAM_PARAM_INT) {
            const std::string& text = values.getText(name);
            const char* end = nullptr;
            const int64_t number = given ? parseNumber(text.c_str(), &end) : 0;
            // A number counts only if the whole text was consumed: "12" gives 12, while "12x"
            // stops at the x and, like an empty text, falls back to the default.
            const bool isNumber = given && !text.empty() && end != nullptr && *end == '\0';
            store->integers[p.id] = isNumber ? number : p.defaultValue;
        } else {
            // No accessor is made for other types. Their description still enters the table below,
            // so they are listed, but reading their value gives GeneralError.
            continue;
        }
        ParameterAccessor a;
        a.id = p.id;
        // The accessors hold the bare address of the store. It remains right when ownership passes
        // to plainStore_, since that moves the pointer and not the object, and the store has to
        // live as long as the accessors are used.
        a.object = store.get();
        // Both readers are set for every parameter. One asked for the wrong type finds no entry in
        // its map and fails, so it does not return a made-up value.
        a.read = [](void* o, uint32_t id, int64_t* value) {
            const auto& m = static_cast<ParameterStore*>(o)->integers;
            const auto it = m.find(id);
            if (it == m.end() || value == nullptr) return DEXAM_STATUS_GeneralError;
            *value = it->second;
            return DEXAM_STATUS_OK;
        };
        a.readString = [](void* o, uint32_t id, std::string* text) {
            const auto& m = static_cast<ParameterStore*>(o)->texts;
            const auto it = m.find(id);
            if (it == m.end() || text == nullptr) return DEXAM_STATUS_GeneralError;
            *text = it->second;
            return DEXAM_STATUS_OK;
        };
        // Plain parameters are fixed once the component exists.
        a.write = [](void*, uint32_t, const int64_t*) { return DEXAM_STATUS_IllegalArgument; };
        // Refuses like the numeric writer. A writer has to be present, because a null one would
        // make SetParameterValues report a type mismatch instead.
        a.writeString = [](void*, uint32_t, const std::string*) { return DEXAM_STATUS_IllegalArgument; };
        accessors.push_back(a);
    }
    plainStore_ = std::move(store);
    SetParameterTables(accessors.data(), accessors.size(), group.data(), group.size());
    return plainStore_.get();
}

// Runs a request here, or lets the component run it when it says that proxying is in order. The
// result is passed by reference because it belongs to the request and is set only by running it; a
// copy made at the call would hold the value from before.
DexamReturn_t DexamBase::carry(Runnable& request, const DexamReturn_t& result) {
    if (execControl_.getProxyingOK.isUnbound() || !execControl_.getProxyingOK()) {
        request.run();
        return result;
    }
    if (!reachable(execControl_.runRunnable, "runRunnable")) return DEXAM_STATUS_GeneralError;
    // Two outcomes are possible: handing the request over may fail, which is reported first, or it
    // ran and its own result counts. The request lives on the caller's stack, so runRunnable must
    // have finished with it when it returns.
    const DexamReturn_t st = execControl_.runRunnable(&request);
    return st != DEXAM_STATUS_OK ? st : result;
}

DexamReturn_t DexamBase::DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                       const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    DexamMemWriteRunnable request(this, address, units, unitSize, data, actual, doSideEffects);
    return carry(request, request.result);
}

DexamReturn_t DexamBase::DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                      uint32_t* actual, uint8_t doSideEffects) {
    DexamMemReadRunnable request(this, address, units, unitSize, data, actual, doSideEffects);
    return carry(request, request.result);
}

// Reads and writes share memAccess, which is told the direction by which of its two data pointers
// is null.
DexamReturn_t DexamBase::DoMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                    uint32_t* actual, uint8_t doSideEffects) {
    return memAccess(address, units, unitSize, nullptr, data, actual, doSideEffects);
}

DexamReturn_t DexamBase::DoMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                   uint32_t* actual, uint8_t doSideEffects) {
    return memAccess(address, units, unitSize, data, nullptr, actual, doSideEffects);
}

// Goes through DexamMemWrite, so simulation-side requests are subject to the same hand-over in
// carry as a debugger's. The last argument is ignored.
DexamReturn_t DexamBase::simDexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                          const uint8_t* data, uint32_t* actual, uint8_t doSideEffects, uint8_t) {
    return DexamMemWrite(address, units, unitSize, data, actual, doSideEffects);
}

DexamReturn_t DexamBase::simDexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                         uint32_t* actual, uint8_t doSideEffects, uint8_t) {
    return DexamMemRead(address, units, unitSize, data, actual, doSideEffects);
}

// The base class does no translation: whatever the address, it answers with zeroed fields and a
// space id of all ones. With no status to return, callers have to test the space id before using
// the result.
DexamAddress_t DexamBase::PhysicalToVirtual(DexamAddress_t) {
    DexamAddress_t a{};
    a.location.spaceId = 0xFFFFFFFFu;
    return a;
}

}  // namespace kestel
