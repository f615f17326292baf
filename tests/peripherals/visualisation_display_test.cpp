// The panel drawn by the real SDL2: with the dummy video driver the whole drawing path runs
// and pixels are read back through the raster interface; with no display at all the layer is
// unavailable and the panel's ports still answer.
#include "peripherals/visualisation/brisa_visualisation.h"
#include "peripherals/visualisation/sdl_visualisation.h"

#include "sysio_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <string>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using D = Component__Brisa_Visualisation;

namespace {

// Sets or clears environment variables for one test and puts them back after.
struct Environment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Environment() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
};

struct Panel {
    explicit Panel(const kestel::Params& extra = {}) {
        kestel::Params values = extra;
        values.set("idler.has_gui", "false");
        values.set("cpu_name", "core0");
        vis.reset(static_cast<D*>(
            kestel::instantiateComponent("Brisa_Visualisation", "board:brisa_visualisation", &sim, values)));
        vga.connectTo(vis->findPort("VGA_RAM"));
        lcd.connectTo(vis->findPort("LCD"));
        vis->findPort("DIP_switches")->connectTo(&switches);
        sysio::control(*vis).init();
        sysio::control(*vis).reset(0);
    }
    ~Panel() {
        sysio::control(*vis).terminate();
        vis.reset();
    }
    void write(uint64_t offset, uint32_t value) {
        uint8_t data[4];
        std::memcpy(data, &value, 4);
        pv::TransactionPayload p;
        p.data = data;
        p.log2_beat_size = 2;
        vga.write(pv::WriteTransaction{offset, &p, nullptr});
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<D> vis;
    pv::Device vga;
    Tolv_Brisa_Orvel_Q5__ValueState_64 lcd;
    Tolv_Brisa_Orvel_Q5__ValueState switches;
};

struct Rgb {
    uint32_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// The window's pixels, read through a render region over the whole window.
struct Readback {
    explicit Readback(kestel::Visualisation& v) : region(v.createRenderRegion()) {
        region->setArea(0, 0, 640, 782);
        info = region->lock();
    }
    ~Readback() {
        if (info) region->unlock();
    }
    Rgb at(int x, int y) const {
        uint32_t p = 0;
        std::memcpy(&p, info->pixels + y * info->pitch + x * info->bytesPerPixel,
                    static_cast<std::size_t>(info->bytesPerPixel));
        auto channel = [&](int shift, int bits) { return ((p >> shift) & ((1u << bits) - 1)) << (8 - bits); };
        return {channel(info->redShift, info->redBits), channel(info->greenShift, info->greenBits),
                channel(info->blueShift, info->blueBits)};
    }
    std::unique_ptr<kestel::VisRenderRegion> region;
    kestel::VisRasterInfo* info = nullptr;
};

} // namespace

// With no display at all, the named driver still loads SDL and draws the panel off screen, and
// the panel holds simulated time to real time as it does on screen.
TEST(VisualisationDisplay, DummyDriverDrawsThePanelConsoleFrameBufferAndLcdWhereTheyBelong) {
    Environment env;
    env.set("SDL_VIDEODRIVER", "dummy");
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    Panel panel;
    kestel::Visualisation* v = panel.vis->visualisation();
    ASSERT_NE(v, nullptr);
    if (!v->isAvailable()) GTEST_SKIP() << "SDL2 with its dummy driver is not available here";
    void* sdl = dlopen(kestel::SDLLibrary::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(sdl, nullptr) << "the named driver loads SDL without a display";
    if (sdl != nullptr) dlclose(sdl);
    EXPECT_TRUE(panel.vis->rateLimiting());
    EXPECT_EQ(static_cast<kestel::SDLVisualisation*>(v)->title(), "DIVU core0");

    panel.lcd.setValue(uint64_t(5) << 32 | uint64_t(7) << 16 | 0xF800);     // red
    panel.lcd.setValue(uint64_t(319) << 32 | uint64_t(249) << 16 | 0x001F); // blue, the last visible row
    panel.write(0x100000 + (3 << 2) + (2 << 11), 0x0F0);                    // green
    for (char c : std::string("\nI")) panel.write(0, static_cast<uint8_t>(c));
    panel.vis->pollDisplay();  // presents what changed

    Readback pixels(*v);
    ASSERT_NE(pixels.info, nullptr);
    EXPECT_EQ(pixels.info->width, 640);
    EXPECT_EQ(pixels.info->height, 782);
    EXPECT_EQ(pixels.at(165, 539), (Rgb{0xF8, 0, 0})) << "LCD (x, y) at window (160 + x, 532 + y)";
    EXPECT_EQ(pixels.at(479, 781), (Rgb{0, 0, 0xF8}));
    EXPECT_EQ(pixels.at(67, 386), (Rgb{0, 0xF0, 0})) << "frame buffer (x, y) at (64 + x, 384 + y)";
    EXPECT_EQ(pixels.at(112, 91), (Rgb{192, 192, 192})) << "console line 1 at (110, 90), one row down";
    EXPECT_EQ(pixels.at(110, 91), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixels.at(45, 25), (Rgb{0, 0, 0})) << "the top strip";
    EXPECT_EQ(pixels.at(600, 600), (Rgb{24, 96, 48})) << "the board picture, loaded from beside the program";
    EXPECT_EQ(pixels.at(151, 49), (Rgb{200, 200, 200})) << "switches start off: squares in the lower half";
}

TEST(VisualisationDisplay, WithoutADisplayTheLayerIsUnavailableAndThePortsStillAnswer) {
    Environment env;
    env.set("SDL_VIDEODRIVER", nullptr);
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    Panel panel;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no window, no message";
    EXPECT_EQ(dlopen(kestel::SDLLibrary::kLibraryName, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "SDL (and the display and sound libraries it loads) stays out of a process that shows no window";
    kestel::Visualisation* v = panel.vis->visualisation();
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isAvailable());
    panel.lcd.setValue(uint64_t(5) << 32);
    panel.write(0, 'A');
    panel.vis->pollDisplay();
    EXPECT_STREQ(panel.vis->consoleLine(0), "A");
    EXPECT_EQ(panel.switches.getValue(), 0u);
}

// Nobody sees the window, so nothing holds simulated time to real time, whatever the parameter says.
TEST(VisualisationDisplay, WithoutADisplayTheRateLimiterNeverSleeps) {
    Environment env;
    env.set("SDL_VIDEODRIVER", nullptr);
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    static std::vector<uint32_t> sleeps;
    const HostClock clock{[] { return 1000u; }, [](uint32_t ms) { sleeps.push_back(ms); }};
    for (const char* limit : {"true", "false"}) {
        SCOPED_TRACE(limit);
        sleeps.clear();
        D::setHostClock(&clock);
        Panel panel({{"rate_limit-enable", limit}});
        D::setHostClock(nullptr);
        kestel::MasterClock master{"top:master", &panel.sim};
        kestel::ClockDivider fifty{"top:fifty", &panel.sim, 50, 1};
        master.clk_out.connectTo(&fifty.clk_in);
        fifty.clk_out.connectTo(panel.vis->findPort("clock_50Hz"));
        sysio::control(*panel.vis).reset(0);  // arms the limiter on the connected clock
        sysio::runFor(panel.sim, 1'000'000'000'000ull + 1);  // a simulated second in no host time
        EXPECT_FALSE(panel.vis->rateLimiting());
        EXPECT_TRUE(sleeps.empty()) << "the limiter slept " << sleeps.size() << " times";
    }
}
