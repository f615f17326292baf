/*
 * Forwards each named input to a numbered line of IRQ0, IRQ1 or both, as the routing table says
 * for the chosen platform type. The constructor publishes one input port per table row and ties it
 * to the row's index. inputChanged() uses that index and platform_type to find the line and passes
 * the state on at once. No signal state is stored here, so a line changes only when its input is
 * driven.
 */
#include "platform/signal_router/signal_router.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using R = Component__SignalRouter;
using namespace kestel::parameter_table;
constexpr int16_t N = SignalRoute::kNone;
constexpr int16_t A = SignalRoute::kOnly0;
constexpr int16_t B = SignalRoute::kOnly1;

// Declaration order is port order; platform types 0, 1, 2.
constexpr SignalRoute kRoutes[] = {
    {"uart0_rx", {0, 32, 32}},
    {"uart0_tx", {1, 33, 33}},
    {"uart1_rx", {2, 34, 34}},
    {"uart1_tx", {3, 35, 35}},
    {"uart2_rx", {4, 36, 36}},
    {"uart2_tx", {5, 37, 37}},
    {"gpio_0_2", {6, N, N}},
    {"gpio_1_3", {7, N, N}},
    {"gpio_0", {N, 68, 68}},
    {"gpio_1", {N, 69, 69}},
    {"gpio_2", {N, 70, 70}},
    {"gpio_3", {N, 71, 71}},
    {"timer_0", {8, 3, 3}},
    {"timer_1", {9, 4, 4}},
    {"dual_timer", {10, 5, 5}},
    {"lcd", {11, 52, 52}},
    {"uart_overflow_0_1_2", {12, 47, 47}},
    {"ethernet", {13, 48, 48}},
    {"audio_i2s", {14, 49, 49}},
    {"touch_screen", {15, 50, 50}},
    {"spi_0", {48, 51, 51}},
    {"dma_0_err", {N, 56, 56}},
    {"dma_0_tc", {N, 57, 57}},
    {"dma_0_combined", {52, 58, 58}},
    {"dma_1_err", {N, 59, 59}},
    {"dma_1_tc", {N, 60, 60}},
    {"dma_1_combined", {53, 61, 61}},
    {"dma_2_err", {N, 62, 62}},
    {"dma_2_tc", {N, 63, 63}},
    {"dma_2_combined", {N, 64, 64}},
    {"dma_3_err", {N, 65, 65}},
    {"dma_3_tc", {N, 66, 66}},
    {"dma_3_combined", {N, 67, 67}},
    {"secure_error", {54, N, N}},
    {"watchdog_ns_reset_req", {N, 0, 0}},
    {"watchdog_ns_interrupt", {N, 1, 1}},
    {"s32k_timer", {N, 2, 2}},
    {"mhu0_to_cpu0", {N, A | 6, A | 6}},
    {"mhu0_to_cpu1", {N, B | 6, B | 6}},
    {"mhu1_to_cpu0", {N, A | 7, A | 7}},
    {"mhu1_to_cpu1", {N, B | 7, B | 7}},
    {"sealbox", {N, N, 8}},
    {"mpc_combined", {N, 9, 9}},
    {"ppc_combined", {N, 10, 10}},
    {"msc_combined", {N, 11, 11}},
    {"bridge_error_combined", {N, 12, 12}},
    {"sys_ppu", {N, N, 15}},
    {"cpu0_ppu", {N, N, 16}},
    {"cpu1_ppu", {N, N, 17}},
    {"cpu0dbg_ppu", {N, N, 18}},
    {"cpu1dbg_ppu", {N, N, 19}},
    {"crypt_ppu", {N, N, 20}},
    {"pirrel_ppu", {N, N, 21}},
    {"ram0_ppu", {N, N, 22}},
    {"ram1_ppu", {N, N, 23}},
    {"ram2_ppu", {N, N, 24}},
    {"ram3_ppu", {N, N, 25}},
};
// The constructor and inputChanged() index the table up to kInputs, so a row added or removed
// needs kInputs changed with it.
static_assert(std::size(kRoutes) == Component__SignalRouter::kInputs);

// The range 0 to 2 matches the three columns of each route; a further type needs a new column and
// a wider check in inputChanged().
constexpr ParameterDef kParameters[] = {
    // The text names 0 and 1 only; the range and the routing cover 2 as well.
    {0x10000010, "platform_type", DEXAM_PARAM_INT, "0:Brisa ; 1:Ostra Kit", false, 0, 2, 0, "0",
     parameterField<&R::platform_type>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__SignalRouter(n, c, p);
}

const ComponentDef kRouter{"SignalRouter", "11.3.30", "Signal router", "Other", kParameters, {}, make};
const TableComponentDef kFrame{kRouter, {}, {}, false, {"SignalRouter", "0.0.2479", 0, false}};
const kestel::FactoryRegistration kRegistration{"SignalRouter", SignalRouter_ComponentFactoryClass};

} // namespace

kestel::ComponentFactory* SignalRouter_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kRouter);
}

std::span<const SignalRoute> Component__SignalRouter::routes() { return kRoutes; }

Component__SignalRouter::Component__SignalRouter(const std::string& name, kestel::SimulationContext* context,
                                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    static const kestel::PortDef<R> kPorts[] = {
        {"IRQ0", "Signal", kestel::portMember<&R::IRQ0>, nullptr, kLines},
        {"IRQ1", "Signal", kestel::portMember<&R::IRQ1>, nullptr, kLines},
    };
    kestel::publishPorts(*this, kPorts);
    // The inputs take their names from the routing table, so the table is their port table.
    for (unsigned k = 0; k < kInputs; ++k) {
        // Each input gets its own record of owner and row, so one handler can serve them all. The
        // binding below holds the record's address, so inputs_ must stay in place while the ports
        // are in use.
        inputs_[k] = {this, k};
        inputs[k].setValue.bindMember<&Input::setValue>(&inputs_[k]);
        publishPeerPort(kRoutes[k].input, &inputs[k]);
    }
}

// States are passed on without being combined, which works because no two rows share a line of the
// same output within one platform type. A new row must keep to that, or two inputs would drive the
// same line in turn.
void Component__SignalRouter::inputChanged(unsigned k, kestel::Signal::State s) {
    // Both values index the table, so anything out of range is dropped silently.
    if (k >= kInputs || platform_type < 0 || platform_type > 2) return;
    const int16_t e = kRoutes[k].element[platform_type];
    // Tested before the mask and the flags, because kNone is a marker and holds no line to
    // extract.
    if (e == SignalRoute::kNone) return;
    // Strips the flags: A | 6 becomes 6.
    const unsigned line = static_cast<unsigned>(e) & 0xFF;
    // An unbound output is skipped by its connector.
    if ((e & SignalRoute::kOnly1) == 0) IRQ0[line].setValue(s);
    // Each test looks for the other output's flag. On type 1, "mhu0_to_cpu0" (A | 6) passes the
    // first and fails this one, so only IRQ0[6] is driven; "timer_0" (3) passes both and drives
    // IRQ0[3], then IRQ1[3].
    if ((e & SignalRoute::kOnly0) == 0) IRQ1[line].setValue(s);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
