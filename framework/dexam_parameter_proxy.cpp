/*
 * Filters a parameter listing after the child has filled it, and clamps integers before the child
 * is given them. Without a filter both calls go straight through to the child.
 */
#include "framework/dexam_parameter_proxy.h"

#include <algorithm>
#include <vector>

using namespace veyapi;

DexamReturn_t DexamParameterProxy::DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                                      DexamParameterInfo_t* params) {
    const DexamReturn_t st = wrapped_->DexamGetParameters(start, desired, actual, params);
    if (st != DEXAM_STATUS_OK) return st;
    // An empty filter changes nothing, so the copying below is skipped.
    if (filter_ == nullptr || filter_->empty() || actual == nullptr || params == nullptr) return st;
    std::vector<DexamParameterInfo_t> kept;
    // The smaller of the two counts keeps the read within the array the caller sized, should the
    // child report more than desired.
    filter_->filterParameterInfos(params, std::min(*actual, desired), "", kept);
    std::copy(kept.begin(), kept.end(), params);
    *actual = static_cast<uint32_t>(kept.size());
    return DEXAM_STATUS_OK;
}

DexamReturn_t DexamParameterProxy::DexamSetParameters(uint32_t count, const DexamParameterValue_t* values,
                                                      DexamFactoryErrorMessage_t* error) {
    if (filter_ == nullptr || values == nullptr) return wrapped_->DexamSetParameters(count, values, error);
    // The caller's values stay as given; the child receives the clamped copy.
    std::vector<DexamParameterValue_t> clamped(values, values + count);
    for (DexamParameterValue_t& v : clamped)
        if (v.dataType == DEXAM_PARAM_INT) filter_->clampParameterValue(v);
    return wrapped_->DexamSetParameters(count, clamped.data(), error);
}
