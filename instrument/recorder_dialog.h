#pragma once
// The recorder's file choice: the save dialog that the instrument runs when the
// recorder asks for a file (its message 11, the panel's file button).
//
// Threads: user-interface thread only; the audio thread keeps rendering meanwhile.
#include <functional>

#include "framework/dialogs.h"

class Mpv;
struct t_module;

// "Save Audio File": default name "untitled", a 16-bit WAV or AIFF file.
KelFileDialogRequest recorder_file_request();

// The waiting form, for a recorder of one's own (tools, tests): shows the dialog
// through the installed service's waiting save_file and hands the answer to the
// recorder, which ignores start requests while the dialog is open. False when
// cancelled, when another choice is running, or when the recorder refused the file (it
// is then unchanged).
bool recorder_choose_file(t_module* recorder);

// The window's form: asks with no lock held, then installs the chosen file, as a
// document operation of `application`, in the recorder of the instrument the document
// has by then. `done` hears whether a file was installed (false at once when another
// choice is running); nothing is done or heard when `owner` has gone before the answer.
void recorder_choose_file(Mpv& application, const KelOwnerToken& owner, std::function<void(bool)> done = {});
