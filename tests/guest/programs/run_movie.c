/* Plays a PSMF movie from the disc (PSP_GAME/USRDIR/MOVIE.PMF) as a game plays one: a ringbuffer
 * that a read callback fills from the file, the header's stream offset, a registered video stream,
 * and each access unit decoded into the shown framebuffer, two vblanks a picture. Prints
 * "movie <pictures decoded> <last error>" and exits. */
#include "psp_guest.h"
#include "guest_stdout.h"

/* Streams a movie file through the sceMpeg library and counts the pictures it shows. The header is
   read first, then the ringbuffer is constructed over ringData and the decoder is created on top
   of it, each step running only while last is 0. The main loop refills the ring, takes an access
   unit and decodes it, and show puts the framebuffer on the display. readPackets and module_start
   share the file handle movie, whose position decides which packets come next. */
PSP_MODULE_INFO("run_movie", 0, 1, 0);

int sceMpegInit(void);
PSP_IMPORT(sceMpeg, 0x682A619B, sceMpegInit);
int sceMpegFinish(void);
PSP_IMPORT(sceMpeg, 0x874624D6, sceMpegFinish);
int sceMpegQueryMemSize(int mode);
PSP_IMPORT(sceMpeg, 0xC132E22F, sceMpegQueryMemSize);
int sceMpegRingbufferQueryMemSize(int packets);
PSP_IMPORT(sceMpeg, 0xD7A29F46, sceMpegRingbufferQueryMemSize);
PSP_IMPORT(sceMpeg, 0x37295ED8, sceMpegRingbufferConstruct);
int sceMpegRingbufferAvailableSize(void* ring);
PSP_IMPORT(sceMpeg, 0xB5F6DC87, sceMpegRingbufferAvailableSize);
int sceMpegRingbufferPut(void* ring, int packets, int available);
PSP_IMPORT(sceMpeg, 0xB240A59E, sceMpegRingbufferPut);
PSP_IMPORT(sceMpeg, 0xD8C5F121, sceMpegCreate);
int sceMpegDelete(void* mpeg);
PSP_IMPORT(sceMpeg, 0x606A4649, sceMpegDelete);
int sceMpegQueryStreamOffset(void* mpeg, void* header, u32* offset);
PSP_IMPORT(sceMpeg, 0x21FF80E4, sceMpegQueryStreamOffset);
int sceMpegRegistStream(void* mpeg, int type, int number);
PSP_IMPORT(sceMpeg, 0x42560F23, sceMpegRegistStream);
int sceMpegMallocAvcEsBuf(void* mpeg);
PSP_IMPORT(sceMpeg, 0xA780CF7E, sceMpegMallocAvcEsBuf);
int sceMpegInitAu(void* mpeg, int es, void* au);
PSP_IMPORT(sceMpeg, 0x167AFD9E, sceMpegInitAu);
int sceMpegGetAvcAu(void* mpeg, int stream, void* au, int* attr);
PSP_IMPORT(sceMpeg, 0xFE246728, sceMpegGetAvcAu);
PSP_IMPORT(sceMpeg, 0x0E3C2E9D, sceMpegAvcDecode);
int sceMpegAvcDecodeStop(void* mpeg, int frameWidth, void* buffers, int* status);
PSP_IMPORT(sceMpeg, 0x740FCCD1, sceMpegAvcDecodeStop);

/* Through shims: the fifth and later arguments go in t0..t3. */
PSP_SHIM(sceMpegRingbufferConstruct);
PSP_SHIM(sceMpegCreate);
PSP_SHIM(sceMpegAvcDecode);
int sceMpegRingbufferConstruct_t(void* ring, int packets, void* data, int size, void* callback,
                                 void* argument);
int sceMpegCreate_t(void* mpeg, void* data, int size, void* ring, int frameWidth, int mode,
                    int ddrTop);
int sceMpegAvcDecode_t(void* mpeg, void* au, int frameWidth, void* buffers, int* pictures);

enum { kPackets = 64, kPacketBytes = 2048, kFrameWidth = 512, kHeaderBytes = 2048 };

static u8 ring[256] __attribute__((aligned(64)));
static u8 ringData[kPackets * kPacketBytes + 0x10000] __attribute__((aligned(64)));
static u8 work[0x20000] __attribute__((aligned(64)));
static u32 mpeg[4] __attribute__((aligned(64)));
static u8 header[kHeaderBytes] __attribute__((aligned(64)));
static u32 au[6] __attribute__((aligned(64)));
/* The address is the start of the PSP's video memory. The decoder gets this array, and show passes
   its one entry to the display. */
static u32 frameBuffers[1] = {0x04000000};
static int movie = -1;

/* The ringbuffer's read callback: the next packets of the file. */
static int readPackets(void* data, int packets, void* argument) {
    (void)argument;
    /* The read starts at the current file position, so the seek to the stream offset has to come
       before the first Put. */
    int n = sceIoRead(movie, data, (u32)packets * kPacketBytes);
    /* A read error passes through as a negative value; otherwise only whole packets count, so 5000
       bytes give 2. */
    return n < 0 ? n : n / kPacketBytes;
}

static void show(void) {
    sceDisplaySetFrameBuf((void*)frameBuffers[0], kFrameWidth, 3, 1);
    sceDisplayWaitVblankStart();
    sceDisplayWaitVblankStart();
}

int module_start(int args, void* argp) {
    (void)args;
    (void)argp;
    int pictures = 0, last = 0;
    movie = sceIoOpen("disc0:/PSP_GAME/USRDIR/MOVIE.PMF", kIoRead, 0);
    /* A short header ends the program like a missing file, since the stream offset is taken from
       it later. */
    if (movie < 0 || sceIoRead(movie, header, kHeaderBytes) != kHeaderBytes) {
        say("no movie", movie);
        sceKernelExitGame();
        return 0;
    }
    sceMpegInit();
    int ringSize = sceMpegRingbufferQueryMemSize(kPackets);
    /* ringData holds 64 * 2048 + 65536 = 196608 bytes, and the size handed on must not exceed
       that. */
    if (ringSize > (int)sizeof ringData) ringSize = sizeof ringData;
    last = sceMpegRingbufferConstruct_t(ring, kPackets, ringData, ringSize, readPackets, 0);
    int workSize = sceMpegQueryMemSize(0);
    if (last == 0) last = sceMpegCreate_t(mpeg, work, workSize, ring, kFrameWidth, 0, 0);
    u32 offset = 0;
    if (last == 0) last = sceMpegQueryStreamOffset(mpeg, header, &offset);
    if (last == 0) {
        /* Reading the header left the file at byte 2048; the packets start at the offset taken
           from the header. */
        sceIoLseek32(movie, (int)offset, 0);
        int stream = sceMpegRegistStream(mpeg, 0, 0);
        int es = sceMpegMallocAvcEsBuf(mpeg);
        sceMpegInitAu(mpeg, es, au);
        /* The cap of 2000 rounds ends the loop even if no call reports an error. */
        for (int guard = 0; guard < 2000; ++guard) {
            int available = sceMpegRingbufferAvailableSize(ring);
            if (available > 0) sceMpegRingbufferPut(ring, available, available);
            int attr = 0;
            /* When the stream ends, last keeps this call's nonzero result, so the code printed
               after a full run is not 0. */
            last = sceMpegGetAvcAu(mpeg, stream, au, &attr);
            if (last != 0) break; /* the stream's end */
            int shown = 0;
            last = sceMpegAvcDecode_t(mpeg, au, kFrameWidth, frameBuffers, &shown);
            if (last != 0) break;
            /* A decode can succeed without giving a picture, so the count follows shown and not
               the number of rounds. */
            if (shown) {
                ++pictures;
                show();
            }
        }
        int status = 0;
        /* Stopping the decoder can hand out one more picture that it still held; it is counted and
           shown like the others. */
        if (sceMpegAvcDecodeStop(mpeg, kFrameWidth, frameBuffers, &status) == 0 && status) {
            ++pictures;
            show();
        }
        sceMpegDelete(mpeg);
    }
    sceMpegFinish();
    sceIoClose(movie);
    out("movie ");
    outDec(pictures);
    out(" 0x");
    outHex((u32)last);
    endLine();
    sceKernelExitGame();
    return 0;
}

PSP_MODULE_START(module_start);
PSP_MODULE_START_THREAD_PARAMETER(0x20, 0x10000, 0);
