/*
 * Tests the decoded artwork: the controls and backgrounds surfaces and the cursor image that
 * mellora_art gives at scales 1 and 2, checked against the sprite rows and alphabet strips of
 * mellora_sprites. `decoded` decodes each scale once and keeps it in a static, so all tests in the
 * process share the same surfaces. Pixels are read as premultiplied ARGB with alpha in the top
 * byte; `straight`, `luminance`, `contrast` and `over` turn them into colours and contrast ratios.
 * The tests cover sizes and placement of ink, the refusal of damaged bytes, knob pointer angles,
 * lettering contrast and glyph shapes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "instrument/ui/mellora_art.h"
#include "instrument/ui/mellora_sprites.h"

using namespace kel_gui;

namespace {

// The only scales decoded; `decoded` indexes its cache by scale - 1, so it holds these two and no
// others.
constexpr int kScales[] = {1, 2};

// A colour with its channels divided back out of the alpha, each in 0..1.
struct Straight {
    double r, g, b, a;
};

// Divides premultiplied channels by alpha: 0x80404040 gives a = 128/255 ≈ 0.502 and each channel
// 0.251 / 0.502 ≈ 0.5. Zero alpha returns all zeros instead of dividing by zero.
Straight straight(uint32_t p) {
    const double a = (p >> 24) / 255.0;
    if (a == 0) return {0, 0, 0, 0};
    return {((p >> 16) & 0xFF) / 255.0 / a, ((p >> 8) & 0xFF) / 255.0 / a, (p & 0xFF) / 255.0 / a, a};
}

// Relative luminance as the contrast rule defines it (sRGB).
double luminance(const Straight& c) {
    // Each channel is linearised before weighting: values up to 0.03928 scale linearly by 1/12.92,
    // larger ones follow the 2.4 power curve.
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

// The lighter luminance goes on top whatever the order of the arguments; white (1) against black
// (0) gives 1.05 / 0.05 = 21.
double contrast(double l1, double l2) {
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

// A colour composited over an opaque one.
Straight over(const Straight& top, const Straight& under) {
    // Only the top colour's alpha is used; the result is opaque, so `under` must already be an
    // opaque colour.
    return {top.r * top.a + under.r * (1 - top.a), top.g * top.a + under.g * (1 - top.a),
            top.b * top.a + under.b * (1 - top.a), 1};
}

// One scale's decoded pair of surfaces.
struct Decoded {
    KelSurface controls, backgrounds;
};

// Decodes a scale on first use and returns the cached pair afterwards. A failed decode leaves
// controls uncreated, so the next call tries again. EXPECT rather than ASSERT, because a function
// returning a reference cannot use ASSERT.
Decoded& decoded(int scale) {
    static Decoded at[2];
    Decoded& d = at[scale - 1];
    if (!d.controls.created()) {
        EXPECT_TRUE(mellora_art_surfaces(scale, d.controls, d.backgrounds));
    }
    return d;
}

// Any value other than kControls selects the backgrounds.
const KelSurface& surface_of(Decoded& d, int surface) {
    return surface == kControls ? d.controls : d.backgrounds;
}

// Frames of the label LED that name no effect type are blank by design.
bool blank_by_design(std::size_t row, int frame) {
    // Row 46 must have ink only in frames 0, 5, 8, 9 and 12; every other frame of it must be
    // empty.
    return row == 46 && frame != 0 && frame != 5 && frame != 8 && frame != 9 && frame != 12;
}

} // namespace

TEST(MelloraArt, EachScaleDecodesToItsSizeWithEveryRowDrawnInsideItsOwnArea) {
    for (const int s : kScales) {
        SCOPED_TRACE(s);
        Decoded& d = decoded(s);
        ASSERT_TRUE(d.controls.created());
        EXPECT_EQ(d.controls.size().width, kMelloraControlsSize.width * s);
        EXPECT_EQ(d.controls.size().height, kMelloraControlsSize.height * s);
        EXPECT_EQ(d.backgrounds.size().width, kMelloraBackgroundsSize.width * s);
        EXPECT_EQ(d.backgrounds.size().height, kMelloraBackgroundsSize.height * s);
        // The controls surface must carry transparency, since controls are drawn over the panel.
        EXPECT_TRUE(d.controls.see_through());

        // Which pixels some row or alphabet owns; ink anywhere else is a row drawn out of place.
        std::vector<uint8_t> owned[2];
        // One byte per pixel, indexed y * width + x, set to 1 where some row or alphabet claims
        // the pixel.
        owned[kControls].assign(static_cast<std::size_t>(d.controls.size().width) * d.controls.size().height,
                                0);
        owned[kBackgrounds].assign(
            static_cast<std::size_t>(d.backgrounds.size().width) * d.backgrounds.size().height, 0);
        // Marks a logical area scaled by s as owned; 64-bit loop variables keep the index product
        // from overflowing.
        const auto own = [&](int surface, const SpriteArea& a) {
            const int32_t width = surface_of(d, surface).size().width;
            for (int64_t y = a.top * s; y < a.bottom * s; ++y)
                for (int64_t x = a.left * s; x < a.right * s; ++x)
                    owned[surface][static_cast<std::size_t>(y * width + x)] = 1;
        };
        const auto rows = mellora_sprite_rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const SpriteRow& r = rows[i];
            // Rows with no use claim no pixels, so any ink they hold counts as stray below.
            if (r.use == nullptr) continue;
            for (const SpriteArea& a : sprite_row_areas(r))
                own(r.surface, a);
            const KelSurface& from = surface_of(d, r.surface);
            for (int f = 0; f < r.frame_count; ++f) {
                const int32_t fx = (r.x + (f % r.frames_per_row) * r.frame_width) * s;
                const int32_t fy = (r.y + (f / r.frames_per_row) * r.frame_height) * s;
                int inked = 0;
                for (int32_t y = fy; y < fy + r.frame_height * s; ++y)
                    for (int32_t x = fx; x < fx + r.frame_width * s; ++x)
                        inked += (from.pixel(x, y) >> 24) != 0;
                if (blank_by_design(i, f))
                    EXPECT_EQ(inked, 0) << "row " << i << " frame " << f;
                else
                    EXPECT_GT(inked, 0) << "row " << i << " frame " << f << " (" << r.use << ") is empty";
            }
        }
        // Alphabet strips claim their pixels too, after the rows, so lettering is not counted as
        // stray.
        for (const AlphabetStrip& a : mellora_alphabet_strips())
            own(a.surface, alphabet_area(a));
        // Ink found in any pixel that no row or alphabet claimed means something was drawn outside
        // its area.
        for (const int surface : {int{kControls}, int{kBackgrounds}}) {
            const KelSurface& from = surface_of(d, surface);
            int stray = 0;
            for (int32_t y = 0; y < from.size().height; ++y)
                for (int32_t x = 0; x < from.size().width; ++x)
                    if (!owned[surface][static_cast<std::size_t>(y) * from.size().width + x])
                        stray += (from.pixel(x, y) >> 24) != 0;
            EXPECT_EQ(stray, 0) << "surface " << surface;
        }
        // The panel backgrounds are opaque: nothing of the window shows through them.
        for (std::size_t row = 0; row < 3; ++row) {
            // Rows 0 to 2 are read from the backgrounds surface directly, and every pixel of each
            // must have alpha 0xFF.
            const SpriteRow& r = rows[row];
            int see_through = 0;
            for (int32_t y = r.y * s; y < (r.y + r.frame_height) * s; ++y)
                for (int32_t x = r.x * s; x < (r.x + r.frame_width) * s; ++x)
                    see_through += (d.backgrounds.pixel(x, y) >> 24) != 0xFF;
            EXPECT_EQ(see_through, 0) << "row " << row;
        }

        MelloraCursorImage cursor;
        // The cursor is 32 by 32 logical pixels scaled by s, and its hot spot must lie inside it.
        ASSERT_TRUE(mellora_art_cursor(s, cursor));
        EXPECT_EQ(cursor.width, 32 * s);
        EXPECT_EQ(cursor.height, 32 * s);
        ASSERT_EQ(cursor.pixels.size(), static_cast<std::size_t>(32 * s * 32 * s));
        ASSERT_GE(cursor.hot_x, 0);
        ASSERT_LT(cursor.hot_x, cursor.width);
        ASSERT_GE(cursor.hot_y, 0);
        ASSERT_LT(cursor.hot_y, cursor.height);
        // the plug's tip is at the hot spot: ink within a pixel of it
        int ink = 0;
        // Looks within s pixels of the hot spot, which is one logical pixel either way. Alpha
        // above 0x40 counts as ink, and the bounds check covers hot spots at an edge.
        for (int dy = -s; dy <= s; ++dy)
            for (int dx = -s; dx <= s; ++dx) {
                const int x = cursor.hot_x + dx, y = cursor.hot_y + dy;
                if (x >= 0 && y >= 0 && x < cursor.width && y < cursor.height)
                    ink += (cursor.pixels[static_cast<std::size_t>(y * cursor.width + x)] >> 24) > 0x40;
            }
        EXPECT_GT(ink, 0);
    }
    KelSurface controls, backgrounds;
    // Scales outside 1 and 2, including 0, are refused.
    EXPECT_FALSE(mellora_art_surfaces(3, controls, backgrounds));
    EXPECT_FALSE(mellora_art_surfaces(0, controls, backgrounds));
    MelloraCursorImage cursor;
    EXPECT_FALSE(mellora_art_cursor(3, cursor));
}

TEST(MelloraArt, DamagedBytesGiveFalseAndLeaveBothSurfacesFree) {
    // The embedded scale-1 bytes are the base from which every damaged case is made.
    const std::span<const uint8_t> good = mellora_art_embedded_surfaces(1);
    ASSERT_GT(good.size(), 100u);
    const std::vector<uint8_t> whole(good.begin(), good.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int scale;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", {}, 1});
    cases.push_back(
        {"cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), 1});
    cases.push_back({"last byte missing", std::vector<uint8_t>(whole.begin(), whole.end() - 1), 1});
    std::vector<uint8_t> flipped = whole;
    flipped[flipped.size() / 2] ^= 0x5A;
    cases.push_back({"a byte changed", flipped, 1});
    std::vector<uint8_t> longer = whole;
    longer.push_back(0);
    cases.push_back({"a byte added", longer, 1});
    // Correct bytes asked for the wrong scale must also fail, so the bytes are tied to their
    // scale.
    cases.push_back({"the other scale's picture", whole, 2});
    cases.push_back({"scale 3", whole, 3});
    cases.push_back({"garbage", std::vector<uint8_t>(4096, 0xA5), 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelSurface controls, backgrounds;
        ASSERT_TRUE(controls.create(4, 4)); // filled before: a failure must free it
        // A failing decode must leave both surfaces uncreated, including the one filled before the
        // call.
        EXPECT_FALSE(mellora_art_decode_surfaces(c.bytes, c.scale, controls, backgrounds));
        EXPECT_FALSE(controls.created());
        EXPECT_FALSE(backgrounds.created());
        MelloraCursorImage cursor;
        // A sentinel width that a failed cursor decode must leave as it was.
        cursor.width = 7;
        EXPECT_FALSE(mellora_art_decode_cursor(c.bytes, c.scale, cursor));
        EXPECT_EQ(cursor.width, 7); // untouched
    }
    KelSurface controls, backgrounds;
    // The unchanged copy decodes at scale 1, so each case above fails because of its damage and
    // not because the bytes were copied.
    EXPECT_TRUE(mellora_art_decode_surfaces(whole, 1, controls, backgrounds));
}

// The knobs' pointers, measured from the pixels: frame i of N points at
// d + i / (N - 1) * (2 pi - 2 d) from straight down, turning clockwise through left.
TEST(MelloraArt, KnobPointersTurnFromTheMinimumToTheMaximumFrameByFrame) {
    for (const int s : kScales) {
        Decoded& d = decoded(s);
        // Rows 3, 4 and 5 are the three knob sizes.
        for (const std::size_t row : {std::size_t{3}, std::size_t{4}, std::size_t{5}}) {
            const SpriteRow& r = mellora_sprite_rows()[row];
            SCOPED_TRACE("row " + std::to_string(row) + " at scale " + std::to_string(s));
            // The frame centre in surface pixels; reach is half the frame's shorter side.
            const double cx = r.frame_width * s / 2.0, cy = r.frame_height * s / 2.0;
            const double reach = std::min(r.frame_width, r.frame_height) * s / 2.0;
            for (int f = 0; f < r.frame_count; ++f) {
                const int32_t fx = (r.x + (f % r.frames_per_row) * r.frame_width) * s;
                const int32_t fy = (r.y + (f / r.frames_per_row) * r.frame_height) * s;
                // the pointer is the light line on the dark cap: weigh light pixels by how light
                double sx = 0, sy = 0;
                for (int32_t y = 0; y < r.frame_height * s; ++y)
                    for (int32_t x = 0; x < r.frame_width * s; ++x) {
                        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                        const double dist = std::hypot(dx, dy);
                        // Only a ring between 0.2 and 0.75 of the reach is weighed, leaving out
                        // the cap's centre and its rim.
                        if (dist < reach * 0.2 || dist > reach * 0.75) continue;
                        const Straight p = straight(d.controls.pixel(fx + x, fy + y));
                        // Lightness times alpha, so faint edge pixels weigh less; anything under
                        // 0.4 is taken as cap rather than pointer.
                        const double light = luminance(p) * p.a;
                        if (light < 0.4) continue;
                        // The light-weighted sum of offsets from the centre points the same way as
                        // the pointer.
                        sx += dx * light;
                        sy += dy * light;
                    }
                ASSERT_GT(std::hypot(sx, sy), 0.0) << "frame " << f << " shows no pointer";
                // angle from straight down (0, 1), clockwise through left (-1, 0)
                double measured = std::atan2(-sx, sy);
                if (measured < 0) measured += 2 * std::numbers::pi;
                // With a dead angle of 2π/7 (≈ 51.4°) and 32 frames, as the sprite table test
                // expects for row 3, frame 0 points at 51.4°, the last at 308.6°, and each step is
                // 257.1° / 31 ≈ 8.3°.
                const double expected =
                    r.dead_angle + f * (2 * std::numbers::pi - 2 * r.dead_angle) / (r.frame_count - 1);
                // Compared in degrees, within 4°.
                EXPECT_NEAR(measured * 180 / std::numbers::pi, expected * 180 / std::numbers::pi, 4.0)
                    << "frame " << f;
            }
        }
    }
}

// Lettering stands out from what it is drawn on by at least 4.5 : 1.
TEST(MelloraArt, LetteringContrastsWithThePanelAtLeastFourAndAHalfToOne) {
    for (const int s : kScales) {
        SCOPED_TRACE(s);
        Decoded& d = decoded(s);
        const auto rows = mellora_sprite_rows();
        double panel_luminance[3] = {};
        for (std::size_t row = 0; row < 3; ++row) {
            const SpriteRow& r = rows[row];
            // Counts each exact pixel value; the most frequent one is taken as the panel's ground
            // colour.
            std::map<uint32_t, int> count;
            double lightest = 0;
            for (int32_t y = r.y * s; y < (r.y + r.frame_height) * s; ++y)
                for (int32_t x = r.x * s; x < (r.x + r.frame_width) * s; ++x) {
                    const uint32_t p = d.backgrounds.pixel(x, y);
                    ++count[p];
                    // The lightest pixel anywhere on the panel stands for its lettering.
                    lightest = std::max(lightest, luminance(straight(p)));
                }
            const uint32_t ground = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                                        return a.second < b.second;
                                    })->first;
            panel_luminance[row] = luminance(straight(ground));
            EXPECT_GE(contrast(lightest, panel_luminance[row]), 4.5) << "row " << row;
        }
        // Each alphabet's most covered ink, over the panel (alphabet 0) and over the
        // sunken display under the tempo (alphabet 1).
        const SpriteRow& panel_a = rows[1];
        // A fixed spot in row 1 stands for the sunken display, and it must be opaque because
        // `over` needs an opaque colour underneath.
        const Straight display = straight(d.backgrounds.pixel((panel_a.x + 300) * s, (panel_a.y + 203) * s));
        ASSERT_EQ(display.a, 1.0);
        // A fixed spot on the bare panel in row 1 serves as the ground for alphabets other than 1.
        const Straight panel = straight(d.backgrounds.pixel((panel_a.x + 20) * s, (panel_a.y + 330) * s));
        const auto strips = mellora_alphabet_strips();
        for (std::size_t n = 0; n < strips.size(); ++n) {
            const SpriteArea a = alphabet_area(strips[n]);
            // The most opaque pixel of the strip is taken as its ink; with the strict comparison,
            // the first pixel of the highest alpha is kept.
            Straight ink{0, 0, 0, 0};
            for (int64_t y = a.top * s; y < a.bottom * s; ++y)
                for (int64_t x = a.left * s; x < a.right * s; ++x) {
                    const Straight p =
                        straight(d.controls.pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)));
                    if (p.a > ink.a) ink = p;
                }
            const Straight under = n == 1 ? display : panel;
            // The ink is composited over its ground first, so partly transparent ink is judged as
            // it would look.
            EXPECT_GE(contrast(luminance(over(ink, under)), luminance(under)), 4.5) << "alphabet " << n;
        }
    }
}

// A line of alphabet 1 (the panel's numbers and names): every glyph but the blank has ink,
// inside its own cell, and look-alike characters are told apart.
TEST(MelloraArt, AlphabetGlyphsAreInkedInsideTheirCellsAndDistinct) {
    for (const int s : kScales) {
        Decoded& d = decoded(s);
        for (std::size_t n = 0; n < mellora_alphabet_strips().size(); ++n) {
            SCOPED_TRACE("alphabet " + std::to_string(n) + " at scale " + std::to_string(s));
            const AlphabetStrip& a = mellora_alphabet_strips()[n];
            // Per-glyph logical widths; glyphs lie side by side from the strip's x, and `left`
            // advances by each width.
            const std::vector<int32_t> widths = alphabet_widths(a);
            std::map<char, std::vector<uint8_t>> shapes;
            int32_t left = a.x;
            for (std::size_t g = 0; g < widths.size(); ++g) {
                std::vector<uint8_t> alpha;
                int ink = 0;
                for (int32_t y = a.y * s; y < (a.y + a.height) * s; ++y)
                    for (int32_t x = left * s; x < (left + widths[g]) * s; ++x) {
                        alpha.push_back(static_cast<uint8_t>(d.controls.pixel(x, y) >> 24));
                        // Alpha above 0x30 counts as ink, so faint antialiasing alone does not
                        // make a glyph count as drawn.
                        ink += alpha.back() > 0x30;
                    }
                // The glyph's index into kAlphabetCharacters gives its character.
                const char c = kAlphabetCharacters[g];
                if (c == ' ')
                    EXPECT_EQ(ink, 0);
                else
                    EXPECT_GT(ink, 0) << "'" << c << "'";
                // The glyph's alpha bytes, kept so that look-alike characters can be compared
                // below.
                shapes[c] = alpha;
                left += widths[g];
            }
            for (const auto& [one, other] : {std::pair{'0', 'O'},
                                             {'1', 'l'},
                                             {'1', 'I'},
                                             {'5', 'S'},
                                             {'-', '_'},
                                             {'.', ','},
                                             {'8', 'B'}})
                if (shapes[one].size() == shapes[other].size()) {
                    EXPECT_NE(shapes[one], shapes[other]) << one << " and " << other;
                }
        }
    }
}
