/* The core shim test board's addresses and the core's private peripherals. */
#ifndef CORE_SHIM_BOARD_H
#define CORE_SHIM_BOARD_H

#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(uintptr_t)(a))
#define csr_read(name) ({ uint32_t v_; __asm__ volatile("csrr %0, " #name : "=r"(v_)); v_; })
#define csr_write(name, v) __asm__ volatile("csrw " #name ", %0" ::"r"((uint32_t)(v)))
#define csr_set(name, v) __asm__ volatile("csrs " #name ", %0" ::"r"((uint32_t)(v)))

#define DRIVER_ASSERT 0x40000000u
#define DRIVER_RELEASE 0x40000004u
#define DRIVER_NMI 0x40000008u
#define DRIVER_DELAY 0x4000000Cu

#define MTIME 0xE0000000u
#define MTIMEH 0xE0000004u
#define MTIMECMP 0xE0000008u
#define MTIMECMPH 0xE000000Cu
#define INTC_ENABLE0 0xE0010080u
#define INTC_CLAIM 0xE0010100u

#define MSTATUS_MIE (1u << 3)
#define MIE_MTIE (1u << 7)
#define MIE_MEIE (1u << 11)

#endif
