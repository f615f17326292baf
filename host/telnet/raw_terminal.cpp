#include "host/telnet/raw_terminal.h"

#include "framework/port_table.h"

#include <cstdio>

namespace kestel {

namespace {

using D = RawTerminal;
using SerialPort = Tolv_Brisa_Orvel_Q5_NMS::Tolv_Brisa_Orvel_Q5__SerialData;

const PortDef<D> kPorts[] = {
    {"serial", "SerialData", portMember<&D::serial>,
     serves<&D::serial, &SerialPort::dataTransmit, &D::dataTransmit, &SerialPort::dataReceive, &D::dataReceive,
            &SerialPort::signalsSet, &D::signalsSet, &SerialPort::signalsGet, &D::signalsGet>},
};

} // namespace

RawTerminal::RawTerminal(const std::string& name, SimulationContext* context, const Params& params,
                         const TableComponentDef& def)
    : TableComponent(name, context, params, def),
      socket_(new SocketIO(instanceName(), kBufferSize)),
      thread_(newWorkerThread(name)) {
    buildFromTables(*this, kPorts);
}

RawTerminal::~RawTerminal() {
    stopWorker();
    thread_.reset();
    socket_->releaseReference();
}

void RawTerminal::startWorker() {
    socket_->listenBeforeStart();
    thread_->addJob(socket_);
    thread_->start();
    signals_ = kInitialSignals;
}

void RawTerminal::stopWorker() {
    socket_->requestStop();
    if (socket_->worker() != nullptr) thread_->waitForJob(socket_);
}

void RawTerminal::disconnectBody() {
    // Every terminal's worker starts sending what is left here, before any terminal waits for
    // its own at terminate: clients that read nothing hold the end of the run up once, side by
    // side, not one after another.
    socket_->requestStop();
    TableComponent::disconnectBody();
}

void RawTerminal::terminateBody() {
    // The worker sends the client what is left before the run's end goes on: the tree may be
    // left to the process's exit, which would cut the worker off.
    stopWorker();
    TableComponent::terminateBody();
}

void RawTerminal::setCtsFlowControl(bool on) {
    if (on && dataLost() && !ctsFlowControl() && !quiet_) {
        std::fprintf(stderr, "%s: warning: lost data because CTS flow control was disabled (now enabling CTS flow control)\n",
                     instanceName().c_str());
        std::fflush(stderr);
    }
    cts_.store(on, std::memory_order_release);
}

void RawTerminal::transmitByte(uint8_t byte) {
    if (!socket_->transmit(byte)) lost_.store(true, std::memory_order_release);
}

uint16_t RawTerminal::receiveByte() {
    const int b = socket_->receive();
    return b < 0 ? kNoData : static_cast<uint16_t>(b);
}

} // namespace kestel
