#include "runtime/kernel/module_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel_fixture.h"

namespace {

namespace k = kt2rt::kernel;

class Modules : public kt2test::KernelTest {};

TEST_F(Modules, KeysAreTheUpperCaseFileName) {
    struct Case {
        const char* path;
        const char* key;
    };
    const Case cases[] = {
        {"disc0:/PSP_GAME/USRDIR/module/libfont.prx", "LIBFONT.PRX"},
        {"ms0:\\data\\Extra.Prx", "EXTRA.PRX"},
        {"host0:x.prx", "X.PRX"},
        {"plain.prx", "PLAIN.PRX"},
        {"dir/", ""},
        {"", ""},
        {"disc0:/m\xC3\xA9t\xC3\xA9o.prx", "M\xC3\xA9T\xC3\xA9O.PRX"}, // ASCII only
    };
    for (const Case& c : cases) EXPECT_EQ(k::moduleKeyFromPath(c.path), c.key) << c.path;
}

TEST_F(Modules, TheRegistryKeepsTheLastEntryOfAKey) {
    EXPECT_EQ(k::findRecompiledModule("EXTRA.PRX"), nullptr);
    k::registerRecompiledModule("EXTRA.PRX", 0x08900000, 0, 0x1000);
    k::registerRecompiledModule("extra.prx", 0x08900100, 0x08900200, 0x2000);
    const k::RecompiledModule* m = k::findRecompiledModule("EXTRA.PRX");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, 0x08900100u);
    EXPECT_EQ(m->stop, 0x08900200u);
    EXPECT_EQ(m->gp, 0x2000u);
    k::Module module;
    EXPECT_EQ(module.type, static_cast<u32>(k::ObjectType::Module));
}

} // namespace
