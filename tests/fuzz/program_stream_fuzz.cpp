// The PSMF header reader and the program-stream demultiplexer on arbitrary bytes: the input is
// read as a header, then fed as 2048-byte packs (the last one shorter) with video and audio units
// taken between them, and drained once the stream has ended. Nothing may be read outside a pack,
// and every unit must be as long as it says.
#include "runtime/media/program_stream.h"
#include "runtime/media/psmf_header.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(const kt2rt::media::EsAccessUnit& au, std::size_t extra) {
    if (au.size < 0 || std::size_t(au.size) != au.data.size() + extra) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is one past the allocation.
    const std::vector<std::uint8_t> header(data, data + std::min<std::size_t>(size, 2048));
    kt2rt::media::PsmfHeader psmf;
    kt2rt::media::parsePsmfHeader(header.data(), header.size(), psmf);

    kt2rt::media::PsDemuxer demux;
    kt2rt::media::EsAccessUnit au;
    for (std::size_t at = 0; at < size; at += 2048) {
        const std::vector<std::uint8_t> pack(data + at, data + std::min(size, at + 2048));
        demux.feedPack(pack.data(), pack.size());
        if (demux.nextAvcAu(au)) check(au, 0);
        if (demux.nextAtracAu(au)) check(au, 8);
    }
    demux.ended = true;
    while (demux.nextAvcAu(au)) check(au, 0);
    while (demux.nextAtracAu(au)) check(au, 8);
    return 0;
}
