// The library browser over a scratch copy of the factory library, on the headless
// window system. Every test ends with the file's integrity check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "framework/dialogs.h"
#include "framework/kel_registry.h"
#include "framework/settings_store.h"
#include "gui/kel_data_object.h"
#include "gui/kel_keys.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_factory_library.h"
#include "mpv/ui/mpv_browser.h"
#include "tests/framework/platform_test_support.h"
#include "tests/gui/fake_window_system.h"
#include "tests/library/library_fixture.h"

using namespace kel_gui;
using namespace kel_gui_test;
using mellora::test::TempFolder;

namespace {

using Names = std::vector<std::string>;

// Each test gets a fresh copy of the embedded factory library in a temporary folder, an MpvDb on
// it and an MpvBrowser in a headless 400 by 700 window. Helpers read the tree by path, count rows
// through a second connection, and script the text prompt and the message boxes.
class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_ = std::make_unique<KelRegistry>(
            KelRegistry::Product{"Mellora", "Mellora", "3.0", ".mx3", "mellora-3-exchange-file"},
            std::make_unique<KelMemorySettingsStore>());
        kel_install_platform_message_box(); // the library's warnings are boxes too
        // The service is cleared and the headless box emptied so boxes from another test do not
        // reach Boxes().
        kel_set_message_box_service(nullptr);
        kel_headless_message_box().clear();
        // The embedded library bytes are written to Library.vdb so every test starts from the same
        // file, which is then opened for writing.
        const auto bytes = MpvEmbeddedFactoryLibrary();
        ASSERT_FALSE(bytes.empty());
        std::ofstream(Path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        Open(false);
    }
    void TearDown() override {
        // The browser is released before the db it was created on, and both before the integrity
        // check runs on the file.
        browser.reset();
        db.reset();
        kel_headless_message_box().clear();
        kel_set_message_box(nullptr);
        // An empty problem string means the file passed the integrity check.
        EXPECT_EQ(KelDbIntegrityProblem(Path()), "");
    }
    // The scratch file's path; Count and the integrity check open their own connections on it.
    std::string Path() const { return folder / "Library.vdb"; }
    // The old browser and db are released first, in that order. A read-only db skips Upgrade, and
    // filter_box false builds the browser without its filter box.
    void Open(bool read_only, bool filter_box = true) {
        browser.reset();
        db.reset();
        db = std::make_unique<MpvDb>(Path(), read_only);
        if (!read_only) db->Upgrade();
        browser = std::make_unique<MpvBrowser>();
        ASSERT_TRUE(browser->create(&rig.window, at(0, 0, 300, 690), *db, filter_box));
        // The text prompt is scripted. Each call is recorded as title|prompt|initial and answered
        // at once with the next queued answer. An empty queue or "<cancel>" answers false with an
        // empty string.
        browser->set_text_asker([this](const std::string& title, const std::string& prompt,
                                       const std::string& initial,
                                       std::function<void(bool, std::string)> answer) {
            asked.push_back(title + "|" + prompt + "|" + initial);
            if (answers.empty()) return answer(false, {});
            std::string a = answers.front();
            answers.erase(answers.begin());
            answer(a != "<cancel>", a == "<cancel>" ? std::string() : a);
        });
        // Lets queued window events run so the tree is laid out before a test reads it.
        rig.gui.pump();
    }
    MpvDbTreeTable& Tree() { return *db->GetTreeTable(); }
    // Walks a slash-separated path of child names down from node 1, returning 0 as soon as a name
    // is missing. For "A/B", slash is 1 and A is looked up; then from is 2, slash is 3 and B is
    // looked up under A; from then becomes 4 and the loop ends.
    int NodeAt(const std::string& path) {
        int id = 1;
        std::size_t from = 0;
        // The <= lets the last segment, after the last slash or with no slash at all, be looked up
        // too.
        while (from <= path.size()) {
            const std::size_t slash = std::min(path.find('/', from), path.size());
            auto node = Tree().FindChildByName(id, path.substr(from, slash - from));
            if (!node) return 0;
            id = node->GetId();
            from = slash + 1;
        }
        return id;
    }
    Names TopLevel() {
        Names out;
        for (const auto& item : browser->tree().top_items())
            out.push_back(item->text());
        return out;
    }
    Names Selected() {
        Names out;
        for (auto* item : browser->tree().selected_items())
            out.push_back(item->text());
        return out;
    }
    // Runs a command as the menu does: its status first.
    KelCommandStatus Status(int id) {
        KelCommandStatus status;
        EXPECT_TRUE(browser->query_command_status(id, status));
        return status;
    }
    // Returns the boxes shown since the last call and clears them, so each call sees only what the
    // steps since then produced.
    Names Boxes() {
        Names out;
        for (const auto& box : kel_headless_message_box().shown())
            out.push_back(box.title + ": " + box.text);
        kel_headless_message_box().clear();
        return out;
    }
    // Counts rows through a separate connection to the file, so only what the browser's db has
    // written shows. table may carry a WHERE clause, and -1 means no row came back.
    int Count(const std::string& table) {
        int n = -1;
        struct One : KelDbCallback {
            int* n;
            bool OnRow(int, char** v, char**) override {
                *n = std::atoi(v[0]);
                return true;
            }
        } one;
        one.n = &n;
        KelDb check(Path());
        check.ExecuteFormatted(&one, "SELECT count(*) FROM %s;", table.c_str());
        return n;
    }
    // Creates a patch row dated now under parent: an instrument, or a sub-patch when sub is set.
    // Callers keep only its id and release the returned reference.
    MpvDbPatchTable::Ref Patch(int parent, const std::string& name, bool sub) {
        return db->GetPatchTable()->CreatePatch(parent, name, "", "", "", "", KelDbNow(), KelDbNow(), sub, 0,
                                                2, 0, 0, false);
    }

    // Members are destroyed in reverse order, so the browser and db would go before the window rig
    // and the temporary folder even without TearDown.
    std::unique_ptr<KelRegistry> registry_;
    TempFolder folder;
    GuiRig rig{400, 700};
    std::unique_ptr<MpvDb> db;
    std::unique_ptr<MpvBrowser> browser;
    // asked records each prompt the browser put up; answers is consumed from the front by the text
    // asker.
    Names asked;
    Names answers;
};

} // namespace

TEST_F(BrowserTest, TheFilterChoosesTheTopLevelAndHiddenPresetsNeverShow) {
    struct Case {
        int32_t filter;
        Names shown;
    };
    // Each filter value gives a fixed set of top-level folders, listed alphabetically;
    // HiddenPresets appears in none of them.
    const Case cases[] = {
        {MpvBrowser::kShowAll, {"Effects", "Imports", "Instruments", "Performances", "Sub-Patches"}},
        {MpvBrowser::kShowPerformances, {"Performances"}},
        {MpvBrowser::kShowModules, {"Effects"}},
        {MpvBrowser::kShowModulesAndSubpatches, {"Effects", "Sub-Patches"}},
        {MpvBrowser::kShowInstruments, {"Instruments"}},
        {MpvBrowser::kShowPerformancesAndInstruments, {"Instruments", "Performances"}},
        {MpvBrowser::kShowImports, {"Imports"}},
    };
    for (const Case& c : cases) {
        browser->set_filter(c.filter);
        EXPECT_EQ(TopLevel(), c.shown) << c.filter;
    }
    // A user's choice in the box rebuilds the top level too.
    browser->filter_box()->choose(MpvBrowser::kShowInstruments);
    EXPECT_EQ(TopLevel(), (Names{"Instruments"}));
    // The box's entry at index 6 is the imports filter.
    EXPECT_EQ(browser->filter_box()->item_text(6), "Show Imports");
    // Without the box only the hidden presets are hidden.
    Open(false, false);
    EXPECT_EQ(TopLevel(), (Names{"Effects", "Imports", "Instruments", "Performances", "Sub-Patches"}));
}

TEST_F(BrowserTest, EachNodeTypeHasItsIcons) {
    struct Case {
        int type;
        int32_t plain, selected;
    };
    // Icons depend on node type and selection. The first row of types share plain icon 0 and
    // selected icon 7. The others have their own icons, and for types 9, 12 and 16 selection keeps
    // the same icon.
    const Case cases[] = {
        {2, 0, 7}, {3, 0, 7}, {4, 0, 7}, {6, 0, 7},   {13, 0, 7}, {15, 0, 7}, {17, 0, 7},
        {7, 1, 8}, {8, 2, 9}, {9, 3, 3}, {10, 4, 10}, {12, 5, 5}, {16, 6, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mpv_browser_icon(c.type, false), c.plain) << c.type;
        EXPECT_EQ(mpv_browser_icon(c.type, true), c.selected) << c.type;
    }
}

TEST_F(BrowserTest, RevealOpensTheWayDownAndResetsAHidingFilter) {
    // The target is the first preset under Mellow, which a filter showing only performances hides.
    const int preset = NodeAt("Instruments/Mellora/Mellow");
    ASSERT_NE(preset, 0);
    MpvDbTreeTable::List presets;
    Tree().GetChildren(preset, presets);
    ASSERT_FALSE(presets.empty());
    const int target = presets.front()->GetId();
    browser->set_filter(MpvBrowser::kShowPerformances);
    MpvRevealTreeRow reveal(target);
    // Revealing it switches the filter back to show all, selects the preset and expands each
    // folder on the way down.
    EXPECT_TRUE(browser->do_custom_command(reveal));
    EXPECT_TRUE(reveal.revealed);
    EXPECT_EQ(browser->filter(), MpvBrowser::kShowAll);
    EXPECT_EQ(Selected(), (Names{presets.front()->GetName()}));
    EXPECT_TRUE(browser->item_of(NodeAt("Instruments/Mellora"))->is_expanded());
    EXPECT_TRUE(browser->item_of(preset)->is_expanded());
    // The open folders are remembered in the file, and come back open.
    EXPECT_TRUE(Tree().GetNode(NodeAt("Instruments/Mellora"))->ouvert);
    Open(false);
    // After reopening, the preset already has an item because its folders were stored open.
    EXPECT_NE(browser->item_of(target), nullptr);
    // The hidden presets cannot be shown.
    EXPECT_FALSE(browser->reveal_node(NodeAt("HiddenPresets")));
}

TEST_F(BrowserTest, CommandsFollowTheSelection) {
    // The selections cover an instrument, a MIDI link, a preset folder, a top folder, a sub-patch
    // and a new performance, each checked for the same commands.
    const int instrument = NodeAt("Instruments/Mellora");
    const int link = NodeAt("Instruments/Mellora/Standard Controllers");
    const int folder = NodeAt("Instruments/Mellora/Mellow");
    const int effects = NodeAt("Effects");
    auto perf = db->GetPerformanceTable()->CreatePerformance(NodeAt("Performances"), "Gig", 1, 0, 0, "", "",
                                                             "", "", 8, 2, false);
    const int perf_node = Tree().FindByTypeAndItem(MpvDbTree::ePerformance, perf->GetId())->GetId();
    auto sub = Patch(NodeAt("Sub-Patches"), "Shared Tine", true);
    const int sub_node = Tree().FindByTypeAndItem(MpvDbTree::eLibrary, sub->GetId())->GetId();
    // The sub-patch row is released once its node id is known; only ids are used from here.
    sub.Release();
    struct Case {
        int node;
        const char* open; // "" when Open is disabled
        bool new_folder;
        bool deletable;
        bool set_default;
    };
    const Case cases[] = {
        {instrument, "Open Inst&rument", true, true, false},
        {link, "Open &MidiLinks", false, true, false},
        {folder, "", true, true, false},
        {effects, "", false, false, false}, // a top folder, and the module folder
        {sub_node, "", true, true, false},  // nothing to open a sub-patch into
        {perf_node, "Open &Performance", false, true, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(browser->reveal_node(c.node));
        const KelCommandStatus open = Status(kCmdOpenItem);
        // An empty open text marks a disabled Open, and the label is checked only when Open is
        // enabled.
        EXPECT_EQ(open.enabled, *c.open != 0) << c.node;
        if (*c.open) {
            EXPECT_EQ(open.text, c.open);
        }
        EXPECT_EQ(Status(kCmdNewFolder).enabled, c.new_folder) << c.node;
        EXPECT_EQ(Status(kCmdDeleteItems).enabled, c.deletable) << c.node;
        EXPECT_EQ(Status(kCmdDefaultPerformance).enabled, c.set_default) << c.node;
        // Import and Copy stay enabled for every selection in the table.
        EXPECT_TRUE(Status(kCmdImport).enabled);
        EXPECT_TRUE(Status(kCmdCopyItems).enabled);
    }
    // The default performance toggles, and its item shows the check.
    MpvRegistry::setDefaultInstrument(0);
    // With no default set the command is unchecked. Running it makes this performance the default,
    // and running it again sets 0; the label stays the same while checked.
    EXPECT_FALSE(Status(kCmdDefaultPerformance).checked);
    browser->do_command(kCmdDefaultPerformance);
    EXPECT_EQ(MpvRegistry::getDefaultInstrument(), perf->GetId());
    EXPECT_TRUE(Status(kCmdDefaultPerformance).checked);
    EXPECT_EQ(Status(kCmdDefaultPerformance).text, "Set Performance as Default");
    browser->do_command(kCmdDefaultPerformance);
    EXPECT_EQ(MpvRegistry::getDefaultInstrument(), 0);
    // Opening goes down the command chain as a request.
    struct Opener : KelCommandHandler {
        int opened = 0;
        bool do_custom_command(KelCustomCommand& c) override {
            if (auto* o = dynamic_cast<MpvOpenDbRowCmd*>(&c)) opened = o->node;
            return true;
        }
    } opener;
    // The opener is chained after the window, so Open leaves the browser as an MpvOpenDbRowCmd
    // carrying the selected node.
    rig.window.set_next_handler(&opener);
    browser->reveal_node(link);
    browser->do_command(kCmdOpenItem);
    EXPECT_EQ(opener.opened, link);
    rig.window.set_next_handler(nullptr);
    perf.Release();
}

TEST_F(BrowserTest, LabelEditsRenameThroughTheNameCheck) {
    const int folder = NodeAt("Instruments/Mellora/Mellow");
    MpvDbTreeTable::List presets;
    Tree().GetChildren(folder, presets);
    ASSERT_GE(presets.size(), 2u);
    const int first = presets[0]->GetId();
    const std::string second = presets[1]->GetName();
    // Each edit selects the preset, starts editing with F2, replaces the whole label and commits
    // with Enter, which must end editing.
    const auto edit_to = [&](const std::string& text) {
        browser->reveal_node(first);
        rig.key(kKeyF2);
        EXPECT_TRUE(browser->tree().editing());
        browser->tree().edit_box().select_all();
        browser->tree().edit_box().replace_selection(text);
        rig.key(kKeyEnter);
        EXPECT_FALSE(browser->tree().editing());
    };
    edit_to("Warm Night");
    EXPECT_EQ(Tree().GetNode(first)->GetName(), "Warm Night");
    EXPECT_EQ(browser->item_of(first)->text(), "Warm Night");
    EXPECT_TRUE(Boxes().empty());
    edit_to("WARM NIGHT"); // case alone: no clash with itself
    EXPECT_EQ(Tree().GetNode(first)->GetName(), "WARM NIGHT");
    // A sibling's name: the check asks whether to replace it; the safe answer keeps both.
    edit_to(second);
    EXPECT_EQ(Tree().GetNode(first)->GetName(), "WARM NIGHT");
    // The sibling's name raises one question box. The name stays, and the sibling is still there.
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Tree().FindChildByName(folder, second));
}

TEST_F(BrowserTest, NewFolderRetriesAClashingNameAndRevealsTheFolder) {
    const int instrument = NodeAt("Instruments/Mellora");
    ASSERT_TRUE(browser->reveal_node(instrument));
    // A name that a preset folder of the instrument already has, in other letters.
    answers = {"mellow", "<cancel>"};
    browser->do_command(kCmdNewFolder);
    // The first prompt proposes Untitled Folder. After the clash warning it asks again, proposing
    // the typed name plus " 2", and the cancel ends it with no folder.
    EXPECT_EQ(asked, (Names{"New Folder|Enter folder name:|Untitled Folder",
                            "New Folder|Enter folder name:|mellow 2"}));
    EXPECT_EQ(Boxes(), (Names{"Warning: An item with that name already exists."}));
    EXPECT_FALSE(Tree().FindChildByName(instrument, "mellow 2"));
    // An empty name changes nothing either.
    answers = {""};
    // Arbre holds the tree rows (its ouvert column is the open flag), so an unchanged count means
    // no node was made.
    const int before = Count("Arbre");
    browser->do_command(kCmdNewFolder);
    EXPECT_EQ(Count("Arbre"), before);

    answers = {"Gigs"};
    browser->do_command(kCmdNewFolder);
    const int made = NodeAt("Instruments/Mellora/Gigs");
    ASSERT_NE(made, 0);
    EXPECT_EQ(Tree().GetNode(made)->type, MpvDbTree::eFolder);
    // The new folder is made under the selected instrument and becomes the selection.
    EXPECT_EQ(Selected(), (Names{"Gigs"}));
    // The proposal is unique among the children.
    answers = {"<cancel>"};
    asked.clear();
    browser->reveal_node(instrument);
    // A folder made directly in the tree table takes the proposed name, so the next proposal gets
    // the suffix 2.
    Tree().CreateNode("Untitled Folder", MpvDbTree::eFolder, 0, instrument, false, false);
    browser->do_command(kCmdNewFolder);
    EXPECT_EQ(asked, (Names{"New Folder|Enter folder name:|Untitled Folder 2"}));
}

TEST_F(BrowserTest, DeletingAPresetClearsTheDefaultsThatNameIt) {
    const int folder = NodeAt("Instruments/Mellora/Mellow");
    MpvDbTreeTable::List presets;
    Tree().GetChildren(folder, presets);
    ASSERT_FALSE(presets.empty());
    const int node = presets[0]->GetId();
    // item is the preset row behind the tree node. Patch 1 names it as its default preset before
    // the delete.
    const int preset = presets[0]->item;
    presets.clear();
    auto patch = db->GetPatchTable()->GetRow(1);
    patch->SetDefaultPreset(db->GetPresetTable()->GetRow(preset));
    patch.Release();
    const int rows = Count("Preset");
    const std::string its_programs = "ProgrammeMidi WHERE id_preset = " + std::to_string(preset);
    // The preset must own program-change rows, or the last check would prove nothing.
    ASSERT_GT(Count(its_programs), 0);

    browser->reveal_node(node);
    // A No to the confirmation leaves the row count unchanged; the Delete key then runs the same
    // delete, answered Yes.
    kel_headless_message_box().script(KelBoxAnswer::No);
    browser->do_command(kCmdDeleteItems);
    EXPECT_EQ(Count("Preset"), rows);
    EXPECT_EQ(Boxes(), (Names{"Mellora: Are you sure you want to delete these item(s) ?"}));

    kel_headless_message_box().script(KelBoxAnswer::Yes);
    rig.key(kKeyDelete);
    EXPECT_EQ(Count("Preset"), rows - 1);
    EXPECT_FALSE(Tree().GetNode(node));
    EXPECT_EQ(browser->item_of(node), nullptr);
    // Deleting the preset sets patch 1's default preset to 0 and removes its ProgrammeMidi rows.
    EXPECT_EQ(db->GetPatchTable()->GetRow(1)->GetDefaultPresetId(), 0);
    EXPECT_EQ(Count(its_programs), 0); // its program changes went with it
}

TEST_F(BrowserTest, ASubpatchInUseStaysUnlessItsUsersGoWithIt) {
    const int subs = NodeAt("Sub-Patches");
    const int instruments = NodeAt("Instruments");
    // Only ids are kept: a row still held is deleted from the file when let go.
    auto sub = Patch(subs, "Shared Tine", true);
    auto inner = Patch(subs, "Inner", true);
    std::vector<int> users;
    // Seven instruments use the sub-patch, and the sub-patch itself uses Inner.
    for (int i = 1; i <= 7; ++i) {
        auto user = Patch(instruments, "Piano " + std::to_string(i), false);
        db->GetPatchLinkTable()->AddLink(user->GetId(), sub->GetId());
        users.push_back(Tree().FindByTypeAndItem(MpvDbTree::eInstrument, user->GetId())->GetId());
    }
    db->GetPatchLinkTable()->AddLink(sub->GetId(), inner->GetId());
    const int sub_node = Tree().FindByTypeAndItem(MpvDbTree::eLibrary, sub->GetId())->GetId();
    const int inner_node = Tree().FindByTypeAndItem(MpvDbTree::eLibrary, inner->GetId())->GetId();
    sub.Release();
    inner.Release();
    const int rows = Count("Patch");
    // Selects the given nodes, the first directly and the rest by Control-clicks, then answers Yes
    // and deletes. The first box shown is the confirmation question, so warnings are at index 1.
    const auto try_delete = [&](std::vector<int> nodes) {
        browser->reveal_node(nodes[0]);
        // Revealing the first node again before each other node opens its folders; a node still
        // without an item is revealed itself.
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            browser->reveal_node(nodes[0]); // open the way
            auto* item = browser->item_of(nodes[i]);
            if (!item) browser->reveal_node(nodes[i]);
        }
        // Select them all with Control-clicks on their labels.
        browser->tree().select(browser->item_of(nodes[0]));
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            const KelRect r = browser->tree().label_rect(browser->item_of(nodes[i]));
            // Label rects are in tree coordinates and the tree sits below the filter box, so
            // kFilterHeight + 2 moves the point into window coordinates.
            const KelPoint p{r.left + 3, (r.top + r.bottom) / 2 + MpvBrowser::kFilterHeight + 2};
            // Each click gets its own timestamp, one second after the one before.
            rig.press(p, KelButton::Left, kModControl, static_cast<uint32_t>(1000 * (i + 10)));
            rig.release(p, KelButton::Left, kModControl, static_cast<uint32_t>(1000 * (i + 10)));
        }
        EXPECT_EQ(browser->selected_nodes().size(), nodes.size());
        kel_headless_message_box().script(KelBoxAnswer::Yes);
        browser->do_command(kCmdDeleteItems);
    };
    try_delete({sub_node});
    Names boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The warning names only the first five of the seven users.
    EXPECT_EQ(boxes[1],
              "Warning: Sub-patch Shared Tine cannot be deleted because it is used in the following "
              "instruments:\n - Piano 1\n - Piano 2\n - Piano 3\n - Piano 4\n - Piano 5");
    EXPECT_EQ(Count("Patch"), rows);

    // Used by one sub-patch only: named for what it is.
    try_delete({inner_node});
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1],
              "Warning: Sub-patch Inner cannot be deleted because it is used in sub-patch Shared Tine.");

    // Six of the users go, and the one left still holds it.
    for (int i = 0; i < 6; ++i) {
        browser->reveal_node(users[static_cast<std::size_t>(i)]);
        kel_headless_message_box().script(KelBoxAnswer::Yes);
        browser->do_command(kCmdDeleteItems);
    }
    Boxes();
    // Only the six users went; the sub-patch stayed.
    EXPECT_EQ(Count("Patch"), rows - 6);
    try_delete({sub_node});
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // With one user left, the warning names that single instrument.
    EXPECT_EQ(boxes[1],
              "Warning: Sub-patch Shared Tine cannot be deleted because it is used in instrument Piano 7.");
    // With its last user in the same delete it goes, with the links, and the sub-patch it
    // used may go next.
    try_delete({sub_node, users[6]});
    EXPECT_EQ(Boxes().size(), 1u); // the question alone
    // Eight rows fewer: the six earlier users, the last user and the sub-patch. Inner stays, but
    // every PatchLink row is gone, the one to Inner included.
    EXPECT_EQ(Count("Patch"), rows - 8);
    EXPECT_EQ(Count("PatchLink"), 0);
}

TEST_F(BrowserTest, AReadOnlyOrBusyLibraryChangesNothingAndSaysSo) {
    const int folder = NodeAt("Instruments/Mellora/Mellow");
    const int before = Count("Arbre");
    // Busy: another connection holds the write lock.
    {
        // A second connection takes the write lock by starting a transaction and writing. With a
        // zero busy timeout the browser's writes fail at once instead of waiting.
        KelDb other(Path());
        other.BeginTransaction();
        other.ExecuteFormatted(nullptr, "UPDATE Arbre SET ouvert = ouvert WHERE id = 1;");
        db->SetBusyTimeout(0);
        browser->reveal_node(folder);
        answers = {"Busy Folder"};
        browser->do_command(kCmdNewFolder);
        // A failed folder write gives the plain folder warning; the delete gives the confirmation
        // and then the busy warning.
        EXPECT_EQ(Boxes(), (Names{"Warning: Could not create folder."}));
        MpvDbTreeTable::List presets;
        Tree().GetChildren(folder, presets);
        browser->reveal_node(presets[0]->GetId());
        presets.clear();
        kel_headless_message_box().script(KelBoxAnswer::Yes);
        browser->do_command(kCmdDeleteItems);
        const Names boxes = Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1],
                  "Warning: The library is busy in another program: nothing was changed. Please try again.");
        // The lock is released and the usual timeout restored before the block ends.
        other.RollbackTransaction();
        db->SetBusyTimeout(KelDb::kBusyTimeoutMs);
    }
    EXPECT_EQ(Count("Arbre"), before);
    // The items that went with the rolled-back rows are back.
    EXPECT_NE(browser->item_of(NodeAt("Instruments")), nullptr);

    // Reopened read-only, so without Upgrade. New Folder and the Delete key each give one
    // read-only warning, and the tree keeps its row count.
    Open(true);
    browser->reveal_node(folder);
    answers = {"Gigs"};
    browser->do_command(kCmdNewFolder);
    rig.key(kKeyDelete);
    EXPECT_EQ(Boxes(), (Names{"Warning: The library is used read-only: nothing was changed.",
                              "Warning: The library is used read-only: nothing was changed."}));
    EXPECT_EQ(Count("Arbre"), before);
}

TEST_F(BrowserTest, ChangesMadeElsewhereShowAtOnce) {
    const int instrument = NodeAt("Instruments/Mellora");
    ASSERT_TRUE(browser->reveal_node(instrument));
    browser->item_of(instrument)->expand();
    // A node created through the tree table, not the browser, gets an item at once; an empty
    // folder shows no children mark.
    auto folder = Tree().CreateNode("Live Set", MpvDbTree::eFolder, 0, instrument, false, false);
    ASSERT_NE(browser->item_of(folder->GetId()), nullptr);
    EXPECT_FALSE(browser->item_of(folder->GetId())->children_mark());
    // Into a folder whose children are not loaded: only its button changes.
    auto inside = Tree().CreateNode("Encores", MpvDbTree::eFolder, 0, folder->GetId(), false, false);
    EXPECT_EQ(browser->item_of(inside->GetId()), nullptr);
    EXPECT_TRUE(browser->item_of(folder->GetId())->children_mark());
    // A move shows at the next tick.
    inside->SetParent(instrument);
    // A parent change is not shown at once, so 100 ms are advanced before looking.
    rig.advance(100);
    EXPECT_NE(browser->item_of(inside->GetId()), nullptr);
    // Moving Encores out leaves Live Set empty, so its mark goes away.
    EXPECT_FALSE(browser->item_of(folder->GetId())->children_mark());
    // A rename elsewhere sorts again; a deletion elsewhere takes the item away.
    Tree().GetNode(inside->GetId())->Rename("0 Encores");
    // "0 Encores" sorts before the other children, so the rename moves it to the front.
    EXPECT_EQ(browser->item_of(instrument)->children().front()->text(), "0 Encores");
    const int gone = inside->GetId();
    // The held row is released before the node is deleted.
    inside.Release();
    Tree().DeleteRow(gone);
    EXPECT_EQ(browser->item_of(gone), nullptr);
    folder.Release();
}

TEST(MpvItemsText, IdsEachFollowedByASpaceAndBackOverJunk) {
    // Ids are written in order, each followed by one space.
    EXPECT_EQ(mpv_items_text({12, 7}), "12 7 ");
    struct Case {
        const char* text;
        std::vector<int> ids;
    };
    // Parsing keeps positive ids in first-seen order. It drops duplicates and tokens that are not
    // plain digits, negative, zero or too large. Only spaces separate tokens, so "\n12" is dropped
    // as junk.
    const Case cases[] = {
        {"12 7 ", {12, 7}},
        {"12  7", {12, 7}},
        {"", {}},
        {"x 12 -3 0 7a 7", {12, 7}},
        {"12 12 12 ", {12}},
        {"99999999999999999999 5", {5}},
        {"\n12 5", {5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mpv_items_from_text(c.text), c.ids) << c.text;
}

TEST_F(BrowserTest, PasteCopiesWhereTheItemsBelongElseAsksForTheImports) {
    kel_data_clipboard().clear();
    const int mellow = NodeAt("Instruments/Mellora/Mellow");
    MpvDbTreeTable::List presets;
    Tree().GetChildren(mellow, presets);
    const int first = presets[0]->GetId();
    const std::string name = presets[0]->GetName();
    presets.clear();
    // With an empty clipboard Paste is disabled.
    EXPECT_FALSE(Status(kCmdPasteItems).enabled);
    browser->reveal_node(first);
    browser->do_command(kCmdCopyItems);
    // A copy puts the node ids in the DABA format, in the form mpv_items_text writes.
    EXPECT_EQ(*kel_data_clipboard().get()->get("DABA"), std::to_string(first) + " ");

    // Under a folder of presets: copied there at once.
    const int bright = NodeAt("Instruments/Mellora/Bright and Bell");
    browser->reveal_node(bright);
    // Presets belong under a preset folder, so the copy goes there with no question.
    ASSERT_TRUE(Status(kCmdPasteItems).enabled);
    browser->do_command(kCmdPasteItems);
    EXPECT_TRUE(Tree().FindChildByName(bright, name));
    EXPECT_TRUE(Boxes().empty());

    // Under a performance it does not belong: the imports, if the user agrees.
    auto perf = db->GetPerformanceTable()->CreatePerformance(NodeAt("Performances"), "Gig", 1, 0, 0, "", "",
                                                             "", "", 8, 2, false);
    const int gig = Tree().FindByTypeAndItem(MpvDbTree::ePerformance, perf->GetId())->GetId();
    perf.Release();
    browser->reveal_node(gig);
    const int imports_before = Tree().CountChildren(NodeAt("Imports"));
    // Under a performance the browser asks about the Imports folder. No pastes nothing, and Yes
    // adds one child there.
    kel_headless_message_box().script(KelBoxAnswer::No);
    browser->do_command(kCmdPasteItems);
    EXPECT_EQ(
        Boxes(),
        (Names{"Paste: Can not paste under selected item. Do you want to paste under Imports folder ?"}));
    EXPECT_EQ(Tree().CountChildren(NodeAt("Imports")), imports_before);
    kel_headless_message_box().script(KelBoxAnswer::Yes);
    browser->do_command(kCmdPasteItems);
    EXPECT_EQ(Tree().CountChildren(NodeAt("Imports")), imports_before + 1);
    Boxes();

    // The copied item gone: said so, nothing made.
    browser->reveal_node(first);
    kel_headless_message_box().script(KelBoxAnswer::Yes);
    browser->do_command(kCmdDeleteItems);
    Boxes();
    browser->reveal_node(bright);
    // Once the copied preset is deleted, a paste warns and adds no tree row.
    const int arbre = Count("Arbre");
    browser->do_command(kCmdPasteItems);
    EXPECT_EQ(Boxes(), (Names{"Warning: Paste error : The copied item was deleted."}));
    EXPECT_EQ(Count("Arbre"), arbre);
    kel_data_clipboard().clear();
}

TEST_F(BrowserTest, ACopyGoesOnTheDesktopsClipboardAndItemsAnotherProcessCopiedPasteFromThere) {
    kel_data_clipboard().clear();
    const int mellow = NodeAt("Instruments/Mellora/Mellow");
    const int bright = NodeAt("Instruments/Mellora/Bright and Bell");
    MpvDbTreeTable::List presets;
    Tree().GetChildren(mellow, presets);
    const int first = presets[0]->GetId();
    const std::string items = std::to_string(first) + " ";
    presets.clear();
    browser->reveal_node(first);
    browser->do_command(kCmdCopyItems);
    // A copy publishes the ids both as DABA and as plain UTF-8 text, with the library identity
    // under MELLORA_LIBRARY.
    EXPECT_EQ(rig.ws.clip_targets["DABA"], items);
    EXPECT_EQ(rig.ws.clip_targets["UTF8_STRING"], items);
    EXPECT_TRUE(mpv_same_library(rig.ws.clip_targets["MELLORA_LIBRARY"], mpv_library_text(Path())));

    const std::string ours = mpv_library_text(Path());
    // Each case replaces the clipboard as another process would. The library text's last line, not
    // its path, makes two libraries the same, so another path with our last line still pastes. Ids
    // from another library, or with no library, are refused. Unreadable or oversized DABA text is
    // rejected, and plain text alone does not enable Paste.
    const struct Case {
        const char* name;
        std::map<std::string, std::string> targets;
        bool offered;
        int pasted;
        const char* box;
    } cases[] = {
        {"this library's items", {{"DABA", items}, {"MELLORA_LIBRARY", ours}}, true, 1, nullptr},
        {"the same file by another path",
         {{"DABA", items}, {"MELLORA_LIBRARY", "/elsewhere/Library.vdb" + ours.substr(ours.rfind('\n'))}},
         true,
         1,
         nullptr},
        {"another library's ids",
         {{"DABA", items}, {"MELLORA_LIBRARY", "/other.vdb\n1:2"}},
         true,
         0,
         "Warning: Paste error : The copied items belong to another library. Export them, then import the "
         "file "
         "here."},
        {"no library named",
         {{"DABA", items}},
         true,
         0,
         "Warning: Paste error : The copied items belong to another library. Export them, then import the "
         "file "
         "here."},
        {"garbage",
         {{"DABA", "x -3 0 junk"}, {"MELLORA_LIBRARY", ours}},
         true,
         0,
         "Warning: Paste error : The copied items could not be read."},
        {"more than a megabyte",
         {{"DABA", items + std::string(1u << 20, ' ')}, {"MELLORA_LIBRARY", ours}},
         true,
         0,
         "Warning: Paste error : The copied items could not be read."},
        {"text only", {{"UTF8_STRING", "hello"}}, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder still has our copy, but the clipboard changed hands since.
        rig.ws.foreign_clipboard(c.targets);
        browser->reveal_node(bright);
        EXPECT_EQ(Status(kCmdPasteItems).enabled, c.offered);
        const int before = Tree().CountChildren(bright);
        browser->do_command(kCmdPasteItems);
        // pasted is the number of children the paste must add, 0 for every refused case.
        EXPECT_EQ(Tree().CountChildren(bright), before + c.pasted);
        EXPECT_EQ(Boxes(), c.box ? Names{c.box} : Names{});
    }
    kel_data_clipboard().clear();
}

TEST_F(BrowserTest, DraggedItemsMoveWhereTheyBelongButNotWhereTheyAre) {
    const int mellow = NodeAt("Instruments/Mellora/Mellow");
    const int bright = NodeAt("Instruments/Mellora/Bright and Bell");
    MpvDbTreeTable::List presets;
    Tree().GetChildren(mellow, presets);
    const int moving = presets[0]->GetId();
    presets.clear();
    // Only the instrument's folders, closed but for the one dragged from: nothing scrolls.
    browser->set_filter(MpvBrowser::kShowInstruments);
    ASSERT_TRUE(browser->reveal_node(moving));
    for (const auto& folder : browser->item_of(NodeAt("Instruments/Mellora"))->children())
        if (folder->is_expanded() && folder.get() != browser->item_of(mellow)) folder->collapse();
    // Drag points come from label rects with no scroll offset, so the list must not have scrolled.
    ASSERT_EQ(browser->tree().scroll_offset().y, 0);
    KelTreeView& tree = browser->tree();
    const int32_t top = MpvBrowser::kFilterHeight + 2;
    const auto point = [&](int node) {
        const KelRect r = tree.label_rect(browser->item_of(node));
        return KelPoint{r.left + 3, top + (r.top + r.bottom) / 2};
    };
    // Pressing on the preset and moving starts a drag. Its own folder and the Instruments folder
    // are refused as drop targets; the sibling preset folder is accepted.
    rig.press(point(moving), KelButton::Left, 0, 1000);
    rig.move(point(mellow)); // its own folder: refused
    ASSERT_TRUE(tree.dragging());
    EXPECT_EQ(tree.drop_target(), nullptr);
    rig.move(point(NodeAt("Instruments"))); // presets do not go among instruments
    EXPECT_EQ(tree.drop_target(), nullptr);
    rig.move(point(bright));
    EXPECT_EQ(tree.drop_target(), browser->item_of(bright));
    rig.release(point(bright), KelButton::Left, 0, 1200);
    // The drop reparents the preset in the tree table, and the view is rebuilt after 100 ms with
    // no boxes.
    EXPECT_EQ(Tree().GetNode(moving)->parent, bright);
    rig.advance(100); // shown again from the top
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(browser->reveal_node(moving));
    EXPECT_EQ(browser->item_of(moving)->parent(), browser->item_of(bright));
}

TEST_F(BrowserTest, ExportWritesTheSelectionWhereTheUserSaysAndImportReadsItBack) {
    mellora::test::ScopedEnv desktop("XDG_DESKTOP_DIR", folder / "Desktop");
    kel_headless_file_dialog().clear();
    const int link = NodeAt("Instruments/Mellora/Standard Controllers");
    // Export is disabled before anything is selected.
    EXPECT_FALSE(Status(kCmdExport).enabled);
    browser->reveal_node(link);
    std::filesystem::create_directories(folder / "out");
    kel_headless_file_dialog().script(folder / "out/Knobs.mx3");
    browser->do_command(kCmdExport);
    auto requests = kel_headless_file_dialog().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Export");
    // One item offers its own name as the file name. The written file is not empty, and its folder
    // becomes the last export folder.
    EXPECT_EQ(requests[0].default_name, "Standard Controllers");
    EXPECT_GT(std::filesystem::file_size(folder / "out/Knobs.mx3"), 0u);
    EXPECT_EQ(browser->last_export_folder(), folder / "out");

    // Several items: "Untitled", from the folder of the last export; a path that cannot be
    // written is told and leaves nothing.
    browser->reveal_node(NodeAt("Instruments/Mellora/Mellow"));
    // Shift-Down adds the next item to the selection, so two items are exported.
    rig.key(kKeyDown, kModShift);
    kel_headless_file_dialog().script(folder / "missing/Two.mx3");
    browser->do_command(kCmdExport);
    requests = kel_headless_file_dialog().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].default_name, "Untitled");
    EXPECT_EQ(requests[1].folder, folder / "out");
    // An unwritable path gives one warning, leaves no file and keeps the last export folder.
    EXPECT_EQ(Boxes(), (Names{"Warning: Error exporting to " + (folder / "missing/Two.mx3")}));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing/Two.mx3"));
    EXPECT_EQ(browser->last_export_folder(), folder / "out");

    // Imported back: a folder named after the file under the imports, shown selected.
    const int imports = NodeAt("Imports");
    kel_headless_file_dialog().script(folder / "out/Knobs.mx3");
    browser->do_command(kCmdImport);
    requests = kel_headless_file_dialog().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].title, "Import");
    // The import makes a folder named after the file's stem under Imports, holding the one
    // exported item, and selects it.
    MpvDbTree::Ref knobs = Tree().FindChildByName(imports, "Knobs");
    ASSERT_TRUE(knobs);
    EXPECT_EQ(browser->selected_nodes(), std::vector<int>{knobs->GetId()});
    EXPECT_EQ(Tree().CountChildren(knobs->GetId()), 1);
    knobs.Release();
    kel_headless_file_dialog().clear();
}

TEST_F(BrowserTest, AnImportsQuestionIsPutBeforeItWritesAndItsAnswerTakenOnce) {
    // A performance that needs an instrument named like the library's, but different.
    const std::string path = folder / "Gig.mx3";
    // The performance needs an instrument named Mellora whose patch differs from the library's,
    // with check-presence-on-import set, so importing it asks a question.
    std::ofstream(path)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
           "<mellora-3-exchange-file version=\"2\" appversionmaj=\"3\" appversionmin=\"1\" "
           "appversionrev=\"4\">\n<performance name=\"Gig\" id=\"Performance 1\" "
           "is-selected = \"true\" polyphony = \"8\" pitch-wheel-range = \"2\" >"
           "<instrument-id>Instrument 9</instrument-id></performance>\n<patch name=\"Mellora\" "
           "id=\"Instrument 9\" check-presence-on-import = \"true\" is-subpatch = \"false\" "
           "is-selected = \"false\"><source>module other(out)\n</source></patch>\n"
           "</mellora-3-exchange-file>";
    const auto instruments = [&] {
        MpvDbTreeTable::List found;
        Tree().FindByTypeAndName(MpvDbTree::eInstrument, "Mellora", found);
        return found.size();
    };
    // Run with No and then with Yes. Each import asks exactly once and adds an instrument only on
    // Yes.
    for (KelBoxAnswer answer : {KelBoxAnswer::No, KelBoxAnswer::Yes}) {
        SCOPED_TRACE(answer == KelBoxAnswer::Yes ? "Yes" : "No");
        const std::size_t before = instruments();
        const uint64_t refused = kel_questions_refused();
        kel_headless_file_dialog().script(path);
        kel_headless_message_box().script(answer);
        {
            // As in an open editor, whose commands run where nobody may wait.
            KelNoWaitingScope editor;
            browser->do_command(kCmdImport);
        }
        const Names boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u); // asked once, told nothing twice
        EXPECT_EQ(
            boxes[0].rfind("Import Patch?: A performance you are importing requires instrument Mellora.", 0),
            0u);
        // The question was shown, not refused for lack of anyone able to wait for the answer.
        EXPECT_EQ(kel_questions_refused(), refused); // nobody answered unseen
        EXPECT_EQ(instruments(), before + (answer == KelBoxAnswer::Yes ? 1u : 0u));
        // The import happened once, its folder revealed.
        ASSERT_EQ(browser->selected_nodes().size(), 1u);
        // Either way, the import's folder, whose name starts with Gig, is the single selection.
        EXPECT_EQ(Tree().GetNode(browser->selected_nodes()[0])->GetName().rfind("Gig", 0), 0u);
    }
    kel_headless_file_dialog().clear();
}

TEST_F(BrowserTest, SelectingOneModuleTellsTheObservers) {
    struct Heard : KelObserver {
        void receive(const KelMsg& m) override {
            if (auto* s = dynamic_cast<const BrowserSelChangedMsg*>(&m))
                said.push_back(s->internal_name + "/" + s->category);
        }
        Names said;
    } heard;
    browser->attach(&heard);
    // A module created under Effects/L and revealed alone sends one selection message with its
    // internal name and category.
    auto wah = db->GetModuleTable()->CreateModule(NodeAt("Effects/L"), "Wah", "wah", "L", false);
    const int node = Tree().FindByTypeAndItem(MpvDbTree::eModule, wah->GetId())->GetId();
    wah.Release();
    ASSERT_TRUE(browser->reveal_node(node));
    EXPECT_EQ(heard.said, (Names{"wah/L"}));
    // Shift-Up makes two items selected, and a folder alone sends nothing either, so only the
    // first message is heard.
    rig.key(kKeyUp, kModShift); // two items: nothing to tell
    browser->reveal_node(NodeAt("Effects"));
    EXPECT_EQ(heard.said.size(), 1u);
    browser->detach(&heard);
}

TEST_F(BrowserTest, InfoShowsTheObjectsTextsAndStoresWhatTheUserChanged) {
    const int mellow = NodeAt("Instruments/Mellora/Mellow");
    MpvDbTreeTable::List presets;
    Tree().GetChildren(mellow, presets);
    const int node = presets[0]->GetId();
    const int preset = presets[0]->item;
    presets.clear();
    browser->reveal_node(node);
    // Without an info asker the command has nowhere to show the info, so it is disabled.
    EXPECT_FALSE(Status(kCmdItemInfo).enabled); // no dialog to show it in
    std::vector<MpvItemInfo> shown;
    bool confirm = true;
    MpvItemInfo edit;
    // The asker records what it was shown. It answers with confirm and, when edit has a node, edit
    // instead of the shown info.
    browser->set_info_asker([&](const MpvItemInfo& info, std::function<void(bool, MpvItemInfo)> answer) {
        shown.push_back(info);
        answer(confirm, edit.node ? edit : info);
    });
    const KelCommandStatus status = Status(kCmdItemInfo);
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.text, "Preset &Info...");

    // Confirmed unchanged: nothing is written, not even the modification date.
    const std::string before = mellora::test::Query(
        Path(), "SELECT date_modification FROM Preset WHERE id_preset = " + std::to_string(preset));
    // Confirming the shown info unchanged must leave the stored modification date as read above.
    browser->do_command(kCmdItemInfo);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Edit Preset Informations");
    EXPECT_EQ(shown[0].default_label, "Set as default preset");
    EXPECT_TRUE(shown[0].offers_default);
    EXPECT_TRUE(shown[0].has_created);
    EXPECT_EQ(mellora::test::Query(Path(), "SELECT date_modification FROM Preset WHERE id_preset = " +
                                               std::to_string(preset)),
              before);

    // Texts cut at 1023 characters, and the default mark set.
    edit = shown[0];
    edit.author = "Ann";
    edit.comment.clear();
    // 2000 two-byte characters are cut to kTextMax characters, so the stored comment is twice
    // kTextMax bytes.
    for (int i = 0; i < 2000; ++i)
        edit.comment += "\xc3\xa9"; // two bytes a character
    edit.is_default = true;
    browser->do_command(kCmdItemInfo);
    auto row = db->GetPresetTable()->GetRow(preset);
    EXPECT_EQ(row->GetAuthor(), "Ann");
    EXPECT_EQ(row->GetComment().size(), 2 * MpvItemInfo::kTextMax);
    row.Release();
    // is_default on a preset makes it patch 1's default preset.
    EXPECT_EQ(db->GetPatchTable()->GetRow(1)->GetDefaultPresetId(), preset);
    // A cancel changes nothing.
    confirm = false;
    edit.author = "Bob";
    // A cancelled edit stores nothing, and the info shown for it still carries the default mark
    // from the stored state.
    browser->do_command(kCmdItemInfo);
    EXPECT_EQ(db->GetPresetTable()->GetRow(preset)->GetAuthor(), "Ann");
    EXPECT_TRUE(shown.back().is_default);

    // The instrument's mark is the default instrument setting.
    confirm = true;
    MpvRegistry::setDefaultInstrument(0);
    browser->reveal_node(NodeAt("Instruments/Mellora"));
    edit = MpvItemInfo{};
    browser->do_command(kCmdItemInfo);
    EXPECT_EQ(shown.back().title, "Edit Instrument Informations");
    EXPECT_EQ(shown.back().default_label, "Set as default instrument");
    edit = shown.back();
    edit.is_default = true;
    browser->do_command(kCmdItemInfo);
    // For an instrument the mark sets the default instrument setting, here to 1.
    EXPECT_EQ(MpvRegistry::getDefaultInstrument(), 1);
    browser->reveal_node(NodeAt("Instruments/Mellora/Standard Controllers"));
    edit = MpvItemInfo{};
    // A MIDI link's info offers its own default label.
    browser->do_command(kCmdItemInfo);
    EXPECT_EQ(shown.back().default_label, "Set as default MIDI link");
}
