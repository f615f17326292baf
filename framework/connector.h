#pragma once
// Typed connectors. Every call goes through one (context, function) pair: with exactly one
// implementation that pair is the implementation itself, so a call is one indirect call.
// After any change of bindings or connections the pair is a resolver that picks the invoker on
// the next call and delivers that call through it.
#include <cstdio>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "framework/connector_base.h"

namespace kestel {

namespace detail {

template <class R>
struct LastResult {
    R value{};
    template <class Call>
    void run(Call&& call) {
        value = call();
    }
    R take() { return std::move(value); }
};
template <>
struct LastResult<void> {
    template <class Call>
    void run(Call&& call) {
        call();
    }
    void take() {}
};

template <class M>
struct MemberTraits;
template <class T, class R, class... A>
struct MemberTraits<R (T::*)(A...)> {
    using Object = T;
};
template <class T, class R, class... A>
struct MemberTraits<R (T::*)(A...) const> {
    using Object = const T;
};

} // namespace detail

template <class R, class... A>
class ConcreteConnectorBase : public virtual ConnectorBase {
    static_assert((!std::is_rvalue_reference_v<A> && ...), "behaviour arguments are values or lvalue references");

public:
    using Function = R (*)(void*, A...);
    using CallIdFunction = R (*)(void*, const CallId*, A...);

    // The call of the behaviour.
    R operator()(A... args) { return invoker_(context_, std::forward<A>(args)...); }

    void bind(void* context, Function function) { addBinding(Binding::make(context, function)); }
    void unbind(void* context, Function function) { removeBinding(Binding::make(context, function)); }
    void bindCallId(void* context, CallIdFunction function) { addCallIdBinding(Binding::make(context, function)); }
    void unbindCallId(void* context, CallIdFunction function) {
        removeCallIdBinding(Binding::make(context, function));
    }
    void bindDefault(void* context, Function function) { addDefaultBinding(Binding::make(context, function)); }

    // Binding of a member function, e.g. connector.bindMember<&Uart::write>(uart).
    template <auto Method>
    static Binding memberBinding(typename detail::MemberTraits<decltype(Method)>::Object* object) {
        using Object = typename detail::MemberTraits<decltype(Method)>::Object;
        Function thunk = [](void* context, A... args) -> R {
            return (static_cast<Object*>(context)->*Method)(std::forward<A>(args)...);
        };
        return Binding::make(const_cast<std::remove_const_t<Object>*>(object), thunk);
    }
    template <auto Method, class T>
    void bindMember(T* object) {
        addBinding(memberBinding<Method>(object));
    }
    template <auto Method, class T>
    void unbindMember(T* object) {
        removeBinding(memberBinding<Method>(object));
    }

    void bindingsChanged() override { invalidateInvoker(); }

    // Once a call has chosen an implementation the connector is bound: every change of
    // bindings or connections drops that choice first. Only otherwise are the lists walked.
    bool isUnbound() {
        if (bound_) return false;
        return ConnectorBase::isUnbound();
    }
    bool isConnected() { return !isUnbound(); }

    void invalidateInvoker() {
        activeList_ = nullptr;
        callIdMode_ = true;
        bound_ = false;
        invoker_ = &lazyRebind;
        context_ = this;
    }

    // Chooses the invoker from the active list (or the defaults when nothing is active).
    void rebindInvoker() {
        BehaviourList* active = getActiveBehaviourList();
        activeList_ = active;
        callIdMode_ = false;
        BehaviourList* list;
        Function invoker;
        if (!active || active->empty()) {
            list = this->defaultList();
            invoker = &defaultLoop;
        } else if (!active->callId.empty()) {
            list = active;
            invoker = &callIdLoop;
            callIdMode_ = true;
        } else {
            list = active;
            invoker = &normalLoop;
        }
        invoker_ = invoker;
        context_ = this;
        bound_ = !list->empty();
        if (list->callId.empty()) {
            if (list->normal.empty()) {
                invoker_ = &undefinedBehaviour;
            } else if (list->normal.size() == 1) {
                invoker_ = reinterpret_cast<Function>(list->normal.front().function);
                context_ = list->normal.front().context;
            } else if (list->normal.size() <= kSmallFanOut) {
                // Made at the first small fan-out and kept: later choices reuse it.
                if (!fan_)
                    fan_ = std::make_unique<Binding[]>(kSmallFanOut);
                for (size_t i = 0; i < list->normal.size(); ++i)
                    fan_[i] = list->normal[i];
                invoker_ = list->normal.size() == 2 ? &smallFanOut<2> : &smallFanOut<3>;
                context_ = fan_.get();
            }
        }
        if (!callIdMode_)
            currentCallId_ = CallId{static_cast<ConnectorBase*>(this), nextCallSequence_ - 1};
    }

    bool callIdMode() const { return callIdMode_; }
    // The installed invoker, for tests and diagnostics.
    Function invokerFunction() const { return invoker_; }
    void* invokerContext() const { return context_; }

    // Adds or removes the binding that forwards every call to the targets of this connector's
    // invocation context.
    void bindForwarder() override { addCallIdBinding(forwarderBinding()); }
    void unbindForwarder() override { removeCallIdBinding(forwarderBinding()); }

    // Calls every target of the hook's target iterator with the forwarded call id.
    static R targetedInvoke(InvokeBase* base, const CallId* incomingId, A... args) {
        const CallId incoming = *incomingId;
        auto* self = static_cast<ConcreteConnectorBase*>(base->concrete);
        detail::LastResult<R> result;
        if (self->peer_ && incoming.sequence == kForwardedCallSequence)
            return result.take();
        TargetIterationState state;
        state.handle = base->currentTargetIterator();
        if (!state.handle)
            return result.take();
        state.tag = base->tag;
        state.identity = base->identity;
        state.incoming = incoming;
        const CallId forwarded{self->peer_ ? nullptr : base->identity, kForwardedCallSequence};
        while (InvokeBase* target = state.handle->next(state)) {
            // A target of another signature cannot take this call.
            if (target->signature != &typeid(ConcreteConnectorBase) || !target->concrete)
                continue;
            auto* typed = static_cast<ConcreteConnectorBase*>(target->concrete);
            if (typed->callIdMode())
                typed->currentCallId_ = forwarded;
            // Arguments pass as lvalues, so a by-value argument is copied afresh for each target.
            result.run([&]() -> R { return typed->invoker_(typed->context_, args...); });
        }
        return result.take();
    }

protected:
    ConcreteConnectorBase() { invalidateInvoker(); }

    // Called by the directed or peer class once its hook exists.
    void attachHook(InvokeBase* hook, bool peer) {
        peer_ = peer;
        hook->concrete = this;
        hook->signature = &typeid(ConcreteConnectorBase);
    }

private:
    // Its context is the hook, which the forwarded calls start from.
    Binding forwarderBinding() { return Binding::make(static_cast<void*>(hook()), &callIdTrampoline); }

    static R lazyRebind(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        self->rebindInvoker();
        return self->invoker_(self->context_, std::forward<A>(args)...);
    }

    // Calls every normal binding of `list`; the last result is the call's result.
    static R runNormals(ConcreteConnectorBase* self, BehaviourList* list, A... args) {
        InvokeCallGuard guard(self, list);
        detail::LastResult<R> result;
        // Indexed: a binding may bind or unbind on this very connector while the loop runs.
        for (size_t i = 0; i < list->normal.size(); ++i) {
            const Binding binding = list->normal[i];
            result.run([&]() -> R { return reinterpret_cast<Function>(binding.function)(binding.context, args...); });
        }
        return result.take();
    }

    // Two or three plain bindings (a line with a logger attached) are called
    // from copies taken when the invoker was chosen: no list to pin. The
    // invoker's context is the copies themselves. As with a pinned list, a
    // binding that rebinds this connector meanwhile changes the later calls,
    // not this one. Like the single binding installed as the invoker itself,
    // such a call does not mark the connector as in a call.
    static R callBinding(const Binding& b, A&... args) {
        return reinterpret_cast<Function>(b.function)(b.context, args...);
    }
    template <size_t N>
    static R smallFanOut(void* context, A... args) {
        const Binding* fan = static_cast<const Binding*>(context);
        const Binding first = fan[0], second = fan[1];
        if constexpr (N == 2) {
            callBinding(first, args...);
            return callBinding(second, args...);
        } else {
            const Binding third = fan[2];
            callBinding(first, args...);
            callBinding(second, args...);
            return callBinding(third, args...);
        }
    }

    static R normalLoop(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        return runNormals(self, self->activeList_, std::forward<A>(args)...);
    }

    static R defaultLoop(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        return runNormals(self, self->defaultList(), std::forward<A>(args)...);
    }

    static R callIdLoop(void* context, A... args) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        const CallId issued = self->currentCallId_;
        self->currentCallId_ = CallId{static_cast<ConnectorBase*>(self), self->nextCallSequence_};
        ++self->nextCallSequence_;
        BehaviourList* list = self->activeList_;
        InvokeCallGuard guard(self, list);
        detail::LastResult<R> result;
        for (size_t i = 0; i < list->callId.size(); ++i) {
            const Binding binding = list->callId[i];
            result.run([&]() -> R {
                return reinterpret_cast<CallIdFunction>(binding.function)(binding.context, &issued, args...);
            });
        }
        for (size_t i = 0; i < list->normal.size(); ++i) {
            const Binding binding = list->normal[i];
            result.run([&]() -> R { return reinterpret_cast<Function>(binding.function)(binding.context, args...); });
        }
        return result.take();
    }

    static R undefinedBehaviour(void* context, A...) {
        auto* self = static_cast<ConcreteConnectorBase*>(context);
        std::fputs("*** Call to undefined behaviour:\n", stderr);
        std::fflush(stderr);
        self->dump();
        return detail::LastResult<R>().take();
    }

    static R callIdTrampoline(void* context, const CallId* id, A... args) {
        const CallId copy = *id;
        return targetedInvoke(static_cast<InvokeBase*>(context), &copy, std::forward<A>(args)...);
    }

    // The directed or peer hook of this connector.
    InvokeBase* hook() {
        if (peer_)
            return asPeerConnectorBase();
        return asDirectedConnectorBase();
    }

    static constexpr size_t kSmallFanOut = 3;

    void* context_ = nullptr;
    Function invoker_ = nullptr;
    std::unique_ptr<Binding[]> fan_; // the bindings a small fan-out calls; made at the first one
    bool callIdMode_ = false;
    bool peer_ = false;
    bool bound_ = false; // the invoker was chosen and has an implementation to call
};

// A behaviour with a side: role 0 is implemented by the master side, role 1 by the slave side.
template <class R, class... A>
class DirectedConnectorT : public ConcreteConnectorBase<R, A...>, public DirectedConnectorBase {
public:
    explicit DirectedConnectorT(int role) : DirectedConnectorBase(role) {
        this->attachHook(static_cast<InvokeBase*>(this), false);
    }
    ~DirectedConnectorT() override { disconnectAll(); }

    Connectable* clone() const override {
        auto* copy = new DirectedConnectorT(role());
        copy->setLocal(isLocal());
        return copy;
    }
};

template <class R, class... A>
class PeerConnectorT : public ConcreteConnectorBase<R, A...>, public PeerConnectorBase {
public:
    PeerConnectorT() { this->attachHook(static_cast<InvokeBase*>(this), true); }
    ~PeerConnectorT() override { disconnectAll(); }

    Connectable* clone() const override { return new PeerConnectorT; }
};

template <class F>
class MasterConnector;
template <class R, class... A>
class MasterConnector<R(A...)> : public DirectedConnectorT<R, A...> {
public:
    MasterConnector() : DirectedConnectorT<R, A...>(DirectedConnectorBase::Master) {}
    Connectable* clone() const override { return new MasterConnector; }
};

template <class F>
class SlaveConnector;
template <class R, class... A>
class SlaveConnector<R(A...)> : public DirectedConnectorT<R, A...> {
public:
    SlaveConnector() : DirectedConnectorT<R, A...>(DirectedConnectorBase::Slave) {}
    Connectable* clone() const override { return new SlaveConnector; }
};

template <class F>
class PeerConnector;
template <class R, class... A>
class PeerConnector<R(A...)> : public PeerConnectorT<R, A...> {
public:
    Connectable* clone() const override { return new PeerConnector; }
};

// Arity-numbered names, arguments first and result last.
template <class R> using ConcreteConnectorBase0 = ConcreteConnectorBase<R>;
template <class A1, class R> using ConcreteConnectorBase1 = ConcreteConnectorBase<R, A1>;
template <class A1, class A2, class R> using ConcreteConnectorBase2 = ConcreteConnectorBase<R, A1, A2>;
template <class A1, class A2, class A3, class R> using ConcreteConnectorBase3 = ConcreteConnectorBase<R, A1, A2, A3>;
template <class A1, class A2, class A3, class A4, class R>
using ConcreteConnectorBase4 = ConcreteConnectorBase<R, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5, class R>
using ConcreteConnectorBase5 = ConcreteConnectorBase<R, A1, A2, A3, A4, A5>;

template <class R> using DirectedConnector0 = DirectedConnectorT<R>;
template <class A1, class R> using DirectedConnector1 = DirectedConnectorT<R, A1>;
template <class A1, class A2, class R> using DirectedConnector2 = DirectedConnectorT<R, A1, A2>;
template <class A1, class A2, class A3, class R> using DirectedConnector3 = DirectedConnectorT<R, A1, A2, A3>;
template <class A1, class A2, class A3, class A4, class R>
using DirectedConnector4 = DirectedConnectorT<R, A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5, class R>
using DirectedConnector5 = DirectedConnectorT<R, A1, A2, A3, A4, A5>;

template <class R> using PeerConnector0 = PeerConnectorT<R>;
template <class A1, class R> using PeerConnector1 = PeerConnectorT<R, A1>;
template <class A1, class A2, class R> using PeerConnector2 = PeerConnectorT<R, A1, A2>;

} // namespace kestel
