/*
 * Keeps an editable copy of the stored links for the list dialog and writes the differences back
 * only in apply. Each link becomes a record, and its parameter name and cloned parameter are kept
 * at the same index in parallel vectors. rows_ maps list positions to record indexes, and
 * selected_ holds row positions, sorted and unique. Sorting reorders only rows_, removal marks
 * records and drops their rows, and editing changes the first selected record and flags it
 * modified; apply then adds, removes or replaces in the store, using the key each record had when
 * it was listed.
 */
#include "mpv/midi_links_dialog.h"

#include <algorithm>
#include <cmath>

#include "engine/modular.h"
#include "engine/module_parameter.h"
#include "engine/type_repository.h"
#include "mpv/midi_link_names.h"
#include "mpv/mpv_midi_links.h"

namespace {
// The trackbar position of a stored end of the range: the 0.4 is the controller scale's
// rounding bias, so a range read back from a position lands on that position again.
int position_of(float fraction) {
    // Example: a stored 64/127 gives about 64.0 + 0.4, which truncates to 64.
    return static_cast<int>(std::trunc(fraction * 127.0f + 0.4f));
}
} // namespace

MidiLinksDialog::MidiLinksDialog(const MpvMidiLinks& links, const KELTypeRepositoryUse* types)
    : links_(links) {
    for (const MpvMidiLink& l : links.links()) {
        MidiLinkInfo r;
        r.type_name = l.type_name;
        // Without a type repository, or when the type has no label, the stored type name is shown.
        const KELModuleTypeUse* type = types ? types->find_module_type(l.type_name) : nullptr;
        r.type_label = type && !type->label().empty() ? type->label() : l.type_name;
        r.path = l.path;
        for (const std::string& name : l.path)
            r.display_path.push_back(midi_link_display_name(name));
        r.own_name = l.path.empty() ? std::string() : l.path.back();
        r.own_display_name = midi_link_display_name(r.own_name);
        // The listed_ copies keep the link's original key, so apply can still find the link in the
        // store after the user changes its controller or channel.
        r.param_id = r.listed_param_id = l.param_id;
        r.controller = r.listed_controller = l.controller;
        r.channel = r.listed_channel = l.channel;
        r.min = l.min;
        r.max = l.max;
        names_.push_back(links.parameter_name(r.path, r.param_id));
        const t_module* m = links.resolve(r.path);
        // A link whose module no longer resolves gets a null parameter, so its edit dialog shows
        // bare positions.
        const t_param_entry* entry =
            m ? module_find_parameter(const_cast<t_module*>(m), r.param_id) : nullptr;
        parameters_.push_back(entry && entry->param ? entry->param->clone() : nullptr);
        // Rows start in record order, with row i showing record i.
        rows_.push_back(static_cast<int>(records_.size()));
        records_.push_back(std::move(r));
    }
}

MidiLinksDialog::~MidiLinksDialog() = default;
MidiLinksDialog::MidiLinksDialog(MidiLinksDialog&&) noexcept = default;

std::array<std::string, MidiLinksDialog::kColumns> MidiLinksDialog::texts(int record) const {
    // at() throws std::out_of_range for a bad record index instead of reading past the end.
    const MidiLinkInfo& r = records_.at(static_cast<std::size_t>(record));
    return {names_[static_cast<std::size_t>(record)], midi_link_controller_column(r.controller),
            midi_link_channel_column(r.channel)};
}

void MidiLinksDialog::select(const std::vector<int>& row_positions) {
    // Out-of-range positions are dropped, and sorting and removing duplicates gives the ascending
    // order that remove_selected depends on.
    selected_.clear();
    for (int p : row_positions)
        if (p >= 0 && p < static_cast<int>(rows_.size())) selected_.push_back(p);
    std::sort(selected_.begin(), selected_.end());
    selected_.erase(std::unique(selected_.begin(), selected_.end()), selected_.end());
}

void MidiLinksDialog::sort_by_column(int column) {
    if (column < 0 || column >= kColumns) return;
    // Selections are row positions, so the selected records are noted before rows_ is reordered.
    std::vector<int> selected_records;
    for (int p : selected_)
        selected_records.push_back(rows_[static_cast<std::size_t>(p)]);
    std::vector<std::pair<std::string, int>> keyed;
    for (int record : rows_)
        keyed.emplace_back(texts(record)[static_cast<std::size_t>(column)], record);
    // A stable sort by byte comparison: equal texts keep their current order, and numbers sort as
    // text, so "10" comes before "9".
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        rows_[i] = keyed[i].second;
    // The list view keeps its selection with the items: follow the selected records.
    std::vector<int> positions;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (std::find(selected_records.begin(), selected_records.end(), rows_[i]) != selected_records.end())
            positions.push_back(static_cast<int>(i));
    selected_ = std::move(positions);
}

int MidiLinksDialog::first_selected_record() const {
    // Returns -1 when nothing is selected, otherwise the record of the lowest selected row.
    return selected_.empty() ? -1 : rows_[static_cast<std::size_t>(selected_.front())];
}

std::optional<MidiLinkEditDialog> MidiLinksDialog::edit_dialog() const {
    const int record = first_selected_record();
    if (record < 0) return std::nullopt;
    const MidiLinkInfo& r = records_[static_cast<std::size_t>(record)];
    // The parameter column's text becomes the dialog's name, and the stored fractions are turned
    // back into trackbar positions.
    return MidiLinkEditDialog(MidiLinkEditDialog::Mode::kEdit, texts(record)[0], r.controller, r.channel,
                              position_of(r.min), position_of(r.max),
                              parameters_[static_cast<std::size_t>(record)].get());
}

void MidiLinksDialog::finish_edit(const MidiLinkEditDialog& dialog) {
    const int record = first_selected_record();
    if (record < 0 || !dialog.accepted()) return;
    MidiLinkInfo& r = records_[static_cast<std::size_t>(record)];
    // Example: position 64 gives about 0.50394; when all four values equal the record's, the
    // record is not flagged modified.
    const float min = static_cast<float>(dialog.minimum_position()) / 127.0f;
    const float max = static_cast<float>(dialog.maximum_position()) / 127.0f;
    if (dialog.controller() == r.controller && dialog.channel() == r.channel && min == r.min && max == r.max)
        return;
    r.controller = dialog.controller();
    r.channel = dialog.channel();
    r.min = min;
    r.max = max;
    r.modified = true;
}

void MidiLinksDialog::remove_selected() {
    // Working from the highest position down keeps the lower positions valid while rows are
    // erased.
    for (auto p = selected_.rbegin(); p != selected_.rend(); ++p) {
        records_[static_cast<std::size_t>(rows_[static_cast<std::size_t>(*p)])].removed = true;
        rows_.erase(rows_.begin() + *p);
    }
    selected_.clear();
}

void MidiLinksDialog::remove_all() {
    for (MidiLinkInfo& r : records_)
        r.removed = true;
    rows_.clear();
    selected_.clear();
}

void MidiLinksDialog::apply() {
    apply(links_);
}

void MidiLinksDialog::apply(MpvMidiLinks& links) {
    for (MidiLinkInfo& r : records_) {
        // A new record removed before apply never reaches the store, while a listed record that is
        // removed is deleted by its listed key.
        if (r.is_new && !r.removed) {
            links.add(r.path, r.param_id, r.controller, r.channel, r.min, r.max);
            // Clearing is_new, and modified below, keeps a second apply from adding or replacing
            // the same record again.
            r.is_new = false;
        } else if (r.removed && !r.is_new) {
            links.remove(r.path, r.listed_param_id, r.listed_channel, r.listed_controller);
        } else if (r.modified && !r.removed) {
            links.replace(r.path, r.listed_channel, r.listed_controller, r.listed_param_id, r.param_id,
                          r.controller, r.channel, r.min, r.max);
            r.modified = false;
        }
    }
}
