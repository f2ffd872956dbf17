/*
 * Draws and drives push buttons, check boxes, group boxes and wrapped static text on a KelCanvas,
 * and works out the keyboard tab order of a rectangle tree. Buttons and check boxes share one
 * pointer protocol: left_down takes focus and capture and sets tracking_, left_up releases the
 * capture and acts only if the release lands inside the widget, and capture_lost clears tracking_
 * so that a later release does nothing. Each user action runs through click() or toggle(), which
 * tell the parent before running the callback. kel_wrap_text breaks text into lines that fit a
 * pixel width, and KelWrappedText keeps those lines and paints only the ones the clip meets.
 * kel_focus_next cycles the focus through kel_tab_order.
 */
#include "gui/kel_widgets.h"

#include <algorithm>
#include <cmath>

#include "gui/kel_control.h"
#include "gui/kel_keys.h"
#include "gui/kel_utf8.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

// A raised (or, pressed, sunken) face with a two-pixel bevel.
void draw_bevel(KelCanvas& c, const KelRect& r, bool sunken) {
    // The face is filled first and the edges are drawn over it. The outer ring is one pixel wide.
    // A raised face adds an inner shadow line on the bottom and right edges. Sunken swaps the
    // outer light and dark colours and paints the inner line in the face colour, so that line
    // vanishes.
    c.fill_rect(r, kel_colors::kButtonFace);
    const KelColor outer_lt = sunken ? kel_colors::kDarkShadow : kel_colors::kLight;
    const KelColor outer_rb = sunken ? kel_colors::kLight : kel_colors::kDarkShadow;
    const KelColor inner_rb = sunken ? kel_colors::kButtonFace : kel_colors::kShadow;
    c.fill_rect({r.left, r.top, r.right - 1, r.top + 1}, outer_lt);
    c.fill_rect({r.left, r.top, r.left + 1, r.bottom - 1}, outer_lt);
    c.fill_rect({r.left, r.bottom - 1, r.right, r.bottom}, outer_rb);
    c.fill_rect({r.right - 1, r.top, r.right, r.bottom}, outer_rb);
    c.fill_rect({r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, inner_rb);
    c.fill_rect({r.right - 2, r.top + 1, r.right - 1, r.bottom - 1}, inner_rb);
}

// A dotted focus outline inside r.
void draw_focus(KelCanvas& c, const KelRect& r) {
    // Stepping by two leaves a gap after every pixel, which gives the dotted look. The first loop
    // draws the top and bottom rows and the second draws the left and right columns.
    for (int32_t x = r.left; x < r.right; x += 2) {
        c.fill_rect({x, r.top, x + 1, r.top + 1}, kel_colors::kWindowText);
        c.fill_rect({x, r.bottom - 1, x + 1, r.bottom}, kel_colors::kWindowText);
    }
    for (int32_t y = r.top; y < r.bottom; y += 2) {
        c.fill_rect({r.left, y, r.left + 1, y + 1}, kel_colors::kWindowText);
        c.fill_rect({r.right - 1, y, r.right, y + 1}, kel_colors::kWindowText);
    }
}

// The baseline that centres a line of the font in a box of `height`.
double centred_baseline(KelCanvas& c, int32_t top, int32_t height) {
    // Measuring "Ag" instead of the label gives every label the same baseline, whatever its
    // letters. Example: height 23, ascent 12, descent 3 gives 0 + (23 - 15) / 2 + 12 = 16.
    const KelTextExtent e = c.measure("Ag");
    return top + (height - (e.ascent + e.descent)) / 2.0 + e.ascent;
}

// Only Space. A push button adds Enter itself, so a check box toggles on Space alone.
bool is_activation_key(uint32_t key) {
    return key == kKeySpace;
}

} // namespace

// --- push button ---

bool KelPushButton::create(KelActiveRect* parent, const KelRectCreate& how, Role role) {
    if (!KelActiveRect::create(parent, how)) return false;
    role_ = role;
    // Being focusable is what puts the button into kel_tab_order.
    set_focusable(true);
    return true;
}

void KelPushButton::click() {
    // A disabled button neither notifies nor calls back, whether the click came from the mouse, a
    // key or a direct call.
    if (!enabled()) return;
    // The parent hears of the click before on_click runs, because on_click may destroy the button.
    notify_parent({this, kNotifyClicked, id(), 0});
    if (on_click) on_click(); // may close the dialog that holds this button: nothing after it
}

void KelPushButton::paint(KelCanvas& canvas, const KelRect&) {
    KelRect r{0, 0, size().width, size().height};
    // The default button, and any button that has the focus, gets a one-pixel dark frame, and the
    // bevel shrinks by one pixel to sit inside it.
    const bool strong = role_ == Role::Default || has_focus();
    if (strong) {
        canvas.frame_rect(r, kel_colors::kWindowText);
        r = {1, 1, r.right - 1, r.bottom - 1};
    }
    draw_bevel(canvas, r, pressed_);
    const std::string text = label();
    const KelTextExtent e = canvas.measure(text);
    // A pressed face moves the label one pixel right and down, so it looks pushed in.
    const int32_t shift = pressed_ ? 1 : 0;
    canvas.text((size().width - e.width) / 2.0 + shift, centred_baseline(canvas, 0, size().height) + shift,
                text, enabled() ? kel_colors::kWindowText : kel_colors::kGrayText);
    if (has_focus()) draw_focus(canvas, {4, 4, size().width - 4, size().height - 4});
}

bool KelPushButton::left_down(KelPoint, uint32_t) {
    // A press on a disabled button is still reported as handled. It takes no focus and starts no
    // tracking.
    if (!enabled()) return true;
    take_focus();
    take_capture();
    // tracking_ marks a press that began on this button; mouse_move and left_up ignore any other
    // press.
    tracking_ = true;
    pressed_ = true;
    invalidate();
    return true;
}

bool KelPushButton::mouse_move(KelPoint p, uint32_t) {
    if (!tracking_) return false;
    const bool inside = kel_contains({0, 0, size().width, size().height}, p);
    // Dragging off the button raises it and dragging back lowers it again. The button repaints
    // only when that state flips.
    if (inside != pressed_) {
        pressed_ = inside;
        invalidate();
    }
    return true;
}

bool KelPushButton::left_up(KelPoint p, uint32_t) {
    if (!tracking_) return false;
    // All state is reset and the capture released before click(), because click() may close the
    // dialog; nothing after it touches a member.
    tracking_ = false;
    const bool inside = kel_contains({0, 0, size().width, size().height}, p);
    pressed_ = false;
    release_capture();
    invalidate();
    if (inside) click();
    return true;
}

void KelPushButton::capture_lost() {
    // The window takes the capture away when another rectangle captures the pointer or when it
    // becomes blocked. The press then ends without a click.
    tracking_ = false;
    if (pressed_) {
        pressed_ = false;
        invalidate();
    }
}

bool KelPushButton::key_down(uint32_t key, uint32_t modifiers) {
    // Space and Enter press the focused button (Enter is the default's only while no
    // other button holds the focus).
    if (modifiers == 0 && (is_activation_key(key) || key == kKeyEnter)) {
        click();
        return true;
    }
    // With any modifier held, Space and Enter pass to the base class like every other key.
    return KelActiveRect::key_down(key, modifiers);
}

// --- check box ---

bool KelCheckBox::create(KelActiveRect* parent, const KelRectCreate& how, bool checked) {
    if (!KelActiveRect::create(parent, how)) return false;
    checked_ = checked;
    set_focusable(true);
    return true;
}

void KelCheckBox::set_checked(bool checked) {
    // There is no notification or callback here, and an unchanged value skips the repaint.
    if (checked == checked_) return;
    checked_ = checked;
    invalidate();
}

void KelCheckBox::toggle() {
    if (!enabled()) return;
    set_checked(!checked_);
    // value2 is read after the flip: 1 when the box is now checked, 0 when it was cleared.
    notify_parent({this, kNotifyClicked, id(), checked_ ? 1 : 0});
    if (on_change) on_change(checked_);
}

void KelCheckBox::paint(KelCanvas& canvas, const KelRect&) {
    // The 13-pixel box is centred vertically and the tick's coordinates are offsets from its top.
    // The label starts 5 pixels past the box.
    constexpr int32_t box = 13;
    const int32_t top = (size().height - box) / 2;
    const KelRect b{0, top, box, top + box};
    canvas.fill_rect(b, enabled() ? kel_colors::kWindow : kel_colors::kButtonFace);
    canvas.frame_rect(b, kel_colors::kShadow);
    if (checked_) {
        const KelColor ink = enabled() ? kel_colors::kWindowText : kel_colors::kGrayText;
        canvas.line(3, top + 6.5, 5.5, top + 9.5, ink, 2.0);
        canvas.line(5.5, top + 9.5, 10, top + 3.5, ink, 2.0);
    }
    const std::string text = label();
    const KelTextExtent e = canvas.measure(text);
    canvas.text(box + 5, centred_baseline(canvas, 0, size().height), text,
                enabled() ? kel_colors::kWindowText : kel_colors::kGrayText);
    // The focus outline runs from 3 pixels left of the label to 2 pixels past its measured width,
    // clipped to the widget. Example: a width of 40.3 rounds up to 41, so the outline's right edge
    // is 13 + 7 + 41 = 61.
    if (has_focus())
        draw_focus(canvas,
                   {box + 3, 0, std::min(size().width, box + 7 + static_cast<int32_t>(std::ceil(e.width))),
                    size().height});
}

bool KelCheckBox::left_down(KelPoint, uint32_t) {
    // Unlike the button, the box tracks no pointer movement in between; only where the release
    // lands decides.
    if (!enabled()) return true;
    take_focus();
    take_capture();
    tracking_ = true;
    return true;
}

bool KelCheckBox::left_up(KelPoint p, uint32_t) {
    if (!tracking_) return false;
    tracking_ = false;
    release_capture();
    if (kel_contains({0, 0, size().width, size().height}, p)) toggle();
    return true;
}

bool KelCheckBox::key_down(uint32_t key, uint32_t modifiers) {
    if (modifiers == 0 && is_activation_key(key)) {
        toggle();
        return true;
    }
    return KelActiveRect::key_down(key, modifiers);
}

// --- group box ---

bool KelGroupBox::create(KelActiveRect* parent, const KelRectCreate& how) {
    return KelActiveRect::create(parent, how);
}

void KelGroupBox::paint(KelCanvas& canvas, const KelRect&) {
    // The frame starts half a line down so that the caption drawn at the top sits across its top
    // edge. A dark frame, a light one offset one pixel down and right, and a dark one ending a
    // pixel short together give an etched groove.
    const int32_t half = kel_line_height() / 2;
    const KelRect r{0, half, size().width, size().height};
    canvas.frame_rect(r, kel_colors::kShadow);
    canvas.frame_rect({r.left + 1, r.top + 1, r.right, r.bottom}, kel_colors::kLight);
    canvas.frame_rect({r.left, r.top, r.right - 1, r.bottom - 1}, kel_colors::kShadow);
    if (!label().empty()) {
        const KelTextExtent e = canvas.measure(label());
        // The groove is cleared behind the caption from x 6 to 4 pixels past the text, over a full
        // line height. The caption is drawn at x 8 with its baseline at the ascent, so its top
        // touches y 0.
        canvas.fill_rect({6, 0, 10 + static_cast<int32_t>(std::ceil(e.width)), kel_line_height()},
                         kel_colors::kButtonFace);
        canvas.text(8, e.ascent, label(), kel_colors::kWindowText);
    }
}

// --- wrapped text ---

int32_t kel_line_height(double size) {
    const KelTextExtent e = kel_measure_text("Ag", size);
    // The result is at least 1, so KelWrappedText::paint can divide by it even when the font
    // measures as empty.
    return std::max(1, static_cast<int32_t>(std::ceil(e.ascent + e.descent)));
}

std::vector<std::string> kel_wrap_text(std::string_view utf8, int32_t width, double size) {
    // Measuring and cutting work on the copy from kel_valid_utf8, not on the input.
    const std::string text = kel_valid_utf8(utf8);
    std::vector<std::string> out;
    const auto fits = [&](std::string_view s) { return kel_measure_text(s, size).width <= width; };
    std::size_t para = 0;
    // The `<=` makes a text ending in "\n" give a last empty line, and an empty text give one
    // empty line. Example: "a\n" gives "a", then para = 2 = size, and one more empty line.
    while (para <= text.size()) {
        std::size_t end = text.find('\n', para);
        if (end == std::string::npos) end = text.size();
        std::string_view rest(text.data() + para, end - para);
        // A "\r" before the "\n" is dropped, so CRLF breaks give the same lines as LF ones.
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
        if (rest.empty()) out.emplace_back();
        while (!rest.empty()) {
            if (fits(rest)) {
                out.emplace_back(rest);
                break;
            }
            // The longest prefix that fits, found by halving over character ends.
            std::vector<std::size_t> ends;
            for (std::size_t i = 0; i < rest.size();) {
                uint32_t cp = 0;
                bool bad = false;
                i += kel_decode_utf8(rest, i, cp, bad);
                ends.push_back(i);
            }
            // Binary search over character ends. The first lo characters are known to fit, and
            // none past hi do; rounding mid up makes lo move. Example: 10 characters of which 6
            // fit: mid 5 fits (lo 5), mid 8 fails (hi 7), mid 6 fits (lo 6), mid 7 fails (hi 6),
            // giving 6.
            std::size_t lo = 0, hi = ends.size(); // ends[0..lo) fit
            while (lo < hi) {
                const std::size_t mid = (lo + hi + 1) / 2;
                if (fits(rest.substr(0, ends[mid - 1])))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            // When nothing fits, ends[0] cuts after one character, so each pass still shortens
            // rest.
            std::size_t cut = ends[lo == 0 ? 0 : lo - 1]; // not even one character fits: one anyway
            // A cut in the middle of a word moves back to the last space in the prefix that fits.
            // With no such space, or only one at index 0, the word is broken between characters.
            if (lo > 0 && cut < rest.size() && rest[cut] != ' ') {
                const std::size_t space = rest.substr(0, cut).rfind(' ');
                if (space != std::string_view::npos && space > 0) cut = space;
            }
            std::string_view line = rest.substr(0, cut);
            // Trailing spaces leave the line and leading spaces leave the remainder, so no wrapped
            // line starts or ends with a space.
            while (!line.empty() && line.back() == ' ')
                line.remove_suffix(1);
            out.emplace_back(line);
            rest.remove_prefix(cut);
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
        // This skips the "\n". After the last paragraph, end equals the size, so para goes one
        // past it and the loop ends.
        para = end + 1;
    }
    return out;
}

bool KelWrappedText::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!KelActiveRect::create(parent, how)) return false;
    set_text(how.label);
    return true;
}

void KelWrappedText::set_text(std::string_view utf8) {
    // The text is wrapped 2 pixels narrower than the visible width, and at least 1 pixel wide,
    // using the width at the time of the call.
    lines_ = kel_wrap_text(utf8, std::max(1, visible_size().width - 2));
    invalidate();
}

int32_t KelWrappedText::text_height() const {
    return static_cast<int32_t>(lines_.size()) * kel_line_height();
}

void KelWrappedText::paint(KelCanvas& canvas, const KelRect& clip) {
    paint_background(canvas, clip);
    const int32_t h = kel_line_height();
    const double ascent = canvas.measure("Ag").ascent;
    // Only the lines the clip meets: a text of many thousand lines paints as fast as a short one.
    const int32_t scrolled = scroll_offset().y;
    const std::size_t first = static_cast<std::size_t>(std::max(0, (clip.top + scrolled) / h));
    for (std::size_t i = first; i < lines_.size(); ++i) {
        const int32_t top = static_cast<int32_t>(i) * h - scrolled;
        if (top >= clip.bottom) break;
        canvas.text(0, top + ascent, lines_[i], kel_colors::kWindowText);
    }
}

// --- tab order ---

namespace {

void collect(KelActiveRect& r, std::vector<KelActiveRect*>& out, bool root) {
    // A hidden or disabled rectangle prunes its whole subtree. The root is never listed itself,
    // but it must be shown and enabled for its children to be.
    if (!r.visible_flag() || !r.enabled()) return;
    if (!root && r.focusable()) out.push_back(&r);
    const auto& kids = r.children(); // newest first: walk them oldest first
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        collect(**it, out, false);
}

} // namespace

std::vector<KelActiveRect*> kel_tab_order(KelActiveRect& root) {
    std::vector<KelActiveRect*> out;
    collect(root, out, true);
    return out;
}

// When the window's current handler is not in the order (for example the window itself), forward
// starts at the first entry and backward at the last. Otherwise the index wraps round. Example: 3
// entries, at 0, backward gives (0 + 3 - 1) % 3 = 2.
bool kel_focus_next(KelActiveRect& root, bool backward) {
    const std::vector<KelActiveRect*> order = kel_tab_order(root);
    // The result is also false when root belongs to no window, since there is then no current
    // handler to move from.
    if (order.empty() || !root.window()) return false;
    const auto* current = root.window()->current_handler();
    const auto it = std::find(order.begin(), order.end(), current);
    std::size_t next = 0;
    if (it == order.end()) {
        next = backward ? order.size() - 1 : 0;
    } else {
        const std::size_t i = static_cast<std::size_t>(it - order.begin());
        next = backward ? (i + order.size() - 1) % order.size() : (i + 1) % order.size();
    }
    order[next]->take_focus();
    return true;
}

} // namespace kel_gui
