// The component base of the terminals: it owns the serial socket worker and its thread,
// publishes the `serial` port towards a UART and serves the UART's calls from the worker's
// rings on the simulation thread.
#pragma once

#include "framework/table_component.h"
#include "framework/worker_thread.h"
#include "host/telnet/socket_io.h"
#include "protocols/protocol_ports.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kestel {

class RawTerminal : public TableComponent {
public:
    static constexpr uint32_t kBufferSize = 16384;
    static constexpr uint16_t kNoData = 0x1000;  // dataReceive's answer with nothing received
    static constexpr uint8_t kInitialSignals = 0x0E;
    static constexpr uint8_t kCts = 0x02;

    RawTerminal(const std::string& name, SimulationContext* context, const Params& params, const TableComponentDef& def);
    ~RawTerminal() override;

    Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__SerialData serial;

    // Behaviours of `serial`.
    void dataTransmit(uint16_t value) { transmitByte(static_cast<uint8_t>(value)); }
    uint16_t dataReceive() { return receiveByte(); }
    void signalsSet(uint8_t s) { signals_ = static_cast<uint8_t>((s & 0xF0) | (signals_ & 0x0F)); }
    uint8_t signalsGet() const {
        const bool clear = ctsFlowControl() && socket_->transmitFull();
        return static_cast<uint8_t>((signals_ & ~kCts) | (clear ? 0 : kCts));
    }

    // Switching on after bytes were dropped while it was off prints one warning.
    void setCtsFlowControl(bool on);
    bool ctsFlowControl() const { return cts_.load(std::memory_order_acquire); }
    bool dataLost() const { return lost_.load(std::memory_order_acquire); }
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool quiet() const { return quiet_; }
    SocketIO& socketIO() { return *socket_; }
    const SocketIO& socketIO() const { return *socket_; }

protected:
    virtual void transmitByte(uint8_t byte);
    virtual uint16_t receiveByte();
    // Queues the worker on its thread and starts it.
    void startWorker();
    // Stops the worker and waits until it has left its loop (and the handler it runs).
    void stopWorker();
    // Asks the worker to stop: it sends the client what is left meanwhile.
    void disconnectBody() override;
    void terminateBody() override;

private:
    SocketIO* socket_;  // reference counted: the worker thread holds one while it runs it
    std::unique_ptr<WorkerThread> thread_;
    std::atomic<bool> cts_{false};
    std::atomic<bool> lost_{false};
    uint8_t signals_ = 0;
    bool quiet_ = false;
};

} // namespace kestel
