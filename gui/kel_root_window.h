#pragma once
// A root window pumped by the interface (framework/ui_pump.h): one connection of a window
// system with one native window on it, the window's picture, and what fills it. The
// toolkit's window tree plugs in as the content; until something else is given, a plain
// fill in one colour is the content.
//
// The root never calls its native window once the window is gone (its parent was
// destroyed, the server went away): it keeps its picture, presents nothing, and its
// destruction then makes no call on the display either. Events for windows it does not
// own are ignored.
//
// Threads: the GUI lock's holder, for everything.
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/ui_pump.h"
#include "gui/kel_picture.h"
#include "gui/window_system.h"

namespace kel_gui {

class KelRootContent {
  public:
    virtual ~KelRootContent() = default;
    // Draws the logical clip rectangle of the picture.
    virtual void paint(KelPicture& picture, const KelRect& clip) = 0;
    // Input and focus events of the root's own window (client coordinates in logical pixels).
    virtual void handle(const KelEvent&) {}
};

// One colour across the whole window.
class KelFilledContent : public KelRootContent {
  public:
    explicit KelFilledContent(KelColour colour) : colour_(colour) {}
    void paint(KelPicture& picture, const KelRect& clip) override { picture.fill(clip, colour_); }

  private:
    KelColour colour_;
};

class KelRootWindow : public KelUiPumpSource {
  public:
    KelRootWindow(std::unique_ptr<KelWindowSystem> system, KelSize logical_size, KelRootContent& content);
    ~KelRootWindow() override;
    KelRootWindow(const KelRootWindow&) = delete;
    KelRootWindow& operator=(const KelRootWindow&) = delete;

    // Makes the native window a child of parent at (0, 0), shows it, draws and presents
    // the first frame and joins the pump. False when the parent does not exist or the
    // window or its picture cannot be made.
    bool open(KelNativeId parent);
    bool alive() const { return native_ && native_->alive() && system_->connected(); }
    KelNativeId native_id() const { return native_ ? native_->id() : 0; }
    void invalidate(const KelRect& logical);
    void invalidate_all() { invalidate({0, 0, size_.width, size_.height}); }

    void pump_source() override;
    // Paints and presents what is invalid now (the pump does it after its events).
    void paint_now();

    KelWindowSystem& system() { return *system_; }
    const KelPicture* picture() const { return picture_.get(); }
    uint64_t frames_presented() const { return frames_; }

  private:
    void drop_native();

    std::unique_ptr<KelWindowSystem> system_;
    KelSize size_;
    KelRootContent& content_;
    std::unique_ptr<KelNativeWindow> native_;
    std::unique_ptr<KelPicture> picture_;
    std::vector<KelEvent> events_; // reused every pump
    std::vector<KelRect> dirty_;   // logical
    std::vector<KelRect> device_;  // reused every paint
    bool pumped_ = false;
    uint64_t frames_ = 0;
};

} // namespace kel_gui
