// The names a writer gives its work in progress, and that stay behind when it is cut short:
//
//   temporary := base ".tmp-" pid "-" serial [".old" | ".kept"]
//   pid, serial := one or more decimal digits
//
// base, not empty, is the entry the work is for; as pid and serial hold only digits, the last
// ".tmp-" of a name is the one that splits it. Without a suffix it is a staging entry: what the
// whole-file writer (atomic_file.h) writes before its rename, and the save writer's new folder.
// ".old" is a save folder set aside while the new one moves in; ".kept" is such a save that could
// not go back because its name was taken. These names are on players' disks and memory sticks:
// the grammar stays as it is. Shared by both deliverables; no state.
#pragma once

#include <string>
#include <string_view>

enum class TemporaryKind { Staging, SetAside, Kept };

struct TemporaryName {
    std::string_view base;
    std::string_view pid;
    std::string_view serial;
    TemporaryKind kind = TemporaryKind::Staging;
};

// The name of those parts, which follow the grammar. With an empty base, what follows a base:
// appended to a path, it names that path's temporary without converting the path's name.
std::string makeTemporaryName(const TemporaryName& parts);

// Splits a name into parts that view it; false, leaving parts alone, when it is none.
bool parseTemporaryName(std::string_view name, TemporaryName* parts);

bool isTemporaryName(std::string_view name);
