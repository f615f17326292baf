// The telnet terminal: a raw terminal that negotiates telnet options with each client, starts
// a terminal program the first time the UART talks while nobody is connected, and shows its
// listening port to debuggers.
#pragma once

#include "host/telnet/raw_terminal.h"

#include <cstdint>
#include <string>

namespace kestel {

class TelnetTerminal;

// The worker's handler: the option negotiation on each new client, then CTS flow control on.
class TelnetIO : public SocketIO::EventHandler {
public:
    static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
    static constexpr uint8_t kSubnegotiation = 250, kSubnegotiationEnd = 240;
    static constexpr int kAnswerWaitMs = 2000;

    TelnetIO(SocketIO& socket, TelnetTerminal& terminal, bool telnetMode)
        : socket_(socket), terminal_(terminal), telnetMode_(telnetMode) {}
    void onConnect(int socket) override;
    // With binary transmission negotiated, a data byte 255 travels doubled and the client's
    // own commands are not data: both directions are escaped and unescaped in telnet mode.
    uint32_t filterReceived(uint8_t* buffer, uint32_t length) override;
    uint32_t filterSent(uint8_t* buffer, uint32_t length) override;
    uint32_t sentGrowth() const override { return telnetMode_ ? 2 : 1; }

private:
    enum class In : uint8_t { Data, Command, Option, Sub, SubCommand };
    bool exchange(int socket, uint8_t verb, uint8_t option);
    In in_ = In::Data;
    SocketIO& socket_;
    TelnetTerminal& terminal_;
    const bool telnetMode_;
};

class TelnetTerminal : public RawTerminal {
public:
    static constexpr uint32_t kPortRegister = 1;

    TelnetTerminal(const std::string& name, SimulationContext* context, const Params& params);
    ~TelnetTerminal() override;

    // Parameters.
    std::string mode;
    bool startTelnet = true;
    uint32_t startPort = 5000;
    bool quietParameter = false;
    std::string terminalCommand;
    bool listenAllInterfaces = false;

    bool telnetMode() const { return mode == "telnet"; }
    bool launchAttempted() const { return launchAttempted_; }

    uint32_t registerRead(uint32_t id) override;

protected:
    void transmitByte(uint8_t byte) override;
    uint16_t receiveByte() override;

private:
    void launchOnce();
    std::unique_ptr<TelnetIO> handler_;
    bool launchAttempted_ = false;
};

ComponentFactory* newTelnetTerminal_Factory();

} // namespace kestel
