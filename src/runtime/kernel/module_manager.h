#pragma once
// Modules the game may load at run time, and the game's exit. The modules recompiled together
// with the game are registered at boot under their key (the upper-case file name); loading one
// (ModuleMgrForUser) creates a Module object that knows its start and stop functions, the font
// library is accepted as HLE rows, anything else is refused. Emulation thread only.

#include <string>

#include "psp_recomp.h"
#include "runtime/kernel/kernel_object.h"

namespace kt2rt::kernel {

class Module : public KObject {
public:
    Module() { type = static_cast<u32>(ObjectType::Module); }

    std::string path; // as the game gave it; the object's name is its key
    u32 start = 0;    // guest address of the start function, 0 = none
    u32 stop = 0;     // guest address of the stop function, 0 = none
    u32 gp = 0;
    bool started = false;
};

// What boot registers of a recompiled module.
struct RecompiledModule {
    u32 start = 0;
    u32 stop = 0;
    u32 gp = 0;
};

// The part of path after its last slash, backslash or colon (all of it when it has none), in
// ASCII upper case.
std::string moduleKeyFromPath(const std::string& path);

// Inserts or overwrites the registry entry of key (boot, for every module after the first).
void registerRecompiledModule(const std::string& key, u32 start, u32 stop, u32 gp);

// The registry entry of key; null when no such module was recompiled.
const RecompiledModule* findRecompiledModule(const std::string& key);

// Ends the game (LoadExecForUser and the self-unload row): the log is flushed, the scheduler
// returns code to boot after the pass in progress, and boot shuts down in order. The calling
// thread ends with status 0 and the call does not return; without a current thread (an interrupt
// handler or a GE callback) it returns.
void exitGame(int code);

} // namespace kt2rt::kernel
