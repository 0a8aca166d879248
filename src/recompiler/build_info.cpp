/*
 * Freezes the build's macro values into one compile-time record, which the two formatters turn
 * into a single line or a labelled block.
 */
#include "recompiler/build_info.h"

#include "build_info_values.h"

namespace {

constexpr char kFullCommit[] = KT3_BUILD_FULL_COMMIT;
// sizeof counts the closing zero, so 11 is the least that gives the copy loop ten characters.
static_assert(sizeof(kFullCommit) > 10, "a commit has at least ten digits");

// The first ten digits of the full commit, as a constant of its own.
struct ShortCommit {
    char text[11];
    constexpr ShortCommit() : text{} {
        for (int i = 0; i < 10; ++i) text[i] = kFullCommit[i];
        text[10] = '\0';
    }
};
// Must have static storage, since the constexpr record below keeps a pointer to its text.
constexpr ShortCommit kShortCommit;

// Values match fields by position: two swapped strings would still compile.
constexpr BuildInfo kBuildInfo{
    "Kestrada III Recompiled",
    "v0.1.0",
    kShortCommit.text,
    kFullCommit,
    KT3_BUILD_BRANCH,
    KT3_BUILD_COMMIT_DATE,
    KT3_BUILD_TIME,
    KT3_BUILD_COMPILER,
    KT3_BUILD_CONFIGURATION,
    KT3_BUILD_DIRTY != 0,
};

} // namespace

const BuildInfo& buildInfo() { return kBuildInfo; }

std::string versionLine(const BuildInfo& info) {
    std::string line = info.version;
    line += " (commit ";
    line += info.shortCommit;
    if (info.dirty) line += "+changes";
    line += ", built ";
    line += info.buildTime;
    line += ")";
    return line;
}

std::string buildInfoText(const BuildInfo& info) {
    std::string text;
    text += info.product;
    text += "\n";
    // Labels are padded to eleven characters, the width of "Committed: " with its space, so a
    // longer label means repadding them all.
    text += "Version:   " + std::string(info.version) + "\n";
    text += "Commit:    " + std::string(info.fullCommit);
    if (info.dirty) text += " (with uncommitted changes)";
    text += "\n";
    text += "Branch:    " + std::string(info.branch) + "\n";
    text += "Committed: " + std::string(info.commitDate) + "\n";
    text += "Built:     " + std::string(info.buildTime) + "\n";
    text += "Compiler:  " + std::string(info.compiler) + " (" + info.configuration + ")\n";
    return text;
}
