/* Prints through semihosting, counts in RAM and exits with the status the test expects. */
#include <stdio.h>

volatile unsigned counter;

void __attribute__((noinline)) tick(void) { counter = counter + 1; }

int main(void) {
    printf("hello through the platform bus\n");
    for (int i = 0; i < 1000; ++i) tick();
    return counter == 1000 ? 7 : 1;
}
