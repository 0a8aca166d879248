#pragma once
// The sceAtrac3plus rows called by NID on a fresh kernel, with AT3 files built by code in guest
// memory and a stand-in decoder that writes each frame's index (its first two bytes) as the left
// sample and the sample's place in the frame as the right one, so a test sees which frame and
// which part of it reached the output.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/kernel/kernel_fixture.h"
#include "runtime/kernel/row_call.h"
#include "runtime/media/atrac_decoder.h"
#include "runtime/media/atrac_library.h"
#include "support/at3_file_writer.h"

namespace kt2test {

inline constexpr u32 kGetBufferInfoForResetting = 0x2dd3e298, kResetPlayPosition = 0x644e5607;
inline constexpr u32 kGetChannel = 0x31668baa, kGetNextSample = 0x36faabfb;
inline constexpr u32 kGetStreamDataInfo = 0x5d268707, kReleaseId = 0x61eb33f5;
inline constexpr u32 kDecodeData = 0x6a8c3cd5, kSetDataAndGetId = 0x7a20e7af;
inline constexpr u32 kAddStreamData = 0x7db31251, kSetLoopNum = 0x868120b5;
inline constexpr u32 kGetRemainFrame = 0x9ae849a7, kGetSoundSample = 0xa2bba8be;
inline constexpr u32 kGetBitrate = 0xa554a158, kGetLoopStatus = 0xfaa4f89b;

inline constexpr u32 kFileBuffer = 0x08900000;
inline constexpr u32 kPcm = 0x08B00000;     // one output frame
inline constexpr u32 kWords = 0x08B10000;   // output words of the calls
inline constexpr u32 kInvalid = 0x01000000; // no guest memory

inline int& taggedResets() {
    static int resets = 0;
    return resets;
}

class TaggingDecoder final : public kt2rt::media::AtracDecoder {
public:
    bool decode(const u8* frame, size_t, s16* out, int) override {
        const s16 tag = static_cast<s16>(frame[0] | (frame[1] << 8));
        const int spf = codec == kt2rt::media::kCodecAtrac3 ? 1024 : 2048;
        for (int i = 0; i < spf; ++i) {
            out[2 * i] = tag;
            out[2 * i + 1] = static_cast<s16>(i);
        }
        return true;
    }
    void reset() override { ++taggedResets(); }
    const char* name() const override { return "tagging"; }
};

// One decode call as the game sees it.
struct Decoded {
    u32 result;
    s32 samples;
    u32 finish;
    s32 remain;
    s16 tag;   // left sample of the first output pair
    s16 first; // its place in the decoded frame
};

class AtracTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        kt2rt::media::resetAtracForTesting();
        kt2rt::media::setAtracDecoderFactory([](const kt2rt::media::AtracCodecParams& p) {
            auto d = std::make_unique<TaggingDecoder>();
            d->codec = p.codec;
            d->frameBytes = p.frameBytes;
            return std::unique_ptr<kt2rt::media::AtracDecoder>(std::move(d));
        });
        taggedResets() = 0;
    }
    void TearDown() override {
        kt2rt::media::resetAtracForTesting();
        kt2rt::media::registerNativeAtracDecoder();
        KernelTest::TearDown();
    }

    static u32 atrac(u32 nid, std::initializer_list<u32> args = {}) {
        PspContext c{};
        return callRow(&c, "sceAtrac3plus", nid, args);
    }

    // Places the first size bytes of file in the game's buffer and sets it up; the id or error.
    static u32 load(const std::vector<u8>& file, size_t size = 0) {
        if (size == 0) size = file.size();
        std::memcpy(kt2rt::guestPointer(kFileBuffer), file.data(), std::min(size, file.size()));
        return atrac(kSetDataAndGetId, {kFileBuffer, static_cast<u32>(size)});
    }

    static Decoded decode(u32 id, u32 out = kPcm) {
        writeWord(kPcm, 0xDEADBEEF);
        Decoded d{};
        d.result = atrac(kDecodeData, {id, out, kWords, kWords + 4, kWords + 8});
        d.samples = static_cast<s32>(readWord(kWords));
        d.finish = readWord(kWords + 4);
        d.remain = static_cast<s32>(readWord(kWords + 8));
        const u32 pair = readWord(kPcm);
        d.tag = static_cast<s16>(pair & 0xFFFF);
        d.first = static_cast<s16>(pair >> 16);
        return d;
    }

    // Word n of the call outputs after a row that writes them.
    static s32 word(int n) { return static_cast<s32>(readWord(kWords + 4 * n)); }

    static const kt2rt::media::AtracContext& context(u32 id) {
        const kt2rt::media::AtracContext* a = kt2rt::media::atracContextForTesting(id);
        EXPECT_NE(a, nullptr);
        return *a;
    }
};

} // namespace kt2test
