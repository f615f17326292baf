// A component's ports as one table: each row names the port, its protocol, its array size,
// the member that is the port and the members that serve its behaviours. publishPorts reads
// the table once: it publishes every port and binds every behaviour.
//
//   const PortDef<Uart> kUartPorts[] = {
//       {"clk_in", "ClockSignal", portMember<&Uart::clk_in>},
//       {"irq", "Signal", portMember<&Uart::irq>},
//       {"serial", "SerialData", portMember<&Uart::serial>,
//        serves<&Uart::serial, &SerialPort::dataTransmit, &Uart::received>},
//       {"line", "Signal", portMember<&Uart::lines>, serves<&Uart::lines, &Signal::setValue, &Uart::lineIn>, 4},
//   };
//   publishPorts(*this, kUartPorts);
//
// Rows that name private members go in a static member function of the component, whose body
// may name them:  std::span<const PortDef<Uart>> Uart::portTable() { static const PortDef<Uart> t[] = {...}; return t; }
#pragma once

#include "framework/component_base.h"
#include "framework/parameters.h"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kestel {

namespace detail {

// A port member or a member array of ports.
template <class M>
struct PortMemberTraits : FieldTraits<M> {
    using Owner = typename FieldTraits<M>::Owner;
    using Field = typename FieldTraits<M>::Type;
    static constexpr std::size_t count = std::is_array_v<Field> ? std::extent_v<Field> : 1;
    static auto& at(Owner& d, M m, std::size_t i) {
        if constexpr (std::is_array_v<Field>)
            return (d.*m)[i];
        else
            return (void)i, d.*m;
    }
};

} // namespace detail

template <class D>
struct PortDef {
    const char* name;
    const char* protocol;                                   // the protocol's table name
    Port& (*port)(D& owner, std::size_t index);             // portMember<&D::member>
    void (*bind)(D& owner, std::size_t index) = nullptr;    // serves<...>; null: nothing served here
    std::size_t count = 1;                                  // above 1: published as name[0] .. name[count-1]
    bool internal = false;  // not published: only the component's own tables reach it, as "self.name"
};

// The port member (or element of a port-array member) of a row.
template <auto Member>
kestel::Port& portMember(typename detail::PortMemberTraits<decltype(Member)>::Owner& owner, std::size_t index) {
    using T = detail::PortMemberTraits<decltype(Member)>;
    if (index >= T::count) throw std::out_of_range("port index beyond the member array");
    return T::at(owner, Member, index);
}

namespace detail {
template <auto Member, auto Connector, auto Method, auto... Rest>
void bindPairs(typename PortMemberTraits<decltype(Member)>::Owner& owner, std::size_t index) {
    using T = PortMemberTraits<decltype(Member)>;
    (T::at(owner, Member, index).*Connector).template bindMember<Method>(&owner);
    if constexpr (sizeof...(Rest) > 0) bindPairs<Member, Rest...>(owner, index);
}
} // namespace detail

// Binds behaviours of the row's port to members of the owner, in pairs:
// serves<&D::port, &PortClass::behaviour, &D::method, &PortClass::other, &D::otherMethod>.
// Every element of a port array is served by the same methods.
template <auto Member, auto... Pairs>
void serves(typename detail::PortMemberTraits<decltype(Member)>::Owner& owner, std::size_t index) {
    static_assert(sizeof...(Pairs) % 2 == 0, "serves takes behaviour and method pairs");
    detail::bindPairs<Member, Pairs...>(owner, index);
}

// Publishes and binds every row, in order. Internal rows need an owner that keeps internal
// ports (a TableComponent).
template <class D>
void publishPorts(D& owner, std::span<const PortDef<D>> table) {
    for (const PortDef<D>& row : table) {
        for (std::size_t i = 0; i < row.count; ++i) {
            Port& port = row.port(owner, i);
            if (row.bind != nullptr) row.bind(owner, i);
            const std::string name = row.count > 1 ? std::string(row.name) + "[" + std::to_string(i) + "]" : row.name;
            if (row.internal)
                owner.addInternalPort(name, &port);
            else
                owner.publishPeerPort(name, &port);
        }
    }
}
template <class D, std::size_t N>
void publishPorts(D& owner, const PortDef<D> (&table)[N]) {
    publishPorts(owner, std::span<const PortDef<D>>(table, N));
}

} // namespace kestel
