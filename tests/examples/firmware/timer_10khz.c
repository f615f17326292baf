/* Runs the busy-loop measurement with a reload of 2500, expecting 1000 interrupts. */
#define TIMER_RATE_HZ 10000u
#include "timer_rate.h"
