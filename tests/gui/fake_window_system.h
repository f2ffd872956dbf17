/*
 * A test builds a GuiRig, whose FakeWindowSystem gives the toolkit a FakeNativeWindow for each
 * window it creates. Each FakeNativeWindow writes into a FakeWindowState that the system also
 * keeps in `windows`, so a test can read that record by id even after the toolkit has dropped the
 * native window. Events reach the toolkit only through the system's `queue`: GuiRig::send appends
 * one and pumps the toolkit, which drains the queue through poll_events. Probe is a toolkit
 * rectangle that records the calls reaching it, and at() fills in the parameters for creating one.
 */
#pragma once
// A window system of the tests' own: it records what the toolkit asks of its native
// windows (presented pixels, cursors, grabs, focus) and hands out injected events.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui_timer_loop.h"
#include "gui/kel_gui.h"
#include "gui/kel_window.h"
#include "gui/window_system.h"

namespace kel_gui_test {

using namespace kel_gui;

// Shared by FakeNativeWindow and FakeWindowSystem::windows, so the record outlives the native
// window that fills it.
struct FakeWindowState {
    KelNativeId id = 0;
    KelWindowKind kind = KelWindowKind::Child;
    KelNativeId parent = 0;
    KelRect rect;
    bool visible = false;
    bool alive = true;
    bool grabbed = false;
    int grabs = 0;
    int releases = 0;
    int focus_taken = 0;
    int presents = 0;
    std::vector<KelCursorId> cursors;
    std::vector<KelRect> last_dirty;
    // Row-major, width * height entries. It stays empty until the first present, so pixel() may
    // only be called after one.
    std::vector<uint32_t> pixels; // a copy of the last presented picture
    int32_t width = 0;
    int32_t height = 0;
    std::string title;

    // No bounds check: with width 400, pixel(3, 2) reads entry 2 * 400 + 3 = 803.
    uint32_t pixel(int32_t x, int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

class FakeNativeWindow : public KelNativeWindow {
  public:
    explicit FakeNativeWindow(std::shared_ptr<FakeWindowState> s) : s_(std::move(s)) {}
    // Marks the record dead and ungrabbed without counting a release, so `releases` counts only
    // explicit release_pointer calls.
    ~FakeNativeWindow() override {
        s_->alive = false;
        s_->grabbed = false;
    }
    KelNativeId id() const override { return s_->id; }
    bool alive() const override { return s_->alive; }
    void show(bool visible) override { s_->visible = visible; }
    void move_resize(const KelRect& rect) override { s_->rect = rect; }
    // Copies the whole picture whatever the dirty list says; the dirty rectangles are only
    // recorded.
    void present(const KelPixels& p, const std::vector<KelRect>& dirty) override {
        ++s_->presents;
        s_->last_dirty = dirty;
        s_->width = p.width;
        s_->height = p.height;
        s_->pixels.assign(p.data,
                          p.data + static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    }
    void set_cursor(KelCursorId c) override { s_->cursors.push_back(c); }
    // Always succeeds, so the toolkit's handling of a refused grab is never exercised here.
    bool grab_pointer() override {
        ++s_->grabs;
        s_->grabbed = true;
        return true;
    }
    void release_pointer() override {
        ++s_->releases;
        s_->grabbed = false;
    }
    void take_keyboard_focus() override { ++s_->focus_taken; }
    // Offsets by the window rectangle's top-left: (10, 20) in a window at (100, 50) gives (110,
    // 70).
    KelPoint to_screen(KelPoint c) const override { return {c.x + s_->rect.left, c.y + s_->rect.top}; }
    void set_title(const std::string& t) override { s_->title = t; }

  private:
    std::shared_ptr<FakeWindowState> s_;
};

class FakeWindowSystem : public KelWindowSystem {
  public:
    std::unique_ptr<KelNativeWindow> create_window(KelWindowKind kind, KelNativeId parent,
                                                   const KelRect& rect) override {
        // Setting `refuse` lets a test make window creation fail.
        if (refuse) return nullptr;
        auto s = std::make_shared<FakeWindowState>();
        // Ids start at 100 and only increase, so they are never reused and never 0, the value
        // events use for "no window".
        s->id = next_id++;
        s->kind = kind;
        s->parent = parent;
        s->rect = rect;
        windows.push_back(s);
        return std::make_unique<FakeNativeWindow>(s);
    }
    // Hands over every queued event in order, even when disconnected; the return value reports
    // only the connection.
    bool poll_events(std::vector<KelEvent>& out) override {
        for (const KelEvent& e : queue)
            out.push_back(e);
        queue.clear();
        return connected_;
    }
    void flush() override { ++flushes; }
    bool connected() const override { return connected_; }
    KelRect screen_rect() const override { return screen; }
    // Board's presses one second apart lie well beyond this, so they never pair into a
    // double-click.
    int32_t double_click_ms() const override { return 500; }
    int32_t scale() const override { return scale_value; }

    std::shared_ptr<FakeWindowState> state(KelNativeId id) const {
        for (const auto& w : windows)
            if (w->id == id) return w;
        return nullptr;
    }
    // Windows of a kind still alive, oldest first.
    std::vector<std::shared_ptr<FakeWindowState>> alive(KelWindowKind kind) const {
        std::vector<std::shared_ptr<FakeWindowState>> out;
        for (const auto& w : windows)
            if (w->alive && w->kind == kind) out.push_back(w);
        return out;
    }

    // The desktop's clipboard: answered at once, as from our own process.
    bool offer_clipboard_formats(const std::string& utf8,
                                 const std::vector<std::pair<std::string, std::string>>& formats) override {
        clip_owner = 0x77;
        clip_targets = std::map<std::string, std::string>(formats.begin(), formats.end());
        // Written after the offered formats, so it replaces any offered format of the same name.
        clip_targets["UTF8_STRING"] = utf8;
        return true;
    }
    uint64_t clipboard_owner() const override { return clip_owner; }
    bool clipboard_offers(const std::string& target) const override {
        return clip_targets.count(target) != 0;
    }
    bool request_clipboard_target(const std::string& target,
                                  std::function<void(bool, std::string)> answer) override {
        // The answer runs before this call returns, and the call returns true even when the target
        // is missing.
        auto it = clip_targets.find(target);
        if (it == clip_targets.end())
            answer(false, {});
        else
            answer(true, it->second);
        return true;
    }
    // Another program takes the clipboard with these targets.
    void foreign_clipboard(std::map<std::string, std::string> targets) {
        clip_owner = 0x99;
        clip_targets = std::move(targets);
    }

    std::vector<std::shared_ptr<FakeWindowState>> windows;
    std::deque<KelEvent> queue;
    uint64_t clip_owner = 0;
    std::map<std::string, std::string> clip_targets;
    KelRect screen{0, 0, 1024, 768};
    KelNativeId next_id = 100;
    bool refuse = false;
    int32_t scale_value = 1;
    bool connected_ = true;
    int flushes = 0;
};

// A window system, a manual clock with its timer loop, the toolkit's side and one window
// of 400 x 300 at (100, 50) on the screen, shown and painted once.
struct GuiRig {
    // Declaration order is construction order: loop, gui and window take references to the members
    // above them, so reordering these would hand them unconstructed objects.
    FakeWindowSystem ws;
    KelManualUiClock clock;
    KelUiTimerLoop loop{clock};
    KelGui gui{ws, loop, clock};
    KelWindow window{gui, 50};

    explicit GuiRig(int32_t width = 400, int32_t height = 300) {
        KelWindowCreate how;
        // The left and top edges here match the (100, 50) that event() adds to make root points.
        how.rect = {100, 50, 100 + width, 50 + height};
        window.create(how);
        window.show();
        gui.pump();
    }
    std::shared_ptr<FakeWindowState> native() const { return ws.state(window.native()->id()); }

    KelEvent event(KelEventType type, KelPoint p = {}) const {
        KelEvent e;
        e.type = type;
        // A window without a native side yields window 0.
        e.window = window.native() ? window.native()->id() : 0;
        e.point = p;
        // Correct only while the window stays at (100, 50), where the constructor puts it.
        e.root_point = {p.x + 100, p.y + 50};
        return e;
    }
    void send(const KelEvent& e) {
        ws.queue.push_back(e);
        // The event has been handled by the time send returns.
        gui.pump();
    }
    void press(KelPoint p, KelButton b = KelButton::Left, uint32_t mods = 0, uint32_t time = 0) {
        KelEvent e = event(KelEventType::ButtonDown, p);
        e.button = b;
        e.modifiers = mods;
        e.time_ms = time;
        send(e);
    }
    void release(KelPoint p, KelButton b = KelButton::Left, uint32_t mods = 0, uint32_t time = 0) {
        KelEvent e = event(KelEventType::ButtonUp, p);
        e.button = b;
        e.modifiers = mods;
        e.time_ms = time;
        send(e);
    }
    void move(KelPoint p, uint32_t mods = 0) {
        KelEvent e = event(KelEventType::Motion, p);
        e.modifiers = mods;
        send(e);
    }
    // A pointer event on the screen (as a menu's grab delivers them).
    void screen_event(KelEventType type, KelPoint screen, KelButton b = KelButton::None) {
        // Window 0 and no window point: the event carries only its screen position.
        KelEvent e;
        e.type = type;
        e.window = 0;
        e.root_point = screen;
        e.button = b;
        send(e);
    }
    void key(uint32_t key, uint32_t mods = 0, KelEventType type = KelEventType::KeyDown) {
        KelEvent e = event(type);
        e.key = key;
        e.modifiers = mods;
        send(e);
    }
    void wheel(KelPoint p, int32_t x, int32_t y, uint32_t mods = 0) {
        KelEvent e = event(KelEventType::Wheel, p);
        e.wheel_x = x;
        e.wheel_y = y;
        e.modifiers = mods;
        send(e);
    }
    // Moves the clock and runs the timers that come due, one period at a time.
    void advance(int64_t ms, int64_t step = 10) {
        // Moves the clock in whole steps, so ms = 25 with step 10 runs t = 0, 10 and 20 and moves
        // the clock 30 ms.
        for (int64_t t = 0; t < ms; t += step) {
            clock.advance(step);
            loop.pump();
        }
        // Lets the toolkit handle whatever the timers posted.
        gui.pump();
    }
};

// A rectangle that records what reaches it.
class Probe : public KelActiveRect {
  public:
    explicit Probe(std::vector<std::string>* log = nullptr, std::string name = {}, KelColor colour = 0)
        : log_(log), name_(std::move(name)), colour_(colour) {}

    void paint(KelCanvas& canvas, const KelRect& clip) override {
        if (colour_) canvas.fill_rect(clip, colour_);
        if (log_ && log_paint) log_->push_back("paint " + name_);
    }
    bool left_down(KelPoint p, uint32_t m) override {
        // Takes capture before recording, so the capture is already held when the log entry is
        // made.
        if (capture_on_press) take_capture();
        // record() takes focus only for "left_down", so the focus flag matters only here; the
        // other handlers' true has no effect.
        return record("left_down", p, m, take_focus_on_press);
    }
    bool left_up(KelPoint p, uint32_t m) override { return record("left_up", p, m, true); }
    bool left_double(KelPoint p, uint32_t m) override { return record("left_double", p, m, true); }
    bool middle_down(KelPoint p, uint32_t m) override { return record("middle_down", p, m, true); }
    bool middle_double(KelPoint p, uint32_t m) override { return record("middle_double", p, m, true); }
    bool right_double(KelPoint p, uint32_t m) override { return record("right_double", p, m, true); }
    bool mouse_move(KelPoint p, uint32_t m) override { return record("move", p, m, true); }
    void capture_lost() override {
        if (log_) log_->push_back("capture_lost " + name_);
    }
    void focus_lost() override {
        if (log_) log_->push_back("focus_lost " + name_);
    }
    bool notify(const KelNotification& r) override {
        // Every notification is kept in `notes` before the base class sees it. Board::take reads
        // and clears them.
        notes.push_back(r);
        return KelActiveRect::notify(r);
    }
    bool key_down(uint32_t key, uint32_t mods) override {
        if (log_) log_->push_back("key " + name_ + " " + std::to_string(key) + " " + std::to_string(mods));
        // Reports the key handled without regard to the base class unless `keys_handled` is
        // cleared.
        return keys_handled || KelActiveRect::key_down(key, mods);
    }
    bool set_cursor(KelPoint) override {
        // A negative cursor means the probe has no cursor of its own, and returning false leaves
        // the choice to others.
        if (cursor < 0) return false;
        return window()->set_window_cursor(cursor);
    }

    std::vector<KelNotification> notes;
    KelPoint last_point{-1, -1};
    bool log_paint = false;
    bool take_focus_on_press = false;
    bool capture_on_press = false;
    bool keys_handled = true;
    KelCursorId cursor = -1;

  private:
    bool record(const char* what, KelPoint p, uint32_t m, bool focus) {
        last_point = p;
        if (log_)
            log_->push_back(std::string(what) + " " + name_ + " " + std::to_string(p.x) + "," +
                            std::to_string(p.y) + " m" + std::to_string(m));
        if (focus && std::string(what) == "left_down") take_focus();
        return true;
    }
    std::vector<std::string>* log_;
    std::string name_;
    KelColor colour_;
};

// Id -1 unless one is given.
inline KelRectCreate at(int32_t x, int32_t y, int32_t w, int32_t h, int32_t id = -1) {
    KelRectCreate c;
    c.position = {x, y};
    c.size = {w, h};
    c.id = id;
    return c;
}

} // namespace kel_gui_test
