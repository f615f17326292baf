// A private X server for tests that open real windows: the server picks a free display itself,
// programs (xdotool, xwd) run without a shell under a time limit, a window is asked to close as a
// window manager would, and an xwd screenshot is read back pixel by pixel. Callers skip when the
// programs are not installed.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace x_server {

using Clock = std::chrono::steady_clock;

inline bool onPath(const std::string& program) {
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
inline std::optional<std::string> run(std::vector<std::string> args) {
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
inline bool requestClose(const std::string& display, unsigned long window) {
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

} // namespace x_server
