// msFree (20)      := clusterSize freeClusters freeKB (u32) freeText[8]
// msData (64)      := gameName[13] pad[3] saveName[20] usedClusters usedKB (u32) usedText[8]
//                     usedClusterKB (u32) usedClusterText[8]
// utilityData (28) := neededClusters neededKB (u32) neededText[8] neededClusterKB (u32)
//                     neededClusterText[8]
// sizeInfo (60)    := secureCount normalCount (s32) secureEntries normalEntries (addresses)
//                     clusterSize freeClusters freeKB (u32) freeText[8] neededKB (u32)
//                     neededText[8] overwriteKB (u32) overwriteText[8]
//   file entry (24) := plannedSize:u64 name[16]

#include "runtime/utility/savedata_sizes.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "runtime/core/guest_memory.h"
#include "runtime/utility/savedata_helpers.h"
#include "runtime/utility/savedata_request.h"

namespace kt2rt::utility {
namespace fs = std::filesystem;
namespace sd = savedata;
namespace {

// Below 1024 TB the longest text sizeText makes is seven characters, such as "1023 KB", so it fits
// the eight bytes of a text field.
constexpr size_t kTextWidth = 8;
constexpr u32 kFileEntrySize = 24;
// Added to each secure file's size. fillUtilityData adds it before rounding up to clusters, so a
// data size of exactly 32768 bytes already takes two clusters; savedataGetSize adds the bare 16
// bytes.
constexpr u32 kSecureFileOverhead = 16;
constexpr u64 kSaveOverhead = 2 * kClusterSize; // PARAM.SFO and the system files of a save

// Tests the remainder instead of adding by - 1 first, so a value near the top of u64 cannot wrap.
// 1025 by 1024 gives 2, 2048 by 1024 gives 2.
u64 divideRoundingUp(u64 n, u64 by) { return n / by + (n % by != 0 ? 1 : 0); }

// The record's guest address when the block holds its word and the record lies in guest memory;
// 0 otherwise.
u32 usableRecord(u32 field, u32 size) {
    const SavedataRequest& r = savedataRequest();
    const u32 address = r.word(field);
    return r.holds(field, 4) && address != 0 && isValidGuestRange(address, size) ? address : 0;
}

// Fills 20 bytes: the whole msFree record, or the free-space part of sizeInfo from offset 16.
// Everything rounds down so that free space is not overstated: 100000 bytes give 3 clusters, 97 KB
// and "97 KB".
void writeFree(u32 address, u64 freeBytes) {
    writeGuestWord(address, static_cast<u32>(kClusterSize));
    writeGuestWord(address + 4, static_cast<u32>(freeBytes / kClusterSize));
    writeGuestWord(address + 8, static_cast<u32>(freeBytes / 1024));
    writeGuestText(address + 12, sizeText(freeBytes, false), kTextWidth);
}

// Clusters a folder's files take.
u64 usedClusters(const std::vector<DirEntry>& listing) {
    // Each file is rounded up by itself, because files do not share a cluster: two files of one
    // byte take two clusters, not one.
    u64 bytes = 0;
    for (const DirEntry& e : listing) bytes += roundUpToCluster(e.size);
    return bytes / kClusterSize;
}

// Takes both names from the record itself, not from the request, so a game can ask about another
// save. A result of kSavedataSizesNoData goes out through the reference; otherwise the caller's
// value stays as it was.
void fillMsData(u32 address, u32& result) {
    const std::string gameName = readGuestString(address, 13).value_or("");
    std::string saveName = readGuestString(address + 16, 20).value_or("");
    // Here "<>" stands for no save name, so the folder looked up is the game name alone.
    if (saveName == "<>") saveName.clear();
    const std::string folderName = gameName + saveName;
    bool exists = false;
    std::vector<DirEntry> listing;
    // A folder name that is refused leaves exists false and is answered like a save that is not
    // there.
    if (isSaveFolderName(folderName)) listing = listDirectory(saveFolderPath(folderName), &exists);
    if (!exists) {
        // Clears everything behind the two names, offsets 36 to 63, so the game reads zeros and
        // not its own old bytes.
        std::memset(guestPointer(address + 36), 0, 28);
        result = kSavedataSizesNoData;
        return;
    }
    const u64 clusters = usedClusters(listing);
    const std::string text = sizeText(clusters * kClusterSize, true);
    writeGuestWord(address + 36, static_cast<u32>(clusters));
    // A cluster is 32 KB. As usage is counted in whole clusters, the plain and the cluster figures
    // are equal: 3 clusters give 96 and "96 KB" in both places.
    writeGuestWord(address + 40, static_cast<u32>(clusters * 32));
    writeGuestText(address + 44, text, kTextWidth);
    writeGuestWord(address + 52, static_cast<u32>(clusters * 32));
    writeGuestText(address + 56, text, kTextWidth);
}

void fillUtilityData(u32 address) {
    const SavedataRequest& r = savedataRequest();
    // Starts at two clusters. A request that names a file and has a data size of 32768 adds two
    // more for the 32784 bytes, which makes 4 clusters or 128 KB before the icon, picture and
    // sound records are added.
    u64 needed = kSaveOverhead;
    if (!readRequestString(sd::kFileName, sd::kFileNameWidth).empty()) {
        needed += roundUpToCluster(u64{r.word(sd::kDataSize)} + kSecureFileOverhead);
    }
    for (const u32 record : {sd::kIcon0, sd::kIcon1, sd::kPic1, sd::kSnd0}) {
        needed += roundUpToCluster(r.word(record + sd::kRecordSize));
    }
    const std::string text = sizeText(needed, true);
    writeGuestWord(address, static_cast<u32>(needed / kClusterSize));
    writeGuestWord(address + 4, static_cast<u32>(needed / 1024));
    writeGuestText(address + 8, text, kTextWidth);
    writeGuestWord(address + 16, static_cast<u32>(needed / 1024));
    writeGuestText(address + 20, text, kTextWidth);
}

} // namespace

std::string sizeText(u64 bytes, bool roundUp) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    u64 n = bytes;
    size_t unit = 0;
    // Unit 4 lies past the table and stands for TB; the loop stops there even if the number is
    // still 1024 or more. 1536 bytes become "1 KB" rounded down and "2 KB" rounded up.
    while (n >= 1024 && unit < std::size(kUnits)) {
        n = roundUp ? divideRoundingUp(n, 1024) : n / 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 " %s", n,
                  unit < std::size(kUnits) ? kUnits[unit] : "TB");
    return text;
}

u64 fileSizeInListing(const std::vector<DirEntry>& listing, u32 nameAddress) {
    const std::string name = readGuestString(nameAddress, 16).value_or("");
    for (const DirEntry& e : listing) {
        if (e.name == name) return e.size;
    }
    return 0;
}

u32 savedataSizes() {
    const u64 freeBytes = memstickFreeBytes();
    u32 result = kSavedataOk;
    // The three records are independent, and one that is skipped does not change the result; only
    // msData can turn it into kSavedataSizesNoData.
    if (const u32 msFree = usableRecord(sd::kMsFree, 20)) writeFree(msFree, freeBytes);
    if (const u32 msData = usableRecord(sd::kMsData, 64)) fillMsData(msData, result);
    if (const u32 utilityData = usableRecord(sd::kUtilityData, 28)) fillUtilityData(utilityData);
    return result;
}

bool savedataGetSize() {
    const std::string folderName = requestFolderName(requestSaveName());
    bool exists = false;
    std::vector<DirEntry> listing;
    if (isSaveFolderName(folderName)) listing = listDirectory(saveFolderPath(folderName), &exists);

    const u32 info = usableRecord(sd::kSizeInfo, 60);
    if (info == 0) return exists;
    struct FileArray {
        s32 count;
        u32 entries;
        u64 overhead; // bytes each file takes beyond its planned size
    };
    const FileArray arrays[] = {
        {static_cast<s32>(readGuestWord(info)), readGuestWord(info + 8), kSecureFileOverhead},
        {static_cast<s32>(readGuestWord(info + 4)), readGuestWord(info + 12), 0},
    };
    // Both arrays are checked before an entry is read or an output word is written, so a bad count
    // or address returns false with the record untouched. A count of 0 accepts any address.
    for (const FileArray& a : arrays) {
        if (a.count < 0) return false;
        // Multiplied in 64 bits: 200 million entries come to 4.8 billion bytes, which would wrap
        // in u32 and pass the range check as a much smaller array.
        const u64 bytes = u64{kFileEntrySize} * static_cast<u64>(a.count);
        if (a.count != 0 &&
            (bytes > UINT32_MAX || !isValidGuestRange(a.entries, static_cast<u32>(bytes)))) {
            return false;
        }
    }
    u64 needed = 0;
    u64 existing = 0;
    for (const FileArray& a : arrays) {
        for (s32 i = 0; i < a.count; ++i) {
            const u32 e = a.entries + kFileEntrySize * static_cast<u32>(i);
            u64 planned;
            // Copied as bytes because the entry address comes from the game and nothing here
            // checks its alignment.
            std::memcpy(&planned, guestPointer(e), 8);
            needed += planned + a.overhead;
            // A file of the same name already in the save gives its space back when overwritten,
            // so its size is set against the need.
            existing += fileSizeInListing(listing, e + 8);
        }
    }
    const u64 freeBytes = memstickFreeBytes();
    writeFree(info + 16, freeBytes);
    // Signed as the console compares: sizes the game plans can exceed what exists or is free.
    if (static_cast<s64>(needed - existing) < static_cast<s64>(freeBytes)) {
        writeGuestWord(info + 36, 0);
        writeGuestWord(info + 48, 0);
        return exists;
    }
    // With 100 KB needed, 40 KB existing and 50 KB free, the net need of 60 KB does not fit.
    // neededKB becomes 50, the shortage if nothing is replaced, and overwriteKB becomes 10, what
    // is still short after the old files are replaced.
    const u64 shortBy = needed - freeBytes;
    const s64 rest = static_cast<s64>(shortBy - existing);
    const u64 overwrite = rest < 1 ? 0 : static_cast<u64>(rest);
    writeGuestWord(info + 36, static_cast<u32>(divideRoundingUp(shortBy, 1024)));
    writeGuestText(info + 40, sizeText(shortBy, true), kTextWidth);
    writeGuestWord(info + 48, static_cast<u32>(divideRoundingUp(overwrite, 1024)));
    writeGuestText(info + 52, sizeText(overwrite, true), kTextWidth);
    return exists;
}

} // namespace kt2rt::utility
