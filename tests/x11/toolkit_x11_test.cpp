// The toolkit on a real server: a window of ours inside another client's frame takes the
// user's pointer (XTEST) in its rectangles, and a menu's pointer grab ends when an item
// is chosen and when the window closes under the open menu.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "gui/kel_gui.h"
#include "gui/kel_menu.h"
#include "gui/kel_window.h"
#include "gui/x11/x11_window_system.h"
#include "tests/x11/x11_display.h"

// The leak checker of the sanitizer build: fontconfig, which cairo's text asks for fonts
// when a menu draws its items, keeps parts of its configuration for the life of the
// process without a pointer to them. That memory is neither ours nor growing; everything
// else still counts. (One definition for the whole test program.)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace kel_gui;

// The other client: the host's frame at the screen's corner, and the user's hands.
struct Host {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t frame = 0;

    Host() {
        frame = xcb_generate_id(c);
        const uint32_t override_redirect = 1; // placed where asked, whatever manages windows
        xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 600, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                          &override_redirect);
        xcb_map_window(c, frame);
        sync();
    }
    ~Host() {
        xcb_destroy_window(c, frame);
        xcb_disconnect(c);
    }
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void move(int16_t x, int16_t y) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, x, y, 0);
    }
    void button(bool down) {
        xcb_test_fake_input(c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    }
    // Whether another client could take the pointer now (it lets go again at once).
    bool pointer_free() {
        xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, screen->root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                             XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const bool free = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (free) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        sync();
        return free;
    }
    // The server takes two clients' requests in an order of its own: the other client's
    // release may come a moment after this one asks.
    bool pointer_freed() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool free = pointer_free();
        while (!free && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            free = pointer_free();
        }
        return free;
    }
};

// A rectangle that keeps the last press and move it got.
class Target : public KelActiveRect {
  public:
    bool left_down(KelPoint p, uint32_t) override {
        ++presses;
        press = p;
        return true;
    }
    bool mouse_move(KelPoint p, uint32_t) override {
        ++moves;
        move = p;
        return true;
    }
    int presses = 0;
    int moves = 0;
    KelPoint press{-1, -1};
    KelPoint move{-1, -1};
};

// A window whose commands are all enabled.
class CommandWindow : public KelWindow {
  public:
    using KelWindow::KelWindow;
    bool query_command_status(int, KelCommandStatus& status) override {
        status.enabled = true;
        return true;
    }
};

struct Rig {
    Host host;
    std::unique_ptr<KelX11WindowSystem> ws = KelX11WindowSystem::connect();
    std::unique_ptr<KelGui> gui;
    std::unique_ptr<CommandWindow> window;
    Target target;

    bool open() {
        if (!ws) return false;
        gui = std::make_unique<KelGui>(*ws);
        window = std::make_unique<CommandWindow>(*gui);
        KelWindowCreate how;
        how.parent = host.frame;
        how.rect = {0, 0, 300, 200};
        if (!window->create(how)) return false;
        KelRectCreate at;
        at.position = {50, 40};
        at.size = {100, 80};
        target.create(window.get(), at);
        window->show();
        gui->pump();
        return true;
    }
    ~Rig() {
        window.reset();
        gui.reset();
    }
    // Pumps until the condition holds; the half minute only ends a hang on a loaded machine.
    template <typename F> bool pump_until(F done) {
        host.sync();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            gui->pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST(ToolkitOnX, ThePointerReachesTheRectangleUnderIt) {
    REQUIRE_DISPLAY();
    // At either scale (MELLORA_UI_SCALE=2 tries the other): the server's device pixels
    // become the rectangle's logical ones.
    Rig rig;
    ASSERT_TRUE(rig.open());
    const int16_t s = static_cast<int16_t>(rig.ws->scale());
    rig.host.move(static_cast<int16_t>(70 * s + s - 1), static_cast<int16_t>(65 * s));
    ASSERT_TRUE(rig.pump_until([&] { return rig.target.moves > 0; }));
    EXPECT_EQ(rig.target.move.x, 20);
    EXPECT_EQ(rig.target.move.y, 25);
    rig.host.button(true);
    rig.host.button(false);
    ASSERT_TRUE(rig.pump_until([&] { return rig.target.presses > 0; }));
    EXPECT_EQ(rig.target.press.x, 20);
    EXPECT_EQ(rig.target.press.y, 25);
    EXPECT_EQ(rig.target.presses, 1);
}

TEST(ToolkitOnX, AMenuGrabsThePointerUntilAnItemIsChosenOrItsWindowCloses) {
    REQUIRE_DISPLAY();
    Rig rig;
    ASSERT_TRUE(rig.open());
    const int16_t s = static_cast<int16_t>(rig.ws->scale());
    KelMenu menu;
    ASSERT_TRUE(menu.insert(0, "First", 101));
    ASSERT_TRUE(menu.insert(1, "Second", 102));
    const KelMenuLayout layout = kel_layout_menu(menu.items());

    // Chosen with the pointer: the item's command, and the grab is gone.
    int chosen = -1;
    ASSERT_TRUE(rig.window->popup_menu(menu, {20, 20}, [&](int command) { chosen = command; }));
    rig.gui->pump();
    ASSERT_TRUE(rig.gui->menus().is_open());
    EXPECT_FALSE(rig.host.pointer_free());
    const KelRect second = layout.items[1];
    rig.host.move(static_cast<int16_t>((20 + second.left + 5) * s),
                  static_cast<int16_t>((20 + second.top + 3) * s));
    rig.host.button(true);
    rig.host.button(false);
    ASSERT_TRUE(rig.pump_until([&] { return !rig.gui->menus().is_open(); }));
    EXPECT_EQ(chosen, 102);
    EXPECT_TRUE(rig.host.pointer_freed());

    // Open when the editor closes: closed with it, the grab released, nothing chosen.
    chosen = -1;
    ASSERT_TRUE(rig.window->popup_menu(menu, {20, 20}, [&](int command) { chosen = command; }));
    rig.gui->pump();
    EXPECT_FALSE(rig.host.pointer_free());
    rig.window.reset();
    rig.ws->flush();
    EXPECT_FALSE(rig.gui->menus().is_open());
    EXPECT_TRUE(rig.host.pointer_freed());
    EXPECT_EQ(chosen, -1);
}

} // namespace
