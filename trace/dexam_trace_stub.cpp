/*
 * Stands in as the debug view of a component described by three fixed texts, which it copies into
 * the caller's structures on request. Lookups by interface name lead either to this object or to
 * the trace it holds.
 */
#include "trace/dexam_trace_stub.h"

#include <cstring>

namespace vanta {

DexamTraceStub::DexamTraceStub(std::string typeName, std::string version, std::string instanceName)
    : type_(std::move(typeName)), version_(std::move(version)), instance_(std::move(instanceName)) {}

// The requested revision is ignored and the actual one is not reported. The name must not be null,
// as strcmp reads it.
veyapi::CAInterface* DexamTraceStub::ObtainInterface(const char* name, uint32_t, uint32_t*) {
    if (std::strcmp(name, "veyapi.Dexam2") == 0) return this;
    if (std::strcmp(name, "kestel.ComponentTrace") == 0) return &trace_;
    return nullptr;
}

veyapi::DexamReturn_t DexamTraceStub::DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* f) {
    if (!f) return veyapi::DEXAM_STATUS_IllegalArgument;
    *f = veyapi::DexamTargetFeatures_t{};
    // Copied after the reset, so fields not set here keep their defaults, not the caller's old
    // contents.
    veyapi::copyDexamText(f->targetName, type_);
    veyapi::copyDexamText(f->targetVersion, version_);
    return veyapi::DEXAM_STATUS_OK;
}

veyapi::DexamReturn_t DexamTraceStub::DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) {
    if (!info) return veyapi::DEXAM_STATUS_IllegalArgument;
    *info = veyapi::DexamTargetInfo_t{};
    veyapi::copyDexamText(info->targetName, type_);
    veyapi::copyDexamText(info->instanceName, instance_);
    veyapi::copyDexamText(info->version, version_);
    return veyapi::DEXAM_STATUS_OK;
}

} // namespace vanta
