// The library tree: name rules, replacement, unique names, renaming with its rewriting of
// patch texts, moving, ownership and folder kinds, and walks over damaged trees.
#include <gtest/gtest.h>

#include "library/mpv_db_names.h"
#include "library_fixture.h"

using namespace mellora::test;

namespace {

// Keeps the list's own order, so tests that compare against a vector check the order of the nodes
// as well as their names.
std::vector<std::string> Names(const MpvDbTreeTable::List& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node->GetName());
    return names;
}

} // namespace

// MpvDbNameKey lowercases ASCII and the accented capitals used here. Names that differ only in the
// case of these letters share a key and count as the same name. Å, Æ, Ø, Ý and letters beyond
// Latin-1 keep their case, so "Åre" and "åre" are different names.
TEST(MpvDbNames, KeysFoldTheFiftyCapitalsOnly) {
    EXPECT_EQ(MpvDbNameKey("PIANO Bright"), "piano bright");
    EXPECT_EQ(MpvDbNameKey("ÉTÉ À L'ÎLE ÇÀ ÑÕÃ ÄËÏÖÜ ÂÊÎÔÛ ÌÒÙÍÓÚ"), "été à l'île çà ñõã äëïöü âêîôû ìòùíóú");
    // Å, Æ, Ø, Ý and the letters beyond Latin-1 keep their case.
    EXPECT_EQ(MpvDbNameKey("ÅÆØÝŒ"), "ÅÆØÝŒ");
    EXPECT_EQ(MpvDbIdentifierForm("Proto Hom"), "proto_hom");
    // Traced: '2' → '_' because an identifier cannot start with a digit, "nd" kept, space → '_',
    // 'É' → '_', 't' kept, 'é' → '_'. Each accented letter gives one underscore even though it
    // takes two bytes in UTF-8.
    EXPECT_EQ(MpvDbIdentifierForm("2nd Été"), "_nd__t_"); // one underscore per character
    // The sub-patch identifier keeps a digit that is not in first place, so the trailing "2"
    // survives.
    EXPECT_EQ(MpvDbSubpatchIdentifier("Tone Stack 2"), "tone_stack_2");
}

// A kWholeLine rule fires only when the whole line equals its text, so "old too" is left alone. A
// kPrefix rule swaps only the leading text and keeps the rest of the line, including a "\r" before
// the "\n".
TEST(MpvDbNames, LineRewritingKeepsEveryLineAndEndsEachOne) {
    const std::vector<MpvDbLineRule> rules = {{MpvDbLineRule::kWholeLine, "old", "new"},
                                              {MpvDbLineRule::kPrefix, "  a\t", "  b\t"}};
    // Empty input gives empty output, with no newline added.
    EXPECT_EQ(MpvDbRewriteLines("", rules), "");
    // The unterminated last line "old" is rewritten and also gains a "\n", which is why the output
    // ends with one that the input lacks.
    EXPECT_EQ(MpvDbRewriteLines("old\nold too\n  a\tx\r\nold", rules), "new\nold too\n  b\tx\r\nnew\n");
    // A line far longer than any buffer stays whole.
    const std::string long_line(5000, 'z');
    // Checks that line splitting has no length limit: 5000 characters come back unchanged, and
    // only the second line is rewritten.
    EXPECT_EQ(MpvDbRewriteLines(long_line + "\nold", rules), long_line + "\nnew\n");
}

// The setup gives each rule something to hit. Existing folders test clashes that ignore case. A
// module "Wah" makes its name reserved for instruments. A sub-patch "Bass Line" filed under "Keep"
// shows that sub-patch names must be unique across the library, not only within one folder.
TEST_F(LibraryTest, ChildNamesFollowTheRules) {
    Folder(kMpvDbInstrumentsNode, "piano");
    Folder(kMpvDbInstrumentsNode, "été");
    Folder(kMpvDbInstrumentsNode, "Åre");
    db->GetModuleTable()->CreateModule(kMpvDbModulesNode, "Wah", "wah", "L", false);
    auto elsewhere = Folder(kMpvDbInstrumentsNode, "Keep");
    Patch(elsewhere->GetId(), "Bass Line", true, "module bass_line(in, out)\n");
    auto instruments = Tree().GetNode(kMpvDbInstrumentsNode);
    auto subpatches = Tree().GetNode(kMpvDbSubpatchesNode);
    const std::string again = "Please choose another name.";
    const std::string subpatch_rule =
        "A sub-patch name must begin with a letter or a space and can only contain "
        "non-accented letters, numbers and spaces.";

    // parent is a pointer to a Ref, so the cases share the refs fetched above instead of taking
    // their own.
    struct Case {
        MpvDbTree::Ref* parent;
        const char* name;
        MpvDbTree::EType type;
        bool accepted;
        std::string box;
    } cases[] = {
        {&instruments, "PIANO", MpvDbTree::eFolder, false,
         "There is already an item named \"PIANO\" in \"Instruments\".\n" + again},
        {&instruments, "ÉTÉ", MpvDbTree::ePreset, false,
         "There is already an item named \"ÉTÉ\" in \"Instruments\".\n" + again},
        {&instruments, "åre", MpvDbTree::eFolder, true, ""},
        {&instruments, "Organ", MpvDbTree::eInstrument, true, ""},
        {&instruments, "Main", MpvDbTree::eInstrument, false,
         "Main is a reserved name. Please choose another name for your instrument."},
        {&instruments, "proto hom", MpvDbTree::eInstrument, false,
         "proto hom is a reserved name. Please choose another name for your instrument."},
        {&instruments, "WAH", MpvDbTree::eInstrument, false,
         "WAH is a reserved name. Please choose another name for your instrument."},
        {&subpatches, "Resonator", MpvDbTree::eLibrary, false,
         "Resonator is a reserved name. Please choose another name for your sub-patch."},
        {&subpatches, "2nd stage", MpvDbTree::eLibrary, false, subpatch_rule},
        {&subpatches, "bass_line", MpvDbTree::eLibrary, false, subpatch_rule},
        {&subpatches, "Déjà", MpvDbTree::eLibrary, false, subpatch_rule},
        {&subpatches, "bass line", MpvDbTree::eLibrary, false,
         "Another sub-patch is called \"bass line\". Sub-patch names must be unique.\n" + again},
        {&subpatches, "Bass Line 2", MpvDbTree::eLibrary, true, ""},
    };
    // Each name is checked twice. Quiet (third argument true) must give the same verdict and show
    // no box. Loud must show exactly one "Warning: " box when the name is refused, and none when
    // it is accepted.
    for (const Case& c : cases) {
        EXPECT_EQ((*c.parent)->CheckChildName(c.name, c.type, true), c.accepted) << c.name;
        EXPECT_TRUE(TakeBoxes().empty()) << c.name << " (quiet)";
        EXPECT_EQ((*c.parent)->CheckChildName(c.name, c.type, false), c.accepted) << c.name;
        const std::vector<std::string> boxes = TakeBoxes();
        EXPECT_EQ(boxes,
                  c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Warning: " + c.box})
            << c.name;
    }
}

// A clash with a preset, or with a midi-link map, asks whether to replace instead of refusing
// outright. The answer decides both the return value and whether the old row is deleted.
TEST_F(LibraryTest, ASameNamedPresetCanBeReplacedAfterAsking) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "");
    auto piano_node = NodeOf(MpvDbTree::eInstrument, piano->GetId());
    const int warm = Preset(piano_node->GetId(), "Warm")->GetId();

    // Answering No keeps the old preset row and returns false. The box repeats the name as typed
    // ("WARM"), not as it is stored.
    kel_headless_message_box().script(KelBoxAnswer::No);
    EXPECT_FALSE(piano_node->CheckChildName("WARM", MpvDbTree::ePreset, false));
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Confirm replace: There is already a preset named \"WARM\" in "
                                       "\"Piano\".\nDo you want to replace it?"});
    EXPECT_TRUE(db->GetPresetTable()->GetRow(warm));
    // Quiet, the same name is simply taken.
    EXPECT_FALSE(piano_node->CheckChildName("Warm", MpvDbTree::ePreset, true));
    EXPECT_TRUE(TakeBoxes().empty());

    // Answering Yes deletes both the preset row and its tree node before returning true. Only then
    // can a preset with the new spelling be created under the same instrument.
    kel_headless_message_box().script(KelBoxAnswer::Yes);
    EXPECT_TRUE(piano_node->CheckChildName("WARM", MpvDbTree::ePreset, false));
    EXPECT_EQ(TakeBoxes().size(), 1u);
    EXPECT_FALSE(db->GetPresetTable()->GetRow(warm));
    EXPECT_FALSE(NodeOf(MpvDbTree::ePreset, warm));
    EXPECT_TRUE(Preset(piano_node->GetId(), "WARM"));

    const int knobs = db->GetMidiLinkTable()
                          ->CreateMidiLink(piano_node->GetId(), "Knobs", "", "", "", "", KelDbNow(),
                                           KelDbNow(), piano->GetId(), false)
                          ->GetId();
    // Midi-link maps are matched without regard to case too. The box calls them "midi link map",
    // and the map row is still there after the refusal.
    EXPECT_FALSE(piano_node->CheckChildName("knobs", MpvDbTree::eMidiLink, false));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Confirm replace: There is already a midi link map named "
                                                    "\"knobs\" in \"Piano\".\nDo you want to replace it?"});
    EXPECT_TRUE(db->GetMidiLinkTable()->GetRow(knobs));

    // In the hidden preset folder the box calls the item an effect stage preset and names no
    // folder.
    auto hidden = Tree().GetRootOfType(MpvDbTree::eHiddenPresetFolder);
    Preset(hidden->GetId(), "Slow Wah");
    EXPECT_FALSE(hidden->CheckChildName("Slow Wah", MpvDbTree::ePreset, false));
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Confirm replace: There is already an effect stage preset "
                                       "named \"Slow Wah\".\nDo you want to replace it?"});
}

// Existing names are "Piano", "piano 2" and "Été". "Piano" clashes, "Piano 2" clashes with "piano
// 2" because case is ignored, so the first free name is "Piano 3". The suffix is added to the name
// as typed, so the input's case is kept.
TEST_F(LibraryTest, UniqueNamesCountUpFromTwo) {
    Folder(kMpvDbInstrumentsNode, "Piano");
    Folder(kMpvDbInstrumentsNode, "piano 2");
    Folder(kMpvDbInstrumentsNode, "Été");
    struct Case {
        std::string name;
        bool force, raw;
        std::string result;
    } cases[] = {
        {"Piano", false, false, "Piano 3"}, {"PIANO", false, false, "PIANO 3"},
        {"Organ", false, false, "Organ"},   {"Organ", true, false, "Organ 2"},
        {"ÉTÉ", false, true, "ÉTÉ 2"},      {"Piano 2", true, false, "Piano 2 2"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        // force adds a number even to a free name ("Organ" → "Organ 2"). A trailing number in the
        // input is not counted up: "Piano 2" becomes "Piano 2 2". With raw set, "ÉTÉ" still
        // clashes with "Été" and becomes "ÉTÉ 2".
        Tree().MakeUniqueName(name, kMpvDbInstrumentsNode, c.force, c.raw);
        EXPECT_EQ(name, c.result) << c.name;
    }
}

TEST_F(LibraryTest, ASecondSiblingOfTheSameNameIsTheFirstOne) {
    MessageLog log;
    Tree().attach(&log);
    auto piano = Folder(kMpvDbInstrumentsNode, "Piano");
    // Creating a node whose name matches a sibling without regard to case returns that sibling
    // instead of a second node. Its item, type and ouvert are overwritten in place, and its stored
    // name stays "Piano".
    auto again = Tree().CreateNode("PIANO", MpvDbTree::ePreset, 77, kMpvDbInstrumentsNode, true, false);
    EXPECT_EQ(again.get(), piano.get());
    EXPECT_EQ(piano->type, MpvDbTree::ePreset);
    EXPECT_EQ(piano->item, 77);
    EXPECT_TRUE(piano->ouvert);
    EXPECT_EQ(piano->GetName(), "Piano");
    const std::string id = std::to_string(piano->GetId());
    // Observers see one "add" and then one "update" listing exactly the three changed fields.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"add " + id, "update " + id + " item,type,ouvert"}));

    // One pending deletion is called off by a new node of its name.
    Tree().DeleteRow(piano->GetId());
    again.Release();
    // Creating a node named like one whose deletion is still pending brings back that same object
    // and clears its deleted state; no new node is made.
    auto revived = Tree().CreateNode("piano", MpvDbTree::eFolder, 0, kMpvDbInstrumentsNode, false, false);
    EXPECT_EQ(revived.get(), piano.get());
    EXPECT_FALSE(piano->IsDeleted());
    piano.Release();
    revived.Release();
    EXPECT_TRUE(Tree().FindChildByName(kMpvDbInstrumentsNode, "Piano"));
}

// Renaming a sub-patch rewrites the sub-patch's own "module" line and the lines of each patch that
// uses it. Only exact matches change: an #include line, a "  name\t" prefix, or a whole
// "type=name" line. Lines that only contain the old name, or extend it ("tone_stacks",
// "tone_stacker", "tone_stack2", "call tone_stack"), are left unchanged.
TEST_F(LibraryTest, RenamingASubpatchRewritesTheTextsThatNameIt) {
    auto tone =
        Patch(kMpvDbSubpatchesNode, "Tone Stack", true,
              "module tone_stack(in, out)\n  gain 1\nmodule tone_stacks(x)\ntone_stack is used here\n");
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false,
                       "#include \"tone_stack\"\n"
                       "main\n"
                       "  tone_stack\tTS1\n"
                       "  tone_stacker\tX\n"
                       "type=tone_stack\n"
                       "type=tone_stack2\n"
                       "  call tone_stack\n"
                       "last line without end");
    const std::string organ_text = "#include \"tone_stacker\"\ntype=tone_stack\n";
    auto organ = Patch(kMpvDbInstrumentsNode, "Organ", false, organ_text);
    std::vector<std::string> missing;
    // Links the piano to the sub-patch before the rename. The organ is never linked, and its
    // "type=tone_stack" line is still left unrewritten.
    db->GetPatchTable()->RebuildSubpatchLinks(*piano, missing);
    auto node = NodeOf(MpvDbTree::eLibrary, tone->GetId());
    MessageLog tree_log, patch_log;
    Tree().attach(&tree_log);
    db->GetPatchTable()->attach(&patch_log);

    node->Rename("Tone Shaper");

    EXPECT_EQ(node->GetName(), "Tone Shaper");
    EXPECT_EQ(node->nom_minuscule, "tone shaper");
    EXPECT_EQ(tone->source,
              "module tone_shaper(in, out)\n  gain 1\nmodule tone_stacks(x)\ntone_stack is used here\n");
    // The piano's last line had no newline; rewriting ends it with one.
    EXPECT_EQ(piano->source, "#include \"tone_shaper\"\n"
                             "main\n"
                             "  tone_shaper\tTS1\n"
                             "  tone_stacker\tX\n"
                             "type=tone_shaper\n"
                             "type=tone_stack2\n"
                             "  call tone_stack\n"
                             "last line without end\n");
    // The organ gets no update message, so a patch that does not use the sub-patch is not written
    // at all.
    EXPECT_EQ(organ->source, organ_text); // includes nothing of that name
    const std::string id = std::to_string(node->GetId());
    // The tree row is written before the rename is announced, and the sub-patch's source is
    // written before the piano's.
    EXPECT_EQ(tree_log.lines, (std::vector<std::string>{"update " + id + " nom,nom_minuscule",
                                                        "rename " + id + " Tone Stack>Tone Shaper"}));
    EXPECT_EQ(
        patch_log.lines,
        (std::vector<std::string>{"update " + std::to_string(tone->GetId()) + " source,date_modification",
                                  "update " + std::to_string(piano->GetId()) + " source,date_modification"}));
    // The file agrees, and the renamed sub-patch is still found through the new name.
    db->GetPatchTable()->RebuildSubpatchLinks(*piano, missing);
    EXPECT_TRUE(missing.empty());
    // Reopening the file makes the check read the stored text instead of the cached row.
    Open();
    EXPECT_EQ(db->GetPatchTable()->GetRow(piano->GetId())->GetSource().substr(0, 22),
              "#include \"tone_shaper\"");
}

// Both a rename and a move that would make two siblings clash throw KelDbException. Neither the
// name nor its lowercase key, nor the parent, is changed by the failed call.
TEST_F(LibraryTest, ARenameTheFileRefusesLeavesTheNodeAsItWas) {
    Folder(kMpvDbInstrumentsNode, "Organ");
    auto piano = Folder(kMpvDbInstrumentsNode, "Piano");
    EXPECT_THROW(piano->Rename("ORGAN"), KelDbException);
    EXPECT_EQ(piano->GetName(), "Piano");
    EXPECT_EQ(piano->nom_minuscule, "piano");
    auto elsewhere = Folder(kMpvDbSubpatchesNode, "Piano");
    EXPECT_THROW(elsewhere->SetParent(kMpvDbInstrumentsNode), KelDbException);
    EXPECT_EQ(elsewhere->parent, kMpvDbSubpatchesNode);
}

TEST_F(LibraryTest, MovingANodeIsAnnouncedOnlyWhenItMoves) {
    auto a = Folder(kMpvDbInstrumentsNode, "A");
    MessageLog log;
    Tree().attach(&log);
    // Setting the parent the node already has sends no message at all.
    a->SetParent(kMpvDbInstrumentsNode);
    EXPECT_TRUE(log.lines.empty());
    a->SetParent(kMpvDbImportsNode);
    const std::string id = std::to_string(a->GetId());
    // A real move sends the field update first and then a "parent" message carrying the old and
    // new parent ids.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"update " + id + " parent", "parent " + id + " 2>5"}));
    Open();
    EXPECT_EQ(Tree().GetNode(std::stoi(id))->parent, kMpvDbImportsNode);
}

// The owner is the nearest instrument above a node, found by walking up through folders. The
// folder kind comes from the root the folder sits under, at any depth. A folder under an
// instrument is a PresetMidiLinkFolder, and every level under the modules node is a ModuleFolder.
// Items under the modules node, the performance root, the top root and a built-in instrument
// cannot be edited. A user folder under the performance root can be. Presets are not containers,
// but instruments are.
TEST_F(LibraryTest, NodesKnowTheirOwnerKindAndWhetherTheUserMayEditThem) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "");
    auto piano_node = NodeOf(MpvDbTree::eInstrument, piano->GetId());
    auto sounds = Folder(piano_node->GetId(), "Sounds");
    auto deeper = Folder(sounds->GetId(), "Deeper");
    auto warm = NodeOf(MpvDbTree::ePreset, Preset(deeper->GetId(), "Warm")->GetId());
    auto loose = NodeOf(MpvDbTree::ePreset, Preset(kMpvDbImportsNode, "Loose")->GetId());
    auto modules = Tree().GetNode(kMpvDbModulesNode);
    auto category = Folder(kMpvDbModulesNode, "L");
    auto inner = Folder(category->GetId(), "Inner");
    auto user = Folder(kMpvDbInstrumentsNode, "Mine");
    auto performances = Tree().GetRootOfType(MpvDbTree::ePerformanceFolder);
    auto gigs = Folder(performances->GetId(), "Gigs");
    auto root = Tree().GetNode(kMpvDbRootNode);
    auto builtin = NodeOf(MpvDbTree::eInstrument, Patch(kMpvDbInstrumentsNode, "Mark", false, "")->GetId());
    builtin->SetBuiltIn(true);

    struct Case {
        MpvDbTree::Ref* node;
        const char* owner;
        const char* kind;
        bool editable, in_modules, container;
    } cases[] = {
        {&warm, "Piano", "Unknown", true, false, false},
        {&deeper, "Piano", "PresetMidiLinkFolder", true, false, true},
        {&piano_node, "Piano", "Unknown", true, false, true},
        {&loose, "Unknown", "Unknown", true, false, false},
        {&modules, "Unknown", "ModuleFolder", false, true, true},
        {&category, "Unknown", "ModuleFolder", false, true, true},
        {&inner, "Unknown", "ModuleFolder", false, true, true},
        {&user, "Unknown", "PatchFolder", true, false, true},
        {&performances, "Unknown", "PerformanceFolder", false, false, true},
        {&gigs, "Unknown", "PerformanceFolder", true, false, true},
        {&root, "Unknown", "Unknown", false, false, true},
        {&builtin, "Mark", "Unknown", false, false, true},
    };
    for (const Case& c : cases) {
        const MpvDbTree& node = **c.node;
        EXPECT_EQ(node.GetOwnerName(), c.owner) << node.GetName();
        EXPECT_EQ(node.GetFolderKindName(), c.kind) << node.GetName();
        EXPECT_EQ(node.IsEditable(), c.editable) << node.GetName();
        EXPECT_EQ(node.IsInModuleFolder(), c.in_modules) << node.GetName();
        EXPECT_EQ(node.IsContainer(), c.container) << node.GetName();
    }
    // A container counts as expanded only after SetExpanded(true).
    EXPECT_FALSE(user->IsExpandedContainer());
    user->SetExpanded(true);
    EXPECT_TRUE(user->IsExpandedContainer());
    EXPECT_EQ(sounds->GetParentNode().get(), piano_node.get());

    // Type numbers that are not named, such as 1, 15 and 99, all map to "Unknown".
    const std::pair<int, const char*> names[] = {{1, "Unknown"},      {7, "Instrument"}, {8, "Module"},
                                                 {9, "Preset"},       {10, "Library"},   {11, "SoundFile"},
                                                 {12, "MidiLink"},    {13, "Folder"},    {15, "Unknown"},
                                                 {16, "Performance"}, {99, "Unknown"}};
    for (const auto& [type, name] : names)
        EXPECT_STREQ(MpvDbTree::GetTypeName(type), name) << type;
}

// The pass checks that children come back in stored order, not sorted. CountChildren counts direct
// children only. GetDescendants lists one level at a time: first b, a, C, then a's children, then
// Sub's child. It replaces what was already in the list instead of adding to it.
TEST_F(LibraryTest, WalksListChildrenInStoredOrderAndSurviveLoops) {
    auto top = Folder(kMpvDbInstrumentsNode, "Top");
    auto b = Folder(top->GetId(), "b");
    auto a = Folder(top->GetId(), "a");
    auto c = Folder(top->GetId(), "C");
    auto in_a = NodeOf(MpvDbTree::ePreset, Preset(a->GetId(), "In A")->GetId());
    auto in_in_a = Folder(a->GetId(), "Sub");
    Preset(in_in_a->GetId(), "Deep");
    MpvDbTreeTable::List list;
    Tree().GetChildren(top->GetId(), list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a", "C"}));
    EXPECT_EQ(Tree().CountChildren(top->GetId()), 3);
    Tree().GetDescendants(top->GetId(), list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a", "C", "In A", "Sub", "Deep"}));

    // Silent deletion of everything below; the object rows stay.
    const int preset_id = in_a->item;
    list.clear();
    in_a.Release();
    in_in_a.Release();
    a.Release(), b.Release(), c.Release();
    MessageLog log;
    Tree().attach(&log);
    // DeleteSubtree sends no observer messages. It removes every tree row below the top while
    // keeping the top node itself and the preset rows the deleted nodes pointed at.
    Tree().DeleteSubtree(top->GetId());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Tree().CountChildren(top->GetId()), 0);
    EXPECT_TRUE(Tree().GetNode(top->GetId()));
    EXPECT_TRUE(db->GetPresetTable()->GetRow(preset_id));
    EXPECT_EQ(
        Query(Path(), "SELECT COUNT(*) FROM Arbre WHERE nom IN ('a', 'b', 'C', 'In A', 'Sub', 'Deep');"),
        "0");

    // A damaged file whose folders hold each other.
    auto x = Folder(top->GetId(), "x");
    auto y = Folder(x->GetId(), "y");
    // Writing straight to the file makes x's parent y while y's parent is x, a loop that the
    // tree's own calls would refuse.
    KelDb(Path()).ExecuteFormatted(nullptr, "UPDATE Arbre SET parent = %d WHERE id = %d;", y->GetId(),
                                   x->GetId());
    Open();
    // After reopening, the walk down from x lists y once and stops instead of going round the
    // loop.
    Tree().GetDescendants(x->GetId(), list);
    EXPECT_EQ(Names(list), std::vector<std::string>{"y"});
    auto looped = Tree().GetNode(y->GetId());
    // Walks upward stop on the loop too, and report no owner and no folder kind.
    EXPECT_EQ(looped->GetOwnerName(), "Unknown");
    EXPECT_EQ(looped->GetFolderKindName(), "Unknown");
    EXPECT_FALSE(looped->IsInModuleFolder());
    list.clear();
    looped.Release();
    // The deletion ends even though the two folders hold each other.
    Tree().DeleteSubtree(x->GetId());
    EXPECT_EQ(Tree().CountChildren(x->GetId()), 0);
}

TEST_F(LibraryTest, ADamagedStoredNameShowsQuestionMarksButIsKept) {
    auto node = Folder(kMpvDbInstrumentsNode, "Plain");
    // Writes bytes that are not valid UTF-8 straight into the stored name.
    KelDb(Path()).ExecuteFormatted(nullptr, "UPDATE Arbre SET nom = 'Bad %s name' WHERE id = %d;",
                                   "\xC3\x28\xFF", node->GetId());
    MpvDbTreeTable::List list;
    Tree().GetChildren(kMpvDbInstrumentsNode, list); // refreshes the cached node
    // GetName swaps each byte it cannot decode for '?', while GetStoredName returns the bytes
    // exactly as stored.
    EXPECT_EQ(node->GetName(), "Bad ?(? name");
    EXPECT_EQ(node->GetStoredName(), "Bad \xC3\x28\xFF name");
}
