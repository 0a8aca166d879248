// Stage 5: the object cache and the compile pool. The pool starts the largest files first and
// keeps at most `jobs` compilers running in one kill-on-close job, so a cancel, a failure or the
// launcher's death ends all of them; it wakes at least every 100 ms to publish progress and look
// at the cancel flag.
#include "launcher/compile_stage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "launcher/builder.h"
#include "launcher/launcher_utils.h"
#include "launcher/sha256.h"
#include "launcher/text_encoding.h"
#include "launcher/toolchain.h"
#include "recompiler/recompile_disc.h"
#include "recompiler/sha1.h"

namespace kt2l {

namespace fs = std::filesystem;

namespace {

constexpr int kPoolWaitMs = 100;
// A round that leaves a file behind ends in a 50 ms sleep, so abortCompilePool gives up after
// about 2 s (40 x 50 ms).
constexpr int kTempRemoveRounds = 40;
// How much of a failed compiler's output goes into the build's log; the error message then points
// to the full log where there is one.
constexpr int kCompileLogLines = 25;

// The size test comes first because the subtraction after it is unsigned and would wrap for a text
// shorter than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string toolName(const Toolchain& toolchain) { return pathToUtf8(toolchain.clExe.filename()); }

} // namespace

// These flags go into the command line and, through compileToolKey, into the key of every object.
// Adding, dropping or reordering one therefore changes the objects' names, and the next build
// compiles each file again.
const std::vector<std::string>& compilerFlags() {
    // No SLP vectorising: it merges neighbouring guest registers of the context into one wide
    // load right after the caller stored them one by one, which the processor cannot forward
    // from its store buffer (a stall at the top of nearly every generated function).
    // Functions in the order of the source: the crash report names the function-table entry at or
    // below the faulting instruction, and a direct form (p_) follows its f_ there.
    static const std::vector<std::string> flags = {"-c",
                                                   "-x",
                                                   "c",
                                                   "-std=gnu11",
                                                   "-O2",
                                                   "-w",
                                                   "-fno-strict-aliasing",
                                                   "-fwrapv",
                                                   "-ffp-contract=off",
                                                   "-fno-tree-slp-vectorize",
                                                   "-fno-toplevel-reorder"};
    return flags;
}

// The list for a toolchain of kind Msvc. As with compilerFlags, its text is part of the objects'
// keys, so an edit here makes the objects cached under the old flags miss.
const std::vector<std::string>& msvcCompilerFlags() {
    static const std::vector<std::string> flags = {"/nologo",
                                                   "/c",
                                                   "/TC",
                                                   "/O2",
                                                   "/Ob2",
                                                   "/MT",
                                                   "/utf-8",
                                                   "/W0",
                                                   "/Zc:preprocessor",
                                                   "/DWIN32",
                                                   "/D_WINDOWS",
                                                   "/DNDEBUG",
                                                   "/DNOMINMAX",
                                                   "/DWIN32_LEAN_AND_MEAN",
                                                   "/D_CRT_SECURE_NO_WARNINGS"};
    return flags;
}

namespace {

// The one place that picks the list: compileCommand and the key text both come through here, so
// the flags a file is compiled with and the flags its key names cannot drift apart.
const std::vector<std::string>& flagsOf(const Toolchain& toolchain) {
    return toolchain.kind == ToolchainKind::Msvc ? msvcCompilerFlags() : compilerFlags();
}

std::string joinFlags(const std::vector<std::string>& flags) {
    std::string text;
    for (const std::string& flag : flags) text += (text.empty() ? "" : " ") + flag;
    return text;
}

} // namespace

std::string compilerFlagsText() { return joinFlags(compilerFlags()); }

std::string compilerFlagsText(const Toolchain& toolchain) { return joinFlags(flagsOf(toolchain)); }

// What of the toolchain enters an object's key: flags, compiler path, tools version and SDK
// version. A change in one of them gives new object names. Whatever else comes to affect the
// compiled code must be added here or in compileUnitKey, or stale objects pass as current.
std::string compileToolKey(const Toolchain& toolchain) {
    return compilerFlagsText(toolchain) + "|" + pathToUtf8(toolchain.clExe) + "|" +
           toolchain.vcToolsVersion + "|" + toolchain.windowsSdkVersion;
}

// Derives the key from the tool key, the header digest, the file's name and its contents, so a
// change in one of them leads to another object name. A digest handed in is taken as it is,
// without reading the file; an empty one makes this hash the file. False, with `key` untouched,
// when no digest can be had.
bool compileUnitKey(const std::string& toolKey, const std::string& headerHash,
                    const fs::path& cFile, const std::string& digest, std::string& key) {
    const std::string contents = digest.empty() ? sourceDigest(cFile) : digest;
    if (contents.empty()) return false;
    Sha256 hasher;
    hasher.update(toolKey);
    hasher.update(headerHash);
    hasher.update(pathToUtf8(cFile.filename()));
    hasher.update(contents);
    // The first 20 hex digits, 80 bits of the hash: enough to tell objects apart while the file
    // names stay short.
    key = hasher.sha256Hex().substr(0, 20);
    return true;
}

// Names the files of one compile. For "a.c", key K and build tag B the object is "a-K" plus
// kObjectExtension, and the temporary one "a-K.B" plus kTempObjectSuffix. The log is named by the
// stem alone, so it has the same path whatever the key. `bytes` is left to the caller.
CompileUnit makeCompileUnit(const fs::path& cFile, const std::string& key, const std::string& build,
                            const fs::path& objectDir, const fs::path& logDir) {
    CompileUnit unit;
    const std::string stem = pathToUtf8(cFile.stem());
    unit.cPath = cFile;
    unit.displayName = pathToUtf8(cFile.filename());
    unit.objPath = objectDir / utf8ToPath(stem + "-" + key + kObjectExtension);
    // The build tag keeps two builds that compile the same file with the same key from writing to
    // one temporary file.
    unit.tmpObjPath = objectDir / utf8ToPath(stem + "-" + key + "." + build + kTempObjectSuffix);
    unit.logPath = logDir / utf8ToPath(stem + ".log");
    return unit;
}

// The compiler writes to tmpObjPath, not to objPath: an object cut short by a kill or a failure
// then never carries a name the cache would look up. storeObject does the renaming. The source
// folder comes before the sdk folder in the search order.
CommandLine compileCommand(const Toolchain& toolchain, const CompileUnit& unit,
                           const fs::path& sourceDir, const fs::path& sdkDir) {
    CommandLine command{pathArgument(toolchain.clExe)};
    const std::vector<std::string>& flags = flagsOf(toolchain);
    command.insert(command.end(), flags.begin(), flags.end());
    if (toolchain.kind == ToolchainKind::Msvc) {
        // The Msvc form takes its paths joined to the option; the other form below passes option
        // and path as separate arguments.
        command.insert(command.end(),
                       {"/I" + pathArgument(sourceDir), "/I" + pathArgument(sdkDir),
                        "/Fo" + pathArgument(unit.tmpObjPath), pathArgument(unit.cPath)});
        return command;
    }
    command.insert(command.end(), {"-I", pathArgument(sourceDir), "-I", pathArgument(sdkDir), "-o",
                                   pathArgument(unit.tmpObjPath), pathArgument(unit.cPath)});
    return command;
}

std::string newBuildTag() {
    std::random_device random;
    // Two 32-bit draws of eight hex digits each, plus the terminating zero: 17 characters.
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08x%08x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    return tag;
}

// Matches the temporary objects of any build tag, the running build's included. The name must be
// longer than the suffix, so a file named by the suffix alone does not count.
bool isLeftoverTempObject(const fs::path& name) {
    const std::string text = pathArgument(name.filename());
    return text.size() > std::string(kTempObjectSuffix).size() && endsWith(text, kTempObjectSuffix);
}

// The form parseFileRecord reads back: size in decimal, one blank, digest.
std::string fileRecordText(const FileRecord& record) {
    return std::to_string(record.size) + " " + record.digest;
}

// Accepts exactly the form of fileRecordText and leaves `record` untouched when it returns false,
// since both fields are set only after the last check.
bool parseFileRecord(std::string_view text, FileRecord& record) {
    const std::size_t blank = text.find(' ');
    // Rejects a missing size, a missing blank, and a size of more than 20 digits, the length of
    // the largest 64-bit number. The digest must fill the rest exactly, so trailing text, even a
    // carriage return, makes the record invalid.
    if (blank == 0 || blank == std::string_view::npos || blank > 20 ||
        text.size() - blank - 1 != kRecordDigestSize)
        return false;
    std::uint64_t size = 0;
    for (char c : text.substr(0, blank)) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + std::uint64_t(c - '0');
    }
    const std::string_view digest = text.substr(blank + 1);
    if (digest.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    record.size = size;
    record.digest = std::string(digest);
    return true;
}

// Reads what fileRecordsText wrote. A malformed line is skipped and the rest still count; the
// object it stood for is then unrecorded and gets compiled again. When a name comes twice, the
// later line wins.
FileRecords parseFileRecords(std::string_view text) {
    FileRecords records;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break; // a line cut short vouches for nothing
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // The name itself may hold blanks: the record is the last two fields.
        constexpr std::size_t kDigest = kRecordDigestSize;
        // The shortest valid line is a one-character name, a blank, a one-digit size, a blank and
        // the digest, hence the 4. The test also keeps the index arithmetic after it from
        // wrapping.
        if (line.size() < kDigest + 4 || line[line.size() - kDigest - 1] != ' ') continue;
        // Looks backwards from just before the blank in front of the digest. For "a b.o 12 " and a
        // 40-digit digest the line is 49 long and that blank is at 8; the search starts at 7 and
        // finds the blank at 5, so the name is "a b.o" and the record begins at 6.
        const std::size_t sizeStart = line.rfind(' ', line.size() - kDigest - 2);
        FileRecord record;
        if (sizeStart == std::string_view::npos || sizeStart == 0 ||
            !parseFileRecord(line.substr(sizeStart + 1), record))
            continue;
        records[std::string(line.substr(0, sizeStart))] = record;
    }
    return records;
}

// Every line ends in a line feed, the last one too: parseFileRecords takes a line without one as
// cut short and drops it. No records give an empty text.
std::string fileRecordsText(const FileRecords& records) {
    std::string text;
    for (const auto& [name, record] : records) text += name + " " + fileRecordText(record) + "\n";
    return text;
}

// Size and digest come from the same call, not from a separate size query. `record` changes only
// on success.
bool recordFile(const fs::path& path, FileRecord& record) {
    std::uint64_t size = 0;
    std::string digest = sha1FileHex(path, &size);
    if (digest.empty()) return false;
    record.size = size;
    record.digest = std::move(digest);
    return true;
}

// Says in words why the file is not what `record` describes, fit to stand in a warning; empty
// means it is whole. The cheap checks come first, so a missing file or one of the wrong size is
// found without hashing it.
std::string fileDamage(const fs::path& path, const FileRecord& record) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "it is missing";
    const std::uintmax_t size = fs::file_size(path, ec);
    // A failed size query decides nothing here; the full read below settles it.
    if (!ec && size != record.size)
        return "it is " + countOf(static_cast<std::size_t>(size), "byte") + " instead of " +
               std::to_string(record.size);
    FileRecord now;
    if (!recordFile(path, now)) return "it cannot be read";
    // The size is compared again because the query above may have failed, or the file may have
    // changed since.
    if (now.size != record.size || now.digest != record.digest) return "its contents differ";
    return {};
}

// One compiler in flight. `index` stays valid because the units are sorted before the pool is made
// and not moved afterwards; `started` is on the clock of elapsedSeconds.
struct Builder::RunningCompile {
    std::size_t index = 0; // into the units to compile
    SpawnedProcess spawned;
    double started = 0;
};

// What the object cache holds for one C file.
struct Builder::ObjectCheck {
    // Filled in only when `readable` is true.
    CompileUnit unit;
    bool readable = false;
    bool present = false; // an object of that name is in the cache
    // Also empty for an object that was not checked, because it is absent or has no record;
    // planCompiles therefore looks for the record before it trusts an empty text.
    std::string damage;   // why the recorded object is not whole
};

struct Builder::CompilePlan {
    // Copies of units that are in units_ as well. runCompilePool sorts this list by size, while
    // units_ keeps the order the link needs.
    std::vector<CompileUnit> toCompile;
    std::set<fs::path> keep; // every object this build uses
    std::uint64_t bytesToCompile = 0;
};

namespace {

// What a compiler killed in an earlier build left behind.
void removeLeftoverTempObjects(const fs::path& objects) {
    std::error_code ec;
    for (fs::directory_iterator it(objects, ec), end; !ec && it != end; it.increment(ec)) {
        if (isLeftoverTempObject(it->path())) {
            // A code of its own: the loop runs on `ec`, so a file that cannot be removed must not
            // end the walk.
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// Objects of earlier builds that this one no longer uses.
void removeUnusedObjects(const fs::path& objects, const std::set<fs::path>& keep) {
    std::error_code ec;
    for (fs::directory_iterator it(objects, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.extension() == kObjectExtension && !keep.count(entry)) {
            std::error_code ignored;
            fs::remove(entry, ignored);
        }
    }
}

// The headers every C file includes, as one digest for the objects' keys.
std::string headerDigest(const fs::path& sources, const fs::path& sdk) {
    Sha256 headers;
    for (const fs::path& header :
         {sources / "funcs.h", sdk / "psp_recomp.h", sdk / "kt2_runtime.h"})
        headers.updateFile(header);
    return headers.sha256Hex();
}

// The result of the read is not checked, as having no records is a valid state: objects that are
// present then count as unrecorded and are compiled again.
std::string readObjectRecords(const fs::path& build) {
    std::vector<std::uint8_t> bytes;
    readFileBytes(build / kObjectRecordsName, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A thread per few megabytes of C, at most one per job: on a busy machine a thread that waits to
// be scheduled costs more than hashing a small program.
std::size_t hashingThreads(const std::vector<GeneratedFile>& files, int jobs) {
    std::uintmax_t sourceBytes = 0;
    for (const GeneratedFile& file : files) {
        std::error_code sizeError;
        const std::uintmax_t size = fs::file_size(file.path, sizeError);
        sourceBytes += sizeError ? 0 : size;
    }
    constexpr std::uintmax_t kBytesPerThread = 4u << 20;
    return static_cast<std::size_t>(
        std::min<std::uintmax_t>(std::uintmax_t(jobs), sourceBytes / kBytesPerThread + 1));
}

} // namespace

// Runs in four steps: check the cache, plan, compile what is missing, clear out old objects. False
// means that the failure has been reported through fail; a cancel leaves by throwing Cancelled.
bool Builder::compileStage() {
    enterStage(kStageCompile, "Checking the object cache");
    const fs::path build = options_.outDir / "build";
    // Must come before the first compiler starts, because the name test would match this build's
    // own temporary objects too.
    removeLeftoverTempObjects(build / "obj");
    const std::string oldRecords = readObjectRecords(build);
    const FileRecords recorded = parseFileRecords(oldRecords);
    std::vector<ObjectCheck> checks = checkObjectCache(recorded);
    CompilePlan plan;
    if (!planCompiles(checks, recorded, plan)) return false;
    publishCompilePlan(plan);
    if (plan.toCompile.empty())
        log(kLineOk,
            "All " + std::to_string(units_.size()) + " object files are up to date (cache hit).");
    else if (!compileAndRecord(plan, oldRecords)) return false;
    // Reached only when every object is in place and recorded. A failed or cancelled build removes
    // no older objects here.
    removeUnusedObjects(build / "obj", plan.keep);
    return true;
}

// Hashing every cached object, and every C file whose digest the recompiler did not hand on, is
// most of a rebuild that finds nothing to do: spread over the build's jobs, each file's outcome
// in a slot of its own.
std::vector<Builder::ObjectCheck> Builder::checkObjectCache(const FileRecords& recorded) const {
    const fs::path build = options_.outDir / "build";
    const fs::path objects = build / "obj", logs = build / "logs";
    const std::string headerHash = headerDigest(build / "src", options_.launcherDir / "sdk");
    const std::string toolKey = compileToolKey(*toolchain_);
    const std::string buildTag = newBuildTag();
    std::vector<ObjectCheck> checks(generatedFiles_.size());
    runTasks(checks.size(), hashingThreads(generatedFiles_, options_.jobs), [&](std::size_t i) {
        ObjectCheck& c = checks[i];
        const GeneratedFile& file = generatedFiles_[i];
        std::string key;
        // The slot keeps `readable` false, and planCompiles turns that into the build's failure
        // once the tasks are done.
        if (!compileUnitKey(toolKey, headerHash, file.path, file.digest, key)) return;
        c.readable = true;
        c.unit = makeCompileUnit(file.path, key, buildTag, objects, logs);
        std::error_code sizeError;
        const std::uintmax_t size = fs::file_size(file.path, sizeError);
        // Serves only the order, the progress and the estimate of the compiles, so an unknown size
        // may count as 0.
        c.unit.bytes = sizeError ? 0 : size;
        std::error_code statError;
        // A full rebuild treats each object as absent: none is hashed and every file goes to the
        // compiler.
        c.present = !options_.fullRebuild && fs::is_regular_file(c.unit.objPath, statError);
        const auto record = recorded.find(pathToUtf8(c.unit.objPath.filename()));
        // An object without a record is not hashed, since there is nothing to compare it with; it
        // is compiled again anyway.
        if (c.present && record != recorded.end())
            c.damage = fileDamage(c.unit.objPath, record->second);
    });
    return checks;
}

// Every C file becomes a unit of the link; those without a whole, recorded object are compiled.
bool Builder::planCompiles(std::vector<ObjectCheck>& checks, const FileRecords& recorded,
                           CompilePlan& plan) {
    units_.clear();
    // From here on it holds only objects known to be whole: the cached ones accepted below, then
    // each one the pool stores.
    objectRecords_.clear();
    std::size_t unrecorded = 0;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        ObjectCheck& c = checks[i];
        if (!c.readable) return fail("Cannot read " + pathToUtf8(generatedFiles_[i].path));
        CompileUnit& unit = c.unit;
        // Kept whether cached or still to be compiled, so that removeUnusedObjects spares the new
        // objects as well.
        plan.keep.insert(unit.objPath);
        const std::string name = pathToUtf8(unit.objPath.filename());
        bool cached = false;
        if (c.present) {
            const auto record = recorded.find(name);
            // Unrecorded objects are only counted and reported in one line after the loop, while
            // each damaged one gets a warning of its own.
            if (record == recorded.end()) ++unrecorded;
            else if (!c.damage.empty())
                warn("The cached " + name + " is damaged (" + c.damage + "); compiling " +
                     unit.displayName + " again.");
            else {
                cached = true;
                objectRecords_[name] = record->second;
            }
        }
        if (!cached) {
            plan.toCompile.push_back(unit);
            plan.bytesToCompile += unit.bytes;
        }
        // Moved last: the plan has its copy by now, and the slot in `checks` is not read again.
        units_.push_back(std::move(unit));
    }
    if (unrecorded > 0)
        log(kLineInfo, "Compiling " + countOf(unrecorded, "cached object file") +
                           " again: no finished build recorded " +
                           (unrecorded == 1 ? "it." : "them."));
    return true;
}

// Gives the snapshot its file counts and the compile stage its weight in the estimate, now that
// the amount of work is known.
void Builder::publishCompilePlan(const CompilePlan& plan) {
    const std::size_t toCompile = plan.toCompile.size();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.filesTotal = static_cast<int>(units_.size());
        state_.filesToCompile = static_cast<int>(toCompile);
        state_.filesCached = static_cast<int>(units_.size() - toCompile);
        // No more compilers run than there are files. The lower bound of 1 keeps the division
        // below from dividing by zero when nothing is to be compiled.
        const int parallel = std::min(std::max(static_cast<int>(toCompile), 1), options_.jobs);
        // The weight grows with the megabytes per parallel compiler. 2 MiB in 4 files with 8 jobs
        // run 4 at a time: 2 x 24 / 4 + 1 = 13. With nothing to compile a token 0.05 remains.
        weights_[kStageCompile] =
            toCompile == 0 ? 0.05 : double(plan.bytesToCompile) / 1048576.0 * 24.0 / parallel + 1.0;
        updateEstimate();
    }
    compiledAny_ = toCompile != 0;
}

// What was compiled before a failure or a cancel stays vouched for.
bool Builder::compileAndRecord(CompilePlan& plan, const std::string& oldRecords) {
    bool compiled = false;
    try {
        compiled = runCompilePool(plan.toCompile, plan.bytesToCompile);
    } catch (const Cancelled&) {
        // The error is not asked for, as the build is ending anyway: an object left without a
        // record is merely compiled again next time.
        saveObjectRecords(oldRecords, nullptr);
        throw;
    }
    std::string error;
    if (!compiled) {
        saveObjectRecords(oldRecords, nullptr);
        return false;
    }
    // After a full success a failed save does fail the build, unlike in the two cases above.
    if (!saveObjectRecords(oldRecords, &error))
        return fail("Cannot record the object cache: " + error);
    return true;
}

// The state of one run of the pool, local to runCompilePool. It refers to the caller's list, which
// must outlive it and keep its order while compilers run.
struct Builder::CompilePool {
    std::vector<CompileUnit>& toCompile; // largest first
    std::uint64_t bytesToCompile = 0;
    // May be empty when the system gives no job; startCompiles then passes null and the compilers
    // run outside one.
    KillOnCloseJob job = createKillOnCloseJob();
    double started = 0;
    std::vector<RunningCompile> running{};
    std::size_t next = 0; // into toCompile: the first not started
    std::size_t compiled = 0;
    std::uint64_t compiledBytes = 0;

    bool finished() const { return next == toCompile.size() && running.empty(); }
    // Measured in bytes, not files: 3 of 4 MiB compiled is 0.75 however many files that is. Files
    // whose sizes are all unknown add up to 0 bytes, which would otherwise divide by zero.
    float progress() const {
        return bytesToCompile == 0 ? 1.0f : float(double(compiledBytes) / double(bytesToCompile));
    }
};

namespace {

// The compiler's verdict on `unit`; when it failed, `error` says so and `errorLog` holds the end
// of its output.
bool compileSucceeded(SpawnedProcess& spawned, const CompileUnit& unit, std::string& error,
                      std::string& errorLog) {
    const int code = processExitCode(spawned.process);
    spawned.process.reset();
    std::string logError;
    // Finished on success too, not only when the output is needed for a message.
    const std::string output = finishToolLog(spawned, &logError);
    if (code == 0) return true;
    errorLog = tailLinesOf(output, kCompileLogLines);
    // A negative code is shown as 1.
    error = "Compiling " + unit.displayName + " failed (exit code " +
            std::to_string(code < 0 ? 1 : code) + "). " +
            toolLogNote(unit.logPath, logError, errorLog);
    return false;
}

// Moves the compiled object to its name in the cache and records what it holds. Synced before the
// rename, so a power cut cannot leave the name with no contents.
bool storeObject(const CompileUnit& unit, FileRecord& record, std::string& error) {
    const std::string failure = "Cannot store " + pathToUtf8(unit.objPath) + ": ";
    std::string syncError;
    // The record is taken from the temporary file, so it describes the contents before they get
    // their cache name. An empty syncError tells a failed read from a failed sync.
    if (!syncFile(unit.tmpObjPath, &syncError) || !recordFile(unit.tmpObjPath, record)) {
        error = failure + (syncError.empty() ? "it cannot be read back" : syncError);
        return false;
    }
    std::error_code ec;
    // Replaces an object already there under that name, which is how a damaged or unrecorded one
    // gets renewed.
    fs::rename(unit.tmpObjPath, unit.objPath, ec);
    if (ec) {
        error = failure + systemErrorText(ec.value());
        return false;
    }
    return true;
}

} // namespace

// Each round fills the pool, waits for one compiler to end, stores its object and counts it. The
// first failure ends the whole pool: false once fail has reported it. A cancel throws Cancelled,
// in both cases after the compilers are stopped.
bool Builder::runCompilePool(std::vector<CompileUnit>& toCompile, std::uint64_t bytesToCompile) {
    logCompilePlan(toCompile.size(), bytesToCompile);
    // Largest first, so that a big file does not start last and run on alone while the other jobs
    // stand idle. It must happen before the pool starts, because RunningCompile::index points into
    // this order.
    std::stable_sort(toCompile.begin(), toCompile.end(),
                     [](const CompileUnit& a, const CompileUnit& b) { return a.bytes > b.bytes; });
    CompilePool pool{toCompile, bytesToCompile};
    pool.started = elapsedSeconds();
    // Whatever ends the pool early stops its compilers first.
    auto abortAndFail = [&](const std::string& message, const std::string& errorLog = {}) {
        abortCompilePool(pool);
        if (!errorLog.empty()) log(kLineError, errorLog);
        return fail(message);
    };
    // A cancel seen while publishing progress must stop the compilers before it unwinds.
    auto publish = [&](const std::optional<std::string>& status) {
        try {
            setProgress(pool.progress(), status);
        } catch (const Cancelled&) {
            abortCompilePool(pool);
            throw;
        }
    };

    while (!pool.finished()) {
        if (cancel_.load()) {
            abortCompilePool(pool);
            throw Cancelled{};
        }
        std::string error;
        if (!startCompiles(pool, error)) return abortAndFail(error);

        // Built anew each round: the pointers lead into pool.running, which startCompiles and the
        // erase below change.
        std::vector<ProcessHandle*> handles;
        for (RunningCompile& r : pool.running) handles.push_back(&r.spawned.process);
        std::string waitError;
        const int ended = waitAnyProcess(handles, kPoolWaitMs, &waitError);
        // The wait timed out with no compiler ended. Publishing without a status leaves the text
        // alone but still lets a cancel be noticed.
        if (ended == -1) {
            publish(std::nullopt);
            continue;
        }
        if (ended < 0) return abortAndFail("Waiting for the compiler failed: " + waitError);

        // Taken out of the pool before its result is judged, so that an abort does not wait for a
        // process that has already ended.
        RunningCompile done = std::move(pool.running[std::size_t(ended)]);
        pool.running.erase(pool.running.begin() + ended);
        const CompileUnit& unit = toCompile[done.index];
        std::string errorLog;
        if (!compileSucceeded(done.spawned, unit, error, errorLog))
            return abortAndFail(error, errorLog);
        FileRecord record;
        if (!storeObject(unit, record, error)) return abortAndFail(error);
        // Entered only after the rename succeeded, so a record never stands for an object that is
        // not in the cache yet.
        objectRecords_[pathToUtf8(unit.objPath.filename())] = record;
        countCompiled(pool, done);
        publish("Compiled " + std::to_string(pool.compiled) + " of " +
                countOf(toCompile.size(), "file"));
    }
    {
        // The last compiler ends the loop without another startCompiles, which would leave the
        // count at 1.
        std::lock_guard<std::mutex> lock(mutex_);
        state_.activeJobs = 0;
    }
    log(kLineOk, "Compiled " + countOf(toCompile.size(), "file") + " in " +
                     formatDuration(elapsedSeconds() - pool.started));
    return true;
}

// Names the number of compilers that can really run at once: 3 files with 8 jobs are reported as 3
// processes.
void Builder::logCompilePlan(std::size_t filesToCompile, std::uint64_t bytesToCompile) {
    log(kLineInfo,
        "Compiling " + std::to_string(filesToCompile) + " of " + countOf(units_.size(), "file") +
            " (" + formatSize(bytesToCompile) + " of C) with " +
            std::to_string(std::min<std::size_t>(filesToCompile, std::size_t(options_.jobs))) +
            " parallel " + toolName(*toolchain_) + " processes; " +
            std::to_string(units_.size() - filesToCompile) + " cached");
}

// On a failed start the compilers already running stay in pool.running, where the caller's abort
// finds and stops them.
bool Builder::startCompiles(CompilePool& pool, std::string& error) {
    const fs::path build = options_.outDir / "build";
    const fs::path sdk = options_.launcherDir / "sdk";
    KillOnCloseJob* job = pool.job ? &pool.job : nullptr;
    while (pool.running.size() < std::size_t(options_.jobs) && pool.next < pool.toCompile.size()) {
        const CompileUnit& unit = pool.toCompile[pool.next];
        RunningCompile r;
        r.index = pool.next;
        std::string spawnError;
        if (!spawnLogged(compileCommand(*toolchain_, unit, build / "src", sdk),
                         toolchain_->environmentBlock, build, unit.logPath, job, r.spawned,
                         &spawnError)) {
            error = "Could not start " + toolName(*toolchain_) + ": " + spawnError;
            return false;
        }
        r.started = elapsedSeconds();
        pool.running.push_back(std::move(r));
        ++pool.next;
    }
    // Locked only now: starting processes is slow, and the GUI thread takes the same mutex for its
    // snapshots.
    std::lock_guard<std::mutex> lock(mutex_);
    state_.activeJobs = static_cast<int>(pool.running.size());
    return true;
}

// Called after the object is stored, so the count and the byte progress cover only files that are
// in the cache.
void Builder::countCompiled(CompilePool& pool, const RunningCompile& done) {
    const CompileUnit& unit = pool.toCompile[done.index];
    ++pool.compiled;
    pool.compiledBytes += unit.bytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.filesCompiled = static_cast<int>(pool.compiled);
    }
    char line[512];
    // Gives a line like "[3/12] a.c  1.4 s"; a very long name is cut to fit the buffer.
    std::snprintf(line, sizeof line, "[%zu/%zu] %s  %.1f s", pool.compiled, pool.toCompile.size(),
                  unit.displayName.c_str(), elapsedSeconds() - done.started);
    log(kLineDetail, line);
}

// `oldText` is what the file held when the stage began; when nothing changed, neither the sync nor
// the write is done.
bool Builder::saveObjectRecords(const std::string& oldText, std::string* error) {
    const fs::path build = options_.outDir / "build";
    const std::string text = fileRecordsText(objectRecords_);
    if (text == oldText) return true;
    // The renames of the objects reach the disk before the record that vouches for them.
    return syncFolder(build / "obj", error) &&
           writeFileBytes(build / kObjectRecordsName, text, error);
}

// Stops the compilers, waits for them, then removes their temporary objects. The order matters: a
// compiler still running could hold its output file open or write it again.
void Builder::abortCompilePool(CompilePool& pool) {
    terminateJob(pool.job);
    // Also ends compilers outside the job (the system refused one): each leads its own group.
    const std::atomic<bool> stop{true};
    // `stop` is set from the start, so this does not wait for a compile to run to its end.
    for (RunningCompile& r : pool.running) {
        waitProcess(r.spawned.process, stop, nullptr);
        r.spawned.process.reset();
    }
    pool.running.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.activeJobs = 0;
    }
    // On Windows a file can stay in use for a moment after its process has ended, hence the
    // repeated tries. What is still there after the last round is left for
    // removeLeftoverTempObjects in the next build.
    for (int round = 0; round < kTempRemoveRounds; ++round) {
        bool allRemoved = true;
        // Goes through all units, not just those that were running; one not started or already
        // stored has no temporary file and is passed over.
        for (const CompileUnit& unit : pool.toCompile) {
            std::error_code ec;
            if (fs::exists(unit.tmpObjPath, ec) && !fs::remove(unit.tmpObjPath, ec))
                allRemoved = false;
        }
        if (allRemoved) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace kt2l
