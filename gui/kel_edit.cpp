/*
 * Implements an edit box over one UTF-8 string whose caret and anchor are byte offsets kept at
 * character starts. Every change the user makes goes through edit(), which fits the new text into
 * the byte limit and keeps one undo snapshot. text_changed() then rebuilds the line-start table,
 * updates the vertical bar and scrolls the caret into view, in that order. Offsets become pixels
 * by measuring line prefixes (x_of), and pixels become offsets by a halving search
 * (offset_in_line). Key and mouse handlers only move the caret and anchor or call edit(), and
 * paint() draws the visible lines, then redraws the selected span in highlight colours.
 */
#include "gui/kel_edit.h"

#include <algorithm>
#include <cmath>

#include "gui/kel_control.h"
#include "gui/kel_keys.h"
#include "gui/kel_utf8.h"
#include "gui/kel_widgets.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

// An in-process clipboard that stores the last text it was given and returns it unchanged.
class ProcessClipboard : public KelClipboard {
  public:
    void set_text(std::string utf8) override { text_ = std::move(utf8); }
    std::string text() override { return text_; }

  private:
    std::string text_;
};

// UTF-8 continuation bytes have the form 10xxxxxx; a byte that is not one starts a character.
bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Every byte at or above 0x80 counts as a word character, so any non-ASCII character joins the
// word around it.
bool word_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
           u == '_';
}

// Rounds the measured width to the nearest whole pixel.
int32_t text_width(std::string_view s) {
    return static_cast<int32_t>(std::lround(kel_measure_text(s).width));
}

} // namespace

KelClipboard& kel_process_clipboard() {
    // A function-local static, built on the first call and shared by every box that has no
    // clipboard of its own.
    static ProcessClipboard clipboard;
    return clipboard;
}

bool KelEditBox::create(KelActiveRect* parent, const KelRectCreate& how, bool multiline) {
    if (!KelActiveRect::create(parent, how)) return false;
    // Must be set before set_text so that clean() uses the right mode for the label.
    multiline_ = multiline;
    set_focusable(true);
    set_text(how.label);
    return true;
}

// --- the text ---

std::string KelEditBox::clean(std::string_view utf8) const {
    std::string s = kel_valid_utf8(utf8);
    // For example, "a\r\nb\rc" becomes "a\nb\nc", so line_starts_ only has to look for '\n'.
    if (multiline_) {
        // One kind of line break: "\r\n" and a lone "\r" become "\n".
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r') {
                out += '\n';
                if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    // A single-line box keeps exactly one line: breaks and tabs become spaces, one for one, so
    // byte lengths are unchanged.
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

void KelEditBox::set_text(std::string_view utf8) {
    std::string s = clean(utf8);
    if (s.size() > limit_) {
        std::size_t cut = limit_;
        // Steps back from the limit to a character start, so no character is split. For example,
        // with a limit of 4 and "abcé" (5 bytes), s[4] is a continuation byte and the text is cut
        // to "abc".
        while (cut > 0 && continuation_byte(s[cut]))
            --cut;
        s.resize(cut);
    }
    text_ = std::move(s);
    caret_ = anchor_ = text_.size();
    has_undo_ = false;
    typing_run_ = false;
    goal_x_ = -1;
    text_changed();
}

void KelEditBox::set_limit(std::size_t bytes) {
    limit_ = bytes;
    // Re-running set_text cuts the text; it also drops the undo step and moves the caret to the
    // end.
    if (text_.size() > limit_) set_text(text_);
}

void KelEditBox::set_read_only(bool read_only) {
    read_only_ = read_only;
    invalidate();
}

std::string KelEditBox::selected_text() const {
    return text_.substr(selection_start(), selection_end() - selection_start());
}

void KelEditBox::select(std::size_t anchor, std::size_t caret) {
    // Clamps an offset to the text, then moves it back to the start of the character it falls in.
    const auto fix = [&](std::size_t i) {
        i = std::min(i, text_.size());
        while (i > 0 && i < text_.size() && continuation_byte(text_[i]))
            --i;
        return i;
    };
    anchor_ = fix(anchor);
    caret_ = fix(caret);
    typing_run_ = false;
    goal_x_ = -1;
    keep_caret_visible();
    invalidate();
}

void KelEditBox::edit(std::string_view clean_text, bool typing) {
    const std::size_t start = selection_start(), end = selection_end();
    // The bytes the text may still grow by once the selection is removed. For example, with a
    // limit of 10, 8 bytes of text and 2 selected, the rest is 6 bytes and room is 4. The min
    // keeps room at zero rather than wrapping when the text is already at the limit.
    const std::size_t room = limit_ - std::min(limit_, text_.size() - (end - start));
    std::size_t take = std::min(clean_text.size(), room);
    // The same cut at a character start, applied to the insert: "aé" (3 bytes) with room 2 gives
    // take 1.
    while (take > 0 && take < clean_text.size() && continuation_byte(clean_text[take]))
        --take;
    if (take == 0 && start == end) return; // nothing to insert, nothing to remove
    // Only the first edit of a typing run saves a snapshot, so one undo takes back the whole run.
    if (!(typing && typing_run_)) {
        undo_ = {text_, caret_, anchor_};
        has_undo_ = true;
    }
    text_.replace(start, end - start, clean_text.substr(0, take));
    caret_ = anchor_ = start + take;
    typing_run_ = typing;
    goal_x_ = -1;
    text_changed();
    notify_parent({this, kNotifyStringChanged, id(), 0});
    if (on_change) on_change();
}

bool KelEditBox::replace_selection(std::string_view utf8) {
    if (read_only_) return false;
    // edit() may do nothing (empty paste, no room), so success is judged by comparing the text
    // before and after.
    const std::string before = text_;
    edit(clean(utf8), false);
    return text_ != before;
}

bool KelEditBox::text_input(std::string_view utf8) {
    if (read_only_ || !enabled()) return false;
    const std::string s = clean(utf8);
    // Text that cleans to nothing is refused without touching the undo step.
    if (s.empty()) return false;
    edit(s, true);
    return true;
}

void KelEditBox::put_clipboard(const std::string& text) const {
    if (clipboard_) {
        clipboard_->set_text(text);
        return;
    }
    kel_process_clipboard().set_text(text);
    // Kept in the process clipboard and also offered to the desktop through the window system.
    if (window()) window()->gui().system().offer_clipboard(text);
}

bool KelEditBox::copy() const {
    if (selection_start() == selection_end()) return false;
    put_clipboard(selected_text());
    return true;
}

bool KelEditBox::cut() {
    // copy() fails without a selection, so cut() then changes nothing.
    if (read_only_ || !copy()) return false;
    edit({}, false);
    return true;
}

bool KelEditBox::paste() {
    if (read_only_) return false;
    if (!clipboard_ && window()) {
        // The desktop's text arrives later: the box may have gone, or become read-only.
        const bool asked = window()->gui().system().request_clipboard(
            [this, alive = std::weak_ptr<bool>(alive_)](std::string text) {
                // alive_ is destroyed with the box, which expires this weak pointer, so a late
                // answer for a destroyed box is dropped before `this` is used.
                if (alive.expired() || read_only_ || text.empty()) return;
                edit(clean(text), false);
            });
        // When the window system does not take the request, the paste falls back to the process
        // clipboard below.
        if (asked) return true;
    }
    const std::string s = (clipboard_ ? *clipboard_ : kel_process_clipboard()).text();
    if (s.empty()) return false;
    edit(clean(s), false);
    return true;
}

bool KelEditBox::undo() {
    if (read_only_ || !has_undo_) return false;
    Snapshot now{text_, caret_, anchor_};
    text_ = std::move(undo_.text);
    caret_ = undo_.caret;
    anchor_ = undo_.anchor;
    // Swaps the current state into the snapshot, so a second undo restores what the first one
    // removed.
    undo_ = std::move(now); // undoing again redoes
    typing_run_ = false;
    goal_x_ = -1;
    text_changed();
    notify_parent({this, kNotifyStringChanged, id(), 0});
    if (on_change) on_change();
    return true;
}

void KelEditBox::text_changed() {
    rebuild_lines();
    update_bar(); // before the caret is brought into view: the bar narrows the box
    keep_caret_visible();
    invalidate();
}

void KelEditBox::update_bar() {
    if (!multiline_) return;
    const int32_t h = kel_line_height();
    // The number of lines that do not fit the view; zero or less means the bar is not needed.
    const int32_t hidden = line_count() - lines_shown();
    if (hidden <= 0) {
        remove_scroll_bar(KelAxis::Vertical);
        first_line_ = 0;
        return;
    }
    first_line_ = std::clamp(first_line_, 0, hidden);
    // Scrolled by whole lines: the range past the view is the hidden lines' height.
    if (!scroll_bar(KelAxis::Vertical) || max_scroll(KelAxis::Vertical) != hidden * h)
        set_scroll_range(KelAxis::Vertical, visible_size().height + hidden * h);
    // Scrolling is in whole lines, so the bar's position is always first_line_ times the line
    // height.
    scroll_to({0, first_line_ * h});
}

void KelEditBox::scroll_vertically(int32_t pixels) {
    if (!multiline_ || pixels == 0) return;
    const int32_t h = kel_line_height();
    // Rounds to the nearest whole line. With h = 16, 20 pixels gives (20+8)/16 = 1 and -20 gives
    // (-28)/16 = -1, because integer division truncates toward zero.
    int32_t lines = (pixels + (pixels > 0 ? h / 2 : -h / 2)) / h;
    // A small movement such as 5 pixels rounds to 0 lines; it still moves one line in its
    // direction.
    if (lines == 0) lines = pixels > 0 ? 1 : -1;
    const int32_t top = std::clamp(first_line_ + lines, 0, std::max(0, line_count() - lines_shown()));
    if (top == first_line_) return;
    first_line_ = top;
    scroll_to({0, first_line_ * h});
    invalidate();
}

// --- lines and positions ---

void KelEditBox::rebuild_lines() {
    // There is always at least one line, starting at offset 0; single-line text has no '\n' after
    // clean().
    line_starts_.assign(1, 0);
    if (!multiline_) return;
    for (std::size_t i = text_.find('\n'); i != std::string::npos; i = text_.find('\n', i + 1))
        line_starts_.push_back(i + 1);
}

std::size_t KelEditBox::line_of(std::size_t offset) const {
    const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    return static_cast<std::size_t>(it - line_starts_.begin()) - 1;
}

std::size_t KelEditBox::line_end(std::size_t line) const {
    // A line that is not last ends just before its '\n'; the last line ends at the end of the
    // text.
    return line + 1 < line_starts_.size() ? line_starts_[line + 1] - 1 : text_.size();
}

std::string_view KelEditBox::line_text(std::size_t line) const {
    return std::string_view(text_).substr(line_starts_[line], line_end(line) - line_starts_[line]);
}

int32_t KelEditBox::lines_shown() const {
    // At least 1, so paging and scrolling always move even in a box too short for one line.
    return std::max(1, (size().height - 2 * kPadding) / kel_line_height());
}

std::size_t KelEditBox::next_char(std::size_t i) const {
    if (i >= text_.size()) return text_.size();
    ++i;
    while (i < text_.size() && continuation_byte(text_[i]))
        ++i;
    return i;
}

std::size_t KelEditBox::prev_char(std::size_t i) const {
    if (i == 0) return 0;
    --i;
    while (i > 0 && continuation_byte(text_[i]))
        --i;
    return i;
}

std::size_t KelEditBox::next_word(std::size_t i) const {
    // Skips the rest of the current word, then the separators after it, landing at the start of
    // the next word or at the end of the text.
    while (i < text_.size() && word_char(text_[i]))
        i = next_char(i);
    while (i < text_.size() && !word_char(text_[i]))
        i = next_char(i);
    return i;
}

std::size_t KelEditBox::prev_word(std::size_t i) const {
    // Skips separators backward, then the word before them, landing at that word's start.
    while (i > 0 && !word_char(text_[prev_char(i)]))
        i = prev_char(i);
    while (i > 0 && word_char(text_[prev_char(i)]))
        i = prev_char(i);
    return i;
}

int32_t KelEditBox::x_of(std::size_t line, std::size_t offset) const {
    // The pixel width of the line's text before the offset; the offset must lie within that line.
    return text_width(std::string_view(text_).substr(line_starts_[line], offset - line_starts_[line]));
}

std::size_t KelEditBox::offset_in_line(std::size_t line, int32_t x) const {
    const std::string_view s = line_text(line);
    const std::size_t base = line_starts_[line];
    if (x <= 0 || s.empty()) return base;
    // The last character start whose left edge is at or before x, by halving over the
    // starts (a line of 100 KB takes some twenty measurements), then the nearer of the
    // two edges of the character there.
    std::vector<std::size_t> starts;
    // Byte offsets of each character start in the line, plus the line's end, so a caret is never
    // placed inside a character.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!continuation_byte(s[i])) starts.push_back(i);
    starts.push_back(s.size());
    std::size_t lo = 0, hi = starts.size() - 1; // starts[lo] is at or before x
    while (lo < hi) {
        // Rounding mid up ensures lo grows whenever the test passes, so the loop ends.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (text_width(s.substr(0, starts[mid])) <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    // x lies past the line's whole width, so the caret goes to the line's end.
    if (lo + 1 >= starts.size()) return base + s.size();
    const int32_t left = text_width(s.substr(0, starts[lo])), right = text_width(s.substr(0, starts[lo + 1]));
    // Picks the nearer edge. With left = 10, right = 18 and x = 15, 5 > 3, so the caret goes after
    // the character.
    return base + (x - left > right - x ? starts[lo + 1] : starts[lo]);
}

std::size_t KelEditBox::offset_at(KelPoint p) const {
    std::size_t line = 0;
    if (multiline_) {
        // Division truncates toward zero and the clamp keeps the row within the lines, so points
        // above or below the text land on the first or last line.
        const int32_t row = first_line_ + (p.y - kPadding) / kel_line_height();
        line = static_cast<std::size_t>(std::clamp(row, 0, line_count() - 1));
    }
    return offset_in_line(line, p.x - kPadding + scroll_x_);
}

void KelEditBox::keep_caret_visible() {
    const std::size_t line = line_of(caret_);
    if (multiline_) {
        const int32_t l = static_cast<int32_t>(line);
        if (l < first_line_) first_line_ = l;
        if (l >= first_line_ + lines_shown()) first_line_ = l - lines_shown() + 1;
        first_line_ = std::clamp(first_line_, 0, std::max(0, line_count() - lines_shown()));
        // The bar's thumb follows only while a bar exists; update_bar() adds or removes it.
        if (scroll_bar(KelAxis::Vertical)) scroll_to({0, first_line_ * kel_line_height()});
    }
    const int32_t inner = std::max(1, visible_size().width - 2 * kPadding);
    const int32_t x = x_of(line, caret_);
    // Horizontal scrolling jumps a quarter of the inner width, so the caret does not sit at the
    // very edge.
    if (x < scroll_x_) scroll_x_ = std::max(0, x - inner / 4);
    // With an inner width of 200, scroll 0 and the caret at x = 250: 250 > 199, so scroll_x_
    // becomes 250 - 200 + 50 = 100 and the caret shows at 150.
    if (x > scroll_x_ + inner - 1) scroll_x_ = x - inner + inner / 4;
}

void KelEditBox::move_caret(std::size_t to, bool extend) {
    caret_ = to;
    // Without extend the anchor follows the caret, so the selection collapses.
    if (!extend) anchor_ = to;
    typing_run_ = false;
    keep_caret_visible();
    invalidate();
}

// --- input ---

bool KelEditBox::key_down(uint32_t key, uint32_t modifiers) {
    const bool shift = (modifiers & kModShift) != 0;
    const bool control = (modifiers & kModControl) != 0;
    const std::size_t line = line_of(caret_);
    const auto vertical = [&](int32_t lines) {
        if (!multiline_) return false;
        // The column is remembered on the first Up or Down; later vertical moves aim for it even
        // across shorter lines, and other moves set it back to -1.
        if (goal_x_ < 0) goal_x_ = x_of(line, caret_);
        const int32_t target = std::clamp(static_cast<int32_t>(line) + lines, 0, line_count() - 1);
        const int32_t goal = goal_x_;
        move_caret(offset_in_line(static_cast<std::size_t>(target), goal), shift);
        goal_x_ = goal;
        return true;
    };
    if (control && !shift) {
        switch (key) {
        case 'A':
            select_all();
            return true;
        case 'C':
        case kKeyInsert:
            copy();
            return true;
        case 'X':
            cut();
            return true;
        case 'V':
            paste();
            return true;
        case 'Z':
            undo();
            return true;
        default:
            break;
        }
    }
    if (shift && !control) {
        // The comma operator runs paste() and then returns true whatever paste() answered.
        if (key == kKeyInsert) return paste(), true;
        if (key == kKeyDelete) return cut(), true;
    }
    switch (key) {
    case kKeyLeft:
        // With a selection and no Shift, Left goes to the selection's start rather than one
        // character left.
        if (!shift && caret_ != anchor_)
            move_caret(selection_start(), false);
        else
            move_caret(control ? prev_word(caret_) : prev_char(caret_), shift);
        goal_x_ = -1;
        return true;
    case kKeyRight:
        if (!shift && caret_ != anchor_)
            move_caret(selection_end(), false);
        else
            move_caret(control ? next_word(caret_) : next_char(caret_), shift);
        goal_x_ = -1;
        return true;
    case kKeyHome:
        move_caret(control ? 0 : line_starts_[line], shift);
        goal_x_ = -1;
        return true;
    case kKeyEnd:
        move_caret(control ? text_.size() : line_end(line), shift);
        goal_x_ = -1;
        return true;
    case kKeyUp:
        return vertical(-1);
    case kKeyDown:
        return vertical(1);
    case kKeyPageUp:
        return vertical(-lines_shown());
    case kKeyPageDown:
        return vertical(lines_shown());
    case kKeyBackspace:
        if (read_only_) return true;
        // Without a selection, the anchor is moved back a character or a word so edit() deletes
        // that span. At offset 0 the span is empty and edit() returns at once.
        if (caret_ == anchor_) anchor_ = control ? prev_word(caret_) : prev_char(caret_);
        edit({}, false);
        return true;
    case kKeyDelete:
        if (read_only_) return true;
        if (caret_ == anchor_) anchor_ = control ? next_word(caret_) : next_char(caret_);
        edit({}, false);
        return true;
    case kKeyEnter:
        // In a single-line box, or with any modifier held, the key goes on to the base class.
        if (!multiline_ || modifiers) break; // Enter belongs to the dialog's default button
        if (!read_only_) edit("\n", false);
        return true;
    default:
        break;
    }
    return KelActiveRect::key_down(key, modifiers);
}

bool KelEditBox::left_down(KelPoint p, uint32_t modifiers) {
    if (!enabled()) return true;
    take_focus();
    // Capturing the pointer keeps mouse_move calls coming while the drag leaves the box, until
    // left_up or capture_lost ends it.
    take_capture();
    dragging_ = true;
    move_caret(offset_at(p), (modifiers & kModShift) != 0);
    goal_x_ = -1;
    return true;
}

bool KelEditBox::left_double(KelPoint p, uint32_t) {
    if (!enabled()) return true;
    const std::size_t at = offset_at(p);
    std::size_t a = at, b = at;
    // Widens from the point over word characters both ways. In "foo bar", clicking at offset 3
    // (the space) selects "foo".
    while (a > 0 && word_char(text_[prev_char(a)]))
        a = prev_char(a);
    while (b < text_.size() && word_char(text_[b]))
        b = next_char(b);
    select(a, b);
    return true;
}

bool KelEditBox::mouse_move(KelPoint p, uint32_t) {
    // Moves are ignored unless a drag started in left_down.
    if (!dragging_) return false;
    move_caret(offset_at(p), true);
    return true;
}

bool KelEditBox::left_up(KelPoint, uint32_t) {
    if (!dragging_) return false;
    dragging_ = false;
    release_capture();
    return true;
}

bool KelEditBox::set_cursor(KelPoint) {
    return window() && window()->set_window_cursor(kCursorIBeam);
}

// --- drawing ---

void KelEditBox::paint(KelCanvas& canvas, const KelRect&) {
    // The width is the visible width, which leaves out room taken by the vertical bar; the height
    // is the whole box.
    const KelRect all{0, 0, visible_size().width, size().height};
    canvas.fill_rect(all, read_only_ || !enabled() ? kel_colors::kButtonFace : kel_colors::kWindow);
    canvas.fill_rect({0, 0, all.right, 1}, kel_colors::kShadow);
    canvas.fill_rect({0, 0, 1, all.bottom}, kel_colors::kShadow);
    canvas.fill_rect({0, all.bottom - 1, all.right, all.bottom}, kel_colors::kLight);
    canvas.fill_rect({all.right - 1, 0, all.right, all.bottom}, kel_colors::kLight);
    const KelRect inner{2, 2, all.right - 2, all.bottom - 2};
    // Clips text and highlights to the area inside the two-pixel border until the pop at the end.
    canvas.push({0, 0}, inner);
    const int32_t h = kel_line_height();
    const double ascent = canvas.measure("Ag").ascent;
    const bool focused = has_focus();
    const std::size_t s0 = selection_start(), s1 = selection_end();
    // A single-line box centres its one line vertically; a multi-line box starts at the padding.
    const int32_t top0 = multiline_ ? kPadding : (size().height - h) / 2;
    // Goes one row past lines_shown() so a partly visible last row is still drawn.
    for (int32_t row = 0; row <= lines_shown(); ++row) {
        const int32_t l = first_line_ + row;
        if (l >= line_count()) break;
        const auto line = static_cast<std::size_t>(l);
        const std::size_t b = line_starts_[line], e = line_end(line);
        const int32_t top = top0 + row * h;
        const int32_t x0 = kPadding - scroll_x_;
        const KelColor ink = enabled() ? kel_colors::kWindowText : kel_colors::kGrayText;
        // The whole line is drawn in normal ink first; the selected span is then redrawn on top,
        // clipped to itself.
        canvas.text(x0, top + ascent, line_text(line), ink);
        // The selected part of the line drawn again, in the highlight.
        const std::size_t a = std::max(s0, b), z = std::min(s1, e);
        // Also highlights a line whose selected part is empty when the selection runs on past its
        // break, unless the line is the last.
        if (a < z || (s0 < s1 && s1 > e && s0 <= e && e < text_.size())) {
            const int32_t xa = x0 + x_of(line, a),
                          xz = x0 + x_of(line, std::max(a, z)) + (z < s1 && z == e ? 4 : 0);
            canvas.push({0, 0}, {xa, top, xz, top + h});
            canvas.fill_rect({xa, top, xz, top + h}, focused ? kel_colors::kHighlight : kel_colors::kShadow);
            canvas.text(x0, top + ascent, line_text(line), kel_colors::kHighlightText);
            canvas.pop();
        }
        if (focused && line == line_of(caret_)) {
            const int32_t xc = x0 + x_of(line, caret_);
            // The caret is a one-pixel bar drawn only while the box has focus.
            canvas.fill_rect({xc, top, xc + 1, top + h}, kel_colors::kWindowText);
        }
    }
    canvas.pop();
}

} // namespace kel_gui
