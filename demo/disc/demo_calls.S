/* The demo's calls with more than four arguments (see arg_shims.inc). */
#include "arg_shims.inc"

    .set noreorder
    .text
    SHIM sceSasInit
    SHIM sceSasSetVoice
    SHIM sceAtracDecodeData
    SHIM sceKernelCreateThread
    SHIM sceKernelCreateSema
