/*
 * Puts the toolkit's window system on an XCB connection. One Connection is shared through
 * shared_ptr by the window system and every X11Window it makes; it holds the socket, the keyboard
 * state, the cursors, the cached atoms and the clipboard's state. Each window registers an alive
 * flag in the Connection's map, so a server-side destruction or a broken connection silences that
 * window without any request being sent. connect() checks the screen and sets up the extensions,
 * and create_window makes the native windows. poll_events drains the server's queue into neutral
 * events and hands selection traffic to the clipboard methods, whose answers arrive on later
 * polls.
 */
#include "gui/x11/x11_window_system.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "gui/kel_keys.h"

namespace kel_gui {

namespace {

// Every window we make selects these. Structure notify brings both the resizes and the destruction
// that poll_events reports, and focus change brings FocusIn and FocusOut.
constexpr uint32_t kEventMask =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS |
    XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE;

// Glyphs of the server's cursor font for the toolkit's cursors, by their numbers. The
// font has no plug of a cable: a target stands in for the program's own picture of one
// where the server has no RENDER extension, or no picture was given.
constexpr uint16_t kCursorGlyphs[kCursorLast + 1] = {
    68,  // kCursorArrow: left_ptr
    152, // kCursorIBeam: xterm
    150, // kCursorWait: watch
    34,  // kCursorCross: crosshair
    0,   // kCursorNo: X_cursor
    116, // kCursorSplitRows: sb_v_double_arrow
    108, // kCursorSplitColumns: sb_h_double_arrow
    116, // kCursorNorthSouth
    108, // kCursorWestEast
    68,  // kCursorArrowAlso
    68,  // kCursorArrowToo
    128, // kCursorJack: target
    60,  // kCursorHand: hand2
};

// Any non-empty value other than "0" refuses: "1" or "yes" refuse, while unset, empty and "0" do
// not.
bool refused_by_environment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// Lets the environment force every window onto the banded put_image path, even when the server
// offers shared memory.
bool shm_refused_by_environment() {
    return refused_by_environment("MELLORA_X11_NO_SHM");
}

// Passes on only Control, Shift and Mod1 (where Alt usually sits). Lock, NumLock and the other
// modifier bits are dropped, so Caps Lock never shows up as Shift.
uint32_t modifiers_of(uint16_t state) {
    uint32_t m = 0;
    if (state & XCB_MOD_MASK_CONTROL) m |= kModControl;
    if (state & XCB_MOD_MASK_SHIFT) m |= kModShift;
    if (state & XCB_MOD_MASK_1) m |= kModAlt;
    return m;
}

} // namespace

// Shared through shared_ptr by the window system and all of its windows, so it outlives whichever
// of them goes last, and the connection is closed only then.
struct KelX11WindowSystem::Connection {
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;
    // True when the server answered the shared-memory version query. A window may still fall back
    // to bands on its own.
    bool shm = false;
    // Latched by usable() on the first connection error and never cleared. Once it is set, no
    // request is sent.
    bool broken = false;
    // Device pixels per logical pixel, 1 or 2, taken once from kel_x11_process_scale.
    int32_t scale = 1;
    // The XKB context, keymap and state stay null when setup_keys fails. Keys then carry symbol 0
    // and no text.
    xkb_context* xkb = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* keys = nullptr;
    xcb_atom_t wm_protocols = 0;
    xcb_atom_t wm_delete = 0;
    xcb_atom_t net_wm_name = 0;
    xcb_atom_t utf8_string = 0;
    // Opened on the first glyph cursor that is needed, and kept for the rest of the connection's
    // life.
    xcb_font_t cursor_font = 0;
    // One cursor per toolkit number, made on first use. A 0 entry means that cursor is not made
    // yet.
    xcb_cursor_t cursors[kCursorLast + 1] = {};
    // Pictures given through set_image, tried before the font's glyph when a cursor is made.
    KelCursorImage images[kCursorLast + 1];
    bool render_checked = false;
    // Cached answer of argb_format, valid once render_checked is set. A 0 means no usable format,
    // and glyphs are used instead.
    xcb_render_pictformat_t argb = 0;
    // Our live windows, by id; a window that died is taken out.
    std::map<uint32_t, bool*> windows;
    // The clipboard: the hidden window that owns or asks for it, our text while we own
    // it, and the answer a request waits for.
    uint32_t clip_window = 0;
    // Whether the hidden window holds the clipboard, cleared when another client takes it.
    bool clip_owned = false;
    // Our text, served to other clients while we own the clipboard.
    std::string clip_text;
    // The one pending request_clipboard callback. A newer request answers it with an empty string.
    std::function<void(std::string)> clip_answer;
    // Our formats beside the text while we own the clipboard, by target atom.
    std::vector<std::pair<xcb_atom_t, std::string>> clip_formats;
    // What the owner offers, learned when it took the clipboard (XFixes tells us): its
    // window and the targets its TARGETS answer listed.
    uint8_t xfixes_event = 0; // 0: the server has no XFixes, nothing is learned
    // The window that owns the clipboard as last learned; the hidden window's id while we own it.
    uint32_t owner = 0;
    // Filled by selection_arrived from the owner's TARGETS answer, and empty until that answer
    // comes.
    std::set<std::string> owner_targets;
    // Atoms by name: the clipboard's questions look names up here and never ask.
    std::map<std::string, xcb_atom_t> atoms;
    // The one target request that waits: the property it was given, the answer, the
    // time after which it gives up. Each request takes the next of a few properties, so
    // that a late answer to an earlier one is told apart and dropped.
    struct TargetRequest {
        // One of four properties cycled through by next_property. Set back to 0 once the request
        // has been answered.
        xcb_atom_t property = 0;
        // The atom the pending request asked for; selection_arrived matches incoming answers
        // against it.
        xcb_atom_t target = 0;
        std::function<void(bool, std::string)> answer;
        // One second after the request. poll_events answers false once it has passed.
        std::chrono::steady_clock::time_point deadline;
    } target_request;
    // Counts requests; taken modulo 4, it picks the property of the next request.
    unsigned next_property = 0;
    // Used as the timestamp for taking and asking for the clipboard. XCB_CURRENT_TIME is used
    // until the first input event sets it.
    xcb_timestamp_t last_time = 0; // of the last button or key event: a copy takes the clipboard then

    // Runs when the last window and the window system have let go. The keyboard objects are
    // unreferenced in the reverse order of setup_keys.
    ~Connection() {
        if (keys) xkb_state_unref(keys);
        if (keymap) xkb_keymap_unref(keymap);
        if (xkb) xkb_context_unref(xkb);
        // Frees the connection's memory and descriptor; on a broken connection no
        // request goes out.
        if (conn) xcb_disconnect(conn);
    }
    // Checks the error state lazily. On the first error it marks every registered window dead
    // through its flag and empties the map, so from then on each window's live() fails without
    // touching the socket.
    bool usable() {
        if (!broken && xcb_connection_has_error(conn)) {
            broken = true;
            for (auto& [id, alive] : windows)
                *alive = false;
            windows.clear();
        }
        return !broken;
    }
    // A name already cached costs nothing; otherwise one blocking round trip is made. A failed
    // reply gives 0 and is not cached, so the next call asks again.
    xcb_atom_t atom(const char* name) {
        if (auto it = atoms.find(name); it != atoms.end()) return it->second;
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        if (a) atoms[name] = a;
        return a;
    }
    // Interns several names in one round trip.
    void intern(std::initializer_list<const char*> names) {
        // Sends every request before reading any reply, so n names cost one round trip instead of
        // n. Names already cached are skipped, and names the server refuses stay out of the map.
        std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> asked;
        for (const char* name : names)
            if (!atoms.count(name))
                asked.emplace_back(name,
                                   xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name));
        for (auto& [name, cookie] : asked) {
            xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(conn, cookie, nullptr);
            if (r && r->atom) atoms[name] = r->atom;
            std::free(r);
        }
    }
    // Takes the callback out before calling it, so a callback that starts a new request is neither
    // overwritten afterwards nor called twice.
    void answer_target(bool found, std::string bytes) {
        if (auto answer = std::exchange(target_request.answer, nullptr)) answer(found, std::move(bytes));
        target_request.property = 0;
    }
    // Ids outside 0–12 fall back to the arrow. A valid picture is tried first, and when RENDER
    // cannot make it the font's glyph is used, so any number yields some cursor.
    xcb_cursor_t cursor(KelCursorId id) {
        if (id < 0 || id > kCursorLast) id = kCursorArrow;
        if (!cursors[id] && images[id].valid()) cursors[id] = picture_cursor(images[id]);
        if (!cursors[id]) {
            if (!cursor_font) {
                cursor_font = xcb_generate_id(conn);
                // The server's standard cursor font, opened under an id of our own.
                xcb_open_font(conn, cursor_font, 6, "cursor");
            }
            cursors[id] = xcb_generate_id(conn);
            const uint16_t g = kCursorGlyphs[id];
            // The mask is the glyph after the shape (g + 1), drawn black on white (foreground
            // 0,0,0 and background 0xFFFF each).
            xcb_create_glyph_cursor(conn, cursors[id], cursor_font, cursor_font, g,
                                    static_cast<uint16_t>(g + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
        }
        return cursors[id];
    }
    // An invalid picture or number leaves the current cursor as it is.
    void set_image(KelCursorId id, const KelCursorImage& image) {
        if (id < 0 || id > kCursorLast || !image.valid()) return;
        images[id] = image;
        // Made again from the picture when next asked for; windows showing the old one
        // keep it until then (the server frees it with its last use).
        if (cursors[id] && usable()) xcb_free_cursor(conn, cursors[id]);
        // Cleared even on a broken connection, so that cursor() builds the new picture the next
        // time it is asked.
        cursors[id] = 0;
    }
    // The RENDER extension's picture format of 32-bit premultiplied ARGB, in this
    // machine's layout; 0 without the extension (or MELLORA_X11_NO_RENDER=1).
    xcb_render_pictformat_t argb_format() {
        if (render_checked) return argb;
        render_checked = true;
        if (refused_by_environment("MELLORA_X11_NO_RENDER")) return 0;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_render_id);
        if (!ext || !ext->present) return 0;
        // Cursors from pictures came with version 0.5.
        xcb_render_query_version_reply_t* v =
            xcb_render_query_version_reply(conn, xcb_render_query_version(conn, 0, 11), nullptr);
        // The client announces 0.11 here; a server answering 0.4 refuses picture cursors, while
        // 0.5 or any 1.x accepts them.
        const bool cursors_ok = v && (v->major_version > 0 || v->minor_version >= 5);
        std::free(v);
        if (!cursors_ok) return 0;
        xcb_render_query_pict_formats_reply_t* f =
            xcb_render_query_pict_formats_reply(conn, xcb_render_query_pict_formats(conn), nullptr);
        if (!f) return 0;
        for (auto it = xcb_render_query_pict_formats_formats_iterator(f); it.rem;
             xcb_render_pictforminfo_next(&it)) {
            const xcb_render_pictforminfo_t& i = *it.data;
            const xcb_render_directformat_t& d = i.direct;
            // Alpha in bits 24–31, red 16–23, green 8–15 and blue 0–7, the layout of the toolkit's
            // ARGB pixels read as native 32-bit values.
            if (i.type == XCB_RENDER_PICT_TYPE_DIRECT && i.depth == 32 && d.alpha_shift == 24 &&
                d.alpha_mask == 0xFF && d.red_shift == 16 && d.red_mask == 0xFF && d.green_shift == 8 &&
                d.green_mask == 0xFF && d.blue_shift == 0 && d.blue_mask == 0xFF) {
                argb = i.id;
                break;
            }
        }
        std::free(f);
        return argb;
    }
    // A cursor from a picture through RENDER; 0 when the server cannot make one.
    xcb_cursor_t picture_cursor(const KelCursorImage& image) {
        // Refuses a picture that cannot go in one put_image. A 256×256 picture is 262144 bytes,
        // and those bytes plus 64 for the header must fit the maximum request length, which is
        // counted in 4-byte units (hence the ×4).
        const xcb_render_pictformat_t format = argb_format();
        const std::size_t bytes = image.pixels.size() * 4;
        if (!format || bytes + 64 > static_cast<std::size_t>(xcb_get_maximum_request_length(conn)) * 4)
            return 0;
        // valid() caps the sizes at 256, so the cuts to 16 bits lose nothing.
        const auto w = static_cast<uint16_t>(image.width), h = static_cast<uint16_t>(image.height);
        const xcb_pixmap_t pixmap = xcb_generate_id(conn);
        // A depth-32 pixmap to match the ARGB format, made on the root whatever depth the root
        // has.
        xcb_create_pixmap(conn, 32, pixmap, screen->root, w, h);
        const xcb_gcontext_t gc = xcb_generate_id(conn);
        xcb_create_gc(conn, gc, pixmap, 0, nullptr);
        xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, h, 0, 0, 0, 32,
                      static_cast<uint32_t>(bytes), reinterpret_cast<const uint8_t*>(image.pixels.data()));
        const xcb_render_picture_t picture = xcb_generate_id(conn);
        xcb_render_create_picture(conn, picture, pixmap, format, 0, nullptr);
        const xcb_cursor_t made = xcb_generate_id(conn);
        xcb_render_create_cursor(conn, made, picture, static_cast<uint16_t>(image.hot_x),
                                 static_cast<uint16_t>(image.hot_y));
        // The cursor keeps its own copy of the picture.
        xcb_render_free_picture(conn, picture);
        // The gc and the pixmap were needed only to fill the picture, so they go at once.
        xcb_free_gc(conn, gc);
        xcb_free_pixmap(conn, pixmap);
        return made;
    }
    // Flags the window dead and unregisters it. An unknown id is ignored, so a destroy notice and
    // an error for the same window can both call this.
    void forget(uint32_t id) {
        auto it = windows.find(id);
        if (it == windows.end()) return;
        *it->second = false;
        windows.erase(it);
    }
};

namespace {

using Conn = KelX11WindowSystem::Connection;

// A native window on the shared Connection. It puts &alive_ in the connection's map on
// construction and takes it out on destruction, and every request goes through live() first.
class X11Window : public KelNativeWindow {
  public:
    X11Window(std::shared_ptr<Conn> c, uint32_t id) : c_(std::move(c)), id_(id) {
        c_->windows[id_] = &alive_;
    }
    // Detaches shared memory first. The server window is destroyed only while it is alive and the
    // connection usable, because one the server already removed must not be destroyed again. The
    // flush makes it vanish without waiting for the next pump.
    ~X11Window() override {
        release_shm();
        if (alive_ && c_->usable()) {
            xcb_destroy_window(c_->conn, id_);
            xcb_flush(c_->conn);
        }
        c_->forget(id_);
    }
    KelNativeId id() const override { return id_; }
    // A const check that reads the latched flags only, unlike live(), which probes the connection.
    bool alive() const override { return alive_ && !c_->broken; }
    void show(bool visible) override {
        if (!live()) return;
        if (visible)
            xcb_map_window(c_->conn, id_);
        else
            xcb_unmap_window(c_->conn, id_);
    }
    // Sizes below 1 are raised to 1, because X refuses zero-sized windows: a rectangle 10 wide and
    // 0 high is configured as 10×1.
    void move_resize(const KelRect& r) override {
        if (!live()) return;
        const uint32_t v[4] = {static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top),
                               static_cast<uint32_t>(std::max(1, r.width())),
                               static_cast<uint32_t>(std::max(1, r.height()))};
        xcb_configure_window(c_->conn, id_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             v);
    }
    // The gc is made on the first present. Shared memory is used while the connection offers it
    // and this window has not failed at it; once ensure_shm fails, every later present takes
    // bands. Each dirty rectangle is clipped to the picture first.
    void present(const KelPixels& p, const std::vector<KelRect>& dirty) override {
        if (!live() || !p.data) return;
        if (!gc_) {
            gc_ = xcb_generate_id(c_->conn);
            xcb_create_gc(c_->conn, gc_, id_, 0, nullptr);
        }
        if (c_->shm && !shm_failed_ && ensure_shm(p.width, p.height)) {
            for (const KelRect& r : dirty)
                present_shm(p, clip(r, p));
        } else {
            for (const KelRect& r : dirty)
                present_bands(p, clip(r, p));
        }
    }
    // Sets the cursor attribute of the window, so the shape shows whenever the pointer is over it.
    void set_cursor(KelCursorId cursor) override {
        if (!live()) return;
        const uint32_t v = c_->cursor(cursor);
        xcb_change_window_attributes(c_->conn, id_, XCB_CW_CURSOR, &v);
    }
    // Blocks for the grab's reply. owner_events is 1, so pointer events over our other windows
    // still go to them and the rest go to this one. grabbed_ records the result, so that
    // release_pointer does nothing without a grab.
    bool grab_pointer() override {
        if (!live()) return false;
        xcb_grab_pointer_reply_t* r = xcb_grab_pointer_reply(
            c_->conn,
            xcb_grab_pointer(c_->conn, 1, id_,
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        grabbed_ = ok;
        return ok;
    }
    void release_pointer() override {
        if (!live() || !grabbed_) return;
        xcb_ungrab_pointer(c_->conn, XCB_CURRENT_TIME);
        grabbed_ = false;
    }
    void take_keyboard_focus() override {
        if (!live()) return;
        // If this window goes away while it has the focus, the focus reverts to its parent.
        xcb_set_input_focus(c_->conn, XCB_INPUT_FOCUS_PARENT, id_, XCB_CURRENT_TIME);
    }
    // One blocking round trip. On a dead window or a failed reply the client point comes back
    // unchanged. Coordinates are cut to 16 bits, as X takes them.
    KelPoint to_screen(KelPoint client) const override {
        if (!alive()) return client;
        xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
            c_->conn,
            xcb_translate_coordinates(c_->conn, id_, c_->screen->root, static_cast<int16_t>(client.x),
                                      static_cast<int16_t>(client.y)),
            nullptr);
        KelPoint out = client;
        if (r) out = {r->dst_x, r->dst_y};
        std::free(r);
        return out;
    }
    // Writes WM_NAME with the bytes as they are, and also _NET_WM_NAME typed UTF8_STRING when both
    // atoms were interned.
    void set_title(const std::string& utf8) override {
        if (!live()) return;
        xcb_change_property(c_->conn, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(utf8.size()), utf8.data());
        if (c_->net_wm_name && c_->utf8_string)
            xcb_change_property(c_->conn, XCB_PROP_MODE_REPLACE, id_, c_->net_wm_name, c_->utf8_string, 8,
                                static_cast<uint32_t>(utf8.size()), utf8.data());
    }

  private:
    // Probes the connection, which may latch it broken, and is false once the window is dead.
    bool live() { return alive_ && c_->usable(); }
    // Clamps to the picture but may leave an empty rectangle, which the present helpers skip. On a
    // 100×100 picture {-5,-5,3,3} becomes {0,0,3,3}, and {120,0,130,10} becomes {120,0,100,10},
    // which is empty.
    static KelRect clip(const KelRect& r, const KelPixels& p) {
        return {std::max(0, r.left), std::max(0, r.top), std::min(p.width, r.right),
                std::min(p.height, r.bottom)};
    }
    // Keeps one segment per window sized to the whole picture, reused while the size matches and
    // otherwise released and made again. An 800×600 picture takes 800·600·4 = 1920000 bytes.
    bool ensure_shm(int32_t w, int32_t h) {
        if (shm_seg_ && shm_w_ == w && shm_h_ == h) return true;
        release_shm();
        const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmid < 0) return fail_shm();
        void* addr = shmat(shmid, nullptr, 0);
        // shmat reports failure as (void*)-1, not as null. The unattached segment is removed so it
        // does not linger.
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            return fail_shm();
        }
        shm_seg_ = xcb_generate_id(c_->conn);
        // A checked attach waits for the server, so a server that cannot reach this memory is
        // found out here, before any image is sent.
        xcb_generic_error_t* e = xcb_request_check(
            c_->conn, xcb_shm_attach_checked(c_->conn, shm_seg_, static_cast<uint32_t>(shmid), 0));
        // Marked for removal at once: the segment goes with the last detach, even when
        // the process dies.
        shmctl(shmid, IPC_RMID, nullptr);
        if (e) {
            std::free(e);
            shmdt(addr);
            shm_seg_ = 0;
            return fail_shm(); // a server on another machine: bands from now on
        }
        shm_addr_ = static_cast<uint8_t*>(addr);
        shm_w_ = w;
        shm_h_ = h;
        return true;
    }
    // Latches the banded path for this window; ensure_shm is never tried again after a failure.
    bool fail_shm() {
        shm_failed_ = true;
        return false;
    }
    // The server detaches only while the window lives. The flush sends the detach out before shmdt
    // unmaps the memory locally.
    void release_shm() {
        if (!shm_addr_) return;
        if (alive_ && c_->usable()) xcb_shm_detach(c_->conn, shm_seg_);
        if (c_->usable()) xcb_flush(c_->conn);
        shmdt(shm_addr_);
        shm_addr_ = nullptr;
        shm_seg_ = 0;
    }
    // Copies the dirty rows into the segment at the same place, since the segment's stride is
    // shm_w_·4 and the picture's may differ. It then has the server copy just that sub-rectangle.
    // On a 100-wide segment, row 10 from left 20 starts at byte (10·100+20)·4 = 4080.
    void present_shm(const KelPixels& p, const KelRect& r) {
        if (r.empty()) return;
        const std::size_t row_bytes = static_cast<std::size_t>(r.width()) * 4;
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::memcpy(shm_addr_ + (static_cast<std::size_t>(y) * shm_w_ + r.left) * 4,
                        reinterpret_cast<const uint8_t*>(p.data) +
                            static_cast<std::size_t>(y) * p.stride_bytes +
                            static_cast<std::size_t>(r.left) * 4,
                        row_bytes);
        xcb_shm_put_image(c_->conn, id_, gc_, static_cast<uint16_t>(shm_w_), static_cast<uint16_t>(shm_h_),
                          static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top),
                          static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height()),
                          static_cast<int16_t>(r.left), static_cast<int16_t>(r.top), c_->screen->root_depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_seg_, 0);
    }
    // Sends the rectangle as successive put_image requests, each with as many rows as fit in one
    // request, and at least one row even when a single row is over the limit. With a maximum of
    // 65535 units there are 262076 bytes of room, so 1000-pixel rows (4000 bytes) go 65 at a time.
    void present_bands(const KelPixels& p, const KelRect& r) {
        if (r.empty()) return;
        // The largest request the server takes, less the request's own header.
        const std::size_t max_bytes =
            static_cast<std::size_t>(xcb_get_maximum_request_length(c_->conn)) * 4 - 64;
        const std::size_t row_bytes = static_cast<std::size_t>(r.width()) * 4;
        const int32_t rows = static_cast<int32_t>(std::max<std::size_t>(1, max_bytes / row_bytes));
        for (int32_t top = r.top; top < r.bottom; top += rows) {
            const int32_t n = std::min(rows, r.bottom - top);
            // One buffer reused from band to band and from call to call, so steady presenting does
            // not allocate.
            band_.resize(row_bytes * static_cast<std::size_t>(n));
            for (int32_t y = 0; y < n; ++y)
                std::memcpy(band_.data() + static_cast<std::size_t>(y) * row_bytes,
                            reinterpret_cast<const uint8_t*>(p.data) +
                                static_cast<std::size_t>(top + y) * p.stride_bytes +
                                static_cast<std::size_t>(r.left) * 4,
                            row_bytes);
            xcb_put_image(c_->conn, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, gc_, static_cast<uint16_t>(r.width()),
                          static_cast<uint16_t>(n), static_cast<int16_t>(r.left), static_cast<int16_t>(top),
                          0, c_->screen->root_depth, static_cast<uint32_t>(band_.size()), band_.data());
        }
    }

    std::shared_ptr<Conn> c_;
    uint32_t id_;
    bool alive_ = true;
    bool grabbed_ = false;
    // Made on the first present and used for every put_image of this window.
    uint32_t gc_ = 0;
    // The server's id of the attached segment, 0 when there is none.
    uint32_t shm_seg_ = 0;
    uint8_t* shm_addr_ = nullptr;
    int32_t shm_w_ = 0;
    int32_t shm_h_ = 0;
    // Set once the segment could not be made or attached; never cleared.
    bool shm_failed_ = false;
    std::vector<uint8_t> band_;
};

// Gives up at the first failure. The caller ignores the result, and whatever was made is freed by
// the Connection's destructor. The context skips default include paths and environment names, so
// only the server's own keymap is used.
bool setup_keys(Conn& c) {
    if (!xkb_x11_setup_xkb_extension(c.conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr))
        return false;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(c.conn);
    if (device < 0) return false;
    c.xkb = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!c.xkb) return false;
    c.keymap = xkb_x11_keymap_new_from_device(c.xkb, c.conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!c.keymap) return false;
    c.keys = xkb_x11_state_new_from_device(c.keymap, c.conn, device);
    return c.keys != nullptr;
}

// Only exactly "1" or "2" count. Anything else, or nothing, gives 0, which means: read the
// server's resources.
int32_t scale_from_environment() {
    const char* v = std::getenv("MELLORA_UI_SCALE");
    if (v && std::strcmp(v, "1") == 0) return 1;
    if (v && std::strcmp(v, "2") == 0) return 2;
    return 0;
}

// Reads at most 1<<16 four-byte units (262144 bytes) of the root's RESOURCE_MANAGER string. It is
// empty when the property is missing or not a string.
std::string root_resources(xcb_connection_t* conn, xcb_screen_t* screen) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16),
        nullptr);
    std::string text;
    if (r)
        text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                    static_cast<std::size_t>(xcb_get_property_value_length(r)));
    std::free(r);
    return text;
}

} // namespace

// Looks for an Xft.dpi entry at the start of a line, either the text's start or just after a
// newline, and skips matches inside a line. 144 dpi or more gives 2, anything lower or a missing
// entry 1: "Xft.dpi:\t192" gives 2, "Xft.dpi: 120" gives 1.
int32_t kel_x11_scale_from_resources(const char* resources) {
    if (!resources) return 1;
    const char* at = std::strstr(resources, "Xft.dpi:");
    while (at && at != resources && at[-1] != '\n')
        at = std::strstr(at + 1, "Xft.dpi:");
    if (!at) return 1;
    // at + 8 is just past "Xft.dpi:", and strtod skips the blanks after it. Text that is not a
    // number reads as 0, hence 1.
    const double dpi = std::strtod(at + 8, nullptr);
    return dpi >= 144.0 ? 2 : 1;
}

// Worked out once per process and shared by every connection. The environment wins; otherwise a
// separate short-lived connection to the default display reads the resources, and a failed
// connection leaves 1.
int32_t kel_x11_process_scale() {
    static std::once_flag once;
    static int32_t scale = 1;
    std::call_once(once, [] {
        scale = scale_from_environment();
        if (scale) return;
        scale = 1;
        int screen_number = 0;
        xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
        if (!xcb_connection_has_error(conn)) {
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
            for (int i = 0; i < screen_number && it.rem; ++i)
                xcb_screen_next(&it);
            if (it.rem) scale = kel_x11_scale_from_resources(root_resources(conn, it.data).c_str());
        }
        xcb_disconnect(conn);
    });
    return scale;
}

// Each step can refuse with nullptr: the connection, the screen, the pixel layout, then the final
// error check. Scale, shared memory, keys and atoms follow, then the window system starts watching
// the clipboard.
std::unique_ptr<KelX11WindowSystem> KelX11WindowSystem::connect(const char* display) {
    auto c = std::make_shared<Connection>();
    int screen_number = 0;
    c->conn = xcb_connect(display, &screen_number);
    // xcb_connect always returns an object and reports failure through the error check. The
    // Connection's destructor disconnects it on every early return.
    if (xcb_connection_has_error(c->conn)) return nullptr;
    const xcb_setup_t* setup = xcb_get_setup(c->conn);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    // A screen number beyond the server's screens refuses the connection.
    if (!it.rem) return nullptr;
    c->screen = it.data;
    // Our pictures are 32-bit pixels in this machine's byte order: a server that wants
    // another layout for its depth is not one we can show them on.
    bool layout_ok = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    bool depth_ok = false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == c->screen->root_depth) depth_ok = f.data->bits_per_pixel == 32;
    if (!layout_ok || !depth_ok || c->screen->root_depth < 24) return nullptr;
    c->scale = kel_x11_process_scale();
    if (!shm_refused_by_environment()) {
        xcb_shm_query_version_reply_t* r =
            xcb_shm_query_version_reply(c->conn, xcb_shm_query_version(c->conn), nullptr);
        // Any reply counts as shared-memory support; the version numbers are not looked at.
        c->shm = r != nullptr;
        std::free(r);
    }
    setup_keys(*c); // without it keys carry no symbol, and the window still works
    c->wm_protocols = c->atom("WM_PROTOCOLS");
    c->wm_delete = c->atom("WM_DELETE_WINDOW");
    c->net_wm_name = c->atom("_NET_WM_NAME");
    c->utf8_string = c->atom("UTF8_STRING");
    // Catches an error raised during the atom round trips before any window is made.
    if (!c->usable()) return nullptr;
    return std::unique_ptr<KelX11WindowSystem>(new KelX11WindowSystem(std::move(c)));
}

// Starts watching the clipboard at once, so that its owner and targets are known before the first
// question.
KelX11WindowSystem::KelX11WindowSystem(std::shared_ptr<Connection> connection) : c_(std::move(connection)) {
    watch_clipboard();
}

KelX11WindowSystem::~KelX11WindowSystem() = default;

void KelX11WindowSystem::set_cursor_image(KelCursorId cursor, const KelCursorImage& image) {
    c_->set_image(cursor, image);
}

bool KelX11WindowSystem::connected() const {
    return c_->usable();
}

bool KelX11WindowSystem::shared_memory() const {
    return c_->shm;
}

// -1 once broken; otherwise the socket to wait on for events.
int KelX11WindowSystem::descriptor() const {
    return c_->broken ? -1 : xcb_get_file_descriptor(c_->conn);
}

int32_t KelX11WindowSystem::scale() const {
    return c_->scale;
}

// The whole screen in device pixels, as the server described it when we connected.
KelRect KelX11WindowSystem::screen_rect() const {
    return {0, 0, c_->screen->width_in_pixels, c_->screen->height_in_pixels};
}

void KelX11WindowSystem::flush() {
    if (c_->usable()) xcb_flush(c_->conn);
}

// Walks up with one blocking round trip per level, for at most 64 levels. It gives 0 when a query
// fails, when the walk is deeper than that, or for window 0.
uint32_t KelX11WindowSystem::top_level_of(uint32_t window) const {
    // Up the tree to the window whose parent is the root: the frame a window manager
    // stacks (or the host's own window when none reparents it).
    xcb_connection_t* conn = c_->conn;
    for (int depth = 0; window && depth < 64; ++depth) {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr);
        if (!r) return 0;
        const uint32_t up = r->parent, root = r->root;
        std::free(r);
        if (up == root || up == 0) return window;
        window = up;
    }
    return 0;
}

// Each atom lookup may cost a round trip the first time. A property is skipped when its atoms
// could not be interned.
void KelX11WindowSystem::mark_dialog(uint32_t id, uint32_t over, const KelRect& rect) {
    xcb_connection_t* conn = c_->conn;
    // Transient for the host's top-level, so that it stays above it; typed a dialog.
    if (const uint32_t top = over ? top_level_of(over) : 0)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32,
                            1, &top);
    const xcb_atom_t type = c_->atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dialog = c_->atom("_NET_WM_WINDOW_TYPE_DIALOG");
    if (type && dialog)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, type, XCB_ATOM_ATOM, 32, 1, &dialog);
    const xcb_atom_t state = c_->atom("_NET_WM_STATE");
    const xcb_atom_t modal = c_->atom("_NET_WM_STATE_MODAL");
    if (state && modal)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, 1, &modal);
    // Placed and sized by us (centred over the editor): the position and the size are
    // the program's, and the size is fixed.
    uint32_t hints[18] = {};
    hints[0] = 1u | 2u | 4u | 8u | 16u | 32u; // US and P position and size, minimum, maximum
    hints[1] = static_cast<uint32_t>(rect.left);
    hints[2] = static_cast<uint32_t>(rect.top);
    // In WM_SIZE_HINTS, entries 3–4 are the size, 5–6 the minimum and 7–8 the maximum. Equal
    // values fix the size: a 400×300 dialog gets minimum and maximum 400×300.
    hints[3] = hints[5] = hints[7] = static_cast<uint32_t>(std::max(1, rect.width()));
    hints[4] = hints[6] = hints[8] = static_cast<uint32_t>(std::max(1, rect.height()));
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
}

// Checks that the parent exists, makes the window with a checked request, then adds the close
// protocol and the dialog markings.
std::unique_ptr<KelNativeWindow> KelX11WindowSystem::create_window(KelWindowKind kind, KelNativeId parent,
                                                                   const KelRect& rect) {
    if (!c_->usable()) return nullptr;
    xcb_connection_t* conn = c_->conn;
    // X window ids are 32 bits, so a larger id cannot name one.
    if (parent > UINT32_MAX) return nullptr;
    // A dialog is a top-level of the screen; the window it was asked over names whose
    // dialog it is (the host's top-level, found below).
    const uint32_t parent_id =
        parent && kind != KelWindowKind::Dialog ? static_cast<uint32_t>(parent) : c_->screen->root;
    // The parent must exist now (a host may pass a window it has not made yet, or none).
    xcb_generic_error_t* error = nullptr;
    // A blocking round trip; an error or no reply means there is no such parent.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(conn, xcb_get_geometry(conn, parent_id), &error);
    std::free(geometry);
    if (error || !geometry) {
        std::free(error);
        return nullptr;
    }
    const uint32_t id = xcb_generate_id(conn);
    // The screen's own visual with a colormap and border of its own: a host frame of
    // another depth would otherwise refuse the child.
    uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK |
                    XCB_CW_COLORMAP;
    // X takes the values in the ascending bit order of the mask: back pixmap, border pixel,
    // override-redirect, event mask, colormap. Only popups are override-redirect.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, kind == KelWindowKind::Popup ? 1u : 0u, kEventMask,
                               c_->screen->default_colormap};
    // A checked request waits for the server, so a refused creation is known before a window
    // object is made.
    error = xcb_request_check(
        conn, xcb_create_window_checked(
                  conn, c_->screen->root_depth, id, parent_id, static_cast<int16_t>(rect.left),
                  static_cast<int16_t>(rect.top), static_cast<uint16_t>(std::max(1, rect.width())),
                  static_cast<uint16_t>(std::max(1, rect.height())), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                  c_->screen->root_visual, mask, values));
    if (error) {
        std::free(error);
        return nullptr;
    }
    // With WM_DELETE_WINDOW listed, a window manager's close arrives as a client message, which
    // poll_events turns into CloseRequest.
    if ((kind == KelWindowKind::TopLevel || kind == KelWindowKind::Dialog) && c_->wm_protocols &&
        c_->wm_delete)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, id, c_->wm_protocols, XCB_ATOM_ATOM, 32, 1,
                            &c_->wm_delete);
    // The parent as given, not the root, so mark_dialog can find the host's top-level.
    if (kind == KelWindowKind::Dialog) mark_dialog(id, static_cast<uint32_t>(parent), rect);
    return std::make_unique<X11Window>(c_, id);
}

// Appends after whatever out already holds. Coalescing and repeat pairing look only at the entries
// this call added, from index first on.
bool KelX11WindowSystem::poll_events(std::vector<KelEvent>& out) {
    if (!c_->usable()) return false;
    const std::size_t first = out.size();
    auto ours = [&](uint32_t w) { return c_->windows.count(w) != 0; };
    auto push = [&](KelEventType type, uint32_t window) -> KelEvent& {
        KelEvent e;
        e.type = type;
        e.window = window;
        out.push_back(e);
        return out.back();
    };
    // Checked once per call, before draining, so a request times out only when the pump polls.
    if (c_->target_request.answer && std::chrono::steady_clock::now() > c_->target_request.deadline)
        c_->answer_target(false, {}); // the owner did not answer in time
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_->conn)) {
        // The high bit marks events sent through SendEvent; masking it handles them like real
        // ones.
        const uint8_t type = ev->response_type & 0x7F;
        // XFixes numbers its events from the extension's first event. Checked before the switch so
        // they cannot be taken for a core event; with xfixes_event 0 it never matches.
        if (c_->xfixes_event && type == c_->xfixes_event + XCB_XFIXES_SELECTION_NOTIFY) {
            auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev);
            if (e->selection == c_->atom("CLIPBOARD")) learn_owner(e->owner, e->selection_timestamp);
            std::free(ev);
            continue;
        }
        // Kept for the clipboard: taking and asking for it use the time of the user's last press
        // or key.
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE)
            c_->last_time = reinterpret_cast<xcb_button_press_event_t*>(ev)->time;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
            c_->last_time = reinterpret_cast<xcb_key_press_event_t*>(ev)->time;
        switch (type) {
        // Only errors about our own windows are reported, as Destroyed. Other errors are dropped.
        case 0: { // an error: a request on a window that died under us
            auto* e = reinterpret_cast<xcb_generic_error_t*>(ev);
            if (ours(e->resource_id)) {
                c_->forget(e->resource_id);
                push(KelEventType::Destroyed, e->resource_id);
            }
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
            if (!ours(b->event)) break;
            const bool down = type == XCB_BUTTON_PRESS;
            // Buttons 4–7 are wheel notches. The server sends a press and a release for each, and
            // only the press is kept, so one notch gives one Wheel event.
            if (b->detail >= 4 && b->detail <= 7) {
                if (!down) break; // a notch is its press
                KelEvent& e = push(KelEventType::Wheel, b->event);
                if (b->detail == 4) e.wheel_y = 1;
                if (b->detail == 5) e.wheel_y = -1;
                if (b->detail == 6) e.wheel_x = -1;
                if (b->detail == 7) e.wheel_x = 1;
                e.point = {b->event_x, b->event_y};
                e.root_point = {b->root_x, b->root_y};
                e.modifiers = modifiers_of(b->state);
                e.time_ms = b->time;
                break;
            }
            KelButton button = KelButton::None;
            if (b->detail == 1) button = KelButton::Left;
            if (b->detail == 2) button = KelButton::Middle;
            if (b->detail == 3) button = KelButton::Right;
            // Buttons above 7 are dropped.
            if (button == KelButton::None) break;
            KelEvent& e = push(down ? KelEventType::ButtonDown : KelEventType::ButtonUp, b->event);
            e.button = button;
            e.point = {b->event_x, b->event_y};
            e.root_point = {b->root_x, b->root_y};
            e.modifiers = modifiers_of(b->state);
            e.time_ms = b->time;
            break;
        }
        case XCB_MOTION_NOTIFY: {
            auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
            if (!ours(m->event)) break;
            // One motion per pump: the last position replaces an earlier one still queued.
            KelEvent* e = nullptr;
            // Merges only when the last event is a motion of the same window, so motion, press,
            // motion stays three events and keeps its order with the press.
            if (out.size() > first && out.back().type == KelEventType::Motion &&
                out.back().window == m->event)
                e = &out.back();
            else
                e = &push(KelEventType::Motion, m->event);
            e->point = {m->event_x, m->event_y};
            e->root_point = {m->root_x, m->root_y};
            e->modifiers = modifiers_of(m->state);
            e->time_ms = m->time;
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
            if (!ours(k->event)) break;
            const bool down = type == XCB_KEY_PRESS;
            // The server's auto-repeat sends a release and a press at the same time:
            // the pair is one repeated press.
            bool repeat = false;
            // An auto-repeat shows up as a KeyUp and a KeyDown with the same time and key. The
            // KeyUp is removed and the press is marked repeat: holding A gives KeyDown, then KeyUp
            // t=500 and KeyDown t=500, which becomes a single KeyDown with repeat set. Pairing
            // works only within one call.
            if (down && out.size() > first && out.back().type == KelEventType::KeyUp &&
                out.back().window == k->event && out.back().time_ms == k->time &&
                out.back().repeat == false && out.back().text[7] == static_cast<char>(k->detail)) {
                out.pop_back();
                repeat = true;
            }
            xkb_keysym_t sym = 0;
            KelEvent& e = push(down ? KelEventType::KeyDown : KelEventType::KeyUp, k->event);
            if (c_->keys) {
                // The core state's low eight bits go in as depressed modifiers and bits 13–14 as
                // the locked layout, so the symbol and the text follow the modifiers and layout of
                // this very event.
                xkb_state_update_mask(c_->keys, k->state & 0xFF, 0, 0, 0, 0, (k->state >> 13) & 3);
                sym = xkb_state_key_get_one_sym(c_->keys, k->detail);
                // At most seven bytes including the NUL, so text[7] stays 0 on a KeyDown.
                if (down) xkb_state_key_get_utf8(c_->keys, k->detail, e.text, sizeof e.text - 1);
            }
            // A KeyUp has no text, so its last byte carries the keycode until the loop ends.
            if (!down) e.text[7] = static_cast<char>(k->detail); // for the repeat pairing above
            // Without XKB, sym stays 0 and the key code is whatever the toolkit maps 0 to.
            e.key = kel_key_from_keysym(sym);
            e.modifiers = modifiers_of(k->state);
            e.repeat = repeat;
            e.time_ms = k->time;
            e.point = {k->event_x, k->event_y};
            break;
        }
        case XCB_EXPOSE: {
            auto* x = reinterpret_cast<xcb_expose_event_t*>(ev);
            if (!ours(x->window)) break;
            // Right and bottom are exclusive: an expose at (10,20) sized 5×5 becomes
            // {10,20,15,25}.
            const KelRect area{x->x, x->y, x->x + x->width, x->y + x->height};
            // One area per window and pump.
            auto it = std::find_if(
                out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                [&](const KelEvent& e) { return e.type == KelEventType::Expose && e.window == x->window; });
            if (it == out.end()) {
                push(KelEventType::Expose, x->window).area = area;
            } else {
                // The bounding box of both: {0,0,10,10} and {50,50,60,60} become {0,0,60,60}.
                it->area = {std::min(it->area.left, area.left), std::min(it->area.top, area.top),
                            std::max(it->area.right, area.right), std::max(it->area.bottom, area.bottom)};
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            // Only the window's own notice counts, not one about a child. Only the size is passed
            // on; the position is dropped.
            if (c->window != c->event || !ours(c->window)) break;
            push(KelEventType::Resized, c->window).area = {0, 0, c->width, c->height};
            break;
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            auto* f = reinterpret_cast<xcb_focus_in_event_t*>(ev);
            if (ours(f->event))
                push(type == XCB_FOCUS_IN ? KelEventType::FocusIn : KelEventType::FocusOut, f->event);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            auto* l = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
            if (ours(l->event)) push(KelEventType::PointerLeave, l->event);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
            // Only the window manager's close protocol becomes CloseRequest; other client messages
            // are dropped.
            if (ours(m->window) && m->type == c_->wm_protocols && m->data.data32[0] == c_->wm_delete)
                push(KelEventType::CloseRequest, m->window);
            break;
        }
        case XCB_SELECTION_REQUEST:
            answer_selection_request(ev);
            break;
        case XCB_SELECTION_CLEAR: {
            auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
            // Another client took the clipboard: our text and formats are dropped. The new owner
            // comes through XFixes.
            if (e->owner == c_->clip_window) {
                c_->clip_owned = false;
                c_->clip_text.clear();
                c_->clip_formats.clear();
            }
            break;
        }
        case XCB_SELECTION_NOTIFY:
            selection_arrived(ev);
            break;
        case XCB_DESTROY_NOTIFY: {
            auto* d = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
            // Only the window's own notice counts, not a notice about a child.
            if (d->window == d->event && ours(d->window)) {
                c_->forget(d->window);
                push(KelEventType::Destroyed, d->window);
            }
            break;
        }
        default:
            break;
        }
        std::free(ev);
    }
    // Done after the loop because pairing needs the keycodes while it runs. Afterwards every
    // KeyUp's text is an empty string again.
    for (std::size_t i = first; i < out.size(); ++i)
        if (out[i].type == KelEventType::KeyUp) out[i].text[7] = 0;
    // False when the connection broke during the drain; the events already appended stay in out.
    return c_->usable();
}

// --- the clipboard ---

uint32_t KelX11WindowSystem::clipboard_window() {
    // Made on first use: an input-only 1×1 window at (-1,-1) that is never mapped. It is 0 when
    // the connection is broken.
    if (c_->clip_window || !c_->usable()) return c_->clip_window;
    const uint32_t id = xcb_generate_id(c_->conn);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_->conn, XCB_COPY_FROM_PARENT, id, c_->screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    c_->clip_window = id;
    return id;
}

// The clipboard's names are interned in one round trip. Without XFixes (or without a version
// answer), xfixes_event stays 0, no owner change is heard after this, and only the owner found
// below is learned.
void KelX11WindowSystem::watch_clipboard() {
    c_->intern({"CLIPBOARD", "TARGETS", "TEXT", "MELLORA_CLIPBOARD", "MELLORA_TARGETS", "MELLORA_SEL_0",
                "MELLORA_SEL_1", "MELLORA_SEL_2", "MELLORA_SEL_3", "INCR"});
    const uint32_t w = clipboard_window();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_->conn, &xcb_xfixes_id);
    if (!w || !ext || !ext->present) return;
    xcb_xfixes_query_version_reply_t* v =
        xcb_xfixes_query_version_reply(c_->conn, xcb_xfixes_query_version(c_->conn, 5, 0), nullptr);
    if (!v) return;
    std::free(v);
    c_->xfixes_event = ext->first_event;
    xcb_xfixes_select_selection_input(c_->conn, w, c_->atom("CLIPBOARD"),
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Changes are told from now on; the owner there is now is asked once.
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
        c_->conn, xcb_get_selection_owner(c_->conn, c_->atom("CLIPBOARD")), nullptr);
    // The owner that exists now is asked for its targets once, with the current time.
    learn_owner(r ? r->owner : 0, XCB_CURRENT_TIME);
    std::free(r);
}

// Forgets the old targets at once. For no owner or our own hidden window nothing is asked;
// otherwise the TARGETS answer comes into its own property and selection_arrived fills
// owner_targets.
void KelX11WindowSystem::learn_owner(uint32_t owner, uint32_t time) {
    c_->owner = owner;
    c_->owner_targets.clear();
    if (!owner || owner == c_->clip_window) return;
    // Its TARGETS, answered into a property of their own (selection_arrived).
    xcb_convert_selection(c_->conn, c_->clip_window, c_->atom("CLIPBOARD"), c_->atom("TARGETS"),
                          c_->atom("MELLORA_TARGETS"), time);
    xcb_flush(c_->conn);
}

uint64_t KelX11WindowSystem::clipboard_owner() const {
    return c_->owner;
}

// While we own the clipboard: true for our formats' names and for UTF8_STRING, and false for any
// name never interned. Otherwise the answer comes from the learned set, which is empty until the
// TARGETS answer arrives.
bool KelX11WindowSystem::clipboard_offers(const std::string& target) const {
    if (c_->clip_owned && c_->owner == c_->clip_window) {
        auto it = c_->atoms.find(target);
        if (it == c_->atoms.end()) return false;
        for (const auto& [atom, bytes] : c_->clip_formats)
            if (atom == it->second) return true;
        return target == "UTF8_STRING";
    }
    return c_->owner_targets.count(target) != 0;
}

// offer_clipboard has cleared the old formats. A name that cannot be interned is dropped. The
// owner is set to ours here so that clipboard_owner and clipboard_offers answer without waiting
// for an XFixes notice.
bool KelX11WindowSystem::offer_clipboard_formats(
    const std::string& utf8, const std::vector<std::pair<std::string, std::string>>& formats) {
    if (!offer_clipboard(utf8)) return false;
    for (const auto& [name, bytes] : formats)
        if (const xcb_atom_t a = c_->atom(name.c_str())) c_->clip_formats.emplace_back(a, bytes);
    c_->owner = c_->clip_window;
    return true;
}

bool KelX11WindowSystem::request_clipboard_target(const std::string& target,
                                                  std::function<void(bool found, std::string bytes)> answer) {
    const uint32_t w = clipboard_window();
    if (!w) return false;
    // An earlier request still waiting is answered false before this one takes its place.
    c_->answer_target(false, {}); // one at a time: an earlier request gets nothing
    const xcb_atom_t a = c_->atom(target.c_str());
    // While we own the clipboard the answer comes at once, before this call returns, from our own
    // formats; only the formats are searched, not the text.
    if (c_->clip_owned) {
        for (const auto& [atom, bytes] : c_->clip_formats)
            if (atom == a) {
                answer(true, bytes);
                return true;
            }
        answer(false, {});
        return true;
    }
    // Requests cycle through four properties: the 1st–6th use 0,1,2,3,0,1. A late answer to the
    // request before lands in a different property from the one now awaited and is dropped.
    const std::string property = "MELLORA_SEL_" + std::to_string(c_->next_property++ % 4);
    c_->target_request.property = c_->atom(property.c_str());
    c_->target_request.target = a;
    c_->target_request.answer = std::move(answer);
    c_->target_request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // The last input's time, so the request is ordered with the user's action; the answer is read
    // by selection_arrived.
    xcb_convert_selection(c_->conn, w, c_->atom("CLIPBOARD"), a, c_->target_request.property,
                          c_->last_time ? c_->last_time : XCB_CURRENT_TIME);
    xcb_flush(c_->conn);
    return true;
}

// Asks the server to make the hidden window the owner, then confirms with a blocking round trip,
// since the server may refuse. The text is kept only on success.
bool KelX11WindowSystem::offer_clipboard(const std::string& utf8) {
    const uint32_t w = clipboard_window();
    if (!w) return false;
    c_->clip_formats.clear();
    const xcb_atom_t clipboard = c_->atom("CLIPBOARD");
    xcb_set_selection_owner(c_->conn, w, clipboard, c_->last_time ? c_->last_time : XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c_->conn, xcb_get_selection_owner(c_->conn, clipboard), nullptr);
    c_->clip_owned = r && r->owner == w;
    std::free(r);
    c_->clip_text = c_->clip_owned ? utf8 : std::string();
    return c_->clip_owned;
}

bool KelX11WindowSystem::request_clipboard(std::function<void(std::string)> answer) {
    const uint32_t w = clipboard_window();
    if (!w) return false;
    // A text request still waiting gets an empty string first.
    if (c_->clip_answer) std::exchange(c_->clip_answer, nullptr)(std::string());
    // Our own text is answered at once, before this call returns.
    if (c_->clip_owned) {
        answer(c_->clip_text);
        return true;
    }
    c_->clip_answer = std::move(answer);
    xcb_convert_selection(c_->conn, w, c_->atom("CLIPBOARD"), c_->utf8_string, c_->atom("MELLORA_CLIPBOARD"),
                          XCB_CURRENT_TIME);
    xcb_flush(c_->conn);
    return true;
}

// Starts from a refusal and answers TARGETS, one of our formats, or the text, in that order. A
// notify is always sent, so the requester never waits for nothing.
void KelX11WindowSystem::answer_selection_request(const void* event) {
    const auto* e = static_cast<const xcb_selection_request_event_t*>(event);
    xcb_selection_notify_event_t notify = {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = e->time;
    notify.requestor = e->requestor;
    notify.selection = e->selection;
    notify.target = e->target;
    notify.property = XCB_NONE; // refused unless answered below
    const xcb_atom_t targets = c_->atom("TARGETS");
    // A requester that names no property gets the answer in a property named after the target.
    const xcb_atom_t property = e->property ? e->property : e->target; // old clients name none
    // The bytes one change_property can carry. Anything larger is refused, as no incremental
    // transfer is offered.
    const std::size_t room = static_cast<std::size_t>(xcb_get_maximum_request_length(c_->conn)) * 4 - 64;
    if (e->owner == c_->clip_window && c_->clip_owned) {
        const auto format = std::find_if(c_->clip_formats.begin(), c_->clip_formats.end(),
                                         [&](const auto& f) { return f.first == e->target; });
        if (e->target == targets) {
            // TARGETS lists itself, the three text targets and every format of ours.
            std::vector<xcb_atom_t> offered = {targets, c_->utf8_string, XCB_ATOM_STRING, c_->atom("TEXT")};
            for (const auto& f : c_->clip_formats)
                offered.push_back(f.first);
            xcb_change_property(c_->conn, XCB_PROP_MODE_REPLACE, e->requestor, property, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(offered.size()), offered.data());
            notify.property = property;
        } else if (format != c_->clip_formats.end()) {
            if (format->second.size() <= room) {
                xcb_change_property(c_->conn, XCB_PROP_MODE_REPLACE, e->requestor, property, e->target, 8,
                                    static_cast<uint32_t>(format->second.size()), format->second.data());
                notify.property = property;
            }
        } else if ((e->target == c_->utf8_string || e->target == XCB_ATOM_STRING ||
                    e->target == c_->atom("TEXT")) &&
                   c_->clip_text.size() <= room) {
            // The text goes out typed UTF8_STRING even when STRING or TEXT was asked.
            xcb_change_property(c_->conn, XCB_PROP_MODE_REPLACE, e->requestor, property, c_->utf8_string, 8,
                                static_cast<uint32_t>(c_->clip_text.size()), c_->clip_text.data());
            notify.property = property;
        }
    }
    // With an empty mask the event goes to the client that made the requestor window.
    xcb_send_event(c_->conn, 0, e->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(c_->conn);
}

// Sorts an incoming answer by its target: the owner's TARGETS, the pending target request, or
// otherwise the pending text request. Answers for other windows are ignored.
void KelX11WindowSystem::selection_arrived(const void* event) {
    const auto* e = static_cast<const xcb_selection_notify_event_t*>(event);
    if (e->requestor != c_->clip_window) return;
    // Reads the whole property and deletes it (delete is 1), so the next answer into the same
    // property starts clean.
    const auto read = [&](xcb_atom_t property, xcb_get_property_reply_t** out) {
        *out = xcb_get_property_reply(c_->conn,
                                      xcb_get_property(c_->conn, 1, c_->clip_window, property,
                                                       XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                      nullptr);
    };
    if (e->target == c_->atom("TARGETS")) {
        // The new owner's targets, by name (one round trip for them all).
        if (e->property == XCB_NONE) return;
        xcb_get_property_reply_t* r = nullptr;
        read(e->property, &r);
        if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            const int count = xcb_get_property_value_length(r) / 4;
            std::vector<xcb_get_atom_name_cookie_t> cookies;
            // Names the first 256 atoms at most. All requests go out before any reply is read, so
            // they cost one round trip.
            for (int i = 0; i < count && i < 256; ++i)
                cookies.push_back(xcb_get_atom_name(c_->conn, atoms[i]));
            for (xcb_get_atom_name_cookie_t cookie : cookies) {
                xcb_get_atom_name_reply_t* n = xcb_get_atom_name_reply(c_->conn, cookie, nullptr);
                if (n)
                    c_->owner_targets.insert(
                        std::string(xcb_get_atom_name_name(n),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(n))));
                std::free(n);
            }
        }
        std::free(r);
        return;
    }
    if (c_->target_request.answer && e->target == c_->target_request.target) {
        // Refused, or an answer into another request's property (a late one): nothing.
        if (e->property == XCB_NONE) {
            c_->answer_target(false, {});
            return;
        }
        // Kept waiting: only an answer into this request's own property counts.
        if (e->property != c_->target_request.property) return;
        xcb_get_property_reply_t* r = nullptr;
        read(e->property, &r);
        // Bytes in one piece only (an INCR transfer is answered with nothing).
        const bool whole = r && r->format == 8 && r->type != c_->atom("INCR");
        std::string bytes;
        if (whole)
            bytes.assign(static_cast<const char*>(xcb_get_property_value(r)),
                         static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        c_->answer_target(whole, std::move(bytes));
        return;
    }
    // An answer that no text request waits for is dropped.
    if (!c_->clip_answer) return;
    std::string text;
    if (e->property != XCB_NONE) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_->conn,
                                   xcb_get_property(c_->conn, 1, c_->clip_window, e->property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                   nullptr);
        // Text in one piece only (an INCR transfer is answered with nothing).
        if (r && r->format == 8 && (r->type == c_->utf8_string || r->type == XCB_ATOM_STRING))
            text.assign(static_cast<const char*>(xcb_get_property_value(r)),
                        static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
    }
    // The callback is taken out before it is called, so it can start a new request.
    std::exchange(c_->clip_answer, nullptr)(std::move(text));
}

} // namespace kel_gui
