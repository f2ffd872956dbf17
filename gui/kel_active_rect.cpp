/*
 * Implements one node of a tree of rectangles inside a window. Each node has a parent pointer, raw
 * pointers to its children (never deleted here), a window pointer shared down the subtree, and up
 * to two scroll bars it owns (index 0 horizontal, 1 vertical). Children are kept front first:
 * add_child puts a child at the front, hit testing walks the list from the front and painting from
 * the back. Each node works in its own coordinates; a child's origin in its parent is its position
 * minus the parent's scroll offset, except for fixed children (the bars), which ignore scrolling.
 * Notifications bubble to the parent, and scroll_to keeps the bars and the offset in step.
 */
#include "gui/kel_active_rect.h"

#include <algorithm>
#include <cstring>

#include "gui/kel_scroll_bar.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

int axis_index(KelAxis axis) {
    return axis == KelAxis::Vertical ? 1 : 0;
}

KelPoint add(KelPoint a, KelPoint b) {
    return {a.x + b.x, a.y + b.y};
}
KelPoint sub(KelPoint a, KelPoint b) {
    return {a.x - b.x, a.y - b.y};
}

} // namespace

KelActiveRect::KelActiveRect() = default;

// A fixed rect is one of its parent's scroll bars, held in bars_ and not in children_, so it is
// only detached. Children left behind are orphaned, not deleted, and lose their next handler, so
// none of their events reaches this object after it is gone.
KelActiveRect::~KelActiveRect() {
    if (parent_) {
        if (fixed_) {
            detach_subtree();
        } else {
            parent_->remove_child(this);
        }
    } else {
        detach_subtree();
    }
    for (KelActiveRect* c : children_) {
        c->parent_ = nullptr;
        c->set_next_handler(nullptr);
    }
    children_.clear();
}

// Depth first through bars and children. For every node but the window itself, a running timer is
// removed and the window is told to forget the node. The window keeps its own pointer, because for
// it window_ is this. Parent links stay as they were.
void KelActiveRect::detach_subtree() {
    for (auto& bar : bars_)
        if (bar) bar->detach_subtree();
    for (KelActiveRect* c : children_)
        c->detach_subtree();
    if (window_ && window_ != this) {
        if (timer_running_) window_->remove_client(this);
        window_->forget(this);
    }
    timer_running_ = false;
    if (window_ != this) window_ = nullptr;
}

// Timers are not restarted here; detach_subtree cleared timer_running_, so a rect moved into a
// window must call start_timer again.
void KelActiveRect::attach_to_window(KelWindow* window) {
    window_ = window;
    for (auto& bar : bars_)
        if (bar) bar->attach_to_window(window);
    for (KelActiveRect* c : children_)
        c->attach_to_window(window);
}

// A null parent fails and changes nothing. The label is cut to kLabelMax bytes, and a negative
// range means no bar on that axis. The child is added before its bars are made, so the bars get
// the window at once.
bool KelActiveRect::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!parent) return false;
    position_ = how.position;
    size_ = how.size;
    id_ = how.id;
    label_ = how.label.substr(0, kLabelMax);
    background_ = how.background;
    parent->add_child(this);
    if (how.horizontal_range >= 0) set_scroll_range(KelAxis::Horizontal, how.horizontal_range);
    if (how.vertical_range >= 0) set_scroll_range(KelAxis::Vertical, how.vertical_range);
    return true;
}

// Adding a child again, even to the same parent, moves it to the front: it is hit first and
// painted last. It is attached before being invalidated, so the damage goes to the new window.
void KelActiveRect::add_child(KelActiveRect* child) {
    if (!child || child == this) return;
    if (child->parent_) child->parent_->remove_child(child);
    children_.insert(children_.begin(), child);
    child->parent_ = this;
    child->set_next_handler(this);
    child->attach_to_window(window_);
    child->invalidate();
}

// Invalidated while still in the tree, so that the area it leaves gets repainted.
void KelActiveRect::remove_child(KelActiveRect* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    child->invalidate();
    children_.erase(it);
    child->detach_subtree();
    child->parent_ = nullptr;
    child->set_next_handler(nullptr);
}

// Invalidates while the old geometry is still known, then drops the bars and leaves the parent.
// The id, the children and the visible and enabled flags are kept.
void KelActiveRect::clear() {
    invalidate();
    for (auto& bar : bars_) {
        if (bar) bar->detach_subtree();
        bar.reset();
    }
    if (parent_) parent_->remove_child(this);
    position_ = {};
    size_ = {};
    scroll_ = {};
    background_ = KelBackground::None;
    tooltip_.clear();
    label_.clear();
}

// --- default operations ---

void KelActiveRect::paint(KelCanvas& canvas, const KelRect& clip) {
    paint_background(canvas, clip);
}

void KelActiveRect::paint_background(KelCanvas& canvas, const KelRect& clip) {
    switch (background_) {
    case KelBackground::None:
        break;
    case KelBackground::ButtonFace:
        canvas.fill_rect(clip, kel_colors::kButtonFace);
        break;
    case KelBackground::Window:
        canvas.fill_rect(clip, kel_colors::kWindow);
        break;
    }
}

void KelActiveRect::scroll_horizontally(int32_t pixels) {
    scroll_by({pixels, 0});
}
void KelActiveRect::scroll_vertically(int32_t pixels) {
    scroll_by({0, pixels});
}

// Focus moves, but the press still counts as unhandled.
bool KelActiveRect::left_down(KelPoint, uint32_t) {
    take_focus();
    return false;
}
bool KelActiveRect::mouse_move(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::left_up(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::left_double(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::middle_up(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::middle_down(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::middle_double(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::right_up(KelPoint, uint32_t) {
    return false;
}
bool KelActiveRect::right_down(KelPoint p, uint32_t) {
    return open_context_menu(p);
}
bool KelActiveRect::right_double(KelPoint, uint32_t) {
    return false;
}
void KelActiveRect::draw_focus_frame(KelCanvas& canvas) {
    canvas.frame_rect({0, 0, size_.width, size_.height}, focus_frame_colour());
}

void KelActiveRect::layout() {}
void KelActiveRect::capture_lost() {}
void KelActiveRect::focus_lost() {}
void KelActiveRect::timer_call(KelTimerCallback&) {}

// Notifications from this rect's own scroll bars stop here; all others climb the parents, and the
// root answers false.
bool KelActiveRect::notify(const KelNotification& record) {
    if (scroll_notification(record)) return true;
    return notify_parent(record);
}

bool KelActiveRect::notify_parent(const KelNotification& record) {
    return parent_ ? parent_->notify(record) : false;
}

bool KelActiveRect::set_cursor(KelPoint) {
    return false;
}

// Needs room for at least one byte and the terminator. A cut never lands inside a UTF-8 sequence:
// for "né" (6E C3 A9) and length 3, n is 2; byte 2 is a continuation byte, so n becomes 1 and only
// "n" is copied.
bool KelActiveRect::get_tooltip(char* buffer, int length, KelRect* area) {
    if (tooltip_.empty() || !buffer || length < 2) return false;
    std::size_t n = std::min(tooltip_.size(), static_cast<std::size_t>(length - 1));
    // Never cut a character in two.
    if (n < tooltip_.size())
        while (n > 0 && (static_cast<unsigned char>(tooltip_[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, tooltip_.data(), n);
    buffer[n] = '\0';
    if (area) *area = {0, 0, size_.width, size_.height};
    return true;
}

KelPoint KelActiveRect::child_origin(const KelActiveRect& child) const {
    return child.fixed_ ? child.position_ : sub(child.position_, scroll_);
}

// Converts the point into the parent's coordinates and asks the parent; the root answers false, so
// by default only an ancestor that overrides this offers a menu.
bool KelActiveRect::has_context_menu(KelPoint p) {
    return parent_ ? parent_->has_context_menu(add(p, parent_->child_origin(*this))) : false;
}

bool KelActiveRect::fill_context_menu(KelPoint p, std::vector<int>& ids) {
    return parent_ ? parent_->fill_context_menu(add(p, parent_->child_origin(*this)), ids) : false;
}

// Succeeds only when a menu is wanted, the ids are filled and the menu bar builds a menu from
// them; the menu opens at the point in the window's coordinates.
bool KelActiveRect::open_context_menu(KelPoint p) {
    if (!window_ || !has_context_menu(p)) return false;
    std::vector<int> ids;
    ids.reserve(32);
    if (!fill_context_menu(p, ids)) return false;
    KelMenu menu;
    if (!window_->menu_bar().context_menu(ids, menu)) return false;
    return window_->popup_menu(menu, add(absolute_position(), p));
}

// --- geometry ---

KelSize KelActiveRect::visible_size() const {
    // The vertical bar (bars_[1]) takes its width and the horizontal bar its height from the
    // content area, each never below 0.
    KelSize s = size_;
    if (bars_[1]) s.width = std::max(0, s.width - kScrollBarSize);
    if (bars_[0]) s.height = std::max(0, s.height - kScrollBarSize);
    return s;
}

void KelActiveRect::move_to(KelPoint p) {
    // Both invalidations are needed: the old place is repainted empty and the new one with the
    // rect.
    if (p.x == position_.x && p.y == position_.y) return;
    invalidate();
    position_ = p;
    invalidate();
}

void KelActiveRect::move_by(KelPoint offset) {
    move_to(add(position_, offset));
}

// The bars are laid out before layout(), so layout() sees the new visible size; both invalidations
// happen even when the size does not change.
void KelActiveRect::resize(KelSize size) {
    invalidate();
    size_ = size;
    update_scroll_bars();
    layout();
    invalidate();
}

KelPoint KelActiveRect::absolute_position() const {
    // Sums scroll-adjusted origins up to the root, giving a point in the window's coordinates.
    KelPoint a{0, 0};
    for (const KelActiveRect* r = this; r->parent_; r = r->parent_)
        a = add(a, r->parent_->child_origin(*r));
    return a;
}

KelActiveRect* KelActiveRect::hit_test(KelPoint p, bool shown_only) {
    // Checks the whole ancestor chain once; hit() checks each node only as it descends.
    if (shown_only && !shown()) return nullptr;
    return hit(p, shown_only);
}

// Bars are tried first because they lie over the content. Children are tried only in the content
// area, so the bar strips and the corner between them never reach a child. A click-through rect
// answers null, so the search goes on to its siblings behind it and then to its parent, though its
// own children can still be hit.
KelActiveRect* KelActiveRect::hit(KelPoint p, bool shown_only) {
    if (shown_only && !visible_) return nullptr;
    if (p.x < 0 || p.y < 0 || p.x >= size_.width || p.y >= size_.height) return nullptr;
    for (auto& bar : bars_)
        if (bar)
            if (KelActiveRect* r = bar->hit(sub(p, bar->position_), shown_only)) return r;
    const KelSize v = visible_size();
    if (p.x < v.width && p.y < v.height)
        for (KelActiveRect* c : children_)
            if (KelActiveRect* r = c->hit(sub(p, child_origin(*c)), shown_only)) return r;
    return click_through_ ? nullptr : this;
}

KelPoint KelActiveRect::convert_point(const KelActiveRect& from, const KelActiveRect& to, KelPoint p) {
    const KelPoint in_from_window = add(p, from.absolute_position());
    // Within one window, or without native windows, plain tree arithmetic is enough. Otherwise the
    // point goes through the screen: (10,5) in a scale-2 window at screen (100,50) becomes device
    // (20,10), then screen (120,60); a scale-1 target at (110,40) gets (10,20).
    if (from.window_ == to.window_ || !from.window_ || !to.window_ || !from.window_->native() ||
        !to.window_->native())
        return sub(in_from_window, to.absolute_position());
    const int32_t fs = from.window_->scale(), ts = to.window_->scale();
    const KelPoint screen = from.window_->native()->to_screen({in_from_window.x * fs, in_from_window.y * fs});
    const KelPoint to_origin = to.window_->native()->to_screen({0, 0});
    const KelPoint in_to_window{(screen.x - to_origin.x) / ts, (screen.y - to_origin.y) / ts};
    return sub(in_to_window, to.absolute_position());
}

// The clip is in this rect's coordinates. Children are painted from the back of the list, each
// clipped to the content area, with the canvas moved to the child's origin. The focus frame comes
// after the children so they cannot cover it. The bars come after that, clipped only to the whole
// rect, and the corner square between two bars is filled last.
void KelActiveRect::paint_tree(KelCanvas& canvas, const KelRect& clip_in) {
    const KelRect clip = kel_intersect(clip_in, {0, 0, size_.width, size_.height});
    if (clip.empty()) return;
    paint(canvas, clip);
    const KelSize v = visible_size();
    const KelRect content = kel_intersect(clip, {0, 0, v.width, v.height});
    if (!content.empty())
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            KelActiveRect* c = *it;
            if (!c->visible_) continue;
            const KelPoint o = child_origin(*c);
            const KelRect inter =
                kel_intersect(content, {o.x, o.y, o.x + c->size_.width, o.y + c->size_.height});
            if (inter.empty()) continue;
            const KelRect local = kel_offset(inter, -o.x, -o.y);
            canvas.push(o, local);
            c->paint_tree(canvas, local);
            canvas.pop();
        }
    if (draws_focus_frame() && has_focus()) draw_focus_frame(canvas);
    for (auto& bar : bars_) {
        if (!bar || !bar->visible_) continue;
        const KelPoint o = bar->position_;
        const KelRect inter =
            kel_intersect(clip, {o.x, o.y, o.x + bar->size_.width, o.y + bar->size_.height});
        if (inter.empty()) continue;
        const KelRect local = kel_offset(inter, -o.x, -o.y);
        canvas.push(o, local);
        bar->paint_tree(canvas, local);
        canvas.pop();
    }
    if (bars_[0] && bars_[1])
        canvas.fill_rect(kel_intersect(clip, {v.width, v.height, size_.width, size_.height}),
                         kel_colors::kButtonFace);
}

// --- state ---

bool KelActiveRect::shown() const {
    for (const KelActiveRect* r = this; r; r = r->parent_)
        if (!r->visible_) return false;
    return true;
}

// True for this rect and any rect below it, scroll bars included, since their parent_ points here.
bool KelActiveRect::contains_rect(const KelActiveRect* r) const {
    for (; r; r = r->parent_)
        if (r == this) return true;
    return false;
}

void KelActiveRect::give_up_input() {
    if (!window_) return;
    if (window_->capture() && contains_rect(window_->capture()))
        window_->release_capture_of(window_->capture());
    // The current handler need not be a rect, hence the cast; the window itself keeps its place.
    auto* current = dynamic_cast<KelActiveRect*>(window_->current_handler());
    if (current && current != window_ && contains_rect(current)) window_->set_current(nullptr);
}

void KelActiveRect::show(bool visible) {
    if (visible == visible_) return;
    // Invalidating does nothing for a rect that is not shown, so hiding invalidates before
    // clearing the flag and showing sets it before invalidating.
    if (!visible) {
        invalidate();
        visible_ = false;
        // Keys and drags must not go on reaching what the user cannot see.
        give_up_input();
    } else {
        visible_ = true;
        invalidate();
    }
    // Only a window with no parent shows or hides its native window too.
    if (window_ == this && !parent_) static_cast<KelWindow*>(this)->show_native(visible);
}

void KelActiveRect::enable(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!enabled) give_up_input();
    invalidate();
}

void KelActiveRect::set_label(const std::string& label) {
    // Cut to kLabelMax bytes.
    label_ = label.substr(0, kLabelMax);
    invalidate();
}

// --- window services ---

void KelActiveRect::invalidate() {
    invalidate({0, 0, size_.width, size_.height});
}

// Walks up, moving the area into each parent's coordinates and clipping it to that parent's
// content area, or to its whole size for a fixed child such as a bar. A child at (10,10) in a
// parent scrolled by (0,30) has origin (10,-20), so its {0,0,50,20} becomes {10,-20,60,0}, which
// is empty and damages nothing.
void KelActiveRect::invalidate(const KelRect& area) {
    if (!window_ || !shown()) return;
    KelRect r = kel_intersect(area, {0, 0, size_.width, size_.height});
    for (const KelActiveRect* c = this; c->parent_ && !r.empty(); c = c->parent_) {
        const KelActiveRect* p = c->parent_;
        const KelPoint o = p->child_origin(*c);
        r = kel_offset(r, o.x, o.y);
        const KelSize limit = c->fixed_ ? p->size_ : p->visible_size();
        r = kel_intersect(r, {0, 0, limit.width, limit.height});
    }
    if (!r.empty()) window_->damage(r);
}

void KelActiveRect::take_capture() {
    if (window_) window_->set_capture(this);
}

void KelActiveRect::release_capture() {
    if (window_) window_->release_capture_of(this);
}

bool KelActiveRect::has_capture() const {
    return window_ && window_->capture() == this;
}

// Climbs to the first rect, itself included, that is enabled, focusable and shown. Nothing happens
// when none is found or that rect already has focus; otherwise its parent is told with
// kNotifyFocus.
void KelActiveRect::take_focus() {
    if (!window_) return;
    KelActiveRect* r = this;
    while (r && !(r->enabled_ && r->focusable_ && r->shown()))
        r = r->parent_;
    if (!r || window_->current_handler() == r) return;
    window_->set_current(r);
    r->notify_parent({r, kNotifyFocus, 0, 0});
}

bool KelActiveRect::has_focus() const {
    return window_ && window_->current_handler() == this;
}

void KelActiveRect::start_timer() {
    if (!window_) return;
    window_->add_client(this);
    timer_running_ = true;
}

void KelActiveRect::stop_timer() {
    if (!window_ || !timer_running_) return;
    window_->remove_client(this);
    timer_running_ = false;
}

// --- scrolling ---

KelScrollBar* KelActiveRect::scroll_bar(KelAxis axis) const {
    return bars_[axis_index(axis)].get();
}

// A new bar is fixed and parented here without joining children_, and its events go on to this
// rect. A negative extent counts as 0.
void KelActiveRect::set_scroll_range(KelAxis axis, int32_t content_extent) {
    auto& bar = bars_[axis_index(axis)];
    if (!bar) {
        bar = std::make_unique<KelScrollBar>(axis);
        bar->parent_ = this;
        bar->fixed_ = true;
        bar->set_next_handler(this);
        bar->attach_to_window(window_);
    }
    bar->extent_ = std::max(0, content_extent);
    update_scroll_bars();
    invalidate();
}

// With no bar left on that axis, the offset on that axis goes back to 0.
void KelActiveRect::remove_scroll_bar(KelAxis axis) {
    auto& bar = bars_[axis_index(axis)];
    if (!bar) return;
    bar->detach_subtree();
    bar.reset();
    if (axis == KelAxis::Vertical)
        scroll_.y = 0;
    else
        scroll_.x = 0;
    update_scroll_bars();
    invalidate();
}

int32_t KelActiveRect::max_scroll(KelAxis axis) const {
    const KelScrollBar* bar = scroll_bar(axis);
    if (!bar) return 0;
    // Floored at 0. With the range update_scroll_bars sets (maximum extent - 1, page the visible
    // length), an extent of 500 and a page of 120 allow scrolling by up to 380.
    return std::max(0, bar->maximum() + 1 - bar->page());
}

void KelActiveRect::update_scroll_bars() {
    // The vertical bar stands at the right edge of the content area and the horizontal one at its
    // bottom; a page is never below 1 pixel.
    const KelSize v = visible_size();
    if (auto& bar = bars_[1]) {
        bar->position_ = {v.width, 0};
        bar->size_ = {std::min(kScrollBarSize, size_.width), v.height};
        bar->set_range(bar->extent_ - 1, std::max(1, v.height));
    }
    if (auto& bar = bars_[0]) {
        bar->position_ = {0, v.height};
        bar->size_ = {v.width, std::min(kScrollBarSize, size_.height)};
        bar->set_range(bar->extent_ - 1, std::max(1, v.width));
    }
    // A shrunk range may leave the content scrolled past its end.
    const KelPoint clamped{std::clamp(scroll_.x, 0, max_scroll(KelAxis::Horizontal)),
                           std::clamp(scroll_.y, 0, max_scroll(KelAxis::Vertical))};
    if (clamped.x != scroll_.x || clamped.y != scroll_.y) scroll_to(clamped);
}

// Moves the bars to the new offset and repaints only the content area; nothing happens when the
// clamped offset does not change.
void KelActiveRect::scroll_to(KelPoint offset) {
    const KelPoint to{std::clamp(offset.x, 0, max_scroll(KelAxis::Horizontal)),
                      std::clamp(offset.y, 0, max_scroll(KelAxis::Vertical))};
    if (to.x == scroll_.x && to.y == scroll_.y) return;
    scroll_ = to;
    if (bars_[0]) bars_[0]->set_position(scroll_.x);
    if (bars_[1]) bars_[1]->set_position(scroll_.y);
    const KelSize v = visible_size();
    invalidate({0, 0, v.width, v.height});
}

void KelActiveRect::scroll_by(KelPoint offset) {
    scroll_to(add(scroll_, offset));
}

// Finds which of its bars sent the record, turns the code into a target offset and clamps it. A
// recognised code answers true even when nothing moves, so it never climbs to the parent; an
// unknown one answers false so that notify passes it on.
bool KelActiveRect::scroll_notification(const KelNotification& record) {
    int axis = -1;
    for (int a = 0; a < 2; ++a)
        if (bars_[a] && record.sender == bars_[a].get()) axis = a;
    if (axis < 0) return false;
    const KelScrollBar& bar = *bars_[axis];
    const int32_t now = axis ? scroll_.y : scroll_.x;
    int32_t to = now;
    switch (record.code) {
    case kNotifyLineUp:
        to = now - kScrollLine;
        break;
    case kNotifyLineDown:
        to = now + kScrollLine;
        break;
    case kNotifyPageUp:
        to = now - bar.page();
        break;
    case kNotifyPageDown:
        to = now + bar.page();
        break;
    case kNotifyTop:
        to = 0;
        break;
    case kNotifyBottom:
        to = bar.maximum();
        break;
    case kNotifyThumbTrack:
        to = record.value2;
        break;
    default:
        return false;
    }
    to = std::clamp(to, 0, max_scroll(axis ? KelAxis::Vertical : KelAxis::Horizontal));
    if (to == now) return true;
    if (axis)
        scroll_vertically(to - now);
    else
        scroll_horizontally(to - now);
    return true;
}

} // namespace kel_gui
