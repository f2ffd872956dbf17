/*
 * Tests that a text description of the artwork parses and then paints into controls, backgrounds
 * and cursor images, at scale 1 and 2 only. Each test calls parse_description first and then hands
 * the filled Description to paint_artwork; the same error string carries the message of whichever
 * step failed. The first test paints the real description twice per scale and compares the
 * results. The second test edits copies of that text with `changed`, so each copy still parses but
 * cannot be painted, and looks for the expected place or reason in the error.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/art/art_painter.h"

using namespace mellora::art;

namespace {

// Reads the whole description file named by MELLORA_ART_FILE into one string through its stream
// buffer, so each test starts from the same text and edits its own copy.
std::string art_text() {
    std::ifstream in(MELLORA_ART_FILE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The description with the first occurrence of `from` replaced.
std::string changed(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A pattern that is not in the text fails the test and names the pattern; the text then comes
    // back unchanged, so that case's own checks run on the unedited description.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(ArtPainter, TheDescriptionPaintsBothScalesAndTheSameDescriptionTheSamePixels) {
    Description d;
    std::string error;
    ASSERT_TRUE(parse_description(art_text(), "mellora.art", d, error)) << error;
    // Both supported scales; each paints two separate Artworks from one Description so that any
    // difference between them shows up in the pixel comparisons.
    for (const int scale : {1, 2}) {
        Artwork first, second;
        ASSERT_TRUE(paint_artwork(d, scale, first, error)) << error;
        ASSERT_TRUE(paint_artwork(d, scale, second, error)) << error;
        // Sizes grow with the scale: at scale 2 the controls are 2048 wide and the cursor 64.
        EXPECT_EQ(first.controls.width, 1024 * scale);
        EXPECT_EQ(first.cursor.width, 32 * scale);
        EXPECT_TRUE(first.controls.pixels == second.controls.pixels);
        EXPECT_TRUE(first.backgrounds.pixels == second.backgrounds.pixels);
        EXPECT_TRUE(first.cursor.pixels == second.cursor.pixels);
    }
    Artwork art;
    // Only scales 1 and 2 are painted; 3 is refused.
    EXPECT_FALSE(paint_artwork(d, 3, art, error));
}

// A description the painter cannot use fails the build with a message that says where.
TEST(ArtPainter, ABrokenDescriptionIsRefusedWithItsPlace) {
    const std::string text = art_text();
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"a row in use left out", changed(text, "row 37 button", "# row 37 button"), "row 37"},
        {"a drop-down short of a text",
         changed(text, "\"Internal Clock\" \"External Clock\"", "\"Internal Clock\""),
         "2 frames but 1 texts"},
        {"an unknown colour", changed(text, "colour=cream-dim  # the words", "colour=no-such  # the words"),
         "mellora.art:"},
        {"an unknown kind", changed(text, "row 15 topology", "row 15 wheel"), "unknown kind wheel"},
        {"an unknown font", changed(text, "style title      font=SansBold", "style title      font=Serif"),
         "unknown font Serif"},
        {"a colour without its value", changed(text, "colour enamel         #241a15", "colour enamel"),
         "mellora.art:"},
        {"no cursor", changed(text, "cursor hot=1,1", ""), "no cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Description d;
        std::string error;
        // Each broken text must still parse, so that the failure checked next comes from the
        // painter and not from the parser.
        ASSERT_TRUE(parse_description(c.text, "mellora.art", d, error)) << error;
        Artwork art;
        EXPECT_FALSE(paint_artwork(d, 1, art, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    Description d;
    std::string error;
    // An unclosed quote is caught by the parser itself, and the message takes the form "file:line:
    // reason".
    EXPECT_FALSE(parse_description("row 1 \"open", "broken.art", d, error));
    EXPECT_EQ(error, "broken.art:1: a quoted text is not closed");
}
