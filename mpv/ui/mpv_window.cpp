/*
 * Lays out the main window: a toolbar band at the top and a WindowPanel below it holding the
 * browser pane, the synth pane and a KelSplitter bar between them. When the panel area is resized,
 * the bar lays the two panes out again. Drag notifications from the bar go through drag_begin,
 * drag_moved and drag_ended. These resize the window so the synth pane keeps its width, then store
 * the final browser width in MpvRegistry. A shown browser is stored as a positive width and a
 * collapsed one as the last shown width negated, the same sign rule toggle_browser uses. Commands
 * try the window's own handlers, then the document handler, then KelWindow, and every timer call
 * runs ticks_ in order.
 */
#include "mpv/ui/mpv_window.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "framework/kel_registry.h"
#include "mpv/ui/mpv_browser.h"

namespace {

using kel_gui::KelActiveRect;
using kel_gui::KelNotification;
using kel_gui::KelRectCreate;
using kel_gui::KelSize;

// The area below the toolbar: it hands its new size to the bar, which lays out the
// browser's pane and the synth pane again.
class WindowPanel : public KelActiveRect {
  public:
    // create_frame sets this once the bar exists; until then layout does nothing.
    void set_splitter(kel_gui::KelSplitter* splitter) { splitter_ = splitter; }
    void layout() override {
        if (splitter_) splitter_->parent_resized();
    }

  private:
    kel_gui::KelSplitter* splitter_ = nullptr;
};

// The browser's pane: what it holds fills it.
class BrowserPane : public KelActiveRect {
  public:
    // Laying out at once lets content added after the pane already has a size fill it immediately.
    void set_content(KelActiveRect* content) {
        content_ = content;
        layout();
    }
    void layout() override {
        if (content_) {
            content_->move_to({0, 0});
            content_->resize(size());
        }
    }

  private:
    KelActiveRect* content_ = nullptr;
};

// Far beyond any window: while the window follows the bar, only the near end limits it.
constexpr int32_t kUnbounded = std::numeric_limits<int32_t>::max() / 4;

} // namespace

// Example: a browser of 200 puts the synth pane at 203. A width of 0 or a negative stored width
// gives 6, the bar's full width at the left edge.
int32_t MpvWindow::synth_left(int32_t browser_width) {
    return browser_width > 0 ? browser_width + kBarWidth / 2 : kBarWidth;
}

// Example: a panel of 500 with base 400 gives 703 beside a stored browser of 200. With a stored
// -150 (hidden) it gives max(400, 6 + 500) = 506.
int32_t MpvWindow::opening_width(int32_t stored_browser, int32_t panel_width, int32_t base) {
    return std::max(base, synth_left(stored_browser) + panel_width);
}

int32_t MpvWindow::stored_period_ms() {
    return MpvRegistry::refreshPeriodMs(MpvRegistry::getResponsiveness());
}

// The tick period is read from the settings once, here.
MpvWindow::MpvWindow(kel_gui::KelGui& gui) : KelWindow(gui, stored_period_ms()) {}

// pop_back destroys in reverse order of creation: the bar, the synth pane, the browser pane, and
// last the panel area that parented them.
MpvWindow::~MpvWindow() {
    // The parts leave the tree before the window's own teardown.
    splitter_ = nullptr;
    toolbar_ = nullptr;
    while (!owned_.empty())
        owned_.pop_back();
}

// panel_ is the instrument panel's size; restore_size and drags use its width as the synth pane's
// least width.
bool MpvWindow::create_frame(const kel_gui::KelWindowCreate& how, KelSize panel) {
    if (!create(how)) return false;
    panel_ = panel;
    const KelSize s = size();
    auto area = std::make_unique<WindowPanel>();
    // The area starts below the toolbar band; its height is clamped at 0 for a window shorter than
    // the band.
    if (!area->create(this, KelRectCreate{{0, kToolbarHeight},
                                          {s.width, std::max(0, s.height - kToolbarHeight)},
                                          -1,
                                          -1,
                                          -1,
                                          "Window Panel",
                                          kel_gui::KelBackground::ButtonFace}))
        return false;
    // The pointer is kept as WindowPanel* for set_splitter, since panel_area_ has only the base
    // type.
    WindowPanel* panel_area = area.get();
    panel_area_ = area.get();
    owned_.push_back(std::move(area));
    auto browser = std::make_unique<BrowserPane>();
    // Both panes start at 1×1; the bar gives them their real sizes.
    if (!browser->create(
            panel_area_,
            KelRectCreate{{0, 0}, {1, 1}, -1, -1, -1, "Browser", kel_gui::KelBackground::Window}))
        return false;
    browser_ = browser.get();
    owned_.push_back(std::move(browser));
    auto synth = std::make_unique<KelActiveRect>();
    if (!synth->create(panel_area_, KelRectCreate{{0, 0}, {1, 1}, -1, -1, -1, "Synth Panel"})) return false;
    synth_ = synth.get();
    owned_.push_back(std::move(synth));
    auto bar = std::make_unique<kel_gui::KelSplitter>();
    // A negative stored split means the browser was hidden, so it is clamped to 0 and the bar
    // starts collapsed.
    if (!bar->create(panel_area_, kel_gui::KelAxis::Vertical, kBarWidth, browser_, synth_, kBrowserMinimum,
                     kSynthMinimum, std::max(0, MpvRegistry::getVSplitter())))
        return false;
    splitter_ = bar.get();
    owned_.push_back(std::move(bar));
    // Only from here does resizing the panel area lay the panes out again.
    panel_area->set_splitter(splitter_);
    return true;
}

void MpvWindow::set_browser(MpvBrowser* browser) {
    library_ = browser;
    // browser_ is only ever set to the BrowserPane made in create_frame, which makes this cast
    // valid.
    if (browser_) static_cast<BrowserPane*>(browser_)->set_content(browser);
}

void MpvWindow::set_toolbar(KelActiveRect* toolbar) {
    toolbar_ = toolbar;
    if (!toolbar_) return;
    toolbar_->move_to({0, 0});
    toolbar_->resize({size().width, kToolbarHeight});
}

// Only the toolbar and panel area are sized here; the panel area's layout passes the new size to
// the bar.
void MpvWindow::layout() {
    const KelSize s = size();
    if (toolbar_) toolbar_->resize({s.width, kToolbarHeight});
    if (panel_area_) panel_area_->resize({s.width, std::max(0, s.height - kToolbarHeight)});
}

void MpvWindow::restore_size(KelSize size) {
    // Any drag under way is abandoned: its end stores nothing, and a further move starts afresh
    // from the current split.
    drag_.active = false;
    set_client_size(size);
    if (!splitter_ || !browser_shown()) return;
    const int32_t before = splitter_->split();
    // Example: width 700 with a panel of 500 leaves 700 - 500 - 3 = 197 for the browser. A browser
    // of 250 then moves to whatever split the bar accepts for 197.
    const int32_t room = size.width - panel_.width - kBarWidth / 2;
    if (room >= before) return;
    splitter_->set_split(room);
    // The bar's actual split is stored; if it ended at 0, the earlier 250 is kept negated.
    store_browser_width(splitter_->split(), before);
}

void MpvWindow::toggle_browser() {
    if (!splitter_) return;
    if (browser_shown()) {
        // Collapsed: the width it had is kept, negated, for showing it again.
        MpvRegistry::setVSplitter(-splitter_->split());
        splitter_->set_split(0);
    } else {
        // abs lets a kept negative width show again; a stored 0 leaves the browser hidden.
        splitter_->set_split(std::abs(MpvRegistry::getVSplitter()));
        if (splitter_->split() > 0) MpvRegistry::setVSplitter(splitter_->split());
    }
    // The changed setting is flushed at once, as in every path that stores the width.
    MpvRegistry::flushSettings();
    invalidate();
}

void MpvWindow::open_plugin_menu(kel_gui::KelPoint p) {
    if (plugin_menu) plugin_menu(p);
}

void MpvWindow::start_ticks() {
    start_timer();
}

void MpvWindow::run_ticks() {
    for (const auto& work : ticks_)
        work();
}

void MpvWindow::timer_call(KelTimerCallback&) {
    run_ticks();
}

bool MpvWindow::do_command(int id, std::string_view text1, std::string_view text2, std::string_view text3) {
    switch (id) {
    case kShowHideBrowser:
        toggle_browser();
        return true;
    case kLocateInBrowser: {
        // With no browser or no callback the node is 0, and the command does nothing but still
        // counts as handled.
        const int node = library_ && current_preset_node ? current_preset_node() : 0;
        if (node <= 0 || !browser_shown()) return true;
        MpvRevealTreeRow reveal(node);
        library_->do_custom_command(reveal);
        // The tree takes focus only when the browser actually revealed the row.
        if (reveal.revealed) library_->tree().take_focus();
        return true;
    }
    default:
        break;
    }
    // The document only gets commands it reports knowing through query_command_status; the rest
    // fall to KelWindow.
    if (document_) {
        KelCommandStatus status;
        if (document_->query_command_status(id, status))
            return document_->do_command(id, text1, text2, text3);
    }
    return KelWindow::do_command(id, text1, text2, text3);
}

bool MpvWindow::query_command_status(int id, KelCommandStatus& status) {
    // An answer that asks again (a handler looking at a menu's other items) gets none.
    if (answering_) {
        status.enabled = false;
        return true;
    }
    // The flag is set for the whole switch and cleared before the single return.
    answering_ = true;
    bool known = true;
    switch (id) {
    case kShowHideBrowser:
        status.enabled = true;
        status.text = browser_shown() ? "Hide Browser" : "Show Browser";
        break;
    case kLocateInBrowser:
        status.enabled = browser_shown() && library_ && current_preset_node && current_preset_node() > 0;
        break;
    default:
        // The document answers first, then the base window.
        known = (document_ && document_->query_command_status(id, status)) ||
                KelWindow::query_command_status(id, status);
        break;
    }
    answering_ = false;
    return known;
}

bool MpvWindow::do_custom_command(KelCustomCommand& command) {
    // Open requests from the browser become open_node calls; they count as handled even when
    // open_node is unset.
    if (auto* open = dynamic_cast<MpvOpenDbRowCmd*>(&command)) {
        if (open_node) open_node(open->node);
        return true;
    }
    return KelWindow::do_custom_command(command);
}

bool MpvWindow::notify(const KelNotification& record) {
    // Only the bar's notifications are taken here; any other sender's go to KelWindow.
    if (splitter_ && record.sender == splitter_) {
        switch (record.code) {
        case kel_gui::kNotifyGestureBegin:
            drag_begin();
            return true;
        case kel_gui::kNotifySplitDragged:
            // value1 is a step, summed into drag_.moved; at the end value1 is the drag's total.
            drag_moved(record.value1);
            return true;
        case kel_gui::kNotifySplitEnded:
            drag_ended(record.value1);
            return true;
        case kel_gui::kNotifyGestureEnd:
            // A gesture that ends without a split-ended notification stores no width.
            drag_.active = false;
            return true;
        default:
            break;
        }
    }
    return KelWindow::notify(record);
}

void MpvWindow::drag_begin() {
    drag_.active = true;
    drag_.split_at_press = splitter_->split();
    // Example: window 900 with a split of 200 gives 900 - 203 = 697, raised to the panel's width
    // if that is larger.
    drag_.synth_width = std::max(size().width - synth_left(drag_.split_at_press), panel_.width);
    drag_.moved = 0;
}

int32_t MpvWindow::dragged_split(int32_t total) const {
    // The far limit is kUnbounded, so only the near end and the browser minimum constrain the
    // split.
    return splitter_->split_for(drag_.split_at_press + total, kUnbounded);
}

void MpvWindow::drag_moved(int32_t dx) {
    // A move that arrives without a begin starts a drag from the current split.
    if (!drag_.active) drag_begin();
    drag_.moved += dx;
    // The synth pane keeps its width: the window follows the bar, and never becomes
    // narrower than the browser, the bar and the panel.
    const int32_t width = synth_left(dragged_split(drag_.moved)) + drag_.synth_width;
    if (width == size().width) return;
    set_client_size({width, size().height});
    if (on_user_resize) on_user_resize(size());
}

void MpvWindow::drag_ended(int32_t total) {
    if (!drag_.active) return;
    // The split is recomputed from the total the bar reports, not from the summed steps.
    store_browser_width(dragged_split(total), drag_.split_at_press);
    drag_.active = false;
}

void MpvWindow::store_browser_width(int32_t split, int32_t before) {
    // Example: a split of 220 stores 220. A split of 0 after 250 stores -250.
    if (split > 0)
        MpvRegistry::setVSplitter(split);
    else if (before > 0)
        MpvRegistry::setVSplitter(-before); // collapsed: showing it again restores this
    // Collapsed before and after: the width kept from before stays.
    MpvRegistry::flushSettings();
}
