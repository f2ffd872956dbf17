// The plug-in window beside a host's other threads: the document's marks change on a
// host's thread while the window ticks on the interface side, and the bar's drag asks for
// sizes while the host answers them; nothing of the window is touched off the interface
// thread (ThreadSanitizer watches).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "framework/critical_section.h"
#include "framework/ui_pump.h"
#include "gui/kel_panes.h"
#include "mpv/mpv.h"
#include "mpv/ui/mpv_browser.h"
#include "prepatched_common/prepatched_document.h"
#include "tests/plugin/editor_host.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;

// A host's call on another thread that holds the instrument (a state loading, say) from
// construction until end().
class HostsCall {
  public:
    explicit HostsCall(Mpv& app)
        : thread_([this, &app] {
              std::lock_guard<KelControlMutex> hold(app.control_lock());
              held_ = true;
              while (!release_)
                  std::this_thread::yield();
          }) {
        while (!held_)
            std::this_thread::yield();
    }
    ~HostsCall() { end(); }
    void end() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

TEST(WindowThreads, MarksFromAHostsThreadAndSizesAnsweredThereMeetTheTicksWithoutARace) {
    KelHeadlessDisplay display;
    EditorHost host(display, true);
    ASSERT_EQ(host.open(display.add_foreign_window()), 1);
    Mpv& app = *host.fx().application();
    auto& document = *dynamic_cast<PrepatchedDocument*>(app.document());
    std::atomic<bool> done{false};
    // A host's thread: dirty marks through document operations, and editor calls that
    // carry the window's size requests out and answer them.
    std::thread other([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            app.run_document_operation([&] { document.set_preset_dirty(i % 2 == 0); });
            host.rect();
            host.call(vst2::kEffEditIdle);
        }
    });
    for (int i = 0; i < 100; ++i) {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        MpvWindowVst* window = host.fx().editor().window();
        ASSERT_NE(window, nullptr);
        kel_gui::KelSplitter& bar = *window->window().splitter();
        const int32_t dx = i % 2 == 0 ? 20 : -20;
        bar.left_down({3, 50}, 0);
        bar.mouse_move({3 + dx, 50}, 0);
        bar.left_up({3 + dx, 50}, 0);
        window->window().run_ticks();
    }
    done = true;
    other.join();
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    host.fx().editor().window()->window().run_ticks();
    const bool dirty = document.is_preset_dirty();
    const std::string text = host.fx().editor().window()->toolbar()->preset_text();
    EXPECT_EQ(text.size() >= 2 && text.substr(text.size() - 2) == " *", dirty) << text;
}

// The window shares the instrument's library with the host's calls, so its pumps hold the
// instrument's lock; while a host's call holds it (a state loading, say) the window's pump
// skips, never waits: were it to wait here, the holder would never be let go.
TEST(WindowThreads, TheWindowsPumpSkipsWhileAHostsCallHoldsTheInstrumentAndCatchesUpAfter) {
    KelHeadlessDisplay display;
    EditorHost host(display, true);
    ASSERT_EQ(host.open(display.add_foreign_window()), 1);
    Mpv& app = *host.fx().application();
    kel_gui::KelEvent click;
    MpvBrowserItem* imports = nullptr;
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        MpvBrowser& browser = *host.fx().editor().window()->browser();
        for (const auto& item : browser.tree().top_items())
            if (item->text() == "Imports") imports = static_cast<MpvBrowserItem*>(item.get());
        ASSERT_NE(imports, nullptr);
        const kel_gui::KelRect label = browser.tree().label_rect(imports);
        const kel_gui::KelPoint at = browser.tree().absolute_position();
        click.window = host.window_id();
        click.point = {at.x + label.left + 4, at.y + (label.top + label.bottom) / 2};
        click.button = kel_gui::KelButton::Left;
    }
    HostsCall call(app);
    for (auto type : {kel_gui::KelEventType::ButtonDown, kel_gui::KelEventType::ButtonUp}) {
        click.type = type;
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        display.inject(click);
    }
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        host.fx().editor().window()->gui().pump(); // returns: the click waits
        EXPECT_FALSE(imports->is_selected());
    }
    call.end();
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    host.fx().editor().window()->gui().pump();
    EXPECT_TRUE(imports->is_selected());
}

// The instrument's interface tick runs under the GUI lock, on the host's idle or on our
// own timer thread. While a host's call holds the instrument (a state loading, say), the
// tick passes over what needs the instrument and never waits for it: a thread that
// waits for the GUI lock meanwhile (the host's own idle, a test's click) would otherwise
// be held behind the host's call, and if that call wanted the GUI in turn, for good.
TEST(WindowThreads, AnInterfaceTickNeverWaitsWhileAHostsCallHoldsTheInstrument) {
    KelHeadlessDisplay display;
    EditorHost host(display, true);
    Mpv& app = *host.fx().application();
    HostsCall call(app);
    auto tick = std::async(std::launch::async, [&] {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        host.fx().application()->interface_tick();
    });
    const bool returned = tick.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    call.end();
    tick.wait();
    EXPECT_TRUE(returned) << "the tick waited for the instrument";
}

} // namespace
} // namespace mellora::test
