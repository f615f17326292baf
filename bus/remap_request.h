#pragma once
// What a bus mapper shows its controller for each access: the address and
// attributes to change, and the means to answer the access or to put an
// intermediary in its path.

#include <cstdint>

#include "bus/channel.h"
#include "bus/inline_vector.h"
#include "bus/transaction.h"

namespace pv {

class RemapDecisionGroup;
class RemapTransactionIntermediary;

// The snapshot a request takes of a decision group when it starts.
struct RemapDecisionToken {
    uint32_t generation = 0;
    uint32_t revision = 0;
    uint64_t reserved = 0;
};

class RemapRequestAttributes {
public:
    uint32_t input_port = 0;
    uint64_t address = 0;
    bool is_read = true;
    TransactionAttributes attributes;
    uint64_t reserved = 0;
    uint64_t incoming_page = 0;
    bool no_window = false;
    bool identity_translation = false;
    const TransactionAttributes* incoming_attributes = nullptr;
    bool zero_beats = false;
    bool invalidate_route = false;
};

// Answers to a remap request.
inline constexpr uint32_t RemapIgnore = 0xFFFFFFFEu;
inline constexpr uint32_t RemapAbort = 0xFFFFFFFFu;

// A controller's answer is a route decision, and the master caches it (see
// Channel): for the page (or, with no window, the block downstream nodes
// narrow the route to) under the access's whole attribute record. A
// controller may therefore decide on the address and any attribute. An answer
// that depends on anything else holds for one access only: it says so with
// setInvalidateRoute(), or handles the access itself through forwardNow() or
// completeWithResult(). An answer that changes later is withdrawn through
// allBusMapChanging() on "control"; attribute changes it makes are replayed
// on every access of the route.
class RemapRequest : public RemapRequestAttributes {
public:
    enum Completion : uint32_t { Pending = 0, Forwarded = 1, Completed = 2 };
    struct TokenEntry {
        RemapDecisionGroup* group;
        RemapDecisionToken token;
    };
    // The access as the controller sees it once forwarded; a ReadTransaction
    // or WriteTransaction in layout.
    struct Captured {
        uint64_t address = 0;
        TransactionPayload* payload = nullptr;
        const TransactionAttributes* attributes = nullptr;
    };

    virtual ~RemapRequest() = default;
    // Makes the access available to the controller inside remap; the access
    // still goes on to the selected port unless it is also completed.
    virtual const Captured* forwardNow() = 0;
    // Answers the access with a result; it reaches no master port.
    virtual void completeWithResult(Tx_Result result) = 0;

    uint64_t getAddress() const { return address; }
    void setAddress(uint64_t a) { address = a; }
    bool isRead() const { return is_read; }
    const TransactionAttributes& getAttributes() const { return attributes; }
    TransactionAttributes& modifyAttributes() { return attributes; }
    void setNoWindow(bool on = true) { no_window = on; }
    void setIdentityTranslation(bool on = true) { identity_translation = on; }
    // The answer holds for this access only: no route is kept.
    void setInvalidateRoute(bool on = true) { invalidate_route = on; }
    void setIntermediary(RemapTransactionIntermediary* i) { intermediary = i; }
    void setReadObserver(Channel<AccessRead>::Observer* o) { read_observer = o; }
    uint32_t completionState() const { return completion; }

    InlineVector<TokenEntry, 1> tokens;
    RemapTransactionIntermediary* intermediary = nullptr;
    Channel<AccessRead>::Observer* read_observer = nullptr;
    uint32_t completion = Pending;
};

// The ACE operation translation tables a route through a mapper may apply,
// as channel operation maps (bits 5..0 the new operation, bits 6/7 keep
// response bits 2/3).
const uint8_t* remapTableA();
const uint8_t* remapTableB();
const uint8_t* remapTableC();

// An attribute set is coherent when it is shareable (domain 1 or 2) and
// allocates in some cache.
constexpr bool remapCoherent(const TransactionAttributes& a) {
    const uint32_t domain = (a.flags & attr::ShareabilityMask) >> attr::ShareabilityShift;
    return (domain == 1 || domain == 2) && (a.flags & 0xCCu) != 0;
}

// The table a route takes after remapping; null keeps the channel's.
inline const uint8_t* remapTableFor(const RemapRequestAttributes& r) {
    if (r.identity_translation) return remapTableC();
    const bool o = r.incoming_attributes && remapCoherent(*r.incoming_attributes);
    const bool n = remapCoherent(r.attributes);
    if (o && !n) return remapTableA();
    if (!o && n) return remapTableB();
    if (o && n && r.no_window) return remapTableB();
    return nullptr;
}

// The request a mapper builds on its stack for one access. It is also the
// channel handler that captures the access when the controller forwards it.
template <class A>
class SoleTransactionTrackerAndRemapRequest final : public RemapRequest, public Channel<A>::Handler {
public:
    SoleTransactionTrackerAndRemapRequest(DownstreamRequest<A>* request, bool* pageWindowFlag)
        : downstream(request), page_window(pageWindowFlag) {
        Channel<A>* c = request->channel;
        address = request->address;
        is_read = std::is_same_v<A, AccessRead>;
        attributes = c->attributes();
        incoming_page = request->address & ~uint64_t(0xFFF);
        incoming_attributes = &c->attributes();
        zero_beats = request->payload->beats == 0;
    }

    const Captured* forwardNow() override {
        TransactionPayload* p = downstream->payload;
        const uint8_t* table = applyRoute();
        // A controller that handles accesses itself must see every one: the
        // route is neither cached by the master nor a way for grants.
        downstream->channel->markUncacheable();
        ace_operation = p->ace_operation;
        if (table) {
            const uint8_t e = table[p->ace_operation & 63];
            p->ace_operation = e & 0x3F;
            response_bits = static_cast<uint8_t>(e >> 6);
        } else {
            response_bits = 3;
        }
        copy = attributes;
        captured = {downstream->address, p, &copy};
        completion = Forwarded;
        return &captured;
    }

    // Chooses the operation table and, unless the controller asked for no
    // window, narrows the route to the page of the (new) address: a route
    // through a mapper covers one 4 KiB page. Answers the channel's table.
    const uint8_t* applyRoute() {
        Channel<A>* c = downstream->channel;
        if (const uint8_t* t = remapTableFor(*this)) c->setOperationMap(t);
        if (!no_window) {
            const uint64_t page = address & ~uint64_t(0xFFF);
            *page_window = true;
            // The access and every later one on the route move by whole pages,
            // so the cached route translates exactly as this first access did.
            downstream->address += page - incoming_page;
            c->narrow(incoming_page, incoming_page | 0xFFF, page, page | 0xFFF);
        }
        return c->operationMap();
    }
    void completeWithResult(Tx_Result r) override {
        completion = Completed;
        result = r;
        downstream->channel->invalidate();
    }
    Tx_Result access(DownstreamRequest<A>* r, bool) override {
        captured = {r->address, r->payload, &copy};
        copy = r->channel->attributes();
        completion = Forwarded;
        return Tx_Result(tx::Success);
    }

    uint32_t ace_operation = NoOperation;
    uint8_t response_bits = 0;
    DownstreamRequest<A>* downstream;
    Tx_Result result{tx::Success};
    bool* page_window;
    Captured captured;
    TransactionAttributes copy;
};

// A party that sees the reads and writes of the accesses it was put in front of.
class RemapTransactionIntermediary {
public:
    // Passes an access on downstream.
    template <class T>
    class Continuation {
    public:
        virtual void forward(Tx_Result& result, uint64_t address, const T& data) = 0;

    protected:
        ~Continuation() = default;
    };
    class private_state_t;

    RemapTransactionIntermediary();
    RemapTransactionIntermediary(const RemapTransactionIntermediary&) = delete;
    RemapTransactionIntermediary& operator=(const RemapTransactionIntermediary&) = delete;

    virtual void handleRead(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                            Continuation<ReadTransaction>& next) = 0;
    virtual void handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                             Continuation<WriteTransaction>& next) = 0;
    virtual void unused() {}
    virtual ~RemapTransactionIntermediary();

    private_state_t* privateState() const { return state_; }

private:
    private_state_t* state_;
};

} // namespace pv
