/*
 * Builds PSMF data from the inside out, without shared state. NAL and ATRAC units are plain bytes
 * that makePes wraps into packets, directly or through makeAudioPes and splitPes; makePacks then
 * lays the packets into fixed-size packs, and concat joins pieces into one stream. The header is
 * made separately from its fields as given, so its dataSize and timestamps are for the caller to
 * match to the packs.
 */
#include "psmf_writer.h"

#include <algorithm>
#include <stdexcept>

namespace kt3test {
namespace {

// Writes in place without growing the vector, so offset + width bytes must already exist.
void putBe(Bytes& bytes, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = std::uint8_t(value >> (8 * (width - 1 - i)));
}

// The five-byte timestamp field with marker bits; prefix is 2 (pts only), 3 (pts) or 1 (dts).
void putTimestamp(Bytes& out, std::uint8_t prefix, std::uint64_t t) {
    // The 33 bits of t are spread as 3, 8, 7, 8 and 7, with a marker bit ending the first, third
    // and fifth byte. With prefix 2, t = 90000 gives 21 00 05 BF 21.
    out.push_back(std::uint8_t(prefix << 4 | (t >> 29 & 0x0E) | 1));
    out.push_back(std::uint8_t(t >> 22));
    out.push_back(std::uint8_t((t >> 14 & 0xFE) | 1));
    out.push_back(std::uint8_t(t >> 7));
    out.push_back(std::uint8_t((t << 1 & 0xFE) | 1));
}

} // namespace

Bytes makePsmfHeader(const PsmfHeaderFields& fields) {
    Bytes out(kPackBytes, 0);
    const char* magic = "PSMF";
    for (int i = 0; i < 4; ++i) {
        out[i] = std::uint8_t(magic[i]);
        out[4 + i] = i < int(fields.version.size()) ? std::uint8_t(fields.version[i]) : 0;
    }
    putBe(out, 8, fields.dataOffset, 4);
    putBe(out, 12, fields.dataSize, 4);
    putBe(out, 84, fields.firstPts, 6);
    putBe(out, 90, fields.lastPts, 6);
    putBe(out, 128, fields.streams.size(), 2);
    // Entry i ends at 146 + 16 * i, so the bound keeps the writes inside the header: 119 entries
    // fit. The count above is streams.size() in either case.
    for (std::size_t i = 0; i < fields.streams.size() && 146 + 16 * i <= out.size(); ++i) {
        const std::size_t at = 130 + 16 * i;
        out[at] = fields.streams[i].streamId;
        out[at + 1] = fields.streams[i].privateStreamId;
        out[at + 12] = fields.streams[i].width16;
        out[at + 13] = fields.streams[i].height16;
    }
    return out;
}

Bytes makePes(std::uint8_t code, const Bytes& data, long long pts, long long dts) {
    Bytes optional;
    std::uint8_t flags = 0;
    // A dts is written only together with a pts; given alone it is ignored.
    if (pts >= 0 && dts >= 0) {
        flags = 0xC0;
        putTimestamp(optional, 3, std::uint64_t(pts));
        putTimestamp(optional, 1, std::uint64_t(dts));
    } else if (pts >= 0) {
        flags = 0x80;
        putTimestamp(optional, 2, std::uint64_t(pts));
    }
    // The length field counts what follows it: three flag and size bytes, the timestamps and the
    // data. 100 data bytes with a pts give 3 + 5 + 100 = 108.
    const std::size_t length = 3 + optional.size() + data.size();
    if (length > 0xFFFF) throw std::length_error("PES packet too long");
    Bytes out = {0,
                 0,
                 1,
                 code,
                 std::uint8_t(length >> 8),
                 std::uint8_t(length),
                 0x81,
                 flags,
                 std::uint8_t(optional.size())};
    out.insert(out.end(), optional.begin(), optional.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes makeAudioPes(std::uint8_t channel, std::uint16_t firstUnit, const Bytes& data,
                   long long pts) {
    Bytes body = {channel, 0, std::uint8_t(firstUnit >> 8), std::uint8_t(firstUnit)};
    body.insert(body.end(), data.begin(), data.end());
    return makePes(0xBD, body, pts);
}

std::vector<Bytes> splitPes(std::uint8_t code, const Bytes& data, std::size_t chunk, long long pts,
                            long long dts) {
    std::vector<Bytes> out;
    // chunk must be above zero or the loop would not advance. Empty data gives no packets. For
    // makePacks, a chunk of up to 2015 fits even with both timestamps: 2034 less 9 head bytes and
    // 10 timestamp bytes.
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + chunk));
        out.push_back(at == 0 ? makePes(code, piece, pts, dts) : makePes(code, piece));
    }
    return out;
}

std::vector<Bytes> makePacks(const std::vector<Bytes>& packets, bool programEnd) {
    std::vector<Bytes> packs;
    Bytes pack;
    auto finish = [&] {
        // A padding stream fills the rest; fewer than 6 bytes left are zero stuffing.
        const std::size_t left = kPackBytes - pack.size();
        if (left >= 6) {
            // The length leaves out the 6-byte head: a pack filled to 2014 bytes has 34 left and
            // gets a padding length of 28.
            const std::size_t length = left - 6;
            pack.insert(pack.end(),
                        {0, 0, 1, 0xBE, std::uint8_t(length >> 8), std::uint8_t(length)});
            pack.resize(kPackBytes, 0xFF);
        }
        pack.resize(kPackBytes, 0);
        packs.push_back(pack);
        pack.clear();
    };
    auto open = [&] {
        pack = {0, 0, 1, 0xBA, 0x44, 0, 0x04, 0, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    };
    const Bytes endCode = {0, 0, 1, 0xB9};
    for (const Bytes& packet : packets) {
        // A packet that passes this check fits a freshly opened pack, so one finish() and open()
        // below is enough.
        if (packet.size() > kPesRoom) throw std::length_error("PES packet does not fit a pack");
        if (pack.empty()) open();
        if (pack.size() + packet.size() > kPackBytes) {
            finish();
            open();
        }
        pack.insert(pack.end(), packet.begin(), packet.end());
    }
    if (programEnd) {
        // The end code needs four bytes. When they are not left, or there were no packets, it gets
        // a pack of its own.
        if (pack.empty() || pack.size() + endCode.size() > kPackBytes) {
            if (!pack.empty()) finish();
            open();
        }
        pack.insert(pack.end(), endCode.begin(), endCode.end());
    }
    if (!pack.empty()) finish();
    return packs;
}

Bytes makeNal(std::uint8_t type, bool firstMbZero, std::size_t filler) {
    // The second byte starts the slice header: 0x88 begins with bit 1, the Exp-Golomb code for 0,
    // and 0x48 with bits 010, the code for 1.
    Bytes out = {0, 0, 1, std::uint8_t(0x60 | type), std::uint8_t(firstMbZero ? 0x88 : 0x48)};
    out.resize(out.size() + filler, std::uint8_t(0x40 + type));
    return out;
}

Bytes makeAtracUnit(std::uint16_t code, std::uint8_t fill) {
    // The top two bits of code go into the third byte and the low eight into the fourth, so code
    // must stay below 1024 to agree with the size. 0x12E gives 25 2E.
    Bytes out = {0x0F, 0xD0, std::uint8_t(0x24 | (code >> 8 & 3)), std::uint8_t(code), 0, 0, 0, 0};
    out.resize(8 + code * 8u + 8u, fill);
    return out;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace kt3test
