#pragma once
// A window system without a display, for tests: windows are records, presenting copies
// the dirty rectangles into each window's own picture, events are injected by the test,
// and a host's windows, their destruction and the loss of the server are played by hand.
// It counts every call made on a window after it died, which the real server would
// answer with an error (our windows must make none).
//
// Threads: like any window system, the GUI lock's holder; inject() may also come from a
// test thread that holds the GUI lock.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gui/window_system.h"

namespace kel_gui {

// The display: a host's windows, ours, and what was presented in them. Several
// connections (one per open editor) share one display.
class KelHeadlessDisplay {
  public:
    struct State;
    KelHeadlessDisplay();
    ~KelHeadlessDisplay();

    // ---- what a test plays ----
    // A window of someone else's (a host's frame) that ours can be children of.
    KelNativeId add_foreign_window();
    // The foreign window goes, and every window of ours below it with it.
    void destroy_foreign_window(KelNativeId id);
    void inject(const KelEvent& event);
    // The server goes away: every connection breaks, every window is gone.
    void disconnect();

    // ---- what a test reads ----
    // The window's picture as presented so far (device pixels, width × height); empty
    // for an unknown window.
    std::vector<uint32_t> presented(KelNativeId window, int32_t* width = nullptr,
                                    int32_t* height = nullptr) const;
    int present_count() const;
    int live_windows() const;
    int dead_window_calls() const;
    int flushes() const;
    int connections() const;
    bool shown(KelNativeId window) const;
    // The last picture given for a cursor number on any connection (empty when none).
    KelCursorImage cursor_image(KelCursorId cursor) const;
    KelNativeId parent_of(KelNativeId window) const;
    // Where the window was made or last moved to (device pixels, the parent's coordinates).
    KelRect rect_of(KelNativeId window) const;
    // What kind of window ours was made as (a foreign or unknown one: Child); a dialog's
    // parent is the window it is transient for.
    KelWindowKind kind_of(KelNativeId window) const;

    // ---- the desktop's clipboard ----
    // Another program takes the clipboard with these targets and bytes (owner id 1).
    void foreign_clipboard(std::vector<std::pair<std::string, std::string>> targets);
    // The bytes its owner offers under a target; null when none.
    const std::string* clipboard_target(const std::string& target) const;

    std::shared_ptr<State> state() const { return state_; }

  private:
    std::shared_ptr<State> state_;
};

class KelHeadlessWindowSystem : public KelWindowSystem {
  public:
    explicit KelHeadlessWindowSystem(const KelHeadlessDisplay& display, int32_t scale = 1);
    ~KelHeadlessWindowSystem() override;

    std::unique_ptr<KelNativeWindow> create_window(KelWindowKind kind, KelNativeId parent,
                                                   const KelRect& rect) override;
    bool poll_events(std::vector<KelEvent>& out) override;
    void flush() override;
    bool connected() const override;
    KelRect screen_rect() const override { return {0, 0, 1920, 1080}; }
    int32_t double_click_ms() const override { return 400; }
    int32_t scale() const override { return scale_; }
    void set_cursor_image(KelCursorId cursor, const KelCursorImage& image) override;
    bool offer_clipboard(const std::string& utf8) override { return offer_clipboard_formats(utf8, {}); }
    bool request_clipboard(std::function<void(std::string)> answer) override;
    bool offer_clipboard_formats(const std::string& utf8,
                                 const std::vector<std::pair<std::string, std::string>>& formats) override;
    uint64_t clipboard_owner() const override;
    bool clipboard_offers(const std::string& target) const override;
    bool request_clipboard_target(const std::string& target,
                                  std::function<void(bool found, std::string bytes)> answer) override;

  private:
    std::shared_ptr<KelHeadlessDisplay::State> state_;
    int32_t scale_;
    int connection_;
};

} // namespace kel_gui
