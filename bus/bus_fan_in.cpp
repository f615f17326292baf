// Two or more masters on one bus input need no merging: a bus input serves every master
// joined to it. The composite builder still asks for a merger by protocol, so the bus gives
// one junction that every driver joins and that joins the input.
#include "bus/bus_port.h"
#include "framework/fan_in.h"

#include <memory>

namespace pv {

namespace {

class BusJunction : public kestel::FanInMerger {
public:
    kestel::Port* input(unsigned) override { return &junction_; }
    kestel::Port* output() override { return &junction_; }

private:
    Bus junction_;
};

const bool registered = [] {
    kestel::registerFanInMerger("Veyra::pv.PVBus",
                                [] { return std::unique_ptr<kestel::FanInMerger>(new BusJunction); });
    return true;
}();

} // namespace

} // namespace pv
