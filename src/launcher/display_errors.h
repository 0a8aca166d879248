#pragma once
// Errors of the window system that must not end the launcher.

namespace kt2l {

// Called once SDL's video has started. On X11, the clipboard's owner answers another program's
// request by writing into that program's window; when the program has closed the window meanwhile
// (it asked for what the launcher copied and ended), the write fails, and Xlib ends the process
// over an error nobody handles. Such an error is ignored from then on; every other error goes on
// to the handler that was there before. Elsewhere it does nothing.
void ignoreErrorsOfVanishedRequestors();

} // namespace kt2l
