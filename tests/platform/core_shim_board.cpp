/*
 * Builds a small test platform from tables: each definition names a component's factory,
 * parameters, children, wires and address ranges, and the constructors hand these to the
 * TableComponent base. Creation starts at the registered factory, passes through makeBoard to
 * Board, and from there reaches the memories and the line driver through the child table. At run
 * time a store from the core crosses the decoder to the driver's register bank, which calls a
 * handler that sets a signal wired back to the core's interrupt inputs.
 */
#include "tests/platform/core_shim_board.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "platform/core_shim/core_shim.h"

#include <new>

namespace core_shim_test {

namespace {

// ---- memory

constexpr ParameterDef kRamParameters[] = {
    {1, "size", veyapi::DEXAM_PARAM_INT, "Size in bytes", false, 0x1000, 0x1000000, 0x10000, "",
     parameterField<&TestRam::size>},
};
// A failed allocation of the object gives null instead of an exception; exceptions thrown inside
// the constructor still propagate.
kestel::ComponentBase* makeRam(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) TestRam(n, c, p);
}
const ComponentDef kRam{"CoreShimTestRam", "1.0", "Memory", "Memory", kRamParameters, {}, makeRam};
const TableComponentDef kRamFrame{kRam, {}, {}};
kestel::ComponentFactory* ramFactory() { return new (std::nothrow) TableComponentFactory(kRam); }

// ---- line driver

using L = LineDriver;
constexpr kestel::RegisterDef<L> kDriverRegisters[] = {
    {.name = "ASSERT", .offset = 0x0, .access = kestel::RegAccess::WO, .write = &L::assertLine},
    {.name = "RELEASE", .offset = 0x4, .access = kestel::RegAccess::WO, .write = &L::releaseLine},
    {.name = "NMI", .offset = 0x8, .access = kestel::RegAccess::WO, .write = &L::nmiLevel},
    {.name = "DELAY", .offset = 0xC, .access = kestel::RegAccess::WO, .write = &L::delayed},
};
// The name "timer" is used again by the wire below and by the subInstance lookup in the
// constructor; the three must agree.
constexpr SubInstanceDef kDriverChildren[] = {{"timer", kestel::newClockTimerFactory, {}, {}}};
constexpr ConnectionDef kDriverWires[] = {{"self.clk_in", "timer.clk_in"}};
const kestel::PortDef<L> kDriverPorts[] = {
    {"clk_in", "ClockSignal", kestel::portMember<&L::clk_in>},
    {"irq", "Signal", kestel::portMember<&L::lines>, nullptr, 4},
    {"nmi", "Signal", kestel::portMember<&L::nmi>},
    {"device", "PVDevice", kestel::portMember<&L::device>, pv::servesBank<&L::device, &L::bank>},
};
kestel::ComponentBase* makeDriver(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) LineDriver(n, c, p);
}
const ComponentDef kDriver{"CoreShimLineDriver", "1.0", "Interrupt line driver", "Peripheral", {}, kDriverChildren,
                           makeDriver, kDriverWires};
const TableComponentDef kDriverFrame{kDriver, {}, {}};
kestel::ComponentFactory* driverFactory() { return new (std::nothrow) TableComponentFactory(kDriver); }

// ---- the board

constexpr FixedChildParameter kCoreClock[] = {{"mul", "25000000"}};
constexpr FixedChildParameter kTimerClock[] = {{"mul", "1000000"}};
// Both sizes must cover their ranges in kBoardMap: 0x10000 bytes reach offset 0xFFFF, 0x8000 bytes
// reach 0x7FFF.
constexpr FixedChildParameter kFlashSize[] = {{"size", "0x10000"}};
constexpr FixedChildParameter kRamSize[] = {{"size", "0x8000"}};

constexpr SubInstanceDef kBoardChildren[] = {
    {"cpu", core_shim::newCoreShimFactory, {}, {}},
    {"clock", kestel::newMasterClockFactory, {}, {}},
    {"clk25mhz", kestel::newClockDividerFactory, {}, kCoreClock},
    {"clk1mhz", kestel::newClockDividerFactory, {}, kTimerClock},
    {"bus", pv::PVBusDecoder_ComponentFactory, {}, {}},
    {"flash", ramFactory, {}, kFlashSize},
    {"ram", ramFactory, {}, kRamSize},
    {"driver", driverFactory, {}, {}},
    {"dap", core_shim::newDebugAccessPortShimFactory, {}, {}},
};
// The debug port is wired to the core's ahbd and not to the decoder, so its accesses pass through
// the core's view of the bus.
constexpr ConnectionDef kBoardWires[] = {
    {"clock.clk_out", "clk25mhz.clk_in"},  {"clock.clk_out", "clk1mhz.clk_in"},
    {"clk25mhz.clk_out", "cpu.clk_in"},    {"clk1mhz.clk_out", "cpu.stclk"},
    {"clk1mhz.clk_out", "driver.clk_in"},  {"clk25mhz.clk_out", "dap.clock"},
    {"cpu.pvbus_m", "bus.pvbus_s"},        {"dap.ap_pvbus_m[0]", "cpu.ahbd"},
    {"driver.irq[0]", "cpu.intisr[0]"},    {"driver.irq[1]", "cpu.intisr[1]"},
    {"driver.irq[2]", "cpu.intisr[2]"},    {"driver.irq[3]", "cpu.intisr[3]"},
    {"driver.nmi", "cpu.intnmi"},
};
// The upper bounds are inclusive and each range starts at 0 in its target: 0x20000100 arrives at
// the RAM as 0x100.
constexpr AddressMapDef kBoardMap[] = {
    {"bus", kFlashBase, kFlashBase + 0xFFFF, 0, "flash.pvbus_s"},
    {"bus", kRamBase, kRamBase + 0x7FFF, 0, "ram.pvbus_s"},
    {"bus", kDriverBase, kDriverBase + 0xFFF, 0, "driver.pvbus_s"},
};

class Board : public TableComponent {
public:
    Board(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params,
          const TableComponentDef& def)
        : TableComponent(name, context, params, def) {
        buildFromTables(*this);
    }
    ~Board() override { deleteChildren(); }
};

// Declared ahead because the definitions form a circle: kBoard needs makeBoard, which needs
// kBoardFrame, which needs kBoard.
kestel::ComponentBase* makeBoard(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p);
const ComponentDef kBoard{"CoreShimTestBoard", "1.0", "Core shim test board", "System", {}, kBoardChildren,
                          makeBoard, kBoardWires, kBoardMap};
const TableComponentDef kBoardFrame{kBoard, {}, {}};
kestel::ComponentBase* makeBoard(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Board(n, c, p, kBoardFrame);
}

} // namespace

TestRam::TestRam(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kRamFrame) {
    // Binding and intake come first because size must hold the configured value before it shapes
    // the slave and its access range.
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    kestel::Params values;
    values.set("size", size);
    slave_ = pv::BusSlaveFactory::instantiate(instancePath() + ":slave", context, values);
    slave_->setAccess(0, size, pv::ACCESSTYPE_RW, pv::ACCESSMODE_MEMORY);  // the top is exclusive
    publishPeerPort("pvbus_s", &slave_->pvbus_s());
}

// Static, since the bank's member initialiser calls it before the constructor body runs.
std::span<const kestel::RegisterDef<LineDriver>> LineDriver::registerTable() { return kDriverRegisters; }

// The order matters: ports are published and children built before connectTables, whose wire joins
// "self.clk_in" to "timer.clk_in", and the timer is attached only once its child exists.
LineDriver::LineDriver(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params)
    : TableComponent(name, context, params, kDriverFrame) {
    setRegisterBank(&bank);
    bindControlBehaviours();
    kestel::publishPorts(*this, kDriverPorts);
    slave_ = pv::attachBusSlave(*this, device, 0x1000);
    constructSubInstances();
    connectTables();
    timer_.attach<&LineDriver::tick>(this, subInstance("timer"));
}

void LineDriver::resetBody(int32_t level) {
    for (kestel::Signal& line : lines) line.setValue(kestel::Signal::Clear);
    nmi.setValue(kestel::Signal::Clear);
    timer_.cancel();
    TableComponent::resetBody(level);
}

kestel::ComponentFactory* coreShimBoardFactory() { return new (std::nothrow) TableComponentFactory(kBoard); }

namespace {
// Defined after kBoard, so within this file the definition is initialised before the factory that
// refers to it is registered.
const kestel::FactoryRegistration kRegistration{"CoreShimTestBoard", coreShimBoardFactory};
}

} // namespace core_shim_test
