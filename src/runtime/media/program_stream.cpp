#include "runtime/media/program_stream.h"

#include <algorithm>

namespace kt2rt::media {
namespace {

constexpr s64 kVideoFrameTicks = 3003;                      // 29.97 fps at 90 kHz
constexpr double kAudioFrameTicks = 2048.0 * 90000 / 44100; // 2048 samples at 44.1 kHz
constexpr u64 kVideoKeepBytes = 0x100000;
constexpr u64 kAudioKeepBytes = 0x40000;

bool isStartCode(const u8* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

s64 readPts(const u8* p) {
    return s64(p[0] >> 1 & 7) << 30 | s64(p[1]) << 22 | s64(p[2] >> 1) << 15 | s64(p[3]) << 7 |
           s64(p[4] >> 1);
}

// The record that holds pos, dropping those that end at or before it; the match is dropped too.
bool takeStamp(std::deque<PsDemuxer::Stamp>& stamps, u64 pos, PsDemuxer::Stamp& found) {
    while (!stamps.empty()) {
        const PsDemuxer::Stamp& front = stamps.front();
        if (front.end <= pos) {
            stamps.pop_front();
            continue;
        }
        if (pos < front.start) return false;
        found = front;
        stamps.pop_front();
        return true;
    }
    return false;
}

void dropFront(std::vector<u8>& bytes, u64& base, u64 keepFrom, u64 limit) {
    const u64 k = keepFrom - base;
    if (k > limit || (k > 0 && k == bytes.size())) {
        bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(k));
        base += k;
    }
}

bool isSlice(u8 type) { return type >= 1 && type <= 5; }

// NAL types that open a new access unit once the current one holds a slice.
bool startsNewUnit(u8 type) { return (type >= 6 && type <= 9) || (type >= 14 && type <= 18); }

} // namespace

void PsDemuxer::reset() {
    const s32 keepVideo = videoStreamId, keepAudio = audioChannel;
    *this = PsDemuxer{};
    videoStreamId = keepVideo;
    audioChannel = keepAudio;
}

bool PsDemuxer::feedPack(const u8* packet, std::size_t length) {
    if (packet == nullptr || length < 14 || !isStartCode(packet) || packet[3] != 0xBA) return false;
    ++packsFed;
    std::size_t i = 0;
    while (i + 4 <= length) {
        if (!isStartCode(packet + i)) {
            ++i;
            continue;
        }
        const u8 code = packet[i + 3];
        if (code == 0xBA) {
            if (length - i < 14) break;
            i += (packet[i + 4] & 0xC0) == 0x40 ? 14 + (packet[i + 13] & 7) : 12;
        } else if (code < 0xBB) {
            if (code == 0xB9) ended = true;
            i += 4;
        } else {
            if (length - i < 6) break;
            const std::size_t declared = std::size_t(packet[i + 4]) << 8 | packet[i + 5];
            const std::size_t n = std::min(length - i - 6, declared);
            if (code == 0xBD || (code >= 0xE0 && code <= 0xEF)) takePes(code, packet + i + 6, n);
            i += 6 + declared;
        }
    }
    return true;
}

void PsDemuxer::takePes(u8 code, const u8* p, std::size_t n) {
    if (n <= 2 || (p[0] & 0xC0) != 0x80) return;
    const std::size_t hl = p[2];
    if (n < hl + 3) return;
    s64 pts = -1, dts = -1;
    if ((p[1] & 0x80) && hl > 4) {
        pts = dts = readPts(p + 3);
        if ((p[1] & 0x40) && hl > 9) dts = readPts(p + 8);
    }
    const u8* d = p + hl + 3;
    const std::size_t f = n - hl - 3;

    if (code == 0xBD) {
        if (f < 4 || audioChannel < 0 || s32(d[0]) != audioChannel) return;
        const std::size_t h = f - 4;
        const std::size_t l = std::size_t(d[2]) << 8 | d[3];
        std::size_t m = 0;
        if (!firstAudioSeen) {
            if (l >= h) return;
            firstAudioSeen = true;
            m = l; // whatever precedes the first unit of the stream belongs to no unit
        }
        const u64 pos = audioBase + audio.size();
        audio.insert(audio.end(), d + 4 + m, d + f);
        if (pts != -1 && l < h) audioStamps.push_back({pos - m + l, pos - m + h, pts, pts});
        boundAudio();
    } else if (s32(code) == videoStreamId) {
        const u64 pos = videoBase + video.size();
        video.insert(video.end(), d, d + f);
        // An empty payload's stamp could match no unit.
        if (pts != -1 && f > 0) videoStamps.push_back({pos, pos + f, pts, dts});
        boundVideo();
    }
}

bool PsDemuxer::nextAvcAu(EsAccessUnit& out) { return cutAvcAu(&out); }

bool PsDemuxer::nextAtracAu(EsAccessUnit& out) { return cutAtracAu(&out); }

bool PsDemuxer::cutAvcAu(EsAccessUnit* out) {
    const u64 end = videoBase + video.size();
    auto at = [&](u64 pos) { return video.data() + (pos - videoBase); };
    if (!auStartFound) {
        u64 pos = auStart;
        while (pos + 2 < end && !isStartCode(at(pos))) ++pos;
        // Without a start code only the last two bytes can still begin one.
        auStart = pos + 2 < end ? pos : std::max(auStart, end >= 2 ? end - 2 : 0);
        if (pos + 2 >= end || end - auStart < 4) {
            compact();
            return false;
        }
        scanPos = auStart;
        auStartFound = true;
        vclSeen = false;
    }

    u64 unitEnd = 0;
    bool found = false;
    u64 s = scanPos;
    while (s + 4 < end) {
        if (!isStartCode(at(s))) {
            ++s;
            continue;
        }
        const u8 type = at(s)[3] & 0x1F;
        const bool boundary =
            vclSeen && (startsNewUnit(type) || (isSlice(type) && (at(s)[4] & 0x80)));
        if (boundary && !droppingVideoUnit) {
            unitEnd = s;
            found = true;
            break;
        }
        if (boundary) {
            // The dropped unit ends here; this start code opens the next one.
            droppingVideoUnit = false;
            auStart = s;
            vclSeen = false;
        }
        if (!vclSeen && isSlice(type)) vclSeen = true;
        s += 3;
    }
    if (!found) {
        scanPos = s;
        // What a dropped unit still brings is let go as it is searched.
        if (droppingVideoUnit) auStart = s;
        if (!ended || end - auStart <= 4 || droppingVideoUnit) {
            compact();
            return false;
        }
        unitEnd = end;
    }

    const u64 a = auStart;
    // A four-byte start code's leading zero ends the previous unit but begins this payload.
    const u64 lookup = a > videoBase && *(at(a) - 1) == 0 ? a - 1 : a;
    Stamp stamp{};
    if (takeStamp(videoStamps, lookup, stamp)) {
        lastVideoPts = stamp.pts;
        lastVideoDts = stamp.dts;
    } else if (lastVideoPts != -1) {
        lastVideoPts += kVideoFrameTicks;
        lastVideoDts += kVideoFrameTicks;
    }
    if (out != nullptr) {
        out->data.assign(at(a), at(unitEnd));
        out->size = s32(unitEnd - a);
        out->pts = lastVideoPts;
        out->dts = lastVideoDts;
    }
    auStart = scanPos = unitEnd;
    vclSeen = false;
    compact();
    return true;
}

bool PsDemuxer::cutAtracAu(EsAccessUnit* out) {
    const u64 end = audioBase + audio.size();
    auto at = [&](u64 pos) { return audio.data() + (pos - audioBase); };
    while (end - audioPos >= 8 && !(at(audioPos)[0] == 0x0F && at(audioPos)[1] == 0xD0)) ++audioPos;
    if (end - audioPos < 8) {
        compact();
        return false;
    }
    const u8* h = at(audioPos);
    const u64 code = u64(h[2] & 3) << 8 | h[3];
    const u64 unitBytes = code * 8 + 16;
    if (end - audioPos < unitBytes) return false;

    Stamp stamp{};
    if (takeStamp(audioStamps, audioPos, stamp)) {
        lastAudioPts = stamp.pts;
        audioFraction = 0.0;
    } else if (lastAudioPts != -1) {
        const double x = double(lastAudioPts) + audioFraction + kAudioFrameTicks;
        lastAudioPts = s64(x);
        audioFraction = x - double(lastAudioPts);
    }
    if (out != nullptr) {
        std::copy(h, h + 8, out->header.begin());
        out->data.assign(h + 8, h + unitBytes);
        out->size = s32(unitBytes);
        out->pts = out->dts = lastAudioPts;
    }
    audioPos += unitBytes;
    compact();
    return true;
}

// The oldest whole units of an unread stream go first; a unit that is still open past the bound
// can only be damage.
void PsDemuxer::boundVideo() {
    auto unread = [&] { return videoBase + video.size() - auStart; };
    while (unread() > kPsVideoHoldBytes && cutAvcAu(nullptr)) {
    }
    if (unread() <= kPsVideoHoldBytes) return;
    ++videoUnitsDropped;
    droppingVideoUnit = true;
    vclSeen = true; // so that only a start code that can open a unit ends it
    auStart = scanPos;
    compact();
}

void PsDemuxer::boundAudio() {
    // A whole unit is far smaller than the bound, so each cut succeeds until the stream is under it
    // (or holds no unit at all, and its bytes are skipped).
    while (audioBase + audio.size() - audioPos > kPsAudioHoldBytes && cutAtracAu(nullptr)) {
    }
}

void PsDemuxer::compact() {
    dropFront(video, videoBase, auStart, kVideoKeepBytes);
    dropFront(audio, audioBase, audioPos, kAudioKeepBytes);
    // Stamps behind the read positions can match no unit any more (a video lookup may start one
    // byte before auStart).
    while (!videoStamps.empty() && videoStamps.front().end < auStart) videoStamps.pop_front();
    while (!audioStamps.empty() && audioStamps.front().end <= audioPos) audioStamps.pop_front();
}

} // namespace kt2rt::media
