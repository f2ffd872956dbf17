#pragma once
// The window system on an X server, over XCB: one connection of its own per instance
// (an open editor owns one), no process-wide X state. XCB hands every error back as an
// event, so a window that died under us (its host frame destroyed) is noticed and never
// used again, and a server that went away breaks only this connection: the windows are
// then forgotten without a call to the server and the host runs on.
//
// Pixels go to the server through shared memory when it offers it, else (or with
// MELLORA_X11_NO_SHM=1 in the environment) in bands that fit its largest request. Keys
// are read with xkbcommon from the server's own keymap.
//
// Threads: the GUI lock's holder (framework/ui_pump.h); connect() too.
#include <cstdint>
#include <memory>

#include "gui/window_system.h"

namespace kel_gui {

class KelX11WindowSystem : public KelWindowSystem {
  public:
    struct Connection;
    // A connection to the display named (nullptr: $DISPLAY); nullptr when there is none.
    static std::unique_ptr<KelX11WindowSystem> connect(const char* display = nullptr);
    ~KelX11WindowSystem() override;

    std::unique_ptr<KelNativeWindow> create_window(KelWindowKind kind, KelNativeId parent,
                                                   const KelRect& rect) override;
    bool poll_events(std::vector<KelEvent>& out) override;
    void flush() override;
    bool connected() const override;
    KelRect screen_rect() const override;
    int32_t double_click_ms() const override { return 400; }
    int32_t scale() const override;
    // Through the RENDER extension (a 32-bit ARGB picture); the cursor font's shape for the
    // number where the server has none, or with MELLORA_X11_NO_RENDER=1 in the environment.
    void set_cursor_image(KelCursorId cursor, const KelCursorImage& image) override;
    // The CLIPBOARD selection as UTF8_STRING (and STRING, TEXT), held by a hidden window
    // of the connection. Texts too large for one property are refused rather than sent
    // in increments, and so are such texts offered by others (an empty answer).
    bool offer_clipboard(const std::string& utf8) override;
    bool request_clipboard(std::function<void(std::string)> answer) override;
    // Our formats go as bytes typed with their own target; the owner and its targets are
    // learned through XFixes (a server without it: no other owner's targets are known).
    bool offer_clipboard_formats(const std::string& utf8,
                                 const std::vector<std::pair<std::string, std::string>>& formats) override;
    uint64_t clipboard_owner() const override;
    bool clipboard_offers(const std::string& target) const override;
    bool request_clipboard_target(const std::string& target,
                                  std::function<void(bool found, std::string bytes)> answer) override;

    // Whether pixels go through shared memory on this connection.
    bool shared_memory() const;
    // The connection's descriptor (a test counts them).
    int descriptor() const;

  private:
    explicit KelX11WindowSystem(std::shared_ptr<Connection> connection);
    uint32_t top_level_of(uint32_t window) const;
    uint32_t clipboard_window();
    void watch_clipboard();
    void learn_owner(uint32_t owner, uint32_t time);
    void answer_selection_request(const void* event);
    void selection_arrived(const void* event);
    void mark_dialog(uint32_t id, uint32_t over, const KelRect& rect);
    std::shared_ptr<Connection> c_;
};

// The interface's scale, 1 or 2, chosen once per process: MELLORA_UI_SCALE when it is set
// to 1 or 2, else 2 when the display's Xft.dpi is 144 or more, else 1 (also without a
// display). The first call may open a short connection to read the display's resources.
int32_t kel_x11_process_scale();
// Reads the scale from a resource text ("Xft.dpi:\t192\n..."), for tests.
int32_t kel_x11_scale_from_resources(const char* resources);

} // namespace kel_gui
