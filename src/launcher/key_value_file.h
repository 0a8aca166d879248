// The flat key=value text files the launcher keeps (launcher.ini):
//
//   file    := [BOM] line*              lines split at LF; CR and blanks trimmed
//   line    := comment | section | pair | other
//   comment := (";" | "#") text         skipped, as are sections "[" text and lines without "="
//   pair    := key "=" value            split at the first "="; a later key replaces an earlier
//
// Keys compare byte by byte; sections are not kept, so keys are flat. Written files hold an
// optional "; comment" line and then every pair in key order, each line ended by CR LF.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kt2l {

using KeyValueMap = std::map<std::string, std::string>;

KeyValueMap parseKeyValueText(std::string_view text);
// False, with a message naming the key, for text that would not read back as written: a line
// feed in a key, value or the comment, a key or value beginning or ending with a blank or ending
// with a carriage return, or a key holding "=" or beginning like a comment or section.
bool formatKeyValueText(const KeyValueMap& pairs, const std::optional<std::string>& comment,
                        std::string& text, std::string* error = nullptr);

// A missing or unreadable file gives an empty map.
KeyValueMap readKeyValueFile(const std::filesystem::path& path);
// Creates missing parent folders, then replaces the file whole (temporary file and rename).
bool writeKeyValueFile(const std::filesystem::path& path, const KeyValueMap& pairs,
                       const std::optional<std::string>& comment, std::string* error = nullptr);

} // namespace kt2l
