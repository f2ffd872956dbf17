// A toolkit window on the headless window system, pumped by the interface's one pump:
// what it presents, which events it takes, and that it makes no call on a window that
// has gone.
#include <gtest/gtest.h>

#include <mutex>

#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_canvas.h"
#include "gui/kel_gui.h"
#include "gui/kel_window.h"
#include "tests/support/alloc_counter.h"

namespace {

using namespace kel_gui;

// The one colour Recording paints, so every presented pixel can be compared against it.
constexpr KelColor kFace = kel_colors::kButtonFace;

// A rectangle across the whole window that counts its paints and the presses it gets.
class Recording : public KelActiveRect {
  public:
    // Fills only the clip it is given, so pixels outside a clip keep what the picture already
    // held; last_clip keeps the most recent clip for the damage check.
    void paint(KelCanvas& canvas, const KelRect& clip) override {
        canvas.fill_rect(clip, kFace);
        ++paints;
        last_clip = clip;
    }
    // Returning true takes the press; presses only rises for presses routed to this rect, so an
    // event addressed to another window must leave it unchanged.
    bool left_down(KelPoint, uint32_t) override {
        ++presses;
        return true;
    }
    int paints = 0;
    int presses = 0;
    KelRect last_clip;
};

// Fixture that owns a headless display with one foreign window as the host frame, and the system,
// gui and window built on top of it; display is declared first so it outlives everything made from
// it.
struct Pumped {
    KelHeadlessDisplay display;
    // Points at the fixture's own display; the tests query and drive the headless server through
    // it.
    KelHeadlessDisplay* ws = &display;
    std::unique_ptr<KelHeadlessWindowSystem> system;
    std::unique_ptr<KelGui> gui;
    std::unique_ptr<KelWindow> window;
    Recording content;
    // Id of the foreign window added in the constructor, used as the parent in open.
    KelNativeId host = 0;
    KelSize size;

    // Scale multiplies the logical size into device pixels, so scale 2 with the default 40 by 30
    // gives the 80 by 60 picture the first test checks.
    explicit Pumped(int32_t scale = 1, KelSize logical = {40, 30}) : size(logical) {
        host = display.add_foreign_window();
        system = std::make_unique<KelHeadlessWindowSystem>(display, scale);
        gui = std::make_unique<KelGui>(*system);
        window = std::make_unique<KelWindow>(*gui);
    }
    // Tears down through close, so the order is the same however the test ended.
    ~Pumped() { close(); }
    // Returns false as soon as create fails, before any content exists; on success the content
    // covers the whole logical size, and one pump is run and joined so the first picture has been
    // presented when open returns.
    bool open(KelNativeId parent) {
        KelWindowCreate how;
        how.parent = parent;
        how.rect = {0, 0, size.width, size.height};
        if (!window->create(how)) return false;
        KelRectCreate all;
        all.size = size;
        content.create(window.get(), all);
        window->show();
        gui->pump();
        gui->join_pump();
        return true;
    }
    // Gives 0 once the window is reset or has no native handle, so it can still be called after
    // close or after the window went.
    KelNativeId native_id() const { return window && window->native() ? window->native()->id() : 0; }
    // Each object is reset before the one it was constructed from: window before gui, gui before
    // system.
    void close() {
        window.reset();
        gui.reset();
        system.reset();
    }
};

TEST(PumpedWindow, OpensAsAChildOfTheHostFrameAndPresentsItsWholePictureInBothScales) {
    // The toolkit lock is held for the whole test; being recursive, toolkit calls that take it
    // again on this thread do not block.
    std::lock_guard<std::recursive_mutex> lock(kel_gui_lock());
    for (int32_t scale : {1, 2}) {
        Pumped r(scale);
        ASSERT_TRUE(r.open(r.host));
        EXPECT_EQ(r.ws->parent_of(r.native_id()), r.host);
        EXPECT_TRUE(r.ws->shown(r.native_id()));
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> pixels = r.ws->presented(r.native_id(), &w, &h);
        EXPECT_EQ(w, 40 * scale);
        EXPECT_EQ(h, 30 * scale);
        // Stops the case before the per-pixel loop if the buffer disagrees with w times h, such as
        // 4800 at scale 2.
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(w * h));
        for (uint32_t p : pixels)
            ASSERT_EQ(p, kFace) << "scale " << scale;
        EXPECT_GE(r.ws->flushes(), 1);
    }
}

TEST(PumpedWindow, RefusesAParentThatDoesNotExistOrIsGone) {
    std::lock_guard<std::recursive_mutex> lock(kel_gui_lock());
    Pumped never;
    // An id the display never handed out must be refused.
    EXPECT_FALSE(never.open(0x7777777));
    Pumped gone;
    gone.ws->destroy_foreign_window(gone.host);
    EXPECT_FALSE(gone.open(gone.host));
    // Neither failed open may leave a source registered with the pump.
    EXPECT_EQ(kel_ui_pump_source_count(), 0);
}

TEST(PumpedWindow, ExposeIsPresentedOnceFromThePictureAndOtherWindowsEventsAreIgnored) {
    std::lock_guard<std::recursive_mutex> lock(kel_gui_lock());
    Pumped r;
    ASSERT_TRUE(r.open(r.host));
    // Baselines taken after open's own paint and present, so only this test's events are counted.
    const int paints = r.content.paints;
    const int presents = r.ws->present_count();
    const KelNativeId mine = r.native_id();
    KelEvent a;
    a.type = KelEventType::Expose;
    a.window = mine;
    a.area = {0, 0, 5, 5};
    KelEvent b = a;
    b.area = {10, 10, 20, 12};
    KelEvent stranger;
    stranger.type = KelEventType::ButtonDown;
    stranger.button = KelButton::Left;
    stranger.point = {3, 3};
    stranger.window = mine + 1000; // a window of someone else's
    KelEvent click = stranger;
    click.window = mine;
    // The stranger is injected between the two exposes, so the pump has to skip it without
    // breaking how the exposes are combined.
    for (const KelEvent& e : {a, stranger, b, click})
        r.ws->inject(e);
    kel_ui_pump_locked();
    // The picture still holds the pixels: shown again in one present, painted never.
    EXPECT_EQ(r.content.paints, paints);
    // Both exposes together add one present, not two.
    EXPECT_EQ(r.ws->present_count(), presents + 1);
    // Only the click counts; the stranger differs from it only in its window id.
    EXPECT_EQ(r.content.presses, 1);
    // Nothing new to draw: a pump presents nothing.
    kel_ui_pump_locked();
    EXPECT_EQ(r.ws->present_count(), presents + 1);
    // A damaged area is painted as one clip.
    r.content.invalidate({10, 10, 20, 12});
    kel_ui_pump_locked();
    EXPECT_EQ(r.content.paints, paints + 1);
    EXPECT_EQ(r.content.last_clip.right, 20);
    EXPECT_EQ(r.content.last_clip.bottom, 12);
}

TEST(PumpedWindow, AWindowThatWentIsNeverCalledAgain) {
    std::lock_guard<std::recursive_mutex> lock(kel_gui_lock());
    struct Case {
        const char* what;
        // A plain function pointer; the captureless lambdas below convert to it.
        void (*end)(Pumped&);
    };
    const Case cases[] = {
        {"host frame destroyed", [](Pumped& r) { r.ws->destroy_foreign_window(r.host); }},
        {"server gone", [](Pumped& r) { r.ws->disconnect(); }},
    };
    for (const Case& c : cases) {
        Pumped r;
        ASSERT_TRUE(r.open(r.host));
        c.end(r);
        // A pump after the loss is what lets the window notice it has gone.
        kel_ui_pump_locked();
        EXPECT_FALSE(r.window->created()) << c.what;
        // These calls on a window that has gone must not reach the server, which dead_window_calls
        // would count.
        r.window->invalidate();
        r.window->set_window_cursor(kCursorHand);
        kel_ui_pump_locked();
        r.close(); // the close after it
        EXPECT_EQ(r.ws->dead_window_calls(), 0) << c.what;
        EXPECT_EQ(r.ws->live_windows(), 0) << c.what;
        EXPECT_EQ(kel_ui_pump_source_count(), 0) << c.what;
        EXPECT_EQ(r.ws->connections(), 0) << c.what;
    }
}

TEST(PumpedWindow, AnEmptyPumpAllocatesNothing) {
    std::lock_guard<std::recursive_mutex> lock(kel_gui_lock());
    Pumped r;
    ASSERT_TRUE(r.open(r.host));
    kel_ui_pump_locked();
    // From here to the check the counter must see no allocation; the pump above lets any
    // first-time work happen outside it.
    mellora::test::AllocationCounter allocations;
    for (int i = 0; i < 100; ++i)
        kel_ui_pump_locked();
    EXPECT_EQ(allocations.count(), 0u);
}

// Only scale 1 is held to the size limit; scale 2 just checks the doubled size, 1674 by 924.
TEST(PumpedWindow, OnePictureOfTheEditorsSizeAtScaleOneStaysUnderFourMegabytes) {
    std::lock_guard<std::recursive_mutex> lock(kel_gui_lock());
    for (int32_t scale : {1, 2}) {
        Pumped r(scale, {837, 462});
        ASSERT_TRUE(r.open(r.host));
        const KelPixels p = r.window->pixels();
        EXPECT_EQ(p.width, 837 * scale);
        EXPECT_EQ(p.height, 462 * scale);
        if (scale == 1) {
            // 4u << 20 is 4,194,304 bytes; with four bytes a pixel and no padding, 837 by 462
            // needs 1,546,776.
            EXPECT_LT(static_cast<std::size_t>(p.stride_bytes) * p.height, 4u << 20);
        }
    }
}

} // namespace
