#pragma once
// The "General Preferences" dialog: the record it shows and confirms (a model read from
// and written to the settings), and its drawing in dialog units.
//
// The record is read when the dialog is asked for; OK writes it in a fixed order and
// flushes the settings file; Cancel, Escape, the close button and an editor that closes
// with the dialog up write nothing. What the preferences change at once (tooltips, the
// window's period) is applied by the asker's hooks after the writes; a changed pitch-bend
// range rebuilds the instrument only after the dialog has gone, so nothing waits on the
// instrument while the dialog is up.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <functional>
#include <memory>

#include "gui/kel_dialog.h"
#include "gui/kel_lists.h"
#include "gui/kel_text.h"
#include "gui/kel_trackbar.h"
#include "gui/kel_widgets.h"

struct PrepatchedPreferences {
    bool enable_tooltips = true;
    bool load_dirty = true;
    bool exit_dirty = true;
    int responsiveness = 8;   // 1 to 10
    int pitch_bend_range = 1; // semitones as stored (the combo offers 0 to 12)
    // "VSplitter" kept as its width and its sign, so that a collapsed browser stays so.
    int browser_width = 240;
    bool browser_collapsed = false;

    // The settings as their named accessors give them (defaults and ranges applied).
    static PrepatchedPreferences read();
    // Writes, in this order: EnableTooltips, Responsiveness, Load_Dirty, Exit_Dirty,
    // Pitch_Bend_Range, VSplitter (the sign put back); the flush is the caller's.
    void write() const;
    // The range the instrument plays with (what the combo shows).
    int effective_pitch_bend_range() const;
};

// What confirming the dialog changes beyond the settings; unset hooks are skipped.
struct PrepatchedPreferencesHooks {
    std::function<void(bool on)> apply_tooltips;
    std::function<void(int period_ms)> apply_period;
    // After the dialog has closed, when the pitch-bend range changed.
    std::function<void()> rebuild_instrument;
};

class PrepatchedPreferencesDialog : public kel_gui::KelDialogWindow {
  public:
    enum Control : int32_t {
        kResponsiveness = 1001,
        kLoadDirty = 1002,
        kEnableTooltips = 1008,
        kPitchBendRange = 1022,
    };
    static constexpr const char* kTitle = "General Preferences";

    // plugin: the tooltip check box is hidden (the panel's tooltips follow the setting
    // all the same). chosen receives the controls' values when OK is pressed.
    PrepatchedPreferencesDialog(kel_gui::KelGui& gui, PrepatchedPreferences shown, bool plugin,
                                std::shared_ptr<PrepatchedPreferences> chosen);
    kel_gui::KelSize build() override;

    kel_gui::KelComboBox& pitch_bend_range() { return pitch_bend_; }
    kel_gui::KelCheckBox& load_dirty() { return load_dirty_; }
    kel_gui::KelCheckBox& enable_tooltips() { return tooltips_; }
    kel_gui::KelTrackbar& responsiveness() { return responsiveness_; }

  private:
    void take_controls();

    PrepatchedPreferences shown_;
    bool plugin_;
    std::shared_ptr<PrepatchedPreferences> chosen_;
    kel_gui::KelGroupBox preferences_group_, performance_group_;
    kel_gui::KelStaticText pitch_label_, better_label_, smoother_label_;
    kel_gui::KelComboBox pitch_bend_;
    kel_gui::KelCheckBox load_dirty_, tooltips_;
    kel_gui::KelTrackbar responsiveness_;
    kel_gui::KelWrappedText note_;
};

// Puts the dialog up through the editor's dialogs. On OK: the record takes the controls
// (Exit_Dirty false: nothing in the plug-in asks at close), is written and flushed, and
// the hooks apply it. guard: an expired owner drops the answer.
void prepatched_ask_preferences(kel_gui::KelDialogs& dialogs, bool plugin, PrepatchedPreferencesHooks hooks,
                                std::weak_ptr<const void> guard = {});
