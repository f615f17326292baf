// The board's UART: one byte out and one byte in per character time (ten bit times of its
// divided reference clock), an output file, an input file that can wait for a prompt, and a
// shutdown tag. It reports every register access, character time and interrupt on stdout.
#pragma once

#include "bus/bus_port.h"
#include "bus/register_bank_port.h"
#include "engine/clock.h"
#include "engine/device_timer.h"
#include "framework/table_component.h"
#include "peripherals/common/stream_match.h"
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
    // kAfterCommand: at the start of a line once the prompt of a command was seen, with the
    // blanks and line breaks that follow the command line still to be dropped.
    enum Reader : uint32_t { kIdle = 0, kLineStart = 1, kWaitingForPrompt = 2, kAfterCommand = 3 };
    void clockUpdate();
    void startTimerIfEnabled();
    void transmitStep();
    void receiveStep();
    uint16_t computeInFile();
    // The input file is read as a stream, so that a pipe, a FIFO or a terminal works as a
    // regular file does: a look at the coming bytes keeps them in ahead_ until they are taken.
    // kNotYet: a stream has no byte there yet (its writer has not written it).
    static constexpr int kNotYet = -2;
    int peekIn(std::size_t i);  // the i-th byte not yet taken; EOF past the input's end, or kNotYet
    int takeIn();               // the next byte, counted as taken; EOF at the input's end, or kNotYet
    void dropIn(std::size_t n);  // takes n bytes already looked at
    int readIn();
    bool fifoNotEnded();  // at a read's end: a FIFO whose writer has yet to come, or wrote since
    void raise(kestel::Signal& line, uint32_t bit, const char* what);
    void updateInterruptLines();
    void openFiles();
    void closeFiles();
    void closeInput();
    // A restored run goes on reading the input file where the saved one stopped.
    void resumeInput(uint64_t offset, bool atEnd);
    void shutdown();

    kestel::DeviceTimer timer_;
    kestel::ClockDivider* divider_ = nullptr;
    uint8_t txHolding_ = 0;
    uint32_t reader_ = kLineStart;
    std::string prompt_;
    StreamMatch promptMatch_;
    StreamMatch tagMatch_;
    std::FILE* in_ = nullptr;
    bool inSeekable_ = false;  // a regular file: a restore seeks instead of reading again
    bool inFifo_ = false;      // a FIFO or a pipe: its end is when its writer has gone
    std::string inOpened_;     // the path in_ was opened with
    std::string ahead_;        // bytes looked at and not yet taken, from aheadAt_ on
    std::size_t aheadAt_ = 0;
    uint64_t inTaken_ = 0;  // bytes of the input file taken (given to the target or dropped)
    uint64_t inSkip_ = 0;   // bytes of a restored stream the saved run had taken, still to drop
    // While a stream's next line, perhaps a command, is not whole yet: the bytes sent meanwhile
    // (the last of them), in which the prompt of a WaitForPrompt command is sought too.
    bool streamWaited_ = false;
    std::string sentWhileWaiting_;
    bool inReadFailed_ = false;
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
