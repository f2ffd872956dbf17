// Who pumps the editor, and on which thread the host hears from it: the interface thread
// keeps a window alive that the host never idles, the window's calls to the host wait for
// the host's own editor call, and the GUI lock comes before the control lock whatever
// the host does on its other threads (ThreadSanitizer watches the order).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "framework/ui_pump.h"
#include "framework/ui_timer_loop.h"
#include "instrument/ui/mellora_process_art.h"
#include "tests/plugin/editor_host.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;

TEST(EditorPump, TheInterfaceThreadPaintsAWindowTheHostNeverIdles) {
    KelHeadlessDisplay display;
    EditorHost host(display);
    KelUiThreadUse interface_thread;
    ASSERT_EQ(host.open(display.add_foreign_window()), 1);
    int presents = 0;
    const uint64_t fallbacks = kel_ui_fallback_pumps();
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        presents = display.present_count();
        kel_gui::KelEvent expose;
        expose.type = kel_gui::KelEventType::Expose;
        expose.window = host.window_id();
        expose.area = {0, 0, 100, 100};
        display.inject(expose);
    }
    bool painted = false;
    for (int i = 0; i < 500 && !painted; ++i) { // at most five seconds: a loose bound on a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        painted = display.present_count() > presents;
    }
    EXPECT_TRUE(painted);
    EXPECT_GT(kel_ui_fallback_pumps(), fallbacks);
    host.call(vst2::kEffEditClose);
}

TEST(EditorPump, TheWindowsCallsReachTheHostInOrderOnTheThreadOfItsNextEditorCall) {
    KelHeadlessDisplay display;
    EditorHost host(display);
    ASSERT_EQ(host.open(display.add_foreign_window()), 1);
    // The interface thread (played by another thread) speaks to the host.
    std::thread([&] {
        host.fx().begin_edit(3);
        host.fx().automate(3, 0.25f);
        host.fx().end_edit(3);
        host.fx().update_display();
        host.fx().update_display(); // one update a round is enough
        EXPECT_FALSE(host.fx().size_window(837, 462));
    }).join();
    EXPECT_TRUE(host.fx().effect() && EditorHostLog::get().of(host.effect()).empty());
    EXPECT_EQ(host.fx().queued_host_calls(), 5u);
    // The host idles from a thread of its own: the calls come out there.
    std::thread::id idle_thread;
    std::thread([&] {
        idle_thread = std::this_thread::get_id();
        host.call(vst2::kEffEditIdle);
    }).join();
    const std::vector<LoggedHostCall> calls = EditorHostLog::get().of(host.effect());
    const int32_t expected[] = {vst2::kHostBeginEdit, vst2::kHostAutomate, vst2::kHostEndEdit,
                                vst2::kHostUpdateDisplay, vst2::kHostSizeWindow};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].opcode, expected[i]) << i;
        EXPECT_EQ(calls[i].thread, idle_thread) << i;
    }
    EXPECT_EQ(calls[1].opt, 0.25f);
    EXPECT_EQ(calls[4].index, 837);
    EXPECT_EQ(calls[4].value, 462);
    // Closed, the editor queues nothing: a call goes at once.
    host.call(vst2::kEffEditClose);
    host.fx().update_display();
    EXPECT_EQ(EditorHostLog::get().of(host.effect()).size(), calls.size() + 1);
}

TEST(EditorPump, IdleOnAnyThreadAndTheHostsOtherThreadsNeverDeadlock) {
    KelHeadlessDisplay display;
    EditorHost host(display, true);
    KelUiThreadUse interface_thread;
    ASSERT_EQ(host.open(display.add_foreign_window()), 1);
    std::atomic<bool> stop{false};
    std::thread idler([&] { // not the thread that opened
        while (!stop) {
            host.call(vst2::kEffEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread state([&] { // a host saving and loading its project meanwhile
        while (!stop) {
            void* data = nullptr;
            const intptr_t size = host.call(vst2::kEffGetChunk, 0, 0, &data);
            if (size > 0) {
                const std::string copy(static_cast<const char*>(data), static_cast<std::size_t>(size));
                host.call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(copy.size()),
                          const_cast<char*>(copy.data()));
            }
            host.call(vst2::kEffSetProgram, 0, 1);
            host.call(vst2::kEffSetProgram, 0, 0);
        }
    });
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        host.call(vst2::kEffEditKeyDown, 'q', 0, nullptr, 0);
        host.call(vst2::kEffEditKeyUp, 'q', 0, nullptr, 0);
    }
    ASSERT_EQ(host.open(display.add_foreign_window()), 1); // a second open while idles run
    stop = true;
    idler.join();
    state.join();
    host.call(vst2::kEffEditClose);
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_EQ(display.live_windows(), 0);
    EXPECT_EQ(display.dead_window_calls(), 0);
}

// An art source that keeps the first editor's open making the set until the test lets go.
std::atomic<bool> g_making{false};
std::atomic<bool> g_let_go{false};
bool held_art(int scale, kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds) {
    g_making = true;
    for (int i = 0; i < 500 && !g_let_go; ++i) // five seconds at most: a loaded machine's bound
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return mellora_art_surfaces(scale, controls, backgrounds);
}

TEST(EditorArt, TwoEditorsOpeningAtOnceShareOneSetAndACloseWhileItIsMadeWaitsForIt) {
    mellora_process_art_restart(&held_art);
    const int made = mellora_process_art_made();
    KelHeadlessDisplay display;
    EditorHost a(display), b(display);
    kel_gui::KelNativeId fa = 0, fb = 0;
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        fa = display.add_foreign_window();
        fb = display.add_foreign_window();
    }
    std::atomic<intptr_t> opened_a{-1}, opened_b{-1};
    std::thread first([&] { opened_a = a.open(fa); });
    while (!g_making)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The second editor opens and the first one is closed, both while its set is made.
    std::thread second([&] { opened_b = b.open(fb); });
    std::thread closer([&] { a.call(vst2::kEffEditClose); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_let_go = true;
    first.join();
    second.join();
    closer.join();
    EXPECT_EQ(opened_a, 1);
    EXPECT_EQ(opened_b, 1);
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        EXPECT_EQ(mellora_process_art_made(), made + 1);
        EXPECT_FALSE(a.fx().editor().is_open());
        ASSERT_TRUE(b.fx().editor().is_open());
        EXPECT_NE(b.fx().editor().window()->art(), nullptr);
        EXPECT_EQ(display.live_windows(), 1);
    }
    b.call(vst2::kEffEditClose);
    mellora_process_art_restart(nullptr);
}

} // namespace
} // namespace mellora::test
