#pragma once
// How much room the memory stick has and how much a save takes, in clusters of 32 KB, in KB and
// in short texts ("96 KB"). Both operations read the host copy of the request and fill the guest
// records it names; a record the block is too short for, or that lies outside guest memory, is
// skipped. Emulation thread.

#include <string>
#include <vector>

#include "psp_recomp.h"
#include "runtime/utility/save_storage.h"

namespace kt2rt::utility {

// SIZES: 0, or kSavedataSizesNoData when the save of the msData record does not exist.
u32 savedataSizes();

// GETSIZE: whether the request's save exists.
bool savedataGetSize();

// The size of the listed entry named by the guest text at nameAddress (at most 16 bytes); 0 when
// none is listed.
u64 fileSizeInListing(const std::vector<DirEntry>& listing, u32 nameAddress);

// "%llu B", "KB", "MB", "GB" or "TB", dividing by 1024 while the number is 1024 or more, each
// step rounded up or down.
std::string sizeText(u64 bytes, bool roundUp);

} // namespace kt2rt::utility
