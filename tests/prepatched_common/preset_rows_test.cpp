// The document and the library's rows it is attached to: Save Preset and Save Preset As
// with the dialog's answers (a new name, the name of a preset already there with the
// replacement confirmed or not, a name taken by another kind of item, cancel), and the
// document following a rename or a deletion of its preset or link map made by the
// library's own operations.
#include <gtest/gtest.h>

#include "framework/dialogs.h"
#include "framework/input_dialogs.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "prepatched_common/prepatched_document_ui.h"
#include "tests/prepatched_common/document_fixture.h"

namespace mellora::test {
namespace {

using Strings = std::vector<std::string>;

class PresetRows : public ::testing::Test {
  protected:
    PresetRows() {
        dialog.clear();
        boxes.clear();
    }
    ~PresetRows() override {
        dialog.clear();
        boxes.clear();
    }
    MpvDb& library() { return *a.doc().library(); }
    // The preset nodes of that name anywhere in the library.
    MpvDbTreeTable::List presets(const std::string& name) {
        MpvDbTreeTable::List found;
        library().GetTreeTable()->FindByTypeAndName(MpvDbTree::ePreset, name, found);
        return found;
    }
    std::string stored_source(const std::string& name) {
        auto found = presets(name);
        if (found.size() != 1) return "<" + std::to_string(found.size()) + " presets>";
        auto row = library().GetPresetTable()->GetRow(found.front()->item);
        return row ? row->GetSource() : "<no row>";
    }
    // A preset row straight in the library, as an import or another session makes one.
    int add_preset(const std::string& name, const std::string& text) {
        const std::tm now = KelDbNow();
        auto row = library().GetPresetTable()->CreatePreset(kMpvDbInstrumentsNode, name, "", "", "", text,
                                                            now, now, 0, false);
        return row ? row->GetId() : 0;
    }
    // Save Preset As into the Instruments folder under that name.
    void save_as(const std::string& name) {
        dialog.script_place(kMpvDbInstrumentsNode, name);
        ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    }

    App a;
    PrepatchedDocumentUi ui{a.doc()};
    KelHeadlessInputDialog& dialog = kel_headless_input_dialog();
    KelHeadlessMessageBox& boxes = kel_headless_message_box();
};

TEST_F(PresetRows, SavePresetWithoutARowAsksForAPlaceThenWritesIntoTheRow) {
    ASSERT_TRUE(a.ok);
    ASSERT_NE(a.doc().library(), nullptr);
    EXPECT_FALSE(ui.enabled(PrepatchedDocumentUi::kSavePreset)); // clean
    a.edit_volume(20);
    const int displays = a.host.displays;

    dialog.script_place(kMpvDbInstrumentsNode, "Warm");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePreset));
    ASSERT_EQ(dialog.place_requests().size(), 1u);
    EXPECT_EQ(dialog.place_requests()[0].title, "Save Preset As");
    EXPECT_EQ(dialog.place_requests()[0].name, "Empty"); // the program's name, no row: no " Copy"
    ASSERT_TRUE(a.doc().preset_row());
    EXPECT_EQ(a.doc().preset_name(), "Warm");
    EXPECT_EQ(stored_source("Warm"), a.sound());
    EXPECT_FALSE(a.doc().is_preset_dirty());
    EXPECT_EQ(a.app->program_name(0), "Warm");
    EXPECT_EQ(a.host.displays, displays); // the program is renamed without a refresh

    // Save: into the same row, with a new date; the program is clean against it.
    a.edit_volume(90);
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePreset));
    EXPECT_EQ(dialog.place_requests().size(), 1u);
    EXPECT_EQ(presets("Warm").size(), 1u);
    EXPECT_EQ(stored_source("Warm"), a.sound());
    EXPECT_FALSE(a.doc().is_preset_dirty());
    const std::string state = a.app->state_text();
    App next(a.home()); // another session reads the row the program names
    EXPECT_EQ(next.doc().library()->GetPresetTable()->GetRow(a.doc().preset_row()->GetId())->GetSource(),
              a.sound());
    EXPECT_FALSE(ui.enabled(PrepatchedDocumentUi::kSavePreset)); // clean again
    EXPECT_NE(
        state.find("name=\"Warm\" database-key=\"" + std::to_string(a.doc().preset_row()->GetId()) + "\""),
        std::string::npos);
}

TEST_F(PresetRows, SavePresetAsAnswers) {
    ASSERT_TRUE(a.ok);
    save_as("Warm");
    const int warm = a.doc().preset_row()->GetId();
    const int bright = add_preset("Bright", "bright text");
    library().GetTreeTable()->CreateNode("Folder A", MpvDbTree::eFolder, 0, kMpvDbInstrumentsNode, false,
                                         false);
    a.edit_volume(60);
    const std::string edited = a.sound();

    // Cancelled, or a name an item of another kind has: nothing saved, still dirty.
    dialog.script_cancel();
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    EXPECT_EQ(dialog.place_requests().back().name, "Warm Copy");
    dialog.script_place(kMpvDbInstrumentsNode, "folder a");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs)); // refused with a warning
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_TRUE(a.doc().is_preset_dirty());
    EXPECT_EQ(a.doc().preset_row()->GetId(), warm);
    EXPECT_EQ(presets("folder a").size(), 0u);

    // The name of another preset: "Confirm replace"; no keeps both rows as they were.
    boxes.script(KelBoxAnswer::No);
    dialog.script_place(kMpvDbInstrumentsNode, "BRIGHT");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].title, "Confirm replace");
    EXPECT_EQ(boxes.shown()[0].text,
              "There is already a preset named \"BRIGHT\" in \"Instruments\".\nDo you want to replace it?");
    EXPECT_EQ(stored_source("Bright"), "bright text");
    EXPECT_EQ(library().GetPresetTable()->GetRow(bright)->GetSource(), "bright text");
    EXPECT_TRUE(a.doc().is_preset_dirty());

    // Yes: the old row and node go, the new preset takes the name and the document.
    boxes.script(KelBoxAnswer::Yes);
    dialog.script_place(kMpvDbInstrumentsNode, "Bright");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    EXPECT_FALSE(library().GetPresetTable()->GetRow(bright));
    EXPECT_EQ(stored_source("Bright"), edited);
    EXPECT_NE(a.doc().preset_row()->GetId(), bright);
    EXPECT_EQ(a.doc().preset_name(), "Bright");
    EXPECT_EQ(a.app->program_name(0), "Bright");
    EXPECT_FALSE(a.doc().is_preset_dirty());
    EXPECT_TRUE(library().GetPresetTable()->GetRow(warm)); // untouched

    // A store that fails after the replaced preset was deleted (a full disk, say): the
    // old preset is still there, and the sound still to be saved.
    a.edit_volume(30);
    library().Execute(
        "CREATE TRIGGER full_disk BEFORE INSERT ON Preset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    const int kept = a.doc().preset_row()->GetId();
    const std::string stored = stored_source("Bright");
    boxes.script(KelBoxAnswer::Yes);
    dialog.script_place(kMpvDbInstrumentsNode, "Bright");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    EXPECT_EQ(stored_source("Bright"), stored);
    EXPECT_EQ(presets("Bright").size(), 1u);
    EXPECT_TRUE(a.doc().is_preset_dirty());
    library().Execute("DROP TRIGGER full_disk;");
    EXPECT_EQ(a.doc().preset_row()->GetId(), kept);

    // Over the attached preset itself: it is replaced by a new row of the same name.
    a.edit_volume(10);
    boxes.script(KelBoxAnswer::Yes);
    const int before = a.doc().preset_row()->GetId();
    dialog.script_place(kMpvDbInstrumentsNode, "Bright");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    EXPECT_FALSE(library().GetPresetTable()->GetRow(before));
    EXPECT_EQ(stored_source("Bright"), a.sound());
    EXPECT_EQ(a.doc().preset_name(), "Bright");
    EXPECT_FALSE(a.doc().is_preset_dirty());
}

// With an editor open, questions are put up and answered later; nothing may wait for one.
// "Confirm replace" is then asked before the save, and its answer reaches the library's
// own question in the middle of the save.
TEST_F(PresetRows, SaveAsOverAPresetOfThatNameAsksFirstWhereNothingMayWait) {
    struct LaterAnswers : KelMessageBoxService {
        KelBoxAnswer next = KelBoxAnswer::Yes;
        Strings asked, unseen;
        KelBoxAnswer show(std::string_view title, std::string_view, KelBoxButtons buttons,
                          KelBoxIcon) override {
            unseen.emplace_back(title); // a window cannot wait: the safe answer
            return kel_safe_answer(buttons);
        }
        void ask(const KelBoxRequest& request, KelBoxReply reply) override {
            asked.push_back(request.title);
            reply(next);
        }
        void inform(std::string_view, std::string_view, KelBoxIcon) override {}
    } later;
    ASSERT_TRUE(a.ok);
    add_preset("Bright", "bright text");
    a.edit_volume(60);
    kel_set_message_box_service(&later);
    for (const KelBoxAnswer answer : {KelBoxAnswer::No, KelBoxAnswer::Yes}) {
        SCOPED_TRACE(answer == KelBoxAnswer::Yes ? "yes" : "no");
        later.next = answer;
        later.asked.clear();
        save_as("Bright");
        EXPECT_EQ(later.asked, Strings{"Confirm replace"});
        EXPECT_EQ(stored_source("Bright"), answer == KelBoxAnswer::Yes ? a.sound() : "bright text");
        EXPECT_EQ(a.doc().is_preset_dirty(), answer == KelBoxAnswer::No);
        EXPECT_FALSE(ui.busy());
    }
    kel_set_message_box_service(nullptr);
    EXPECT_TRUE(later.unseen.empty());
}

TEST_F(PresetRows, RenamingTheAttachedPresetRenamesTheDocumentAndItsProgram) {
    ASSERT_TRUE(a.ok);
    save_as("Warm");
    MessageLog log;
    a.doc().attach(&log);
    const int displays = a.host.displays;
    auto node = presets("Warm").front();
    node->Rename("Mellow");
    EXPECT_EQ(a.doc().preset_name(), "Mellow");
    EXPECT_EQ(a.app->program_name(0), "Mellow");
    EXPECT_GT(a.host.displays, displays);
    EXPECT_EQ(log.seen, Strings{"modify Mellow"});
    EXPECT_NE(a.app->state_text().find("name=\"Mellow\""), std::string::npos);

    // A program the user named himself keeps its name; other nodes change nothing.
    dialog.script_text("Mine");
    ui.handle(PrepatchedDocumentUi::kRenameCurrentProgram);
    EXPECT_EQ(a.doc().preset_name(), "Mine");
    node->Rename("Mellower");
    EXPECT_EQ(a.app->program_name(0), "Mine");
    // An edit stored into the program afterwards (a host saving its state) keeps it too.
    a.edit_volume(70);
    EXPECT_NE(a.app->state_text().find("name=\"Mine\""), std::string::npos);
    EXPECT_EQ(a.app->program_name(0), "Mine");
    EXPECT_EQ(a.doc().preset_name(), "Mine");
    log.seen.clear();
    library().GetTreeTable()->GetNode(kMpvDbImportsNode)->Rename("Elsewhere");
    EXPECT_TRUE(log.seen.empty());
    a.doc().detach(&log);
}

TEST_F(PresetRows, DeletingTheAttachedPresetKeepsTheSoundUnattachedAndDirty) {
    ASSERT_TRUE(a.ok);
    save_as("Warm");
    const std::string sound = a.sound();
    const int row = a.doc().preset_row()->GetId();
    auto node = presets("Warm").front();
    const int node_id = node->GetId();
    MessageLog log;
    a.doc().attach(&log);
    // As the browser deletes a preset: the object row, then its node.
    library().GetPresetTable()->DeleteRow(row);
    library().GetTreeTable()->DeleteRow(node_id);
    node.Release();
    EXPECT_FALSE(a.doc().preset_row());
    EXPECT_FALSE(a.doc().preset_node());
    EXPECT_EQ(a.doc().preset_name(), "Warm");
    EXPECT_TRUE(a.doc().is_preset_dirty());
    EXPECT_EQ(a.sound(), sound);
    EXPECT_EQ(log.seen, (Strings{"dirty 1", "modify Warm"}));
    // The document held no handle: the row is gone from the file at once.
    {
        App other(a.home());
        EXPECT_FALSE(other.doc().library()->GetPresetTable()->GetRow(row));
    }
    // The program says so in the state, and saving asks for a place again.
    const std::string state = a.app->state_text();
    EXPECT_NE(state.find("name=\"Warm\" database-key=\"0\""), std::string::npos);
    EXPECT_NE(state.find("dirty=\"true\""), std::string::npos);
    dialog.script_cancel();
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePreset));
    EXPECT_EQ(dialog.place_requests().back().title, "Save Preset As");
    a.doc().detach(&log);
}

TEST_F(PresetRows, TheAttachedLinkMapFollowsARenameAndLetsGoOnADeletion) {
    ASSERT_TRUE(a.ok);
    dialog.script_place(kMpvDbInstrumentsNode, "Knobs");
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSaveMidiLinksAs));
    ASSERT_TRUE(a.doc().midi_link_row());
    MpvDbTreeTable::List found;
    library().GetTreeTable()->FindByTypeAndName(MpvDbTree::eMidiLink, "Knobs", found);
    ASSERT_EQ(found.size(), 1u);
    found.front()->Rename("Faders");
    EXPECT_EQ(a.doc().midi_links_name(), "Faders");
    EXPECT_FALSE(a.doc().is_midi_links_dirty());

    // A node deleted on its own lets go of the map as well.
    library().GetTreeTable()->DeleteRow(found.front()->GetId());
    found.clear();
    EXPECT_FALSE(a.doc().midi_link_row());
    EXPECT_EQ(a.doc().midi_links_name(), "Faders");
    EXPECT_TRUE(a.doc().is_midi_links_dirty());
    EXPECT_NE(a.app->state_text().find("<midilink></midilink>\n<midilink_source></midilink_source>\n"
                                       "<midilink_name>Faders</midilink_name>"),
              std::string::npos);
}

} // namespace
} // namespace mellora::test
namespace mellora::test {
namespace {

std::string listed(const std::vector<KelLibraryFolder>& folders) {
    std::string out;
    for (const KelLibraryFolder& f : folders)
        out += (out.empty() ? "" : ", ") + std::string(static_cast<std::size_t>(f.depth), '>') + f.name;
    return out;
}

} // namespace

TEST_F(PresetRows, SaveAsOffersTheInstrumentsNodeAndItsUserFoldersOnly) {
    ASSERT_TRUE(a.ok);
    MpvDbTreeTable& tree = *library().GetTreeTable();
    const std::tm now = KelDbNow();
    auto patch = library().GetPatchTable()->CreatePatch(kMpvDbInstrumentsNode, "Tines", "", "", "", "", now,
                                                        now, false, 0, 2, 0, 0, false);
    ASSERT_TRUE(patch);
    auto node = tree.FindByTypeAndItem(MpvDbTree::eInstrument, patch->GetId());
    ASSERT_TRUE(node);
    auto mine = tree.CreateNode("Mine", MpvDbTree::eFolder, 0, node->GetId(), false, false);
    tree.CreateNode("Old", MpvDbTree::eFolder, 0, mine->GetId(), false, false);
    library().GetPresetTable()->CreatePreset(mine->GetId(), "A Preset", "", "", "", "text", now, now,
                                             patch->GetId(), false);
    tree.CreateNode("Live", MpvDbTree::eFolder, 0, node->GetId(), false, false);
    auto elsewhere = tree.CreateNode("Elsewhere", MpvDbTree::eFolder, 0, kMpvDbImportsNode, false, false);

    EXPECT_EQ(listed(prepatched_save_folders(library(), patch->GetId(), 0)), "Tines, >Mine, >>Old, >Live");
    EXPECT_EQ(listed(prepatched_save_folders(library(), patch->GetId(), mine->GetId())),
              "Tines, >Mine, >>Old, >Live");
    // Where the item was before comes first when it is not among them.
    EXPECT_EQ(listed(prepatched_save_folders(library(), patch->GetId(), elsewhere->GetId())),
              "Elsewhere, Tines, >Mine, >>Old, >Live");
    // Nothing known: the imports folder, never an empty list.
    const auto imports = prepatched_save_folders(library(), 0, 0);
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].id, kMpvDbImportsNode);
    EXPECT_EQ(listed(prepatched_save_folders(library(), patch->GetId() + 100, 0)), listed(imports));
}

TEST_F(PresetRows, SaveAsAsksWithTheFoldersAndStartsWhereThePresetIs) {
    ASSERT_TRUE(a.ok);
    dialog.script_cancel();
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    ASSERT_EQ(dialog.place_requests().size(), 1u);
    // No instrument and no row: the imports folder, chosen.
    ASSERT_EQ(dialog.place_requests()[0].folders.size(), 1u);
    EXPECT_EQ(dialog.place_requests()[0].folder, kMpvDbImportsNode);
    EXPECT_EQ(dialog.place_requests()[0].folders[0].id, kMpvDbImportsNode);

    save_as("Warm");
    dialog.script_cancel();
    ASSERT_TRUE(ui.handle(PrepatchedDocumentUi::kSavePresetAs));
    const KelLibraryPlaceRequest again = dialog.place_requests().back();
    EXPECT_EQ(again.folder, kMpvDbInstrumentsNode);
    ASSERT_FALSE(again.folders.empty());
    EXPECT_EQ(again.folders[0].id, kMpvDbInstrumentsNode);
}

} // namespace mellora::test
