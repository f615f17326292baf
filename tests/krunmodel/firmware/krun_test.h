/* Shared helpers of the hart's self-checking test programs. */
#ifndef KRUN_TEST_H
#define KRUN_TEST_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define CHECK(c)                                                                   \
    do {                                                                           \
        if (!(c)) {                                                                \
            printf("FAIL %s:%d: %s\n", __FILE__, __LINE__, #c);                   \
            exit(100 + (__LINE__ % 100));                                          \
        }                                                                          \
    } while (0)

/* The name is pasted into the instruction text, so it must be one the assembler knows, not a C
   variable. */
#define csr_read(name) ({ uint32_t v_; __asm__ volatile("csrr %0, " #name : "=r"(v_)); v_; })
#define csr_write(name, v) __asm__ volatile("csrw " #name ", %0" ::"r"((uint32_t)(v)))
#define csr_set(name, v) __asm__ volatile("csrs " #name ", %0" ::"r"((uint32_t)(v)))
#define csr_clear(name, v) __asm__ volatile("csrc " #name ", %0" ::"r"((uint32_t)(v)))

/* The volatile access keeps repeated reads and writes, which matters where a read has an effect,
   as at INTC_CLAIM. */
#define REG32(a) (*(volatile uint32_t *)(uintptr_t)(a))

/* Core-private peripherals. */
#define TIMER_BASE 0xE0000000u
#define MTIME (TIMER_BASE + 0x00)
#define MTIMEH (TIMER_BASE + 0x04)
#define MTIMECMP (TIMER_BASE + 0x08)
#define MTIMECMPH (TIMER_BASE + 0x0C)
#define MSIP (TIMER_BASE + 0x10)
#define INTC_BASE 0xE0010000u
#define INTC_PENDING(n) (INTC_BASE + 0x000 + 4 * (n))
#define INTC_ENABLE(n) (INTC_BASE + 0x080 + 4 * (n))
/* A read returns the claimed line plus one, or 0 if there is none; writing that id back completes
   it. */
#define INTC_CLAIM (INTC_BASE + 0x100)
#define INTC_NMI (INTC_BASE + 0x104)

/* The test bench's line driver: a store of n asserts or releases line n. */
#define TESTDEV_BASE 0xF0000000u
#define TESTDEV_ASSERT (TESTDEV_BASE + 0x0)
#define TESTDEV_RELEASE (TESTDEV_BASE + 0x4)
#define TESTDEV_NMI (TESTDEV_BASE + 0x8)

#define MSTATUS_MIE (1u << 3)
#define MSTATUS_MPIE (1u << 7)
#define MSTATUS_MPP (3u << 11)
#define MIE_MSIE (1u << 3)
#define MIE_MTIE (1u << 7)
#define MIE_MEIE (1u << 11)

#endif
