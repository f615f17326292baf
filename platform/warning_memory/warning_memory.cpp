/*
 * Answers bus accesses to a range that has no device, according to six parameters. Accesses arrive
 * at pvbus, pass through the busslave child and reach the four handlers bound to device. The
 * ordinary and debug handlers share answerRead and answerWrite, and differ only in whether a
 * warning may be printed. The abort flags decide the result in both cases, so a debug access can
 * fail too.
 */
#include "platform/warning_memory/warning_memory.h"

#include "bus/bus_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <cstring>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using W = Component__WarningMemory;
using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;
using veyapi::DEXAM_PARAM_STRING;
using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

// Each row ends with the member that holds its value. With the defaults, an instance warns on
// reads and writes, answers reads with 0 and drops writes without an error.
constexpr ParameterDef kParameters[] = {
    {0x10000006, "warn_on_reads", DEXAM_PARAM_BOOL, "Warn on reads", false, kMin, kMax, 1, "true",
     parameterField<&W::warn_on_reads>},
    {0x10000007, "warn_on_writes", DEXAM_PARAM_BOOL, "Warn on writes", false, kMin, kMax, 1, "true",
     parameterField<&W::warn_on_writes>},
    {0x10000004, "abort_on_reads", DEXAM_PARAM_BOOL, "Abort on reads (read 0 if false)", false, kMin, kMax, 0, "false",
     parameterField<&W::abort_on_reads>},
    {0x10000005, "abort_on_writes", DEXAM_PARAM_BOOL, "Abort on writes (ignore if false)", false, kMin, kMax, 0,
     "false", parameterField<&W::abort_on_writes>},
    {0x1000000b, "read_data", DEXAM_PARAM_INT, "Data to return on reads, if not aborting", false, kMin, kMax, 0, "0",
     parameterField<&W::read_data>},
    {0x10000008, "warning", DEXAM_PARAM_STRING, "Warning string", false, kMin, kMax, 0, "Invalid access",
     parameterField<&W::warning>},
};

constexpr SubInstanceDef kSubInstances[] = {{"busslave", pv::PVBusSlave_ComponentFactory, {}, {}}};
// Only the outer side is wired by table. The slave's device side goes to a member that isn't a
// published port, so the constructor connects it by hand.
constexpr ConnectionDef kConnections[] = {{"self.pvbus", "busslave.pvbus_s"}};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__WarningMemory(n, c, p);
}

const ComponentDef kWarningMemory{"WarningMemory", "11.3.30", "Memory that prints warnings, and RAZ/WIs or aborts",
                                  "Peripheral", kParameters, kSubInstances, make, kConnections};
const TableComponentDef kFrame{kWarningMemory, {}, {}, true, {"WarningMemory", "1.0", 0, false}};
const kestel::FactoryRegistration kRegistration{"WarningMemory", WarningMemory_ComponentFactoryClass};

const kestel::PortDef<W> kPorts[] = {
    {"pvbus", "PVBus", kestel::portMember<&W::pvbus>},
};

// The first bytes of an access's data as a little-endian number: one, two or four bytes for
// such accesses, eight for anything wider.
uint64_t leadingValue(const uint8_t* data, unsigned bytes) {
    uint64_t v = 0;
    // Bytes that aren't copied stay zero, so on a little-endian host the two bytes 34 12 give
    // 0x1234. The tests keep memcpy away from a null pointer.
    if (data != nullptr && bytes != 0) std::memcpy(&v, data, bytes < 8 ? bytes : 8);
    return v;
}

} // namespace

kestel::ComponentFactory* WarningMemory_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kWarningMemory);
}

Component__WarningMemory::Component__WarningMemory(const std::string& name, kestel::SimulationContext* context,
                                                   const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    // The parameter table is tied to this object's members first, and intakeParameters comes last,
    // when the ports and the child are in place.
    bindParameterFields(this);
    bindControlBehaviours();
    kestel::publishPorts(*this, kPorts);
    device.read.bindMember<&W::read>(this);
    device.write.bindMember<&W::write>(this);
    device.debugRead.bindMember<&W::debugRead>(this);
    device.debugWrite.bindMember<&W::debugWrite>(this);
    constructSubInstances();
    connectTables();
    // busslave has to exist before its port can be looked up, so this follows
    // constructSubInstances.
    requirePort("busslave.device").connectTo(&device);
    intakeParameters();
}

pv::Tx_Result Component__WarningMemory::answerRead(const pv::ReadTransaction& t, bool warn) {
    const pv::TransactionPayload* p = t.payload;
    // An access without a payload counts as 0 bytes. It can still be warned about and aborted.
    const unsigned bytes = p ? p->beatBytes() : 0;
    // The warning comes before the abort test, so an aborted read is reported as well.
    if (warn && warn_on_reads)
        sendMessagef(kSeverityWarning, "%s: Read %u bytes from 0x%llx%s.\n", warning.c_str(), bytes,
                     static_cast<unsigned long long>(t.address), abort_on_reads ? ". Aborting" : "");
    if (abort_on_reads) return pv::Tx_Result(pv::tx::Error);
    // A missing payload already gives 0 bytes, so p is dereferenced only when it is there.
    if (bytes == 0 || p->data == nullptr) return pv::Tx_Result(pv::tx::Success);
    // read_data is one little-endian 8-byte word: an access takes its bytes from the
    // address's offset within that word on, and zeros beyond it.
    uint8_t word[8];
    std::memcpy(word, &read_data, sizeof word);
    // Four bytes at 0x1006 start at offset 6: two come from read_data and the other two stay zero.
    // An access of eight bytes or more starts at offset 0 whatever its address.
    const unsigned offset = bytes >= 8 ? 0u : static_cast<unsigned>(t.address % 8);
    std::memset(p->data, 0, bytes);
    // The offset is at most 7, so 8 - offset is at least 1 and the unsigned subtraction can't
    // wrap.
    const unsigned take = 8 - offset < bytes ? 8 - offset : bytes;
    std::memcpy(p->data, word + offset, take);
    return pv::Tx_Result(pv::tx::Success);
}

pv::Tx_Result Component__WarningMemory::answerWrite(const pv::WriteTransaction& t, bool warn) {
    const pv::TransactionPayload* p = t.payload;
    const unsigned bytes = p ? p->beatBytes() : 0;
    if (warn && warn_on_writes)
        sendMessagef(kSeverityWarning, "%s: Write %u bytes 0x%llx to 0x%llx. %s.\n", warning.c_str(), bytes,
                     static_cast<unsigned long long>(leadingValue(p ? p->data : nullptr, bytes)),
                     static_cast<unsigned long long>(t.address), abort_on_writes ? "Aborting" : "Ignoring");
    // The written data goes no further than the warning text, so a later read still answers from
    // read_data.
    return pv::Tx_Result(abort_on_writes ? pv::tx::Error : pv::tx::Success);
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
