/* The test module's program compiled for the host: the two imports and the exit line, as the
 * recompiled run's harness prints them. */
#include <stdint.h>
#include <stdio.h>

uint32_t run_all(void);

void emit(uint32_t value) { printf("%u\n", value); }
uint32_t get_input(void) { return 1234; }

int main(void) {
    uint32_t result = run_all();
    printf("exit %u\n", result);
    return 0;
}
