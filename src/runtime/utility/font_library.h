#pragma once
// The PSP font library (sceLibFont) on the built-in font table: the game makes a library with its
// own allocator, finds and opens fonts in its slots, and asks for metrics and glyph images, which
// come from the host's fonts. Each library lives in a block the game's allocator gives; the host
// keeps a record of it under the block's address, and every open font is known by its handle,
// the address of its slot's handle record in that block.
//
// The libraries and the handle map are process-wide; the game's allocator runs synchronously
// inside the calls. Emulation thread only.

namespace kt2rt::utility {

// For tests: forget every library and font handle.
void resetFontLibrariesForTesting();

} // namespace kt2rt::utility
