// Debugging aids of the renderer, switched by environment variables and run from the frame hook
// that the presentation calls once per presented frame: a statistics line every N frames with
// per-frame averages of GpuStats, PNG dumps of the presented frame (periodic or at given frames)
// and a schedule that changes InternalScale at given frames.
//
//   KT2_DUMP_DIR   folder (created, one level): dumps on
//   KT2_DUMP_EVERY dump every n-th frame (default 60; 0 = fixed frames only)
//   KT2_DUMP_AT    frames always dumped, "5,7"
//   KT2_GPU_STATS  a statistics line every n frames (0 and 1: every frame)
//   KT2_SET_SCALE  "frame:scale" pairs, "100:2,200:4"
//
// Numbers are decimal; a value that is not one, or does not fit, is ignored with a warning.
// Dumps are encoded and written on one worker thread behind a short queue (the emulation thread
// waits only when it is full); shutdownDumps writes what is queued before it returns.
// Emulation thread only, except the worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "psp_recomp.h"
#include "runtime/gpu/gpu_stats.h"

namespace kt2rt::gpu {

struct FrameDumpSettings {
    std::string folder;           // empty: no dumps
    u64 period = 60;              // 0: no periodic dumps
    std::vector<u64> fixedFrames; // in the order added
    u64 statsPeriod = 0;          // 0: no statistics
};
FrameDumpSettings& frameDumpSettings();

struct ScaleChange {
    u64 frame = 0;
    int scale = 0;
    bool operator==(const ScaleChange&) const = default;
};

// Reads the variables above (again on every call: tests start over here), then sets up scripted
// input. Called by rendererInit.
void initDumps();

// Writes every queued dump and stops the worker; called by rendererShutdown.
void shutdownDumps();

// Once per presented frame, after the game picture and before the overlays: scripted input, the
// scale schedule, statistics.
void frameHook();
// Once per presented frame with a window, after the overlays: the dump of the frame target as the
// player sees it, dialogs included (winW x winH).
void dumpPresentedFrame(int winW, int winH);

// Adds a frame that is always dumped.
void addDumpFrame(u64 frame);

// KT2_SET_SCALE as frame:scale pairs; malformed pieces are skipped with a warning.
std::vector<ScaleChange> parseScaleSchedule();

// The statistics line of n frames ending at frame, fps 0 for the first.
std::string formatStatsLine(u64 frame, double fps, u64 n, const GpuStats& stats);

// A whole decimal number that fits; nothing for anything else (signs, blanks, trailing text).
std::optional<u64> parseDecimal(std::string_view text);

// The file of a frame's dump in the folder: "frame_000060.png".
std::string dumpPath(const std::string& folder, u64 frame);

} // namespace kt2rt::gpu
