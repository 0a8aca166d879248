/* Standard output for guest programs that are run whole (recompiled, linked, booted): each
 * line goes to descriptor 1, which the runtime logs on channel "STDOUT", and the program ends
 * through sceKernelExitGame. Include it once per program, after psp_guest.h. */
#ifndef KT3_GUEST_STDOUT_H
#define KT3_GUEST_STDOUT_H

#include "psp_calls.h"

/* A line under construction; out() appends, endLine() writes it. */
static char kt3_line[160];
static u32 kt3_lineLength;

static __attribute__((noinline, unused)) void out(const char* text) {
    while (*text && kt3_lineLength < sizeof kt3_line - 1) kt3_line[kt3_lineLength++] = *text++;
}

static __attribute__((noinline, unused)) void outDec(int value) {
    char digits[12];
    int n = 0;
    u32 v = value < 0 ? 0u - (u32)value : (u32)value;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) out("-");
    char text[2] = {0, 0};
    while (n > 0) {
        text[0] = digits[--n];
        out(text);
    }
}

static __attribute__((noinline, unused)) void outHex(u32 value) {
    char text[9];
    for (int i = 0; i < 8; ++i) {
        u32 digit = (value >> (28 - 4 * i)) & 0xF;
        text[i] = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
    }
    text[8] = 0;
    out(text);
}

static __attribute__((noinline, unused)) void endLine(void) {
    kt3_line[kt3_lineLength] = '\n';
    sceIoWrite(1, kt3_line, kt3_lineLength + 1);
    kt3_lineLength = 0;
}

/* One line "label value". */
static __attribute__((noinline, unused)) void say(const char* label, int value) {
    out(label);
    out(" ");
    outDec(value);
    endLine();
}

#endif
