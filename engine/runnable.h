#pragma once

namespace kestel {

// A request carried to the simulation thread; it keeps its own result.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

} // namespace kestel
