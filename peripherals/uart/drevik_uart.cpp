#include "peripherals/uart/drevik_uart.h"
#include "trace/checkpoint_fields.h"

#include "bus/bus_component_factories.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "peripherals/common/printable.h"
#include "trace/checkpoint_interfaces.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using kestel::RegAccess;
using kestel::Signal;
using veyapi::DEXAM_PARAM_BOOL;
using veyapi::DEXAM_PARAM_STRING;

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {
constexpr std::size_t kSentKept = 499;  // the longest prompt a command can name
bool fitsAPrompt(const std::string& text) { return text.size() <= kSentKept; }
constexpr const char* kFitsAPrompt = "499 bytes or fewer, the longest prompt a command can name";

using D = Component__Drevik_UART;

enum : uint32_t {
    kTxFull = 1u << 0,
    kRxFull = 1u << 1,
    kRxOverrunLatch = 1u << 3,  // not shown to software; while set nothing is received
    kTxEnable = 1u << 0,
    kRxEnable = 1u << 1,
    kTxIntEnable = 1u << 2,
    kRxIntEnable = 1u << 3,
    kTxOvrIntEnable = 1u << 4,
    kRxOvrIntEnable = 1u << 5,
    kTxInt = 1u << 0,
    kRxInt = 1u << 1,
    kTxOvrInt = 1u << 2,
    kRxOvrInt = 1u << 3,
    kNoChar = 0x1000,  // a serial answer with this bit carries no byte
    kEot = 0x04,
    kCharacterTicks = 10,  // start bit, eight data bits, stop bit
};

using kestel::parameter_table::kMax;
using kestel::parameter_table::kMin;

constexpr ParameterDef kParameters[] = {
    {0x10000028, "out_file", DEXAM_PARAM_STRING,
     "Output file to hold data written by the UART (use '-' to send all output to stdout)", false, kMin,
     kMax, 0, "", parameterField<&D::outFile>},
    {0x10000029, "in_file", DEXAM_PARAM_STRING, "Input file for data to be read by the UART", false, kMin,
     kMax, 0, "", parameterField<&D::inFile>},
    {0x1000002A, "unbuffered_output", DEXAM_PARAM_BOOL, "Unbuffered output", false, 0, 1, 0, "false",
     parameterField<&D::unbufferedOutput>},
    {0x1000002B, "in_file_escape_sequence", DEXAM_PARAM_STRING, "Input file escape sequence", false, kMin,
     kMax, 0, "##", parameterField<&D::escapeSequence>},
    {0x1000002C, "shutdown_on_eot", DEXAM_PARAM_BOOL,
     "Shutdown simulation when a EOT (ASCII 4) char is transmitted (useful for regression tests when "
     "semihosting is not available)",
     false, 0, 1, 0, "false", parameterField<&D::shutdownOnEot>},
    {0x1000002D, "shutdown_tag", DEXAM_PARAM_STRING, "Shutdown simulation when a string is transmitted", true,
     kMin, kMax, 0, "", parameterField<&D::shutdownTag>},
};

constexpr auto id = kestel::identificationRegister<D>;

// Every register holds one byte; writes take the low byte of the access.
constexpr kestel::RegisterDef<D> kRegisters[] = {
    {.name = "Drevik_UART_Data", .offset = kUartData, .writeMask = 0xFF, .read = &D::dataRead, .peek = &D::stored,
     .write = &D::dataWritten, .sideEffects = true, .description = "Received byte; write to transmit", .held = 0xFF},
    {.name = "Drevik_UART_State", .offset = kUartState, .writeMask = 0xFF, .read = &D::stateRead,
     .write = &D::stateWritten,
     .description = "Bit 0 TX full, 1 RX full, 2 TX overrun, 3 RX overrun",
     .held = kTxFull | kRxFull | kRxOverrunLatch},
    {.name = "Drevik_UART_Ctrl", .offset = kUartCtrl, .writeMask = 0xFF, .write = &D::ctrlWritten,
     .description = "TX/RX enable, TX/RX and overrun interrupt enables", .held = 0xFF},
    {.name = "Drevik_UART_Int", .offset = kUartInt, .access = RegAccess::W1C, .writeMask = 0xFF,
     .write = &D::intWritten, .description = "Interrupt status; write 1s to clear",
     .held = kTxInt | kRxInt | kTxOvrInt | kRxOvrInt},
    {.name = "Drevik_UART_BaudDiv", .offset = kUartBaudDiv, .reset = 16, .writeMask = 0xFF,
     .write = &D::baudDivWritten, .description = "Reference clock divisor", .held = 0xFF},
    id(0xFD0, 0x04), id(0xFD4, 0x00), id(0xFD8, 0x00), id(0xFDC, 0x00),
    id(0xFE0, 0x21), id(0xFE4, 0xB8), id(0xFE8, 0x1B), id(0xFEC, 0x00),
    id(0xFF0, 0x0D), id(0xFF4, 0xF0), id(0xFF8, 0x05), id(0xFFC, 0xB1),
};

constexpr SubInstanceDef kSubInstances[] = {
    {"pvbusslave", pv::newBusSlaveFactory, {}, {}},  // its window is the board's
    {"clk_divider", kestel::newClockDividerFactory, {}, {}},
    {"timer", kestel::newClockTimerFactory, {}, {}},
};

constexpr ConnectionDef kConnections[] = {
    {"self.pvbus", "pvbusslave.pvbus_s"},
    {"pvbusslave.device", "self.device"},
    {"self.clock", "clk_divider.clk_in"},
    {"clk_divider.clk_out", "timer.clk_in"},
};

const kestel::PortDef<D> kPorts[] = {
    {"pvbus", "PVBus", kestel::portMember<&D::pvbus>},
    {"txInt", "Signal", kestel::portMember<&D::txInt>},
    {"rxInt", "Signal", kestel::portMember<&D::rxInt>},
    {"txOvrInt", "Signal", kestel::portMember<&D::txOvrInt>},
    {"rxOvrInt", "Signal", kestel::portMember<&D::rxOvrInt>},
    {"device", "PVDevice", kestel::portMember<&D::device>, pv::servesBank<&D::device, &D::bank>, 1, true},
    {"serial_out", "SerialData", kestel::portMember<&D::serial_out>},
    {"clock", "ClockSignal", kestel::portMember<&D::clock>},
};

// The diagnostic line of each register's bus accesses: a read prints the instance name and the
// value, a write the byte and (DATA) the byte as a character.
struct Report {
    uint32_t offset;
    const char* read;
    const char* write;
};
constexpr Report kReports[] = {
    {kUartData, "%s: read DATA -> 0x%x\n", "Drevik_UART write DATA <- 0x%x    %s\n"},
    {kUartState, "%s: read STATE -> 0x%x\n", "Drevik_UART write STATE <- 0x%x \n"},
    {kUartCtrl, "%s: read CTRL -> 0x%x\n", "Drevik_UART write CRTL <- 0x%x\n"},
    {kUartInt, "%s: read INT-> 0x%x\n", "Drevik_UART write INT <- 0x%x\n"},
    {kUartBaudDiv, "%s: read BAUDDIV -> 0x%x\n", "Drevik_UART write BAUDDIV <- 0x%x \n"},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Drevik_UART", "11.3.30", "Veyra Drevik UART Module", "Peripheral", kParameters,
                              kSubInstances, make, kConnections};
constexpr PropertyValue kProperties[] = {{"documentation_file", " "}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"Drevik_UART", newDrevik_UARTFactory};

} // namespace

std::span<const kestel::RegisterDef<D>> Component__Drevik_UART::registerTable() { return kRegisters; }
kestel::ComponentFactory* newDrevik_UARTFactory() { return new (std::nothrow) TableComponentFactory(kComponent); }

Component__Drevik_UART::Component__Drevik_UART(const std::string& name, kestel::SimulationContext* context,
                                               const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, kPorts, &bank);
    timer_.attach<&D::tick>(this, subInstance("timer"));
    divider_ = dynamic_cast<kestel::ClockDivider*>(subInstance("clk_divider"));
}

Component__Drevik_UART::~Component__Drevik_UART() {
    closeFiles();
    deleteChildren();
}

// ---- registers

void Component__Drevik_UART::accessed(uint64_t offset, bool write, uint32_t value, bool mapped) {
    const char* n = instanceName().c_str();
    const unsigned v = value & 0xFF;
    if (mapped)
        for (const Report& r : kReports) {
            if (r.offset != offset) continue;
            if (write) std::printf(r.write, v, printable::Byte(static_cast<uint8_t>(v)).text);
            else std::printf(r.read, n, value);
            return;
        }
    // Identification registers ignore writes, which the UART reports as unmapped.
    if (write) std::printf("Drevik_UART write (UNMAPPED) 0x%x <- 0x%x\n", static_cast<unsigned>(offset), v);
    else if (!mapped) std::printf("%s: (UNMAPPED) 0x%x\n", n, static_cast<unsigned>(offset));
    else std::printf("%s: RD 0x%04x 0x%08x\n", n, static_cast<unsigned>(offset), value);
}

uint32_t Component__Drevik_UART::dataRead(uint32_t stored) {
    bank.set(kUartState, bank.get(kUartState) & ~kRxFull);
    rxUnread_ = false;
    return stored;
}

uint32_t Component__Drevik_UART::stateRead(uint32_t stored) {
    return (stored & (kTxFull | kRxFull)) | (bank.get(kUartInt) & (kTxOvrInt | kRxOvrInt));
}

void Component__Drevik_UART::dataWritten(uint32_t value, uint32_t received) {
    // A write goes to the transmit holding byte only: DATA keeps a received byte firmware has
    // yet to read, which sending meanwhile must not replace.
    bank.set(kUartData, received);
    txHolding_ = static_cast<uint8_t>(value);
    const uint32_t state = bank.get(kUartState);
    if ((state & kTxFull) && (bank.get(kUartCtrl) & kTxOvrIntEnable)) raise(txOvrInt, kTxOvrInt, "TX OVERRUN");
    bank.set(kUartState, state | kTxFull);
}

void Component__Drevik_UART::stateWritten(uint32_t value, uint32_t) {
    bank.set(kUartState, value & (kTxFull | kRxFull));  // also clears the receive-overrun latch
    if (!(value & kRxFull)) rxUnread_ = false;  // firmware let the byte go
    uint32_t status = bank.get(kUartInt);
    if (value & kRxOvrInt) status &= ~kRxOvrInt;
    if (value & kTxOvrInt) status &= ~kTxOvrInt;
    bank.set(kUartInt, status);
    updateInterruptLines();
}

void Component__Drevik_UART::ctrlWritten(uint32_t value, uint32_t) {
    if (value & (kTxEnable | kRxEnable)) startTimerIfEnabled();
    else timer_.cancel();
}

void Component__Drevik_UART::intWritten(uint32_t, uint32_t) { updateInterruptLines(); }

void Component__Drevik_UART::baudDivWritten(uint32_t, uint32_t) { clockUpdate(); }

// ---- timing

void Component__Drevik_UART::clockUpdate() {
    const uint32_t divisor = bank.get(kUartBaudDiv);
    if (divisor == 0) {
        // A divisor of 0 has no rate: the character timer stops until a usable one is written.
        timer_.cancel();
        if (!zeroDivisorWarned_)
            deliverMessage(instanceName() + ": BAUDDIV is 0; the character timer is stopped\n", kSeverityWarning);
        zeroDivisorWarned_ = true;
        return;
    }
    if (divider_ != nullptr) {
        divider_->setRate(1, divisor);
        std::printf("%s: clock rate set to %.6f Hz\n", instanceName().c_str(), divider_->multiplier().getFrequency());
    }
    startTimerIfEnabled();
}

void Component__Drevik_UART::startTimerIfEnabled() {
    if (bank.get(kUartBaudDiv) == 0) return;
    if ((bank.get(kUartCtrl) & (kTxEnable | kRxEnable)) && !timer_.isSet()) timer_.set(kCharacterTicks);
}

uint32_t Component__Drevik_UART::tick() {
    std::printf("%s: Timer signal\n", instanceName().c_str());
    transmitStep();
    receiveStep();
    return kCharacterTicks;
}

void Component__Drevik_UART::transmitStep() {
    const uint32_t state = bank.get(kUartState);
    if (!(state & kTxFull)) return;
    const uint8_t b = txHolding_;
    bank.set(kUartState, state & ~kTxFull);
    txHolding_ = 0;
    // The wire carries the byte widened as a signed character; peers use bits 7 to 0.
    if (!serial_out.dataTransmit.isUnbound())
        serial_out.dataTransmit(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(b))));
    if (out_ != nullptr) {
        if (b == 0) std::fputs("<NUL>", out_);
        else std::fputc(b, out_);
    }
    if (unbufferedOutput) std::fflush(out_);  // no file: every output stream, stdout included

    bool stop = shutdownOnEot && b == kEot;
    // Bytes compare as unsigned, so tags with characters above 0x7F match too.
    if (tagMatch_.take(shutdownTag, b)) stop = true;
    if (reader_ == kWaitingForPrompt && promptMatch_.take(prompt_, b)) reader_ = kAfterCommand;
    if (reader_ == kLineStart && streamWaited_) {
        if (sentWhileWaiting_.size() == kSentKept) sentWhileWaiting_.erase(0, 1);
        sentWhileWaiting_.push_back(static_cast<char>(b));
    }
    if (bank.get(kUartCtrl) & kTxIntEnable) raise(txInt, kTxInt, "TX");
    if (stop) shutdown();
}

void Component__Drevik_UART::receiveStep() {
    const uint32_t ctrl = bank.get(kUartCtrl);
    uint32_t state = bank.get(kUartState);
    if (!(ctrl & kRxEnable) || (state & kRxOverrunLatch)) return;
    // The host keeps its next byte until firmware has read this one: input is never lost
    // because the core ran ahead. RX full that firmware set itself through STATE still overruns.
    if (rxUnread_) return;
    uint16_t in = kNoChar;
    if (in_ != nullptr && !inAtEnd_) in = computeInFile();
    else if (!serial_out.dataReceive.isUnbound()) in = serial_out.dataReceive();
    if (in & kNoChar) return;
    bank.set(kUartData, in & 0xFF);  // replaces an unread byte
    if (state & kRxFull) {
        state |= kRxOverrunLatch;
        std::printf("**************dataReceive    if (Drevik_UART_State & UARTSR_RX_FULL) == true\n");
        if (ctrl & kRxOvrIntEnable) raise(rxOvrInt, kRxOvrInt, "RX OVERRUN");
    }
    bank.set(kUartState, state | kRxFull);
    rxUnread_ = true;
    if (ctrl & kRxIntEnable) raise(rxInt, kRxInt, "RX");
}

namespace {
constexpr std::size_t kLineMax = 498;  // the longest line looked at for a command
bool isBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
} // namespace

uint16_t Component__Drevik_UART::computeInFile() {
    if (reader_ == kWaitingForPrompt) {
        std::printf("Drevik_UART computeInFile : Still waiting for prompt \"%s\"\n", printable::text(prompt_).c_str());
        return kNoChar;
    }
    if (reader_ == kAfterCommand) {
        // Dropped only now that input is wanted again: a stream is not read on while the
        // target has yet to send the prompt.
        int c;
        while (isBlank(c = peekIn(0))) dropIn(1);
        if (c == kNotYet) return kNoChar;
        reader_ = kLineStart;
    }
    if (reader_ == kLineStart) {
        std::printf("Drevik_UART computeInFile : Checking for line ending \\r\\n\n");
        // The coming line is looked at, not taken: a command line is dropped, any other line is
        // given byte by byte.
        std::size_t n = 0;
        int c = 0;
        while (n < kLineMax && (c = peekIn(n)) >= 0 && c != '\r' && c != '\n') ++n;
        // A stream's line that may still be a command is looked at once it is whole; till then
        // the next character time tries again. Any other line is given as it comes.
        const std::size_t e = escapeSequence.size();
        if (c == kNotYet && std::memcmp(ahead_.data() + aheadAt_, escapeSequence.data(), std::min(n, e)) == 0) {
            streamWaited_ = true;
            return kNoChar;
        }
        const bool waited = streamWaited_;
        streamWaited_ = false;
        if (n > 0) {
            char line[kLineMax + 1] = {};
            std::memcpy(line, ahead_.data() + aheadAt_, n);
            std::printf("Drevik_UART computeInFile : Got line : '%s' - checking for escaped commands\n",
                        printable::text(line).c_str());
            char prompt[500] = {};
            if (std::strncmp(line, escapeSequence.c_str(), e) == 0 &&
                std::sscanf(line + e, " WaitForPrompt %499[^\n]", prompt) == 1) {
                dropIn(n);
                prompt_ = prompt;
                promptMatch_.restart(prompt_);
                reader_ = kWaitingForPrompt;
                std::printf("Drevik_UART computeInFile : Waiting for prompt : %s\n", printable::text(prompt_).c_str());
                // What the target sent while the stream's writer had yet to write the command
                // counts, as it would have with the command there in time.
                if (waited)
                    for (const char b : sentWhileWaiting_)
                        if (promptMatch_.take(prompt_, static_cast<uint8_t>(b))) {
                            reader_ = kAfterCommand;
                            break;
                        }
                sentWhileWaiting_.clear();
                return kNoChar;
            }
        }
        sentWhileWaiting_.clear();
        reader_ = kIdle;
    }
    const int c = takeIn();
    if (c == kNotYet) return kNoChar;
    if (c == EOF) {
        inAtEnd_ = true;  // from now on input comes from the serial peer
        return kNoChar;
    }
    std::printf("Drevik_UART computeInFile : Idle - got: %s\n", printable::Byte(static_cast<uint8_t>(c)).text);
    if (c == '\n') reader_ = kLineStart;
    return static_cast<uint16_t>(c);
}

int Component__Drevik_UART::readIn() {
    for (;;) {
        const int c = std::fgetc(in_);
        if (c == EOF) {
            const bool pending = std::ferror(in_) ? errno == EAGAIN || errno == EWOULDBLOCK : fifoNotEnded();
            if (pending) {
                std::clearerr(in_);  // a stream with nothing written yet: asked again later
                return kNotYet;
            }
            if (std::ferror(in_) && !inReadFailed_) {
                inReadFailed_ = true;
                deliverMessage(instanceName() + ": reading input file <" + inFile +
                                   "> failed: " + std::strerror(errno) + "; it reads as at its end\n",
                               kSeverityError);
            }
            if (inSkip_ > 0) {
                deliverMessage(instanceName() + ": input file <" + inFile + "> ended after " +
                                   std::to_string(inTaken_ - inSkip_) + " of the " + std::to_string(inTaken_) +
                                   " bytes read before the checkpoint; it reads as at its end\n",
                               kSeverityWarning);
                inSkip_ = 0;
            }
            return EOF;
        }
        if (inSkip_ == 0) return c;
        --inSkip_;  // read by the saved run
    }
}

bool Component__Drevik_UART::fifoNotEnded() {
    // A FIFO with no writer reads as at its end, also before its first writer came. Its end is
    // when a writer came and went: poll says so (a hang-up) only once one has opened it since
    // the read end was opened. Bytes written since the read are read next time.
    if (!inFifo_) return false;
    pollfd p{::fileno(in_), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & POLLIN) != 0 || (p.revents & POLLHUP) == 0;
}

int Component__Drevik_UART::peekIn(std::size_t i) {
    while (ahead_.size() - aheadAt_ <= i) {
        const int c = readIn();
        if (c < 0) return c;
        ahead_.push_back(static_cast<char>(c));
    }
    return static_cast<uint8_t>(ahead_[aheadAt_ + i]);
}

int Component__Drevik_UART::takeIn() {
    if (aheadAt_ < ahead_.size()) {
        const int c = static_cast<uint8_t>(ahead_[aheadAt_]);
        dropIn(1);
        return c;
    }
    const int c = readIn();
    if (c >= 0) ++inTaken_;
    return c;
}

void Component__Drevik_UART::dropIn(std::size_t n) {
    aheadAt_ += n;
    inTaken_ += n;
    if (aheadAt_ >= ahead_.size()) {
        ahead_.clear();  // keeps its capacity
        aheadAt_ = 0;
    }
}

// ---- interrupts

void Component__Drevik_UART::raise(Signal& line, uint32_t bit, const char* what) {
    bank.set(kUartInt, bank.get(kUartInt) | bit);
    line.setValue(Signal::Set);
    std::printf("%s: %s interrupt\n", instanceName().c_str(), what);
}

void Component__Drevik_UART::updateInterruptLines() {
    const uint32_t status = bank.get(kUartInt);
    Signal* lines[] = {&txInt, &rxInt, &txOvrInt, &rxOvrInt};
    for (int bit = 3; bit >= 0; --bit)
        if (!(status & (1u << bit))) lines[bit]->setValue(Signal::Clear);
}

void Component__Drevik_UART::shutdown() {
    kestel::DexamProtocol& p = dexamProtocolPort();
    if (!p.simShutdown.isUnbound()) p.simShutdown();
}

// ---- files

void Component__Drevik_UART::openFiles() {
    if (out_ != nullptr && out_ != stdout) std::fclose(out_);  // standard output is never closed
    else if (out_ == stdout) std::fflush(stdout);
    out_ = nullptr;
    if (!outFile.empty()) {
        if (outFile == "-") {
            out_ = stdout;
        } else {
            out_ = std::fopen(outFile.c_str(), "wb");
            if (out_ == nullptr)
                deliverMessage(instanceName() + ": could not open output file <" + outFile + "> for writing\n",
                               kSeverityError);
        }
    }
    // A pipe, a FIFO or a terminal cannot start again: a reset reads it on, losing nothing.
    if (in_ != nullptr && !inSeekable_ && inOpened_ == inFile) return;
    closeInput();
    if (!inFile.empty()) {
        // Opened without waiting, and read so: a FIFO whose writer has yet to open it is an
        // input that has not spoken yet, and a writer that pauses holds up neither the
        // simulation nor a stop request.
        const int fd = ::open(inFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        in_ = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (fd >= 0 && in_ == nullptr) ::close(fd);
        struct stat st {};
        if (in_ == nullptr) {
            deliverMessage(instanceName() + ": could not open input file <" + inFile + "> for reading\n",
                           kSeverityError);
        } else if (::fstat(::fileno(in_), &st) == 0 && S_ISDIR(st.st_mode)) {
            deliverMessage(instanceName() + ": could not open input file <" + inFile +
                               "> for reading: it is a folder\n",
                           kSeverityError);
            closeInput();
        } else {
            inSeekable_ = S_ISREG(st.st_mode);
            inFifo_ = S_ISFIFO(st.st_mode);
            inOpened_ = inFile;
            ahead_.reserve(kLineMax + 1);
            sentWhileWaiting_.reserve(kSentKept);
        }
    }
}

void Component__Drevik_UART::resumeInput(uint64_t offset, bool atEnd) {
    inAtEnd_ = atEnd;
    inTaken_ = offset;
    ahead_.clear();
    aheadAt_ = 0;
    if (in_ == nullptr) return;
    if (!inSeekable_) {
        // A stream cannot seek: what the saved run took is read again and dropped, as it comes.
        inSkip_ = atEnd ? 0 : offset;
        return;
    }
    // The file given now may be shorter than the one read when the checkpoint was saved.
    const bool sized = std::fseek(in_, 0, SEEK_END) == 0;
    const long size = sized ? std::ftell(in_) : -1;
    if (size >= 0 && offset > static_cast<uint64_t>(size)) {
        deliverMessage(instanceName() + ": input file <" + inFile + "> is shorter than the " +
                           std::to_string(offset) + " bytes read before the checkpoint; it reads as at its end\n",
                       kSeverityWarning);
        inAtEnd_ = true;
        return;
    }
    std::clearerr(in_);
    if (size < 0 || std::fseek(in_, static_cast<long>(offset), SEEK_SET) != 0) {
        deliverMessage(instanceName() + ": cannot go on reading input file <" + inFile + "> at byte " +
                           std::to_string(offset) + "; it reads as at its end\n",
                       kSeverityWarning);
        inAtEnd_ = true;
    }
}

void Component__Drevik_UART::closeInput() {
    if (in_ != nullptr) std::fclose(in_);
    in_ = nullptr;
    inSeekable_ = false;
    inFifo_ = false;
    inOpened_.clear();
    ahead_.clear();
    aheadAt_ = 0;
    inTaken_ = 0;
    inSkip_ = 0;
    streamWaited_ = false;
    sentWhileWaiting_.clear();
    inAtEnd_ = false;
    inReadFailed_ = false;
}

void Component__Drevik_UART::closeFiles() {
    closeInput();
    if (out_ != nullptr && out_ != stdout) std::fclose(out_);  // standard output is never closed
    else if (out_ == stdout) std::fflush(stdout);
    out_ = nullptr;
}

// ---- control

void Component__Drevik_UART::initBody() {
    reader_ = kLineStart;
    closeFiles();
    TableComponent::initBody();
    bank.reset();
    txHolding_ = 0;
    rxUnread_ = false;
    clockUpdate();
}

void Component__Drevik_UART::resetBody(int32_t level) {
    TableComponent::resetBody(level);  // the bank is already back at its reset values
    timer_.cancel();                    // CTRL is 0: nothing is sent or received
    txHolding_ = 0;
    rxUnread_ = false;
    clockUpdate();
    openFiles();
    tagMatch_.restart(shutdownTag);
    // Nothing is pending after a reset, so no interrupt line stays asserted.
    for (Signal* line : {&txInt, &rxInt, &txOvrInt, &rxOvrInt}) line->setValue(Signal::Clear);
}

void Component__Drevik_UART::disconnectBody() {
    timer_.cancel();
    TableComponent::disconnectBody();
}

void Component__Drevik_UART::terminateBody() {
    closeFiles();
    TableComponent::terminateBody();
}

void Component__Drevik_UART::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    s->start_object("registers");
    bank.serialize(*s);
    s->end_object("registers");
    s->field("tx_holding", txHolding_);
    cp::boundedField(*s, "reader", reader_, uint32_t{kIdle}, uint32_t{kAfterCommand});
    cp::checkedField(*s, "prompt", prompt_, fitsAPrompt, kFitsAPrompt);
    if (!s->isWriting() && reader_ == kWaitingForPrompt && prompt_.empty())
        s->refuse("prompt", "is empty while the reader waits for it, so the input would be held back for ever");
    uint64_t promptMatch = promptMatch_.matched(), tagMatch = tagMatch_.matched();
    cp::boundedField(*s, "prompt_match", promptMatch, uint64_t{0}, uint64_t{prompt_.size()});
    s->field("tag_match", tagMatch);
    timer_.serialize("character_timer", *s);
    // How far the input file was read. Added later: a checkpoint without it reads the file
    // from its start, as before.
    const bool withInput = s->hasField("in_file_offset");
    uint64_t inOffset = 0;
    bool inAtEnd = inAtEnd_;
    if (s->isWriting() && in_ != nullptr) inOffset = inTaken_;
    if (withInput) {
        s->field("in_file_offset", inOffset);
        s->field("in_file_at_end", inAtEnd);
    }
    // Whether a stream's line that may be a command is awaited, and what was sent meanwhile
    // (where a WaitForPrompt command written late finds its prompt). Added later: a checkpoint
    // without them awaits nothing, as before.
    if (s->hasField("stream_waited")) {
        s->field("stream_waited", streamWaited_);
        cp::checkedField(*s, "sent_while_waiting", sentWhileWaiting_, fitsAPrompt, kFitsAPrompt);
    } else {
        streamWaited_ = false;
        sentWhileWaiting_.clear();
    }
    if (!s->isWriting()) {
        if (withInput) resumeInput(inOffset, inAtEnd);
        promptMatch_.restart(prompt_, static_cast<std::size_t>(promptMatch));
        // The tag is this run's parameter, which may be shorter than the saved run's.
        tagMatch_.restart(shutdownTag, static_cast<std::size_t>(std::min<uint64_t>(tagMatch, shutdownTag.size())));
        rxUnread_ = (bank.get(kUartState) & kRxFull) != 0;
        // The lines follow the restored status.
        const uint32_t status = bank.get(kUartInt);
        Signal* lines[] = {&txInt, &rxInt, &txOvrInt, &rxOvrInt};
        for (int bit = 0; bit < 4; ++bit) lines[bit]->setValue(status & (1u << bit) ? Signal::Set : Signal::Clear);
    }
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
