// The pumped root window on the headless window system: what it presents, which events
// it takes, and that it makes no call on a window that has gone.
#include <gtest/gtest.h>

#include <mutex>

#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_root_window.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace kel_gui;

// The one colour RecordingContent paints, compared against every presented pixel.
constexpr KelColour kFace = 0xFFD4D0C8;

// Counts what reaches the content, and paints in one colour.
class RecordingContent : public KelRootContent {
  public:
    // Fills only the clip and keeps it, so a test can see the area of the latest paint.
    void paint(KelPicture& picture, const KelRect& clip) override {
        picture.fill(clip, kFace);
        ++paints;
        last_clip = clip;
    }
    // Every event that reaches the content is kept in order, so a test can count them and read
    // each one's window.
    void handle(const KelEvent& e) override { events.push_back(e); }
    int paints = 0;
    KelRect last_clip;
    std::vector<KelEvent> events;
};

// The display and content are declared before root, so both outlive the root window that draws
// into one and reports to the other; root is handed ownership of its window system.
struct Root {
    KelHeadlessDisplay display;
    KelHeadlessDisplay* ws = &display;
    RecordingContent content;
    std::unique_ptr<KelRootWindow> root;
    KelNativeId host = 0;

    explicit Root(int32_t scale = 1, KelSize size = {40, 30}) {
        // The host frame exists before the root window is built, so tests can open under it.
        host = display.add_foreign_window();
        root = std::make_unique<KelRootWindow>(std::make_unique<KelHeadlessWindowSystem>(display, scale),
                                               size, content);
    }
};

TEST(RootWindow, OpensAsAChildOfTheHostFrameAndPresentsItsWholePictureInBothScales) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    for (int32_t scale : {1, 2}) {
        Root r(scale);
        ASSERT_TRUE(r.root->open(r.host));
        EXPECT_EQ(r.ws->parent_of(r.root->native_id()), r.host);
        EXPECT_TRUE(r.ws->shown(r.root->native_id()));
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> pixels = r.ws->presented(r.root->native_id(), &w, &h);
        EXPECT_EQ(w, 40 * scale);
        EXPECT_EQ(h, 30 * scale);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w * h));
        for (uint32_t p : pixels)
            ASSERT_EQ(p, kFace) << "scale " << scale;
        EXPECT_GE(r.ws->flushes(), 1);
    }
}

TEST(RootWindow, RefusesAParentThatDoesNotExistOrIsGone) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    Root never;
    // An id the display never handed out must be refused.
    EXPECT_FALSE(never.root->open(0x7777777));
    Root gone;
    gone.ws->destroy_foreign_window(gone.host);
    EXPECT_FALSE(gone.root->open(gone.host));
    // Neither failed open may leave a source registered with the pump.
    EXPECT_EQ(kel_ui_pump_source_count(), 0);
}

TEST(RootWindow, ExposeIsRepaintedOnceAsOneAreaAndOtherWindowsEventsAreIgnored) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    Root r;
    ASSERT_TRUE(r.root->open(r.host));
    const int paints = r.content.paints;
    const KelNativeId mine = r.root->native_id();
    KelEvent a;
    a.type = KelEventType::Expose;
    a.window = mine;
    a.area = {0, 0, 5, 5};
    KelEvent b = a;
    b.area = {10, 10, 20, 12};
    KelEvent stranger;
    stranger.type = KelEventType::ButtonDown;
    stranger.window = mine + 1000; // a window of someone else's
    KelEvent click = stranger;
    click.window = mine;
    for (const KelEvent& e : {a, stranger, b, click})
        r.ws->inject(e);
    // Drains this window's queued events directly rather than through the shared pump.
    r.root->pump_source();
    // Both exposes give a single paint; its clip reaches b's far corner at right 20 and bottom 12.
    EXPECT_EQ(r.content.paints, paints + 1);
    EXPECT_EQ(r.content.last_clip.right, 20);
    EXPECT_EQ(r.content.last_clip.bottom, 12);
    // Exposes are painted rather than handed on, and the stranger is dropped, so the click is the
    // one event the content sees.
    ASSERT_EQ(r.content.events.size(), 1u);
    EXPECT_EQ(r.content.events[0].window, mine);
    // Nothing new to draw: a pump presents nothing.
    const int presents = r.ws->present_count();
    r.root->pump_source();
    EXPECT_EQ(r.ws->present_count(), presents);
}

TEST(RootWindow, AWindowThatWentIsNeverCalledAgain) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    struct Case {
        const char* what;
        void (*end)(Root&);
    };
    const Case cases[] = {
        {"host frame destroyed", [](Root& r) { r.ws->destroy_foreign_window(r.host); }},
        {"server gone", [](Root& r) { r.ws->disconnect(); }},
    };
    for (const Case& c : cases) {
        Root r;
        ASSERT_TRUE(r.root->open(r.host));
        c.end(r);
        r.root->pump_source();
        // One pump after the loss is enough for the window to report it is no longer alive.
        EXPECT_FALSE(r.root->alive()) << c.what;
        // Invalidating, pumping and painting now on the dead window must all stay off the server.
        r.root->invalidate_all();
        r.root->pump_source();
        r.root->paint_now();
        r.root.reset(); // the close after it
        EXPECT_EQ(r.ws->dead_window_calls(), 0) << c.what;
        EXPECT_EQ(r.ws->live_windows(), 0) << c.what;
        EXPECT_EQ(kel_ui_pump_source_count(), 0) << c.what;
        EXPECT_EQ(r.ws->connections(), 0) << c.what;
    }
}

// One pump before counting lets any first-time work happen; then 100 pumps with nothing queued
// must allocate nothing.
TEST(RootWindow, AnEmptyPumpAllocatesNothing) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    Root r;
    ASSERT_TRUE(r.root->open(r.host));
    kel_ui_pump_locked();
    mellora::test::AllocationCounter allocations;
    for (int i = 0; i < 100; ++i)
        kel_ui_pump_locked();
    EXPECT_EQ(allocations.count(), 0u);
}

// Needs no lock, since only a picture is built with no window system; at four bytes a pixel, 837
// by 462 is 1,546,776 bytes, below 4,194,304.
TEST(RootWindow, OnePictureAtScaleOneStaysUnderFourMegabytes) {
    KelPicture picture({837, 462}, 1);
    ASSERT_TRUE(picture.valid());
    EXPECT_LT(picture.bytes(), 4u << 20);
    EXPECT_EQ(picture.pixels().width, 837);
    KelPicture twice({837, 462}, 2);
    // At scale 2 the height doubles, 462 to 924.
    EXPECT_EQ(twice.pixels().height, 924);
}

} // namespace
