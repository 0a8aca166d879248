#pragma once
// The save-data request: the parameter block a game fills and passes to the save-data utility.
// The runtime works on one host copy of it; every operation reads its fields from the copy and
// writes its results into it, and the copy goes back over the game's block when the request
// ends. A field that does not lie wholly inside the block (its size word: 1480, 1500 or 1536)
// reads as 0 or "" and is never written. Emulation thread only; one request at a time.

#include <array>
#include <string>

#include "psp_recomp.h"

namespace kt2rt::utility {

// Field offsets of the block (little-endian words; texts of fixed width).
namespace savedata {
inline constexpr u32 kSize = 0;
inline constexpr u32 kResult = 28;
inline constexpr u32 kMode = 48;
inline constexpr u32 kBind = 52;
inline constexpr u32 kGameName = 60; // width 13
inline constexpr u32 kSaveName = 76; // width 20; "<>" stands for no name
inline constexpr u32 kSaveNameList = 96;
inline constexpr u32 kFileName = 100; // width 13
inline constexpr u32 kDataBuf = 116;
inline constexpr u32 kDataBufSize = 120;
inline constexpr u32 kDataSize = 124;
inline constexpr u32 kTitle = 128;          // width 128
inline constexpr u32 kSavedataTitle = 256;  // width 128
inline constexpr u32 kDetail = 384;         // width 1024
inline constexpr u32 kParentalLevel = 1408; // one byte
inline constexpr u32 kIcon0 = 1412;         // file records of 16 bytes: buf, bufSize, size
inline constexpr u32 kIcon1 = 1428;
inline constexpr u32 kPic1 = 1444;
inline constexpr u32 kSnd0 = 1460;
inline constexpr u32 kNewData = 1476;
inline constexpr u32 kFocus = 1480;
inline constexpr u32 kMsFree = 1488;
inline constexpr u32 kMsData = 1492;
inline constexpr u32 kUtilityData = 1496;
inline constexpr u32 kSecureVersion = 1516;
inline constexpr u32 kIdList = 1524;
inline constexpr u32 kFileList = 1528;
inline constexpr u32 kSizeInfo = 1532;

inline constexpr u32 kRecordBuf = 0;
inline constexpr u32 kRecordBufSize = 4;
inline constexpr u32 kRecordSize = 8;

inline constexpr size_t kGameNameWidth = 13;
inline constexpr size_t kSaveNameWidth = 20;
inline constexpr size_t kFileNameWidth = 13;
inline constexpr size_t kTitleWidth = 128;
inline constexpr size_t kDetailWidth = 1024;

inline constexpr u32 kMaxBlockSize = 1536;
inline constexpr u32 kBindValue = 1021;
} // namespace savedata

enum class SavedataMode : u32 {
    AutoLoad = 0,
    AutoSave = 1,
    Load = 2,
    Save = 3,
    ListLoad = 4,
    ListSave = 5,
    ListDelete = 6,
    ListAllDelete = 7,
    Sizes = 8,
    AutoDelete = 9,
    Delete = 10,
    List = 11,
    Files = 12,
    MakeDataSecure = 13,
    MakeData = 14,
    ReadDataSecure = 15,
    ReadData = 16,
    WriteDataSecure = 17,
    WriteData = 18,
    EraseSecure = 19,
    Erase = 20,
    DeleteData = 21,
    GetSize = 22,
};

// The mode's name as the log prints it; "?" above 22.
const char* savedataModeName(u32 mode);

// Result codes the operations leave in the result word.
inline constexpr u32 kSavedataOk = 0;
inline constexpr u32 kSavedataCancelled = 1;
inline constexpr u32 kSavedataNoFileList = 0xFFFFFFFF; // FILES without a usable record
inline constexpr u32 kSavedataLoadBroken = 0x80110306; // PARAM.SFO bad, or data too big
inline constexpr u32 kSavedataLoadNoData = 0x80110307;
inline constexpr u32 kSavedataLoadBadVersion = 0x80110308; // secureVersion above 3
inline constexpr u32 kSavedataLoadNotFound = 0x80110309;   // data file missing or misnamed
inline constexpr u32 kSavedataMakeNoSpace = 0x80110323;    // MAKEDATA's form of SaveNoSpace
inline constexpr u32 kSavedataRwBroken = 0x80110326;
inline constexpr u32 kSavedataRwNoData = 0x80110327;
inline constexpr u32 kSavedataBadParams = 0x80110328;
inline constexpr u32 kSavedataRwNotFound = 0x80110329;
inline constexpr u32 kSavedataDeleteFailed = 0x80110345;
inline constexpr u32 kSavedataAutoDeleteNoData = 0x80110347;
inline constexpr u32 kSavedataSaveNoSpace = 0x80110383; // or the data file not written
inline constexpr u32 kSavedataSaveAccess = 0x80110385;  // folder or PARAM.SFO not written
inline constexpr u32 kSavedataSaveBadParams = 0x80110388;
inline constexpr u32 kSavedataSizesNoData = 0x801103c7;

// The host copy of the request.
struct SavedataRequest {
    u32 address = 0; // guest address of the game's block; 0 before the first request
    u32 size = 0;    // the block's size word
    u32 mode = 0;
    std::array<u8, savedata::kMaxBlockSize> bytes{}; // the first size bytes are the copy

    // A word of the copy; 0 when it does not lie wholly inside the block.
    u32 word(u32 offset) const;
    // Stores a word; nothing when it does not lie wholly inside the block.
    void setWord(u32 offset, u32 value);
    bool holds(u32 offset, u32 length) const { return u64{offset} + length <= size; }
};

// The one request of the process.
SavedataRequest& savedataRequest();

// Copies size bytes of the guest block at address into the zeroed copy and takes its mode. The
// caller has checked the block against guest memory and size against the accepted sizes.
void takeSavedataRequest(u32 address, u32 size);

// A text field: up to width bytes, stopping at a NUL and at the block's end.
std::string readRequestString(u32 offset, size_t width);
// saveName with "<>" read as "".
std::string requestSaveName();
// The text's bytes, zero-padded to width, never past the block; a text as long as the field
// fills it without a NUL.
void writeRequestString(u32 offset, const std::string& text, size_t width);
// gameName followed by the save name: the request's save folder.
std::string requestFolderName(const std::string& saveName);

} // namespace kt2rt::utility
