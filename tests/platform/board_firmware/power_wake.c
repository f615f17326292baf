/* Waking the secure subsystem's internal SRAM domains on platform type 2, with gating on.
   Exits 0 when every step saw what it expects; the status names the first that did not. */
#include <stdint.h>
#include <stdlib.h>

#define REG32(a) (*(volatile uint32_t *)(uintptr_t)(a))
#define csr_read(name) ({ uint32_t v_; __asm__ volatile("csrr %0, " #name : "=r"(v_)); v_; })
#define csr_write(name, v) __asm__ volatile("csrw " #name ", %0" ::"r"((uint32_t)(v)))

/* Power policy units of SRAM banks 1 to 3, and the banks they power. */
#define RAM_PPU(bank) (0x5002A000u + 0x1000u * (bank))
#define SRAM_BANK(bank) (0x20000000u + 0x8000u * (bank))
#define PPU_PWPR 0x000
#define PPU_PWSR 0x004
#define POLICY_OFF 0u
#define POLICY_ON 6u
#define DYNAMIC 0x100u
/* The power dependency matrix through the system control block's window. */
#define PD_SENSE(bank) (0x50021000u + 0x20Cu + 4u * (bank))
#define PD_CPU0CORE (1u << 1)

static volatile unsigned faults;
static volatile uint32_t fault_address;

/* A load or store access fault is counted and the access skipped; anything else ends the run. */
static void __attribute__((interrupt("machine"), aligned(4))) trap(void) {
    const uint32_t cause = csr_read(mcause);
    if (cause != 5 && cause != 7) exit(100 + (int)cause);
    ++faults;
    fault_address = csr_read(mtval);
    const uint32_t pc = csr_read(mepc);
    const uint16_t low = *(volatile uint16_t *)(uintptr_t)pc;
    csr_write(mepc, pc + ((low & 3u) == 3u ? 4u : 2u));
}

static uint32_t load(uint32_t address) {
    uint32_t v = 0xFFFFFFFFu;
    __asm__ volatile("lw %0, 0(%1)" : "+r"(v) : "r"(address) : "memory");
    return v;
}

static void store(uint32_t address, uint32_t v) { __asm__ volatile("sw %0, 0(%1)" ::"r"(v), "r"(address) : "memory"); }

static uint32_t mode(unsigned bank) { return REG32(RAM_PPU(bank) + PPU_PWSR) & 7u; }

/* After the unit reports ON the bank holds what is written to it. */
static int bankWorks(unsigned bank) {
    const unsigned before = faults;
    store(SRAM_BANK(bank) + 0x40, 0xC0DE0000u | bank);
    return load(SRAM_BANK(bank) + 0x40) == (0xC0DE0000u | bank) && faults == before;
}

int main(void) {
    csr_write(mtvec, (uint32_t)(uintptr_t)trap);

    /* Bank 1, dynamic and off: the first access asks for the wake-up and fails with a bus
       error, the unit comes up, and the bank then answers. */
    REG32(RAM_PPU(1) + PPU_PWPR) = POLICY_OFF | DYNAMIC;
    if (mode(1) != POLICY_OFF) return 10;
    load(SRAM_BANK(1));
    if (faults != 1 || fault_address != SRAM_BANK(1)) return 11;
    if (mode(1) != POLICY_ON) return 12;
    if (!bankWorks(1)) return 13;

    /* Bank 2, statically off: a refused access leaves its wake request standing; enabling
       dynamic mode then powers the bank up. */
    REG32(RAM_PPU(2) + PPU_PWPR) = POLICY_OFF;
    load(SRAM_BANK(2));
    if (faults != 2) return 20;
    if (mode(2) != POLICY_OFF) return 21;
    REG32(RAM_PPU(2) + PPU_PWPR) = POLICY_OFF | DYNAMIC;
    if (mode(2) != POLICY_ON) return 22;
    if (!bankWorks(2)) return 23;

    /* Bank 3, statically off while the matrix requests it (it follows the running core):
       enabling dynamic mode powers it up without any access first. */
    REG32(RAM_PPU(3) + PPU_PWPR) = POLICY_OFF;
    REG32(PD_SENSE(3)) = PD_CPU0CORE;
    if (mode(3) != POLICY_OFF) return 30;
    REG32(RAM_PPU(3) + PPU_PWPR) = POLICY_OFF | DYNAMIC;
    if (mode(3) != POLICY_ON) return 31;
    if (!bankWorks(3)) return 32;
    if (faults != 2) return 33;
    return 0;
}
