// The plug-in window beside a host's other threads: the document's marks change on a
// host's thread while the window ticks on the interface side, and the bar's drag asks for
// sizes while the host answers them; nothing of the window is touched off the interface
// thread (ThreadSanitizer watches).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "framework/ui_pump.h"
#include "gui/kel_panes.h"
#include "mpv/mpv.h"
#include "prepatched_common/prepatched_document.h"
#include "tests/plugin/editor_host.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;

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

} // namespace
} // namespace mellora::test
