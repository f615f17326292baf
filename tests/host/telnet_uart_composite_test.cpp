// A UART and a telnet terminal joined as the board joins them: text written to the UART's data
// register reaches a TCP client one character time later, and what the client types arrives
// in the data register one character per character time.
#include "telnet_client.h"

#include "framework/port_table.h"
#include "peripherals/uart/drevik_uart.h"
#include "tests/peripherals/sysio_rig.h"

#include <gtest/gtest.h>

using namespace telnet_test;
using namespace Tolv_Brisa_Orvel_Q5_NMS;

namespace {

constexpr uint64_t kCharPs = 6400000;  // 10 x BAUDDIV 16 / 25 MHz

class UartTerminalPair : public TableComponent {
public:
    UartTerminalPair(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params);
    ~UartTerminalPair() override { deleteChildren(); }
};

constexpr FixedChildParameter kTerminalValues[] = {
    {"mode", "raw"}, {"start_port", "0"}, {"start_telnet", "false"}, {"quiet", "true"}};
constexpr SubInstanceDef kChildren[] = {
    {"uart", newDrevik_UARTFactory, {}, {}},
    {"terminal", kestel::newTelnetTerminal_Factory, {}, kTerminalValues},
};
constexpr ConnectionDef kWires[] = {{"uart.serial_out", "terminal.serial"}};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) UartTerminalPair(n, c, p);
}
const ComponentDef kPair{"UartTerminalPair", "1.0", "A UART on a telnet terminal", "System", {}, kChildren, make,
                         kWires};
const TableComponentDef kFrame{kPair, {}, {}};

UartTerminalPair::UartTerminalPair(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params)
    : TableComponent(name, context, params, kFrame) {
    buildFromTables(*this);
    publishPeerPort("pvbus", subInstance("uart")->findPort("pvbus"));
    publishPeerPort("clock", subInstance("uart")->findPort("clock"));
}

struct PairRig {
    PairRig() {
        pair = std::make_unique<UartTerminalPair>("top", &sim, kestel::Params{});
        clock.attach(*pair, "clock");
        bus.attach(*pair, "pvbus");
        sysio::control(*pair).init();
        sysio::control(*pair).reset(0);
        terminal = dynamic_cast<kestel::TelnetTerminal*>(pair->subInstance("terminal"));
        uart = dynamic_cast<Component__Drevik_UART*>(pair->subInstance("uart"));
    }
    ~PairRig() { sysio::control(*pair).terminate(); }
    kestel::FakeSimulation sim;
    sysio::Clock clock{sim, 25000000};
    sysio::Bus bus;
    std::unique_ptr<UartTerminalPair> pair;
    kestel::TelnetTerminal* terminal = nullptr;
    Component__Drevik_UART* uart = nullptr;
};

} // namespace

TEST(TelnetUartComposite, TextMovesBothWaysAtTheUartsCharacterRate) {
    sysio::CapturedStdout captured;  // the UART reports every access
    PairRig rig;
    ASSERT_NE(rig.terminal, nullptr);
    ASSERT_NE(rig.uart, nullptr);
    EXPECT_EQ(rig.pair->tryConnectTables(), "");
    ASSERT_TRUE(eventually([&] { return rig.terminal->socketIO().actualPort() != 0; }));
    Client client(rig.terminal->socketIO().actualPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(eventually([&] { return rig.terminal->socketIO().isConnected(); }));

    rig.bus.write(kUartCtrl, 0x03);  // TX and RX enabled
    sysio::runFor(rig.sim, kCharPs / 2);  // each later character time now holds one tick

    // Out: one byte per character time, none earlier.
    const std::string text = "Hello, world\n";
    std::string seen;
    for (char c : text) {
        rig.bus.write(kUartData, static_cast<uint8_t>(c));
        EXPECT_EQ(client.read(1, 20), "") << "not before its character time";
        sysio::runFor(rig.sim, kCharPs);
        EXPECT_EQ(rig.bus.read(kUartState) & 1, 0u) << "sent within one character time";
        seen += client.read(1);
    }
    EXPECT_EQ(seen, text);

    // In: the typed bytes wait in the terminal and enter the data register one per character time.
    client.send("ok");
    ASSERT_TRUE(eventually([&] { return rig.terminal->socketIO().receiveRing().used() == 2; }));
    std::string got;
    for (int i = 0; i < 2; ++i) {
        sysio::runFor(rig.sim, kCharPs);
        ASSERT_EQ(rig.bus.read(kUartState) & 2, 2u) << "RX full after one character time";
        got += static_cast<char>(rig.bus.read(kUartData));
    }
    EXPECT_EQ(got, "ok");
    sysio::runFor(rig.sim, kCharPs);
    EXPECT_EQ(rig.bus.read(kUartState) & 2, 0u) << "nothing more was typed";
}
