/*
 * Provides two labels. KelText sizes itself to its text and draws it either from its own copy of a
 * sprite alphabet or with the canvas's font, horizontally or vertically; KelStaticText is a fixed
 * label that can act as a hyperlink. Every change of text, fixed width or value goes through
 * set_text, which measures and resizes the control. As a hyperlink, KelStaticText underlines
 * itself while the pointer is over it, holding the mouse capture so that leaving is noticed.
 * Clicks on either label are forwarded to the parent at the label's centre.
 */
#include "gui/kel_text.h"

#include <algorithm>
#include <cmath>

#include "gui/kel_window.h"

namespace kel_gui {

namespace {

constexpr int32_t kMaxSpacing = 64;

// Rounds up and clamps to 0..kMaxSide: 12.3 gives 13, and a negative value gives 0.
int32_t pixels(double v) {
    return static_cast<int32_t>(std::clamp(std::ceil(v), 0.0, static_cast<double>(KelSurface::kMaxSide)));
}

} // namespace

// --- KelText ---

bool KelText::create(KelActiveRect* parent, KelPoint position, const std::string& text,
                     const KelSpriteAlphabet* alphabet, int32_t spacing, bool vertical, int32_t id) {
    // The control starts at 1x1 and set_text resizes it. The last argument is false only when an
    // alphabet is given but not set up.
    if (!create_control(parent, {position, {1, 1}, -1, -1, id, {}, KelBackground::None},
                        !alphabet || alphabet->ready()))
        return false;
    // A copy of the alphabet, though the source surface it points at is shared, not copied.
    if (alphabet) alphabet_ = *alphabet;
    spacing_ = std::clamp(spacing, -kMaxSpacing, kMaxSpacing);
    vertical_ = vertical;
    set_focusable(false);
    set_maximum(INT32_MAX);
    set_text(text);
    return true;
}

KelSize KelText::measure() const {
    const std::string& t = label();
    if (alphabet_.ready()) {
        if (vertical_) {
            int32_t widest = 0;
            // Vertical alphabet text is as wide as its widest folded glyph and one glyph height
            // per byte of the label. For example, "AB" at height 10 is 20 tall.
            for (const char c : kel_fold_accents(t))
                widest = std::max(widest, alphabet_.glyph_width(static_cast<unsigned char>(c)));
            const int64_t tall =
                static_cast<int64_t>(alphabet_.glyph_height()) * static_cast<int64_t>(t.size());
            return {widest, static_cast<int32_t>(std::min<int64_t>(tall, KelSurface::kMaxSide))};
        }
        return {std::min(kel_alphabet_text_width(alphabet_, t, spacing_), KelSurface::kMaxSide),
                alphabet_.glyph_height()};
    }
    const KelTextExtent e = kel_measure_text(t);
    const KelSize s{pixels(e.width), pixels(e.ascent + e.descent)};
    // Font text drawn vertically is rotated, so its width and height swap.
    return vertical_ ? KelSize{s.height, s.width} : s;
}

void KelText::set_text(const std::string& text) {
    // Invalidating both before and after resizing repaints the old area as well as the new one
    // when the text shrinks.
    invalidate();
    set_label(text);
    KelSize s = measure();
    if (fixed_width_ > 0) s.width = fixed_width_;
    resize(s);
    invalidate();
}

void KelText::set_fixed_width(int32_t width) {
    // A width of 0 means the measured width is used. Re-running set_text applies the change at
    // once.
    fixed_width_ = std::clamp(width, 0, KelSurface::kMaxSide);
    set_text(label());
}

void KelText::set_value(int32_t value) {
    KelControl::set_value(value);
    // Without a string table, only the value is stored. For example, with {"Off","On"}, value 1
    // shows "On" and value 5 shows "5".
    if (strings_.empty()) return;
    if (value >= 0 && static_cast<std::size_t>(value) < strings_.size())
        set_text(strings_[static_cast<std::size_t>(value)]);
    else
        set_text(std::to_string(value));
}

void KelText::paint(KelCanvas& canvas, const KelRect& clip) {
    // Drawing is clipped to the control's own rectangle, so overlong text stays inside it.
    canvas.push({0, 0}, kel_intersect(clip, {0, 0, size().width, size().height}));
    draw(canvas);
    canvas.pop();
}

void KelText::draw(KelCanvas& canvas) {
    const std::string& t = label();
    if (alphabet_.ready()) {
        if (!vertical_) {
            kel_draw_alphabet_text(canvas, alphabet_, t, {0, 0}, spacing_);
            return;
        }
        int32_t y = 0;
        for (const char c : kel_fold_accents(t)) {
            kel_draw_alphabet_text(canvas, alphabet_, std::string_view(&c, 1), {0, y});
            // Glyphs stack one per row downwards, and drawing stops once a row starts below the
            // control.
            y += alphabet_.glyph_height();
            if (y > size().height) break;
        }
        return;
    }
    const KelTextExtent e = canvas.measure(t);
    if (vertical_)
        canvas.text_up(e.ascent, size().height, t, colour_);
    else
        canvas.text(0, e.ascent, t, colour_);
}

// --- KelStaticText ---

bool KelStaticText::create(KelActiveRect* parent, const KelRectCreate& how, bool hyperlink) {
    if (!create_control(parent, how)) return false;
    hyperlink_ = hyperlink;
    set_focusable(false);
    if (hyperlink_) set_cursor_shape(kCursorHand);
    return true;
}

void KelStaticText::paint(KelCanvas& canvas, const KelRect&) {
    const std::string& t = label();
    const KelTextExtent e = canvas.measure(t);
    const KelColor c = hyperlink_ ? kLinkColour : enabled() ? kel_colors::kWindowText : kel_colors::kGrayText;
    canvas.text(0, e.ascent, t, c);
    if (hyperlink_ && hovering_) {
        // The underline sits on a half-pixel just below the baseline so that a one-pixel line
        // stays sharp. It is no longer than the control is wide.
        const double y = std::floor(e.ascent) + 1.5;
        canvas.line(0, y, std::min(e.width, static_cast<double>(size().width)), y, c);
    }
}

bool KelStaticText::left_down(KelPoint, uint32_t modifiers) {
    if (!parent()) return false;
    // The click reaches the parent as if made at this label's centre, in the parent's coordinates.
    const KelPoint centre = convert_point(*this, *parent(), {size().width / 2, size().height / 2});
    return parent()->left_down(centre, modifiers);
}

bool KelStaticText::mouse_move(KelPoint p, uint32_t) {
    if (!hyperlink_) return false;
    const bool inside = kel_contains({0, 0, size().width, size().height}, p);
    // Only entering or leaving repaints. Capture is held while inside, so the move that leaves is
    // still reported here.
    if (inside == hovering_) return true;
    hovering_ = inside;
    invalidate();
    if (inside)
        take_capture();
    else
        release_capture();
    return true;
}

bool KelStaticText::set_cursor(KelPoint p) {
    if (!hyperlink_ || !kel_contains({0, 0, size().width, size().height}, p)) return false;
    return KelControl::set_cursor(p);
}

void KelStaticText::capture_lost() {
    if (!hovering_) return;
    // Losing capture drops the hover state and its underline.
    hovering_ = false;
    invalidate();
}

} // namespace kel_gui
