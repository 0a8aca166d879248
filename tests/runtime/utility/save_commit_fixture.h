#pragma once
// An old save and a new one over it, made through the save-data operations as a game makes them,
// and the means to tell afterwards which of the two the folder holds.

#include <cstdio>
#include <map>

#include "files/temporary_name.h"
#include "runtime/io/memstick.h"
#include "runtime/utility/save_commit.h"
#include "runtime/utility/savedata_load_save.h"
#include "save_fixture.h"

namespace kt2test {

constexpr u32 kNewData = 0x08900000;
constexpr u32 kNewIcon = 0x08920000;

// Every file under a folder by its path below it, with its bytes.
using FolderImage = std::map<std::string, Bytes>;

class SaveCommitTest : public SaveTest {
public: // for the lambdas of operation tables too
    static constexpr const char* kFolder = "KT2TEST000000";

    // A request for the save KT2TEST00 / 0000 of DATA.BIN with an icon, its bytes taken from seed.
    void saveRequest(u8 seed, const std::string& title) {
        block(1536);
        names("KT2TEST00", "0000", "DATA.BIN");
        data(kNewData, pattern(61000, seed), 61000, 61000);
        std::memcpy(guest(kNewIcon), pattern(3000, seed + 1).data(), 3000);
        record(sd::kIcon0, kNewIcon, 3000, 3000);
        text(sd::kTitle, title);
        take();
    }
    // Makes the old save (with a file of an earlier save beside it) and the image the new one
    // leaves; the folder then holds the old save again.
    void prepare() {
        saveRequest(1, "Old");
        ASSERT_EQ(kt2rt::utility::savedataSave("0000", true), kt2rt::utility::kSavedataOk);
        writeFile(folder(kFolder) / "OTHER.BIN", pattern(700, 9));
        old_ = image();
        saveRequest(2, "New");
        ASSERT_EQ(kt2rt::utility::savedataSave("0000", true), kt2rt::utility::kSavedataOk);
        new_ = image();
        ASSERT_NE(old_, new_);
        restore(old_);
    }
    FolderImage image() const { return imageOf(folder(kFolder)); }
    static FolderImage imageOf(const std::filesystem::path& dir) {
        FolderImage files;
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) return files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (!e.is_regular_file()) continue;
            const std::string s = kt3test::readFileBytes(e.path());
            files[std::filesystem::relative(e.path(), dir).generic_string()] =
                Bytes(s.begin(), s.end());
        }
        return files;
    }
    void restore(const FolderImage& files) {
        std::filesystem::remove_all(folder(kFolder));
        std::filesystem::create_directories(folder(kFolder));
        for (const auto& [name, bytes] : files) writeFile(folder(kFolder) / name, bytes);
    }
    // Entries anywhere under the stick with a leftover's name.
    std::vector<std::string> leftoversOnDisk() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string name = e.path().filename().string();
            if (isTemporaryName(name)) found.push_back(name);
        }
        return found;
    }

    FolderImage old_;
    FolderImage new_;
};

// How the runs of a fault or kill table ended.
struct Outcomes {
    int runs = 0, oldWhole = 0, newWhole = 0, mixed = 0, leftoversListed = 0;
    void print(const char* what) const {
        std::printf("%s: %d runs, %d old whole, %d new whole, %d mixed, %d with leftovers listed\n",
                    what, runs, oldWhole, newWhole, mixed, leftoversListed);
    }
};

} // namespace kt2test
