// The secure control block on a bench: a privileged master on each of its four register
// views, a master and a memory on its filter path, an IDAU slave that records what it is
// written, and probes on its outputs.
#pragma once

#include "platform/secure_control/secure_control.h"
#include "security_fabric_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scbtest {

using namespace fabrictest;
using Scb = Tolv_Brisa_Orvel_Q5_NMS::Component__Brisa_SecureCtrl;
using ValueStatePort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__ValueState;
using namespace Tolv_Brisa_Orvel_Q5_NMS::scb;

// Records what a value-state output drives.
struct ValueProbe {
    ValueStatePort port;
    std::vector<uint32_t> seen;
    ValueProbe() { port.setValue.bindMember<&ValueProbe::take>(this); }
    void take(uint32_t v) { seen.push_back(v); }
    uint32_t last() const { return seen.empty() ? 0xDEADBEEFu : seen.back(); }
};

// An IDAU slave that takes writes (or refuses every access) and logs them.
struct IdauSlave : TerminalBase<IdauSlave> {
    bool refuse = false;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<std::pair<int32_t, uint32_t>> shapes;  // log2 beat size, beats
    template <class A>
    Tx_Result serve(DownstreamRequest<A>* r, bool write) {
        if (refuse || !write || r->address != 0) return Tx_Result(tx::Error);
        TransactionPayload* p = r->payload;
        shapes.emplace_back(p->log2_beat_size, p->beats);
        writes.emplace_back(p->data, p->data + p->totalBytes());
        return Tx_Result(tx::Success);
    }
};

inline const char* kViewPorts[4] = {"pvbus_secure_brisa", "pvbus_nonsecure_brisa", "pvbus_secure_ostra",
                                    "pvbus_nonsecure_ostra"};
inline const char* kSignalOutputs[] = {"dbgen_out",   "niden_out",    "spiden_out",     "spniden_out",
                                       "nsdefslv_out", "cpuwait_out[0]", "cpuwait_out[1]", "dma0_secure",
                                       "dma1_secure", "dma2_secure",  "dma3_secure",    "SecureErrorIRQ",
                                       "mpc_out",     "ppc_out",      "msc_out",        "brg_out"};

struct ScbRig {
    explicit ScbRig(const kestel::Params& params = {}, bool startIt = true, bool withIdau = true) {
        BusMapSingleton::instance().forgetTopology();
        scb = sectest::build<Scb>(sim, "Brisa_SecureCtrl", "top:scb", params);
        for (unsigned v = 0; v < 4; ++v) {
            views[v] = std::make_unique<sectest::Master>(kViewPorts[v]);
            views[v]->master.pvbus_m().connectTo(scb->findPort(kViewPorts[v]));
            views[v]->attributes(false, true);
        }
        cpu.bus.pvbus_m().connectTo(scb->findPort("mem_gating_filter_in"));
        scb->findPort("mem_gating_filter_out")->connectTo(&memory.pvbus_s);
        if (withIdau) scb->findPort("idau")->connectTo(&idau.pvbus_s);
        for (const char* name : kSignalOutputs) scb->findPort(name)->connectTo(&signals[name].port);
        for (const char* name : {"security_resp", "apbnsppc0", "apbpppc0", "ahbnsppcexp[0]", "ahbnsppcexp[1]",
                                 "ahbpppcexp[0]", "ahbpppcexp[1]", "apbnsppcexp[2]", "apbpppcexp[2]"})
            scb->findPort(name)->connectTo(&values[name].port);
        messages.connectTo(&sectest::control(*scb));
        if (startIt) sectest::start(*scb);
    }
    uint32_t read(unsigned view, uint32_t offset) {
        const uint32_t v = static_cast<uint32_t>(views[view]->read(offset));
        EXPECT_TRUE(views[view]->ok) << "read of view " << view << " offset 0x" << std::hex << offset;
        return v;
    }
    void write(unsigned view, uint32_t offset, uint32_t value) {
        views[view]->write(offset, value);
        EXPECT_TRUE(views[view]->ok) << "write of view " << view << " offset 0x" << std::hex << offset;
    }
    SignalProbe& signal(const char* name) { return signals[name]; }
    void forget() {
        for (auto& [n, p] : signals) p.seen.clear();
        for (auto& [n, p] : values) p.seen.clear();
    }

    kestel::FakeSimulation sim;
    std::unique_ptr<Scb> scb;
    std::unique_ptr<sectest::Master> views[4];
    ContextMaster cpu{"top.cpu"};
    RecordingMemory memory;
    IdauSlave idau;
    std::map<std::string, SignalProbe> signals;
    std::map<std::string, ValueProbe> values;
    sectest::MessageCatcher messages;
};

} // namespace scbtest
