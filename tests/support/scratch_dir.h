// A fresh folder for one test's files, removed when the test is done.
#pragma once

#include <filesystem>

class ScratchDir {
public:
    ScratchDir();  // <temp>/kt3-<random>-<suite>.<test>
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
