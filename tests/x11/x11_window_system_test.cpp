// The X window system itself on a real server: the events it hands on (coalesced motion
// and exposure, wheel notches, keys in the toolkit's codes), and what it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>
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
