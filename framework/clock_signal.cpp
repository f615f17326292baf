/*
 * Registers the clock port's connectors under fixed names and binds defaults for getClock and
 * setClock, so an unconnected port yields a null source and ignores announcements.
 */
#include "framework/clock_signal.h"

namespace kestel {

namespace {

v0_scheduler::FrequencySource* noClock(void*) { return nullptr; }
void ignoreClock(void*, v0_scheduler::FrequencySource*) {}

} // namespace

ClockSignal::ClockSignal() {
    addConnector("rateInHz", &rateInHz);
    addConnector("currentTicks", &currentTicks);
    addConnector("getClock", &getClock);
    addConnector("setClock", &setClock);
    getClock.bindDefault(this, &noClock);
    setClock.bindDefault(this, &ignoreClock);
}

ClockSignal::~ClockSignal() = default;

} // namespace kestel
