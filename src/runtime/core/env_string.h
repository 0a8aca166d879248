// Debug switches of the runtime are environment variables, read once where they are used.
#pragma once

#include <string>

namespace kt2rt {

// The variable's value; empty when it is unset, empty, or 4096 characters or longer.
std::string getEnvString(const char* name);

} // namespace kt2rt
