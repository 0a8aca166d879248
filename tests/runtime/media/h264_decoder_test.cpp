/*
 * Encodes synthetic pictures into H.264 units, feeds them to a decoder and compares what it hands
 * back, sample by sample, with the source picture. A unit goes in through decode, endOfStream
 * brings out pictures still held inside, and popFrame empties the queue, so the tests fetch frames
 * after ending the stream. The next unit after an end starts a new stream on the same open
 * decoder. The second half builds NV12 frames by hand and checks the guest pixels that
 * convertNv12ToGuest writes, including what it leaves untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/media/h264_decoder.h"
#include "support/h264_stream_writer.h"

namespace {

using kt2rt::media::H264Decoder;
using kt2rt::media::H264Frame;
using kt3test::makeH264Picture;
using kt3test::YuvPicture;

// A picture whose samples all differ from their neighbours, so a shifted or swapped plane shows.
YuvPicture patterned(int width, int height) {
    // Luma stays within 16..235, U within 20..219 and V within 30..219. The three planes use
    // different steps and offsets: the first luma row begins 16, 23, 30 and the second 29, while
    // the first U is 20 and the first V 30, so exchanged chroma planes cannot compare equal.
    YuvPicture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.y[size_t(y * width + x)] = std::uint8_t(16 + (x * 7 + y * 13) % 220);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            p.u[size_t(y * (width / 2) + x)] = std::uint8_t(20 + (x * 3 + y * 5) % 200);
            p.v[size_t(y * (width / 2) + x)] = std::uint8_t(30 + (x * 11 + y * 2) % 190);
        }
    return p;
}

// The ASSERTs leave this helper alone, not the calling test, so a caller goes on after a mismatch.
// They must come first: the sample comparisons read the frame by the picture's sizes and would run
// past its data if the sizes differed.
void expectPicture(const H264Frame& frame, const YuvPicture& p) {
    ASSERT_EQ(frame.width, p.width);
    ASSERT_EQ(frame.height, p.height);
    ASSERT_EQ(frame.stride, p.width);
    // NV12 holds a full luma plane and then one U, V byte pair for each 2 x 2 block. A 64 x 48
    // picture has 3072 luma bytes and 1536 chroma bytes, 4608 in all, with no padding between
    // rows.
    ASSERT_EQ(frame.data.size(), size_t(p.width * p.height * 3 / 2));
    EXPECT_TRUE(std::equal(p.y.begin(), p.y.end(), frame.data.begin()));
    const u8* uv = frame.data.data() + p.width * p.height;
    // Mismatched pairs are counted and checked once, so a broken chroma plane gives a single
    // failure with its extent rather than one for each sample.
    int wrong = 0;
    for (size_t i = 0; i < p.u.size(); ++i) wrong += uv[2 * i] != p.u[i] || uv[2 * i + 1] != p.v[i];
    EXPECT_EQ(wrong, 0);
}

bool decodeUnit(H264Decoder& decoder, const std::vector<u8>& unit, s64 pts) {
    return decoder.decode(unit.data(), unit.size(), pts);
}

// Every picture fed, then the ones held back.
std::vector<H264Frame> decodeAll(H264Decoder& decoder, const std::vector<std::vector<u8>>& units,
                                 const std::vector<s64>& pts) {
    // Each unit takes the timestamp at its own index, so pts needs at least as many entries as
    // units. EXPECT is used because the ASSERT macros cannot stand in a function that returns a
    // value.
    for (size_t i = 0; i < units.size(); ++i)
        EXPECT_TRUE(decodeUnit(decoder, units[i], pts[i])) << decoder.lastError;
    // The decoder may keep pictures back until it knows no more units follow, so without this the
    // last ones could be lacking from the result. It also leaves the decoder not streaming.
    decoder.endOfStream();
    std::vector<H264Frame> out;
    H264Frame frame;
    while (decoder.popFrame(frame)) out.push_back(frame);
    return out;
}

TEST(H264Decoder, OpensLibavcodec) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open()) << decoder.lastError;
    EXPECT_TRUE(decoder.isOpen());
    EXPECT_TRUE(decoder.streaming);
    EXPECT_EQ(decoder.name, "libavcodec h264");
}

TEST(H264Decoder, PicturesDecodeToTheirSamplesWithTheirTimestamps) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    YuvPicture second = patterned(64, 48);
    // Turning the luma plane around gives a third picture unlike the second: its first sample
    // becomes 188, the former last one, instead of 16. A frame returned twice or out of order
    // therefore fails the comparison.
    std::reverse(second.y.begin(), second.y.end());
    const std::vector<YuvPicture> pictures{YuvPicture(64, 48, 16), patterned(64, 48), second};
    std::vector<std::vector<u8>> units;
    for (size_t i = 0; i < pictures.size(); ++i)
        units.push_back(makeH264Picture(pictures[i], unsigned(i & 1)));
    // The timestamps are 3003 ticks apart, one picture at 29.97 per second on a 90 kHz clock. They
    // must come out unchanged and with the right picture.
    const auto frames = decodeAll(decoder, units, {90000, 93003, 96006});
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expectPicture(frames[i], pictures[i]);
    EXPECT_EQ(frames[0].pts, 90000);
    EXPECT_EQ(frames[1].pts, 93003);
    EXPECT_EQ(frames[2].pts, 96006);
    EXPECT_EQ(decoder.codedWidth, 64);
    EXPECT_EQ(decoder.codedHeight, 48);
    EXPECT_EQ(decoder.displayWidth, 64);
    // The decoder's own stride may be wider than the picture, while the frames it hands out are
    // packed to the picture's width, as expectPicture demands.
    EXPECT_GE(decoder.stride, 64);
}

TEST(H264Decoder, UnitWithoutTimestampGivesPictureWithout) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    // A timestamp of -1 stands for none. It has to come back as -1, since 0 would be a valid time.
    const auto frames = decodeAll(decoder, {makeH264Picture(YuvPicture(32, 32, 100))}, {-1});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].pts, -1);
}

// A 480 x 272 movie coded as 480 x 288 with the bottom 16 rows cropped away, and a picture whose
// coded size is cut on the right and at the bottom.
TEST(H264Decoder, CropsCodedSizeToTheVisibleArea) {
    struct Case {
        int width, height, codedHeight;
    };
    // H.264 codes whole 16 x 16 macroblocks. 272 is already 17 of them, so 288 adds one full row
    // to crop, while 40 x 20 is a multiple of 16 in neither direction.
    for (const Case c : {Case{480, 272, 288}, Case{40, 20, 0}}) {
        H264Decoder decoder;
        ASSERT_TRUE(decoder.open());
        const YuvPicture picture = patterned(c.width, c.height);
        const auto frames = decodeAll(decoder, {makeH264Picture(picture, 0, c.codedHeight)}, {0});
        ASSERT_EQ(frames.size(), 1u);
        expectPicture(frames[0], picture);
        EXPECT_EQ(decoder.displayWidth, c.width);
        EXPECT_EQ(decoder.displayHeight, c.height);
        // The coded height is checked as a lower bound because it may include cropped rows; the
        // display size above must match exactly.
        EXPECT_GE(decoder.codedHeight, c.height);
    }
}

TEST(H264Decoder, FollowsAChangeOfPictureSize) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    const YuvPicture small = patterned(32, 16);
    const YuvPicture large = patterned(80, 48);
    const auto frames =
        decodeAll(decoder, {makeH264Picture(small), makeH264Picture(large, 1)}, {0, 3003});
    ASSERT_EQ(frames.size(), 2u);
    // Both frames are compared after the size has changed, so the first must still carry its own
    // 32 x 16 size and data. The decoder's codedWidth, by contrast, tells of the latest picture.
    expectPicture(frames[0], small);
    expectPicture(frames[1], large);
    EXPECT_EQ(decoder.codedWidth, 80);
}

TEST(H264Decoder, EndOfStreamThenTheNextUnitStartsANewStream) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    ASSERT_EQ(decodeAll(decoder, {makeH264Picture(YuvPicture(32, 32, 50))}, {10}).size(), 1u);
    // decodeAll has ended the stream, which clears streaming but leaves the decoder open. No call
    // to open follows: the next decode has to start the new stream by itself.
    EXPECT_FALSE(decoder.streaming);
    decoder.endOfStream(); // a second end is harmless
    const YuvPicture again = patterned(32, 32);
    const auto frames = decodeAll(decoder, {makeH264Picture(again)}, {20});
    EXPECT_TRUE(decoder.isOpen());
    ASSERT_EQ(frames.size(), 1u);
    expectPicture(frames[0], again);
    // A timestamp of 10 here would mean that something of the first stream had survived its end.
    EXPECT_EQ(frames[0].pts, 20);
}

TEST(H264Decoder, FlushDropsQueuedPicturesAndKeepsDecoding) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    ASSERT_TRUE(decodeUnit(decoder, makeH264Picture(YuvPicture(32, 32, 40)), 1));
    // Ending the stream forces the picture into the queue, so flush has something to drop; the
    // ASSERT below makes sure of it.
    decoder.endOfStream();
    ASSERT_FALSE(decoder.frames.empty());
    decoder.flush();
    EXPECT_TRUE(decoder.frames.empty());
    EXPECT_TRUE(decoder.isOpen());
    const YuvPicture next = patterned(32, 32);
    const auto frames = decodeAll(decoder, {makeH264Picture(next, 1)}, {2});
    // Exactly one picture may come out, the one fed after the flush. Two would mean that the
    // dropped picture had come back.
    ASSERT_EQ(frames.size(), 1u);
    expectPicture(frames[0], next);
}

TEST(H264Decoder, CloseForgetsEverything) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    ASSERT_TRUE(decodeUnit(decoder, makeH264Picture(YuvPicture(32, 32)), 1));
    // The decoder is brought to a state with a decoded picture before it is closed, so the checks
    // for an empty queue and zero sizes test a real reset and not just the initial values.
    decoder.endOfStream();
    decoder.close();
    EXPECT_FALSE(decoder.isOpen());
    EXPECT_FALSE(decoder.streaming);
    EXPECT_TRUE(decoder.frames.empty());
    EXPECT_EQ(decoder.codedWidth, 0);
    EXPECT_EQ(decoder.displayHeight, 0);
    const auto unit = makeH264Picture(YuvPicture(32, 32));
    EXPECT_FALSE(decoder.decode(unit.data(), unit.size(), 0));
    H264Frame frame;
    EXPECT_FALSE(decoder.popFrame(frame));
}

TEST(H264Decoder, EmptyUnitIsRefused) {
    H264Decoder decoder;
    ASSERT_TRUE(decoder.open());
    const u8 byte = 0;
    // Each call breaks one condition alone: a valid pointer with no bytes, then a null pointer
    // with a length of four.
    EXPECT_FALSE(decoder.decode(&byte, 0, 0));
    EXPECT_FALSE(decoder.decode(nullptr, 4, 0));
}

// Damage that the decoder cannot conceal is reported, and the decoder still takes good units.
TEST(H264Decoder, DamagedUnitsFailWithATextAndDecodingGoesOn) {
    const std::vector<u8> good = makeH264Picture(patterned(32, 32));
    std::vector<u8> truncated(good.begin(), good.begin() + long(good.size() / 2));
    // The search starts at 4 to step over the unit's first start code, and stops while the byte
    // after a four-byte start code is still in range. 0x65 is the NAL header of an IDR slice. If
    // several match, the last one is kept.
    std::vector<u8> noHeaders;
    // The slice alone: no parameter set to decode it with.
    for (size_t i = 4; i + 4 < good.size(); ++i)
        if (good[i] == 0 && good[i + 1] == 0 && good[i + 2] == 0 && good[i + 3] == 1 &&
            good[i + 4] == 0x65)
            noHeaders.assign(good.begin() + long(i), good.end());
    ASSERT_FALSE(noHeaders.empty());
    std::vector<u8> badSps = good;
    badSps[5] = 0xFF; // profile 255
    std::vector<u8> noise(3000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = u8(i * 37 + (i >> 3));
    // A start code in front makes the decoder take the bytes as a NAL unit. The rest follows a
    // fixed formula, so each run feeds the same noise: byte 4, for one, is 148.
    noise[0] = noise[1] = noise[2] = 0;
    noise[3] = 1;

    struct Case {
        const char* what;
        std::vector<u8> bytes;
    };
    const std::vector<Case> cases{{"slice without parameter sets", noHeaders},
                                  {"bad SPS", badSps},
                                  {"noise", noise},
                                  {"truncated", truncated}};
    // Which of the damaged units fail is left to the decoder, as it may conceal some of the
    // damage. At least one must fail, or the error text would go unchecked.
    int failed = 0;
    for (const Case& c : cases) {
        H264Decoder decoder;
        ASSERT_TRUE(decoder.open());
        const bool ok = decoder.decode(c.bytes.data(), c.bytes.size(), 0);
        if (!ok) {
            ++failed;
            EXPECT_NE(decoder.lastError.find(" failed (hr=0x"), std::string::npos)
                << c.what << ": " << decoder.lastError;
        }
        decoder.endOfStream();
        H264Frame frame;
        // Pictures made from damaged input must still have a size that agrees with their data. The
        // loop also empties the queue, so that the frame popped after the good unit is the good
        // one.
        while (decoder.popFrame(frame))
            EXPECT_EQ(frame.data.size(), size_t(frame.width * frame.height * 3 / 2));
        EXPECT_TRUE(decodeUnit(decoder, good, 5)) << c.what << ": " << decoder.lastError;
        decoder.endOfStream();
        ASSERT_TRUE(decoder.popFrame(frame)) << c.what;
        expectPicture(frame, patterned(32, 32));
    }
    EXPECT_GE(failed, 1);
}

TEST(H264Decoder, MissingDecoderLeavesTheCreationError) {
    H264Decoder::simulateMissingDecoderForTesting(true);
    H264Decoder decoder;
    EXPECT_FALSE(decoder.open());
    // The switch is static and affects every decoder opened later, so it is turned off as soon as
    // open has returned.
    H264Decoder::simulateMissingDecoderForTesting(false);
    EXPECT_FALSE(decoder.isOpen());
    // Searching backwards from position 0 can match at the very start alone, so this checks a
    // prefix and leaves the error number open.
    EXPECT_EQ(decoder.lastError.rfind("creating an H.264 decoder failed (hr=0x", 0), 0u)
        << decoder.lastError;
}

// ---- colour conversion ----

H264Frame flatFrame(int width, int height, u8 y, u8 u, u8 v) {
    H264Frame f;
    f.width = width;
    f.height = height;
    f.stride = width;
    f.data.assign(size_t(width * height), y);
    // One U, V pair is added for four luma samples, so width and height should be even: a 4 x 2
    // frame gets 8 luma bytes and 2 pairs.
    for (int i = 0; i < width * height / 4; ++i) {
        f.data.push_back(u);
        f.data.push_back(v);
    }
    return f;
}

// Formats 0 to 2 have two bytes a pixel and any other value has four, the same split the
// conversion is tested for. The index counts pixels, not bytes.
u32 pixelAt(const std::vector<u8>& buffer, int format, size_t index) {
    if (format < 0 || format > 2) {
        u32 v;
        std::memcpy(&v, buffer.data() + index * 4, 4);
        return v;
    }
    return u32(buffer[index * 2] | buffer[index * 2 + 1] << 8);
}

TEST(ConvertNv12ToGuest, FlatColoursInEveryFormat) {
    struct Case {
        const char* what;
        u8 y, u, v;
        int format;
        u32 pixel;
    };
    // Red fills the low bits, then green, blue and alpha. Green in 5551 is 31 << 5 = 0x03E0, and
    // the opaque alpha bit makes it 0x83E0. 565 has no alpha, so its black is plain 0.
    const Case cases[] = {
        {"black 565", 16, 128, 128, 0, 0x0000},
        {"white 565", 235, 128, 128, 0, 0xFFFF},
        {"black 5551", 16, 128, 128, 1, 0x8000},
        {"white 5551", 235, 128, 128, 1, 0xFFFF},
        {"black 4444", 16, 128, 128, 2, 0xF000},
        {"white 4444", 235, 128, 128, 2, 0xFFFF},
        {"black 8888", 16, 128, 128, 3, 0xFF000000},
        {"white 8888", 235, 128, 128, 3, 0xFFFFFFFF},
        {"unknown format is 8888", 235, 128, 128, 7, 0xFFFFFFFF},
        // Pure red (Y 81, U 90, V 240): R 255, G 0, B 0 (R sits in the low bits).
        {"red 565", 81, 90, 240, 0, 0x001F},
        {"red 5551", 81, 90, 240, 1, 0x801F},
        {"red 4444", 81, 90, 240, 2, 0xF00F},
        {"red 8888", 81, 90, 240, 3, 0xFF0000FF},
        // Pure blue (Y 41, U 240, V 110): B 255.
        {"blue 565", 41, 240, 110, 0, 0xF800},
        {"blue 8888", 41, 240, 110, 3, 0xFFFF0000},
        // Green (Y 145, U 54, V 34): G 255, others 0; 565 keeps six bits of it.
        {"green 565", 145, 54, 34, 0, 0x07E0},
        {"green 5551", 145, 54, 34, 1, 0x83E0},
        {"green 4444", 145, 54, 34, 2, 0xF0F0},
    };
    for (const Case& c : cases) {
        const H264Frame frame = flatFrame(4, 2, c.y, c.u, c.v);
        // Four bytes a pixel is enough for each format. The fill value matches none of the
        // expected pixels, so a pixel that was skipped shows up.
        std::vector<u8> buffer(4 * 2 * 4, 0xAA);
        kt2rt::media::convertNv12ToGuest(frame, buffer.data(), 4, c.format, 0x40000000);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(pixelAt(buffer, c.format, i), c.pixel) << c.what << " pixel " << i;
    }
}

// Chroma is shared by 2 x 2 luma samples: U first, at column j & ~1 of row i / 2.
TEST(ConvertNv12ToGuest, ChromaPairsCoverTwoByTwoPixels) {
    H264Frame frame = flatFrame(4, 4, 128, 128, 128);
    // Chroma starts after the 16 luma bytes, with 4 bytes for each pair of picture rows. Byte 2 is
    // thus the second U of the first chroma row, and byte 5 the first V of the second.
    u8* uv = frame.data.data() + 16;
    uv[2] = 240;     // U of columns 2..3, rows 0..1
    uv[4 + 1] = 240; // V of columns 0..1, rows 2..3
    std::vector<u8> buffer(16 * 4);
    kt2rt::media::convertNv12ToGuest(frame, buffer.data(), 4, 3, 0x40000000);
    auto rgb = [&](int row, int col) {
        return pixelAt(buffer, 3, size_t(row * 4 + col)) & 0xFFFFFF;
    };
    const u32 grey = rgb(0, 0);
    EXPECT_EQ(grey, rgb(1, 1));
    EXPECT_EQ(rgb(0, 2), rgb(1, 3));
    EXPECT_NE(rgb(0, 2), grey);
    EXPECT_EQ(rgb(2, 0), rgb(3, 1));
    EXPECT_NE(rgb(2, 0), grey);
    EXPECT_NE(rgb(2, 0), rgb(0, 2));
    EXPECT_EQ(rgb(2, 2), grey);
}

TEST(ConvertNv12ToGuest, NarrowPictureLeavesTheRestOfEachRowAlone) {
    const H264Frame frame = flatFrame(480, 4, 235, 128, 128);
    for (int format : {0, 3}) {
        const size_t bytes = format == 3 ? 4 : 2;
        // The buffer has one row more than the picture, so writes below it are seen as well as
        // writes to the right of column 479.
        std::vector<u8> buffer(512 * 5 * bytes, 0x5A);
        kt2rt::media::convertNv12ToGuest(frame, buffer.data(), 512, format, 0x40000000);
        for (size_t row = 0; row < 5; ++row)
            for (size_t col = 0; col < 512; ++col) {
                // White is all one bits in both formats, so no byte of a written pixel can equal
                // the fill value 0x5A.
                const bool written = row < 4 && col < 480;
                const u8* px = buffer.data() + (row * 512 + col) * bytes;
                const bool untouched = std::all_of(px, px + bytes, [](u8 b) { return b == 0x5A; });
                ASSERT_EQ(!untouched, written)
                    << "format " << format << " row " << row << " col " << col;
            }
    }
}

TEST(ConvertNv12ToGuest, RowsAndColumnsAreBounded) {
    const H264Frame frame = flatFrame(8, 4, 235, 128, 128);
    // A buffer narrower than the picture gets destStride columns; maxRows limits the rows.
    std::vector<u8> buffer(4 * 4 * 2, 0x11);
    // The picture is 8 x 4, but a stride of 4 and a limit of 2 rows allow just 4 x 2 pixels: the
    // first 8 of the 16 change.
    kt2rt::media::convertNv12ToGuest(frame, buffer.data(), 4, 0, 2);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(pixelAt(buffer, 0, i), i < 8 ? 0xFFFFu : 0x1111u) << i;
    // A picture shorter than its size says writes nothing.
    H264Frame shortFrame = frame;
    // An 8 x 4 picture needs 48 bytes. With 47 the whole picture is refused, not just the pixels
    // that use the last pair.
    shortFrame.data.pop_back();
    std::vector<u8> untouched(8 * 4 * 2, 0x22);
    kt2rt::media::convertNv12ToGuest(shortFrame, untouched.data(), 8, 0, 0x40000000);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](u8 b) { return b == 0x22; }));
}

} // namespace
