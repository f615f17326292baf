/* The board as its firmware sees it with platform type 0: memory map, device registers,
   interrupt lines, and the runtime's few services (UART text, interrupt hooks, exit). */
#ifndef BOARD_H
#define BOARD_H

#include <stdarg.h>
#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(uintptr_t)(a))

#define csr_read(name) ({ uint32_t v_; __asm__ volatile("csrr %0, " #name : "=r"(v_)); v_; })
#define csr_write(name, v) __asm__ volatile("csrw " #name ", %0" ::"r"((uint32_t)(v)))
#define csr_set(name, v) __asm__ volatile("csrs " #name ", %0" ::"r"((uint32_t)(v)))
#define csr_clear(name, v) __asm__ volatile("csrc " #name ", %0" ::"r"((uint32_t)(v)))

/* Memories: code runs from the first static RAM, data lives in the second. */
#define SSRAM1_BASE 0x10000000u
#define SSRAM2_BASE 0x20000000u
#define PSRAM_BASE 0x21000000u

/* Peripherals (the non-secure alias; the same devices answer at +0x10000000). */
#define PERIPH_BASE 0x40000000u
#define TIMER0_BASE (PERIPH_BASE + 0x0000)
#define TIMER1_BASE (PERIPH_BASE + 0x1000)
#define DUALTIMER_BASE (PERIPH_BASE + 0x2000)
#define UART0_BASE (PERIPH_BASE + 0x4000)
#define UART1_BASE (PERIPH_BASE + 0x5000)
#define UART2_BASE (PERIPH_BASE + 0x6000)
#define WATCHDOG_BASE (PERIPH_BASE + 0x8000)
#define GPIO0_BASE (PERIPH_BASE + 0x10000)
#define GPIO1_BASE (PERIPH_BASE + 0x11000)
#define DMA0_BASE (PERIPH_BASE + 0x18000)
#define SYSCTRL_BASE (PERIPH_BASE + 0x1F000)
#define SSP_BASE (PERIPH_BASE + 0x21000)
#define FPGA_BASE (PERIPH_BASE + 0x28000)
#define VGA_REGS_BASE (PERIPH_BASE + 0x2F000)
#define VGA_BASE (PERIPH_BASE + 0x1000000)

/* UART */
#define UART_DATA 0x00
#define UART_STATE 0x04
#define UART_CTRL 0x08
#define UART_INT 0x0C
#define UART_BAUDDIV 0x10
#define UART_STATE_TXFULL (1u << 0)
#define UART_CTRL_TXEN (1u << 0)
#define UART_CTRL_TXINTEN (1u << 2)
#define UART_CTRL_RXEN (1u << 1)
#define UART_CTRL_RXINTEN (1u << 3)
#define UART_INT_TX (1u << 0)
#define UART_INT_RX (1u << 1)

/* Timer */
#define TIMER_CTRL 0x00
#define TIMER_VALUE 0x04
#define TIMER_RELOAD 0x08
#define TIMER_INTCLR 0x0C
#define TIMER_CTRL_EN (1u << 0)
#define TIMER_CTRL_IRQEN (1u << 3)

/* Watchdog */
#define WDOG_LOAD 0x000
#define WDOG_VALUE 0x004
#define WDOG_CTRL 0x008
#define WDOG_INTCLR 0x00C
#define WDOG_RIS 0x010
#define WDOG_LOCK 0xC00
#define WDOG_CTRL_INTEN (1u << 0)
#define WDOG_CTRL_RESEN (1u << 1)
#define WDOG_UNLOCK 0x1C0DE5A1u

/* System control: the cause of the last reset (bit 1: watchdog). */
#define SYSCTRL_RESETINFO 0x010

/* GPIO */
#define GPIO_DATA 0x000
#define GPIO_DATAOUT 0x004
#define GPIO_OUTENSET 0x010

/* DMA controller: global registers and channel n at 0x100 + 0x20 n. */
#define DMA_INTTCSTATUS 0x004
#define DMA_INTTCCLEAR 0x008
#define DMA_RAWINTTC 0x014
#define DMA_CONFIG 0x030
#define DMA_CH_SRC(n) (0x100 + 0x20 * (n))
#define DMA_CH_DST(n) (0x104 + 0x20 * (n))
#define DMA_CH_LLI(n) (0x108 + 0x20 * (n))
#define DMA_CH_CONTROL(n) (0x10C + 0x20 * (n))
#define DMA_CH_CONFIG(n) (0x110 + 0x20 * (n))

/* Synchronous serial port */
#define SSP_CR0 0x000
#define SSP_CR1 0x004
#define SSP_DR 0x008
#define SSP_SR 0x00C

/* FPGA system control */
#define FPGA_LED 0x00
/* The "1 Hz" and "100 Hz" counters count once per 10,000,000 and 100,000 ticks of their clock,
   which this board feeds at 25 MHz: they advance 2.5 and 250 times per simulated second. */
#define FPGA_1HZ 0x10
#define FPGA_100HZ 0x14
#define FPGA_100HZ_PER_SECOND 250u
#define FPGA_COUNTER 0x18
#define FPGA_MISC 0x4C
#define FPGA_MISC_LCD_CS (1u << 0)
#define FPGA_MISC_LCD_RUN (1u << 3) /* 0 holds the LCD in reset */

/* VGA: register window (user LEDs) and memory window (console, then pixels). */
#define VGA_LEDS 0x004
#define VGA_CONSOLE VGA_BASE
#define VGA_PIXELS (VGA_BASE + 0x100000)
#define VGA_PIXEL(x, y) (VGA_PIXELS + (((uint32_t)(y) << 11) | ((uint32_t)(x) << 2)))

/* Interrupt lines of platform type 0. */
#define IRQ_UART0_RX 0
#define IRQ_UART0_TX 1
#define IRQ_GPIO_0_2 6
#define IRQ_TIMER0 8
#define IRQ_TIMER1 9
#define IRQ_DUALTIMER 10
#define IRQ_DMA0 52
#define IRQ_LINES 128

/* Core-private machine timer and interrupt controller. */
#define MTIME 0xE0000000u
#define INTC_PENDING(n) (0xE0010000u + 4 * (n))
#define INTC_ENABLE(n) (0xE0010080u + 4 * (n))
#define INTC_CLAIM 0xE0010100u

/* UART0 text; each call returns once its last character has left. */
void uart_putc(char c);
void uart_puts(const char *s);
void uart_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The next byte typed on UART0's terminal (or read from its input file); waits for it. */
int uart_getc(void);

/* Interrupts: a handler per external line, and one for the non-maskable interrupt.
   irq_enable also turns machine external interrupts on. */
typedef void (*irq_handler)(unsigned line);
void irq_attach(unsigned line, irq_handler handler);
void irq_enable(unsigned line);
void nmi_attach(void (*handler)(void));
void interrupts_on(void);
void wait_for_interrupt(void);

/* Waits two seconds of simulated time (500 steps of the FPGA's "100 Hz" counter), so that a
   picture stays on the screen before the program ends. */
void hold_picture(void);

/* Ends the run through the host with this status. */
void board_exit(int status) __attribute__((noreturn));

#endif
