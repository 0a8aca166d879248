// recompileDisc reads as the pipeline: open, identify, load, hash, analyse, translate, write main.c.
#include "recompiler/recompile_disc.h"

#include "recompiler/disc_profile.h"
#include "recompiler/iso_image.h"
#include "recompiler/module_analysis.h"
#include "recompiler/param_sfo.h"
#include "recompiler/psp_executable.h"
#include "recompiler/psp_module.h"
#include "recompiler/sha1.h"

#include <memory>

namespace kt2l {

const char kMainSource[] =
    "/* Generated entry point for the recompiled game executable. */\n"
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

// One module of the profile, kept until the call returns.
struct LoadedModule {
    PspModule module;
    ModuleAnalysis analysis;
    std::string sha1;
    std::string discPath;
};

namespace {

void report(const ProgressFn& progress, std::size_t done, std::size_t total, const std::string& label) {
    if (progress) progress(done, total, label);
}

RecompileResult& fail(RecompileResult& r, std::string error) {
    r.error = std::move(error);
    return r;
}

// Reads, checks, hashes, loads and analyses one module; false with the error set on failure.
bool loadModule(const IsoImage& image, const DiscModule& entry, std::size_t i, std::size_t n,
                const ProgressFn& progress, LoadedModule& out, std::string& error) {
    const std::string path = entry.path;
    report(progress, i, n, "Loading " + path);
    std::vector<std::uint8_t> file;
    if (!image.readFile(path, file)) {
        error = "Missing file on disc: " + path;
        return false;
    }
    std::vector<std::uint8_t> elf;
    const ExeStatus status = extractElf(file, elf);
    file.clear();
    file.shrink_to_fit();
    if (status != ExeStatus::Ok && status != ExeStatus::NotEncrypted) {
        error = "Could not load " + path + ": " + exeStatusText(status);
        return false;
    }
    out.sha1 = sha1Hex(elf);
    out.discPath = path;
    report(progress, i, n, "Analyzing " + path);
    std::string why;
    if (!loadPspModule(elf, entry.loadAddress, out.module, &why) || !analyzeModule(out.module, out.analysis, &why)) {
        error = "Could not load " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

RecompileResult recompileDisc(const std::filesystem::path& imagePath, const std::filesystem::path& sourcesDir,
                              const ProgressFn& progress) {
    RecompileResult r;
    report(progress, 0, 1, "Opening disc image");
    // Owned here, so an exception from progress releases the image and every module.
    auto image = std::make_unique<IsoImage>();
    std::string why;
    if (!image->open(imagePath, &why)) return fail(r, "Could not read the disc image: " + why);

    ParamSfo sfo;
    if (!readParamSfo(*image, sfo)) return fail(r, "This does not look like a PSP game disc (PARAM.SFO missing).");
    r.title = sfo.getString("TITLE");
    r.discId = sfo.getString("DISC_ID");

    r.profile = findDiscProfile(r.discId.c_str());
    if (!r.profile) {
        return fail(r, "Unsupported disc '" + r.discId + "'. Supported: ULJQ40417 (Kestrada III, " +
                           kSupportedRelease + " with the English fan-translation patch applied).");
    }

    const std::size_t n = static_cast<std::size_t>(r.profile->moduleCount());
    std::vector<std::unique_ptr<LoadedModule>> loaded;
    for (std::size_t i = 0; i < n; ++i) {
        auto m = std::make_unique<LoadedModule>();
        if (!loadModule(*image, r.profile->modules[i], i, n, progress, *m, why)) return fail(r, why);
        loaded.push_back(std::move(m));
    }
    image.reset();

    std::vector<ModuleSource> sources;
    for (const auto& m : loaded) sources.push_back({m->module, m->analysis, m->discPath, m->sha1});
    TranslateOptions options;
    options.outDir = sourcesDir;
    options.codeFileCount = 96;
    options.annotate = false;
    for (std::uint32_t hook : r.profile->hookAddresses) {
        if (hook != 0) options.hookAddresses.insert(hook);
    }
    TranslateResult t = translateModules(sources, options, progress);
    if (!t.ok) return fail(r, t.error);

    const std::filesystem::path mainPath = sourcesDir / "main.c";
    std::string error;
    if (!writeTextFile(mainPath, kMainSource, error)) return fail(r, error);
    r.files = std::move(t.files);
    r.files.push_back(mainPath);
    r.functionCount = t.functionCount;
    r.instructionCount = t.instructionCount;
    r.ok = true;
    return r;
}

}  // namespace kt2l
