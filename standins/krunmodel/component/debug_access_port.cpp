// The debug access port: present for the platform's wiring, it drives nothing.
#include "bus/bus_port.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "framework/table_component.h"
#include "platform/core_shim/core_model_library.h"
#include "protocols/protocol_ports.h"
#include "standins/krunmodel/component/model_components.h"

#include <new>

namespace krunmodel {

namespace {

// Carries two parameters, a clock input and a bus port, so that a platform can configure and
// connect it like any other component.
class DebugAccessPort : public TableComponent {
public:
    DebugAccessPort(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);

    uint32_t romBase = 0;
    bool hasDebugRom = false;
    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal clock;
    pv::Bus accessPort;
    // The clock port needs a handler to be served; the frequency source it delivers is ignored.
    void setClock(kestel::v0_scheduler::FrequencySource*) {}
};

using D = DebugAccessPort;
using ClockPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ClockSignal;

// Each row names the field that receives its value. The ROM base defaults to 0xE00FF000, so the
// zero in the member's initializer holds only until the constructor takes the parameters in.
constexpr ParameterDef kParameters[] = {
    {0x1001, "ap0_rom_base_address", veyapi::DEXAM_PARAM_INT, "Base address of access port 0's debug ROM", false, 0,
     0xFFFFFFFF, 0xE00FF000, "", parameterField<&D::romBase>},
    {0x1002, "ap0_has_debug_rom", veyapi::DEXAM_PARAM_BOOL, "Access port 0 has a debug ROM", false, 0, 1, 1, "true",
     parameterField<&D::hasDebugRom>},
};

const kestel::PortDef<D> kPorts[] = {
    {"clock", "ClockSignal", kestel::portMember<&D::clock>, kestel::serves<&D::clock, &ClockPort::setClock, &D::setClock>},
};

// A failed allocation gives a null pointer instead of an exception.
kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) DebugAccessPort(n, c, p);
}

const ComponentDef kDap{kDebugAccessPortModelName, "11.3.30", "Debug access port", "DebugAccessPort", kParameters, {},
                        make};
const TableComponentDef kFrame{kDap, {}, {}};

kestel::ComponentFactory* DebugAccessPort_ComponentFactory() { return new (std::nothrow) TableComponentFactory(kDap); }
// Registers the factory during static initialization, before any code asks for the model by name,
// provided this object file is linked in.
const kestel::FactoryRegistration kRegistration{kDebugAccessPortModelName, DebugAccessPort_ComponentFactory};

DebugAccessPort::DebugAccessPort(const std::string& name, kestel::SimulationContext* context,
                                 const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    // The fields are bound before the parameters are taken in, so that the values have somewhere
    // to go.
    bindParameterFields(this);
    intakeParameters();
    bindControlBehaviours();
    kestel::publishPorts(*this, kPorts);
    // An array of one element: the table publishes indexed names only for several.
    publishPeerPort("ap_pvbus_m", 0, &accessPort);
}

} // namespace

// The definition has internal linkage, so this function is how other sources reach it.
const ComponentDef& debugAccessPortDef() { return kDap; }

} // namespace krunmodel
