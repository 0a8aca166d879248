// The kernel libraries register exactly the rows the tests call: each under its library and NID
// with its name, none missing, none unlisted; and each import of the fixture is bound to its row,
// so that an import of the game reaches it through psp_hle_call.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "library_fixture.h"
#include "row_call.h"

namespace {

class LibraryRows : public kt2test::LibraryTest {};

// Rows of the same libraries that the system services serve (system_services_test calls them);
// the fixture does not import them.
const kt2test::LibraryRow kSystemServiceRows[] = {
    {"Kernel_Library", 0xA089ECA4, "sceKernelMemset"},
    {"Kernel_Library", 0x1839852A, "sceKernelMemcpy"},
    {"Kernel_Library", 0x293B45B8, "sceKernelGetThreadId"},
};

TEST_F(LibraryRows, TheKernelLibrariesRegisterExactlyTheseRows) {
    using Key = std::pair<std::string, u32>;
    std::map<Key, std::string> expected, registered;
    for (const kt2test::LibraryRow& r : kt2test::kKernelRows) expected[{r.library, r.nid}] = r.name;
    for (const kt2test::LibraryRow& r : kSystemServiceRows) expected[{r.library, r.nid}] = r.name;
    for (const kt2rt::HleModule* m = kt2rt::hleModules(); m; m = m->next) {
        const std::string library = m->name;
        if (library != "ThreadManForUser" && library != "Kernel_Library" &&
            library != "InterruptManager")
            continue;
        for (size_t i = 0; i < m->count; ++i) {
            const kt2rt::HleFunction& row = m->functions[i];
            // A second row under the same NID is never reached: the first one found serves it.
            const bool first = registered.emplace(Key{library, row.nid}, row.name).second;
            EXPECT_TRUE(first) << library << " " << std::hex << row.nid << " twice";
        }
    }
    for (const auto& [key, name] : expected) {
        const auto found = registered.find(key);
        EXPECT_TRUE(found != registered.end() && found->second == name)
            << key.first << " " << std::hex << key.second << " " << name << " is registered as "
            << (found == registered.end() ? "nothing" : found->second);
    }
    for (const auto& [key, name] : registered) {
        EXPECT_TRUE(expected.count(key))
            << key.first << " " << std::hex << key.second << " " << name << " is not listed here";
    }
}

TEST_F(LibraryRows, EveryImportIsBoundToItsRow) {
    u32 index = 0;
    for (const kt2test::LibraryRow& row : kt2test::kKernelRows) {
        const kt2rt::HleBinding* binding = kt2rt::hleBinding(index++);
        ASSERT_NE(binding, nullptr);
        ASSERT_NE(binding->function, nullptr) << row.name;
        EXPECT_STREQ(binding->function->name, row.name);
    }
}

// A name lies in one region: one between regions, or one that runs off the end of the
// scratchpad, is a bad pointer for every row that names what it makes.
TEST_F(LibraryRows, NamesOutsideGuestMemoryAreBadPointers) {
    const u32 gap = 0x0A000000;
    std::memcpy(kt2rt::guestPointer(gap), "name", 5);
    const u32 offTheEnd = 0x00014000 - 4;
    std::memcpy(kt2rt::guestPointer(offTheEnd), "name", 4);
    const u32 work = 0x08A90000;
    for (const u32 name : {gap, offTheEnd}) {
        SCOPED_TRACE(name);
        struct Row {
            const char* name;
            std::initializer_list<u32> args;
        };
        const Row rows[] = {
            {"sceKernelCreateSema", {name, 0, 0, 1, 0}},
            {"sceKernelCreateEventFlag", {name, 0, 0, 0}},
            {"sceKernelCreateMutex", {name, 0, 0, 0}},
            {"sceKernelCreateLwMutex", {work, name, 0, 0, 0}},
            {"sceKernelCreateMbx", {name, 0, 0}},
            {"sceKernelCreateThread", {name, kt2test::kBodyBase, 0x20, 0x1000, 0, 0}},
            {"sceKernelCreateCallback", {name, kt2test::kBodyBase, 0}},
        };
        for (const Row& row : rows) EXPECT_EQ(call(row.name, row.args), 0x800200d3u) << row.name;
        PspContext c{};
        EXPECT_EQ(kt2test::callRow(&c, "SysMemUserForUser", 0x237DBD4F, {2, name, 0, 0x100, 0}),
                  0x800200d3u);
        EXPECT_EQ(kt2test::callRow(&c, "SysMemUserForUser", 0xFE707FDF, {name, 0, 0x100, 0}),
                  0x800200d3u);
        EXPECT_EQ(kt2test::callRow(&c, "SysMemUserForUser", 0x13A5ABEF, {name}), 0x800200d3u);
        EXPECT_EQ(kt2test::callRow(&c, "ModuleMgrForUser", 0x977DE386, {name, 0, 0}), 0x800200d3u);
    }
    std::memset(kt2rt::guestPointer(gap), 0, 5);
}

} // namespace
