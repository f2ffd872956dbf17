// The plug-in window's frame, headless: its layout beside a stored browser width, the bar
// that grows and shrinks the window and keeps the width in the settings, the host's
// frame asked to follow (and refusing), the tick's period, and the toolbar's programs,
// values, load and the document's names arriving from other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "framework/kel_registry.h"
#include "framework/settings_store.h"
#include "framework/ui_pump.h"
#include "gui/kel_control.h"
#include "mpv/mpv.h"
#include "prepatched_common/prepatched_document.h"
#include "prepatched_common/ui/prepatched_toolbar.h"
#include "tests/plugin/editor_host.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;
using kel_gui::KelSplitter;

// Settings of the test's own (a store in memory it can read back), with "VSplitter" set
// before anything reads it.
struct Settings {
    KelMemorySettingsStore* store = nullptr;
    std::unique_ptr<KelRegistry> registry;
    explicit Settings(int vsplitter = MpvRegistry::kDefaultVSplitter) {
        auto memory = std::make_unique<KelMemorySettingsStore>();
        store = memory.get();
        registry = std::make_unique<KelRegistry>(
            KelRegistry::Product{"Mellora", "Mellora", "3.0", ".mx3", "x"}, std::move(memory));
        if (KelRegistry::instance() != registry.get())
            ADD_FAILURE() << "another settings object is registered";
        MpvRegistry::setVSplitter(vsplitter);
    }
    // What the last flush wrote, or "" when nothing.
    std::string flushed(const char* name) const {
        std::string text;
        store->read(kKelSettingsUser, name, text);
        return text;
    }
};

// An editor open over an open effect, with the GUI lock held as the pump would.
struct WindowRig {
    KelHeadlessDisplay display;
    EditorHost host;
    std::unique_lock<std::recursive_mutex> gui;
    explicit WindowRig(bool open_effect = true) : host(display, open_effect) {
        EXPECT_EQ(host.open(display.add_foreign_window()), 1);
        gui = std::unique_lock<std::recursive_mutex>(kel_gui_lock());
    }
    MpvWindowVst& vst() { return *host.fx().editor().window(); }
    MpvWindow& window() { return vst().window(); }
    KelSplitter& bar() { return *window().splitter(); }
    PrepatchedPluginToolbar& toolbar() { return *vst().toolbar(); }
    int32_t width() { return window().size().width; }
    int32_t rect_width() { return host.rect()->right; }
    // Drags the bar by dx in moves of at most 40 pixels, each point given in the bar's
    // coordinates as the window would (the bar moves with the drag).
    void drag(int32_t dx) {
        int32_t x = bar().position().x + 3;
        const auto at = [&] { return kel_gui::KelPoint{x - bar().position().x, 100}; };
        bar().left_down(at(), 0);
        for (int32_t left = dx; left != 0;) {
            const int32_t step = std::clamp(left, -40, 40);
            x += step;
            left -= step;
            bar().mouse_move(at(), 0);
        }
        bar().left_up(at(), 0);
    }
    // The host's next editor call, made without the GUI lock as a host makes it.
    void idle() {
        gui.unlock();
        host.call(vst2::kEffEditIdle);
        gui.lock();
    }
    std::vector<LoggedHostCall> size_calls() {
        std::vector<LoggedHostCall> out;
        for (const LoggedHostCall& c : EditorHostLog::get().of(host.effect()))
            if (c.opcode == vst2::kHostSizeWindow) out.push_back(c);
        return out;
    }
};

TEST(Window, LayoutBesideTheStoredBrowserWidth) {
    const struct Case {
        const char* name;
        int stored;
        int32_t width, browser, bar_x, synth_x;
    } cases[] = {
        {"default", 240, 837, 240, 237, 243},
        {"narrow", 80, 837, 80, 77, 83},
        {"wide: the editor widens by the difference", 400, 990, 400, 397, 403},
        {"widest", 600, 1190, 600, 597, 603},
        {"hidden", -240, 837, 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings(c.stored);
        WindowRig rig;
        EXPECT_EQ(rig.rect_width(), c.width);
        EXPECT_EQ(rig.host.rect()->bottom, 462);
        EXPECT_EQ(rig.width(), c.width);
        EXPECT_EQ(rig.display.rect_of(rig.host.window_id()).width(), c.width);
        EXPECT_EQ(rig.window().browser_width(), c.browser);
        EXPECT_EQ(rig.window().browser_pane()->visible_flag(), c.browser > 0);
        EXPECT_EQ(rig.bar().position().x, c.bar_x);
        EXPECT_EQ(rig.bar().size().width, MpvWindow::kBarWidth);
        EXPECT_EQ(rig.window().synth_pane()->position().x, c.synth_x);
        EXPECT_EQ(rig.window().synth_pane()->position().y, 0);
        EXPECT_EQ(rig.window().synth_pane()->absolute_position().y, 29);
        // The panel at the synth pane's left edge, whole.
        EXPECT_EQ(rig.vst().player()->position().x, 0);
        EXPECT_GE(rig.window().synth_pane()->size().width, MpvWindowVst::kPanelWidth);
        EXPECT_EQ(rig.toolbar().size().width, c.width);
        EXPECT_EQ(rig.toolbar().size().height, 29);
    }
}

TEST(Window, CollapsingTheBrowserKeepsItsWidthNegatedAndShowBrowserRestoresIt) {
    Settings settings;
    WindowRig rig;
    KelCommandStatus status;
    ASSERT_TRUE(rig.window().query_command_status(MpvWindow::kShowHideBrowser, status));
    EXPECT_EQ(status.text, "Hide Browser");
    // Dragged to within 31 pixels of the left: collapsed, the window shrinks with it.
    rig.drag(-220);
    EXPECT_FALSE(rig.window().browser_shown());
    EXPECT_EQ(MpvRegistry::getVSplitter(), -240);
    EXPECT_EQ(settings.flushed("VSplitter"), "-240");
    EXPECT_EQ(rig.width(), MpvWindow::kBarWidth + (837 - 243));
    EXPECT_EQ(rig.window().synth_pane()->position().x, MpvWindow::kBarWidth);
    ASSERT_TRUE(rig.window().query_command_status(MpvWindow::kShowHideBrowser, status));
    EXPECT_EQ(status.text, "Show Browser");
    status = {};
    ASSERT_TRUE(rig.window().query_command_status(MpvWindow::kLocateInBrowser, status));
    EXPECT_FALSE(status.enabled);
    // Showing it again: the width it had, in a window of the same size.
    const int32_t width = rig.width();
    EXPECT_TRUE(rig.window().do_command(MpvWindow::kShowHideBrowser));
    EXPECT_TRUE(rig.window().browser_shown());
    EXPECT_EQ(rig.window().browser_width(), 240);
    EXPECT_EQ(rig.width(), width);
    EXPECT_EQ(MpvRegistry::getVSplitter(), 240);
    EXPECT_EQ(settings.flushed("VSplitter"), "240");
    // Hidden by the command: kept negated, the size again unchanged.
    EXPECT_TRUE(rig.window().do_command(MpvWindow::kShowHideBrowser));
    EXPECT_FALSE(rig.window().browser_shown());
    EXPECT_EQ(rig.width(), width);
    EXPECT_EQ(settings.flushed("VSplitter"), "-240");
    // A drag that starts and ends collapsed keeps the width from before.
    rig.drag(10);
    EXPECT_FALSE(rig.window().browser_shown());
    EXPECT_EQ(MpvRegistry::getVSplitter(), -240);
}

TEST(Window, ADragGrowsTheWindowAndTheHostIsAskedOnItsOwnThreadKeepingItsSizeWhenItRefuses) {
    Settings settings;
    WindowRig rig;
    EditorHostLog::get().size_answer = 1;
    // The log is the process's: an effect made at a freed one's address shares its lines.
    const std::size_t before = rig.size_calls().size();
    rig.drag(100);
    EXPECT_EQ(rig.window().browser_width(), 340);
    EXPECT_EQ(rig.width(), 937);
    EXPECT_EQ(rig.display.rect_of(rig.host.window_id()).width(), 937);
    // Nothing goes to the host before its next editor call.
    EXPECT_EQ(rig.size_calls().size(), before);
    EXPECT_EQ(MpvRegistry::getVSplitter(), 340);
    EXPECT_EQ(settings.flushed("VSplitter"), "340");
    // The host reads the new size, and that call of its own takes the request along.
    EXPECT_EQ(rig.rect_width(), 937);
    rig.idle();
    auto calls = rig.size_calls();
    ASSERT_EQ(calls.size(), before + 1); // the moves of one drag: the last size only
    EXPECT_EQ(calls.back().index, 937);
    EXPECT_EQ(calls.back().value, 462);
    EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
    // Never narrower than the browser, the bar and the panel: back to 240 is 837 again.
    rig.drag(-100);
    EXPECT_EQ(rig.width(), 837);
    rig.idle();
    // A host that keeps its frame: the window takes the size it had back.
    EditorHostLog::get().size_answer = 0;
    rig.drag(60);
    EXPECT_EQ(rig.width(), 897);
    rig.idle();
    calls = rig.size_calls();
    ASSERT_EQ(calls.size(), before + 3);
    EXPECT_EQ(calls.back().index, 897);
    EXPECT_EQ(rig.rect_width(), 837);
    rig.window().run_ticks();
    EXPECT_EQ(rig.width(), 837);
    EXPECT_EQ(rig.display.rect_of(rig.host.window_id()).width(), 837);
    // The bar gave way so the panel is whole, and that width is what is kept.
    EXPECT_GE(rig.window().synth_pane()->size().width, MpvWindowVst::kPanelWidth);
    EXPECT_EQ(MpvRegistry::getVSplitter(), rig.window().browser_width());
    rig.idle();
    EXPECT_EQ(rig.size_calls().size(), before + 3); // nothing asked for a size given back
    EditorHostLog::get().size_answer = 1;
    // Closed, the next window opens at the stored width.
    rig.gui.unlock();
    rig.host.call(vst2::kEffEditClose);
    EXPECT_EQ(rig.rect_width(), 837);
}

TEST(Window, TheTickRunsAtTheStoredResponsiveness) {
    Settings settings;
    // Stored values outside 1 to 10 (written raw, as an edited file could hold them).
    const int periods[] = {50, 500, 333, 250, 200, 125, 91, 67, 50, 40, 33, 50};
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    for (int stored = 0; stored <= 11; ++stored) {
        settings.registry->writeInt(kKelSettingsUser, "Responsiveness", stored);
        KelHeadlessDisplay display;
        MpvWindowVst window(std::make_unique<kel_gui::KelHeadlessWindowSystem>(display, 1));
        EXPECT_EQ(window.window().period(), periods[stored]) << stored;
    }
}

TEST(Toolbar, TheCpuFieldShowsTenthsOfAPercentAndOverFromAHundred) {
    const struct {
        float load;
        const char* text;
    } cases[] = {{0.0f, "0.0"},          {12.34f, "12.3"},
                 {99.96f, "100.0"},      {100.0f, "Over"},
                 {250.0f, "Over"},       {-3.0f, "0.0"},
                 {std::nanf(""), "0.0"}, {std::numeric_limits<float>::infinity(), "Over"}};
    for (const auto& c : cases)
        EXPECT_EQ(prepatched_cpu_text(c.load), c.text) << c.load;
}

TEST(Toolbar, PreviousAndNextStayInsideTheBankAndTheProgramMenuMarksTheCurrent) {
    Settings settings;
    WindowRig rig;
    Mpv& app = *rig.host.fx().application();
    PrepatchedPluginToolbar& bar = rig.toolbar();
    ASSERT_EQ(app.current_program(), 0);
    EXPECT_FALSE(bar.previous_program());
    EXPECT_EQ(app.current_program(), 0);
    // The buttons: the step is taken when the button is let go.
    auto* next = dynamic_cast<kel_gui::KelBmpButton*>(bar.hit_test({PrepatchedToolbar::kNextX + 5, 14}));
    ASSERT_NE(next, nullptr);
    next->left_down({5, 5}, 0);
    EXPECT_EQ(app.current_program(), 0);
    next->left_up({5, 5}, 0);
    EXPECT_EQ(app.current_program(), 1);
    KelCommandStatus status;
    ASSERT_TRUE(bar.query_command_status(PrepatchedToolbar::kFirstProgramCommand + 1, status));
    EXPECT_TRUE(status.enabled && status.radio && status.checked);
    status = {};
    ASSERT_TRUE(bar.query_command_status(PrepatchedToolbar::kFirstProgramCommand, status));
    EXPECT_FALSE(status.checked);
    EXPECT_TRUE(bar.do_command(PrepatchedToolbar::kFirstProgramCommand + 127));
    EXPECT_EQ(app.current_program(), 127);
    EXPECT_FALSE(bar.next_program());
    EXPECT_EQ(app.current_program(), 127);
    EXPECT_TRUE(bar.previous_program());
    EXPECT_EQ(app.current_program(), 126);
}

TEST(Toolbar, TheDocumentsNamesAndMarksFromAnotherThreadShowAtTheNextTick) {
    Settings settings;
    WindowRig rig;
    Mpv& app = *rig.host.fx().application();
    auto& document = *dynamic_cast<PrepatchedDocument*>(app.document());
    PrepatchedPluginToolbar& bar = rig.toolbar();
    const std::string clean = bar.preset_text();
    EXPECT_EQ(clean, document.preset_name());
    EXPECT_EQ(bar.midi_links_text(), document.midi_links_name());
    // A host's thread changes the document, as a host call would.
    std::thread host_thread([&] {
        app.run_document_operation([&] {
            document.set_preset_dirty(true);
            document.set_midi_links_name("Stage Links");
            document.set_midi_links_dirty(true);
        });
    });
    host_thread.join();
    EXPECT_EQ(bar.preset_text(), clean); // no widget moved on that thread
    rig.window().run_ticks();
    EXPECT_EQ(bar.preset_text(), clean + " *");
    EXPECT_EQ(bar.midi_links_text(), "Stage Links *");
    // The document's commands answer through the window: Save is enabled while dirty.
    KelCommandStatus status;
    ASSERT_TRUE(rig.window().query_command_status(PrepatchedToolbar::kSavePreset, status));
    EXPECT_TRUE(status.enabled);
    // The load arrives on the tick.
    EXPECT_EQ(bar.cpu_text(), prepatched_cpu_text(app.cpu_load()));
}

TEST(Toolbar, TheValueFieldShowsWhatThePanelsGestureSet) {
    Settings settings;
    WindowRig rig;
    PrepatchedPluginToolbar& bar = rig.toolbar();
    EXPECT_EQ(bar.value_text(), "0");
    EXPECT_EQ(bar.cpu_text(), "0");
    kel_gui::KelControl* knob = rig.vst().player()->control_named("reverb time");
    ASSERT_NE(knob, nullptr);
    const int32_t before = knob->value();
    kel_gui::KelPoint p{knob->size().width / 2, knob->size().height - 4};
    knob->left_down(p, 0);
    p.y -= 20;
    knob->mouse_move(p, 0);
    knob->left_up(p, 0);
    ASSERT_NE(knob->value(), before);
    EXPECT_EQ(bar.value_text(), std::to_string(knob->value()));
}

} // namespace
} // namespace mellora::test
