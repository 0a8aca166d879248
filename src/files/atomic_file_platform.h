// What the system halves of writeFileAtomically (atomic_file_posix.cpp, atomic_file_win32.cpp)
// share; atomic_file.cpp holds it.
#pragma once

#include <filesystem>

// The file the name stands for: a symbolic link is followed so that the link itself stays.
std::filesystem::path atomicReplacedFile(const std::filesystem::path& path);

// A new temporary name beside the target, so that the rename stays on one volume; named per
// process and call, so that two writers (the game and the launcher) never share one.
std::filesystem::path atomicTemporaryName(const std::filesystem::path& target,
                                          unsigned long processId);

// False when the test hook abandons the write before the rename.
bool atomicHookLetsReplace(const std::filesystem::path& temporary);

// The fault hook's answer for this call as the host's error code: noSpace or io, 0 for none.
long atomicInjectedError(AtomicStep step, const std::filesystem::path& path, long noSpace, long io);
