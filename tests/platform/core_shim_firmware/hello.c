/* Prints through semihosting, counts in RAM and exits with the status the test expects. */
#include <stdint.h>
#include <stdio.h>

volatile unsigned counter;

void __attribute__((noinline)) tick(void) { counter = counter + 1; }

int main(void) {
    printf("hello through the platform bus\n");
    for (int i = 0; i < 1000; ++i) tick();
    return counter == 1000 ? 7 : 1;
}

/* An entry the tests start at instead of the image's: it sets its own stack and exits
   with status 9 through the extended semihosting exit. */
void __attribute__((noreturn, used)) other_start_c(void) {
    static uint32_t block[2];
    block[0] = 0x20026; /* application exit */
    block[1] = 9;
    register uint32_t a0 __asm__("a0") = 0x20;
    register uint32_t a1 __asm__("a1") = (uint32_t)(uintptr_t)block;
    __asm__ volatile(".option push\n.option norvc\nslli x0, x0, 0x1f\nebreak\nsrai x0, x0, 7\n.option pop"
                     : "+r"(a0)
                     : "r"(a1)
                     : "memory");
    for (;;) {
    }
}

void __attribute__((naked, used)) other_start(void) { __asm__("la sp, __stack\n j other_start_c"); }
