// The X window system itself on a real server: the events it hands on (coalesced motion
// and exposure, wheel notches, keys in the toolkit's codes), and what it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include "gui/x11/x11_window_system.h"
#include "tests/x11/x11_display.h"

namespace {

using namespace kel_gui;

// A second client that plays the user: XTEST input, and the server's own requests.
struct User {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    ~User() { xcb_disconnect(c); }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? screen->root : XCB_NONE, x, y, 0);
    }
};

// Everything the window system has for us once the server has handled what was sent.
std::vector<KelEvent> events_after(KelX11WindowSystem& ws, User& user) {
    user.sync();
    std::vector<KelEvent> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        ws.poll_events(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
}

int count(const std::vector<KelEvent>& events, KelEventType type) {
    int n = 0;
    for (const KelEvent& e : events)
        n += e.type == type;
    return n;
}

TEST(X11WindowSystem, MotionAndExposureComeOncePerPumpWheelAndKeysInTheToolkitsTerms) {
    REQUIRE_DISPLAY();
    auto ws = KelX11WindowSystem::connect();
    ASSERT_TRUE(ws);
    User user;
    auto w = ws->create_window(KelWindowKind::TopLevel, 0, {0, 0, 200, 150});
    ASSERT_TRUE(w);
    w->show(true);
    ws->flush();
    events_after(*ws, user); // the first exposure
    w->take_keyboard_focus();
    ws->flush();
    // Two exposures: one area that holds both.
    xcb_clear_area(user.c, 1, static_cast<xcb_window_t>(w->id()), 10, 10, 5, 5);
    xcb_clear_area(user.c, 1, static_cast<xcb_window_t>(w->id()), 50, 60, 10, 10);
    // Three moves: the last position only.
    for (int16_t x : {20, 30, 40})
        user.fake(XCB_MOTION_NOTIFY, 0, x, 25);
    user.fake(XCB_BUTTON_PRESS, 4);
    user.fake(XCB_BUTTON_RELEASE, 4);
    user.fake(XCB_KEY_PRESS, 38); // the key of "a" on the server's usual map
    user.fake(XCB_KEY_RELEASE, 38);
    const std::vector<KelEvent> events = events_after(*ws, user);
    ASSERT_EQ(count(events, KelEventType::Expose), 1);
    for (const KelEvent& e : events) {
        EXPECT_EQ(e.window, w->id());
        if (e.type == KelEventType::Expose) {
            EXPECT_EQ(e.area.left, 10);
            EXPECT_EQ(e.area.top, 10);
            EXPECT_EQ(e.area.right, 60);
            EXPECT_EQ(e.area.bottom, 70);
        }
        if (e.type == KelEventType::Motion) {
            EXPECT_EQ(e.point.x, 40);
            EXPECT_EQ(e.point.y, 25);
        }
        if (e.type == KelEventType::Wheel) {
            EXPECT_EQ(e.wheel_y, 1);
        }
        if (e.type == KelEventType::KeyDown) {
            EXPECT_EQ(e.key, uint32_t('A'));
            EXPECT_STREQ(e.text, "a");
        }
    }
    EXPECT_EQ(count(events, KelEventType::Motion), 1);
    EXPECT_EQ(count(events, KelEventType::Wheel), 1);
    EXPECT_EQ(count(events, KelEventType::ButtonDown), 0); // a wheel notch is no click
    EXPECT_EQ(count(events, KelEventType::KeyDown), 1);
    EXPECT_EQ(count(events, KelEventType::KeyUp), 1);
}

TEST(X11WindowSystem, AWindowDestroyedByAnotherClientIsDeadAndItsEventsStop) {
    REQUIRE_DISPLAY();
    auto ws = KelX11WindowSystem::connect();
    ASSERT_TRUE(ws);
    User user;
    // A frame of the other client's, with ours inside it.
    const xcb_window_t frame = xcb_generate_id(user.c);
    xcb_create_window(user.c, XCB_COPY_FROM_PARENT, frame, user.screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, user.screen->root_visual, 0, nullptr);
    user.sync();
    auto w = ws->create_window(KelWindowKind::Child, frame, {0, 0, 100, 100});
    ASSERT_TRUE(w);
    EXPECT_FALSE(ws->create_window(KelWindowKind::Child, 0x1fffff, {0, 0, 10, 10}));
    ws->flush();
    xcb_destroy_window(user.c, frame);
    const std::vector<KelEvent> events = events_after(*ws, user);
    ASSERT_EQ(count(events, KelEventType::Destroyed), 1);
    EXPECT_FALSE(w->alive());
    EXPECT_TRUE(ws->connected());
    w->show(true); // no request goes out: nothing comes back
    w->present({}, {});
    ws->flush();
    EXPECT_TRUE(events_after(*ws, user).empty());
}

} // namespace

namespace {

// The cursor the server shows now, as XFIXES gives it: width, height and pixels.
struct ShownCursor {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

ShownCursor shown_cursor(User& user) {
    std::free(xcb_xfixes_query_version_reply(user.c, xcb_xfixes_query_version(user.c, 4, 0), nullptr));
    ShownCursor out;
    xcb_xfixes_get_cursor_image_reply_t* r =
        xcb_xfixes_get_cursor_image_reply(user.c, xcb_xfixes_get_cursor_image(user.c), nullptr);
    if (!r) return out;
    out.width = r->width;
    out.height = r->height;
    const uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r);
    out.pixels.assign(p, p + xcb_xfixes_get_cursor_image_cursor_image_length(r));
    std::free(r);
    return out;
}

} // namespace

TEST(X11WindowSystem, CursorElevenShowsTheGivenPictureThroughRenderAndACoreShapeWithoutIt) {
    REQUIRE_DISPLAY();
    // Red with a blue middle, opaque: the same whether or not the server premultiplies.
    KelCursorImage image;
    image.width = image.height = 32;
    image.hot_x = image.hot_y = 16;
    image.pixels.assign(32 * 32, 0xFFFF0000u);
    for (int y = 12; y < 20; ++y)
        for (int x = 12; x < 20; ++x)
            image.pixels[static_cast<std::size_t>(y * 32 + x)] = 0xFF0000FFu;
    for (const bool render : {true, false}) {
        SCOPED_TRACE(render ? "RENDER" : "no RENDER");
        if (!render) setenv("MELLORA_X11_NO_RENDER", "1", 1);
        auto ws = KelX11WindowSystem::connect();
        ASSERT_TRUE(ws);
        User user;
        auto w = ws->create_window(KelWindowKind::TopLevel, 0, {0, 0, 200, 150});
        ASSERT_TRUE(w);
        ws->set_cursor_image(kCursorJack, KelCursorImage{}); // not valid: ignored
        ws->set_cursor_image(kCursorJack, image);
        w->show(true);
        w->set_cursor(kCursorJack);
        ws->flush();
        events_after(*ws, user);
        user.fake(XCB_MOTION_NOTIFY, 0, 100, 70);
        user.sync();
        const ShownCursor shown = shown_cursor(user);
        unsetenv("MELLORA_X11_NO_RENDER");
        EXPECT_TRUE(ws->connected()); // no request was refused
        if (render) {
            ASSERT_EQ(shown.width, 32);
            ASSERT_EQ(shown.height, 32);
            ASSERT_EQ(shown.pixels.size(), 32u * 32u);
            EXPECT_EQ(shown.pixels[0], 0xFFFF0000u);
            EXPECT_EQ(shown.pixels[16 * 32 + 16], 0xFF0000FFu);
        } else {
            // The cursor font's shape: two colours, none of them ours.
            ASSERT_FALSE(shown.pixels.empty());
            for (const uint32_t p : shown.pixels)
                ASSERT_TRUE(p != 0xFFFF0000u && p != 0xFF0000FFu);
        }
    }
}
