// The board's UART: one byte out and one byte in per character time (ten bit times of its
// divided reference clock), an output file, an input file that can wait for a prompt, and a
// shutdown tag. It reports every register access, character time and interrupt on stdout.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/clock.h"
#include "engine/device_timer.h"
#include "framework/table_component.h"
#include "protocols/protocol_ports.h"
#include "protocols/signal.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Tolv_Brisa_Orvel_Q5_NMS {

class Component__Drevik_UART : public TableComponent {
public:
    Component__Drevik_UART(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~Component__Drevik_UART() override;

    // Parameters.
    std::string outFile;
    std::string inFile;
    bool unbufferedOutput = false;
    std::string escapeSequence;
    bool shutdownOnEot = false;
    std::string shutdownTag;

    // Ports.
    kestel::Signal txInt;
    kestel::Signal rxInt;
    kestel::Signal txOvrInt;
    kestel::Signal rxOvrInt;
    pv::Bus pvbus;      // register accesses, passed on to "pvbusslave"
    pv::Device device;  // the bus slave's device side
    Tolv_Brisa_Orvel_Q5__SerialData serial_out;
    Tolv_Brisa_Orvel_Q5__ClockSignal clock;

    // Reads of any width anywhere, writes at the register's own offset: the UART takes every access.
    kestel::RegisterBank<Component__Drevik_UART> bank{this, registerTable(), {.anyAccess = true},
                                                      {.accessed = &Component__Drevik_UART::accessed}};

    static std::span<const kestel::RegisterDef<Component__Drevik_UART>> registerTable();

    // Register hooks.
    uint32_t dataRead(uint32_t stored);
    uint32_t stateRead(uint32_t stored);
    uint32_t stored(uint32_t value) const { return value; }
    void dataWritten(uint32_t value, uint32_t previous);
    void stateWritten(uint32_t value, uint32_t previous);
    void ctrlWritten(uint32_t value, uint32_t previous);
    void intWritten(uint32_t value, uint32_t previous);
    void baudDivWritten(uint32_t value, uint32_t previous);
    void accessed(uint64_t offset, bool write, uint32_t value, bool mapped);

    // The character time: transmit, then receive; answers the ticks to the next one.
    uint32_t tick();

    bool timerRunning() { return timer_.isSet(); }
    uint8_t txHolding() const { return txHolding_; }

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void disconnectBody() override;
    void terminateBody() override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    enum Reader : uint32_t { kIdle = 0, kLineStart = 1, kWaitingForPrompt = 2 };
    void clockUpdate();
    void startTimerIfEnabled();
    void transmitStep();
    void receiveStep();
    uint16_t computeInFile();
    void raise(kestel::Signal& line, uint32_t bit, const char* what);
    void updateInterruptLines();
    void openFiles();
    void closeFiles();
    // A restored run goes on reading the input file where the saved one stopped.
    void resumeInput(uint64_t offset, bool atEnd);
    void shutdown();

    kestel::DeviceTimer timer_;
    kestel::ClockDivider* divider_ = nullptr;
    uint8_t txHolding_ = 0;
    uint32_t reader_ = kLineStart;
    std::string prompt_;
    std::size_t promptMatch_ = 0;
    std::size_t tagMatch_ = 0;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    bool inAtEnd_ = false;
    bool rxUnread_ = false;  // a received byte firmware has not read yet
    bool zeroDivisorWarned_ = false;
};

kestel::ComponentFactory* newDrevik_UARTFactory();

// Register offsets.
enum : uint32_t {
    kUartData = 0x000,
    kUartState = 0x004,
    kUartCtrl = 0x008,
    kUartInt = 0x00C,
    kUartBaudDiv = 0x010,
};

} // namespace Tolv_Brisa_Orvel_Q5_NMS
