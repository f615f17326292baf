/* The examples' runtime: the C start-up comes from the toolchain's semihosting crt0 (stack,
   data, bss, exit through the host); this file adds the trap entry, installed before main,
   that dispatches external lines through the core's claim register and the non-maskable
   interrupt to its hook, and text output on UART0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"

#define MCAUSE_NMI 0x80000000u
#define MCAUSE_EXTERNAL 0x8000000Bu
#define MIE_MEIE (1u << 11)
#define MSTATUS_MIE (1u << 3)

static irq_handler handlers[IRQ_LINES];
static void (*nmi_handler)(void);

static void __attribute__((interrupt("machine"), aligned(4))) trap_entry(void) {
    const uint32_t cause = csr_read(mcause);
    if (cause == MCAUSE_EXTERNAL) {
        /* Claim every line that is high, so that one entry serves simultaneous lines. */
        for (uint32_t id; (id = REG32(INTC_CLAIM)) != 0;) {
            const unsigned line = id - 1;
            if (line < IRQ_LINES && handlers[line])
                handlers[line](line);
            REG32(INTC_CLAIM) = id;
        }
        return;
    }
    if (cause == MCAUSE_NMI && nmi_handler) {
        nmi_handler();
        return;
    }
    /* A fault or an interrupt nobody expects: say where, and end the run as failed. */
    uart_printf("trap: mcause 0x%08lx mepc 0x%08lx mtval 0x%08lx\n", (unsigned long)cause,
                (unsigned long)csr_read(mepc), (unsigned long)csr_read(mtval));
    board_exit(99);
}

static void __attribute__((constructor)) runtime_start(void) { csr_write(mtvec, (uint32_t)(uintptr_t)trap_entry); }

void irq_attach(unsigned line, irq_handler handler) {
    if (line < IRQ_LINES)
        handlers[line] = handler;
}

void irq_enable(unsigned line) {
    if (line >= IRQ_LINES)
        return;
    REG32(INTC_ENABLE(line / 32)) |= 1u << (line % 32);
    csr_set(mie, MIE_MEIE);
}

void nmi_attach(void (*handler)(void)) { nmi_handler = handler; }

void interrupts_on(void) { csr_set(mstatus, MSTATUS_MIE); }

void wait_for_interrupt(void) { __asm__ volatile("wfi"); }

/* The transmitter runs only while a text goes out: an enabled UART ticks its character timer
   all the time, which costs simulation speed. Each character's end is seen as the UART's
   transmit interrupt line at the core's interrupt controller, not by polling the UART: every
   register access of the UART prints a diagnostic line, and the controller's registers are
   the core's own. The line is only looked at, never enabled, so no trap is taken. Once a
   program has read input the receiver stays on. */
static uint32_t rx_ctrl;

static void uart_send(const char *s, size_t n) {
    REG32(UART0_BASE + UART_CTRL) = UART_CTRL_TXEN | UART_CTRL_TXINTEN | rx_ctrl;
    for (size_t i = 0; i < n; i++) {
        REG32(UART0_BASE + UART_DATA) = (uint8_t)s[i];
        while ((REG32(INTC_PENDING(IRQ_UART0_TX / 32)) & (1u << (IRQ_UART0_TX % 32))) == 0)
            ;
        REG32(UART0_BASE + UART_INT) = UART_INT_TX;
    }
    REG32(UART0_BASE + UART_CTRL) = rx_ctrl;
}

/* The receive interrupt is cleared before the byte is read: the UART takes its next byte only
   once this one is read, and that byte's interrupt must not be cleared unseen. */
int uart_getc(void) {
    if (rx_ctrl == 0) {
        rx_ctrl = UART_CTRL_RXEN | UART_CTRL_RXINTEN;
        REG32(UART0_BASE + UART_CTRL) = rx_ctrl;
    }
    while ((REG32(INTC_PENDING(IRQ_UART0_RX / 32)) & (1u << (IRQ_UART0_RX % 32))) == 0)
        ;
    REG32(UART0_BASE + UART_INT) = UART_INT_RX;
    return (int)(REG32(UART0_BASE + UART_DATA) & 0xFF);
}

void uart_putc(char c) { uart_send(&c, 1); }

void uart_puts(const char *s) { uart_send(s, strlen(s)); }

/* uart_printf formats into a stream that sends its text in pieces of a fixed buffer, so a text
   of any length goes out whole without the heap. */
struct uart_stream {
    FILE file; /* first: the put function finds the buffer from the FILE it is given */
    size_t used;
    char text[160];
};

static int uart_stream_put(char c, FILE *file) {
    struct uart_stream *s = (struct uart_stream *)file;
    if (s->used == sizeof s->text) {
        uart_send(s->text, s->used);
        s->used = 0;
    }
    s->text[s->used++] = c;
    return (unsigned char)c;
}

void uart_printf(const char *format, ...) {
    struct uart_stream s = {.file = FDEV_SETUP_STREAM(uart_stream_put, NULL, NULL, _FDEV_SETUP_WRITE), .used = 0};
    va_list args;
    va_start(args, format);
    vfprintf(&s.file, format, args);
    va_end(args);
    if (s.used > 0)
        uart_send(s.text, s.used);
}

void hold_picture(void) {
    const uint32_t start = REG32(FPGA_BASE + FPGA_100HZ);
    /* Polled: with no interrupt enabled a wait for one would never end. */
    while (REG32(FPGA_BASE + FPGA_100HZ) - start < 2 * FPGA_100HZ_PER_SECOND)
        ;
}

void board_exit(int status) { exit(status); }
