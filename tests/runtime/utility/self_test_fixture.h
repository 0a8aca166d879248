#pragma once
// The utility self tests run in-process against the real handlers: a memory stick in a temporary
// folder, a fresh guest memory pool, and a dialog clock that each pause of the tests moves on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/kernel/kernel_testing.h"
#include "runtime/utility/dialog_overlay.h"
#include "runtime/utility/dialog_status.h"
#include "runtime/utility/self_test_toolkit.h"
#include "runtime/utility/utility_self_test.h"
#include "save_fixture.h"
#include "support/child_process.h"

namespace kt2test {

class SelfTestFixture : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        kt2rt::kernel::resetKernelForTesting();
        resetUtilityDialogs();
        kt2rt::utility::resetUtilitySelfTestForTesting();
        now_ = 5000000;
        kt2rt::utility::setDialogClockForTesting(now_);
        kt2rt::utility::setSelfTestSleepForTesting([this](u32 ms) {
            sleptMs_ += ms;
            now_ += u64{ms} * 1000;
            kt2rt::utility::setDialogClockForTesting(now_);
        });
        passed0_ = kt2rt::utility::selfTestPassed();
        failed0_ = kt2rt::utility::selfTestFailed();
    }
    void TearDown() override {
        kt3test::setEnvironment("KT2_UTIL_SELFTEST", nullptr);
        kt2rt::utility::setSelfTestSleepForTesting(nullptr);
        kt2rt::utility::setDialogClockForTesting(std::nullopt);
        kt2rt::utility::resetUtilitySelfTestForTesting();
        resetUtilityDialogs();
        kt2rt::kernel::resetKernelForTesting();
        SaveTest::TearDown();
    }

    u32 passed() const { return kt2rt::utility::selfTestPassed() - passed0_; }
    u32 failed() const { return kt2rt::utility::selfTestFailed() - failed0_; }

    // Runs body with standard error captured; answers what was written.
    template <class F>
    std::string captured(F&& body) {
        testing::internal::CaptureStderr();
        body();
        return testing::internal::GetCapturedStderr();
    }

    // The labels of the "FAIL: <label> (got ...)" lines, in order.
    static std::vector<std::string> failedLabels(const std::string& log) {
        std::vector<std::string> labels;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("FAIL: ");
            const size_t end = line.rfind(" (got ");
            if (at != std::string::npos && end != std::string::npos && end > at)
                labels.push_back(line.substr(at + 6, end - at - 6));
        }
        return labels;
    }

    u64 now_ = 0;
    u32 sleptMs_ = 0;
    u32 passed0_ = 0;
    u32 failed0_ = 0;
};

} // namespace kt2test
