// PARAM.SFO, the key/value table that names a PSP disc (TITLE, DISC_ID, DISC_VERSION, ...).
#pragma once

#include "recompiler/int_types.h"

#include <map>
#include <string>
#include <vector>

class IsoImage;

struct ParamSfo {
    std::map<std::string, std::string> strings; // every format but 0x0404, trailing NULs removed
    std::map<std::string, u32> ints;            // format 0x0404

    // The text value, or an empty text when there is none.
    std::string getString(const std::string& key) const;
};

// Fills `out` entry by entry; false at the first entry that does not lie wholly inside the data
// (values of the entries before it stay). A file with no entries parses.
bool parseParamSfo(const std::vector<u8>& bytes, ParamSfo& out);

// Reads PSP_GAME/PARAM.SFO from the disc and parses it; false when it is missing or damaged.
bool readParamSfo(const IsoImage& image, ParamSfo& out);
