#pragma once
// The recorder's file choice: the save dialog that the instrument runs when the
// recorder asks for a file (its message 11, the panel's file button).
//
// Threads: user-interface thread only; the dialog runs its own modal loop there while
// the audio thread keeps rendering.
struct t_module;

// Shows "Save Audio File" through the installed file-dialog service (default name
// "untitled", a 16-bit WAV or AIFF file) and hands the answer to the recorder, which
// ignores start requests while the dialog is open. False when cancelled, when another
// choice is running, or when the recorder refused the file (it is then unchanged).
bool recorder_choose_file(t_module* recorder);
