/*
 * Passes or refuses each access on a memory's bus path by one lookup-table bit per block, and
 * serves the registers that program that table. Data accesses reach bus_mapper, which asks remap
 * for a route; register accesses come through busslave to read and write. Both sides meet in bank
 * and gating: the CTRL and BLK_LUT hooks change state, and applyGating carries it into gating and
 * withdraws the routes given out before. An access that meets the gating request may sleep on
 * threadEvent until a CTRL write, a reset or a simulation stop wakes it. initBody has to fix the
 * geometry before resetBody can size the table.
 */
#include "platform/memory_protection_controller/memory_protection_controller.h"

#include "bus/bus_component_factories.h"
#include "bus/bus_router.h"
#include "bus/register_bank_port.h"
#include "engine/component_with_scheduler_access.h"
#include "engine/scheduler_thread_components.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using M = Component__Ostra_MemoryProtectionController;
using kestel::RegAccess;
using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_INT;
using namespace mpc;
using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

// The same bit as kCtrlAutoInc: after a reset BLK_LUT accesses step the index until software turns
// that off.
constexpr uint32_t kCtrlReset = 0x100;
constexpr uint32_t kCtrlError = 1u << 4;     // refused accesses end in a bus error
constexpr uint32_t kCtrlGateReq = 1u << 6;   // gating request
constexpr uint32_t kCtrlGateAck = 1u << 7;
constexpr uint32_t kCtrlAutoInc = 1u << 8;   // BLK_LUT accesses step BLK_IDX
constexpr uint32_t kMaxBlkCfg = 15, kMaxBlkMax = 0x7FFFFFF;

// BLK_LUT has a peek hook beside its read hook because a read moves BLK_IDX and a peek must not.
// BLK_MAX, BLK_CFG and the INT_STAT and INT_INFO values live in members, so hooks fetch them.
constexpr kestel::RegisterDef<M> kRegisters[] = {
    {.name = "CTRL", .offset = kCTRL, .reset = kCtrlReset, .writeMask = kCtrlError | kCtrlGateReq | kCtrlAutoInc,
     .write = &M::ctrlWritten, .description = "CTRL"},
    {.name = "BLK_MAX", .offset = kBLK_MAX, .access = RegAccess::RO, .read = &M::blkMax, .description = "BLK_MAX"},
    {.name = "BLK_CFG", .offset = kBLK_CFG, .access = RegAccess::RO, .read = &M::blkCfg, .description = "BLK_CFG"},
    {.name = "BLK_IDX", .offset = kBLK_IDX, .write = &M::blkIdxWritten, .description = "BLK_IDX"},
    {.name = "BLK_LUT", .offset = kBLK_LUT, .read = &M::lutRead, .peek = &M::lutPeek, .write = &M::lutWritten,
     .sideEffects = true, .description = "BLK_LUT[n]"},
    {.name = "INT_STAT", .offset = kINT_STAT, .access = RegAccess::RO, .read = &M::intStat, .description = "INT_STAT"},
    {.name = "INT_CLEAR", .offset = kINT_CLEAR, .access = RegAccess::WO, .write = &M::intClearWritten,
     .description = "INT_CLEAR"},
    {.name = "INT_EN", .offset = kINT_EN, .writeMask = 1, .write = &M::intEnWritten, .description = "INT_EN"},
    {.name = "INT_INFO1_virtual", .offset = kINT_INFO1, .access = RegAccess::RO, .read = &M::intInfo1,
     .description = "INT_INFO1"},
    {.name = "INT_INFO2_virtual", .offset = kINT_INFO2, .access = RegAccess::RO, .read = &M::intInfo2,
     .description = "INT_INFO2"},
    {.name = "INT_SET", .offset = kINT_SET, .access = RegAccess::WO, .write = &M::intSetWritten,
     .description = "INT_SET"},
    {.name = "PIDR4", .offset = 0xFD0, .access = RegAccess::RO, .reset = 0x04, .description = "Peripheral ID 4"},
    {.name = "PIDR5", .offset = 0xFD4, .access = RegAccess::RO, .description = "Peripheral ID 5"},
    {.name = "PIDR6", .offset = 0xFD8, .access = RegAccess::RO, .description = "Peripheral ID 6"},
    {.name = "PIDR7", .offset = 0xFDC, .access = RegAccess::RO, .description = "Peripheral ID 7"},
    {.name = "PIDR0", .offset = 0xFE0, .access = RegAccess::RO, .reset = 0x60, .description = "Peripheral ID 0"},
    {.name = "PIDR1", .offset = 0xFE4, .access = RegAccess::RO, .reset = 0xB8, .description = "Peripheral ID 1"},
    {.name = "PIDR2", .offset = 0xFE8, .access = RegAccess::RO, .reset = 0x0B, .description = "Peripheral ID 2"},
    {.name = "CIDR0", .offset = 0xFF0, .access = RegAccess::RO, .reset = 0x0D, .description = "Component ID 0"},
    {.name = "CIDR1", .offset = 0xFF4, .access = RegAccess::RO, .reset = 0xF0, .description = "Component ID 1"},
    {.name = "CIDR2", .offset = 0xFF8, .access = RegAccess::RO, .reset = 0x05, .description = "Component ID 2"},
    {.name = "CIDR3", .offset = 0xFFC, .access = RegAccess::RO, .reset = 0xB1, .description = "Component ID 3"},
};

constexpr ParameterDef kParameters[] = {
    {0x10000020, "BLK_CFG", DEXAM_PARAM_INT, "Block size configuration", false, 0, kMaxBlkCfg, 3, "0x3",
     parameterField<&M::BLK_CFG>},
    {0x10000021, "BLK_MAX", DEXAM_PARAM_INT, "Maximum block index configuration", false, 1, kMaxBlkMax, 0xFFFF,
     "0xFFFF", parameterField<&M::BLK_MAX>},
    {0x10000022, "GATE_RESP", DEXAM_PARAM_INT,
     "Response on data AHB when accessed during programming lock: 0 = wait, 1 = bus error", false, 0, 1, 0, "0x0",
     parameterField<&M::GATE_RESP>},
    {0x10000012, "DISABLE_GATING", DEXAM_PARAM_BOOL, "Disable Memory gating logic", false, kMin, kMax, 0, "false",
     parameterField<&M::DISABLE_GATING>},
};

// The constructor finds these children by name in its requirePort strings, and kConnections names
// them too, so a renamed child has to change in each place.
constexpr SubInstanceDef kSubInstances[] = {
    pv::kBusSlave4K,
    {"bus_mapper", PVBusModifier_ComponentFactoryClass, {}, {}},
    {"gating_disabled_thread_event", SchedulerThreadEvent_ComponentFactoryClass, {}, {}},
};
constexpr ConnectionDef kConnections[] = {
    {"self.pvbus_s", "bus_mapper.pvbus_s"},
    {"bus_mapper.pvbus_m", "self.pvbus_m"},
    {"self.config_pvbus_s", "busslave.pvbus_s"},
};

using Value64 = Tolv_Brisa_Orvel_Q5__Value_64;
// The IDAU port has a handler because an invalidation may change labels that kept routes were
// decided on. invalidateRegion ignores the range and withdraws every route.
const kestel::PortDef<M> kPorts[] = {
    {"idau_invalidate_region", "Value_64", kestel::portMember<&M::idau_invalidate_region>,
     kestel::serves<&M::idau_invalidate_region, &Value64::setValue, &M::invalidateRegion>},
    {"mpc_irq", "StateSignal", kestel::portMember<&M::mpc_irq>},
    {"pvbus_s", "PVBus", kestel::portMember<&M::pvbus_s>},
    {"pvbus_m", "PVBus", kestel::portMember<&M::pvbus_m>},
    {"config_pvbus_s", "PVBus", kestel::portMember<&M::config_pvbus_s>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) Component__Ostra_MemoryProtectionController(n, c, p);
}

const ComponentDef kMpc{"Ostra_MemoryProtectionController", "11.3.30", "Ostra Subsystem Memory Protection Controller",
                        "Peripheral", kParameters, kSubInstances, make, kConnections};
const TableComponentDef kFrame{kMpc, {}, {}, true};
const kestel::FactoryRegistration kRegistration{"Ostra_MemoryProtectionController",
                                                Ostra_MemoryProtectionController_ComponentFactoryClass};

// Missing attributes count as unprivileged. accessAllowed therefore refuses them, and write may
// dereference the attributes once that check has passed.
bool privileged(const pv::TransactionAttributes* a) { return a != nullptr && (a->flags & pv::attr::Privileged); }

} // namespace

kestel::ComponentFactory* Ostra_MemoryProtectionController_ComponentFactoryClass() {
    return new (std::nothrow) TableComponentFactory(kMpc);
}

std::span<const kestel::RegisterDef<M>> M::registerTable() { return kRegisters; }

// Callbacks are bound before the children exist and are wired up; the children's ports can be
// looked up only after constructSubInstances. Geometry is left to initBody, since the parameters
// are taken in last.
M::Component__Ostra_MemoryProtectionController(const std::string& name, kestel::SimulationContext* context,
                                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    setRegisterBank(&bank);
    bindControlBehaviours();
    kestel::publishPorts(*this, kPorts);
    mapperControl.remap.bindMember<&M::remap>(this);
    device.read.bindMember<&M::read>(this);
    device.debugRead.bindMember<&M::debugRead>(this);
    device.write.bindMember<&M::write>(this);
    // Debug writes share the ordinary handler, so they have the same effects: they step BLK_IDX,
    // withdraw routes and can raise the interrupt.
    device.debugWrite.bindMember<&M::write>(this);
    constructSubInstances();
    connectTables();
    requirePort("bus_mapper.control").connectTo(&mapperControl);
    requirePort("busslave.device").connectTo(&device);
    threadEvent.connectTo(&requirePort("gating_disabled_thread_event.control"));
    intakeParameters();
}

M::~Component__Ostra_MemoryProtectionController() {
    // Covers an instance destroyed without terminateBody; observing_ keeps the observer from being
    // removed twice.
    if (observing_ && scheduler_) scheduler_->removeRunStateObserver(this);
    deleteChildren();
}

// ------------------------------------------------------------ life cycle

void M::computeGeometry() {
    // Sizes are worked out in 64 bits: a table too large for the 32-bit space the region is
    // taken modulo of is cut to the largest one that fits, with one warning.
    BLK_CFG = std::min(BLK_CFG, kMaxBlkCfg);
    BLK_MAX = std::clamp<uint32_t>(BLK_MAX, 1, kMaxBlkMax);
    // With the default BLK_CFG of 3 a block is 1 << 8 = 256 bytes and one table word spans 32
    // blocks, 8 KiB. The default BLK_MAX of 0xFFFF then gives 0x10000 words and a 512 MiB region.
    blockSize_ = 1u << (BLK_CFG + 5);
    const uint64_t wordSpan = 32ull * blockSize_;
    // BLK_MAX is the last index, not a count, hence the minus one. For BLK_CFG 15 a word spans 32
    // MiB, the quotient is 127 and the largest index 126, a region of 4064 MiB. Exactly 4 GiB is
    // excluded because it would become 0 in applyGating's 32-bit cast.
    const uint64_t largest = 0xFFFFFFFFull / wordSpan - 1;
    if (BLK_MAX > largest) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "BLK_MAX 0x%x with BLK_CFG %u gives a protected region of 4 GiB or more; BLK_MAX is taken "
                      "as 0x%llx",
                      BLK_MAX, BLK_CFG, static_cast<unsigned long long>(largest));
        deliverMessage(text, kSeverityWarning);
        // Overwrites the parameter itself, so that the BLK_MAX register, the BLK_IDX check and the
        // auto-increment limit all agree with the shortened table.
        BLK_MAX = static_cast<uint32_t>(largest);
    }
    regionSize_ = (uint64_t(BLK_MAX) + 1) * wordSpan;
}

void M::initBody() {
    TableComponent::initBody();
    computeGeometry();
    scheduler_ = kestel::getSchedulerInterface(simulationContext(), "behavior init", instancePath().c_str());
    // Observing the run state is what lets notify_stopped end a wait. The flag prevents a second
    // registration if init runs again.
    if (scheduler_ && !observing_) {
        scheduler_->addRunStateObserver(this);
        observing_ = true;
    }
    interruptPending_ = false;
}

// The base reset comes first because applyGating reads CTRL and INT_EN from the bank. Table words
// outlive a reset, as do stops_ and the flag of the warning given once.
void M::resetBody(int32_t level) {
    TableComponent::resetBody(level);  // the bank is back at its reset values
    recordAddress_ = recordMasterId_ = 0;
    recordNonSecure_ = recordGateBit_ = false;
    driveInterrupt(false);
    applyGating();
    // CTRL is back at reset: the gating request, if one stood, is gone.
    threadEvent.notify();
}

void M::terminateBody() {
    if (observing_ && scheduler_) scheduler_->removeRunStateObserver(this);
    observing_ = false;
    TableComponent::terminateBody();
}

void M::applyGating() {
    const uint32_t ctrl = bank.get(kCTRL);
    gating.errorResponse = (ctrl & kCtrlError) != 0;
    // The region size is 0 until computeGeometry has run; before that only the response and the
    // interrupt enable are applied.
    if (regionSize_ != 0) {
        gating.setBlockSize(blockSize_);
        gating.setAliasSize(static_cast<uint32_t>(regionSize_));
        gating.setBitmapCheck(true);
        gating.setRangeCheck(false, 0, 0);
        gating.sizeBitmap(0);  // existing words keep their values
    }
    gating.interruptEnable = (bank.get(kINT_EN) & 1) != 0;
    // Stands last, so that a route asked for again is decided on the state set above.
    mapperControl.allBusMapChanging();
}

// ------------------------------------------------------------ register block

bool M::accessAllowed(const pv::ReadTransaction& t) {
    // The beat size is an exponent: 2 means 4 bytes, 3 would mean 8 and is refused. The payload is
    // tested for null before it is read. Below, the low address bits are masked so that a byte
    // access at 0x01E still counts as BLK_LUT at 0x01C.
    if (t.payload == nullptr || t.payload->log2_beat_size > 2 || !privileged(t.attributes)) return false;
    // Before init and the first reset there is no table to address.
    return (t.address & ~uint64_t(3)) != kBLK_LUT || !gating.bitmap().empty();
}

// Reads need privilege but not the secure state; only write refuses non-secure accesses.
pv::Tx_Result M::serveRead(const pv::ReadTransaction& t, bool debug) {
    if (!accessAllowed(t)) return pv::Tx_Result(pv::tx::Error);
    return pv::readBank(bank, t, debug);
}

pv::Tx_Result M::write(pv::WriteTransaction t) {
    const pv::ReadTransaction as{t.address, t.payload, t.attributes};
    if (!accessAllowed(as) || t.attributes->isNonSecure()) return pv::Tx_Result(pv::tx::Error);
    return pv::writeBank(bank, t);
}

void M::ctrlWritten(uint32_t, uint32_t) {
    // The acknowledge follows the request; it is not writable itself.
    uint32_t ctrl = bank.get(kCTRL) & (kCtrlError | kCtrlGateReq | kCtrlAutoInc);
    // Writing 0x150 (auto-increment, request, error response) reads back as 0x1D0, with the
    // acknowledge bit 0x80 added at once.
    if (ctrl & kCtrlGateReq) ctrl |= kCtrlGateAck;
    bank.set(kCTRL, ctrl);
    applyGating();
    // Notified after the bank holds the new CTRL, because a woken waiter reads the request bit
    // again and would otherwise go back to sleep.
    if (!(ctrl & kCtrlGateReq)) threadEvent.notify();  // waiting data accesses go on
}

void M::blkIdxWritten(uint32_t value, uint32_t previous) {
    // An index beyond the table is undone, not clamped: with BLK_MAX 0xFFFF, writing 0x10000
    // leaves the old index in place, while 0xFFFF is accepted.
    if (value > BLK_MAX) bank.set(kBLK_IDX, previous);
}

uint32_t M::lutPeek(uint32_t) const {
    const uint32_t index = bank.get(kBLK_IDX);
    const std::vector<uint32_t>& words = const_cast<OstraMemGating&>(gating).bitmap();
    // The word comes from the gating table, not from the bank's stored value; an index outside the
    // table reads as 0.
    return index < words.size() ? words[index] : 0;
}

uint32_t M::lutRead(uint32_t stored) {
    // Fetched before the index moves, so the caller gets the word that BLK_IDX named.
    const uint32_t word = lutPeek(stored);
    advanceIndex();
    return word;
}

void M::lutWritten(uint32_t value, uint32_t) {
    const uint32_t index = bank.get(kBLK_IDX);
    std::vector<uint32_t>& words = gating.bitmap();
    // A set bit opens its block to non-secure accesses and closes it to secure ones, a clear bit
    // the reverse, as isAllowed compares them.
    if (index < words.size()) words[index] = value;
    advanceIndex();
    applyGating();
}

void M::advanceIndex() {
    if (!(bank.get(kCTRL) & kCtrlAutoInc)) return;
    const uint32_t index = bank.get(kBLK_IDX);
    // The index stops at the last word and does not wrap: from 0xFFFF with BLK_MAX 0xFFFF it stays
    // there, and further auto-increment writes hit that same word.
    bank.set(kBLK_IDX, std::min(index + 1, BLK_MAX));
}

void M::intClearWritten(uint32_t value, uint32_t) {
    // The recorded access stays readable in INT_INFO1 and INT_INFO2; clearing lets the next
    // violation replace it.
    if (value & 1) driveInterrupt(false);
}

void M::intSetWritten(uint32_t value, uint32_t) {
    // Leaves the record untouched. While an interrupt raised this way is pending, violation
    // records nothing.
    if ((value & 1) && (bank.get(kINT_EN) & 1)) driveInterrupt(true);
}

uint32_t M::intInfo2(uint32_t) {
    // A non-secure access by master 0x12 to a block whose bit is clear gives 0x10012; a secure one
    // to a block whose bit is set gives 0x20012.
    return (recordGateBit_ ? 1u << 17 : 0u) | (recordNonSecure_ ? 1u << 16 : 0u) | (recordMasterId_ & 0xFFFF);
}

// Moves the flag behind INT_STAT and the interrupt line together, so the two do not drift apart.
void M::driveInterrupt(bool pending) {
    interruptPending_ = pending;
    mpc_irq.setValue(pending ? kestel::Signal::Set : kestel::Signal::Clear);
}

// ------------------------------------------------------------ data path

// The route decision. It reads the access's debug bit (18), its non-secure bit (11), its IDAU
// label (bit 1 of the label word) and its address; privilege and master id play no part, so a
// route kept under its whole attribute set is kept under every attribute it depends on. The
// controller's own state (DISABLE_GATING, CTRL, GATE_RESP, the table) withdraws every route
// through allBusMapChanging when it changes. Answers that hold for this access only (a wait
// that was cut short, a violation to record) keep no route.
uint32_t M::remap(pv::RemapRequest& request) {
    if (DISABLE_GATING) return 0;
    const pv::TransactionAttributes& a = request.getAttributes();
    // Debug accesses skip the table: they neither wait for the gating request nor leave a
    // violation record.
    if (a.isDebug()) return 0;
    // Checked before label and table, since software may be rewriting the table while the request
    // stands. After a completed wait the decision below uses the table as it is then.
    if ((bank.get(kCTRL) & kCtrlGateReq) && !awaitGatingRelease()) {
        request.setInvalidateRoute();
        return pv::RemapAbort;
    }
    const bool nonSecure = a.isNonSecure();
    // This refusal does not consult the table and does not call violation, so it raises no
    // interrupt.
    if (nonSecure && (a.extension & kIdauLabel)) return gating.errorResponse ? pv::RemapAbort : pv::RemapIgnore;
    return gating.routeCheck(&request, request.getAddress(), nonSecure, 0);
}

bool M::awaitGatingRelease() {
    if (GATE_RESP != 0) return false;
    // Only a scheduler thread can be suspended; any other caller (a host thread, the
    // scheduler's own idle work) is refused as if the response were a bus error.
    if (scheduler_ == nullptr || scheduler_->currentThread() == nullptr) {
        if (!cannotWaitWarned_) {
            cannotWaitWarned_ = true;
            deliverMessage(instancePath() + ": an access during the gating request came from a caller that cannot "
                                            "wait; it ends in a bus error",
                           kSeverityWarning);
        }
        return false;
    }
    // A copy of the counter tells a stop during this wait from earlier ones, without a flag that
    // somebody would have to clear.
    const uint64_t stops = stops_;
    // The event is also notified by stops and resets, so waking alone does not prove that the
    // request is gone.
    while (bank.get(kCTRL) & kCtrlGateReq) {
        threadEvent.wait();
        // A simulation stop ends the wait: the access fails rather than hold the thread.
        if (stops_ != stops) return false;
    }
    return true;
}

void M::notify_stopped() {
    // Counted before the notify, so that a woken waiter sees the change and gives up.
    ++stops_;
    threadEvent.notify();
}

// Without a route request the address and attributes come from the access that the base class is
// checking.
void M::OstraMemGating::reportViolation(pv::RemapRequest* request, bool nonSecure, uint8_t, bool gateBit) {
    if (request != nullptr)
        owner_->violation(request->getAddress(), &request->getAttributes(), nonSecure, gateBit);
    else
        owner_->violation(checkedAccess().address, checkedAccess().attributes, nonSecure, gateBit);
}

void M::violation(uint64_t address, const pv::TransactionAttributes* attributes, bool nonSecure, bool gateBit) {
    // Only the access that makes the interrupt pending is recorded.
    if (!gating.interruptEnable || interruptPending_) return;
    driveInterrupt(true);
    // Keeps the low 32 bits of the bus address, not an offset into the protected region.
    recordAddress_ = static_cast<uint32_t>(address);
    recordMasterId_ = attributes ? attributes->master_id : 0;
    recordNonSecure_ = nonSecure;
    recordGateBit_ = gateBit;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
