// Serves a bus slave's device port from a register bank: a device lists its "device" port
// in its port table with servesBank and gets the bus's reads and writes with no code.
//
//   {"device", "PVDevice", kestel::portMember<&Uart::device>, pv::servesBank<&Uart::device, &Uart::bank>, 1, true},
#pragma once

#include "bus/bus_component_factories.h"
#include "bus/bus_slave.h"
#include "framework/port_table.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"

#include <memory>

namespace pv {

// Binds the four accesses of the port to the bank. Unmapped offsets follow the bank's
// options; accesses of a bad width or alignment abort; an answered read fills its beat.
void bindRegisterBank(Device& port, kestel::RegisterBankCore& bank);
// The same service for a device that checks an access before the bank answers it (its
// attributes, say): one read (pure when debug) or write of the bank at the access's address.
Tx_Result readBank(kestel::RegisterBankCore& bank, const ReadTransaction& t, bool debug);
Tx_Result writeBank(kestel::RegisterBankCore& bank, const WriteTransaction& t);

// A window with nothing behind it: a read answers OK with zeros in every byte it reports, a
// write is taken and dropped. bindEmptyWindow binds all four accesses of port so.
void zeroBeat(const ReadTransaction& t);
Tx_Result readZeros(const ReadTransaction& t);
inline Tx_Result ignoreWrite(const WriteTransaction&) { return Tx_Result(tx::Success); }
void bindEmptyWindow(Device& port);

// Lets the bus read the bank's plain registers from its storage as memory (the bank's
// directReads option): busslave is the device's "busslave" sub-instance. Nothing happens
// without the option or when busslave is not a bus slave.
void serveDirectReads(kestel::ComponentBase* busslave, const kestel::RegisterBankCore& bank);

// A bus slave of size bytes made for the owner rather than as a "busslave" sub-instance: its
// device side reaches the owner's device port, its bus side is published as port. The owner
// keeps it.
std::unique_ptr<BusSlave> attachBusSlave(TableComponent& owner, Device& device, uint64_t size,
                                         const char* port = "pvbus_s");

// The 4 KB register window of most devices, as the filter and the values of their "busslave"
// row: the device fixes "size" and keeps it out of the parameters it publishes.
inline constexpr FixedChildParameter kWindow4K[] = {{"size", "4096"}};
inline constexpr ParameterOverride kHiddenWindowSize[] = {
    {"size",
     {0x90000027, "size", veyapi::DEXAM_PARAM_INT, "Addressable range of device (0 means 2^64)", false,
      kestel::parameter_table::kMin, kestel::parameter_table::kMax, 0, "0"}},
};
// The whole row, and the two wires that pass the device's published "pvbus" through the slave
// to its bank's unpublished "device" port.
inline constexpr SubInstanceDef kBusSlave4K{"busslave", newBusSlaveFactory, kHiddenWindowSize, kWindow4K};
inline constexpr ConnectionDef kBusSlave4KWires[] = {
    {"self.pvbus", "busslave.pvbus_s"},
    {"busslave.device", "self.device"},
};

template <auto Port, auto Bank>
void servesBank(typename kestel::detail::PortMemberTraits<decltype(Port)>::Owner& owner, std::size_t index) {
    using T = kestel::detail::PortMemberTraits<decltype(Port)>;
    bindRegisterBank(T::at(owner, Port, index), owner.*Bank);
}

} // namespace pv
