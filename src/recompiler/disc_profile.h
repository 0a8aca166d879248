// The built-in table of supported discs, shared by the recompiler and the runtime's boot.
#pragma once

#include "recompiler/int_types.h"

#include <array>
#include <span>

struct DiscModule {
    const char* path = nullptr; // disc path; null marks the end of the list
    u32 loadAddress = 0;
};

struct DiscProfile {
    const char* discId; // compared with PARAM.SFO's DISC_ID, byte for byte
    const char* title;
    const char* exeName; // the game executable the launcher builds
    std::array<DiscModule, 4> modules;
    std::array<u32, 4> hookAddresses; // 0 marks an empty slot

    // The number of leading module slots that have a path.
    int moduleCount() const;
};

extern const std::array<DiscProfile, 1> kDiscProfiles;

// The first row whose disc id equals `discId`; null when there is none (also for a null id).
// Tests pass a table of their own.
const DiscProfile* findDiscProfile(const char* discId,
                                   std::span<const DiscProfile> table = kDiscProfiles);

// How messages name the one supported release: "ULJQ40417 (" + this + " with the English
// fan-translation patch applied)".
inline constexpr const char* kSupportedRelease = "the Japanese UMD release";
