/* The demo's greeting, written with the font library into its framebuffer: the library gets its
 * memory from the demo (a bump allocator that the runtime calls back), opens the Latin sans-serif
 * font and draws each character's glyph at the pen in the framebuffer's own 32-bit format. */
#include "demo_text.h"

#include "demo_calls.h"

enum { kPoolBytes = 96 * 1024, kLatinSans = 1, kGlyph32Bit = 4 };

static u8 pool[kPoolBytes] __attribute__((aligned(16)));
static u32 poolUsed;

/* The library's allocator: never frees, and answers 0 once the pool is used up. */
static void* fontAlloc(void* data, u32 size) {
    (void)data;
    u32 at = (poolUsed + 15) & ~15u;
    if (at + size > kPoolBytes) return 0;
    poolUsed = at + size;
    return pool + at;
}

static void fontFree(void* data, void* block) {
    (void)data;
    (void)block;
}

/* The library's parameters: user data, font slots, cache, then the callbacks. */
static u32 libParams[11] __attribute__((aligned(4)));
/* A character's metrics: bitmap width, height, left, top (pixels), then 26.6 fixed-point fields;
 * the horizontal advance is word 12. */
static s32 charInfo[15];
/* The glyph image record: format, pen x and top row (26.6), the buffer's width, height and bytes a
 * line (16-bit), and its address. */
static struct {
    u32 pixelFormat;
    s32 xPos, yPos;
    u16 bufferWidth, bufferHeight, bytesPerLine, unused;
    u32 buffer;
} glyphImage;

void clearTextScreen(u32* framebuffer) {
    for (u32 y = 0; y < kScreenHeight; ++y)
        for (u32 x = 0; x < kScreenWidth; ++x) framebuffer[y * kScreenStride + x] = kTextBackground;
}

int writeGreeting(u32* framebuffer, const char* text, struct TextReport* report) {
    report->glyphs = 0;
    report->width = 0;
    libParams[0] = 0;
    libParams[1] = 1;
    libParams[3] = (u32)fontAlloc;
    libParams[4] = (u32)fontFree;
    int error = 0;
    void* lib = sceFontNewLib(libParams, &error);
    if (lib == 0 || error != 0) return error != 0 ? error : -1;
    void* font = sceFontOpen(lib, kLatinSans, 0, &error);
    if (font == 0 || error != 0) {
        sceFontDoneLib(lib);
        return error != 0 ? error : -1;
    }
    s32 pen = kGreetingX * 64;
    for (const char* p = text; *p; ++p) {
        u32 code = (u8)*p;
        if (sceFontGetCharInfo(font, code, charInfo) < 0) continue;
        glyphImage.pixelFormat = kGlyph32Bit;
        glyphImage.xPos = pen + charInfo[2] * 64;
        glyphImage.yPos = (kGreetingBaseline - charInfo[3]) * 64;
        glyphImage.bufferWidth = kScreenWidth;
        glyphImage.bufferHeight = kScreenHeight;
        glyphImage.bytesPerLine = kScreenStride * 4;
        glyphImage.buffer = (u32)framebuffer;
        if (charInfo[0] > 0 && sceFontGetCharGlyphImage(font, code, &glyphImage) == 0)
            ++report->glyphs;
        pen += charInfo[12];
    }
    report->width = pen / 64 - kGreetingX;
    sceFontClose(font);
    sceFontDoneLib(lib);
    return 0;
}
