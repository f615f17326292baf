// The board's front panel on the host: a window with the board picture, the FPGA and MCC user
// LEDs, push buttons and switches, a text console and a small frame buffer fed through the
// display interface, the LCD image and run statistics. Mouse input becomes push-button presses,
// switch settings and touch positions that other devices read through the ports; a rate
// limiter holds simulated time to real time while it is on.
#pragma once

#include "bus/bus_port.h"
#include "bus/bus_slave.h"
#include "engine/device_timer.h"
#include "framework/table_component.h"
#include "peripherals/visualisation/visualisation.h"
#include "protocols/protocol_ports.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tolv_Brisa_Orvel_Q5_NMS {

// The host's millisecond counter (wrapping modulo 2^32) and sleep; tests put a fake in.
struct HostClock {
    uint32_t (*tick)() = nullptr;
    void (*sleep)(uint32_t milliseconds) = nullptr;
};
HostClock systemHostClock();

class Component__Brisa_Visualisation : public TableComponent {
public:
    using VisualisationMaker = kestel::Visualisation* (*)(const char* cpuName, const char* titleTemplate);

    Component__Brisa_Visualisation(const std::string& name, kestel::SimulationContext* context,
                                   const kestel::Params& params);
    ~Component__Brisa_Visualisation() override;

    // Process-wide seams: the window layer and the host clock that instances built from now on
    // use (null restores the default).
    static void setVisualisationMaker(VisualisationMaker maker);
    static void setHostClock(const HostClock* clock);

    // Parameters.
    bool rateLimitEnable = true;
    bool disableVisualisation = false;
    std::string windowTitle = "DIVU %cpu%";
    std::string cpuName;

    // Ports.
    Tolv_Brisa_Orvel_Q5__GUIPollCallback gui_callback;
    Tolv_Brisa_Orvel_Q5__ClockSignal clock_50Hz;
    Tolv_Brisa_Orvel_Q5__ValueState LEDS;
    Tolv_Brisa_Orvel_Q5__ValueState DIP_switches;
    pv::Device VGA_RAM;
    Tolv_Brisa_Orvel_Q5__ValueState FPGA_user_Buttons;
    Tolv_Brisa_Orvel_Q5__Value FPGA_LED;
    Tolv_Brisa_Orvel_Q5__ValueState_64 LCD;
    Tolv_Brisa_Orvel_Q5__InstructionCount ticks;
    Tolv_Brisa_Orvel_Q5__ValueState TouchX;
    Tolv_Brisa_Orvel_Q5__ValueState TouchY;
    Tolv_Brisa_Orvel_Q5__ValueState TouchPenDown;

    static void bindVgaRam(Component__Brisa_Visualisation& self, std::size_t);

    // Port behaviours.
    void pollDisplay();
    void ledsSet(uint32_t v);
    uint32_t ledsGet() { return ledsValue_; }
    uint32_t switchesGet();
    uint32_t buttonsGet();
    void fpgaLedSet(uint32_t v);
    void lcdSet(uint64_t v);
    uint64_t lcdGet() { return 0; }
    uint32_t touchXGet() { return touchX_; }
    uint32_t touchYGet() { return touchY_; }
    uint32_t penDownGet() { return penDown_ ? 1 : 0; }
    void ignoreValue(uint32_t) {}
    uint32_t rateLimitStep();

    // Text the statistics show.
    static std::string formatElapsed(uint32_t ms);
    static std::string formatCount(uint64_t n);

    // What tests look at.
    static constexpr int kConsoleLines = 28;
    static constexpr int kConsoleColumns = 77;
    const char* consoleLine(int k) const { return console_[k].data(); }
    int consoleLineIndex() const { return line_; }
    int consoleColumn() const { return column_; }
    kestel::Visualisation* visualisation() const { return vis_; }
    bool shown() const { return vis_ != nullptr && !disableVisualisation; }
    bool rateLimiting() const { return rateLimiting_; }
    int32_t limiterDebt() const { return debt_; }
    bool ratesMode() const { return ratesMode_; }
    const std::string& valueText() const;
    const std::string& numberText() const;

protected:
    void initBody() override;
    void resetBody(int32_t level) override;
    void terminateBody() override;
    void serializeBody(const char* name, cp::SerializationInterface* s) override;

private:
    class Cui;
    class Clabel;
    class Cled;
    class Cbutton;
    class Cdipswitch;
    class Cicount;

    pv::Tx_Result vgaWrite(pv::WriteTransaction t);
    pv::Tx_Result vgaRead(pv::ReadTransaction t);
    pv::Tx_Result vgaDebugWrite(pv::WriteTransaction) { return pv::Tx_Result(pv::tx::Success); }

    void buildPanel();
    void destroyPanel();
    void handleEvent(const kestel::VisEvent& e, bool& changed, bool& toggled);
    void panelPress(int32_t x, int32_t y, bool& changed, bool& toggled);
    void updateStatistics(bool force);
    void drawLeds();
    void drawStatistics(uint32_t now, uint64_t count);
    void drawCaptions();
    void refreshPanel();
    void frameBufferWrite(uint64_t offset, uint32_t data);
    void consolePutChar(uint8_t c);
    void drawConsole();
    void drawFrameBufferPixel(uint64_t offset, uint32_t data);
    void extendPendingRect(int32_t x, int32_t y);
    void drawLcdPixel(uint32_t x, uint32_t y, uint32_t colour);
    uint64_t instructionCount() { return ticks.getValue.isUnbound() ? 0 : ticks.getValue(); }
    uint32_t now() const { return clock_.tick(); }

    HostClock clock_;
    VisualisationMaker maker_;
    kestel::DeviceTimer timer_;

    // Window objects.
    kestel::Visualisation* vis_ = nullptr;
    kestel::VisRenderRegion* panel_ = nullptr;
    kestel::VisRenderRegion* lcd_ = nullptr;
    kestel::VisPicture* ledOn_ = nullptr;
    kestel::VisPicture* ledOff_ = nullptr;
    kestel::VisPicture* buttonUp_ = nullptr;
    kestel::VisPicture* buttonPushed_ = nullptr;
    std::vector<std::unique_ptr<Cui>> elements_;
    Cbutton* buttons_[2] = {};
    Cled* fpgaLeds_[2] = {};
    Cled* mccLeds_[8] = {};
    Cdipswitch* switches_ = nullptr;
    Clabel* captions_[2][2] = {};  // [mode][line]
    Clabel* rateLabels_[2] = {};   // [on]
    Cicount* numberField_ = nullptr;
    Clabel* valueLabel_ = nullptr;

    // Update flags.
    bool wholePending_ = false;
    bool rectPending_ = false;
    int32_t rectX0_ = 0, rectY0_ = 0, rectX1_ = 0, rectY1_ = 0;
    int32_t rectSkip_ = 0;
    bool lcdPending_ = false;
    bool ledRedraw_ = false;
    bool consoleDirty_ = false;

    // Console.
    std::array<std::array<char, kConsoleColumns + 1>, kConsoleLines> console_{};
    int line_ = 0;
    int column_ = 0;

    // Device state.
    uint32_t ledsValue_ = 0;
    uint8_t ledBits_ = 0;
    bool fpgaLed_[2] = {};
    bool pressed_[2] = {};
    uint8_t switchState_ = 0;
    uint32_t touchX_ = 0;
    uint32_t touchY_ = 0;
    bool penDown_ = false;

    // Statistics.
    bool ratesMode_ = false;
    bool rateLimiting_ = false;
    uint32_t startTick_ = 0;
    uint32_t lastUpdateTick_ = 0;
    uint32_t limiterTick_ = 0;
    uint64_t lastCount_ = 0;
    uint64_t instrPerSec_ = 0;
    float perfIndex_ = 0;
    uint32_t realMs_ = 0;
    uint32_t simMs_ = 0;
    int32_t debt_ = 0;
    int32_t pollCounter_ = 0;
    std::string numberText_;
    std::string valueText_;
};

kestel::ComponentFactory* newBrisa_VisualisationFactory();

} // namespace Tolv_Brisa_Orvel_Q5_NMS
