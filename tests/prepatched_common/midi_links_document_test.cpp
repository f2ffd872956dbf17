// The document's MIDI links: edits that mark the links dirty, the library's link maps
// (Save MIDI Links, Save MIDI Links As, loading a map), and the links travelling with a
// program and with the host's whole state.
#include <gtest/gtest.h>

#include "document_fixture.h"
#include "framework/input_dialogs.h"
#include "library/mpv_db.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "mpv/mpv_midi_links.h"
#include "prepatched_common/prepatched_document_ui.h"

namespace {
using namespace mellora::test;

// Turns the document's link messages into strings, "links dirty 1" for a dirty flag change or
// "links " plus the map's name for a modify message, so a test can compare the whole sequence.
struct LinksLog : KelObserver {
    std::vector<std::string> seen;
    void receive(const KelMsg& m) override {
        if (auto* d = dynamic_cast<const PrepatchedMidiLinksDirtyMsg*>(&m))
            seen.push_back("links dirty " + std::to_string(d->dirty));
        if (auto* p = dynamic_cast<const PrepatchedMidiLinksModifyMsg*>(&m))
            seen.push_back("links " + p->name);
    }
};

// The volume module's path as the link functions take it; links are keyed by this path rather than
// by a module pointer.
std::vector<std::string> volume_path(App& a) {
    return MpvMidiLinks::path_of(a.doc().mellora_synth()->volume);
}

std::vector<std::string> tremolo_path(App& a) {
    return MpvMidiLinks::path_of(a.doc().mellora_synth()->tremolo);
}

// Two links of different modules, one of them inverted.
void add_two_links(App& a) {
    // The text form puts the third and fourth arguments the other way round: this link is written
    // as "Volume 1 17 7 0 1".
    a.doc().add_midi_link(volume_path(a), 1, 7, 17, 0.0f, 1.0f);
    a.doc().add_midi_link(tremolo_path(a), 9, 1, 3, 0.8f, 0.2f);
}

// Passing false writes the links without cleaning them; only the true form, as a save does, clears
// the dirty flag.
std::string links_text(App& a) {
    std::string text;
    a.doc().write_midi_links_text(text, false);
    return text;
}

TEST(PrepatchedMidiLinks, EditsMarkTheLinksDirtyAndSavingOrLoadingCleansThem) {
    App a;
    ASSERT_TRUE(a.ok);
    LinksLog log;
    a.doc().attach(&log);
    EXPECT_FALSE(a.doc().is_midi_links_dirty());
    add_two_links(a);
    EXPECT_TRUE(a.doc().is_midi_links_dirty());
    EXPECT_EQ(log.seen, (std::vector<std::string>{"links dirty 1"}));
    const std::string text = links_text(a);
    EXPECT_NE(text.find("Volume 1 17 7 0 1\n"), std::string::npos) << text;
    EXPECT_TRUE(a.doc().is_midi_links_dirty()); // written for the state, not saved

    std::string saved;
    a.doc().write_midi_links_text(saved, true);
    EXPECT_EQ(saved, text);
    EXPECT_FALSE(a.doc().is_midi_links_dirty());
    // Aiming learning at the volume and then forgetting removes the volume link, which makes the
    // links dirty again.
    a.doc().midi_links().set_learn_target(kIdVolume, 1);
    a.doc().forget_midi_link();
    EXPECT_TRUE(a.doc().is_midi_links_dirty());
    EXPECT_TRUE(a.doc().load_midi_links_text(text));
    EXPECT_FALSE(a.doc().is_midi_links_dirty());
    EXPECT_EQ(links_text(a), text);
    // A stray closing brace makes the load fail, but the link read before it stays loaded.
    EXPECT_FALSE(a.doc().load_midi_links_text("{ mo\n  Volume 1 17 7 0 1\n}\n}\n"));
    EXPECT_EQ(links_text(a), "{ mo\n  Volume 1 17 7 0 1\n}\n"); // the link before the stray brace
    EXPECT_EQ(a.doc().midi_link_parameter_name(a.doc().mellora_synth()->volume, 1), "Volume");
    a.doc().detach(&log);

    // A document with no instrument: adds and loads change nothing and the flag stays clean.
    MelloraDocument bare; // no instrument: every link command is ignored
    bare.learn_midi_link();
    bare.add_midi_link({"mo", "Volume"}, 1, 7, 17, 0, 1);
    EXPECT_FALSE(bare.is_midi_links_dirty());
    EXPECT_FALSE(bare.load_midi_links_text("{ mo\n  Volume 1 17 7 0 1\n}\n"));
}

TEST(PrepatchedMidiLinks, RebuildsKeepTheLinksAndTheirChannelHolds) {
    App a;
    ASSERT_TRUE(a.ok);
    add_two_links(a);
    const std::string text = links_text(a);
    MidiInputState& midi = *a.doc().mellora_synth()->midi_input();
    // Channel 2's hold count is read before the rebuild; the count afterwards must equal it, so
    // the rebuilt instrument adds no extra hold.
    const int held = midi.hold_count(2);
    a.doc().set_polyphony(8);
    EXPECT_EQ(links_text(a), text);
    EXPECT_EQ(midi.hold_count(2), held); // the old instrument's hold went with it
    // A rebuild keeps the links but leaves them dirty.
    EXPECT_TRUE(a.doc().is_midi_links_dirty());
}

class PrepatchedMidiLinkMaps : public ::testing::Test {
  protected:
    PrepatchedMidiLinkMaps() { dialog.clear(); }
    // The library node to save maps under: the current instrument's tree node when the document
    // has an instrument row that the tree can find, otherwise node 1.
    int folder() {
        MpvDb* library = a.doc().library();
        if (a.doc().instrument_row())
            if (auto node = library->GetTreeTable()->FindByTypeAndItem(MpvDbTree::eInstrument,
                                                                       a.doc().instrument_row()->GetId()))
                return node->GetId();
        return 1;
    }
    App a;
    PrepatchedDocumentUi ui{a.doc()};
    KelHeadlessInputDialog& dialog = kel_headless_input_dialog();
};

TEST_F(PrepatchedMidiLinkMaps, SaveAsThenSaveThenLoadTheMapBack) {
    ASSERT_TRUE(a.ok);
    ASSERT_NE(a.doc().library(), nullptr);
    EXPECT_FALSE(ui.enabled(PrepatchedDocumentUi::kSaveMidiLinks)); // clean
    add_two_links(a);
    EXPECT_TRUE(ui.enabled(PrepatchedDocumentUi::kSaveMidiLinks));

    // Scripts the next library place question, answering with this folder and name.
    dialog.script_place(folder(), "Two Knobs");
    // With no map row yet, Save asks as Save As does, and it proposes "Untitled Midi Links".
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSaveMidiLinks)); // no map yet: as Save As
    ASSERT_FALSE(dialog.place_requests().empty());
    EXPECT_EQ(dialog.place_requests().back().title, "Save Midi Links As");
    EXPECT_EQ(dialog.place_requests().back().name, "Untitled Midi Links");
    ASSERT_TRUE(a.doc().midi_link_row());
    EXPECT_EQ(a.doc().midi_links_name(), "Two Knobs");
    EXPECT_FALSE(a.doc().is_midi_links_dirty());
    const std::string two = links_text(a);
    EXPECT_EQ(a.doc().midi_link_row()->GetSource(), two);

    // An edit, then Save writes into the same row.
    a.doc().remove_midi_link(tremolo_path(a), 9, 3, 1);
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSaveMidiLinks));
    const std::string one = links_text(a);
    EXPECT_NE(one, two);
    EXPECT_EQ(a.doc().midi_link_row()->GetSource(), one);

    dialog.script_place(folder(), "Copy Of One");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSaveMidiLinksAs));
    // Save As proposes the current map's name with " Copy" added.
    EXPECT_EQ(dialog.place_requests().back().name, "Two Knobs Copy");
    EXPECT_EQ(a.doc().midi_links_name(), "Copy Of One");

    // Loading the first map back, in another session over the same library.
    App b(a.home());
    ASSERT_TRUE(b.ok);
    MpvDbTreeTable* tree = b.doc().library()->GetTreeTable();
    MpvDbTreeTable::List found;
    tree->FindByTypeAndName(MpvDbTree::eMidiLink, "Two Knobs", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(b.doc().load_midi_links_from_library(found.front()));
    // The "Two Knobs" row now holds the one-link text, because Save overwrote it after the
    // removal.
    EXPECT_EQ(links_text(b), one);
    EXPECT_EQ(b.doc().midi_links_name(), "Two Knobs");
    EXPECT_EQ(b.doc().library_midi_links_text(), one);
    EXPECT_FALSE(b.doc().is_midi_links_dirty());
    // A node that is not a map loads nothing and keeps the names.
    EXPECT_FALSE(b.doc().load_midi_links_from_library(tree->GetRow(1)));
    EXPECT_EQ(b.doc().midi_links_name(), "Two Knobs");
}

TEST(PrepatchedMidiLinks, LinksTravelWithAProgramAndWithTheHostsState) {
    App a;
    ASSERT_TRUE(a.ok);
    add_two_links(a);
    const std::string text = links_text(a);
    for (const bool current_only : {true, false}) {
        SCOPED_TRACE(current_only ? "program" : "state");
        // With true the state holds only the current program; with false it holds the host's whole
        // state. The links must travel either way.
        const std::string state = a.app->state_text(current_only);
        App b;
        ASSERT_TRUE(b.ok);
        b.doc().add_midi_link(volume_path(b), 1, 74, 5, 0, 1); // replaced by the state's
        ASSERT_TRUE(b.app->load_chunk(state, current_only));
        EXPECT_EQ(links_text(b), text);
        // After the load, channel 4 has no hold count left from the replaced link.
        EXPECT_EQ(b.doc().mellora_synth()->midi_input()->hold_count(4), 0);
    }
}

} // namespace
