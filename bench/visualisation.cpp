// The board panel's per-write paths, warm (the window built, the font atlas made): one LCD pixel
// message, one frame-buffer word and one console character through the display window, each
// without a window (the checks only) and drawn by SDL2's dummy video driver (a software 1 x 1
// fill per pixel; a console character is stored and the console redrawn at the next poll), and
// one display poll that presents a dirty LCD area, or redraws and presents a changed console.
#include <benchmark/benchmark.h>

#include "bench/component_by_name.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/component_catalogue.h"
#include "framework/kestel_control_protocol.h"
#include "peripherals/visualisation/brisa_visualisation.h"
#include "tests/engine/fake_simulation.h"

namespace {

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using D = Component__Brisa_Visualisation;

struct Panel {
    explicit Panel(bool window) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        kestel::Params values{{"idler.has_gui", "false"}, {"disable-visualisation", window ? "false" : "true"}};
        vis.reset(benchComponent<D>("Brisa_Visualisation", "bench:vis", &sim, values));
        vga.connectTo(vis->findPort("VGA_RAM"));
        lcd.connectTo(vis->findPort("LCD"));
        control().init();
        control().reset(0);
        payload.data = data;
        payload.log2_beat_size = 2;
    }
    ~Panel() { control().terminate(); }
    kestel::KestelControlProtocol& control() {
        return static_cast<kestel::KestelControlProtocol&>(*vis->findPort("$control"));
    }
    bool shown() const { return vis->visualisation() != nullptr && vis->visualisation()->isAvailable(); }
    void write(uint64_t offset, uint32_t v) {
        std::memcpy(data, &v, 4);
        vga.write(pv::WriteTransaction{offset, &payload, nullptr});
    }
    kestel::FakeSimulation sim;
    std::unique_ptr<D> vis;
    pv::Device vga;
    Tolv_Brisa_Orvel_Q5__ValueState_64 lcd;
    pv::TransactionPayload payload;
    uint8_t data[4] = {};
};

// Arg: 0 no window, 1 the dummy driver.
void BM_LcdPixel(benchmark::State& state) {
    Panel p(state.range(0) != 0);
    if (state.range(0) != 0 && !p.shown()) return state.SkipWithError("no SDL2 dummy driver");
    uint64_t n = 0;
    for (auto _ : state) {
        const uint64_t x = n % 320, y = (n / 320) % 240;
        p.lcd.setValue(x << 32 | y << 16 | (n & 0xFFFF));
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_LcdPixel)->Arg(0)->Arg(1);

void BM_FrameBufferWord(benchmark::State& state) {
    Panel p(state.range(0) != 0);
    if (state.range(0) != 0 && !p.shown()) return state.SkipWithError("no SDL2 dummy driver");
    uint64_t n = 0;
    for (auto _ : state) {
        p.write(0x100000 + ((n * 4) & 0x3FFFF), static_cast<uint32_t>(n));
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_FrameBufferWord)->Arg(0)->Arg(1);

void BM_ConsoleCharacter(benchmark::State& state) {
    Panel p(state.range(0) != 0);
    if (state.range(0) != 0 && !p.shown()) return state.SkipWithError("no SDL2 dummy driver");
    p.write(0, 'x');
    p.vis->pollDisplay();  // the font atlas exists from here on
    uint64_t n = 0;
    for (auto _ : state) {
        p.write(0, n % 64 == 63 ? '\n' : static_cast<uint32_t>('A' + n % 26));
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_ConsoleCharacter)->Arg(0)->Arg(1);

// One poll with the LCD area dirty: the whole window surface uploaded, the area presented.
void BM_PollWithDirtyLcd(benchmark::State& state) {
    Panel p(true);
    if (!p.shown()) return state.SkipWithError("no SDL2 dummy driver");
    uint64_t n = 0;
    for (auto _ : state) {
        p.lcd.setValue((n % 320) << 32 | 0xF800);
        p.vis->pollDisplay();
        ++n;
    }
}
BENCHMARK(BM_PollWithDirtyLcd);

// One poll after one console character: 28 lines of text redrawn, the whole panel presented.
void BM_PollWithChangedConsole(benchmark::State& state) {
    Panel p(true);
    if (!p.shown()) return state.SkipWithError("no SDL2 dummy driver");
    for (int i = 0; i < 28 * 60; ++i) p.write(0, i % 60 == 59 ? '\n' : 'A' + i % 26);  // a full console
    uint64_t n = 0;
    for (auto _ : state) {
        p.write(0, 'A' + n++ % 26);
        p.vis->pollDisplay();
    }
}
BENCHMARK(BM_PollWithChangedConsole);

} // namespace
