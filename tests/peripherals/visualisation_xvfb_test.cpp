// The panel on a real X server: the test starts its own Xvfb on a display it picks, drives the
// pointer with xdotool, takes a screenshot with xwd and closes the window as a window manager
// would. Skipped when those programs are not installed.
#include "peripherals/visualisation/brisa_visualisation.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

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

namespace {

using Clock = std::chrono::steady_clock;

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Runs a program (no shell) under a 20 s limit; its standard output, or nullopt when it failed.
std::optional<std::string> run(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "20"});
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
    close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// An X server of our own on a free display, chosen by the server itself.
struct Xvfb {
    pid_t pid = 0;
    std::string display;
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int devnull = open("/dev/null", O_WRONLY);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x800x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(devnull);
        close(fds[1]);
        if (spawned != 0) {
            pid = 0;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string number;
        const auto until = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < until && number.find('\n') == std::string::npos) {
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n > 0) number.append(c, std::size_t(n));
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
        if (!number.empty()) display = ":" + number;
    }
    ~Xvfb() {
        if (pid == 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Sends the window manager's close request for a window, as a title-bar close button would.
bool requestClose(const std::string& display, unsigned long window) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr) return false;
    using Open = void* (*)(const char*);
    using Intern = unsigned long (*)(void*, const char*, int);
    using Send = int (*)(void*, unsigned long, int, long, void*);
    using Simple = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern>(dlsym(x11, "XInternAtom"));
    auto send = reinterpret_cast<Send>(dlsym(x11, "XSendEvent"));
    auto flush = reinterpret_cast<Simple>(dlsym(x11, "XFlush"));
    auto closeDisplay = reinterpret_cast<Simple>(dlsym(x11, "XCloseDisplay"));
    bool sent = false;
    if (open && intern && send && flush && closeDisplay) {
        if (void* dpy = open(display.c_str())) {
            // The client-message record of the X library, inside its 192-byte event union.
            struct ClientMessage {
                int type;
                unsigned long serial;
                int send_event;
                void* display;
                unsigned long window;
                unsigned long message_type;
                int format;
                long l[5];
            };
            union {
                ClientMessage m;
                long pad[24];
            } event{};
            event.m.type = 33;  // ClientMessage
            event.m.display = dpy;
            event.m.window = window;
            event.m.message_type = intern(dpy, "WM_PROTOCOLS", 0);
            event.m.format = 32;
            event.m.l[0] = static_cast<long>(intern(dpy, "WM_DELETE_WINDOW", 0));
            sent = send(dpy, window, 0, 0, &event) != 0;
            flush(dpy);
            closeDisplay(dpy);
        }
    }
    dlclose(x11);
    return sent;
}

// One pixel of an xwd screenshot.
struct Screenshot {
    std::vector<uint8_t> bytes;
    uint32_t word(std::size_t i) const {
        const uint8_t* p = bytes.data() + 4 * i;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    bool valid() const { return bytes.size() >= 100 && word(1) == 7; }
    uint32_t width() const { return word(4); }
    uint32_t height() const { return word(5); }
    // (r, g, b) of a pixel; the image is 24-bit in 32-bit units.
    std::array<uint32_t, 3> at(uint32_t x, uint32_t y) const {
        const uint32_t header = word(0), ncolors = word(19), lineBytes = word(12), bpp = word(11);
        const bool msbFirst = word(7) != 0;
        const std::size_t offset = header + std::size_t(ncolors) * 12 + std::size_t(y) * lineBytes + x * (bpp / 8);
        uint32_t v = 0;
        for (uint32_t k = 0; k < bpp / 8; ++k) {
            const uint32_t b = bytes.at(offset + k);
            v |= msbFirst ? b << (8 * (bpp / 8 - 1 - k)) : b << (8 * k);
        }
        auto channel = [&](uint32_t mask) {
            int shift = 0;
            while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++shift;
            return (v >> shift) & 0xFF;
        };
        return {channel(word(14)), channel(word(15)), channel(word(16))};
    }
};

struct XvfbPanel : testing::Test {
    void SetUp() override {
        for (const char* program : {"Xvfb", "xdotool", "xwd", "timeout"})
            if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
        server = std::make_unique<Xvfb>();
        if (server->display.empty()) GTEST_SKIP() << "Xvfb did not start";
        set("DISPLAY", server->display.c_str());
        set("SDL_VIDEODRIVER", nullptr);
        set("WAYLAND_DISPLAY", nullptr);
        kestel::Params values{{"idler.has_gui", "false"}, {"cpu_name", "xvfb"}};
        vis.reset(static_cast<D*>(
            kestel::instantiateComponent("Brisa_Visualisation", "board:brisa_visualisation", &sim, values)));
        engine.quit.bindMember<&XvfbPanel::quitRequested>(this);
        engine.connectTo(vis->findPort("$control"));
        lcd.connectTo(vis->findPort("LCD"));
        for (const char* name : {"DIP_switches", "FPGA_user_Buttons", "TouchX", "TouchY", "TouchPenDown"})
            vis->findPort(name)->connectTo(&ports[name]);
        sysio::control(*vis).init();
        sysio::control(*vis).reset(0);
        ASSERT_NE(vis->visualisation(), nullptr);
        ASSERT_TRUE(vis->visualisation()->isAvailable()) << "SDL2 could not open a window on " << server->display;
        std::optional<std::string> found = run({"xdotool", "search", "--sync", "--name", "DIVU xvfb"});
        ASSERT_TRUE(found.has_value()) << "the window was not found";
        window = std::stoul(*found);
        ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", std::to_string(window)}).has_value());
        pollUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    void TearDown() override {
        if (vis) sysio::control(*vis).terminate();
        vis.reset();
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        server.reset();
    }
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Polls the panel as the GUI poller would until the condition holds or the time is up.
    bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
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
    void click(int x, int y) {
        std::vector<std::string> a = moveTo(x, y);
        a.insert(a.end(), {"click", "1"});
        ASSERT_TRUE(pointer(a));
    }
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
    press.insert(press.end(), {"mousedown", "1"});
    ASSERT_TRUE(pointer(press));
    EXPECT_TRUE(pollUntil([&] { return get("TouchPenDown") == 1; })) << "a press on the LCD puts the pen down";
    EXPECT_EQ(get("TouchX"), 3740u);
    EXPECT_EQ(get("TouchY"), 300u);
    ASSERT_TRUE(pointer({"mouseup", "1"}));
    EXPECT_TRUE(pollUntil([&] { return get("TouchPenDown") == 0; }));
}

TEST_F(XvfbPanel, ScreenshotShowsThePanelAndClosingTheWindowEndsTheRun) {
    lcd.setValue(uint64_t(20) << 32 | uint64_t(30) << 16 | 0xF800);  // red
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
    EXPECT_EQ(shot.at(180, 562), (std::array<uint32_t, 3>{0xF8, 0, 0})) << "the LCD pixel";

    ASSERT_TRUE(requestClose(server->display, window));
    EXPECT_TRUE(pollUntil([&] { return quits > 0; })) << "the close request reaches the engine's quit";
    EXPECT_TRUE(vis->visualisation()->quitRequested());
}
