/*
 * Builds an instrument panel from a table of PanelControl rows and keeps its controls and the
 * parameter set in step in both directions. Each row becomes one control: rows with a module are
 * bound to a parameter key, and the others (strip, compare, padlock, page and LED rows) are kept
 * unbound and handled by hand in notify. A user's gestures leave through notify: value changes set
 * the parameter, commits become VarnexCommand records in the current program's undo history, and
 * begin and end bracket the edit. Values come back in tick, which drains the GUI queue and rereads
 * the instrument when needed. Document changes run through operate, and MIDI-link dialogs apply
 * their answer only if the stamp taken when they opened still matches. clear undoes what create
 * built, and the destructor calls it.
 */
#include "prepatched_common/ui/prepatched_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/report.h"
#include "engine/synth.h"
#include "framework/kel_messages.h"
#include "framework/kel_registry.h"
#include "gui/kel_dialog.h"
#include "gui/kel_knob.h"
#include "gui/kel_lists.h"
#include "gui/kel_text.h"
#include "gui/kel_tooltip.h"
#include "gui/kel_window.h"
#include "mpv/midi_link_commands.h"
#include "mpv/midi_links_dialog.h"
#include "mpv/mpv.h"
#include "prepatched_common/prepatched_document.h"
#include "prepatched_common/ui/midi_link_windows.h"

using namespace kel_gui;

namespace {

// A page's picture under its controls.
class PanelPane : public KelActiveRect {
  public:
    explicit PanelPane(const KelSprite* art) : art_(art) {}
    void paint(KelCanvas& canvas, const KelRect&) override {
        if (art_) kel_draw_sprite_frame(canvas, *art_, 0, {0, 0});
    }

  private:
    const KelSprite* art_;
};

// Pitch-class names indexed by note number modulo 12.
constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Right-aligns text in width columns with leading spaces, or keeps only its first width
// characters; padded("1", 3) gives two spaces then "1".
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text.substr(0, width) : std::string(width - text.size(), ' ') + text;
}

// Lists a kind's entries in value order, so entry i is what value i shows.
std::vector<std::string> entry_list(PanelEntries entries) {
    std::vector<std::string> out;
    switch (entries) {
    case PanelEntries::Tempo:
        // Tempo entries start at 1, so value 0 shows "1" and value 998 shows "999".
        for (int i = 1; i <= 999; ++i)
            out.push_back(std::to_string(i));
        break;
    case PanelEntries::Tenths:
        for (int i = 0; i < 10; ++i)
            out.push_back("." + std::to_string(i));
        break;
    case PanelEntries::NoteNames:
        // Note n is named by pitch class and octave n/12-2: note 0 is "C-2", note 60 is "C3" and
        // note 127 is "G8".
        for (int n = 0; n < 128; ++n)
            out.push_back(std::string(kNoteNames[n % 12]) + std::to_string(n / 12 - 2));
        break;
    case PanelEntries::Thousands:
        // Fourteen one-character entries, the first a space.
        out = {" ", "1", "2", "3", "4", "5", "6", "7", "8", "9", "X", "Y", "Z", "A"};
        break;
    case PanelEntries::Digit:
        for (int i = 0; i < 10; ++i)
            out.push_back(std::to_string(i));
        break;
    case PanelEntries::None:
        // No entries: the list stays empty.
        break;
    }
    return out;
}

// The parameter's value as a control shows it: a toggle's state is on or off.
int32_t parameter_value(const KelControl* control, const PanelControl& row) {
    // Only toggle and push rows are read through the button's on state, which folds its pressing
    // states into 0 or 1. The static_cast relies on make always building these two kinds as
    // KelBmpButton.
    if (row.kind == PanelKind::Toggle || row.kind == PanelKind::Push)
        return static_cast<const KelBmpButton*>(control)->on() ? 1 : 0;
    return control->value();
}

} // namespace

// Joins every entry, each padded to the kind's width, into one string, so entry i takes columns
// i*width to i*width+width-1. Tenths needs no padding and gives ".0.1.2.3.4.5.6.7.8.9"; in
// NoteNames "C-2" becomes " C-2".
std::string panel_entries(PanelEntries entries) {
    const std::size_t width = static_cast<std::size_t>(panel_entry_width(entries));
    std::string out;
    for (const std::string& e : entry_list(entries))
        out += padded(e, width);
    return out;
}

// Each width fits the kind's longest entry: "999" for Tempo, ".0" for Tenths and "C#-2" for
// NoteNames. Every other kind, None included, is one column wide.
int32_t panel_entry_width(PanelEntries entries) {
    switch (entries) {
    case PanelEntries::Tempo:
        return 3;
    case PanelEntries::Tenths:
        return 2;
    case PanelEntries::NoteNames:
        return 4;
    default:
        return 1;
    }
}

// --- VarnexCommand ---

void VarnexCommand::apply(int32_t value) {
    // With no set there is nothing to move. The value also goes onto the GUI queue, so the panel's
    // control follows it when tick reads the queue.
    if (!set_) return;
    set_->set_value(key_, value);
    set_->gui_queue().push_int(key_.param_id, key_.module_id, value);
}

void VarnexCommand::execute() {
    // A redo moves the sound again; the first run is the gesture, already heard.
    if (heard_) apply(after_);
    heard_ = true;
}

void VarnexCommand::undo() {
    // An undo applies the old value at once; it has no first-run case to skip.
    apply(before_);
}

// --- PrepatchedPlayer ---

PrepatchedPlayer::PrepatchedPlayer() = default;

PrepatchedPlayer::~PrepatchedPlayer() {
    // The qualified call runs this class's clear, so the controls, the timer and the queue reader
    // are released before the base part is destroyed.
    PrepatchedPlayer::clear();
}

// Pages A and B map to their panes. Any other page puts the control on the player itself, over the
// strip it paints.
KelActiveRect* PrepatchedPlayer::parent_of(PanelPage page) {
    switch (page) {
    case PanelPage::A:
        return pages_[0];
    case PanelPage::B:
        return pages_[1];
    default:
        return this;
    }
}

bool PrepatchedPlayer::create(KelActiveRect* parent, KelPoint position, const PrepatchedSprites& sprites,
                              std::span<const PanelControl> layout, PrepatchedDocument* document,
                              Mpv* application) {
    document_ = document;
    application_ = application;
    // A fresh owner token: dialogs asked later hold its weak pointer and do nothing once clear
    // resets it.
    owner_.emplace();
    if (application) midi_latch_ = &application->midi_latch();
    // With no document there is no parameter set, and every path that needs set_ then returns
    // early.
    set_ = document ? document->parameters() : nullptr;
    KelRectCreate how;
    how.position = position;
    how.size = {kWidth, kStripHeight + kPageHeight};
    if (!KelActiveRect::create(parent, how)) return false;
    // Sprite 0 is the strip; sprites 1 and 2 are the art for pages A and B.
    strip_ = &sprites.sprite(0);
    for (int i = 0; i < 2; ++i) {
        page_art_[i] = &sprites.sprite(1 + i);
        auto pane = std::make_unique<PanelPane>(page_art_[i]);
        KelRectCreate place;
        place.position = {0, kStripHeight};
        place.size = {kWidth, kPageHeight};
        // Both panes take the same place under the strip, stacked, and only the shown one is
        // visible.
        if (!pane->create(this, place)) return false;
        pages_[i] = pane.get();
        // The switcher shows one; a page is made shown.
        if (i > 0) pane->hide();
        owned_.push_back(std::move(pane));
    }
    // The tooltip setting is read before any row is made, because make attaches tooltips only
    // while it is on.
    tooltips_ = MpvRegistry::getEnableTooltips();
    for (const PanelControl& row : layout)
        if (!make(row, sprites)) {
            KEL_ERROR("Object initialization error.\n");
            return false;
        }
    // This acts only once a page-selector row has made the switcher; otherwise it is a no-op.
    show_page(0);
    // The link commands' texts for the context menu (the window's table).
    if (KelWindow* w = window())
        for (const MidiLinkMenuItem& item : midi_link_context_menu({}))
            w->menu_bar().context_strings.emplace(item.command, item.text);
    // The queue reader is attached only with a set. read_all then fills every control,
    // refresh_compare sets the compare button, and the timer starts ticks.
    if (set_) reader_.attach_to(&set_->gui_queue());
    read_all();
    refresh_compare();
    start_timer();
    return true;
}

bool PrepatchedPlayer::make(const PanelControl& row, const PrepatchedSprites& sprites) {
    // A control's id is its parameter number only for a row with a module; unbound rows get -1.
    KelActiveRect* parent = parent_of(row.page);
    const KelPoint at{row.x, row.y};
    const KelSprite& sprite = sprites.sprite(row.sprite);
    const int32_t id = row.module >= 0 ? row.param : -1;
    std::unique_ptr<KelControl> made;
    switch (row.kind) {
    case PanelKind::Knob: {
        auto knob = std::make_unique<KelBmpKnob>();
        KelKnobCreate k;
        k.position = at;
        k.maximum = row.maximum;
        k.sprite = &sprite;
        // The LED strip is optional; a negative led leaves the knob without one.
        if (row.led >= 0) {
            k.led = &sprites.sprite(row.led);
            k.led_offset = row.strip;
        }
        k.id = id;
        if (!knob->create(parent, k)) return false;
        made = std::move(knob);
        break;
    }
    case PanelKind::Selector:
    case PanelKind::SelectorH: {
        auto selector = std::make_unique<KelSelector>();
        if (!selector->create(parent, at, sprite,
                              row.kind == PanelKind::SelectorH ? KelAxis::Horizontal : KelAxis::Vertical,
                              false, -1, id))
            return false;
        made = std::move(selector);
        break;
    }
    case PanelKind::TextSelector: {
        auto selector = std::make_unique<KelTextSelector>();
        // A text selector takes the padded entry string and its width, so entry i is read at
        // columns i*width.
        if (!selector->create(parent, at, sprites.alphabet(row.sprite), panel_entries(row.entries),
                              panel_entry_width(row.entries), nullptr, KelAxis::Vertical, false, -1, id))
            return false;
        made = std::move(selector);
        break;
    }
    case PanelKind::DropDown:
    case PanelKind::Polyphony:
    case PanelKind::Channel: {
        auto list = std::make_unique<KelBmpDropDownList>();
        KelBmpDropDownList::Create c;
        c.position = at;
        // The row's own items come first. Polyphony then appends "2" to "32" (31 items), so index
        // i means i+2 voices, matching read_all's clamp to 0..30. Channel appends "Omni" and "1"
        // to "16"; with no row items, index 0 is Omni and index n is channel n.
        for (const char* item : row.items)
            c.items.emplace_back(item);
        if (row.kind == PanelKind::Polyphony)
            for (int n = 2; n <= 32; ++n)
                c.items.push_back(std::to_string(n));
        if (row.kind == PanelKind::Channel) {
            c.items.emplace_back("Omni");
            for (int n = 1; n <= 16; ++n)
                c.items.push_back(std::to_string(n));
        }
        // Each list takes a run of command ids, one per item, starting at next_command_, so no two
        // lists share an id. A first list of 31 items starting at N uses N..N+30, and the next
        // list starts at N+31.
        c.first_id = next_command_;
        next_command_ += static_cast<int32_t>(c.items.size());
        c.sprite = &sprite;
        c.id = id;
        if (!list->create(parent, c)) return false;
        if (row.kind == PanelKind::Polyphony) polyphony_ = list.get();
        if (row.kind == PanelKind::Channel) channel_ = list.get();
        made = std::move(list);
        break;
    }
    case PanelKind::Toggle:
    case PanelKind::Push:
    case PanelKind::Padlock:
    case PanelKind::Compare: {
        auto button = std::make_unique<KelBmpButton>();
        // A push button is down while held: the module hears 1 at the press and 0 at the
        // release (a tap measures from the press; every press acts, not only the first).
        if (!button->create(parent, at, sprite, row.kind == PanelKind::Push ? 1 : 2, 0, id)) return false;
        // The compare and padlock rows stay unbound, and notify handles them by kind.
        if (row.kind == PanelKind::Compare) compare_ = button.get();
        // A padlock starts in the state of the first module it locks; any other modules it names
        // are not consulted.
        if (row.kind == PanelKind::Padlock && !row.locks.empty())
            button->set_value(module_protected(row.locks[0]) ? 1 : 0);
        made = std::move(button);
        break;
    }
    case PanelKind::Led:
    case PanelKind::MidiLed: {
        auto led = std::make_unique<KelLed>();
        if (!led->create(parent, at, sprite, id)) return false;
        // The MIDI LED is kept so tick can light it without a lookup.
        if (row.kind == PanelKind::MidiLed) midi_led_ = led.get();
        made = std::move(led);
        break;
    }
    case PanelKind::Meter: {
        auto meter = std::make_unique<KelVuMeter>();
        // The lit part lies on its background row, 31 rows on, two pixels in.
        if (!meter->create(parent, at, sprites.sprite(row.sprite + 31), sprite, {2, 2}, row.maximum, id))
            return false;
        made = std::move(meter);
        break;
    }
    case PanelKind::Text: {
        auto text = std::make_unique<KelText>();
        if (!text->create(parent, at, "", &sprites.alphabet(row.sprite), 0, false, id)) return false;
        if (row.width > 0) text->set_fixed_width(row.width);
        if (row.entries != PanelEntries::None) text->set_strings(entry_list(row.entries));
        // A name drawn over a button lets the button have its clicks.
        text->set_click_through(true);
        made = std::move(text);
        break;
    }
    case PanelKind::PageSelector: {
        auto switcher = std::make_unique<KelActiveRectSwitcher>();
        KelRectCreate place;
        place.position = at;
        // The switcher has a fixed 53 by 24 area for its two radio items.
        place.size = {53, 24};
        if (!switcher->create(parent, place)) return false;
        auto radio = std::make_unique<KelBmpRadioButton>();
        const std::vector<const KelSprite*> items = {&sprite, &sprites.sprite(row.sprite + 1)};
        // The second radio item sits one pixel to the right of the first sprite's frame.
        const int32_t second = sprite.frame_size().width + 1;
        if (!radio->create(switcher.get(), {0, 0}, {{0, 0}, {second, 0}}, items)) return false;
        // The switcher shows pages_[0] or pages_[1] by the radio's value, which relies on create
        // having made both panes before any row.
        switcher->set_pages({pages_[0], pages_[1]});
        switcher->watch(radio.get());
        switcher_ = switcher.get();
        page_selector_ = radio.get();
        // The switcher goes into owned_ before the radio does, at the end of this method. clear
        // frees owned_ in reverse, so the radio is freed before the switcher it sits on.
        owned_.push_back(std::move(switcher));
        made = std::move(radio);
        break;
    }
    }
    if (row.tooltip && tooltips_) made->set_tooltip(row.tooltip);
    // If two rows share a name, the later row replaces the earlier one in the name lookup.
    names_[row.name] = made.get();
    bind(made.get(), row);
    // owned_ holds every control. The maps keep only raw pointers, which clear drops before
    // freeing the controls.
    owned_.push_back(std::move(made));
    return true;
}

void PrepatchedPlayer::bind(KelControl* control, const PanelControl& row) {
    // Rows without a module are remembered with their row only; notify handles them by kind.
    if (row.module < 0) {
        unbound_[control] = &row;
        return;
    }
    const MpvParameterKey key{row.module, row.param};
    // Bound controls are indexed both ways. If two rows share a key, keys_ keeps the last control,
    // while controls_ keeps both.
    controls_[control] = Bound{key, &row};
    keys_[key] = control;
}

void PrepatchedPlayer::clear() {
    // The gesture ends while set_ is still valid, so end_edit reaches the set.
    end_gesture();
    // Answers still to come find no panel; a link dialog up closes without applying.
    owner_.reset();
    close_link_dialog();
    // The answer callback may run after the owner token has expired, so the dialog pointer and the
    // pending flag are reset here.
    link_window_ = nullptr;
    link_pending_ = false;
    dialogs_ = nullptr;
    // The reader is detached only if it is attached, which create does only with a set.
    if (reader_.writer()) reader_.detach();
    // The records stay with the document: undo survives the editor.
    stop_timer();
    controls_.clear();
    keys_.clear();
    unbound_.clear();
    names_.clear();
    switcher_ = nullptr;
    page_selector_ = nullptr;
    compare_ = midi_led_ = nullptr;
    polyphony_ = channel_ = nullptr;
    // Children leave before the pages they sit on.
    for (auto it = owned_.rbegin(); it != owned_.rend(); ++it)
        it->reset();
    owned_.clear();
    pages_[0] = pages_[1] = nullptr;
    document_ = nullptr;
    set_ = nullptr;
    // The base part is cleared last, after every child has been freed.
    KelActiveRect::clear();
}

void PrepatchedPlayer::show_page(int32_t page) {
    // Without a page selector there is only one visible page, so there is nothing to switch.
    if (!switcher_) return;
    switcher_->show_page(page);
    // The radio is set only when it differs, so a page shown because the radio changed does not
    // set the radio again.
    if (page_selector_ && page_selector_->value() != page) page_selector_->set_value(page);
}

int32_t PrepatchedPlayer::current_page() const {
    // With no switcher, the page reported is always 0.
    return switcher_ ? switcher_->shown_page() : 0;
}

KelControl* PrepatchedPlayer::control_for(const MpvParameterKey& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : it->second;
}

const MpvParameterKey* PrepatchedPlayer::key_of(const KelControl* control) const {
    auto it = controls_.find(control);
    return it == controls_.end() ? nullptr : &it->second.key;
}

KelControl* PrepatchedPlayer::control_named(std::string_view name) const {
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second;
}

void PrepatchedPlayer::follow(const MpvParameterKey& key, int32_t value) {
    KelControl* control = control_for(key);
    if (!control) return; // a pair without a control
    // During the user's own gesture on it the control leads.
    if (gesture_.active && gesture_.key == key) return;
    control->set_value(value);
    // The page selector's radio is the only control whose parent is the switcher, so a value
    // arriving for it also turns the page.
    if (control->parent() == switcher_) show_page(value);
}

void PrepatchedPlayer::read_all() {
    // The strip: a host's polyphony of 1 shows "2". A host's state load writes both under
    // the instrument's lock: while it holds it, the next tick reads them.
    if (application_) {
        int polyphony = 0, channel = 0;
        // A failed strip read leaves everything unread this time, module values included; reread_
        // makes the next tick try again.
        if (!application_->try_read_strip(polyphony, channel)) {
            reread_ = true;
            return;
        }
        // A host's polyphony of 8 shows index 6, which is "8".
        if (polyphony_) polyphony_->set_value(std::clamp(polyphony - 2, 0, 30));
        if (channel_) channel_->set_value(channel);
    } else if (polyphony_ && document_) {
        // Without an application, only the polyphony comes from the document; the channel list is
        // left as it is.
        polyphony_->set_value(std::clamp(document_->polyphony() - 2, 0, 30));
    }
    // With no synth, the read stops here and reread_ keeps its value, so a pending reread is tried
    // again on the next tick.
    if (!set_ || !set_->synth()) return;
    // Module state is read with the blocks' settings writes held off; when that is busy
    // now, the next tick tries again.
    if (application_ && !application_->try_begin_settings_read()) {
        reread_ = true;
        return;
    }
    if (application_) {
        // The program and epoch are recorded as they were read, so tick's change check compares
        // against what the controls now show.
        program_seen_ = application_->current_program();
        epoch_seen_ = application_->program_epoch();
    }
    for (const auto& [key, control] : keys_) {
        const float v = set_->control_value(key);
        // Non-finite values leave the control as it was. Finite values are rounded half away from
        // zero, so 2.5 shows 3.
        if (std::isfinite(v)) control->set_value(static_cast<int32_t>(std::lround(v)));
    }
    // The texts the modules keep, read while their settings hold still.
    read_strings(*set_->synth());
    if (application_) application_->end_settings_read();
    // reread_ is cleared only after a complete read.
    reread_ = false;
}

void PrepatchedPlayer::set_label_of(const MpvParameterKey& key, const std::string& label) {
    KelControl* control = control_for(key);
    if (!control) return; // a pair without a control
    // A text control takes the label as its shown text. Other controls keep it as a label and are
    // repainted.
    if (auto* text = dynamic_cast<KelText*>(control)) {
        text->set_text(label); // a text's label is what it shows
        return;
    }
    control->set_label(label);
    control->invalidate();
}

bool PrepatchedPlayer::shows_string(const MpvParameterKey& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    // at cannot miss here, because bind fills keys_ and controls_ together and clear empties both.
    const PanelControl& row = *controls_.at(it->second).row;
    return row.kind == PanelKind::Text && row.entries == PanelEntries::None;
}

void PrepatchedPlayer::show_string(const MpvParameterKey& key, const std::string& text) {
    // The text is set only when it changes, sparing a redraw for a repeated string.
    if (auto* shown = dynamic_cast<KelText*>(control_for(key)); shown && shown->text() != text)
        shown->set_text(text);
}

bool PrepatchedPlayer::module_protected(int32_t module) const {
    Synth* synth = set_ ? set_->synth() : nullptr;
    t_module* m = synth ? synth->module_by_id(module) : nullptr;
    // This is false when there is no set, synth or module with that id.
    return m && m->protected_module != 0;
}

bool PrepatchedPlayer::marks_dirty(const MpvParameterKey& key) const {
    Synth* synth = set_ ? set_->synth() : nullptr;
    t_module* m = synth ? synth->module_by_id(key.module_id) : nullptr;
    // A protected module never marks the preset dirty.
    if (!m || m->protected_module != 0) return false;
    const t_param_entry* entry = module_find_parameter(m, key.param_id);
    // A parameter that is not found counts as marking dirty; only an entry flagged kParamProtected
    // does not.
    return !(entry && (entry->flags & kParamProtected));
}

void PrepatchedPlayer::set_locks(const PanelControl& row, bool on) {
    operate([&] {
        Synth* synth = set_ ? set_->synth() : nullptr;
        if (!synth) return;
        // Module ids that are not found are skipped without comment.
        for (const int32_t id : row.locks)
            if (t_module* m = synth->module_by_id(id)) module_set_protected_module(m, on ? 1 : 0);
    });
}

void PrepatchedPlayer::operate(const std::function<void()>& step) {
    // The document belongs to the instrument's lock: a host's program change or state load
    // writes it from another thread.
    if (application_)
        application_->run_document_operation(step);
    else
        step();
}

KelUndoHandler* PrepatchedPlayer::undo_handler() const {
    // The histories live in the document's kept panel state, so undo outlives this panel.
    if (!document_) return nullptr;
    const int program = application_ ? application_->current_program() : 0;
    auto& histories = document_->kept_panel_state().histories;
    // The program is clamped into the histories' range: program 130 with 128 histories uses
    // history 127. Without an application, history 0 is used.
    return &histories[static_cast<std::size_t>(
        std::clamp(program, 0, static_cast<int>(histories.size()) - 1))];
}

void PrepatchedPlayer::set_tooltips(bool on) {
    tooltips_ = on;
    const auto apply = [on](KelControl* control, const PanelControl* row) {
        // Off, or a row without a tooltip, clears the control's tooltip text.
        control->set_tooltip(on && row->tooltip ? row->tooltip : "");
    };
    for (const auto& [control, bound] : controls_)
        apply(const_cast<KelControl*>(control), bound.row);
    for (const auto& [control, row] : unbound_)
        apply(const_cast<KelControl*>(control), row);
    // Turning tooltips off also hides one already on screen.
    if (KelWindow* w = window(); w && w->tooltip() && !on) w->tooltip()->hide();
}

void PrepatchedPlayer::end_gesture() {
    if (!gesture_.active) return;
    // The gesture is marked over before end_edit runs, so each gesture ends only once.
    gesture_.active = false;
    if (set_) set_->end_edit(gesture_.key);
}

void PrepatchedPlayer::value_changed(KelControl* control, const Bound& b) {
    // Without a set there is nothing to move.
    if (!set_) return;
    const int32_t v = parameter_value(control, *b.row);
    if (document_ && marks_dirty(b.key)) {
        const float now = set_->control_value(b.key);
        // The preset is marked dirty only when the new value differs from what the set holds and
        // the preset is not already dirty, so operate runs once per change rather than once per
        // step.
        if (!(std::isfinite(now) && static_cast<int32_t>(std::lround(now)) == v) &&
            !document_->is_preset_dirty())
            operate([this] { document_->set_preset_dirty(true); });
    }
    MpvParameterKey to = b.key;
    // The held bit is added only when this gesture was started through the knob's control press or
    // step, which notify records in gesture_.control.
    if (gesture_.active && gesture_.key == b.key && gesture_.control) to.module_id |= kControlHeldBit;
    set_->set_value(to, v);
    // The toolbar shows what was set: a list's item by its text, anything else by number.
    const MpvParameterDescription* d = set_->find(b.key);
    // A value of 2 on a parameter with four labels shows labels[2]. A negative value, or one past
    // the last label, is shown as a number.
    if (d && v >= 0 && static_cast<std::size_t>(v) < d->labels.size())
        value_messages_.notify(PrepatchedControlStringValueMsg(d->labels[static_cast<std::size_t>(v)]));
    else
        value_messages_.notify(PrepatchedControlValueMsg(v));
}

void PrepatchedPlayer::committed(KelControl* control, const Bound& b, int32_t old_value, bool continuation) {
    KelUndoHandler* undo = undo_handler();
    if (!undo || !set_) return;
    const int32_t now = parameter_value(control, *b.row);
    // A button's old value is a button state, folded to 1 for kOn or kPressingFromOn and to 0 for
    // any other state.
    const int32_t before =
        (b.row->kind == PanelKind::Toggle || b.row->kind == PanelKind::Push)
            ? (old_value == KelBmpButton::kOn || old_value == KelBmpButton::kPressingFromOn)
            : old_value;
    // A continuation on the same key, with a VarnexCommand as the newest record, only moves that
    // record's after value, so a run of steps is undone as one.
    if (auto* last = dynamic_cast<VarnexCommand*>(undo->newest());
        last && continuation && last->key() == b.key) {
        last->set_after(now);
        return;
    }
    const MpvParameterDescription* d = set_->find(b.key);
    // The undo name is the first line of the parameter's name text, or the row's name when there
    // is no description. It is cut to 255 bytes.
    std::string name = d ? d->name_text.substr(0, d->name_text.find('\n')) : std::string(b.row->name);
    if (name.size() > 255) name.resize(255);
    undo->perform(std::make_unique<VarnexCommand>(set_, b.key, before, now, std::move(name)));
}

KelControl* PrepatchedPlayer::menu_control_at(KelPoint p) {
    // A text lets left clicks through to the button under it, but offers no menu itself.
    for (const auto& [control, bound] : controls_) {
        // Any shown text over the point blocks the menu, even when a button lies beneath it.
        if (bound.row->kind != PanelKind::Text || !control->shown()) continue;
        const KelPoint q = convert_point(*this, *control, p);
        if (q.x >= 0 && q.y >= 0 && q.x < control->size().width && q.y < control->size().height)
            return nullptr;
    }
    // The walk climbs from the control under the point toward the player, so the first bound
    // control found wins.
    for (KelActiveRect* r = hit_test(p); r && r != this; r = r->parent()) {
        auto* control = dynamic_cast<KelControl*>(r);
        if (!control) continue;
        auto it = controls_.find(control);
        if (it == controls_.end()) continue; // an item of a group: the group decides
        const PanelKind kind = it->second.row->kind;
        if (kind == PanelKind::Text || kind == PanelKind::Led || kind == PanelKind::Meter) return nullptr;
        // A bound control with an id of 0 or below gets no menu.
        return control->id() > 0 ? control : nullptr;
    }
    return nullptr;
}

bool PrepatchedPlayer::has_context_menu(KelPoint p) {
    return menu_control_at(p) != nullptr;
}

bool PrepatchedPlayer::fill_context_menu(KelPoint p, std::vector<int>& ids) {
    KelControl* control = menu_control_at(p);
    if (!control) return false;
    // Focus and the learn target move to the control before the items are listed, so the link
    // commands act on it.
    control->take_focus();
    set_learn_target(controls_.at(control).key);
    for (const MidiLinkMenuItem& item : midi_link_context_menu({}))
        ids.push_back(item.command);
    return true;
}

void PrepatchedPlayer::set_learn_target(const MpvParameterKey& key) {
    if (document_) operate([&] { document_->midi_links().set_learn_target(key.module_id, key.param_id); });
}

bool PrepatchedPlayer::link_command(int id) {
    if (!document_) return false;
    // Opening a dialog counts as handled even when the open is refused.
    if (id == kCmdAddMidiLinkContext) {
        open_add_midi_link();
        return true;
    }
    if (id == kCmdEditMidiLinks) {
        open_midi_links();
        return true;
    }
    // Ids that are not link commands are refused, so do_command hands them to the base.
    if (id != kCmdLearnMidiLinkContext && id != kCmdForgetMidiLinkContext && id != kCmdSetMidiLinkMinimum &&
        id != kCmdSetMidiLinkMaximum)
        return false;
    operate([&] {
        const MidiLinkMenuState state =
            midi_link_menu_state(document_->midi_links(), document_->is_comparing());
        // The enabled state is checked again under the lock, since it may have changed since the
        // menu was shown; a disabled command still counts as handled.
        if (!midi_link_command_enabled(id, state)) return;
        if (id == kCmdLearnMidiLinkContext)
            document_->learn_midi_link();
        else if (id == kCmdForgetMidiLinkContext)
            document_->forget_midi_link();
        else if (id == kCmdSetMidiLinkMinimum)
            document_->set_midi_link_minimum();
        else
            document_->set_midi_link_maximum();
    });
    return true;
}

void PrepatchedPlayer::close_link_dialog() {
    if (!link_window_) return;
    // An edit open over the list goes first, then the list, both as Cancel.
    if (auto* links = dynamic_cast<MidiLinksWindow*>(link_window_); links && links->editing())
        links->editing()->end(KelAnswer::Cancel);
    if (link_window_) link_window_->end(KelAnswer::Cancel);
}

PrepatchedPlayer::Stamp PrepatchedPlayer::stamp() const {
    // Without an application, the stamp holds only the document, so it then changes only when the
    // document does.
    Stamp s;
    s.document = document_;
    if (application_) {
        s.program = application_->current_program();
        s.epoch = application_->program_epoch();
    }
    return s;
}

void PrepatchedPlayer::show_link_dialog(std::function<std::unique_ptr<KelDialogWindow>(KelGui&)> make,
                                        std::string title, std::function<void()> apply, Stamp opened) {
    // The weak token lets both callbacks do nothing once clear has reset the owner.
    const std::weak_ptr<const void> alive = owner_->weak();
    // While pending, both open methods refuse a second dialog until this answer clears the flag.
    link_pending_ = true;
    dialogs_->ask(
        [this, alive, make = std::move(make)](KelGui& gui) -> std::unique_ptr<KelDialogWindow> {
            // Between the ask and the show, clear may have run; no window is made then.
            if (alive.expired()) return nullptr;
            std::unique_ptr<KelDialogWindow> w = make(gui);
            link_window_ = w.get();
            return w;
        },
        std::move(title), KelAnswer::Cancel,
        [this, apply = std::move(apply), opened](KelAnswer answer, const std::string&) {
            // Every answer, Cancel included, clears the window pointer and the pending flag before
            // the check for Ok.
            link_window_ = nullptr;
            link_pending_ = false;
            if (answer != KelAnswer::Ok || !document_) return;
            // Applied to the instrument the dialog was opened over, or not at all: a
            // program change or a state load meanwhile may have freed its modules.
            operate([&] {
                // apply runs under the instrument's lock, with no dialog up.
                if (stamp() == opened) apply();
            });
        },
        alive);
}

bool PrepatchedPlayer::open_add_midi_link() {
    if (!document_ || !dialogs_ || link_pending_) return false;
    std::shared_ptr<MidiLinkEditDialog> model;
    // The target stays {-1, 0} when the dialog is refused, but the method then returns before
    // using it.
    MpvParameterKey target{-1, 0};
    Stamp opened;
    operate([&] {
        MpvMidiLinks links = document_->midi_links();
        if (!midi_link_command_enabled(kCmdAddMidiLinkContext,
                                       midi_link_menu_state(links, document_->is_comparing())))
            return;
        std::optional<MidiLinkEditDialog> dialog = add_midi_link_dialog(links);
        if (!dialog) return;
        model = std::make_shared<MidiLinkEditDialog>(std::move(*dialog));
        // The target is recorded so the apply can confirm that the same parameter is still the
        // learn target.
        target = {links.target_module()->id, links.target_param_id()};
        opened = stamp();
    });
    // An empty model means the command was disabled or no dialog could be made for the target.
    if (!model) return false;
    // No lock is held from here until the answer.
    show_link_dialog([model](KelGui& gui) { return std::make_unique<MidiLinkEditWindow>(gui, model); },
                     model->title(),
                     [this, model, target] {
                         MpvMidiLinks links = document_->midi_links();
                         const t_module* m = links.target_module();
                         // The target is the one the dialog named, in this instrument.
                         if (!m || m->id != target.module_id || links.target_param_id() != target.param_id)
                             return;
                         add_midi_link_finish(links, *model);
                     },
                     opened);
    return true;
}

bool PrepatchedPlayer::open_midi_links() {
    if (!document_ || !dialogs_ || link_pending_) return false;
    std::shared_ptr<MidiLinksDialog> model;
    Stamp opened;
    operate([&] {
        MpvMidiLinks links = document_->midi_links();
        if (!midi_link_command_enabled(kCmdEditMidiLinks,
                                       midi_link_menu_state(links, document_->is_comparing())))
            return;
        // The names and parameters are read now, under the lock; the window reads only
        // the model.
        model = std::make_shared<MidiLinksDialog>(links, nullptr);
        opened = stamp();
    });
    if (!model) return false;
    show_link_dialog([model](KelGui& gui) { return std::make_unique<MidiLinksWindow>(gui, model); },
                     "MIDI Links",
                     [this, model] {
                         MpvMidiLinks links = document_->midi_links();
                         // The model writes its working list back into the document's links.
                         model->apply(links);
                     },
                     opened);
    return true;
}

bool PrepatchedPlayer::notify(const KelNotification& record) {
    auto* control = dynamic_cast<KelControl*>(record.sender);
    // Notifications from anything other than a control go to the base.
    if (!control) return KelActiveRect::notify(record);
    // Pressing a value control while comparing blinks the compare button.
    if (record.code == kNotifyGestureBegin && document_ && document_->is_comparing())
        compare_blink_ = kCompareBlinkTicks;
    // Unbound controls are always handled here, whatever their code, and never reach the
    // bound-control switch below.
    if (auto u = unbound_.find(control); u != unbound_.end()) {
        const PanelControl& row = *u->second;
        if (row.kind == PanelKind::Compare && record.code == kNotifyButtonState) {
            if (document_) operate([this] { document_->toggle_compare(); });
            // After toggling, the button is set from the document's state, and every control is
            // read again.
            refresh_compare();
            read_all(); // the other sound
        } else if (row.kind == PanelKind::Padlock && record.code == kNotifyButtonState) {
            set_locks(row, record.value1 != 0);
        } else if (row.kind == PanelKind::Polyphony && record.code == kNotifyValueChanged) {
            // The selected item's text gives the voice count: the item "8" gives 8.
            const int n = std::atoi(polyphony_->item(polyphony_->value()).c_str());
            if (application_ && document_ && n != document_->polyphony()) {
                // The gesture ends before the instrument is rebuilt, so no open edit refers to the
                // old modules.
                end_gesture();
                application_->set_polyphony(n);
                read_all(); // the rebuilt instrument
            }
        } else if (row.kind == PanelKind::Channel && record.code == kNotifyValueChanged) {
            const int index = channel_->value();
            // Index 0 stands for omni. The application is told only when the selection differs
            // from what it receives now.
            if (application_ && index != (application_->omni() ? 0 : application_->midi_channel()))
                application_->set_receive_channel(index);
        } else if (row.kind == PanelKind::MidiLed && record.code == kNotifyLedClicked) {
            if (application_) application_->request_all_notes_off();
        }
        return true;
    }
    auto it = controls_.find(control);
    if (it == controls_.end()) return KelActiveRect::notify(record);
    const Bound& b = it->second;
    switch (record.code) {
    // Only one gesture is open at a time: any earlier one ends before this one begins.
    case kNotifyGestureBegin:
        end_gesture();
        gesture_ = {true, b.key, false};
        set_learn_target(b.key); // the control pressed last is the one a link learns
        if (set_) set_->begin_edit(b.key);
        break;
    case kNotifyGestureEnd:
        // A gesture end from another control is ignored.
        if (gesture_.active && gesture_.key == b.key) end_gesture();
        break;
    case kNotifyKnobControlPress:
    case kNotifyKnobStep:
        // This marks the open gesture as held, so value_changed adds kControlHeldBit to its
        // values.
        if (gesture_.active && gesture_.key == b.key) gesture_.control = true;
        break;
    case kNotifyFocus:
        set_learn_target(b.key);
        break;
    case kNotifyValueCommitted:
        committed(control, b, record.value1, record.value2 != 0);
        break;
    case kNotifyStringChanged:
        break;
    case kNotifyValueChanged:
        value_changed(control, b);
        break;
    case kNotifyButtonState:
        value_changed(control, b);
        // The value is set first; pushed then runs at the release of a push button, once per
        // press.
        if (b.row->kind == PanelKind::Push && record.value1 == 0) pushed(b.key);
        break;
    default:
        break;
    }
    return true;
}

bool PrepatchedPlayer::do_command(int id, std::string_view text1, std::string_view text2,
                                  std::string_view text3) {
    if (id == kCommandUndo || id == kCommandRedo) {
        KelUndoHandler* undo = undo_handler();
        // Undo and redo are always handled here; while comparing, or with no history, they do
        // nothing.
        if (!undo || (document_ && document_->is_comparing())) return true;
        // The open gesture ends before values move, so its edit bracket closes first.
        end_gesture();
        if (id == kCommandUndo)
            undo->undo();
        else
            undo->redo();
        return true;
    }
    // Link commands that link_command refuses, such as those arriving with no document, go on to
    // the base.
    if ((id == kCmdLearnMidiLinkContext || id == kCmdAddMidiLinkContext || id == kCmdForgetMidiLinkContext ||
         id == kCmdSetMidiLinkMinimum || id == kCmdSetMidiLinkMaximum || id == kCmdEditMidiLinks) &&
        link_command(id))
        return true;
    return KelActiveRect::do_command(id, text1, text2, text3);
}

bool PrepatchedPlayer::query_command_status(int id, KelCommandStatus& status) {
    if (id == kCommandUndo || id == kCommandRedo) {
        KelUndoHandler* undo = undo_handler();
        const bool comparing = document_ && document_->is_comparing();
        status.enabled = undo && !comparing && (id == kCommandUndo ? undo->can_undo() : undo->can_redo());
        // The undo or redo text is given even when the command is disabled.
        status.text = undo ? (id == kCommandUndo ? undo->undo_text() : undo->redo_text()) : std::string();
        return true;
    }
    for (const MidiLinkMenuItem& item : midi_link_context_menu({}))
        if (item.command == id && document_) {
            status.enabled = midi_link_command_enabled(
                id, midi_link_menu_state(document_->midi_links(), document_->is_comparing()));
            return true;
        }
    return KelActiveRect::query_command_status(id, status);
}

void PrepatchedPlayer::refresh_compare() {
    // The button shows 1 only while the document is comparing.
    if (compare_) compare_->set_value(document_ && document_->is_comparing() ? 1 : 0);
}

void PrepatchedPlayer::tick() {
    // The queue first: controls show the newest values before anything else runs.
    t_message m;
    bool any = false;
    while (reader_.pop(m)) {
        any = true;
        // An int or float for a parameter shown as a string only asks for a reread, so its text is
        // fetched from the module on this thread.
        if ((m.kind == kMessageInt || m.kind == kMessageFloat) && shows_string({m.module_id, m.param_id}))
            reread_ = true; // a module's text changed: read it on this thread, below
        else if (m.kind == kMessageInt)
            follow({m.module_id, m.param_id}, m.value.i);
        else if (m.kind == kMessageFloat && std::isfinite(m.value.f))
            follow({m.module_id, m.param_id}, static_cast<int32_t>(std::lround(m.value.f)));
        else if (m.kind == kGuiMessageString && m.value.s)
            show_string({m.module_id, m.param_id}, *m.value.s);
        else if (m.kind == kGuiMessageLabel && m.value.s)
            set_label_of({m.module_id, m.param_id}, *m.value.s);
        else if (m.kind == kGuiMessageWork && m.value.p)
            if (const auto* work = static_cast<const KelGuiWork*>(m.value.p); work->call)
                work->call(work->datum, window());
        // Every popped message is released, whatever its kind and whether it was used.
        kel_gui_message_release(m);
    }
    (void)any;
    // Values the full queue dropped are read from the instrument instead.
    if (reader_.take_dropped()) reread_ = true;
    // Another program or a state: no gesture or undo record crosses into it, and the
    // controls show the new sound.
    if (application_ &&
        (application_->current_program() != program_seen_ || application_->program_epoch() != epoch_seen_)) {
        end_gesture();
        reread_ = true;
        // A link dialog shows the links of the instrument it was opened over: it closes.
        close_link_dialog();
    }
    // A reread covers dropped values, changed texts, a new program and any read that failed
    // earlier.
    if (reread_) read_all();
    // The MIDI LED: lit for about kMidiLedMs from the latest MIDI, whatever the tick.
    if (midi_latch_ && midi_latch_->exchange(false))
        midi_countdown_ = 2 + (kMidiLedMs + tick_ms_ - 1) / tick_ms_;
    if (midi_countdown_ > 0) --midi_countdown_;
    if (midi_led_) {
        // The LED is lit while the count is at least 2: in the example above, counts 6 to 2, which
        // is five ticks or 100 ms.
        const int32_t lit = midi_countdown_ >= 2 ? 1 : 0;
        if (midi_led_->value() != lit) midi_led_->set_value(lit);
    }
    // The compare blink: two ticks on, two off, then the document's state again.
    if (compare_blink_ > 0) {
        --compare_blink_;
        // After the decrement, counts 7 and 6 light the button, 5 and 4 darken it, 3, 2 and 1
        // light it, and 0 restores the document's state.
        if (compare_)
            compare_->set_value(compare_blink_ == 0 ? (document_ && document_->is_comparing() ? 1 : 0)
                                : ((compare_blink_ - 2) / 2) % 2 == 0 ? 1
                                                                      : 0);
    }
}

void PrepatchedPlayer::timer_call(KelTimerCallback& timer) {
    // The period is taken on every call, so the MIDI LED timing follows the timer's real period.
    set_tick_ms(timer.period());
    tick();
}

void PrepatchedPlayer::paint(KelCanvas& canvas, const KelRect&) {
    // Only the strip is drawn here; the page panes draw their own art.
    if (strip_) kel_draw_sprite_frame(canvas, *strip_, 0, {0, 0});
}
