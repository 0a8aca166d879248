/* The stubs of the calls demo_calls.h declares, and the shims of those that take more than four
 * arguments; those of psp_calls.h come with demo.c. */
#include "demo_calls.h"

/* Ties each C name the demo's sound, text and dialog code calls to a PSP library and the numeric
   id the function is imported by. The system resolves an import by library and id, not by name, so
   the compiler cannot catch a mistyped id. The three shimmed calls need both a shim here and an
   import row below. */
PSP_SHIM(sceSasInit);
PSP_SHIM(sceSasSetVoice);
PSP_SHIM(sceAtracDecodeData);

/* runDialog takes the GetStatus, Update and ShutdownStart stubs as function pointers, so both
   dialogs' calls must keep matching signatures. */
PSP_IMPORT(sceUtility, 0xa5da2406, sceUtilityGetSystemParamInt);
PSP_IMPORT(sceUtility, 0x50c4cd57, sceUtilitySavedataInitStart);
PSP_IMPORT(sceUtility, 0x8874dbe0, sceUtilitySavedataGetStatus);
PSP_IMPORT(sceUtility, 0xd4b95ffb, sceUtilitySavedataUpdate);
PSP_IMPORT(sceUtility, 0x9790b33c, sceUtilitySavedataShutdownStart);
PSP_IMPORT(sceUtility, 0xf6269b82, sceUtilityOskInitStart);
PSP_IMPORT(sceUtility, 0xf3f76017, sceUtilityOskGetStatus);
PSP_IMPORT(sceUtility, 0x4b85c861, sceUtilityOskUpdate);
PSP_IMPORT(sceUtility, 0x3dfaeba9, sceUtilityOskShutdownStart);

PSP_IMPORT(sceAudio, 0x5EC81C55, sceAudioChReserve);
PSP_IMPORT(sceAudio, 0x6FC46853, sceAudioChRelease);
PSP_IMPORT(sceAudio, 0x136CAF51, sceAudioOutputBlocking);

PSP_IMPORT(sceSasCore, 0x42778A9F, sceSasInit);
/* sceSasCore is both the library's name and one of its functions. */
PSP_IMPORT(sceSasCore, 0xA3589D81, sceSasCore);
PSP_IMPORT(sceSasCore, 0x99944089, sceSasSetVoice);
PSP_IMPORT(sceSasCore, 0xAD84D37F, sceSasSetPitch);
PSP_IMPORT(sceSasCore, 0xCBCD4F79, sceSasSetSimpleADSR);
PSP_IMPORT(sceSasCore, 0x76F01ACA, sceSasSetKeyOn);
PSP_IMPORT(sceSasCore, 0xA0CF2FA4, sceSasSetKeyOff);
PSP_IMPORT(sceSasCore, 0x68A46B95, sceSasGetEndFlag);

PSP_IMPORT(sceAtrac3plus, 0x7a20e7af, sceAtracSetDataAndGetID);
/* Reached through its shim, since remainingFrames is a fifth argument. */
PSP_IMPORT(sceAtrac3plus, 0x6a8c3cd5, sceAtracDecodeData);
PSP_IMPORT(sceAtrac3plus, 0x31668baa, sceAtracGetChannel);
PSP_IMPORT(sceAtrac3plus, 0x61eb33f5, sceAtracReleaseAtracID);

PSP_IMPORT(sceLibFont, 0x67f17ed7, sceFontNewLib);
PSP_IMPORT(sceLibFont, 0x574b6fbc, sceFontDoneLib);
PSP_IMPORT(sceLibFont, 0xa834319d, sceFontOpen);
PSP_IMPORT(sceLibFont, 0x3aea8cb6, sceFontClose);
PSP_IMPORT(sceLibFont, 0xdcc80c2f, sceFontGetCharInfo);
PSP_IMPORT(sceLibFont, 0x980f4895, sceFontGetCharGlyphImage);
