/* mstatus of a core with user mode, as firmware meets it on the board: MPRV and TW read back;
   a machine-mode load and store with MPRV set and MPP user reach the bus unprivileged, so the
   board's secure control block (privileged accesses only) refuses them, while the same load
   with MPP machine, or without MPRV, is served; a user-mode wfi under TW is an illegal
   instruction. Prints what it saw on UART0; exits with 0 when all of it is as expected. */
#include "board.h"

#define MSTATUS_MPP (3u << 11)
#define MSTATUS_MPRV (1u << 17)
#define MSTATUS_TW (1u << 21)
#define MCAUSE_USER_ECALL 8u
/* A register of the board's secure control block: served to privileged accesses only. */
#define PRIVILEGED_REGISTER 0x58007030u
#define NO_TRAP 0xFFFFFFFFu

static volatile uint32_t trap_cause = NO_TRAP, trap_value;

/* Notes the first trap since the last report and steps over its instruction; an ecall from user
   mode returns to machine mode. */
static void __attribute__((interrupt("machine"), aligned(4))) on_trap(void) {
    const uint32_t cause = csr_read(mcause);
    const uint32_t epc = csr_read(mepc);
    if (trap_cause == NO_TRAP) {
        trap_cause = cause;
        trap_value = csr_read(mtval);
    }
    if (cause == MCAUSE_USER_ECALL)
        csr_set(mstatus, MSTATUS_MPP);
    csr_write(mepc, epc + ((*(volatile uint16_t *)(uintptr_t)epc & 3) == 3 ? 4 : 2));
}

/* The accesses with MPRV set and MPP as given, in one asm block: the compiler's own stack
   accesses never run with MPRV set. The trap handler's mret leaves MPP user; MPRV goes off here. */
static uint32_t load_with_mprv(uint32_t mpp, uint32_t address) {
    uint32_t value = 0xDEADBEEFu;
    __asm__ volatile("csrc mstatus, %[mask]\n\t"
                     "csrs mstatus, %[mpp]\n\t"
                     "csrs mstatus, %[mprv]\n\t"
                     "lw %[value], 0(%[address])\n\t"
                     "csrc mstatus, %[mprv]"
                     : [value] "+r"(value)
                     : [address] "r"(address), [mpp] "r"(mpp), [mask] "r"(MSTATUS_MPP), [mprv] "r"(MSTATUS_MPRV)
                     : "memory");
    return value;
}

static void store_with_mprv(uint32_t mpp, uint32_t address, uint32_t value) {
    __asm__ volatile("csrc mstatus, %[mask]\n\t"
                     "csrs mstatus, %[mpp]\n\t"
                     "csrs mstatus, %[mprv]\n\t"
                     "sw %[value], 0(%[address])\n\t"
                     "csrc mstatus, %[mprv]"
                     :
                     : [address] "r"(address), [value] "r"(value), [mpp] "r"(mpp), [mask] "r"(MSTATUS_MPP),
                       [mprv] "r"(MSTATUS_MPRV)
                     : "memory");
}

/* Drops to user mode with TW set, runs wfi there, and comes back through ecall. */
static void user_wfi_under_tw(void) {
    __asm__ volatile("la t0, 1f\n\t"
                     "csrw mepc, t0\n\t"
                     "csrc mstatus, %[mask]\n\t"
                     "csrs mstatus, %[tw]\n\t"
                     "mret\n"
                     "1:\n\t"
                     "wfi\n\t"
                     "ecall\n\t"
                     "csrc mstatus, %[tw]"
                     :
                     : [mask] "r"(MSTATUS_MPP), [tw] "r"(MSTATUS_TW)
                     : "t0", "memory");
}

static int failures;

/* Prints what an access did; a failure unless it trapped (or not) as wanted. */
static void report(const char *what, uint32_t value, uint32_t want_cause, uint32_t want_value) {
    const uint32_t cause = trap_cause;
    if (cause == NO_TRAP)
        uart_printf("%s: 0x%08lx\n", what, (unsigned long)value);
    else
        uart_printf("%s: trap mcause %lu mtval 0x%08lx\n", what, (unsigned long)cause, (unsigned long)trap_value);
    if (cause != want_cause || (cause == NO_TRAP ? value : trap_value) != want_value)
        failures++;
    trap_cause = NO_TRAP;
}

int main(void) {
    csr_write(mtvec, (uint32_t)(uintptr_t)on_trap);

    /* With MPP machine, MPRV changes nothing for this code while it reads the bits back. */
    csr_set(mstatus, MSTATUS_MPP);
    csr_set(mstatus, MSTATUS_MPRV | MSTATUS_TW);
    const uint32_t set = csr_read(mstatus) & (MSTATUS_MPRV | MSTATUS_TW);
    csr_clear(mstatus, MSTATUS_MPRV | MSTATUS_TW);
    const uint32_t cleared = csr_read(mstatus) & (MSTATUS_MPRV | MSTATUS_TW);
    uart_printf("mstatus MPRV and TW: set 0x%08lx, cleared 0x%08lx\n", (unsigned long)set, (unsigned long)cleared);
    if (set != (MSTATUS_MPRV | MSTATUS_TW) || cleared != 0)
        failures++;

    const uint32_t held = REG32(PRIVILEGED_REGISTER);
    report("machine load", held, NO_TRAP, held);
    report("MPRV, MPP user: load", load_with_mprv(0, PRIVILEGED_REGISTER), 5, PRIVILEGED_REGISTER);
    store_with_mprv(0, PRIVILEGED_REGISTER, held ^ 4u);
    report("MPRV, MPP user: store", 0, 7, PRIVILEGED_REGISTER);
    report("MPRV, MPP machine: load", load_with_mprv(MSTATUS_MPP, PRIVILEGED_REGISTER), NO_TRAP, held);
    report("machine load after the refused store", REG32(PRIVILEGED_REGISTER), NO_TRAP, held);

    user_wfi_under_tw(); /* the wfi's trap is noted, the ecall's after it is not */
    report("user wfi under TW", 0, 2, 0x10500073u);
    uart_printf("%d failures\n", failures);
    board_exit(failures ? 1 : 0);
}
