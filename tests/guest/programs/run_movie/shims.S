/* The program's calls with more than four arguments (see arg_shims.inc). */
#include "arg_shims.inc"

    .set noreorder
    .text
    SHIM sceMpegRingbufferConstruct
    SHIM sceMpegCreate
    SHIM sceMpegAvcDecode
