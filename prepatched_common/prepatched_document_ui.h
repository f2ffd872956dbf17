#pragma once
// The document commands of the plug-in window's menus, as operations on the document:
// the window binds its menu items to handle() and greys them by enabled(). They ask the
// user through the dialog services of the platform layer (message boxes, text and
// library-place dialogs), which answer from a script when there is no window.
//
// A command asks first and acts on the answer: the question is put up holding no lock
// (the host's getChunk, setProgram and automation go on while the user reads it), and
// what it changes runs afterwards as one document operation of the application (control
// lock, settings kept still). The library's own questions in the middle of a save
// ("Confirm replace") come between the two, still outside the lock.
//
// Threads: the user-interface thread, as the document.
#include <functional>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/input_dialogs.h"

class MpvDb;
class PrepatchedDocument;

// The folders Save Preset As and Save Midi Links As offer: the node of the instrument
// (its patch row id; 0 for none) and the user folders below it, depth first in stored
// order; the folder the item was in before (a node id; 0 for none) comes first when it is
// elsewhere; the imports folder when nothing else is known. Read between the document's
// operation and the question, holding no lock.
std::vector<KelLibraryFolder> prepatched_save_folders(MpvDb& library, int instrument, int current);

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
    // interface is still being handled (its question is still up).
    bool handle(int command);
    // A command's question waits for its answer.
    bool busy() const { return busy_; }
    // The library browser's Open of a node (PrepatchedDocument::open_library_node). With
    // "Load_Dirty" on, a dirty preset or dirty links that the node would replace are first
    // offered for saving (Yes saves, No lets them go, Cancel opens nothing); what is not in
    // the library yet can only be let go or kept. False when busy or the node has gone.
    bool open_node(int node);

  private:
    // Runs `step` on the control side (the application's document operation), or
    // directly when there is no application.
    void operate(const std::function<void()>& step);
    void perform(int command);
    void save_preset();
    // Save Preset As, or with `links` Save Midi Links As: the library place dialog.
    void ask_save_as(bool links);
    // The "Confirm replace" question the save would meet; empty when none.
    std::string replace_question(const KelLibraryPlaceAnswer& answer, bool links);
    void save_as(const KelLibraryPlaceAnswer& answer, bool links);
    void save_preset_as(const KelLibraryPlaceAnswer& answer);
    void ask_rename_current_program();
    void ask_switch_to_program();
    void ask_save_all_programs();
    void save_midi_links();
    void save_midi_links_as(const KelLibraryPlaceAnswer& answer);
    // Asks the questions left (true: about the links) one after the other, then opens.
    void ask_before_open(int node, std::vector<bool> questions);

    PrepatchedDocument& document_;
    bool busy_ = false;
    // Answers that come after this interface has gone are dropped.
    KelOwnerToken owner_;
};
