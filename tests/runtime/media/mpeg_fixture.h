#pragma once
// The sceMpeg rows called by NID on a fresh kernel as a game drives them: a PSMF movie built by
// code is read into a guest ringbuffer by a guest read callback, and access units are fetched and
// decoded from it. Movie audio goes to a stand-in decoder that records what it was made with and
// writes the unit's fill byte and its place in the output, so a test sees which unit arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/core/log.h"
#include "runtime/kernel/kernel_fixture.h"
#include "runtime/kernel/row_call.h"
#include "runtime/media/atrac_decoder.h"
#include "runtime/media/h264_decoder.h"
#include "runtime/media/mpeg_library.h"
#include "support/psmf_writer.h"

namespace kt2test {

inline constexpr u32 kMpegInit = 0x682A619B, kMpegFinish = 0x874624D6, kQueryMemSize = 0xC132E22F;
inline constexpr u32 kRingQueryMemSize = 0xD7A29F46, kRingConstruct = 0x37295ED8;
inline constexpr u32 kRingDestruct = 0x13407F13, kRingAvailable = 0xB5F6DC87, kRingPut = 0xB240A59E;
inline constexpr u32 kCreate = 0xD8C5F121, kDelete = 0x606A4649, kQueryStreamOffset = 0x21FF80E4;
inline constexpr u32 kQueryStreamSize = 0x611E9E11, kRegistStream = 0x42560F23;
inline constexpr u32 kUnRegistStream = 0x591A4AA2, kMallocAvcEsBuf = 0xA780CF7E;
inline constexpr u32 kFreeAvcEsBuf = 0xCEB870B1, kInitAu = 0x167AFD9E,
                     kQueryAtracEsSize = 0xF8DCB679;
inline constexpr u32 kFlushAllStream = 0x707B7629, kGetAvcAu = 0xFE246728, kGetAtracAu = 0xE1CE83A7;
inline constexpr u32 kAvcDecodeMode = 0xA11C7026, kAvcDecode = 0x0E3C2E9D,
                     kAvcDecodeDetail = 0x0F6C18D7;
inline constexpr u32 kAvcDecodeStop = 0x740FCCD1, kAvcDecodeFlush = 0x4571CC64,
                     kAtracDecode = 0x800C44DF;
inline constexpr u32 kQueryYCbCrSize = 0x211A057C, kInitYCbCr = 0x67179B1B,
                     kDecodeYCbCr = 0xF0EB1125;
inline constexpr u32 kDecodeStopYCbCr = 0xF2930C9C;

inline constexpr u32 kMpegWord = 0x08B00000;
inline constexpr u32 kWork = 0x08B10000; // 0x10000 bytes
inline constexpr u32 kHandle = kWork + 48;
inline constexpr u32 kRing = 0x08B30000;
inline constexpr u32 kVideoAu = 0x08B30100;
inline constexpr u32 kAudioAu = 0x08B30200;
inline constexpr u32 kOut = 0x08B30300; // output words of the calls
inline constexpr u32 kHeaderBuffer = 0x08B31000;
inline constexpr u32 kPcm = 0x08B40000;
inline constexpr u32 kRingData = 0x08C00000;
inline constexpr u32 kFrame = 0x09400000;
inline constexpr u32 kFramePtr = kOut + 0x40; // holds kFrame
inline constexpr u32 kGameSp = 0x09FF0008;
inline constexpr u32 kGameGp = 0x08A80000;
inline constexpr u32 kNoMemory = 0x01000000;
inline constexpr u32 kMemoryEnd = 0x08000000 + 0x2000000;

// What the stand-in audio decoders were made with, and how often.
struct MadeDecoder {
    s32 channels;
    s32 frameBytes;
    std::vector<u8> extraData;
};
inline std::vector<MadeDecoder>& madeDecoders() {
    static std::vector<MadeDecoder> made;
    return made;
}

class FillDecoder final : public kt2rt::media::AtracDecoder {
public:
    bool decode(const u8* frame, size_t, s16* out, int outChannels) override {
        for (int i = 0; i < 2048 * outChannels; ++i)
            out[i] = static_cast<s16>(frame[0] << 8 | (i & 0xFF));
        return true;
    }
    void reset() override {}
    const char* name() const override { return "fill"; }
};

// A movie: its 2048-byte PSMF header and the program stream after it.
struct Movie {
    kt3test::Bytes header;
    kt3test::Bytes stream;
};

struct MovieSpec {
    std::vector<kt3test::Bytes> frames; // video access units
    bool stampVideo = true;             // pts 90000 + 3003 n, dts 3003 earlier
    int audioUnits = 0;                 // one per frame at most, fill byte = its index + 1
    bool stampAudio = true;
    bool programEnd = false;
    std::string version = "0015";
    u32 dataOffset = 0x800;
    u64 firstPts = 90000;
    std::uint8_t width16 = 30; // 480 x 272
    std::uint8_t height16 = 17;
};

inline kt3test::Bytes audioUnit(int index) {
    return kt3test::makeAtracUnit(80, std::uint8_t(index + 1));
}

inline Movie makeMovie(const MovieSpec& spec) {
    using namespace kt3test;
    std::vector<Bytes> packets;
    const size_t units = std::max(spec.frames.size(), size_t(spec.audioUnits));
    for (size_t i = 0; i < units; ++i) {
        if (i < spec.frames.size()) {
            const long long pts = spec.stampVideo ? 90000 + 3003 * (long long)i : -1;
            for (Bytes& p :
                 splitPes(0xE0, spec.frames[i], 2000, pts, spec.stampVideo ? pts - 3003 : -1))
                packets.push_back(p);
        }
        if (int(i) < spec.audioUnits)
            packets.push_back(makeAudioPes(0, 0, audioUnit(int(i)),
                                           spec.stampAudio ? 90000 + 4180 * (long long)i : -1));
    }
    Movie m;
    m.stream = concat(makePacks(packets, spec.programEnd));
    PsmfHeaderFields h;
    h.version = spec.version;
    h.dataOffset = spec.dataOffset;
    h.dataSize = static_cast<std::uint32_t>(m.stream.size());
    h.firstPts = spec.firstPts;
    h.lastPts = spec.firstPts + 3003 * spec.frames.size();
    h.streams = {{0xE0, 0, spec.width16, spec.height16}, {0xBD, 0}};
    m.header = makePsmfHeader(h);
    return m;
}

// Stand-in video units for the black path: a delimiter and a slice each.
inline std::vector<kt3test::Bytes> fakeFrames(int n, size_t bytes = 100) {
    std::vector<kt3test::Bytes> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back(
            kt3test::concat({kt3test::makeNal(9), kt3test::makeNal(5, true, bytes + size_t(i))}));
    return frames;
}

class MpegTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        kt2rt::media::resetMpegForTesting();
        madeDecoders().clear();
        kt2rt::media::setAtracDecoderFactory([](const kt2rt::media::AtracCodecParams& p) {
            madeDecoders().push_back({p.channels, p.frameBytes, p.extraData});
            auto d = std::make_unique<FillDecoder>();
            d->frameBytes = p.frameBytes;
            d->channels = p.channels;
            return std::unique_ptr<kt2rt::media::AtracDecoder>(std::move(d));
        });
        kt2rt::media::H264Decoder::simulateMissingDecoderForTesting(true);
        std::memset(kt2rt::guestPointer(kMpegWord), 0, 0x40000);
        writeWord(kFramePtr, kFrame);
    }
    void TearDown() override {
        kt2rt::media::resetMpegForTesting();
        kt2rt::media::H264Decoder::simulateMissingDecoderForTesting(false);
        kt2rt::media::registerNativeAtracDecoder();
        kt2rt::kernel::setVirtualTimeForTesting(false);
        kt2rt::setLogWatchText("");
        KernelTest::TearDown();
    }

    static u32 mpeg(u32 nid, std::initializer_list<u32> args = {}) {
        PspContext c{};
        c.r[28] = kGameGp;
        c.r[29] = kGameSp;
        return callRow(&c, "sceMpeg", nid, args);
    }

    // The guest read callback: copies the next packets of the stream, at most callbackLimit per
    // call, and returns how many.
    u32 readCallback() {
        return guestFunction([this](PspContext* c) {
            calls.push_back({c->r[4], c->r[5], c->r[6], c->r[28], c->r[29]});
            if (callbackResult != 0) {
                c->r[2] = callbackResult;
                return;
            }
            const size_t left = (file.size() - filePos) / kt3test::kPackBytes;
            const u32 n = std::min({c->r[5], callbackLimit, static_cast<u32>(left)});
            std::memcpy(kt2rt::guestPointer(c->r[4]), file.data() + filePos,
                        n * kt3test::kPackBytes);
            filePos += n * kt3test::kPackBytes;
            c->r[2] = n;
        });
    }

    // A ring of packets and a handle on it (made on the work area at work), the header parsed and
    // a video and an audio stream registered, as a game opens a movie.
    void openMovie(const Movie& movie, u32 packets = 32, bool parse = true, u32 work = kWork) {
        file = movie.stream;
        filePos = 0;
        ASSERT_EQ(mpeg(kMpegInit), 0u);
        if (ringCallback == 0) ringCallback = readCallback(); // one per test: there are few
        ASSERT_EQ(mpeg(kRingConstruct, {kRing, packets, kRingData,
                                        mpeg(kRingQueryMemSize, {packets}), ringCallback, 0x1234}),
                  0u);
        ASSERT_EQ(mpeg(kCreate, {kMpegWord, work, 0x10000, kRing, 512}), 0u);
        std::memcpy(kt2rt::guestPointer(kHeaderBuffer), movie.header.data(), movie.header.size());
        if (parse) {
            ASSERT_EQ(mpeg(kQueryStreamOffset, {kMpegWord, kHeaderBuffer, kOut}), 0u);
        }
        videoStream = mpeg(kRegistStream, {kMpegWord, 0, 0});
        audioStream = mpeg(kRegistStream, {kMpegWord, 1, 0});
        videoEs = mpeg(kMallocAvcEsBuf, {kMpegWord});
        ASSERT_EQ(mpeg(kInitAu, {kMpegWord, videoEs, kVideoAu}), 0u);
        ASSERT_EQ(mpeg(kInitAu, {kMpegWord, 0, kAudioAu}), 0u);
    }

    u32 put(u32 packets = 1000) { return mpeg(kRingPut, {kRing, packets, packets}); }
    u32 getVideo() { return mpeg(kGetAvcAu, {kMpegWord, videoStream, kVideoAu, kOut}); }
    u32 getAudio() { return mpeg(kGetAtracAu, {kMpegWord, audioStream, kAudioAu, kOut}); }
    u32 decodeVideo(u32 width = 512) {
        return mpeg(kAvcDecode, {kMpegWord, kVideoAu, width, kFramePtr, kOut + 4});
    }

    static s64 auPts(u32 au) {
        return static_cast<s64>(u64(readWord(au)) << 32 | readWord(au + 4));
    }
    static s64 auDts(u32 au) {
        return static_cast<s64>(u64(readWord(au + 8)) << 32 | readWord(au + 12));
    }
    static kt2rt::media::MpegContext& context() {
        kt2rt::media::MpegContext* m = kt2rt::media::mpegContextForTesting(kHandle);
        EXPECT_NE(m, nullptr);
        return *m;
    }

    struct CallbackCall {
        u32 dest, packets, argument, gp, sp;
    };
    std::vector<CallbackCall> calls;
    kt3test::Bytes file;
    size_t filePos = 0;
    u32 callbackLimit = 0xFFFFFFFF;
    u32 callbackResult = 0; // non-zero: returned as it stands
    u32 videoStream = 0, audioStream = 0, videoEs = 0;
    u32 ringCallback = 0; // the guest read callback of openMovie's rings
};

} // namespace kt2test
