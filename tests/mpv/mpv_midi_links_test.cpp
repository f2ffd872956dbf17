#include <gtest/gtest.h>

#include "engine/report.h"
#include "instrument/mellora_module_ids.h"
#include "midi_links_fixture.h"

namespace {
using links_test::DocumentLinks;

TEST(MpvMidiLinks, EditsReachTheTableAtTheNextBlockAndMarkTheDocument) {
    DocumentLinks d;
    MelloraSynth& s = d.instrument.synth;
    const int held = d.instrument.midi->hold_count(16);
    d.links.add(d.path(s.volume), 1, 7, 17, 0.0f, 1.0f);
    EXPECT_EQ(d.changes, 1);
    EXPECT_FALSE(s.target_has_link());                      // still queued
    const std::vector<MpvMidiLink> links = d.links.links(); // settles first
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].path, d.path(s.volume));
    EXPECT_EQ(links[0].path.front(), "mo");
    EXPECT_EQ(links[0].type_name, "volume");
    EXPECT_EQ(d.instrument.midi->hold_count(16), held + 1); // the link's own hold

    d.links.set_learn_target(kIdVolume, 1);
    EXPECT_TRUE(d.links.target_has_link());
    d.instrument.controller(7, 127);
    d.block();
    EXPECT_NEAR(s.get_parameter(kIdVolume, 1), 127.0f, 1e-4);

    d.links.set_learn_target(kIdTremolo, 9);
    d.links.learn();
    d.block();
    d.instrument.controller(74, 3);
    d.block();
    EXPECT_EQ(d.links.links().size(), 2u);
    d.links.forget();
    EXPECT_EQ(d.links.links().size(), 1u);
    EXPECT_EQ(d.changes, 3);
}

TEST(MpvMidiLinks, TextRoundTripIntoAnotherInstrument) {
    DocumentLinks a;
    MelloraSynth& s = a.instrument.synth;
    a.links.add(a.path(s.volume), 1, 7, 17, 0.0f, 1.0f);
    a.links.add(a.path(s.fork[0]), 3, 129, 2, 0.25f, 0.75f);
    a.links.add(a.path(s.effect_a), 3, 1, 16, 0.8f, 0.2f);
    const std::string text = a.links.write_text();
    EXPECT_NE(text.find("  Volume 1 17 7 0 1\n"), std::string::npos) << text;

    DocumentLinks b;
    b.links.add(b.path(b.instrument.synth.volume), 1, 74, 3, 0, 1); // replaced by the text
    b.settle();
    EXPECT_TRUE(b.links.load_text(text));
    EXPECT_EQ(b.links.write_text(), text);
    EXPECT_EQ(b.instrument.midi->hold_count(2), 0); // the replaced link's channel is free again
    EXPECT_EQ(b.instrument.midi->hold_count(1), 1);
}

TEST(MpvMidiLinks, BadTextsKeepTheLinksReadBeforeTheFault) {
    DocumentLinks d;
    const int errors = kel_error_count();
    const struct {
        std::string text;
        bool ok;
        std::size_t links;
    } cases[] = {
        {"{ mo\n  Volume 1 17 7 0 1\n}\n}\n", false, 1},
        {"{ mo\n  Volume 1 17 7 0 1\n  Volume 1 17 8 0\n}\n", false, 1},
        {"{ mo\n  Volume 1 17 7 0 1\n  Volume 1 17 8 x 1\n}\n", false, 1},
        {"{ mo\n  Nowhere 1 17 7 0 1\n  Volume 1 17 7 0 1\n}\n", true, 1}, // unknown path left out
        {"{ mo\n  Volume 1 0 7 0 1\n  Volume 1 18 7 0 1\n  Volume 1 3 130 0 1\n}\n", true, 0}, // out of range
        {"{ mo\n  Volume 1 17 7 -5 9\n}\n", true, 1}, // the range is kept within 0..1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.links.load_text(c.text), c.ok) << c.text;
        EXPECT_EQ(d.links.links().size(), c.links) << c.text;
    }
    const std::vector<MpvMidiLink> clamped = d.links.links();
    EXPECT_EQ(clamped[0].min, 0.0f);
    EXPECT_NEAR(clamped[0].max, 1.0f, 1e-6);
    EXPECT_EQ(kel_error_count(), errors); // outside data: no error boxes, only log lines
}

TEST(MpvMidiLinks, TenThousandLinksFillTheTableAndStop) {
    DocumentLinks d;
    std::string text = "{ mo\n";
    for (int i = 0; i < 10000; ++i)
        text += "  Volume 1 " + std::to_string(1 + i % 16) + " " + std::to_string(i % 128) + " 0 1\n";
    text += "}\n";
    EXPECT_FALSE(d.links.load_text(text));
    EXPECT_EQ(static_cast<int>(d.links.links().size()), indirection_tables::kLinkPoolSize);
    EXPECT_TRUE(d.links.load_text("")); // and everything is released again
    for (int ch = 1; ch < 16; ++ch)
        EXPECT_EQ(d.instrument.midi->hold_count(ch), 0) << ch;
}

TEST(MpvMidiLinks, ParameterNamesComeFromTheHostTable) {
    DocumentLinks d;
    MelloraSynth& s = d.instrument.synth;
    EXPECT_EQ(d.links.parameter_name(s.volume, 1), "Volume");
    EXPECT_EQ(d.links.parameter_name(s.clock, 2), "Clock Tempo Coarse"); // not host visible, still named
    EXPECT_EQ(d.links.parameter_name(s.volume, 77), "N/A");
    EXPECT_EQ(d.links.parameter_name(nullptr, 1), "N/A");
    EXPECT_EQ(d.links.parameter_name({"mo", "Nowhere"}, 1), "N/A");
    d.links.set_learn_target(kIdVolume, 1);
    EXPECT_EQ(d.links.target_name(), "Volume");
}

TEST(MpvMidiLinks, WithoutAnInstrumentNothingHappens) {
    int changes = 0;
    MpvMidiLinks none(nullptr, nullptr, nullptr, {}, [&changes] { ++changes; });
    none.learn();
    none.add({"mo", "Volume"}, 1, 7, 17, 0, 1);
    EXPECT_FALSE(none.has_instrument());
    EXPECT_FALSE(none.load_text("{ mo\n  Volume 1 17 7 0 1\n}\n"));
    EXPECT_EQ(none.write_text(), "");
    EXPECT_EQ(changes, 0);
}

} // namespace
