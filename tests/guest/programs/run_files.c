/* Files on the memory stick through ms0: and host0:, and one read from the disc, printed; run
 * whole by the launcher road test. */
#include "psp_guest.h"
#include "guest_stdout.h"

/* Writes a short text through ms0:, reads it back through host0: under an upper-case name, then
   removes it and checks that opening it fails. The last part reads four bytes of a disc file and
   prints them in file order. One fd variable serves every open, so a file is closed before the
   next one replaces its handle. */
PSP_MODULE_INFO("run_files", 0, 1, 0);

static const char kText[] = "hello memory stick";

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    int fd = sceIoOpen("ms0:/PSP/road.txt", kIoWrite | kIoCreate | kIoTruncate, 0777);
    say("written", sceIoWrite(fd, kText, sizeof kText - 1));
    sceIoClose(fd);

    char buffer[32] = {0};
    fd = sceIoOpen("host0:/PSP/ROAD.TXT", kIoRead, 0);
    int n = sceIoRead(fd, buffer, sizeof buffer - 1);
    out("read ");
    out(buffer);
    endLine();
    say("length", n);
    /* Offset 6 skips "hello ", so the six bytes read next are "memory". */
    sceIoLseek32(fd, 6, 0);
    char word[7] = {0};
    sceIoRead(fd, word, 6);
    out("seek ");
    out(word);
    endLine();
    sceIoClose(fd);
    say("removed", sceIoRemove("ms0:/PSP/road.txt"));
    say("gone", sceIoOpen("ms0:/PSP/road.txt", kIoRead, 0) < 0);

    u8 magic[4] = {0};
    fd = sceIoOpen("disc0:/PSP_GAME/PARAM.SFO", kIoRead, 0);
    sceIoRead(fd, magic, 4);
    sceIoClose(fd);
    out("disc ");
    outHex((u32)magic[0] << 24 | (u32)magic[1] << 16 | (u32)magic[2] << 8 | magic[3]);
    endLine();
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);
