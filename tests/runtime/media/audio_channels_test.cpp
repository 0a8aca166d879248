// The sceAudio rows: reservation and argument checks, what a block of each kind of channel mixes
// to, blocking outputs woken by the mixer, and the SRC channel's queue and resampling.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "audio_fixture.h"

namespace {

namespace k = kt2rt::kernel;
namespace m = kt2rt::media;
using kt2test::AudioTest;
using namespace kt2test;

// The two buffers lie 64 KiB apart, far more than the 1024 bytes of the longest one used here (256
// stereo frames of 4 bytes), so they never overlap.
constexpr u32 kBufA = 0x08900000;
constexpr u32 kBufB = 0x08910000;
// This is -1 as a register value, and its effect depends on the call: it asks a reservation to
// pick the channel, keeps the current volume in a plain output, and is refused as a volume by the
// panned blocking output.
constexpr u32 kNegative = 0xFFFFFFFF;

TEST_F(AudioTest, AutomaticReservationTakesTheHighestFreeChannel) {
    EXPECT_EQ(audio(kChReserve, {kNegative, 64, 0}), 7u);
    EXPECT_EQ(audio(kChReserve, {kNegative, 64, 0x10}), 6u);
    // A released channel that still plays its buffer is skipped.
    EXPECT_EQ(audio(kOutput, {7, 0x8000, kBufA}), 64u);
    EXPECT_EQ(audio(kChRelease, {7}), 0u);
    EXPECT_EQ(audio(kChReserve, {kNegative, 64, 0}), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(audio(kChReserve, {kNegative, 64, 0}), u32(4 - i));
    // Channel 7 is released but still holds its buffer, because nothing is mixed in this test, so
    // the search finds no channel at all.
    EXPECT_EQ(audio(kChReserve, {kNegative, 64, 0}), 0x80260005u);
}

TEST_F(AudioTest, ArgumentChecksAnswerInTheirOrder) {
    struct Case {
        u32 nid;
        std::vector<u32> args;
        u32 expected;
    };
    // Channel 1 is reserved so that its rows get past the reservation check to the argument check
    // they are about. Channel 0 stays unreserved on purpose.
    ASSERT_EQ(audio(kChReserve, {1, 128, 0}), 1u);
    // Each row expects an error, so the cases can share one set-up. The rows from kOut2Release on
    // also rely on the refused reservations above them having left the SRC channel unreserved.
    const Case cases[] = {
        {kChReserve, {0, 100, 0}, 0x80260006},
        {kChReserve, {0, 65536, 0}, 0x80260006},
        {kChReserve, {0, 0, 0}, 0x80260006},
        {kChReserve, {0, 64, 0x20}, 0x80260007},
        {kChReserve, {8, 64, 0}, 0x80260003},
        {kChReserve, {1, 64, 0}, 0x80260003},
        {kChRelease, {8}, 0x80260003},
        {kChRelease, {0}, 0x80260008},
        {kOutput, {0, 0x8000, kBufA}, 0x80260001},
        {kOutput, {1, 0x10000, kBufA}, 0x8026000b},
        {kOutput, {9, 0x8000, kBufA}, 0x80260003},
        {kOutputPannedBlocking, {1, kNegative, 0x8000, kBufA}, 0x8026000b},
        {kOutputPanned, {1, 0x8000, 0x10000, kBufA}, 0x8026000b},
        {kChangeConfig, {0, 0}, 0x80260008},
        {kChangeConfig, {1, 0x11}, 0x80260007},
        {kChangeVolume, {9, 0, 0}, 0x80260003},
        {kChangeVolume, {1, 0x10000, 0}, 0x8026000b},
        {kSetDataLen, {1, 100}, 0x80260006},
        {kSetDataLen, {1, 0x10000}, 0x80260006},
        {kSetDataLen, {0, 64}, 0x80260001},
        {kRestLength, {8}, 0x80260003},
        {kOut2Reserve, {16}, 0x80000104},
        {kOut2Reserve, {0x80000000u | 4112}, 0x80000104},
        {kSrcReserve, {64, 44100, 4}, 0x80000003},
        {kSrcReserve, {64, 44100, 1}, 0x80000104},
        {kSrcReserve, {64, 44000, 2}, 0x8026000a},
        {kOut2Release, {}, 0x80260008},
        {kOut2Blocking, {0x8000, kBufA}, 0x80260008},
        {kOut2ChangeLength, {100}, 0x80260008},
        {kOut2RestSample, {}, 0x80260008},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        PspContext c{};
        // The fixture's audio() takes an initializer_list, which a vector cannot be turned into,
        // so the arguments go straight into the registers, starting at r[4], the first argument
        // register of the MIPS calling convention.
        int reg = 4;
        for (u32 a : cases[i].args) c.r[reg++] = a;
        EXPECT_EQ(callRow(&c, "sceAudio", cases[i].nid, {}), cases[i].expected) << "case " << i;
    }
    // A pending buffer makes the format busy; a second output is dropped.
    EXPECT_EQ(audio(kOutput, {1, 0x8000, kBufA}), 128u);
    EXPECT_EQ(audio(kChangeConfig, {1, 0x10}), 0x80260002u);
    EXPECT_EQ(audio(kOutput, {1, 0x8000, kBufB}), 0x80260002u);
    EXPECT_EQ(audio(kOutput, {1, 0x8000, kBufB}), 0x80260002u);
}

TEST_F(AudioTest, RestLengthsOfAChannelGivenNoBuffer) {
    ASSERT_EQ(audio(kChReserve, {0, 192, 0}), 0u);
    EXPECT_EQ(audio(kOutput, {0, 0x8000, 0}), 192u);
    // The two queries disagree once an output without a buffer was accepted: this one reports the
    // full 192 samples, the next one reports 0.
    EXPECT_EQ(audio(kRestLen, {0}), 192u);
    EXPECT_EQ(audio(kRestLength, {0}), 0u);
    EXPECT_EQ(audio(kOutput, {0, 0x8000, kBufA}), 192u) << "buffer 0 leaves the channel free";
    mixOneBlock();
    // One mixed block takes 64 of the 192 frames, which leaves 128.
    EXPECT_EQ(audio(kRestLength, {0}), 128u);
}

TEST_F(AudioTest, ABlockMixesEachChannelByItsVolumesAndTheMasterVolume) {
    struct Case {
        const char* name;
        u32 format;
        std::vector<u32> volumeCall; // nid then args without the buffer
        s16 left, right;             // the first frame of the buffer
        int master;
        s16 outLeft, outRight;
    };
    // A volume of 0x8000 is unity, so 0x4000 turns 1000 into 500 and 0xFFFF gives 1000 * 65535 /
    // 32768, cut to 1999. At master 50, 32767 becomes 16383. In the clamp row the product is about
    // 65533 and is held at 32767. In the mono row the 0 is the second sample, not a right side, so
    // both outputs come from the 1000.
    const Case cases[] = {
        {"unity stereo", 0, {kOutput, 0, 0x8000}, 1000, -2000, 100, 1000, -2000},
        {"panned", 0, {kOutputPanned, 0, 0x4000, 0xFFFF}, 1000, 1000, 100, 500, 1999},
        {"mono on both sides", 0x10, {kOutputPanned, 0, 0x8000, 0x4000}, 1000, 0, 100, 1000, 500},
        {"fresh channel, volume kept", 0, {kOutput, 0, kNegative}, 1000, 1000, 100, 0, 0},
        {"master 50", 0, {kOutput, 0, 0x8000}, 32767, -32768, 50, 16383, -16384},
        {"master 0", 0, {kOutput, 0, 0x8000}, 32767, -32768, 0, 0, 0},
        {"sums clamp", 0, {kOutput, 0, 0xFFFF}, 32767, -32768, 100, 32767, -32768},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Without the reset, channel 0 would still be reserved from the previous case and its
        // volumes would carry over, while the volume-kept row counts on a fresh channel being
        // silent.
        m::resetAudioMixerForTesting();
        ASSERT_EQ(audio(kChReserve, {0, 64, t.format}), 0u);
        writeSamples(kBufA, {t.left, t.right});
        PspContext c{};
        int reg = 4;
        // Entry 0 is the NID, so copying starts at 1. The buffer then takes the next free
        // register: r[6] after one volume, r[7] after two.
        for (size_t i = 1; i < t.volumeCall.size(); ++i) c.r[reg++] = t.volumeCall[i];
        c.r[reg] = kBufA;
        EXPECT_EQ(callRow(&c, "sceAudio", t.volumeCall[0], {}), 64u);
        const std::vector<s16> out = mixOneBlock(t.master);
        EXPECT_EQ(out[0], t.outLeft);
        EXPECT_EQ(out[1], t.outRight);
    }
}

TEST_F(AudioTest, AnOutputOutsideGuestMemoryIsConsumedSilently) {
    ASSERT_EQ(audio(kChReserve, {0, 128, 0}), 0u);
    // The buffer starts 16 bytes below 0x0C000000 but needs 512 bytes, so it runs past that
    // address. The call still answers with the normal length, and playback still advances by a
    // block.
    EXPECT_EQ(audio(kOutput, {0, 0x8000, 0x0BFFFFF0}), 128u);
    EXPECT_EQ(mixOneBlock(), std::vector<s16>(128, 0));
    EXPECT_EQ(audio(kRestLength, {0}), 64u);
}

TEST_F(AudioTest, ABlockingOutputWaitsForTheMixerToTakeTheBufferAhead) {
    startMixerTimer();
    ASSERT_EQ(audio(kChReserve, {0, 256, 0}), 0u);
    u32 first = 0, second = 0, rival = 0, release = 0;
    u64 secondWoke = 0;
    spawn("player", 0x20, [&](PspContext* c) {
        first = audio(c, kOutputBlocking, {0, 0x8000, kBufA});
        // The channel still holds kBufA, so this call blocks, and the lower-priority rival gets to
        // run while the player is waiting.
        second = audio(c, kOutputBlocking, {0, 0x8000, kBufB});
        secondWoke = k::kernelNowMicros();
        events.push_back("player");
    });
    spawn("rival", 0x30, [&](PspContext* c) {
        rival = audio(c, kOutputBlocking, {0, 0x8000, kBufA});
        release = audio(c, kChRelease, {0});
        events.push_back("rival");
    });
    spawn("end", 0x40, [&](PspContext*) {
        events.push_back("end");
        // The wait outlasts the first mixer tick. Exiting at once would end the run before the
        // player is woken.
        k::waitWithTimeout(2, 0, 20000, false);
        k::requestExit(0);
    });
    const u64 start = k::kernelNowMicros();
    run();
    EXPECT_EQ(first, 256u);
    EXPECT_EQ(rival, 0x80260002u) << "one blocked thread per channel";
    EXPECT_EQ(release, 0x80260002u) << "a channel with a blocked thread stays reserved";
    EXPECT_EQ(second, 256u);
    // An exact comparison works because the clock is virtual.
    EXPECT_EQ(secondWoke - start, kt2rt::kAudioMixPeriodUs) << "woken by the first tick";
    EXPECT_EQ(events, (std::vector<std::string>{"rival", "end", "player"}));
    EXPECT_EQ(m::audioChannel(0).buffer, 0u) << "the second buffer played out in the same tick";
}

TEST_F(AudioTest, BlockingOutsideAThreadIsRefused) {
    ASSERT_EQ(audio(kChReserve, {0, 64, 0}), 0u);
    // The channel is free, so the call needs no wait and succeeds even with no current thread. The
    // next one would have to wait and is refused.
    EXPECT_EQ(audio(kOutputBlocking, {0, 0x8000, kBufA}), 64u);
    EXPECT_EQ(audio(kOutputBlocking, {0, 0x8000, kBufB}), 0x80020064u);
}

// A buffer of n stereo frames whose left and right samples are 1000 × the frame index and its
// negation.
void writeRamp(u32 address, int n, int base = 0) {
    std::vector<s16> samples;
    for (int i = 0; i < n; ++i) {
        // From index 33 on, 1000 times the index no longer fits in an s16, so tests should compare
        // only frames below that.
        samples.push_back(static_cast<s16>(1000 * (base + i)));
        samples.push_back(static_cast<s16>(-1000 * (base + i)));
    }
    writeSamples(address, samples);
}

TEST_F(AudioTest, SrcResamplesToTheMixRate) {
    struct Case {
        u32 frequency;
        std::vector<s16> leftOut; // the first output frames, left side
    };
    // At 22050 Hz the source moves half a frame per output frame, so output 1 is the midpoint of 0
    // and 1000, which is 500. Frequency 0 behaves like 44100.
    const Case cases[] = {
        {22050, {0, 500, 1000, 1500, 2000}},
        {0, {0, 1000, 2000, 3000, 4000}},
        {44100, {0, 1000, 2000, 3000, 4000}},
    };
    for (const Case& t : cases) {
        m::resetAudioMixerForTesting();
        ASSERT_EQ(audio(kSrcReserve, {64, t.frequency, 2}), 0u);
        writeRamp(kBufA, 64);
        k::Thread self;
        k::setCurrentThreadForTesting(&self);
        EXPECT_EQ(audio(kOut2Blocking, {0x8000, kBufA}), 64u) << "an empty queue takes it at once";
        // The thread object is local to this pass, so the pointer to it must be cleared before it
        // goes out of scope.
        k::setCurrentThreadForTesting(nullptr);
        const std::vector<s16> out = mixOneBlock();
        for (size_t i = 0; i < t.leftOut.size(); ++i) {
            EXPECT_EQ(out[2 * i], t.leftOut[i]) << t.frequency << " frame " << i;
            EXPECT_EQ(out[2 * i + 1], -t.leftOut[i]) << t.frequency << " frame " << i;
        }
        // At 22050 Hz a block of 64 output frames uses only about half of the buffer, yet the
        // query reports the whole 64 and not the part left. At the mix rate the buffer is used up
        // and the answer is 0.
        EXPECT_EQ(audio(kOut2RestSample, {}), t.frequency == 22050 ? 64u : 0u);
    }
}

TEST_F(AudioTest, SrcQueuesTwoBuffersAndWakesTheSecondWhenTheFirstEnds) {
    startMixerTimer();
    ASSERT_EQ(audio(kOut2Reserve, {0x80000000u | 64}), 0u);
    EXPECT_EQ(audio(kOut2Reserve, {64}), 0x80268002u);
    EXPECT_EQ(m::srcChannel().sampleCount, 64u) << "bit 31 is not part of the length";
    writeRamp(kBufA, 64);
    writeRamp(kBufB, 64, 64);
    std::vector<u32> results;
    spawn("player", 0x20, [&](PspContext* c) {
        const u64 start = k::kernelNowMicros();
        results.push_back(audio(c, kOut2Blocking, {0x8000, kBufA}));
        // Refused because kBufA is still queued. The same call succeeds further down, once both
        // buffers have played.
        results.push_back(audio(c, kOut2Release, {}));
        results.push_back(audio(c, kOut2RestSample, {}));
        results.push_back(audio(c, kOut2Blocking, {0x8000, kBufB}));
        results.push_back(static_cast<u32>(k::kernelNowMicros() - start));
        // An output with buffer 0 queues nothing. Here nothing is left to wait for, so it returns
        // 0.
        results.push_back(audio(c, kOut2Blocking, {0x8000, 0}));
        results.push_back(audio(c, kOut2Release, {}));
        results.push_back(audio(c, kOut2Blocking, {0x8000, kBufA}));
        k::requestExit(0);
    });
    run();
    // The first tick, 4 ms on, mixes both buffers and wakes the second output.
    EXPECT_EQ(results, (std::vector<u32>{64, 0x80268002, 64, 64, 4000, 0, 0, 0x80260008}));
}

TEST_F(AudioTest, AReleaseWakesTheSrcWaitersNoBufferWillWake) {
    startMixerTimer();
    ASSERT_EQ(audio(kOut2Reserve, {64}), 0u);
    writeRamp(kBufA, 64);
    std::vector<std::string> log;
    auto waiter = [&](const char* name) {
        // The name is captured by value because the parameter is gone when the thread runs, while
        // log outlives run(). The entry is added only after the call returns, so the log shows the
        // order of waking.
        return [&, name](PspContext* c) {
            log.push_back(std::string(name) + ":" +
                          std::to_string(audio(c, kOut2Blocking, {0x8000, 0})));
        };
    };
    spawn("player", 0x20, [&](PspContext* c) {
        EXPECT_EQ(audio(c, kOut2Blocking, {0x8000, kBufA}), 64u);
    });
    spawn("first", 0x21, waiter("first"));
    spawn("second", 0x22, waiter("second"));
    spawn("release", 0x30, [&](PspContext* c) {
        // The 6 ms fall between the first tick at 4 ms and the second at 8 ms, so the first waiter
        // is already awake and the second still blocked.
        k::waitWithTimeout(2, 0, 6000, false); // past the tick that plays the buffer
        log.push_back("release:" + std::to_string(audio(c, kOut2Release, {})));
        // The release does not switch to the woken thread by itself, as the log order shows. The
        // yield lets the second waiter log its error before the exit.
        k::yieldCurrentThread();
        k::requestExit(0);
    });
    run();
    // One finished buffer wakes one waiter; the release wakes the other with its error.
    EXPECT_EQ(log, (std::vector<std::string>{"first:0", "release:0",
                                             "second:" + std::to_string(0x80260008u)}));
}

} // namespace
