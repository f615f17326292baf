/* Same rate, sleeping between interrupts; both macros must precede the include. */
#define TIMER_RATE_HZ 100000u
#define TIMER_RATE_ASLEEP
#include "timer_rate.h"
