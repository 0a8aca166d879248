// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kt3test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    bool owned_ = true; // false in a Windows test child for the parent's folder
};

// Whether the host's file names ignore case (Windows): a folder there cannot hold two names that
// differ only in case, and a path in any case leads to the entry.
#if defined(_WIN32)
inline constexpr bool kHostNamesIgnoreCase = true;
#else
inline constexpr bool kHostNamesIgnoreCase = false;
#endif

// a and b name the same entry: equal, or where the host ignores case, equal but for ASCII case.
bool sameHostPath(const std::filesystem::path& a, const std::filesystem::path& b);

// The names in a folder as the host keeps them, sorted; empty when it cannot be listed.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// A symbolic link at link to target; false where the host cannot make one (wine has none).
bool makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// The whole file as bytes; empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Damage that keeps a file's size and modification time, so that only its contents tell it:
// OneDigit changes the first decimal digit at or after the first `after` (the file's first
// digit when empty), Zeroed turns every byte into a zero. False when the file cannot be read or has no such
// digit.
enum class HiddenDamage { OneDigit, Zeroed };
bool damageKeepingSizeAndTime(const std::filesystem::path& path, HiddenDamage damage,
                              const std::string& after = {});

} // namespace kt3test
