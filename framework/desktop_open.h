#pragma once
// Hands a file to the desktop's opener (xdg-open on Linux), as a double-click in a file
// manager would open it: the user's own PDF viewer shows the manual.
//
// The opener is a child started from an argument list, never through a shell, so a path
// holding blanks, quotes or a semicolon is one argument and nothing else. Nobody waits
// for it: a thread of its own reaps it whenever it ends (the opener may live as long as
// the viewer it became), and the plug-in's code stays loaded for that thread's sake even
// when the host unloads the plug-in meanwhile. The caller's signal handlers, masks and
// process group are not inherited.
//
// Threads: any thread but the audio thread.
#include <string>
#include <sys/types.h>

// The opener's program name, looked up on PATH.
inline constexpr const char* kKelDesktopOpener = "xdg-open";

// False when the opener could not be started (not installed, no process left). child,
// when given, receives the opener's process id (for tests).
bool kel_desktop_open(const std::string& path, pid_t* child = nullptr);
