// The launcher's check of a chosen disc image: is it the one disc we can build, and if not, why.
#pragma once

#include "recompiler/int_types.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

struct DiscProfile;

namespace kt2l {

struct DiscInfo {
    bool supported = false;  // the supported disc, with every module present and readable
    bool isPspGame = false;  // PARAM.SFO was found and parsed
    std::string message;     // why it is not supported; empty when it is
    std::string title;       // PARAM.SFO TITLE
    std::string discId;      // PARAM.SFO DISC_ID
    std::string discVersion; // PARAM.SFO DISC_VERSION
    std::string volumeId;
    std::string profileTitle;
    std::string exeName;
    u64 imageSize = 0;
    std::vector<u8> icon; // PSP_GAME/ICON0.PNG, empty when the disc has none
};

// Never throws for a bad image: every problem is a message, and the record keeps what was learned
// before it (an unsupported disc still has its title, id and icon). Opens its own image.
DiscInfo checkDisc(const std::filesystem::path& isoPath);
// The same against another profile table (tests).
DiscInfo checkDisc(const std::filesystem::path& isoPath, std::span<const DiscProfile> profiles);

} // namespace kt2l
