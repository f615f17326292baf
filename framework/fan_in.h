// Mergers for inputs that a composite's tables give more than one driver. The library that
// owns a protocol registers its merger; the composite builder asks for one by protocol id.
#pragma once

#include "framework/port.h"

#include <memory>
#include <string>

namespace kestel {

class FanInMerger {
public:
    virtual ~FanInMerger() = default;
    // The port driver i connects to; made on first use.
    virtual Port* input(unsigned index) = 0;
    // The port that drives the merged input.
    virtual Port* output() = 0;
};

using FanInMergerMaker = std::unique_ptr<FanInMerger> (*)();
void registerFanInMerger(const std::string& protocolId, FanInMergerMaker maker);
// Null when no merger is registered for the protocol.
std::unique_ptr<FanInMerger> makeFanInMerger(const std::string& protocolId);

} // namespace kestel
