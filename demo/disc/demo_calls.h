/* The library calls of the demo's sound, text and dialog steps, beside those of psp_calls.h (which
 * demo.c includes). demo_imports.c makes their stubs. Calls that take more than four arguments go
 * through shims (PSP_SHIM, the names ending in "_t"): the PSP passes the fifth and later arguments
 * in t0..t3, where our compiler (o32) leaves them on the stack. */
#ifndef KT3_DEMO_CALLS_H
#define KT3_DEMO_CALLS_H

#include "psp_guest.h"

/* Also in psp_calls.h, which only demo.c includes. */
int sceIoOpen(const char* path, int flags, int mode);
int sceIoClose(int fd);
int sceIoRead(int fd, void* data, u32 size);
int sceDisplayWaitVblankStart(void);
int sceDisplaySetFrameBuf(void* address, int stride, int format, int sync);

int sceUtilityGetSystemParamInt(int id, int* value);
int sceUtilitySavedataInitStart(void* params);
int sceUtilitySavedataGetStatus(void);
int sceUtilitySavedataUpdate(int count);
int sceUtilitySavedataShutdownStart(void);
int sceUtilityOskInitStart(void* params);
int sceUtilityOskGetStatus(void);
int sceUtilityOskUpdate(int count);
int sceUtilityOskShutdownStart(void);

int sceAudioChReserve(int channel, int samples, int format);
int sceAudioChRelease(int channel);
int sceAudioOutputBlocking(int channel, int volume, const void* samples);

int sceSasSetPitch(void* core, int voice, int pitch);
int sceSasSetSimpleADSR(void* core, int voice, u32 adsr1, u32 adsr2);
int sceSasSetKeyOn(void* core, int voice);
int sceSasSetKeyOff(void* core, int voice);
int sceSasCore(void* core, void* out);
int sceSasGetEndFlag(void* core);
/* Through shims. */
int sceSasInit_t(void* core, int grain, int voices, int outputMode, int sampleRate);
int sceSasSetVoice_t(void* core, int voice, const void* vag, int size, int loop);

int sceAtracSetDataAndGetID(void* data, u32 size);
int sceAtracGetChannel(int id, u32* channels);
int sceAtracReleaseAtracID(int id);
/* Through shims. */
int sceAtracDecodeData_t(int id, void* out, int* samples, u32* finished, int* remainingFrames);

void* sceFontNewLib(void* params, int* error);
int sceFontDoneLib(void* lib);
void* sceFontOpen(void* lib, int index, int mode, int* error);
int sceFontClose(void* font);
int sceFontGetCharInfo(void* font, u32 code, void* info);
int sceFontGetCharGlyphImage(void* font, u32 code, void* image);

/* Dialog states as GetStatus reports them. */
enum {
    kDialogNone = 0,
    kDialogInit = 1,
    kDialogRunning = 2,
    kDialogFinished = 3,
    kDialogShutdown = 4
};

#endif
