/*
 * Pins how the settings record is read from INI text, written back as text and saved to disk
 * without harming a file the user edited by hand. Most tests build a default record, change a few
 * fields and compare it with what the parser made, so the defaults are the silent baseline of the
 * tables. The save tests work on real files in a temporary folder and use hooks to stop or fail
 * the write at chosen points. The record behind settings(), the hooks and the log watch text are
 * shared by the whole process, so tests that change them reset them at the end, and the last test
 * relies on that.
 */
#include "runtime/host/game_settings.h"

#include "files/atomic_file.h"
#include "runtime/core/log.h"
#include "runtime/host/settings.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

using kt3test::readFileBytes;
using kt3test::writeFileBytes;

// The file that defaults plus two bindings save as, byte for byte.
const char kCanonical[] =
    "; Kestrada Recompiled - settings\r\n"
    "[Display]\r\n"
    "; WindowMode: 0=windowed 1=borderless 2=fullscreen\r\n"
    "WindowMode=1\r\n"
    "WindowWidth=1920\r\n"
    "WindowHeight=1080\r\n"
    "VSync=0\r\n"
    "; InternalScale: 1=480x272 (PSP), 2=960x544, 3=1440x816, 4=1920x1088 ...\r\n"
    "InternalScale=4\r\n"
    "; Aspect: 0=keep 16:9 1=stretch 2=integer scale\r\n"
    "Aspect=2\r\n"
    "; TextureFilter: 0=nearest 1=linear\r\n"
    "TextureFilter=0\r\n"
    "Anisotropy=16\r\n"
    "MSAA=4\r\n"
    "; TextureUpscale: 1=off 2..4=smooth texture upscaling\r\n"
    "TextureUpscale=2\r\n"
    "FXAA=1\r\n"
    "ShowFPS=1\r\n"
    "FrameLimit=0\r\n"
    "; HighFrameRate: 60 FPS gameplay (engine frame-rate hook, experimental)\r\n"
    "HighFrameRate=1\r\n"
    "[Audio]\r\n"
    "MasterVolume=75\r\n"
    "LatencyMs=100\r\n"
    "[Input]\r\n"
    "StickDeadzone=15\r\n"
    "SwapConfirm=1\r\n"
    "[Keys]\r\n"
    "Circle=Escape,Backspace\r\n"
    "Cross=Space;Return\r\n"
    "ZoomCamera=Z\r\n"
    "[Debug]\r\n"
    "LogHLE=1\r\n";

// Each case parses its text into a fresh record and applies expect to another fresh one; the two
// must match. A key that the text sets but expect leaves out must therefore read as its default.
TEST(GameSettings, ParsesTheFileFormat) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(GameSettings&)> expect; // applied to the defaults
    } cases[] = {
        {"only a [Keys] section", "[Keys]\nCross=Space\n",
         [](GameSettings& s) { s.keys["Cross"] = "Space"; }},
        {"inline comment, but not in [Keys]",
         "[Display]\nWindowMode=1 ; borderless\nVSync=1 ; on\nFXAA=1;smooth\n[Keys]\nSelect = Semicolon;C ; two\n",
         [](GameSettings& s) {
             // The value ends at the semicolon, with or without a blank before it: "1 ;
             // borderless" and "1;smooth" both read as 1. VSync=1 is the default, so it needs no
             // line here.
             s.WindowMode = 1;
             s.FXAA = true;
             // Under [Keys] a semicolon belongs to the value, so everything after the equals sign
             // is kept, apart from blanks at its ends.
             s.keys["Select"] = "Semicolon;C ; two";
         }},
        {"booleans",
         "[Display]\nVSync=no\nFXAA=yes\nShowFPS=Yes\nHighFrameRate=on\n[Input]\nSwapConfirm=2\n"
         "[Debug]\nLogHLE=true\n",
         [](GameSettings& s) {
             // Only the spellings 1, true and yes switch a value on. ShowFPS=Yes, HighFrameRate=on
             // and SwapConfirm=2 all read as off, which is their default, so they are not listed.
             s.VSync = false;
             s.FXAA = true;
             s.LogHLE = true;
         }},
        {"clamps",
         "[Display]\nWindowWidth=100\nWindowHeight=99999\nMSAA=3\nFrameLimit=-5\nInternalScale=abc\n"
         "Anisotropy=+12x\nTextureUpscale=9\nAspect=-1\n[Audio]\nLatencyMs=5\nMasterVolume=150\n"
         "[Input]\nStickDeadzone=91\n",
         [](GameSettings& s) {
             // Out-of-range numbers move to the nearest bound instead of being refused: width 100
             // becomes 480, height 99999 becomes 4320.
             s.WindowWidth = 480;
             s.WindowHeight = 4320;
             // MSAA is only held to a range; 3 is not rounded to a power of two.
             s.MSAA = 3;
             s.FrameLimit = 0;
             // Text without digits does not keep the default by rule; it ends up at 1, the lowest
             // scale.
             s.InternalScale = 1;
             // A leading plus is accepted and reading stops at the first character that is no
             // digit, so "+12x" gives 12.
             s.Anisotropy = 12;
             s.TextureUpscale = 4;
             s.Aspect = 0;
             s.LatencyMs = 16;
             s.MasterVolume = 100;
             s.StickDeadzone = 90;
         }},
        {"numbers beyond 32 bits saturate",
         "[Display]\nWindowWidth=99999999999999999999\nWindowHeight=-99999999999\nFrameLimit=4294967297\n",
         [](GameSettings& s) {
             // The huge width ends at the upper bound 7680 and the huge negative height at the
             // lower bound 272, so neither may wrap on the way to the clamp.
             s.WindowWidth = 7680;
             s.WindowHeight = 272;
             // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; it has to stop at the
             // largest int instead.
             s.FrameLimit = 2147483647;
         }},
        {"names are case-sensitive, unknown ones ignored",
         "[Display]\nvsync=0\nUnknown=5\n[display]\nVSync=0\n[Other]\nWindowMode=2\n[keys]\nCross=X\n",
         nullptr},
        {"a header with blanks matches nothing", "[ Display ]\nWindowMode=2\n", nullptr},
        {"a header with a comment is no header",
         "[Audio]\nMasterVolume=50\n[Display] ; video\nMasterVolume=40\n",
         [](GameSettings& s) { s.MasterVolume = 40; }},
        {"comments, blanks, CR LF, spaces around = and no final line end",
         "; comment\r\n# other\r\n\r\n   \r\n[Display]\r\n WindowMode = 2 \r\nAspect\r\n#Aspect=2\r\n"
         "[Keys]\r\n  Cross = Space , Return \r\nOdd=a=b",
         [](GameSettings& s) {
             s.WindowMode = 2;
             // Only the ends of a value are trimmed. The blanks around the inner comma stay, and
             // they matter later because the key list parser treats them as part of a key name.
             s.keys["Cross"] = "Space , Return";
             // A line splits at its first equals sign, so the rest may contain more of them. The
             // last line counts even without a line end.
             s.keys["Odd"] = "a=b";
         }},
        {"a later line wins", "[Display]\nAspect=1\nAspect=2\n[Keys]\nUp=W\nUp=Up\n",
         [](GameSettings& s) {
             s.Aspect = 2;
             s.keys["Up"] = "Up";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameSettings parsed;
        parsed.parseText(c.text);
        GameSettings expected;
        // A null expect means that the text must leave every default as it is.
        if (c.expect) c.expect(expected);
        // Comparing the text first makes a failure show the differing line; the record comparison
        // below would only say that they differ.
        EXPECT_EQ(parsed.canonicalText(), expected.canonicalText());
        EXPECT_TRUE(parsed == expected);
    }
}

TEST(GameSettings, TrimsAndReadsBooleansExactly) {
    EXPECT_EQ(trimmed(" \t\v\f\r\n key = value \r\n"), "key = value");
    EXPECT_EQ(trimmed(" \t\r\n"), "");
    for (const char* yes : {"1", "true", "yes"}) EXPECT_TRUE(parseSettingsBool(yes)) << yes;
    // The reader does not trim, so " 1" and "yes " are off. A caller has to pass the value through
    // trimmed first.
    for (const char* no : {"", "0", "2", "Yes", "TRUE", "on", " 1", "yes "})
        EXPECT_FALSE(parseSettingsBool(no)) << no;
}

TEST(GameSettings, LoadThenSaveWritesTheCanonicalFile) {
    kt3test::TempDir dir;
    // Out of order, with comments, unknown keys and a duplicate that the canonical file drops.
    writeFileBytes(
        dir / "in.ini",
        "# edited by hand\n[Keys]\nZoomCamera=Z\nCross=Space;Return\nCircle=Escape,Backspace\n"
        "[Debug]\nLogHLE=1\nVerbose=1\n[Input]\nSwapConfirm=1\nStickDeadzone=15\n"
        "[Audio]\nLatencyMs=100\nMasterVolume=75\n"
        "[Display]\nHighFrameRate=1\nFrameLimit=0\nShowFPS=1\nFXAA=1\nTextureUpscale=2\nMSAA=4\n"
        "Anisotropy=16\nTextureFilter=0\nAspect=2\nInternalScale=4\nVSync=0\nWindowHeight=1080\n"
        "WindowWidth=1920\nWindowMode=0\nWindowMode=1 ; borderless\nColour=blue\n");
    GameSettings settings;
    // WindowMode appears twice in the input, as 0 and then as "1 ; borderless"; the later line
    // wins and its comment is lost in the canonical file.
    ASSERT_TRUE(settings.load(dir / "in.ini"));
    ASSERT_TRUE(settings.save(dir / "kt3recomp.ini"));
    // The comparison is byte for byte: sections and keys come out in the fixed order, bindings
    // sorted by name, and line ends are CR LF although the input used bare LF.
    EXPECT_EQ(readFileBytes(dir / "kt3recomp.ini"), kCanonical);

    GameSettings again;
    ASSERT_TRUE(again.load(dir / "kt3recomp.ini"));
    // Reading the canonical file must lose nothing, or settings would drift with each load and
    // save.
    EXPECT_TRUE(again == settings);
}

TEST(GameSettings, LoadOfAMissingFileOrAFolderChangesNothing) {
    kt3test::TempDir dir;
    GameSettings settings;
    // A value away from its default shows the difference between a record left alone and one reset
    // to the defaults.
    settings.Aspect = 2;
    GameSettings before = settings;
    EXPECT_FALSE(settings.load(dir / "missing.ini"));
    EXPECT_FALSE(settings.load(dir.path()));
    EXPECT_TRUE(settings == before);
}

TEST(GameSettings, SaveIntoAMissingFolderFailsAndCreatesNothing) {
    kt3test::TempDir dir;
    std::string error;
    EXPECT_FALSE(GameSettings{}.save(dir / "missing" / "kt3recomp.ini", &error));
    // The message has to contain the folder's name, so the user can tell which path failed.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    // Neither the missing folder nor a stray temporary file may appear.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The old file survives a save that stops before its rename, whether the write gives up or the
// process dies there.
TEST(GameSettings, SaveInterruptedBeforeTheRenameKeepsTheOldFile) {
    kt3test::TempDir dir;
    const std::filesystem::path path = dir / "kt3recomp.ini";
    GameSettings old;
    old.MasterVolume = 30;
    ASSERT_TRUE(old.save(path));
    const std::string oldBytes = readFileBytes(path);
    GameSettings changed = old;
    changed.MasterVolume = 80;

    // The hook runs after the temporary file is written and before it replaces the old one;
    // returning false makes the save give up at that point.
    setAtomicWriteHookForTesting([](const std::filesystem::path&) { return false; });
    EXPECT_FALSE(changed.save(path));
    // The hook is global, so it has to go before any other save.
    setAtomicWriteHookForTesting(nullptr);
    EXPECT_EQ(readFileBytes(path), oldBytes);
    // One entry in the folder means that the abandoned temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The second half lets a child process die at the same point, so the test itself survives.
    // Exit code 7 says that the hook was reached with the new bytes complete; 2 says that they
    // were not.
    kt3test::ChildResult crash = kt3test::runInChild([&] {
        setAtomicWriteHookForTesting([](const std::filesystem::path& temporary) -> bool {
            // The new bytes are complete on disk at this point; only the rename is missing.
            if (readFileBytes(temporary).find("MasterVolume=80\r\n") == std::string::npos)
                std::_Exit(2);
            // _Exit runs no destructors or exit handlers, so no cleanup code gets a chance, as in
            // a crash.
            std::_Exit(7);
        });
        changed.save(path);
    });
    EXPECT_EQ(crash.exitCode, 7);
    EXPECT_EQ(readFileBytes(path), oldBytes);
    GameSettings reloaded;
    ASSERT_TRUE(reloaded.load(path));
    EXPECT_EQ(reloaded.MasterVolume, 30);

    // The dead child could not clean up after itself, so this save also has to work beside
    // whatever it left in the folder.
    ASSERT_TRUE(changed.save(path));
    ASSERT_TRUE(reloaded.load(path));
    EXPECT_EQ(reloaded.MasterVolume, 80);
}

// A write over the file changes the lines of the values that changed and nothing else.
TEST(GameSettings, TextOverTheFileKeepsEveryOtherLine) {
    // Text and written are compared exactly, line ends included. A missing key goes after the last
    // filled line of its section: Aspect=2 lands below VSync=1, ahead of the blank line and the
    // comment that lead to [Audio].
    struct Case {
        const char* name;
        const char* text;
        std::function<void(GameSettings&)> change; // applied to what the text reads as
        const char* written;
    } cases[] = {
        {"in place, with spacing, inline comment, comments and unknown keys kept",
         "; my settings\r\n[Display]\r\nVSync = 1 ; on\r\nColour=blue\r\n[Audio]\r\nMasterVolume=80\r\n",
         [](GameSettings& s) {
             // Only the value itself is replaced: "VSync = 1 ; on" becomes "VSync = 0 ; on".
             s.VSync = false;
             s.MasterVolume = 50;
         },
         "; my settings\r\n[Display]\r\nVSync = 0 ; on\r\nColour=blue\r\n[Audio]\r\nMasterVolume=50\r\n"},
        {"a missing key joins its section, in the file's line ends",
         "[Display]\nVSync=1\n\n; sound\n[Audio]\nLatencyMs=64\n",
         [](GameSettings& s) { s.Aspect = 2; },
         "[Display]\nVSync=1\nAspect=2\n\n; sound\n[Audio]\nLatencyMs=64\n"},
        {"a missing section goes at the end", "[Display]\nVSync=1",
         [](GameSettings& s) { s.MasterVolume = 50; },
         "[Display]\nVSync=1\n[Audio]\nMasterVolume=50\n"},
        {"[Keys] entries changed, added and removed",
         "[Keys]\r\nCross=Space ; x\r\nOld=Z\r\nUp=Up\r\n[Debug]\r\nLogHLE=0\r\n",
         [](GameSettings& s) {
             // Since [Keys] has no inline comments, the old value is "Space ; x" as a whole, and
             // all of it gives way to K.
             s.keys["Cross"] = "K";
             s.keys["New"] = "N";
             // Erasing a binding removes its line, while the new one joins the end of the section,
             // before [Debug].
             s.keys.erase("Old");
         },
         "[Keys]\r\nCross=K\r\nUp=Up\r\nNew=N\r\n[Debug]\r\nLogHLE=0\r\n"},
        {"the line that counts is the last", "[Display]\nAspect=1\nAspect=2\nAspect=\n",
         [](GameSettings& s) { s.Aspect = 1; }, "[Display]\nAspect=1\nAspect=2\nAspect=1\n"},
        {"values that read the same stay as spelled",
         "[Display]\nVSync=yes\nInternalScale=20\nColour\n",
         [](GameSettings& s) { s.VSync = true; },
         "[Display]\nVSync=yes\nInternalScale=20\nColour\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameSettings settings;
        settings.parseText(c.text);
        // The change starts from what the text reads as, so only real differences are written.
        // With three Aspect lines the last one counts, even though it is empty, and only that one
        // becomes Aspect=1.
        c.change(settings);
        EXPECT_EQ(settings.textOver(c.text), c.written);
        GameSettings reread;
        reread.parseText(c.written);
        // Whatever lines were kept, the result must read back as exactly the settings that were
        // written.
        EXPECT_TRUE(reread == settings);
    }
    GameSettings changed;
    changed.Aspect = 2;
    // Text with nothing but blanks has no lines worth keeping, so the whole canonical file is
    // written rather than the one changed key.
    EXPECT_EQ(changed.textOver(" \r\n"), changed.canonicalText());
}

// The game writes only what it changed, over the file as the launcher left it, and a second save
// with nothing new changes nothing.
TEST(GameSettings, TheGameKeepsWhatTheLauncherSavedMeanwhile) {
    kt3test::TempDir dir;
    const std::filesystem::path path = dir / "kt3recomp.ini";
    writeFileBytes(
        path, "; mine\r\n[Display]\r\nShowFPS=0\r\nColour=blue\r\n[Audio]\r\nMasterVolume=100\r\n");
    GameSettings& game = kt2rt::host::settings();
    // What is loaded here also serves as the reference for the later save, which has to tell the
    // game's own changes from values it merely still holds.
    ASSERT_TRUE(kt2rt::host::loadSettings(path));
    // The window fills in the default bindings the file lacks.
    game.keys = {{"Circle", "Escape,Backspace"}, {"Cross", "Space,Return"}};

    // The launcher's Settings tab saves a new volume and binding while the game runs.
    GameSettings shown, edited;
    shown.parseText(readFileBytes(path));
    edited = shown;
    edited.MasterVolume = 40;
    edited.keys["Cross"] = "K";
    // The launcher passes what it showed and what was edited, so only the volume and the Cross
    // binding reach the file.
    ASSERT_TRUE(saveChangedSettings(path, shown, edited));
    // The player turns the FPS window on in the F1 window.
    game.ShowFPS = true;
    ASSERT_TRUE(kt2rt::host::saveSettings(path));
    // The game still holds volume 100, just as it loaded it, so the launcher's 40 stays. ShowFPS
    // did change and is written. Of the filled-in bindings, Circle is added because the file lacks
    // it, but Cross keeps the launcher's K.
    const std::string expected =
        "; mine\r\n[Display]\r\nShowFPS=1\r\nColour=blue\r\n[Audio]\r\nMasterVolume=40\r\n"
        "[Keys]\r\nCross=K\r\nCircle=Escape,Backspace\r\n";
    EXPECT_EQ(readFileBytes(path), expected);
    // The save at exit.
    ASSERT_TRUE(kt2rt::host::saveSettings(path));
    // The record still differs from the file in volume and Cross; a repeated save must not take
    // these old values for new changes.
    EXPECT_EQ(readFileBytes(path), expected);
    game = GameSettings{};
}

// The fault hook is a plain function, so the test steers it through these globals: which fault, at
// which call counted from 0, and how many calls there have been.
AtomicFault gSettingsFault = AtomicFault::None;
std::size_t gSettingsFailAt = 0;
std::size_t gSettingsCalls = 0;

AtomicFault settingsFault(AtomicStep, const std::filesystem::path&) {
    // Exactly one call gets the fault. The count goes on past it, so afterwards it tells how many
    // file calls the save made.
    return gSettingsCalls++ == gSettingsFailAt ? gSettingsFault : AtomicFault::None;
}

// A failure at any file call of the game's save keeps the old file whole and is logged with the
// file and the reason; the next save that works writes the change whole.
TEST(GameSettings, AFailedGameSaveKeepsTheOldFileAndIsLogged) {
    kt3test::TempDir dir;
    const std::filesystem::path path = dir / "kt3recomp.ini";
    const std::string old = "; mine\n[Audio]\nMasterVolume=100\n";
    GameSettings& game = kt2rt::host::settings();
    kt2rt::setLogWatchText("could not save the settings to " + path.string() + ": ");
    const std::uint32_t hits = kt2rt::logWatchHits();
    std::uint32_t failures = 0;
    for (AtomicFault fault : {AtomicFault::NoSpace, AtomicFault::Io}) {
        // The loop has no end condition because the number of file calls is not fixed here. If a
        // save makes 4 calls, rounds 0 to 3 each fail one and round 4 runs through and breaks out.
        for (gSettingsFailAt = 0;; ++gSettingsFailAt) {
            SCOPED_TRACE("call " + std::to_string(gSettingsFailAt));
            writeFileBytes(path, old);
            // Each round restores the file and loads it again, so that volume 30 counts as a
            // change every time.
            ASSERT_TRUE(kt2rt::host::loadSettings(path));
            game.MasterVolume = 30;
            gSettingsCalls = 0;
            gSettingsFault = fault;
            setAtomicFaultHookForTesting(settingsFault);
            std::string error;
            const bool saved = kt2rt::host::saveSettings(path, &error);
            setAtomicFaultHookForTesting(nullptr);
            if (gSettingsFailAt >= gSettingsCalls) {
                ASSERT_TRUE(saved) << error; // no call left to fail
                EXPECT_EQ(readFileBytes(path), "; mine\n[Audio]\nMasterVolume=30\n");
                break;
            }
            ++failures;
            EXPECT_FALSE(saved);
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(readFileBytes(path), old);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
            // Nothing is set again before this retry: a failed save must not mark the change as
            // already written.
            ASSERT_TRUE(kt2rt::host::saveSettings(path, &error)) << error;
            EXPECT_EQ(readFileBytes(path), "; mine\n[Audio]\nMasterVolume=30\n");
        }
    }
    EXPECT_GE(failures, 8u); // write, sync, close and rename, each full and failing
    // A file that cannot be read whole is not written over either.
    writeFileBytes(path, old + std::string(2 << 20, ';'));
    // The padding adds 2 MiB of semicolons. The save has to read the file before it can write over
    // it, so it must refuse here and leave the size as it was.
    EXPECT_FALSE(kt2rt::host::saveSettings(path));
    EXPECT_EQ(std::filesystem::file_size(path), old.size() + (2 << 20));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // A folder at the path cannot be read as a file either, so this is the second refusal after
    // the loop.
    EXPECT_FALSE(kt2rt::host::saveSettings(path));
    // Each failed save logs one matching line, and successful ones log none: the failures in the
    // loop plus the two refusals above.
    EXPECT_EQ(kt2rt::logWatchHits(), hits + failures + 2);
    kt2rt::setLogWatchText("");
    game = GameSettings{};
}

TEST(GameSettings, TheRuntimeHoldsOneRecordStartingAtTheDefaults) {
    // The same address on both calls proves a single shared record. It equals the defaults here
    // only if earlier tests in the process have reset it.
    GameSettings& record = kt2rt::host::settings();
    EXPECT_EQ(&record, &kt2rt::host::settings());
    EXPECT_TRUE(record == GameSettings{});
}

} // namespace
