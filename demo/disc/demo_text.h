/* The demo's greeting written with the font library (demo_text.c). */
#ifndef KT3_DEMO_TEXT_H
#define KT3_DEMO_TEXT_H

#include "psp_guest.h"

enum {
    kScreenWidth = 480,
    kScreenHeight = 272,
    kScreenStride = 512,
    /* Where the greeting's pen starts, in pixels: the road test looks for its ink there. */
    kGreetingX = 24,
    kGreetingBaseline = 48,
};
/* Dark green (8888, alpha first): the glyphs' ink is added to it. */
#define kTextBackground 0xFF183008u

struct TextReport {
    int glyphs; /* glyphs drawn */
    int width;  /* the pen's travel in pixels */
};

void clearTextScreen(u32* framebuffer);
/* 0, or the font library's error. */
int writeGreeting(u32* framebuffer, const char* text, struct TextReport* report);

#endif
