// A host that has run out of file descriptors, whoever holds them: a memory-stick open is then
// refused as "too many open files", never reported as a missing file.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "io_fixture.h"
#include "runtime/core/log.h"

namespace {

using namespace kt2rt::io;
using kt2test::ioError;

class FileIoPosix : public kt2test::IoTest {
protected:
    void TearDown() override {
        giveBack();
        IoTest::TearDown();
    }

    // Lowers the process's limit and takes every descriptor left under it. Until giveBack the
    // test checks nothing: the sanitizers and the test framework need descriptors of their own.
    void useUpHostDescriptors() {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit_), 0);
        rlimit low = limit_;
        low.rlim_cur = 256;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        lowered_ = true;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        lastError_ = errno;
    }
    void giveBackOne() {
        if (held_.empty()) return;
        ::close(held_.back());
        held_.pop_back();
    }
    void giveBack() {
        while (!held_.empty()) giveBackOne();
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &limit_);
        lowered_ = false;
    }

    rlimit limit_{};
    bool lowered_ = false;
    std::vector<int> held_;
    int lastError_ = 0;
};

TEST_F(FileIoPosix, AnOpenWithNoHostDescriptorLeftIsTooManyFilesNotNotFound) {
    kt3test::writeFileBytes(memstick_ / "KEEP.BIN", "kept");
    kt2rt::setLogWatchText("the host has no file descriptor left");
    const u32 hits = kt2rt::logWatchHits();
    useUpHostDescriptors();
    const s32 existing = openFile("ms0:/KEEP.BIN", kOpenRead);
    const s32 made = openFile("ms0:/NEW.BIN", kOpenWrite | kOpenCreate);
    const u32 logged = kt2rt::logWatchHits() - hits;
    giveBackOne();
    const s32 again = openFile("ms0:/KEEP.BIN", kOpenRead);
    giveBack();
    kt2rt::setLogWatchText("");

    EXPECT_EQ(lastError_, EMFILE);
    EXPECT_EQ(existing, ioError(kErrTooManyFiles));
    EXPECT_EQ(made, ioError(kErrTooManyFiles));
    EXPECT_EQ(logged, 1u);
    EXPECT_GE(again, 3);
}

} // namespace
