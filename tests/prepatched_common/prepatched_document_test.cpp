// The pre-patched document: compare and its three cases, saving as reference or not, the
// rebuilds that keep the sound, the locked sections kept from one session to the next,
// the document's part of the plug-in state, and the window's program commands.
#include <gtest/gtest.h>

#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "mpv/mpv_midi_links.h"
#include "mpv/mpv_state_writer.h"
#include "prepatched_common/prepatched_document_ui.h"
#include "tests/prepatched_common/document_fixture.h"

namespace mellora::test {
namespace {

using Strings = std::vector<std::string>;

TEST(PrepatchedCompare, CleanDirtyAndEditedWhileComparing) {
    App a;
    ASSERT_TRUE(a.ok);
    MessageLog log;
    a.doc().attach(&log);
    const std::string reference = a.sound();

    // Clean: nothing to compare with; only "not comparing" is said.
    a.doc().toggle_compare();
    EXPECT_EQ(log.seen, Strings{"compare 0"});
    EXPECT_FALSE(a.doc().is_comparing());
    EXPECT_EQ(a.sound(), reference);

    // Dirty: the reference sounds, clean; back again: the edit, dirty.
    a.edit_volume(20);
    const std::string edited = a.sound();
    log.seen.clear();
    a.doc().toggle_compare();
    EXPECT_TRUE(a.doc().is_comparing());
    EXPECT_EQ(a.sound(), reference);
    EXPECT_FALSE(a.doc().is_preset_dirty());
    a.doc().toggle_compare();
    EXPECT_FALSE(a.doc().is_comparing());
    EXPECT_EQ(a.sound(), edited);
    EXPECT_TRUE(a.doc().is_preset_dirty());
    EXPECT_EQ(log.seen, (Strings{"compare 1", "dirty 0", "compare 0", "dirty 1"}));

    // Edited while comparing: the edits made before comparing come back, those made on
    // the reference are dropped.
    a.doc().toggle_compare();
    a.edit_volume(100);
    a.doc().toggle_compare();
    EXPECT_FALSE(a.doc().is_comparing());
    EXPECT_EQ(a.sound(), edited);
    a.doc().detach(&log);
}

TEST(PrepatchedCompare, DirtyWithoutReferenceOrRowLeavesComparingAtOnce) {
    // A document whose instrument was built bare: no reference text, no preset row.
    MelloraDocument doc;
    doc.initialise(nullptr, nullptr, MpvInstrumentSetup{}, std::make_unique<MpvParameterSet>());
    ASSERT_TRUE(doc.create_instrument());
    MessageLog log;
    doc.attach(&log);
    doc.set_preset_dirty(true);
    log.seen.clear();
    doc.toggle_compare();
    EXPECT_FALSE(doc.is_comparing());
    EXPECT_EQ(log.seen, (Strings{"compare 1", "compare 0"}));
    doc.detach(&log);
}

TEST(PrepatchedPresetText, SavingAsReferenceClearsTheDirtyFlagAndCapturingKeepsIt) {
    App a;
    ASSERT_TRUE(a.ok);
    a.edit_volume(30);
    std::string text;
    ASSERT_TRUE(a.doc().save_preset_text(text, false));
    EXPECT_TRUE(a.doc().is_preset_dirty());
    EXPECT_EQ(text, a.sound());
    ASSERT_TRUE(a.doc().save_preset_text(text, true));
    EXPECT_FALSE(a.doc().is_preset_dirty());
    EXPECT_EQ(a.doc().reference_text(), text);

    // A text of another instrument is refused and the sound stays.
    const std::string before = a.sound();
    EXPECT_FALSE(a.doc().load_preset_text("other_synth x version 1\n{\n}\n", true));
    EXPECT_EQ(a.sound(), before);
}

TEST(PrepatchedRebuild, PolyphonyChangeKeepsTheSoundAndTheFlags) {
    App a;
    ASSERT_TRUE(a.ok);
    a.edit_volume(40);
    const std::string edited = a.sound();
    a.doc().set_polyphony(8);
    EXPECT_EQ(a.doc().polyphony(), 8);
    EXPECT_EQ(a.doc().mellora_synth()->polyphony(), 8);
    EXPECT_EQ(first_difference(a.sound(), edited), "");
    EXPECT_TRUE(a.doc().is_preset_dirty());
    a.doc().reload_instrument();
    EXPECT_EQ(first_difference(a.sound(), edited), "");
    EXPECT_TRUE(a.doc().is_preset_dirty());
}

// What a listener (the window's toolbar) hears of the dirty marks agrees with the
// document after a rebuild (a polyphony or pitch-bend change): the rebuild loads the links
// again, which clears their mark, and then puts the mark back.
TEST(PrepatchedRebuild, ListenersHearTheDirtyMarksThatTheRebuildKeeps) {
    struct Marks : KelObserver {
        bool preset = false, links = false;
        void receive(const KelMsg& m) override {
            if (auto* d = dynamic_cast<const PrepatchedPresetDirtyMsg*>(&m)) preset = d->dirty != 0;
            if (auto* d = dynamic_cast<const PrepatchedMidiLinksDirtyMsg*>(&m)) links = d->dirty != 0;
        }
    } marks;
    App a;
    ASSERT_TRUE(a.ok);
    a.doc().attach(&marks);
    a.edit_volume(40);
    a.doc().set_midi_links_dirty(true);
    ASSERT_TRUE(marks.preset && marks.links);
    a.app->run_reconfiguration([&] { a.doc().rebuild_instrument(); });
    EXPECT_TRUE(a.doc().is_preset_dirty());
    EXPECT_TRUE(a.doc().is_midi_links_dirty());
    EXPECT_EQ(marks.preset, a.doc().is_preset_dirty());
    EXPECT_EQ(marks.links, a.doc().is_midi_links_dirty());
    a.doc().detach(&marks);
}

TEST(PrepatchedLockedDefaults, LockedSectionsSurviveToTheNextSessionAndTheRestDoesNot) {
    App first;
    ASSERT_TRUE(first.ok);
    const float default_volume = first.doc().synth()->get_parameter(kIdVolume, 1);
    // The Keyboard is always locked (its settings are not part of a preset); the volume
    // never is.
    std::string text = first.sound();
    const std::size_t detune = text.find(" 0\n", text.find("semitone_detune"));
    ASSERT_NE(detune, std::string::npos);
    text.replace(detune, 2, " 5");
    first.doc().set_respect_locks(false);
    ASSERT_TRUE(first.doc().load_preset_text(text, false));
    first.doc().set_respect_locks(true);
    first.edit_volume(10);
    first.app->terminate();

    // The next session over the same library.
    App second(first.home());
    ASSERT_TRUE(second.ok);
    const std::string sound = second.sound();
    EXPECT_EQ(sound.substr(sound.find("semitone_detune"), 20).find(" 5\n") != std::string::npos, true)
        << sound.substr(sound.find("semitone_detune"), 20);
    EXPECT_EQ(second.doc().synth()->get_parameter(kIdVolume, 1), default_volume);
}

TEST(PrepatchedState, FragmentWritesTheThreeLinkElementsEvenWhenEmpty) {
    App a;
    ASSERT_TRUE(a.ok);
    MpvParsedState state;
    MpvParsedDocument doc;
    ASSERT_TRUE(a.doc().document_state(doc));
    state.documents.push_back(doc);
    const std::string text = mpv_write_state(state);
    EXPECT_NE(
        text.find("<document type=\"mellora\" version=\"2\">\n<midilink></midilink>\n"
                  "<midilink_source></midilink_source>\n<midilink_name>Untitled Midi Links</midilink_name>\n"
                  "<locked_data>main_synth mo version 2"),
        std::string::npos)
        << text.substr(0, 400);

    MelloraDocument bare;
    EXPECT_FALSE(bare.document_state(doc)); // no instrument: nothing written
}

// A state of an early version: the header, then the documents as given.
std::string early_state(const std::string& attributes, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mpv-state " + attributes + ">\n" + body +
           "</mpv-state>\n";
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

std::string early_document(const std::string& type, const std::string& sound, const std::string& name,
                           const std::string& links, const std::string& links_name) {
    std::string d = "<document type=\"" + type + "\" version=\"1\">\n";
    if (!sound.empty()) d += "<preset_source>" + escaped(sound) + "</preset_source>\n";
    if (!name.empty()) d += "<preset_name>" + name + "</preset_name>\n";
    if (!links.empty()) d += "<midilink_source>" + escaped(links) + "</midilink_source>\n";
    if (!links_name.empty()) d += "<midilink_name>" + links_name + "</midilink_name>\n";
    return d + "</document>\n";
}

// Versions 1 and 2 carry documents, not programs. The plug-in keeps one document: the
// first parsed one opens in its place as a new document (nothing of the old sound, links,
// names or polyphony stays), and the others leave no trace.
TEST(PrepatchedState, AnEarlyStateOpensItsFirstDocumentAsANewOne) {
    App a;
    ASSERT_TRUE(a.ok);
    const float default_volume = a.doc().synth()->get_parameter(kIdVolume, 1);
    std::string no_links;
    a.doc().write_midi_links_text(no_links, false);
    a.edit_volume(20);
    const std::string first = a.sound();
    a.edit_volume(100);
    const std::string second = a.sound();
    a.doc().add_midi_link(MpvMidiLinks::path_of(a.doc().mellora_synth()->volume), 1, 7, 17, 0.0f, 1.0f);
    std::string links;
    a.doc().write_midi_links_text(links, false);
    ASSERT_NE(links, no_links);
    const auto links_now = [&] {
        std::string text;
        a.doc().write_midi_links_text(text, false);
        return text;
    };
    // The document before: links, a name of its own, 12 voices, edited.
    a.doc().set_polyphony(12);
    a.app->rename_current("Mine");

    ASSERT_TRUE(a.app->load_chunk(
        early_state("version=\"1\"", early_document("mellora", first, "First", "", "") +
                                         early_document("mellora", second, "Second", links, "Knobs")),
        false));
    EXPECT_EQ(first_difference(a.sound(), first), "");
    EXPECT_EQ(a.doc().preset_name(), "First");
    EXPECT_EQ(links_now(), no_links);
    EXPECT_EQ(a.doc().midi_links_name(), "Untitled Midi Links");
    EXPECT_EQ(a.doc().polyphony(), 32);
    EXPECT_FALSE(a.doc().is_preset_dirty());
    EXPECT_FALSE(a.doc().preset_row());

    // A first document of another instrument, without a sound: the built-in sound.
    ASSERT_TRUE(a.app->load_chunk(
        early_state("version=\"1\"", early_document("varnex", "", "", "", "") +
                                         early_document("mellora", second, "Second", links, "Knobs")),
        false));
    EXPECT_EQ(a.doc().synth()->get_parameter(kIdVolume, 1), default_volume);
    EXPECT_EQ(a.doc().preset_name(), "Untitled Preset");
    EXPECT_EQ(links_now(), no_links);

    // A patch path names the instrument, which opens with its own default sound.
    MpvDb& library = *a.doc().library();
    const std::tm now = KelDbNow();
    auto patch = library.GetPatchTable()->CreatePatch(kMpvDbInstrumentsNode, "Suitcase", "", "", "", "", now,
                                                      now, false, 0, 2, 0, 0, false);
    ASSERT_TRUE(patch);
    auto patch_node = library.GetTreeTable()->FindByTypeAndItem(MpvDbTree::eInstrument, patch->GetId());
    auto house = library.GetPresetTable()->CreatePreset(patch_node->GetId(), "House", "", "", "", second, now,
                                                        now, patch->GetId(), false);
    patch->SetDefaultPreset(house);
    ASSERT_TRUE(
        a.app->load_chunk(early_state("version=\"1\"", "<document type=\"mellora\" version=\"1\">\n"
                                                       "<patch>Instruments<separator/>Suitcase<separator/>"
                                                       "House<separator/></patch>\n</document>\n"),
                          false));
    EXPECT_EQ(first_difference(a.sound(), second), "");
    ASSERT_TRUE(a.doc().instrument_row());
    EXPECT_EQ(a.doc().instrument_row()->GetId(), patch->GetId());

    // Version 2: channel and omni, the document's links, the performance's polyphony.
    ASSERT_TRUE(a.app->load_chunk(
        early_state(
            "version=\"2\" midi-channel=\"5\" omni-mode=\"false\"",
            "<performance polyphony=\"12\" state=\"player\">\n<performance-name>P</performance-name>\n"
            "</performance>\n<document type=\"mellora\" version=\"2\">\n<midilink></midilink>\n"
            "<midilink_source>" +
                escaped(links) + "</midilink_source>\n<midilink_name>Knobs</midilink_name>\n</document>\n"),
        false));
    EXPECT_EQ(links_now(), links);
    EXPECT_EQ(a.doc().midi_links_name(), "Knobs");
    EXPECT_EQ(a.doc().polyphony(), 12);
    EXPECT_EQ(a.app->midi_channel(), 5);
    EXPECT_FALSE(a.app->omni());
    EXPECT_EQ(a.doc().synth()->get_parameter(kIdVolume, 1), default_volume);
}

// The window's commands over an application, with the headless dialogs' scripts and
// records cleared.
class PrepatchedCommands : public ::testing::Test {
  protected:
    PrepatchedCommands() {
        dialog.clear();
        boxes.clear();
    }
    App a;
    PrepatchedDocumentUi ui{a.doc()};
    KelHeadlessInputDialog& dialog = kel_headless_input_dialog();
    KelHeadlessMessageBox& boxes = kel_headless_message_box();
};

TEST_F(PrepatchedCommands, SwitchToProgramAnswers) {
    ASSERT_TRUE(a.ok);
    for (const char* bad : {"3 4", "0", "129", "abc", "", "-1", "12x"}) {
        SCOPED_TRACE(bad);
        dialog.script_text(bad);
        EXPECT_TRUE(ui.handle(PrepatchedDocumentUi::kSwitchToProgram));
        ASSERT_FALSE(boxes.shown().empty());
        EXPECT_EQ(boxes.shown().back().text, "The program number you entered does not exist.");
        EXPECT_EQ(a.app->current_program(), 0);
    }
    ASSERT_FALSE(dialog.text_requests().empty());
    EXPECT_EQ(dialog.text_requests().back().title, "Switch To Program");
    EXPECT_EQ(dialog.text_requests().back().initial, "1");

    boxes.clear();
    const int displays = a.host.displays;
    dialog.script_text("1"); // the current one: nothing happens
    ui.handle(PrepatchedDocumentUi::kSwitchToProgram);
    EXPECT_EQ(a.host.displays, displays);
    dialog.script_text(" \t12\n");
    ui.handle(PrepatchedDocumentUi::kSwitchToProgram);
    EXPECT_EQ(a.app->current_program(), 11);
    EXPECT_GT(a.host.displays, displays);
    EXPECT_TRUE(boxes.shown().empty());
    dialog.script_cancel();
    ui.handle(PrepatchedDocumentUi::kSwitchToProgram);
    EXPECT_EQ(a.app->current_program(), 11);
}

TEST_F(PrepatchedCommands, RenameCurrentProgramAndSaveAllPrograms) {
    ASSERT_TRUE(a.ok);
    dialog.script_text("");
    ui.handle(PrepatchedDocumentUi::kRenameCurrentProgram);
    EXPECT_EQ(a.app->program_name(0), "Empty");
    dialog.script_text("Warm Tines");
    ui.handle(PrepatchedDocumentUi::kRenameCurrentProgram);
    EXPECT_EQ(a.app->program_name(0), "Warm Tines");
    EXPECT_EQ(a.doc().preset_name(), "Warm Tines");

    // Save All Programs: "No" keeps the stored list, "Yes" replaces it, and the next
    // session starts from it.
    a.edit_volume(50);
    boxes.script(KelBoxAnswer::No);
    ui.handle(PrepatchedDocumentUi::kSaveAllPrograms);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].title, "Save All Programs");
    EXPECT_EQ(boxes.shown()[0].text,
              "Saving the current programs will replace the default\nprogram list loaded when "
              "Mellora is started.\n\nDo you want to proceed?");
    {
        App next(a.home());
        EXPECT_EQ(next.app->program_name(0), "Empty");
    }
    boxes.script(KelBoxAnswer::Yes);
    ui.handle(PrepatchedDocumentUi::kSaveAllPrograms);
    const std::string sound = a.sound();
    App next(a.home());
    EXPECT_EQ(next.app->program_name(0), "Warm Tines");
    EXPECT_TRUE(next.app->program_bank()->is_dirty(0));
    EXPECT_EQ(first_difference(next.sound(), sound), "");
}

} // namespace
} // namespace mellora::test
