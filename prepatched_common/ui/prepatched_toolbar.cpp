/*
 * Builds and drives the instrument window's toolbar. PrepatchedDocumentWatch observes the document
 * from any thread and stores its names, dirty marks and compare state under its own mutex with a
 * changed flag. PrepatchedToolbar creates its items as children over the band sprite, owns them in
 * owned_, and on each tick pulls the watched state and the application's CPU load into the boxes
 * and text fields. Program commands, the previous and next buttons and the program menu all end in
 * select_program on the application. The plug-in variant adds a menu button after the base items
 * are made.
 */
#include "prepatched_common/ui/prepatched_toolbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "framework/kel_messages.h"
#include "gui/kel_canvas.h"
#include "gui/kel_window.h"
#include "mpv/mpv.h"
#include "prepatched_common/prepatched_document.h"

namespace {

using kel_gui::KelCanvas;
using kel_gui::KelColor;
using kel_gui::KelPoint;
using kel_gui::KelRect;

// The art's display lettering on the boxes, and its cream lettering on the band.
constexpr KelColor kDisplayText = 0xFFFFB02E;
constexpr KelColor kBandText = 0xFFF1E5C8;
constexpr KelColor kButtonFace = 0xFF4B3A2F;
constexpr KelColor kButtonEdge = 0xFF8A6C4E;
// The same inset is taken from both sides of a name box, so the text stays inside the box art.
constexpr int32_t kBoxTextInset = 6;

// Text as high as the items, its baseline where the interface font sits centred.
constexpr double kBaseline = 15.5;

// A box of the toolbar: the art's display box with a name in it, opening its menu.
class NameBox : public kel_gui::KelBmpMenuButton {
  public:
    // Unchanged text causes no invalidate, so show_state repainting the same name each tick costs
    // nothing.
    void set_text(std::string text) {
        if (text == text_) return;
        text_ = std::move(text);
        invalidate();
    }
    const std::string& text() const { return text_; }
    // The clip spans the box minus the inset on each side, so a long name is cut off rather than
    // drawn past the box.
    void paint(KelCanvas& canvas, const KelRect& clip) override {
        KelBmpMenuButton::paint(canvas, clip);
        canvas.push({0, 0}, {kBoxTextInset, 0, size().width - kBoxTextInset, size().height});
        canvas.text(kBoxTextInset, kBaseline, text_, kDisplayText);
        canvas.pop();
    }

  private:
    std::string text_;
};

// The program button: its menu is the bank's programs as they are named when it opens.
class ProgramButton : public kel_gui::KelBmpMenuButton {
  public:
    explicit ProgramButton(Mpv* application) : application_(application) {}
    // The menu is rebuilt on every press from the names as they are now, before the base class
    // opens it. Without an application or bank it is empty. Program 0 with an empty or "-" name is
    // listed as "1".
    bool left_down(KelPoint p, uint32_t modifiers) override {
        kel_gui::KelMenu programs;
        if (application_ && application_->program_bank())
            for (int i = 0; i < PrepatchedToolbar::kProgramCommands; ++i) {
                std::string name = application_->program_name(i);
                // An item's text must not read as a separator.
                if (name.empty() || name == "-") name = std::to_string(i + 1);
                programs.insert(i, name, PrepatchedToolbar::kFirstProgramCommand + i);
            }
        menu() = std::move(programs);
        return KelBmpMenuButton::left_down(p, modifiers);
    }

  private:
    Mpv* application_;
};

// The plug-in's menu button, drawn as the art's raised buttons are.
class MenuButton : public kel_gui::KelActiveRect {
  public:
    explicit MenuButton(std::function<void(KelPoint)> open) : open_(std::move(open)) {}
    // The lines lie at y 7.5, 11.5 and 15.5, each 8 pixels in from either side.
    void paint(KelCanvas& canvas, const KelRect&) override {
        const KelRect r{0, 0, size().width, size().height};
        canvas.fill_rect(r, kButtonFace);
        canvas.frame_rect(r, kButtonEdge);
        // Three lines: a menu.
        for (int i = 0; i < 3; ++i) {
            const double y = 7.5 + 4 * i;
            canvas.line(8, y, size().width - 8, y, kBandText, 1.5);
        }
    }
    // The menu opens at the button's bottom-left in absolute coordinates; the press is always
    // reported as handled.
    bool left_down(KelPoint, uint32_t) override {
        const KelPoint at = absolute_position();
        if (open_) open_({at.x, at.y + size().height});
        return true;
    }

  private:
    std::function<void(KelPoint)> open_;
};

// The preset box has Save, Save As, a separator (command 0) and Locate in Browser; the MIDI-links
// box has only the two saves.
kel_gui::KelMenu box_menu(bool preset) {
    kel_gui::KelMenu menu;
    if (preset) {
        menu.insert(0, "Save", PrepatchedToolbar::kSavePreset);
        menu.insert(1, "Save As...", PrepatchedToolbar::kSavePresetAs);
        menu.insert(2, "-", 0);
        menu.insert(3, "Locate in Browser", PrepatchedToolbar::kLocateInBrowser);
    } else {
        menu.insert(0, "Save", PrepatchedToolbar::kSaveMidiLinks);
        menu.insert(1, "Save As...", PrepatchedToolbar::kSaveMidiLinksAs);
    }
    return menu;
}

// For example, "Bass" while dirty reads "Bass *".
std::string marked(const std::string& name, bool dirty) {
    return dirty ? name + " *" : name;
}

} // namespace

// --- PrepatchedDocumentWatch ---

void PrepatchedDocumentWatch::receive(const KelMsg& message) {
    // Each recognised message updates its fields and marks the state changed for the next take.
    // Messages that are not recognised change nothing. The subject's death only forgets the
    // document, so unwatch does not detach from a document that is gone.
    std::lock_guard<std::mutex> hold(mutex_);
    if (auto* m = dynamic_cast<const PrepatchedPresetModifyMsg*>(&message)) {
        state_.preset = m->name;
        state_.preset_dirty = m->dirty;
    } else if (auto* d = dynamic_cast<const PrepatchedPresetDirtyMsg*>(&message)) {
        state_.preset_dirty = d->dirty != 0;
    } else if (auto* l = dynamic_cast<const PrepatchedMidiLinksModifyMsg*>(&message)) {
        state_.midi_links = l->name;
        state_.midi_links_dirty = l->dirty;
    } else if (auto* ld = dynamic_cast<const PrepatchedMidiLinksDirtyMsg*>(&message)) {
        state_.midi_links_dirty = ld->dirty != 0;
    } else if (auto* c = dynamic_cast<const MpvEditCompareMsg*>(&message)) {
        state_.comparing = c->state != 0;
    } else if (dynamic_cast<const KelSubjectDiedMsg*>(&message)) {
        document_ = nullptr;
        return;
    } else {
        return;
    }
    changed_ = true;
}

// Copying and clearing the flag under one lock means each change is shown once, and a later take
// returns false until another message arrives.
bool PrepatchedDocumentWatch::take(State& out) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!changed_) return false;
    out = state_;
    changed_ = false;
    return true;
}

// Marks the state changed even if it equals the old one, so the first take after a watch always
// delivers it.
void PrepatchedDocumentWatch::reset(const State& state) {
    std::lock_guard<std::mutex> hold(mutex_);
    state_ = state;
    changed_ = true;
}

namespace {

// Runs `step` where no document message is being delivered: inside the application's
// document operation, or directly when there is none (or no instrument to lock).
void with_document_still(Mpv* application, const std::function<void()>& step) {
    // ran records whether the document operation called step; when it did not (no application, or
    // the operation declined), step runs directly here.
    bool ran = false;
    if (application)
        application->run_document_operation([&] {
            step();
            ran = true;
        });
    if (!ran) step();
}

} // namespace

// Unwatching first keeps the watch on at most one document. Attaching and reading inside the same
// operation means no message can fall between the reading and the attach.
void PrepatchedDocumentWatch::watch(PrepatchedDocument* document, Mpv* application) {
    unwatch();
    if (!document) return;
    with_document_still(application, [&] {
        document->attach(this);
        reset({document->preset_name(), document->midi_links_name(), document->is_preset_dirty(),
               document->is_midi_links_dirty(), document->is_comparing()});
    });
    std::lock_guard<std::mutex> hold(mutex_);
    document_ = document;
    application_ = application;
}

// The pointer is taken out under the lock and detached after the lock is released, so receive on a
// delivering thread never waits behind the document operation.
void PrepatchedDocumentWatch::unwatch() {
    PrepatchedDocument* document = nullptr;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        document = document_;
        document_ = nullptr;
    }
    if (!document) return;
    with_document_still(application_, [&] { document->detach(this); });
}

// --- the CPU text ---

std::string prepatched_cpu_text(float percent) {
    // 42.37 gives "42.4"; 99.96 is below 100 yet prints "100.0"; 100 and above give "Over".
    if (!(percent > 0.0f)) percent = 0.0f; // NaN and below zero read as idle
    if (percent >= 100.0f) return "Over";
    char text[16];
    std::snprintf(text, sizeof text, "%1.1f", static_cast<double>(percent));
    return text;
}

// --- PrepatchedToolbar ---

PrepatchedToolbar::PrepatchedToolbar() = default;

// Detaching here keeps the document from calling a watch that no longer exists.
PrepatchedToolbar::~PrepatchedToolbar() {
    watch_.unwatch();
}

// The program button sends its commands to this toolbar, so do_command sees them. The two boxes
// send theirs to router. owned_ keeps every item alive while it is a child of the toolbar.
bool PrepatchedToolbar::create(kel_gui::KelActiveRect* parent, int32_t width,
                               const PrepatchedSprites& sprites, Mpv* application,
                               PrepatchedDocument* document, KelCommandHandler* router) {
    if (!KelActiveRect::create(parent, {{0, 0}, {width, kHeight}, -1, -1, -1, "Toolbar"})) return false;
    sprites_ = &sprites;
    application_ = application;
    const auto add = [this](std::unique_ptr<kel_gui::KelActiveRect> item) {
        owned_.push_back(std::move(item));
        return true;
    };
    auto program = std::make_unique<ProgramButton>(application);
    if (!program->create(this, {kProgramButtonX, kItemTop}, sprites.sprite(kProgramButtonRow), {}, 0))
        return false;
    program->set_command_handler(this);
    program->set_tooltip("Programs");
    program_button_ = program.get();
    add(std::move(program));
    // Each entry gives the x, the sprite row and the member that keeps the button.
    for (const auto& [x, row, slot] :
         {std::tuple{kPreviousX, kPreviousRow, &previous_}, std::tuple{kNextX, kNextRow, &next_}}) {
        auto button = std::make_unique<kel_gui::KelBmpButton>();
        if (!button->create(this, {x, kItemTop}, sprites.sprite(row), 1)) return false;
        button->set_focusable(false);
        *slot = button.get();
        add(std::move(button));
    }
    previous_->set_tooltip("Previous Program");
    next_->set_tooltip("Next Program");
    for (const auto& [x, preset, slot] :
         {std::tuple{kPresetBoxX, true, &preset_box_}, std::tuple{kMidiLinksBoxX, false, &links_box_}}) {
        auto box = std::make_unique<NameBox>();
        if (!box->create(this, {x, kItemTop}, sprites.sprite(kBoxRow), box_menu(preset))) return false;
        box->set_command_handler(router);
        *slot = box.get();
        add(std::move(box));
    }
    // The labels have no slot and are drawn in the band colour. Value and CPU keep a pointer, use
    // the display colour and have a fixed width. All of them sit 4 below the items' top.
    const struct {
        int32_t x;
        const char* text;
        kel_gui::KelText** slot;
        int32_t width;
    } texts[] = {{kValueLabelX, "Value:", nullptr, 0},
                 {kValueX, "0", &value_, kValueWidth},
                 {kCpuLabelX, "CPU:", nullptr, 0},
                 {kCpuX, "0", &cpu_, kCpuWidth}};
    for (const auto& t : texts) {
        auto text = std::make_unique<kel_gui::KelText>();
        if (!text->create(this, {t.x, kItemTop + 4}, t.text)) return false;
        text->set_colour(t.slot ? kDisplayText : kBandText);
        if (t.width) text->set_fixed_width(t.width);
        if (t.slot) *t.slot = text.get();
        add(std::move(text));
    }
    // The watch starts only once the boxes exist, so the immediate take can fill in their names.
    watch_.watch(document, application);
    // The names and marks at once; the load from the first tick on ("0" until then).
    PrepatchedDocumentWatch::State state;
    if (watch_.take(state)) show_state(state);
    return true;
}

// Unwatching first stops state from arriving for items about to go. The pointers are cleared
// before owned_ frees what they point to.
void PrepatchedToolbar::clear() {
    watch_.unwatch();
    program_button_ = nullptr;
    previous_ = next_ = nullptr;
    preset_box_ = links_box_ = nullptr;
    value_ = cpu_ = nullptr;
    owned_.clear();
    KelActiveRect::clear();
}

// The CPU field is set only when its text differs, then any document change since the last tick is
// shown.
void PrepatchedToolbar::tick() {
    if (application_) {
        std::string cpu = prepatched_cpu_text(application_->cpu_load());
        if (cpu != cpu_text_) {
            cpu_text_ = std::move(cpu);
            if (cpu_) cpu_->set_text(cpu_text_);
        }
    }
    PrepatchedDocumentWatch::State state;
    if (watch_.take(state)) show_state(state);
}

// The boxes are always made as NameBox in create, which the casts rely on.
void PrepatchedToolbar::show_state(const PrepatchedDocumentWatch::State& state) {
    shown_ = state;
    if (preset_box_) static_cast<NameBox*>(preset_box_)->set_text(preset_text());
    if (links_box_) static_cast<NameBox*>(links_box_)->set_text(midi_links_text());
}

std::string PrepatchedToolbar::preset_text() const {
    return marked(shown_.preset, shown_.preset_dirty);
}

std::string PrepatchedToolbar::midi_links_text() const {
    return marked(shown_.midi_links, shown_.midi_links_dirty);
}

// Skips unchanged text, so repeated equal values do not reset the widget.
void PrepatchedToolbar::show_value(std::string text) {
    if (text == value_text_) return;
    value_text_ = std::move(text);
    if (value_) value_->set_text(value_text_);
}

// Numeric values are shown through std::to_string and string values as they are; any other message
// is ignored.
void PrepatchedToolbar::receive(const KelMsg& message) {
    if (auto* v = dynamic_cast<const PrepatchedControlValueMsg*>(&message))
        show_value(std::to_string(v->value));
    else if (auto* s = dynamic_cast<const PrepatchedControlStringValueMsg*>(&message))
        show_value(s->value);
}

// The index is clamped to 0..127, so previous on program 0 clamps back to 0, equals the current
// program and returns false. The host is refreshed only after the application accepts the switch.
bool PrepatchedToolbar::select_program(int index) {
    if (!application_ || !application_->program_bank()) return false;
    index = std::clamp(index, 0, kProgramCommands - 1);
    if (index == application_->current_program()) return false;
    if (!application_->select_program(index)) return false;
    // The host shows the program it did not choose itself.
    application_->refresh_host();
    return true;
}

bool PrepatchedToolbar::previous_program() {
    return application_ && select_program(application_->current_program() - 1);
}

bool PrepatchedToolbar::next_program() {
    return application_ && select_program(application_->current_program() + 1);
}

// Releases from other senders, and all other notifications, go to the base class.
bool PrepatchedToolbar::notify(const kel_gui::KelNotification& record) {
    // A push button says 1 when pressed and 0 when let go: the step is taken on release.
    if (record.code == kel_gui::kNotifyButtonState && record.value1 == 0) {
        if (record.sender == previous_) {
            previous_program();
            return true;
        }
        if (record.sender == next_) {
            next_program();
            return true;
        }
    }
    return KelActiveRect::notify(record);
}

bool PrepatchedToolbar::do_command(int id, std::string_view text1, std::string_view text2,
                                   std::string_view text3) {
    // Commands 32601 to 32728 select programs 0 to 127. The command counts as handled even when
    // the program does not change.
    if (id >= kFirstProgramCommand && id < kFirstProgramCommand + kProgramCommands) {
        select_program(id - kFirstProgramCommand);
        return true;
    }
    return KelActiveRect::do_command(id, text1, text2, text3);
}

// The program items are enabled only with a bank, and checked as a radio group on the current
// program.
bool PrepatchedToolbar::query_command_status(int id, KelCommandStatus& status) {
    if (id >= kFirstProgramCommand && id < kFirstProgramCommand + kProgramCommands) {
        status.enabled = application_ && application_->program_bank();
        status.radio = true;
        status.checked = application_ && id - kFirstProgramCommand == application_->current_program();
        return true;
    }
    return KelActiveRect::query_command_status(id, status);
}

// Frame 0 of the band sprite is tiled over the whole toolbar; without sprites nothing is drawn.
void PrepatchedToolbar::paint(KelCanvas& canvas, const KelRect&) {
    if (sprites_) sprites_->sprite(kBandRow).tile_frame(canvas, 0, {0, 0, size().width, size().height});
}

// --- PrepatchedPluginToolbar ---

bool PrepatchedPluginToolbar::create(kel_gui::KelActiveRect* parent, int32_t width,
                                     const PrepatchedSprites& sprites, Mpv* application,
                                     PrepatchedDocument* document, KelCommandHandler* router,
                                     std::function<void(KelPoint)> open_menu) {
    // The base items come first; the 28-wide button at x 4 ends at 32, clear of the program button
    // at 36.
    if (!PrepatchedToolbar::create(parent, width, sprites, application, document, router)) return false;
    auto button = std::make_unique<MenuButton>(std::move(open_menu));
    if (!button->create(this, {{kMenuButtonX, kItemTop}, {28, 22}, -1, -1, -1, "Menu"})) return false;
    button->set_tooltip("Plug-in Menu");
    menu_button_ = button.get();
    // It lives as long as the toolbar's other items: they are all children of this.
    owned_plugin_.push_back(std::move(button));
    return true;
}

// The plug-in's button is dropped before the base class clears the watch and its own items.
void PrepatchedPluginToolbar::clear() {
    menu_button_ = nullptr;
    owned_plugin_.clear();
    PrepatchedToolbar::clear();
}
