#include "platform/idau_labeller/idau_labeller.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_router.h"
#include "framework/component_catalogue.h"
#include "platform/fabric/frame_steps.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__LabellerIdauSecurity;
using Value64Port = Tolv_Brisa_Orvel_Q5__Value_64;

constexpr uint64_t kPage = 0x1000;

constexpr SubInstanceDef kChildren[] = {
    {"pvbusmodifier", PVBusModifier_ComponentFactoryClass, {}, {}},
    {"idau_busmaster", pv::newBusMasterFactory, {}, {}},
    {"remap_busmaster", pv::newBusMasterFactory, {}, {}},
};

// The pieces of split accesses leave by the same output as every other access.
constexpr ConnectionDef kWires[] = {
    {"self.pvbus_s", "pvbusmodifier.pvbus_s"},
    {"pvbusmodifier.control", "self.mapper_control"},
    {"pvbusmodifier.pvbus_m", "self.pvbus_m"},
    {"idau_busmaster.pvbus_m", "self.idau"},
    {"remap_busmaster.pvbus_m", "self.pvbus_m"},
    {"self.idau_master", "idau_busmaster.control"},
    {"self.remap_master", "remap_busmaster.control"},
};


kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"LabellerIdauSecurity", "11.3.30", "", "", {}, kChildren, make, kWires};
const PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}, true};
const kestel::FactoryRegistration kRegistration{"LabellerIdauSecurity", LabellerIdauSecurity_ComponentFactoryClass};

// Bytes from a to the end of the region; a region reaching the top of the address space
// from 0 has more bytes than a span can count, and counts as the most it can.
uint64_t spanOf(const D::Region& r, uint64_t a) {
    const uint64_t last = r.end - a;
    return last == ~uint64_t(0) ? last : last + 1;
}

uint64_t little64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void setLabel(pv::TransactionAttributes& a, bool label) {
    a.extension = label ? (a.extension | pv::attr::IdauLabel) : (a.extension & ~pv::attr::IdauLabel);
}

} // namespace

kestel::ComponentFactory* LabellerIdauSecurity_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

std::span<const kestel::PortDef<D>> D::portTable() {
    static const kestel::PortDef<D> rows[] = {
        {"pvbus_s", "PVBus", kestel::portMember<&D::pvbus_s>},
        {"pvbus_m", "PVBus", kestel::portMember<&D::pvbus_m>},
        {"idau", "PVBus", kestel::portMember<&D::idau>},
        {"idau_invalidate_region", "Value_64", kestel::portMember<&D::idau_invalidate_region>,
         kestel::serves<&D::idau_invalidate_region, &Value64Port::setValue, &D::invalidateRegion>},
        {"mapper_control", "PVBusMapperControl", kestel::portMember<&D::mapperControl_>,
         kestel::serves<&D::mapperControl_, &pv::PVBusMapperControl::remap, &D::decide>, 1, true},
        {"idau_master", "PVTransactionMaster", kestel::portMember<&D::idauMaster_>, nullptr, 1, true},
        {"remap_master", "PVTransactionMaster", kestel::portMember<&D::remapMaster_>, nullptr, 1, true},
    };
    return rows;
}

D::Component__LabellerIdauSecurity(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    fabric::constructFrame<D>(*this, portTable());
}

D::~Component__LabellerIdauSecurity() {
    // Routes through the intermediary leave while the bus modifier that made them exists.
    dropObserver();
    intermediary_.reset();
    deleteChildren();
}

void D::initBody() {
    TableComponent::initBody();
    if (!observer_) observer_ = std::make_unique<IdauBusObserver>(this);
    if (!intermediary_) intermediary_ = std::make_unique<RemapRegionTrans>(this);
    if (idauGenerator_ == nullptr && !idauMaster_.createTransactionGenerator.isUnbound())
        idauGenerator_ = idauMaster_.createTransactionGenerator();
    if (remapGenerator_ == nullptr && !remapMaster_.createRandomContextTransactionGenerator.isUnbound())
        remapGenerator_ = remapMaster_.createRandomContextTransactionGenerator();
    if (idauGenerator_) idauGenerator_->setBusMasterObserver(observer_.get());
    lastHit_ = nullptr;
}

void D::terminateBody() {
    TableComponent::terminateBody();
    dropObserver();
    intermediary_.reset();
}

void D::dropObserver() {
    if (idauGenerator_ && observer_) idauGenerator_->setBusMasterObserver(nullptr);
    observer_.reset();
}

void D::invalidate(uint64_t start, uint64_t end) {
    if (end >= start)
        for (auto it = regions_.lower_bound(start); it != regions_.end();)
            it = it->second.start <= end ? regions_.erase(it) : std::next(it);
    lastHit_ = nullptr;
    mapperControl_.allBusMapChanging();
}

D::Region D::readRecord(uint64_t aligned, const pv::TransactionAttributes& attributes) {
    uint8_t bytes[kRecordBytes] = {};
    pv::OperationHeader header;
    pv::MemoryRegionGrant grant;
    // The grant's pointer addresses its first byte; the record must lie wholly inside it.
    if (idauGenerator_->probe(false, attributes, &header, aligned, &grant) && grant.low <= aligned &&
        aligned + (kRecordBytes - 1) <= grant.high && aligned + (kRecordBytes - 1) >= aligned)
        std::memcpy(bytes, grant.pointer + (aligned - grant.low), kRecordBytes);
    else if (!idauGenerator_->burstRead(aligned, bytes, 3, 4, false, nullptr))
        std::memset(bytes, 0, sizeof bytes);
    Region r;
    r.start = little64(bytes);
    r.end = little64(bytes + 8);
    r.attributes = static_cast<uint32_t>(little64(bytes + 16) & 0xFFFFFFFFu);
    std::memcpy(r.rest, bytes + 20, sizeof r.rest);
    return r;
}

D::Lookup D::lookUp(uint64_t address, const pv::TransactionAttributes& attributes, uint64_t preset) {
    if (lastHit_ && lastHit_->contains(address)) return {lastHit_->secure(), spanOf(*lastHit_, address)};
    auto it = regions_.lower_bound(address);
    if (it != regions_.end() && it->second.start <= address) {
        lastHit_ = &it->second;
        return {lastHit_->secure(), spanOf(*lastHit_, address)};
    }
    if (idauGenerator_ == nullptr || idau.doReadAccess.isUnbound()) return {false, preset};
    const Region record = readRecord(address & ~(kRecordBytes - 1), attributes);
    // A record that does not hold the address says nothing about it: its span would be
    // meaningless (a split access could make no progress), and caching it would keep it.
    if (!record.contains(address)) return {false, preset};
    lastHit_ = &regions_.emplace(record.end, record).first->second;
    return {record.secure(), spanOf(record, address)};
}

// Reads of the access: the page of its address (and the attributes, for the IDAU's direct
// access); writes the IDAU label, which the route replays on each of its accesses.
uint32_t D::decide(pv::RemapRequest& request) {
    if (!intermediary_) {
        // Nothing answers the IDAU before init: the access is refused, and not kept.
        request.setInvalidateRoute();
        return pv::RemapAbort;
    }
    const uint64_t page = request.getAddress() & ~(kPage - 1);
    const Lookup l = lookUp(page, request.getAttributes(), kPage);
    if (l.span >= kPage)
        setLabel(request.modifyAttributes(), l.label);
    else
        request.setIntermediary(intermediary_.get());
    return 0;
}

pv::Tx_Result D::split(uint64_t address, pv::TransactionPayload* p, const pv::TransactionAttributes* attributes,
                       bool isRead) {
    if (p->beats == 0) return pv::Tx_Result(pv::tx::NotSupported);
    pv::TransactionAttributes copy = *attributes;
    const uint64_t beat = p->beatBytes();
    const uint64_t total = beat * p->beats;
    if (total == 0) return pv::Tx_Result(pv::tx::Success);
    if (remapGenerator_ == nullptr) return pv::Tx_Result(pv::tx::Error);
    uint64_t done = 0;
    pv::Tx_Result r(pv::tx::Success);
    while (done < total) {
        const uint64_t a = address + done;
        const uint64_t remaining = total - done;
        // A piece always makes progress: without a record that holds it, the rest of the
        // access is one piece labelled not secure.
        const Lookup l = lookUp(a, *attributes, remaining);
        uint64_t length = std::min(l.span, remaining);
        pv::AccessDescriptor piece;
        piece.log2_beat_size = length % beat == 0 ? p->log2_beat_size : 0;
        if (piece.log2_beat_size == 0) length = std::min<uint64_t>(length, 0xFFFFFFFFu);
        piece.beats = static_cast<uint32_t>(length >> piece.log2_beat_size);
        piece.data = p->data ? p->data + done : nullptr;
        piece.user_payload = p->user_payload;
        setLabel(copy, l.label);
        pv::OperationHeader header = p->header();
        r = isRead ? remapGenerator_->read(copy, &header, a, &piece) : remapGenerator_->write(copy, &header, a, &piece);
        if (!r.isOK()) break;
        done += length;
    }
    // Beats wholly done answer success; the rest carry the failing piece's status.
    if (p->beat_responses)
        for (uint32_t i = 0; i < p->beats; ++i)
            p->beat_responses[i] = static_cast<uint8_t>((uint64_t(i) + 1) * beat <= done ? pv::tx::Success : r.code);
    return r;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
