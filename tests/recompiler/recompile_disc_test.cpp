// The recompile front end on test discs: the files it writes, its progress labels, every error
// it reports, and cancellation through the progress callback.
#include "recompiler/recompile_disc.h"

#include "recompiler/disc_profile.h"
#include "recompiler/psp_executable.h"
#include "support/c_compiler.h"
#include "support/temp_dir.h"
#include "support/iso_writer.h"
#include "support/param_sfo_writer.h"
#include "support/test_disc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kt3test;

// Spelled as the progress labels and error texts show it; the expectations build on this one
// constant, except the tables.c check, which has it inside a longer literal.
constexpr char kEboot[] = "PSP_GAME/SYSDIR/EBOOT.OLD";

// Keeps the order of the result, since the tests check positions: code_000.c first, tables.c next
// to last, main.c last.
std::vector<std::string> fileNames(const std::vector<kt2l::GeneratedFile>& files) {
    std::vector<std::string> out;
    for (const kt2l::GeneratedFile& f : files) out.push_back(f.path.filename().string());
    return out;
}

// Every file of a folder with its contents.
std::map<std::string, std::string> folderContents(const fs::path& dir) {
    // Sorted by name, so two folders compare equal whatever order the directory iteration returns,
    // which the standard leaves unspecified.
    std::map<std::string, std::string> out;
    // Not recursive, and a missing folder throws filesystem_error instead of passing for an empty
    // one.
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = kt3test::readFileBytes(e.path());
    return out;
}

TEST(RecompileDisc, WritesEverySourceAndMainExactly) {
    const fs::path dir = testWorkDir();
    writeTestDisc(dir / "disc.iso", readGuestProgram("meaning.prx"));
    std::vector<std::string> labels;
    kt2l::RecompileResult r = kt2l::recompileDisc(
        dir / "disc.iso", dir / "src",
        [&](size_t, size_t, const std::string& label) { labels.push_back(label); });
    // Stops here on failure, because the checks below read the profile and the generated files.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.title, "Kestrada III");
    EXPECT_EQ(r.discId, "ULJQ40417");
    ASSERT_NE(r.profile, nullptr);
    EXPECT_STREQ(r.profile->discId, "ULJQ40417");
    // Lower bounds only, so a small change to the guest program does not break the test; they
    // still catch a translation that found next to nothing.
    EXPECT_GT(r.functionCount, 10u);
    EXPECT_GT(r.instructionCount, 500u);
    // Compares the whole list, so an added, dropped or reordered label fails as much as a reworded
    // one.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Opening disc image", std::string("Loading ") + kEboot,
                          std::string("Analyzing ") + kEboot, "Translation complete"}));

    const std::vector<std::string> names = fileNames(r.files);
    // Guards the indexing below: with a single name, the unsigned names.size() - 2 would wrap
    // around.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "code_000.c");
    EXPECT_EQ(names[names.size() - 2], "tables.c");
    EXPECT_EQ(names.back(), "main.c");
    const std::string main = kt3test::readFileBytes(dir / "src" / "main.c");
    // A change to the generated entry point has to update this byte count together with the text
    // below.
    EXPECT_EQ(main.size(), 519u);
    EXPECT_EQ(main, "/* Generated entry point for the recompiled game executable. */\n"
                    "#include \"funcs.h\"\n"
                    "#include \"kt2_runtime.h\"\n"
                    "\n"
                    "u8* psp_mem;\n"
                    "\n"
                    "int main(int argc, char** argv) {\n"
                    "    Kt2GameImage img;\n"
                    "    img.abiVersion = KT2_RUNTIME_ABI;\n"
                    "    img.mem = &psp_mem;\n"
                    "    img.funcs = psp_func_table;\n"
                    "    img.funcCount = psp_func_table_count;\n"
                    "    img.imports = psp_import_table;\n"
                    "    img.importCount = psp_import_table_count;\n"
                    "    img.modules = psp_module_table;\n"
                    "    img.moduleCount = psp_module_table_count;\n"
                    "    return kt2_run(&img, argc, argv);\n"
                    "}\n");

    // An empty callback gives the same files.
    kt2l::RecompileResult quiet = kt2l::recompileDisc(dir / "disc.iso", dir / "quiet", {});
    ASSERT_TRUE(quiet.ok) << quiet.error;
    // Compares every entry of both folders, so the output must depend neither on the name of the
    // target folder nor on whether progress is reported.
    EXPECT_EQ(folderContents(dir / "quiet"), folderContents(dir / "src"));

    // The module row names the disc path and the SHA-1 of the executable.
    EXPECT_NE(kt3test::readFileBytes(dir / "src" / "tables.c")
                  .find("  {\"meaning\", \"PSP_GAME/SYSDIR/EBOOT.OLD\", 0x08804000u, \""),
              std::string::npos);

    for (const CCompiler& cc : hostCCompilers()) {
        // Each file is compiled on its own and never linked, so the runtime's kt2_run is not
        // needed here.
        for (const kt2l::GeneratedFile& f : r.files) {
            const fs::path& file = f.path;
            std::vector<std::string> cmd = strictCCommand(cc);
            // The option follows the strict flags because a later warning option overrides an
            // earlier one; it lets through labels that no goto uses. All files of one compiler
            // share one object name, each overwriting the last, as only the success of the compile
            // counts.
            cmd.insert(cmd.end(), {"-Wno-unused-label", "-c", file.string(), "-o",
                                   (dir / (cc.name + ".o")).string()});
            CommandResult out = runCommand(cmd, dir);
            EXPECT_TRUE(out.ok) << cc.name << " " << file << "\n" << out.output;
        }
    }
}

TEST(RecompileDisc, ReportsBadInputWithOneTextAndWritesNothing) {
    const std::vector<uint8_t> prx = readGuestProgram("meaning.prx");
    std::vector<uint8_t> encrypted = prx;
    // Replaces only the four magic bytes at the start; the rest of the module stays as it was, so
    // the error must come from recognising the magic.
    std::copy_n("~PSP", 4, encrypted.begin());
    std::vector<uint8_t> damaged = prx;
    // A 32-bit ELF header takes 52 bytes, so it survives whole, while the 28 bytes left cannot
    // hold even one 32-byte program header.
    damaged.resize(80); // an ELF header whose program headers lie past the end

    // make writes the image to the path it is given, or leaves it missing. identified marks the
    // failures that come after PARAM.SFO was read, where the result must already carry the title,
    // even for an unsupported disc id.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
        bool identified;
    };
    const std::string eboot = kEboot;
    // Ordered by how far the run gets: opening the image, finding PARAM.SFO, matching the disc id,
    // finding the executable, recognising encryption, parsing the ELF.
    const Case cases[] = {
        {"no image", [](const fs::path&) {}, "Could not read the disc image: Could not open file",
         false},
        {"not a PSP disc",
         [](const fs::path& iso) {
             IsoWriter w("OTHER");
             w.addFile("README.TXT", "hello");
             w.build().write(iso);
         },
         "This does not look like a PSP game disc (PARAM.SFO missing).", false},
        {"another disc", [&](const fs::path& iso) { writeTestDisc(iso, prx, "ULUS10999"); },
         "Unsupported disc 'ULUS10999'. Supported: ULJQ40417 (Kestrada III, the Japanese UMD release with the "
         "English fan-translation patch applied).",
         true},
        {"no EBOOT.OLD",
         [](const fs::path& iso) {
             // Has a supported id and title but no executable, so the run passes the
             // identification and fails at the file lookup.
             IsoWriter w("KESTRADA3");
             w.addFile("PSP_GAME/PARAM.SFO", makeDiscParamSfo("ULJQ40417", "Kestrada III"));
             w.build().write(iso);
         },
         "Missing file on disc: " + eboot, true},
        {"encrypted", [&](const fs::path& iso) { writeTestDisc(iso, encrypted); },
         "Could not load " + eboot + ": " + exeStatusText(ExeStatus::Encrypted), true},
        {"damaged ELF", [&](const fs::path& iso) { writeTestDisc(iso, damaged); },
         "Could not load " + eboot + ": bad program header", true},
    };
    for (const Case& c : cases) {
        const fs::path dir = testWorkDir();
        c.make(dir / "disc.iso");
        kt2l::RecompileResult r = kt2l::recompileDisc(dir / "disc.iso", dir / "src", {});
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.identified) {
            EXPECT_EQ(r.title, "Kestrada III") << c.name;
        }
        // Even an empty folder fails this: the output folder must not be created before the
        // executable has loaded.
        EXPECT_FALSE(fs::exists(dir / "src")) << c.name;
    }
}

TEST(RecompileDisc, ThrowingCallbackPassesThroughAndTheNextRunIsComplete) {
    const fs::path dir = testWorkDir();
    writeTestDisc(dir / "disc.iso", readGuestProgram("meaning.prx"));
    // The early throw comes first, so the second run starts without any sources and the check for
    // main.c below covers both throws.
    for (const char* at : {"Loading ", "Translation complete"}) {
        auto cancel = [&](size_t, size_t, const std::string& label) {
            // rfind with position 0 is a prefix test: "Loading " matches "Loading
            // PSP_GAME/SYSDIR/EBOOT.OLD" whatever path follows.
            if (label.rfind(at, 0) == 0) throw std::runtime_error("cancelled");
        };
        EXPECT_THROW(kt2l::recompileDisc(dir / "disc.iso", dir / "src", cancel), std::runtime_error)
            << at;
    }
    // Thrown at loading, nothing was written; thrown at the end, everything but main.c was.
    EXPECT_FALSE(fs::exists(dir / "src" / "main.c"));
    // Runs over what the cancelled run left behind; comparing with a fresh folder shows that no
    // partial or extra file remains.
    kt2l::RecompileResult again = kt2l::recompileDisc(dir / "disc.iso", dir / "src", {});
    ASSERT_TRUE(again.ok) << again.error;
    kt2l::RecompileResult fresh = kt2l::recompileDisc(dir / "disc.iso", dir / "fresh", {});
    ASSERT_TRUE(fresh.ok) << fresh.error;
    EXPECT_EQ(folderContents(dir / "src"), folderContents(dir / "fresh"));
}

TEST(RecompileDisc, FailedWriteOfMainNamesTheFile) {
    const fs::path dir = testWorkDir();
    writeTestDisc(dir / "disc.iso", readGuestProgram("meaning.prx"));
    // A folder in the place of main.c makes opening it for writing fail, whatever rights the user
    // running the test has.
    fs::create_directories(dir / "src" / "main.c");
    kt2l::RecompileResult r = kt2l::recompileDisc(dir / "disc.iso", dir / "src", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Cannot write " + (dir / "src" / "main.c").string() + ": Is a directory");
    // A failed run lists no files, even though sources written before main.c may already be in the
    // folder.
    EXPECT_TRUE(r.files.empty());
}

} // namespace

// Sources stamped by one translator are reused by it while they stay as written; another
// translator, another module, a changed or missing file (also one whose size and time were kept)
// or a full rebuild translates again and restores them.
TEST(RecompileDisc, StampedSourcesAreReusedOnlyWhileEveryInputIsTheSame) {
    const fs::path dir = testWorkDir();
    writeTestDisc(dir / "disc.iso", readGuestProgram("meaning.prx"));
    writeTestDisc(dir / "other.iso", readGuestProgram("minimal.prx"));
    const fs::path src = dir / "src";
    const kt2l::RecompileResult first =
        kt2l::recompileDisc(dir / "disc.iso", src, {}, "translator 1");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_FALSE(first.reused);
    ASSERT_TRUE(fs::exists(src / kt2l::kTranslationStamp));
    // The sources without the stamp, whose times change with every write.
    auto sources = [&] {
        std::map<std::string, std::string> files = folderContents(src);
        files.erase(kt2l::kTranslationStamp);
        return files;
    };
    const std::map<std::string, std::string> written = sources();

    std::vector<std::string> labels;
    const kt2l::RecompileResult again = kt2l::recompileDisc(
        dir / "disc.iso", src,
        [&](size_t, size_t, const std::string& label) { labels.push_back(label); }, "translator 1");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(fileNames(again.files), fileNames(first.files));
    // Bounded by both lists, because the name comparison above reports a mismatch but does not
    // stop the test.
    for (std::size_t i = 0; i < again.files.size() && i < first.files.size(); ++i)
        EXPECT_EQ(again.files[i].digest, first.files[i].digest) << i;
    EXPECT_EQ(again.changedFiles, 0u);
    // The counts must be the same as in the first run although the labels below show that no
    // analysis took place.
    EXPECT_EQ(again.functionCount, first.functionCount);
    EXPECT_EQ(again.instructionCount, first.instructionCount);
    // The list ends after loading: the executable is still read from the disc on reuse, but the
    // analysis and completion labels do not appear.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Opening disc image", std::string("Loading ") + kEboot}));

    const fs::path code = src / "code_000.c";
    auto hidden = [&](const fs::path& file, HiddenDamage damage) {
        // Captures by value, since file may refer to a temporary path that is gone when the case
        // runs. The damage happens at the call, not while the table is built.
        return [=] { ASSERT_TRUE(damageKeepingSizeAndTime(file, damage)) << file; };
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* iso;
        const char* translator;
        std::size_t changedFiles; // what the result counts as no longer written so
        bool fullRebuild = false;
    };
    // The order matters, as each case starts from the sources and stamp the previous one left:
    // "back to the first" translates again only because the stamp then belongs to translator 2. A
    // new translator, a damaged stamp or a full rebuild counts 0 changed files, the last even with
    // code_000.c overwritten.
    const Case cases[] = {
        {"other translator", [] {}, "disc.iso", "translator 2", 0},
        {"back to the first", [] {}, "disc.iso", "translator 1", 0},
        {"file changed", [&] { kt3test::writeFileBytes(code, "int changed;\n"); }, "disc.iso",
         "translator 1", 1},
        {"file missing", [&] { fs::remove(src / "funcs.h"); }, "disc.iso", "translator 1", 1},
        {"stamp damaged",
         [&] { kt3test::writeFileBytes(src / kt2l::kTranslationStamp, "translator 1\n"); },
         "disc.iso", "translator 1", 0},
        {"same size and time, other bytes", hidden(code, HiddenDamage::OneDigit), "disc.iso",
         "translator 1", 1},
        {"same size and time, funcs.h zeroed", hidden(src / "funcs.h", HiddenDamage::Zeroed),
         "disc.iso", "translator 1", 1},
        {"one changed, one kept its size and time, one missing",
         [&] {
             // Three files, each spoiled in a different way, so the count must be 3: rewritten,
             // zeroed behind the same size and time, and removed.
             kt3test::writeFileBytes(code, "int changed;\n");
             hidden(src / "tables.c", HiddenDamage::Zeroed)();
             fs::remove(src / "main.c");
         },
         "disc.iso", "translator 1", 3},
        {"full rebuild of damaged sources",
         [&] { kt3test::writeFileBytes(code, "int changed;\n"); }, "disc.iso", "translator 1", 0,
         true},
    };
    for (const Case& c : cases) {
        c.change();
        const kt2l::RecompileResult r =
            kt2l::recompileDisc(dir / c.iso, src, {}, c.translator, c.fullRebuild);
        // Ends the test at the first failed run, because later cases build on the restored
        // sources.
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_FALSE(r.reused) << c.name;
        EXPECT_EQ(r.changedFiles, c.changedFiles) << c.name;
        // Holds for translator 2 as well, so the translator's name must not appear in the sources
        // themselves.
        EXPECT_EQ(sources(), written) << c.name;
        // What the object cache keys on is what was written.
        for (const kt2l::GeneratedFile& f : r.files)
            EXPECT_EQ(f.digest, kt2l::sourceDigest(f.path)) << c.name << " " << f.path;
    }
    // The last case left a stamp of translator 1 for disc.iso, so the module is the only input
    // that differs here.
    const kt2l::RecompileResult other =
        kt2l::recompileDisc(dir / "other.iso", src, {}, "translator 1");
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_FALSE(other.reused);
    EXPECT_NE(sources(), written);
}
