#pragma once
// Test hooks of the IO layer.

namespace kt2rt::io {

// Closes every descriptor and directory, starts descriptors at 3 again, drops the redirects and
// restores the initial current directory. The mounted disc stays.
void resetIoForTesting();

void clearInstallRedirectsForTesting();

} // namespace kt2rt::io
