/*
 * Keeps a whole window server in memory for tests. One shared State holds every window record, the
 * queue of pending events, the counters and the clipboard. Each KelHeadlessWindowSystem is one
 * connection onto that State, and each HeadlessWindow finds its record by id on every call. Tests
 * act on the display side (foreign windows, injected events, disconnect) and read pictures and
 * counts back, while the code under test uses only the window-system side. Any window call made
 * while the record is missing, dead or disconnected changes nothing and only adds to the dead-call
 * count.
 */
#include "gui/headless/headless_window_system.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace kel_gui {

// Shared through shared_ptr by the display, every connection and every window handle, so it lives
// as long as the longest of them.
struct KelHeadlessDisplay::State {
    // A record stays in the map after it dies (alive false) until its handle is destroyed, so its
    // parent, rect and picture can still be read. A foreign record has connection 0 and ours
    // false.
    struct Window {
        KelNativeId parent = 0;
        KelWindowKind kind = KelWindowKind::Child;
        int connection = 0; // 0: someone else's
        bool ours = false;
        bool alive = true;
        bool shown = false;
        KelRect rect;
        // Row-major, width × height, with no padding between rows; it is resized and zeroed
        // whenever a present brings a new size.
        std::vector<uint32_t> pixels;
        int32_t width = 0;
        int32_t height = 0;
    };
    // The ids of foreign windows and ours come from one counter, so they never collide across
    // connections of the same display.
    std::map<KelNativeId, Window> windows;
    std::vector<KelEvent> pending;
    KelNativeId next_id = 0x400001;
    bool connected = true;
    // Starts at 1, so that 0 in a record keeps meaning a window of someone else's.
    int next_connection = 1;
    int open_connections = 0;
    int presents = 0;
    int dead_calls = 0;
    int flushes = 0;
    std::map<KelCursorId, KelCursorImage> cursor_images;
    // The clipboard: its owner (1 another program's, else 0x1000 + a connection of ours)
    // and what it offers by target.
    uint64_t clip_owner = 0;
    std::map<std::string, std::string> clip_targets;

    // Kills a window and everything of ours below it; a Destroyed event for each of ours.
    void kill(KelNativeId id) {
        // The window is marked dead before its children are visited, so a window reached a second
        // time stops at this check. The map is only read, never grown or shrunk, so the loop's
        // iterators stay valid. Events are queued after the recursion, so children come first:
        // killing foreign F with our child A, and B under A, queues B's Destroyed, then A's, and
        // nothing for F.
        auto it = windows.find(id);
        if (it == windows.end() || !it->second.alive) return;
        it->second.alive = false;
        for (auto& [child, w] : windows)
            if (w.parent == id) kill(child);
        if (it->second.ours) {
            KelEvent e;
            e.type = KelEventType::Destroyed;
            e.window = id;
            pending.push_back(e);
        }
    }
};

namespace {

// The handle the code under test owns; it refers to its record only by id and keeps the State
// alive.
class HeadlessWindow : public KelNativeWindow {
  public:
    HeadlessWindow(std::shared_ptr<KelHeadlessDisplay::State> state, KelNativeId id)
        : state_(std::move(state)), id_(id) {}
    // A live window on a connected display is killed first, so that our windows below it get their
    // Destroyed events. Every pending event for this id, including the Destroyed just queued for
    // it, is then dropped, and the record is erased, so presented() returns nothing for it
    // afterwards.
    ~HeadlessWindow() override {
        auto it = state_->windows.find(id_);
        if (it == state_->windows.end()) return;
        if (it->second.alive && state_->connected) state_->kill(id_);
        // The destroy request of a live window is answered by nothing: drop its own event.
        std::erase_if(state_->pending, [&](const KelEvent& e) { return e.window == id_; });
        state_->windows.erase(it);
    }
    KelNativeId id() const override { return id_; }
    // Uses window() rather than use(), so asking whether a window lives never counts as a dead
    // call.
    bool alive() const override { return window() != nullptr; }
    void show(bool visible) override {
        if (auto* w = use()) w->shown = visible;
    }
    void move_resize(const KelRect& rect) override {
        if (auto* w = use()) w->rect = rect;
    }
    // A frame with no data, or one for a dead window, is not counted. After a size change the
    // picture is zeroed, so anything outside the dirty rectangles reads 0. Each dirty rectangle is
    // clipped to the frame: {-5,10,30,20} on a 20×15 frame copies rows 10 to 14, columns 0 to 19.
    // Source rows advance by stride_bytes; destination rows by width.
    void present(const KelPixels& p, const std::vector<KelRect>& dirty) override {
        auto* w = use();
        if (!w || !p.data) return;
        if (w->width != p.width || w->height != p.height) {
            w->width = p.width;
            w->height = p.height;
            w->pixels.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height), 0);
        }
        for (const KelRect& r : dirty) {
            const int32_t l = std::max(0, r.left), t = std::max(0, r.top);
            const int32_t rr = std::min(p.width, r.right), b = std::min(p.height, r.bottom);
            for (int32_t y = t; y < b; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(
                    reinterpret_cast<const uint8_t*>(p.data) + static_cast<std::size_t>(y) * p.stride_bytes);
                if (rr > l)
                    std::memcpy(&w->pixels[static_cast<std::size_t>(y) * p.width + l], row + l,
                                sizeof(uint32_t) * static_cast<std::size_t>(rr - l));
            }
        }
        ++state_->presents;
    }
    // These calls have nothing to record; they only count a call made on a dead window.
    void set_cursor(KelCursorId) override { use(); }
    bool grab_pointer() override { return use() != nullptr; }
    void release_pointer() override { use(); }
    void take_keyboard_focus() override { use(); }
    // Adds only this window's own rect origin; for a dead window the point comes back unchanged.
    KelPoint to_screen(KelPoint client) const override {
        const auto* w = window();
        return w ? KelPoint{client.x + w->rect.left, client.y + w->rect.top} : client;
    }
    void set_title(const std::string&) override { use(); }

  private:
    // Null when the record is gone, dead, or the display is disconnected: the one test every
    // window call goes through.
    KelHeadlessDisplay::State::Window* window() const {
        auto it = state_->windows.find(id_);
        return it != state_->windows.end() && it->second.alive && state_->connected ? &it->second : nullptr;
    }
    KelHeadlessDisplay::State::Window* use() {
        auto* w = window();
        if (!w) ++state_->dead_calls;
        return w;
    }
    std::shared_ptr<KelHeadlessDisplay::State> state_;
    KelNativeId id_;
};

} // namespace

KelHeadlessDisplay::KelHeadlessDisplay() : state_(std::make_shared<State>()) {}

KelHeadlessDisplay::~KelHeadlessDisplay() = default;

// Any scale but 2 becomes 1. The connection number comes from the shared counter, so each
// connection of a display gets its own.
KelHeadlessWindowSystem::KelHeadlessWindowSystem(const KelHeadlessDisplay& display, int32_t scale)
    : state_(display.state()), scale_(scale == 2 ? 2 : 1), connection_(state_->next_connection++) {
    ++state_->open_connections;
}

KelHeadlessWindowSystem::~KelHeadlessWindowSystem() {
    --state_->open_connections;
}

// Fails when disconnected or when a non-zero parent is unknown or dead; parent 0 makes a window
// with no parent.
std::unique_ptr<KelNativeWindow>
KelHeadlessWindowSystem::create_window(KelWindowKind kind, KelNativeId parent, const KelRect& rect) {
    if (!state_->connected) return nullptr;
    if (parent != 0) {
        auto it = state_->windows.find(parent);
        if (it == state_->windows.end() || !it->second.alive) return nullptr;
    }
    const KelNativeId id = state_->next_id++;
    KelHeadlessDisplay::State::Window w;
    w.parent = parent;
    w.kind = kind;
    w.connection = connection_;
    w.ours = true;
    w.rect = rect;
    state_->windows[id] = w;
    return std::make_unique<HeadlessWindow>(state_, id);
}

// An event for a window this connection made, for a foreign window or for an id with no record
// (injected, or for a window already erased) goes to whichever connection polls first. Any other
// event stays queued for the connection that made its window. The answer tells the caller whether
// the server is still there.
bool KelHeadlessWindowSystem::poll_events(std::vector<KelEvent>& out) {
    // This connection's windows' events, and those of windows nobody here owns.
    auto& pending = state_->pending;
    for (auto it = pending.begin(); it != pending.end();) {
        auto w = state_->windows.find(it->window);
        const bool mine =
            w == state_->windows.end() || w->second.connection == connection_ || w->second.connection == 0;
        if (mine) {
            out.push_back(*it);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    return state_->connected;
}

void KelHeadlessWindowSystem::flush() {
    ++state_->flushes;
}

void KelHeadlessWindowSystem::set_cursor_image(KelCursorId cursor, const KelCursorImage& image) {
    // Only cursor numbers from 0 to kCursorLast with a valid image are kept; a later image
    // replaces the earlier one.
    if (cursor >= 0 && cursor <= kCursorLast && image.valid()) state_->cursor_images[cursor] = image;
}

bool KelHeadlessWindowSystem::connected() const {
    return state_->connected;
}

// A default record: not ours, connection 0, no parent, alive and hidden.
KelNativeId KelHeadlessDisplay::add_foreign_window() {
    const KelNativeId id = state_->next_id++;
    state_->windows[id] = State::Window{};
    return id;
}

// The foreign window itself gets no Destroyed event, being not ours; only our windows below it do.
void KelHeadlessDisplay::destroy_foreign_window(KelNativeId id) {
    state_->kill(id);
}

void KelHeadlessDisplay::inject(const KelEvent& event) {
    state_->pending.push_back(event);
}

void KelHeadlessDisplay::disconnect() {
    // A broken connection tells nothing more: no events, every window simply gone.
    state_->connected = false;
    // Records are kept. window() now fails for all of them, so every later window call is counted
    // as dead, and destructors skip the kill.
    state_->pending.clear();
}

// Answers a copy, and still answers for a dead window until its handle is destroyed.
std::vector<uint32_t> KelHeadlessDisplay::presented(KelNativeId window, int32_t* width,
                                                    int32_t* height) const {
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return {};
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    return it->second.pixels;
}

int KelHeadlessDisplay::present_count() const {
    return state_->presents;
}

// Reads only the alive flags, which a disconnect leaves as they were.
int KelHeadlessDisplay::live_windows() const {
    return static_cast<int>(std::count_if(state_->windows.begin(), state_->windows.end(),
                                          [](const auto& w) { return w.second.ours && w.second.alive; }));
}

int KelHeadlessDisplay::dead_window_calls() const {
    return state_->dead_calls;
}

int KelHeadlessDisplay::flushes() const {
    return state_->flushes;
}

// Replaces every target; when a target name appears twice, the map keeps its first bytes.
void KelHeadlessDisplay::foreign_clipboard(std::vector<std::pair<std::string, std::string>> targets) {
    state_->clip_owner = 1;
    state_->clip_targets = std::map<std::string, std::string>(targets.begin(), targets.end());
}

// The pointer stays valid only until the clipboard's targets are replaced.
const std::string* KelHeadlessDisplay::clipboard_target(const std::string& target) const {
    auto it = state_->clip_targets.find(target);
    return it == state_->clip_targets.end() ? nullptr : &it->second;
}

// Answers at once, with the UTF8_STRING bytes or an empty string when there are none.
bool KelHeadlessWindowSystem::request_clipboard(std::function<void(std::string)> answer) {
    auto it = state_->clip_targets.find("UTF8_STRING");
    answer(it == state_->clip_targets.end() ? std::string() : it->second);
    return true;
}

// Our owner number is 0x1000 plus the connection (connection 2 gives 0x1002). The utf8 text is
// stored last, so it replaces any UTF8_STRING entry in formats.
bool KelHeadlessWindowSystem::offer_clipboard_formats(
    const std::string& utf8, const std::vector<std::pair<std::string, std::string>>& formats) {
    if (!state_->connected) return false;
    state_->clip_owner = 0x1000u + static_cast<uint64_t>(connection_);
    state_->clip_targets = std::map<std::string, std::string>(formats.begin(), formats.end());
    state_->clip_targets["UTF8_STRING"] = utf8;
    return true;
}

uint64_t KelHeadlessWindowSystem::clipboard_owner() const {
    return state_->clip_owner;
}

bool KelHeadlessWindowSystem::clipboard_offers(const std::string& target) const {
    // False while nobody owns the clipboard, whatever targets are still stored.
    return state_->clip_owner != 0 && state_->clip_targets.count(target) != 0;
}

bool KelHeadlessWindowSystem::request_clipboard_target(
    const std::string& target, std::function<void(bool found, std::string bytes)> answer) {
    auto it = state_->clip_targets.find(target);
    // The answer is given before returning, and the call answers true whether or not the target
    // was found.
    if (state_->clip_owner == 0 || it == state_->clip_targets.end())
        answer(false, {});
    else
        answer(true, it->second);
    return true;
}

int KelHeadlessDisplay::connections() const {
    return state_->open_connections;
}

bool KelHeadlessDisplay::shown(KelNativeId window) const {
    auto it = state_->windows.find(window);
    return it != state_->windows.end() && it->second.alive && it->second.shown;
}

KelCursorImage KelHeadlessDisplay::cursor_image(KelCursorId cursor) const {
    auto it = state_->cursor_images.find(cursor);
    return it == state_->cursor_images.end() ? KelCursorImage{} : it->second;
}

KelWindowKind KelHeadlessDisplay::kind_of(KelNativeId window) const {
    auto it = state_->windows.find(window);
    // A foreign window holds the default kind, Child, so it reads the same as an unknown one.
    return it == state_->windows.end() ? KelWindowKind::Child : it->second.kind;
}

KelRect KelHeadlessDisplay::rect_of(KelNativeId window) const {
    auto it = state_->windows.find(window);
    return it == state_->windows.end() ? KelRect{} : it->second.rect;
}

KelNativeId KelHeadlessDisplay::parent_of(KelNativeId window) const {
    auto it = state_->windows.find(window);
    return it == state_->windows.end() ? 0 : it->second.parent;
}

} // namespace kel_gui
