// A WAV file that records what the mixer or the synthesiser produced, for listening afterwards.
//
// File := "RIFF" u32 riffSize "WAVE" "fmt " u32 16 u16 1 u16 channels u32 rate u32 byteRate
//         u16 blockAlign u16 16 "data" u32 dataSize s16 frames...
// The header is rewritten after every second of audio and at close, so a dump cut short by a
// crash is still a valid file up to its last second.
//
// Threads: each dump belongs to the emulation thread.
#pragma once

#include <cstdio>

#include "psp_recomp.h"

namespace kt2rt::media {

class WavDumpFile {
public:
    WavDumpFile() = default;
    ~WavDumpFile() { close(); }
    WavDumpFile(const WavDumpFile&) = delete;
    WavDumpFile& operator=(const WavDumpFile&) = delete;

    // Starts a dump at the path the environment variable names; false when it is unset or empty,
    // or when the file cannot be written (logged). A dump already open is finished first.
    bool openFromEnv(const char* envName, u32 sampleRate, u32 channels);

    bool isOpen() const { return file_ != nullptr; }

    // Appends count interleaved frames of channels samples each.
    void write(const s16* frames, u64 count);

    void rewriteHeader();

    // Rewrites the header and closes the file; nothing when none is open.
    void close();

private:
    std::FILE* file_ = nullptr;
    u32 sampleRate_ = 44100;
    u32 channels_ = 2;
    u64 framesWritten_ = 0;
    u64 framesAtLastHeader_ = 0;
};

// The mixer's dump (KT2_AUDIO_DUMP) and the synthesiser's (KT2_SAS_DUMP); both live until exit.
WavDumpFile& mixerDump();
WavDumpFile& sasDump();

} // namespace kt2rt::media
