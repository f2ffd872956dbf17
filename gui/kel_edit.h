#pragma once
// An edit box drawn by us: one line or several of UTF-8 text with a caret, a selection
// (Shift with the movement keys, a drag, a double-click on a word), cut, copy and paste,
// one step of undo (typing in a row is one step; undoing again redoes), a length limit
// and a read-only state.
//
// Text from outside (set_text, a paste) is made valid first: bad sequences become
// replacement marks, so what is drawn and what the owner reads back are the same. The
// limit counts bytes of that UTF-8 and is never passed: a paste longer than the room left
// is cut at the last whole character that fits. A single-line box turns line breaks of a
// paste into spaces.
//
// A box of several lines shows a vertical scroll bar while its text is taller than it;
// the bar and the wheel scroll it by whole lines, and moving the caret (typing, keys, a
// click) brings it back into view.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/kel_active_rect.h"

namespace kel_gui {

// Where cut and copy put text and paste takes it from when a box is given one (tests,
// a private exchange). Without one a box uses the desktop's clipboard through its window
// system (a paste then arrives a moment later, from the pump), and the process's own
// when the window system has none.
class KelClipboard {
  public:
    virtual ~KelClipboard() = default;
    virtual void set_text(std::string utf8) = 0;
    virtual std::string text() = 0;
};

// The clipboard edit boxes use unless given another.
KelClipboard& kel_process_clipboard();

class KelEditBox : public KelActiveRect {
  public:
    static constexpr std::size_t kDefaultLimit = 32767;
    static constexpr int32_t kPadding = 3;

    bool create(KelActiveRect* parent, const KelRectCreate& how, bool multiline = false);
    bool multiline() const { return multiline_; }

    // Replaces the whole text (made valid and cut at the limit); the caret goes to its
    // end, nothing is selected, there is nothing to undo.
    void set_text(std::string_view utf8);
    const std::string& text() const { return text_; }
    void set_limit(std::size_t bytes);
    std::size_t limit() const { return limit_; }
    void set_read_only(bool read_only);
    bool read_only() const { return read_only_; }
    void set_clipboard(KelClipboard* clipboard) { clipboard_ = clipboard; }

    // Byte offsets at character starts; the caret is at `caret`, the selection runs
    // between it and the anchor.
    std::size_t caret() const { return caret_; }
    std::size_t anchor() const { return anchor_; }
    std::size_t selection_start() const { return std::min(caret_, anchor_); }
    std::size_t selection_end() const { return std::max(caret_, anchor_); }
    std::string selected_text() const;
    // Selects from anchor to caret (clamped, moved back to character starts).
    void select(std::size_t anchor, std::size_t caret);
    void select_all() { select(0, text_.size()); }

    // Editing as the user does it (refused when read-only); answers whether anything changed.
    bool replace_selection(std::string_view utf8);
    bool cut();
    bool copy() const;
    bool paste();
    bool undo();
    bool can_undo() const { return has_undo_; }

    // Called after every change of the text by the user (not by set_text).
    std::function<void()> on_change;

    // The caret's byte offset nearest a point of the box.
    std::size_t offset_at(KelPoint p) const;
    // The first line shown and the horizontal scroll, in pixels.
    int32_t first_line() const { return first_line_; }
    int32_t scroll_x() const { return scroll_x_; }
    int32_t line_count() const { return static_cast<int32_t>(line_starts_.size()); }

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override { dragging_ = false; }
    bool set_cursor(KelPoint p) override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool takes_text() const override { return true; }
    bool text_input(std::string_view utf8) override;
    void focus_lost() override { invalidate(); }
    void scroll_vertically(int32_t pixels) override;

  private:
    struct Snapshot {
        std::string text;
        std::size_t caret = 0;
        std::size_t anchor = 0;
    };
    std::string clean(std::string_view utf8) const;
    void put_clipboard(const std::string& text) const;
    void edit(std::string_view clean_text, bool typing);
    void move_caret(std::size_t to, bool extend);
    void text_changed();
    void rebuild_lines();
    std::size_t line_of(std::size_t offset) const;
    std::size_t line_end(std::size_t line) const; // the offset before its break
    std::string_view line_text(std::size_t line) const;
    int32_t lines_shown() const;
    void keep_caret_visible();
    // Shows the bar while the lines do not fit, hides it when they do, and puts its thumb
    // at the first line shown.
    void update_bar();
    std::size_t next_char(std::size_t i) const;
    std::size_t prev_char(std::size_t i) const;
    std::size_t next_word(std::size_t i) const;
    std::size_t prev_word(std::size_t i) const;
    int32_t x_of(std::size_t line, std::size_t offset) const; // pixels from the line's start
    std::size_t offset_in_line(std::size_t line, int32_t x) const;

    std::string text_;
    std::vector<std::size_t> line_starts_{0};
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    std::size_t limit_ = kDefaultLimit;
    bool multiline_ = false;
    bool read_only_ = false;
    bool dragging_ = false;
    int32_t first_line_ = 0;
    int32_t scroll_x_ = 0;
    int32_t goal_x_ = -1; // the column Up and Down keep, -1 when none
    KelClipboard* clipboard_ = nullptr;
    Snapshot undo_;
    bool has_undo_ = false;
    bool typing_run_ = false; // the last edit was typing with the caret not moved since
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for a paste's late answer
};

} // namespace kel_gui
