/*
 * Gives the instrument window its commands over a PrepatchedDocument: which are enabled, how each
 * runs, and the dialogs that some need first. handle and open_node run the document work inside
 * the application's document operation through operate. A command that needs an answer (Save As, a
 * save without a library row, rename, switch, save all, or an Open over unsaved changes) posts a
 * dialog whose reply finishes the work later. busy_ stays set from the start of such a command
 * until its last answer has been acted on, so a second command or Open is refused meanwhile. Saves
 * to a new place store the row in one transaction with any preset or map it replaces.
 */
#include "prepatched_common/prepatched_document_ui.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
#include "framework/kel_registry.h"
#include "framework/product.h"
#include "library/kel_db.h"
#include "library/kel_db_column.h"
#include "library/mpv_db.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "mpv/midi_link_commands.h"
#include "mpv/mpv.h"
#include "mpv/mpv_program_bank.h"
#include "prepatched_common/prepatched_document.h"

namespace {

// A program number typed by the user: one token (blanks, tabs and line feeds around
// it) of digits only, 1 to 128; 0 otherwise.
int program_number(const std::string& answer) {
    // Only blank, tab and line feed separate; a carriage return stays in the token, so "5\r" fails
    // the digit test and gives 0.
    const char* separators = " \t\n";
    const std::size_t first = answer.find_first_not_of(separators);
    if (first == std::string::npos) return 0;
    const std::size_t end = answer.find_first_of(separators, first);
    // Anything after the first token refuses the whole answer: " 12 3" gives 0, while " 12 " gives
    // 12.
    if (end != std::string::npos && answer.find_first_not_of(separators, end) != std::string::npos) return 0;
    const std::string token =
        answer.substr(first, end == std::string::npos ? std::string::npos : end - first);
    // At most three digits are allowed, so atoi cannot overflow; "007" passes and gives 7, and "0"
    // passes here but fails the range test below.
    if (token.empty() || token.size() > 3 || token.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::atoi(token.c_str());
    return n >= 1 && n <= MpvProgramBank::kPrograms ? n : 0;
}

// The folder the library save dialog chose, when the name may go there: a preset or link
// map of the same name is offered for replacement ("Confirm replace"), anything else of
// that name refuses it. Empty (nothing to save) on a refusal or a folder that is gone.
TKelRowRef<MpvDbTree> save_place(MpvDb& library, const KelLibraryPlaceAnswer& answer, MpvDbTree::EType type) {
    // Stays empty unless the chosen folder exists and accepts the name.
    TKelRowRef<MpvDbTree> folder;
    try {
        folder = library.GetTreeTable()->GetNode(answer.folder);
        // A name the folder refuses lets go of the folder, so the caller sees an empty handle and
        // stores nothing.
        if (folder && !folder->CheckChildName(answer.name, type, false)) folder.Release();
    } catch (const KelDbException& e) {
        // A library error counts as a refusal.
        KEL_WARNING("%s", e.what());
        folder.Release();
    }
    return folder;
}

} // namespace

// Lists the folders a save may go to: the instrument's tree node and its folder subtree,
// depth-first with depths, then the current folder first when it lies outside that subtree. The
// import root is the fallback when neither is found. A library error leaves the list as far as it
// got.
std::vector<KelLibraryFolder> prepatched_save_folders(MpvDb& library, int instrument, int current) {
    std::vector<KelLibraryFolder> out;
    try {
        MpvDbTreeTable& tree = *library.GetTreeTable();
        std::vector<int> seen; // a damaged file whose parents loop lists each folder once
        // A generic lambda recurses by being handed itself as self.
        const auto walk = [&](auto& self, const MpvDbTree& node, int depth) -> void {
            if (std::find(seen.begin(), seen.end(), node.GetId()) != seen.end()) return;
            seen.push_back(node.GetId());
            out.push_back({node.GetId(), node.GetName(), depth});
            MpvDbTreeTable::List children;
            tree.GetChildren(node.GetId(), children);
            for (const auto& child : children)
                if (child && child->type == MpvDbTree::eFolder) self(self, *child, depth + 1);
        };
        if (instrument > 0)
            if (auto node = tree.FindByTypeAndItem(MpvDbTree::eInstrument, instrument)) walk(walk, *node, 0);
        // A current folder outside the instrument's tree goes to the front at depth 0, where
        // ask_save_as selects it.
        if (current > 0 &&
            std::none_of(out.begin(), out.end(), [&](const KelLibraryFolder& f) { return f.id == current; }))
            if (auto node = tree.GetNode(current)) out.insert(out.begin(), {current, node->GetName(), 0});
        // With no instrument node and no current folder, the import folder root is the only place
        // offered.
        if (out.empty())
            if (auto node = tree.GetRootOfType(MpvDbTree::eImportFolder))
                out.push_back({node->GetId(), node->GetName(), 0});
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
    return out;
}

bool PrepatchedDocumentUi::enabled(int command) const {
    // Bank commands need both an application and its program bank.
    const bool bank = document_.application() && document_.application()->program_bank();
    switch (command) {
    case kSavePreset:
        // Saves are off while comparing, since the sound on show is then the reference, not the
        // edited one.
        return document_.is_preset_dirty() && !document_.is_comparing();
    case kSavePresetAs:
        return !document_.is_comparing();
    case kCompare:
        // Compare stays enabled while comparing so that it can be left even when the reference is
        // clean.
        return document_.is_preset_dirty() || document_.is_comparing();
    case kRenameCurrentProgram:
    case kSwitchToProgram:
    case kSaveAllPrograms:
        return bank;
    case kSaveMidiLinks:
        return document_.is_midi_links_dirty() && !document_.is_comparing();
    case kSaveMidiLinksAs:
        return !document_.is_comparing();
    case kLearnMidiLink:
    case kLearnMidiLinkContext:
    case kForgetMidiLink:
    case kForgetMidiLinkContext:
    case kSetMidiLinkMinimum:
    case kSetMidiLinkMaximum:
        return midi_link_command_enabled(
            command, midi_link_menu_state(document_.midi_links(), document_.is_comparing()));
    default:
        // Commands this window does not know are disabled.
        return false;
    }
}

void PrepatchedDocumentUi::operate(const std::function<void()>& step) {
    if (Mpv* application = document_.application())
        application->run_document_operation(step);
    else
        step();
}

bool PrepatchedDocumentUi::handle(int command) {
    // While a question is pending, every further command is refused and reported as not handled.
    if (busy_) return false;
    bool handled = false, asks = false;
    busy_ = true;
    operate([&] {
        // The sound as it is now, edits from the host included, decides what is enabled.
        document_.notice_edits();
        // A disabled command leaves handled and asks false, so the caller gets false and nothing
        // runs.
        if (!enabled(command)) return;
        handled = true;
        switch (command) {
        case kSavePresetAs:
        case kRenameCurrentProgram:
        case kSwitchToProgram:
        case kSaveAllPrograms:
        case kSaveMidiLinksAs:
            asks = true;
            break;
        // Without a row of their own, the saves ask for a place first.
        case kSavePreset:
            // Save without a library row of its own turns into the Save As dialog.
            asks = !document_.preset_row();
            break;
        case kSaveMidiLinks:
            asks = !document_.midi_link_row();
            break;
        default:
            break;
        }
        // Commands without a question run in the same operation as notice_edits, against the sound
        // that was just checked.
        if (!asks) perform(command);
    });
    // The question goes up now, outside the operation; busy_ stays set until its answer
    // has been acted on.
    if (!asks) {
        busy_ = false;
        return handled;
    }
    switch (command) {
    case kSavePreset:
    case kSavePresetAs:
        ask_save_as(false);
        break;
    case kRenameCurrentProgram:
        ask_rename_current_program();
        break;
    case kSwitchToProgram:
        ask_switch_to_program();
        break;
    case kSaveAllPrograms:
        ask_save_all_programs();
        break;
    // kSaveMidiLinks without a row and kSaveMidiLinksAs both end here.
    default:
        ask_save_as(true);
        break;
    }
    return true;
}

// Runs only commands that need no answer; the saves get here only when they have a library row.
void PrepatchedDocumentUi::perform(int command) {
    switch (command) {
    case kSavePreset:
        save_preset();
        break;
    case kCompare:
        document_.toggle_compare();
        break;
    case kSaveMidiLinks:
        save_midi_links();
        break;
    case kLearnMidiLink:
    case kLearnMidiLinkContext:
        document_.learn_midi_link();
        break;
    case kForgetMidiLink:
    case kForgetMidiLinkContext:
        document_.forget_midi_link();
        break;
    case kSetMidiLinkMinimum:
        document_.set_midi_link_minimum();
        break;
    case kSetMidiLinkMaximum:
        document_.set_midi_link_maximum();
        break;
    default:
        break;
    }
}

void PrepatchedDocumentUi::save_preset() {
    // Repeats the enabled test, since the row or the dirty flag can change before this runs.
    if (!document_.preset_row() || !document_.is_preset_dirty()) return;
    std::string text;
    // Saved as reference: the preset is clean and compare now returns to this text.
    if (!document_.save_preset_text(text, true)) return;
    document_.set_library_preset_text(text);
    try {
        document_.preset_row()->SetSource(text);
        // The bank is given the saved row only when there is an application with a bank.
        if (MpvProgramBank* bank =
                document_.application() ? document_.application()->program_bank() : nullptr)
            bank->refresh_from_preset(*document_.preset_row());
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
}

void PrepatchedDocumentUi::ask_save_as(bool links) {
    std::string name;
    int folder = 0, instrument = 0;
    bool asking = false;
    MpvDb* library = nullptr;
    operate([&] {
        if (!document_.library()) return;
        asking = true;
        // " Copy" is added only when the sound or links already have a row: attached "Pad" is
        // offered as "Pad Copy", an unsaved "Pad" as "Pad".
        const bool has_row =
            links ? static_cast<bool>(document_.midi_link_row()) : static_cast<bool>(document_.preset_row());
        name = (links ? document_.midi_links_name() : document_.preset_name()) + (has_row ? " Copy" : "");
        const auto& node = links ? document_.midi_link_node() : document_.preset_node();
        // The attached node's parent is the folder first selected.
        if (node) folder = node->parent;
        if (document_.instrument_row()) instrument = document_.instrument_row()->GetId();
        library = document_.library();
    });
    // Without a library no dialog goes up and no reply will clear busy_, so it is cleared here.
    if (!asking) {
        busy_ = false;
        return;
    }
    KelLibraryPlaceRequest request;
    request.title = links ? "Save Midi Links As" : "Save Preset As";
    request.name = name;
    // The library is read here, between the operation and the question, holding nothing.
    request.folders = prepatched_save_folders(*library, instrument, folder);
    // Where it was, else the instrument's own node (the first offered then).
    request.folder = folder > 0 ? folder : request.folders.empty() ? 0 : request.folders.front().id;
    kel_input_dialog_service().ask_for_library_place(
        request, KelLibraryPlaceReply(owner_, [this, links](KelLibraryPlaceAnswer answer) {
            // A preset or link map of that name is there: the replacement is asked now,
            // holding nothing, and the library's own question later gets this answer.
            const std::string question = replace_question(answer, links);
            // An empty question means no conflict, or nothing to save; save_as then stores the row
            // or returns at once.
            if (question.empty()) {
                save_as(answer, links);
                busy_ = false;
                return;
            }
            kel_ask({"Confirm replace", question, KelBoxButtons::YesNo, KelBoxIcon::Question},
                    KelBoxReply(owner_, [this, links, answer](KelBoxAnswer replace) {
                        if (replace == KelBoxAnswer::Yes) {
                            // Lives only while save_as runs, so only that save gets the Yes.
                            const KelAnsweredBeforehand asked("Confirm replace", KelBoxAnswer::Yes);
                            save_as(answer, links);
                        }
                        // Cleared for Yes and No alike, ending the command.
                        busy_ = false;
                    }));
        }));
}

std::string PrepatchedDocumentUi::replace_question(const KelLibraryPlaceAnswer& answer, bool links) {
    MpvDb* library = document_.library();
    // No library, a cancelled dialog or an empty name gives no question, and save_as also refuses
    // these.
    if (!library || !answer.chosen || answer.name.empty()) return {};
    try {
        auto folder = library->GetTreeTable()->GetNode(answer.folder);
        return folder
                   ? folder->ReplaceQuestion(answer.name, links ? MpvDbTree::eMidiLink : MpvDbTree::ePreset)
                   : std::string();
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
        return {};
    }
}

void PrepatchedDocumentUi::save_as(const KelLibraryPlaceAnswer& answer, bool links) {
    if (links)
        save_midi_links_as(answer);
    else
        save_preset_as(answer);
}

void PrepatchedDocumentUi::save_preset_as(const KelLibraryPlaceAnswer& answer) {
    MpvDb* library = document_.library();
    if (!library || !answer.chosen || answer.name.empty()) return;
    operate([&] {
        // A compare started while the dialog was up: the sound on show is not the one
        // the user asked to save.
        if (document_.is_comparing()) return;
        // Kept before the transaction: replacing the document's own preset deletes its row and
        // detaches the document from it.
        const int attached = document_.preset_node() ? document_.preset_node()->GetId() : 0;
        try {
            // A preset of that name is replaced (the user said so before) in the same
            // transaction as the new one is stored: a save that fails keeps the old one.
            KelDbTransaction replace(*library);
            // A refused place returns before Commit, so nothing is created.
            if (!save_place(*library, answer, MpvDbTree::ePreset)) return;
            std::string text;
            // Not as reference yet: the preset must not turn clean before its row exists.
            if (!document_.save_preset_text(text, false)) return;
            const std::tm now = KelDbNow();
            const int patch = document_.instrument_row() ? document_.instrument_row()->GetId() : 0;
            auto row = library->GetPresetTable()->CreatePreset(answer.folder, answer.name, "", "", "", text,
                                                               now, now, patch, false);
            if (!row) return;
            replace.Commit();
            // Written again as reference only after the commit, making the stored text the compare
            // target.
            document_.save_preset_text(text, true); // stored: the sound is clean now
            document_.set_library_preset_text(text);
            document_.attach_preset_row(row);
            // The program takes the new name without asking the host to refresh.
            document_.rename_program(answer.name, false);
        } catch (const KelDbException& e) {
            KEL_WARNING("%s", e.what());
            // The replaced preset was the document's: it let go of it when it was deleted,
            // and the rollback brought it back.
            try {
                // Reattaches only when the document lost its node during the failed save.
                if (attached && !document_.preset_node())
                    document_.attach_preset_node(library->GetTreeTable()->GetNode(attached));
            } catch (const KelDbException& again) {
                KEL_LOG("preset %d: %s", attached, again.what());
            }
        }
    });
}

void PrepatchedDocumentUi::ask_rename_current_program() {
    std::string current;
    operate([&] {
        // Reached only when enabled found a bank, so the bank is not checked here.
        MpvProgramBank* bank = document_.application()->program_bank();
        current = bank->name(bank->current());
    });
    kel_input_dialog_service().ask_for_text({"Rename Current Program", "Enter new program name:", current},
                                            KelTextReply(owner_, [this](KelTextAnswer answer) {
                                                // Cleared first so that every answer, Cancel
                                                // included, ends the command.
                                                busy_ = false;
                                                if (!answer.chosen || answer.text.empty()) return;
                                                operate([&] {
                                                    MpvProgramBank* bank =
                                                        document_.application()->program_bank();
                                                    // The bank is read again after the dialog, and an
                                                    // unchanged name does nothing.
                                                    if (!bank || answer.text == bank->name(bank->current()))
                                                        return;
                                                    document_.rename_program(answer.text, true);
                                                });
                                            }));
}

void PrepatchedDocumentUi::ask_switch_to_program() {
    int current = 0;
    operate([&] { current = document_.application()->program_bank()->current(); });
    kel_input_dialog_service().ask_for_text(
        {"Switch To Program", "Enter a program number (1 to 128):", std::to_string(current + 1)},
        KelTextReply(owner_, [this](KelTextAnswer answer) {
            busy_ = false;
            if (!answer.chosen) return;
            // 0 means the text was not a single number in range.
            const int n = program_number(answer.text);
            if (n == 0) {
                kel_inform("Warning", "The program number you entered does not exist.", KelBoxIcon::Warning);
                return;
            }
            operate([&] {
                Mpv* application = document_.application();
                // Typing 5 targets index 4; the program already playing is left as it is.
                if (n - 1 == application->program_bank()->current()) return;
                // The application's MIDI channel is turned to 0-based. The host is refreshed only
                // when the change succeeded.
                if (application->program_change(application->midi_channel() - 1, n - 1))
                    application->refresh_host();
            });
        }));
}

void PrepatchedDocumentUi::ask_save_all_programs() {
    const std::string text = std::string("Saving the current programs will replace the default\n") +
                             "program list loaded when " + kProductName + " is started.\n\n" +
                             "Do you want to proceed?";
    kel_ask({"Save All Programs", text, KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply(owner_, [this](KelBoxAnswer answer) {
                busy_ = false;
                if (answer != KelBoxAnswer::Yes) return;
                operate([&] {
                    // The current program's sound goes into the bank before the bank is written to
                    // the library.
                    document_.store_program(true);
                    document_.application()->program_bank()->save_to_library();
                });
            }));
}

void PrepatchedDocumentUi::save_midi_links() {
    if (!document_.midi_link_row() || !document_.is_midi_links_dirty()) return;
    std::string text;
    // Marks the links clean; the text becomes what the library holds.
    document_.write_midi_links_text(text, true);
    document_.set_library_midi_links_text(text);
    try {
        document_.midi_link_row()->SetSource(text);
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
}

void PrepatchedDocumentUi::save_midi_links_as(const KelLibraryPlaceAnswer& answer) {
    MpvDb* library = document_.library();
    if (!library || !answer.chosen || answer.name.empty()) return;
    operate([&] {
        if (document_.is_comparing()) return;
        try {
            // As a preset: the replaced map goes only with the new one stored.
            KelDbTransaction replace(*library);
            if (!save_place(*library, answer, MpvDbTree::eMidiLink)) return;
            std::string text;
            // Not marked saved until the row is committed.
            document_.write_midi_links_text(text, false);
            const std::tm now = KelDbNow();
            const int patch = document_.instrument_row() ? document_.instrument_row()->GetId() : 0;
            auto row = library->GetMidiLinkTable()->CreateMidiLink(answer.folder, answer.name, "", "", "",
                                                                   text, now, now, patch, false);
            if (!row) return;
            replace.Commit();
            // Written again as saved only after the commit, making the links clean.
            document_.write_midi_links_text(text, true); // now saved: the links are clean
            document_.set_library_midi_links_text(text);
            // The map is the document's now; the program keeps the preset's name.
            document_.attach_midi_link_node(
                library->GetTreeTable()->FindByTypeAndItem(MpvDbTree::eMidiLink, row->GetId()));
            // Observers learn of the new name and attachment.
            document_.post_midi_links_modify();
        } catch (const KelDbException& e) {
            KEL_WARNING("%s", e.what());
        }
    });
}

// --- the browser's Open ---

bool PrepatchedDocumentUi::open_node(int node) {
    // Refused while a question is pending, like handle.
    if (busy_) return false;
    int type = 0;
    bool preset_dirty = false, links_dirty = false;
    operate([&] {
        type = document_.library_node_type(node);
        preset_dirty = document_.is_preset_dirty();
        links_dirty = document_.is_midi_links_dirty();
    });
    // A node not in the library is still passed to the document, which reports it; the Open fails.
    if (type == 0) {
        // Gone: the document's open says so, with the text it gives every vanished row.
        operate([&] { document_.open_library_node(node); });
        return false;
    }
    // A performance replaces both the preset and the links; other kinds replace neither and are
    // refused.
    const bool replaces_preset =
        type == MpvDbTree::ePreset || type == MpvDbTree::eInstrument || type == MpvDbTree::ePerformance;
    const bool replaces_links = type == MpvDbTree::eMidiLink || type == MpvDbTree::ePerformance;
    if (!replaces_preset && !replaces_links) return false;
    std::vector<bool> questions;
    // Questions are asked only when the registry setting asks for them, the preset first: a
    // performance over a dirty preset and dirty links gives [false, true].
    if (MpvRegistry::getLoadDirty()) {
        if (replaces_preset && preset_dirty) questions.push_back(false);
        if (replaces_links && links_dirty) questions.push_back(true);
    }
    // Held until ask_before_open has used up the questions and opened, or a question was declined.
    busy_ = true;
    ask_before_open(node, std::move(questions));
    return true;
}

void PrepatchedDocumentUi::ask_before_open(int node, std::vector<bool> questions) {
    // Asks one question per call and calls itself from the reply with the rest; an empty list
    // opens the node.
    if (questions.empty()) {
        // Cleared before opening, so the open itself is not refused as busy.
        busy_ = false;
        // A preset of another instrument builds that instrument first: not under the
        // settings latch of the one it replaces.
        if (Mpv* application = document_.application())
            application->run_instrument_operation([&] { document_.open_library_node(node); });
        else
            document_.open_library_node(node);
        return;
    }
    const bool links = questions.front();
    questions.erase(questions.begin());
    std::string name;
    bool stored = false;
    operate([&] {
        name = links ? document_.midi_links_name() : document_.preset_name();
        stored =
            links ? static_cast<bool>(document_.midi_link_row()) : static_cast<bool>(document_.preset_row());
    });
    const std::string what = links ? "MIDI links \"" + name + "\"" : "preset \"" + name + "\"";
    // What is in the library can be saved in place; what is not would need a place first,
    // so it is only let go or kept (Save As stays on the toolbar).
    const std::string text = stored ? "The " + what + " has changed.\n\nSave the changes before opening?"
                                    : "The " + what + " has changes that are not saved in the library.\n\n" +
                                          "Open all the same and lose them?";
    kel_ask({"Open", text, stored ? KelBoxButtons::YesNoCancel : KelBoxButtons::YesNo,
             stored ? KelBoxIcon::Question : KelBoxIcon::Warning},
            KelBoxReply(owner_, [this, node, links, stored, questions](KelBoxAnswer answer) {
                // With a library row, Cancel stops, Yes saves and No opens without saving; without
                // one, anything but Yes stops.
                if (stored ? answer == KelBoxAnswer::Cancel : answer != KelBoxAnswer::Yes) {
                    busy_ = false;
                    return;
                }
                // save_preset and save_midi_links write only when there is a row and it is still
                // dirty.
                if (stored && answer == KelBoxAnswer::Yes)
                    operate([&] {
                        if (links)
                            save_midi_links();
                        else
                            save_preset();
                    });
                // The next question, or the Open, follows only after this answer has been acted
                // on.
                ask_before_open(node, questions);
            }));
}
