/*
 * Feeds hand-built program stream packs into PsDemuxer and compares the access units that come
 * out, byte for byte and stamp for stamp. Packets made by the support writer are wrapped into
 * packs, pushed in with feedPack, and drained through nextAvcAu and nextAtracAu until these return
 * false. A video unit closes only when something after it starts another or the stream has ended,
 * so several tests append a lone delimiter or an end code. The later tests damage packs, feed
 * noise or leave units untaken, and check what the demuxer rejects, keeps and drops.
 */
#include <gtest/gtest.h>

#include "runtime/media/program_stream.h"
#include "support/psmf_writer.h"

namespace {

using kt2rt::media::EsAccessUnit;
using kt2rt::media::PsDemuxer;
using namespace kt3test;

// gtest's ASSERT macros need a function returning void, and a failure here leaves only this
// helper: the calling test carries on with the packs fed so far.
void feedAll(PsDemuxer& demux, const std::vector<Bytes>& packs) {
    for (const Bytes& pack : packs) ASSERT_TRUE(demux.feedPack(pack.data(), pack.size()));
}

// A false return means no complete unit is available now, not that the stream is over, so a test
// may feed more packs and call this again. The one au is reused for each call and copied into the
// vector.
std::vector<EsAccessUnit> videoUnits(PsDemuxer& demux) {
    std::vector<EsAccessUnit> units;
    EsAccessUnit au;
    while (demux.nextAvcAu(au)) units.push_back(au);
    return units;
}

std::vector<EsAccessUnit> audioUnits(PsDemuxer& demux) {
    std::vector<EsAccessUnit> units;
    EsAccessUnit au;
    while (demux.nextAtracAu(au)) units.push_back(au);
    return units;
}

// Access unit delimiter, parameter sets and an IDR slice; then a delimiter and a P slice.
Bytes firstFrame() { return concat({makeNal(9), makeNal(7), makeNal(8), makeNal(5, true, 3000)}); }
Bytes secondFrame() { return concat({makeNal(9), makeNal(1, true, 500)}); }

TEST(ProgramStream, CutsVideoUnitsSplitAcrossPacksWithTheirTimestamps) {
    const Bytes one = firstFrame(), two = secondFrame();
    // The 3000-byte slice plus three small NAL units cannot fit in two 1500-byte pieces, so the
    // first frame has to be joined from several packets. The second frame's pts lies two frame
    // steps later: stepping by 3003 from 93003 would give 96006, so only reading the packet's own
    // stamp yields 99009.
    std::vector<Bytes> packets = splitPes(0xE0, one, 1500, 93003, 90000);
    for (Bytes& p : splitPes(0xE0, two, 1500, 99009, 96006)) packets.push_back(p);
    PsDemuxer demux;
    const std::vector<Bytes> packs = makePacks(packets);
    ASSERT_GE(packs.size(), 3u);
    feedAll(demux, packs);
    EXPECT_EQ(demux.packsFed, packs.size());

    // The second frame has no successor yet: it is cut only once the stream has ended.
    std::vector<EsAccessUnit> units = videoUnits(demux);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].data, one);
    EXPECT_EQ(units[0].size, s32(one.size()));
    EXPECT_EQ(units[0].pts, 93003);
    EXPECT_EQ(units[0].dts, 90000);

    // These packs were built without the program end code, so the flag is set by hand to release
    // the last unit.
    demux.ended = true;
    units = videoUnits(demux);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].data, two);
    EXPECT_EQ(units[0].pts, 99009);
    EXPECT_EQ(units[0].dts, 96006);
    EXPECT_TRUE(videoUnits(demux).empty());
    EXPECT_TRUE(demux.video.empty()); // everything handed out has been dropped
}

TEST(ProgramStream, UnitsWithoutTheirOwnStampFollowThePreviousOne) {
    // Three frames in one packet with one pts, the third ended by a slice with first macroblock 0.
    const Bytes frames = concat({makeNal(9), makeNal(5), makeNal(9), makeNal(1), makeNal(1, false),
                                 makeNal(1), makeNal(9)});
    PsDemuxer demux;
    feedAll(demux, makePacks({makePes(0xE0, frames, 180000)}, true));
    EXPECT_TRUE(demux.ended); // the program end code
    const std::vector<EsAccessUnit> units = videoUnits(demux);
    ASSERT_EQ(units.size(), 4u);
    // Only the first unit has the packet's stamp; each later one adds 3003 ticks of the 90 kHz
    // clock, one frame at 29.97 Hz: 180000, 183003, 186006, 189009. With no dts in the packet, dts
    // equals pts.
    const s64 expected[] = {180000, 183003, 186006, 189009};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(units[i].pts, expected[i]);
        EXPECT_EQ(units[i].dts, expected[i]);
    }
    EXPECT_EQ(units[1].data, concat({makeNal(9), makeNal(1), makeNal(1, false)})); // a later slice
    EXPECT_EQ(units[2].data, makeNal(1));
    EXPECT_EQ(units[3].data, makeNal(9)); // the rest of the stream
}

TEST(ProgramStream, FourByteStartCodesFindTheirPayloadsStamp) {
    // The extra zero puts the three-byte start code one byte into the payload, while the packet's
    // stamp belongs to its first byte. If the second stamp were missed, that unit would get 3000 +
    // 3003 = 6003 instead of 9000.
    auto longCode = [](const Bytes& nal) { return concat({{0}, nal}); };
    PsDemuxer demux;
    feedAll(demux, makePacks({makePes(0xE0, longCode(concat({makeNal(9), makeNal(5)})), 3000),
                              makePes(0xE0, longCode(concat({makeNal(9), makeNal(1)})), 9000)},
                             true));
    const std::vector<EsAccessUnit> units = videoUnits(demux);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].pts, 3000);
    EXPECT_EQ(units[1].pts, 9000);
    // A stream without any stamp has none to carry forward.
    PsDemuxer bare;
    feedAll(
        bare,
        makePacks({makePes(0xE0, concat({makeNal(9), makeNal(5), makeNal(9), makeNal(1)}))}, true));
    // With nothing to count from, pts stays at -1, the mark for no stamp, instead of advancing by
    // frame steps.
    for (const EsAccessUnit& au : videoUnits(bare)) EXPECT_EQ(au.pts, -1);
}

TEST(ProgramStream, CutsAudioUnitsAndDropsOnlyTheLeadOfTheFirstPacket) {
    const Bytes a = makeAtracUnit(0x2F, 1), b = makeAtracUnit(0x2F, 2), c = makeAtracUnit(0x2F, 3);
    const Bytes lead(100, 0x0F); // a partial unit before the stream's first whole one
    // Unit b straddles the two packets; the second packet's offset points at c.
    const Bytes firstData = concat({lead, a, Bytes(b.begin(), b.begin() + 200)});
    // The offset passed with this data is b.size() - 200 = 192, the length of b's tail. Once audio
    // has started the offset must not be used to skip, or those 192 bytes would be lost and b
    // could not be completed.
    const Bytes secondData = concat({Bytes(b.begin() + 200, b.end()), c});
    PsDemuxer demux;
    demux.audioChannel = 1;
    feedAll(demux, makePacks({makeAudioPes(0, 0, Bytes(400, 0x0F), 1000), // another channel
                              makeAudioPes(1, 100, firstData, 9000),
                              makeAudioPes(1, u16(b.size() - 200), secondData)}));
    const std::vector<EsAccessUnit> units = audioUnits(demux);
    ASSERT_EQ(units.size(), 3u);
    // The size counts the whole unit, 47 * 8 + 16 = 392 bytes, while data holds only the 384 bytes
    // after the 8-byte header, which is returned separately in header.
    EXPECT_EQ(units[0].size, 0x2F * 8 + 16);
    EXPECT_EQ(units[0].data, Bytes(a.begin() + 8, a.end()));
    EXPECT_EQ(units[1].data, Bytes(b.begin() + 8, b.end()));
    EXPECT_EQ(units[2].data, Bytes(c.begin() + 8, c.end()));
    EXPECT_EQ(Bytes(units[2].header.begin(), units[2].header.end()),
              Bytes(c.begin(), c.begin() + 8));
    // One stamped unit, then 2048 samples at 44.1 kHz each, fractions carried.
    EXPECT_EQ(units[0].pts, 9000);
    // 2048 samples last 2048 * 90000 / 44100 = 4179.59 ticks. The running sums 13179.59 and
    // 17359.18 are cut to whole ticks only on output; rounding each step down would make the third
    // stamp 17358.
    EXPECT_EQ(units[1].pts, 13179);
    EXPECT_EQ(units[2].pts, 17359);
    EXPECT_EQ(units[2].dts, 17359);

    // The next unit comes whole or not at all.
    const Bytes d = makeAtracUnit(0x2F, 4);
    feedAll(demux, makePacks({makeAudioPes(1, 0, Bytes(d.begin(), d.end() - 1))}));
    EsAccessUnit au;
    EXPECT_FALSE(demux.nextAtracAu(au));
    // The first byte completes d, and the unit behind it follows at once. Neither packet has a
    // stamp, so the count from 9000 goes on: 21538.77 and 25718.37, cut to whole ticks.
    feedAll(demux, makePacks({makeAudioPes(1, 0, concat({{d.back()}, makeAtracUnit(0x2F, 5)}))}));
    const std::vector<EsAccessUnit> more = audioUnits(demux);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].data, Bytes(d.begin() + 8, d.end()));
    EXPECT_EQ(more[0].pts, 21538);
    EXPECT_EQ(more[1].pts, 25718);
}

TEST(ProgramStream, AudioBeforeItsFirstUnitIsIgnored) {
    PsDemuxer demux;
    // The first unit lies beyond the packet: nothing of it is kept, and no unit begins.
    feedAll(demux, makePacks({makeAudioPes(0, 500, makeAtracUnit(2))}));
    EXPECT_TRUE(demux.audio.empty());
    EXPECT_FALSE(demux.firstAudioSeen);
    feedAll(demux, makePacks({makeAudioPes(0, 0, makeAtracUnit(2), 4500)}));
    const std::vector<EsAccessUnit> units = audioUnits(demux);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].pts, 4500);
}

TEST(ProgramStream, ReadsMpeg1PackHeaders) {
    Bytes pack = makePacks({makePes(0xE0, concat({makeNal(9), makeNal(5), makeNal(9)}), 450)})[0];
    // The same pack behind a 12-byte MPEG-1 pack header.
    Bytes mpeg1 = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};
    // Skips the 14-byte MPEG-2 pack header and puts the 12-byte one in its place, so the packets
    // start two bytes earlier. The demuxer has to tell the two forms apart to find them.
    mpeg1.insert(mpeg1.end(), pack.begin() + 14, pack.end() - 2);
    PsDemuxer demux;
    ASSERT_TRUE(demux.feedPack(mpeg1.data(), mpeg1.size()));
    EsAccessUnit au;
    ASSERT_TRUE(demux.nextAvcAu(au));
    EXPECT_EQ(au.pts, 450);
}

TEST(ProgramStream, RejectsOrCutsShortDamagedPacks) {
    const Bytes good =
        makePacks({makePes(0xE0, concat({makeNal(9), makeNal(5), makeNal(9)}), 450)})[0];
    // Overwrites bytes of the good pack at the given offset, then trims or zero-fills it to the
    // wanted length. The offset plus the patch must lie inside the good pack, as the copy runs
    // before the resize.
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes,
                       std::size_t length = 2048) {
        Bytes out = good;
        std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(at));
        out.resize(length);
        return out;
    };
    // Offsets into the packet that follows the pack header: +3 is the stream id, +4 the two length
    // bytes, +6 the first flag byte and +8 the length of the optional header.
    const std::size_t pes = kPackHeaderBytes;
    const struct {
        const char* name;
        Bytes pack;
        bool accepted;
        std::size_t videoBytes; // elementary bytes taken
    } cases[] = {
        {"good", good, true, 3 * 13},
        {"no pack start code", patched(0, {0, 0, 2}), false, 0},
        {"other start code first", patched(3, {0xBB}), false, 0},
        {"13 bytes", good, false, 0},
        {"pack header alone", good, true, 0},
        {"PES head cut short", good, true, 0},
        {"PES longer than the pack", patched(pes + 4, {0xFF, 0xFF}), true, 2048 - 14 - 6 - 8},
        {"PES header length past the data", patched(pes + 8, {0xFF}), true, 0},
        {"MPEG-1 PES header", patched(pes + 6, {0x0F}), true, 0},
        {"stuffing past the end", patched(13, {0xFF}, 20), true, 0},
        {"other video stream", patched(pes + 3, {0xE1}), true, 0},
    };
    // Holds the bytes to feed for each row of cases, in the same order, so a new row needs an
    // entry here too. 13 is one byte short of a pack header, and 14 + 5 one short of the packet's
    // first six bytes. In the 20-byte row the header asks for 7 stuffing bytes, which would end at
    // 21.
    const std::size_t lengths[] = {2048, 2048, 2048, 13, 14, 14 + 5, 2048, 2048, 2048, 20, 2048};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const Bytes bytes(c.pack.begin(),
                          c.pack.begin() + std::ptrdiff_t(std::min(lengths[i], c.pack.size())));
        PsDemuxer demux;
        EXPECT_EQ(demux.feedPack(bytes.data(), bytes.size()), c.accepted);
        EXPECT_EQ(demux.packsFed, c.accepted ? 1u : 0u);
        EXPECT_EQ(demux.video.size(), c.videoBytes);
        EXPECT_FALSE(demux.ended);
    }
}

TEST(ProgramStream, GarbageWithoutStartCodesIsNotKeptForever) {
    PsDemuxer demux;
    // The value 0x5A contains no zero bytes, so no start code can form, even across packets. A
    // thousand rounds bring 1,500,000 bytes to each stream, more than both limits below, so a
    // buffer that merely grew would fail.
    const Bytes noise(1500, 0x5A);
    for (int i = 0; i < 1000; ++i) {
        feedAll(demux, makePacks({makePes(0xE0, noise), makeAudioPes(0, 0, noise)}));
        EsAccessUnit au;
        EXPECT_FALSE(demux.nextAvcAu(au));
        EXPECT_FALSE(demux.nextAtracAu(au));
    }
    EXPECT_LE(demux.video.size(), 0x100000u + 2 * 1500);
    EXPECT_LE(demux.audio.size(), 0x40000u + 2 * 1500);
}

// Thousands of packs of a stream nobody takes, or of a video unit that never closes: what the
// demultiplexer holds stays within its bound (plus consumed bytes awaiting compaction and one
// pack), and once good units follow they come out whole with their own stamps.
TEST(ProgramStream, AStreamNobodyTakesOrAUnitThatNeverClosesStaysBounded) {
    using kt2rt::media::kPsAudioHoldBytes;
    using kt2rt::media::kPsVideoHoldBytes;
    const int rounds = 3000; // several times each bound
    // The length changes with i % 7, so neighbouring frames differ and a lost or swapped one shows
    // up in the comparison.
    auto frame = [](int i) { return concat({makeNal(9), makeNal(1, true, 1500 + size_t(i % 7))}); };
    auto audioRound = [](int i) {
        Bytes units;
        for (int k = 0; k < 4; ++k) units = concat({units, makeAtracUnit(0x2F, u8(4 * i + k))});
        return units;
    };
    auto stamp = [](int i) { return 90000 + 3003LL * i; };
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything; frame,
        // audio and stamp are passed in instead.
        std::vector<Bytes> (*round)(int i, Bytes frame, Bytes audio, long long pts);
        bool takeVideo;
        bool takeAudio;
        // Expected videoUnitsDropped. It counts units given up because they never close: the row
        // where video is never taken still expects 0. It is 1 in the last two rows because what
        // follows the dropped unit does not open another.
        u64 dropped;
    };
    const Case cases[] = {
        {"audio never taken",
         [](int, Bytes v, Bytes a, long long pts) {
             return std::vector<Bytes>{makePes(0xE0, v, pts), makeAudioPes(0, 0, a, pts)};
         },
         true, false, 0},
        {"video never taken",
         [](int, Bytes v, Bytes a, long long pts) {
             return std::vector<Bytes>{makePes(0xE0, v, pts), makeAudioPes(0, 0, a, pts)};
         },
         false, true, 0},
        {"a unit with no start code after it",
         [](int i, Bytes v, Bytes, long long pts) {
             return std::vector<Bytes>{makePes(0xE0, i == 0 ? v : Bytes(1900, 0x77), pts)};
         },
         true, true, 1},
        {"a unit whose slices never end it",
         [](int i, Bytes v, Bytes, long long pts) {
             return std::vector<Bytes>{makePes(0xE0, i == 0 ? v : makeNal(1, false, 1900), pts)};
         },
         true, true, 1},
    };
    // Every stamped payload here is over 1000 bytes, so the stamps kept follow the bytes kept.
    const std::size_t mostVideo = kPsVideoHoldBytes + 0x100000 + kPackBytes;
    const std::size_t mostAudio = kPsAudioHoldBytes + 0x40000 + kPackBytes;
    const Bytes good = concat({makeNal(9), makeNal(5, true, 900)});
    const Bytes goodAudio = makeAtracUnit(0x2F, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsDemuxer demux;
        std::vector<Bytes> fedFrames;
        EsAccessUnit au;
        for (int i = 0; i < rounds; ++i) {
            fedFrames.push_back(frame(i));
            feedAll(demux, makePacks(c.round(i, frame(i), audioRound(i), stamp(i))));
            if (c.takeVideo) demux.nextAvcAu(au);
            // One call takes at most one unit while a round with audio brings four, so audio piles
            // up even in the row that takes it.
            if (c.takeAudio) demux.nextAtracAu(au);
            ASSERT_LE(demux.video.size(), mostVideo) << i;
            ASSERT_LE(demux.audio.size(), mostAudio) << i;
            ASSERT_LE(demux.videoStamps.size(), mostVideo / 1000) << i;
            ASSERT_LE(demux.audioStamps.size(), mostAudio / 1000) << i;
        }
        EXPECT_EQ(demux.videoUnitsDropped, c.dropped);

        const long long next = stamp(rounds);
        feedAll(demux, makePacks({makePes(0xE0, good, next), makeAudioPes(0, 0, goodAudio, next)}));
        // This delimiter closes the good unit, which would otherwise stay pending.
        feedAll(demux, makePacks({makePes(0xE0, makeNal(9), next + 3003)}));
        std::vector<EsAccessUnit> video = videoUnits(demux);
        ASSERT_FALSE(video.empty());
        EXPECT_EQ(video.back().data, good);
        EXPECT_EQ(video.back().pts, next);
        video.pop_back();
        // Whatever came before is whole: fed frames, the newest ones, in order; a dropped unit
        // never comes out.
        EXPECT_LE(video.size() * 1500, mostVideo);
        if (c.dropped != 0) {
            EXPECT_TRUE(video.empty());
        }
        // Lines the units up with the end of fedFrames. When video is taken every round, only the
        // last frame was still pending, so one unit is left and is compared with index 3000 - 1 +
        // 0 = 2999.
        for (std::size_t k = 0; k < video.size(); ++k)
            EXPECT_EQ(video[k].data, fedFrames[fedFrames.size() - video.size() + k]) << k;

        std::vector<EsAccessUnit> audio = audioUnits(demux);
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(audio.back().data, Bytes(goodAudio.begin() + 8, goodAudio.end()));
        EXPECT_EQ(audio.back().pts, next);
        audio.pop_back();
        EXPECT_LE(audio.size() * 392, mostAudio);
        for (std::size_t k = 0; k < audio.size(); ++k) {
            // The newest units, whole and in order: the last round's four are the last here.
            const u8 fill = u8(4 * (rounds - 1) + 4 - int(audio.size()) + int(k));
            EXPECT_EQ(audio[k].data, Bytes(0x2F * 8 + 8, fill)) << k;
        }
    }
}

TEST(ProgramStream, ResetKeepsTheStreamSelection) {
    PsDemuxer demux;
    // The other tests rely on 0xE0 and channel 0 without setting them, so these values would
    // reveal a reset that restored the defaults.
    demux.videoStreamId = 0xE1;
    demux.audioChannel = 3;
    feedAll(demux, makePacks({makePes(0xE1, secondFrame(), 100)}, true));
    EXPECT_FALSE(demux.video.empty());
    demux.reset();
    EXPECT_EQ(demux.videoStreamId, 0xE1);
    EXPECT_EQ(demux.audioChannel, 3);
    EXPECT_FALSE(demux.ended);
    EXPECT_EQ(demux.packsFed, 0u);
    EXPECT_TRUE(demux.video.empty());
    EXPECT_TRUE(demux.videoStamps.empty());
    EXPECT_EQ(demux.lastVideoPts, -1);
}

} // namespace
