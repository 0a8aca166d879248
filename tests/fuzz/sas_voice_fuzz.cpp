// The SAS synthesiser on arbitrary bytes, through its library rows as a game calls them. The
// input is
//   u16 n, n bytes of source data (VAG blocks or PCM), then calls until the input ends:
//   u8 row (index into kRows), u8 voice (bits 0-5; bit 6: a core address follows, bit 7: the
//   address arguments are taken as they are), then the row's arguments as u32 words
// (missing bytes read as zeros). The calls set up the core, the voices (sources, pitch,
// volumes, envelopes, key on and off, pause) and the reverb, and render grains. Sources lie at
// the very end of video RAM and each grain at the very end of main RAM, with everything outside
// guest memory fenced off, so a source read or a grain written past its end faults. Every row
// returns 0 or one of the library's own error codes, and no envelope height reads above full.
#include "fenced_guest_memory.h"
#include "runtime/core/guest_memory.h"
#include "runtime/core/hle.h"
#include "runtime/core/log.h"
#include "runtime/media/sas_core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <vector>

namespace {

constexpr u32 kCore = 0x08800000;
constexpr u32 kHeights = 0x08810000;
constexpr u32 kRamEnd = 0x0A000000, kVramEnd = 0x04800000;
constexpr std::size_t kMaxSource = 0x4000;
// The largest grain (2048 frames of four raw planes) and the core area's ATRAC3 words.
constexpr std::size_t kMaxGrainBytes = 8 * 2048, kCoreBytes = 20 + 56 * 64;
constexpr int kMaxCalls = 96;
// Grains rendered per input: enough for envelopes, loops and ends to play out.
constexpr int kMaxGrains = 24;

enum Row : u32 {
    kInit = 0x42778A9F,
    kCoreRender = 0xA3589D81,
    kCoreWithMix = 0x50A14DFC,
    kGetEndFlag = 0x68A46B95,
    kSetVolume = 0x440CA7D8,
    kSetPitch = 0xAD84D37F,
    kSetVoice = 0x99944089,
    kSetVoicePcm = 0xE1CD9561,
    kSetNoise = 0xB7660A23,
    kSetAdsr = 0x019B25EB,
    kSetAdsrMode = 0x9EC3676A,
    kSetSl = 0x5F9529F6,
    kGetEnvelopeHeight = 0x74AE582A,
    kGetAllEnvelopeHeights = 0x07F58C24,
    kSetSimpleAdsr = 0xCBCD4F79,
    kKeyOff = 0xA0CF2FA4,
    kKeyOn = 0x76F01ACA,
    kGetPauseFlag = 0x2C8E6AB3,
    kSetPause = 0x787D04D5,
    kSetGrain = 0xD1E0A01E,
    kSetOutputmode = 0xE855BF76,
    kSetVoiceAtrac3 = 0x4AA9EAD6,
    kUnsetAtrac3 = 0xF6107F00,
    kRevVon = 0xF983B186,
    kRevEvol = 0xD5A229C9,
    kRevType = 0x33D4AB37,
    kRevParam = 0x267A6DD2,
};

constexpr Row kRows[] = {kInit,
                         kCoreRender,
                         kCoreWithMix,
                         kGetEndFlag,
                         kSetVolume,
                         kSetPitch,
                         kSetVoice,
                         kSetVoicePcm,
                         kSetNoise,
                         kSetAdsr,
                         kSetAdsrMode,
                         kSetSl,
                         kGetEnvelopeHeight,
                         kGetAllEnvelopeHeights,
                         kSetSimpleAdsr,
                         kKeyOff,
                         kKeyOn,
                         kGetPauseFlag,
                         kSetPause,
                         kSetGrain,
                         kSetOutputmode,
                         kSetVoiceAtrac3,
                         kUnsetAtrac3,
                         kRevVon,
                         kRevEvol,
                         kRevType,
                         kRevParam};

// Little-endian fields from the front of the input; past its end they read as zeros.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::size_t left() const { return size - at; }
    const std::uint8_t* take(std::size_t n) {
        const std::uint8_t* p = data + at;
        at += n;
        return p;
    }
    u32 bytes(int n) {
        u32 v = 0;
        for (int i = 0; i < n; ++i) v |= u32(at < size ? data[at++] : 0) << (8 * i);
        return v;
    }
    u32 byte() { return bytes(1); }
    u32 half() { return bytes(2); }
    u32 word() { return bytes(4); }
};

// The library's results: 0, a flag mask or height (rows that report), or a SAS error code.
bool isSasError(u32 v) { return (v & 0xFFFF0000) == 0x80420000 || v == 0x80000004; }

u32 call(u32 nid, u32 core, const std::vector<u32>& args) {
    static const kt2rt::HleFunction* rows[std::size(kRows)] = {};
    std::size_t i = 0;
    while (kRows[i] != nid) ++i;
    if (rows[i] == nullptr && (rows[i] = kt2rt::findHleFunction("sceSasCore", nid)) == nullptr)
        std::abort();
    PspContext c{};
    c.r[4] = core;
    int reg = 5;
    for (u32 a : args) c.r[reg++] = a;
    rows[i]->handler(&c);
    return c.r[2];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kt3fuzz::reserveFencedGuestMemory();
    kt2rt::setLogLevel(kt2rt::kLogNone);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    // What the last input may have written: the fixed places, or anywhere once it named its own
    // addresses.
    static bool wroteAnywhere = true;
    if (wroteAnywhere) {
        kt3fuzz::clearGuestMemory();
    } else {
        std::memset(kt2rt::guestPointer(kVramEnd - kMaxSource), 0, kMaxSource);
        std::memset(kt2rt::guestPointer(kRamEnd - kMaxGrainBytes), 0, kMaxGrainBytes);
        std::memset(kt2rt::guestPointer(kCore), 0, kCoreBytes);
        std::memset(kt2rt::guestPointer(kHeights), 0, 4 * kt2rt::media::kSasVoices);
    }
    wroteAnywhere = false;
    kt2rt::media::resetSasForTesting();

    const std::size_t sourceSize =
        std::min<std::size_t>(in.half(), std::min(kMaxSource, in.left()));
    const u32 sourceAt = kVramEnd - static_cast<u32>(sourceSize);
    if (sourceSize != 0)
        std::memcpy(kt2rt::guestPointer(sourceAt), in.take(sourceSize), sourceSize);

    int grains = 0;
    for (int n = 0; n < kMaxCalls && in.left() > 0; ++n) {
        const Row row = kRows[in.byte() % std::size(kRows)];
        const u32 flags = in.byte();
        // Voice rows take the voice in a1; 32 and above are refused.
        const u32 voice = flags & 0x3F;
        const u32 core = flags & 0x40 ? in.word() : kCore;
        const bool rawAddresses = (flags & 0x80) != 0;
        wroteAnywhere |= rawAddresses || core != kCore;
        // An offset into the source (or just past its end), unless taken as it is.
        auto address = [&] {
            const u32 v = in.word();
            return rawAddresses ? v : sourceAt + v % (static_cast<u32>(sourceSize) + 1);
        };
        auto value = [&] { return in.word(); };
        std::vector<u32> args;
        switch (row) {
        case kCoreRender:
        case kCoreWithMix: {
            if (++grains > kMaxGrains) continue;
            const kt2rt::media::SasCore& s = kt2rt::media::sasCore();
            const u32 bytes =
                static_cast<u32>((s.outputMode == 1 && row == kCoreRender ? 8 : 4) * s.grain);
            // The grain ends where main RAM does.
            args = {rawAddresses ? value() : kRamEnd - bytes};
            if (row == kCoreWithMix) args.insert(args.end(), {value(), value()});
            break;
        }
        case kSetVoice:
        case kSetVoicePcm:
            args = {voice, address(), value(), value()};
            break;
        case kSetVoiceAtrac3:
            args = {voice, address()};
            break;
        case kGetAllEnvelopeHeights:
            args = {rawAddresses ? value() : kHeights};
            break;
        case kInit:
            args = {value(), value(), value(), value()};
            break;
        case kSetPause:
        case kRevVon:
        case kRevEvol:
        case kRevParam:
            args = {value(), value()};
            break;
        case kRevType:
        case kSetGrain:
        case kSetOutputmode:
            args = {value()};
            break;
        default: // the voice rows: the voice and up to five values
            args = {voice, value(), value(), value(), value(), value()};
            break;
        }
        const u32 result = call(row, core, args);
        if (row == kGetEnvelopeHeight && !isSasError(result) && result > 0x40000000) std::abort();
        if (row != kGetEndFlag && row != kGetPauseFlag && row != kGetEnvelopeHeight &&
            result != 0 && !isSasError(result))
            std::abort();
        if (row == kGetAllEnvelopeHeights && result == 0 && args[0] == kHeights) {
            for (int i = 0; i < kt2rt::media::kSasVoices; ++i) {
                u32 h;
                std::memcpy(&h, kt2rt::guestPointer(kHeights + 4 * i), 4);
                if (h > 0x40000000) std::abort();
            }
        }
    }
    return 0;
}
