// A movie on the whole road: a PSMF movie made here (H.264 from libavcodec's encoder, libx264 in
// Debian's package, packed into MPEG-2 packs behind a PSMF header) is put on a test disc with the
// guest program tests/guest/programs/run_movie, which plays it through the sceMpeg calls into its
// framebuffer; the recompiled game's frame dumps show the movie's picture. Needs a display.
// Not built for Windows: it builds and plays the Linux game with the host's compiler

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/png_codec.h"
#include "launcher/psp_picture.h"
#include "support/child_process.h"
#include "support/psmf_writer.h"
#include "support/temp_dir.h"
#include "support/test_disc.h"

namespace {

namespace fs = std::filesystem;
using kt3test::Bytes;

const fs::path kLauncher = fs::path(KT3_DIST_DIR) / "KT3Launcher";

constexpr int kWidth = 480, kHeight = 272, kPictures = 24;

// The picture: a red left half and a blue right half, with a grey bar that moves down.
void drawPicture(AVFrame* f, int index) {
    for (int y = 0; y < kHeight; ++y) {
        const bool bar = y / 16 == index % (kHeight / 16);
        for (int x = 0; x < kWidth; ++x)
            f->data[0][y * f->linesize[0] + x] = bar ? 128 : (x < kWidth / 2 ? 81 : 41);
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        const bool bar = y / 8 == index % (kHeight / 16);
        for (int x = 0; x < kWidth / 2; ++x) {
            const bool left = x < kWidth / 4;
            f->data[1][y * f->linesize[1] + x] = bar ? 128 : (left ? 90 : 240);
            f->data[2][y * f->linesize[2] + x] = bar ? 128 : (left ? 240 : 110);
        }
    }
}

// The access units of the movie in decoding order, Annex B, baseline profile (no B pictures: the
// decoding order is the showing order).
std::vector<Bytes> encodeMovie(std::string* error) {
    std::vector<Bytes> units;
    av_log_set_level(AV_LOG_ERROR); // the encoder's statistics are no test output
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        *error = "no H.264 encoder in libavcodec";
        return units;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1001, 30000};
    c->framerate = AVRational{30000, 1001};
    c->gop_size = 12;
    c->max_b_frames = 0;
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "crf", "12", 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = c->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    if (avcodec_open2(c, codec, nullptr) < 0 || av_frame_get_buffer(frame, 0) < 0) {
        *error = "the H.264 encoder does not open";
    } else {
        auto drain = [&] {
            while (avcodec_receive_packet(c, packet) == 0) {
                units.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (int i = 0; i < kPictures; ++i) {
            av_frame_make_writable(frame);
            drawPicture(frame, i);
            frame->pts = i;
            if (avcodec_send_frame(c, frame) == 0) drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return units;
}

// The PSMF file: header, then packs of the video's PES packets, each unit stamped 3003 apart.
Bytes psmfFile(const std::vector<Bytes>& units) {
    using namespace kt3test;
    std::vector<Bytes> packets;
    for (size_t i = 0; i < units.size(); ++i) {
        const long long pts = 90000 + 3003 * static_cast<long long>(i);
        for (Bytes& p : splitPes(0xE0, units[i], 2000, pts, pts)) packets.push_back(p);
    }
    const Bytes stream = concat(makePacks(packets, true));
    PsmfHeaderFields h;
    h.dataSize = static_cast<std::uint32_t>(stream.size());
    h.firstPts = 90000;
    h.lastPts = 90000 + 3003 * units.size();
    h.streams = {{0xE0, 0, kWidth / 16, kHeight / 16}};
    return concat({makePsmfHeader(h), stream});
}

std::vector<std::string> gameEnvironment(const fs::path& dumps) {
    std::vector<std::string> env = {"CI=1", "SDL_AUDIO_DRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
                                    "KT2_DUMP_DIR=" + dumps.string(), "KT2_DUMP_EVERY=5"};
#if KT3_ROAD_SANITIZED
    env.push_back("LD_PRELOAD=" KT3_ROAD_ASAN_RUNTIME);
#endif
    return env;
}

TEST(MovieRoad, AGuestProgramPlaysAPsmfMovieThroughSceMpeg) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "the game needs a display (run under xvfb-run)";
    std::string error;
    const std::vector<Bytes> units = encodeMovie(&error);
    ASSERT_EQ(units.size(), static_cast<size_t>(kPictures)) << error;

    kt3test::TempDir dir;
    const std::vector<std::uint8_t> prx = kt3test::readGuestProgram("run_movie.prx");
    ASSERT_FALSE(prx.empty());
    const fs::path disc = dir / "disc.iso";
    kt3test::writeTestDisc(disc, prx, "ULJQ40417", {},
                           {{"PSP_GAME/USRDIR/MOVIE.PMF", psmfFile(units)}});
    const kt3test::ChildResult build = kt3test::runProgram(
        {kLauncher.string(), "--iso", disc.string(), "--out", (dir / "game").string(), "--build"},
        {}, 300000);
    ASSERT_EQ(build.exitCode, 0) << build.standardError;

    const fs::path dumps = dir / "dumps";
    const kt3test::ChildResult game = kt3test::runProgram(
        {(dir / "game" / "KT3Recompiled").string()}, gameEnvironment(dumps), 300000);
    EXPECT_EQ(game.exitCode, 0) << game.standardError;
    // Every picture was decoded and shown.
    EXPECT_NE(game.standardError.find("I STDOUT   movie 24 0x"), std::string::npos)
        << game.standardError;

    // The movie's picture in the dumps: red on the left, blue on the right.
    int showing = 0;
    for (const auto& entry : fs::directory_iterator(dumps)) {
        const std::string png = kt3test::readFileBytes(entry.path());
        kt2l::RgbaImage frame;
        ASSERT_TRUE(kt2l::decodePng(png.data(), png.size(), frame, &error)) << error;
        const kt3test::PspPicture picture(frame);
        int red = 0, blue = 0;
        for (int y = 8; y < 264; y += 16) {
            const std::array<int, 3> l = picture.at(120, y), r = picture.at(360, y);
            red += l[0] > l[1] + 80 && l[0] > l[2] + 80;
            blue += r[2] > r[0] + 80 && r[2] > r[1] + 80;
        }
        // All rows but the moving bar's (and those next to it).
        if (red >= 12 && blue >= 12) ++showing;
    }
    EXPECT_GE(showing, 3);
}

} // namespace
