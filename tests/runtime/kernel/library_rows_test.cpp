// Every kernel library row is enrolled under its library and NID, so that an import of the game
// reaches it through psp_hle_call.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "library_fixture.h"

namespace {

class LibraryRows : public kt2test::LibraryTest {};

TEST_F(LibraryRows, EveryRowIsBoundByLibraryAndNid) {
    std::map<std::string, int> perLibrary;
    u32 index = 0;
    for (const kt2test::LibraryRow& row : kt2test::kKernelRows) {
        const kt2rt::HleBinding* binding = kt2rt::hleBinding(index++);
        ASSERT_NE(binding, nullptr);
        ASSERT_NE(binding->function, nullptr) << row.name;
        EXPECT_STREQ(binding->function->name, row.name);
        ++perLibrary[row.library];
    }
    EXPECT_EQ(perLibrary,
              (std::map<std::string, int>{
                  {"InterruptManager", 4}, {"Kernel_Library", 7}, {"ThreadManForUser", 56}}));
}

} // namespace
