#pragma once
// Texts on the panel and in the window: a label drawn with a bitmap alphabet (accents
// folded) or the interface font, optionally naming entries of a table by value; and a
// static text that passes its clicks on, optionally a hyperlink.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/kel_control.h"

namespace kel_gui {

class KelText : public KelControl {
  public:
    // alphabet: null for the interface font. spacing: extra pixels between glyphs.
    // vertical: the font's text reads upwards; an alphabet's glyphs stack downwards.
    bool create(KelActiveRect* parent, KelPoint position, const std::string& text,
                const KelSpriteAlphabet* alphabet = nullptr, int32_t spacing = 0, bool vertical = false,
                int32_t id = -1);
    // Shows a text (up to the label's length) and takes its size.
    void set_text(const std::string& text);
    // Keeps the width (a text longer than it is cut off); 0: the width follows the text.
    void set_fixed_width(int32_t width);
    const std::string& text() const { return label(); }
    // With a table, a value names entry i when 0 <= i < size, any other its number.
    void set_strings(std::vector<std::string> strings) { strings_ = std::move(strings); }
    void set_value(int32_t value) override;
    KelColor colour() const { return colour_; }
    void set_colour(KelColor colour) { colour_ = colour; }
    void paint(KelCanvas& canvas, const KelRect& clip) override;

  private:
    KelSize measure() const;
    void draw(KelCanvas& canvas);

    KelSpriteAlphabet alphabet_;
    int32_t spacing_ = 0;
    int32_t fixed_width_ = 0;
    bool vertical_ = false;
    KelColor colour_ = kel_colors::kWindowText;
    std::vector<std::string> strings_;
};

// A text in the interface font; a click reaches the parent as a left press at the
// text's centre. As a hyperlink it is blue, shows the hand and is underlined while the
// pointer is over it (it holds the pointer meanwhile, to notice leaving).
class KelStaticText : public KelControl {
  public:
    static constexpr KelColor kLinkColour = 0xFF0000C0;
    bool create(KelActiveRect* parent, const KelRectCreate& how, bool hyperlink = false);
    bool hyperlink() const { return hyperlink_; }
    bool hovering() const { return hovering_; }
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool set_cursor(KelPoint p) override;
    void capture_lost() override;

  private:
    bool hyperlink_ = false;
    bool hovering_ = false;
};

} // namespace kel_gui
