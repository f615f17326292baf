#include "host/telnet/telnet_terminal.h"

#include "framework/component_catalogue.h"
#include "host/telnet/terminal_launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/socket.h>

namespace kestel {

namespace {

using D = TelnetTerminal;
using namespace parameter_table;

constexpr ParameterDef kParameters[] = {
    {1, "mode", DEXAM_PARAM_STRING, "Terminal initialisation mode", false, 0, 0, 0, "telnet", parameterField<&D::mode>},
    {2, "start_telnet", DEXAM_PARAM_BOOL, "Start telnet if nothing connected", false, kMin, kMax, 1, "true",
     parameterField<&D::startTelnet>},
    {3, "start_port", DEXAM_PARAM_INT, "Telnet TCP Port Number", false, 0, 0xFFFF, 5000, "",
     parameterField<&D::startPort>},
    {4, "quiet", DEXAM_PARAM_BOOL, "Avoid output on stdout/stderr", false, kMin, kMax, 0, "false",
     parameterField<&D::quietParameter>},
    {5, "terminal_command", DEXAM_PARAM_STRING,
     "Commandline to launch a terminal application and connect to the opened TCP port. Keywords %port and %title "
     "will be replaced with the opened port number and component name respectively. An empty string (default "
     "behaviour) will launch xterm (Linux) or telnet.exe (Windows)",
     false, 0, 0, 0, "", parameterField<&D::terminalCommand>},
    {6, "listen_all_interfaces", DEXAM_PARAM_BOOL,
     "Accept clients on every network interface of the host instead of the loopback interface only", false, kMin,
     kMax, 0, "false", parameterField<&D::listenAllInterfaces>},
};

constexpr ::RegisterDef kRegisters[] = {
    {"Port", TelnetTerminal::kPortRegister, 16, "Telnet TCP Port Number", veyapi::DEXAM_REGTYPE_UINT,
     veyapi::DEXAM_REG_READ_ONLY},
};

ComponentBase* make(const std::string& n, SimulationContext* c, const Params& p) {
    return new (std::nothrow) TelnetTerminal(n, c, p);
}

const ComponentDef kComponent{"TelnetTerminal", "11.3.30", "Telnet terminal interface", "Target", kParameters, {},
                              make};
// The port holds register number 1, so the extended features register is number 0.
const TableComponentDef kFrame{kComponent, {}, kRegisters, false, {"TelnetTerminal", "11.3.30", 0, false}};

const FactoryRegistration kRegistration{"TelnetTerminal", newTelnetTerminal_Factory};

// The five requests sent to each client, in order.
struct Request {
    uint8_t verb;
    uint8_t option;
};
constexpr Request kNegotiation[] = {
    {TelnetIO::kDo, 3},    // suppress go-ahead
    {TelnetIO::kWill, 3},  // suppress go-ahead
    {TelnetIO::kDo, 0},    // binary transmission
    {TelnetIO::kWill, 0},  // binary transmission
    {TelnetIO::kWill, 1},  // echo
};

uint8_t expectedAnswer(uint8_t verb) {
    switch (verb) {
    case TelnetIO::kWill: return TelnetIO::kDo;
    case TelnetIO::kWont: return TelnetIO::kDont;
    case TelnetIO::kDo: return TelnetIO::kWill;
    default: return TelnetIO::kWont;
    }
}

} // namespace

ComponentFactory* newTelnetTerminal_Factory() { return new (std::nothrow) TableComponentFactory(kComponent); }

// ---- negotiation

// The answer is taken only when the client's next bytes are a telnet command: data typed
// before the client answers stays in the socket for the data path, which drops any later
// answer as a command.
bool TelnetIO::exchange(int socket, uint8_t verb, uint8_t option) {
    const uint8_t request[3] = {kIac, verb, option};
    if (::send(socket, request, 3, MSG_NOSIGNAL) != 3) return false;
    if (!socket_.waitReadable(socket, kAnswerWaitMs)) return false;
    uint8_t answer[3] = {};
    const ssize_t n = ::recv(socket, answer, 3, MSG_PEEK | MSG_DONTWAIT);
    if (n != 3 || answer[0] != kIac || answer[1] < kWill) return false;
    if (::recv(socket, answer, 3, MSG_DONTWAIT) != 3) return false;
    return answer[1] == expectedAnswer(verb) && answer[2] == option;
}

void TelnetIO::onConnect(int socket) {
    in_ = In::Data;
    if (telnetMode_)
        for (const Request& r : kNegotiation) {
            if (socket_.stopRequested()) break;
            exchange(socket, r.verb, r.option);  // outcomes are ignored
        }
    terminal_.setCtsFlowControl(true);
}

uint32_t TelnetIO::filterReceived(uint8_t* buffer, uint32_t length) {
    if (!telnetMode_) return length;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t b = buffer[i];
        switch (in_) {
        case In::Data:
            if (b == kIac) in_ = In::Command;
            else buffer[kept++] = b;
            break;
        case In::Command:
            if (b == kIac) buffer[kept++] = b, in_ = In::Data;  // an escaped data byte 255
            else if (b >= kWill && b <= kDont) in_ = In::Option;
            else if (b == kSubnegotiation) in_ = In::Sub;
            else in_ = In::Data;  // a two-byte command (break, interrupt, ...): not data
            break;
        case In::Option: in_ = In::Data; break;
        case In::Sub: if (b == kIac) in_ = In::SubCommand; break;
        case In::SubCommand: in_ = b == kSubnegotiationEnd ? In::Data : In::Sub; break;
        }
    }
    return kept;
}

uint32_t TelnetIO::filterSent(uint8_t* buffer, uint32_t length) {
    if (!telnetMode_) return length;
    uint32_t doubled = 0;
    for (uint32_t i = 0; i < length; ++i) doubled += buffer[i] == kIac;
    // From the end, so each byte moves once; the buffer holds twice the length.
    for (uint32_t from = length, to = length + doubled; from > 0;) {
        const uint8_t b = buffer[--from];
        buffer[--to] = b;
        if (b == kIac) buffer[--to] = b;
    }
    return length + doubled;
}

// ---- the component

TelnetTerminal::TelnetTerminal(const std::string& name, SimulationContext* context, const Params& params)
    : RawTerminal(name, context, params, kFrame) {
    bindParameterFields(this);
    intakeParameters();
    SocketIO& io = socketIO();
    io.setFirstPort(static_cast<uint16_t>(startPort));
    io.setQuiet(quietParameter);
    io.setListenOnAllInterfaces(listenAllInterfaces);
    setQuiet(quietParameter);
    handler_ = std::make_unique<TelnetIO>(io, *this, telnetMode());
    io.setHandler(handler_.get());
    if (listenAllInterfaces && !quietParameter) {
        std::fprintf(stderr,
                     "%s: warning: listening on every network interface: anyone who can reach this host can read "
                     "and type into this terminal\n",
                     instanceName().c_str());
        std::fflush(stderr);
    }
    if (startTelnet) setCtsFlowControl(true);
    startWorker();
}

TelnetTerminal::~TelnetTerminal() {
    // The worker may be inside the handler, which goes with this object.
    stopWorker();
}

uint32_t TelnetTerminal::registerRead(uint32_t id) { return id == kPortRegister ? socketIO().actualPort() : 0; }

void TelnetTerminal::transmitByte(uint8_t byte) {
    if (!launchAttempted_) launchOnce();
    RawTerminal::transmitByte(byte);
}

uint16_t TelnetTerminal::receiveByte() {
    if (!launchAttempted_) launchOnce();
    return RawTerminal::receiveByte();
}

void TelnetTerminal::launchOnce() {
    launchAttempted_ = true;
    const SocketIO& io = socketIO();
    if (io.isConnected() || !startTelnet) return;
    const std::vector<std::string> words =
        terminalCommandWords(terminalCommand, std::to_string(io.actualPort()), instanceName());
    const int error = spawnDetached(words);
    if (error != 0 && !quiet()) {
        std::fprintf(stderr, "%s: warning: could not start the terminal program \"%s\": %s\n", instanceName().c_str(),
                     words.front().c_str(), std::strerror(error));
        std::fflush(stderr);
    }
}

} // namespace kestel
