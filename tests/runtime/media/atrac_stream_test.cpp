#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "atrac_fixture.h"
#include "runtime/media/atrac_context.h"
#include "runtime/media/atrac_riff.h"

namespace kt2test {
namespace {

using kt3test::At3Layout;
using kt3test::at3File;
namespace media = kt2rt::media;

u32 dataOffset(const std::vector<u8>& file) {
    media::AtracRiffHeader h;
    EXPECT_EQ(media::parseAtracRiff(file.data(), file.size(), h), 0u);
    return h.dataOffset;
}

// What playing a streamed file through the calls gave.
struct Playback {
    std::vector<s16> tags;    // frame of each call's output
    std::vector<u32> offsets; // file offsets the game was asked for
    std::vector<s32> remain;
    std::vector<u32> finish;
    Decoded last{};
};

class AtracStreamTest : public AtracTest {
protected:
    // The header and three and a bit frames: the ring ends in a partial frame.
    void loadStreamed(const At3Layout& layout) {
        file_ = at3File(layout);
        id_ = load(file_, dataOffset(file_) + 3 * 280 + 100);
        ASSERT_EQ(id_, 0u);
    }

    // Writes what the library asks for, as a game's reader thread does after each decode.
    void feed(Playback& p) {
        ASSERT_EQ(atrac(kGetStreamDataInfo, {id_, kWords + 16, kWords + 20, kWords + 24}), 0u);
        const u32 addr = readWord(kWords + 16), bytes = readWord(kWords + 20),
                  offset = readWord(kWords + 24);
        ASSERT_LE(offset + bytes, file_.size());
        std::memcpy(kt2rt::guestPointer(addr), file_.data() + offset, bytes);
        if (bytes == 0) return;
        p.offsets.push_back(offset);
        ASSERT_EQ(atrac(kAddStreamData, {id_, bytes}), 0u);
    }

    Playback play(int maxCalls = 100) {
        Playback p;
        for (int i = 0; i < maxCalls; ++i) {
            p.last = decode(id_);
            if (p.last.result == media::kAtracErrorNeedData) {
                feed(p);
                continue;
            }
            if (p.last.result != 0) break;
            p.tags.push_back(p.last.tag);
            p.remain.push_back(p.last.remain);
            p.finish.push_back(p.last.finish);
            feed(p);
        }
        return p;
    }

    std::vector<u8> file_;
    u32 id_ = 0;
};

TEST_F(AtracStreamTest, StreamsAFileThroughARingWithAPartialFrameAtItsEnd) {
    loadStreamed(At3Layout{});
    const media::AtracContext& a = context(id_);
    EXPECT_EQ(a.state, media::kAtracStream);
    // Set-data moved the start of frame 3 from the ring's tail to its start.
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(kFileBuffer), file_.data() + 96 + 3 * 280, 100), 0);
    EXPECT_EQ(atrac(kGetRemainFrame, {id_, kWords}), 0u);
    EXPECT_EQ(word(0), 2);

    const Playback p = play();
    EXPECT_EQ(p.tags, (std::vector<s16>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(p.finish.back(), 1u);
    EXPECT_EQ(p.last.result, media::kAtracErrorAtEnd);
    EXPECT_EQ(p.offsets.front(), 96u + 3 * 280 + 100); // the game continues where it stopped
    EXPECT_EQ(p.remain.back(), -2);                    // the rest of the file is in the ring
    ASSERT_EQ(atrac(kGetStreamDataInfo, {id_, kWords, kWords + 4, kWords + 8}), 0u);
    EXPECT_EQ(readWord(kWords), kFileBuffer);
    EXPECT_EQ(word(1), 0);
    EXPECT_EQ(word(2), 0);
}

TEST_F(AtracStreamTest, ALoopAtTheEndBringsItsStartRoundAgain) {
    At3Layout l;
    l.loop = true;
    l.loopStart = 2048;
    l.loopEnd = 8 * 2048 - 1 - 368; // the end sample
    loadStreamed(l);
    EXPECT_EQ(context(id_).state, media::kAtracStreamLoopAtEnd);
    ASSERT_EQ(atrac(kSetLoopNum, {id_, 1}), 0u);

    const Playback p = play();
    EXPECT_EQ(p.tags, (std::vector<s16>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(std::count(p.finish.begin(), p.finish.end(), 1u), 1);
    EXPECT_EQ(p.finish.back(), 1u);
    EXPECT_EQ(p.last.result, media::kAtracErrorAtEnd);
    // Past the loop end the game is sent back to the loop start (frame 0 rebuilds history).
    const u32 dataStart = context(id_).dataStart;
    EXPECT_NE(std::find(p.offsets.begin(), p.offsets.end(), dataStart), p.offsets.end());
    // On the last pass the ring already holds everything that is still to be played.
    EXPECT_NE(std::find(p.remain.begin() + 7, p.remain.end(), -3), p.remain.end());
}

TEST_F(AtracStreamTest, ALoopFollowedByMoreDataStopsAfterItsLastPass) {
    At3Layout l;
    l.loop = true;
    l.loopStart = 2048;
    l.loopEnd = 4095; // in frame 2
    loadStreamed(l);
    EXPECT_EQ(context(id_).state, media::kAtracStreamLoopThenMore);
    EXPECT_EQ(context(id_).streamBytes, 3 * 280 + 1 - 280); // bounded to the loop, less frame 0
    ASSERT_EQ(atrac(kSetLoopNum, {id_, 1}), 0u);
    EXPECT_EQ(atrac(kResetPlayPosition, {id_, 0, 0}), 0x80630012u);
    EXPECT_EQ(atrac(kGetBufferInfoForResetting, {id_, 0, kWords}), 0x80630012u);

    const Playback p = play();
    EXPECT_EQ(p.tags, (std::vector<s16>{1, 2, 1, 2}));
    EXPECT_EQ(p.finish, (std::vector<u32>{0, 0, 0, 0})); // the loop-end frame plays in full
    EXPECT_EQ(p.last.result, media::kAtracErrorAtEnd);
    EXPECT_EQ(p.last.finish, 1u);
}

TEST_F(AtracStreamTest, ResettingAStreamRefillsTheRingFromTheSeekOffset) {
    loadStreamed(At3Layout{});
    // Sample 3828 lies 100 samples into frame 3, within the delay: three frames are needed.
    ASSERT_EQ(atrac(kGetBufferInfoForResetting, {id_, 3828, kWords}), 0u);
    EXPECT_EQ(readWord(kWords), kFileBuffer);
    EXPECT_EQ(word(1), 3 * 280);  // whole frames of the buffer
    EXPECT_EQ(word(2), 3 * 280);  // at least three frames
    EXPECT_EQ(word(3), 96 + 280); // from frame 1
    EXPECT_EQ(readWord(kWords + 16), kFileBuffer);

    std::memcpy(kt2rt::guestPointer(kFileBuffer), file_.data() + 96 + 280, 3 * 280);
    ASSERT_EQ(atrac(kResetPlayPosition, {id_, 3828, 3 * 280}), 0u);
    const media::AtracContext& a = context(id_);
    EXPECT_EQ(a.ringReadOff, 0u);
    EXPECT_EQ(a.streamBytes, 3 * 280);

    const Playback p = play();
    ASSERT_FALSE(p.tags.empty());
    EXPECT_EQ(p.tags, (std::vector<s16>{3, 4, 5, 6, 7}));
    EXPECT_EQ(p.last.result, media::kAtracErrorAtEnd);
}

TEST_F(AtracTest, AFileStillLoadingBecomesWholeWhenItsLastBytesArrive) {
    const std::vector<u8> file = at3File(At3Layout{});
    std::memcpy(kt2rt::guestPointer(kFileBuffer), file.data(), file.size());
    media::AtracContext a;
    ASSERT_EQ(media::atracSetData(a, kFileBuffer, 96 + 600, 4096), 0u);
    EXPECT_EQ(a.state, media::kAtracLoading);
    EXPECT_EQ(media::atracRemainingFrames(a), 1);
    const media::AtracStreamInfo info = media::atracStreamDataInfo(a);
    EXPECT_EQ(info.writeAddr, kFileBuffer + 696);
    EXPECT_EQ(info.writableBytes, file.size() - 696);
    EXPECT_EQ(info.fileOffset, 696u);

    s32 samples = 0;
    u32 finish = 7;
    EXPECT_EQ(media::atracDecodeFrame(a, nullptr, samples, finish), 0u);
    EXPECT_EQ(media::atracDecodeFrame(a, nullptr, samples, finish), media::kAtracErrorNeedData);
    EXPECT_EQ(finish, 0u);

    EXPECT_EQ(media::atracAddStreamData(a, info.writableBytes + 1), media::kAtracErrorAddPastEnd);
    EXPECT_EQ(media::atracAddStreamData(a, info.writableBytes), 0u);
    EXPECT_EQ(a.state, media::kAtracAllLoaded);
    EXPECT_EQ(media::atracRemainingFrames(a), -1);
    EXPECT_EQ(media::atracAddStreamData(a, 1), media::kAtracErrorAllLoaded);
    EXPECT_EQ(media::atracDecodeFrame(a, nullptr, samples, finish), 0u);
}

} // namespace
} // namespace kt2test
