/*
 * Connects one native window to a tree of KelActiveRect children. It turns platform events into
 * logical-pixel mouse, key and wheel calls on the right rectangle, and it keeps the focus holder
 * (current_) and the pointer capture. Device pixels are logical ones times scale_ (1 or 2), so
 * incoming points are divided with floor_div and outgoing areas are multiplied. Painting is
 * deferred: damage() collects merged logical rectangles, and paint_pending() repaints them into an
 * off-screen picture and presents them together with the device areas the platform exposed. While
 * blocked_, input is dropped and on_blocked_input hears of presses and key downs.
 */
#include "gui/kel_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/report.h"
#include "gui/kel_scroll_bar.h"
#include "gui/kel_tooltip.h"

namespace kel_gui {

namespace {

constexpr std::size_t kMaxDamage = 8;

// The comparisons are inclusive, so rectangles that only share an edge also merge. Example:
// {0,0,10,10} and {10,0,20,10} touch.
bool touches(const KelRect& a, const KelRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// This rounds toward negative infinity, unlike C++ division. Example: -3 / 2 gives -((3 + 1) / 2)
// = -2, not -1, so a device point just above or left of the origin maps to a negative logical one.
// b must be positive.
int32_t floor_div(int32_t a, int32_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

KelWindow::KelWindow(KelGui& gui, int period_ms)
    : KelTimerCallback(period_ms, gui.timer_loop()), gui_(gui),
      tooltip_(std::make_unique<KelTooltip>(*this)) {
    // The window is the root of its own tree. current_ starts at the window itself, so keys have a
    // handler before any child takes the focus.
    window_ = this;
    focusable_ = true;
    current_ = this;
    damage_.reserve(kMaxDamage + 1);
    present_.reserve(kMaxDamage + 4);
}

KelWindow::~KelWindow() {
    // destroy() first removes the native window and its sink, then the tooltip goes, then the
    // scroll bars and children are detached, and the timer stops last.
    destroy();
    tooltip_.reset();
    for (auto& bar : bars_)
        if (bar) bar->detach_subtree();
    for (KelActiveRect* c : children_)
        c->detach_subtree();
    stop();
    window_ = nullptr;
}

bool KelWindow::create(const KelWindowCreate& how) {
    // A second create while a native window exists changes nothing and reports success.
    if (native_) return true;
    scale_ = std::clamp(gui_.system().scale(), 1, 2);
    position_ = {how.rect.left, how.rect.top};
    size_ = {how.rect.width(), how.rect.height()};
    background_ = how.background;
    label_ = how.title.substr(0, kLabelMax);
    // The logical rectangle becomes device pixels. Example: {10,20,310,220} at scale 2 gives
    // {20,40,620,440}.
    const KelRect device{how.rect.left * scale_, how.rect.top * scale_, how.rect.right * scale_,
                         how.rect.bottom * scale_};
    native_ = gui_.system().create_window(how.kind, how.parent, device);
    if (!native_) {
        KEL_ERROR("Object creation error.\n");
        return false;
    }
    native_id_ = native_->id();
    // The native id is kept so that drop_native can remove the same sink after native_ is gone.
    gui_.add_sink(native_id_, this);
    if (!how.title.empty()) native_->set_title(how.title);
    // Until it is shown, paint_pending throws away any damage, so nothing is painted for a hidden
    // window.
    visible_ = false; // hidden until shown
    if (how.horizontal_range >= 0) set_scroll_range(KelAxis::Horizontal, how.horizontal_range);
    if (how.vertical_range >= 0) set_scroll_range(KelAxis::Vertical, how.vertical_range);
    ensure_picture();
    set_window_cursor(kCursorArrow);
    return true;
}

void KelWindow::destroy() {
    // Menus, tooltip and capture go before the native window, so the capture holder's capture_lost
    // runs while the window still exists.
    gui_.menus().close_for(this);
    if (tooltip_) tooltip_->hide();
    if (capture_) release_capture_of(capture_);
    drop_native();
}

void KelWindow::drop_native() {
    if (native_id_) gui_.remove_sink(native_id_);
    native_id_ = 0;
    native_.reset();
    // Pending areas are cleared because there is no longer a native window to present them to.
    damage_.clear();
    present_.clear();
}

void KelWindow::show_native(bool visible) {
    if (native_) native_->show(visible);
    // Showing damages the whole client area, so the next paint_pending repaints everything.
    if (visible) damage({0, 0, size_.width, size_.height});
}

void KelWindow::set_client_size(KelSize size) {
    // The size is at least 1 by 1. resized() is called directly with device pixels, so size_, the
    // picture and the layout update without waiting for a Resized event. Example: 200 by 100 at
    // scale 2 passes 400 by 200, which resized() divides back to 200 by 100.
    size.width = std::max(1, size.width);
    size.height = std::max(1, size.height);
    if (native_)
        native_->move_resize({position_.x * scale_, position_.y * scale_, (position_.x + size.width) * scale_,
                              (position_.y + size.height) * scale_});
    resized({0, 0, size.width * scale_, size.height * scale_});
}

void KelWindow::activated() {}
void KelWindow::deactivated() {}

// --- events ---

KelPoint KelWindow::to_logical(KelPoint p) const {
    return {floor_div(p.x, scale_), floor_div(p.y, scale_)};
}

void KelWindow::set_blocked(bool blocked) {
    if (blocked == blocked_) return;
    blocked_ = blocked;
    // Unblocking only clears the flag. Blocking closes menus, hides the tooltip, ends any capture
    // and forgets the last press.
    if (!blocked) return;
    gui_.menus().close_for(this);
    if (tooltip_) tooltip_->hide();
    if (capture_) release_capture_of(capture_);
    have_press_ = false; // a press before the dialog and one after are no double-click
}

void KelWindow::handle_event(const KelEvent& event) {
    if (blocked_) {
        // Presses and key downs call on_blocked_input; releases, motion, wheel and key ups are
        // dropped. Expose, resize, focus, close and destroy events fall through and are handled
        // normally.
        switch (event.type) {
        case KelEventType::ButtonDown:
        case KelEventType::KeyDown:
            if (on_blocked_input) on_blocked_input();
            return;
        case KelEventType::ButtonUp:
        case KelEventType::Motion:
        case KelEventType::Wheel:
        case KelEventType::KeyUp:
            return;
        default:
            break;
        }
    }
    switch (event.type) {
    case KelEventType::ButtonDown:
        button(event, true);
        break;
    case KelEventType::ButtonUp:
        button(event, false);
        break;
    case KelEventType::Motion: {
        const KelPoint p = to_logical(event.point);
        pointer_moved(p);
        // Widgets receive only Control and Shift, as with buttons; the wheel alone gets the full
        // modifier set.
        route_mouse(KelMouseEvent::Move, p, event.modifiers & (kModControl | kModShift));
        break;
    }
    case KelEventType::Wheel:
        wheel(to_logical(event.point), event.wheel_x, event.wheel_y, event.modifiers);
        break;
    case KelEventType::KeyDown:
    case KelEventType::KeyUp:
        key_event(event);
        break;
    case KelEventType::Expose:
        // The picture still holds these pixels: show them again without painting.
        if (!event.area.empty()) present_.push_back(event.area);
        break;
    case KelEventType::Resized:
        resized(event.area);
        break;
    case KelEventType::FocusIn:
        activated();
        break;
    case KelEventType::FocusOut:
        if (tooltip_) tooltip_->hide();
        deactivated();
        break;
    case KelEventType::PointerLeave:
        if (tooltip_) tooltip_->hide();
        have_point_ = false;
        break;
    case KelEventType::CloseRequest:
        if (!close_veto()) {
            // on_close is copied to a local because the callback may delete this window, and with
            // it the member std::function that is running.
            std::function<void()> told = on_close;
            destroy();
            if (told) told(); // may free this window: nothing after it
        }
        break;
    case KelEventType::Destroyed:
        // The native window is already gone, so only local state is dropped and there is no
        // capture release.
        gui_.menus().close_for(this);
        if (tooltip_) tooltip_->hide();
        drop_native();
        break;
    }
}

void KelWindow::pointer_moved(KelPoint p) {
    // last_point_ still holds the previous point here, because route_mouse updates it after this
    // call. A move within the same logical pixel therefore does not disturb the tooltip.
    if (have_point_ && p.x == last_point_.x && p.y == last_point_.y) return;
    have_point_ = true;
    if (tooltip_) tooltip_->pointer_at(p);
}

void KelWindow::button(const KelEvent& event, bool down) {
    const KelPoint p = to_logical(event.point);
    const uint32_t mods = event.modifiers & (kModControl | kModShift);
    if (tooltip_) tooltip_->hide();
    KelMouseEvent kind;
    if (down) {
        // The second press of the same button, soon enough and close enough, is a
        // double-click; a third press starts over as a single one.
        const int32_t limit = gui_.system().double_click_ms();
        // Example with a 500 ms limit: a left press at 1000 and another at 1400 within
        // kDoubleClickDistance make a double. A third at 1700 is single because
        // last_press_was_double_ is set. A negative limit counts as 0.
        const bool is_double =
            have_press_ && !last_press_was_double_ && event.button == last_press_button_ &&
            event.time_ms - last_press_time_ <= static_cast<uint32_t>(std::max(0, limit)) &&
            std::abs(p.x - last_press_point_.x) <= kDoubleClickDistance &&
            std::abs(p.y - last_press_point_.y) <= kDoubleClickDistance;
        have_press_ = true;
        last_press_button_ = event.button;
        last_press_time_ = event.time_ms;
        last_press_point_ = p;
        last_press_was_double_ = is_double;
        switch (event.button) {
        case KelButton::Left:
            kind = is_double ? KelMouseEvent::LeftDouble : KelMouseEvent::LeftDown;
            break;
        case KelButton::Middle:
            kind = is_double ? KelMouseEvent::MiddleDouble : KelMouseEvent::MiddleDown;
            break;
        case KelButton::Right:
            kind = is_double ? KelMouseEvent::RightDouble : KelMouseEvent::RightDown;
            break;
        // Presses of other buttons are not routed, yet they have already replaced the remembered
        // press. So one between two left presses keeps the second from being a double.
        default:
            return;
        }
    } else {
        switch (event.button) {
        case KelButton::Left:
            kind = KelMouseEvent::LeftUp;
            break;
        case KelButton::Middle:
            kind = KelMouseEvent::MiddleUp;
            break;
        case KelButton::Right:
            kind = KelMouseEvent::RightUp;
            break;
        default:
            return;
        }
    }
    route_mouse(kind, p, mods);
}

void KelWindow::route_mouse(KelMouseEvent kind, KelPoint p, uint32_t modifiers) {
    last_point_ = p;
    // The capture holder gets every mouse event, even outside its bounds. Otherwise the rectangle
    // under the point gets it, in its own coordinates.
    KelActiveRect* target = capture_ ? capture_ : hit_test(p, true);
    if (!target) return;
    const KelPoint o = target->absolute_position();
    const KelPoint local{p.x - o.x, p.y - o.y};
    target->last_modifiers_ = modifiers;
    if (kind == KelMouseEvent::Move) ask_cursor(target, local);
    switch (kind) {
    case KelMouseEvent::LeftDown:
        target->left_down(local, modifiers);
        break;
    case KelMouseEvent::Move:
        target->mouse_move(local, modifiers);
        break;
    case KelMouseEvent::LeftUp:
        target->left_up(local, modifiers);
        break;
    case KelMouseEvent::LeftDouble:
        target->left_double(local, modifiers);
        break;
    case KelMouseEvent::MiddleUp:
        target->middle_up(local, modifiers);
        break;
    case KelMouseEvent::MiddleDown:
        target->middle_down(local, modifiers);
        break;
    case KelMouseEvent::MiddleDouble:
        target->middle_double(local, modifiers);
        break;
    case KelMouseEvent::RightUp:
        target->right_up(local, modifiers);
        break;
    case KelMouseEvent::RightDown:
        target->right_down(local, modifiers);
        break;
    case KelMouseEvent::RightDouble:
        target->right_double(local, modifiers);
        break;
    }
}

void KelWindow::ask_cursor(KelActiveRect* rect, KelPoint p) {
    // This walks up the parents, moving the point into each parent's coordinates with
    // child_origin, until one sets a cursor. If none does, the arrow is shown.
    for (KelActiveRect* r = rect; r;) {
        if (r->set_cursor(p)) return;
        KelActiveRect* up = r->parent_;
        if (!up) break;
        const KelPoint o = up->child_origin(*r);
        p = {p.x + o.x, p.y + o.y};
        r = up;
    }
    set_window_cursor(kCursorArrow);
}

bool KelWindow::key_event(const KelEvent& event) {
    if (blocked_) { // a key the host handed on while a dialog is up
        if (event.type == KelEventType::KeyDown && on_blocked_input) on_blocked_input();
        return false;
    }
    const uint32_t mods = event.modifiers & (kModControl | kModShift);
    // Typed characters go to a text field first, so that its letters are no shortcuts.
    if (event.type == KelEventType::KeyDown && current_ && current_->takes_text() &&
        !(event.modifiers & (kModControl | kModAlt)) && static_cast<unsigned char>(event.text[0]) >= 0x20 &&
        event.text[0] != 0x7F) {
        if (tooltip_) tooltip_->hide();
        // If the field declines the text, the key goes on to the accelerators and key_down below.
        // strnlen bounds the read to the size of the text buffer.
        if (current_->text_input(std::string_view(event.text, strnlen(event.text, sizeof event.text))))
            return true;
    }
    if (event.key == 0) return false; // no toolkit code: the platform's default
    KelCommandHandler* handler = current_ ? current_ : this;
    // Key ups skip the accelerators and leave the tooltip alone.
    if (event.type == KelEventType::KeyUp) return handler->key_up(event.key, mods);
    if (tooltip_) tooltip_->hide();
    // A menu accelerator wins over the focused handler's key_down.
    if (const int command = menu_bar_.accelerator_for(event.key, mods)) {
        run_accelerator(command);
        return true;
    }
    return handler->key_down(event.key, mods);
}

bool KelWindow::run_accelerator(int command) {
    KelCommandHandler* handler = current_ ? current_ : this;
    KelCommandStatus status;
    // The command runs only if the handler answers for it and reports it enabled. Afterwards the
    // whole window is damaged, since the command may change anything.
    if (!handler->query_command_status(command, status) || !status.enabled) return false;
    handler->do_command(command);
    damage({0, 0, size_.width, size_.height});
    return true;
}

bool KelWindow::wheel(KelPoint p, int32_t notches_x, int32_t notches_y, uint32_t modifiers) {
    KelActiveRect* r = hit_test(p, true);
    // The wheel goes to the nearest rectangle at or above the pointer that has either scroll bar.
    while (r && !r->bars_[0] && !r->bars_[1])
        r = r->parent_;
    if (!r) return false;
    // A notch away from the user (or a tilt to the left) moves the view back.
    int32_t dx = notches_x * kWheelStep;
    // Example: one notch up (notches_y 1) gives dy = -kWheelStep. With Control held, the vertical
    // amount is added to the horizontal one.
    int32_t dy = -notches_y * kWheelStep;
    if (modifiers & kModControl) {
        dx += dy;
        dy = 0;
    }
    if (dx) r->scroll_horizontally(dx);
    if (dy) r->scroll_vertically(dy);
    return true;
}

void KelWindow::resized(const KelRect& area) {
    // Device size becomes logical by truncating division. An unchanged size returns early, so a
    // repeated Resized event does not lay out again.
    const KelSize s{area.width() / scale_, area.height() / scale_};
    if (s.width == size_.width && s.height == size_.height) return;
    size_ = s;
    update_scroll_bars();
    ensure_picture();
    layout();
    damage({0, 0, size_.width, size_.height});
}

// --- focus, capture, cursor ---

void KelWindow::set_capture(KelActiveRect* rect) {
    if (capture_ == rect) return;
    KelActiveRect* old = capture_;
    capture_ = rect;
    // The old holder is told after capture_ has changed, so during capture_lost it no longer holds
    // the capture.
    if (old) old->capture_lost();
}

void KelWindow::release_capture_of(KelActiveRect* rect) {
    // Only the current holder can release the capture; any other pointer is ignored.
    if (!rect || capture_ != rect) return;
    capture_ = nullptr;
    rect->capture_lost();
}

void KelWindow::set_current(KelActiveRect* rect) {
    // A null rectangle gives the focus to the window itself.
    if (!rect) rect = this;
    if (current_ == rect) return;
    if (native_) native_->take_keyboard_focus();
    KelActiveRect* old = current_;
    current_ = rect;
    // The frames of the old and the new holder change.
    if (old && old->draws_focus_frame()) old->invalidate();
    if (rect->draws_focus_frame()) rect->invalidate();
    // focus_lost runs after current_ already names the new holder.
    if (old) old->focus_lost();
}

bool KelWindow::set_window_cursor(KelCursorId cursor) {
    if (cursor < 0 || cursor > kCursorLast) return false;
    if (cursor != cursor_) {
        cursor_ = cursor;
        if (native_) native_->set_cursor(cursor);
    }
    return true;
}

void KelWindow::forget(KelActiveRect* rect) {
    // The window drops its references so a departing rectangle is not routed to again; the focus
    // falls back to the window.
    if (capture_ == rect) capture_ = nullptr;
    if (current_ == rect) current_ = this;
}

// --- damage and painting ---

void KelWindow::damage(const KelRect& area) {
    // Each merge restarts the scan, because the grown rectangle may now touch one already passed.
    // Example: holding {0,0,10,10} and {30,0,40,10}, adding {9,0,31,10} merges the first into
    // {0,0,31,10}, then the second into {0,0,40,10}.
    KelRect r = kel_intersect(area, {0, 0, size_.width, size_.height});
    if (r.empty()) return;
    // Overlapping or touching areas become one; past a few, everything becomes one.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < damage_.size(); ++i)
            if (touches(damage_[i], r)) {
                r = kel_unite(r, damage_[i]);
                damage_.erase(damage_.begin() + static_cast<std::ptrdiff_t>(i));
                merged = true;
                break;
            }
    }
    // At kMaxDamage separate areas, all of them collapse into one bounding rectangle.
    if (damage_.size() >= kMaxDamage) {
        for (const KelRect& d : damage_)
            r = kel_unite(r, d);
        damage_.clear();
    }
    damage_.push_back(r);
}

void KelWindow::ensure_picture() {
    // The picture is sized in device pixels with a row stride of width times 4. Example: 200 by
    // 100 at scale 2 is 400 by 200, or 80000 pixels. It is rebuilt, cleared to zero, only when
    // that size changes.
    const int32_t w = std::max(0, size_.width) * scale_, h = std::max(0, size_.height) * scale_;
    if (canvas_ && w == picture_width_ && h == picture_height_) return;
    picture_width_ = w;
    picture_height_ = h;
    picture_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0u);
    // The canvas is remade with the picture because it holds picture_'s data pointer, which assign
    // may reallocate.
    canvas_ = std::make_unique<KelCanvas>(picture_.data(), w, h, w * 4, scale_);
}

KelPixels KelWindow::pixels() const {
    return {picture_.data(), picture_width_, picture_height_, picture_width_ * 4};
}

void KelWindow::paint_pending() {
    // While hidden or without a live native window, pending work is dropped, not kept. Showing
    // damages everything again.
    if (!native_ || !visible_ || !native_->alive()) {
        damage_.clear();
        present_.clear();
        return;
    }
    if (damage_.empty() && present_.empty()) return;
    ensure_picture();
    for (const KelRect& d : damage_) {
        // Each damaged area is painted with the canvas clipped to it in logical pixels, then
        // scaled to device pixels for presenting.
        canvas_->push({0, 0}, d);
        paint_tree(*canvas_, d);
        canvas_->pop();
        present_.push_back({d.left * scale_, d.top * scale_, d.right * scale_, d.bottom * scale_});
    }
    damage_.clear();
    // Painted and exposed areas go out in one present call.
    native_->present(pixels(), present_);
    present_.clear();
}

// --- menus ---

void KelWindow::update_menu_status(KelMenu& menu, KelCommandHandler* handler) {
    // The handler defaults to the focus holder, or to the window itself. Submenus recurse through
    // a temporary KelMenu; their items are moved in and moved back.
    if (!handler) handler = current_ ? current_ : this;
    for (KelMenuItem& item : menu.items()) {
        if (item.has_submenu) {
            KelMenu sub;
            sub.items() = std::move(item.submenu);
            update_menu_status(sub, handler);
            item.submenu = std::move(sub.items());
            continue;
        }
        if (item.separator()) continue;
        KelCommandStatus status;
        if (!handler->query_command_status(item.id, status)) {
            // Nobody answers for it: choosing it would do nothing.
            item.enabled = false;
            item.checked = false;
            continue;
        }
        item.enabled = status.enabled;
        // A check mark shows only when the status reports both checked and radio.
        item.checked = status.checked && status.radio;
        if (!status.text.empty()) {
            // The status text replaces the item text but keeps the part from the tab on. Example:
            // "Undo\tCtrl+Z" with status "Undo Typing" becomes "Undo Typing\tCtrl+Z".
            const std::size_t tab = item.text.find('\t');
            item.text = status.text + (tab == std::string::npos ? std::string() : item.text.substr(tab));
        }
    }
}

bool KelWindow::popup_menu(const KelMenu& menu, KelPoint p, std::function<void(int)> chosen,
                           KelCommandHandler* handler) {
    // A copy is filled in, so the caller's menu keeps its own state.
    KelMenu shown = menu;
    update_menu_status(shown, handler);
    if (tooltip_) tooltip_->hide();
    KelPoint screen = p;
    if (native_) {
        // The point goes from logical to device pixels, to the screen, and back to logical with
        // floor_div.
        const KelPoint s = native_->to_screen({p.x * scale_, p.y * scale_});
        screen = {floor_div(s.x, scale_), floor_div(s.y, scale_)};
    }
    if (!chosen)
        chosen = [this, handler](int command) {
            if (!command) return;
            (handler    ? handler
             : current_ ? current_
                        : static_cast<KelCommandHandler*>(this))
                ->do_command(command);
            damage({0, 0, size_.width, size_.height});
        };
    return gui_.menus().open(shown, screen, this, std::move(chosen));
}

} // namespace kel_gui
