#pragma once
// "Load Scala File": what the instrument does when the keyboard asks for a tuning file
// (its load request, parameter 15 set by a message; the panel's load button).
//
// The file is chosen and read with no lock held; only a scale that reads completely
// reaches the keyboard, as a document operation with the render held off for the
// moment it takes: the keyboard takes the scale with its reference note as base and
// switches to the Scala tuning, and the panel and the host hear of the tuning type and
// the scale. A file that is not a Scala scale gives the warning "Error in Scala file."
// and changes nothing: the tuning the user had stays in use.
//
// Threads: user-interface thread only.
#include <functional>

#include "framework/dialogs.h"

class Mpv;

// The open dialog: title "Load Scala File", the type "Scala File" (".scl"), starting in
// the installation's tuning folder when there is one.
KelFileDialogRequest scala_file_request();

// `done` hears whether a scale was loaded; nothing is done or heard when `owner` has
// gone before the answer.
void keyboard_load_scala_file(Mpv& application, const KelOwnerToken& owner,
                              std::function<void(bool)> done = {});
