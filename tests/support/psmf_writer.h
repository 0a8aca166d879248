// Writes PSMF movie pieces for tests and fuzz seeds: the header, PES packets of H.264 video and
// ATRAC3plus audio, and 2048-byte MPEG-2 packs that carry them (padded with a padding stream).
// Damage is made by patching the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt3test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPackBytes = 2048;
constexpr std::size_t kPackHeaderBytes = 14;
// Room for one PES packet (its 6-byte head included) in a pack.
constexpr std::size_t kPesRoom = kPackBytes - kPackHeaderBytes;

struct PsmfStreamEntry {
    std::uint8_t streamId;
    std::uint8_t privateStreamId;
    std::uint8_t width16 = 0; // width / 16 (video)
    std::uint8_t height16 = 0;
};

struct PsmfHeaderFields {
    std::string version = "0015";
    std::uint32_t dataOffset = 0x800;
    std::uint32_t dataSize = 0;
    std::uint64_t firstPts = 90000;
    std::uint64_t lastPts = 90000;
    std::vector<PsmfStreamEntry> streams;
};

// A 2048-byte header.
Bytes makePsmfHeader(const PsmfHeaderFields& fields);

// One PES packet: start code, code, length, the MPEG-2 flags and the optional timestamps (-1 =
// none), then data.
Bytes makePes(std::uint8_t code, const Bytes& data, long long pts = -1, long long dts = -1);
// A private stream 1 audio packet: channel, 0, the offset of the first unit, then data.
Bytes makeAudioPes(std::uint8_t channel, std::uint16_t firstUnit, const Bytes& data,
                   long long pts = -1);

// Elementary data cut into packets of at most chunk data bytes; only the first is stamped.
std::vector<Bytes> splitPes(std::uint8_t code, const Bytes& data, std::size_t chunk,
                            long long pts = -1, long long dts = -1);

// Packs of kPackBytes, each holding the next packets that fit (each must fit in kPesRoom).
// programEnd puts the end code after the last packet.
std::vector<Bytes> makePacks(const std::vector<Bytes>& packets, bool programEnd = false);

// An H.264 NAL unit with a three-byte start code: the type byte, a byte whose top bit says
// "first macroblock 0" for slices, then filler without zero bytes.
Bytes makeNal(std::uint8_t type, bool firstMbZero = true, std::size_t filler = 8);
// An ATRAC3plus unit: 0F D0, a byte, code, and code * 8 + 8 frame bytes of fill.
Bytes makeAtracUnit(std::uint16_t code, std::uint8_t fill = 0x11);

Bytes concat(const std::vector<Bytes>& parts);

} // namespace kt3test
