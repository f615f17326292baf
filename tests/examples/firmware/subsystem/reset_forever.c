/* Says so and resets the board through the software request at every boot: only a stop
   request from outside ends the run. */
#include <stdint.h>
#include <stdio.h>

#define SWRESET 0x50021108u

int main(void) {
    printf("booted\n");
    *(volatile uint32_t *)(uintptr_t)SWRESET = 1u << 9;
    for (;;)
        ;
}
