#include "framework/dexam_base.h"

#include "framework/component_base.h"
#include "framework/sdexam.h"

#include <cstdarg>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace veyapi;

namespace kestel {

namespace {

constexpr uint32_t kAllGroups = 0xFFFFFFFFu;

// Fills out[0..] from items[start..], at most desired of them.
template <typename T, typename Item, typename Fill>
DexamReturn_t listFrom(const std::vector<Item>& items, uint32_t start, uint32_t desired, uint32_t* actual, T* out,
                       Fill fill) {
    if (actual == nullptr || (out == nullptr && desired != 0)) return DEXAM_STATUS_IllegalArgument;
    *actual = 0;
    if (start > items.size()) return DEXAM_STATUS_IllegalArgument;
    const std::size_t n = std::min<std::size_t>(desired, items.size() - start);
    for (std::size_t i = 0; i < n; ++i) fill(out[i], items[start + i]);
    *actual = static_cast<uint32_t>(n);
    return DEXAM_STATUS_OK;
}

std::string format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

DexamBase::DexamBase(std::string instanceName, CAInterface* context, ComponentBase* owner)
    : instanceName_(std::move(instanceName)), context_(context), registry_("DexamBase"), features_{} {
    features_.nPCRegNum = 0xFFFFFFFFu;
    features_.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    callbacks_.setOwner(this);
    copyDexamText(features_.targetName, "Dexam");
    copyDexamText(features_.targetVersion, "1.0");
    resetLevels_ = {"Hard reset"};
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
    connectOwnerPorts(owner);

    sdexam_ = std::make_unique<SDexam>(this);
    registry_.RegisterInterface("veyapi.CAInterface", 0, this);
    registry_.RegisterInterface(kDexamInterfaceName, 0, this);
    registry_.RegisterInterface(kSDexamInterfaceName, 0, sdexam_.get());
}

DexamBase::~DexamBase() = default;

void DexamBase::connectOwnerPorts(ComponentBase* owner) {
    if (owner == nullptr) return;
    execControl_.connectTo(owner->findPort("dexamExec"));
    simControl_.connectTo(owner->findPort("simExec"));
}

void DexamBase::SetLastError(const char* fmt, ...) {
    char text[1024];
    const int prefix = std::snprintf(text, sizeof text, "Error in Dexam: ");
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text + prefix, sizeof text - static_cast<std::size_t>(prefix), fmt, args);
    va_end(args);
    error_ = text;
}

const char* DexamBase::diagnosticName() const {
    return instanceName_.empty() ? "<Unknown>" : instanceName_.c_str();
}

DexamReturn_t DexamBase::fail(DexamReturn_t status, const std::string& error) {
    error_ = error;
    return status;
}

// ------------------------------------------------------------ descriptions

bool DexamBase::AddRegister(const RegisterDescription& description, const RegisterAccessor& accessor) {
    auto r = std::make_unique<Register>();
    r->description = description;
    r->accessor = accessor;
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
    auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.name == r->description.group; });
    if (g == groups_.end()) {
        groups_.push_back({r->description.group, 0});
        g = groups_.end() - 1;
    }
    ++g->count;
    r->groupId = static_cast<uint32_t>(g - groups_.begin());
    for (const std::string& s : r->description.symbols) r->symbolTexts.push_back(s.c_str());
    registers_.push_back(std::move(r));
    features_.nrRegisterGroups = static_cast<uint32_t>(groups_.size());
    return true;
}

bool DexamBase::AddMemorySpace(const std::string& name, const std::string& description, uint32_t id,
                               uint32_t bitsPerMau, uint64_t maxAddress, uint64_t minAddress, bool isProgramMemory,
                               bool isVirtualMemory, bool isCache) {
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
    s.info.endianness = DEXAM_ENDIAN_LITTLE;
    s.info.canonicalMemoryNumber = id;
    spaces_.push_back(std::move(s));
    features_.nrMemSpaces = static_cast<uint32_t>(spaces_.size());
    return true;
}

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
    b->info.id = static_cast<uint16_t>(s->blocks.size());
    b->info.parentID = parentId;
    b->info.startAddr = startAddr;
    b->info.endAddr = endAddr;
    b->info.cyclesToAccess = cyclesToAccess;
    b->info.readWrite = readWrite;
    b->info.supportedMultiplesOfMAU[0] = 1;
    b->info.endianness = s->info.endianness;
    s->blocks.push_back(std::move(b));
    s->info.nrMemBlocks = static_cast<uint32_t>(s->blocks.size());
    return s->blocks.back().get();
}

void DexamBase::SetParameters(const DexamParameterInfo_t* infos, std::size_t count,
                              const ParameterAccessor* accessors, std::size_t accessorCount) {
    parameters_.assign(infos, infos + (infos ? count : 0));
    parameterAccessors_.assign(accessors, accessors + (accessors ? accessorCount : 0));
}

void DexamBase::setTargetDescription(const std::string& description, const std::string& componentType) {
    targetDescription_ = description;
    componentType_ = componentType;
}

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

DexamBase::Space* DexamBase::findSpace(uint32_t id) {
    for (Space& s : spaces_)
        if (s.info.memSpaceId == id) return &s;
    return nullptr;
}

const ParameterAccessor* DexamBase::findParameterAccessor(uint32_t id) const {
    for (const ParameterAccessor& a : parameterAccessors_)
        if (a.id == id) return &a;
    return nullptr;
}

const DexamParameterInfo_t* DexamBase::findParameter(uint32_t id) const {
    for (const DexamParameterInfo_t& p : parameters_)
        if (p.id == id) return &p;
    return nullptr;
}

// ------------------------------------------------------------ register hooks

int DexamBase::RegisterRead(uint32_t, uint8_t*, std::size_t, bool) {
    std::printf("DexamBase::RegisterRead not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_GeneralError;
}

int DexamBase::RegisterReadString(uint32_t, std::string&, bool) {
    std::printf("DexamBase::RegisterReadString not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_GeneralError;
}

int DexamBase::RegisterWrite(uint32_t, const uint8_t*, std::size_t, bool) {
    std::printf("DexamBase::RegisterWrite not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_GeneralError;
}

int DexamBase::RegisterWriteString(uint32_t, const std::string&, bool) {
    std::printf("DexamBase::RegisterWriteString not implemented for component '%s'\n", diagnosticName());
    return ACCESS_FUNC_GeneralError;
}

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

DexamReturn_t DexamBase::AccessFuncResultToDexamStatus(int result) {
    switch (result) {
    case ACCESS_FUNC_OK: return DEXAM_STATUS_OK;
    case ACCESS_FUNC_GeneralError: return DEXAM_STATUS_GeneralError;
    case ACCESS_FUNC_IllegalArgument: return DEXAM_STATUS_IllegalArgument;
    case ACCESS_FUNC_NotSupported: return DEXAM_STATUS_CmdNotSupported;
    case ACCESS_FUNC_ReadOnly:
    case ACCESS_FUNC_WriteOnly: return DEXAM_STATUS_PermissionDenied;
    default:
        std::printf("DexamBase::AccessFuncResultToDexamStatus(): unknown AccessFuncResult value '%d'\n", result);
        return DEXAM_STATUS_GeneralError;
    }
}

// ------------------------------------------------------------ interface and features

CAInterface* DexamBase::ObtainInterface(const char* name, uint32_t minimumRevision, uint32_t* actualRevision) {
    CAInterface* found = registry_.ObtainInterface(name, minimumRevision, actualRevision);
    if (found == nullptr && name != nullptr) {
        // A trace plug-in built for a newer model: say why it gets nothing.
        uint32_t available = 0;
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
    importChildrenIfDue();
    if (features == nullptr) return DEXAM_STATUS_IllegalArgument;
    try {
        *features = features_;
        // The component may change what the debugger sees, not the view's own record.
        if (!implementation_.DexamModifyTargetFeatures.isUnbound())
            return implementation_.DexamModifyTargetFeatures(features);
        return DEXAM_STATUS_OK;
    } catch (const std::exception& e) {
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
    if (maxLength != 0) {
        std::memcpy(text, error_.data(), n);
        text[n] = '\0';
    }
    *actualLength = static_cast<uint32_t>(n);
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
    return listFrom(parameters_, start, desired, actual, params,
                    [](DexamParameterInfo_t& o, const DexamParameterInfo_t& p) { o = p; });
}

DexamReturn_t DexamBase::DexamGetParameterInfo(const char* name, DexamParameterInfo_t* info) {
    if (name == nullptr || info == nullptr) return DEXAM_STATUS_IllegalArgument;
    for (const DexamParameterInfo_t& p : parameters_)
        if (std::strcmp(p.name, name) == 0) {
            *info = p;
            return DEXAM_STATUS_OK;
        }
    return DEXAM_STATUS_IllegalArgument;
}

DexamReturn_t DexamBase::DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                                 DexamParameterValue_t* values) {
    if (actual != nullptr) *actual = 0;
    if (ids == nullptr || values == nullptr) return DEXAM_STATUS_IllegalArgument;
    for (uint32_t i = 0; i < count; ++i) {
        const DexamParameterInfo_t* p = findParameter(ids[i]);
        const ParameterAccessor* a = findParameterAccessor(ids[i]);
        if (p == nullptr || a == nullptr)
            return fail(DEXAM_STATUS_IllegalArgument, format("Invalid parameter ID %d", static_cast<int>(ids[i])));
        DexamParameterValue_t& v = values[i];
        v = DexamParameterValue_t{};
        v.parameterID = ids[i];
        v.dataType = p->dataType;
        DexamReturn_t st = DEXAM_STATUS_CmdNotSupported;
        if (p->dataType == DEXAM_PARAM_STRING) {
            std::string text;
            if (a->readString) st = a->readString(a->object, ids[i], &text);
            copyDexamText(v.stringValue, text);
        } else if (a->read) {
            st = a->read(a->object, ids[i], &v.intValue);
        }
        if (st != DEXAM_STATUS_OK) return st;
        if (actual != nullptr) *actual = i + 1;
    }
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamBase::DexamSetParameters(uint32_t count, const DexamParameterValue_t* values,
                                            DexamFactoryErrorMessage_t* error) {
    if (error != nullptr) *error = DexamFactoryErrorMessage_t{};
    if (count == 0) return DEXAM_STATUS_OK;
    if (values == nullptr) {
        if (error != nullptr) {
            error->errorCode = DEXAMFACT_ERROR_ParameterIdInvalid;
            copyDexamText(error->message, "Argument 'params' must not be NULL");
            error->severity = DEXAMFACT_SEVERITY_ERROR;
        }
        return fail(DEXAM_STATUS_IllegalArgument, "Argument 'params' must not be NULL");
    }
    const DexamReturn_t st = SetParameterValues(count, values, error);
    if (st == DEXAM_STATUS_OK) callbacks_.refresh(DEXAM_REFRESH_REASON_PARAMETERS);
    return st;
}

DexamReturn_t DexamBase::SetParameterValues(uint32_t count, const DexamParameterValue_t* values,
                                            DexamFactoryErrorMessage_t* error) {
    if (!dexamProtocol_.SetParameters.isUnbound()) return dexamProtocol_.SetParameters(count, values, error);
    auto refuse = [&](uint32_t id, DexamReturn_t status, const std::string& text) {
        if (error != nullptr) {
            error->errorCode = DEXAMFACT_ERROR_ParameterIdInvalid;
            error->erroneousParameterId = id;
            copyDexamText(error->message, text);
            error->severity = DEXAMFACT_SEVERITY_ERROR;
        }
        return fail(status, text);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const DexamParameterValue_t& v = values[i];
        const DexamParameterInfo_t* p = findParameter(v.parameterID);
        const ParameterAccessor* a = findParameterAccessor(v.parameterID);
        if (p == nullptr || a == nullptr)
            return refuse(v.parameterID, DEXAM_STATUS_IllegalArgument,
                          format("Invalid parameter ID %d (note that the parameter IDs reported by "
                                 "DexamFactory::GetParameters() are not the IDs of this target's parameters)",
                                 static_cast<int>(v.parameterID)));
        // The request names its type; a parameter without the matching
        // accessor refuses it instead of reaching an empty function.
        DexamReturn_t st;
        if (v.dataType == DEXAM_PARAM_STRING && a->writeString) {
            const std::string text(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
            st = a->writeString(a->object, v.parameterID, &text);
        } else if ((v.dataType == DEXAM_PARAM_BOOL || v.dataType == DEXAM_PARAM_INT) && a->write) {
            st = a->write(a->object, v.parameterID, &v.intValue);
        } else {
            return refuse(v.parameterID, DEXAM_STATUS_ArgNotSupported,
                          format("Parameter ID %d cannot be written as type %s", static_cast<int>(v.parameterID),
                                 dexamParameterTypeName(v.dataType).c_str()));
        }
        if (st != DEXAM_STATUS_OK) return st;
    }
    return DEXAM_STATUS_OK;
}

namespace {

// One memory access carried to the simulation thread; the caller waits for it.
class DexamMemAccessRunnable : public Runnable {
public:
    explicit DexamMemAccessRunnable(std::function<DexamReturn_t()> access) : access_(std::move(access)) {}
    void run() override { result = access_(); }
    DexamReturn_t result = DEXAM_STATUS_GeneralError;

private:
    std::function<DexamReturn_t()> access_;
};

}  // namespace

DexamReturn_t DexamBase::onSimulationThread(const std::function<DexamReturn_t()>& access) {
    if (execControl_.getProxyingOK.isUnbound() || !execControl_.getProxyingOK()) return access();
    if (!reachable(execControl_.runRunnable, "runRunnable")) return DEXAM_STATUS_GeneralError;
    DexamMemAccessRunnable runnable(access);
    const DexamReturn_t st = execControl_.runRunnable(runnable);
    return st != DEXAM_STATUS_OK ? st : runnable.result;
}

DexamReturn_t DexamBase::DexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                       const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) {
    return onSimulationThread(
        [&] { return memAccess(address, units, unitSize, nullptr, data, actual, doSideEffects != 0); });
}

DexamReturn_t DexamBase::DexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                      uint32_t* actual, uint8_t doSideEffects) {
    return onSimulationThread(
        [&] { return memAccess(address, units, unitSize, data, nullptr, actual, doSideEffects != 0); });
}

DexamReturn_t DexamBase::simDexamMemWrite(DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                          const uint8_t* data, uint32_t* actual, uint8_t doSideEffects, uint8_t) {
    return DexamMemWrite(address, units, unitSize, data, actual, doSideEffects);
}

DexamReturn_t DexamBase::simDexamMemRead(DexamAddress_t address, uint32_t units, uint32_t unitSize, uint8_t* data,
                                         uint32_t* actual, uint8_t doSideEffects, uint8_t) {
    return DexamMemRead(address, units, unitSize, data, actual, doSideEffects);
}

DexamAddress_t DexamBase::PhysicalToVirtual(DexamAddress_t) {
    DexamAddress_t a{};
    a.location.spaceId = 0xFFFFFFFFu;
    return a;
}

}  // namespace kestel
