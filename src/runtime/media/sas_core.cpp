/*
 * Implements the sceSasCore calls: a software mixer whose voices are set up by guest calls and
 * rendered one grain at a time into guest memory. The handlers read their arguments from the guest
 * context, check them, and then change one shared SasCore, which exists once whatever core address
 * the game passes. Calls that name a voice go through a common wrapper that checks its index. A
 * render call adds the playing, unpaused voices into a dry and a wet bus, then either writes both
 * buses raw or mixes them, with reverb and optional game audio, into 16-bit stereo.
 */
#include "runtime/media/sas_core.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/kernel/library_call.h"
#include "runtime/media/wav_dump_file.h"

namespace kt2rt::media {
namespace {

using kernel::isGuestRange;

constexpr u32 kErrorBadGrain = 0x80420001;
constexpr u32 kErrorBadVoiceCount = 0x80420002;
constexpr u32 kErrorBadOutputMode = 0x80420003;
constexpr u32 kErrorBadSampleRate = 0x80420004;
constexpr u32 kErrorBadCore = 0x80420005;
constexpr u32 kErrorBadVoice = 0x80420010;
constexpr u32 kErrorBadNoiseFreq = 0x80420011;
constexpr u32 kErrorBadPitch = 0x80420012;
constexpr u32 kErrorBadAdsrMode = 0x80420013;
constexpr u32 kErrorBadAddress = 0x80420014;
constexpr u32 kErrorBadLoop = 0x80420015;
constexpr u32 kErrorBadKeyState = 0x80420016;
constexpr u32 kErrorBadVolume = 0x80420018;
constexpr u32 kErrorBadAdsrRate = 0x80420019;
constexpr u32 kErrorBadPcmSize = 0x8042001a;
constexpr u32 kErrorAtrac3Voice = 0x80420040;
constexpr u32 kErrorNotAtrac3Voice = 0x80420041;
constexpr u32 kErrorNotInit = 0x80420100;
constexpr u32 kErrorRawWithMix = 0x80000004;

constexpr s32 kUnityVolume = 4096;
constexpr u32 kMaxPitch = 0x4000;

std::unique_ptr<SasCore> core;
bool dumpTried = false;
int atrac3Warnings = 0;

// Grains run from 64 to kSasMaxGrain in steps of 32, so 256 passes and 100 does not. The upper
// bound also keeps the stack array for the dump in renderSasGrain large enough.
bool isValidGrain(s32 grain) { return grain >= 64 && grain <= kSasMaxGrain && grain % 32 == 0; }

// Saturates instead of wrapping: a sum of 40000 becomes 32767, where a plain cast would give
// -25536.
s16 clampS16(s64 v) { return static_cast<s16>(std::clamp<s64>(v, -32768, 32767)); }

// The ATRAC3 word the game reads back from its core area for each voice.
void writeAtrac3Word(u32 coreAddress, u32 voice, u32 value) {
    // Each voice has a 56-byte record and the word lies 20 bytes in, so voice 0 uses offset 20 and
    // voice 2 uses 132. An address outside guest memory is skipped without an error.
    const u32 at = coreAddress + 20 + voice * 56;
    if (isGuestRange(at, 4)) std::memcpy(guestPointer(at), &value, 4);
}

// Handlers with a voice in a1 run only with voice 0..31.
template <void (*Body)(PspContext*, SasVoice&)>
void voiceCall(PspContext* c) {
    // Read as unsigned, so a negative index turns into a huge one and fails the same test. Because
    // Body is a template argument, each instance is a plain function that fits the handler table.
    const u32 voice = hleArg(c, 1);
    if (voice >= kSasVoices) return hleReturn(c, kErrorBadVoice);
    Body(c, sasCore().voices[voice]);
}

void sasInit(PspContext* c) {
    const u32 address = hleArg(c, 0);
    const s32 grain = hleSignedArg(c, 1);
    const s32 voices = hleSignedArg(c, 2);
    const u32 outputMode = hleArg(c, 3);
    const s32 sampleRate = hleSignedArg(c, 4);
    // The order of these checks decides which error the game sees when several arguments are bad.
    // The voice count is checked and logged but not stored; the core has kSasVoices voices either
    // way.
    if (!isValidGuestAddress(address) || address % 64 != 0) return hleReturn(c, kErrorBadCore);
    if (voices <= 0 || voices > kSasVoices) return hleReturn(c, kErrorBadVoiceCount);
    if (!isValidGrain(grain)) return hleReturn(c, kErrorBadGrain);
    if (outputMode >= 2) return hleReturn(c, kErrorBadOutputMode);
    if (sampleRate != 44100) return hleReturn(c, kErrorBadSampleRate);
    // Replacing the core drops all voice, envelope and reverb state of the previous one. It
    // happens after the last check, so a refused init leaves the running core as it was.
    core = std::make_unique<SasCore>();
    core->grain = grain;
    core->outputMode = static_cast<s32>(outputMode);
    // The dump is tried once per process, so a second init neither reopens nor restarts it.
    if (!dumpTried) {
        dumpTried = true;
        sasDump().openFromEnv("KT2_SAS_DUMP", 44100, 2);
    }
    logMessage(kLogInfo, "SAS", "init core=%08x grain=%u voices=%u mode=%u", address,
               static_cast<u32>(grain), static_cast<u32>(voices), outputMode);
    hleReturn(c, 0);
}

void sasCoreRender(PspContext* c) {
    const SasCore& s = sasCore();
    const u32 out = hleArg(c, 1);
    if (s.grain == 0) return hleReturn(c, kErrorNotInit);
    // Raw output needs four 16-bit samples per sample time and mixed output two: a grain of 256
    // takes 2048 or 1024 bytes. renderSasGrain does no range check of its own, so the whole output
    // must be checked here.
    if (!isGuestRange(out, static_cast<u32>((s.outputMode == 1 ? 8 : 4) * s.grain)))
        return hleReturn(c, kErrorBadAddress);
    renderSasGrain(out, 0, 0, 0);
    hleReturn(c, 0);
}

void sasCoreWithMix(PspContext* c) {
    const SasCore& s = sasCore();
    const u32 inout = hleArg(c, 1);
    if (s.grain == 0) return hleReturn(c, kErrorNotInit);
    if (!isGuestRange(inout, static_cast<u32>(4 * s.grain))) return hleReturn(c, kErrorBadAddress);
    // Raw mode would write 8 bytes per sample time where only 4 were checked above, and its path
    // ignores the input, so it has to be refused before rendering.
    if (s.outputMode == 1) return hleReturn(c, kErrorRawWithMix);
    renderSasGrain(inout, inout, hleSignedArg(c, 2), hleSignedArg(c, 3));
    hleReturn(c, 0);
}

// Builds a word with voice i in bit i; the tests are lambdas without captures, which is what lets
// them pass as plain function pointers.
u32 voiceMask(bool (*test)(const SasVoice&)) {
    u32 mask = 0;
    for (int i = 0; i < kSasVoices; ++i)
        if (test(sasCore().voices[i])) mask |= 1u << i;
    return mask;
}

void sasGetEndFlag(PspContext* c) {
    hleReturn(c, voiceMask([](const SasVoice& v) { return !v.playing; }));
}
void sasGetPauseFlag(PspContext* c) {
    hleReturn(c, voiceMask([](const SasVoice& v) { return v.paused; }));
}

void setVolume(PspContext* c, SasVoice& v) {
    const s32 sends[4] = {hleSignedArg(c, 2), hleSignedArg(c, 3), hleSignedArg(c, 4),
                          hleSignedArg(c, 5)};
    // All four sends are checked before the first is stored, so an error leaves the old volumes
    // whole. Negative values down to -4096 are accepted.
    for (s32 s : sends)
        if (s < -kUnityVolume || s > kUnityVolume) return hleReturn(c, kErrorBadVolume);
    v.dryLeft = sends[0];
    v.dryRight = sends[1];
    v.wetLeft = sends[2];
    v.wetRight = sends[3];
    hleReturn(c, 0);
}

void setPitch(PspContext* c, SasVoice& v) {
    const u32 pitch = hleArg(c, 2);
    if (pitch > kMaxPitch) return hleReturn(c, kErrorBadPitch);
    v.pitch = static_cast<s32>(pitch);
    hleReturn(c, 0);
}

void setVoice(PspContext* c, SasVoice& v) {
    const u32 address = hleArg(c, 2);
    s32 size = hleSignedArg(c, 3);
    const u32 loop = hleArg(c, 4);
    // A negative multiple of 16 passes this test and is turned into size 0 further down.
    if (size == 0 || size % 16 != 0) return hleReturn(c, kErrorBadAddress);
    if (loop > 1) return hleReturn(c, kErrorBadLoop);
    // A bad address is reported to the game as success, and the voice keeps its previous sample.
    if (!isValidGuestAddress(address)) {
        logMessage(kLogWarning, "SAS", "SetVoice %d: ignoring invalid VAG address %08x",
                   hleSignedArg(c, 1), address);
        return hleReturn(c, 0);
    }
    if (v.kind == kSasAtrac3) return hleReturn(c, kErrorAtrac3Voice);
    size = std::max(size, 0);
    const bool honourLoop = loop != 0;
    // The decoder is reset only if the sample or its loop setting differs, so a game that repeats
    // the same call for a sounding voice does not restart it.
    if (v.kind != kSasVag || v.vagAddress != address || v.vagSize != size || v.loop != honourLoop)
        v.vag.reset(address, size, honourLoop);
    v.kind = kSasVag;
    v.vagAddress = address;
    v.vagSize = size;
    v.loop = honourLoop;
    // A voice whose key is still down plays the new data without another key on; otherwise the
    // sample waits for keyOn.
    if (v.keyedOn) v.playing = true;
    hleReturn(c, 0);
}

void setVoicePcm(PspContext* c, SasVoice& v) {
    const u32 address = hleArg(c, 2);
    const s32 size = hleSignedArg(c, 3);
    const s32 loopStart = hleSignedArg(c, 4);
    if (size < 1 || size > 0x10000) return hleReturn(c, kErrorBadPcmSize);
    // A negative loop start means no loop. With size 1000, a start of 200 loops, -1 plays once
    // with 0 stored as the start, and 1000 is refused.
    if (loopStart >= size) return hleReturn(c, kErrorBadLoop);
    if (!isValidGuestAddress(address)) {
        logMessage(kLogWarning, "SAS", "SetVoicePCM %d: ignoring invalid address %08x",
                   hleSignedArg(c, 1), address);
        return hleReturn(c, 0);
    }
    if (v.kind == kSasAtrac3) return hleReturn(c, kErrorAtrac3Voice);
    v.kind = kSasPcm;
    v.pcmAddress = address;
    v.pcmSize = size;
    v.pcmPosition = 0;
    v.pcmEnded = false;
    v.loop = loopStart >= 0;
    v.pcmLoopStart = std::max(loopStart, 0);
    // Unlike setVoice, this starts the voice whether or not its key is down.
    v.playing = true;
    hleReturn(c, 0);
}

void setNoise(PspContext* c, SasVoice& v) {
    const u32 freq = hleArg(c, 2);
    if (freq > 63) return hleReturn(c, kErrorBadNoiseFreq);
    // Only the source and its frequency change here; whether the voice plays is left to the key
    // calls.
    v.kind = kSasNoise;
    v.noiseFreq = static_cast<s32>(freq);
    hleReturn(c, 0);
}

// Flags: 1 attack, 2 decay, 4 sustain, 8 release; the four values follow in that order.
struct AdsrField {
    s32 SasEnvelope::*rate;
    s32 SasEnvelope::*curve;
};
constexpr AdsrField kAdsrFields[4] = {
    {&SasEnvelope::attackRate, &SasEnvelope::attackCurve},
    {&SasEnvelope::decayRate, &SasEnvelope::decayCurve},
    {&SasEnvelope::sustainRate, &SasEnvelope::sustainCurve},
    {&SasEnvelope::releaseRate, &SasEnvelope::releaseCurve},
};

void setAdsr(PspContext* c, SasVoice& v) {
    const u32 flags = hleArg(c, 2);
    // The first loop checks and the second stores, so one bad rate changes nothing. A value keeps
    // its argument slot even when others are unselected: flags 5 take attack from argument 3 and
    // sustain from argument 5, and ignore 4 and 6.
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i) && hleSignedArg(c, 3 + i) < 0) return hleReturn(c, kErrorBadAdsrRate);
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i)) v.envelope.*kAdsrFields[i].rate = hleSignedArg(c, 3 + i);
    hleReturn(c, 0);
}

// Even modes rise and odd modes fall; sustain, the default case, may use any of 0 to 5.
bool isValidCurve(int field, u32 mode) {
    if (mode > 5) return false;
    switch (field) {
    case 0:
        return mode % 2 == 0; // attack only rises
    case 1:
    case 3:
        return mode % 2 == 1; // decay and release only fall
    default:
        return true;
    }
}

void setAdsrMode(PspContext* c, SasVoice& v) {
    const u32 flags = hleArg(c, 2);
    // The top bit is ignored in the check and removed again when storing, so 0x80000002 counts as
    // mode 2. As in setAdsr, nothing is stored unless every selected mode is valid.
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i) && !isValidCurve(i, hleArg(c, 3 + i) & 0x7FFFFFFF))
            return hleReturn(c, kErrorBadAdsrMode);
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i))
            v.envelope.*kAdsrFields[i].curve = static_cast<s32>(hleArg(c, 3 + i) & 0x7FFFFFFF);
    hleReturn(c, 0);
}

void setSustainLevel(PspContext* c, SasVoice& v) {
    v.envelope.sustainLevel = hleSignedArg(c, 2);
    hleReturn(c, 0);
}

void setSimpleAdsr(PspContext* c, SasVoice& v) {
    const u32 adsr2 = hleArg(c, 3);
    if (adsr2 & 0x2000) return hleReturn(c, kErrorBadAdsrMode);
    v.envelope.setSimple(hleArg(c, 2), adsr2);
    hleReturn(c, 0);
}

u32 reportedHeight(const SasVoice& v) { return static_cast<u32>(v.envelope.level()); }

void getEnvelopeHeight(PspContext* c, SasVoice& v) { hleReturn(c, reportedHeight(v)); }

void sasGetAllEnvelopeHeights(PspContext* c) {
    const u32 buffer = hleArg(c, 1);
    // One check covers the words of all voices, so the loop can write without testing each
    // address.
    if (!isGuestRange(buffer, 4 * kSasVoices)) return hleReturn(c, kErrorBadAddress);
    for (int i = 0; i < kSasVoices; ++i) {
        const u32 h = reportedHeight(sasCore().voices[i]);
        std::memcpy(guestPointer(buffer + 4 * i), &h, 4);
    }
    hleReturn(c, 0);
}

void keyOn(PspContext* c, SasVoice& v) {
    // A second key on without a key off is an error, and a paused voice accepts neither key call.
    if (v.paused || v.keyedOn) return hleReturn(c, kErrorBadKeyState);
    SasEnvelope& env = v.envelope;
    env.phase = 1;
    env.delayCount = 0;
    // The height is capped at full level here, not cleared.
    env.height = std::min(env.height, kEnvelopeFull);
    if (v.kind == kSasVag) {
        if (!isValidGuestAddress(v.vagAddress)) {
            logMessage(kLogWarning, "SAS", "key on with invalid VAG address %08x", v.vagAddress);
            // This return comes before keyedOn is set, so the game can call key on again once the
            // voice has a usable address, although the envelope was already put in phase 1.
            return hleReturn(c, 0);
        }
        // Key on restarts the sample from its beginning, even if setVoice left the decoder partway
        // through it.
        v.vag.reset(v.vagAddress, v.vagSize, v.loop);
    } else if (v.kind == kSasPcm) {
        v.pcmPosition = 0;
        v.pcmEnded = false;
    }
    v.pitchFrac = 0;
    v.s0 = v.s1 = 0;
    v.playing = true;
    v.paused = false;
    v.keyedOn = true;
    hleReturn(c, 0);
}

void keyOff(PspContext* c, SasVoice& v) {
    if (v.paused || !v.keyedOn) return hleReturn(c, kErrorBadKeyState);
    v.keyedOn = false;
    v.envelope.height = std::min(v.envelope.height, kEnvelopeFull);
    // Phase 5 starts the release. The playing flag stays set, so the voice is still rendered and
    // its end flag stays clear until something else clears playing.
    v.envelope.phase = 5;
    hleReturn(c, 0);
}

void sasSetPause(PspContext* c) {
    const u32 bits = hleArg(c, 1);
    const bool pause = hleArg(c, 2) != 0;
    // Only voices named in the mask change: bits 5 with a nonzero third argument pauses voices 0
    // and 2 and leaves the rest alone. A paused voice keeps its playing flag, so it does not show
    // as ended.
    for (int i = 0; i < kSasVoices; ++i)
        if (bits & (1u << i)) sasCore().voices[i].paused = pause;
    hleReturn(c, 0);
}

void sasGetGrain(PspContext* c) { hleReturn(c, static_cast<u32>(sasCore().grain)); }

void sasSetGrain(PspContext* c) {
    const s32 grain = hleSignedArg(c, 1);
    if (!isValidGrain(grain)) return hleReturn(c, kErrorBadGrain);
    // The new length takes effect at the next render call, so the game's output buffer must fit it
    // from then on.
    sasCore().grain = grain;
    hleReturn(c, 0);
}

void sasGetOutputmode(PspContext* c) { hleReturn(c, static_cast<u32>(sasCore().outputMode)); }

void sasSetOutputmode(PspContext* c) {
    const u32 mode = hleArg(c, 1);
    if (mode >= 2) return hleReturn(c, kErrorBadOutputMode);
    SasCore& s = sasCore();
    if (static_cast<s32>(mode) != s.outputMode)
        logMessage(kLogInfo, "SAS", "output mode %s", mode == 1 ? "raw (multichannel)" : "mixed");
    s.outputMode = static_cast<s32>(mode);
    hleReturn(c, 0);
}

void setVoiceAtrac3(PspContext* c, SasVoice& v) {
    const u32 context = hleArg(c, 2);
    if (context % 4 != 0 || !isGuestRange(context, 256)) return hleReturn(c, kErrorBadAddress);
    // A voice already bound to a context must be released with unsetAtrac3 before it can take
    // another.
    if (v.kind == kSasAtrac3) return hleReturn(c, kErrorAtrac3Voice);
    // The warning is limited to four messages, since a game may bind such voices again and again.
    if (atrac3Warnings < 4) {
        ++atrac3Warnings;
        logMessage(kLogWarning, "SAS",
                   "ATRAC3 voice %d (context %08x) is not supported; it will be silent",
                   hleSignedArg(c, 1), context);
    }
    v.kind = kSasAtrac3;
    v.loop = false;
    // Marked as playing although it is silent, so the end flag does not report the voice as
    // finished.
    v.playing = true;
    v.atrac3Context = context;
    writeAtrac3Word(hleArg(c, 0), hleArg(c, 1), context);
    hleReturn(c, 0);
}

void unsetAtrac3(PspContext* c, SasVoice& v) {
    if (v.kind != kSasAtrac3) return hleReturn(c, kErrorNotAtrac3Voice);
    v.kind = kSasNone;
    // Clearing all three flags makes the voice report as ended and lets a later keyOn succeed.
    v.playing = v.paused = v.keyedOn = false;
    v.atrac3Context = 0;
    writeAtrac3Word(hleArg(c, 0), hleArg(c, 1), 0);
    hleReturn(c, 0);
}

// Reports success without adding any data; the wrapper still refuses a bad voice index.
void concatenateAtrac3(PspContext* c, SasVoice&) { hleReturn(c, 0); }

// Rows with voiceCall expect a voice index in argument 1; the others handle the whole core or a
// mask and call their handler directly.
const HleFunction kSceSasCoreRows[] = {
    {0x42778A9F, "__sceSasInit", sasInit},
    {0xA3589D81, "__sceSasCore", sasCoreRender},
    {0x50A14DFC, "__sceSasCoreWithMix", sasCoreWithMix},
    {0x68A46B95, "__sceSasGetEndFlag", sasGetEndFlag},
    {0x440CA7D8, "__sceSasSetVolume", voiceCall<setVolume>},
    {0xAD84D37F, "__sceSasSetPitch", voiceCall<setPitch>},
    {0x99944089, "__sceSasSetVoice", voiceCall<setVoice>},
    {0xE1CD9561, "__sceSasSetVoicePCM", voiceCall<setVoicePcm>},
    {0xB7660A23, "__sceSasSetNoise", voiceCall<setNoise>},
    {0x019B25EB, "__sceSasSetADSR", voiceCall<setAdsr>},
    {0x9EC3676A, "__sceSasSetADSRmode", voiceCall<setAdsrMode>},
    {0x5F9529F6, "__sceSasSetSL", voiceCall<setSustainLevel>},
    {0x74AE582A, "__sceSasGetEnvelopeHeight", voiceCall<getEnvelopeHeight>},
    {0x07F58C24, "__sceSasGetAllEnvelopeHeights", sasGetAllEnvelopeHeights},
    {0xCBCD4F79, "__sceSasSetSimpleADSR", voiceCall<setSimpleAdsr>},
    {0xA0CF2FA4, "__sceSasSetKeyOff", voiceCall<keyOff>},
    {0x76F01ACA, "__sceSasSetKeyOn", voiceCall<keyOn>},
    {0x2C8E6AB3, "__sceSasGetPauseFlag", sasGetPauseFlag},
    {0x787D04D5, "__sceSasSetPause", sasSetPause},
    {0xBD11B7C2, "__sceSasGetGrain", sasGetGrain},
    {0xD1E0A01E, "__sceSasSetGrain", sasSetGrain},
    {0xE175EF66, "__sceSasGetOutputmode", sasGetOutputmode},
    {0xE855BF76, "__sceSasSetOutputmode", sasSetOutputmode},
    {0x4AA9EAD6, "__sceSasSetVoiceATRAC3", voiceCall<setVoiceAtrac3>},
    {0x7497EA85, "__sceSasConcatenateATRAC3", voiceCall<concatenateAtrac3>},
    {0xF6107F00, "__sceSasUnsetATRAC3", voiceCall<unsetAtrac3>},
};
HleModule sceSasCoreModule{"sceSasCore", kSceSasCoreRows, std::size(kSceSasCoreRows), nullptr};
HleRegistration sceSasCoreRegistration{sceSasCoreModule};

} // namespace

// Creates the core on first use, so setters work even before init. sasInit and resetSasForTesting
// destroy the object, so a reference must not be kept across them.
SasCore& sasCore() {
    if (!core) core = std::make_unique<SasCore>();
    return *core;
}

// Callers must have checked the whole output range and a nonzero grain. An input of 0 means no
// game audio. Input and output may be the same buffer, since each frame is read before it is
// written.
void renderSasGrain(u32 out, u32 in, s32 leftVol, s32 rightVol) {
    SasCore& s = sasCore();
    const s32 g = s.grain;
    // Voices add into the buses, so last grain's samples must be cleared first; only the part in
    // use is.
    std::fill_n(s.dry.begin(), g, SasFrame{});
    std::fill_n(s.wet.begin(), g, SasFrame{});
    for (SasVoice& v : s.voices)
        if (v.playing && !v.paused) renderSasVoice(v, s.dry.data(), s.wet.data(), g);

    u8* dst = guestPointer(out);
    // The guest buffer may be unaligned; every sample goes through memcpy.
    auto put = [dst](s32 index, s64 value) {
        const s16 v = clampS16(value);
        std::memcpy(dst + 2 * index, &v, 2);
    };
    // Raw output is four blocks, not interleaved: with a grain of 256, dry left starts at sample
    // 0, dry right at 256, wet left at 512 and wet right at 768. Reverb, the dry and wet switches
    // and the dump do not apply to it.
    if (s.outputMode == 1) {
        for (s32 i = 0; i < g; ++i) {
            put(i, s.dry[i].left);
            put(g + i, s.dry[i].right);
            put(2 * g + i, s.wet[i].left);
            put(3 * g + i, s.wet[i].right);
        }
        return;
    }
    if (s.wetOn) s.reverb.process(s.wet.data(), s.reverbOut.data(), g, s.evolLeft, s.evolRight);
    const u8* src = in != 0 ? guestPointer(in) : nullptr;
    for (s32 i = 0; i < g; ++i) {
        s64 left = 0;
        s64 right = 0;
        if (src != nullptr) {
            s16 game[2];
            std::memcpy(game, src + 4 * i, 4);
            // Volumes have 12 fraction bits, so 4096 keeps the level and 2048 turns a sample of
            // 1000 into 500. These volumes were not range checked, hence the 64-bit product and
            // the clamp.
            left = std::clamp<s64>((s64{game[0]} * leftVol) >> 12, -0x40000000, 0x40000000);
            right = std::clamp<s64>((s64{game[1]} * rightVol) >> 12, -0x40000000, 0x40000000);
        }
        if (s.dryOn) {
            left += s.dry[i].left;
            right += s.dry[i].right;
        }
        if (s.wetOn) {
            left += s.reverbOut[i].left;
            right += s.reverbOut[i].right;
        }
        put(2 * i, left);
        put(2 * i + 1, right);
    }
    WavDumpFile& dump = sasDump();
    if (dump.isOpen()) {
        // The samples are copied from guest memory to a local array because the guest buffer may
        // be unaligned for 16-bit access.
        s16 frames[2 * kSasMaxGrain];
        std::memcpy(frames, dst, 4 * static_cast<size_t>(g));
        dump.write(frames, static_cast<u64>(g));
    }
}

// The next sasCore call builds a fresh core. The dump flag is left alone, so a later init does not
// try to open the dump again.
void resetSasForTesting() {
    core.reset();
    atrac3Warnings = 0;
}

} // namespace kt2rt::media
