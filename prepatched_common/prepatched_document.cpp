#include "prepatched_common/prepatched_document.h"

#include <vector>

#include "engine/modular.h"
#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/kel_messages.h"
#include "framework/kel_utf8_converter.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_db_user_config.h"
#include "library/mpv_default_midi_links.h"
#include "mpv/mpv.h"
#include "mpv/mpv_library_path.h"
#include "mpv/mpv_program_bank.h"
#include "mpv/mpv_xml_state_parser.h"

namespace {

// Where the document's failures are reported from, as its messages have always said.
constexpr const char* kUnit = "..\\prepatched_common\\prepatched_document";
constexpr int kLockedDefaultsType = 2;
constexpr int kOlderSettingsSubtype = 1;
constexpr int kLockedDefaultsSubtype = 2;

} // namespace

class PrepatchedDocument::Reconfiguration {
  public:
    explicit Reconfiguration(Mpv* application) : application_(application) {
        if (application_) application_->enter_reconfiguration();
    }
    ~Reconfiguration() {
        if (application_) application_->leave_reconfiguration(fade);
    }
    Reconfiguration(const Reconfiguration&) = delete;
    Reconfiguration& operator=(const Reconfiguration&) = delete;
    bool fade = false;

  private:
    Mpv* application_;
};

PrepatchedDocument::PrepatchedDocument() = default;
PrepatchedDocument::~PrepatchedDocument() = default;

void PrepatchedDocument::initialise(Mpv* application, MpvDb* library, const MpvInstrumentSetup& setup,
                                    std::unique_ptr<MpvParameterSet> parameters) {
    SynthDocument::initialise(application, library, setup, std::move(parameters));
    for (KelSubject* table : std::vector<KelSubject*>(library_watch_.subjects()))
        table->detach(&library_watch_);
    default_midi_links_ = MpvDefaultMidiLinks{};
    if (!library_) return;
    library_->GetTreeTable()->attach(&library_watch_);
    library_->GetPresetTable()->attach(&library_watch_);
    library_->GetMidiLinkTable()->attach(&library_watch_);
    // Read once here, so that building an instrument inside the gate reads no library.
    MpvReadDefaultMidiLinks(*library_, default_midi_links_);
}

// ---- preset texts ----

bool PrepatchedDocument::load_preset_text(std::string_view text, bool as_reference) {
    Reconfiguration gate(application_);
    gate.fade = true;
    if (!recognises_state(text)) {
        kel_warning(kUnit, 593, "Internal reading of the preset has failed. Preset not loaded.");
        return false;
    }
    // Writes made before the load land first, so that the load replaces them.
    apply_queued_messages();
    const std::string previous = write_state();
    if (!read_state(text)) {
        // A text that breaks off half-way has moved some modules already: put them back.
        read_state(previous);
        kel_warning(kUnit, 585, "Internal loading of the preset has failed. Preset not loaded.");
        return false;
    }
    set_preset_dirty(false);
    if (as_reference) {
        reference_text_ = std::string(text);
        loaded_sound_ = write_state();
    }
    return true;
}

bool PrepatchedDocument::save_preset_text(std::string& out, bool as_reference) {
    out = write_state();
    if (out.empty()) {
        kel_warning(kUnit, 755, "Internal saving of the preset has failed. Preset not saved.");
        return false;
    }
    if (as_reference) {
        set_preset_dirty(false);
        reference_text_ = out;
        loaded_sound_ = out;
    }
    return true;
}

void PrepatchedDocument::set_preset_dirty(bool dirty) {
    if (preset_dirty_ == dirty) return;
    preset_dirty_ = dirty;
    if (MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr)
        bank->current_program().dirty = dirty;
    notify(PrepatchedPresetDirtyMsg(dirty ? 1 : 0));
}

void PrepatchedDocument::set_midi_links_dirty(bool dirty) {
    if (midi_links_dirty_ == dirty) return;
    midi_links_dirty_ = dirty;
    notify(PrepatchedMidiLinksDirtyMsg(dirty ? 1 : 0));
}

void PrepatchedDocument::toggle_compare() {
    if (comparing_ && !preset_dirty_) {
        // Back from the reference to the edited sound, untouched meanwhile.
        notify(MpvEditCompareMsg(0));
        load_preset_text(compare_text_, false);
        comparing_ = false;
        set_preset_dirty(true);
    } else if (!comparing_ && preset_dirty_) {
        notify(MpvEditCompareMsg(1));
        comparing_ = true;
        save_preset_text(compare_text_, false);
        std::string reference = reference_text_;
        if (reference.empty() && preset_row_) {
            try {
                reference = preset_row_->GetSource();
            } catch (const KelDbException& e) {
                KEL_LOG("compare: %s", e.what());
            }
        }
        if (!reference.empty() && load_preset_text(reference, false)) {
            set_preset_dirty(false);
        } else {
            comparing_ = false;
            notify(MpvEditCompareMsg(0));
        }
    } else {
        // Edited while comparing (the edits to the reference are dropped), or nothing
        // to compare with.
        notify(MpvEditCompareMsg(0));
        if (comparing_ && !compare_text_.empty()) load_preset_text(compare_text_, false);
        comparing_ = false;
    }
}

void PrepatchedDocument::notice_edits() {
    if (preset_dirty_ || comparing_ || loaded_sound_.empty() || !synth()) return;
    if (write_state() != loaded_sound_) set_preset_dirty(true);
}

// ---- instrument ----

bool PrepatchedDocument::load_instrument(TKelRowRef<MpvDbPreset> preset) {
    Reconfiguration gate(application_);
    try {
        if (!preset && library_) {
            // The default preset of the first instrument of the library.
            auto root = library_->GetTreeTable()->GetRootOfType(MpvDbTree::ePatchFolder);
            MpvDbTreeTable::List nodes;
            if (root) library_->GetTreeTable()->GetChildren(root->GetId(), nodes);
            for (const auto& node : nodes) {
                if (node->type != MpvDbTree::eInstrument) continue;
                if (auto patch = library_->GetPatchTable()->GetRow(node->item))
                    preset = library_->GetPresetTable()->GetRow(patch->GetDefaultPresetId());
                if (preset) break;
            }
        }
        attach_preset_row(preset);
        set_preset_dirty(false);
        set_midi_links_dirty(false);
        instrument_row_ = preset && library_ ? library_->GetPatchTable()->GetRow(preset->GetPatchId())
                                             : TKelRowRef<MpvDbPatch>();
    } catch (const KelDbException& e) {
        KEL_LOG("load instrument: %s", e.what());
    }
    if (!preset_row_ || !instrument_row_) {
        kel_warning(kUnit, 1496, "Synth could not be found. Please contact Kestrune.");
        return false;
    }
    if (!build_instrument()) {
        kel_warning(kUnit, 1507, "Unable to load instrument.");
        return false;
    }
    // The preset's own sound, which the row was attached for.
    const std::string text = preset_row_->GetSource();
    if (!text.empty() && load_preset_text(text, true)) library_preset_text_ = text;
    post_preset_modify(true);
    return true;
}

bool PrepatchedDocument::open_preset(TKelRowRef<MpvDbPreset> preset) {
    if (!preset) return false;
    std::string text;
    int patch = 0;
    try {
        text = preset->GetSource();
        patch = preset->GetPatchId();
    } catch (const KelDbException& e) {
        KEL_LOG("open preset: %s", e.what());
        return false;
    }
    // Another instrument is built first; the one playing keeps its modules and takes the
    // sound as a program change from the host does.
    if (!synth() || !instrument_row_ || instrument_row_->GetId() != patch) {
        if (!load_instrument(preset)) return false;
    } else {
        if (comparing_) {
            comparing_ = false;
            notify(MpvEditCompareMsg(0));
        }
        if (!load_preset_text(text, true)) return false;
        attach_preset_row(preset);
        library_preset_text_ = text;
        post_preset_modify(true);
    }
    // The program belongs to the preset: they share its name.
    rename_program(preset_name(), true);
    return true;
}

int PrepatchedDocument::library_node_type(int node) const {
    if (!library_) return 0;
    try {
        MpvDbTree::Ref row = library_->GetTreeTable()->GetNode(node);
        return row ? row->type : 0;
    } catch (const KelDbException& e) {
        KEL_LOG("node %d: %s", node, e.what());
        return 0;
    }
}

bool PrepatchedDocument::open_library_node(int node) {
    if (!library_) return false;
    TKelRowRef<MpvDbPreset> preset;
    MpvDbTree::Ref links;
    bool wants_preset = false;
    static constexpr const char* kPresetGone =
        "Unable to load preset; it may have been deleted in another instance of the application.";
    static constexpr const char* kLinksGone =
        "Unable to load midi links; they may have been deleted in another instance of the application.";
    try {
        MpvDbTree::Ref row = library_->GetTreeTable()->GetNode(node);
        if (!row) {
            kel_inform("Error", kPresetGone, KelBoxIcon::Error);
            return false;
        }
        switch (row->type) {
        case MpvDbTree::ePreset:
            wants_preset = true;
            preset = library_->GetPresetTable()->GetRow(row->item);
            break;
        case MpvDbTree::eInstrument:
            wants_preset = true;
            if (auto patch = library_->GetPatchTable()->GetRow(row->item))
                preset = library_->GetPresetTable()->GetRow(patch->GetDefaultPresetId());
            break;
        case MpvDbTree::eMidiLink:
            links = row;
            break;
        case MpvDbTree::ePerformance:
            if (auto performance = library_->GetPerformanceTable()->GetRow(row->item)) {
                wants_preset = true;
                preset = library_->GetPresetTable()->GetRow(performance->GetPresetId());
                if (performance->GetMidiLinkId() > 0)
                    links = library_->GetTreeTable()->FindByTypeAndItem(MpvDbTree::eMidiLink,
                                                                        performance->GetMidiLinkId());
            }
            break;
        default:
            return false;
        }
    } catch (const KelDbException& e) {
        KEL_LOG("open node %d: %s", node, e.what());
        return false;
    }
    if (wants_preset && !preset) {
        kel_inform("Error", kPresetGone, KelBoxIcon::Error);
        return false;
    }
    if (preset && !open_preset(preset)) return false;
    if (links && !load_midi_links_from_library(links)) {
        kel_inform("Error", kLinksGone, KelBoxIcon::Error);
        return false;
    }
    return true;
}

bool PrepatchedDocument::build_instrument() {
    if (!create_instrument()) return false;
    // Every module, the always-locked ones too, starts from the built-in sound as read
    // from its text: a module's settings after a read are what its text says, and a text
    // written from them reads back the same (the constructors' own defaults need not be).
    set_respect_locks(false);
    read_state(default_state_text());
    set_respect_locks(true);
    std::string locked;
    if (library_) {
        try {
            auto config =
                library_->GetUserConfigTable()->GetConfig(kLockedDefaultsType, kLockedDefaultsSubtype);
            if (!config)
                config =
                    library_->GetUserConfigTable()->GetConfig(kLockedDefaultsType, kOlderSettingsSubtype);
            if (config) locked = config->GetData();
        } catch (const KelDbException& e) {
            KEL_LOG("locked defaults: %s", e.what());
        }
    }
    // The locked sections as the last session left them; a text that is not (or no
    // longer) this instrument's is passed over quietly.
    if (!locked.empty() && recognises_state(locked)) {
        set_locked_only(true);
        read_state(locked);
        set_locked_only(false);
    }
    load_preset_text(default_state_text(), true);
    apply_default_midi_links();
    set_polyphony(polyphony());
    return true;
}

void PrepatchedDocument::apply_default_midi_links() {
    // Without a library there is no map to start from: the links stay empty.
    if (default_midi_links_.text.empty()) return;
    if (!load_midi_links_text(default_midi_links_.text)) return;
    library_midi_links_text_ = default_midi_links_.text;
    midi_links_name_ = default_midi_links_.name;
    midi_link_node_ = default_midi_links_.node;
    midi_link_row_ = default_midi_links_.row;
    post_midi_links_modify();
}

void PrepatchedDocument::set_polyphony(int n) {
    if (n < 1 || n > 32) return;
    Reconfiguration gate(application_);
    const bool same = synth() && n == polyphony();
    setup_.polyphony = n;
    if (synth() && !same) rebuild_instrument();
}

void PrepatchedDocument::rebuild_instrument() {
    if (!synth()) return;
    Reconfiguration gate(application_);
    apply_queued_messages();
    const bool preset_dirty = preset_dirty_, links_dirty = midi_links_dirty_;
    const std::string preset = write_state();
    const std::string links = current_midi_links_text();
    if (!create_instrument()) {
        kel_warning(kUnit, 1507, "Unable to load instrument.");
        return;
    }
    set_respect_locks(false);
    read_state(preset);
    load_midi_links_text(links);
    set_respect_locks(true);
    // Through the setters: loading the links cleared their mark, and listeners (the
    // window's toolbar) must hear it come back.
    set_preset_dirty(preset_dirty);
    set_midi_links_dirty(links_dirty);
}

void PrepatchedDocument::reload_instrument() {
    Reconfiguration gate(application_);
    apply_queued_messages();
    const bool preset_dirty = preset_dirty_, links_dirty = midi_links_dirty_;
    std::string preset =
        (!preset_dirty_ && !library_preset_text_.empty()) ? library_preset_text_ : write_state();
    std::string links = (!midi_links_dirty_ && !library_midi_links_text_.empty()) ? library_midi_links_text_
                                                                                  : current_midi_links_text();
    destroy_instrument();
    if (!build_instrument()) return;
    if (!preset.empty()) {
        set_respect_locks(false);
        load_preset_text(preset, true);
        set_respect_locks(true);
        set_preset_dirty(preset_dirty);
    }
    load_midi_links_text(links);
    set_midi_links_dirty(links_dirty);
}

void PrepatchedDocument::store_locked_defaults() {
    if (!library_ || !synth()) return;
    std::string text;
    if (!save_preset_text(text, false)) return;
    try {
        // The host is closing the plug-in: another process's long write (an import) must
        // not hold its call; the locked sections then stay as the last session kept them.
        KelDbPatience patience(*library_, MpvProgramBank::kPatientWriteMs);
        library_->GetUserConfigTable()->SetConfigText(kLockedDefaultsType, kLockedDefaultsSubtype, text);
    } catch (const KelDbException& e) {
        KEL_LOG("locked defaults not kept: %s", e.what());
    }
}

void PrepatchedDocument::terminate() {
    if (synth()) {
        apply_queued_messages();
        store_locked_defaults();
    }
    destroy_instrument();
    // The rows belong to the library, which closes after its documents.
    release_rows();
    default_midi_links_ = MpvDefaultMidiLinks{};
}

void PrepatchedDocument::release_rows() {
    preset_node_.Release();
    preset_row_.Release();
    midi_link_node_.Release();
    midi_link_row_.Release();
    instrument_row_.Release();
}

// ---- programs ----

void PrepatchedDocument::store_program(bool exact) {
    MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr;
    if (!bank || !synth()) return;
    notice_edits();
    std::string text;
    bool dirty = preset_dirty_;
    if (comparing_) {
        text = compare_text_;
        dirty = true;
    } else if (preset_dirty_ || reference_text_.empty()) {
        save_preset_text(text, false);
    } else {
        text = reference_text_;
    }
    if (!exact && any_section_locked()) {
        // The program keeps its own settings for the locked sections: they are the
        // user's to keep across program changes, not the program's to take.
        const std::string previous = bank->current_program().state_text.empty()
                                         ? std::string(default_state_text())
                                         : bank->current_program().state_text;
        // What the locked sections hold now, to put back afterwards (the text to store
        // may be the reference, whose locked sections are not the instrument's).
        const std::string now = write_state();
        set_locked_only(true);
        read_state(previous);
        set_locked_only(false);
        read_state(text);
        std::string mixed = write_state();
        set_locked_only(true);
        read_state(now);
        set_locked_only(false);
        if (!mixed.empty()) text = std::move(mixed);
        preset_dirty_ = dirty;
    }
    MpvProgram& p = bank->current_program();
    p.state_text = text;
    p.dirty = dirty;
    p.name = preset_name();
    p.initialized = true;
    if (preset_row_) {
        p.database_key = preset_row_->GetId();
        p.date = preset_row_->GetModificationDate();
    } else {
        p.database_key = 0;
        p.date = mpv_default_program_date();
    }
}

bool PrepatchedDocument::restore_program(bool changed, bool ignore_locks) {
    MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr;
    if (!bank || !synth()) return false;
    const MpvProgram program = bank->program(bank->current());
    // An empty program holds the built-in sound.
    const std::string text =
        program.state_text.empty() ? std::string(default_state_text()) : program.state_text;
    if (ignore_locks) set_respect_locks(false);
    const bool loaded = load_preset_text(text, true);
    set_respect_locks(true);
    if (!loaded) return false;
    take_program(program, changed);
    return true;
}

void PrepatchedDocument::adopt_program() {
    MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr;
    if (!bank || !synth()) return;
    const MpvProgram program = bank->program(bank->current());
    // As a load of the program's text would have left it: clean, with that text as the
    // reference.
    const std::string text =
        program.state_text.empty() ? std::string(default_state_text()) : program.state_text;
    // A text that is not this instrument's left the sound and the document as they were.
    if (!recognises_state(text) || !module_state_text_whole(text)) return;
    set_preset_dirty(false);
    reference_text_ = text;
    loaded_sound_ = write_state();
    take_program(program, true);
}

bool PrepatchedDocument::store_edits() {
    MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr;
    if (!bank || !synth()) return false;
    std::string now = write_state();
    // Unchanged since the last look: the program already holds it.
    if (now.empty() || now == kept_sound_) return false;
    kept_sound_ = std::move(now);
    notice_edits();
    // The sound as loaded: the program holds it already.
    if (!preset_dirty_ && !comparing_) return false;
    store_program(false);
    return true;
}

void PrepatchedDocument::prepare_program_rows(int index) {
    MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr;
    if (!bank) return;
    const MpvProgram& program = bank->program(index);
    auto [row, node] = find_program_rows(program);
    prepared_rows_ = PreparedRows{true, program.database_key, program.name, row, node};
}

std::pair<TKelRowRef<MpvDbPreset>, TKelRowRef<MpvDbTree>>
PrepatchedDocument::find_program_rows(const MpvProgram& program) {
    TKelRowRef<MpvDbPreset> row;
    TKelRowRef<MpvDbTree> node;
    if (library_ && program.database_key > 0 && !program.state_text.empty()) {
        try {
            row = library_->GetPresetTable()->GetRow(program.database_key);
            if (row) node = library_->GetTreeTable()->FindByTypeAndItem(MpvDbTree::ePreset, row->GetId());
            if (!node || node->GetName() != program.name) {
                row.Release();
                node.Release();
            }
        } catch (const KelDbException& e) {
            KEL_LOG("program's preset: %s", e.what());
            row.Release();
            node.Release();
        }
    }
    return {row, node};
}

void PrepatchedDocument::take_program(const MpvProgram& program, bool changed) {
    preset_name_ = program.name;
    TKelRowRef<MpvDbPreset> row;
    TKelRowRef<MpvDbTree> node;
    if (prepared_rows_.valid && prepared_rows_.database_key == program.database_key &&
        prepared_rows_.name == program.name) {
        row = prepared_rows_.row;
        node = prepared_rows_.node;
    } else {
        std::tie(row, node) = find_program_rows(program);
    }
    prepared_rows_ = PreparedRows{};
    if (row) {
        preset_row_ = row;
        preset_node_ = node;
        // Compare then returns to what the library holds.
        reference_text_.clear();
    } else {
        preset_row_.Release();
        preset_node_.Release();
    }
    set_preset_dirty(program.dirty);
    post_preset_modify(changed);
    comparing_ = false;
    notify(MpvEditCompareMsg(0));
}

// ---- state ----

bool PrepatchedDocument::document_state(MpvParsedDocument& out) const {
    if (!synth()) return false;
    out = MpvParsedDocument{};
    out.type = kMpvDocumentMellora;
    out.version = 2;
    if (midi_link_node_) {
        try {
            out.midilink_path = mpv_library_path(*midi_link_node_);
        } catch (const KelDbException&) {
            out.midilink_path.clear(); // an unreadable row leaves the element empty
        }
    }
    out.midilink_source = current_midi_links_text();
    out.midilink_name = midi_links_name();
    out.locked_data = write_state();
    return true;
}

void PrepatchedDocument::apply_state(const MpvDocumentState& state) {
    if (!synth() && !build_instrument()) return;
    if (!state.preset_text.empty()) {
        set_respect_locks(false);
        const std::string text = KelUTF8Converter::FromUtf8(state.preset_text);
        if (load_preset_text(text, true)) library_preset_text_ = text;
        set_respect_locks(true);
    }
    if (!state.midi_links_text.empty()) {
        const std::string text = KelUTF8Converter::FromUtf8(state.midi_links_text);
        load_midi_links_text(text);
        library_midi_links_text_ = text;
    }
    if (!state.preset_name.empty()) preset_name_ = state.preset_name;
    if (!state.midi_links_name.empty()) midi_links_name_ = state.midi_links_name;
    attach_preset_node(state.preset_node);
    post_preset_modify(true);
    post_midi_links_modify();
}

void PrepatchedDocument::open_document_state(const MpvDocumentState& state) {
    Reconfiguration gate(application_);
    gate.fade = true;
    apply_queued_messages();
    destroy_instrument();
    release_rows();
    library_preset_text_.clear();
    library_midi_links_text_.clear();
    compare_text_.clear();
    reference_text_.clear();
    loaded_sound_.clear();
    comparing_ = false;
    preset_name_ = "Untitled Preset";
    midi_links_name_ = "Untitled Midi Links";
    set_preset_dirty(false);
    set_midi_links_dirty(false);
    // A new document of the plug-in plays with all its voices.
    if (application_) setup_.polyphony = Mpv::kPolyphony;
    bool built = false;
    if (state.instrument_node && state.instrument_node->type == MpvDbTree::eInstrument && library_) {
        // The instrument with its own default sound, before the state's sound replaces it.
        TKelRowRef<MpvDbPreset> preset;
        try {
            if (auto patch = library_->GetPatchTable()->GetRow(state.instrument_node->item))
                preset = library_->GetPresetTable()->GetRow(patch->GetDefaultPresetId());
        } catch (const KelDbException& e) {
            KEL_LOG("instrument of an early state: %s", e.what());
        }
        if (preset) built = load_instrument(preset);
    }
    if (!built && !build_instrument()) return;
    apply_state(state);
}

void PrepatchedDocument::apply_links_state(const MpvLinksState& state) {
    if (!synth() && !build_instrument()) return;
    const std::string links = KelUTF8Converter::FromUtf8(state.midi_links_text);
    load_midi_links_text(links);
    library_midi_links_text_ = links;
    midi_links_name_ = state.midi_links_name;
    attach_midi_link_node(state.midi_link_node);
    post_midi_links_modify();
    if (!state.locked_data.empty()) {
        const std::string locked = KelUTF8Converter::FromUtf8(state.locked_data);
        set_locked_only(true);
        if (load_preset_text(locked, true)) library_preset_text_ = locked;
        set_locked_only(false);
    }
}

// ---- names and rows ----

std::string PrepatchedDocument::preset_name() const {
    if (preset_node_) return preset_node_->GetName();
    return preset_name_;
}

std::string PrepatchedDocument::midi_links_name() const {
    if (midi_link_node_) return midi_link_node_->GetName();
    return midi_links_name_;
}

void PrepatchedDocument::set_preset_name(std::string_view name) {
    if (!preset_node_) preset_name_ = std::string(name);
}

void PrepatchedDocument::set_midi_links_name(std::string_view name) {
    midi_links_name_ = std::string(name);
    midi_link_node_.Release();
    midi_link_row_.Release();
    post_midi_links_modify();
    if (midi_links_dirty_) notify(PrepatchedMidiLinksDirtyMsg(1));
}

void PrepatchedDocument::rename_program(std::string_view name, bool notify_host) {
    // A program belongs to a library preset while their names agree (a program taken
    // back looks its preset up by both). A program the user names himself lets go of the
    // preset, keeping what it holds for compare, so that the next store of an edit does
    // not give it the preset's name back.
    if (preset_node_ && preset_node_->GetName() != name) {
        if (reference_text_.empty() && preset_row_) {
            try {
                reference_text_ = preset_row_->GetSource();
            } catch (const KelDbException& e) {
                KEL_LOG("compare: %s", e.what());
            }
        }
        preset_node_.Release();
        preset_row_.Release();
    }
    preset_name_ = std::string(name);
    if (MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr)
        bank->rename(bank->current(), name);
    post_preset_modify(false);
    if (notify_host && application_) application_->refresh_host();
}

void PrepatchedDocument::attach_preset_node(TKelRowRef<MpvDbTree> node) {
    preset_node_.Release();
    preset_row_.Release();
    if (!node || node->type != MpvDbTree::ePreset || !library_) return;
    try {
        preset_row_ = library_->GetPresetTable()->GetRow(node->item);
        if (preset_row_) preset_node_ = node;
    } catch (const KelDbException& e) {
        KEL_LOG("preset row: %s", e.what());
    }
}

void PrepatchedDocument::attach_preset_row(TKelRowRef<MpvDbPreset> row) {
    preset_row_ = row;
    preset_node_.Release();
    if (!row || !library_) return;
    try {
        preset_node_ = library_->GetTreeTable()->FindByTypeAndItem(MpvDbTree::ePreset, row->GetId());
    } catch (const KelDbException& e) {
        KEL_LOG("preset node: %s", e.what());
    }
}

void PrepatchedDocument::attach_midi_link_node(TKelRowRef<MpvDbTree> node) {
    midi_link_node_.Release();
    midi_link_row_.Release();
    if (!node || node->type != MpvDbTree::eMidiLink || !library_) return;
    try {
        midi_link_row_ = library_->GetMidiLinkTable()->GetRow(node->item);
        if (midi_link_row_) midi_link_node_ = node;
    } catch (const KelDbException& e) {
        KEL_LOG("MIDI link row: %s", e.what());
    }
}

void PrepatchedDocument::post_preset_modify(bool changed) {
    notify(PrepatchedPresetModifyMsg(preset_name(), preset_dirty_, changed));
}

void PrepatchedDocument::post_midi_links_modify() {
    notify(PrepatchedMidiLinksModifyMsg(midi_links_name(), midi_links_dirty_));
}

// ---- the library's rows ----

void PrepatchedDocument::LibraryWatch::receive(const KelMsg& message) {
    if (auto* renamed = dynamic_cast<const MpvDbRenameMsg*>(&message)) {
        document_.library_row_renamed(*renamed);
    } else if (auto* preset = dynamic_cast<const TKelRowDeleteMsg<MpvDbPreset>*>(&message)) {
        if (preset->row && document_.preset_row_ && preset->row->GetId() == document_.preset_row_->GetId())
            document_.preset_row_deleted();
    } else if (auto* links = dynamic_cast<const TKelRowDeleteMsg<MpvDbMidiLink>*>(&message)) {
        if (links->row && document_.midi_link_row_ &&
            links->row->GetId() == document_.midi_link_row_->GetId())
            document_.midi_link_row_deleted();
    } else if (auto* node = dynamic_cast<const TKelRowDeleteMsg<MpvDbTree>*>(&message)) {
        // A node deleted on its own (the browser deletes the object row first) leaves its
        // object without a name or a place: the document lets go of it all the same.
        if (!node->row) return;
        if (document_.preset_node_ && node->row->GetId() == document_.preset_node_->GetId())
            document_.preset_row_deleted();
        else if (document_.midi_link_node_ && node->row->GetId() == document_.midi_link_node_->GetId())
            document_.midi_link_row_deleted();
    }
}

void PrepatchedDocument::as_control_side(const std::function<void()>& change) {
    bool ran = false;
    if (application_)
        application_->run_document_operation([&] {
            change();
            ran = true;
        });
    // Without an instrument the application runs no document operation; nothing renders.
    if (!ran) change();
}

void PrepatchedDocument::library_row_renamed(const MpvDbRenameMsg& message) {
    if (preset_node_ && message.node == preset_node_->GetId()) {
        as_control_side([&] {
            // The node is the library's cached row: the document's name is already the
            // new one. The current program carried the old name unless the user gave it
            // another.
            if (MpvProgramBank* bank = application_ ? application_->program_bank() : nullptr)
                if (bank->name(bank->current()) == message.old_display)
                    bank->rename(bank->current(), message.new_display);
            post_preset_modify(false);
        });
        if (application_) application_->refresh_host();
    } else if (midi_link_node_ && message.node == midi_link_node_->GetId()) {
        post_midi_links_modify();
    }
}

void PrepatchedDocument::preset_row_deleted() {
    as_control_side([&] {
        // The sound stays as it is, under the name it had; the handles go, so that the
        // library can remove the row at once.
        preset_name_ = preset_name();
        preset_node_.Release();
        preset_row_.Release();
        set_preset_dirty(true);
        post_preset_modify(false);
    });
}

void PrepatchedDocument::midi_link_row_deleted() {
    as_control_side([&] {
        midi_links_name_ = midi_links_name();
        midi_link_node_.Release();
        midi_link_row_.Release();
        set_midi_links_dirty(true);
        post_midi_links_modify();
    });
}

// ---- MIDI links ----

MpvMidiLinks PrepatchedDocument::midi_links() {
    return MpvMidiLinks(
        synth(), setup_.midi, parameters(), [this] { settle_queue(); },
        [this] { set_midi_links_dirty(true); });
}

void PrepatchedDocument::settle_queue() {
    if (application_)
        application_->settle_host_writes();
    else
        apply_queued_messages();
}

std::string PrepatchedDocument::current_midi_links_text() const {
    return MpvMidiLinks(synth(), setup_.midi, parameters()).write_text();
}

void PrepatchedDocument::write_midi_links_text(std::string& out, bool mark_saved) {
    out = midi_links().write_text();
    if (mark_saved) set_midi_links_dirty(false);
}

bool PrepatchedDocument::load_midi_links_text(std::string_view text) {
    set_midi_links_dirty(false);
    if (!synth()) return false;
    // The table is rebuilt while no block renders; edits posted before the load land
    // first, so that the load replaces them.
    Reconfiguration gate(application_);
    gate.fade = true;
    apply_queued_messages();
    return midi_links().load_text(text);
}

bool PrepatchedDocument::load_midi_links_from_library(TKelRowRef<MpvDbTree> node) {
    if (!node || node->type != MpvDbTree::eMidiLink || !library_) return false;
    std::string text;
    try {
        TKelRowRef<MpvDbMidiLink> row = library_->GetMidiLinkTable()->GetRow(node->item);
        if (!row) return false;
        text = row->GetSource();
    } catch (const KelDbException& e) {
        KEL_LOG("MIDI link map not read: %s", e.what());
        return false;
    }
    if (!load_midi_links_text(text)) return false;
    library_midi_links_text_ = text;
    midi_links_name_ = node->GetName();
    attach_midi_link_node(node);
    post_midi_links_modify();
    return true;
}
