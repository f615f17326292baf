/* Two load-reserved/store-conditional pairs on one word, each with a long run of work between
   them that touches no memory, so that a save at a cycle limit can fall between them. The first
   keeps its reservation and stores; the second loses it to a plain store of its own before the
   work and stores nothing. Prints each store-conditional's result and the word after it; exits
   with 0. */
#include "board.h"

#define SPINS 50000u /* of two instructions each */

static volatile uint32_t word = 5;

/* lr.w, a plain store of 7 to the word when asked, the spins, and sc.w of the loaded value plus 37. */
static uint32_t reserve_work_store(uint32_t store_between) {
    uint32_t loaded, result, spins = SPINS;
    __asm__ volatile("lr.w %[loaded], (%[at])\n\t"
                     "beqz %[store], 1f\n\t"
                     "sw %[seven], 0(%[at])\n"
                     "1:\n\t"
                     "addi %[spins], %[spins], -1\n\t"
                     "bnez %[spins], 1b\n\t"
                     "addi %[loaded], %[loaded], 37\n\t"
                     "sc.w %[result], %[loaded], (%[at])"
                     : [loaded] "=&r"(loaded), [result] "=&r"(result), [spins] "+r"(spins)
                     : [at] "r"(&word), [store] "r"(store_between), [seven] "r"(7u)
                     : "memory");
    return result;
}

int main(void) {
    uint32_t result = reserve_work_store(0);
    uart_printf("kept: sc.w %lu, word %lu\n", (unsigned long)result, (unsigned long)word);
    result = reserve_work_store(1);
    uart_printf("lost: sc.w %lu, word %lu\n", (unsigned long)result, (unsigned long)word);
    board_exit(0);
}
