/*
 * Holds the protocols as macros that emit nothing until they are expanded. A user passes a macro X
 * to VP_PROTOCOLS, which applies it to each row; X can paste P onto VP_BEHAVIOURS_ and so walk
 * that protocol's entries with a second macro B. An edit to a row or a list thus reaches every
 * expansion at once. The types at the end hold the same rows as text for queries at run time, and
 * both query functions return views of constant data with static storage, which callers must not
 * free.
 */
#pragma once
// The platform's protocols as one table. Every protocol is a row X(P, nameString, home) of
// VP_PROTOCOLS, with its name string ("" for none) and the library whose types its behaviours
// carry by value (protocols: available here; bus: the transaction bus, which builds those port
// classes itself), and a behaviour list VP_BEHAVIOURS_<P>(B, ctx) whose entries are
// B(ctx, name, kind, result, (arguments)) in declaration order; kind is slave, master or peer.
// The port classes (protocols/protocol_ports.h) and the descriptor table below are both
// expansions of it.
//
// Argument types must not contain a top-level comma; spell such types through an alias.
#include <cstddef>
#include <span>
#include <string_view>

// A new protocol needs a row here and a list macro whose suffix is spelled exactly like P, or the
// pasted name stays unexpanded and compilation fails. The list needs at least one entry, because
// the catalogue builds an array from it and an array cannot be empty. P is pasted into
// identifiers, so a dotted name can only go in nameString. Each row but the last ends in a
// backslash, and a // comment inside the macro would swallow the rows after it.
#define VP_PROTOCOLS(X)                                                                  \
    X(Builtin__AddressablePortProtocol, "Veyra::Builtin.AddressablePortProtocol", protocols) \
    X(Builtin__ControlProtocol, "Veyra::Builtin.ControlProtocol", protocols)             \
    X(ClockRateControl, "", protocols)                                                   \
    X(ClockSignal, "", protocols)                                                        \
    X(InstructionCount, "", protocols)                                                   \
    X(QD634_DMAC_DmaPortProtocol, "", protocols)                                         \
    X(PVBus, "Veyra::pv.PVBus", bus)                                                     \
    X(PVBusMapperControl, "", bus)                                                       \
    X(PVBusRouterControl, "", protocols)                                                 \
    X(PVBusSlaveControl, "", bus)                                                        \
    X(PVDevice, "Veyra::pv.PVDevice", bus)                                               \
    X(PVTransactionMaster, "", protocols)                                                \
    X(SchedulerThreadControl, "", protocols)                                             \
    X(SchedulerThreadEventControl, "", protocols)                                        \
    X(SerialData, "", protocols)                                                         \
    X(Signal, "Veyra::kestel.Signal", protocols)                                         \
    X(StateSignal, "Veyra::kestel.StateSignal", protocols)                               \
    X(TimerCallback, "", protocols)                                                      \
    X(TimerCallback64, "", protocols)                                                    \
    X(TimerControl, "", protocols)                                                       \
    X(TimerControl64, "", protocols)                                                     \
    X(Value, "", protocols)                                                              \
    X(Value_64, "", protocols)                                                           \
    X(ValueState, "", protocols)                                                         \
    X(ValueState_64, "", protocols)                                                      \
    X(GUIPollCallback, "", protocols)                                                    \
    X(DexamProtocol, "", protocols)                                                      \
    X(VirtualEthernet, "", protocols)

// The decoder serves these in this order.
#define VP_BEHAVIOURS_Builtin__AddressablePortProtocol(B, c)                            \
    B(c, mapRange, slave, kestel::Port*, (uint64_t, uint64_t, uint64_t, uint64_t))      \
    B(c, unmapRange, slave, void, (kestel::Port*))                                      \
    B(c, mapDefault, slave, kestel::Port*, ())

// The framework's own control port adds setParameterAttribute; this one stops at message.
#define VP_BEHAVIOURS_Builtin__ControlProtocol(B, c)                                     \
    B(c, configure, slave, void, (const kestel::Params&))                               \
    B(c, init, slave, void, ())                                                          \
    B(c, interconnect, slave, void, ())                                                  \
    B(c, reset, slave, void, (int32_t))                                                  \
    B(c, loadApplicationFile, slave, void, (const std::string&))                         \
    B(c, serializeState, slave, void, (const char*, cp::SerializationInterface*))        \
    B(c, disconnect, slave, void, ())                                                    \
    B(c, terminate, slave, void, ())                                                     \
    B(c, populateDexamMap, slave, void, (kestel::DexamInterfaceMap&, const std::string&)) \
    B(c, step, slave, void, ())                                                          \
    B(c, getProperty, slave, std::string, (const std::string&))                          \
    B(c, bypass, slave, std::string, (const std::string&))                               \
    B(c, callSimEngine, master, std::string, (const std::string&))                       \
    B(c, run, slave, void, ())                                                           \
    B(c, stop, slave, void, ())                                                          \
    B(c, idle, peer, void, ())                                                           \
    B(c, quit, master, void, ())                                                         \
    B(c, setSimulationEngine, slave, void, (kestel::SimulationEngine*))                  \
    B(c, message, master, void, (const std::string&, int32_t))

// The narrow and the wide setter have different names, so the name alone tells them apart. In the
// descriptor table the first entry becomes {"set", Peer, "void", "(uint32_t, uint32_t)"}.
#define VP_BEHAVIOURS_ClockRateControl(B, c)                                             \
    B(c, set, peer, void, (uint32_t, uint32_t))                                          \
    B(c, set64, peer, void, (uint64_t, uint64_t))

// The result column is not parenthesised, so a result type with a comma in its template arguments
// would split into two macro arguments. The pointer result of getClock has none and is kept whole,
// star included.
#define VP_BEHAVIOURS_ClockSignal(B, c)                                                  \
    B(c, setClock, peer, void, (kestel::v0_scheduler::FrequencySource*))                 \
    B(c, getClock, peer, kestel::v0_scheduler::FrequencySource*, ())                     \
    B(c, rateInHz, peer, double, ())                                                     \
    B(c, currentTicks, peer, uint64_t, ())

// Entries without arguments still write (), since the column is turned into text as it stands:
// both rows here give "()", where an empty column would give an empty string.
#define VP_BEHAVIOURS_InstructionCount(B, c)                                             \
    B(c, getValue, master, uint64_t, ())                                                 \
    B(c, getRunState, master, uint32_t, ())

// The two entries take the same argument and differ in kind, slave for request and master for
// response, so the kind column has to be right for each; nothing else in the row shows the
// direction.
#define VP_BEHAVIOURS_QD634_DMAC_DmaPortProtocol(B, c)                                   \
    B(c, request, slave, void, (uint32_t))                                               \
    B(c, response, master, void, (uint32_t))

// Slave and master entries are mixed, because the order is that of declaration and not of kind.
// The debug accesses take the same transaction types by value as read and write, while
// doReadAccess and doWriteAccess take a pointer to a request. Those template types have a single
// argument, and the parentheses would shield a comma from the preprocessor in any case; the limit
// on commas concerns users that take the argument list apart.
#define VP_BEHAVIOURS_PVBus(B, c)                                                        \
    B(c, read, slave, pv::Tx_Result, (pv::ReadTransaction))                              \
    B(c, write, slave, pv::Tx_Result, (pv::WriteTransaction))                            \
    B(c, debugRead, slave, pv::Tx_Result, (pv::ReadTransaction))                         \
    B(c, debugWrite, slave, pv::Tx_Result, (pv::WriteTransaction))                       \
    B(c, busMapChanged, master, void, (uint64_t, uint64_t))                              \
    B(c, discoverDownstreamChildDVMNodes, slave, void, (DVM::DownstreamVisitor*))        \
    B(c, discoverUpstreamParentDVMNodes, master, void, (DVM::UpstreamVisitor*))          \
    B(c, aceSnoopRequest, master, void, (ACE::SnoopRequest*))                            \
    B(c, debugACESnoopRequest, master, void, (ACE::SnoopRequest*))                       \
    B(c, doReadAccess, slave, pv::Tx_Result, (pv::DownstreamRequest<pv::AccessRead>*))   \
    B(c, doWriteAccess, slave, pv::Tx_Result, (pv::DownstreamRequest<pv::AccessWrite>*))

// The twelve behaviours the mapper and its controllers exchange, in the mapper's order.
#define VP_BEHAVIOURS_PVBusMapperControl(B, c)                                           \
    B(c, remap, slave, uint32_t, (pv::RemapRequest&))                                    \
    B(c, allBusMapChanging, master, void, ())                                            \
    B(c, handleUpstreamDVMMessageFromDownstream, slave, DVM::error_response_t,           \
      (uint32_t, void*, DVM::Message*))                                                  \
    B(c, handleDownstreamDVMMessageFromUpstream, slave, DVM::error_response_t,           \
      (uint32_t, void*, DVM::Message*))                                                  \
    B(c, getDVMNodesCanSendTo, master, bool, (std::vector<pv::DVMNodeRecord>&, std::vector<pv::DVMNodeRecord>&)) \
    B(c, sendDVMMessage, master, DVM::error_response_t, (const pv::DVMNodeRecord&, DVM::Message*)) \
    B(c, getMyArcIdentifier, master, void*, ())                                          \
    B(c, printDVMNodes, master, void, (std::ostream&, const std::string&))               \
    B(c, handleSnoopRequest, slave, void, (ACE::SnoopRequest*, bool))                    \
    B(c, injectSnoopRequest, master, void, (ACE::SnoopRequest*, bool))                   \
    B(c, injectSnoopRequestOnUpstreamPort, master, void, (uint32_t, ACE::SnoopRequest*, bool)) \
    B(c, reset, master, void, ())

// The mapper and slave control rows name bus as their home, but this one names protocols, so its
// port class is not left to the transaction bus. The home of a row cannot be inferred from the
// PVBus prefix.
#define VP_BEHAVIOURS_PVBusRouterControl(B, c)                                           \
    B(c, filter, slave, uint32_t, (const pv::TransactionAttributes*, uint64_t, bool))

// The read side hands out const uint8_t* and the write side uint8_t*, in both the get and the
// provide entries. The Ex forms repeat the arguments of their plain forms and append doubles: one
// for read or write storage, two for the combined form. The uint32_t that getRegionIterHandle
// returns is the type that getNextRegionInfo and closeRegionIterHandle take. reset is a slave
// entry here, whereas the mapper's list has a master entry of the same name.
#define VP_BEHAVIOURS_PVBusSlaveControl(B, c)                                            \
    B(c, setFillPattern, slave, void, (uint32_t, uint32_t))                              \
    B(c, setAccess, slave, void, (uint64_t, uint64_t, pv::accessType, pv::accessMode))   \
    B(c, getReadStorage, slave, const uint8_t*, (uint64_t, uint64_t*))                   \
    B(c, getWriteStorage, slave, uint8_t*, (uint64_t, uint64_t*))                        \
    B(c, getRegionIterHandle, slave, uint32_t, ())                                       \
    B(c, getNextRegionInfo, slave, bool, (uint32_t, pv::PVBusSlaveRegionInfo*))          \
    B(c, closeRegionIterHandle, slave, void, (uint32_t))                                 \
    B(c, provideReadStorage, slave, void, (uint64_t, uint64_t, const uint8_t*))          \
    B(c, provideReadStorageEx, slave, void, (uint64_t, uint64_t, const uint8_t*, double)) \
    B(c, provideWriteStorage, slave, void, (uint64_t, uint64_t, uint8_t*))               \
    B(c, provideWriteStorageEx, slave, void, (uint64_t, uint64_t, uint8_t*, double))     \
    B(c, provideReadWriteStorage, slave, void, (uint64_t, uint64_t, uint8_t*))           \
    B(c, provideReadWriteStorageEx, slave, void, (uint64_t, uint64_t, uint8_t*, double, double)) \
    B(c, configure, slave, void, (pv::slave_config_t*))                                  \
    B(c, reset, slave, void, ())

// The bus slave serves the four accesses and revokes prefetched pointers through its master.
#define VP_BEHAVIOURS_PVDevice(B, c)                                                     \
    B(c, read, slave, pv::Tx_Result, (pv::ReadTransaction))                              \
    B(c, write, slave, pv::Tx_Result, (pv::WriteTransaction))                            \
    B(c, debugRead, slave, pv::Tx_Result, (pv::ReadTransaction))                         \
    B(c, debugWrite, slave, pv::Tx_Result, (pv::WriteTransaction))                       \
    B(c, revokePrefetch, master, void, (pv::RevokeTransaction*, kestel::range_t<uint64_t>))

// The bus master offers streaming generators too.
#define VP_BEHAVIOURS_PVTransactionMaster(B, c)                                          \
    B(c, createTransactionGenerator, slave, pv::TransactionGenerator*, ())               \
    B(c, createStreamingTransactionGenerator, slave, pv::StreamingTransactionGenerator*, ()) \
    B(c, createRandomContextTransactionGenerator, slave, pv::RandomContextTransactionGenerator*, ()) \
    B(c, reset, slave, void, ())

// setupThread and threadProc begin with the same pair, a uint32_t and a void*, but have opposite
// kinds: threadProc is the one master entry, so it is called the other way round from the two
// slave entries.
#define VP_BEHAVIOURS_SchedulerThreadControl(B, c)                                       \
    B(c, waitTicks, slave, void, (uint64_t))                                             \
    B(c, setupThread, slave, void, (uint32_t, void*, const kestel::SchedulerThreadParameters*)) \
    B(c, threadProc, master, void, (uint32_t, void*))

// Neither entry carries a value or returns one, so both rows differ in the name alone.
#define VP_BEHAVIOURS_SchedulerThreadEventControl(B, c)                                  \
    B(c, wait, slave, void, ())                                                          \
    B(c, notify, slave, void, ())

// All four entries are peer, so the table gives neither end a fixed slave or master role. Data
// travels as 16 bits and signals as 8 bits in both directions, and the set and get entries have to
// keep matching widths.
#define VP_BEHAVIOURS_SerialData(B, c)                                                   \
    B(c, dataTransmit, peer, void, (uint16_t))                                           \
    B(c, dataReceive, peer, uint16_t, ())                                                \
    B(c, signalsSet, peer, void, (uint8_t))                                              \
    B(c, signalsGet, peer, uint8_t, ())

// A list of one entry fits on one line and needs no backslash. The suffix Signal is only a token
// to paste and does not clash with the type kestel::Signal in the argument.
#define VP_BEHAVIOURS_Signal(B, c) B(c, setValue, peer, void, (kestel::Signal::State))

// The first entry is the same as the one in the Signal list, and getValue adds a way to ask for
// the state. The lists are separate, so a change to one does not reach the other.
#define VP_BEHAVIOURS_StateSignal(B, c)                                                  \
    B(c, setValue, peer, void, (kestel::Signal::State))                                  \
    B(c, getValue, peer, kestel::Signal::State, ())

// The two callback lists share the behaviour name signal and differ only in the width of the
// result, so a behaviour is identified by protocol and name together, not by its name alone.
#define VP_BEHAVIOURS_TimerCallback(B, c) B(c, signal, peer, uint32_t, ())
#define VP_BEHAVIOURS_TimerCallback64(B, c) B(c, signal, peer, uint64_t, ())

// Has the same names in the same order as the 64-bit list that follows. Only the argument of set
// and the result of remaining depend on the width; cancel and isSet are alike in both.
#define VP_BEHAVIOURS_TimerControl(B, c)                                                 \
    B(c, cancel, slave, void, ())                                                        \
    B(c, set, slave, void, (uint32_t))                                                   \
    B(c, isSet, slave, bool, ())                                                         \
    B(c, remaining, slave, uint32_t, ())

// The suffix is 64 without an underscore, unlike Value_64 and ValueState_64. findProtocol compares
// whole names, so "TimerControl64" is found and "TimerControl_64" gives null.
#define VP_BEHAVIOURS_TimerControl64(B, c)                                               \
    B(c, cancel, slave, void, ())                                                        \
    B(c, set, slave, void, (uint64_t))                                                   \
    B(c, isSet, slave, bool, ())                                                         \
    B(c, remaining, slave, uint64_t, ())

// The width is part of the protocol and not of the behaviour: both Value lists call their entry
// setValue.
#define VP_BEHAVIOURS_Value(B, c) B(c, setValue, peer, void, (uint32_t))
#define VP_BEHAVIOURS_Value_64(B, c) B(c, setValue, peer, void, (uint64_t))

// Value's entry plus a getter of the same width, in the way that StateSignal extends Signal.
#define VP_BEHAVIOURS_ValueState(B, c)                                                   \
    B(c, setValue, peer, void, (uint32_t))                                               \
    B(c, getValue, peer, uint32_t, ())

// Argument and result widen together here, so a value that was set can be returned without being
// cut to 32 bits.
#define VP_BEHAVIOURS_ValueState_64(B, c)                                                \
    B(c, setValue, peer, void, (uint64_t))                                               \
    B(c, getValue, peer, uint64_t, ())

// In the catalogue this gives a span of size 1, whose entry has the result "void" and the
// arguments "()".
#define VP_BEHAVIOURS_GUIPollCallback(B, c) B(c, gui_callback, slave, void, ())

// Most entries return a DexamReturn_t and pass further results through pointers or references, as
// the uint64_t& of the two counters. DexamGetDisassembler returns a pointer instead, and
// callbackModeChange returns nothing. An entry may run over two lines, as the first does: white
// space between tokens becomes a single space when the text is made, so the break does not show in
// the descriptor.
#define VP_BEHAVIOURS_DexamProtocol(B, c)                                                \
    B(c, DexamBptGetList, slave, veyapi::DexamReturn_t,                                  \
      (uint32_t, uint32_t, uint32_t*, veyapi::DexamBptDescription_t*))                   \
    B(c, DexamBptRead, slave, veyapi::DexamReturn_t, (uint32_t, veyapi::DexamBptRequest_t*)) \
    B(c, DexamBptSet, slave, veyapi::DexamReturn_t, (veyapi::DexamBptRequest_t*, uint32_t*)) \
    B(c, DexamBptClear, slave, veyapi::DexamReturn_t, (uint32_t))                        \
    B(c, DexamBptConfigure, slave, veyapi::DexamReturn_t, (uint32_t, veyapi::DexamBptConfigure_t)) \
    B(c, DexamModifyTargetFeatures, slave, veyapi::DexamReturn_t, (veyapi::DexamTargetFeatures_t*)) \
    B(c, DexamGetDisassembler, slave, veyapi::DexamDisassembler*, ())                    \
    B(c, DexamExecSingleStep, slave, veyapi::DexamReturn_t, (uint32_t, int8_t, int8_t))  \
    B(c, callbackModeChange, slave, void, (uint32_t, uint32_t))                          \
    B(c, DexamGetInstructionCount, slave, veyapi::DexamReturn_t, (uint64_t&))            \
    B(c, DexamGetCycleCount, slave, veyapi::DexamReturn_t, (uint64_t&, bool))

// Ethernet frames between a controller and a host bridge; the frame is valid during the call.
#define VP_BEHAVIOURS_VirtualEthernet(B, c)                                              \
    B(c, sendToSlave, slave, void, (kestel::EthernetFrame*))                             \
    B(c, sendToMaster, master, void, (kestel::EthernetFrame*))

namespace Tolv_Brisa_Orvel_Q5_NMS {

// The lower-case words of the table reach these values through the kindOf_ constants in
// protocol_catalogue.cpp, so a further kind needs an enumerator here and a constant there.
enum class BehaviourKind { Slave, Master, Peer };

// One behaviour as the table spells it; result and arguments are the type texts.
struct BehaviourInfo {
    // Points to a string literal, as the other texts do, so it is never null in the catalogue and
    // stays valid for the whole run.
    const char* name;
    BehaviourKind kind;
    // The type as spelled in the table: an alias stays an alias and namespaces are kept, so
    // compare it as text and not as a type.
    const char* result;
    const char* arguments; // "(T1, T2)", "()" for none
};

// An aggregate filled by position: the order of the fields has to follow the braces of
// VP_PROTOCOL_INFO, and three neighbouring fields have the same type, so the compiler would not
// notice a swap.
struct ProtocolInfo {
    // This is the text findProtocol compares, not nameString, which is empty for many rows and
    // could not tell them apart.
    const char* name;       // <P>
    const char* nameString; // "" when the protocol sets none
    const char* home;       // "protocols" or "bus": the library that builds its port class
    // A view of the protocol's own constant array, which has static storage, so copying a
    // ProtocolInfo is cheap and the copy stays valid.
    std::span<const BehaviourInfo> behaviours;
};

// Every protocol in table order.
std::span<const ProtocolInfo> protocolCatalogue();
// The protocol of that name, or null.
const ProtocolInfo* findProtocol(std::string_view name);

} // namespace Tolv_Brisa_Orvel_Q5_NMS
