#pragma once
// The model of the "MIDI Links" dialog: a working list of the document's links (one
// MidiLinkInfo each, with new, modified and removed flags), the list view's rows in their
// shown order with their texts and selection, sorting by a column's text, the enabled
// states of "&Edit..." and "&Remove", the edit of one link through the "Edit MIDI Link"
// model, and OK, which applies the working list to the document. Cancel is dropping the
// model: nothing reaches the document before OK.
//
// The instrument is read only while the model is made: each link's parameter name and a
// copy of its parameter (for the Edit dialog's value texts) are taken then. So a window
// may show the model with no lock held, while a program change rebuilds the instrument,
// and apply it later to the links of whatever instrument is current then.
//
// Threads: the interface thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mpv/midi_link_edit_dialog.h"
#include "mpv/mpv_midi_links.h"

class KELTypeRepositoryUse;
class Parameter;

class MidiLinkInfo {
  public:
    virtual ~MidiLinkInfo() = default;

    std::string type_name;
    std::string type_label; // the repository's label of the type, else the type name
    std::string own_name;   // the last element of the path
    std::string own_display_name;
    std::vector<std::string> path; // root first
    std::vector<std::string> display_path;
    int32_t param_id = 0, controller = 0, channel = 17;
    // The values when the list was made: how the link is found again in the engine.
    int32_t listed_param_id = 0, listed_controller = 0, listed_channel = 17;
    float min = 0, max = 1;
    bool is_new = false;
    bool modified = false;
    bool removed = false;
};

class MidiLinksDialog {
  public:
    static constexpr int kColumns = 3;
    static constexpr std::array<const char*, kColumns> kColumnTitles{"Parameter Name", "Controller",
                                                                     "Channel"};
    static constexpr std::array<int, kColumns> kColumnWidths{230, 90, 90};

    // The working list: the document's links as they stand now. `types` may be null.
    MidiLinksDialog(const MpvMidiLinks& links, const KELTypeRepositoryUse* types);
    ~MidiLinksDialog();
    MidiLinksDialog(MidiLinksDialog&&) noexcept;

    const std::vector<MidiLinkInfo>& records() const { return records_; }
    // One row per record not removed, in shown order; each row holds its record's index.
    const std::vector<int>& rows() const { return rows_; }
    // Parameter name (found in the instrument when the list was made), controller, channel.
    std::array<std::string, kColumns> texts(int record) const;

    // ---- selection, by row position ----
    void select(const std::vector<int>& row_positions);
    const std::vector<int>& selection() const { return selected_; }
    bool remove_enabled() const { return !selected_.empty(); }
    bool edit_enabled() const { return selected_.size() == 1; }

    // Orders the rows by one column's texts as byte strings, ascending.
    void sort_by_column(int column);

    // The Edit dialog for the first selected row's record (none without a selection);
    // after the window has run it, finish_edit stores what OK changed.
    std::optional<MidiLinkEditDialog> edit_dialog() const;
    void finish_edit(const MidiLinkEditDialog& dialog);

    void remove_selected();
    void remove_all();

    // "&OK": adds the new records, removes the removed ones and replaces the modified
    // ones, record by record in list order, in the links the model was made from or in
    // `links` (those of the instrument current now).
    void apply();
    void apply(MpvMidiLinks& links);

  private:
    int first_selected_record() const;

    MpvMidiLinks links_;
    std::vector<std::string> names_;                     // by record
    std::vector<std::unique_ptr<Parameter>> parameters_; // by record; null when missing
    std::vector<MidiLinkInfo> records_;
    std::vector<int> rows_;
    std::vector<int> selected_; // row positions, ascending
};
