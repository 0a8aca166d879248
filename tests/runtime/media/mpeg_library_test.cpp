/*
 * Drives the sceMpeg calls in the order a game uses them and checks results, guest memory and the
 * library's own context after each step. Data runs from a generated movie through the read
 * callback into the guest ringbuffer; a fetch pulls packets from there, assembles one access unit
 * and leaves it pending, and a decode consumes it into a picture or PCM. The mpeg word holds the
 * handle, which leads to the context, and the ring record lives in guest memory where the tests
 * change it as a game could. Pictures come out black unless a test turns the H.264 decoder back
 * on, because the fixture switches it off.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "mpeg_fixture.h"
#include "runtime/core/log.h"
#include "support/h264_stream_writer.h"

namespace kt2test {
namespace {

using kt2rt::media::MpegContext;

// A "kB" line of /proc/self/status (VmRSS, VmHWM), or -1 where the system has none.
long long processStatusKb(const std::string& field) {
    // If the file cannot be opened, the first getline fails and the result is -1. The colon is
    // part of the match, so a longer field name with the same beginning is passed over. stoll
    // skips the blanks before the number and stops at the unit after it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

TEST_F(MpegTest, CreateWritesTheWorkAreaAndDeleteEndsTheHandle) {
    EXPECT_EQ(mpeg(kQueryMemSize, {0}), 0x10000u);
    ASSERT_EQ(mpeg(kRingConstruct, {kRing, 4, kRingData, 4 * 2152, 0, 0}), 0u);
    // One byte less than the size kQueryMemSize reports is too small. The mpeg word must still be
    // zero afterwards, so a failed create leaves no handle behind.
    EXPECT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0xFFFF, kRing, 480}), 0x80610022u);
    EXPECT_EQ(readWord(kMpegWord), 0u);
    EXPECT_EQ(mpeg(kCreate, {kNoMemory, kWork, 0x10000, kRing, 480}), 0x80610103u);
    // The work area begins inside RAM but has only 32 bytes left there, so checking its first
    // address would not be enough.
    EXPECT_EQ(mpeg(kCreate, {kMpegWord, kMemoryEnd - 32, 0x10000, kRing, 480}), 0x80610103u);

    ASSERT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0x10000, kRing, 480}), 0u);
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(kWork + 48),
                          "LIBMPEG\0"
                          "001\0",
                          12),
              0);
    // The words after the 12-byte mark are -1, the ring's address and the end of the ring's packet
    // data. For four packets that end is 0x08C00000 + 0x2000 = 0x08C02000.
    EXPECT_EQ(readWord(kWork + 60), 0xFFFFFFFFu);
    EXPECT_EQ(readWord(kWork + 64), kRing);
    EXPECT_EQ(readWord(kWork + 68), kRingData + 4 * 2048);
    EXPECT_EQ(readWord(kMpegWord), kHandle);
    // The link goes both ways: the ring record gets the address of the mpeg word, not the handle
    // stored in it.
    EXPECT_EQ(readWord(kRing + 40), kMpegWord);
    EXPECT_EQ(context().ringbuffer, kRing);
    EXPECT_EQ(context().width, 480);

    EXPECT_EQ(mpeg(kDelete, {kMpegWord}), 0u);
    EXPECT_EQ(kt2rt::media::mpegContextForTesting(kHandle), nullptr);
    // The word may still hold the old number, but no context belongs to it any more, so a second
    // delete is refused.
    EXPECT_EQ(mpeg(kDelete, {kMpegWord}), 0x806101feu);

    // A ring outside guest memory is remembered as none: the movie then never gets data.
    ASSERT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0x10000, kNoMemory, 480}), 0u);
    EXPECT_EQ(readWord(kWork + 68), 0u);
    EXPECT_EQ(context().ringbuffer, 0u);
    EXPECT_EQ(mpeg(kRingDestruct, {kRing}), 0u);
    EXPECT_EQ(mpeg(kMpegFinish), 0u);
}

TEST_F(MpegTest, RingbufferRecordAndSizes) {
    // Each packet takes 2152 bytes, 2048 of data and 104 more, so 100 packets need 215200. The
    // next call offers one byte less.
    EXPECT_EQ(mpeg(kRingQueryMemSize, {100}), 215200u);
    EXPECT_EQ(mpeg(kRingConstruct, {kRing, 100, kRingData, 215199, 0, 0}), 0x80610022u);
    // 0x80000000 is negative as a signed number and must count as too small, not as a huge area.
    EXPECT_EQ(mpeg(kRingConstruct, {kRing, 100, kRingData, 0x80000000u, 0, 0}), 0x80610022u);
    EXPECT_EQ(mpeg(kRingConstruct, {kNoMemory, 100, kRingData, 215200, 0, 0}), 0x800200d3u);
    // The ring record is 12 words, 48 bytes, and only 40 remain before the end of RAM.
    EXPECT_EQ(mpeg(kRingConstruct, {kMemoryEnd - 40, 1, kRingData, 2152, 0, 0}), 0x800200d3u);

    // A stale write index is planted to show that construct clears it.
    writeWord(kRing + 8, 77);
    ASSERT_EQ(mpeg(kRingConstruct, {kRing, 100, kRingData, 215200, 0x08A00000, 0x55}), 0u);
    // By word: capacity, read index, write index, filled count, packet size, data address,
    // callback, its argument, end of data, two zero words and the caller's gp. The word at offset
    // 40 stays zero until a create fills in the mpeg word.
    const u32 expected[12] = {
        100, 0, 0, 0, 2048, kRingData, 0x08A00000, 0x55, kRingData + 100 * 2048, 0, 0, kGameGp};
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(readWord(kRing + 4 * i), expected[i]) << i;

    EXPECT_EQ(mpeg(kRingAvailable, {kRing}), 100u);
    // Free space is capacity less filled count, both read from guest memory at each call: 100 - 30
    // = 70.
    writeWord(kRing + 12, 30);
    EXPECT_EQ(mpeg(kRingAvailable, {kRing}), 70u);
    EXPECT_EQ(mpeg(kRingAvailable, {kNoMemory}), 0x800200d3u);
}

TEST_F(MpegTest, PutFillsFreePacketsThroughTheReadCallbackAndWrapsAtTheEnd) {
    const Movie movie = makeMovie({.frames = fakeFrames(40, 1500)});
    openMovie(movie, 8);
    ASSERT_GE(file.size(), 16 * 2048u);
    // With eight packets and the write index at 6, two places are left before the end of the area.
    // A put of five must therefore split into reads of two and three, because one callback gets
    // one contiguous destination.
    writeWord(kRing + 4, 6); // as if six packets had been read already
    writeWord(kRing + 8, 6);

    EXPECT_EQ(put(5), 5u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].dest, kRingData + 6 * 2048);
    EXPECT_EQ(calls[0].packets, 2u);
    EXPECT_EQ(calls[1].dest, kRingData);
    EXPECT_EQ(calls[1].packets, 3u);
    EXPECT_EQ(calls[0].argument, 0x1234u);
    EXPECT_EQ(calls[0].gp, kGameGp);
    // The callback runs below the game's stack with 16-byte alignment: 0x09FF0008 - 0x100 =
    // 0x09FEFF08, rounded down to 0x09FEFF00.
    EXPECT_EQ(calls[0].sp, (kGameSp - 256) & ~15u);
    // The write index wraps as (6 + 5) mod 8 = 3, while the filled count simply becomes 5.
    EXPECT_EQ(readWord(kRing + 8), 3u);
    EXPECT_EQ(readWord(kRing + 12), 5u);
    // Packets 0 and 1 of the file went to the end of the area, so its start holds the file from
    // packet 2 on.
    EXPECT_EQ(std::memcmp(kt2rt::guestPointer(kRingData), file.data() + 2 * 2048, 3 * 2048), 0);
    EXPECT_EQ(mpeg(kRingAvailable, {kRing}), 3u);

    // Never more than the free packets, and nothing at all when the ring is full.
    EXPECT_EQ(put(100), 3u);
    EXPECT_EQ(put(100), 0u);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(MpegTest, PutStopsAtAShortOrFailedRead) {
    const Movie movie = makeMovie({.frames = fakeFrames(40, 1500)});
    openMovie(movie, 16);
    // A callback that delivers less than it was asked for ends the put. It is not called again for
    // the other seven packets.
    callbackLimit = 3;
    EXPECT_EQ(put(10), 3u);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(readWord(kRing + 12), 3u);

    callbackResult = 0x80010002; // a read error before anything arrived is the result
    EXPECT_EQ(put(10), 0x80010002u);
    EXPECT_EQ(readWord(kRing + 12), 3u);

    // Packets up to the end of the area, then a failure: what arrived stays counted.
    callbackResult = 0;
    callbackLimit = 100;
    // The ring has 16 places, so from index 14 the first read covers two packets and succeeds, and
    // the second, from the start of the area, fails. The put returns 2, the filled count goes from
    // 3 to 5 and the write index wraps to 0.
    writeWord(kRing + 8, 14);
    int call = 0;
    const u32 failing =
        guestFunction([&](PspContext* c) { c->r[2] = ++call == 1 ? c->r[5] : 0x80010005; });
    // Offset 24 of the ring record is the callback address. It is taken from guest memory at each
    // put, so changing the word changes the function called.
    writeWord(kRing + 24, failing);
    EXPECT_EQ(put(10), 2u);
    EXPECT_EQ(readWord(kRing + 12), 5u);
    EXPECT_EQ(readWord(kRing + 8), 0u);

    // A ring without a callback gets no data, and that is a result of zero packets, not an error.
    writeWord(kRing + 24, 0);
    EXPECT_EQ(put(4), 0u);
}

TEST_F(MpegTest, PutRefusesRingsOutsideGuestMemory) {
    const Movie movie = makeMovie({.frames = fakeFrames(4)});
    openMovie(movie, 16);
    EXPECT_EQ(mpeg(kRingPut, {kNoMemory, 4, 4}), 0x80610103u);
    // Four packets take 8192 bytes and only 6144 are left before the end of RAM. The refusal has
    // to come before the callback, since the callback does the writing.
    writeWord(kRing + 20, kMemoryEnd - 3 * 2048); // the callback would write past the end of RAM
    EXPECT_EQ(put(4), 0x80610103u);
    EXPECT_TRUE(calls.empty());
    // A ring with no capacity is refused with another result than one with a bad address.
    writeWord(kRing + 0, 0);
    EXPECT_EQ(put(4), 0x806101feu);
}

TEST_F(MpegTest, StreamOffsetAndSizeReadThePsmfHeader) {
    struct Case {
        const char* name;
        MovieSpec spec;
        u32 offsetResult, offset, sizeResult, size;
    };
    const Movie good = makeMovie({.frames = fakeFrames(2)});
    const u32 dataSize = static_cast<u32>(good.stream.size());
    // The two queries judge the header differently. An unknown version or an offset of 0 fails the
    // offset query alone, with the size still given, while an offset of 0x801, not a multiple of
    // 2048, fails both.
    const std::vector<Case> cases = {
        {"good", {.frames = fakeFrames(2)}, 0, 0x800, 0, dataSize},
        {"version 0016", {.frames = fakeFrames(2), .version = "0016"}, 0x80610002, 0, 0, dataSize},
        {"offset 0x801",
         {.frames = fakeFrames(2), .dataOffset = 0x801},
         0x806101fe,
         0,
         0x806101fe,
         0},
        {"offset 0", {.frames = fakeFrames(2), .dataOffset = 0}, 0x806101fe, 0, 0, dataSize},
    };
    ASSERT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0x10000, kRing, 480}), 0u);
    for (const Case& c : cases) {
        const Movie m = makeMovie(c.spec);
        std::memcpy(kt2rt::guestPointer(kHeaderBuffer), m.header.data(), m.header.size());
        // The output word is preset so that the zero a failed query writes can be told from a word
        // left alone.
        writeWord(kOut, 0xEEEE);
        EXPECT_EQ(mpeg(kQueryStreamOffset, {kMpegWord, kHeaderBuffer, kOut}), c.offsetResult)
            << c.name;
        EXPECT_EQ(readWord(kOut), c.offset) << c.name;
        writeWord(kOut, 0xEEEE);
        EXPECT_EQ(mpeg(kQueryStreamSize, {kHeaderBuffer, kOut}), c.sizeResult) << c.name;
        EXPECT_EQ(readWord(kOut), c.size) << c.name;
    }
    EXPECT_TRUE(context().psmfParsed);
    // The header gives sizes in units of 16 pixels: 30 * 16 = 480 and 17 * 16 = 272.
    EXPECT_EQ(context().frameWidth, 480);
    EXPECT_EQ(context().frameHeight, 272);

    // Overwriting the mark at the start makes the header unrecognizable although the rest of it is
    // still good.
    std::memcpy(kt2rt::guestPointer(kHeaderBuffer), "RIFF", 4);
    EXPECT_EQ(mpeg(kQueryStreamSize, {kHeaderBuffer, kOut}), 0x806101feu);
    EXPECT_EQ(mpeg(kQueryStreamOffset, {kMpegWord, kNoMemory, kOut}), 0x80610103u);
    EXPECT_EQ(mpeg(kQueryStreamOffset, {kMpegWord, kHeaderBuffer, kNoMemory}), 0x80610103u);
    EXPECT_EQ(mpeg(kQueryStreamSize, {kNoMemory, kOut}), 0x80610103u);
    EXPECT_EQ(mpeg(kQueryStreamOffset, {kNoMemory, kHeaderBuffer, kOut}), 0x806101feu);

    // A header at the very end of RAM is read only as far as RAM goes.
    const u32 last = kMemoryEnd - 16;
    std::memcpy(kt2rt::guestPointer(last), good.header.data(), 16);
    EXPECT_EQ(mpeg(kQueryStreamOffset, {kMpegWord, last, kOut}), 0u);
    EXPECT_EQ(readWord(kOut), 0x800u);
}

TEST_F(MpegTest, RegistrationsSelectStreamsAndCountIds) {
    ASSERT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0x10000, kRing, 480}), 0u);
    // A bad mpeg word gives 0 here, the value that also stands for no stream, where other calls
    // return an error.
    EXPECT_EQ(mpeg(kRegistStream, {kNoMemory, 0, 0}), 0u);
    const u32 video = mpeg(kRegistStream, {kMpegWord, 0, 2});
    const u32 audio = mpeg(kRegistStream, {kMpegWord, 1, 0x13});
    // Stream ids are addresses inside the handle, 32 bytes apart from offset 256 on. The unknown
    // type 7 below uses none up, so the PCM stream still gets offset 320.
    EXPECT_EQ(video, kHandle + 256);
    EXPECT_EQ(audio, kHandle + 288);
    // The video channel is added to the base id 0xE0, giving 0xE2. The audio channel argument 0x13
    // comes out as channel 3.
    EXPECT_EQ(context().demux.videoStreamId, 0xE2);
    EXPECT_EQ(context().demux.audioChannel, 3);
    EXPECT_EQ(mpeg(kRegistStream, {kMpegWord, 7, 0}), 0u);            // unknown: nothing registered
    EXPECT_EQ(mpeg(kRegistStream, {kMpegWord, 2, 0}), kHandle + 320); // PCM: registered, no effect
    EXPECT_EQ(context().streams.size(), 3u);

    EXPECT_EQ(mpeg(kUnRegistStream, {kMpegWord, video}), 0u);
    // Unregistering clears the selection of that kind of stream alone, so the audio channel must
    // still be 3.
    EXPECT_EQ(context().demux.videoStreamId, -1);
    EXPECT_EQ(context().demux.audioChannel, 3);
    EXPECT_EQ(mpeg(kGetAvcAu, {kMpegWord, video, kVideoAu, kOut}), 0x806101feu);
    EXPECT_EQ(mpeg(kGetAvcAu, {kMpegWord, audio, kVideoAu, kOut}),
              0x806101feu); // not a video stream
    EXPECT_EQ(mpeg(kUnRegistStream, {kMpegWord, audio}), 0u);
    EXPECT_EQ(context().demux.audioChannel, -1);
    EXPECT_EQ(mpeg(kUnRegistStream, {kNoMemory, audio}), 0x806101feu);
}

TEST_F(MpegTest, EsBuffersAndEmptyAccessUnits) {
    ASSERT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0x10000, kRing, 480}), 0u);
    // There are two buffers, numbered from 1, because 0 is the answer when none is free. Freeing 0
    // is an error, yet freeing the unknown number 9 succeeds without effect. After 1 is freed, the
    // next request gets 1 again.
    EXPECT_EQ(mpeg(kMallocAvcEsBuf, {kMpegWord}), 1u);
    EXPECT_EQ(mpeg(kMallocAvcEsBuf, {kMpegWord}), 2u);
    EXPECT_EQ(mpeg(kMallocAvcEsBuf, {kMpegWord}), 0u);
    EXPECT_EQ(mpeg(kFreeAvcEsBuf, {kMpegWord, 1}), 0u);
    EXPECT_EQ(mpeg(kFreeAvcEsBuf, {kMpegWord, 0}), 0x806101feu);
    EXPECT_EQ(mpeg(kFreeAvcEsBuf, {kMpegWord, 9}), 0u);
    EXPECT_EQ(mpeg(kMallocAvcEsBuf, {kMpegWord}), 1u);

    ASSERT_EQ(mpeg(kInitAu, {kMpegWord, 2, kVideoAu}), 0u);
    // The record is six words: pts and dts with the high word first, the buffer number and the
    // size. A buffer in use makes it a video unit with a zero dts.
    const u32 used[6] = {0, 0, 0, 0, 2, 2048};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(readWord(kVideoAu + 4 * i), used[i]) << i;
    ASSERT_EQ(mpeg(kFreeAvcEsBuf, {kMpegWord, 2}), 0u);
    ASSERT_EQ(mpeg(kInitAu, {kMpegWord, 2, kAudioAu}), 0u);
    // The same number, once freed, is no longer known as a video buffer. The record then gets a
    // dts of -1 and the audio size 2112.
    const u32 unused[6] = {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 2, 2112};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(readWord(kAudioAu + 4 * i), unused[i]) << i;
    // The record takes 24 bytes and only 20 are left.
    EXPECT_EQ(mpeg(kInitAu, {kMpegWord, 1, kMemoryEnd - 20}), 0x80610103u);

    EXPECT_EQ(mpeg(kQueryAtracEsSize, {kMpegWord, kOut, kOut + 4}), 0u);
    EXPECT_EQ(readWord(kOut), 2112u);
    // 8192 bytes hold 2048 samples for two channels at two bytes each.
    EXPECT_EQ(readWord(kOut + 4), 8192u);
    EXPECT_EQ(mpeg(kQueryAtracEsSize, {kMpegWord, kOut, kNoMemory}), 0x80610103u);
}

TEST_F(MpegTest, VideoUnitsCarryTheirTimestampsUntilTheStreamEnds) {
    const std::vector<kt3test::Bytes> frames = fakeFrames(3);
    openMovie(makeMovie({.frames = frames}));
    ASSERT_EQ(videoEs, 1u);
    // Nothing in the ring yet.
    EXPECT_EQ(getVideo(), 0x80618001u);
    // The failed fetch leaves the record as kInitAu made it, with a dts of 0.
    EXPECT_EQ(auDts(kVideoAu), 0);

    EXPECT_GT(put(), 0u);
    for (int i = 0; i < 3; ++i) {
        // The attribute word is cleared before each fetch so that the 1 read below must come from
        // this call. A fetched audio unit, in contrast, sets it to 0.
        writeWord(kOut, 0);
        ASSERT_EQ(getVideo(), 0u) << i;
        EXPECT_EQ(auPts(kVideoAu), 90000 + 3003 * i);
        EXPECT_EQ(auDts(kVideoAu), 86997 + 3003 * i);
        EXPECT_EQ(readWord(kVideoAu + 16), 1u);
        EXPECT_EQ(readWord(kVideoAu + 20), frames[size_t(i)].size());
        EXPECT_EQ(readWord(kOut), 1u);
        // Comparing the bytes shows that the unit was put together again without packet headers
        // and without parts of its neighbours.
        EXPECT_EQ(context().avcAu.data, frames[size_t(i)]);
    }
    // The last unit came once the whole data size was fed; then the end shows once in the log.
    kt2rt::setLogWatchText("video stream end after 3 AUs");
    const u32 hits = kt2rt::logWatchHits();
    EXPECT_EQ(getVideo(), 0x80618001u);
    EXPECT_EQ(getVideo(), 0x80618001u);
    EXPECT_EQ(kt2rt::logWatchHits(), hits + 1);
    // At the end of the stream the record keeps the last unit's pts, 96006, and its size. The dts
    // alone turns to -1.
    EXPECT_EQ(auPts(kVideoAu), 90000 + 3003 * 2);
    EXPECT_EQ(auDts(kVideoAu), -1);
    EXPECT_EQ(readWord(kVideoAu + 20), frames[2].size());
    EXPECT_EQ(context().videoAus, 3);

    // A flush starts over: an empty ring, the same streams, the counts kept.
    EXPECT_EQ(mpeg(kFlushAllStream, {kMpegWord}), 0u);
    EXPECT_EQ(readWord(kRing + 4), 0u);
    EXPECT_EQ(readWord(kRing + 12), 0u);
    EXPECT_EQ(context().demux.videoStreamId, 0xE0);
    EXPECT_EQ(context().videoAus, 3);
    // Flushing empties the ring but cannot rewind the game's file, so the test does that itself.
    // The timestamps start at 90000 again even though the unit count goes on from 3.
    filePos = 0;
    EXPECT_GT(put(), 0u);
    ASSERT_EQ(getVideo(), 0u);
    EXPECT_EQ(auPts(kVideoAu), 90000);
}

// The filled count is the game's word: a fetch pulls at most the packets the ring holds, not the
// same packets again (a count of 0x7FFFFFFF kept one call busy for a minute).
TEST_F(MpegTest, AFetchPullsNoMorePacketsThanTheRingHolds) {
    openMovie(makeMovie({.frames = fakeFrames(1)}), 4);
    // Zeroed packets hold no start code, so the fetch keeps looking until something else stops it.
    std::memset(kt2rt::guestPointer(kRingData), 0, 4 * 2048);
    // The count claims six packets in a ring of four. After four the read index is 4 mod 4 = 0,
    // and the two surplus ones are dropped with the count set to 0.
    writeWord(kRing + 12, 6);
    EXPECT_EQ(getVideo(), 0x80618001u);
    EXPECT_EQ(readWord(kRing + 4), 0u) << "four packets pulled, the read index back at the start";
    EXPECT_EQ(readWord(kRing + 12), 0u);
}

// The ring's words are the game's: a capacity and count of 0x7FFFFFFF over packets that hold no
// unit must not keep one fetch pulling for a minute. It stops at the bound, says no unit is there
// yet, and the next fetch goes on from there.
TEST_F(MpegTest, AFetchPullsAtMostTheBoundFromAHugeRing) {
    using kt2rt::media::kMpegPacketsPerFetch;
    struct Case {
        const char* name;
        bool video;
    };
    for (const Case c : {Case{"video", true}, Case{"audio", false}}) {
        openMovie(makeMovie({.frames = fakeFrames(1)}));
        // All 20 MiB from the ring's data to the end of RAM are cleared, room for 10240 packets,
        // so nothing left from earlier can pass for a unit.
        std::memset(kt2rt::guestPointer(kRingData), 0, kMemoryEnd - kRingData);
        writeWord(kRing + 0, 0x7FFFFFFF);
        writeWord(kRing + 12, 0x7FFFFFFF);
        const u32 au = c.video ? kVideoAu : kAudioAu;
        std::vector<u32> record;
        // The access unit record is saved as it was before the fetch, to show that a fetch without
        // a unit changes none of its six words.
        for (u32 i = 0; i < 6; ++i) record.push_back(readWord(au + 4 * i));
        for (u32 call = 1; call <= 2; ++call) {
            writeWord(kOut, 7);
            EXPECT_EQ(c.video ? getVideo() : getAudio(), 0x80618001u) << c.name << call;
            // The second call must end at twice the bound, which shows that the first one kept its
            // progress in the ring and that packets are not read again.
            EXPECT_EQ(readWord(kRing + 4), call * kMpegPacketsPerFetch) << c.name << call;
            EXPECT_EQ(readWord(kRing + 12), 0x7FFFFFFF - call * kMpegPacketsPerFetch) << c.name;
            EXPECT_EQ(readWord(kOut), 7u) << c.name << " no unit, no attribute";
            for (u32 i = 0; i < 6; ++i)
                EXPECT_EQ(readWord(au + 4 * i), record[i]) << c.name << " au word " << i;
        }
    }
}

// A damaged movie whose second picture never ends (3 MiB without a start code): the game gets
// the pictures around it with their own timestamps, and the log one line, not one per packet.
TEST_F(MpegTest, AUnitThatNeverEndsIsDroppedWithOneWarning) {
    std::vector<kt3test::Bytes> frames = fakeFrames(4);
    // The size is 3 << 20 bytes, far more than the 64 KiB that the ring of 32 packets holds. The
    // unit can thus not be seen whole in the ring and has to pass through many fetches.
    frames[1] = kt3test::concat({kt3test::makeNal(9), kt3test::makeNal(5, true, 3 << 20)});
    openMovie(makeMovie({.frames = frames}));
    kt2rt::setLogWatchText("without an end: dropped");
    const u32 hits = kt2rt::logWatchHits();
    std::vector<kt3test::Bytes> shown;
    std::vector<s64> pts;
    // The limit on calls keeps a fetch that never recovers from hanging the test. Each round
    // refills the ring first, since a fetch that finds no unit may have emptied it.
    for (int call = 0; call < 1000 && shown.size() < 3; ++call) {
        put();
        if (getVideo() != 0) continue;
        shown.push_back(context().avcAu.data);
        pts.push_back(auPts(kVideoAu));
        if (shown.size() == 1) {
            EXPECT_EQ(kt2rt::logWatchHits(), hits) << "a good picture warns of nothing";
        }
    }
    // The picture straight after the damaged one must survive. Its timestamp of 96006 also shows
    // that the dropped unit's time was not handed on to it.
    EXPECT_EQ(shown, (std::vector<kt3test::Bytes>{frames[0], frames[2], frames[3]}));
    EXPECT_EQ(pts, (std::vector<s64>{90000, 90000 + 2 * 3003, 90000 + 3 * 3003}));
    EXPECT_EQ(kt2rt::logWatchHits(), hits + 1);
    EXPECT_EQ(context().demux.videoUnitsDropped, 1u);
}

TEST_F(MpegTest, UnitsWithoutTimestampsAreTimedFromTheFirstPts) {
    struct Case {
        const char* name;
        bool parse;
        u64 firstPts;
        s64 base;
    };
    // Without a parsed header the first pts in the file is unknown to the library, and the count
    // starts at 90000 instead of 180000.
    const Case cases[] = {{"parsed header", true, 180000, 180000},
                          {"no header", false, 180000, 90000}};
    for (const Case& c : cases) {
        openMovie(makeMovie({.frames = fakeFrames(4),
                             .stampVideo = false,
                             .audioUnits = 3,
                             .stampAudio = false,
                             .programEnd = true,
                             .firstPts = c.firstPts}),
                  64, c.parse);
        put();
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(getVideo(), 0u) << c.name << i;
            EXPECT_EQ(auPts(kVideoAu), c.base + 3003 * i) << c.name;
            // The dts is one picture, 3003 ticks, before the pts, as in a stamped stream. The
            // first one therefore lies before the base.
            EXPECT_EQ(auDts(kVideoAu), c.base + 3003 * i - 3003) << c.name;
        }
        for (int i = 0; i < 3; ++i) {
            writeWord(kOut, 7);
            ASSERT_EQ(getAudio(), 0u) << c.name << i;
            // 2048 samples at 44100 Hz last 2048 * 90000 / 44100 = 4179.59 ticks. Multiplying by
            // the index before dividing keeps the rounding from adding up: unit 2 is at 8359, not
            // at twice 4179.
            EXPECT_EQ(auPts(kAudioAu), c.base + i * 184320000ll / 44100) << c.name;
            EXPECT_EQ(auDts(kAudioAu), auPts(kAudioAu)) << c.name;
            EXPECT_EQ(readWord(kOut), 0u);
        }
        EXPECT_EQ(getAudio(), 0x80618001u) << c.name;
        EXPECT_EQ(getVideo(), 0x80618001u) << c.name;
    }
}

TEST_F(MpegTest, AudioUnitsDecodeTo8192BytesOfStereo) {
    openMovie(makeMovie({.frames = fakeFrames(3), .audioUnits = 3}));
    put();
    // Four bytes beyond the output are filled as well, to catch a decode that writes more than
    // 8192 bytes.
    std::memset(kt2rt::guestPointer(kPcm), 0x55, 8192 + 4);
    // Without a fetched unit the output is silence.
    EXPECT_EQ(mpeg(kAtracDecode, {kMpegWord, kAudioAu, kPcm, 1}), 0u);
    EXPECT_EQ(std::vector<u8>(kt2rt::guestPointer(kPcm), kt2rt::guestPointer(kPcm) + 8192),
              std::vector<u8>(8192, 0));

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(getAudio(), 0u) << i;
        EXPECT_EQ(auPts(kAudioAu), 90000 + 4180 * i);
        // The unit is an 8-byte header and a frame of 80 * 8 + 8 = 648 bytes, 656 in all. The
        // decoder is made for the 648 alone.
        EXPECT_EQ(readWord(kAudioAu + 20), 80u * 8 + 16);
        ASSERT_EQ(mpeg(kAtracDecode, {kMpegWord, kAudioAu, kPcm, 0}), 0u);
        const u8* pcm = kt2rt::guestPointer(kPcm);
        // The decoder saw the unit's frame (fill byte i + 1) and wrote all 4096 samples.
        EXPECT_EQ(pcm[1], i + 1);
        EXPECT_EQ(pcm[8190], 0xFF);
        EXPECT_EQ(pcm[8191], i + 1);
        EXPECT_EQ(pcm[8192], 0x55);
    }
    // One decoder for units of one size, made from the unit's header.
    ASSERT_EQ(madeDecoders().size(), 1u);
    // The unit is mono, but the output still fills 8192 bytes, so the decoder has to be asked for
    // two channels.
    EXPECT_EQ(madeDecoders()[0].channels, 1);
    EXPECT_EQ(madeDecoders()[0].frameBytes, 80 * 8 + 8);
    const kt3test::Bytes unit = audioUnit(0);
    EXPECT_EQ(madeDecoders()[0].extraData, kt3test::Bytes(unit.begin(), unit.begin() + 8));
    // One byte is lacking for a full output, and the address is refused although it lies inside
    // RAM.
    EXPECT_EQ(mpeg(kAtracDecode, {kMpegWord, kAudioAu, kMemoryEnd - 8191, 0}), 0x80610103u);
}

TEST_F(MpegTest, WithoutAnH264DecoderPicturesAreBlack) {
    openMovie(makeMovie({.frames = fakeFrames(2)}));
    put();
    u8* frame = kt2rt::guestPointer(kFrame);
    // 273 rows are filled for a picture of 272, so that a write to the row below it can be seen.
    std::memset(frame, 0x77, 512 * 4 * 273);
    // A decode before any fetch has no unit to work on. It reports zero pictures in the output
    // word and fails.
    EXPECT_EQ(decodeVideo(), 0x80628002u);
    EXPECT_EQ(readWord(kOut + 4), 0u);

    ASSERT_EQ(getVideo(), 0u);
    // The record's pts is damaged on purpose. The decode writes it anew from the unit it fetched,
    // so the right value must be back afterwards.
    writeWord(kVideoAu, 0x12345678);
    ASSERT_EQ(decodeVideo(), 0u);
    EXPECT_EQ(readWord(kOut + 4), 1u);
    EXPECT_EQ(auPts(kVideoAu), 90000);
    EXPECT_EQ(readWord(kFrame), 0xFF000000u);
    EXPECT_EQ(readWord(kFrame + (271 * 512 + 479) * 4), 0xFF000000u);
    EXPECT_EQ(readWord(kFrame + 480 * 4), 0x77777777u); // beyond the picture's width
    EXPECT_EQ(readWord(kFrame + 272 * 512 * 4), 0x77777777u);
    EXPECT_EQ(decodeVideo(), 0x80628002u); // one picture per fetched unit

    ASSERT_EQ(mpeg(kAvcDecodeDetail, {kMpegWord, kOut + 8}), 0u);
    // The second word counts the pictures so far and becomes 2 after the next decode. Width and
    // height follow in words 2 and 3.
    const u32 detail[9] = {1, 1, 480, 272, 0, 0, 0, 0, 0};
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(readWord(kOut + 8 + 4 * i), detail[i]) << i;

    // 16-bit 565 into a buffer as wide as the call says.
    writeWord(kOut + 0x50, 0);
    writeWord(kOut + 0x54, 0);
    ASSERT_EQ(mpeg(kAvcDecodeMode, {kMpegWord, kOut + 0x50}), 0u);
    ASSERT_EQ(getVideo(), 0u);
    ASSERT_EQ(decodeVideo(480), 0u);
    // This reads two 16-bit pixels of the last row. The same bytes were 32-bit black from the
    // picture before, so a zero shows that the new format and stride were used.
    EXPECT_EQ(readWord(kFrame + 271 * 480 * 2 + 476 * 2), 0u);
    EXPECT_EQ(mpeg(kAvcDecodeDetail, {kMpegWord, kOut + 8}), 0u);
    EXPECT_EQ(readWord(kOut + 8 + 4), 2u);
    EXPECT_EQ(readWord(kOut + 8 + 32), 1u);
    // The black path holds no pictures back, so stopping has none to deliver.
    EXPECT_EQ(mpeg(kAvcDecodeStop, {kMpegWord, 512, kFramePtr, kOut}), 0u);
    EXPECT_EQ(readWord(kOut), 0u);
}

TEST_F(MpegTest, DecodedPicturesReachTheFrameBuffer) {
    kt2rt::media::H264Decoder::simulateMissingDecoderForTesting(false);
    const std::vector<u8> lumas = {16, 235, 126, 60};
    // Each picture has a luma of its own, so the grey in the frame buffer tells which one was
    // shown.
    std::vector<kt3test::Bytes> frames;
    for (size_t i = 0; i < lumas.size(); ++i)
        frames.push_back(
            kt3test::makeH264Picture(kt3test::YuvPicture(32, 32, lumas[i]), unsigned(i & 1)));
    openMovie(makeMovie({.frames = frames, .width16 = 2, .height16 = 2}));
    put();
    std::memset(kt2rt::guestPointer(kFrame), 0, 64 * 4 * 32);
    // What each luma shows as in format 3 (grey: R = G = B).
    const auto grey = [](u8 y) {
        // The luma range 16..235 is spread over 0..255: 16 gives 128 >> 8 = 0, 60 gives 51, 126
        // gives 128 and 235 gives 255.
        const u32 v = static_cast<u32>(std::clamp((298 * y - 4640) >> 8, 0, 255));
        return 0xFF000000u | v << 16 | v << 8 | v;
    };
    std::vector<u32> shown;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The first pixel is cleared before each decode, so that a picture from the round before
        // cannot be counted again.
        writeWord(kFrame, 0);
        ASSERT_EQ(getVideo(), 0u) << i;
        ASSERT_EQ(decodeVideo(64), 0u) << i;
        // A decode may succeed without a picture when the decoder holds it back. The output word
        // says whether one was written, and the list takes those alone.
        if (readWord(kOut + 4) == 1) {
            shown.push_back(readWord(kFrame));
            EXPECT_EQ(readWord(kFrame + (31 * 64 + 31) * 4), shown.back());
            EXPECT_EQ(readWord(kFrame + 32 * 4), 0u); // columns beyond the picture stay
        }
    }
    writeWord(kFrame, 0);
    // Stopping may bring out a picture that was still held back, and it lands in the same frame
    // buffer.
    ASSERT_EQ(mpeg(kAvcDecodeStop, {kMpegWord, 64, kFramePtr, kOut}), 0u);
    if (readWord(kOut) == 1) shown.push_back(readWord(kFrame));
    ASSERT_FALSE(shown.empty());
    // The pictures must come in the order they were fed. The list may be shorter than the input
    // but must not skip one in between.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], grey(lumas[i])) << i;
    EXPECT_EQ(context().framesDecoded, s32(shown.size()));
    EXPECT_EQ(context().frameWidth, 32);
}

TEST_F(MpegTest, APictureNeverGoesPastTheFrameBuffer) {
    openMovie(makeMovie({.frames = fakeFrames(3)}));
    put();
    kt2rt::setLogWatchText("is not valid guest memory");
    const u32 hits = kt2rt::logWatchHits();
    // 480 x 272 at a stride of 512 would run 2000 bytes past the end of RAM.
    const u32 dest = kMemoryEnd - 512 * 4 * 272 + 2000;
    std::memset(kt2rt::guestPointer(dest), 0x77, kMemoryEnd - dest);
    writeWord(kFramePtr, dest);
    ASSERT_EQ(getVideo(), 0u);
    // The call still succeeds and uses up its unit. The picture is left out as a whole, with one
    // line in the log, and not cut off at the end of RAM.
    EXPECT_EQ(decodeVideo(), 0u);
    EXPECT_EQ(kt2rt::logWatchHits(), hits + 1);
    EXPECT_EQ(readWord(dest), 0x77777777u);

    // A stride the call does not give falls back to the one given at create, then 512.
    context().width = -5;
    writeWord(kFramePtr, kFrame);
    ASSERT_EQ(getVideo(), 0u);
    // This word is the first pixel of row 1 if the stride is 512. It turns black only if the
    // default was really used.
    writeWord(kFrame + 512 * 4, 0x1234);
    EXPECT_EQ(decodeVideo(0xFFFFFFFF), 0u);
    EXPECT_EQ(readWord(kFrame + 512 * 4), 0xFF000000u);
}

TEST_F(MpegTest, DecodingCallsWaitOnGuestTime) {
    kt2rt::kernel::setVirtualTimeForTesting(true);
    openMovie(makeMovie({.frames = fakeFrames(2), .audioUnits = 1}));
    std::vector<u64> waited;
    // The calls run in a guest thread on virtual time, so the clock moves by what they wait and
    // the differences are exact.
    spawn("movie", 0x20, [&](PspContext*) {
        const auto timed = [&](const std::function<u32()>& call, u32 expected) {
            const u64 before = kt2rt::kernel::kernelNowMicros();
            EXPECT_EQ(call(), expected);
            waited.push_back(kt2rt::kernel::kernelNowMicros() - before);
        };
        timed([&] { return getVideo(); }, 0x80618001u);
        put();
        timed([&] { return getVideo(); }, 0u);
        timed([&] { return decodeVideo(); }, 0u);
        timed([&] { return decodeVideo(); }, 0x80628002u);
        timed([&] { return mpeg(kAtracDecode, {kMpegWord, kAudioAu, kPcm, 0}); }, 0u);
        // Without this request the kernel would have no reason to end the run once the thread is
        // done.
        kt2rt::kernel::requestExit(0);
    });
    run();
    // A fetch that finds nothing waits 500 microseconds, a video decode 3000 and an audio decode
    // 1000. A successful fetch and a decode without a unit do not wait. The audio decode waits
    // even though no unit was fetched and it writes silence.
    EXPECT_EQ(waited, (std::vector<u64>{500, 0, 3000, 0, 1000}));
}

TEST_F(MpegTest, CallsCheckTheirHandleAndAddresses) {
    openMovie(makeMovie({.frames = fakeFrames(2)}));
    put();
    ASSERT_EQ(getVideo(), 0u);
    struct Case {
        u32 nid;
        std::vector<u32> args;
        u32 result;
    };
    const u32 end = kMemoryEnd;
    // Addresses near the end of RAM leave less than the structure needs: 20 of 24 bytes for an
    // access unit, 4 of 8 for the mode, 35 of 36 for the detail. The sizes 488 and 270 are not
    // multiples of 16; 0xFFFFFFF0 is one, but is negative as a signed number.
    const std::vector<Case> cases = {
        {kDelete, {kNoMemory}, 0x806101fe},
        {kDelete, {kOut}, 0x806101fe}, // a word that holds no handle
        {kFlushAllStream, {0}, 0x806101fe},
        {kGetAvcAu, {kMpegWord, videoStream, end - 20, kOut}, 0x80610103},
        {kGetAtracAu, {kMpegWord, audioStream, kNoMemory, kOut}, 0x80610103},
        {kAvcDecode, {kMpegWord, end - 8, 512, kFramePtr, kOut}, 0x80610103},
        {kAvcDecode, {kMpegWord, kVideoAu, 512, kNoMemory, kOut}, 0x80610103},
        {kAvcDecode, {kMpegWord, kVideoAu, 512, kFramePtr, end - 2}, 0x80610103},
        {kAvcDecodeMode, {kMpegWord, end - 4}, 0x80610103},
        {kAvcDecodeDetail, {kMpegWord, end - 35}, 0x80610103},
        {kAvcDecodeStop, {kMpegWord, 512, kNoMemory, kOut}, 0x80610103},
        {kDecodeYCbCr, {kMpegWord, kVideoAu, kFrame, kNoMemory}, 0x80610103},
        {kDecodeStopYCbCr, {kMpegWord, kNoMemory, kOut}, 0x80610103},
        {kInitYCbCr, {kMpegWord, 0, 480, 272, kNoMemory}, 0x80610103},
        {kAvcDecodeFlush, {kNoMemory}, 0x806101fe},
        {kQueryYCbCrSize, {kMpegWord, 0, 488, 272, kOut}, 0x806101fe},
        {kQueryYCbCrSize, {kMpegWord, 0, 480, 270, kOut}, 0x806101fe},
        {kQueryYCbCrSize, {kMpegWord, 0, 0xFFFFFFF0, 272, kOut}, 0x806101fe},
    };
    for (const Case& c : cases) {
        // The arguments are a vector here, which the fixture's mpeg call does not take, so they
        // are put into the registers from 4 on by hand. Register 2 holds the result.
        PspContext ctx{};
        int reg = 4;
        for (u32 a : c.args) ctx.r[reg++] = a;
        const kt2rt::HleFunction* row = kt2rt::findHleFunction("sceMpeg", c.nid);
        ASSERT_NE(row, nullptr) << std::hex << c.nid;
        row->handler(&ctx);
        EXPECT_EQ(ctx.r[2], c.result) << row->name;
    }
    // The unit is still pending after all that.
    EXPECT_TRUE(context().avcAuPending);
    writeWord(kOut + 0x50, 0);
    // Format 4 is out of range. The call fails and leaves the format at 3.
    writeWord(kOut + 0x54, 4);
    EXPECT_EQ(mpeg(kAvcDecodeMode, {kMpegWord, kOut + 0x50}), 0x806201feu);
    EXPECT_EQ(context().pixelFormat, 3);
    EXPECT_EQ(mpeg(kQueryYCbCrSize, {kMpegWord, 0, 480, 272, kOut}), 0u);
    // The size is half the height times half the width times 6, plus 128: 136 * 240 * 6 + 128 =
    // 195968.
    EXPECT_EQ(readWord(kOut), 136u * 240 * 6 + 128);
}

TEST_F(MpegTest, YCbCrDecodesAdvancePicturesWithoutPixels) {
    openMovie(makeMovie({.frames = fakeFrames(2)}));
    put();
    EXPECT_EQ(mpeg(kInitYCbCr, {kMpegWord, 1, 480, 272, kFrame}), 0u);
    // A marker in the buffer shows that the decode counts a picture and consumes the unit but
    // writes no pixels there.
    writeWord(kFrame, 0x77);
    EXPECT_EQ(mpeg(kDecodeYCbCr, {kMpegWord, kVideoAu, kFrame, kOut}), 0x80628002u);
    ASSERT_EQ(getVideo(), 0u);
    EXPECT_EQ(mpeg(kDecodeYCbCr, {kMpegWord, kVideoAu, kFrame, kOut}), 0u);
    EXPECT_EQ(readWord(kOut), 1u);
    EXPECT_EQ(readWord(kFrame), 0x77u);
    EXPECT_EQ(context().framesDecoded, 1);
    EXPECT_EQ(mpeg(kDecodeStopYCbCr, {kMpegWord, kFrame, kOut}), 0u);
    EXPECT_EQ(readWord(kOut), 0u);
    EXPECT_EQ(mpeg(kAvcDecodeFlush, {kMpegWord}), 0u);
}

TEST_F(MpegTest, ACreateOverALiveHandlesWorkAreaReplacesIt) {
    // The console's library takes the first 0x10000 bytes of the work area, whatever size the
    // game gives: two handles are separate exactly when those do not overlap.
    struct Case {
        const char* name;
        u32 work;
        u32 size;
        bool replaces;
    };
    // The first handle covers kWork to kWork + 0xFFFF. The cases share one byte with it at either
    // end or just touch it, and the last one gives a larger size that would overlap if it were
    // taken at its word.
    const Case cases[] = {
        {"the same work area", kWork, 0x10000, true},
        {"16 bytes further on", kWork + 16, 0x10000, true},
        {"its last byte", kWork + 0xFFFF, 0x10000, true},
        {"below, reaching its first byte", kWork - 0xFFFF, 0x10000, true},
        {"right after it", kWork + 0x10000, 0x10000, false},
        {"right before it", kWork - 0x10000, 0x10000, false},
        {"right before it, with a larger size", kWork - 0x10000, 0x20000, false},
    };
    // The second handle needs a mpeg word of its own, so that the first word keeps the old handle
    // for the delete at the end.
    constexpr u32 kOtherMpeg = kOut + 0x80;
    kt2rt::setLogWatchText("over the work area of live handle");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without contexts, so the counts of 1 and 2 below belong to it alone.
        kt2rt::media::resetMpegForTesting();
        const u32 hits = kt2rt::logWatchHits();
        ASSERT_EQ(mpeg(kCreate, {kMpegWord, kWork, 0x10000, kRing, 512}), 0u);
        ASSERT_EQ(mpeg(kCreate, {kOtherMpeg, c.work, c.size, kRing, 512}), 0u);
        EXPECT_EQ(readWord(kOtherMpeg), c.work + 48);
        EXPECT_NE(kt2rt::media::mpegContextForTesting(c.work + 48), nullptr);
        EXPECT_EQ(kt2rt::logWatchHits(), hits + (c.replaces ? 1 : 0));
        EXPECT_EQ(kt2rt::media::mpegContextCountForTesting(), c.replaces ? 1u : 2u);
        // The replaced handle is gone as after a delete; a separate one goes on.
        const bool firstLives = !c.replaces || c.work == kWork;
        // With the same work area both creates give the same handle number, so the first word
        // names the new context and its delete succeeds. At any other overlap it names a handle
        // that is gone.
        EXPECT_EQ(mpeg(kDelete, {kMpegWord}), firstLives ? 0u : 0x806101feu);
    }
}

TEST_F(MpegTest, TwoMoviesOnSeparateWorkAreasPlaySideBySide) {
    kt2rt::media::H264Decoder::simulateMissingDecoderForTesting(false);
    constexpr u32 kOtherMpeg = kOut + 0x80;
    constexpr u32 kOtherWork = kWork + 0x10000;
    const Movie movie =
        makeMovie({.frames = {kt3test::makeH264Picture(kt3test::YuvPicture(32, 32, 235))},
                   .width16 = 2,
                   .height16 = 2});
    openMovie(movie, 32, true, kOtherWork);
    // The first handle moves to the other mpeg word; the fixture's word gets the second.
    writeWord(kOtherMpeg, readWord(kMpegWord));
    // The ring is built anew at the same address, so both handles refer to one ring record, now
    // empty. What is fetched next goes to the handle in the fixture's mpeg word.
    openMovie(movie, 32, true, kWork);
    ASSERT_EQ(kt2rt::media::mpegContextCountForTesting(), 2u);
    put();
    ASSERT_EQ(getVideo(), 0u);
    ASSERT_EQ(decodeVideo(64), 0u);
    EXPECT_EQ(context().framesDecoded, 1);
    MpegContext* other = kt2rt::media::mpegContextForTesting(kOtherWork + 48);
    ASSERT_NE(other, nullptr);
    // The other context must not have counted the picture, which shows that decoder state and
    // counts belong to the handle.
    EXPECT_EQ(other->framesDecoded, 0);
    EXPECT_EQ(mpeg(kDelete, {kOtherMpeg}), 0u);
    EXPECT_EQ(mpeg(kDelete, {kMpegWord}), 0u);
}

TEST_F(MpegTest, ReCreatingOverTheLastWorkAreaKeepsOneContextAndItsMemory) {
    // A game that takes each movie's work area afresh from its heap, a little further on each
    // time, and never deletes: every handle is new, each with a decoder of its own.
    kt2rt::media::H264Decoder::simulateMissingDecoderForTesting(false);
    const Movie movie =
        makeMovie({.frames = {kt3test::makeH264Picture(kt3test::YuvPicture(480, 272, 200))}});
    constexpr int kMovies = 1000;
    long long rssAtStart = -1;
    for (int i = 0; i < kMovies; ++i) {
        // Each area starts 16 bytes after the last one, so it overlaps it and replaces its handle.
        // Even the last, 15984 bytes on, ends at 0x08B23E70 and stays below the ring record at
        // 0x08B30000.
        openMovie(movie, 128, true, kWork + 16 * static_cast<u32>(i));
        ASSERT_GT(put(), 0u) << i;
        ASSERT_EQ(getVideo(), 0u) << i;
        ASSERT_EQ(decodeVideo(), 0u) << i;
        // The baseline is taken after one whole movie, so that the cost of loading and first using
        // the decoder does not count as growth.
        if (i == 0) rssAtStart = processStatusKb("VmRSS");
    }
    EXPECT_EQ(kt2rt::media::mpegContextCountForTesting(), 1u);
    // The context that remains must be the newest one, not an old one that was kept in its place.
    EXPECT_NE(kt2rt::media::mpegContextForTesting(kWork + 16 * (kMovies - 1) + 48), nullptr);
    const long long rss = processStatusKb("VmRSS");
    if (rss < 0) return; // no /proc on this system: the count above is the check
    std::printf("VmRSS after the first movie %lld kB, after %d: %lld kB (VmHWM %lld kB)\n",
                rssAtStart, kMovies, rss, processStatusKb("VmHWM"));
    // 1 MB a movie or more (2.7 MB under the sanitizers) when every handle keeps its decoder;
    // with one context the growth is what the allocator keeps of the freed ones (the sanitizer's
    // quarantine holds up to 256 MB).
    EXPECT_LT(rss - rssAtStart, 1024 * 1024) << "kB";
}

} // namespace
} // namespace kt2test
