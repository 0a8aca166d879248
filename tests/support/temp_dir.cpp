/*
 * Gives each test a folder of its own, along with helpers to list, link, read, write and damage
 * files in it. The constructor tries names under the host's temporary folder until
 * create_directory reports a new one, and the destructor removes the tree and swallows errors. On
 * Windows the names are predictable and owned_ decides which process deletes the folder; elsewhere
 * they are random.
 */
#include "temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <process.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#endif

namespace kt3test {

#if defined(_WIN32)
// On Windows a test's child is the test program run again (see child_process_win32.cpp), so the
// folders of one test are named by the parent's process and their order in the test: the child
// finds the parent's folders under the same names, and leaves them to the parent. A folder the
// parent has already removed (the child passes again through the test's earlier calls) the child
// makes anew and removes itself.
namespace {

// The statics outlive the call, and the count restarts at 0 when the suite and test name changes.
// Parent and child get matching indexes only if they construct their folders in the same order.
int folderIndexInTest() {
    static std::string test;
    static int count = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
    if (name != test) {
        test = name;
        count = 0;
    }
    return count++;
}

bool inTestChild() { return std::getenv("KT3_TEST_CHILD_CALL") != nullptr; }

} // namespace

TempDir::TempDir() {
    const char* parent = std::getenv("KT3_TEST_PARENT");
    const std::string owner = parent ? parent : std::to_string(::_getpid());
    const int index = folderIndexInTest();
    // Attempt 0 uses the plain name and later ones add a suffix: for process 1234 the second
    // folder is tried as kt3-test-1234-1, then as kt3-test-1234-1-1.
    for (int attempt = 0;; ++attempt) {
        std::ostringstream name;
        name << "kt3-test-" << owner << "-" << index
             << (attempt ? "-" + std::to_string(attempt) : "");
        path_ = std::filesystem::temp_directory_path() / name.str();
        std::error_code ec;
        if (std::filesystem::create_directory(path_, ec)) return;
        if (inTestChild() && attempt == 0) {
            owned_ = false;
            return;
        }
        // A folder of the same name left by an earlier run of this process id.
        if (attempt == 0) std::filesystem::remove_all(path_, ec);
        if (attempt == 0 && std::filesystem::create_directory(path_, ec)) return;
    }
}

TempDir::~TempDir() {
    if (!owned_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
#else
TempDir::TempDir() {
    std::random_device random;
    for (;;) {
        std::ostringstream name;
        name << "kt3-test-" << std::hex << random() << random();
        path_ = std::filesystem::temp_directory_path() / name.str();
        // This overload throws when the folder cannot be made, so the loop repeats only on a name
        // already taken.
        if (std::filesystem::create_directory(path_)) return;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
#endif

// Compares text and never asks the file system, so a link and its target differ. Where case is
// ignored the paths are also normalised: "A/./B" then equals "a/b".
bool sameHostPath(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a == b) return true;
    if (!kHostNamesIgnoreCase) return false;
    auto folded = [](const std::filesystem::path& p) {
        std::string text = p.lexically_normal().generic_string();
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    return folded(a) == folded(b);
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    // Windows keeps links to folders and links to files apart, so the kind follows what target is
    // now; a missing target gets a file link.
    if (std::filesystem::is_directory(target, ec)) {
        std::filesystem::create_directory_symlink(target, link, ec);
    } else {
        std::filesystem::create_symlink(target, link, ec);
    }
    return !ec;
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool damageKeepingSizeAndTime(const std::filesystem::path& path, HiddenDamage damage,
                              const std::string& after) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    std::string bytes = readFileBytes(path);
    if (ec || bytes.empty()) return false;
    if (damage == HiddenDamage::Zeroed) {
        bytes.assign(bytes.size(), '\0');
    } else {
        // With after "size=", the bytes "a1 size=40" give from = 3 and at = 8, and become "a1
        // size=00". The search starts at the match itself, so a digit within after would be the
        // one changed.
        const std::size_t from = bytes.find(after);
        const std::size_t at =
            from == std::string::npos ? from : bytes.find_first_of("0123456789", from);
        if (at == std::string::npos) return false;
        bytes[at] = bytes[at] == '0' ? '1' : '0';
    }
    writeFileBytes(path, bytes);
    // Has to follow the write, which sets a new time; writeFileBytes has closed its stream by the
    // time it returns.
    std::filesystem::last_write_time(path, written, ec);
    return !ec;
}

} // namespace kt3test
