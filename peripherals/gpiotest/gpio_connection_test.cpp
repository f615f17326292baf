#include "peripherals/gpiotest/gpio_connection_test.h"
#include "trace/checkpoint_fields.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "trace/checkpoint_interfaces.h"

#include <new>

using kestel::Signal;
using veyapi::DEXAM_PARAM_BOOL;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using Transfer = Component__GPIO_Port_Transfer;
using Irq = Component__GPIO1_Connection_Test;
using Composite = Component__GPIO_Connection_Test;
using ValuePort = Tolv_Brisa_Orvel_Q5__Value;

constexpr uint32_t kEnableId = 0x1000001d;
constexpr const char* kEnableName = "GPIO_test_enable";
constexpr const char* kEnableText = "Enable GPIO connection test";

template <class D>
constexpr ParameterDef enableParameter() {
    return {kEnableId, kEnableName, DEXAM_PARAM_BOOL, kEnableText, false, 0, 1, 0, "false", parameterField<&D::enabled>};
}

constexpr ParameterDef kTransferParameters[] = {enableParameter<Transfer>()};
constexpr ParameterDef kIrqParameters[] = {enableParameter<Irq>()};
constexpr ParameterDef kCompositeParameters[] = {enableParameter<Composite>()};

// The line each select value drives; -1: none.
constexpr int kSelectedLine[8] = {-1, 33, 34, 35, 9, 10, 11, 12};
constexpr int kLinesDriven[] = {9, 10, 11, 12, 33, 34, 35};

// The children take the composite's setting, which cannot be set on them from outside.
constexpr ParameterOverride kHideEnable[] = {
    {kEnableName, {kestel::kHiddenParameterId | kEnableId, kEnableName, DEXAM_PARAM_BOOL, kEnableText, false, 0, 1, 0, "false"}},
};
constexpr FixedChildParameter kPassEnable[] = {{kEnableName, nullptr, kEnableName}};

constexpr SubInstanceDef kChildren[] = {
    {"GPIO0_port_trans", newGPIO_Port_TransferFactory, kHideEnable, kPassEnable},
    {"GPIO1_port_test", newGPIO1_Connection_TestFactory, kHideEnable, kPassEnable},
};

constexpr ConnectionDef kWires[] = {
    {"self.GPIO0_Out", "GPIO0_port_trans.GPIO_Out"},
    {"self.GPIO0_Out", "GPIO1_port_test.GPIO0_Out"},
};

const kestel::PortDef<Transfer> kTransferPorts[] = {
    {"GPIO_Out", "Value", kestel::portMember<&Transfer::GPIO_Out>,
     kestel::serves<&Transfer::GPIO_Out, &ValuePort::setValue, &Transfer::transferBits>},
    {"GPIO_out_port", "Signal", kestel::portMember<&Transfer::GPIO_out_port>, nullptr, 16},
};

const kestel::PortDef<Irq> kIrqPorts[] = {
    {"GPIO0_Out", "Value", kestel::portMember<&Irq::GPIO0_Out>,
     kestel::serves<&Irq::GPIO0_Out, &ValuePort::setValue, &Irq::selectLine>},
    {"GPIO1_Out", "Value", kestel::portMember<&Irq::GPIO1_Out>,
     kestel::serves<&Irq::GPIO1_Out, &ValuePort::setValue, &Irq::driveSelectedInterrupt>},
    {"GPIO1_ext_interrupt", "StateSignal", kestel::portMember<&Irq::GPIO1_ext_interrupt>, nullptr, 128},
};

const kestel::PortDef<Composite> kCompositePorts[] = {
    {"GPIO0_Out", "Value", kestel::portMember<&Composite::GPIO0_Out>},
    {"GPIO2_Out", "Value", kestel::portMember<&Composite::GPIO2_Out>,
     kestel::serves<&Composite::GPIO2_Out, &ValuePort::setValue, &Composite::ignore>},
    {"GPIO3_Out", "Value", kestel::portMember<&Composite::GPIO3_Out>,
     kestel::serves<&Composite::GPIO3_Out, &ValuePort::setValue, &Composite::ignore>},
};

template <class D>
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kTransfer{"GPIO_Port_Transfer", "1.0", "", "", kTransferParameters, {}, make<Transfer>};
const ComponentDef kIrq{"GPIO1_Connection_Test", "1.0", "", "", kIrqParameters, {}, make<Irq>};
const ComponentDef kComposite{"GPIO_Connection_Test", "1.0", "", "", kCompositeParameters, kChildren,
                              make<Composite>, kWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kTransferFrame{kTransfer, kProperties, {}};
const TableComponentDef kIrqFrame{kIrq, kProperties, {}};
const TableComponentDef kCompositeFrame{kComposite, kProperties, {}};

const kestel::FactoryRegistration kRegistrations[] = {
    {"GPIO_Port_Transfer", newGPIO_Port_TransferFactory},
    {"GPIO1_Connection_Test", newGPIO1_Connection_TestFactory},
    {"GPIO_Connection_Test", newGPIO_Connection_TestFactory},
};

} // namespace

kestel::ComponentFactory* newGPIO_Port_TransferFactory() { return new (std::nothrow) TableComponentFactory(kTransfer); }
kestel::ComponentFactory* newGPIO1_Connection_TestFactory() { return new (std::nothrow) TableComponentFactory(kIrq); }
kestel::ComponentFactory* newGPIO_Connection_TestFactory() {
    return new (std::nothrow) TableComponentFactory(kComposite);
}

// ---- port transfer

Component__GPIO_Port_Transfer::Component__GPIO_Port_Transfer(const std::string& name,
                                                             kestel::SimulationContext* context,
                                                             const kestel::Params& params)
    : TableComponent(name, context, params, kTransferFrame) {
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, kTransferPorts);
}

void Component__GPIO_Port_Transfer::transferBits(uint32_t value) {
    if (!enabled) return;
    for (unsigned i = 0; i < 16; ++i) GPIO_out_port[i].setValue((value >> i) & 1 ? Signal::Set : Signal::Clear);
}

void Component__GPIO_Port_Transfer::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    // A disabled test never drove its lines, so it stays silent.
    if (enabled)
        for (Signal& line : GPIO_out_port) line.setValue(Signal::Clear);
}

// ---- interrupt test

Component__GPIO1_Connection_Test::Component__GPIO1_Connection_Test(const std::string& name,
                                                                   kestel::SimulationContext* context,
                                                                   const kestel::Params& params)
    : TableComponent(name, context, params, kIrqFrame) {
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, kIrqPorts);
}

void Component__GPIO1_Connection_Test::selectLine(uint32_t value) { select_ = (value >> 11) & 7; }

void Component__GPIO1_Connection_Test::setSelectedInterrupt(uint32_t select, Signal::State state) {
    const int line = kSelectedLine[select & 7];
    if (line >= 0) GPIO1_ext_interrupt[line].setValue(state);
}

void Component__GPIO1_Connection_Test::driveSelectedInterrupt(uint32_t value) {
    if (!enabled) return;
    // One drive per value, with the state the line ends in (bit 15), so an edge-sensitive
    // receiver sees no spurious edges.
    setSelectedInterrupt(select_, (value >> 15) & 1 ? Signal::Set : Signal::Clear);
}

void Component__GPIO1_Connection_Test::initBody() {
    TableComponent::initBody();
    select_ = 0;
}

void Component__GPIO1_Connection_Test::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    if (enabled)
        for (int line : kLinesDriven) GPIO1_ext_interrupt[line].setValue(Signal::Clear);
}

void Component__GPIO1_Connection_Test::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    cp::boundedField(*s, "select", select_, decltype(select_){0}, decltype(select_){7});  // the chosen line
}

// ---- composite

Component__GPIO_Connection_Test::Component__GPIO_Connection_Test(const std::string& name,
                                                                 kestel::SimulationContext* context,
                                                                 const kestel::Params& params)
    : TableComponent(name, context, params, kCompositeFrame) {
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    kestel::publishPorts(*this, kCompositePorts);
    constructSubInstances();
    // The other board-facing ports are the children's own.
    kestel::ComponentBase* transfer = subInstance("GPIO0_port_trans");
    kestel::ComponentBase* irq = subInstance("GPIO1_port_test");
    publishPeerPort("GPIO1_Out", irq->findPort("GPIO1_Out"));
    publishPeerPort("warm_reset_test", transfer->findPort("GPIO_out_port[10]"));
    publishPeerPort("cpu_halt_test", transfer->findPort("GPIO_out_port[14]"));
    publishPeerPort("ext_nmi_test", transfer->findPort("GPIO_out_port[15]"));
    for (unsigned i = 0; i < 128; ++i)
        publishPeerPort("ext_irq_test", i, irq->findPort("GPIO1_ext_interrupt[" + std::to_string(i) + "]"));
    connectTables();
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
