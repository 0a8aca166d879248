/* The demo's save, load and name dialogs (demo_dialogs.c). */
#ifndef KT3_DEMO_DIALOGS_H
#define KT3_DEMO_DIALOGS_H

#include "psp_guest.h"

/* The save folder is PSP/SAVEDATA/<game name><save name> on the memory stick. */
#define kDemoGameName "ULJQ40417"
#define kDemoSaveName "DEMO"
#define kDemoSaveMagic 0x4B543344u /* "D3TK" */

enum { kDemoNameLength = 20, kDemoSaveDamaged = -2 };

/* DATA.BIN of the save. */
struct DemoSave {
    u32 magic;
    u32 runs;
    char name[kDemoNameLength];
};

/* The save through the LOAD dialog: 0 and *state, the dialog's result (0x80110307: no save yet),
 * kDemoSaveDamaged, or an error. */
int loadDemoState(struct DemoSave* state);
/* The save through the SAVE dialog: 0, 1 when the player declined, or an error. */
int saveDemoState(const struct DemoSave* state);
/* The on-screen keyboard with initial as its text: 0 and the name typed (Latin-1), 1 when
 * cancelled (name holds the initial text), or an error. */
int askForName(const char* initial, char* name);

#endif
