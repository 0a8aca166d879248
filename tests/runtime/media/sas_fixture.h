#pragma once
// The sceSasCore rows called by NID on a fresh synthesiser core, with guest buffers for VAG and
// PCM sources and for the rendered grain.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/core/guest_memory.h"
#include "runtime/kernel/kernel_fixture.h"
#include "runtime/kernel/row_call.h"
#include "runtime/media/sas_core.h"

namespace kt2test {

inline constexpr u32 kSasInit = 0x42778A9F, kSasCore = 0xA3589D81, kSasCoreWithMix = 0x50A14DFC;
inline constexpr u32 kGetEndFlag = 0x68A46B95, kSetVolume = 0x440CA7D8, kSetPitch = 0xAD84D37F;
inline constexpr u32 kSetVoice = 0x99944089, kSetVoicePcm = 0xE1CD9561, kSetNoise = 0xB7660A23;
inline constexpr u32 kSetAdsr = 0x019B25EB, kSetAdsrMode = 0x9EC3676A, kSetSl = 0x5F9529F6;
inline constexpr u32 kGetEnvelopeHeight = 0x74AE582A, kGetAllEnvelopeHeights = 0x07F58C24;
inline constexpr u32 kSetSimpleAdsr = 0xCBCD4F79, kKeyOff = 0xA0CF2FA4, kKeyOn = 0x76F01ACA;
inline constexpr u32 kRevVon = 0xF983B186, kRevEvol = 0xD5A229C9, kRevType = 0x33D4AB37;
inline constexpr u32 kRevParam = 0x267A6DD2, kGetPauseFlag = 0x2C8E6AB3, kSetPause = 0x787D04D5;
inline constexpr u32 kGetGrain = 0xBD11B7C2, kSetGrain = 0xD1E0A01E, kSetOutputmode = 0xE855BF76;
inline constexpr u32 kSetVoiceAtrac3 = 0x4AA9EAD6, kUnsetAtrac3 = 0xF6107F00;

inline constexpr u32 kCore = 0x08800000; // 64-byte aligned work area
inline constexpr u32 kGrainOut = 0x08810000;
inline constexpr u32 kSource = 0x08820000;

class SasTest : public KernelTest {
public:
    void SetUp() override {
        KernelTest::SetUp();
        kt2rt::media::resetSasForTesting();
    }
    void TearDown() override {
        kt2rt::media::resetSasForTesting();
        KernelTest::TearDown();
    }

    // A row with the core address in a0 and the arguments after it.
    static u32 sas(u32 nid, std::initializer_list<u32> args = {}) {
        PspContext c{};
        c.r[4] = kCore;
        const kt2rt::HleFunction* row = kt2rt::findHleFunction("sceSasCore", nid);
        EXPECT_NE(row, nullptr) << std::hex << nid;
        if (!row) return 0xDEADDEAD;
        int reg = 5;
        for (u32 a : args) c.r[reg++] = a;
        row->handler(&c);
        return c.r[2];
    }

    static void init(u32 grain, u32 mode = 0) {
        ASSERT_EQ(sas(kSasInit, {grain, 32, mode, 44100}), 0u);
    }

    // Linear attack to full height in one step, then held: the envelope is out of the way.
    static void fullEnvelope(u32 voice) {
        ASSERT_EQ(sas(kSetAdsr, {voice, 1, 0x40000000, 0, 0, 0}), 0u);
    }

    static void writePcm(const std::vector<s16>& samples, u32 address = kSource) {
        std::memcpy(kt2rt::guestPointer(address), samples.data(), samples.size() * 2);
    }

    // Renders one grain and returns it as s16 values (2 × grain mixed, 4 × grain raw).
    static std::vector<s16> render(u32 values) {
        EXPECT_EQ(sas(kSasCore, {kGrainOut}), 0u);
        std::vector<s16> out(values);
        std::memcpy(out.data(), kt2rt::guestPointer(kGrainOut), values * 2);
        return out;
    }
};

} // namespace kt2test
