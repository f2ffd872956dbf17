/*
 * Checks the text form of MIDI link tables in both directions. midi_link_text_write turns a
 * midi_link_export, which is parallel vectors of paths, parameter ids, channels, controllers,
 * minimums and maximums, into brace-nested sections. midi_link_text_read hands each parsed link to
 * a callback and answers whether the whole text was accepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/midi_link_text.h"

namespace {

// Adds the links in the given order, so export index i holds the i-th link of the list.
midi_link_export links_of(std::initializer_list<midi_link_text_link> links) {
    midi_link_export out;
    for (const midi_link_text_link& l : links)
        midi_link_export_add(out, l);
    return out;
}

struct Read {
    bool ok = false;
    std::vector<midi_link_text_link> links;
};

// The callback always returns true, so every link the reader delivers is collected; ok keeps the
// reader's own answer.
Read read(std::string_view text) {
    Read r;
    r.ok = midi_link_text_read(text, [&r](const midi_link_text_link& l) {
        r.links.push_back(l);
        return true;
    });
    return r;
}

TEST(MidiLinkText, OneLinkUnderTheRoot) {
    // A link line is the last path element followed by parameter id, channel, controller, min and
    // max, and the elements before it become sections; an empty export writes no text at all.
    EXPECT_EQ(midi_link_text_write(links_of({{{"mo", "Volume"}, 1, 17, 7, 0.0f, 1.0f}})),
              "{ mo\n  Volume 1 17 7 0 1\n}\n");
    EXPECT_EQ(midi_link_text_write(midi_link_export{}), "");
}

TEST(MidiLinkText, SharedSectionsOpenOnceAndNumbersTakeSixDigits) {
    const midi_link_export links = links_of({
        {{"mo", "fx", "Wah"}, 1, 3, 129, 25.0f / 127.0f, 0.5f},
        {{"mo", "fx", "Delay"}, 2, 1, 128, 1e-5f, 1.0f},
        {{"mo", "Volume"}, 1, 17, 7, 0.8f, 0.2f},
        {{"mo", "fx", "Wah"}, 3, 2, 0, 0.0f, 0.0f},
    });
    // The first two links share "mo" and "fx" and open them once; the fourth is not next to them,
    // so "fx" is opened again. Numbers keep six significant digits as with %g: 25/127 =
    // 0.196850... prints as 0.19685, and 1e-5 prints as 1e-05.
    EXPECT_EQ(midi_link_text_write(links), "{ mo\n"
                                           "  { fx\n"
                                           "    Wah 1 3 129 0.19685 0.5\n"
                                           "    Delay 2 1 128 1e-05 1\n"
                                           "  }\n"
                                           "  Volume 1 17 7 0.8 0.2\n"
                                           "  { fx\n"
                                           "    Wah 3 2 0 0 0\n"
                                           "  }\n"
                                           "}\n");
    // The six-digit text loses a little: 0.19685 differs from 25/127 by about 4e-7, which is
    // inside the 1e-6 tolerance below.
    const Read back = read(midi_link_text_write(links));
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.links.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.links[i].path, links.paths[i]);
        EXPECT_EQ(back.links[i].param_id, links.param_ids[i]);
        EXPECT_EQ(back.links[i].channel, links.channels[i]);
        EXPECT_EQ(back.links[i].controller, links.controllers[i]);
        EXPECT_NEAR(back.links[i].min, links.mins[i], 1e-6);
        EXPECT_NEAR(back.links[i].max, links.maxs[i], 1e-6);
    }
}

TEST(MidiLinkText, ReaderTakesAnyLayoutOfBlanks) {
    // A CR, a tab, a name touching its brace, a leading plus and a leading dot are all accepted.
    const Read r = read("\r\n{mo {\tfx Wah 1 3 7 0 1 } Volume +2 17 7 .5 1 }");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.links.size(), 2u);
    EXPECT_EQ(r.links[0].path, (std::vector<std::string>{"mo", "fx", "Wah"}));
    EXPECT_EQ(r.links[1].path, (std::vector<std::string>{"mo", "Volume"}));
    EXPECT_EQ(r.links[1].param_id, 2);
    EXPECT_EQ(r.links[1].min, 0.5f);
    EXPECT_TRUE(read("").ok);
    EXPECT_TRUE(read(" \n\t ").ok);
    EXPECT_TRUE(read("{ mo\n  Volume 1 17 7 0 1\n").ok); // the end of the text ends open sections
}

TEST(MidiLinkText, FaultsAnswerFalseAndKeepTheLinksBefore) {
    const std::string good = "{ mo\n  Volume 1 17 7 0 1\n";
    const struct {
        const char* tail;
        const char* why;
    } cases[] = {
        {"}\n}\n", "a stray closing brace"},
        {"  Clock 1 17 7 0\n}\n", "a missing maximum"},
        {"  Clock 1 17\n", "fields missing at the end of the text"},
        {"  Clock one 17 7 0 1\n}\n", "a parameter id that is not a number"},
        {"  Clock 1 3.5 7 0 1\n}\n", "a channel that is not whole"},
        {"  Clock 1 17 7x 0 1\n}\n", "a controller with a tail"},
        {"  Clock 1 17 7 nan 1\n}\n", "a minimum that is not a number"},
        {"  Clock 1 17 7 0 inf\n}\n", "an infinite maximum"},
        {"  Clock 1 17 7 0 1e39\n}\n", "a maximum beyond a float"},
        {"  Clock 1 17 99999999999 0 1\n}\n", "a controller beyond an integer"},
        {"  {", "a section without a name"},
    };
    for (const auto& c : cases) {
        // Each tail follows one complete Volume link, so the reader must answer false and still
        // have delivered that link first.
        const Read r = read(good + c.tail);
        EXPECT_FALSE(r.ok) << c.why;
        ASSERT_EQ(r.links.size(), 1u) << c.why;
        EXPECT_EQ(r.links[0].path.back(), "Volume") << c.why;
    }
    EXPECT_FALSE(read("}").ok);
    // The callback answers false on its second call (++taken gives 2, and 2 < 2 fails), so the
    // third link is never delivered and the read answers false; links outside any section are read
    // too.
    int taken = 0;
    EXPECT_FALSE(
        midi_link_text_read("a 1 1 1 0 1 b 1 1 1 0 1 c 1 1 1 0 1", [&taken](const midi_link_text_link&) {
            return ++taken < 2; // full after two
        }));
    EXPECT_EQ(taken, 2);
}

TEST(MidiLinkText, NumbersOutOfRangeAreTheEnginesToRefuse) {
    // The reader hands on what the text says; the link table checks channel, controller
    // and range when it is asked to add.
    const Read r = read("{ mo\n  Volume 1 0 130 -2 7\n}\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.links.size(), 1u);
    EXPECT_EQ(r.links[0].channel, 0);
    EXPECT_EQ(r.links[0].controller, 130);
    EXPECT_EQ(r.links[0].min, -2.0f);
}

TEST(MidiLinkText, HugeNamesAndManyLinksRead) {
    // A 100000-character section name and 10000 leaves, with channels 1..17 and controllers 0..129
    // from the modulo terms, must all come back with the name intact.
    std::string text = "{ " + std::string(100000, 'n') + "\n";
    for (int i = 0; i < 10000; ++i)
        text += "  leaf" + std::to_string(i) + " 1 " + std::to_string(1 + i % 17) + " " +
                std::to_string(i % 130) + " 0 1\n";
    text += "}\n";
    const Read r = read(text);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.links.size(), 10000u);
    EXPECT_EQ(r.links[9999].path[0].size(), 100000u);
}

} // namespace
