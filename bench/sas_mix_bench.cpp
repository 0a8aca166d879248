// SAS synthesiser speed: 32 voices (VAG and PCM at several pitches, every envelope held open)
// rendered in 1024-sample grains, dry only and then through the hall reverb, in voice-samples
// per second and in multiples of real time on one core.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "best_time.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/media/sas_core.h"

namespace {

constexpr u32 kCore = 0x08800000;
constexpr u32 kOut = 0x08810000;
constexpr u32 kVag = 0x08820000;
constexpr u32 kPcm = 0x08900000;
constexpr u32 kGrain = 1024;
constexpr int kVoices = 32;
constexpr int kGrainsPerRound = 200;

u32 sas(u32 nid, std::initializer_list<u32> args) {
    PspContext c{};
    c.r[4] = kCore;
    int reg = 5;
    for (u32 a : args) c.r[reg++] = a;
    kt2rt::findHleFunction("sceSasCore", nid)->handler(&c);
    return c.r[2];
}

void setUp(bool reverb) {
    sas(0x42778A9F, {kGrain, kVoices, 0, 44100}); // init
    for (u32 v = 0; v < kVoices; ++v) {
        if (v % 2 == 0) sas(0x99944089, {v, kVag, 64 * 16, 1}); // VAG, looping
        else sas(0xE1CD9561, {v, kPcm, 8192, 0});               // PCM, looping
        sas(0xAD84D37F, {v, 2048 + v * 300});                   // pitch
        sas(0x440CA7D8, {v, 1024, 1024, 512, 512});             // sends
        sas(0x019B25EB, {v, 1, 0x40000000, 0, 0, 0});           // attack at once, then held
        sas(0x76F01ACA, {v});                                   // key on
    }
    sas(0xF983B186, {1, reverb ? 1u : 0u});
    if (reverb) {
        sas(0x33D4AB37, {4});
        sas(0xD5A229C9, {4096, 4096});
    }
}

double samplesPerSecond(bool reverb) {
    setUp(reverb);
    const double seconds = kt3bench::bestSeconds(5, [] {
        for (int i = 0; i < kGrainsPerRound; ++i) sas(0xA3589D81, {kOut});
    });
    return kGrainsPerRound * double{kGrain} / seconds;
}

} // namespace

int main() {
    if (!kt2rt::reserveGuestMemory()) {
        std::fprintf(stderr, "cannot reserve guest memory\n");
        return 1;
    }
    // VAG blocks with a varying shift and filter; a PCM sine-like ramp.
    std::vector<u8> vag(64 * 16);
    for (size_t b = 0; b < 64; ++b) {
        vag[b * 16] = static_cast<u8>(((b % 5) << 4) | (b % 12));
        vag[b * 16 + 1] = b == 0 ? 6 : b == 63 ? 3 : 0;
        for (int i = 2; i < 16; ++i) vag[b * 16 + i] = static_cast<u8>(b * 31 + i * 17);
    }
    std::memcpy(kt2rt::guestPointer(kVag), vag.data(), vag.size());
    std::vector<s16> pcm(8192);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<s16>((i * 97) % 20000 - 10000);
    std::memcpy(kt2rt::guestPointer(kPcm), pcm.data(), pcm.size() * 2);

    const double dry = samplesPerSecond(false);
    const double wet = samplesPerSecond(true);
    std::printf("SAS mix, %d voices, grain %u\n", kVoices, kGrain);
    std::printf("  dry:          %.1f M voice-samples/s, %.0fx real time\n", dry * kVoices / 1e6,
                dry / 44100);
    std::printf("  hall reverb:  %.1f M voice-samples/s, %.0fx real time (%.2f of dry)\n",
                wet * kVoices / 1e6, wet / 44100, wet / dry);
    return 0;
}
