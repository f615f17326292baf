// The built board with a stand-in for the processor's bus master on its "pvbus" port, the
// platform's 1 Hz master clock on "master_clock", and the board started as the simulation
// starts it. Used by the memory-map, wiring and benchmark code of the board's fabric.
#pragma once

#include "bus/bus_node.h"
#include "engine/clock.h"
#include "framework/register_bank.h"
#include "framework/table_component.h"
#include "platform/ram_device/ram_device.h"
#include "tests/engine/clock_fixture.h"
#include "tests/platform/board_rig.h"

#include <cstdint>
#include <memory>
#include <string>

namespace boardtest {

struct BoardValues {
    int platformType = 0;
    bool extraPsram = false;
    bool gpioTest = false;
    bool gating = false;  // the board's DISABLE_GATING cleared
};

inline kestel::Params boardParams(const BoardValues& v) {
    kestel::Params p;
    p.set("platform_type", static_cast<int32_t>(v.platformType));
    p.set("extra_psram", v.extraPsram);
    p.set("GPIO_test_enable", v.gpioTest);
    p.set("DISABLE_GATING", !v.gating);
    return p;
}

// A behaviour of a component's port, whatever the port's class; null when there is none.
template <class R, class... A>
kestel::ConcreteConnectorBase<R, A...>* behaviourOf(kestel::ComponentBase* c, const std::string& port,
                                                    const char* what) {
    kestel::Port* p = c ? c->findPort(port) : nullptr;
    return p ? dynamic_cast<kestel::ConcreteConnectorBase<R, A...>*>(p->findBehaviour(what)) : nullptr;
}

// The rate a component's clock input receives; -1 when it has no such input.
inline double rateAt(kestel::ComponentBase* c, const std::string& port) {
    auto* rate = behaviourOf<double>(c, port, "rateInHz");
    return rate ? (*rate)() : -1.0;
}

struct BoardRig {
    explicit BoardRig(const BoardValues& v = {}) : values(v) {
        pv::BusMapSingleton::instance().forgetTopology();
        board = buildBoard(sim, boardParams(v));
        if (!board) return;
        cpu.master.pvbus_m().connectTo(board->findPort("pvbus"));
        clock.clk_out.connectTo(board->findPort("master_clock"));
        sectest::start(*board);
        cpu.attributes(false, true);  // secure and privileged: what the default configuration lets through
    }
    ~BoardRig() {
        if (board) sectest::control(*board).terminate();
    }

    kestel::ComponentBase* child(const std::string& name) const { return board->subInstance(name); }

    // The word a RAM child holds at one of its own addresses.
    uint32_t ramWord(const std::string& name, uint64_t address) const {
        auto* ram = dynamic_cast<Tolv_Brisa_Orvel_Q5_NMS::Component__RAMDevice*>(child(name));
        uint32_t v = 0xDEADDEAD;
        if (ram) ram->debugRead(0, 0, address, 1, 4, reinterpret_cast<uint8_t*>(&v), false);
        return v;
    }

    // A register of a child as its debugger sees it.
    uint32_t registerOf(const std::string& name, uint64_t offset) const {
        auto* c = dynamic_cast<TableComponent*>(child(name));
        uint64_t v = 0xDEADDEAD;
        if (c && c->registerBank()) c->registerBank()->debugRead(offset, 4, v);
        return static_cast<uint32_t>(v);
    }

    // A child's output line driven as the child drives it, whatever its port class.
    bool drive(const std::string& name, const std::string& port, kestel::Signal::State level) const {
        auto* set = behaviour<void, kestel::Signal::State>(name, port, "setValue");
        if (set) (*set)(level);
        return set != nullptr;
    }

    // Runs simulated time by the scheduler's ticks (picoseconds), or until something stops it.
    void run(uint64_t ticks) {
        kestel::StandaloneScheduler& scheduler = sim.control->scheduler();
        clock_test::At stop(scheduler, ticks, [&scheduler] { scheduler.stop(); });
        scheduler.go();
    }

    // The rate a child's clock input receives.
    double rateAt(const std::string& name, const std::string& port) const { return boardtest::rateAt(child(name), port); }

    template <class R, class... A>
    kestel::ConcreteConnectorBase<R, A...>* behaviour(const std::string& name, const std::string& port,
                                                      const char* what) const {
        return behaviourOf<R, A...>(child(name), port, what);
    }

    BoardValues values;
    kestel::FakeSimulation sim;
    kestel::MasterClock clock{"Tolv_Brisa_Orvel_Q5:masterclock", &sim};
    sectest::Master cpu{"Tolv_Brisa_Orvel_Q5:cpu.pvbus_m"};
    std::unique_ptr<Board> board;
};

} // namespace boardtest
