#pragma once
// The instrument panel of a pre-patched instrument: a top strip and two pages of controls,
// each value control bound to one parameter of one module. The layout is the
// instrument's table (one row per control); this class makes the controls, keeps both
// binding maps, turns the user's gestures into host edits, undo records and dirty marks,
// and lets the controls follow whatever moves the values elsewhere (the host, MIDI links,
// programs, undo) without a word back.
//
// Threads: the interface thread (the GUI lock's holder) only. Values from other threads
// arrive through the parameter set's GUI queue, drained first on every tick; the MIDI
// LED reads an atomic latch the audio thread raises.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/kel_command.h"
#include "framework/kel_split_gui_queue.h"
#include "gui/kel_control.h"
#include "gui/kel_panes.h"
#include "mpv/mpv_parameter_set.h"
#include "prepatched_common/ui/prepatched_sprites.h"

class PrepatchedDocument;
class Mpv;
class Synth;
namespace kel_gui {
class KelBmpRadioButton;
class KelBmpDropDownList;
class KelDialogs;
class KelDialogWindow;
class KelGui;
} // namespace kel_gui

enum class PanelPage : uint8_t { Strip, A, B };

enum class PanelKind : uint8_t {
    Knob,         // rotary, maximum given
    Selector,     // a sprite's frames, dragged vertically
    SelectorH,    // dragged horizontally
    TextSelector, // entries drawn with an alphabet
    DropDown,     // a list of items, each a frame of the sprite
    Toggle,       // two frames
    Push,         // a push button
    Led,          // a frame per value, not pressed
    Meter,        // background row and the lit part (sprite row + 31 is its background)
    Text,         // a text with an alphabet
    Padlock,      // the protected marks of the row's modules
    Compare,      // compare the edited sound with the stored one
    Polyphony,    // "2" to "32"
    Channel,      // "Omni", "1" to "16"
    MidiLed,      // lit while MIDI arrives; a click ends all notes
    PageSelector, // the two items of the page switcher
};

// The generated entries of a text selector or text.
enum class PanelEntries : uint8_t { None, Tempo, Tenths, NoteNames, Thousands, Digit };

struct PanelControl {
    const char* name;
    PanelPage page;
    PanelKind kind;
    int32_t x, y;
    int32_t sprite; // sprite row; for texts and text selectors the alphabet
    int32_t module; // module id; -1: not bound
    int32_t param;
    int32_t maximum = 127;
    std::span<const char* const> items = {};
    PanelEntries entries = PanelEntries::None;
    int32_t led = -1;   // a knob's centre LED row
    int32_t strip = 0;  // the LED's strip offset
    int32_t width = 0;  // a text's fixed width
    bool small = false; // a small knob
    const char* tooltip = nullptr;
    // Padlocks: the modules whose marks they set (the first is read at the start).
    std::span<const int32_t> locks = {};
};

// The generated entries, each padded to its width.
std::string panel_entries(PanelEntries entries);
int32_t panel_entry_width(PanelEntries entries);

// An undo record of one gesture on one parameter: undo and redo swap its two values and
// pass the current one to the host set; every open panel's control follows at its next
// tick through the GUI queue, silently. It holds no panel, so it outlives the editor.
class VarnexCommand : public KelCommand {
  public:
    VarnexCommand(MpvParameterSet* set, MpvParameterKey key, int32_t before, int32_t after, std::string name)
        : KelCommand(std::move(name)), set_(set), key_(key), before_(before), after_(after) {}
    void execute() override;
    void undo() override;
    const MpvParameterKey& key() const { return key_; }
    void set_after(int32_t value) { after_ = value; }
    int32_t before() const { return before_; }
    int32_t after() const { return after_; }

  private:
    void apply(int32_t value);
    MpvParameterSet* set_;
    MpvParameterKey key_;
    int32_t before_, after_;
    bool heard_ = false; // the first run is the gesture itself, already heard
};

class PrepatchedPlayer : public kel_gui::KelActiveRect {
  public:
    static constexpr int32_t kWidth = 587;
    static constexpr int32_t kStripHeight = 73;
    static constexpr int32_t kPageHeight = 360;
    static constexpr int32_t kFirstCommand = 33000;
    // Ticks of the compare blink, and the MIDI LED's time lit.
    static constexpr int32_t kCompareBlinkTicks = 20;
    static constexpr int32_t kMidiLedMs = 200;
    enum : int32_t { kCommandUndo = 50040, kCommandRedo = 50045 };

    PrepatchedPlayer();
    ~PrepatchedPlayer() override;

    // Makes the strip, the pages and every control of `layout` at `position` of parent,
    // binds them and reads every bound value once. False when a control cannot be made.
    bool create(kel_gui::KelActiveRect* parent, kel_gui::KelPoint position, const PrepatchedSprites& sprites,
                std::span<const PanelControl> layout, PrepatchedDocument* document, Mpv* application);
    // Ends a gesture in progress (the host gets its end edit), detaches from the queue
    // and leaves the document's undo records without a panel to move.
    void clear() override;

    // The switcher's pages.
    void show_page(int32_t page);
    int32_t current_page() const;
    void next_page() { show_page((current_page() + 1) % 2); }

    // The control bound to a pair, and the pair of a control.
    kel_gui::KelControl* control_for(const MpvParameterKey& key) const;
    const MpvParameterKey* key_of(const kel_gui::KelControl* control) const;
    kel_gui::KelControl* control_named(std::string_view name) const;
    std::size_t bound_count() const { return controls_.size(); }
    int32_t next_command_id() const { return next_command_; }

    // Reads every bound value and the strip's settings again (a rebuild, a dropped
    // queue); waits for nothing: when the instrument is busy the next tick reads.
    void read_all();
    // Applies a value to the bound control without notification (kind 1).
    void follow(const MpvParameterKey& key, int32_t value);
    // Drains the GUI queue (values, strings, labels, and work called with the panel's
    // window, which must leave the editor open) and runs the countdowns: the timer's
    // work, callable by tests.
    void tick();
    // Sets the tick's period (the window's timer), for the LED's countdown.
    void set_tick_ms(int32_t ms) { tick_ms_ = ms > 0 ? ms : 1; }
    // The latch the audio side raises when MIDI arrives (the application's by default).
    void set_midi_latch(std::atomic<bool>* latch) { midi_latch_ = latch; }

    // Tells the value each gesture sets (PrepatchedControlValueMsg, or the item's text as
    // PrepatchedControlStringValueMsg for a list), on the interface thread.
    KelSubject& value_messages() { return value_messages_; }

    KelUndoHandler* undo_handler() const;
    // Shows or drops every control's tooltip ("EnableTooltips" confirmed in the preferences).
    void set_tooltips(bool on);
    bool tooltips() const { return tooltips_; }
    int32_t compare_blink() const { return compare_blink_; }
    int32_t midi_countdown() const { return midi_countdown_; }
    bool in_gesture() const { return gesture_.active; }

    // The control a context menu at p (this rectangle's coordinates) is for: a bound
    // value control (a radio group's item counts as its group), never a text, an LED or
    // a meter; null elsewhere.
    kel_gui::KelControl* menu_control_at(kel_gui::KelPoint p);
    bool has_context_menu(kel_gui::KelPoint p) override;
    bool fill_context_menu(kel_gui::KelPoint p, std::vector<int>& ids) override;

    // The window's dialogs, through which the link dialogs are shown (null: none shown).
    void set_dialogs(kel_gui::KelDialogs* dialogs) { dialogs_ = dialogs; }
    // "Add MIDI Link" for the learn target and "MIDI Links" (the context menu's commands,
    // and what the plug-in menu calls): the links are read in one document operation,
    // the dialog is shown with no lock held, and OK applies in another, to the instrument
    // the dialog was opened over; after a program change or a state load meanwhile
    // nothing is applied (the next tick closes the dialog). False when nothing opens.
    bool open_add_midi_link();
    bool open_midi_links();
    // The link dialog up or waiting its turn; null when none.
    kel_gui::KelDialogWindow* link_dialog() const { return link_window_; }
    bool link_dialog_pending() const { return link_pending_; }

    bool notify(const kel_gui::KelNotification& record) override;
    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool query_command_status(int id, KelCommandStatus& status) override;
    void timer_call(KelTimerCallback& timer) override;
    void paint(kel_gui::KelCanvas& canvas, const kel_gui::KelRect& clip) override;

  protected:
    // A push button released over itself (after its value went to the module): an
    // instrument starts what the button stands for.
    virtual void pushed(const MpvParameterKey& key) { (void)key; }
    // Reads the texts the modules keep (the audio thread pushes no strings) into the
    // bound texts, with the module's settings held still; runs with every reread: after a
    // program, a state or compare, when a module reports such a text changed, and after
    // the flows that change them (request_reread).
    virtual void read_strings(Synth& synth) { (void)synth; }
    // Shows a string in the text bound to the pair (kind 4 of the panel's messages).
    void show_string(const MpvParameterKey& key, const std::string& text);
    // Gives the control bound to the pair a new label (a text shows it).
    void set_label_of(const MpvParameterKey& key, const std::string& label);
    // The pair is bound to a text showing a module's string.
    bool shows_string(const MpvParameterKey& key) const;
    // The next tick reads every value and text again.
    void request_reread() { reread_ = true; }
    void operate(const std::function<void()>& step);
    Mpv* application() const { return application_; }
    // Dropped continuations when the panel has gone (or was cleared) before an answer.
    const KelOwnerToken* owner() const { return owner_ ? &*owner_ : nullptr; }

  private:
    struct Bound {
        MpvParameterKey key;
        const PanelControl* row;
    };
    struct Gesture {
        bool active = false;
        MpvParameterKey key;
        bool control = false;
    };

    bool make(const PanelControl& row, const PrepatchedSprites& sprites);
    kel_gui::KelActiveRect* parent_of(PanelPage page);
    void bind(kel_gui::KelControl* control, const PanelControl& row);
    void value_changed(kel_gui::KelControl* control, const Bound& b);
    void committed(kel_gui::KelControl* control, const Bound& b, int32_t old_value, bool continuation);
    bool marks_dirty(const MpvParameterKey& key) const;
    bool module_protected(int32_t module) const;
    void set_locks(const PanelControl& row, bool on);
    void end_gesture();
    void refresh_compare();
    void set_learn_target(const MpvParameterKey& key);
    bool link_command(int id);

    PrepatchedDocument* document_ = nullptr;
    Mpv* application_ = nullptr;
    MpvParameterSet* set_ = nullptr;
    KelSplitGuiQueueReader reader_;
    std::vector<std::unique_ptr<kel_gui::KelActiveRect>> owned_;
    kel_gui::KelActiveRect* pages_[2] = {nullptr, nullptr};
    kel_gui::KelActiveRectSwitcher* switcher_ = nullptr;
    kel_gui::KelBmpRadioButton* page_selector_ = nullptr;
    kel_gui::KelControl* compare_ = nullptr;
    kel_gui::KelControl* midi_led_ = nullptr;
    kel_gui::KelBmpDropDownList* polyphony_ = nullptr;
    kel_gui::KelBmpDropDownList* channel_ = nullptr;
    std::map<const kel_gui::KelControl*, Bound> controls_;
    std::map<MpvParameterKey, kel_gui::KelControl*> keys_;
    std::map<const kel_gui::KelControl*, const PanelControl*> unbound_;
    std::map<std::string, kel_gui::KelControl*, std::less<>> names_;
    const kel_gui::KelSprite* strip_ = nullptr;
    const kel_gui::KelSprite* page_art_[2] = {nullptr, nullptr};
    int32_t next_command_ = kFirstCommand;
    Gesture gesture_;
    int32_t compare_blink_ = 0;
    int32_t midi_countdown_ = 0;
    int32_t tick_ms_ = 50;
    bool reread_ = false;
    bool tooltips_ = true; // "EnableTooltips"
    // The program and the count of states applied when last seen: a change ends a
    // gesture and the controls read the new sound.
    int program_seen_ = -1;
    uint32_t epoch_seen_ = 0;

    std::atomic<bool>* midi_latch_ = nullptr;
    KelSubject value_messages_;

    // The program, the count of states applied and the document a link dialog was
    // opened over: its OK applies only while they are the same.
    struct Stamp {
        const void* document = nullptr;
        int program = 0;
        uint32_t epoch = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    // Closes the link dialog up (and an edit over it) as Cancel.
    void close_link_dialog();
    void show_link_dialog(std::function<std::unique_ptr<kel_gui::KelDialogWindow>(kel_gui::KelGui&)> make,
                          std::string title, std::function<void()> apply, Stamp stamp);
    kel_gui::KelDialogs* dialogs_ = nullptr;
    kel_gui::KelDialogWindow* link_window_ = nullptr;
    bool link_pending_ = false;
    std::optional<KelOwnerToken> owner_;
};
