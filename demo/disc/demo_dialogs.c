/* The demo's system dialogs: the save-data dialog loads its state (the run count and a name) and
 * saves it again, and the on-screen keyboard asks for the name. Each dialog is driven as a game
 * drives it, once a vblank: Update while it runs, ShutdownStart once it has finished, until its
 * status is back to none; a dialog nobody answers is left after a minute of vblanks. */
#include "demo_dialogs.h"

#include "demo_calls.h"

enum {
    kSavedataBlock = 1536,
    kOskBlock = 64,
    kOskField = 52,
    kModeLoad = 2,
    kModeSave = 3,
    kGiveUpVblanks = 3600,
    kNoAnswer = 0x7FFFFFFF,
};

/* The dialogs' common head: size, language (1 English), Cross confirms (1), the priorities of the
 * dialog's threads, then the result. */
static void commonHead(u32* block, u32 size) {
    block[0] = size;
    block[1] = 1;
    block[2] = 1;
    block[3] = 0x11;
    block[4] = 0x13;
    block[5] = 0x12;
    block[6] = 0x10;
    block[7] = 0;
}

static void copyText(u8* to, const char* text, u32 width) {
    for (u32 i = 0; i < width; ++i) to[i] = 0;
    for (u32 i = 0; i + 1 < width && text[i]; ++i) to[i] = (u8)text[i];
}

typedef int (*StatusCall)(void);
typedef int (*UpdateCall)(int);

/* Runs a started dialog to its end; the dialog's result word, or kNoAnswer. */
static int runDialog(StatusCall status, UpdateCall update, StatusCall shutdown, const u32* block) {
    int shutDown = 0;
    for (int vblank = 0; vblank < kGiveUpVblanks; ++vblank) {
        int s = status();
        if (s == kDialogRunning) {
            update(1);
        } else if (s == kDialogFinished && !shutDown) {
            shutdown();
            shutDown = 1;
        } else if (shutDown && (s == kDialogNone || s < 0)) {
            return (int)block[7];
        }
        sceDisplayWaitVblankStart();
    }
    return kNoAnswer;
}

static u32 savedata[kSavedataBlock / 4] __attribute__((aligned(64)));
static struct DemoSave saveBuffer;

/* Word by word: a struct assignment could become a call of memcpy, which the demo has not. */
static void copySave(struct DemoSave* to, const struct DemoSave* from) {
    const u32* f = (const u32*)from;
    u32* t = (u32*)to;
    for (u32 i = 0; i < sizeof *to / 4; ++i) t[i] = f[i];
}

static void savedataRequest(u32 mode) {
    u8* b = (u8*)savedata;
    for (u32 i = 0; i < kSavedataBlock / 4; ++i) savedata[i] = 0;
    commonHead(savedata, kSavedataBlock);
    savedata[48 / 4] = mode;
    copyText(b + 60, kDemoGameName, 13);
    copyText(b + 76, kDemoSaveName, 20);
    copyText(b + 100, "DATA.BIN", 13);
    savedata[116 / 4] = (u32)&saveBuffer;
    savedata[120 / 4] = sizeof saveBuffer;
    savedata[124 / 4] = sizeof saveBuffer;
    copyText(b + 128, "KT3 Recompiled Demo", 128);
    copyText(b + 256, "The demo's save", 128);
    copyText(b + 384, "How often the demo ran, and the name it was given.", 1024);
}

int loadDemoState(struct DemoSave* state) {
    savedataRequest(kModeLoad);
    saveBuffer.magic = 0;
    int r = sceUtilitySavedataInitStart(savedata);
    if (r < 0) return r;
    r = runDialog(sceUtilitySavedataGetStatus, sceUtilitySavedataUpdate,
                  sceUtilitySavedataShutdownStart, savedata);
    if (r == 0 && saveBuffer.magic != kDemoSaveMagic) return kDemoSaveDamaged;
    if (r == 0) copySave(state, &saveBuffer);
    return r;
}

int saveDemoState(const struct DemoSave* state) {
    savedataRequest(kModeSave);
    copySave(&saveBuffer, state);
    int r = sceUtilitySavedataInitStart(savedata);
    if (r < 0) return r;
    return runDialog(sceUtilitySavedataGetStatus, sceUtilitySavedataUpdate,
                     sceUtilitySavedataShutdownStart, savedata);
}

static u32 osk[kOskBlock / 4] __attribute__((aligned(16)));
static u32 oskField[kOskField / 4] __attribute__((aligned(16)));
static u16 oskDescription[40], oskInitial[kDemoNameLength], oskOut[kDemoNameLength];

static void toUtf16(u16* to, const char* text, u32 units) {
    u32 i = 0;
    for (; i + 1 < units && text[i]; ++i) to[i] = (u8)text[i];
    to[i] = 0;
}

int askForName(const char* initial, char* name) {
    for (u32 i = 0; i < kOskBlock / 4; ++i) osk[i] = 0;
    for (u32 i = 0; i < kOskField / 4; ++i) oskField[i] = 0;
    for (u32 i = 0; i < kDemoNameLength; ++i) oskOut[i] = 0;
    toUtf16(oskDescription, "Name your squad", sizeof oskDescription / 2);
    toUtf16(oskInitial, initial, kDemoNameLength);
    commonHead(osk, kOskBlock);
    osk[48 / 4] = 1;
    osk[52 / 4] = (u32)oskField;
    oskField[16 / 4] = 0; /* any character */
    oskField[20 / 4] = 1; /* one line */
    oskField[28 / 4] = (u32)oskDescription;
    oskField[32 / 4] = (u32)oskInitial;
    oskField[36 / 4] = kDemoNameLength;
    oskField[40 / 4] = (u32)oskOut;
    oskField[48 / 4] = kDemoNameLength - 1;
    int r = sceUtilityOskInitStart(osk);
    if (r < 0) return r;
    r = runDialog(sceUtilityOskGetStatus, sceUtilityOskUpdate, sceUtilityOskShutdownStart, osk);
    if (r != 0) return r;
    /* Latin-1 only: another character shows as '?'. */
    u32 i = 0;
    for (; i + 1 < kDemoNameLength && oskOut[i]; ++i)
        name[i] = oskOut[i] < 0x100 ? (char)oskOut[i] : '?';
    name[i] = 0;
    return oskField[44 / 4] == 2 ? 0 : 1; /* 1: cancelled */
}
