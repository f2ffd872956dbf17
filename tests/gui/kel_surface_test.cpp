/*
 * Exercises KelSurface, a buffer of 32-bit pixels: creating it, clipped and tiled blits,
 * compositing, one drawing context at a time, pens, text and drawing through a KelCanvas. Most
 * tests paint a source with `marked` pixels so that any target pixel shows which source pixel it
 * was copied from. They then check every pixel, or the bounding box from `ink`, against positions
 * worked out here independently of the surface's own arithmetic.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "engine/report.h"
#include "gui/kel_surface.h"

using namespace kel_gui;

namespace {

// Each source pixel names where it came from: opaque, x in green, y in blue.
uint32_t marked(int32_t x, int32_t y) {
    // The coordinates are masked to 8 bits, which is enough for the surfaces of at most 20 pixels
    // used here; for example, marked(3, 5) is 0xFF000305.
    return 0xFF000000u | (static_cast<uint32_t>(x & 0xFF) << 8) | static_cast<uint32_t>(y & 0xFF);
}

void fill_marked(KelSurface& s) {
    // The surface must already be created, since its size sets the buffer's length. The rows are
    // packed with no padding, so the stride passed below is width * 4 bytes.
    std::vector<uint32_t> p(static_cast<std::size_t>(s.size().width * s.size().height));
    for (int32_t y = 0; y < s.size().height; ++y)
        for (int32_t x = 0; x < s.size().width; ++x)
            p[static_cast<std::size_t>(y * s.size().width + x)] = marked(x, y);
    const KelSize size = s.size();
    // An ASSERT failure here returns only from this helper, and the calling test then goes on to
    // its own checks.
    ASSERT_TRUE(s.create_from({p.data(), size.width, size.height, size.width * 4}));
}

void fill(KelSurface& s, uint32_t colour) {
    auto c = s.context();
    ASSERT_NE(c, nullptr);
    // This needs no other context to be open on the surface, because the surface hands out only
    // one at a time.
    c->fill_rect(s.bounds(), colour);
}

// The rows (y) and columns (x) holding any ink.
KelRect ink(const KelSurface& s) {
    // The box starts inverted so that the first inked pixel sets all four edges. Right and bottom
    // are exclusive, hence the +1. With no ink the box stays inverted and a zero rectangle is
    // returned.
    KelRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < s.size().height; ++y)
        for (int32_t x = 0; x < s.size().width; ++x)
            if (s.pixel(x, y) != 0) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r.empty() ? KelRect{} : r;
}

} // namespace

// Each bad size must fail, raise the error count by exactly one and leave no pixels and no
// context. Blits in either direction involving the empty surface must then leave the other surface
// untouched.
TEST(KelSurface, SizesOfZeroNegativeOrHugeAreRefusedWithAReportAndLeaveAnEmptySurface) {
    const KelSize bad[] = {
        {0, 10},       {10, 0}, {-5, 10}, {10, -1}, {KelSurface::kMaxSide + 1, 1}, {INT32_MAX, INT32_MAX},
        {INT32_MIN, 4}};
    for (const KelSize size : bad) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        KelSurface s;
        const int errors = kel_error_count();
        EXPECT_FALSE(s.create(size.width, size.height));
        EXPECT_EQ(kel_error_count(), errors + 1);
        EXPECT_FALSE(s.created());
        EXPECT_EQ(s.size().width, 0);
        EXPECT_EQ(s.context(), nullptr);
        KelSurface other;
        ASSERT_TRUE(other.create(4, 4));
        s.blit(other, {0, 0}, {0, 0}, {4, 4}); // both ways round: nothing to touch
        other.blit(s, {0, 0}, {0, 0}, {4, 4});
        EXPECT_EQ(other.pixel(0, 0), 0u);
    }
    KelSurface fresh;
    ASSERT_TRUE(fresh.create(3, 2));
    EXPECT_EQ(fresh.pixel(2, 1), 0u); // a new buffer is transparent
}

TEST(KelSurface, BlitsAreClippedToBothSurfaces) {
    struct Case {
        const char* what;
        KelPoint dst, src;
        KelSize size;
    };
    // The destination is 10 x 9 and the source 8 x 8. The cases push the block off each edge and
    // use sizes at the int32 limits.
    const Case cases[] = {
        {"inside both", {2, 3}, {1, 1}, {4, 3}},
        {"negative destination", {-2, -3}, {1, 1}, {5, 5}},
        {"negative source", {4, 4}, {-3, -2}, {5, 5}},
        {"past the destination's end", {8, 7}, {0, 0}, {6, 6}},
        {"past the source's end", {0, 0}, {5, 6}, {6, 6}},
        {"zero size", {1, 1}, {0, 0}, {0, 5}},
        {"negative size", {1, 1}, {0, 0}, {-4, 5}},
        {"huge size", {1, 1}, {2, 2}, {INT32_MAX, INT32_MAX}},
        {"far off both", {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}},
        {"huge negative source", {0, 0}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KelSurface source, target;
        ASSERT_TRUE(source.create(8, 8));
        fill_marked(source);
        ASSERT_TRUE(target.create(10, 9));
        target.blit(source, c.dst, c.src, c.size);
        // Every target pixel: painted exactly when it lies in the block and its source
        // pixel lies in the source.
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                // The sums are done in 64 bits because offsets such as INT32_MAX - INT32_MIN would
                // overflow int32. For example, in "negative destination", target (0, 0) gives ox =
                // 2 and oy = 3, so the source is (3, 4), inside both the block and the source, and
                // the expected pixel is marked(3, 4).
                const int64_t ox = int64_t{x} - c.dst.x, oy = int64_t{y} - c.dst.y;
                const int64_t sx = c.src.x + ox, sy = c.src.y + oy;
                const bool in = ox >= 0 && oy >= 0 && ox < c.size.width && oy < c.size.height && sx >= 0 &&
                                sy >= 0 && sx < 8 && sy < 8;
                const uint32_t want = in ? marked(static_cast<int32_t>(sx), static_cast<int32_t>(sy)) : 0u;
                ASSERT_EQ(target.pixel(x, y), want) << "at " << x << "," << y;
            }
    }
}

// The source is first copied opaquely and then composited source-over with premultiplied alpha.
// Over blue 0xFF0000FF, 0x80400000 keeps 127/255 of the blue, giving blue 0x7F, red 0x40 and alpha
// 0x80 + 0x7F = 0xFF.
TEST(KelSurface, ASeeThroughSourceCompositesOverAndAnOpaqueOneCopies) {
    // Premultiplied: half-covered dark red, and a pixel with nothing in it.
    const uint32_t half_red = 0x80400000u, empty = 0x00000000u, blue = 0xFF0000FFu;
    const uint32_t pixels[] = {half_red, empty};
    KelSurface source;
    ASSERT_TRUE(source.create_from({pixels, 2, 1, 8}));

    KelSurface target;
    ASSERT_TRUE(target.create(2, 1));
    fill(target, blue);
    target.blit(source, {0, 0}, {0, 0}, {2, 1});
    EXPECT_EQ(target.pixel(0, 0), half_red); // copied as it is, alpha included
    EXPECT_EQ(target.pixel(1, 0), empty);

    fill(target, blue);
    source.set_see_through(true);
    target.blit(source, {0, 0}, {0, 0}, {2, 1});
    EXPECT_EQ(target.pixel(0, 0), 0xFF40007Fu); // red over half of the blue
    EXPECT_EQ(target.pixel(1, 0), blue);        // nothing over blue is blue
}

TEST(KelSurface, ABlockMovedWithinOneSurfaceReadsItsSourceBeforeWritingOverIt) {
    KelSurface s;
    ASSERT_TRUE(s.create(6, 3));
    fill_marked(s);
    // The block moves one pixel right and down within the same buffer. If rows or columns were
    // copied front to back, later reads would see pixels already overwritten, and the checks below
    // would find repeated marks.
    s.blit(s, {1, 1}, {0, 0}, {5, 2});
    for (int32_t y = 1; y < 3; ++y)
        for (int32_t x = 1; x < 6; ++x)
            EXPECT_EQ(s.pixel(x, y), marked(x - 1, y - 1)) << x << "," << y;
    // Column 0 lies outside the destination block, so it keeps its original mark.
    EXPECT_EQ(s.pixel(0, 1), marked(0, 1));
}

TEST(KelSurface, TiledBlitsRepeatTheBlockAlongTheRunAndCutTheLastShort) {
    KelSurface source;
    ASSERT_TRUE(source.create(8, 8));
    fill_marked(source);
    KelSurface across, down;
    ASSERT_TRUE(across.create(20, 4));
    ASSERT_TRUE(down.create(4, 20));
    // A run of 10 columns with a block 3 wide holds three whole tiles and one tile of a single
    // column. So x = 10 gives (10 - 1) % 3 = 0 and shows source column 2 again.
    across.tile_horizontal(source, {1, 1}, {2, 3}, {3, 2}, 10);
    down.tile_vertical(source, {1, 1}, {2, 3}, {2, 3}, 10);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            const bool in = x >= 1 && x < 11 && y >= 1 && y < 3;
            EXPECT_EQ(across.pixel(x, y), in ? marked(2 + (x - 1) % 3, 3 + y - 1) : 0u) << x << "," << y;
            const bool in_down = y >= 1 && y < 3 && x >= 1 && x < 11; // transposed
            EXPECT_EQ(down.pixel(y, x), in_down ? marked(2 + y - 1, 3 + (x - 1) % 3) : 0u) << y << "," << x;
        }
    // Runs far past the target or of no length end without drawing outside.
    across.tile_horizontal(source, {15, 0}, {0, 0}, {1, 1}, INT32_MAX);
    across.tile_horizontal(source, {0, 3}, {0, 0}, {0, 1}, 5);
    EXPECT_EQ(across.pixel(19, 0), marked(0, 0));
    EXPECT_EQ(across.pixel(0, 3), 0u);
}

TEST(KelSurface, OneContextAtATimeAndAFreedSurfaceLeavesItsContextDrawingNothing) {
    KelSurface s;
    ASSERT_TRUE(s.create(10, 10));
    {
        auto first = s.context();
        ASSERT_NE(first, nullptr);
        const int errors = kel_error_count();
        // A second context requested while the first is alive is refused with one report. Leaving
        // the block above releases the first context, so the request after it succeeds.
        EXPECT_EQ(s.context(), nullptr);
        EXPECT_EQ(kel_error_count(), errors + 1);
    }
    auto again = s.context({2, 2, 5, 5});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->clip().left, 2);
    s.free();
    // After free() the context stays usable but has no surface behind it, so drawing and text
    // calls do nothing.
    again->fill_rect({0, 0, 10, 10}, 0xFFFFFFFF); // nothing left to draw on
    again->draw_text("late", {1, 9});
    EXPECT_EQ(again->surface(), nullptr);
    again.reset();
    ASSERT_TRUE(s.create(10, 10));
    EXPECT_NE(s.context(), nullptr);
}

TEST(KelSurface, PensDrawLinesWithoutTheirEndPixelAndFillsStayInsideTheClip) {
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u;
    KelSurface s;
    ASSERT_TRUE(s.create(12, 12));
    {
        auto c = s.context({1, 1, 11, 11});
        // The rectangle reaches far past the surface, but only the clip {1, 1, 11, 11} gets
        // filled.
        c->fill_rect({-5, -5, 50, 50}, green);
        const KelPen old = c->select_pen({KelPenStyle::Solid, red, 1});
        // select_pen returns the pen it replaces. The first pen is opaque black, and selecting red
        // twice returns red the second time.
        EXPECT_EQ(old.color, 0xFF000000u);
        EXPECT_EQ(c->select_pen({KelPenStyle::Solid, red, 1}).color, red);
        c->move_to(2, 5);
        c->line_to(8, 5);  // across
        c->line_to(8, 10); // then down from the corner
    }
    EXPECT_EQ(s.pixel(0, 0), 0u); // outside the clip
    EXPECT_EQ(s.pixel(11, 11), 0u);
    EXPECT_EQ(s.pixel(1, 1), green);
    for (int32_t x = 2; x <= 8; ++x)
        EXPECT_EQ(s.pixel(x, 5), red) << x;
    EXPECT_EQ(s.pixel(1, 5), green);
    EXPECT_EQ(s.pixel(9, 5), green);
    EXPECT_EQ(s.pixel(5, 4), green);
    EXPECT_EQ(s.pixel(5, 6), green);
    for (int32_t y = 5; y < 10; ++y)
        EXPECT_EQ(s.pixel(8, y), red) << y;
    // The corner at (8, 5) is painted by the first line, and the second line stops at y = 9.
    EXPECT_EQ(s.pixel(8, 10), green); // the last line's end pixel is left to the next

    KelSurface wide;
    ASSERT_TRUE(wide.create(12, 12));
    {
        auto c = wide.context();
        // A pen 3 wide centred on row 5 covers rows 4 to 6, as the checks show. A pen of style
        // None draws nothing.
        c->select_pen({KelPenStyle::Solid, red, 3});
        c->move_to(0, 5);
        c->line_to(12, 5);
        c->select_pen({KelPenStyle::None, green, 1});
        c->move_to(0, 0);
        c->line_to(12, 0);
    }
    EXPECT_EQ(wide.pixel(3, 3), 0u);
    EXPECT_EQ(wide.pixel(3, 4), red);
    EXPECT_EQ(wide.pixel(3, 6), red);
    EXPECT_EQ(wide.pixel(3, 7), 0u);
    EXPECT_EQ(wide.pixel(3, 0), 0u); // no pen, no line
}

TEST(KelSurface, TextSitsOnItsBottomEdgeAcrossAndUpwardsAndMeasuresItsExtent) {
    KelSurface across, up;
    ASSERT_TRUE(across.create(120, 40));
    ASSERT_TRUE(up.create(40, 120));
    KelSize extent, short_extent;
    int32_t height = 0;
    {
        auto c = across.context();
        c->select_pen({KelPenStyle::Solid, 0xFFFFFFFF, 1});
        extent = c->text_extent("Tempo g");
        short_extent = c->text_extent("Te");
        height = c->text_height();
        c->draw_text("Tempo g", {10, 30});
        auto second = up.context();
        second->select_pen({KelPenStyle::Solid, 0xFFFFFFFF, 1});
        second->draw_text("Tempo g", {30, 100}, true);
    }
    EXPECT_GT(short_extent.width, 0);
    EXPECT_GT(extent.width, short_extent.width);
    EXPECT_GT(height, 8);
    EXPECT_LT(height, 20);

    const KelRect a = ink(across);
    // With the baseline argument at y = 30, the ink must end at or above row 30. A descender still
    // comes within 3 rows of it, and nothing rises higher than text_height.
    EXPECT_LE(a.bottom, 30);       // nothing below the bottom edge
    EXPECT_GE(a.bottom, 30 - 3);   // the descender reaches down to it
    EXPECT_GE(a.top, 30 - height); // and nothing above the text's height
    EXPECT_GE(a.left, 10);
    EXPECT_LE(a.right, 10 + extent.width + 1);

    const KelRect v = ink(up);
    // Upward text is rotated so that its bottom edge lies at x = 30 and it reads from y = 100
    // towards y = 0. Its length must lie between the extents of "Te" and "Tempo g".
    EXPECT_LE(v.right, 30); // the bottom edge faces right
    EXPECT_GE(v.right, 30 - 3);
    EXPECT_GE(v.left, 30 - height);
    EXPECT_LE(v.bottom, 100); // reading upwards from the start
    EXPECT_GE(v.top, 100 - extent.width - 1);
    EXPECT_LT(v.top, 100 - short_extent.width);
}

TEST(KelSurface, AWindowsCanvasDrawsIntoASurfaceThatSpritesThenCompositeOver) {
    KelSurface picture;
    ASSERT_TRUE(picture.create(8, 4));
    const KelPixelsMut p = picture.writable_pixels();
    ASSERT_NE(p.data, nullptr);
    {
        // The canvas draws straight into the pixels the surface exposes. The later blit composites
        // the half red over the blue there, and pixels() returns that same buffer.
        KelCanvas canvas(p.data, p.width, p.height, p.stride_bytes);
        canvas.fill_rect({0, 0, 8, 4}, 0xFF0000FF);
    }
    const uint32_t half_red = 0x80400000u;
    KelSurface art;
    ASSERT_TRUE(art.create_from({&half_red, 1, 1, 4}));
    art.set_see_through(true);
    picture.blit(art, {3, 2}, {0, 0}, {1, 1});
    EXPECT_EQ(picture.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(picture.pixel(3, 2), 0xFF40007Fu);
    EXPECT_EQ(picture.pixels().data, p.data); // what a native window presents
}
