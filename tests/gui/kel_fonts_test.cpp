// The toolkit's embedded fonts: they inflate, load from memory and draw; a damaged copy gives
// no font, and the toolkit then draws and measures no text rather than asking the machine.
#include <gtest/gtest.h>

#include <cairo.h>
#include <cstring>
#include <string>
#include <vector>

#include "gui/kel_cairo_text.h"
#include "gui/kel_canvas.h"
#include "gui/kel_fonts.h"
#include "gui/kel_inflate.h"
#include "gui/kel_surface.h"

// The embedded copy of the fixed-pitch font as the build wrote it.
KEL_EMBEDDED_DECLARE(kel_font_mono_bold);

using namespace kel_gui;

namespace {

struct Drawn {
    cairo_text_extents_t extents{};
    int inked = 0; // pixels with any ink
};

// Draws `text` in a font at 12 px on a fresh picture.
Drawn draw(KelFont font, const char* text) {
    Drawn d;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
    cairo_t* cr = cairo_create(surface);
    // If the font cannot be set, nothing is drawn, the extents stay zero and the count of ink
    // stays 0.
    if (kel_cairo_use_font(cr, font, 12.0)) {
        cairo_text_extents(cr, text, &d.extents);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, 4, 28);
        cairo_show_text(cr, text);
    }
    cairo_destroy(cr);
    // Flushing before the data is read lets every pending drawing reach the pixels.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            d.inked += reinterpret_cast<const uint32_t*>(data + y * stride)[x] != 0;
    cairo_surface_destroy(surface);
    return d;
}

} // namespace

TEST(KelFonts, EachFontLoadsFromMemoryDrawsItsTextAndMeasuresTheSameEveryTime) {
    for (const KelFont font : {KelFont::Sans, KelFont::SansBold, KelFont::MonoBold}) {
        SCOPED_TRACE(static_cast<int>(font));
        // Each inflated font file is over 100,000 bytes.
        EXPECT_GT(kel_font_file(font).size(), 100'000u);
        ASSERT_NE(kel_cairo_font_face(font), nullptr);
        EXPECT_EQ(kel_cairo_font_face(font), kel_cairo_font_face(font)); // made once
        // The same text drawn twice must give the same advance, height and ink, so the face is not
        // rebuilt differently each time.
        const Drawn first = draw(font, "Tempo 120.0"), second = draw(font, "Tempo 120.0");
        EXPECT_GT(first.inked, 40);
        EXPECT_GT(first.extents.x_advance, 40.0);
        EXPECT_GT(first.extents.height, 5.0);
        EXPECT_EQ(first.extents.x_advance, second.extents.x_advance);
        EXPECT_EQ(first.extents.height, second.extents.height);
        EXPECT_EQ(first.inked, second.inked);
    }
    // The right file behind each name: the panel's face is fixed-pitch, the bold one is wider.
    EXPECT_EQ(draw(KelFont::MonoBold, "iii").extents.x_advance,
              draw(KelFont::MonoBold, "MMM").extents.x_advance);
    EXPECT_LT(draw(KelFont::Sans, "iii").extents.x_advance, draw(KelFont::Sans, "MMM").extents.x_advance);
    EXPECT_GT(draw(KelFont::SansBold, "Mellora").extents.x_advance,
              draw(KelFont::Sans, "Mellora").extents.x_advance);
}

TEST(KelFonts, EachFontCarriesItsLicence) {
    EXPECT_NE(kel_font_licence(KelFont::Sans).find("Bitstream Vera"), std::string_view::npos);
    EXPECT_EQ(kel_font_licence(KelFont::SansBold), kel_font_licence(KelFont::Sans));
    EXPECT_NE(kel_font_licence(KelFont::MonoBold).find("SIL Open Font License"), std::string_view::npos);
    // A value past the known fonts gives an empty licence, no file and no face.
    EXPECT_EQ(kel_font_licence(static_cast<KelFont>(7)), std::string_view{});
    EXPECT_TRUE(kel_font_file(static_cast<KelFont>(7)).empty());
    EXPECT_EQ(kel_cairo_font_face(static_cast<KelFont>(7)), nullptr);
}

TEST(KelFonts, ADamagedEmbeddedCopyGivesNoBytesAndNoFace) {
    // The embedded bytes as compressed, with the size they must inflate to.
    const std::vector<uint8_t> packed(kel_font_mono_bold, kel_font_mono_bold + kel_font_mono_bold_size);
    const std::size_t size = kel_font_mono_bold_inflated_size;
    // The intact copy inflates to exactly the stated size, so each damaged case below fails
    // because of its one change.
    ASSERT_EQ(kel_inflate(packed, size).size(), size); // the intact copy, for contrast

    std::vector<uint8_t> flipped = packed;
    // One byte in the middle is changed.
    flipped[flipped.size() / 2] ^= 0x5A;
    const std::vector<uint8_t> cut(packed.begin(),
                                   packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    std::vector<uint8_t> trailing = packed;
    trailing.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::size_t size;
    } cases[] = {
        {"a byte changed", flipped, size},
        {"cut short", cut, size},
        {"bytes after the end", trailing, size},
        {"a size too small", packed, size - 1},
        {"a size too large", packed, size + 1},
        {"a size beyond reason", packed, std::size_t{1} << 40},
        {"nothing", {}, size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Inflation must give nothing, never a partial or overlong result, whether the damage is
        // in the bytes or in the stated size.
        EXPECT_TRUE(kel_inflate(c.bytes, c.size).empty());
    }

    EXPECT_EQ(kel_cairo_face_from_memory({}), nullptr);
    std::vector<uint8_t> not_a_font(4096, 0xAB);
    // Bytes that are not a font give no face.
    EXPECT_EQ(kel_cairo_face_from_memory(not_a_font), nullptr);
    // Without a face a context is left as it was.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    cairo_font_face_t* before = cairo_get_font_face(cr);
    // An unknown font, a size of 0 and a null context are each refused, and the context keeps the
    // face it had.
    EXPECT_FALSE(kel_cairo_use_font(cr, static_cast<KelFont>(7), 12.0));
    EXPECT_FALSE(kel_cairo_use_font(cr, KelFont::Sans, 0.0));
    EXPECT_FALSE(kel_cairo_use_font(nullptr, KelFont::Sans, 12.0));
    EXPECT_EQ(cairo_get_font_face(cr), before);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(KelFonts, WithoutItsFontTheToolkitDrawsAndMeasuresNoText) {
    // From here on no font face can be made, which stands for a damaged embedded copy.
    kel_cairo_refuse_fonts_for_tests(true);
    KelSurface s;
    ASSERT_TRUE(s.create(120, 40));
    {
        auto c = s.context();
        ASSERT_NE(c, nullptr);
        c->select_pen({KelPenStyle::Solid, 0xFFFFFFFF, 1});
        c->draw_text("Tempo g", {10, 30});
        c->draw_text("Tempo g", {30, 38}, true);
        // Measuring without a font gives zero width and height.
        EXPECT_EQ(c->text_extent("Tempo g").width, 0);
        EXPECT_EQ(c->text_height(), 0);
    }
    const KelPixelsMut p = s.writable_pixels();
    {
        KelCanvas canvas(p.data, p.width, p.height, p.stride_bytes, 2);
        // The canvas path draws nothing either.
        canvas.text(4, 14, "Menu item", 0xFFFFFFFF);
        EXPECT_EQ(canvas.measure("Menu item").width, 0.0);
    }
    EXPECT_EQ(kel_measure_text("Menu item").width, 0.0);
    // The flag is reset before the ASSERT loop, because a failing ASSERT returns from the test and
    // would otherwise leave fonts refused for the tests after it.
    kel_cairo_refuse_fonts_for_tests(false);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 120; ++x)
            ASSERT_EQ(s.pixel(x, y), 0u) << x << "," << y;
    EXPECT_GT(kel_measure_text("Menu item").width, 0.0); // and with it again, text is back
}
