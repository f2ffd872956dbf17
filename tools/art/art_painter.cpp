/*
 * Paints the instrument's sprite art from a parsed description into pixel buffers, and can lay the
 * results out on one PNG contact sheet. paint_artwork builds a Painter. Its load() gathers named
 * colours, text styles and row statements, and its paint() then draws the controls surface, the
 * backgrounds surface and the cursor, in that order. Each sprite row from mellora_sprite_rows() is
 * matched by index to a row statement and drawn frame by frame with Cairo at scale 1 or 2, while
 * coordinates stay in logical pixels. Colour and style lookups record a missing name in missing_
 * instead of stopping, and the missing name is reported as an error after each surface and after
 * the cursor.
 */
#include "tools/art/art_painter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>

#include "gui/kel_cairo_text.h"
#include "instrument/ui/mellora_sprites.h"

namespace mellora::art {

namespace {

constexpr double kPi = std::numbers::pi;

// A resolved text style. load() fills every field, and style() hands back a default-built one
// (size 9) for an unknown name.
struct TextStyle {
    kel_gui::KelFont font = kel_gui::KelFont::Sans;
    double size = 9;
    Rgba colour;
};

// Splits "a,b,c" into its parts.
std::vector<std::string> split(const std::string& text, char by) {
    // Empty parts in the middle are kept, so "a,,b" gives three parts. A trailing separator adds
    // nothing, and an empty text gives an empty vector, which callers read as "no entry".
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        out.push_back(part);
    return out;
}

// "from..to" as the numbers from..to, written with a sign when `signed_numbers`.
std::vector<std::string> number_texts(const std::string& range, bool signed_numbers) {
    // Without ".." there are no texts. For example, "-2..2" with signing gives -2, -1, 0, +1, +2;
    // zero never takes a plus, and a reversed range such as "3..1" gives none.
    const std::size_t dots = range.find("..");
    if (dots == std::string::npos) return {};
    // Both ends are read with atoi, so an end that is not a number reads as 0.
    const int from = std::atoi(range.substr(0, dots).c_str());
    const int to = std::atoi(range.substr(dots + 2).c_str());
    std::vector<std::string> out;
    for (int v = from; v <= to; ++v)
        out.push_back((signed_numbers && v > 0 ? "+" : "") + std::to_string(v));
    return out;
}

// Adds a rounded rectangle as a new closed sub-path, with the corners traced clockwise from the
// top right. The radius is cut to half the smaller side, so w 10, h 4, r 3 draws with r 2 and the
// arcs never cross.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// A closed path through the points.
void polygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> points) {
    // first turns the opening point into a move_to, so the shape starts on its own rather than
    // joining the path's current point.
    bool first = true;
    for (const auto& [x, y] : points) {
        if (first)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        first = false;
    }
    cairo_close_path(cr);
}

// The extra alpha multiplies the colour's own alpha: set(cr, c, 0.6) on an opaque colour paints at
// 60%, and alpha 0 makes the source invisible.
void set(cairo_t* cr, const Rgba& c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

Rgba mix(const Rgba& a, const Rgba& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Fills the current path (kept when `keep`) with a two-stop gradient, and lets the
// pattern go.
void fill_gradient(cairo_t* cr, cairo_pattern_t* g, const Rgba& from, const Rgba& to, bool keep = false) {
    // The stops sit at the pattern's two ends, so the pattern's own geometry (linear or radial,
    // and its direction) decides how the fill runs.
    cairo_pattern_add_color_stop_rgba(g, 0, from.r, from.g, from.b, from.a);
    cairo_pattern_add_color_stop_rgba(g, 1, to.r, to.g, to.b, to.a);
    cairo_set_source(cr, g);
    if (keep)
        cairo_fill_preserve(cr);
    else
        cairo_fill(cr);
    // The caller passes a freshly created pattern and must not touch it afterwards. The context
    // keeps its own reference from set_source, so filling still works until the next source is
    // set.
    cairo_pattern_destroy(g);
}

// Holds the lookups that load() builds and draws whatever paint() asks for. paint() belongs after
// a successful load(), because rows_, colours_ and styles_ start empty. missing_ is never cleared,
// so one miss anywhere fails the check on every later surface.
class Painter {
  public:
    Painter(const Description& d, int scale) : d_(d), scale_(scale) {}

    // Colours are read before styles so that a style's colour= can name one. A repeated colour,
    // style or row number keeps the last statement. The first malformed statement stops loading,
    // and its location goes into error.
    bool load(std::string& error) {
        for (const Statement* s : d_.all("colour")) {
            // The value must parse as a literal colour; a colour entry cannot point at another
            // name.
            if (s->words.size() != 2 || !parse_colour(s->words[1]))
                return fail(error, *s, "colour NAME #RRGGBB");
            colours_[s->words[0]] = *parse_colour(s->words[1]);
        }
        for (const Statement* s : d_.all("style")) {
            if (s->words.size() != 1) return fail(error, *s, "style NAME font=... size=... colour=...");
            TextStyle t;
            const std::string font = s->option("font", "Sans");
            if (font == "Sans")
                t.font = kel_gui::KelFont::Sans;
            else if (font == "SansBold")
                t.font = kel_gui::KelFont::SansBold;
            else if (font == "MonoBold")
                t.font = kel_gui::KelFont::MonoBold;
            else
                return fail(error, *s, "unknown font " + font);
            // A style with no size= gets 9, the same as TextStyle's default.
            t.size = s->number("size").value_or(9);
            // A colour= that neither parses nor names a colour loaded above rejects the style.
            // That is why styles never reach missing_.
            if (!colour(s->option("colour"), t.colour)) return fail(error, *s, "unknown colour");
            styles_[s->words[0]] = t;
        }
        for (const Statement* s : d_.all("row")) {
            if (s->words.size() < 2) return fail(error, *s, "row NUMBER KIND ...");
            // Rows are keyed by the number in the first word, read with atoi. They are held as
            // pointers into the description, which must outlive the Painter. The second word, the
            // kind, is read by paint_surface and paint_row.
            rows_[std::atoi(s->words[0].c_str())] = s;
        }
        return true;
    }

    // out.scale is set before any drawing, and painting stops at the first surface that fails.
    bool paint(Artwork& out, std::string& error) {
        out.scale = scale_;
        if (!paint_surface(kControls, kMelloraControlsSize, out.controls, error)) return false;
        if (!paint_surface(kBackgrounds, kMelloraBackgroundsSize, out.backgrounds, error)) return false;
        return paint_cursor(out, error);
    }

  private:
    // Always returns false, so callers can write return fail(...). The message is prefixed with
    // the statement's where text.
    bool fail(std::string& error, const Statement& s, const std::string& why) {
        error = s.where + ": " + why;
        return false;
    }

    // Tries the text as a literal colour first, then as a name loaded by load(). out is left
    // untouched when neither matches.
    bool colour(const std::string& name, Rgba& out) const {
        if (const auto c = parse_colour(name)) {
            out = *c;
            return true;
        }
        const auto it = colours_.find(name);
        if (it == colours_.end()) return false;
        out = it->second;
        return true;
    }
    // A colour the description must have (black when it does not: load() checked styles,
    // and paint() checks the rest through `missing_`).
    Rgba c(const std::string& name) {
        // out is default-built, so an unknown name draws with that default. Each miss overwrites
        // missing_, so only the last missing name is reported.
        Rgba out;
        if (!colour(name, out)) missing_ = name;
        return out;
    }
    const TextStyle& style(const std::string& name) {
        // The static fallback gives the caller a reference that stays valid, so drawing goes on.
        // The miss is recorded with a "style " prefix so the error tells styles from colours.
        static const TextStyle none;
        const auto it = styles_.find(name);
        if (it == styles_.end()) {
            missing_ = "style " + name;
            return none;
        }
        return it->second;
    }

    // Text with its baseline at y; align 'l', 'c' or 'r' about x. Too wide for max_width,
    // it is drawn smaller (down to three quarters), then narrowed.
    void text(cairo_t* cr, const TextStyle& st, double x, double y, char align, const std::string& t,
              double max_width = 0) {
        // Empty text draws nothing and does not even set the font.
        if (t.empty()) return;
        double size = st.size;
        kel_gui::kel_cairo_use_font(cr, st.font, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, t.c_str(), &e);
        double squeeze = 1.0;
        // Shrinking follows the width ratio but never goes below 75% of the style's size. Example:
        // size 9, max_width 30 and advance 45 give size max(6.75, 6) = 6.75. If the new advance,
        // about 33.75, is still over 30, squeeze becomes about 0.89 and the glyphs are narrowed
        // only horizontally.
        if (max_width > 0 && e.x_advance > max_width) {
            size = std::max(st.size * 0.75, st.size * max_width / e.x_advance);
            kel_gui::kel_cairo_use_font(cr, st.font, size);
            cairo_text_extents(cr, t.c_str(), &e);
            if (e.x_advance > max_width) squeeze = max_width / e.x_advance;
        }
        const double width = e.x_advance * squeeze;
        // Alignment uses the squeezed width, so centred or right-aligned text stays anchored at x
        // after narrowing.
        const double left = align == 'c' ? x - width / 2 : align == 'r' ? x - width : x;
        cairo_save(cr);
        // The left edge is rounded to a whole device pixel (a half logical pixel at scale 2) so
        // the glyphs start on the grid; y is used as given. save/restore keeps the translate and
        // the squeeze from reaching the caller.
        cairo_translate(cr, std::round(left * scale_) / scale_, y);
        cairo_scale(cr, squeeze, 1.0);
        set(cr, st.colour);
        cairo_move_to(cr, 0, 0);
        cairo_show_text(cr, t.c_str());
        cairo_restore(cr);
    }
    // Text centred vertically in a box of height h from top, baseline on a whole pixel.
    void text_in_box(cairo_t* cr, const TextStyle& st, double x, double top, double h, char align,
                     const std::string& t, double max_width = 0) {
        // centred on the capitals' height, which is what the eye centres
        kel_gui::kel_cairo_use_font(cr, st.font, st.size);
        cairo_text_extents_t cap;
        cairo_text_extents(cr, "H", &cap);
        // "H" is measured for the cap height, which is -y_bearing because y_bearing is negative
        // above the baseline. Example: top 0, h 20 and cap height 7 give baseline round((20 + 7) /
        // 2) = 14. The metrics come from the style's full size, before text() may shrink it.
        const double baseline = std::round(top + (h - cap.y_bearing) / 2);
        text(cr, st, x, baseline, align, t, max_width);
    }

    // A raised face: a vertical gradient, a light top edge, a dark bottom edge.
    void raised(cairo_t* cr, double x, double y, double w, double h, double r, const Rgba& face,
                bool pressed) {
        // soft shadow under the face
        for (int k = 2; k >= 1; --k) {
            // Two shadow passes, the wider first (k 2, then 1), each 22% black, so the overlap
            // darkens toward the face. Each pass is shifted a further quarter pixel down, so it
            // reads as a drop shadow.
            rounded_rect(cr, x + 0.5 - k * 0.25, y + 1.0 + k * 0.25, w - 1 + k * 0.5, h - 1, r + k * 0.5);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.22);
            cairo_fill(cr);
        }
        // Half-pixel insets put the 1-pixel outline on pixel centres. A pressed face starts a full
        // pixel down instead of half a pixel.
        rounded_rect(cr, x + 0.5, y + (pressed ? 1.0 : 0.5), w - 1, h - (pressed ? 1.5 : 1.5), r);
        // The gradient runs lighter at the top and darker at the bottom, less so when pressed.
        // keep=true leaves the path in place for the dark outline stroke that follows.
        fill_gradient(cr, cairo_pattern_create_linear(0, y, 0, y + h),
                      mix(face, {1, 1, 1, 1}, pressed ? 0.02 : 0.16),
                      mix(face, {0, 0, 0, 1}, pressed ? 0.10 : 0.22), true);
        cairo_set_line_width(cr, 1.0);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
        cairo_stroke(cr);
        // Only an unpressed face gets the thin top highlight, kept r + 1 clear of each rounded
        // corner.
        if (!pressed) {
            cairo_move_to(cr, x + r + 1, y + 1.5);
            cairo_line_to(cr, x + w - r - 1, y + 1.5);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.18);
            cairo_stroke(cr);
        }
    }
    // A sunken display: dark, with an inner shadow along its top.
    void display(cairo_t* cr, double x, double y, double w, double h, double r) {
        // Fill and edge come from the description's display and display-edge colours. The black
        // line one pixel inside the top is the inner shadow, and the faint white line on the
        // bottom edge is the lit lip.
        rounded_rect(cr, x + 0.5, y + 0.5, w - 1, h - 1, r);
        set(cr, c("display"));
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1.0);
        set(cr, c("display-edge"));
        cairo_stroke(cr);
        cairo_move_to(cr, x + r, y + 1.5);
        cairo_line_to(cr, x + w - r, y + 1.5);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        cairo_stroke(cr);
        cairo_move_to(cr, x + r, y + h - 0.5);
        cairo_line_to(cr, x + w - r, y + h - 0.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08);
        cairo_stroke(cr);
    }
    void lamp(cairo_t* cr, double cx, double cy, double r, bool lit) {
        // Both colours are looked up on every call, so a missing amber is reported even when only
        // unlit lamps are drawn. A lit lamp first gets a halo of twice its radius that fades from
        // 55% amber to clear. Then come a dark rim and a lens whose highlight is offset up and to
        // the left.
        const Rgba on = c("amber"), off = c("amber-off");
        if (lit) {
            cairo_arc(cr, cx, cy, r * 2.0, 0, 2 * kPi);
            fill_gradient(cr, cairo_pattern_create_radial(cx, cy, 0, cx, cy, r * 2.0),
                          {on.r, on.g, on.b, 0.55}, {on.r, on.g, on.b, 0});
        }
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
        cairo_fill(cr);
        cairo_arc(cr, cx, cy, r * 0.85, 0, 2 * kPi);
        fill_gradient(cr, cairo_pattern_create_radial(cx - r * 0.3, cy - r * 0.3, 0, cx, cy, r * 0.85),
                      lit ? mix(on, {1, 1, 0.9, 1}, 0.55) : mix(off, {1, 1, 1, 1}, 0.12), lit ? on : off);
    }

    // --- the rows ---

    void knob(cairo_t* cr, const Statement& st, int frame, int frames, double dead, double w, double h) {
        const double cx = w / 2, cy = h / 2;
        // Without radius=, the knob fills the smaller side less 3 pixels of room for the shadow
        // and ticks, so a 30 x 30 frame gives radius 12.
        const double radius = st.number("radius").value_or(std::min(w, h) / 2 - 3);
        // Frames sweep evenly from dead to 2π - dead. Angle 0 points straight down, because the
        // direction is (-sin, cos) and y grows downward. So the dead zone sits at the bottom, and
        // rising angles turn clockwise on screen. Example: dead 0.5 and 3 frames give 0.5, π
        // (straight up) and 2π - 0.5. A single frame stays at dead.
        const double angle = dead + (frames > 1 ? frame * (2 * kPi - 2 * dead) / (frames - 1) : 0);
        const Rgba cream = c("cream");
        if (st.option("ticks") == "1") {
            // ticks=1 draws tick_count marks (11 by default) evenly over the same sweep, from 1.08
            // to 1.2 times the radius, all stroked in one go.
            const int ticks = static_cast<int>(st.number("tick_count").value_or(11));
            cairo_set_line_width(cr, 1.2);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            for (int t = 0; t < ticks; ++t) {
                const double a = dead + t * (2 * kPi - 2 * dead) / (ticks - 1);
                const double dx = -std::sin(a), dy = std::cos(a);
                cairo_move_to(cr, cx + dx * radius * 1.08, cy + dy * radius * 1.08);
                cairo_line_to(cr, cx + dx * radius * 1.2, cy + dy * radius * 1.2);
            }
            set(cr, cream, 0.7);
            cairo_stroke(cr);
        }
        // the soft shadow: rings of falling darkness below and around the body
        for (int k = 5; k >= 1; --k) {
            // Five discs, largest first, each 9% black and lowered by a tenth of the radius, so
            // the darkness builds up toward the body.
            cairo_arc(cr, cx, cy + radius * 0.10, radius * (1.0 + 0.035 * k), 0, 2 * kPi);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.09);
            cairo_fill(cr);
        }
        // skirt
        const Rgba skirt = c("knob-skirt");
        cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
        // The skirt colour is scaled by 1.6 at the top and by 0.6 at the bottom, giving a
        // lit-from-above look.
        fill_gradient(cr, cairo_pattern_create_linear(cx, cy - radius, cx, cy + radius),
                      {skirt.r * 1.6, skirt.g * 1.6, skirt.b * 1.6, 1},
                      {skirt.r * 0.6, skirt.g * 0.6, skirt.b * 0.6, 1});
        // machined cap
        const double cap = radius * 0.78;
        const Rgba metal = c("knob-cap");
        cairo_arc(cr, cx, cy, cap, 0, 2 * kPi);
        fill_gradient(cr, cairo_pattern_create_linear(cx - cap, cy - cap, cx + cap, cy + cap),
                      mix(metal, {1, 1, 1, 1}, 0.18), mix(metal, {0, 0, 0, 1}, 0.45));
        cairo_set_line_width(cr, 0.5);
        // Faint concentric rings give the cap a machined look. The step is at least one pixel, so
        // a small cap never gets a dense stack of rings.
        for (double ring = cap * 0.22; ring < cap * 0.95; ring += std::max(1.0, cap * 0.11)) {
            cairo_arc(cr, cx, cy, ring, 0, 2 * kPi);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
            cairo_stroke(cr);
        }
        cairo_arc(cr, cx, cy, cap - 0.3, 0, 2 * kPi);
        cairo_set_line_width(cr, 0.7);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.22);
        cairo_stroke(cr);
        // pointer line: from near the centre out over the skirt
        const double dx = -std::sin(angle), dy = std::cos(angle);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // The pointer is at least 1.7 pixels wide and grows with the radius. It runs from 28% to
        // 92% of the radius, so it crosses the cap onto the skirt.
        cairo_set_line_width(cr, std::max(1.7, radius * 0.13));
        cairo_move_to(cr, cx + dx * radius * 0.28, cy + dy * radius * 0.28);
        cairo_line_to(cr, cx + dx * radius * 0.92, cy + dy * radius * 0.92);
        set(cr, cream);
        cairo_stroke(cr);
    }

    void meter(cairo_t* cr, const Statement& st, int frame, int frames, double w, double h, bool back) {
        // segments= defaults to 22. Each cell gets an equal share of the width inside the inset.
        const int segments = static_cast<int>(st.number("segments").value_or(22));
        const double inset = back ? 2 : 0;
        const double seg = (w - 2 * inset) / segments;
        // The back frame draws the unlit housing: a display box with every cell filled in
        // amber-off, inset 2 pixels. The other frames then carry only the lit cells, on a
        // transparent ground.
        if (back) {
            display(cr, 0, 0, w, h, 2);
        }
        // Frame f lights round(f * segments / (frames - 1)) cells, so the last frame lights all of
        // them. With 22 segments and 23 frames, frame f lights f cells.
        const int lit = back ? 0 : static_cast<int>(std::lround(frame * double(segments) / (frames - 1)));
        for (int i = 0; i < segments; ++i) {
            const bool on = i < lit;
            const double t = double(i) / (segments - 1);
            // Cells past 85% of the scale use meter-hot. With 22 segments that means cells 18 to
            // 21, since 18/21 is about 0.857.
            const Rgba hot = t > 0.85 ? c("meter-hot") : c("amber");
            cairo_rectangle(cr, inset + i * seg + 0.5, inset + 0.5, seg - 1.5, h - 2 * inset - 1);
            if (on)
                set(cr, hot);
            else
                set(cr, c("amber-off"), back ? 1.0 : 0.0);
            if (on || back) cairo_fill(cr);
            // new_path drops any rectangle that was not filled, so it does not pile into the next
            // cell's path.
            cairo_new_path(cr);
        }
        if (!back && lit == 0) {
            // nothing lit: a faint baseline so that the frame is not blank
            cairo_rectangle(cr, 0, h - 1, 1, 1);
            set(cr, c("amber-off"));
            cairo_fill(cr);
        }
    }

    void dropdown(cairo_t* cr, const std::string& label, double w, double h) {
        display(cr, 0, 0, w, h, 2.5);
        const double arrow = 7;
        // The arrow is 7 wide and 4 tall, 3 pixels in from the right. The label is held to w - 17,
        // so it stops short of the arrow.
        const double ax = w - arrow - 3, ay = h / 2 - 1.5;
        polygon(cr, {{ax, ay}, {ax + arrow, ay}, {ax + arrow / 2, ay + 4}});
        set(cr, c("amber"));
        cairo_fill(cr);
        text_in_box(cr, style("face"), 4, 0, h, 'l', label, w - arrow - 10);
    }

    // Draws the named glyph centred on (cx, cy) within size; an unknown name draws nothing.
    // record, stop, eject, previous and next are filled, while list, triangle and round are
    // stroked 1.2 wide with round caps.
    void icon(cairo_t* cr, const std::string& name, double cx, double cy, double size, const Rgba& col) {
        set(cr, col);
        cairo_set_line_width(cr, 1.2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        const double r = size / 2;
        if (name == "record") {
            cairo_arc(cr, cx, cy, r * 0.75, 0, 2 * kPi);
            cairo_fill(cr);
        } else if (name == "stop") {
            cairo_rectangle(cr, cx - r * 0.65, cy - r * 0.65, r * 1.3, r * 1.3);
            cairo_fill(cr);
        } else if (name == "eject") {
            polygon(cr, {{cx - r, cy + r * 0.15}, {cx + r, cy + r * 0.15}, {cx, cy - r * 0.85}});
            cairo_fill(cr);
            cairo_rectangle(cr, cx - r, cy + r * 0.45, 2 * r, r * 0.4);
            cairo_fill(cr);
        } else if (name == "previous" || name == "next") {
            // s mirrors one triangle: next points right and previous points left.
            const double s = name == "next" ? 1 : -1;
            polygon(
                cr,
                {{cx - s * r * 0.6, cy - r * 0.8}, {cx + s * r * 0.7, cy}, {cx - s * r * 0.6, cy + r * 0.8}});
            cairo_fill(cr);
        } else if (name == "list") {
            for (int i = -1; i <= 1; ++i) {
                cairo_move_to(cr, cx - r, cy + i * r * 0.6);
                cairo_line_to(cr, cx + r, cy + i * r * 0.6);
            }
            cairo_stroke(cr);
        } else if (name == "triangle") {
            cairo_move_to(cr, cx - r, cy + r * 0.5);
            cairo_line_to(cr, cx - r * 0.5, cy - r * 0.5);
            cairo_line_to(cr, cx, cy + r * 0.5);
            cairo_line_to(cr, cx + r * 0.5, cy - r * 0.5);
            cairo_line_to(cr, cx + r, cy + r * 0.5);
            cairo_stroke(cr);
        } else if (name == "round") {
            cairo_move_to(cr, cx - r, cy);
            cairo_curve_to(cr, cx - r * 0.75, cy - r * 0.9, cx - r * 0.25, cy - r * 0.9, cx, cy);
            cairo_curve_to(cr, cx + r * 0.25, cy + r * 0.9, cx + r * 0.75, cy + r * 0.9, cx + r, cy);
            cairo_stroke(cr);
        }
    }

    void button(cairo_t* cr, const Statement& st, int frame, double w, double h) {
        // Reads a comma list with one entry per frame, so pressed=0,1 marks frame 1 as pressed. A
        // frame past the end of the list reads as false.
        const auto flags = [&](const std::string& key) {
            const std::vector<std::string> v = split(st.option(key), ',');
            return static_cast<std::size_t>(frame) < v.size() && v[static_cast<std::size_t>(frame)] == "1";
        };
        const bool pressed = flags("pressed");
        const bool lit = flags("lamp");
        // has_lamp only checks that the option is present, so lamp=0,0 still draws a lamp, unlit
        // on every frame.
        const bool has_lamp = !st.option("lamp").empty();
        const double dy = pressed ? 0.5 : 0;
        raised(cr, 0, 0, w, h, 3, c(st.option("face", "button")), pressed);
        double left = 0;
        if (has_lamp) {
            // A lamp that is alone on the button sits in its centre, and left becomes w. Otherwise
            // it sits at the left, and the icon and text are centred in the space that remains.
            const bool alone = st.texts.empty() && st.option("icon").empty();
            // The lamp radius is capped at 3 and at a fifth of the height.
            const double r = std::min(3.0, h / 5);
            lamp(cr, alone ? w / 2 : 4 + r, h / 2 + dy, r, lit);
            left = alone ? w : 4 + 2 * r;
        }
        const std::string ic = st.option("icon");
        const double icon_size = st.number("icon_size").value_or(std::min(w, h) * 0.45);
        if (!ic.empty()) {
            const bool right = st.option("icon_at") == "right";
            const double cx = right ? w - icon_size / 2 - 4 : (left + w) / 2;
            Rgba col = c("cream");
            // A record icon lights when either the lamp list or its own lit= list says 1 for this
            // frame.
            if (ic == "record") col = lit || flags("lit") ? c("record-on") : c("record-off");
            icon(cr, ic, cx, h / 2 + dy, icon_size, col);
        }
        if (!st.texts.empty()) {
            // Texts are picked per frame, and the last one stands for every later frame: two texts
            // on a four-frame button show the second on frames 1 to 3.
            const std::string& t = st.texts[std::min(st.texts.size() - 1, static_cast<std::size_t>(frame))];
            // room is the width right of the lamp less a 4-pixel margin. The text is centred in it
            // and allowed room - 2.
            const double room = w - left - 4;
            text_in_box(cr, style("face"), left + 2 + room / 2, dy, h, 'c', t, room - 2);
        }
    }

    void padlock(cairo_t* cr, int frame, double w, double h) {
        // Frame 1 is the closed lock, in amber; every other frame draws it open, in cream-dim.
        const bool closed = frame == 1;
        const Rgba col = closed ? c("amber") : c("cream-dim");
        const double bw = w - 4, bh = h * 0.45;
        const double bx = 2, by = h - bh - 1;
        // the shackle: open lifts its right leg
        cairo_set_line_width(cr, 1.6);
        const double sr = bw * 0.32;
        const double lift = closed ? 0 : h * 0.16;
        cairo_move_to(cr, w / 2 - sr, by);
        cairo_line_to(cr, w / 2 - sr, by - h * 0.18);
        cairo_arc(cr, w / 2, by - h * 0.18, sr, kPi, 2 * kPi);
        cairo_line_to(cr, w / 2 + sr, by - lift - (closed ? 0 : -h * 0.02));
        // For the open lock, the first shackle path is thrown away and redrawn raised by lift,
        // with its right leg ending just below the arch.
        if (!closed) {
            cairo_new_path(cr);
            cairo_move_to(cr, w / 2 - sr, by);
            cairo_line_to(cr, w / 2 - sr, by - h * 0.18 - lift);
            cairo_arc(cr, w / 2, by - h * 0.18 - lift, sr, kPi, 2 * kPi);
            cairo_line_to(cr, w / 2 + sr, by - h * 0.18 - lift + 2);
        }
        set(cr, col);
        cairo_stroke(cr);
        rounded_rect(cr, bx, by, bw, bh, 1.5);
        set(cr, col);
        cairo_fill(cr);
        // A keyhole dot in the enamel colour sits a little above the middle of the body.
        cairo_arc(cr, w / 2, by + bh * 0.45, 1.0, 0, 2 * kPi);
        set(cr, c("enamel"));
        cairo_fill(cr);
    }

    void stepper(cairo_t* cr, const std::string& label, double w, double h) {
        // r leaves 2 pixels for the three shadow rings. The inner display disc is 72% of r, and
        // the arrows sit just outside it, at 78%.
        const double cx = w / 2, cy = h / 2, r = std::min(w, h) / 2 - 2;
        for (int k = 3; k >= 1; --k) {
            cairo_arc(cr, cx, cy + 1, r + k * 0.6, 0, 2 * kPi);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
            cairo_fill(cr);
        }
        cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
        set(cr, c("knob-skirt"));
        cairo_fill(cr);
        cairo_arc(cr, cx, cy, r * 0.72, 0, 2 * kPi);
        set(cr, c("display"));
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 0.8);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.15);
        cairo_stroke(cr);
        // the arrows say: drag up or down
        const Rgba arrow = c("cream-dim");
        set(cr, arrow);
        polygon(cr, {{cx - 2.5, cy - r * 0.78}, {cx + 2.5, cy - r * 0.78}, {cx, cy - r * 0.78 - 2.5}});
        cairo_fill(cr);
        polygon(cr, {{cx - 2.5, cy + r * 0.78}, {cx + 2.5, cy + r * 0.78}, {cx, cy + r * 0.78 + 2.5}});
        cairo_fill(cr);
        // The label sits in a 12-pixel box around the centre and is at most 1.4 r wide.
        text_in_box(cr, style("display"), cx, cy - 6, 12, 'c', label, r * 1.4);
    }

    void topology(cairo_t* cr, int frame, double w, double h) {
        // Frames 0 and 1 stack boxes A and B on one vertical wire, swapped between the two frames.
        // Any later frame puts A and B side by side on a loop joined to the top and bottom wires.
        // The arrow head at the bottom is drawn on every frame.
        display(cr, 0, 0, w, h, 3);
        const Rgba line = c("amber");
        const TextStyle& st = style("display");
        const auto box = [&](double x, double y, const char* name) {
            // Boxes are 15 x 13 and filled with the display colour, so they hide any wire beneath
            // them. That is why the wires are drawn first.
            rounded_rect(cr, x + 0.5, y + 0.5, 15, 13, 2);
            set(cr, c("display"));
            cairo_fill_preserve(cr);
            set(cr, line);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            text_in_box(cr, st, x + 8, y, 14, 'c', name);
        };
        const auto wire = [&](double x0, double y0, double x1, double y1) {
            cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            set(cr, line);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        };
        // mid falls on a pixel centre, so the 1-pixel vertical wire stays sharp.
        const double mid = std::floor(w / 2) + 0.5;
        if (frame < 2) {
            const char* first = frame == 0 ? "A" : "B";
            const char* second = frame == 0 ? "B" : "A";
            wire(mid, 5, mid, h - 5);
            box(mid - 8, 17, first);
            box(mid - 8, 47, second);
        } else {
            wire(mid, 5, mid, 14);
            wire(mid, h - 14, mid, h - 5);
            wire(12.5, 14, w - 12.5, 14);
            wire(12.5, h - 14, w - 12.5, h - 14);
            wire(12.5, 14, 12.5, h - 14);
            wire(w - 12.5, 14, w - 12.5, h - 14);
            box(5, 32, "A");
            box(w - 21, 32, "B");
        }
        // arrow head at the bottom: the signal flows down
        set(cr, line);
        polygon(cr, {{mid - 3, h - 8}, {mid + 3, h - 8}, {mid, h - 4}});
        cairo_fill(cr);
    }

    void page(cairo_t* cr, const Statement& st, int frame, double w, double h) {
        // Frame 1 is the selected page: a pressed face, an amber bar along the bottom and text in
        // face-bold's own colour. Other frames use cream-dim text.
        const bool on = frame == 1;
        raised(cr, 0, 0, w, h, 3, c("button"), on);
        if (on) {
            cairo_rectangle(cr, 4, h - 4, w - 8, 2);
            set(cr, c("amber"));
            cairo_fill(cr);
        }
        // ts is a copy, so changing its colour leaves the stored style alone.
        TextStyle ts = style("face-bold");
        if (!on) ts.colour = c("cream-dim");
        // An unpressed face sits half a pixel higher in raised(), so its text is lifted by the
        // same half pixel.
        text_in_box(cr, ts, w / 2, on ? -1 : -1.5, h, 'c', st.texts.empty() ? "" : st.texts[0]);
    }

    void slide(cairo_t* cr, const Statement& st, int frame, double w, double h) {
        display(cr, 0, 0, w, h, 3);
        const double half = w / 2;
        // the lit half is the one chosen
        rounded_rect(cr, frame == 0 ? 2 : half, 2, half - 2, h - 4, 2);
        set(cr, c("button"));
        cairo_fill(cr);
        const std::vector<std::string> icons = split(st.option("icons"), ',');
        for (int side = 0; side < 2; ++side) {
            const bool chosen = side == frame;
            const Rgba col = chosen ? c("amber") : c("cream-dim");
            const double cx = side == 0 ? half / 2 + 1 : half + half / 2 - 1;
            // On each side an icons= entry wins over a quoted text; with neither, that side stays
            // blank.
            if (static_cast<std::size_t>(side) < icons.size()) {
                icon(cr, icons[static_cast<std::size_t>(side)], cx, h / 2, std::min(half - 6, h - 8), col);
            } else if (static_cast<std::size_t>(side) < st.texts.size()) {
                TextStyle ts = style("face");
                ts.colour = col;
                text_in_box(cr, ts, cx, 0, h, 'c', st.texts[static_cast<std::size_t>(side)], half - 4);
            }
        }
    }

    // A vertical slide switch: the handle in the upper half (1) or the lower half (0).
    void lever(cairo_t* cr, int frame, double w, double h) {
        display(cr, 0, 0, w, h, 3);
        // half is the handle's height: the track inside a 2-pixel border, split in two. Frame 1
        // puts the handle at the top.
        const double half = (h - 4) / 2;
        raised(cr, 2, frame == 1 ? 2 : 2 + half, w - 4, half, 2, c("button"), false);
        for (int k = -1; k <= 1; ++k) {
            const double gy = std::floor((frame == 1 ? 2 : 2 + half) + half / 2 + k * 2.0) + 0.5;
            cairo_move_to(cr, 5, gy);
            cairo_line_to(cr, w - 5, gy);
        }
        cairo_set_line_width(cr, 1);
        set(cr, c("amber"), 0.9);
        cairo_stroke(cr);
    }

    void labels(cairo_t* cr, const Statement& row, int frame, double w, double h) {
        // Draws every caption statement whose first two words give this row's number and this
        // frame. Its texts are centred at the x values of the row's centres= list, paired by
        // position and stopping at the shorter list, each at most 38 wide.
        for (const Statement* s : d_.all("caption")) {
            if (s->words.size() < 2 || std::atoi(s->words[0].c_str()) != std::atoi(row.words[0].c_str()) ||
                std::atoi(s->words[1].c_str()) != frame)
                continue;
            const std::vector<std::string> centres = split(row.option("centres"), ',');
            for (std::size_t i = 0; i < s->texts.size() && i < centres.size(); ++i)
                text_in_box(cr, style("caption"), std::atof(centres[i].c_str()), 0, h, 'c', s->texts[i], 38);
        }
    }

    void tree_icon(cairo_t* cr, const std::string& name, double w, double h) {
        // A _selected suffix (9 characters) is cut off and switches the fill to amber, so
        // folder_selected draws the folder in amber. The shapes use fixed coordinates, not the
        // frame size, and an unknown base draws nothing.
        const bool selected = name.ends_with("_selected");
        const std::string base = selected ? name.substr(0, name.size() - 9) : name;
        const Rgba ink = c("icon-ink");
        const Rgba fill = selected ? c("amber") : c("icon-fill");
        cairo_set_line_width(cr, 1);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        const auto outline = [&] {
            set(cr, fill);
            cairo_fill_preserve(cr);
            set(cr, ink);
            cairo_stroke(cr);
        };
        if (base == "folder") {
            polygon(cr, {{1.5, 4.5}, {6.5, 4.5}, {7.5, 5.5}, {14.5, 5.5}, {14.5, 13.5}, {1.5, 13.5}});
            outline();
        } else if (base == "instrument") {
            cairo_rectangle(cr, 1.5, 5.5, 13, 7);
            outline();
            for (int k = 0; k < 6; ++k) {
                cairo_rectangle(cr, 2.5 + k * 2, 8.5, 1, 4);
                set(cr, ink);
                cairo_fill(cr);
            }
        } else if (base == "module") {
            cairo_rectangle(cr, 3.5, 3.5, 9, 9);
            outline();
            cairo_arc(cr, 8, 8, 2, 0, 2 * kPi);
            set(cr, ink);
            cairo_fill(cr);
        } else if (base == "preset" || base == "preset_alt") {
            polygon(cr, {{3.5, 1.5}, {10.5, 1.5}, {12.5, 3.5}, {12.5, 14.5}, {3.5, 14.5}});
            set(cr, base == "preset_alt" ? c("amber") : fill);
            cairo_fill_preserve(cr);
            set(cr, ink);
            cairo_stroke(cr);
            for (int k = 0; k < 3; ++k) {
                cairo_move_to(cr, 5.5, 5.5 + k * 3);
                cairo_line_to(cr, 10.5, 5.5 + k * 3);
            }
            cairo_stroke(cr);
        } else if (base == "subpatch") {
            cairo_rectangle(cr, 1.5, 1.5, 8, 8);
            outline();
            cairo_rectangle(cr, 6.5, 6.5, 8, 8);
            outline();
        } else if (base == "midilink") {
            cairo_arc(cr, 8, 8, 6.5, 0, 2 * kPi);
            outline();
            for (int k = 0; k < 5; ++k) {
                // Five dots spaced π/4 apart over the upper half circle, from π to 2π, at radius 4
                // around the centre.
                const double a = kPi + k * kPi / 4;
                cairo_arc(cr, 8 + 4 * std::cos(a), 8 + 4 * std::sin(a), 0.9, 0, 2 * kPi);
                set(cr, ink);
                cairo_fill(cr);
            }
        } else if (base == "performance") {
            polygon(cr, {{2.5, 13.5}, {8, 2.5}, {13.5, 13.5}});
            outline();
        }
        (void)w;
        (void)h;
    }

    void band(cairo_t* cr, double w, double h) {
        // A vertical gradient from band-top to band-bottom, with a dark bottom line and a faint
        // light top line.
        cairo_rectangle(cr, 0, 0, w, h);
        fill_gradient(cr, cairo_pattern_create_linear(0, 0, 0, h), c("band-top"), c("band-bottom"));
        cairo_rectangle(cr, 0, h - 1, w, 1);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        cairo_fill(cr);
        cairo_rectangle(cr, 0, 0, w, 1);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
        cairo_fill(cr);
    }

    // The texts a row's frames show: quoted texts or a numbers= range.
    std::vector<std::string> frame_texts(const Statement& st) const {
        // numbers= wins over quoted texts, and signed=1 puts a plus on positive numbers.
        if (!st.option("numbers").empty())
            return number_texts(st.option("numbers"), st.option("signed") == "1");
        return st.texts;
    }

    bool paint_row(cairo_t* cr, const SpriteRow& row, const Statement& st, std::string& error) {
        // Dropdowns and steppers need exactly one text per frame, and icons need one name per
        // frame after the kind word. This is checked before drawing, so texts[uf] and names[uf]
        // stay in range.
        const std::string kind = st.words[1];
        const std::vector<std::string> texts = frame_texts(st);
        const bool per_frame = kind == "dropdown" || kind == "stepper";
        if (per_frame && texts.size() != static_cast<std::size_t>(row.frame_count))
            return fail(error, st,
                        "row has " + std::to_string(row.frame_count) + " frames but " +
                            std::to_string(texts.size()) + " texts");
        const std::vector<std::string> names = std::vector<std::string>(st.words.begin() + 2, st.words.end());
        if (kind == "icons" && names.size() != static_cast<std::size_t>(row.frame_count))
            return fail(error, st, "one icon name a frame");
        const double w = row.frame_width, h = row.frame_height;
        for (int f = 0; f < row.frame_count; ++f) {
            cairo_save(cr);
            // Frames fill the row's grid left to right, then downward. With 4 frames to a row,
            // frame 5 is at column 1, row 1, which is (x + w, y + h).
            cairo_translate(cr, row.x + (f % row.frames_per_row) * w, row.y + (f / row.frames_per_row) * h);
            cairo_rectangle(cr, 0, 0, w, h);
            // The clip keeps each frame's shadows and halos inside its own cell. The matching
            // restore removes both the clip and the translate before the next frame.
            cairo_clip(cr);
            const std::size_t uf = static_cast<std::size_t>(f);
            if (kind == "knob")
                knob(cr, st, f, row.frame_count, row.dead_angle, w, h);
            else if (kind == "led")
                lamp(cr, w / 2, h / 2, st.number("radius").value_or(std::min(w, h) / 2 - 0.5), f == 1);
            else if (kind == "meter")
                meter(cr, st, f, row.frame_count, w, h, false);
            else if (kind == "meterback")
                meter(cr, st, f, row.frame_count, w, h, true);
            else if (kind == "dropdown")
                dropdown(cr, texts[uf], w, h);
            else if (kind == "button")
                button(cr, st, f, w, h);
            else if (kind == "padlock")
                padlock(cr, f, w, h);
            else if (kind == "stepper")
                stepper(cr, texts[uf], w, h);
            else if (kind == "topology")
                topology(cr, f, w, h);
            else if (kind == "page")
                page(cr, st, f, w, h);
            else if (kind == "slide")
                slide(cr, st, f, w, h);
            else if (kind == "lever")
                lever(cr, f, w, h);
            else if (kind == "labels")
                labels(cr, st, f, w, h);
            else if (kind == "icons")
                tree_icon(cr, names[uf], w, h);
            else if (kind == "band")
                band(cr, w, h);
            else if (kind == "box")
                display(cr, 0, 0, w, h, 3);
            else {
                // The restore before the early return undoes this frame's save.
                cairo_restore(cr);
                return fail(error, st, "unknown kind " + kind);
            }
            cairo_restore(cr);
        }
        return true;
    }

    // --- the backgrounds ---

    void background(cairo_t* cr, const SpriteRow& row, const Statement& st) {
        // paint_surface has already translated to the row's origin. top= and bottom= name the
        // gradient's colours, enamel-top and enamel by default.
        const double w = row.frame_width, h = row.frame_height;
        cairo_rectangle(cr, 0, 0, w, h);
        fill_gradient(cr, cairo_pattern_create_linear(0, 0, 0, h), c(st.option("top", "enamel-top")),
                      c(st.option("bottom", "enamel")));
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
        cairo_stroke(cr);
        cairo_move_to(cr, 1, 1.5);
        cairo_line_to(cr, w - 1, 1.5);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.10);
        cairo_stroke(cr);
        // screws=1 puts a screw head 7 pixels in from each corner, with its slot drawn as a short
        // diagonal line.
        if (st.option("screws") == "1") {
            const double inset = 7;
            for (const auto& [sx, sy] :
                 {std::pair{inset, inset}, {w - inset, inset}, {inset, h - inset}, {w - inset, h - inset}}) {
                cairo_arc(cr, sx, sy, 3.2, 0, 2 * kPi);
                set(cr, c("knob-skirt"));
                cairo_fill(cr);
                cairo_arc(cr, sx, sy, 2.4, 0, 2 * kPi);
                set(cr, c("knob-cap"));
                cairo_fill(cr);
                cairo_move_to(cr, sx - 1.8, sy + 0.9);
                cairo_line_to(cr, sx + 1.8, sy - 0.9);
                cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
                cairo_set_line_width(cr, 0.8);
                cairo_stroke(cr);
            }
        }
    }

    void section(cairo_t* cr, const Statement& st) {
        // words[1..4] are X, Y, W and H in the row's own space, read with atof.
        // paint_background_statements has already checked the count.
        const double x = std::atof(st.words[1].c_str()), y = std::atof(st.words[2].c_str());
        const double w = std::atof(st.words[3].c_str()), h = std::atof(st.words[4].c_str());
        rounded_rect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 5);
        set(cr, c("section"));
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1);
        set(cr, c("rule"));
        cairo_stroke(cr);
        // A second, darker outline one pixel inside the first gives the panel an inset edge.
        rounded_rect(cr, x + 1.5, y + 1.5, w - 3, h - 3, 4);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_stroke(cr);
        if (!st.texts.empty()) {
            const double tx = x + st.number("title_x").value_or(8);
            text(cr, style("title"), tx, y + st.number("title_y").value_or(13), 'l', st.texts[0]);
            // Unless rule=0, a rule runs from 5 pixels past the title's measured end to 8 pixels
            // short of the right edge, 3.5 pixels above the title's baseline.
            if (st.option("rule") != "0") {
                kel_gui::kel_cairo_use_font(cr, style("title").font, style("title").size);
                cairo_text_extents_t e;
                cairo_text_extents(cr, st.texts[0].c_str(), &e);
                const double ry = y + st.number("title_y").value_or(13) - 3.5;
                cairo_move_to(cr, std::round(tx + e.x_advance + 5), ry);
                cairo_line_to(cr, x + w - 8, ry);
                set(cr, c("rule"), 0.6);
                cairo_stroke(cr);
            }
        }
    }

    bool paint_background_statements(cairo_t* cr, int row_number, const SpriteRow& row, std::string& error) {
        // Walks every statement, not just one verb. Any statement whose first word reads as this
        // row number is taken up, but only section, window, text and rule draw; the rest just pass
        // through the save and restore. Each one draws in row space, clipped to the row's first
        // frame.
        for (const Statement& st : d_.statements) {
            if (st.words.empty() || std::atoi(st.words[0].c_str()) != row_number) continue;
            cairo_save(cr);
            cairo_translate(cr, row.x, row.y);
            cairo_rectangle(cr, 0, 0, row.frame_width, row.frame_height);
            cairo_clip(cr);
            if (st.verb == "section") {
                // Each verb checks its word count, and the first malformed statement ends the walk
                // with an error.
                if (st.words.size() != 5) return fail(error, st, "section ROW X Y W H \"Title\"");
                section(cr, st);
            } else if (st.verb == "window") {
                if (st.words.size() != 5) return fail(error, st, "window ROW X Y W H");
                display(cr, std::atof(st.words[1].c_str()), std::atof(st.words[2].c_str()),
                        std::atof(st.words[3].c_str()), std::atof(st.words[4].c_str()), 2);
            } else if (st.verb == "text") {
                if (st.words.size() != 3 || st.texts.size() != 1)
                    return fail(error, st, "text ROW X Y \"text\"");
                // align=centre or right; anything else is treated as left. style= defaults to
                // caption.
                const std::string align = st.option("align", "left");
                text(cr, style(st.option("style", "caption")), std::atof(st.words[1].c_str()),
                     std::atof(st.words[2].c_str()),
                     align == "centre"  ? 'c'
                     : align == "right" ? 'r'
                                        : 'l',
                     st.texts[0]);
            } else if (st.verb == "rule") {
                if (st.words.size() != 5) return fail(error, st, "rule ROW X0 Y0 X1 Y1");
                cairo_move_to(cr, std::atof(st.words[1].c_str()) + 0.5, std::atof(st.words[2].c_str()) + 0.5);
                cairo_line_to(cr, std::atof(st.words[3].c_str()) + 0.5, std::atof(st.words[4].c_str()) + 0.5);
                cairo_set_line_width(cr, 1);
                set(cr, c("rule"), 0.8);
                cairo_stroke(cr);
            }
            cairo_restore(cr);
        }
        return true;
    }

    void alphabet(cairo_t* cr, const AlphabetStrip& strip, const Statement& st) {
        // Each character of kAlphabetCharacters gets a cell of its width from alphabet_widths,
        // laid left to right from the strip's x. The character is centred and shrunk to fit its
        // cell; a space leaves its cell empty.
        const TextStyle& ts = style(st.option("style"));
        // The baseline defaults to 2 pixels above the strip's bottom.
        const double baseline = st.number("baseline").value_or(strip.height - 2);
        const std::vector<int32_t> widths = alphabet_widths(strip);
        double x = strip.x;
        for (std::size_t g = 0; g < widths.size(); ++g) {
            const double w = widths[g];
            cairo_save(cr);
            cairo_translate(cr, x, strip.y);
            cairo_rectangle(cr, 0, 0, w, strip.height);
            cairo_clip(cr);
            const char ch[2] = {kAlphabetCharacters[g], 0};
            if (ch[0] != ' ') text(cr, ts, w / 2, baseline, 'c', ch, w);
            cairo_restore(cr);
            x += w;
        }
    }

    bool paint_surface(int surface, kel_gui::KelSize size, Picture& out, std::string& error) {
        // The image is scale times the logical size, and the context is scaled, so all drawing
        // uses logical pixels. Every used sprite row on this surface must have a row statement
        // with its index. A background row draws its backdrop and then the statements addressed to
        // its number. Alphabet strips follow, then the missing-name check, and pixels are copied
        // out only on success.
        const int s = scale_;
        cairo_surface_t* target =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width * s, size.height * s);
        cairo_t* cr = cairo_create(target);
        cairo_scale(cr, s, s);
        bool ok = true;
        const auto rows = mellora_sprite_rows();
        for (std::size_t i = 0; ok && i < rows.size(); ++i) {
            const SpriteRow& row = rows[i];
            // Rows with no use are skipped; for the others, error messages quote use.
            if (row.surface != surface || row.use == nullptr) continue;
            const auto it = rows_.find(static_cast<int>(i));
            if (it == rows_.end()) {
                error = "the art draws nothing for row " + std::to_string(i) + " (" + row.use + ")";
                ok = false;
                break;
            }
            const Statement& st = *it->second;
            // words[1] exists, because load() required at least two words.
            if (st.words[1] == "background") {
                cairo_save(cr);
                cairo_translate(cr, row.x, row.y);
                background(cr, row, st);
                cairo_restore(cr);
                ok = paint_background_statements(cr, static_cast<int>(i), row, error);
            } else {
                ok = paint_row(cr, row, st, error);
            }
        }
        const auto strips = mellora_alphabet_strips();
        for (std::size_t i = 0; ok && i < strips.size(); ++i) {
            if (strips[i].surface != surface) continue;
            const Statement* found = nullptr;
            // A later alphabet statement for the same strip replaces an earlier one.
            for (const Statement* st : d_.all("alphabet"))
                if (!st->words.empty() && std::atoi(st->words[0].c_str()) == static_cast<int>(i)) found = st;
            if (found == nullptr) {
                error = "the art draws nothing for alphabet " + std::to_string(i);
                ok = false;
            } else {
                alphabet(cr, strips[i], *found);
            }
        }
        if (ok && !missing_.empty()) {
            error = "the art names " + missing_ + ", which it does not describe";
            ok = false;
        }
        // The context is destroyed and the surface flushed before its pixels are read, so all
        // drawing has reached the buffer.
        cairo_destroy(cr);
        cairo_surface_flush(target);
        if (ok) copy_out(target, out);
        cairo_surface_destroy(target);
        return ok;
    }

    static void copy_out(cairo_surface_t* target, Picture& out) {
        // Rows are copied one at a time because Cairo's stride can be wider than width * 4 bytes.
        // out.pixels ends up tightly packed, still in Cairo's premultiplied ARGB32 layout.
        out.width = cairo_image_surface_get_width(target);
        out.height = cairo_image_surface_get_height(target);
        const int stride = cairo_image_surface_get_stride(target);
        const unsigned char* data = cairo_image_surface_get_data(target);
        out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                        data + static_cast<std::ptrdiff_t>(y) * stride,
                        static_cast<std::size_t>(out.width) * 4);
    }

    // The program's cursor: a jack plug, its tip the hot spot, on a 32 x 32 square.
    bool paint_cursor(Artwork& out, std::string& error) {
        // Only the first cursor statement is used.
        const auto found = d_.all("cursor");
        if (found.empty()) {
            error = "the art has no cursor";
            return false;
        }
        const Statement& st = *found.front();
        // hot=X,Y gives the tip's place in logical pixels, 1,1 by default. A list that does not
        // have exactly two parts also falls back to 1,1.
        const std::vector<std::string> hot = split(st.option("hot", "1,1"), ',');
        const int s = scale_;
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32 * s, 32 * s);
        cairo_t* cr = cairo_create(target);
        cairo_scale(cr, s, s);
        const double hx = hot.size() == 2 ? std::atof(hot[0].c_str()) : 1;
        const double hy = hot.size() == 2 ? std::atof(hot[1].c_str()) : 1;
        // along the diagonal from the tip: tip, sleeve, grip, cable
        cairo_translate(cr, hx, hy);
        // After this rotation the plug's axis runs along +x toward the lower right, with the tip
        // at the origin, so the plug points up and to the left at the hot spot.
        cairo_rotate(cr, kPi / 4);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        const auto part = [&](double x0, double x1, double half, const Rgba& fill) {
            cairo_rectangle(cr, x0, -half, x1 - x0, 2 * half);
            set(cr, fill);
            cairo_fill_preserve(cr);
            cairo_set_source_rgba(cr, 0, 0, 0, 1);
            cairo_set_line_width(cr, 1.0);
            cairo_stroke(cr);
        };
        // the cable first, so the plug covers its end
        cairo_move_to(cr, 24, 0);
        // The cable is stroked twice along one path, 4 wide in black and then 2 wide in its
        // colour, leaving a 1-pixel black outline.
        cairo_curve_to(cr, 30, 0, 30, 8, 36, 8);
        cairo_set_line_width(cr, 4.0);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_stroke_preserve(cr);
        cairo_set_line_width(cr, 2.0);
        set(cr, c("cursor-cable"));
        cairo_stroke(cr);
        // The tip is a triangle from the hot spot, 3 long and as wide as the shaft at its base.
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 3, -1.6);
        cairo_line_to(cr, 3, 1.6);
        cairo_close_path(cr);
        set(cr, c("cursor-metal"));
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        // Each part is given by its span along the axis and its half-width: shaft 3 to 10, ring 10
        // to 11.5, metal 11.5 to 15, grip 15 to 25.
        part(3, 10, 1.6, c("cursor-metal"));
        part(10, 11.5, 2.2, c("cursor-ring"));
        part(11.5, 15, 2.2, c("cursor-metal"));
        part(15, 25, 3.8, c("cursor-grip"));
        cairo_destroy(cr);
        cairo_surface_flush(target);
        copy_out(target, out.cursor);
        cairo_surface_destroy(target);
        // The hot spot is reported in device pixels, so hot 1,1 at scale 2 gives 2,2.
        out.cursor_hot_x = static_cast<int32_t>(std::lround(hx * s));
        out.cursor_hot_y = static_cast<int32_t>(std::lround(hy * s));
        // The cursor is copied out before missing_ is checked, so out.cursor is filled even when
        // this error is returned.
        if (!missing_.empty()) {
            error = "the art names " + missing_ + ", which it does not describe";
            return false;
        }
        return true;
    }

    const Description& d_;
    int scale_;
    std::map<std::string, Rgba> colours_;
    std::map<std::string, TextStyle> styles_;
    std::map<int, const Statement*> rows_;
    std::string missing_;
};

} // namespace

bool paint_artwork(const Description& description, int scale, Artwork& out, std::string& error) {
    // Scale must be 1 or 2. paint() runs only if load() succeeds; on failure, error names the
    // cause and out may be partly filled.
    if (scale != 1 && scale != 2) {
        error = "the art is drawn at scale 1 or 2";
        return false;
    }
    Painter painter(description, scale);
    return painter.load(error) && painter.paint(out, error);
}

bool write_contact_sheet(const Description& description, int scale, const std::string& folder,
                         std::string& error) {
    Artwork art;
    if (!paint_artwork(description, scale, art, error)) return false;
    const int s = scale;
    // Wraps a Picture's buffer without copying it, so art must outlive these surfaces; they are
    // destroyed before returning. The stride of width * 4 matches copy_out's packing.
    const auto picture_surface = [](Picture& p) {
        return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(p.pixels.data()),
                                                   CAIRO_FORMAT_ARGB32, p.width, p.height, p.width * 4);
    };
    // sources is indexed directly by a row's surface number: controls first, then backgrounds.
    cairo_surface_t* sources[2] = {picture_surface(art.controls), picture_surface(art.backgrounds)};
    cairo_surface_t* cursor = picture_surface(art.cursor);

    // Items laid out in logical pixels, drawn at scale: each row's frames side by side,
    // wrapping at the sheet's width, each frame numbered below.
    const double sheet_width = 1240, gap = 6, label_height = 12, title_height = 16;
    // One rectangle copied from a painted surface onto the sheet, in logical pixels. A non-empty
    // label is printed under it.
    struct Cut {
        int surface;
        double sx, sy, w, h; // source, logical
        double dx, dy;       // on the sheet
        std::string label;
    };
    std::vector<Cut> cuts;
    std::vector<std::pair<std::string, std::pair<double, double>>> titles;
    double y = gap;
    // Places a titled run of cuts left to right. It wraps when a cut would pass sheet_width and
    // the line already holds one. Each cut takes at least 14 pixels plus the gap, so an 8-wide
    // frame moves x by 20. A line's height is its tallest cut, and label_height plus gap are added
    // under every line.
    const auto place_run = [&](const std::string& title, std::vector<Cut> items) {
        titles.push_back({title, {gap, y + title_height - 4}});
        y += title_height;
        double x = gap, line = 0;
        for (Cut& cut : items) {
            if (x + cut.w > sheet_width && x > gap) {
                x = gap;
                y += line + label_height + gap;
                line = 0;
            }
            cut.dx = x;
            cut.dy = y;
            x += std::max(cut.w, 14.0) + gap;
            line = std::max(line, cut.h);
            cuts.push_back(cut);
        }
        y += line + label_height + gap;
    };
    const auto rows = mellora_sprite_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SpriteRow& r = rows[i];
        // Unused rows are left off the sheet; each frame of a used row is labelled with its frame
        // number.
        if (r.use == nullptr) continue;
        std::vector<Cut> items;
        for (int f = 0; f < r.frame_count; ++f)
            items.push_back({r.surface, double(r.x + (f % r.frames_per_row) * r.frame_width),
                             double(r.y + (f / r.frames_per_row) * r.frame_height), double(r.frame_width),
                             double(r.frame_height), 0, 0, std::to_string(f)});
        place_run("row " + std::to_string(i) + ": " + r.use, items);
    }
    const auto strips = mellora_alphabet_strips();
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const AlphabetStrip& a = strips[i];
        std::vector<Cut> items;
        double x = a.x;
        const std::vector<int32_t> widths = alphabet_widths(a);
        for (std::size_t g = 0; g < widths.size(); ++g) {
            items.push_back({a.surface, x, double(a.y), double(widths[g]), double(a.height), 0, 0,
                             std::string(1, kAlphabetCharacters[g])});
            x += widths[g];
        }
        place_run("alphabet " + std::to_string(i) + ": " + a.use, items);
        // and a line of text set with it, as a control shows it
        const std::string sample = "Hall 120.5 C#-1 Sync 1/4t";
        titles.push_back(
            {"alphabet " + std::to_string(i) + " setting \"" + sample + "\"", {gap, y + title_height - 4}});
        y += title_height;
        double px = gap;
        for (const char ch : sample) {
            // Characters not in the alphabet are skipped. A glyph's source x is the sum of the
            // widths before it.
            const std::size_t g = kAlphabetCharacters.find(ch);
            if (g == std::string::npos) continue;
            double gx = a.x;
            for (std::size_t k = 0; k < g; ++k)
                gx += widths[k];
            cuts.push_back({a.surface, gx, double(a.y), double(widths[g]), double(a.height), px, y, ""});
            // A '.' advances a fixed 10 pixels rather than its own width, and every glyph is
            // followed by 2 pixels of space.
            px += (ch == '.' ? 10 : widths[g]) + 2;
        }
        y += a.height + gap;
    }
    // The two pages as the editor will show them: the top strip, the page under it at
    // (0, 73), and the controls at their places (`place` and `placetext` lines).
    for (const std::string page : {"A", "B"}) {
        titles.push_back({"Panel " + page + " with its controls in place", {gap, y + title_height - 4}});
        y += title_height;
        // Row 0 is used as the top strip, and rows 1 and 2 as the panels for pages A and B.
        const SpriteRow& strip = rows[0];
        const SpriteRow& panel = rows[page == "A" ? 1 : 2];
        cuts.push_back({strip.surface, double(strip.x), double(strip.y), double(strip.frame_width),
                        double(strip.frame_height), gap, y, ""});
        cuts.push_back({panel.surface, double(panel.x), double(panel.y), double(panel.frame_width),
                        double(panel.frame_height), gap, y + strip.frame_height, ""});
        for (const Statement& st : description.statements) {
            // Only statements with at least four words whose first word is this page or top can
            // place anything. top ones sit on the strip; the rest are moved down by the strip's
            // height.
            if (st.words.size() < 4 || (st.words[0] != page && st.words[0] != "top")) continue;
            const double dy = st.words[0] == "top" ? 0 : strip.frame_height;
            // place PAGE ROW FRAME X Y: an unknown row is skipped and the frame is clamped into
            // range, so frame 9 of a 4-frame row shows frame 3.
            if (st.verb == "place" && st.words.size() == 5) {
                const int n = std::atoi(st.words[1].c_str()), f = std::atoi(st.words[2].c_str());
                if (n < 0 || static_cast<std::size_t>(n) >= rows.size()) continue;
                const SpriteRow& r = rows[static_cast<std::size_t>(n)];
                const int frame = std::clamp(f, 0, r.frame_count - 1);
                cuts.push_back({r.surface, double(r.x + (frame % r.frames_per_row) * r.frame_width),
                                double(r.y + (frame / r.frames_per_row) * r.frame_height),
                                double(r.frame_width), double(r.frame_height),
                                gap + std::atof(st.words[3].c_str()), y + dy + std::atof(st.words[4].c_str()),
                                ""});
            } else if (st.verb == "placetext" && st.texts.size() == 1) {
                // placetext PAGE STRIP X Y "text" sets the text with glyphs from an alphabet
                // strip, spaced the same way as the sample line above.
                const std::size_t n = static_cast<std::size_t>(std::atoi(st.words[1].c_str()));
                if (n >= strips.size()) continue;
                const AlphabetStrip& a = strips[n];
                const std::vector<int32_t> widths = alphabet_widths(a);
                double px = gap + std::atof(st.words[2].c_str());
                for (const char ch : st.texts[0]) {
                    const std::size_t g = kAlphabetCharacters.find(ch);
                    if (g == std::string::npos) continue;
                    double gx = a.x;
                    for (std::size_t k = 0; k < g; ++k)
                        gx += widths[k];
                    cuts.push_back({a.surface, gx, double(a.y), double(widths[g]), double(a.height), px,
                                    y + dy + std::atof(st.words[3].c_str()), ""});
                    px += (ch == '.' ? 10 : widths[g]) + 2;
                }
            }
        }
        y += strip.frame_height + panel.frame_height + gap;
    }
    titles.push_back({"cursor (hot spot marked)", {gap, y + title_height - 4}});
    y += title_height;
    const double cursor_y = y;
    // The cursor gets a 32-pixel-high slot below its title.
    y += 32 + gap;

    // This context is never scaled, so every coordinate below is multiplied by s by hand.
    cairo_surface_t* sheet = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(sheet_width * s), static_cast<int>(y * s));
    cairo_t* cr = cairo_create(sheet);
    cairo_set_source_rgb(cr, 0.36, 0.36, 0.38);
    cairo_paint(cr);
    for (const Cut& cut : cuts) {
        cairo_save(cr);
        cairo_rectangle(cr, cut.dx * s, cut.dy * s, cut.w * s, cut.h * s);
        cairo_clip(cr);
        // The source is offset so the cut's source corner lands on its sheet position, and the
        // clip limits the copy to the cut.
        cairo_set_source_surface(cr, sources[cut.surface], (cut.dx - cut.sx) * s, (cut.dy - cut.sy) * s);
        cairo_paint(cr);
        cairo_restore(cr);
        if (!cut.label.empty()) {
            kel_gui::kel_cairo_use_font(cr, kel_gui::KelFont::Sans, 9.0 * s);
            cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
            // Labels sit 10 pixels below the cut's bottom. Titles are drawn only after every cut.
            cairo_move_to(cr, cut.dx * s, (cut.dy + cut.h + 10) * s);
            cairo_show_text(cr, cut.label.c_str());
        }
    }
    for (const auto& [title, at] : titles) {
        kel_gui::kel_cairo_use_font(cr, kel_gui::KelFont::SansBold, 11.0 * s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, at.first * s, at.second * s);
        cairo_show_text(cr, title.c_str());
    }
    cairo_set_source_surface(cr, cursor, gap * s, cursor_y * s);
    cairo_paint(cr);
    // The hot spot is marked with a one-device-pixel red square. cursor_hot_x and cursor_hot_y are
    // already in device pixels, so they are added without scaling.
    cairo_rectangle(cr, gap * s + art.cursor_hot_x - 0.5, cursor_y * s + art.cursor_hot_y - 0.5, 1, 1);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_fill(cr);
    cairo_destroy(cr);
    // The file is named after the scale, such as contact-sheet-2x.png inside folder.
    const std::string path = folder + "/contact-sheet-" + std::to_string(s) + "x.png";
    const cairo_status_t status = cairo_surface_write_to_png(sheet, path.c_str());
    cairo_surface_destroy(sheet);
    for (cairo_surface_t* source : sources)
        cairo_surface_destroy(source);
    cairo_surface_destroy(cursor);
    // Every surface has been released before the write status is checked, so both the success and
    // the failure paths end with nothing held.
    if (status != CAIRO_STATUS_SUCCESS) {
        error = path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

} // namespace mellora::art
