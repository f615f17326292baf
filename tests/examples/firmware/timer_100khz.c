/* Runs the busy-loop timer measurement with a reload of 250, expecting 10000 interrupts. */
#define TIMER_RATE_HZ 100000u
#include "timer_rate.h"
