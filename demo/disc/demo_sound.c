/* The demo's sound: a tune of four notes the demo computes into an audio channel, a note of the SAS
 * synthesiser played from VAG data the demo builds, and the disc's ATRAC3plus music. Each plays to
 * its end through blocking output, so the three follow one another in the mixer's output. A
 * blocking output returns once its buffer is queued, and the channel reads it while it plays: each
 * source fills two buffers in turn. */
#include "demo_sound.h"

#include "demo_calls.h"

enum {
    kRate = 44100,
    kBlock = 1024,    /* frames a tune output */
    kNoteBlocks = 12, /* about 0.28 s a note */
    kGrain = 256,     /* SAS frames a grain */
    kSasGrains = 70,  /* about 0.41 s */
    kAtracFrame = 2048,
    kStereo = 0,
    kVolume = 0x8000,
};

static const float kPi = 3.14159265f;

/* The sine of x for |x| up to a few pi, by reduction to [-pi, pi] and a Taylor polynomial. */
static float sine(float x) {
    while (x > kPi) x -= 2 * kPi;
    while (x < -kPi) x += 2 * kPi;
    float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110)))));
}

static short tuneBlocks[2][kBlock * 2] __attribute__((aligned(64)));

/* The tune: one note after another, each a sine turned sample by sample (a rotation by the note's
 * step, set back to unit length once a block). */
static int playTune(void) {
    int channel = sceAudioChReserve(-1, kBlock, kStereo);
    if (channel < 0) return channel;
    int turn = 0;
    for (int note = 0; note < kTuneNotes; ++note) {
        float step = 2 * kPi * kTuneHz[note] / kRate;
        float c = sine(step + kPi / 2), s = sine(step);
        float re = 1, im = 0;
        for (int b = 0; b < kNoteBlocks; ++b) {
            short* tuneBlock = tuneBlocks[turn];
            turn ^= 1;
            for (int i = 0; i < kBlock; ++i) {
                short v = (short)(im * 9000.0f);
                tuneBlock[2 * i] = v;
                tuneBlock[2 * i + 1] = v;
                float next = re * c - im * s;
                im = im * c + re * s;
                re = next;
            }
            float length = re * re + im * im; /* close to 1: one Newton step of its root */
            float scale = 1.5f - 0.5f * length;
            re *= scale;
            im *= scale;
            sceAudioOutputBlocking(channel, kVolume, tuneBlock);
        }
    }
    sceAudioChRelease(channel);
    return 0;
}

/* Two VAG blocks of one sine period each (28 samples), unfiltered, 4-bit samples at shift 2; the
 * first starts the loop and the second ends it, so the voice repeats them until key-off. */
static u8 vag[32] __attribute__((aligned(16)));
static u8 sasCoreData[4096] __attribute__((aligned(64)));
static short sasOut[2][kGrain * 2] __attribute__((aligned(64)));

static void buildVag(void) {
    for (int block = 0; block < 2; ++block) {
        u8* b = vag + 16 * block;
        b[0] = 2;                  /* shift 2, filter 0 */
        b[1] = block == 0 ? 6 : 3; /* loop start, loop end */
        for (int i = 0; i < 28; ++i) {
            float v = 7.0f * sine(2 * kPi * (float)i / 28);
            int n = (int)(v < 0 ? v - 0.5f : v + 0.5f);
            u8 nibble = (u8)(n & 0xF);
            b[2 + i / 2] |= (u8)(i & 1 ? nibble << 4 : nibble);
        }
    }
}

static int playSasNote(void) {
    buildVag();
    int r = sceSasInit_t(sasCoreData, kGrain, 32, 0, kRate);
    if (r < 0) return r;
    /* Pitch 4096 plays a source sample an output sample: one period of 28 samples. */
    int pitch = (int)(kSasHz * 28 * 4096 / kRate + 0.5f);
    if ((r = sceSasSetVoice_t(sasCoreData, 0, vag, sizeof vag, 1)) < 0) return r;
    if ((r = sceSasSetPitch(sasCoreData, 0, pitch)) < 0) return r;
    /* Instant attack, full sustain, a short release. */
    if ((r = sceSasSetSimpleADSR(sasCoreData, 0, 0x000F, 0x1FC0)) < 0) return r;
    if ((r = sceSasSetKeyOn(sasCoreData, 0)) < 0) return r;
    int channel = sceAudioChReserve(-1, kGrain, kStereo);
    if (channel < 0) return channel;
    for (int g = 0; g < kSasGrains; ++g) {
        if (g == kSasGrains - 4) sceSasSetKeyOff(sasCoreData, 0);
        sceSasCore(sasCoreData, sasOut[g & 1]);
        sceAudioOutputBlocking(channel, kVolume, sasOut[g & 1]);
    }
    sceAudioChRelease(channel);
    return (sceSasGetEndFlag(sasCoreData) & 1) ? 0 : 1; /* 1: the voice still sounds */
}

static u8 atracFile[8192] __attribute__((aligned(64)));
static short atracOut[2][kAtracFrame * 2] __attribute__((aligned(64)));

static int playMusic(struct SoundReport* report) {
    int fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/TUNE.AT3", 1, 0);
    if (fd < 0) return fd;
    int size = sceIoRead(fd, atracFile, sizeof atracFile);
    sceIoClose(fd);
    if (size <= 0) return -1;
    int id = sceAtracSetDataAndGetID(atracFile, (u32)size);
    if (id < 0) return id;
    u32 channels = 0;
    sceAtracGetChannel(id, &channels);
    /* Decoded frames are stereo whatever the music's channels. */
    int channel = sceAudioChReserve(-1, kAtracFrame, kStereo);
    if (channel < 0) return channel;
    u32 finished = 0;
    int r = 0;
    for (int turn = 0; !finished; turn ^= 1) {
        short* pcm = atracOut[turn];
        int samples = 0, remaining = 0;
        r = sceAtracDecodeData_t(id, pcm, &samples, &finished, &remaining);
        if (r < 0) break;
        if (samples <= 0) continue;
        /* A short last frame plays its samples and silence after them. */
        for (int i = samples * 2; i < kAtracFrame * 2; ++i) pcm[i] = 0;
        report->atracFrames++;
        report->atracSamples += samples;
        sceAudioOutputBlocking(channel, kVolume, pcm);
    }
    sceAudioChRelease(channel);
    sceAtracReleaseAtracID(id);
    report->atracChannels = (int)channels;
    return r < 0 ? r : 0;
}

const float kTuneHz[kTuneNotes] = {440.0f, 554.37f, 659.26f, 880.0f};
const float kSasHz = 261.63f;

void playSound(struct SoundReport* report) {
    report->tune = playTune();
    report->sas = playSasNote();
    report->atracFrames = 0;
    report->atracSamples = 0;
    report->atracChannels = 0;
    report->atrac = playMusic(report);
}
