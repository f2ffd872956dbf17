/*
 * Builds the two MIDI-link dialog windows over their models. The edit window lays out five
 * captions, a controller and a channel combo box, and two trackbars for the minimum and maximum
 * with right-aligned value texts. The list window shows the links in a list view with Edit, Remove
 * and Remove All buttons. Every user action goes to the model first and the window then redraws
 * from it, so the models hold the state. The list window opens an edit window over itself, blocks
 * itself until that edit ends, and on OK hands the edit's model back through finish_edit.
 */
#include "prepatched_common/ui/midi_link_windows.h"

#include <algorithm>
#include <cmath>

#include "mpv/midi_link_names.h"

using namespace kel_gui;

namespace {

// Sizes in dialog units, after the dialogs' resources (262 x 126 and 303 x 155).
constexpr int32_t kMargin = kDialogMargin;
constexpr int32_t kLabelWidth = 60;
constexpr int32_t kFieldX = 70;
constexpr int32_t kEditWidth = 262;
constexpr int32_t kEditHeight = 126;
// Captions are drawn kRowHeight - 2 high on their row, while combo boxes take the full 12 units
// and sit 2 units higher, so their text lines up with the captions.
constexpr int32_t kRowHeight = 12;
constexpr int32_t kTrackWidth = 130;
constexpr int32_t kTrackHeight = 16;
constexpr int32_t kLinksWidth = 303;
constexpr int32_t kLinksHeight = 155;
constexpr int32_t kButtonWidth = kDialogButtonWidth;
constexpr int32_t kButtonHeight = kDialogButtonHeight;
constexpr int32_t kButtonGap = kDialogButtonGap;

// Every rectangle is given in dialog units and converted to pixels through `u`, both position and
// size, so the layout scales with the dialog's font.
KelRectCreate place(const KelDialogUnits& u, int32_t x, int32_t y, int32_t w, int32_t h, int32_t id = -1,
                    std::string label = {}) {
    KelRectCreate how;
    how.position = {u.px_x(x), u.px_y(y)};
    how.size = {u.px_x(w), u.px_y(h)};
    how.id = id;
    how.label = std::move(label);
    return how;
}

// A value text right-aligned against `right` (pixels).
void set_right_aligned(KelStaticText& text, const std::string& value, int32_t right) {
    // The measured width is rounded up plus one pixel, and the left edge is moved so the right
    // edge stays at `right`; a text measuring 20.3 px gets w = 22 and starts at right - 22.
    const int32_t w = static_cast<int32_t>(std::ceil(kel_measure_text(value).width)) + 1;
    text.set_label(value);
    text.move_to({right - w, text.position().y});
    text.resize({w, text.size().height});
    text.invalidate();
}

} // namespace

// --- Edit MIDI Link ---

MidiLinkEditWindow::MidiLinkEditWindow(KelGui& gui, std::shared_ptr<MidiLinkEditDialog> model)
    : KelDialogWindow(gui), model_(std::move(model)) {}

MidiLinkEditWindow::~MidiLinkEditWindow() {
    labels_.clear();
}

KelSize MidiLinkEditWindow::build() {
    const KelDialogUnits& u = units_;
    const char* captions[] = {
        "Parameter :", "Controller :", "Channel :", "Minimum value :", "Maximum value :"};
    // Dialog-unit y of each caption row, in the same order as `captions`; the fields below reuse
    // these rows.
    const int32_t rows[] = {9, 25, 41, 59, 81};
    for (int i = 0; i < 5; ++i) {
        auto label = std::make_unique<KelStaticText>();
        label->create(this, place(u, kMargin, rows[i], kLabelWidth, kRowHeight - 2, -1, captions[i]));
        labels_.push_back(std::move(label));
    }
    // The fields run from kFieldX to the right margin: 262 - kMargin - 70 units wide.
    const int32_t field = kEditWidth - kMargin - kFieldX;
    parameter_.create(
        this, place(u, kFieldX, rows[0], field, kRowHeight - 2, kParameterText, model_->parameter_text()));
    controller_.create(this, place(u, kFieldX, rows[1] - 2, field, kRowHeight, kController));
    for (const std::string& text : midi_link_controller_entries())
        controller_.add_item(text);
    controller_.select(model_->controller_selection());
    channel_.create(this, place(u, kFieldX, rows[2] - 2, 60, kRowHeight, kChannel));
    for (const std::string& text : midi_link_channel_entries())
        channel_.add_item(text);
    channel_.select(model_->channel_selection());

    // Pixel x of the right margin, shared by both value texts and the OK/Cancel buttons.
    const int32_t right = u.px_x(kEditWidth - kMargin);
    const struct {
        KelTrackbar& track;
        KelStaticText& text;
        int32_t row, track_id, text_id, position;
    } tracks[] = {
        {minimum_, minimum_text_, rows[3], kMinimumTrack, kMinimumText, model_->minimum_track()},
        {maximum_, maximum_text_, rows[4], kMaximumTrack, kMaximumText, model_->maximum_track()},
    };
    for (const auto& t : tracks) {
        // The 16-unit track is raised 4 units so that it centres on its caption row.
        t.track.create(this, place(u, kFieldX, t.row - 4, kTrackWidth, kTrackHeight, t.track_id));
        t.track.set_range(MidiLinkEditDialog::kTrackMinimum, MidiLinkEditDialog::kTrackMaximum);
        t.track.set_tick_frequency(MidiLinkEditDialog::kTickEvery);
        t.track.set_page(MidiLinkEditDialog::kTickEvery);
        t.track.set_value(t.position);
        t.text.create(this, place(u, kFieldX + kTrackWidth + 2, t.row, 50, kRowHeight - 2, t.text_id));
        // The first text comes from value_text(position); later moves use
        // minimum_text()/maximum_text(), which reflect the model after the move.
        set_right_aligned(t.text, model_->value_text(t.position), right);
    }
    // The model takes the move first and the text is read back from it, so the label shows what
    // the model made of the position rather than the raw track value.
    minimum_.on_change = [this, right](int32_t v) {
        model_->move_minimum(v);
        set_right_aligned(minimum_text_, model_->minimum_text(), right);
    };
    maximum_.on_change = [this, right](int32_t v) {
        model_->move_maximum(v);
        set_right_aligned(maximum_text_, model_->maximum_text(), right);
    };

    // The buttons' top edge, so that their bottom sits one margin above the dialog's bottom.
    const int32_t buttons_y = u.px_y(kEditHeight - kMargin - kButtonHeight);
    add_buttons({KelAnswer::Ok, KelAnswer::Cancel}, right, buttons_y);
    // OK hands the choices to the model before the dialog goes.
    default_button()->on_click = [this] {
        model_->ok();
        end(KelAnswer::Ok);
    };
    return {u.px_x(kEditWidth), u.px_y(kEditHeight)};
}

bool MidiLinkEditWindow::notify(const KelNotification& record) {
    // Combo selections are routed by sender, with value1 as the chosen index; everything else
    // falls through to the base dialog's handling.
    if (record.code == kNotifyComboSelection && record.sender == &controller_) {
        model_->select_controller(record.value1);
        return true;
    }
    if (record.code == kNotifyComboSelection && record.sender == &channel_) {
        model_->select_channel(record.value1);
        return true;
    }
    return KelDialogWindow::notify(record);
}

// --- MIDI Links ---

MidiLinksWindow::MidiLinksWindow(KelGui& gui, std::shared_ptr<MidiLinksDialog> model)
    : KelDialogWindow(gui), model_(std::move(model)) {}

MidiLinksWindow::~MidiLinksWindow() {
    // An edit still open goes first, without an answer: the list it would change goes too.
    if (editing_) {
        editing_->on_end = nullptr;
        editing_->destroy();
    }
    // finished_ may still hold an edit window that ended earlier; it is freed here along with any
    // edit just destroyed.
    editing_.reset();
    finished_.reset();
}

KelSize MidiLinksWindow::build() {
    const KelDialogUnits& u = units_;
    // Dialog-unit y of the button row, 155 - kMargin - kButtonHeight; the list fills the space
    // above it, less a margin on each side.
    const int32_t buttons_row = kLinksHeight - kMargin - kButtonHeight;
    list_.create(
        this, place(u, kMargin, kMargin, kLinksWidth - 2 * kMargin, buttons_row - 2 * kMargin, kList), true);
    std::vector<KelListView::Column> columns;
    for (int c = 0; c < MidiLinksDialog::kColumns; ++c)
        columns.push_back({MidiLinksDialog::kColumnTitles[static_cast<std::size_t>(c)],
                           MidiLinksDialog::kColumnWidths[static_cast<std::size_t>(c)]});
    list_.set_columns(std::move(columns));
    // The model orders the rows (by text, so "10" comes before "9").
    list_.on_header_click = [this](int32_t column) {
        model_->sort_by_column(column);
        show_rows();
    };
    list_.on_selection_change = [this] {
        // Clearing and reselecting rows in show_rows fires selection changes; without this guard
        // the model's selection would be overwritten with the half-rebuilt list's selection.
        if (showing_) return;
        model_->select(list_.selection());
        refresh_buttons();
    };
    list_.on_activate = [this](int32_t) { edit(); };

    const struct {
        KelPushButton& button;
        int32_t id;
        const char* label;
    } buttons[] = {
        {edit_, kEdit, "Edit..."}, {remove_, kRemove, "Remove"}, {remove_all_, kRemoveAll, "Remove All"}};
    // The three buttons are laid left to right from the margin, each one kButtonWidth + kButtonGap
    // further along.
    int32_t x = kMargin;
    for (const auto& b : buttons) {
        b.button.create(this, place(u, x, buttons_row, kButtonWidth, kButtonHeight, b.id, b.label));
        x += kButtonWidth + kButtonGap;
    }
    edit_.on_click = [this] { edit(); };
    remove_.on_click = [this] {
        model_->remove_selected();
        show_rows();
    };
    remove_all_.on_click = [this] {
        model_->remove_all();
        show_rows();
    };
    // OK and Cancel share the button row, placed against the right margin.
    add_buttons({KelAnswer::Ok, KelAnswer::Cancel}, u.px_x(kLinksWidth - kMargin), u.px_y(buttons_row));
    show_rows();
    return {u.px_x(kLinksWidth), u.px_y(kLinksHeight)};
}

void MidiLinksWindow::show_rows() {
    showing_ = true;
    list_.clear_rows();
    for (const int record : model_->rows()) {
        const auto texts = model_->texts(record);
        // The model's record is stored as the row's data, so the list's selection and sorting can
        // be given back to the model in its own terms.
        list_.add_row({texts[0], texts[1], texts[2]}, record);
    }
    const std::vector<int>& selected = model_->selection();
    // select_only clears any earlier selection using the first row; the loop then adds the rest,
    // setting the first one again at no cost.
    if (!selected.empty()) list_.select_only(selected.front());
    for (const int row : selected)
        list_.set_selected(row, true);
    showing_ = false;
    // Runs after showing_ is cleared, so the button states follow the rebuilt selection.
    refresh_buttons();
}

void MidiLinksWindow::refresh_buttons() {
    // While an edit is open, all three buttons are disabled; otherwise Remove All is always
    // available.
    edit_.enable(model_->edit_enabled() && !editing_);
    remove_.enable(model_->remove_enabled() && !editing_);
    remove_all_.enable(!editing_);
}

void MidiLinksWindow::edit() {
    // Only one edit at a time, only while this window exists, and only when the model allows it.
    if (editing_ || !created() || !model_->edit_enabled()) return;
    std::optional<MidiLinkEditDialog> dialog = model_->edit_dialog();
    if (!dialog) return;
    // An edit window that ended earlier is freed here, now that control is no longer on its stack.
    finished_.reset();
    // The model is shared so that edit_finished can read it back through the ended window's
    // model() after OK.
    auto model = std::make_shared<MidiLinkEditDialog>(std::move(*dialog));
    editing_ = std::make_unique<MidiLinkEditWindow>(gui(), model);
    editing_->on_end = [this](KelAnswer answer) { edit_finished(answer); };
    set_blocked(true);
    // If the edit cannot open, the unused window is dropped and this dialog is unblocked again.
    if (!editing_->open(*this, model->title())) {
        editing_.reset();
        set_blocked(false);
    }
    refresh_buttons();
}

void MidiLinksWindow::edit_finished(KelAnswer answer) {
    // The edit's window has gone; it is freed later, off its own stack.
    finished_ = std::move(editing_);
    if (!created()) return; // this dialog went first: the edit has nothing to change
    set_blocked(false);
    // Only OK passes the edit's model back; on Cancel its changes are lost, but the rows are still
    // redrawn and focus returns to the list.
    if (answer == KelAnswer::Ok) model_->finish_edit(finished_->model());
    show_rows();
    list_.take_focus();
}
