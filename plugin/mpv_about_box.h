#pragma once
// The About box: the product's name, its full version, its maker, and the licences of the
// fonts the program carries inside itself (they travel with every copy of the plug-in,
// so their terms are shown with it). The licences scroll; OK, Enter, Escape and the close
// button end it.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <string>

#include "gui/kel_dialog.h"

class MpvAboutBox : public kel_gui::KelDialogWindow {
  public:
    MpvAboutBox(kel_gui::KelGui& gui);
    kel_gui::KelSize build() override;

    // "About Mellora".
    static std::string title();
    // The lines over the licences: name and version, maker.
    static std::string heading();
    // Every embedded font's licence once, each under the names of the fonts it covers.
    static std::string licences();

    kel_gui::KelWrappedText& licence_text() { return licences_; }

  private:
    kel_gui::KelWrappedText heading_;
    kel_gui::KelWrappedText licences_;
};

// Puts the box up through the editor's dialogs.
void mpv_show_about_box(kel_gui::KelDialogs& dialogs);
