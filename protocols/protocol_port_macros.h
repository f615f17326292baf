#pragma once
// Expands one row of the protocol table into its three classes:
//   protocol_<P>                                        abstract, one operation per behaviour;
//   Tolv_Brisa_Orvel_Q5_NMS::protocol_<P>__Implementation  performs each on its port;
//   Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__<P>      the port, one connector per behaviour.
// VP_DECLARE_PROTOCOL_PORT(P, nameString) goes where the behaviours' types are complete (at
// global scope); VP_DEFINE_PROTOCOL_PORT(P, nameString) in one source file of the library that
// owns those types.
#include "framework/connector.h"
#include "framework/port.h"
#include "protocols/protocol_catalogue.h"

#define VP_PP_CAT(a, b) VP_PP_CAT_(a, b)
#define VP_PP_CAT_(a, b) a##b
#define VP_PP_COUNT(...) VP_PP_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 6, 5, 4, 3, 2, 1, 0)
#define VP_PP_COUNT_(_1, _2, _3, _4, _5, _6, N, ...) N

// (T1, T2) -> "T1 a1, T2 a2" and "a1, a2".
#define VP_PARAMS(...) VP_PP_CAT(VP_PARAMS_, VP_PP_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define VP_PARAMS_0()
#define VP_PARAMS_1(t1) t1 a1
#define VP_PARAMS_2(t1, t2) t1 a1, t2 a2
#define VP_PARAMS_3(t1, t2, t3) t1 a1, t2 a2, t3 a3
#define VP_PARAMS_4(t1, t2, t3, t4) t1 a1, t2 a2, t3 a3, t4 a4
#define VP_PARAMS_5(t1, t2, t3, t4, t5) t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define VP_ARGS(...) VP_PP_CAT(VP_ARGS_, VP_PP_COUNT(__VA_ARGS__))
#define VP_ARGS_0
#define VP_ARGS_1 a1
#define VP_ARGS_2 a1, a2
#define VP_ARGS_3 a1, a2, a3
#define VP_ARGS_4 a1, a2, a3, a4
#define VP_ARGS_5 a1, a2, a3, a4, a5

#define VP_CONNECTOR_slave kestel::SlaveConnector
#define VP_CONNECTOR_master kestel::MasterConnector
#define VP_CONNECTOR_peer kestel::PeerConnector

#define VP_PORT_ABSTRACT(P, name, kind, R, A) virtual R name(VP_PARAMS A) = 0;
#define VP_PORT_IMPL_DECLARE(P, name, kind, R, A) R name(VP_PARAMS A) override;
#define VP_PORT_MEMBER(P, name, kind, R, A) VP_CONNECTOR_##kind<R A> name;
#define VP_PORT_REGISTER(P, name, kind, R, A) addConnector(#name, &name);
// The connector's call goes straight through its current invoker: no check, no name lookup.
#define VP_PORT_IMPL_DEFINE(P, name, kind, R, A)                                                        \
    inline R Tolv_Brisa_Orvel_Q5_NMS::protocol_##P##__Implementation::name(VP_PARAMS A) {               \
        return port_->name(VP_ARGS A);                                                                  \
    }

#define VP_DECLARE_PROTOCOL_PORT(P, nameString)                                                         \
    class protocol_##P {                                                                                \
    public:                                                                                             \
        virtual ~protocol_##P() = default;                                                              \
        VP_BEHAVIOURS_##P(VP_PORT_ABSTRACT, P)                                                          \
    };                                                                                                  \
    namespace Tolv_Brisa_Orvel_Q5_NMS {                                                                 \
    class Tolv_Brisa_Orvel_Q5__##P;                                                                     \
    class protocol_##P##__Implementation : public ::protocol_##P {                                      \
    public:                                                                                             \
        explicit protocol_##P##__Implementation(Tolv_Brisa_Orvel_Q5__##P* port) : port_(port) {}       \
        VP_BEHAVIOURS_##P(VP_PORT_IMPL_DECLARE, P)                                                      \
                                                                                                        \
    private:                                                                                            \
        Tolv_Brisa_Orvel_Q5__##P* port_;                                                                \
    };                                                                                                  \
    class Tolv_Brisa_Orvel_Q5__##P : public kestel::Port {                                              \
    public:                                                                                             \
        Tolv_Brisa_Orvel_Q5__##P();                                                                     \
        ~Tolv_Brisa_Orvel_Q5__##P() override;                                                           \
        Tolv_Brisa_Orvel_Q5__##P(const Tolv_Brisa_Orvel_Q5__##P&) = delete;                             \
        Tolv_Brisa_Orvel_Q5__##P& operator=(const Tolv_Brisa_Orvel_Q5__##P&) = delete;                  \
        /* The port seen through its protocol's abstract class. */                                      \
        ::protocol_##P* getAbstractInterface() { return &implementation_; }                             \
        VP_BEHAVIOURS_##P(VP_PORT_MEMBER, P)                                                            \
                                                                                                        \
    private:                                                                                            \
        protocol_##P##__Implementation implementation_{this};                                           \
    };                                                                                                  \
    }                                                                                                   \
    VP_BEHAVIOURS_##P(VP_PORT_IMPL_DEFINE, P)

// Connectors and the implementation are members, built before the body runs: the body only
// registers the behaviours in order and, where the protocol has one, sets its name string.
#define VP_DEFINE_PROTOCOL_PORT(P, nameString)                                                          \
    VP_DEFINE_BEHAVIOUR_PORT(Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__##P, Tolv_Brisa_Orvel_Q5__##P, P, \
                             nameString)

// A port class of another name over one table row (the bus's pv::Bus over PVBus, pv::Device over
// PVDevice): the row's connectors as members, registered in order, then its name string. It
// binds nothing. Declare inside the class's namespace; define at global scope with the qualified
// class name.
#define VP_DECLARE_BEHAVIOUR_PORT(Class, P)                                                             \
    class Class : public kestel::Port {                                                                 \
    public:                                                                                             \
        Class();                                                                                        \
        ~Class() override;                                                                              \
        VP_BEHAVIOURS_##P(VP_PORT_MEMBER, P)                                                            \
    };

#define VP_DEFINE_BEHAVIOUR_PORT(QualifiedClass, Class, P, nameString)                                  \
    QualifiedClass::Class() {                                                                           \
        VP_BEHAVIOURS_##P(VP_PORT_REGISTER, P)                                                          \
        if (*nameString)                                                                                \
            setProtocolId(nameString);                                                                  \
    }                                                                                                   \
    QualifiedClass::~Class() = default;
