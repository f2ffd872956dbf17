#include "prepatched_common/prepatched_document_ui.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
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
    const char* separators = " \t\n";
    const std::size_t first = answer.find_first_not_of(separators);
    if (first == std::string::npos) return 0;
    const std::size_t end = answer.find_first_of(separators, first);
    if (end != std::string::npos && answer.find_first_not_of(separators, end) != std::string::npos) return 0;
    const std::string token =
        answer.substr(first, end == std::string::npos ? std::string::npos : end - first);
    if (token.empty() || token.size() > 3 || token.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::atoi(token.c_str());
    return n >= 1 && n <= MpvProgramBank::kPrograms ? n : 0;
}

// The folder the library save dialog chose, when the name may go there: a preset or link
// map of the same name is offered for replacement ("Confirm replace"), anything else of
// that name refuses it. Empty (nothing to save) on a refusal or a folder that is gone.
TKelRowRef<MpvDbTree> save_place(MpvDb& library, const KelLibraryPlaceAnswer& answer, MpvDbTree::EType type) {
    TKelRowRef<MpvDbTree> folder;
    try {
        folder = library.GetTreeTable()->GetNode(answer.folder);
        if (folder && !folder->CheckChildName(answer.name, type, false)) folder.Release();
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
        folder.Release();
    }
    return folder;
}

} // namespace

bool PrepatchedDocumentUi::enabled(int command) const {
    const bool bank = document_.application() && document_.application()->program_bank();
    switch (command) {
    case kSavePreset:
        return document_.is_preset_dirty() && !document_.is_comparing();
    case kSavePresetAs:
        return !document_.is_comparing();
    case kCompare:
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
        return false;
    }
}

bool PrepatchedDocumentUi::handle(int command) {
    if (busy_) return false;
    busy_ = true;
    bool handled = false;
    const auto run = [&] {
        // The sound as it is now, edits from the host included, decides what is enabled.
        document_.notice_edits();
        if (!enabled(command)) return;
        handled = true;
        perform(command);
    };
    if (Mpv* application = document_.application())
        application->run_document_operation(run);
    else
        run();
    busy_ = false;
    return handled;
}

void PrepatchedDocumentUi::perform(int command) {
    switch (command) {
    case kSavePreset:
        save_preset();
        break;
    case kSavePresetAs:
        save_preset_as();
        break;
    case kCompare:
        document_.toggle_compare();
        break;
    case kRenameCurrentProgram:
        rename_current_program();
        break;
    case kSwitchToProgram:
        switch_to_program();
        break;
    case kSaveAllPrograms:
        save_all_programs();
        break;
    case kSaveMidiLinks:
        save_midi_links();
        break;
    case kSaveMidiLinksAs:
        save_midi_links_as();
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
    if (!document_.preset_row()) {
        save_preset_as();
        return;
    }
    if (!document_.is_preset_dirty()) return;
    std::string text;
    if (!document_.save_preset_text(text, true)) return;
    document_.set_library_preset_text(text);
    try {
        document_.preset_row()->SetSource(text);
        if (MpvProgramBank* bank =
                document_.application() ? document_.application()->program_bank() : nullptr)
            bank->refresh_from_preset(*document_.preset_row());
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
}

void PrepatchedDocumentUi::save_preset_as() {
    MpvDb* library = document_.library();
    if (!library) return;
    KelLibraryPlaceRequest request;
    request.title = "Save Preset As";
    request.name = document_.preset_name() + (document_.preset_row() ? " Copy" : "");
    if (document_.preset_node()) request.folder = document_.preset_node()->parent;
    const KelLibraryPlaceAnswer answer = kel_input_dialog_service().choose_library_place(request);
    if (!answer.chosen || answer.name.empty()) return;
    if (!save_place(*library, answer, MpvDbTree::ePreset)) return;
    std::string text;
    if (!document_.save_preset_text(text, true)) return;
    document_.set_library_preset_text(text);
    try {
        const std::tm now = KelDbNow();
        const int patch = document_.instrument_row() ? document_.instrument_row()->GetId() : 0;
        auto row = library->GetPresetTable()->CreatePreset(answer.folder, answer.name, "", "", "", text, now,
                                                           now, patch, false);
        if (!row) return;
        document_.attach_preset_row(row);
        document_.rename_program(answer.name, false);
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
}

void PrepatchedDocumentUi::rename_current_program() {
    MpvProgramBank* bank = document_.application()->program_bank();
    const std::string current = bank->name(bank->current());
    const KelTextAnswer answer =
        kel_input_dialog_service().ask_text({"Rename Current Program", "Enter new program name:", current});
    if (!answer.chosen || answer.text.empty() || answer.text == current) return;
    document_.rename_program(answer.text, true);
}

void PrepatchedDocumentUi::switch_to_program() {
    Mpv* application = document_.application();
    const int current = application->program_bank()->current();
    const KelTextAnswer answer = kel_input_dialog_service().ask_text(
        {"Switch To Program", "Enter a program number (1 to 128):", std::to_string(current + 1)});
    if (!answer.chosen) return;
    const int n = program_number(answer.text);
    if (n == 0) {
        kel_message_box_service().show("Warning", "The program number you entered does not exist.",
                                       KelBoxButtons::Ok, KelBoxIcon::Warning);
        return;
    }
    if (n - 1 == current) return;
    if (application->program_change(application->midi_channel() - 1, n - 1)) application->refresh_host();
}

void PrepatchedDocumentUi::save_all_programs() {
    const std::string text = std::string("Saving the current programs will replace the default\n") +
                             "program list loaded when " + kProductName + " is started.\n\n" +
                             "Do you want to proceed?";
    if (kel_message_box_service().show("Save All Programs", text, KelBoxButtons::YesNo,
                                       KelBoxIcon::Question) != KelBoxAnswer::Yes)
        return;
    Mpv* application = document_.application();
    document_.store_program(true);
    application->program_bank()->save_to_library();
}

void PrepatchedDocumentUi::save_midi_links() {
    if (!document_.midi_link_row()) {
        save_midi_links_as();
        return;
    }
    if (!document_.is_midi_links_dirty()) return;
    std::string text;
    document_.write_midi_links_text(text, true);
    document_.set_library_midi_links_text(text);
    try {
        document_.midi_link_row()->SetSource(text);
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
}

void PrepatchedDocumentUi::save_midi_links_as() {
    MpvDb* library = document_.library();
    if (!library) return;
    KelLibraryPlaceRequest request;
    request.title = "Save Midi Links As";
    request.name = document_.midi_links_name() + (document_.midi_link_row() ? " Copy" : "");
    if (document_.midi_link_node()) request.folder = document_.midi_link_node()->parent;
    const KelLibraryPlaceAnswer answer = kel_input_dialog_service().choose_library_place(request);
    if (!answer.chosen || answer.name.empty()) return;
    if (!save_place(*library, answer, MpvDbTree::eMidiLink)) return;
    std::string text;
    document_.write_midi_links_text(text, true);
    document_.set_library_midi_links_text(text);
    try {
        const std::tm now = KelDbNow();
        const int patch = document_.instrument_row() ? document_.instrument_row()->GetId() : 0;
        auto row = library->GetMidiLinkTable()->CreateMidiLink(answer.folder, answer.name, "", "", "", text,
                                                               now, now, patch, false);
        if (!row) return;
        // The map is the document's now; the program keeps the preset's name.
        document_.attach_midi_link_node(
            library->GetTreeTable()->FindByTypeAndItem(MpvDbTree::eMidiLink, row->GetId()));
        document_.post_midi_links_modify();
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
    }
}
