// The panel on a real X server: the test starts its own Xvfb on a display it picks, drives the
// pointer with xdotool, takes a screenshot with xwd and closes the window as a window manager
// would. Skipped when those programs are not installed.
#include "peripherals/visualisation/brisa_visualisation.h"

#include "sysio_rig.h"
#include "tests/common/x_server.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using D = Component__Brisa_Visualisation;
using x_server::onPath;
using x_server::requestClose;
using x_server::run;
using x_server::Screenshot;
using x_server::Xvfb;

namespace {

using Clock = std::chrono::steady_clock;

// The host's X and session-bus libraries, which SDL loads for a real display, keep allocations
// for the life of the process; the leak checker is told to look away while they are made. Our own
// teardown is checked by the dummy-driver and fake-SDL tests.
void ignoreHostLibraryLeaks(bool on) {
#if defined(__SANITIZE_ADDRESS__)
    // Disable and enable calls nest and must balance on the same thread, which is why the fixture
    // records in leaksIgnored whether it made the first call.
    if (on) __lsan_disable();
    else __lsan_enable();
#else
    (void)on;
#endif
}

// Each test gets its own server, environment and panel. GoogleTest runs TearDown even when SetUp
// skips or fails half way, so TearDown has to cope with a missing panel or server.
struct XvfbPanel : testing::Test {
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool", "xwd", "timeout"})
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
        server = std::make_unique<Xvfb>();
        if (server->display.empty()) GTEST_SKIP() << "Xvfb did not start";
        ignoreHostLibraryLeaks(true);
        leaksIgnored = true;
        set("DISPLAY", server->display.c_str());
        set("SDL_VIDEODRIVER", nullptr);
        set("WAYLAND_DISPLAY", nullptr);
        // cpu_name ends up in the window title, and the search for "DIVU xvfb" below depends on
        // it.
        kestel::Params values{{"idler.has_gui", "false"}, {"cpu_name", "xvfb"}};
        vis.reset(static_cast<D*>(
            kestel::instantiateComponent("Brisa_Visualisation", "board:brisa_visualisation", &sim, values)));
        engine.quit.bindMember<&XvfbPanel::quitRequested>(this);
        engine.connectTo(vis->findPort("$control"));
        lcd.connectTo(vis->findPort("LCD"));
        // The panel is connected to elements inside the map. That works because a std::map never
        // moves its elements when others are added.
        for (const char* name : {"DIP_switches", "FPGA_user_Buttons", "TouchX", "TouchY", "TouchPenDown"})
            vis->findPort(name)->connectTo(&ports[name]);
        sysio::control(*vis).init();
        sysio::control(*vis).reset(0);
        ASSERT_NE(vis->visualisation(), nullptr);
        ASSERT_TRUE(vis->visualisation()->isAvailable()) << "SDL2 could not open a window on " << server->display;
        std::optional<std::string> found = run({"xdotool", "search", "--sync", "--name", "DIVU xvfb"});
        ASSERT_TRUE(found.has_value()) << "the window was not found";
        // xdotool prints one id a line, and stoul stops at the first character that is not a
        // digit, so the first match is used.
        window = std::stoul(*found);
        ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", std::to_string(window)}).has_value());
        // The condition is never true, so this simply polls for the full 200 ms and lets the panel
        // work off the events caused by showing and focusing the window.
        pollUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    void TearDown() override {
        if (vis) sysio::control(*vis).terminate();
        vis.reset();
        // Restored backwards, so that a variable set twice ends with its oldest value. An empty
        // optional means it was not set before and is removed again.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        // The server goes only after the panel, whose window lives on that display.
        server.reset();
        if (leaksIgnored) ignoreHostLibraryLeaks(false);
    }
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive the change.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Polls the panel as the GUI poller would until the condition holds or the time is up.
    bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            // Input reaches the ports only through this call, on the test's own thread; sleeping
            // without it would never see a change. The condition is checked after each poll.
            vis->pollDisplay();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool pointer(const std::vector<std::string>& actions) {
        std::vector<std::string> args = {"xdotool"};
        args.insert(args.end(), actions.begin(), actions.end());
        return run(args).has_value();
    }
    std::vector<std::string> moveTo(int x, int y) {
        return {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y)};
    }
    // The ASSERT leaves only this helper, not the test that called it; a failed click is recorded
    // and the test carries on.
    void click(int x, int y) {
        std::vector<std::string> a = moveTo(x, y);
        a.insert(a.end(), {"click", "1"});
        ASSERT_TRUE(pointer(a));
    }
    // operator[] creates an entry for an unknown name, so a misspelt port reads a fresh,
    // unconnected value instead of failing.
    uint32_t get(const char* port) { return ports[port].getValue(); }
    void quitRequested() { ++quits; }

    kestel::FakeSimulation sim;
    std::unique_ptr<Xvfb> server;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::unique_ptr<D> vis;
    kestel::KestelControlProtocol engine;
    Tolv_Brisa_Orvel_Q5__ValueState_64 lcd;
    std::map<std::string, Tolv_Brisa_Orvel_Q5__ValueState> ports;
    unsigned long window = 0;
    int quits = 0;
    bool leaksIgnored = false;
};

} // namespace

TEST_F(XvfbPanel, ClicksDriveButtonsSwitchesAndTouch) {
    click(55, 35);
    EXPECT_TRUE(pollUntil([&] { return get("FPGA_user_Buttons") == 1; })) << "a click latches PB0";
    click(55, 35);
    EXPECT_TRUE(pollUntil([&] { return get("FPGA_user_Buttons") == 0; })) << "a second click releases it";
    click(151, 42);
    EXPECT_TRUE(pollUntil([&] { return get("DIP_switches") == 0x80; })) << "the left switch's upper half";

    std::vector<std::string> press = moveTo(160, 522);
    // Press and release are sent separately, because the pen has to be held down while the touch
    // ports are read.
    press.insert(press.end(), {"mousedown", "1"});
    ASSERT_TRUE(pointer(press));
    EXPECT_TRUE(pollUntil([&] { return get("TouchPenDown") == 1; })) << "a press on the LCD puts the pen down";
    // Read without polling again, so both coordinates must already be in place when the pen is
    // seen down.
    EXPECT_EQ(get("TouchX"), 3740u);
    EXPECT_EQ(get("TouchY"), 300u);
    ASSERT_TRUE(pointer({"mouseup", "1"}));
    EXPECT_TRUE(pollUntil([&] { return get("TouchPenDown") == 0; }));
}

TEST_F(XvfbPanel, ScreenshotShowsThePanelAndClosingTheWindowEndsTheRun) {
    // The value packs 20, 30 and a 16-bit colour. The casts are needed because shifting a 32-bit
    // int by 32 is undefined. The pixel is looked for below at (180, 562), which is 160 + 20 and
    // 532 + 30.
    lcd.setValue(uint64_t(20) << 32 | uint64_t(30) << 16 | 0xF800);  // red
    // Polls for the whole 300 ms, so the pixel has been drawn and presented before the screenshot
    // is taken.
    pollUntil([] { return false; }, std::chrono::milliseconds(300));
    const std::string file = ::testing::TempDir() + "vp_panel.xwd";
    ASSERT_TRUE(run({"xwd", "-silent", "-id", std::to_string(window), "-out", file}).has_value());
    std::ifstream in(file, std::ios::binary);
    Screenshot shot{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    std::remove(file.c_str());
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.width(), 640u);
    EXPECT_EQ(shot.height(), 782u);
    EXPECT_EQ(shot.at(600, 600), (std::array<uint32_t, 3>{24, 96, 48})) << "the board picture";
    EXPECT_EQ(shot.at(45, 25), (std::array<uint32_t, 3>{0, 0, 0})) << "the top strip";
    // 0xF800 has all five red bits set. Widened to eight bits with zeros below, 31 * 8 = 248,
    // which is 0xF8 and not 0xFF.
    EXPECT_EQ(shot.at(180, 562), (std::array<uint32_t, 3>{0xF8, 0, 0})) << "the LCD pixel";

    ASSERT_TRUE(requestClose(server->display, window));
    EXPECT_TRUE(pollUntil([&] { return quits > 0; })) << "the close request reaches the engine's quit";
    EXPECT_TRUE(vis->visualisation()->quitRequested());
}
