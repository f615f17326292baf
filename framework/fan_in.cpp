#include "framework/fan_in.h"

#include <map>
#include <mutex>

namespace kestel {

namespace {
struct Makers {
    std::mutex lock;
    std::map<std::string, FanInMergerMaker> byProtocol;
};
Makers& makers() {
    static Makers* m = new Makers;  // registered from static initialisers of other libraries
    return *m;
}
} // namespace

void registerFanInMerger(const std::string& protocolId, FanInMergerMaker maker) {
    Makers& m = makers();
    std::lock_guard<std::mutex> g(m.lock);
    m.byProtocol[protocolId] = maker;
}

std::unique_ptr<FanInMerger> makeFanInMerger(const std::string& protocolId) {
    Makers& m = makers();
    FanInMergerMaker maker = nullptr;
    {
        std::lock_guard<std::mutex> g(m.lock);
        auto it = m.byProtocol.find(protocolId);
        if (it != m.byProtocol.end()) maker = it->second;
    }
    return maker ? maker() : nullptr;
}

} // namespace kestel
