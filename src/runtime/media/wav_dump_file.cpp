/*
 * Writes 16-bit PCM to a WAV file whose header is kept up to date while it grows. openFromEnv()
 * starts the file with a header for zero frames, write() appends samples and counts frames, and
 * rewriteHeader() goes back to the start to store the sizes reached so far. With no file open,
 * write(), rewriteHeader() and close() do nothing, so callers need not check first.
 */
#include "runtime/media/wav_dump_file.h"

#include <algorithm>
#include <array>
#include <string>

#include "runtime/core/env_string.h"
#include "runtime/core/log.h"
#include "runtime/core/runtime_paths.h"

namespace kt2rt::media {
namespace {

constexpr size_t kHeaderBytes = 44;
constexpr u64 kDataSizeCap = 0xFFFFFFF0;

void put16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
void put32(u8* p, u32 v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
void putTag(u8* p, const char* tag) { std::copy(tag, tag + 4, p); }

std::array<u8, kHeaderBytes> makeHeader(u32 rate, u32 channels, u64 frames) {
    // One second of 44100 Hz stereo is 2 × 44100 × 2 = 176400 bytes of data and a RIFF size of
    // 176436, which leaves out the first 8 bytes of the file.
    const u64 dataSize = std::min<u64>(u64{channels} * frames * 2, kDataSizeCap);
    // Past the cap the RIFF size cannot hold data + 36; it stays at the largest value it can.
    const u64 riffSize = std::min<u64>(dataSize + 36, 0xFFFFFFFF);
    std::array<u8, kHeaderBytes> h{};
    putTag(&h[0], "RIFF");
    put32(&h[4], static_cast<u32>(riffSize));
    putTag(&h[8], "WAVE");
    putTag(&h[12], "fmt ");
    put32(&h[16], 16);
    put16(&h[20], 1);
    put16(&h[22], channels);
    put32(&h[24], rate);
    put32(&h[28], channels * rate * 2);
    put16(&h[32], channels * 2);
    put16(&h[34], 16);
    putTag(&h[36], "data");
    put32(&h[40], static_cast<u32>(dataSize));
    return h;
}

} // namespace

bool WavDumpFile::openFromEnv(const char* envName, u32 sampleRate, u32 channels) {
    const std::string path = getEnvString(envName);
    if (path.empty()) return false;
    // Comes after the path test, so an unset variable leaves a dump already open running.
    close();
    file_ = openFileStream(path, "wb");
    if (file_ == nullptr) {
        logMessage(kLogWarning, "AUDIO", "%s: cannot write %s", envName, path.c_str());
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    framesWritten_ = 0;
    framesAtLastHeader_ = 0;
    rewriteHeader();
    logMessage(kLogInfo, "AUDIO", "%s: dumping to %s", envName, path.c_str());
    return true;
}

void WavDumpFile::write(const s16* frames, u64 count) {
    if (file_ == nullptr || count == 0) return;
    // Samples go out little-endian, one by one through a small buffer.
    std::array<u8, 512> bytes;
    const u64 samples = count * channels_;
    for (u64 i = 0; i < samples;) {
        // At most 256 samples fit a round: 600 go out as 256, 256 and 88.
        const u64 n = std::min<u64>(samples - i, bytes.size() / 2);
        for (u64 k = 0; k < n; ++k) put16(&bytes[k * 2], static_cast<u16>(frames[i + k]));
        std::fwrite(bytes.data(), 2, n, file_);
        i += n;
    }
    framesWritten_ += count;
    if (framesWritten_ - framesAtLastHeader_ >= sampleRate_) rewriteHeader();
}

void WavDumpFile::rewriteHeader() {
    if (file_ == nullptr) return;
    // In 64 bits: past 2 GiB a 32-bit position would put the following samples over the first ones.
    const std::int64_t position = filePosition(file_);
    const std::array<u8, kHeaderBytes> header = makeHeader(sampleRate_, channels_, framesWritten_);
    seekFile(file_, 0);
    std::fwrite(header.data(), 1, header.size(), file_);
    // On a new file the position was 0, and the header just written has left it at 44, where the
    // samples begin, so there is nothing to go back to.
    if (position > static_cast<std::int64_t>(kHeaderBytes)) seekFile(file_, position);
    // Hands the header and the samples before it to the system, so they outlast a crash of the
    // process.
    std::fflush(file_);
    framesAtLastHeader_ = framesWritten_;
}

void WavDumpFile::close() {
    if (file_ == nullptr) return;
    rewriteHeader();
    std::fclose(file_);
    file_ = nullptr;
}

WavDumpFile& mixerDump() {
    // Destroyed at normal exit, when the destructor's close() stores the final sizes.
    static WavDumpFile dump;
    return dump;
}

WavDumpFile& sasDump() {
    static WavDumpFile dump;
    return dump;
}

} // namespace kt2rt::media
