// The editor as a host drives it, on the headless window system: its rectangle, the
// window it makes in the host's frame, the host's keys, and every order of calls a host
// gets wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "engine/report.h"
#include "framework/ui_pump.h"
#include "plugin/vst_keys.h"
#include "tests/plugin/editor_host.h"
#include "tests/plugin/editor_picture.h"
#include "tests/plugin/played_key.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;

std::string g_reports;
void capture_report(const char* line) {
    g_reports += line;
}

TEST(Editor, GetRectAnswersTheWholeEditorAtOneAddressBeforeAndAfterOpen) {
    KelHeadlessDisplay display;
    EditorHost host(display);
    EXPECT_TRUE(host.effect()->flags & vst2::kEffectFlagHasEditor);
    vst2::EditorRect* before = host.rect();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->top, 0);
    EXPECT_EQ(before->left, 0);
    EXPECT_EQ(before->bottom, 462);
    EXPECT_EQ(before->right, 837);
    ASSERT_EQ(host.open(display.add_foreign_window()), 1);
    EXPECT_EQ(host.rect(), before);
    host.call(vst2::kEffEditClose);
    EXPECT_EQ(host.rect(), before);
    EXPECT_EQ(before->right, 837);
    EXPECT_EQ(host.call(vst2::kEffEditGetRect, 0, 0, nullptr), 0); // no place to put it
}

TEST(Editor, OpenMakesAShownChildOfTheFrameShowingTheToolbarBrowserPaneTopStripAndPanelAAtEitherScale) {
    for (const int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        KelHeadlessDisplay display;
        EditorHost host(display, false, scale);
        const kel_gui::KelNativeId frame = display.add_foreign_window();
        ASSERT_EQ(host.open(frame), 1);
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        const kel_gui::KelNativeId window = host.window_id();
        EXPECT_EQ(display.parent_of(window), frame);
        EXPECT_TRUE(display.shown(window));
        // What the host was told is what the window is.
        EXPECT_EQ(host.rect()->right, 837 * scale);
        EXPECT_EQ(host.rect()->bottom, 462 * scale);
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> pixels = display.presented(window, &w, &h);
        EXPECT_EQ(w, 837 * scale);
        EXPECT_EQ(h, 462 * scale);
        const MelloraProcessArt* art = host.fx().editor().window()->art();
        ASSERT_NE(art, nullptr);
        EXPECT_EQ(art->scale, scale);
        std::string first;
        EXPECT_EQ(differing_pixels(pixels, expected_editor_picture(art, scale, &pixels), w, &first), 0)
            << first;
        // The art is there, not the plain background: the panel's corner and the band.
        EXPECT_NE(pixels[static_cast<std::size_t>(40 * scale * w + 300 * scale)], MpvWindowVst::kBackground);
        EXPECT_NE(pixels[static_cast<std::size_t>(200 * scale * w + 600 * scale)], MpvWindowVst::kBackground);
        // The toolbar: the band beyond its last item, and the program button's picture.
        const auto at = [&](int32_t x, int32_t y) {
            return pixels[static_cast<std::size_t>(y * scale * w + x * scale)];
        };
        const auto sprite_at = [&](int32_t row, int32_t x, int32_t y) {
            const kel_gui::KelRect r = art->sprites.sprite(row).frame_rect(0);
            return over_opaque(art->controls.pixel(r.left + x * scale, r.top + y * scale),
                               MpvWindowVst::kBackground);
        };
        EXPECT_EQ(at(800, 14), sprite_at(PrepatchedToolbar::kBandRow, 0, 14));
        EXPECT_EQ(at(PrepatchedToolbar::kProgramButtonX + 14, PrepatchedToolbar::kItemTop + 11),
                  sprite_at(PrepatchedToolbar::kProgramButtonRow, 14, 11));
        EXPECT_EQ(pixels[static_cast<std::size_t>(200 * scale * w + 100 * scale)],
                  MpvWindowVst::kBrowserBackground);
        // Cursor 11 is the program's own picture, 32 logical pixels square.
        const kel_gui::KelCursorImage cursor = display.cursor_image(kel_gui::kCursorJack);
        EXPECT_EQ(cursor.width, 32 * scale);
        EXPECT_EQ(cursor.height, 32 * scale);
    }
}

// Restores the embedded art when a test that swapped its source ends.
struct ArtSourceSwap {
    explicit ArtSourceSwap(MelloraArtSource source) { mellora_process_art_restart(source); }
    ~ArtSourceSwap() { mellora_process_art_restart(nullptr); }
};

bool damaged_art(int, kel_gui::KelSurface&, kel_gui::KelSurface&) {
    return false;
}
bool art_too_small(int, kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds) {
    return controls.create(10, 10) && backgrounds.create(10, 10);
}
bool art_out_of_memory(int, kel_gui::KelSurface&, kel_gui::KelSurface&) {
    throw std::bad_alloc();
}

TEST(Editor, ArtThatCannotBeMadeIsReportedOnceAndEveryEditorOpensPlain) {
    const struct {
        const char* name;
        MelloraArtSource source;
        const char* report;
    } cases[] = {
        {"damaged", &damaged_art, "Object initialization error.\n"},
        {"too small for the table", &art_too_small, "Object initialization error.\n"},
        {"out of memory", &art_out_of_memory, "Memory allocation error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArtSourceSwap swap(c.source);
        KelHeadlessDisplay display;
        EditorHost a(display), b(display);
        g_reports.clear();
        kel_set_log_sink(&capture_report);
        ASSERT_EQ(a.open(display.add_foreign_window()), 1);
        a.call(vst2::kEffEditClose);
        ASSERT_EQ(a.open(display.add_foreign_window()), 1);
        ASSERT_EQ(b.open(display.add_foreign_window()), 1);
        kel_set_log_sink(nullptr);
        std::size_t reports = 0;
        for (std::size_t at = g_reports.find(c.report); at != std::string::npos;
             at = g_reports.find(c.report, at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << g_reports;
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            EXPECT_EQ(a.fx().editor().window()->art(), nullptr);
            int32_t w = 0;
            const std::vector<uint32_t> pixels = display.presented(b.window_id(), &w);
            EXPECT_EQ(differing_pixels(pixels, expected_editor_picture(nullptr, 1), w), 0);
        }
        a.call(vst2::kEffEditClose);
        b.call(vst2::kEffEditClose);
    }
}

TEST(Editor, EditorsOfAProcessShareOneSetMadeByTheFirst) {
    ArtSourceSwap swap(nullptr); // none made yet
    KelHeadlessDisplay display;
    EditorHost a(display), b(display);
    const int made = mellora_process_art_made();
    ASSERT_EQ(a.open(display.add_foreign_window()), 1);
    ASSERT_EQ(b.open(display.add_foreign_window()), 1);
    a.call(vst2::kEffEditClose);
    ASSERT_EQ(a.open(display.add_foreign_window()), 1);
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_EQ(mellora_process_art_made(), made + 1);
    EXPECT_NE(a.fx().editor().window()->art(), nullptr);
    EXPECT_EQ(a.fx().editor().window()->art(), b.fx().editor().window()->art());
}

TEST(Editor, HostsThatPairTheirCallsBadlyMeetNoHarm) {
    KelHeadlessDisplay display;
    EditorHost host(display);
    const kel_gui::KelNativeId frame = display.add_foreign_window();
    // Close and idle with nothing open.
    EXPECT_EQ(host.call(vst2::kEffEditClose), 1);
    EXPECT_EQ(host.call(vst2::kEffEditIdle), 0);
    // A second open without a close: the first window goes.
    ASSERT_EQ(host.open(frame), 1);
    const kel_gui::KelNativeId first = host.window_id();
    ASSERT_EQ(host.open(frame), 1);
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        EXPECT_NE(host.window_id(), first);
        EXPECT_EQ(display.live_windows(), 1);
        EXPECT_EQ(display.connections(), 1);
    }
    host.call(vst2::kEffEditClose);
    host.call(vst2::kEffEditClose);
    EXPECT_EQ(host.call(vst2::kEffEditIdle), 0);
    // Twenty cycles leave nothing behind.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(host.open(frame), 1);
        host.call(vst2::kEffEditIdle);
        host.call(vst2::kEffEditClose);
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_EQ(display.live_windows(), 0);
    EXPECT_EQ(display.connections(), 0);
    EXPECT_EQ(kel_ui_pump_source_count(), 0);
    EXPECT_EQ(display.dead_window_calls(), 0);
}

TEST(Editor, AFrameThatDoesNotExistIsRefusedWithTheReport) {
    KelHeadlessDisplay display;
    EditorHost host(display);
    for (kel_gui::KelNativeId frame : {kel_gui::KelNativeId{0x5eed}, kel_gui::KelNativeId{0}}) {
        g_reports.clear();
        kel_set_log_sink(&capture_report);
        EXPECT_EQ(host.open(frame), 0) << frame;
        kel_set_log_sink(nullptr);
        EXPECT_NE(g_reports.find("Object initialization error."), std::string::npos) << g_reports;
        EXPECT_FALSE(host.fx().editor().is_open());
    }
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_EQ(display.connections(), 0);
}

TEST(Editor, AFrameDestroyedOrAServerGoneWhileOpenEndsTheWindowWithoutCallsOnIt) {
    struct Case {
        const char* what;
        void (*end)(KelHeadlessDisplay&, kel_gui::KelNativeId frame);
    };
    const Case cases[] = {
        {"frame destroyed",
         [](KelHeadlessDisplay& d, kel_gui::KelNativeId f) { d.destroy_foreign_window(f); }},
        {"server gone", [](KelHeadlessDisplay& d, kel_gui::KelNativeId) { d.disconnect(); }},
    };
    for (const Case& c : cases) {
        KelHeadlessDisplay display;
        EditorHost host(display, true);
        const kel_gui::KelNativeId frame = display.add_foreign_window();
        ASSERT_EQ(host.open(frame), 1) << c.what;
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            c.end(display, frame);
        }
        for (int i = 0; i < 3; ++i) {
            host.call(vst2::kEffEditIdle);
            host.call(vst2::kEffEditKeyDown, 'a', 0, nullptr, 0);
        }
        // The audio plays on.
        EXPECT_GT(peak_of_a_struck_key(host.effect(), 60), 1e-3f) << c.what;
        host.call(vst2::kEffEditClose);
        host.call(vst2::kEffEditClose);
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            EXPECT_EQ(display.dead_window_calls(), 0) << c.what;
            EXPECT_EQ(display.connections(), 0) << c.what;
        }
        // The next open makes a fresh connection (to a display that is there again).
        KelHeadlessDisplay again;
        host.use_display(again);
        EXPECT_EQ(host.open(again.add_foreign_window()), 1) << c.what;
    }
}

TEST(Editor, TwoInstancesKeepTheirOwnWindowsAndOneIdlePumpsBoth) {
    KelHeadlessDisplay display;
    EditorHost a(display), b(display);
    ASSERT_EQ(a.open(display.add_foreign_window()), 1);
    ASSERT_EQ(b.open(display.add_foreign_window()), 1);
    kel_gui::KelEvent expose;
    expose.type = kel_gui::KelEventType::Expose;
    expose.area = {0, 0, 10, 10};
    int presents = 0;
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        EXPECT_EQ(display.connections(), 2);
        EXPECT_NE(a.window_id(), b.window_id());
        for (kel_gui::KelNativeId w : {a.window_id(), b.window_id()}) {
            expose.window = w;
            display.inject(expose);
        }
        presents = display.present_count();
    }
    // An idle finds the GUI lock busy now and then (the interface thread's tick holds it):
    // it then does nothing, and the next one pumps. The first pump presents both windows.
    const auto presented = [&] {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        return display.present_count();
    };
    for (int i = 0; i < 1000 && presented() == presents; ++i) {
        a.call(vst2::kEffEditIdle);
        if (presented() == presents) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(presented(), presents + 2);
    a.call(vst2::kEffEditClose);
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_TRUE(b.fx().editor().window()->alive());
    EXPECT_EQ(display.live_windows(), 1);
}

TEST(EditorKeys, TheHostsKeysInTheWindowsCodes) {
    struct Case {
        int32_t character;
        int32_t virtual_key;
        int32_t modifiers;
        uint32_t code;
        uint32_t window_modifiers;
    };
    const Case cases[] = {
        {'a', 0, vst2::kModifierControl, 'a', 1},
        {0, vst2::kKeyDown, 0, 0x280000, 0},
        {'A', 0, vst2::kModifierShift, 'A', 2},
        {'7', 0, vst2::kModifierShift | vst2::kModifierControl | vst2::kModifierAlternate, '7', 0x23},
        {0, vst2::kKeyTab, 0, 0x400000, 0},
        {0, vst2::kKeyClear, 0, 0x440000, 0},
        {0, vst2::kKeyReturn, 0, 0x380000, 0},
        {0, vst2::kKeyEnter, 0, 0x380000, 0},
        {0, vst2::kKeyEscape, 0, 0x3D0000, 0},
        {0, vst2::kKeyHelp, 0, 0x460000, 0},
        {0, vst2::kKeyEquals, 0, 0x430000, 0},
        {0, vst2::kKeyAlt, vst2::kModifierAlternate, 0x120000, 0x20},
        {' ', 0, 0, 0x3C0000, 0},
        {'\'', 0, 0, 0x370000, 0},
        {'[', 0, 0, 0x330000, 0},
        {'`', 0, 0, 0x320000, 0},
        {'!', 0, 0, 0, 0},
        {0, vst2::kKeyF1, 0, 0x700000, 0}, // the manual's key
        {0, vst2::kKeyF2, 0, 0x510000, 0}, // the browser's rename
        {0, 42, 0, 0, 0},                  // F3: nothing of ours
    };
    for (const Case& c : cases) {
        const VstWindowKey k = vst_key_to_window_key(c.character, c.virtual_key, c.modifiers);
        EXPECT_EQ(k.code, c.code) << c.character << " " << c.virtual_key;
        EXPECT_EQ(k.modifiers, c.window_modifiers) << c.character << " " << c.virtual_key;
    }
}

TEST(EditorKeys, ASecondDownOfOneCharacterGoesBackToTheHostAndAThirdReachesTheWindow) {
    VstKeyRepeat repeat;
    EXPECT_TRUE(repeat.down('x'));
    EXPECT_FALSE(repeat.down('x'));
    EXPECT_TRUE(repeat.down('x'));
    repeat.up();
    EXPECT_TRUE(repeat.down('x'));
    EXPECT_TRUE(repeat.down('y'));
    EXPECT_TRUE(repeat.down(0)); // keys without a character never count as repeats
    EXPECT_TRUE(repeat.down(0));
}

TEST(EditorKeys, WithoutAWindowKeysGoBackToTheHost) {
    KelHeadlessDisplay display;
    EditorHost host(display);
    EXPECT_EQ(host.call(vst2::kEffEditKeyDown, 'a', 0, nullptr, 0), 0);
    EXPECT_EQ(host.call(vst2::kEffEditKeyUp, 'a', 0, nullptr, 0), 0);
}

} // namespace
} // namespace mellora::test
