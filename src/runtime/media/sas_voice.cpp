/*
 * Turns a voice's source into samples, shapes them with its envelope and adds them to the two
 * buses. renderSasVoice() drives everything: it pulls source samples through nextSample(), which
 * decodes VAG data a block at a time, interpolates between s0 and s1, and steps the envelope once
 * per output sample. All state lives in the SasVoice, so a sound carries on across grains.
 * VagDecoder::reset() must come before VAG playback, as it makes the range check that
 * decodeBlock() relies on.
 */
#include "runtime/media/sas_voice.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/kernel/library_call.h"

namespace kt2rt::media {
namespace {

constexpr s32 kVagBlockBytes = 16;
constexpr u8 kFlagEnd = 7;
constexpr u8 kFlagLoopStart = 6;
constexpr u8 kFlagLoopEnd = 3;

// {c0, c1}, applied as c0 × hist1 − c1 × hist2. A block naming a filter above 4 is decoded
// without prediction rather than reading past the table.
constexpr s32 kVagFilters[5][2] = {{0, 0}, {60, 0}, {115, 52}, {98, 55}, {122, 60}};

s32 clampS16(s32 v) { return std::clamp(v, -32768, 32767); }

} // namespace

void VagDecoder::reset(u32 dataAddress, s32 size, bool honourLoop) {
    address = dataAddress;
    block = 0;
    loopStartBlock = 0;
    loop = honourLoop;
    loopPending = false;
    // A partial last block is dropped: 40 bytes count as 2 blocks. No size, or a negative one,
    // leaves the decoder ended.
    blockCount = size > 0 ? size / kVagBlockBytes : 0;
    ended = !(blockCount > 0 &&
              kernel::isGuestRange(address, static_cast<u32>(blockCount) * kVagBlockBytes));
    // Marks the buffer as used up, so the first nextSample() decodes block 0.
    sampleIndex = kVagBlockSamples;
    hist1 = 0;
    hist2 = 0;
}

bool VagDecoder::decodeBlock() {
    // The jump waits until the next call so that the loop-end block is played out first. It also
    // has to precede the blockCount test, or a loop ending in the last block would stop there. The
    // filter history carries over the jump.
    if (loopPending) {
        block = loopStartBlock;
        loopPending = false;
    }
    if (block >= blockCount) return false;
    u8 bytes[kVagBlockBytes];
    std::memcpy(bytes, guestPointer(address + static_cast<u32>(block) * kVagBlockBytes),
                sizeof bytes);
    const u8 flags = bytes[1];
    // An end block is not decoded, so its samples are never heard.
    if (flags == kFlagEnd) return false;
    if (flags == kFlagLoopStart) loopStartBlock = block;
    if (flags == kFlagLoopEnd && loop) loopPending = true;
    const u32 filter = bytes[0] >> 4;
    const s32 c0 = filter < 5 ? kVagFilters[filter][0] : 0;
    const s32 c1 = filter < 5 ? kVagFilters[filter][1] : 0;
    const int shift = bytes[0] & 15;
    for (int i = 0; i < kVagBlockSamples; ++i) {
        const u8 b = bytes[2 + i / 2];
        const u32 nibble = i % 2 == 0 ? b & 15 : b >> 4;
        // Placing the nibble in the top four bits gives it its sign: 15 becomes −4096, and shift 4
        // makes that −256. With filter 1 and hist1 = 1000 the prediction is 60000 >> 6 = 937, so
        // the sample is 681.
        const s32 raw = static_cast<s16>(static_cast<u16>(nibble << 12));
        const s32 s = clampS16((raw >> shift) + ((c0 * hist1 - c1 * hist2) >> 6));
        hist2 = hist1;
        hist1 = s;
        samples[i] = static_cast<s16>(s);
    }
    ++block;
    sampleIndex = 0;
    return true;
}

void SasEnvelope::setSimple(u32 adsr1, u32 adsr2) {
    auto rate = [](u32 r, int baseShift) -> s32 {
        if (r == 0x7F) return 0;
        // The low two bits pick a step of 7 to 4 and the upper five a right shift. For r = 40 and
        // base 26 that is (7 << 26) >> 10 = 458752, so a linear attack takes 2341 samples to full.
        // 0x7F holds still, and other rates move by at least 1.
        const u32 v = ((7 - (r & 3)) << baseShift) >> (r >> 2);
        return v == 0 ? 1 : static_cast<s32>(v);
    };
    attackRate = rate((adsr1 >> 8) & 0x7F, 26);
    attackCurve = adsr1 & 0x8000 ? 2 : 0;
    const u32 dr = (adsr1 >> 4) & 0xF;
    // 0x80000000 does not fit an s32, so a zero field takes the largest value that does.
    decayRate = dr == 0 ? 0x7FFFFFFF : static_cast<s32>(0x80000000u >> dr);
    decayCurve = 3;
    // Sixteenths of full: 0 gives 1/16 and 15 gives full height.
    sustainLevel = static_cast<s32>(((adsr1 & 0xF) << 26) + 0x4000000);
    sustainCurve = static_cast<s32>((adsr2 >> 14) & 3);
    sustainRate = rate((adsr2 >> 6) & 0x7F, sustainCurve == 3 ? 24 : 26);
    const u32 rr = adsr2 & 0x1F;
    const bool exponential = (adsr2 & 0x20) != 0;
    releaseCurve = exponential ? 3 : 1;
    if (rr == 31) releaseRate = 0;
    else if (exponential) releaseRate = rr == 0 ? 0x7FFFFFFF : static_cast<s32>(0x80000000u >> rr);
    else if (rr == 30) releaseRate = 0x40000000;
    else if (rr == 29) releaseRate = 1;
    else releaseRate = static_cast<s32>(0x10000000u >> rr);
}

void SasEnvelope::stepCurve(s32 curve, s32 rate) {
    const s64 r = rate;
    switch (curve) {
    case 0:
        height += r;
        break;
    case 1:
        height -= r;
        break;
    case 2:
        height += height > 0x30000000 ? r / 4 : r;
        break;
    case 3:
        // With full at 2^30 the two terms nearly cancel, leaving a fall of about height × rate /
        // 2^32. From full, rate 0x40000000 drops to three quarters. Rounding the second term up
        // keeps small rates falling until zero is reached.
        height += (((kEnvelopeFull - height) * r) >> 32) - ((static_cast<u32>(rate) + 3) >> 2);
        break;
    case 4:
        height += (((kEnvelopeFull - height) * r) >> 32) + 0x4000;
        break;
    case 5:
        height = r;
        break;
    default:
        break;
    }
    // A curve that keeps rising or falling (a sustain of curve 0, say) is held within bounds so
    // that the exponential curves' products, should the game switch to one, stay within 64 bits.
    height = std::clamp(height, kEnvelopeLowest, kEnvelopeHighest);
}

void SasEnvelope::fallToZero(s32 curve, s32 rate, s32 nextPhase) {
    stepCurve(curve, rate);
    if (height <= 0) {
        height = 0;
        phase = nextPhase;
    }
}

void SasEnvelope::advance() {
    switch (phase) {
    case 1: {
        const s32 c = delayCount++;
        // The 32nd call starts the attack. Until then height only counts 0 to 30, which rounds to
        // silence in the render.
        if (delayCount >= 32) {
            height = 0;
            phase = 2;
        } else {
            height = c;
        }
        break;
    }
    case 2:
        stepCurve(attackCurve, attackRate);
        if (height >= kEnvelopeFull || height < 0) {
            height = std::min(height, kEnvelopeFull);
            phase = 3;
        }
        break;
    case 3:
        stepCurve(decayCurve, decayRate);
        if (height < sustainLevel) {
            height = std::min(height, kEnvelopeFull);
            phase = 4;
        }
        break;
    case 4:
        fallToZero(sustainCurve, sustainRate, 5);
        break;
    case 5:
        fallToZero(releaseCurve, releaseRate, 0);
        break;
    default:
        break;
    }
}

s32 SasVoice::nextSample() {
    if (kind == kSasVag) {
        if (vag.ended) return 0;
        if (vag.sampleIndex < kVagBlockSamples || vag.decodeBlock())
            return vag.samples[vag.sampleIndex++];
        vag.ended = true;
        return 0;
    }
    if (kind == kSasPcm) {
        if (pcmEnded) return 0;
        if (pcmPosition >= pcmSize) {
            if (!loop) {
                pcmEnded = true;
                return 0;
            }
            pcmPosition = pcmLoopStart;
        }
        const u32 at = pcmAddress + 2 * static_cast<u32>(pcmPosition++);
        // The position has already moved on, so unreadable memory gives silence but the voice
        // still reaches its end or loop.
        if (!kernel::isGuestRange(at, 2)) return 0;
        s16 v;
        std::memcpy(&v, guestPointer(at), 2);
        return v;
    }
    return 0;
}

namespace {

s32 nextNoise(SasVoice& v) {
    v.noiseCounter -= (v.noiseFreq & 3) + 4;
    if (v.noiseCounter < 0) {
        const u32 old = v.noiseLfsr;
        const u32 bit = ((old >> 15) ^ (old >> 12) ^ (old >> 11) ^ (old >> 10) ^ 1) & 1;
        // The register steps when the counter runs out. noiseFreq 0 takes 4 from a reload of
        // 131072, so a value lasts 32768 samples; at 63 it takes 7 from a reload of 4, which is
        // why a second reload may be needed.
        v.noiseLfsr = static_cast<u16>((old << 1) | bit);
        const s32 t = 0x20000 >> (v.noiseFreq >> 2);
        v.noiseCounter += t;
        if (v.noiseCounter < 0) v.noiseCounter += t;
    }
    return static_cast<s16>(v.noiseLfsr);
}

} // namespace

void renderSasVoice(SasVoice& v, SasFrame* dry, SasFrame* wet, s32 grain) {
    if ((v.kind == kSasVag && v.vagAddress == 0) || (v.kind == kSasPcm && v.pcmAddress == 0))
        return;
    SasEnvelope& env = v.envelope;
    s32 start = 0;
    if (env.phase == 1 && env.delayCount == 0) {
        // The first render after key on skips the samples the hardware spends starting up.
        s32 k = v.kind == kSasPcm && v.pitch > 4096 ? 32 : (v.pitch * 32) >> 12;
        if (v.kind == kSasVag) ++k;
        // Pitch 2048 skips 16 samples and 4096 skips 32, plus one for VAG. A short grain caps the
        // skip, as start must not pass its end.
        k = std::min(k, grain);
        for (s32 i = 0; i < k; ++i) env.advance();
        v.s0 = v.nextSample();
        v.s1 = v.nextSample();
        v.pitchFrac = 0;
        start = k;
    }
    for (s32 i = start; i < grain; ++i) {
        s32 value;
        if (v.kind == kSasNoise) {
            value = nextNoise(v);
        } else {
            // s0 = 1000, s1 = 2000 and pitchFrac = 1024 give 1250. A pitch above 4096 can consume
            // several source samples per output, hence the loop below.
            value = v.s0 - (((v.s0 - v.s1) * v.pitchFrac) >> 12);
            v.pitchFrac += v.pitch;
            while (v.pitchFrac >= 4096) {
                v.pitchFrac -= 4096;
                v.s0 = v.s1;
                v.s1 = v.nextSample();
            }
        }
        // Full height becomes 32768, which leaves the sample unchanged in the 15-bit product
        // below.
        const s32 e = static_cast<s32>((env.level() + 0x4000) >> 15);
        env.advance();
        const s32 m = (value * e + 0x4000) >> 15;
        dry[i].left += (m * v.dryLeft) >> 12;
        dry[i].right += (m * v.dryRight) >> 12;
        wet[i].left += (m * v.wetLeft) >> 12;
        wet[i].right += (m * v.wetRight) >> 12;
    }
    // A finished source ends the voice even if its envelope is still sounding.
    if ((v.kind == kSasVag && v.vag.ended) || (v.kind == kSasPcm && v.pcmEnded)) {
        env.phase = 0;
        env.height = 0;
    }
    if (env.phase == 0) {
        v.playing = false;
        v.keyedOn = false;
    }
}

} // namespace kt2rt::media
