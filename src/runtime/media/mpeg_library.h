// The sceMpeg library: movie handles made by sceMpegCreate, each owning one MpegContext, kept
// by handle (the work area address + 48 that the game's mpeg word holds).
#pragma once

#include <cstddef>

#include "psp_recomp.h"
#include "runtime/media/mpeg_context.h"

namespace kt2rt::media {

inline constexpr u32 kMpegErrorNoContext = 0x806101fe; // also a bad header, ES buffer or size
inline constexpr u32 kMpegErrorBadAddress = 0x80610103;
inline constexpr u32 kMpegErrorTooSmall = 0x80610022;
inline constexpr u32 kMpegErrorBadVersion = 0x80610002;
inline constexpr u32 kMpegErrorBadPixelFormat = 0x806201fe;
inline constexpr u32 kMpegErrorNoAu = 0x80618001;
inline constexpr u32 kMpegErrorNotFetched = 0x80628002;

// The context behind a handle, or null; for tests.
MpegContext* mpegContextForTesting(u32 handle);
// How many contexts live; for tests.
size_t mpegContextCountForTesting();
// Destroys every context.
void resetMpegForTesting();

} // namespace kt2rt::media
