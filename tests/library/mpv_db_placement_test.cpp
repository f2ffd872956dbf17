// Where pasted and dropped items may go, and deleting items with what they hold.
#include <gtest/gtest.h>

#include "library/mpv_db_delete.h"
#include "library/mpv_db_placement.h"
#include "library_fixture.h"

using namespace mellora::test;

namespace {

// Builds one tree holding a node of every sort the placement rules tell apart and keeps their node
// ids (not object ids) in the int fields. It contains the four roots, two instruments, a subpatch,
// a preset and a MIDI link under Piano, and a performance. It also has preset folders nested two
// deep, an empty folder, a folder whose children differ in kind, a folder holding only an
// instrument, and a user folder under the imports root.
class PlacementTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        instruments = Tree().GetRootOfType(MpvDbTree::ePatchFolder)->GetId();
        subs = Tree().GetRootOfType(MpvDbTree::eLibraryFolder)->GetId();
        performances = Tree().GetRootOfType(MpvDbTree::ePerformanceFolder)->GetId();
        imports = Tree().GetRootOfType(MpvDbTree::eImportFolder)->GetId();
        auto p = Patch(instruments, "Piano", false, "");
        // Patch returns the patch row, and NodeOf turns its id into the tree node id that the
        // placement functions take.
        piano = NodeOf(MpvDbTree::eInstrument, p->GetId())->GetId();
        auto o = Patch(instruments, "Organ", false, "");
        organ = NodeOf(MpvDbTree::eInstrument, o->GetId())->GetId();
        auto s = Patch(subs, "Tine", true, "");
        sub = NodeOf(MpvDbTree::eLibrary, s->GetId())->GetId();
        // The parent here is the piano node id, so the preset sits under that instrument in the
        // tree.
        preset = NodeOf(MpvDbTree::ePreset, Preset(piano, "Warm")->GetId())->GetId();
        link = NodeOf(MpvDbTree::eMidiLink, db->GetMidiLinkTable()
                                                ->CreateMidiLink(piano, "Knobs", "", "", "", "", KelDbNow(),
                                                                 KelDbNow(), p->GetId(), false)
                                                ->GetId())
                   ->GetId();
        auto perf = db->GetPerformanceTable()->CreatePerformance(performances, "Gig", p->GetId(), 0, 0, "",
                                                                 "", "", "", 8, 2, false);
        gig = NodeOf(MpvDbTree::ePerformance, perf->GetId())->GetId();
        // sounds holds Bright and the nested folder, and nested holds Deep. The delete test relies
        // on these two presets being under sounds.
        sounds = Folder(piano, "Sounds")->GetId();
        Preset(sounds, "Bright");
        nested = Folder(sounds, "Nested")->GetId();
        Preset(nested, "Deep");
        empty = Folder(piano, "Empty")->GetId();
        // mixed holds an instrument next to folders of presets, so its children disagree in kind.
        mixed = Folder(instruments, "Mixed")->GetId();
        Patch(mixed, "Harp", false, "");
        Folder(mixed, "Bag")->GetId();
        Preset(Folder(mixed, "Bag 2")->GetId(), "Odd");
        keys = Folder(instruments, "Keys")->GetId();
        Patch(keys, "Clav", false, "");
        loose = Folder(imports, "Loose")->GetId();
    }
    // Zero until SetUp assigns them. The tests use 9999 as an id that is not in this tree.
    int instruments = 0, subs = 0, performances = 0, imports = 0, piano = 0, organ = 0, sub = 0, preset = 0,
        link = 0, gig = 0, sounds = 0, nested = 0, empty = 0, mixed = 0, keys = 0, loose = 0;
};

} // namespace

// The test expects MpvContentKind to give the one kind shared by a folder's contents, including
// nested folders, and 0 for a folder that is empty or whose contents disagree.
TEST_F(PlacementTest, FoldersHoldTheKindOfTheirContent) {
    EXPECT_EQ(MpvContentKind(Tree(), sounds), 3); // presets, and a folder of presets
    EXPECT_EQ(MpvContentKind(Tree(), empty), 0);
    EXPECT_EQ(MpvContentKind(Tree(), mixed), 0); // an instrument, then a folder of presets
    EXPECT_EQ(MpvContentKind(Tree(), keys), 5);
    struct Case {
        int node;
        int kind;
    };
    const Case cases[] = {{instruments, 5}, {subs, 7},   {performances, 11}, {imports, 0}, {piano, 4},
                          {sub, 6},         {preset, 1}, {link, 2},          {gig, 10},    {sounds, 3},
                          {nested, 3},      {keys, 5},   {loose, 3},         {9999, 0}};
    // The node id streamed after a failure names the case. The imports root and the unknown id
    // 9999 are both expected to give 0.
    for (const Case& c : cases)
        EXPECT_EQ(MpvTargetKind(Tree(), c.node), c.kind) << c.node;
}

// MpvMayPlace checks a whole selection against one target. Refusal is expected for an empty
// selection, an unknown id, a target that is the item itself or lies inside it, and a folder whose
// content kind is 0.
TEST_F(PlacementTest, ItemsGoOnlyWhereTheirKindBelongs) {
    struct Case {
        std::vector<int> nodes;
        int target;
        bool may;
    };
    const Case cases[] = {
        {{preset}, organ, true},        // a preset into another instrument
        {{preset, link}, sounds, true}, // into a folder of presets
        {{preset}, loose, true},        // into a user folder of the imports
        {{preset}, imports, false},     // not into the imports folder itself
        {{preset}, gig, false},         // a performance takes nothing
        {{preset}, performances, false},
        {{preset}, preset, false}, // onto itself
        {{organ}, instruments, true},
        {{organ}, keys, true},
        {{organ}, piano, false},
        {{sub}, piano, true},
        {{sub}, subs, true},
        {{sub}, sub, false},
        {{gig}, performances, true},
        {{gig}, instruments, false},
        {{sounds}, organ, true},   // a folder of presets goes where presets go
        {{sounds}, nested, false}, // never inside itself
        {{keys}, instruments, true},
        {{empty}, organ, false}, // an empty folder has no kind
        {{mixed}, instruments, false},
        {{}, organ, false},
        {{9999}, organ, false},
    };
    // Indexing, rather than a range loop, lets the failure message give the case number.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(MpvMayPlace(Tree(), cases[i].nodes, cases[i].target), cases[i].may) << "case " << i;
}

// The delete runs in one explicit transaction, committed at the end. The list names sounds twice
// and also a missing id, yet the returned list is still expected to be empty, because ids that are
// already gone or never existed are passed over.
TEST_F(PlacementTest, DeletingAFolderTakesItsContentAndPassesOverWhatIsGone) {
    // Counted through a separate connection before the delete, so the later count shows what the
    // commit wrote.
    const int presets = std::stoi(Query(Path(), "SELECT count(*) FROM Preset;"));
    {
        KelDbTransaction transaction(*db);
        EXPECT_TRUE(MpvDeleteNodes(*db, {sounds, 9999, sounds}).empty());
        transaction.Commit();
    }
    // Exactly two fewer: Bright directly under sounds and Deep under nested. The duplicate id does
    // not delete anything twice.
    EXPECT_EQ(std::stoi(Query(Path(), "SELECT count(*) FROM Preset;")), presets - 2);
    // The nested folder went with its parent.
    EXPECT_FALSE(Tree().GetNode(nested));
    EXPECT_EQ(KelDbIntegrityProblem(Path()), "");
}
