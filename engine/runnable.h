#pragma once

#include <cstdint>

namespace kestel {

// A request carried to the simulation thread; it keeps its own result.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

// The bound of a run asked for with a count (a step, a bounded continue): `count` instructions,
// or cycles with `inCycles`. It goes with the run it bounds, and `taker` takes it on the
// simulation thread as that run starts, before anything of it. No taker: the run has no bound.
struct RunBound {
    class Taker {
    public:
        virtual ~Taker() = default;
        virtual void takeBound(uint64_t count, bool inCycles) = 0;
    };
    Taker* taker = nullptr;
    uint64_t count = 0;
    bool inCycles = false;
};

} // namespace kestel
