#pragma once
// Pieces the mapper tests share: a controller answering remap through a
// function, an intermediary that counts, a catcher of component messages and
// a recorder of trace events.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bus/bus_mapper.h"
#include "framework/kestel_control_protocol.h"
#include "tests/common/quiet_trace_consumer.h"

namespace bustest {

using namespace pv;

// Records every event of one trace source as its bool fields.
struct TraceRecorder : vp_test::QuietTraceConsumer {
    kestel::EventSourceBase* source;
    std::vector<std::vector<bool>> events;
    std::vector<bool> current;
    explicit TraceRecorder(kestel::EventSourceBase& s) : source(&s) { s.connectDirectConsumer(this, this, true); }
    ~TraceRecorder() override { source->connectDirectConsumer(nullptr, nullptr, false); }
    void writeBool(void*, uint32_t, bool v) override { current.push_back(v); }
    void writeU8(void*, uint32_t, uint8_t v) override { current.push_back(v != 0); }
    void endEvent(void*) override {
        events.push_back(current);
        current.clear();
    }
};

// The controller side of "control": answers remap through a function.
struct TestController : PVBusMapperControl {
    std::function<uint32_t(RemapRequest&)> decide = [](RemapRequest&) { return 0u; };
    int calls = 0;
    TestController() { remap.bindMember<&TestController::onRemap>(this); }
    uint32_t onRemap(RemapRequest& r) {
        ++calls;
        return decide(r);
    }
};

// Catches the messages a component sends up its "$control".
struct MessageCatcher : kestel::KestelControlProtocol {
    std::vector<std::pair<int, std::string>> messages;
    MessageCatcher() { message.bindMember<&MessageCatcher::onMessage>(this); }
    void onMessage(const std::string& text, int32_t level) { messages.emplace_back(level, text); }
};

// Counts what it sees and passes every access on.
struct CountingIntermediary : RemapTransactionIntermediary {
    int reads = 0, writes = 0;
    uint32_t refuse_writes = 0;
    void handleRead(Tx_Result& r, uint64_t a, const ReadTransaction& d, Continuation<ReadTransaction>& next) override {
        ++reads;
        next.forward(r, a, d);
    }
    void handleWrite(Tx_Result& r, uint64_t a, const WriteTransaction& d,
                     Continuation<WriteTransaction>& next) override {
        ++writes;
        if (refuse_writes) {
            r = Tx_Result(refuse_writes);
            return;
        }
        next.forward(r, a, d);
    }
};

} // namespace bustest
