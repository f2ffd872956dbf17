#pragma once
// The toolbar of a pre-patched instrument's window, 29 pixels high, from the left: the
// program button (a menu of the bank's programs, the current one marked), previous and
// next program, the preset box (the preset's name, "*" after it while dirty; its menu
// saves or locates the preset), the MIDI-links box (the same for the link map), the
// value the panel's last gesture set ("Value:") and the audio thread's load ("CPU:").
// The plug-in's toolbar adds a menu button for the plug-in's menu.
//
// The document's names, dirty marks and compare state arrive as messages on whatever
// thread changed the document (a host's setChunk or program change, the interface's own
// commands): the watch keeps the latest of each under a small lock of its own and the
// toolbar shows them at its next tick, so no widget is touched outside the interface
// thread. The values come from the panel on the interface thread.
//
// Threads: the interface thread (the GUI lock's holder), but DocumentWatch::receive.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/kel_command.h"
#include "framework/kel_subject.h"
#include "gui/kel_lists.h"
#include "gui/kel_text.h"
#include "prepatched_common/ui/prepatched_sprites.h"

class Mpv;
class PrepatchedDocument;

// What the document last said of its names and marks, kept for the interface thread.
class PrepatchedDocumentWatch : public KelObserver {
  public:
    struct State {
        std::string preset;
        std::string midi_links;
        bool preset_dirty = false;
        bool midi_links_dirty = false;
        bool comparing = false;
    };
    // Any thread: the document's messages.
    void receive(const KelMsg& message) override;
    // The state, and whether it changed since the last take.
    bool take(State& out);
    // Sets the whole state (the reading at attach).
    void reset(const State& state);

    // Attaches to the document (and detaches) inside one of the application's document
    // operations, so no message is being delivered meanwhile; reads the document's names
    // and marks in the same step. Without an application, directly.
    void watch(PrepatchedDocument* document, Mpv* application);
    void unwatch();

  private:
    std::mutex mutex_;
    State state_;
    bool changed_ = false;
    PrepatchedDocument* document_ = nullptr;
    Mpv* application_ = nullptr;
};

// The text the CPU field shows for a load in percent: "%1.1f", "Over" from 100.
std::string prepatched_cpu_text(float percent);

class PrepatchedToolbar : public kel_gui::KelActiveRect, public KelObserver {
  public:
    static constexpr int32_t kHeight = 29;
    static constexpr int32_t kProgramButtonRow = 41;
    static constexpr int32_t kPreviousRow = 42;
    static constexpr int32_t kNextRow = 43;
    static constexpr int32_t kBandRow = 47;
    static constexpr int32_t kBoxRow = 48;
    static constexpr int kFirstProgramCommand = 32601;
    static constexpr int kProgramCommands = 128;
    enum Command : int {
        kSavePreset = 50065,
        kSavePresetAs = 50070,
        kLocateInBrowser = 50205,
        kSaveMidiLinks = 50155,
        kSaveMidiLinksAs = 50160,
    };
    // Where the items sit (our own layout; every item 22 high, 3 from the top).
    static constexpr int32_t kItemTop = 3;
    static constexpr int32_t kMenuButtonX = 4;
    static constexpr int32_t kProgramButtonX = 36;
    static constexpr int32_t kPreviousX = 66;
    static constexpr int32_t kNextX = 90;
    static constexpr int32_t kPresetBoxX = 118;
    static constexpr int32_t kMidiLinksBoxX = 282;
    static constexpr int32_t kValueLabelX = 448;
    static constexpr int32_t kValueX = 488;
    static constexpr int32_t kValueWidth = 54;
    static constexpr int32_t kCpuLabelX = 548;
    static constexpr int32_t kCpuX = 578;
    static constexpr int32_t kCpuWidth = 40;

    PrepatchedToolbar();
    ~PrepatchedToolbar() override;

    // Makes the items over the band at (0, 0) of parent, `width` wide. `router` takes the
    // boxes' menu commands and answers their status (the window); `application` gives
    // the programs and the load, `document` the names and marks (either may be null:
    // the items show nothing of them). False when an item cannot be made.
    bool create(kel_gui::KelActiveRect* parent, int32_t width, const PrepatchedSprites& sprites,
                Mpv* application, PrepatchedDocument* document, KelCommandHandler* router);
    void clear() override;

    // The periodic work: the load, and what the document said since the last tick.
    void tick();

    // Program switching through the application, clamped to the bank; false when nothing
    // changed.
    bool select_program(int index);
    bool previous_program();
    bool next_program();

    const std::string& value_text() const { return value_text_; }
    const std::string& cpu_text() const { return cpu_text_; }
    std::string preset_text() const;
    std::string midi_links_text() const;
    bool comparing() const { return shown_.comparing; }
    kel_gui::KelBmpMenuButton* program_button() const { return program_button_; }
    kel_gui::KelBmpMenuButton* preset_box() const { return preset_box_; }
    kel_gui::KelBmpMenuButton* midi_links_box() const { return links_box_; }
    PrepatchedDocumentWatch& watch() { return watch_; }

    // The panel's value messages.
    void receive(const KelMsg& message) override;

    bool notify(const kel_gui::KelNotification& record) override;
    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool query_command_status(int id, KelCommandStatus& status) override;
    void paint(kel_gui::KelCanvas& canvas, const kel_gui::KelRect& clip) override;

  protected:
    const PrepatchedSprites* sprites() const { return sprites_; }

  private:
    void show_value(std::string text);
    void show_state(const PrepatchedDocumentWatch::State& state);

    const PrepatchedSprites* sprites_ = nullptr;
    Mpv* application_ = nullptr;
    std::vector<std::unique_ptr<kel_gui::KelActiveRect>> owned_;
    kel_gui::KelBmpMenuButton* program_button_ = nullptr;
    kel_gui::KelBmpButton* previous_ = nullptr;
    kel_gui::KelBmpButton* next_ = nullptr;
    kel_gui::KelBmpMenuButton* preset_box_ = nullptr;
    kel_gui::KelBmpMenuButton* links_box_ = nullptr;
    kel_gui::KelText* value_ = nullptr;
    kel_gui::KelText* cpu_ = nullptr;
    std::string value_text_ = "0";
    std::string cpu_text_ = "0";
    PrepatchedDocumentWatch watch_;
    PrepatchedDocumentWatch::State shown_;
};

// The plug-in's toolbar: the menu button at the left opens the plug-in's menu.
class PrepatchedPluginToolbar : public PrepatchedToolbar {
  public:
    bool create(kel_gui::KelActiveRect* parent, int32_t width, const PrepatchedSprites& sprites,
                Mpv* application, PrepatchedDocument* document, KelCommandHandler* router,
                std::function<void(kel_gui::KelPoint)> open_menu);
    kel_gui::KelActiveRect* menu_button() const { return menu_button_; }
    void clear() override;

  private:
    kel_gui::KelActiveRect* menu_button_ = nullptr;
    std::vector<std::unique_ptr<kel_gui::KelActiveRect>> owned_plugin_;
};
