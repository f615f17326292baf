#include "peripherals/audio/brisa_audio.h"

#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "bus/register_bank_port.h"

#include <cstring>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Brisa_Audio;

constexpr SubInstanceDef kSubInstances[] = {pv::kBusSlave4K};

const kestel::PortDef<D> kPorts[] = {
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"device", "PVDevice", kestel::portMember<&D::device>, &D::bindDevice, 1, true},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Brisa_Audio", "11.3.30", "Brisa Audio.", "Peripheral", {}, kSubInstances, make,
                              pv::kBusSlave4KWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"Brisa_Audio", newBrisa_AudioFactory};

} // namespace

kestel::ComponentFactory* newBrisa_AudioFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

void Component__Brisa_Audio::bindDevice(D& self, std::size_t) {
    pv::bindEmptyWindow(self.device);
}

Component__Brisa_Audio::Component__Brisa_Audio(const std::string& name, kestel::SimulationContext* context,
                                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this, kPorts);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
