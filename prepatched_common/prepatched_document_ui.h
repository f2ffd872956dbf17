#pragma once
// The document commands of the plug-in window's menus, as operations on the document:
// the window binds its menu items to handle() and greys them by enabled(). They ask the
// user through the dialog services of the platform layer (message boxes, text and
// library-place dialogs), which answer from a script when there is no window.
//
// Threads: the user-interface thread, as the document.
class PrepatchedDocument;

class PrepatchedDocumentUi {
  public:
    // Command numbers of the menu resources.
    enum Command : int {
        kSavePreset = 50065,
        kSavePresetAs = 50070,
        kCompare = 50305,
        kRenameCurrentProgram = 50470,
        kSwitchToProgram = 50475,
        kSaveAllPrograms = 50480,
        kSaveMidiLinks = 50155,
        kSaveMidiLinksAs = 50160,
        // The MIDI-link commands that need no dialog (midi_link_commands.h numbers them
        // all); Add and Edit open dialogs the window draws over their models.
        kLearnMidiLink = 50095,
        kLearnMidiLinkContext = 50100,
        kForgetMidiLink = 50105,
        kForgetMidiLinkContext = 50110,
        kSetMidiLinkMinimum = 50320,
        kSetMidiLinkMaximum = 50325,
    };

    explicit PrepatchedDocumentUi(PrepatchedDocument& document) : document_(document) {}

    bool enabled(int command) const;
    // False when the command is unknown, not enabled, or another command of this
    // interface is still being handled (a dialog's own loop may deliver one).
    bool handle(int command);

  private:
    void perform(int command);
    void save_preset();
    void save_preset_as();
    void rename_current_program();
    void switch_to_program();
    void save_all_programs();
    void save_midi_links();
    void save_midi_links_as();

    PrepatchedDocument& document_;
    bool busy_ = false;
};
