// The board's front panel component: its factory, ports and parameters, the port behaviours
// that hold state, the console store, the statistics formatters and the rate limiter.
#include "peripherals/visualisation/brisa_visualisation.h"

#include "framework/generated_dexam_adapter.h"
#include "peripherals/visualisation/sdl_visualisation.h"

#include "counter_module_rig.h"
#include "sysio_rig.h"
#include "visualisation_fake_sdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

using namespace Tolv_Brisa_Orvel_Q5_NMS;
using D = Component__Brisa_Visualisation;

namespace {

// A host clock the test moves, and the sleeps the limiter asked for.
struct FakeHostClock {
    // Kept as static state because HostClock is filled with plain function pointers, which carry
    // no object. VisRig's constructor puts the time back to 1000 and empties the sleeps when it
    // uses the fake clock, so tests don't inherit each other's values.
    static inline uint32_t now = 1000;
    static inline std::vector<uint32_t> sleeps;
    static uint32_t tick() { return now; }
    // Records the request and leaves the time alone. Host time therefore moves just when a test
    // adds to now, and a sleep does not pay back the limiter's debt here.
    static void sleep(uint32_t ms) { sleeps.push_back(ms); }
};

// The layer over the fake SDL of the current test.
kestel::Visualisation* fakeLayer(const char* cpu, const char* title) {
    // The directory given here is the prefix under which ShownRig registers its bitmaps in the
    // fake SDL; if the two differ, the image files are not found.
    return new kestel::SDLVisualisation(kestel::visualisationTitle(cpu, title).c_str(),
                                        std::make_unique<kestel::SDLLibrary>(&fakesdl::lookup, nullptr, "/opt/vp"));
}

// The engine's end of the component's control port: takes its quit request.
struct EngineEnd : kestel::KestelControlProtocol {
    int quits = 0;
    // Binding in the constructor means that connecting this object to "$control" is enough for a
    // quit request to end up in quits.
    EngineEnd() { quit.bindMember<&EngineEnd::onQuit>(this); }
    void onQuit() { ++quits; }
};

// The processor's instruction counter.
struct Counter {
    Tolv_Brisa_Orvel_Q5__InstructionCount port;
    uint64_t count = 0;
    // The component pulls the count through getValue, so a test just assigns count and the new
    // value is seen the next time the component asks.
    Counter() { port.getValue.bindMember<&Counter::get>(this); }
    uint64_t get() { return count; }
};

// Builds the component and joins each port the tests use to a field of the rig. The default
// parameters switch the window off, but a caller's own parameters replace that default completely,
// so a test passing other values without "disable-visualisation" gets the component's own default,
// false.
struct VisRig {
    explicit VisRig(kestel::Params values = {{"disable-visualisation", "1"}}, bool fakeClock = true) {
        // The maker is a setting of the component class, not of one instance. It has to be in
        // place before instantiateComponent and is taken back right after, so that a component
        // built elsewhere in the process doesn't get the fake window.
        D::setVisualisationMaker(&fakeLayer);
        if (fakeClock) {
            const HostClock clock{&FakeHostClock::tick, &FakeHostClock::sleep};
            D::setHostClock(&clock);
            FakeHostClock::now = 1000;
            FakeHostClock::sleeps.clear();
        }
        values.set("idler.has_gui", "false");  // polls come from the test
        vis.reset(static_cast<D*>(kestel::instantiateComponent("Brisa_Visualisation", "board:brisa_visualisation",
                                                               &sim, values)));
        D::setVisualisationMaker(nullptr);
        D::setHostClock(nullptr);
        counter.port.connectTo(vis->findPort("ticks"));  // the core is the master end, as the board wires it
        vga.connectTo(vis->findPort("VGA_RAM"));
        lcd.connectTo(vis->findPort("LCD"));
        // The index operator creates each entry on first use. Pointers to the values may be handed
        // to the ports because a std::map doesn't move its elements when later names are inserted.
        for (const char* name : {"LEDS", "DIP_switches", "FPGA_user_Buttons", "TouchX", "TouchY", "TouchPenDown"})
            vis->findPort(name)->connectTo(&values_[name]);
        vis->findPort("FPGA_LED")->connectTo(&fpgaLed);
    }
    // Terminates while the connected ports are still alive: they are declared after vis and so are
    // destroyed before it. The test for null matters because ShownRig's destructor has already
    // emptied vis by the time this one runs.
    ~VisRig() {
        if (vis) sysio::control(*vis).terminate();
    }
    // Separate from the constructor, so tests of the factory, the debug view and the parameters
    // can look at a component that was built but never initialised.
    void start() {
        sysio::control(*vis).init();
        sysio::control(*vis).reset(0);
    }
    // Reads through the connected port, so the answer comes from the component. A name missing
    // from the constructor's list would silently create a fresh, unconnected entry here.
    uint32_t get(const char* port) { return values_[port].getValue(); }
    // A write of one to four bytes on the display window.
    pv::Tx_Result write(uint64_t offset, uint32_t value, int32_t log2 = 2) {
        // The value is copied in host byte order. On a little-endian host a one-byte write (log2 =
        // 0) therefore carries the low byte of value, and a halfword its low two bytes.
        uint8_t data[8] = {};
        std::memcpy(data, &value, 4);
        pv::TransactionPayload p;
        p.data = data;
        p.log2_beat_size = log2;
        return vga.write(pv::WriteTransaction{offset, &p, nullptr});
    }
    pv::Tx_Result read(uint64_t offset, uint32_t& value, bool debug = false) {
        // The buffer starts with a pattern rather than zeros. A read that reported success without
        // filling the data would give 0xA5A5A5A5 and fail a comparison with 0.
        uint8_t data[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        pv::TransactionPayload p;
        p.data = data;
        p.log2_beat_size = 2;
        pv::ReadTransaction t{offset, &p, nullptr};
        pv::Tx_Result r = debug ? vga.debugRead(t) : vga.read(t);
        std::memcpy(&value, data, 4);
        return r;
    }
    void putText(const std::string& text) {
        // One single-byte write per character, at console offset 0. The cast to uint8_t stops a
        // negative char from being sign-extended into the upper bytes of the value.
        for (char c : text) write(0, static_cast<uint8_t>(c), 0);
    }
    // Declared first so that it is destroyed last: the component is built with a pointer to this
    // simulation and must not outlive it.
    kestel::FakeSimulation sim;
    std::unique_ptr<D> vis;
    Counter counter;
    pv::Device vga;
    Tolv_Brisa_Orvel_Q5__ValueState_64 lcd;
    Tolv_Brisa_Orvel_Q5__Value fpgaLed;
    std::map<std::string, Tolv_Brisa_Orvel_Q5__ValueState> values_;
};

// A window over the fake SDL with the panel built.
struct ShownRig : VisRig {
    // Every image is a flat colour different from the others, so reading one pixel is enough to
    // tell which bitmap was drawn at that spot.
    static constexpr uint32_t kOn = 0xFF2010, kOff = 0x401010, kUp = 0x808080, kPushed = 0xE0B020, kBoard = 0x186030;
    // The empty default parameters leave the window enabled, unlike those of VisRig. The order in
    // the body counts: the bitmaps are registered and the engine's end is connected first, then
    // start() and one poll bring the panel up. Tests that count polls begin with that one already
    // spent.
    explicit ShownRig(kestel::Params values = {}, bool fakeClock = true) : VisRig(values, fakeClock) {
        const std::pair<const char*, std::tuple<int, int, uint32_t>> images[] = {
            {"led_on.bmp", {10, 10, kOn}},  {"led_off.bmp", {10, 10, kOff}},
            {"button0.bmp", {15, 15, kUp}}, {"button0_pushed.bmp", {15, 15, kPushed}},
            {"Brisa_panel.bmp", {640, 782, kBoard}},
        };
        for (const auto& [name, image] : images) {
            const auto [w, h, colour] = image;
            sdl::Surface* s = fakesdl::makeSurface(w, h);
            fakesdl::FillRect(s, nullptr, colour);
            // The key is the full path, built from the directory fakeLayer passes to the library
            // and the bare file name.
            scope.state.files[std::string("/opt/vp/") + name] = s;
        }
        engine.connectTo(vis->findPort("$control"));
        start();
        poll();
    }
    void queue(std::initializer_list<sdl::Event> events) {
        for (const sdl::Event& e : events) scope.state.queue.push_back(e);
    }
    // The fake SDL in scope belongs to this class and is destroyed before the base class
    // destructor runs, so the component has to go here. Resetting vis makes the base destructor
    // skip its own terminate. A test may have called terminate already, so the component has to
    // accept a second call.
    ~ShownRig() {
        sysio::control(*vis).terminate();  // while the fake SDL is still there
        vis.reset();
    }
    void poll() { vis->pollDisplay(); }
    // Press and release are handled in the same poll. On the touch screen this would end with the
    // pen up again, so a test that wants the pen held down queues the press alone.
    void click(int32_t x, int32_t y) {
        queue({fakesdl::buttonEvent(true, x, y), fakesdl::buttonEvent(false, x, y)});
        poll();
    }
    uint32_t pixel(int x, int y) { return fakesdl::pixel(scope.state.window, x, y); }
    fakesdl::Scope scope;
    EngineEnd engine;
};

} // namespace

TEST(BrisaVisualisation, FactoryPublishesItsPortsParametersAndChildren) {
    VisRig rig;
    ASSERT_NE(rig.vis, nullptr);
    std::set<std::string> ports;
    for (const auto& [name, port] : rig.vis->publishedPorts()) ports.insert(name);
    for (const char* name : {"gui_callback", "clock_50Hz", "LEDS", "DIP_switches", "VGA_RAM", "FPGA_user_Buttons",
                             "FPGA_LED", "LCD", "ticks", "TouchX", "TouchY", "TouchPenDown"})
        EXPECT_TRUE(ports.count(name)) << name;
    EXPECT_FALSE(ports.count("timer_callback")) << "the limiter's port stays internal";
    EXPECT_NE(rig.vis->subInstance("idler"), nullptr);
    EXPECT_NE(rig.vis->subInstance("timer"), nullptr);

    // The deleter calls release(), which is how a factory is given back; the unique_ptr does this
    // even when an ASSERT leaves the test early.
    std::unique_ptr<kestel::ComponentFactory, void (*)(kestel::ComponentFactory*)> factory(
        newBrisa_VisualisationFactory(), [](kestel::ComponentFactory* f) { f->release(); });
    const kestel::ComponentDescription* own = factory->getComponentDescription(0u);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->targetInfo->targetName, "Brisa_Visualisation");
    EXPECT_STREQ(own->targetInfo->version, "11.3.30");
    struct Row {
        const char* name;
        uint32_t id;
        const char* defaultText;
        int64_t defaultValue;
    };
    // The order is part of the check, as row i is compared with parameterInfos[i]. A boolean has
    // its default both as text and as a number ("true" and 1), while a string parameter reports
    // the number 0.
    const Row rows[] = {{"rate_limit-enable", 0x10000038, "true", 1},
                        {"disable-visualisation", 0x10000039, "false", 0},
                        {"window_title", 0x1000003A, "DIVU %cpu%", 0},
                        {"cpu_name", 0x10000001, "", 0}};
    ASSERT_EQ(own->numberOfParameters, 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(own->parameterInfos[i].name, rows[i].name);
        EXPECT_EQ(own->parameterInfos[i].id, rows[i].id);
        EXPECT_STREQ(own->parameterInfos[i].defaultString, rows[i].defaultText);
        EXPECT_EQ(own->parameterInfos[i].defaultValue, rows[i].defaultValue);
        EXPECT_FALSE(own->parameterInfos[i].isRunTime);
    }
    const kestel::ComponentDescription* idler = factory->getComponentDescription("idler");
    ASSERT_NE(idler, nullptr);
    EXPECT_STREQ(idler->parameterInfos[0].name, "delay_ms");
    EXPECT_STREQ(idler->parameterInfos[0].description,
                 "Determines the period, in milliseconds of real time, between gui_callback() calls.")
        << "the parent's view of the idler's period";
    EXPECT_EQ(idler->parameterInfos[0].defaultValue, 50);
}

TEST(BrisaVisualisation, DebugViewHoldsOnlyTheFeatureRegisterAndTheParameters) {
    VisRig rig;
    sysio::control(*rig.vis).configure({});
    ASSERT_NE(rig.vis->dexamAdapter(), nullptr);
    // Room for eight entries although one is expected: an extra register would show up in actual
    // instead of being cut off by the array size.
    veyapi::DexamRegInfo_t infos[8];
    uint32_t actual = 0;
    ASSERT_EQ(rig.vis->dexamAdapter()->DexamRegGetMap(0, 0, 8, &actual, infos), veyapi::DEXAM_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_STREQ(infos[0].name, "ETFR");
    EXPECT_EQ(rig.vis->getProperty("component_type"), "Peripheral");
    EXPECT_EQ(rig.vis->parameterDescriptions().size(), 4u);
}

TEST(BrisaVisualisation, ParameterFunctionsAnswerOwnIdsAndRefuseOthers) {
    // Giving parameters here drops the rig's default, so "disable-visualisation" reads back its
    // own default of 0 below. The test never calls start(): parameters can be read as soon as the
    // component is built.
    VisRig rig({{"cpu_name", "core0"}, {"rate_limit-enable", "false"}});
    // Starts at -1 so that the first read, which expects 0, can't pass unless the function really
    // stored a result.
    int64_t v = -1;
    EXPECT_EQ(rig.vis->parameter_read_func(0x10000038, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(rig.vis->parameter_read_func(0x10000039, &v), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(v, 0);
    std::string text;
    EXPECT_EQ(rig.vis->parameter_read_string_func(0x10000001, &text), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(text, "core0");
    EXPECT_EQ(rig.vis->parameter_read_string_func(0x1000003A, &text), veyapi::DEXAM_STATUS_OK);
    EXPECT_EQ(text, "DIVU %cpu%");
    sysio::CapturedStdout out;
    // An id the component doesn't own gives an error status and also a printed line with the id in
    // hexadecimal; both are checked.
    EXPECT_EQ(rig.vis->parameter_read_func(0x10000042, &v), veyapi::DEXAM_STATUS_GeneralError);
    EXPECT_EQ(out.text(),
              "error: Component__Brisa_Visualisation::parameter_read_func: undefined parameter id '0x10000042'\n");
}

// ---- without a window -----------------------------------------------------------------------

TEST(BrisaVisualisation, PortsHoldTheirStateWithoutAWindow) {
    VisRig rig;
    rig.start();
    EXPECT_EQ(rig.vis->visualisation(), nullptr);
    // The LED value is nine bits wide and comes back whole, so the port is not cut to eight bits.
    rig.values_["LEDS"].setValue(0x1A5);
    EXPECT_EQ(rig.get("LEDS"), 0x1A5u);
    // These ports carry what the user does on the panel. Values written from outside are dropped,
    // so all of them still read 0 afterwards.
    rig.values_["DIP_switches"].setValue(0xFF);
    rig.values_["FPGA_user_Buttons"].setValue(3);
    rig.values_["TouchX"].setValue(9);
    for (const char* port : {"DIP_switches", "FPGA_user_Buttons", "TouchX", "TouchY", "TouchPenDown"})
        EXPECT_EQ(rig.get(port), 0u) << port;
    EXPECT_EQ(rig.lcd.getValue(), 0u);
    rig.vis->pollDisplay();  // nothing to poll
}

TEST(BrisaVisualisation, LcdOutsideThePanelIsReportedEvenWithoutAWindow) {
    VisRig rig;
    rig.start();
    struct Case {
        uint64_t x, y, colour;
        const char* printed;
    };
    // The panel is 320 by 260 pixels, so (319, 259) is the last position inside and prints
    // nothing, while x = 320 or y = 260 is the first one outside. The last row uses the largest
    // coordinates that fit the 16-bit fields.
    const Case cases[] = {
        {320, 0, 0xF800, "OUT OF RANGE - LCD write x:320 y:0 data:f800\n\n"},
        {0, 260, 0x1F, "OUT OF RANGE - LCD write x:0 y:260 data:1f\n\n"},
        {319, 259, 0xFFFF, ""},
        {0xFFFF, 0xFFFF, 0, "OUT OF RANGE - LCD write x:65535 y:65535 data:0\n\n"},
    };
    for (const Case& c : cases) {
        sysio::CapturedStdout out;
        // One 64-bit value carries the pixel: x from bit 32, y in bits 31:16, colour in bits 15:0.
        // For x = 320, y = 0 and colour 0xF800 it is 0x1400000F800.
        rig.lcd.setValue(c.x << 32 | c.y << 16 | c.colour);
        EXPECT_EQ(out.text(), c.printed);
    }
}

TEST(BrisaVisualisation, ConsoleStoresWrapsAndScrolls) {
    VisRig rig;
    rig.start();
    rig.write(0, 0, 0);  // byte 0: nothing
    EXPECT_EQ(rig.vis->consoleColumn(), 0);
    rig.putText("Hello\r\tx\n");
    EXPECT_STREQ(rig.vis->consoleLine(0), "Hello\r\tx") << "control bytes are stored as they come";
    EXPECT_EQ(rig.vis->consoleLineIndex(), 1);
    rig.putText(std::string(77, 'a') + "b");
    EXPECT_EQ(std::string(rig.vis->consoleLine(1)), std::string(77, 'a'));
    EXPECT_STREQ(rig.vis->consoleLine(2), "b") << "the 78th character starts a new line";
    for (int k = 3; k <= 27; ++k) rig.putText("\nline" + std::to_string(k));
    EXPECT_EQ(rig.vis->consoleLineIndex(), 27);
    EXPECT_STREQ(rig.vis->consoleLine(27), "line27");
    rig.putText("\nlast");
    EXPECT_EQ(rig.vis->consoleLineIndex(), 27);
    EXPECT_STREQ(rig.vis->consoleLine(0), std::string(77, 'a').c_str()) << "line 0 was lost";
    EXPECT_STREQ(rig.vis->consoleLine(27), "last");
    EXPECT_STREQ(rig.vis->consoleLine(26), "line27");
}

TEST(BrisaVisualisation, DisplayWindowAnswersEveryAccessAndDecodesOnlyItsRanges) {
    VisRig rig;
    rig.start();
    struct Case {
        uint64_t offset;
        int32_t log2;
        uint32_t data;
        bool console;
    };
    // The console takes offsets 0 to 0xFFFF and the frame buffer begins at 0x100000. The rows in
    // the gap between them and past the frame buffer are still answered OK but have no effect. The
    // halfword 0x4443 adds just its low byte 0x43, so the stored line is "ABC".
    const Case cases[] = {
        {0x0000, 2, 0x41, true},   {0xFFFF, 0, 0x42, true},  {0x0002, 1, 0x4443, true},
        {0x10000, 2, 0x45, false}, {0xFFFFF, 2, 0x46, false}, {0x200000, 2, 0x47, false},
        {0x100000, 2, 0xFFF, false},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_TRUE(rig.write(c.offset, c.data, c.log2).isOK());
        if (c.console) expected += static_cast<char>(c.data & 0xFF);
    }
    EXPECT_EQ(std::string(rig.vis->consoleLine(0)), expected) << "the low byte of each console write";
    uint32_t v = 0;
    EXPECT_TRUE(rig.read(0x10, v).isOK());
    EXPECT_EQ(v, 0u) << "a read fills what it reports";
    EXPECT_TRUE(rig.read(0x100000, v, true).isOK());
    EXPECT_EQ(v, 0u);
    pv::TransactionPayload p;
    uint8_t b[4] = {'Z'};
    p.data = b;
    // The debug write answers OK like a normal one, so the unchanged console line is the sole sign
    // that it was ignored.
    EXPECT_TRUE(rig.vga.debugWrite(pv::WriteTransaction{0, &p, nullptr}).isOK());
    EXPECT_EQ(std::string(rig.vis->consoleLine(0)), expected) << "a debugger write changes nothing";
}

TEST(BrisaVisualisation, FormattersOfTheStatistics) {
    struct Elapsed {
        uint32_t ms;
        const char* text;
    };
    // Milliseconds are cut off, not rounded: 59999 gives "59s". The layout changes at a minute, an
    // hour and a day. 90061000 ms is one day, one hour, one minute and one second, and in the day
    // form the parts are not padded with zeros.
    const Elapsed elapsed[] = {{0, "0s"},          {59999, "59s"},       {60000, "1m 00s"}, {3599000, "59m 59s"},
                               {3600000, " 1:00:00"}, {90061000, "1d, 1:1:1"}};
    for (const Elapsed& e : elapsed) EXPECT_EQ(D::formatElapsed(e.ms), e.text) << e.ms;
    struct Count {
        uint64_t n;
        const char* text;
    };
    // At most 13 digits are shown and higher ones are dropped: 12345678901234567 has 17 digits and
    // comes out as its lowest 13, "5,678,901,234,567".
    const Count counts[] = {{0, "0"},         {999, "999"},       {1000, "1,000"},
                            {1234567, "1,234,567"}, {9999999999999ull, "9,999,999,999,999"},
                            {12345678901234567ull, "5,678,901,234,567"}};
    for (const Count& c : counts) EXPECT_EQ(D::formatCount(c.n), c.text) << c.n;
}

// ---- with a window (over the fake SDL) ------------------------------------------------------

TEST(BrisaVisualisationShown, PanelIsBuiltWithItsTitleRegionsAndLabels) {
    ShownRig rig({{"cpu_name", "core0"}});
    auto* layer = static_cast<kestel::SDLVisualisation*>(rig.vis->visualisation());
    ASSERT_NE(layer, nullptr);
    // The default window title is "DIVU %cpu%"; the placeholder is replaced by the cpu_name
    // parameter.
    EXPECT_EQ(layer->title(), "DIVU core0");
    EXPECT_EQ(rig.scope.state.window->w, 640);
    EXPECT_EQ(rig.scope.state.window->h, 782);
    EXPECT_EQ(layer->renderRegionCount(), 2u);
    EXPECT_TRUE(rig.vis->rateLimiting());
    EXPECT_EQ(rig.pixel(45, 25), 0u) << "the top strip is black";
    EXPECT_NE(rig.pixel(51, 22), 0u) << "the \"PB0\" label";
    std::vector<std::string> opened = rig.scope.state.opened;
    EXPECT_EQ(opened.front(), "/opt/vp/Brisa_panel.bmp");
}

TEST(BrisaVisualisationShown, ClicksSetSwitchesLatchButtonsAndTouchTheLcd) {
    ShownRig rig;
    struct Step {
        const char* what;
        int32_t x, y;  // window
        uint32_t switches, buttons;
    };
    // The steps build on each other, each starting from the state the last one left. The left
    // switch is bit 7 and the right one bit 0; a click in the upper half sets the bit and one in
    // the lower half clears it. A button flips its bit per click, so PB0 takes 3 to 2. Column 64
    // still hits PB0 and column 65 misses.
    const Step steps[] = {
        {"left switch, upper half", 150, 40, 0x80, 0},
        {"left switch, lower half", 151, 55, 0x00, 0},
        {"right switch, upper half", 220, 41, 0x01, 0},
        {"PB0", 55, 35, 0x01, 1},
        {"PB1", 50, 50, 0x01, 3},
        {"PB0 again", 64, 44, 0x01, 2},
        {"beside the buttons", 65, 35, 0x01, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        rig.click(s.x, s.y);
        EXPECT_EQ(rig.get("DIP_switches"), s.switches);
        EXPECT_EQ(rig.get("FPGA_user_Buttons"), s.buttons);
    }
    // Touch values are scaled, not pixels. Between this press and the motion to (170, 532), ten
    // pixels right take TouchX from 3740 to 3630, 11 less per pixel, and ten pixels down take
    // TouchY from 300 to 450, 15 more per pixel.
    rig.queue({fakesdl::buttonEvent(true, 160, 522)});
    rig.poll();
    EXPECT_EQ(rig.get("TouchX"), 3740u);
    EXPECT_EQ(rig.get("TouchY"), 300u);
    EXPECT_EQ(rig.get("TouchPenDown"), 1u);
    rig.queue({fakesdl::buttonEvent(false, 10, 10)});
    rig.poll();
    EXPECT_EQ(rig.get("TouchPenDown"), 0u) << "a release anywhere lifts the pen";
    rig.queue({fakesdl::motionEvent(170, 532)});
    rig.poll();
    EXPECT_EQ(rig.get("TouchX"), 3630u);
    EXPECT_EQ(rig.get("TouchY"), 450u);
    EXPECT_EQ(rig.get("TouchPenDown"), 0u) << "motion alone leaves the pen up";
    EXPECT_EQ(rig.pixel(213, 40), 0xC8C8C8u) << "the switch bank is redrawn: the right switch is up";
    EXPECT_EQ(rig.pixel(150, 48), 0xC8C8C8u) << "and the left one down";
    // With the left switch down, its handle fills the lower half and the upper half shows the blue
    // behind it.
    EXPECT_EQ(rig.pixel(150, 40), 0x0000FFu);
}

TEST(BrisaVisualisationShown, PixelsLandWhereThePanelShowsThem) {
    ShownRig rig;
    rig.lcd.setValue(uint64_t(5) << 32 | uint64_t(7) << 16 | 0xF800);  // red
    EXPECT_EQ(rig.pixel(165, 539), 0xF80000u) << "LCD (x, y) at window (160 + x, 532 + y)";
    // The frame buffer has one 32-bit word per pixel and 2048 bytes per row, so x is shifted by 2
    // and y by 11: (3, 2) is offset 0x10100C. The colour has four bits per channel, which become
    // the high half of each 8-bit channel, so 0x0F0 shows as 0x00F000.
    rig.write(0x100000 + (3 << 2) + (2 << 11), 0x0F0);  // green
    EXPECT_EQ(rig.pixel(67, 386), 0x00F000u) << "frame buffer (x, y) at (64 + x, 384 + y)";
    rig.write(0x140000 + (1 << 2), 0x00F);  // bits 19:18 are ignored
    EXPECT_EQ(rig.pixel(65, 384), 0x0000F0u);
    rig.putText("\nI");
    EXPECT_EQ(rig.pixel(112, 91), ShownRig::kBoard) << "the console is drawn at the next poll";
    rig.poll();
    EXPECT_EQ(rig.pixel(112, 91), 0xC0C0C0u) << "console line 1 at y = 90, one row down";
    EXPECT_EQ(rig.pixel(110, 91), 0u);
}

TEST(BrisaVisualisationShown, LedsAndButtonsShowTheirStateAndRedrawOnlyAfterAChange) {
    ShownRig rig;
    // Four polls in a row include one statistics step wherever the cycle stands, so the poll
    // already made by the rig's constructor does no harm.
    for (int i = 0; i < 4; ++i) rig.poll();  // the statistics step draws pending LEDs
    EXPECT_EQ(rig.pixel(250, 40), ShownRig::kOff);
    EXPECT_EQ(rig.pixel(55, 35), ShownRig::kUp);
    EXPECT_EQ(rig.pixel(600, 600), ShownRig::kBoard) << "the background";
    const int blits = rig.scope.state.blits;
    rig.values_["LEDS"].setValue(0);  // unchanged
    rig.fpgaLed.setValue(0);
    for (int i = 0; i < 4; ++i) rig.poll();
    EXPECT_EQ(rig.scope.state.blits, blits) << "nothing changed, nothing redrawn";
    // Bit 0 goes to the LED at x = 355 and the one at x = 250 stays off. For the FPGA LEDs the
    // value 2 sets bit 1, the lower LED at y = 50, and leaves the one at y = 30 dark.
    rig.values_["LEDS"].setValue(0x01);
    rig.fpgaLed.setValue(2);
    EXPECT_EQ(rig.pixel(355, 40), ShownRig::kOff) << "drawn at the next statistics step";
    for (int i = 0; i < 4; ++i) rig.poll();
    EXPECT_EQ(rig.pixel(355, 40), ShownRig::kOn) << "LEDS bit 0 is the rightmost MCC LED";
    EXPECT_EQ(rig.pixel(250, 40), ShownRig::kOff);
    EXPECT_EQ(rig.pixel(100, 50), ShownRig::kOn) << "FPGA LED 1";
    EXPECT_EQ(rig.pixel(100, 30), ShownRig::kOff);
    // A button doesn't wait for the statistics step: the single poll inside click() is enough to
    // show the pushed image.
    rig.click(55, 35);
    EXPECT_EQ(rig.pixel(55, 35), ShownRig::kPushed);
}

TEST(BrisaVisualisationShown, StatisticsCountOnlyBusyTimeAndShowRates) {
    ShownRig rig;
    // Moves the host clock and the instruction count first and then polls four times, so the one
    // statistics step among them sees both new values together.
    auto pollStep = [&](uint32_t advanceMs, uint64_t count) {
        FakeHostClock::now += advanceMs;
        rig.counter.count = count;
        for (int i = 0; i < 4; ++i) rig.poll();
    };
    pollStep(2000, 4000);
    EXPECT_EQ(rig.vis->numberText(), "4,000");
    EXPECT_EQ(rig.vis->valueText(), "2s");
    pollStep(100, 5000);
    EXPECT_EQ(rig.vis->numberText(), "4,000") << "not before 500 ms";
    // The step skipped at 100 ms is not lost. 61100 ms have passed since the last update and the
    // count went from 4000 to 5000, so the whole span is busy time: 2000 + 61100 = 63100 ms, shown
    // as "1m 03s".
    pollStep(61000, 5000);
    EXPECT_EQ(rig.vis->valueText(), "1m 03s");
    EXPECT_EQ(rig.vis->numberText(), "5,000");
    pollStep(30000, 5000);  // nothing ran: the time shown stands still
    EXPECT_EQ(rig.vis->valueText(), "1m 03s");
    // The 30 idle seconds stay out, so the busy time is 63100 + 1000 = 64100 ms, "1m 04s".
    pollStep(1000, 7000);
    EXPECT_EQ(rig.vis->valueText(), "1m 04s");
    rig.click(420, 25);  // the statistics toggle: rates at once
    EXPECT_TRUE(rig.vis->ratesMode());
    EXPECT_EQ(rig.vis->valueText(), "0.00") << "the limiter has measured nothing";
    // The count goes from 7000 to 9000 in 1000 ms of host time, which is 2,000 per second.
    pollStep(1000, 9000);
    EXPECT_EQ(rig.vis->numberText(), "2,000") << "instructions per second";
    rig.click(420, 25);
    EXPECT_FALSE(rig.vis->ratesMode());
}

TEST(BrisaVisualisationShown, RateLimitToggleAndTheLimiterSleepsOffTheDebt) {
    ShownRig rig;
    EXPECT_TRUE(rig.vis->rateLimiting());
    struct Step {
        uint32_t realMs;  // host time since the previous step
        int32_t debt;
        bool sleeps;
    };
    // Each step adds the 100 ms of simulated time it stands for and takes off the host time that
    // passed. After 200, a step with 250 ms gives 200 + 100 - 250 = 50. The long pause would give
    // -5150 but stops at -1000, so a stall earns limited credit. A sleep is requested just for a
    // positive debt, and for exactly that long.
    const Step steps[] = {{0, 100, true}, {0, 200, true}, {250, 50, true}, {400, -250, false},
                          {5000, -1000, false}, {0, -900, false}};
    for (const Step& s : steps) {
        FakeHostClock::sleeps.clear();
        FakeHostClock::now += s.realMs;
        // The return value is the number of 50 Hz ticks until the next step: 5 ticks are 100 ms.
        EXPECT_EQ(rig.vis->rateLimitStep(), 5u);
        EXPECT_EQ(rig.vis->limiterDebt(), s.debt);
        EXPECT_EQ(!FakeHostClock::sleeps.empty(), s.sleeps);
        if (s.sleeps) {
            EXPECT_EQ(FakeHostClock::sleeps.back(), uint32_t(s.debt));
        }
    }
    // From -900, twenty steps without host time would reach 1100; the cap holds the debt, and with
    // it the longest single sleep, at 500 ms.
    for (int i = 0; i < 20; ++i) rig.vis->rateLimitStep();
    EXPECT_EQ(rig.vis->limiterDebt(), 500) << "the debt is capped";
    rig.click(410, 52);  // the rate-limit label
    EXPECT_FALSE(rig.vis->rateLimiting());
    FakeHostClock::sleeps.clear();
    rig.vis->rateLimitStep();
    EXPECT_TRUE(FakeHostClock::sleeps.empty());
    rig.click(410, 52);
    EXPECT_TRUE(rig.vis->rateLimiting());
    EXPECT_EQ(rig.vis->limiterDebt(), 0) << "turning it on forgets the old debt";
}

TEST(BrisaVisualisationShown, LimiterRunsEveryFiveTicksOfTheFiftyHertzClock) {
    ShownRig rig;
    kestel::MasterClock master{"top:master", &rig.sim};
    kestel::ClockDivider fifty{"top:fifty", &rig.sim, 50, 1};
    master.clk_out.connectTo(&fifty.clk_in);
    fifty.clk_out.connectTo(rig.vis->findPort("clock_50Hz"));
    // The reset in the rig's constructor ran before the clock was connected, so another one is
    // needed here.
    sysio::control(*rig.vis).reset(0);  // arms the limiter on the connected clock
    FakeHostClock::sleeps.clear();
    // Scheduler time is in picoseconds. The extra one lets the limiter step that falls exactly on
    // the one-second mark run too. The fake host clock stands still, so the debt grows by 100 per
    // step to the cap of 500.
    sysio::runFor(rig.sim, 1'000'000'000'000ull + 1);  // one simulated second, no host time
    EXPECT_EQ(FakeHostClock::sleeps.size(), 10u) << "every 100 ms of simulated time";
    EXPECT_EQ(FakeHostClock::sleeps.back(), 500u) << "held back towards real time";
}

TEST(BrisaVisualisationShown, WithTheHostClockSimulatedTimeIsHeldToRealTime) {
    struct Case {
        const char* limit;
        bool held;
    };
    const Case cases[] = {{"true", true}, {"false", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // The second argument keeps the real host clock, so the limiter's sleeps take real time in
        // this test.
        ShownRig rig({{"rate_limit-enable", c.limit}}, false);
        kestel::MasterClock master{"top:master", &rig.sim};
        kestel::ClockDivider fifty{"top:fifty", &rig.sim, 50, 1};
        master.clk_out.connectTo(&fifty.clk_in);
        fifty.clk_out.connectTo(rig.vis->findPort("clock_50Hz"));
        sysio::control(*rig.vis).reset(0);
        const auto start = std::chrono::steady_clock::now();
        sysio::runFor(rig.sim, 600'000'000'000ull);  // 0.6 s of simulated time
        const auto took = std::chrono::steady_clock::now() - start;
        // Unlimited, the 0.6 simulated seconds take as long as the host needs to compute them;
        // limited, they take close to 0.6 real seconds. The 400 ms mark lies between the two, with
        // room for timing noise on the limited side.
        if (c.held) {
            EXPECT_GE(took, std::chrono::milliseconds(400)) << "the limiter slept off the lead";
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(400));
        }
    }
}

TEST(BrisaVisualisationShown, ClosingTheWindowAsksTheEngineToQuit) {
    ShownRig rig;
    // The event carries the fake window's own id. The component doesn't end the run itself: it
    // passes the request on through "$control", where EngineEnd counts it.
    rig.queue({fakesdl::windowEvent(sdl::kWindowEventClose, rig.scope.state.windowId)});
    rig.poll();
    EXPECT_EQ(rig.engine.quits, 1);
}

TEST(BrisaVisualisationShown, TerminateFreesEveryRegionImageAndTheWindow) {
    ShownRig rig;
    // The registered bitmaps count as live surfaces but belong to the test, so they are the level
    // to return to once the panel has freed its own.
    const std::size_t files = rig.scope.state.files.size();  // the test's own bitmaps
    EXPECT_GT(rig.scope.state.live.size(), files);
    sysio::control(*rig.vis).terminate();
    EXPECT_EQ(rig.vis->visualisation(), nullptr);
    EXPECT_EQ(rig.scope.state.live.size(), files) << "every surface the panel made was freed";
    EXPECT_EQ(rig.scope.state.quits, 1);
    rig.vis->pollDisplay();  // a poll that was already on its way finds nothing to draw
    // LCD and console writes can still arrive after terminate. There is no value to compare: the
    // test passes if they return without touching the window that is gone.
    rig.lcd.setValue(0);
    rig.putText("x");
}
