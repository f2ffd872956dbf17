#include <gtest/gtest.h>

#include "gui/kel_keys.h"
#include "gui/kel_tooltip.h"
#include "tests/gui/fake_window_system.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// A rectangle with a tooltip at (10, 10, 110, 40) of a window at (100, 50) on the screen.
struct TipRig : GuiRig {
    KelActiveRect knob;
    TipRig() {
        knob.create(&window, at(10, 10, 100, 30));
        knob.set_tooltip("Decay");
        window.set_tooltip_delay_ms(600);
        gui.pump();
    }
    KelTooltip& tip() { return *window.tooltip(); }
};

} // namespace

TEST(KelTooltip, ShowsAfterARestBelowThePointerAndHidesOnEveryMove) {
    TipRig rig;
    rig.move({20, 20});
    rig.advance(500);
    EXPECT_FALSE(rig.tip().shown());
    rig.advance(150); // the rest is over at the first tick after 600 ms
    ASSERT_TRUE(rig.tip().shown());
    EXPECT_EQ(rig.tip().text(), "Decay");
    auto popup = rig.ws.state(rig.tip().native()->id());
    EXPECT_EQ(popup->kind, KelWindowKind::Popup);
    EXPECT_TRUE(popup->visible);
    EXPECT_EQ(popup->presents, 1);
    EXPECT_EQ(rig.tip().screen_rect().left, 120); // the pointer's x on the screen
    EXPECT_EQ(rig.tip().screen_rect().top, 90);   // below the pointer
    EXPECT_EQ(popup->rect.left, 120);

    // The same point again is no move.
    rig.move({20, 20});
    EXPECT_TRUE(rig.tip().shown());

    struct Case {
        const char* name;
        int what;
    };
    const Case cases[] = {{"a move by one pixel", 0},
                          {"a press", 1},
                          {"a key", 2},
                          {"leaving the window", 3},
                          {"a move off the rectangle", 4}};
    for (const Case& c : cases) {
        rig.move({30, 25});
        rig.move({21, 21});
        rig.advance(700);
        ASSERT_TRUE(rig.tip().shown()) << c.name;
        auto shown = rig.ws.state(rig.tip().native()->id());
        switch (c.what) {
        case 0:
            rig.move({22, 21});
            break;
        case 1:
            rig.press({21, 21});
            rig.release({21, 21});
            break;
        case 2:
            rig.key(kKeyDown);
            break;
        case 3:
            rig.send(rig.event(KelEventType::PointerLeave));
            break;
        case 4:
            rig.move({300, 200});
            break;
        }
        EXPECT_FALSE(rig.tip().shown()) << c.name;
        EXPECT_FALSE(shown->alive) << c.name;
        // A rest off the rectangle shows nothing.
        if (c.what == 4) {
            rig.advance(700);
            EXPECT_FALSE(rig.tip().shown()) << c.name;
        }
    }
    // Once the pointer rests nowhere the tooltip is no timer client.
    EXPECT_EQ(rig.window.client_count(), 0);
}

TEST(KelTooltip, StaysInsideTheScreen) {
    struct Case {
        const char* name;
        KelRect screen;
        KelPoint pointer; // in the window
        bool above;
    };
    // The pointer at window (20, 20) is at (120, 70) on the screen.
    const Case cases[] = {
        {"room below", {0, 0, 1024, 768}, {20, 20}, false},
        {"at the right edge", {0, 0, 250, 768}, {20, 20}, false},
        {"at the bottom", {0, 0, 1024, 95}, {20, 20}, true},
        {"in the corner", {0, 0, 250, 90}, {20, 20}, true},
    };
    for (const Case& c : cases) {
        TipRig rig;
        rig.knob.set_tooltip("A rather long tooltip text");
        rig.ws.screen = c.screen;
        rig.move(c.pointer);
        rig.advance(700);
        ASSERT_TRUE(rig.tip().shown()) << c.name;
        const KelRect r = rig.tip().screen_rect();
        EXPECT_GE(r.left, c.screen.left) << c.name;
        EXPECT_GE(r.top, c.screen.top) << c.name;
        EXPECT_LE(r.right, c.screen.right) << c.name;
        EXPECT_LE(r.bottom, c.screen.bottom) << c.name;
        EXPECT_EQ(r.bottom <= 70, c.above) << c.name; // above the pointer, not over it
    }
}

TEST(KelTooltip, NoneWithoutTextDuringADragOrUnderAMenu) {
    {
        TipRig rig;
        rig.knob.set_tooltip("");
        rig.move({20, 20});
        rig.advance(700);
        EXPECT_FALSE(rig.tip().shown());
    }
    {
        TipRig rig;
        rig.knob.take_capture();
        rig.move({20, 20});
        rig.advance(700);
        EXPECT_FALSE(rig.tip().shown());
    }
    {
        TipRig rig;
        struct Doc : KelCommandHandler {
            bool query_command_status(int, KelCommandStatus&) override { return true; }
        } doc;
        rig.window.set_next_handler(&doc);
        rig.move({20, 20});
        KelMenu m;
        m.insert(-1, "Item", 1);
        ASSERT_TRUE(rig.window.popup_menu(m, {20, 20}));
        rig.advance(700);
        EXPECT_FALSE(rig.tip().shown());
        rig.gui.menus().close();
        rig.window.set_next_handler(nullptr);
    }
    {
        // The rectangle under the pointer goes away before the rest is over.
        TipRig rig;
        auto gone = std::make_unique<KelActiveRect>();
        gone->create(&rig.window, at(200, 200, 50, 50));
        gone->set_tooltip("Gone");
        rig.move({210, 210});
        gone.reset();
        rig.advance(700);
        EXPECT_FALSE(rig.tip().shown());
    }
}

namespace {

class Ticker : public KelActiveRect {
  public:
    void timer_call(KelTimerCallback&) override { ++ticks; }
    int ticks = 0;
};

} // namespace

TEST(KelWindowTimer, RectanglesAreClientsOfTheirWindowsTimer) {
    GuiRig rig; // a window ticking every 50 ms
    Ticker a, b;
    a.create(&rig.window, at(0, 0, 10, 10));
    b.create(&rig.window, at(0, 0, 10, 10));
    EXPECT_FALSE(rig.window.running());
    a.start_timer();
    b.start_timer();
    EXPECT_TRUE(rig.window.running());
    rig.advance(200);
    EXPECT_EQ(a.ticks, 4);
    EXPECT_EQ(b.ticks, 4);
    a.stop_timer();
    rig.advance(100);
    EXPECT_EQ(a.ticks, 4);
    EXPECT_EQ(b.ticks, 6);
    rig.window.set_period(25);
    rig.advance(100, 5);
    EXPECT_EQ(b.ticks, 10);
    // A client that leaves the tree is no client any more; the timer stops without one.
    rig.window.remove_child(&b);
    rig.advance(100);
    EXPECT_EQ(b.ticks, 10);
    EXPECT_FALSE(rig.window.running());
    // Starting without a window does nothing.
    b.start_timer();
    rig.advance(100);
    EXPECT_EQ(b.ticks, 10);
}
