#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

ScratchDir::ScratchDir() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A random part keeps test runs of several checkouts on one machine apart.
    std::string name = "kt3-" + std::to_string(std::random_device{}());
    if (test) name += std::string("-") + test->test_suite_name() + "." + test->name();
    for (char& c : name) {
        if (c == '/') c = '_';  // parameterised test names
    }
    path_ = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
