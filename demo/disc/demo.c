/* The project's own demo disc: a small PSP program of ours that the launcher recompiles the way
 * it recompiles the game, and that shows the runtime at work end to end. It greets on standard
 * output, reads two system parameters, works through a table of small tasks (a switch the
 * analysis turns into a jump table), hands work from one thread to another through a semaphore and
 * a message box, writes a file to the memory stick and reads it back, draws a moving bar into its
 * framebuffer for two seconds of vblanks (green once Cross is pressed), spins a lit, textured cube
 * drawn by the GE from its own display lists for two more (cube_scene.c), writes its greeting with
 * the font library (demo_text.c), plays a tune through an audio channel, a SAS voice and its
 * ATRAC3plus music (demo_sound.c), loads its save, asks for a name and saves again through the
 * system dialogs (demo_dialogs.c), tells the system time and exits. Each step prints a line. */
#include "psp_guest.h"
#include "guest_stdout.h"
#include "cube_scene.h"
#include "demo_calls.h"
#include "demo_dialogs.h"
#include "demo_sound.h"
#include "demo_text.h"

PSP_MODULE_INFO("kt3_demo", 0, 1, 0);

enum { kJobs = 4 };

/* Each helper stays a function of its own (and the seed a memory read), so the recompiler sees
 * calls, a loop and a jump table instead of a folded constant. Text goes out a line at a time
 * (guest_stdout.h): each write to standard output is one line of the game's log. */
#define DEMO_FUNCTION __attribute__((noinline))
static volatile u32 seed = 0x12345678u;

/* One step of the task table; dense cases so the compiler emits a jump table. */
DEMO_FUNCTION static u32 step(u32 task, u32 value) {
    switch (task) {
    case 0:
        return value + 0x9E3779B9u;
    case 1:
        return value ^ (value >> 15);
    case 2:
        return value << 3 | value >> 29;
    case 3:
        return value - (value << 6);
    case 4:
        return ~value;
    case 5:
        return value ^ 0x5A5A5A5Au;
    case 6:
        return value + (value >> 7);
    default:
        return value * 5u;
    }
}

/* Work handed to the helper thread: the kernel links queued messages through the first word. */
struct Job {
    struct Job* next;
    u32 rounds;
};

static struct Job jobs[kJobs];
static int jobsReady, jobBox;

/* The helper thread: takes each job when the semaphore says one is there, runs the task table
 * for it and ends with the sum of the results as its exit status. */
static int helper(u32 argLen, void* argp) {
    (void)argLen;
    (void)argp;
    u32 total = 0;
    for (int i = 0; i < kJobs; ++i) {
        sceKernelWaitSema(jobsReady, 1, 0);
        struct Job* job = 0;
        sceKernelReceiveMbx(jobBox, (void**)&job, 0);
        u32 value = seed;
        for (u32 round = 0; round < job->rounds; ++round) value = step(round & 7, value);
        total += value;
    }
    sceKernelExitThread((int)total);
    return 0;
}

DEMO_FUNCTION static void handOverWork(void) {
    jobsReady = sceKernelCreateSema_t("jobs ready", 0, 0, kJobs, 0);
    jobBox = sceKernelCreateMbx("jobs", 0, 0);
    int thread = sceKernelCreateThread_t("helper", helper, 0x30, 0x4000, 0, 0);
    sceKernelStartThread(thread, 0, 0);
    for (int i = 0; i < kJobs; ++i) {
        jobs[i].rounds = 16u << i;
        sceKernelSendMbx(jobBox, &jobs[i]);
        sceKernelSignalSema(jobsReady, 1);
    }
    u32 total = (u32)sceKernelWaitThreadEnd(thread, 0);
    out("helper thread finished ");
    outDec(kJobs);
    out(" jobs, sum 0x");
    outHex(total);
    endLine();
}

DEMO_FUNCTION static void memoryStickRoundTrip(void) {
    static const char note[] = "written by the demo";
    int fd = sceIoOpen("ms0:/PSP/kt3_demo.txt", kIoWrite | kIoCreate | kIoTruncate, 0777);
    sceIoWrite(fd, note, sizeof note - 1);
    sceIoClose(fd);
    char back[32];
    fd = sceIoOpen("ms0:/PSP/kt3_demo.txt", kIoRead, 0);
    int n = sceIoRead(fd, back, sizeof back - 1);
    sceIoClose(fd);
    back[n > 0 ? n : 0] = 0;
    out("memory stick: read back \"");
    out(back);
    out("\"");
    endLine();
}

/* One controller record as sceCtrl writes it. */
struct CtrlData {
    u32 timestamp;
    u32 buttons;
    u8 stickX, stickY;
    u8 reserved[6];
};

enum { kFrames = 120, kStride = 512, kBarWidth = 48, kCross = 0x4000 };
static u32* const framebuffer = (u32*)0x04000000; /* VRAM, 8888 */

/* The bar moves 4 pixels a frame; the background is dark grey. */
DEMO_FUNCTION static void drawFrame(u32 frame, u32 colour) {
    u32 bar = (frame * 4) % (480 - kBarWidth);
    for (u32 y = 0; y < 272; ++y) {
        u32* row = framebuffer + y * kStride;
        for (u32 x = 0; x < 480; ++x)
            row[x] = x >= bar && x < bar + kBarWidth ? colour : 0xFF202020u;
    }
}

DEMO_FUNCTION static void drawWithThePad(void) {
    sceCtrlSetSamplingMode(1);
    sceDisplaySetFrameBuf(framebuffer, kStride, 3, 1);
    u32 colour = 0xFFFFFFFFu;
    for (u32 frame = 0; frame < kFrames; ++frame) {
        struct CtrlData pad;
        sceCtrlPeekBufferPositive(&pad, 1);
        if ((pad.buttons & kCross) && colour != 0xFF00FF00u) {
            colour = 0xFF00FF00u;
            out("cross pressed at frame ");
            outDec((int)frame);
            out(": the bar turns green");
            endLine();
        }
        drawFrame(frame, colour);
        sceDisplayWaitVblankStart();
    }
    out("drew ");
    outDec(kFrames);
    out(" frames");
    endLine();
}

/* The cube: the GE draws each frame into the framebuffer that is not shown, which is shown at the
 * next vblank; it turns 0.05 radians a vblank. */
enum { kCubeFrames = 120, kSecondFramebuffer = 0x88000, kDepthBuffer = 0x110000 };
static u32 cubeTexels[kCubeTextureSize * kCubeTextureSize] __attribute__((aligned(16)));
static float cubeVertexData[kCubeVertexCount * kCubeVertexBytes / 4] __attribute__((aligned(16)));
static u16 cubeIndexData[kCubeIndexCount] __attribute__((aligned(16)));
static u32 clearVertexData[8] __attribute__((aligned(16)));
static u32 cubeDisplayList[kCubeListWords] __attribute__((aligned(16)));

DEMO_FUNCTION static void spinTheCube(void) {
    cubeTexture(cubeTexels);
    cubeVertices(cubeVertexData);
    cubeIndices(cubeIndexData);
    cubeClearVertices(clearVertexData);
    struct CubeFrame frame;
    frame.depthBuffer = kDepthBuffer;
    frame.vertices = (u32)cubeVertexData;
    frame.indices = (u32)cubeIndexData;
    frame.texture = (u32)cubeTexels;
    frame.clearVertices = (u32)clearVertexData;
    int failed = 0;
    for (u32 i = 0; i < kCubeFrames; ++i) {
        frame.framebuffer = (i & 1) ? kSecondFramebuffer : 0;
        /* The angle follows the vblank count: a slow frame turns the cube on as far. */
        frame.angle = (float)sceDisplayGetVcount() * 0.05f;
        cubeList(cubeDisplayList, &frame);
        int id = sceGeListEnQueue(cubeDisplayList, 0, -1, 0);
        if (id < 0 || sceGeListSync(id, 0) < 0) ++failed;
        sceDisplaySetFrameBuf((void*)(0x04000000u + frame.framebuffer), kStride, 3, 1);
        sceDisplayWaitVblankStart();
    }
    out("spun the cube for ");
    outDec(kCubeFrames);
    out(" frames, ");
    outDec(failed);
    out(" lists failed");
    endLine();
}

/* Language (1: English) and the confirm button (1: Cross), as a game reads them first. */
DEMO_FUNCTION static void readSystemParameters(void) {
    int language = -1, button = -1;
    sceUtilityGetSystemParamInt(8, &language);
    sceUtilityGetSystemParamInt(9, &button);
    out("system language ");
    outDec(language);
    out(", confirm button ");
    out(button == 1 ? "cross" : "circle");
    endLine();
}

static const char kGreeting[] = "Kestrada III Recompiled demo disc";

DEMO_FUNCTION static void writeText(void) {
    u32* screen = framebuffer;
    clearTextScreen(screen);
    struct TextReport report;
    int r = writeGreeting(screen, kGreeting, &report);
    sceDisplaySetFrameBuf(screen, kStride, 3, 1);
    sceDisplayWaitVblankStart();
    out("font: wrote the greeting with ");
    outDec(report.glyphs);
    out(" glyphs, ");
    outDec(report.width);
    out(" pixels wide");
    if (r != 0) {
        out(", error 0x");
        outHex((u32)r);
    }
    endLine();
}

DEMO_FUNCTION static void outResult(const char* what, int r) {
    out(what);
    if (r == 0) {
        out(" ok");
    } else {
        out(" failed: 0x");
        outHex((u32)r);
    }
}

DEMO_FUNCTION static void playTheSound(void) {
    struct SoundReport report;
    playSound(&report);
    out("sound: a tune of ");
    outDec(kTuneNotes);
    outResult(" notes", report.tune);
    outResult(", a SAS voice", report.sas);
    endLine();
    out("sound: ATRAC3plus music of ");
    outDec(report.atracChannels);
    out(" channel(s), ");
    outDec(report.atracFrames);
    out(" frames, ");
    outDec(report.atracSamples);
    outResult(" samples", report.atrac);
    endLine();
}

static const char* textOr(const char* text, const char* otherwise) {
    return text[0] ? text : otherwise;
}

DEMO_FUNCTION static void dialogs(void) {
    /* Scripted input for unattended runs starts on this line (scripts/run-demo). */
    out("the dialogs open: load, name, save");
    endLine();
    struct DemoSave state;
    state.magic = kDemoSaveMagic;
    state.runs = 0;
    for (int i = 0; i < kDemoNameLength; ++i) state.name[i] = 0;
    int r = loadDemoState(&state);
    if (r == 0) {
        out("load: run ");
        outDec((int)state.runs);
        out(" named \"");
        out(state.name);
        out("\"");
    } else if ((u32)r == 0x80110307u) {
        out("load: no saved game yet");
    } else {
        outResult("load:", r);
    }
    endLine();
    char name[kDemoNameLength];
    r = askForName(textOr(state.name, "Kestrel"), name);
    if (r == 0 || r == 1) {
        for (int i = 0; i < kDemoNameLength; ++i) state.name[i] = name[i];
        out(r == 0 ? "name: \"" : "name: cancelled, still \"");
        out(name);
        out("\"");
    } else {
        outResult("name:", r);
    }
    endLine();
    state.magic = kDemoSaveMagic;
    state.runs += 1;
    /* Declined (the overwrite question starts on No): asked again, twice at most. */
    for (int attempt = 0; (r = saveDemoState(&state)) == 1 && attempt < 2; ++attempt) {
    }
    if (r == 0) {
        out("save: run ");
        outDec((int)state.runs);
        out(" saved in ms0:/PSP/SAVEDATA/" kDemoGameName kDemoSaveName);
    } else if (r == 1) {
        out("save: declined");
    } else {
        outResult("save:", r);
    }
    endLine();
}

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    u32 started = sceKernelGetSystemTimeLow();
    out("Kestrada III Recompiled demo disc");
    endLine();
    u32 value = seed;
    for (u32 round = 0; round < 64; ++round) value = step(round & 7, value);
    out("checksum 0x");
    outHex(value);
    endLine();
    readSystemParameters();
    handOverWork();
    memoryStickRoundTrip();
    drawWithThePad();
    spinTheCube();
    writeText();
    playTheSound();
    dialogs();
    u32 now = sceKernelGetSystemTimeLow();
    out("system time ");
    outDec((int)now);
    out(" us, ");
    outDec((int)((now - started) / 1000));
    out(" ms of it in the demo");
    endLine();
    out("exiting");
    endLine();
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);
