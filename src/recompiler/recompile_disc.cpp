// recompileDisc reads as the pipeline: open, identify, load, hash, analyse, translate, write main.c.
#include "recompiler/recompile_disc.h"

#include "recompiler/disc_profile.h"
#include "recompiler/iso_image.h"
#include "recompiler/module_analysis.h"
#include "recompiler/param_sfo.h"
#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"
#include "recompiler/sha1.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace kt2l {

const char kMainSource[] = "/* Generated entry point for the recompiled game executable. */\n"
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
                           "}\n";

const char kTranslationStamp[] = "translation.stamp";

// One module of the profile, kept until the call returns.
struct LoadedModule {
    PspModule module;
    ModuleAnalysis analysis;
    std::vector<u8> elf; // until it is loaded
    std::string sha1;
    std::string discPath;
    u32 loadAddress = 0;
};

namespace {

namespace fs = std::filesystem;

// The stamp: the inputs' line, the counts' line, then "name size time digest" for every file
// written.
std::string stampInputs(const std::string& translator,
                        const std::vector<std::unique_ptr<LoadedModule>>& modules) {
    std::string text = "translator " + translator + "\n";
    for (const auto& m : modules)
        text +=
            "module " + m->discPath + " " + m->sha1 + " " + std::to_string(m->loadAddress) + "\n";
    return text;
}

// "name size time" of a file as it is now; empty when it cannot be looked at.
std::string fileLine(const fs::path& file) {
    std::error_code sizeError, timeError;
    const std::uintmax_t size = fs::file_size(file, sizeError);
    const auto written = fs::last_write_time(file, timeError);
    if (sizeError || timeError) return {};
    return file.filename().string() + " " + std::to_string(size) + " " +
           std::to_string(static_cast<long long>(written.time_since_epoch().count()));
}

// The stamp of r, funcs.h listed last; fills in the digest of each of r.files as it is on disk.
// Empty when a file cannot be looked at.
std::string stampText(const std::string& inputs, RecompileResult& r, const fs::path& sourcesDir) {
    std::string text = inputs + "counts " + std::to_string(r.functionCount) + " " +
                       std::to_string(r.instructionCount) + "\n";
    GeneratedFile header{sourcesDir / "funcs.h", {}};
    auto add = [&text](GeneratedFile& f) {
        const std::string line = fileLine(f.path);
        f.digest = sourceDigest(f.path);
        if (line.empty() || f.digest.empty()) return false;
        text += "file " + line + " " + f.digest + "\n";
        return true;
    };
    for (GeneratedFile& f : r.files) {
        if (!add(f)) return {};
    }
    return add(header) ? text : std::string();
}

// When the stamp is for these inputs and every file it lists is as it was written, the result of
// the stamped run; otherwise false, with r.changedFiles the number of listed files that are not.
bool reuseStamped(const fs::path& sourcesDir, const std::string& inputs, RecompileResult& r) {
    std::ifstream in(sourcesDir / kTranslationStamp, std::ios::binary);
    if (!in) return false;
    const std::string stamp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stamp.compare(0, inputs.size(), inputs) != 0) return false;
    std::istringstream rest(stamp.substr(inputs.size()));
    std::string word;
    u64 functions = 0, instructions = 0;
    if (!(rest >> word >> functions >> instructions) || word != "counts") return false;
    rest.ignore(1);
    struct Listed {
        GeneratedFile file;
        bool asWritten = false; // its name, size and time are as written
    };
    std::vector<Listed> listed;
    bool header = false;
    std::size_t changed = 0;
    for (std::string line; std::getline(rest, line);) {
        const std::size_t digestAt = line.rfind(' ');
        if (line.compare(0, 5, "file ") != 0 || digestAt <= 5) return false;
        const std::string name = line.substr(5, line.find(' ', 5) - 5);
        if (name.empty() || name.find_first_of("/\\") != std::string::npos) return false;
        const fs::path file = sourcesDir / name;
        const bool asWritten = fileLine(file) == line.substr(5, digestAt - 5);
        changed += asWritten ? 0 : 1;
        listed.push_back({{file, line.substr(digestAt + 1)}, asWritten});
        header = header || name == "funcs.h";
    }
    if (!header || listed.size() < 2) return false;
    // An edit or a copy can keep a file's size and time: only its contents vouch for it. Hashed
    // once every cheaper check has passed, or to count what no longer is as written.
    for (const Listed& l : listed) {
        if (l.asWritten && sourceDigest(l.file.path) != l.file.digest) ++changed;
    }
    if (changed > 0) {
        r.changedFiles = changed;
        return false;
    }
    for (Listed& l : listed) {
        if (l.file.path.filename() != "funcs.h") r.files.push_back(std::move(l.file));
    }
    r.functionCount = functions;
    r.instructionCount = instructions;
    r.reused = true;
    r.ok = true;
    return true;
}

void report(const ProgressFn& progress, std::size_t done, std::size_t total,
            const std::string& label) {
    if (progress) progress(done, total, label);
}

RecompileResult& fail(RecompileResult& r, std::string error) {
    r.error = std::move(error);
    return r;
}

// Reads, checks and hashes one module; false with the error set on failure.
bool readModule(const IsoImage& image, const DiscModule& entry, std::size_t i, std::size_t n,
                const ProgressFn& progress, LoadedModule& out, std::string& error) {
    const std::string path = entry.path;
    report(progress, i, n, "Loading " + path);
    std::vector<u8> file;
    if (!image.readFile(path, file)) {
        error = "Missing file on disc: " + path;
        return false;
    }
    const ExeStatus status = extractElf(file, out.elf);
    file.clear();
    file.shrink_to_fit();
    if (status != ExeStatus::Ok && status != ExeStatus::NotEncrypted) {
        error = "Could not load " + path + ": " + exeStatusText(status);
        return false;
    }
    out.sha1 = sha1Hex(out.elf);
    out.discPath = path;
    out.loadAddress = entry.loadAddress;
    return true;
}

// Loads and analyses a module that readModule read; false with the error set on failure.
bool analyseModule(std::size_t i, std::size_t n, const ProgressFn& progress, LoadedModule& m,
                   std::string& error) {
    report(progress, i, n, "Analyzing " + m.discPath);
    std::string why;
    const bool ok = loadPspModule(m.elf, m.loadAddress, m.module, &why) &&
                    analyzeModule(m.module, m.analysis, &why);
    m.elf.clear();
    m.elf.shrink_to_fit();
    if (!ok) error = "Could not load " + m.discPath + ": " + why;
    return ok;
}

} // namespace

std::string sourceDigest(const std::filesystem::path& file) { return sha1FileHex(file); }

RecompileResult recompileDisc(const std::filesystem::path& imagePath,
                              const std::filesystem::path& sourcesDir, const ProgressFn& progress,
                              const std::string& translator, bool fullRebuild) {
    RecompileResult r;
    report(progress, 0, 1, "Opening disc image");
    // Owned here, so an exception from progress releases the image and every module.
    auto image = std::make_unique<IsoImage>();
    std::string why;
    if (!image->open(imagePath, &why)) return fail(r, "Could not read the disc image: " + why);

    ParamSfo sfo;
    if (!readParamSfo(*image, sfo))
        return fail(r, "This does not look like a PSP game disc (PARAM.SFO missing).");
    r.title = sfo.getString("TITLE");
    r.discId = sfo.getString("DISC_ID");

    r.profile = findDiscProfile(r.discId.c_str());
    if (!r.profile) {
        return fail(r, "Unsupported disc '" + r.discId + "'. Supported: ULJQ40417 (Kestrada III, " +
                           kSupportedRelease + " with the English fan-translation patch applied).");
    }

    const std::size_t n = static_cast<std::size_t>(r.profile->moduleCount());
    std::vector<std::unique_ptr<LoadedModule>> loaded;
    // Each module is analysed as soon as it is read, unless the sources may be current: that
    // takes every module's digest first.
    const bool stamped = !translator.empty();
    for (std::size_t i = 0; i < n; ++i) {
        auto m = std::make_unique<LoadedModule>();
        if (!readModule(*image, r.profile->modules[i], i, n, progress, *m, why))
            return fail(r, why);
        if (!stamped && !analyseModule(i, n, progress, *m, why)) return fail(r, why);
        loaded.push_back(std::move(m));
    }
    image.reset();

    // The hooks come from the profile, which is part of the translator.
    const std::string inputs = stamped ? stampInputs(translator, loaded) : std::string();
    if (stamped) {
        if (!fullRebuild && reuseStamped(sourcesDir, inputs, r)) return r;
        std::error_code ignored;
        fs::remove(sourcesDir / kTranslationStamp, ignored);
        for (std::size_t i = 0; i < n; ++i) {
            if (!analyseModule(i, n, progress, *loaded[i], why)) return fail(r, why);
        }
    }

    std::vector<ModuleSource> sources;
    for (const auto& m : loaded) sources.push_back({m->module, m->analysis, m->discPath, m->sha1});
    TranslateOptions options;
    options.outDir = sourcesDir;
    options.codeFileCount = 96;
    options.annotate = false;
    for (u32 hook : r.profile->hookAddresses) {
        if (hook != 0) options.hookAddresses.insert(hook);
    }
    TranslateResult t = translateModules(sources, options, progress);
    if (!t.ok) return fail(r, t.error);

    const std::filesystem::path mainPath = sourcesDir / "main.c";
    std::string error;
    if (!writeTextFile(mainPath, kMainSource, error)) return fail(r, error);
    for (fs::path& file : t.files) r.files.push_back({std::move(file), {}});
    r.files.push_back({mainPath, {}});
    r.functionCount = t.functionCount;
    r.instructionCount = t.instructionCount;
    r.ok = true;
    if (!inputs.empty()) {
        // Without a stamp the next run translates again, which is all a failure here costs.
        const std::string stamp = stampText(inputs, r, sourcesDir);
        std::string ignoredError;
        if (!stamp.empty()) writeTextFile(sourcesDir / kTranslationStamp, stamp, ignoredError);
    }
    return r;
}

} // namespace kt2l
