/*
 * Shows the board's panel, LCD and text console in a host window and turns mouse events into
 * switch, button and touch values. Port calls from the simulated side store state, paint pixels
 * into a region or set a pending flag; pollDisplay, driven by the idler in real time, then
 * presents the pending work, takes the window's events and updates the statistics. Independently,
 * a timer on the 50 Hz clock compares simulated with real time and sleeps when the simulation is
 * ahead. The widgets live from buildPanel to destroyPanel, and the drawing methods that port calls
 * can reach test shown() first.
 */
#include "peripherals/visualisation/brisa_visualisation.h"
#include "trace/checkpoint_fields.h"

#include "bus/register_bank_port.h"
#include "engine/scheduler_component_factories.h"
#include "framework/component_catalogue.h"
#include "framework/port_table.h"
#include "peripherals/gui_poll/gui_poll.h"
#include "trace/checkpoint_interfaces.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace Tolv_Brisa_Orvel_Q5_NMS {

namespace {

using D = Component__Brisa_Visualisation;
using namespace kestel::parameter_table;
using ValueStatePort = Tolv_Brisa_Orvel_Q5__ValueState;
using ValuePort = Tolv_Brisa_Orvel_Q5__Value;
using Value64Port = Tolv_Brisa_Orvel_Q5__ValueState_64;
using PollPort = Tolv_Brisa_Orvel_Q5__GUIPollCallback;

constexpr int32_t kWindowWidth = 640;
// The panel's 522 rows plus the LCD's 260, which sits directly below it.
constexpr int32_t kWindowHeight = 782;
constexpr int32_t kPanelHeight = 522;
// Centres the LCD: (640 - 320) / 2 = 160.
constexpr int32_t kLcdX = 160;
constexpr int32_t kLcdWidth = 320;
constexpr int32_t kLcdHeight = 260;
constexpr uint32_t kLimiterPeriodTicks = 5;  // of the 50 Hz clock: 100 ms of simulated time
// The same period as kLimiterPeriodTicks, in milliseconds: 5 ticks / 50 Hz = 100 ms. The two have
// to change together, or the limiter would hold the run to a wrong speed.
constexpr uint32_t kLimiterStepMs = 100;

constexpr ParameterDef kParameters[] = {
    {0x10000038, "rate_limit-enable", DEXAM_PARAM_BOOL, "Rate limit simulation.", false, kMin, kMax, 1, "true",
     parameterField<&D::rateLimitEnable>},
    {0x10000039, "disable-visualisation", DEXAM_PARAM_BOOL, "Enable/disable visualisation", false, kMin, kMax, 0, "false",
     parameterField<&D::disableVisualisation>},
    {0x1000003A, "window_title", DEXAM_PARAM_STRING, "Window title (%cpu% is replaced by cpu_name)", false, 0, 0, 0,
     "DIVU %cpu%", parameterField<&D::windowTitle>},
    {0x10000001, "cpu_name", DEXAM_PARAM_STRING, "CPU name displayed in window title", false, 0, 0, 0, "",
     parameterField<&D::cpuName>},
};

// Gives the idler's delay_ms a default of 50 here, which makes about twenty polls per second of
// real time.
constexpr ParameterOverride kIdlerFilter[] = {
    {"delay_ms",
     {0x1000003B, "delay_ms", DEXAM_PARAM_INT,
      "Determines the period, in milliseconds of real time, between gui_callback() calls.", false, kMin, kMax, 50,
      "50"}},
};

constexpr SubInstanceDef kSubInstances[] = {
    {"idler", kestel::GUIPollFactory, kIdlerFilter, {}},
    {"timer", kestel::newClockTimerFactory, {}, {}},
};

// The two children run on different time bases: the idler's callback leads to pollDisplay, and the
// 50 Hz clock feeds the timer behind rateLimitStep.
constexpr ConnectionDef kWires[] = {
    {"idler.gui_callback", "self.gui_callback"},
    {"self.clock_50Hz", "timer.clk_in"},
};

// Rows with kestel::serves are answered by this component. Switches, buttons and touch are set by
// the mouse, so a peer's setValue on them is routed to ignoreValue.
const kestel::PortDef<D> kPorts[] = {
    {"gui_callback", "GUIPollCallback", kestel::portMember<&D::gui_callback>,
     kestel::serves<&D::gui_callback, &PollPort::gui_callback, &D::pollDisplay>},
    {"clock_50Hz", "ClockSignal", kestel::portMember<&D::clock_50Hz>},
    {"LEDS", "ValueState", kestel::portMember<&D::LEDS>,
     kestel::serves<&D::LEDS, &ValueStatePort::setValue, &D::ledsSet, &ValueStatePort::getValue, &D::ledsGet>},
    {"DIP_switches", "ValueState", kestel::portMember<&D::DIP_switches>,
     kestel::serves<&D::DIP_switches, &ValueStatePort::setValue, &D::ignoreValue, &ValueStatePort::getValue,
                    &D::switchesGet>},
    {"VGA_RAM", "PVDevice", kestel::portMember<&D::VGA_RAM>, &D::bindVgaRam},
    {"FPGA_user_Buttons", "ValueState", kestel::portMember<&D::FPGA_user_Buttons>,
     kestel::serves<&D::FPGA_user_Buttons, &ValueStatePort::setValue, &D::ignoreValue, &ValueStatePort::getValue,
                    &D::buttonsGet>},
    {"FPGA_LED", "Value", kestel::portMember<&D::FPGA_LED>,
     kestel::serves<&D::FPGA_LED, &ValuePort::setValue, &D::fpgaLedSet>},
    {"LCD", "ValueState_64", kestel::portMember<&D::LCD>,
     kestel::serves<&D::LCD, &Value64Port::setValue, &D::lcdSet, &Value64Port::getValue, &D::lcdGet>},
    {"ticks", "InstructionCount", kestel::portMember<&D::ticks>},
    {"TouchX", "ValueState", kestel::portMember<&D::TouchX>,
     kestel::serves<&D::TouchX, &ValueStatePort::setValue, &D::ignoreValue, &ValueStatePort::getValue,
                    &D::touchXGet>},
    {"TouchY", "ValueState", kestel::portMember<&D::TouchY>,
     kestel::serves<&D::TouchY, &ValueStatePort::setValue, &D::ignoreValue, &ValueStatePort::getValue,
                    &D::touchYGet>},
    {"TouchPenDown", "ValueState", kestel::portMember<&D::TouchPenDown>,
     kestel::serves<&D::TouchPenDown, &ValueStatePort::setValue, &D::ignoreValue, &ValueStatePort::getValue,
                    &D::penDownGet>},
};

kestel::ComponentBase* make(const std::string& n, kestel::SimulationContext* c, const kestel::Params& p) {
    return new (std::nothrow) D(n, c, p);
}

const ComponentDef kComponent{"Brisa_Visualisation", "11.3.30", "Display window for Brisa using Visualisation library.",
                              "Peripheral", kParameters, kSubInstances, make, kWires};
constexpr PropertyValue kProperties[] = {{"documentation_file", ""}};
const TableComponentDef kFrame{kComponent, kProperties, {}};

const kestel::FactoryRegistration kRegistration{"Brisa_Visualisation", newBrisa_VisualisationFactory};

// Milliseconds cut to 32 bits, which wrap after about 49.7 days. Callers subtract two ticks as
// unsigned numbers, so a span across the wrap still comes out right: 5 - 0xFFFFFFFB = 10. The
// steady clock does not jump when the host's time of day is set.
uint32_t monotonicTick() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
void hostSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Both overrides are read once, in the constructor: they have to be set before a component is made
// and do not affect one that exists.
D::VisualisationMaker g_maker = nullptr;
HostClock g_clock{};

} // namespace

HostClock systemHostClock() { return {monotonicTick, hostSleep}; }

kestel::ComponentFactory* newBrisa_VisualisationFactory() {
    return new (std::nothrow) TableComponentFactory(kComponent);
}

void D::setVisualisationMaker(VisualisationMaker maker) { g_maker = maker; }
// The clock is copied, so the caller's object may go away afterwards. Null restores the empty
// clock, for which the constructor takes systemHostClock().
void D::setHostClock(const HostClock* clock) { g_clock = clock != nullptr ? *clock : HostClock{}; }

// ---- panel elements -------------------------------------------------------------------------

class D::Cui {
public:
    // The region is borrowed; destroyPanel destroys the widgets before it deletes the regions.
    Cui(kestel::VisRenderRegion* r, int32_t x, int32_t y, int32_t w, int32_t h) : x(x), y(y), w(w), h(h), region(r) {}
    // Virtual because elements_ holds widgets of different classes and destroys them through their
    // base.
    virtual ~Cui() = default;
    virtual void draw() = 0;
    uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return region->mapRGB(r, g, b); }
    int32_t x, y, w, h;
    kestel::VisRenderRegion* region;
};

// A line of text on black. draw() clears the whole box first, so a shorter text leaves nothing of
// a longer one behind.
class D::Clabel : public D::Cui {
public:
    Clabel(kestel::VisRenderRegion* r, int32_t x, int32_t y, int32_t w, int32_t h, std::size_t size, const char* text)
        : Cui(r, x, y, w, h), size_(size) {
        set(text);
    }
    // The text is cut to the buffer the label was made with.
    void set(const std::string& text) { text_ = text.substr(0, size_ - 1); }
    const std::string& text() const { return text_; }
    void draw() override {
        region->fillRect(rgb(0, 0, 0), x, y, w, h);
        region->drawText(rgb(192, 192, 192), rgb(0, 0, 0), text_.c_str(), x, y);
        region->update(x, y, w, h);
    }

private:
    std::size_t size_;
    std::string text_;
};

class D::Cled : public D::Cui {
public:
    // The pictures are shared by all LEDs and borrowed from the component, so they have to be
    // loaded before the widget is made.
    Cled(kestel::VisRenderRegion* r, int32_t x, int32_t y, kestel::VisPicture* on, kestel::VisPicture* off)
        : Cui(r, x, y, 20, 20), on_(on), off_(off) {}
    bool state = false;
    void draw() override {
        region->blit(state ? on_ : off_, x, y);
        region->update(x, y, w, h);
    }

private:
    kestel::VisPicture* on_;
    kestel::VisPicture* off_;
};

class D::Cbutton : public D::Cui {
public:
    Cbutton(kestel::VisRenderRegion* r, int32_t x, int32_t y, kestel::VisPicture* up, kestel::VisPicture* pushed)
        : Cui(r, x, y, 15, 15), up_(up), pushed_(pushed) {}
    bool pressed = false;
    // Half open on the right and at the bottom: a button at (50, 30) takes x 50 to 64 and y 30 to
    // 44.
    bool contains(int32_t px, int32_t py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    void draw() override {
        region->blit(pressed ? pushed_ : up_, x, y);
        region->update(x, y, w, h);
    }

private:
    kestel::VisPicture* up_;
    kestel::VisPicture* pushed_;
};

// Eight knobs, each 8 pixels wide at a pitch of 9, which gives the width 8 * 9 - 1 = 71. A knob
// sits in the upper half when its bit is set. panelPress repeats this geometry as numbers, so both
// have to change together.
class D::Cdipswitch : public D::Cui {
public:
    Cdipswitch(kestel::VisRenderRegion* r, int32_t x, int32_t y) : Cui(r, x, y, 71, 16) {}
    uint8_t state = 0;
    void draw() override {
        region->fillRect(rgb(0, 0, 255), x, y, w, h);
        for (int i = 0; i < 8; ++i)
            region->fillRect(rgb(200, 200, 200), x + 9 * i, (state >> i) & 1 ? y : y + 8, 8, 8);
        region->update(x, y, w, h);
    }
};

class D::Cicount : public D::Cui {
public:
    Cicount(kestel::VisRenderRegion* r, int32_t x, int32_t y, int32_t w, int32_t h) : Cui(r, x, y, w, h) {}
    std::string text = "0";
    void draw() override {
        region->fillRect(rgb(0, 0, 0), x, y, w, h);
        region->drawText(rgb(192, 192, 192), rgb(0, 0, 0), text.c_str(), x, y);
        region->update(x, y, w, h);
    }
};

// ---- construction and life cycle ------------------------------------------------------------

D::Component__Brisa_Visualisation(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params)
    : TableComponent(name, context, params, kFrame),
      clock_(g_clock.tick != nullptr ? g_clock : systemHostClock()),
      maker_(g_maker != nullptr ? g_maker : kestel::createVisualisation) {
    // Parameters are taken in before the ports and children are built; the timer child is looked
    // up after that, once it exists.
    bindParameterFields(this);
    intakeParameters();
    buildFromTables(*this, kPorts);
    // Each expiry calls rateLimitStep, whose return value is the number of ticks to the next one.
    timer_.attach<&D::rateLimitStep>(this, subInstance("timer"));
    // Makes each row an empty string. consolePutChar does not test for a window, so the rows have
    // to be valid even if buildPanel never runs.
    for (auto& l : console_) l[0] = 0;
}

D::~Component__Brisa_Visualisation() {
    // The idler goes first, so no poll reaches a panel being taken apart.
    deleteChildren();
    destroyPanel();
}

void D::bindVgaRam(D& self, std::size_t) {
    self.VGA_RAM.read.bindMember<&D::vgaRead>(&self);
    // Plain and debug reads share one handler, since reading changes nothing here.
    self.VGA_RAM.debugRead.bindMember<&D::vgaRead>(&self);
    self.VGA_RAM.write.bindMember<&D::vgaWrite>(&self);
    self.VGA_RAM.debugWrite.bindMember<&D::vgaDebugWrite>(&self);
}

void D::initBody() {
    TableComponent::initBody();
    // The test of vis_ keeps a repeated initialisation from opening a second window.
    if (!disableVisualisation && vis_ == nullptr) buildPanel();
}

void D::resetBody(int32_t level) {
    TableComponent::resetBody(level);
    // The limiter runs every 100 ms of simulated time on the 50 Hz clock, when one is connected.
    timer_.cancel();
    // Without a clock the limiter stays off: the run is not held back and the performance index
    // gets no new samples.
    if (!clock_50Hz.getClock.isUnbound() && clock_50Hz.getClock() != nullptr) timer_.set(kLimiterPeriodTicks);
    if (!shown()) return;
    // Restarts the elapsed time shown on the panel. Switches, buttons and console text are left as
    // they were.
    startTick_ = lastUpdateTick_ = now();
    refreshPanel();
}

void D::terminateBody() {
    timer_.cancel();
    // The idler stops before the window goes, so no queued poll runs after it.
    TableComponent::terminateBody();
    destroyPanel();
}

// Takes down in the reverse order of dependence: widgets point to pictures and regions, and
// pictures and regions came from vis_, which therefore goes last. The early return makes a second
// call harmless, as when the destructor runs after terminateBody.
void D::destroyPanel() {
    if (vis_ == nullptr) return;
    elements_.clear();
    // These pointers do not own the buttons, which elements_ has just destroyed; panelPress tests
    // them for null.
    buttons_[0] = buttons_[1] = nullptr;
    for (kestel::VisPicture** image : {&ledOn_, &ledOff_, &buttonUp_, &buttonPushed_}) {
        vis_->releaseImage(*image);
        *image = nullptr;
    }
    delete panel_;
    delete lcd_;
    panel_ = lcd_ = nullptr;
    delete vis_;
    vis_ = nullptr;
}

void D::buildPanel() {
    std::string title = windowTitle;
    vis_ = maker_(cpuName.c_str(), title.c_str());
    // Without a window nothing further is built, and vis_ stays null.
    if (vis_ == nullptr) return;
    vis_->configureWindow(kWindowWidth, kWindowHeight, 24);
    panel_ = vis_->createRenderRegion();
    lcd_ = vis_->createRenderRegion();
    kestel::VisPicture* background = vis_->loadImage("Brisa_panel.bmp");
    vis_->setBackground(background, 0, 0);
    vis_->releaseImage(background);
    panel_->setArea(0, 0, kWindowWidth, kPanelHeight);
    panel_->setVisible(true);
    lcd_->setArea(kLcdX, kPanelHeight, kLcdWidth, kLcdHeight);
    lcd_->setVisible(true);
    // Presents the LCD once at the first poll, even if the target has drawn nothing on it.
    lcdPending_ = true;
    panel_->fillRect(panel_->mapRGB(0, 0, 0), 40, 20, 560, 45);
    panel_->update(0, 0, kWindowWidth, kWindowHeight);
    for (auto& l : console_) l.fill(0);
    line_ = column_ = 0;

    // One reading starts all three intervals, and the count on the next line starts the
    // instruction rate, so the first statistics cover only the time since the window opened.
    startTick_ = lastUpdateTick_ = limiterTick_ = now();
    lastCount_ = instructionCount();
    realMs_ = simMs_ = 0;
    debt_ = 0;
    pollCounter_ = 0;
    instrPerSec_ = 0;
    perfIndex_ = 0;
    // Simulated time is held to real time only for someone watching the window: without one
    // (no display, or the window would not open) the run goes at full speed.
    rateLimiting_ = rateLimitEnable && vis_->isAvailable();
    ratesMode_ = false;

    // Loaded ahead of the widgets, which copy the picture pointers when they are made.
    ledOn_ = vis_->loadImage("led_on.bmp");
    ledOff_ = vis_->loadImage("led_off.bmp");
    buttonUp_ = vis_->loadImage("button0.bmp");
    buttonPushed_ = vis_->loadImage("button0_pushed.bmp");

    // The layout: every label is drawn as it is made.
    auto label = [&](int32_t x, int32_t y, int32_t w, std::size_t size, const char* text) {
        auto* l = new Clabel(panel_, x, y, w, 12, size, text);
        // elements_ takes ownership at once; the pointers kept in members such as captions_ and
        // valueLabel_ are borrowed.
        elements_.emplace_back(l);
        l->draw();
        return l;
    };
    label(50, 20, 18, 4, "PB0");
    elements_.emplace_back(buttons_[0] = new Cbutton(panel_, 50, 30, buttonUp_, buttonPushed_));
    label(50, 40, 18, 4, "PB1");
    elements_.emplace_back(buttons_[1] = new Cbutton(panel_, 50, 50, buttonUp_, buttonPushed_));
    label(100, 20, 30, 6, "LED 0");
    elements_.emplace_back(fpgaLeds_[0] = new Cled(panel_, 100, 30, ledOn_, ledOff_));
    label(100, 40, 30, 6, "LED 1");
    elements_.emplace_back(fpgaLeds_[1] = new Cled(panel_, 100, 50, ledOn_, ledOff_));
    label(150, 30, 72, 13, "MCC switches");
    elements_.emplace_back(switches_ = new Cdipswitch(panel_, 150, 40));
    label(250, 30, 78, 14, "MCC user LEDs");
    for (int k = 0; k < 8; ++k) elements_.emplace_back(mccLeds_[k] = new Cled(panel_, 250 + 15 * k, 40, ledOn_, ledOff_));
    // Captions come in pairs at the same place, indexed [mode][row]: mode 0 shows totals, mode 1
    // rates. Both are drawn here, the later one on top, until drawCaptions picks the one that
    // applies.
    captions_[0][0] = label(400, 20, 72, 13, "Total Instr:");
    captions_[1][0] = label(400, 20, 72, 13, "Instr / sec:");
    captions_[0][1] = label(400, 35, 72, 13, "Total Time :");
    captions_[1][1] = label(400, 35, 72, 13, "Perf Index :");
    elements_.emplace_back(numberField_ = new Cicount(panel_, 478, 20, 90, 12));
    valueLabel_ = label(478, 35, 90, 257, "");
    // The rate limit label is a pair too, indexed by rateLimiting_, and refreshPanel or a click
    // brings the right one to the front.
    rateLabels_[1] = label(400, 50, 84, 15, "Rate Limit ON ");
    rateLabels_[0] = label(400, 50, 84, 15, "Rate Limit OFF");
    pressed_[0] = pressed_[1] = false;
    switchState_ = 0;
    ledRedraw_ = true;
    wholePending_ = true;
}

// ---- polling and events ---------------------------------------------------------------------

void D::pollDisplay() {
    if (!shown()) return;
    // Comes before the presentation below, so that new console text goes out in this same poll.
    if (consoleDirty_) {
        drawConsole();
        consoleDirty_ = false;
    }
    // A whole update covers the pending rectangle as well, so it clears both flags.
    if (wholePending_) {
        panel_->update(0, 0, kWindowWidth, kWindowHeight);
        wholePending_ = rectPending_ = false;
    } else if (rectPending_) {
        // After a presentation the next poll only counts this down, so the rectangle is sent at
        // most every second poll while pixels are streaming in.
        if (rectSkip_ > 0) {
            --rectSkip_;
        } else {
            // The corners are inclusive, hence the + 1: a single pixel has X0 = X1 and needs width
            // 1.
            panel_->update(rectX0_, rectY0_, rectX1_ - rectX0_ + 1, rectY1_ - rectY0_ + 1);
            rectSkip_ = 1;
        }
    }
    if (lcdPending_) {
        lcd_->update(0, 0, kLcdWidth, kLcdHeight);
        lcdPending_ = false;
    }
    bool changed = false, toggled = false;
    kestel::VisEvent e;
    while (vis_ != nullptr && vis_->pollEvent(e)) handleEvent(e, changed, toggled);
    // The loop and this line test vis_ again because handling an event, a quit above all, may take
    // the panel down.
    if (vis_ == nullptr) return;
    // A full refresh draws the captions too, so a toggle needs its own drawing only when nothing
    // else changed.
    if (changed) refreshPanel();
    else if (toggled) drawCaptions();
    updateStatistics(false);
}

void D::handleEvent(const kestel::VisEvent& e, bool& changed, bool& toggled) {
    switch (e.type) {
    case kestel::VisEvent::ButtonDown:
        if (e.region == panel_) panelPress(e.x, e.y, changed, toggled);
        else if (e.region == lcd_) {
            penDown_ = true;
            // Scales a window position to a touch reading, with X falling towards the right: e.x =
            // 100 gives (340 - 100) * 11 = 2640, and e.y = 50 gives (50 + 20) * 15 = 1050.
            touchX_ = static_cast<uint32_t>((340 - e.x) * 11);
            touchY_ = static_cast<uint32_t>((e.y + 20) * 15);
        }
        break;
    case kestel::VisEvent::Motion:
        // The position follows the pointer whether or not the pen is down; penDown_ alone tells a
        // touch from a hover.
        if (e.region == lcd_) {
            touchX_ = static_cast<uint32_t>((340 - e.x) * 11);
            touchY_ = static_cast<uint32_t>((e.y + 20) * 15);
        }
        break;
    // Releasing anywhere lifts the pen, so a drag that ends outside the LCD does not leave it
    // down.
    case kestel::VisEvent::ButtonUp: penDown_ = false; break;
    case kestel::VisEvent::Quit:
        // Quitting needs a control port that offers it and a peer bound to it; otherwise closing
        // the window has no effect on the run.
        if (auto* c = dynamic_cast<kestel::KestelControlProtocol*>(&controlPort()); c != nullptr && !c->quit.isUnbound())
            c->quit();
        break;
    default: break;
    }
}

void D::panelPress(int32_t x, int32_t y, bool& changed, bool& toggled) {
    if (x >= 150 && x < 221 && y >= 40 && y < 56) {
        // A pitch of 9 pixels per switch: x = 170 gives (170 - 150) / 9 = 2. The last accepted x,
        // 220, gives 7, so the index stays within the eight switches.
        const int i = (x - 150) / 9;
        // The upper half switches on and the lower half off, so clicking the same half twice
        // changes nothing.
        if (y - 40 < 8) switchState_ |= uint8_t(1u << i);
        else switchState_ &= uint8_t(~(1u << i));
        changed = true;
    }
    for (int b = 0; b < 2; ++b) {
        if (buttons_[b] != nullptr && buttons_[b]->contains(x, y)) {
            // Each press toggles the button, which stays down until it is clicked again; this lets
            // both be held at once with one mouse.
            pressed_[b] = !pressed_[b];
            changed = true;
        }
    }
    if (x >= 400 && x < 490 && y >= 50 && y < 59) {
        rateLimiting_ = !rateLimiting_;
        if (rateLimiting_) {
            // Starts afresh, so that a debt left from before the limiter was switched off is not
            // slept away now.
            debt_ = 0;
            limiterTick_ = now();
        }
        toggled = true;
    } else if (x >= 406 && x < 640 && y >= 20 && y < 35) {
        ratesMode_ = !ratesMode_;
        toggled = true;
        // Forced, so that the numbers of the new mode appear at once; their captions follow from
        // toggled at the end of the event loop.
        updateStatistics(true);
    }
}

// ---- statistics -----------------------------------------------------------------------------

void D::updateStatistics(bool force) {
    // LEDs are redrawn on every fourth poll, about 200 ms apart at the default delay, and the
    // numbers at most every 500 ms. A forced call skips both waits and restarts the poll count.
    if (++pollCounter_ < 4 && !force) return;
    pollCounter_ = 0;
    drawLeds();
    const uint32_t t = now();
    const uint32_t elapsed = t - lastUpdateTick_;
    if (elapsed < 500 && !force) return;
    const uint64_t count = instructionCount();
    // A forced call may fall in the same millisecond as the last update; the old rate is then kept
    // instead of dividing by zero. 2,000,000 instructions in 500 ms give 4,000,000 per second.
    if (elapsed != 0) instrPerSec_ = (count - lastCount_) * 1000 / elapsed;
    // Simulated over real time since the last update: 1.00 is real speed, 2.00 twice as fast. If
    // the limiter has not run in between, the old index stays.
    if (realMs_ != 0) perfIndex_ = static_cast<float>(simMs_) / static_cast<float>(realMs_);
    realMs_ = simMs_ = 0;
    if (count == lastCount_) {  // idle time does not count
        // Moving the start forward takes the idle interval out of the total, which is shown as t -
        // startTick_.
        startTick_ += elapsed;
        perfIndex_ = 0;
    }
    lastCount_ = count;
    lastUpdateTick_ = t;
    drawStatistics(t, count);
}

void D::drawLeds() {
    // The flag is cleared only after drawing, so a change made while nothing is shown stays
    // pending.
    if (!ledRedraw_ || !shown()) return;
    for (int k = 0; k < 8; ++k) {
        // The leftmost LED shows the highest bit: 0x80 lights k = 0 at x = 250, and 0x01 lights k
        // = 7 at x = 355.
        mccLeds_[k]->state = (ledBits_ >> (7 - k)) & 1;
        mccLeds_[k]->draw();
    }
    for (int k = 0; k < 2; ++k) {
        fpgaLeds_[k]->state = fpgaLed_[k];
        fpgaLeds_[k]->draw();
    }
    ledRedraw_ = false;
}

void D::drawStatistics(uint32_t t, uint64_t count) {
    if (!shown()) return;
    if (!ratesMode_) {
        numberText_ = formatCount(count);
        valueText_ = formatElapsed(t - startTick_);
    } else {
        numberText_ = formatCount(instrPerSec_);
        char text[64];
        std::snprintf(text, sizeof text, "%01.2f", static_cast<double>(perfIndex_));
        valueText_ = text;
    }
    numberField_->text = numberText_;
    numberField_->draw();
    valueLabel_->set(valueText_);
    valueLabel_->draw();
}

void D::drawCaptions() {
    if (!shown()) return;
    const int mode = ratesMode_ ? 1 : 0;
    captions_[mode][1]->draw();
    captions_[mode][0]->draw();
    rateLabels_[rateLimiting_ ? 1 : 0]->draw();
}

// Copies the component's state into the widgets and draws them. The switch and button widgets get
// their state here and nowhere else, so a change to switchState_ or pressed_ shows after the next
// call.
void D::refreshPanel() {
    if (!shown()) return;
    drawStatistics(now(), instructionCount());
    drawCaptions();
    ledRedraw_ = true;  // a full refresh shows every LED
    drawLeds();
    for (int b = 0; b < 2; ++b) {
        buttons_[b]->pressed = pressed_[b];
        buttons_[b]->draw();
    }
    switches_->state = switchState_;
    switches_->draw();
}

const std::string& D::valueText() const { return valueText_; }
const std::string& D::numberText() const { return numberText_; }

// Uses the largest unit that is not zero: 65,000 ms gives "1m 05s", and 90,061,000 ms gives "1d,
// 1:1:1".
std::string D::formatElapsed(uint32_t ms) {
    const uint32_t s = ms / 1000;
    const uint32_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60, seconds = s % 60;
    char text[64];
    if (days > 0) std::snprintf(text, sizeof text, "%ud, %u:%u:%u", days, hours, minutes, seconds);
    else if (hours > 0) std::snprintf(text, sizeof text, "%2u:%02u:%02u", hours, minutes, seconds);
    else if (minutes > 0) std::snprintf(text, sizeof text, "%um %02us", minutes, seconds);
    else std::snprintf(text, sizeof text, "%us", seconds);
    return text;
}

std::string D::formatCount(uint64_t n) {
    char digits[32];
    int len = 0;
    // Builds the digits backwards with a comma before every fourth one: 1234567 is collected as
    // "765,432,1" and reversed to "1,234,567". Testing at the end lets 0 print as "0".
    do {
        if (len > 0 && len % 4 == 3) digits[len++] = ',';
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0 && len < 17);  // 13 digits and their 4 commas
    std::string text(digits, static_cast<std::size_t>(len));
    return {text.rbegin(), text.rend()};
}

// Runs once per 100 ms of simulated time. The times are summed even with the limiter off, because
// the performance index needs them.
uint32_t D::rateLimitStep() {
    const uint32_t t = now();
    const int32_t elapsed = static_cast<int32_t>(t - limiterTick_);
    simMs_ += kLimiterStepMs;
    realMs_ += static_cast<uint32_t>(elapsed);
    // Taken before the sleep below, so the next step's elapsed time includes that sleep and pays
    // for it.
    limiterTick_ = t;
    if (rateLimiting_) {
        // debt_ is how far the simulation is ahead, in ms. A step that took 30 ms adds 70 and
        // sleeps 70; the next, with 30 ms of work, measures 100 and adds 0, so the sleep stays at
        // 70 and the run at real speed.
        debt_ += static_cast<int32_t>(kLimiterStepMs) - (elapsed < 1000 ? elapsed : 1000);
        // Limits the catching up after a slow stretch: from -1000, steps that take no time add 100
        // each, so sleeping resumes with the eleventh.
        if (debt_ < -1000) debt_ = -1000;
        // No single sleep exceeds half a second, so the simulation thread is not held for longer
        // at a time.
        if (debt_ > 500) debt_ = 500;
        if (debt_ > 0 && clock_.sleep != nullptr) clock_.sleep(static_cast<uint32_t>(debt_));
    }
    return kLimiterPeriodTicks;
}

// ---- ports ----------------------------------------------------------------------------------

void D::ledsSet(uint32_t v) {
    if (v == ledsValue_) return;
    // The full word is kept for the checkpoint, and the low eight bits are what the LEDs show.
    ledsValue_ = v;
    ledBits_ = static_cast<uint8_t>(v & 0xFF);
    ledRedraw_ = true;
}

// Mirrors the bits, since switch 0 is the leftmost on the panel but reads as bit 7: a switchState_
// of 0x03 reads 0xC0.
uint32_t D::switchesGet() {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if ((switchState_ >> i) & 1) r |= 1u << (7 - i);
    return r;
}

uint32_t D::buttonsGet() { return (pressed_[0] ? 1u : 0u) | (pressed_[1] ? 2u : 0u); }

void D::fpgaLedSet(uint32_t v) {
    for (int k = 0; k < 2; ++k) {
        const bool on = (v >> k) & 1;
        // Redraws are asked for only on a real change, so firmware that rewrites the same value
        // costs no drawing.
        if (on == fpgaLed_[k]) continue;
        fpgaLed_[k] = on;
        ledRedraw_ = true;
    }
}

void D::lcdSet(uint64_t v) {
    // One word carries a pixel: x in bits 47:32, y in 31:16 and the colour in 15:0. 0xA0014F800 is
    // x 10, y 20, colour 0xF800.
    const uint32_t x = static_cast<uint32_t>((v >> 32) & 0xFFFF);
    const uint32_t y = static_cast<uint32_t>((v >> 16) & 0xFFFF);
    const uint32_t colour = static_cast<uint32_t>(v & 0xFFFF);
    // A pixel outside the 320 by 260 area is reported and dropped.
    if (x >= kLcdWidth || y >= kLcdHeight) {
        std::printf("OUT OF RANGE - LCD write x:%d y:%d data:%x\n\n", static_cast<int>(x), static_cast<int>(y), colour);
        return;
    }
    drawLcdPixel(x, y, colour);
}

void D::drawLcdPixel(uint32_t x, uint32_t y, uint32_t colour) {
    if (!shown()) return;
    // Splits a 5-6-5 colour and moves each part to the top of its byte: 0xF800 gives red 0xF8,
    // 0x07E0 green 0xFC and 0x001F blue 0xF8.
    const uint8_t r = static_cast<uint8_t>((colour >> 8) & 0xF8);
    const uint8_t g = static_cast<uint8_t>((colour >> 3) & 0xFC);
    const uint8_t b = static_cast<uint8_t>((colour & 0x1F) << 3);
    lcd_->fillRect(panel_->mapRGB(r, g, b), static_cast<int32_t>(x), static_cast<int32_t>(y) + 10, 1, 1);
    lcdPending_ = true;
}

pv::Tx_Result D::vgaRead(pv::ReadTransaction t) {
    // The window holds nothing to read back: every byte the access reports reads 0.
    return pv::readZeros(t);
}

// Takes at most four bytes, lowest first, and fills up with zeros: a two-byte beat 0x34, 0x12
// gives 0x1234. With no data the value is 0, which the console ignores and the pixel window draws
// as black.
pv::Tx_Result D::vgaWrite(pv::WriteTransaction t) {
    pv::TransactionPayload& p = *t.payload;
    uint32_t data = 0;
    if (p.log2_beat_size >= 0 && p.data != nullptr) {
        const unsigned bytes = p.beatBytes() < 4 ? p.beatBytes() : 4;
        uint8_t b[4] = {};
        std::memcpy(b, p.data, bytes);
        data = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    frameBufferWrite(t.address, data);
    return pv::Tx_Result(pv::tx::Success);
}

void D::frameBufferWrite(uint64_t offset, uint32_t data) {
    // Every offset in the first 64 KB is the same console port. Offsets between the console and
    // pixel ranges, or above them, are ignored, though the write still succeeds.
    if (offset <= 0xFFFF) consolePutChar(static_cast<uint8_t>(data & 0xFF));
    else if (offset >= 0x100000 && offset <= 0x1FFFFF) drawFrameBufferPixel(offset, data);
}

void D::consolePutChar(uint8_t c) {
    if (c == 0) return;
    if (c == 0x0A) {
        ++line_;
        column_ = 0;
    } else {
        console_[line_][column_++] = static_cast<char>(c);
        // Keeps the row terminated after each character. A full row puts this terminator at index
        // kConsoleColumns, so a row needs one byte more than it has columns.
        console_[line_][column_] = 0;
        // Wraps as soon as the row is full, not at the next character, so a line feed right after
        // a full row leaves an empty one.
        if (column_ >= kConsoleColumns) {
            ++line_;
            column_ = 0;
        }
    }
    if (line_ >= kConsoleLines) {
        // Scrolls by one row and clears the last, which keeps line_ a valid index for the next
        // character.
        for (int k = 1; k < kConsoleLines; ++k) console_[k - 1] = console_[k];
        line_ = kConsoleLines - 1;
        column_ = 0;
        console_[line_].fill(0);
    }
    // Drawn at the next poll, the first moment anything is presented: a burst of characters
    // redraws the console once instead of once per character.
    consoleDirty_ = true;
    wholePending_ = true;
}

void D::drawConsole() {
    const uint32_t black = panel_->mapRGB(0, 0, 0);
    const uint32_t grey = panel_->mapRGB(192, 192, 192);
    panel_->fillRect(black, 50, 80, 540, 280);
    // Rows are 10 pixels apart, starting at y = 80 on the area just cleared.
    for (int k = 0; k < kConsoleLines; ++k) panel_->drawText(grey, black, console_[k].data(), 110, 80 + 10 * k);
}

void D::drawFrameBufferPixel(uint64_t offset, uint32_t data) {
    if (!shown()) return;
    // Bits 10:2 of the offset are x and bits 17:11 are y, one word per pixel and 2048 bytes per
    // row. Offset 0x100804 is x 1, y 1, drawn at (65, 385). Higher bits are dropped, so the
    // picture repeats through the window.
    const int32_t x = static_cast<int32_t>((offset >> 2) & 0x1FF);
    const int32_t y = static_cast<int32_t>((offset >> 11) & 0x7F);
    // Four bits per colour, each moved to the top of its byte: 0xF80 gives red 0xF0, green 0x80
    // and blue 0.
    const uint8_t r = static_cast<uint8_t>(((data >> 8) & 0xF) << 4);
    const uint8_t g = static_cast<uint8_t>(((data >> 4) & 0xF) << 4);
    const uint8_t b = static_cast<uint8_t>((data & 0xF) << 4);
    panel_->fillRect(panel_->mapRGB(r, g, b), 64 + x, 384 + y, 1, 1);
    extendPendingRect(64 + x, 384 + y);
}

void D::extendPendingRect(int32_t x, int32_t y) {
    // The first pixel sets both corners, so that nothing from an earlier rectangle is carried
    // over; later pixels only widen it.
    if (!rectPending_) {
        rectX0_ = rectX1_ = x;
        rectY0_ = rectY1_ = y;
        rectPending_ = true;
        return;
    }
    if (x < rectX0_) rectX0_ = x;
    if (x > rectX1_) rectX1_ = x;
    if (y < rectY0_) rectY0_ = y;
    if (y > rectY1_) rectY1_ = y;
}

void D::serializeBody(const char*, cp::SerializationInterface* s) {
    if (s == nullptr) return;
    // switchState_ is a byte, so it passes through a 32-bit local and is written back below: a
    // restore takes effect there, while a save writes back the same value.
    uint32_t switches = switchState_;
    s->field("leds", ledsValue_);
    s->field("fpga_led0", fpgaLed_[0]);
    s->field("fpga_led1", fpgaLed_[1]);
    s->field("pb0", pressed_[0]);
    s->field("pb1", pressed_[1]);
    cp::boundedField(*s, "switches", switches, 0u, 0xFFu);  // eight switches
    s->field("touch_x", touchX_);
    s->field("touch_y", touchY_);
    s->field("pen_down", penDown_);
    switchState_ = static_cast<uint8_t>(switches);
    // Derived from the restored word rather than saved itself, so the two cannot disagree; the
    // redraw flag then brings the LEDs up to date.
    ledBits_ = static_cast<uint8_t>(ledsValue_ & 0xFF);
    ledRedraw_ = true;
}

} // namespace Tolv_Brisa_Orvel_Q5_NMS
