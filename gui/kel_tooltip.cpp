/*
 * Shows a window's tooltip once the pointer has rested. pointer_at records the point and time and
 * joins the window's timer clients. timer_call waits until the window's delay has passed, stops
 * waiting and calls show_now. show_now asks the rectangle under the pointer for its text, places a
 * popup near the pointer and paints it once into picture_. Registered as an event sink, the popup
 * gets Expose, which marks it dirty for paint_pending to present again, and Destroyed, which drops
 * it; hide undoes both the wait and the popup.
 */
#include "gui/kel_tooltip.h"

#include <algorithm>

#include "gui/kel_canvas.h"
#include "gui/kel_menu.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {
constexpr int32_t kPadding = 4;
constexpr int32_t kBelowPointer = 20; // clear of the arrow cursor's body
constexpr int kTextMax = 256;
} // namespace

KelTooltip::KelTooltip(KelWindow& window) : window_(window) {}

KelTooltip::~KelTooltip() {
    hide();
}

void KelTooltip::pointer_at(KelPoint p) {
    // A new point always hides a shown tip first, so a tip never stays up after the pointer moves.
    hide();
    point_ = p;
    rest_since_ = window_.gui().clock().now_ms();
    // It joins the timer clients only once; a further move just restarts the rest from now.
    if (!waiting_) {
        waiting_ = true;
        window_.add_client(this);
    }
}

void KelTooltip::stop_waiting() {
    if (!waiting_) return;
    waiting_ = false;
    window_.remove_client(this);
}

void KelTooltip::hide() {
    stop_waiting();
    if (native_id_) window_.gui().remove_sink(native_id_);
    native_id_ = 0;
    native_.reset();
}

void KelTooltip::timer_call(KelTimerCallback&) {
    if (!waiting_) return;
    // Ticks that come before the delay is over return at once; with a 500 ms delay and a rest
    // begun at 1000 ms, the first tick at or after 1500 shows the tip.
    if (window_.gui().clock().now_ms() - rest_since_ < window_.tooltip_delay_ms_) return;
    stop_waiting();
    show_now();
}

void KelTooltip::show_now() {
    // Waiting has already stopped, so a refusal here (no native window, a capture, an open menu)
    // gives no tip until the next pointer_at.
    if (!window_.native() || window_.capture() || window_.gui().menus().is_open()) return;
    KelActiveRect* target = window_.hit_test(point_, true);
    if (!target) return;
    char buffer[kTextMax];
    KelRect area;
    if (!target->get_tooltip(buffer, kTextMax, &area)) return;
    const KelPoint o = target->absolute_position();
    // area is in the target's own coordinates, so the point is shifted by the target's absolute
    // position before the test.
    if (!kel_contains(area, {point_.x - o.x, point_.y - o.y})) return;
    text_ = buffer;

    const KelTextExtent e = kel_measure_text(text_);
    // Extents are fractional, so adding 0.999 before truncating rounds up: a width of 40.2 becomes
    // 41, plus twice the padding gives 49.
    const KelSize size{static_cast<int32_t>(e.width + 0.999) + 2 * kPadding,
                       static_cast<int32_t>(e.ascent + e.descent + 0.999) + 2 * kPadding};
    const int32_t scale = window_.scale();
    const KelPoint s = window_.native()->to_screen({point_.x * scale, point_.y * scale});
    // The point goes to device pixels for the native window and back to logical ones, and the
    // screen is divided the same way, so placement works in logical pixels.
    const KelPoint pointer{s.x / scale, s.y / scale};
    const KelRect sr = window_.gui().system().screen_rect();
    const KelRect screen{sr.left / scale, sr.top / scale, sr.right / scale, sr.bottom / scale};
    // Below the pointer, or above it when the screen ends; always inside the screen.
    const KelPoint at = kel_place_menu(size, {pointer.x, pointer.y + kBelowPointer}, pointer.x + size.width,
                                       pointer.y - 2, screen);
    rect_ = {at.x, at.y, at.x + size.width, at.y + size.height};

    native_ = window_.gui().system().create_window(
        KelWindowKind::Popup, 0,
        {rect_.left * scale, rect_.top * scale, rect_.right * scale, rect_.bottom * scale});
    if (!native_) return;
    native_id_ = native_->id();
    window_.gui().add_sink(native_id_, this);
    // One uint32_t per device pixel, which matches the canvas stride of width × 4 bytes.
    picture_.assign(
        static_cast<std::size_t>(size.width * scale) * static_cast<std::size_t>(size.height * scale), 0);
    {
        KelCanvas canvas(picture_.data(), size.width * scale, size.height * scale, size.width * scale * 4,
                         scale);
        canvas.fill_rect({0, 0, size.width, size.height}, kel_colors::kInfoBackground);
        canvas.frame_rect({0, 0, size.width, size.height}, kel_colors::kWindowText);
        canvas.text(kPadding, kPadding + e.ascent, text_, kel_colors::kWindowText);
    }
    native_->show(true);
    dirty_ = true;
}

void KelTooltip::handle_event(const KelEvent& event) {
    if (event.type == KelEventType::Expose) dirty_ = true;
    if (event.type == KelEventType::Destroyed) {
        window_.gui().remove_sink(native_id_);
        native_id_ = 0;
        native_.reset();
    }
}

void KelTooltip::paint_pending() {
    if (!native_ || !dirty_) return;
    dirty_ = false;
    const int32_t scale = window_.scale();
    const int32_t w = rect_.width() * scale, h = rect_.height() * scale;
    native_->present({picture_.data(), w, h, w * 4}, {{0, 0, w, h}});
}

} // namespace kel_gui
