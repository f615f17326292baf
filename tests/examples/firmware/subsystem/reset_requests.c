/* Resets the board through each of its reset requests in turn, one boot each, and exits with 0
   once every boot has found what it should. Built for platform types 1 and 2 (semihosting text,
   data in the subsystem's first internal RAM). The general retention register counts the warm
   boots; a power-on reset clears it, and the reset syndrome tells why the board was reset.

   boot 0: the software request (SWRESET bit 9), a warm reset
   boot 1: the core's system reset request (RESETREQ), unmasked, a warm reset
   boot 2: the core's lockup (a trap handler that faults), unmasked, a power-on reset
   boot 3: exits */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define REG32(a) (*(volatile uint32_t *)(uintptr_t)(a))

#define SYSCTL 0x50021000u
#define RESET_SYNDROME (SYSCTL + 0x100)
#define RESET_MASK (SYSCTL + 0x104)
#define SWRESET (SYSCTL + 0x108)
#define GRETREG (SYSCTL + 0x10C)
#define RESETREQ 0xE0001000u

#define SOFTWARE (1u << 9)
#define CPU0_RESET_REQUEST (1u << 4)
#define CPU0_LOCKUP (1u << 6)

static void fail(const char *what, uint32_t syndrome) {
    printf("unexpected %s: syndrome 0x%03lx\n", what, (unsigned long)syndrome);
    exit(1);
}

int main(void) {
    const uint32_t boots = REG32(GRETREG);
    const uint32_t syndrome = REG32(RESET_SYNDROME);
    if (boots == 0 && syndrome == 1) {
        printf("boot 0: power-on\n");
        REG32(GRETREG) = 1;
        REG32(SWRESET) = SOFTWARE;
    } else if (boots == 1) {
        if (syndrome != (1u | SOFTWARE)) fail("boot 1", syndrome);
        if (REG32(SWRESET) != 0) fail("SWRESET read", syndrome);
        printf("boot 1: software reset\n");
        REG32(GRETREG) = 2;
        REG32(RESET_MASK) = CPU0_RESET_REQUEST;
        REG32(RESETREQ) = 1;
    } else if (boots == 2) {
        if (syndrome != (1u | SOFTWARE | CPU0_RESET_REQUEST)) fail("boot 2", syndrome);
        printf("boot 2: system reset request\n");
        REG32(RESET_MASK) = CPU0_LOCKUP;
        /* Traps enter at an address with nothing behind it: the handler faults on its first
           instruction and the core locks up. */
        __asm__ volatile("csrw mtvec, %0\n\tecall" ::"r"(0xF0000000u));
    } else if (boots == 0 && syndrome == (1u | CPU0_LOCKUP)) {
        printf("boot 3: lockup\n");
        exit(0);
    } else {
        fail("boot", syndrome);
    }
    for (;;)
        ;
}
