// Dialogs and the clipboard on a real server: a dialog is a top-level of the screen,
// transient for the host's top-level (found by walking up from the window the editor sits
// in), typed a dialog, centred over the editor, and answering a click on its button; text
// copied in one editor is pasted in another through the CLIPBOARD selection, and formats of
// our own travel to and from another program. The library place dialog answers its OK
// clicked through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "gui/kel_dialog.h"
#include "gui/kel_edit.h"
#include "gui/kel_gui.h"
#include "gui/kel_place_dialog.h"
#include "gui/x11/x11_window_system.h"
#include "tests/x11/x11_display.h"

namespace {

using namespace kel_gui;

// Interns with only_if_exists 0, so the atom is created when absent and every connection to the
// same server gets the same value for a name; a failed request gives 0, and the reply is freed
// either way.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// The first 32-bit value of a window's property, 0 without one.
uint32_t property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
    // Asks for one 32-bit unit at offset 0 of any type without deleting it, so only the first
    // value of a list such as WM_TRANSIENT_FOR or _NET_WM_WINDOW_TYPE is read.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    uint32_t v = 0;
    // The length check keeps a missing or shorter property at 0; memcpy reads the bytes without
    // relying on the reply buffer's alignment.
    if (r && xcb_get_property_value_length(r) >= 4) std::memcpy(&v, xcb_get_property_value(r), 4);
    std::free(r);
    return v;
}

} // namespace

TEST(DialogOnX, ADialogIsATransientTopLevelOfTheHostCentredOverTheEditorAndAnswersAClick) {
    REQUIRE_DISPLAY();
    // The host: a top-level frame with an inner window that holds the editor.
    xcb_connection_t* host = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(host));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(host)).data;
    const xcb_window_t frame = xcb_generate_id(host), inner = xcb_generate_id(host);
    // Override-redirect keeps any window manager from reparenting or moving the frame, so it stays
    // at 0,0 on the root and the inner window's corner (20, 30) is also its place on the screen.
    const uint32_t override_redirect = 1;
    xcb_create_window(host, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 700, 500, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      &override_redirect);
    xcb_create_window(host, XCB_COPY_FROM_PARENT, inner, frame, 20, 30, 640, 440, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(host, inner);
    xcb_map_window(host, frame);
    // A round trip, so the server has made and mapped both windows before the window system's own
    // connection walks the tree from the inner window.
    std::free(xcb_get_input_focus_reply(host, xcb_get_input_focus(host), nullptr));

    {
        auto ws = KelX11WindowSystem::connect();
        ASSERT_TRUE(ws);
        KelGui gui(*ws);
        KelWindow editor(gui);
        // Widget coordinates are multiplied by this scale to get server pixels, both for the
        // centre expected below and for the click position.
        const int32_t s = ws->scale();
        KelWindowCreate how;
        how.parent = inner;
        // The rectangle is left, top, right, bottom: 300 by 200 at (40, 50) inside the inner
        // window.
        how.rect = {40, 50, 40 + 300, 50 + 200};
        ASSERT_TRUE(editor.create(how));
        editor.show();
        gui.pump();
        KelDialogs dialogs(editor);
        std::optional<KelAnswer> answer;
        // The callback only stores the answer, which arrives later from a pump after the click,
        // not from this call.
        dialogs.message_box("Question", "Go on?", KelButtons::OkCancel, KelIcon::Question,
                            [&](KelAnswer a) { answer = a; });
        ASSERT_NE(dialogs.current(), nullptr);
        gui.pump();
        const auto id = static_cast<xcb_window_t>(dialogs.current()->native()->id());

        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(host, xcb_query_tree(host, id), nullptr);
        ASSERT_NE(tree, nullptr);
        // With no window manager, a top-level's parent stays the root.
        EXPECT_EQ(tree->parent, screen->root); // a top-level (nothing manages windows here)
        std::free(tree);
        // The transient-for window is the frame, the inner window's top-level ancestor, not the
        // window the editor was created in.
        EXPECT_EQ(property(host, id, XCB_ATOM_WM_TRANSIENT_FOR), frame);
        EXPECT_EQ(property(host, id, intern(host, "_NET_WM_WINDOW_TYPE")),
                  intern(host, "_NET_WM_WINDOW_TYPE_DIALOG"));
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(host, xcb_get_geometry(host, id), nullptr);
        ASSERT_NE(g, nullptr);
        // The editor's centre on the screen: the inner window's corner, the editor's place in it, half its
        // size.
        EXPECT_NEAR(g->x + g->width / 2, (20 + 40 + 150) * s, 2 * s);
        EXPECT_NEAR(g->y + g->height / 2, (30 + 50 + 100) * s, 2 * s);

        std::free(g);
        // A click on OK, through the server, then the pump until something answers.
        const auto click_ok = [&](const std::function<bool()>& answered) {
            // The dialog's window is read again on each call, since every dialog shown has its own
            // window and place.
            const auto dialog = static_cast<xcb_window_t>(dialogs.current()->native()->id());
            xcb_get_geometry_reply_t* at =
                xcb_get_geometry_reply(host, xcb_get_geometry(host, dialog), nullptr);
            ASSERT_NE(at, nullptr);
            const KelPushButton* ok = dialogs.current()->default_button();
            ASSERT_NE(ok, nullptr);
            // The default button's centre in dialog coordinates, scaled, plus the dialog's screen
            // origin; XTEST takes 16-bit coordinates.
            const int16_t x = static_cast<int16_t>(at->x + (ok->position().x + ok->size().width / 2) * s);
            const int16_t y = static_cast<int16_t>(at->y + (ok->position().y + ok->size().height / 2) * s);
            std::free(at);
            // A motion relative to the root puts the pointer at (x, y); the press and release with
            // no window then happen wherever the pointer is.
            xcb_test_fake_input(host, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, x, y, 0);
            xcb_test_fake_input(host, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(host, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            // A round trip, so the server has taken the fake input before the loop starts pumping
            // for its effect.
            std::free(xcb_get_input_focus_reply(host, xcb_get_input_focus(host), nullptr));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!answered() && std::chrono::steady_clock::now() < end) {
                gui.pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        click_ok([&] { return answer.has_value(); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, KelAnswer::Ok);
        // Once answered, the editor that the modal dialog held is free again.
        EXPECT_FALSE(editor.blocked());

        // The library place dialog the same way: its OK answers the folder chosen and the name.
        std::optional<KelLibraryPlaceAnswer> place;
        KelLibraryPlaceRequest request;
        request.title = "Save Preset As";
        request.name = "Warm Copy";
        request.folder = 31;
        request.folders = {{30, "Tines", 0}, {31, "Mine", 1}};
        // OK is clicked without editing anything, so the answer must carry back the request's
        // folder 31 and name unchanged.
        kel_ask_library_place(dialogs, request, [&](KelLibraryPlaceAnswer a) { place = a; });
        ASSERT_NE(dialogs.current(), nullptr);
        gui.pump();
        click_ok([&] { return place.has_value(); });
        ASSERT_TRUE(place);
        EXPECT_TRUE(place->chosen);
        EXPECT_EQ(place->folder, 31);
        EXPECT_EQ(place->name, "Warm Copy");
    }
    // Done after the block, so the dialogs, editor and window system are destroyed while the
    // host's windows still exist.
    xcb_destroy_window(host, frame);
    xcb_disconnect(host);
}

TEST(ClipboardOnX, TextCopiedInOneEditorIsPastedInAnotherThroughTheServer) {
    REQUIRE_DISPLAY();
    auto a = KelX11WindowSystem::connect();
    // Two connections are two separate clients, so the paste has to go through the server's
    // CLIPBOARD selection.
    auto b = KelX11WindowSystem::connect();
    ASSERT_TRUE(a && b);
    KelGui gui_a(*a), gui_b(*b);
    KelWindow editor_a(gui_a), editor_b(gui_b);
    KelWindowCreate how;
    how.kind = KelWindowKind::TopLevel;
    how.rect = {0, 0, 200, 60};
    ASSERT_TRUE(editor_a.create(how) && editor_b.create(how));
    KelEditBox from, to;
    KelRectCreate at;
    at.size = {180, 22};
    at.label = "caf\xC3\xA9 au lait";
    from.create(&editor_a, at);
    at.label = "";
    to.create(&editor_b, at);

    // The indices count bytes: 7 bytes give "café a", six characters, because é takes two bytes.
    from.select(0, 7); // "café a"
    // The copy makes the first connection the CLIPBOARD owner.
    ASSERT_TRUE(from.copy());
    // The paste returns at once; the text arrives only after the pumps below have carried the
    // request and its answer.
    ASSERT_TRUE(to.paste());
    // The other connection's request reaches the owner, whose pump answers it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both are pumped: the first answers the selection request, the second takes in the
    // notification and the data.
    while (to.text().empty() && std::chrono::steady_clock::now() < end) {
        gui_a.pump();
        gui_b.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(to.text(), "caf\xC3\xA9 a");

    // Pasted back in the owner: its own text at once.
    from.select(from.text().size(), from.text().size());
    // The owner pastes its own clipboard at once, without any pump.
    ASSERT_TRUE(from.paste());
    EXPECT_EQ(from.text(), "caf\xC3\xA9 au laitcaf\xC3\xA9 a");
}

namespace {

// A small client of another program: asks the clipboard's owner for a target into a
// property of its window and reads the answer (empty when refused or late).
std::optional<std::string> convert(xcb_connection_t* c, xcb_window_t w, xcb_atom_t target,
                                   const std::function<void()>& pump_owner) {
    // The answer is written into a property named OTHER_PROGRAM on the requesting window.
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD"), property = intern(c, "OTHER_PROGRAM");
    xcb_convert_selection(c, w, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // The owner lives in this same thread, so it must be pumped here or no request would ever
        // be answered.
        pump_owner();
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // Masking 0x7F drops the sent-event bit, which is set because the owner delivers the
            // notification through SendEvent.
            const bool notify = (ev->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
            const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
            // The flags are worked out before the event is freed, so nothing reads it afterwards;
            // a property of None is the owner's refusal.
            const bool refused = notify && n->property == XCB_NONE;
            std::free(ev);
            // Other events, such as property changes the window selected, are passed over.
            if (!notify) continue;
            if (refused) return std::nullopt;
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                c, xcb_get_property(c, 1, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
            std::string bytes;
            if (r)
                bytes.assign(static_cast<const char*>(xcb_get_property_value(r)),
                             static_cast<std::size_t>(xcb_get_property_value_length(r)));
            std::free(r);
            return bytes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A conversion that never comes back ends the same way as a refusal.
    return std::nullopt;
}

} // namespace

TEST(ClipboardOnX, AnotherProgramReadsOurFormatsAndOursAreLearnedFromItsOfferWithoutAsking) {
    REQUIRE_DISPLAY();
    auto ours = KelX11WindowSystem::connect();
    ASSERT_TRUE(ours);
    KelGui gui(*ours);
    std::vector<KelEvent> events;
    // Only our window system is polled; the events it gives are discarded.
    const auto pump = [&] {
        events.clear();
        ours->poll_events(events);
    };
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const xcb_window_t w = xcb_generate_id(other);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An unmapped 1x1 input-only window is enough to request and own a selection.
    xcb_create_window(other, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    // Ours copied: the other program sees every target and reads the items.
    ASSERT_TRUE(
        ours->offer_clipboard_formats("12 7 ", {{"DABA", "12 7 "}, {"MELLORA_LIBRARY", "/l.vdb\n1:2"}}));
    EXPECT_TRUE(ours->clipboard_offers("DABA"));
    const auto targets = convert(other, w, intern(other, "TARGETS"), pump);
    ASSERT_TRUE(targets);
    // TARGETS is a list of 32-bit atoms, so the byte count divided by 4 is their number; memcpy
    // avoids an unaligned read.
    std::vector<xcb_atom_t> listed(targets->size() / 4);
    std::memcpy(listed.data(), targets->data(), listed.size() * 4);
    EXPECT_NE(std::find(listed.begin(), listed.end(), intern(other, "DABA")), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), intern(other, "MELLORA_LIBRARY")), listed.end());
    EXPECT_EQ(convert(other, w, intern(other, "DABA"), pump), std::optional<std::string>("12 7 "));
    // UTF8_STRING is answered with the text given first to offer_clipboard_formats.
    EXPECT_EQ(convert(other, w, intern(other, "UTF8_STRING"), pump), std::optional<std::string>("12 7 "));
    // A target outside the offer is refused, which convert reports as nullopt.
    EXPECT_EQ(convert(other, w, intern(other, "NOT_OFFERED"), pump), std::nullopt);

    // The other program takes the clipboard offering items of its own: ours learns which
    // targets from the change of owner, and asks for the bytes without waiting.
    xcb_set_selection_owner(other, w, intern(other, "CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(other);
    // Serves selection requests on the other program's window; with answer false a request for
    // DABA gets no notification at all, which is how an owner that never answers is made, while
    // TARGETS is always answered.
    const auto serve = [&](bool answer) {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(other)) {
            if ((ev->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
                auto* r = reinterpret_cast<xcb_selection_request_event_t*>(ev);
                // Zeroed, with a property of None, so an unmatched target is sent as a refusal.
                xcb_selection_notify_event_t n = {};
                n.response_type = XCB_SELECTION_NOTIFY;
                n.requestor = r->requestor;
                n.selection = r->selection;
                n.target = r->target;
                n.time = r->time;
                n.property = XCB_NONE;
                const xcb_atom_t daba = intern(other, "DABA");
                if (r->target == intern(other, "TARGETS")) {
                    const xcb_atom_t offered[] = {intern(other, "TARGETS"), daba};
                    xcb_change_property(other, XCB_PROP_MODE_REPLACE, r->requestor, r->property,
                                        XCB_ATOM_ATOM, 32, 2, offered);
                    n.property = r->property;
                } else if (answer && r->target == daba) {
                    // Format 8 with 3 items: the three bytes "33 ", typed as DABA.
                    xcb_change_property(other, XCB_PROP_MODE_REPLACE, r->requestor, r->property, daba, 8, 3,
                                        "33 ");
                    n.property = r->property;
                }
                if (answer || r->target == intern(other, "TARGETS"))
                    xcb_send_event(other, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
                xcb_flush(other);
            }
            std::free(ev);
        }
    };
    // Alternates our pump and the other program's serve until the condition holds, for 10 seconds
    // at most.
    const auto until = [&](const std::function<bool()>& done, bool answer) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            pump();
            serve(answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // Waits for both the new owner and the target list learned from its TARGETS.
    until([&] { return ours->clipboard_owner() == w && ours->clipboard_offers("DABA"); }, true);
    EXPECT_TRUE(ours->clipboard_offers("DABA"));
    // Only what the other program listed is offered now, not our earlier MELLORA_LIBRARY.
    EXPECT_FALSE(ours->clipboard_offers("MELLORA_LIBRARY"));
    EXPECT_EQ(ours->clipboard_owner(), w);
    std::optional<std::string> got;
    ASSERT_TRUE(ours->request_clipboard_target(
        "DABA", [&](bool found, std::string b) { got = found ? b : std::string("<refused>"); }));
    EXPECT_FALSE(got); // nothing waited
    until([&] { return got.has_value(); }, true);
    EXPECT_EQ(got, std::optional<std::string>("33 "));

    // An owner that never answers: given up after a second.
    got.reset();
    ASSERT_TRUE(ours->request_clipboard_target(
        "DABA", [&](bool found, std::string) { got = found ? "<found>" : "<given up>"; }));
    const auto asked = std::chrono::steady_clock::now();
    // With serve(false) DABA is never answered, so only our own give-up can fire the callback.
    until([&] { return got.has_value(); }, false);
    EXPECT_EQ(got, std::optional<std::string>("<given up>"));
    // The lower bound shows the request was not abandoned early; 900 ms leaves room for timer
    // granularity around one second.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(900));
    xcb_destroy_window(other, w);
    xcb_disconnect(other);
}
