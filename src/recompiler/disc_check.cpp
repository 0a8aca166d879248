/*
 * Decides whether a chosen file is a disc image the launcher can build from, going from cheap
 * tests of the path to the contents of the image. Each step fills in DiscInfo and returns at the
 * first problem with a message, so what earlier steps learned stays in the record. The PARAM.SFO
 * id selects a profile, and that profile's modules are then checked one by one with checkModule.
 */
#include "recompiler/disc_check.h"

#include "launcher/text_encoding.h"
#include "recompiler/disc_profile.h"
#include "recompiler/iso_image.h"
#include "recompiler/param_sfo.h"

#include <string_view>

namespace kt2l {

namespace {

// Checks one module of the profile; an empty text when it is present and readable.
std::string checkModule(const IsoImage& image, std::string_view path) {
    const std::string name(path);
    const IsoEntry* entry = image.find(name);
    // An entry of size zero counts as missing. Either way the path decides the message, since an
    // absent EBOOT.OLD is reported as a missing patch and not as a damaged image.
    if (!entry || entry->size == 0) {
        if (path.find("EBOOT.OLD") != std::string_view::npos) {
            return "This disc doesn't have the English fan-translation patch applied. The "
                   "recompilation currently needs a patched disc image (it uses the patch's "
                   "decrypted SYSDIR/EBOOT.OLD).";
        }
        return "The disc image is incomplete: " + name + " is missing.";
    }
    // The directory can list a file whose data was cut off. With 2048-byte sectors, 3000 bytes at
    // sector 100 end at 207800, so an image one byte shorter is rejected.
    if (image.imageSize() < u64(entry->lba) * IsoImage::kSectorSize + entry->size) {
        return "The disc image is truncated (" + name +
               " lies beyond the end of the file). Please re-dump your UMD.";
    }
    // Only the success of the read matters; the bytes are dropped. The length is capped at the
    // entry's size so that a tiny file is not read past its end.
    u8 head[16];
    const u64 headSize = entry->size < sizeof head ? entry->size : sizeof head;
    if (!image.readAt(u64(entry->lba) * IsoImage::kSectorSize, head, headSize)) {
        return "Could not read " + name + " from the disc image.";
    }
    return {};
}

} // namespace

DiscInfo checkDisc(const std::filesystem::path& isoPath) {
    return checkDisc(isoPath, kDiscProfiles);
}

DiscInfo checkDisc(const std::filesystem::path& isoPath, std::span<const DiscProfile> profiles) {
    DiscInfo info;
    if (isoPath.empty()) {
        info.message = "No disc image selected.";
        return info;
    }
    // The error_code overloads report failure by returning false instead of throwing, so a path
    // that cannot be queried ends in the "does not exist" message.
    std::error_code ec;
    if (std::filesystem::is_directory(isoPath, ec)) {
        info.message = "This is a folder, not a disc image: " + pathToUtf8(isoPath);
        return info;
    }
    if (!std::filesystem::is_regular_file(isoPath, ec)) {
        info.message = "The file does not exist: " + pathToUtf8(isoPath);
        return info;
    }

    IsoImage image;
    std::string error;
    if (!image.open(isoPath, &error)) {
        info.message = "This file is not a readable ISO disc image (" + error +
                       ").\nMake sure you selected an .iso dump of your UMD (CSO/CHD compressed "
                       "images are not supported).";
        return info;
    }
    info.imageSize = image.imageSize();
    info.volumeId = image.volumeId();

    ParamSfo sfo;
    if (!readParamSfo(image, sfo)) {
        info.message =
            "This disc image is not a PSP game (PSP_GAME/PARAM.SFO is missing or damaged).";
        return info;
    }
    info.isPspGame = true;
    info.title = sfo.getString("TITLE");
    info.discId = sfo.getString("DISC_ID");
    info.discVersion = sfo.getString("DISC_VERSION");
    image.readFile("PSP_GAME/ICON0.PNG", info.icon); // a disc without an icon is still fine

    // An id with an inner NUL byte is no id of the table, whatever precedes the NUL.
    const DiscProfile* profile = info.discId.find('\0') == std::string::npos
                                     ? findDiscProfile(info.discId.c_str(), profiles)
                                     : nullptr;
    if (!profile) {
        info.message = "Unsupported disc: this is \"" + info.title + "\" (" + info.discId +
                       ").\nThis launcher builds Kestrada III: ULJQ40417 (" + kSupportedRelease +
                       " with the English fan-translation patch applied).";
        return info;
    }
    // Set before the modules are checked, so a recognised disc with a bad module still carries its
    // profile's names.
    info.profileTitle = profile->title;
    info.exeName = profile->exeName;

    for (int i = 0; i < profile->moduleCount(); ++i) {
        // The message doubles as the result: the first failing module ends the check, and passing
        // them all leaves it empty, as a supported disc requires.
        info.message = checkModule(image, profile->modules[i].path);
        if (!info.message.empty()) return info;
    }
    info.supported = true;
    return info;
}

} // namespace kt2l
