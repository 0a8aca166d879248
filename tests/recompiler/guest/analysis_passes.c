/* The module around the chain of analysis_passes.S. */
#include "psp_guest.h"

PSP_MODULE_INFO("analysis_passes", 0, 1, 0);

void chain_start(void);
void chain_end(void);
PSP_EXPORT_FUNCTION(AnalysisPasses, 0x33333333, chain_end);

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    chain_start();
    return 0;
}
PSP_MODULE_START(module_start);
