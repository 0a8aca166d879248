#include "recompiler/disc_profile.h"

#include <cstring>

// The module is the decrypted copy of the executable that the fan-translation patch leaves on the
// disc; the hook is the function where the runtime adjusts the game's frame-rate request.
const std::array<DiscProfile, 1> kDiscProfiles = {{
    {"ULJQ40417",
     "Kestrada III",
     "KT3Recompiled",
     {{{"PSP_GAME/SYSDIR/EBOOT.OLD", 0x08804000}, {}, {}, {}}},
     {0x08BC3EBC, 0, 0, 0}},
}};

int DiscProfile::moduleCount() const {
    int count = 0;
    while (count < static_cast<int>(modules.size()) && modules[count].path) ++count;
    return count;
}

const DiscProfile* findDiscProfile(const char* discId, std::span<const DiscProfile> table) {
    if (!discId) return nullptr;
    for (const DiscProfile& profile : table) {
        if (std::strcmp(profile.discId, discId) == 0) return &profile;
    }
    return nullptr;
}
