#pragma once
// The window system as the toolkit sees it: neutral events, native windows that show
// ARGB pixels, and the connection that makes them. Every point and rectangle here is in
// device pixels (events, native rectangles, presented areas, the screen); the toolkit
// divides by the scale for its logical layout. gui/x11/ implements it over XCB,
// gui/headless/ for tests (it records what was presented and takes injected events).
// Nothing above gui/ sees a platform type; a native window is an opaque 64-bit id.
//
// Threads: everything here is used on the thread that holds the process-wide GUI lock
// (the pump); nothing here is ever touched from the audio thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel_gui {

struct KelPoint {
    int32_t x = 0;
    int32_t y = 0;
};
struct KelSize {
    int32_t width = 0;
    int32_t height = 0;
};
struct KelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

// Modifier bits as the toolkit passes them on: bit 0 Control, bit 1 Shift; Alt above them.
enum KelModifier : uint32_t { kModControl = 1u, kModShift = 2u, kModAlt = 4u };

enum class KelButton : uint8_t { None, Left, Middle, Right };

enum class KelEventType : uint8_t {
    ButtonDown, // button, point, modifiers, time_ms (no double-click here: the toolkit synthesises them)
    ButtonUp,   // button, point, modifiers, time_ms
    Motion,     // point, modifiers (coalesced per pump: the last position)
    Wheel,      // wheel_x / wheel_y in notches (X buttons 4-7), point, modifiers
                // (wheel_y +1: button 4, away from the user; -1: button 5; wheel_x -1: button 6,
                // left; +1: button 7, right)
    KeyDown, // key (toolkit key code, 0 when none), text (UTF-8 of the key, may be empty), modifiers, repeat
    KeyUp,   // key, modifiers
    Expose,  // area in device pixels (coalesced per pump: one bounding area per window)
    Resized, // area: the window's new client rectangle (left = top = 0), device pixels
    FocusIn,
    FocusOut,
    PointerLeave,
    CloseRequest, // a top-level we made (a dialog or a test host) asks to close
    Destroyed,    // the native window is gone (its parent was destroyed, or the server went)
};

using KelNativeId = uint64_t; // 0: none

struct KelEvent {
    KelEventType type = KelEventType::Motion;
    KelNativeId window = 0;
    KelPoint point;      // in the window's client coordinates, device pixels
    KelPoint root_point; // on the screen, device pixels
    KelButton button = KelButton::None;
    int32_t wheel_x = 0;
    int32_t wheel_y = 0;
    uint32_t modifiers = 0;
    uint32_t key = 0;  // toolkit key code (digits and letters keep their character codes)
    char text[8] = {}; // UTF-8, NUL-terminated
    bool repeat = false;
    KelRect area;
    uint32_t time_ms = 0; // server time of input events
};

// Cursor shapes 0-12 as the toolkit numbers them; numbers above 12 are refused. The X
// layer's table of shapes follows these numbers.
using KelCursorId = int32_t;
enum KelCursor : KelCursorId {
    kCursorArrow = 0,
    kCursorIBeam = 1,
    kCursorWait = 2,
    kCursorCross = 3,
    kCursorNo = 4,
    kCursorSplitRows = 5,    // a horizontal bar dragged up and down: north-south arrows
    kCursorSplitColumns = 6, // a vertical bar dragged left and right: west-east arrows
    kCursorNorthSouth = 7,
    kCursorWestEast = 8,
    kCursorArrowAlso = 9, // 9 and 10 show the arrow too
    kCursorArrowToo = 10,
    kCursorJack = 11, // the program's own shape for plugging a cable
    kCursorHand = 12,
    kCursorLast = 12,
};

// A picture for a cursor number: premultiplied ARGB, width x height device pixels row by
// row, the hot spot inside it.
struct KelCursorImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hot_x = 0;
    int32_t hot_y = 0;
    std::vector<uint32_t> pixels;
    // Whether it can be shown: a size of 1 to 256 each way, one pixel each, the hot spot inside.
    bool valid() const {
        return width > 0 && height > 0 && width <= 256 && height <= 256 &&
               pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) &&
               hot_x >= 0 && hot_y >= 0 && hot_x < width && hot_y < height;
    }
};

// An ARGB (premultiplied, 32 bits per pixel, native byte order) picture of the window's
// whole client area, owned by the caller.
struct KelPixels {
    const uint32_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride_bytes = 0;
};

enum class KelWindowKind : uint8_t {
    Child,  // a child of a host's window (the editor) or of one of ours
    Popup,  // override-redirect: menus and tooltips
    Dialog, // a top-level transient for the host's top-level
    TopLevel,
};

class KelNativeWindow {
  public:
    virtual ~KelNativeWindow() = default;
    virtual KelNativeId id() const = 0;
    virtual bool alive() const = 0;
    virtual void show(bool visible) = 0;
    virtual void move_resize(const KelRect& rect) = 0; // in the parent's (or the screen's) coordinates
    // Copies the dirty rectangles of the picture to the screen (shared memory when the
    // server offers it, else in bands).
    virtual void present(const KelPixels& pixels, const std::vector<KelRect>& dirty) = 0;
    virtual void set_cursor(KelCursorId cursor) = 0;
    virtual bool grab_pointer() = 0; // for menus; released by release_pointer() or when the window goes
    virtual void release_pointer() = 0;
    virtual void take_keyboard_focus() = 0;
    virtual KelPoint to_screen(KelPoint client) const = 0; // device pixels both
    virtual void set_title(const std::string& utf8) = 0;
};

class KelWindowSystem {
  public:
    virtual ~KelWindowSystem() = default;
    // parent: a native id of the host (the editor's parent) or 0 for the screen's root.
    // Answers nullptr when the parent does not exist or the window cannot be made.
    virtual std::unique_ptr<KelNativeWindow> create_window(KelWindowKind kind, KelNativeId parent,
                                                           const KelRect& rect) = 0;
    // Drains every pending event into out (appending); false once the connection is gone.
    virtual bool poll_events(std::vector<KelEvent>& out) = 0;
    virtual void flush() = 0;
    virtual bool connected() const = 0;
    virtual KelRect screen_rect() const = 0;
    virtual int32_t double_click_ms() const = 0;
    virtual int32_t scale() const = 0; // 1 or 2
    // The picture a cursor number shows from now on, on this connection's windows (those
    // showing it already at the next set_cursor); an image that is not valid() is ignored.
    // A window system that cannot show pictures keeps its own shape for the number.
    virtual void set_cursor_image(KelCursorId, const KelCursorImage&) {}
    // The desktop's clipboard (the CLIPBOARD selection on X). offer_clipboard makes this
    // connection its owner with the text until another program takes it; false when the
    // window system has none. request_clipboard asks for its text without waiting: the
    // answer (empty when there is none or the owner refuses) comes from a later
    // poll_events, or at once when the text is our own; a second request before the
    // first is answered answers the first with nothing. False when there is no clipboard.
    virtual bool offer_clipboard(const std::string&) { return false; }
    virtual bool request_clipboard(std::function<void(std::string)>) { return false; }

    // Formats of the program's own on the desktop's clipboard beside its text: the offer
    // makes this connection the owner, each format under a target of its name (TARGETS
    // lists them with the text's). Who owns the clipboard and which targets the owner
    // offers are learned when the owner changes (asked once, without waiting), so that
    // the two questions below never wait on the server. A request for one target's bytes
    // does not wait either: the answer comes once from a later poll_events (at once for
    // our own), with found false when refused, replaced by another request, or a second
    // late; an answer that arrives after that is dropped.
    virtual bool
    offer_clipboard_formats(const std::string& /*utf8*/,
                            const std::vector<std::pair<std::string, std::string>>& /*formats*/) {
        return false;
    }
    // The clipboard owner's id as last learned (0: none, or not known yet); after a
    // successful offer, ours.
    virtual uint64_t clipboard_owner() const { return 0; }
    virtual bool clipboard_offers(const std::string& /*target*/) const { return false; }
    virtual bool request_clipboard_target(const std::string& /*target*/,
                                          std::function<void(bool found, std::string bytes)> /*answer*/) {
        return false;
    }
};

} // namespace kel_gui
