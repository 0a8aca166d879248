/* The module around the hand-written corner cases of analysis_asm.s: module_start calls each
 * case, one is exported. */
#include "psp_guest.h"

PSP_MODULE_INFO("analysis_asm", 0, 1, 0);

int lui_into_code(int);
int far_sltiu(int);
int jumps_into_weak(int);
int jumps_into_export(int);
int exported_fn(int);
PSP_EXPORT_FUNCTION(AnalysisAsm, 0x22222222, exported_fn);

int module_start(int args, void* argp) {
    (void)argp;
    return lui_into_code(args) + far_sltiu(args) + jumps_into_weak(args) + jumps_into_export(args);
}
PSP_MODULE_START(module_start);
