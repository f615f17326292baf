/* dma_copy: a memory-to-memory copy by DMA controller 0 with its completion interrupt. The
   program fills a source buffer, programs channel 0 to copy it word by word to a destination
   buffer with the terminal-count interrupt enabled, and sleeps until the controller's combined
   interrupt (line 52) arrives. The handler clears the terminal count. The program then
   compares the buffers, prints the result and exits with status 0 when they match. The
   buffers are at the symbols dma_source and dma_destination for memory dumps. */
#include "board.h"

#define WORDS 256

uint32_t dma_source[WORDS];
uint32_t dma_destination[WORDS];
static volatile uint32_t completions;

#define CONTROL_WORDS (2u << 18 | 2u << 21) /* 32-bit source and destination */
#define CONTROL_INCREMENT (1u << 26 | 1u << 27)
#define CONTROL_TC_IRQ (1u << 31)
#define CONFIG_ENABLE (1u << 0)
#define CONFIG_TC_MASK (1u << 15)

static void dma_handler(unsigned line) {
    (void)line;
    if (REG32(DMA0_BASE + DMA_INTTCSTATUS) & 1u) {
        REG32(DMA0_BASE + DMA_INTTCCLEAR) = 1u;
        completions++;
    }
}

int main(void) {
    for (uint32_t i = 0; i < WORDS; i++) {
        dma_source[i] = 0xC0DE0000u | i;
        dma_destination[i] = 0;
    }
    irq_attach(IRQ_DMA0, dma_handler);
    irq_enable(IRQ_DMA0);
    interrupts_on();

    REG32(DMA0_BASE + DMA_CONFIG) = 1u; /* the controller on */
    REG32(DMA0_BASE + DMA_CH_SRC(0)) = (uint32_t)(uintptr_t)dma_source;
    REG32(DMA0_BASE + DMA_CH_DST(0)) = (uint32_t)(uintptr_t)dma_destination;
    REG32(DMA0_BASE + DMA_CH_LLI(0)) = 0;
    REG32(DMA0_BASE + DMA_CH_CONTROL(0)) = WORDS | CONTROL_WORDS | CONTROL_INCREMENT | CONTROL_TC_IRQ;
    REG32(DMA0_BASE + DMA_CH_CONFIG(0)) = CONFIG_ENABLE | CONFIG_TC_MASK;

    while (completions == 0)
        wait_for_interrupt();

    unsigned mismatches = 0;
    for (uint32_t i = 0; i < WORDS; i++)
        mismatches += dma_destination[i] != dma_source[i];
    uart_printf("dma copy: %u words, %u mismatches, %lu completion interrupt(s)\n", WORDS, mismatches,
                (unsigned long)completions);
    board_exit(mismatches == 0 && completions == 1 ? 0 : 1);
}
