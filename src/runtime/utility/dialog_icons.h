#pragma once
// Save icons as OpenGL textures for the dialogs. Each entry's PNG is decoded and uploaded once,
// on the first frame that shows it, and kept under the entry's icon key until the dialog closes;
// an icon that failed is remembered as failed and never decoded again. A rebuilt list has new
// keys and so new textures. Emulation thread, with the frame's GL context current.

#include <cstddef>
#include <vector>

#include "psp_recomp.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/save_icon_decoder.h"

namespace kt2rt::utility {

struct IconTexture {
    u32 texture = 0; // 0 when the icon could not be decoded
    s32 width = 0;
    s32 height = 0;
};

// The entry's texture, decoding and uploading it on first use; null when the entry has no icon
// or its icon failed.
const IconTexture* iconTextureFor(const SaveListEntry& entry);

// Deletes every texture and forgets every key (the dialog closed).
void releaseIconTextures();

// Keys in the cache, failed ones included.
std::size_t cachedIconCount();

} // namespace kt2rt::utility
