#include "gui/kel_root_window.h"

#include <algorithm>

namespace kel_gui {

namespace {

KelRect unite(const KelRect& a, const KelRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

} // namespace

KelRootWindow::KelRootWindow(std::unique_ptr<KelWindowSystem> system, KelSize logical_size,
                             KelRootContent& content)
    : system_(std::move(system)), size_(logical_size), content_(content) {
    events_.reserve(64);
    dirty_.reserve(8);
    device_.reserve(8);
}

KelRootWindow::~KelRootWindow() {
    if (pumped_) kel_ui_pump_remove(this);
    drop_native();
}

void KelRootWindow::drop_native() {
    // The native window's own destructor makes no call on a dead window or a broken
    // connection.
    native_.reset();
}

bool KelRootWindow::open(KelNativeId parent) {
    if (!system_ || !system_->connected()) return false;
    picture_ = std::make_unique<KelPicture>(size_, system_->scale());
    if (!picture_->valid()) return false;
    const int32_t s = system_->scale();
    native_ = system_->create_window(KelWindowKind::Child, parent, {0, 0, size_.width * s, size_.height * s});
    if (!native_) return false;
    native_->show(true);
    invalidate_all();
    paint_now();
    system_->flush();
    kel_ui_pump_add(this);
    pumped_ = true;
    return true;
}

void KelRootWindow::invalidate(const KelRect& logical) {
    KelRect r{std::max(0, logical.left), std::max(0, logical.top), std::min(size_.width, logical.right),
              std::min(size_.height, logical.bottom)};
    if (r.empty()) return;
    // One rectangle is enough for a window that repaints as a whole most of the time;
    // the toolkit's tree keeps finer areas itself.
    if (dirty_.empty())
        dirty_.push_back(r);
    else
        dirty_[0] = unite(dirty_[0], r);
}

void KelRootWindow::pump_source() {
    if (!native_) return;
    events_.clear();
    const bool connected = system_->poll_events(events_);
    if (!connected) {
        drop_native();
        return;
    }
    const KelNativeId mine = native_->id();
    for (const KelEvent& e : events_) {
        if (e.window != mine) continue; // not ours (or a window we made earlier and dropped)
        switch (e.type) {
        case KelEventType::Destroyed:
            drop_native();
            return;
        case KelEventType::Expose:
            invalidate(e.area);
            break;
        default:
            content_.handle(e);
            break;
        }
    }
    paint_now();
    if (native_) system_->flush();
}

void KelRootWindow::paint_now() {
    if (dirty_.empty() || !alive()) return;
    device_.clear();
    for (const KelRect& r : dirty_) {
        content_.paint(*picture_, r);
        device_.push_back(picture_->to_device(r));
    }
    dirty_.clear();
    native_->present(picture_->pixels(), device_);
    ++frames_;
}

} // namespace kel_gui
