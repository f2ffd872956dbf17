#pragma once
// The document of a pre-patched instrument: its sound (preset text) and MIDI links with
// the library rows they came from, their dirty flags, compare, the host program bank's
// side of the sound (store and restore a program), the document's part of the plug-in
// state, and the rebuilds that keep the sound (polyphony, reload).
//
// Texts: the reference text is what Compare returns to (the preset as loaded or saved);
// the library texts are what the library held when last read or written; the compare
// text holds the edited sound while the reference is shown.
//
// Messages (to the panel, the window, the browser): PrepatchedPresetDirtyMsg and
// PrepatchedMidiLinksDirtyMsg when a flag changes, PrepatchedPresetModifyMsg and
// PrepatchedMidiLinksModifyMsg when a preset or links are attached, loaded or renamed,
// MpvEditCompareMsg when compare is entered or left.
//
// The document watches the library's rows it is attached to, whoever changes them (the
// browser, a save that replaces a preset of the same name): a renamed preset or link map
// renames the document's sound or links (and the current program that carried the old
// name, which the host is asked to show again); a deleted one leaves the document
// detached from it, with the sound or links it has and the name it had, marked dirty so
// that nothing unsaved looks saved.
//
// Threads: as SynthDocument (the control side). Whatever replaces what the render uses
// runs inside the application's reconfiguration gate: loads leave it with a fade-in,
// rebuilds without one.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/kel_command.h"
#include "library/kel_db_row.h"
#include "library/mpv_default_midi_links.h"
#include "mpv/mpv_midi_links.h"
#include "mpv/synth_document.h"

class MpvDbPatch;
class MpvDbPreset;
class MpvDbMidiLink;
class MpvDbTree;
class MpvDbRenameMsg;
struct MpvProgram;

// What the instrument panel leaves with its document while the window is closed, and
// takes back when it opens again: undo survives closing the editor.
struct PrepatchedKeptPanelState {
    static constexpr int kHistories = 128; // one per host program
    std::array<KelUndoHandler, kHistories> histories;
    int view_position[2] = {0, 0};
    int panel_setting = 0;
    bool kept = false;
};

class PrepatchedDocument : public SynthDocument {
  public:
    PrepatchedDocument();
    ~PrepatchedDocument() override;

    // Also starts watching the library's rows (see above).
    void initialise(Mpv* application, MpvDb* library, const MpvInstrumentSetup& setup,
                    std::unique_ptr<MpvParameterSet> parameters) override;

    // ---- preset texts ----
    // Loads a sound into the instrument (inside the gate, left with a fade-in); the
    // preset is clean afterwards. False, with a warning and the previous sound in place,
    // when the text is not this instrument's or cannot be read.
    bool load_preset_text(std::string_view text, bool as_reference);
    // The instrument's sound. As reference: the preset is clean and compare returns to
    // this text. False (and an empty text) when the instrument cannot write it.
    bool save_preset_text(std::string& out, bool as_reference);

    bool is_preset_dirty() const override { return preset_dirty_; }
    bool is_midi_links_dirty() const { return midi_links_dirty_; }
    void set_preset_dirty(bool dirty);
    void set_midi_links_dirty(bool dirty);
    // Marks the preset dirty when the sound is no longer its reference: edits that came
    // from the host or from MIDI links mark nothing themselves. The caller has settled
    // the queued messages (the next block takes them otherwise).
    void notice_edits();
    bool is_comparing() const override { return comparing_; }
    // Edited sound <-> reference sound; see the cases in the source.
    void toggle_compare();

    // ---- MIDI links ----
    // The link operations over the current instrument and the application's MIDI input.
    // Every edit is handed to the audio thread (the render is never paused for it) and
    // marks the links dirty; without an instrument each does nothing.
    MpvMidiLinks midi_links();
    void learn_midi_link() { midi_links().learn(); }
    void forget_midi_link() { midi_links().forget(); }
    void set_midi_link_minimum() { midi_links().set_minimum(); }
    void set_midi_link_maximum() { midi_links().set_maximum(); }
    void add_midi_link(const std::vector<std::string>& path, int32_t param_id, int32_t controller,
                       int32_t channel, float min, float max) {
        midi_links().add(path, param_id, controller, channel, min, max);
    }
    void remove_midi_link(const std::vector<std::string>& path, int32_t param_id, int32_t channel,
                          int32_t controller) {
        midi_links().remove(path, param_id, channel, controller);
    }
    void replace_midi_link(const std::vector<std::string>& path, int32_t listed_channel,
                           int32_t listed_controller, int32_t listed_param_id, int32_t param_id,
                           int32_t controller, int32_t channel, float min, float max) {
        midi_links().replace(path, listed_channel, listed_controller, listed_param_id, param_id, controller,
                             channel, min, max);
    }
    std::string midi_link_parameter_name(const t_module* m, int32_t param_id) {
        return midi_links().parameter_name(m, param_id);
    }
    // The current links as text; saved: the links are clean afterwards (a library save).
    void write_midi_links_text(std::string& out, bool mark_saved);
    // Replaces every link by those of the text (inside the gate; the links are clean
    // afterwards). False when the text is malformed; the links read before the fault stay.
    bool load_midi_links_text(std::string_view text);
    // The MIDI link map of a library tree node: loaded, kept as the library text, its name
    // taken and the node attached. False (names and rows unchanged) without a map row or
    // when its text does not load.
    bool load_midi_links_from_library(TKelRowRef<MpvDbTree> node);
    const std::string& library_midi_links_text() const { return library_midi_links_text_; }
    void set_library_midi_links_text(std::string text) { library_midi_links_text_ = std::move(text); }

    // ---- instrument ----
    // Attaches the preset row (the library's default preset without one), builds the
    // instrument of its patch and loads the preset. False when the row, its instrument or
    // the build fails (reported).
    bool load_instrument(TKelRowRef<MpvDbPreset> preset);
    // The instrument with its defaults: the locked sections as the last session left
    // them, the built-in sound as reference, the instrument's default MIDI link map, the
    // document's polyphony.
    bool build_instrument() override;
    void set_polyphony(int n) override;
    // Loads a library preset: the light way when it belongs to the instrument playing.
    bool open_preset(TKelRowRef<MpvDbPreset> preset);
    // The library browser's Open: a preset loads into the document (its instrument built
    // first when it is not the one playing), a MIDI link map its links, an instrument its
    // default preset, a performance its preset and its link map; the program takes the
    // preset's name. False when the node has gone, is of another kind or does not load
    // (reported), the document as it was.
    bool open_library_node(int node);
    // The node's type (MpvDbTree::EType), 0 when it is not in the library.
    int library_node_type(int node) const;
    // A new instrument (same settings) with the sound and links it had, dirty flags kept.
    void rebuild_instrument();
    // A new instrument built with its defaults, then the sound and links put back.
    void reload_instrument();
    // Keeps the current sound as the next session's locked defaults, then frees the
    // instrument.
    void terminate() override;

    // ---- programs and state ----
    void store_program(bool exact) override;
    bool restore_program(bool changed, bool ignore_locks) override;
    void adopt_program() override;
    bool store_edits() override;
    void prepare_program_rows(int index) override;
    bool document_state(MpvParsedDocument& out) const override;
    void apply_state(const MpvDocumentState& state) override;
    void open_document_state(const MpvDocumentState& state) override;
    void apply_links_state(const MpvLinksState& state) override;

    // ---- names and rows ----
    std::string preset_name() const override;
    std::string midi_links_name() const override;
    void set_midi_links_name(std::string_view name);
    // Kept for the state while no library preset is attached (an attached one is named
    // by its row).
    void set_preset_name(std::string_view name) override;
    // Renames the program, and the preset when no library row is attached; the host
    // refreshes its program list when asked.
    void rename_program(std::string_view name, bool notify_host) override;
    const TKelRowRef<MpvDbPatch>& instrument_row() const { return instrument_row_; }
    const TKelRowRef<MpvDbTree>& preset_node() const { return preset_node_; }
    const TKelRowRef<MpvDbPreset>& preset_row() const { return preset_row_; }
    const TKelRowRef<MpvDbTree>& midi_link_node() const { return midi_link_node_; }
    const TKelRowRef<MpvDbMidiLink>& midi_link_row() const { return midi_link_row_; }
    // A preset tree node and, through it, its preset row; an empty handle detaches both.
    void attach_preset_node(TKelRowRef<MpvDbTree> node);
    void attach_preset_row(TKelRowRef<MpvDbPreset> row);
    void attach_midi_link_node(TKelRowRef<MpvDbTree> node);
    // Tells the observers that links were attached, loaded or renamed.
    void post_midi_links_modify();

    const std::string& reference_text() const { return reference_text_; }
    const std::string& library_preset_text() const { return library_preset_text_; }
    void set_library_preset_text(std::string text) { library_preset_text_ = std::move(text); }
    PrepatchedKeptPanelState& kept_panel_state() { return kept_panel_; }

  private:
    // Enters the application's gate for its lifetime (no application: nothing to gate).
    class Reconfiguration;
    // Hears the library's tree, preset and link-map tables for the document.
    class LibraryWatch : public KelObserver {
      public:
        explicit LibraryWatch(PrepatchedDocument& document) : document_(document) {}
        void receive(const KelMsg& message) override;

      private:
        PrepatchedDocument& document_;
    };
    void library_row_renamed(const MpvDbRenameMsg& message);
    void preset_row_deleted();
    void midi_link_row_deleted();
    // Runs a change the library asked for under the application's control lock (the
    // bank is read by the host's threads); directly when there is no application.
    void as_control_side(const std::function<void()>& change);
    void post_preset_modify(bool changed);
    // The links as text without waiting for the queue (the caller has settled it).
    std::string current_midi_links_text() const;
    // Every message queued so far reaches the instrument.
    void settle_queue();
    void store_locked_defaults();
    // What a restored program gives the document besides its sound: its name, the
    // library rows it came from, its dirty flag.
    void take_program(const MpvProgram& program, bool changed);
    // The library rows of a program's preset: both empty when it has none (or its node
    // is named otherwise now). Reads the library.
    std::pair<TKelRowRef<MpvDbPreset>, TKelRowRef<MpvDbTree>> find_program_rows(const MpvProgram& program);
    // What prepare_program_rows found, for the program of that key and name.
    struct PreparedRows {
        bool valid = false;
        int database_key = 0;
        std::string name;
        TKelRowRef<MpvDbPreset> row;
        TKelRowRef<MpvDbTree> node;
    };
    PreparedRows prepared_rows_;
    void release_rows();
    // The links a new instrument starts with: the instrument's default map, attached as
    // loaded from the library (clean); none without a library.
    void apply_default_midi_links();

    TKelRowRef<MpvDbPatch> instrument_row_;
    TKelRowRef<MpvDbTree> preset_node_;
    TKelRowRef<MpvDbPreset> preset_row_;
    TKelRowRef<MpvDbTree> midi_link_node_;
    TKelRowRef<MpvDbMidiLink> midi_link_row_;
    std::string library_preset_text_;
    std::string library_midi_links_text_;
    MpvDefaultMidiLinks default_midi_links_; // read when the document is given its library
    std::string compare_text_;
    std::string reference_text_;
    // The reference sound as the instrument wrote it right after loading or saving it:
    // what notice_edits compares with.
    std::string loaded_sound_;
    // The sound as store_edits last kept it in the current program.
    std::string kept_sound_;
    // Written under the instrument's lock; the window reads both on its own thread.
    std::atomic<bool> comparing_{false};
    std::atomic<bool> preset_dirty_{false};
    bool midi_links_dirty_ = false;
    PrepatchedKeptPanelState kept_panel_;
    // Last member: it stops hearing the library before anything else of the document goes.
    LibraryWatch library_watch_{*this};
};
