#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "atrac_fixture.h"
#include "runtime/media/atrac_context.h"

namespace kt2test {
namespace {

using kt3test::At3Layout;
using kt3test::at3File;

// Eight 280-byte ATRAC3plus frames behind a short fact with offset 0: the first sample is
// 2048 + 368, so set-data drops frame 0 and output starts at sample 368 of frame 1.
At3Layout plainFile() { return At3Layout{}; }

At3Layout loopFile(int32_t start, int32_t end) {
    At3Layout l;
    l.loop = true;
    l.loopStart = start;
    l.loopEnd = end;
    return l;
}

TEST_F(AtracTest, SetDataPrimesAndTheFirstDecodeStartsAfterTheDelay) {
    const u32 id = load(at3File(plainFile()));
    ASSERT_EQ(id, 0u);
    const kt2rt::media::AtracContext& a = context(id);
    EXPECT_EQ(a.state, kt2rt::media::kAtracAllLoaded);
    EXPECT_EQ(a.firstSample, 2416);
    EXPECT_EQ(a.framesToSkip, 0);
    EXPECT_EQ(a.framesDecoded, 1u);

    EXPECT_EQ(atrac(kGetChannel, {id, kWords}), 0u);
    EXPECT_EQ(word(0), 2);
    EXPECT_EQ(atrac(kGetBitrate, {id, kWords}), 0u);
    EXPECT_EQ(word(0), 48);
    EXPECT_EQ(atrac(kGetNextSample, {id, kWords}), 0u);
    EXPECT_EQ(word(0), 1680);
    EXPECT_EQ(atrac(kGetSoundSample, {id, kWords, kWords + 4, kWords + 8}), 0u);
    EXPECT_EQ(word(0), 8 * 2048 - 1 - 2416);
    EXPECT_EQ(word(1), -1);
    EXPECT_EQ(word(2), -1);

    const Decoded first = decode(id);
    EXPECT_EQ(first.result, 0u);
    EXPECT_EQ(first.samples, 1680);
    EXPECT_EQ(first.tag, 1);
    EXPECT_EQ(first.first, 368);
    EXPECT_EQ(first.finish, 0u);
    EXPECT_EQ(first.remain, -1);
}

TEST_F(AtracTest, PlaysToTheEndSampleThenReportsTheEnd) {
    At3Layout l = plainFile();
    l.factSamples = 5 * 2048 + 100; // ends 100 samples into frame 6
    const u32 id = load(at3File(l));
    std::vector<s16> tags;
    s32 total = 0;
    Decoded d{};
    for (int i = 0; i < 5; ++i) {
        d = decode(id);
        ASSERT_EQ(d.result, 0u) << i;
        EXPECT_EQ(d.finish, 0u) << i;
        tags.push_back(d.tag);
        total += d.samples;
    }
    d = decode(id);
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.finish, 1u);
    EXPECT_EQ(d.tag, 6);
    total += d.samples;
    EXPECT_EQ(total, 5 * 2048 + 100);
    EXPECT_EQ(tags, (std::vector<s16>{1, 2, 3, 4, 5}));

    d = decode(id);
    EXPECT_EQ(d.result, 0x80630024u);
    EXPECT_EQ(d.samples, 0);
    EXPECT_EQ(d.finish, 1u);
    EXPECT_EQ(context(id).currentSample, 2416 + total); // the failing call consumed nothing
}

TEST_F(AtracTest, NullOutputStillAdvancesPlayback) {
    const u32 id = load(at3File(plainFile()));
    const Decoded d = decode(id, 0);
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.samples, 1680);
    EXPECT_EQ(readWord(kPcm), 0xDEADBEEFu);
    EXPECT_EQ(decode(id).tag, 2);
}

TEST_F(AtracTest, LoopsPlayTheirCountThenRunToTheEnd) {
    // Loop over file samples 2048..6143: output frames 1 to 3 (the loop end lies in frame 3).
    const u32 id = load(at3File(loopFile(2048, 6143)));
    EXPECT_EQ(atrac(kGetSoundSample, {id, kWords, kWords + 4, kWords + 8}), 0u);
    EXPECT_EQ(word(1), 0);
    EXPECT_EQ(word(2), 4095);
    ASSERT_EQ(atrac(kSetLoopNum, {id, 1}), 0u);

    std::vector<s16> tags;
    Decoded d{};
    while ((d = decode(id)).result == 0) {
        tags.push_back(d.tag);
        if (d.finish) break;
    }
    EXPECT_EQ(tags, (std::vector<s16>{1, 2, 3, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(d.finish, 1u);
    EXPECT_EQ(taggedResets(), 1);
    EXPECT_EQ(decode(id).result, 0x80630024u);
    EXPECT_EQ(atrac(kGetLoopStatus, {id, kWords, kWords + 4}), 0u);
    EXPECT_EQ(word(0), 0);
    EXPECT_EQ(word(1), 0); // the loop lies behind
}

TEST_F(AtracTest, AnEndlessLoopNeverFinishes) {
    // The loop starts within the first delay samples of frame 2: each jump drops two frames.
    const u32 id = load(at3File(loopFile(2048 + 1680 + 100, 8191)));
    ASSERT_EQ(atrac(kSetLoopNum, {id, static_cast<u32>(-1)}), 0u);
    for (int i = 0; i < 40; ++i) {
        const Decoded d = decode(id);
        ASSERT_EQ(d.result, 0u) << i;
        ASSERT_EQ(d.finish, 0u) << i;
    }
    EXPECT_GE(taggedResets(), 10);
    EXPECT_EQ(atrac(kGetLoopStatus, {id, kWords, kWords + 4}), 0u);
    EXPECT_EQ(word(0), -1);
    EXPECT_EQ(word(1), 1);

    // After a jump the output resumes at the loop start (sample 100 of frame 2).
    kt2rt::media::AtracContext& a = const_cast<kt2rt::media::AtracContext&>(context(id));
    while (a.framesToSkip == 0) decode(id);
    EXPECT_EQ(a.framesToSkip, 2);
    const Decoded resumed = decode(id);
    EXPECT_EQ(resumed.tag, 2);
    EXPECT_EQ(resumed.first, 100);
}

TEST_F(AtracTest, ResetPlayPositionDropsTheFramesThatRebuildHistory) {
    const u32 id = load(at3File(plainFile()));
    decode(id);
    decode(id);
    // Sample 3828 is file sample 6244: 100 samples into frame 3, within the delay, so frames 1
    // and 2 are decoded and dropped first.
    ASSERT_EQ(atrac(kResetPlayPosition, {id, 3828, 0}), 0u);
    EXPECT_EQ(taggedResets(), 1);
    Decoded d = decode(id);
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.tag, 3);
    EXPECT_EQ(d.first, 100);
    EXPECT_EQ(d.samples, 1948);

    ASSERT_EQ(atrac(kResetPlayPosition, {id, 0, 0}), 0u);
    d = decode(id);
    EXPECT_EQ(d.tag, 1);
    EXPECT_EQ(d.first, 368);

    EXPECT_EQ(atrac(kResetPlayPosition, {id, 8 * 2048, 0}), 0x80630015u);
    EXPECT_EQ(atrac(kResetPlayPosition, {id, static_cast<u32>(-3000), 0}), 0x80630015u);
    EXPECT_EQ(atrac(kGetBufferInfoForResetting, {id, 0, kWords}), 0u);
    EXPECT_EQ(readWord(kWords), kFileBuffer);
    EXPECT_EQ(readWord(kWords + 4), 0u);
    EXPECT_EQ(readWord(kWords + 16), kFileBuffer);
    EXPECT_EQ(atrac(kGetBufferInfoForResetting, {id, 0, kInvalid}), 0x800200d3u);
}

TEST_F(AtracTest, IdsAndArgumentErrors) {
    const std::vector<u8> file = at3File(plainFile());
    for (u32 i = 0; i < 6; ++i) ASSERT_EQ(load(file), i);
    EXPECT_EQ(load(file), 0x80630003u);
    EXPECT_EQ(atrac(kReleaseId, {2}), 0u);
    EXPECT_EQ(atrac(kGetChannel, {2, kWords}), 0x80630005u);
    EXPECT_EQ(atrac(kReleaseId, {2}), 0x80630005u);
    EXPECT_EQ(atrac(kGetChannel, {6, kWords}), 0x80630005u);
    EXPECT_EQ(load(file), 2u);

    EXPECT_EQ(atrac(kDecodeData, {0, kPcm + 1, kWords, kWords, kWords}), 0x80630014u);
    EXPECT_EQ(atrac(kDecodeData, {0, kInvalid, kWords, kWords, kWords}), 0x80630011u);
    EXPECT_EQ(atrac(kDecodeData, {0, 0x0A000000 - 4096, kWords, kWords, kWords}), 0x80630011u);
    EXPECT_EQ(atrac(kGetRemainFrame, {0, kInvalid}), 0x800200d3u);
    EXPECT_EQ(atrac(kGetRemainFrame, {0, 0}), 0x800200d3u);
    EXPECT_EQ(atrac(kSetLoopNum, {0, 3}), 0x80630021u);
    // Outputs at unusable addresses are skipped.
    EXPECT_EQ(atrac(kGetSoundSample, {0, 0, kInvalid, 0}), 0u);
    EXPECT_EQ(atrac(kDecodeData, {0, kPcm, 0, kInvalid, 0}), 0u);

    for (u32 i = 0; i < 6; ++i) atrac(kReleaseId, {i});
    // A failed set-data leaves the id free.
    EXPECT_EQ(atrac(kSetDataAndGetId, {kInvalid, 1000}), 0x800200d3u);
    std::vector<u8> damaged = file;
    damaged[0] = 'X';
    EXPECT_EQ(load(damaged), 0x80630006u);
    EXPECT_EQ(kt2rt::media::atracContextForTesting(0), nullptr);
    // A size that runs past guest memory reads the header only up to its end.
    const u32 nearEnd = 0x0A000000 - 64;
    std::memcpy(kt2rt::guestPointer(nearEnd), file.data(), 64);
    EXPECT_EQ(atrac(kSetDataAndGetId, {nearEnd, 0x100000}), 0x80630011u);
}

TEST_F(AtracTest, SetDataChecksTheFrameLayout) {
    At3Layout past = loopFile(2048, 8 * 2048);
    EXPECT_EQ(load(at3File(past)), 0x80630008u); // loop end after the end sample
    At3Layout longer = plainFile();
    longer.factSamples = 8 * 2048; // its last sample's frame lies past the data
    EXPECT_EQ(load(at3File(longer)), 0x80630008u);
    At3Layout big = plainFile();
    big.frameBytes = 4000;
    big.frames = 1;
    big.factSamples = 100;
    EXPECT_EQ(load(at3File(big), 3000), 0x80630008u); // a frame larger than the buffer
}

TEST_F(AtracTest, FramesPastGuestMemoryAreRefused) {
    // The header fits below the end of RAM, the first frame does not: set-data refuses the file
    // without reading the frame, and the id stays free.
    const std::vector<u8> file = at3File(plainFile());
    const u32 at = 0x0A000000 - 96 - 100;
    std::memcpy(kt2rt::guestPointer(at), file.data(), 196);
    EXPECT_EQ(atrac(kSetDataAndGetId, {at, static_cast<u32>(file.size())}), 0x80630002u);
    EXPECT_EQ(kt2rt::media::atracContextForTesting(0), nullptr);
    EXPECT_EQ(load(at3File(plainFile())), 0u);
}

// A sample offset far into the data: the frames before it are stepped over, and only the two
// before the first output frame reach the decoder.
TEST_F(AtracTest, AFarSampleOffsetDecodesOnlyTheFramesBeforeOutput) {
    At3Layout l = plainFile();
    l.frames = 1002;
    l.sampleOffset = 1000 * 2048 - 368; // the first sample opens frame 1000
    l.factSamples = 100;
    const u32 id = load(at3File(l));
    ASSERT_EQ(id, 0u);
    EXPECT_EQ(context(id).framesToSkip, 0);
    EXPECT_EQ(context(id).framesDecoded, 2u);
    EXPECT_EQ(context(id).readPos, context(id).dataStart + 1000 * 280);
    const Decoded d = decode(id);
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.tag, 1000);
    EXPECT_EQ(d.first, 0);
    EXPECT_EQ(d.samples, 100);
}

TEST_F(AtracTest, Atrac3PlaysSilenceWithNormalAccounting) {
    kt2rt::media::registerNativeAtracDecoder();
    At3Layout l;
    l.atrac3 = true;
    l.frameBytes = 384;
    const u32 id = load(at3File(l));
    ASSERT_EQ(id, 0u);
    EXPECT_STREQ(context(id).decoder->name(), "silence");
    EXPECT_EQ(atrac(kGetBitrate, {id, kWords}), 0u);
    EXPECT_EQ(word(0), 132);
    std::memset(kt2rt::guestPointer(kPcm), 0x55, 4096);
    Decoded d = decode(id);
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.samples, 1024 - 69);
    const u8* pcm = kt2rt::guestPointer(kPcm);
    EXPECT_EQ(std::vector<u8>(pcm, pcm + 955 * 4), std::vector<u8>(955 * 4, 0));
    EXPECT_EQ(pcm[955 * 4], 0x55);
    s32 total = d.samples;
    while ((d = decode(id)).result == 0) total += d.samples;
    EXPECT_EQ(d.result, 0x80630024u);
    EXPECT_EQ(total, 8 * 1024 - 1 - 1093 + 1);
}

TEST_F(AtracTest, DecodingLetsOtherThreadsRun) {
    kt2rt::kernel::setVirtualTimeForTesting(true);
    const u32 id = load(at3File(plainFile()));
    spawn("audio", 0x20, [&](PspContext*) {
        decode(id);
        events.push_back("decoded");
        kt2rt::kernel::requestExit(0);
    });
    spawn("other", 0x30, [&](PspContext*) { events.push_back("other ran"); });
    run();
    kt2rt::kernel::setVirtualTimeForTesting(false);
    EXPECT_EQ(events, (std::vector<std::string>{"other ran", "decoded"}));
}

} // namespace
} // namespace kt2test

namespace kt2test {
namespace {

// Extreme header values run through set-data and decoding without overflow or a read outside
// the buffer (the sanitizer build checks both); what they play does not matter.
TEST_F(AtracTest, HostileHeaderValuesStayInBounds) {
    struct Case {
        const char* name;
        std::function<void(At3Layout&)> change;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"negative offset", [](At3Layout& l) { l.sampleOffset = -100000; }},
        {"largest offset", [](At3Layout& l) { l.sampleOffset = 0x7FFFFFFF; }},
        {"huge fact", [](At3Layout& l) { l.factSamples = 0xFFFFFFFF; }},
        {"negative loop", [](At3Layout& l) { l.loop = true, l.loopStart = -0x7FFFFFFF, l.loopEnd = -5; }},
        {"loop to the end", [](At3Layout& l) { l.loop = true, l.loopStart = -368, l.loopEnd = 6000; }},
        {"long fact below zero", [](At3Layout& l) { l.factSize = 12, l.sampleOffset = 1; }},
        {"long fact at the lowest offset", [](At3Layout& l) { l.factSize = 12, l.sampleOffset = INT32_MIN; }},
        {"long fact loop at the lowest", [](At3Layout& l) {
             l.factSize = 12, l.loop = true, l.loopStart = INT32_MIN, l.loopEnd = INT32_MIN + 1;
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        At3Layout l;
        c.change(l);
        for (const u32 size : {0u, 96u + 3 * 280 + 100}) {
            const std::vector<u8> file = at3File(l);
            const u32 id = load(file, size);
            if (id >= 6) continue;
            atrac(kSetLoopNum, {id, static_cast<u32>(-1)});
            for (int i = 0; i < 12; ++i) {
                decode(id);
                atrac(kAddStreamData, {id, 0x7FFFFFFF});
                atrac(kGetStreamDataInfo, {id, kWords, kWords + 4, kWords + 8});
                atrac(kGetRemainFrame, {id, kWords});
                atrac(kGetNextSample, {id, kWords});
            }
            atrac(kGetSoundSample, {id, kWords, kWords + 4, kWords + 8});
            atrac(kGetBufferInfoForResetting, {id, 0x7FFFFFFF, kWords});
            atrac(kResetPlayPosition, {id, static_cast<u32>(-1), 0xFFFFFFFF});
            decode(id);
            EXPECT_EQ(atrac(kReleaseId, {id}), 0u) << c.name;
        }
    }
}

} // namespace
} // namespace kt2test
