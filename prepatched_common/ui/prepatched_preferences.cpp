/*
 * Loads and stores the instrument's preferences through the registry, and builds the dialog that
 * edits them. `prepatched_ask_preferences` snapshots the stored values, and the dialog starts from
 * that snapshot. On OK, `take_controls` copies the controls into a shared `PrepatchedPreferences`
 * before the dialog ends. The answer callback then writes that copy, flushes the settings and runs
 * the caller's hooks. Nothing is written on any other answer.
 */
#include "prepatched_common/ui/prepatched_preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "framework/kel_registry.h"
#include "prepatched_common/prepatched_registry.h"

using namespace kel_gui;

namespace {

// The dialog's layout, in dialog units.
constexpr int32_t kMargin = 7;
constexpr int32_t kGroupWidth = 216;
constexpr int32_t kInset = 9; // from a group's edge to its controls
constexpr int32_t kPreferencesTop = 7, kPreferencesHeight = 70;
constexpr int32_t kPerformanceTop = 83, kPerformanceHeight = 74;
// `effective_pitch_bend_range` also clamps to this bound, so the combo's 13 entries always contain
// the value it selects.
constexpr int32_t kPitchRanges = 12; // the combo offers 0 to 12 semitones

// Turns dialog units into pixels for position and size alike; an id of -1 marks a control that
// sends no command.
KelRectCreate place(const KelDialogUnits& u, int32_t x, int32_t y, int32_t w, int32_t h,
                    std::string label = {}, int32_t id = -1) {
    KelRectCreate c;
    c.position = {u.px_x(x), u.px_y(y)};
    c.size = {u.px_x(w), u.px_y(h)};
    c.label = std::move(label);
    c.id = id;
    return c;
}

} // namespace

PrepatchedPreferences PrepatchedPreferences::read() {
    PrepatchedPreferences p;
    p.enable_tooltips = MpvRegistry::getEnableTooltips();
    p.load_dirty = MpvRegistry::getLoadDirty();
    p.exit_dirty = MpvRegistry::getExitDirty();
    p.responsiveness = MpvRegistry::getResponsiveness();
    p.pitch_bend_range = PrepatchedRegistry::getPitchBendRange();
    // One stored integer holds two preferences: its magnitude is the browser width and a negative
    // sign means collapsed. A stored -240 reads as width 240, collapsed, and `write` turns that
    // back into -240.
    const int splitter = MpvRegistry::getVSplitter();
    p.browser_width = std::abs(splitter);
    p.browser_collapsed = splitter < 0;
    return p;
}

void PrepatchedPreferences::write() const {
    MpvRegistry::setEnableTooltips(enable_tooltips);
    MpvRegistry::setResponsiveness(responsiveness);
    MpvRegistry::setLoadDirty(load_dirty);
    MpvRegistry::setExitDirty(exit_dirty);
    PrepatchedRegistry::setPitchBendRange(pitch_bend_range);
    MpvRegistry::setVSplitter(browser_collapsed ? -browser_width : browser_width);
}

// Stored ranges are not bounded when read, so this clamps them: 20 becomes 12 and -3 becomes 0.
int PrepatchedPreferences::effective_pitch_bend_range() const {
    return std::clamp(pitch_bend_range, 0, kPitchRanges);
}

PrepatchedPreferencesDialog::PrepatchedPreferencesDialog(KelGui& gui, PrepatchedPreferences shown,
                                                         bool plugin,
                                                         std::shared_ptr<PrepatchedPreferences> chosen)
    : KelDialogWindow(gui), shown_(shown), plugin_(plugin), chosen_(std::move(chosen)) {}

KelSize PrepatchedPreferencesDialog::build() {
    const KelDialogUnits& u = units_;
    // With these constants, `left` is 16 and `inner` is 198 dialog units, the group's width less
    // an inset on each side.
    const int32_t left = kMargin + kInset, inner = kGroupWidth - 2 * kInset;
    preferences_group_.create(
        this, place(u, kMargin, kPreferencesTop, kGroupWidth, kPreferencesHeight, "Preferences"));
    performance_group_.create(
        this, place(u, kMargin, kPerformanceTop, kGroupWidth, kPerformanceHeight, "Performance"));

    pitch_label_.create(this, place(u, left, kPreferencesTop + 16, 70, 9, "Pitch bend range:"));
    pitch_bend_.create(this, place(u, left + 72, kPreferencesTop + 14, 34, 12, {}, kPitchBendRange));
    // Each item's datum equals its number, so a selection index and its datum agree.
    for (int i = 0; i <= kPitchRanges; ++i)
        pitch_bend_.add_item(std::to_string(i), i);
    // A stored range outside the list shows what the instrument plays with.
    pitch_bend_.select(shown_.effective_pitch_bend_range());
    load_dirty_.create(this,
                       place(u, left, kPreferencesTop + 33, inner, 10,
                             "Ask to save the preset before opening another.", kLoadDirty),
                       shown_.load_dirty);
    tooltips_.create(this,
                     place(u, left, kPreferencesTop + 48, inner, 10, "Enable tooltip help", kEnableTooltips),
                     shown_.enable_tooltips);
    if (plugin_) tooltips_.hide();

    responsiveness_.create(this, place(u, left, kPerformanceTop + 14, inner, 20, {}, kResponsiveness));
    responsiveness_.set_range(1, 10);
    responsiveness_.set_page(1);
    responsiveness_.set_tick_frequency(1);
    responsiveness_.set_value(shown_.responsiveness);
    const int32_t labels_y = kPerformanceTop + 36;
    better_label_.create(this, place(u, left, labels_y, inner / 2, 9, "Better Audio Performance"));
    // Right-aligned under the trackbar's far end.
    const std::string smoother = "Smoother Graphics";
    // The measured text width is rounded up and given 2 extra pixels. The label's right edge then
    // sits at the pixel of `left + inner`, the trackbar's far end.
    const int32_t smoother_w = static_cast<int32_t>(std::ceil(kel_measure_text(smoother).width)) + 2;
    KelRectCreate s = place(u, left, labels_y, 0, 9, smoother);
    s.size.width = smoother_w;
    s.position.x = u.px_x(left + inner) - smoother_w;
    smoother_label_.create(this, s);
    note_.create(this, place(u, left, labels_y + 13, inner, 18));
    note_.set_text("Change will take place the next time you open Mellora.");

    // The buttons sit one margin below the Performance group. The returned size adds another
    // margin below the buttons.
    const int32_t buttons_y = u.px_y(kPerformanceTop + kPerformanceHeight + kMargin);
    const int32_t width = u.px_x(kGroupWidth + 2 * kMargin);
    const int32_t bh = add_buttons({KelAnswer::Ok, KelAnswer::Cancel}, width - u.px_x(kMargin), buttons_y);
    // OK reads the controls before the dialog goes.
    if (KelPushButton* ok = default_button())
        ok->on_click = [this] {
            take_controls();
            end(KelAnswer::Ok);
        };
    return {width, buttons_y + bh + u.px_y(kMargin)};
}

void PrepatchedPreferencesDialog::take_controls() {
    // Without a shared target there is nowhere to record the choice, so nothing is taken.
    if (!chosen_) return;
    // The copy starts from the shown values, so fields without a control, such as the browser
    // width and collapse, pass through unchanged.
    PrepatchedPreferences p = shown_;
    p.load_dirty = load_dirty_.checked();
    p.enable_tooltips = tooltips_.checked();
    p.responsiveness = responsiveness_.value();
    // Nothing chosen (cannot happen from the list): the range stays as stored.
    if (pitch_bend_.selected() >= 0) p.pitch_bend_range = pitch_bend_.item_datum(pitch_bend_.selected());
    // The dialog has no control for it; nothing in the plug-in asks at close.
    p.exit_dirty = false;
    *chosen_ = p;
}

void prepatched_ask_preferences(KelDialogs& dialogs, bool plugin, PrepatchedPreferencesHooks hooks,
                                std::weak_ptr<const void> guard) {
    const PrepatchedPreferences before = PrepatchedPreferences::read();
    // The dialog factory and the answer callback share this copy. If OK never runs, it still
    // equals `before`, but it is then never written.
    auto chosen = std::make_shared<PrepatchedPreferences>(before);
    dialogs.ask(
        [before, plugin, chosen](KelGui& gui) {
            return std::make_unique<PrepatchedPreferencesDialog>(gui, before, plugin, chosen);
        },
        PrepatchedPreferencesDialog::kTitle, KelAnswer::Cancel,
        [before, chosen, hooks = std::move(hooks)](KelAnswer answer, const std::string&) {
            // Cancel, and any answer other than OK, leaves the registry and the hooks untouched.
            if (answer != KelAnswer::Ok) return;
            const PrepatchedPreferences& p = *chosen;
            p.write();
            MpvRegistry::flushSettings();
            if (hooks.apply_tooltips) hooks.apply_tooltips(p.enable_tooltips);
            // The responsiveness slider value (1 to 10) is converted to a timer period in
            // milliseconds by the registry before it reaches the hook.
            if (hooks.apply_period) hooks.apply_period(MpvRegistry::refreshPeriodMs(p.responsiveness));
            // The dialog has gone by now (its window is destroyed before the answer).
            if (p.effective_pitch_bend_range() != before.effective_pitch_bend_range() &&
                hooks.rebuild_instrument)
                hooks.rebuild_instrument();
        },
        std::move(guard));
}
