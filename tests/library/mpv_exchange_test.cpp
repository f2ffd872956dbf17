// Exchange files: what the writer puts in a document, what the reader makes of it, and
// what the importer creates, reuses, renames and reports; paste, copy and move; and
// damaged or hostile files, which must leave the library as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "library/mpv_db_names.h"
#include "library/mpv_exchange_writer.h"
#include "library/mpv_import.h"
#include "library/mpv_xml_parser.h"
#include "library_fixture.h"

using namespace mellora::test;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Moves one character past each match, so overlapping matches are counted too.
int Count(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A document around object elements, as a given program version writes it.
std::string Document(const std::string& body, int major = 3, int minor = 1, int revision = 4) {
    // Version 3.1.4 is the default. The tests treat it as the current version: older versions
    // count as old files and a higher major version is refused.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
           "<mellora-3-exchange-file version=\"2\" appversionmaj=\"" +
           std::to_string(major) + "\" appversionmin=\"" + std::to_string(minor) + "\" appversionrev=\"" +
           std::to_string(revision) + "\">\n" + body + "</mellora-3-exchange-file>";
}

// The optional used argument adds one subpatches-used reference to another element's id.
std::string SubpatchElement(const std::string& name, const std::string& id, const std::string& source,
                            const std::string& used = "") {
    return "<patch name=\"" + name + "\" id=\"" + id +
           "\" check-presence-on-import = \"false\" is-subpatch = \"true\" is-selected = \"true\">"
           "<source>" +
           source + "</source>" +
           (used.empty() ? "" : "<subpatches-used><patch-id ref=\"" + used + "\"/></subpatches-used>") +
           "</patch>\n";
}

class ExchangeTest : public LibraryTest {
  protected:
    std::string Export(const std::vector<int>& nodes, bool sub_items = true) {
        std::ostringstream out;
        MpvExchangeWriter().Write(*db, nodes, out, sub_items);
        return out.str();
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = folder / name;
        WriteBytes(path, text);
        return path;
    }
    // The children of the imports folder, by name.
    std::vector<std::string> Imports() {
        MpvDbTreeTable::List children;
        Tree().GetChildren(kMpvDbImportsNode, children);
        std::vector<std::string> names;
        for (const auto& child : children)
            names.push_back(child->GetName());
        return names;
    }
    std::vector<std::string> ChildNames(int node) {
        MpvDbTreeTable::List children;
        Tree().GetChildren(node, children);
        std::vector<std::string> names;
        for (const auto& child : children)
            names.push_back(child->GetName());
        return names;
    }
    int NodeIdOf(MpvDbTree::EType type, int item) { return NodeOf(type, item)->GetId(); }
};

} // namespace

// A single preset is written alone, with no patch element. It points to its instrument by an
// "Instrument <id>" reference and also carries the instrument's name.
TEST_F(ExchangeTest, OnePresetCarriesItsInstrumentsIdentifierAndName) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    auto bright =
        Preset(NodeIdOf(MpvDbTree::eInstrument, piano->GetId()), "Bright", "volume 90", piano->GetId());
    const std::string text = Export({NodeIdOf(MpvDbTree::ePreset, bright->GetId())});

    // rfind with position 0 only matches at the very start, so this checks that the text begins
    // with the XML declaration, DOCTYPE and root element.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<!DOCTYPE "
                         "mellora-3-exchange-file SYSTEM \"mellora-3-exchange-file.dtd\">\n"
                         "<mellora-3-exchange-file version=\"2\" appversionmaj=\"3\" appversionmin=\"1\" "
                         "appversionrev=\"4\">\n",
                         0),
              0u);
    EXPECT_EQ(Count(text, "<preset "), 1);
    EXPECT_EQ(Count(text, "<patch "), 0);
    MpvXmlParser parser;
    ASSERT_TRUE(parser.Parse(text));
    ASSERT_EQ(parser.presets.size(), 1u);
    const XmlPreset& preset = *parser.presets[0];
    EXPECT_EQ(preset.name, "Bright");
    EXPECT_EQ(preset.id, "Preset " + std::to_string(bright->GetId()));
    // The preset was chosen itself, so it is marked selected and its presence is not checked on
    // import.
    EXPECT_FALSE(preset.check_presence);
    EXPECT_TRUE(preset.is_selected);
    EXPECT_EQ(preset.patch_ref, "Instrument " + std::to_string(piano->GetId()));
    EXPECT_EQ(preset.patch_name, "Piano");
    EXPECT_EQ(preset.source, "volume 90");
    EXPECT_EQ(preset.author, "Ann");
    EXPECT_EQ(KelDbFormatDate(preset.creation_date), KelDbFormatDate(bright->date_creation));
    EXPECT_EQ(parser.appversionmaj, 3);
    EXPECT_FALSE(parser.IsOldFile());
}

TEST_F(ExchangeTest, APerformanceBringsItsInstrumentPresetAndMapToBeCheckedOnImport) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    const int piano_node = NodeIdOf(MpvDbTree::eInstrument, piano->GetId());
    auto warm = Preset(piano_node, "Warm", "volume 30", piano->GetId());
    Preset(piano_node, "Cold", "volume 10", piano->GetId());
    auto map = db->GetMidiLinkTable()->CreateMidiLink(piano_node, "Wheel", "", "", "", "cc1 tremolo",
                                                      KelDbNow(), KelDbNow(), piano->GetId(), false);
    // The performance uses Warm and the Wheel map. Cold belongs to the same instrument but is not
    // used by it.
    auto gig = db->GetPerformanceTable()->CreatePerformance(
        Tree().GetRootOfType(MpvDbTree::ePerformanceFolder)->GetId(), "Gig", piano->GetId(), warm->GetId(),
        map->GetId(), "fx", "fx text", "fxm", "fxm text", 12, 7, false);
    const std::string text = Export({NodeIdOf(MpvDbTree::ePerformance, gig->GetId())});

    MpvXmlParser parser;
    ASSERT_TRUE(parser.Parse(text));
    ASSERT_EQ(parser.performances.size(), 1u);
    const XmlPerformance& performance = *parser.performances[0];
    EXPECT_EQ(performance.polyphony, 12);
    EXPECT_EQ(performance.pitch_wheel_range, 7);
    EXPECT_EQ(performance.fx_midi_source, "fxm text");
    EXPECT_EQ(performance.instrument_ref, "Instrument " + std::to_string(piano->GetId()));
    ASSERT_EQ(parser.patches.size(), 1u);
    const XmlPatch& instrument = *parser.patches[0];
    // The instrument comes along only as a reference. It is checked for on import, is not
    // selected, and carries only the preset and map that the performance uses, so Cold is not in
    // it.
    EXPECT_TRUE(instrument.check_presence);
    EXPECT_FALSE(instrument.is_selected);
    // Reference-only: only what the performance needs, checked against the receiver.
    ASSERT_EQ(instrument.presets.size(), 1u);
    EXPECT_EQ(instrument.presets[0]->name, "Warm");
    EXPECT_TRUE(instrument.presets[0]->check_presence);
    EXPECT_EQ(performance.preset_ref, instrument.presets[0]->id);
    ASSERT_EQ(instrument.midilinks.size(), 1u);
    EXPECT_TRUE(instrument.midilinks[0]->check_presence);
    EXPECT_EQ(performance.midilink_ref, instrument.midilinks[0]->id);
    // The performance is written before the instrument it refers to.
    EXPECT_TRUE(text.find("<performance name=\"Gig\"") < text.find("<patch name=\"Piano\""));

    // Into the same library: the instrument, preset and map are found, not duplicated.
    const std::string path = folder / "Gig.mx3";
    // The true argument asks for a compressed file.
    ASSERT_TRUE(MpvExportFile(*db, {NodeIdOf(MpvDbTree::ePerformance, gig->GetId())}, path, true));
    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(path));
    EXPECT_EQ(import.GetCount(), 1);
    MpvDbTreeTable::List gigs;
    Tree().FindByTypeAndName(MpvDbTree::ePerformance, "Gig", gigs);
    // The second Gig is the imported copy. Its references resolve to the original instrument,
    // preset and map, with no question asked.
    ASSERT_EQ(gigs.size(), 2u);
    auto copy = db->GetPerformanceTable()->GetRow(gigs[1]->item);
    EXPECT_EQ(copy->id_patch, piano->GetId());
    EXPECT_EQ(copy->id_preset, warm->GetId());
    EXPECT_EQ(copy->id_midilink, map->GetId());
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
}

// The file's instrument has the same name as the library's Piano but a different source. Each
// import asks one question and uses the answer to decide which instrument the performance points
// to.
TEST_F(ExchangeTest, ADifferentInstrumentOfTheSameNameIsAskedAbout) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    const std::string body =
        "<performance name=\"Gig\" id=\"Performance 1\" is-selected = \"true\" polyphony = "
        "\"8\" pitch-wheel-range = \"2\" ><instrument-id>Instrument 9</instrument-id>"
        "</performance>\n<patch name=\"Piano\" id=\"Instrument 9\" "
        "check-presence-on-import = \"true\" is-subpatch = \"false\" is-selected = \"false\">"
        "<source>module piano(out, other)\n</source></patch>\n";
    const std::string path = File("Gig.mx3", Document(body));
    // Both imports go into the same library. In the Yes pass there are only two Pianos, which
    // shows that the No pass added none.
    for (KelBoxAnswer answer : {KelBoxAnswer::No, KelBoxAnswer::Yes}) {
        kel_headless_message_box().script(answer);
        MpvImport import(*db);
        ASSERT_TRUE(import.ImportFile(path));
        const auto boxes = TakeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "Import Patch?: A performance you are importing requires instrument Piano.\n An "
                  "instrument with that name already exists on your computer, but is different.\n Do "
                  "you want to import the new one?");
        MpvDbTreeTable::List pianos;
        Tree().FindByTypeAndName(MpvDbTree::eInstrument, "Piano", pianos);
        auto performance =
            db->GetPerformanceTable()->GetRow(Tree().FindChildByName(import.GetImportFolder(), "Gig")->item);
        if (answer == KelBoxAnswer::No) {
            EXPECT_EQ(pianos.size(), 1u);
            EXPECT_EQ(performance->id_patch, piano->GetId());
        } else {
            ASSERT_EQ(pianos.size(), 2u);
            EXPECT_EQ(performance->id_patch, pianos[1]->item);
        }
    }
}

// The folder and a preset inside it are both selected. The preset is written once, inside the
// folder, and keeps its selected mark.
TEST_F(ExchangeTest, SelectedNodesInsideASelectedFolderAreWrittenOnce) {
    auto keep = Folder(kMpvDbInstrumentsNode, "Keep");
    auto soft = Preset(keep->GetId(), "Soft");
    const std::string text = Export({keep->GetId(), NodeIdOf(MpvDbTree::ePreset, soft->GetId())});
    EXPECT_EQ(Count(text, "<preset "), 1);
    MpvXmlParser parser;
    ASSERT_TRUE(parser.Parse(text));
    ASSERT_EQ(parser.folders.size(), 1u);
    EXPECT_EQ(parser.folders[0]->type, "PatchFolder");
    ASSERT_EQ(parser.folders[0]->presets.size(), 1u);
    EXPECT_TRUE(parser.folders[0]->presets[0]->is_selected);
}

// With sub_items all three presets under the instrument are written, including those in the nested
// folder. Without it, only the selected Picked goes with the patch.
TEST_F(ExchangeTest, WithoutSubItemsOnlySelectedChildrenGoWithAPatch) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    const int node = NodeIdOf(MpvDbTree::eInstrument, piano->GetId());
    auto inner = Folder(node, "Inner");
    auto picked = Preset(inner->GetId(), "Picked");
    Preset(inner->GetId(), "Left");
    Preset(node, "Alone");
    const std::vector<int> selection = {node, NodeIdOf(MpvDbTree::ePreset, picked->GetId())};
    EXPECT_EQ(Count(Export(selection, true), "<preset "), 3);
    const std::string text = Export(selection, false);
    EXPECT_EQ(Count(text, "<preset "), 1);
    EXPECT_NE(text.find("<preset name=\"Picked\""), std::string::npos);
}

TEST_F(ExchangeTest, HostileNamesAndTextsRoundTrip) {
    // Covers every XML special character, quotes of both kinds and text that looks like SQL. Both
    // must be stored and read back unchanged.
    const std::string name = "Tom & \"Jerry\" <'s> '); DROP TABLE Preset; --";
    const std::string source = "a < b && c > d\n'quoted' \"twice\"\nÉté ⌘ 𝄞\n";
    auto preset = Preset(kMpvDbInstrumentsNode, name, source);
    const std::string text = Export({NodeIdOf(MpvDbTree::ePreset, preset->GetId())});
    // Attribute text is escaped with the five standard XML entities.
    EXPECT_NE(text.find("Tom &amp; &quot;Jerry&quot; &lt;&apos;s&gt;"), std::string::npos);

    const std::string path = File("Names.mx3", text);
    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(path));
    auto imported = Tree().FindChildByName(import.GetImportFolder(), name);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->GetName(), name);
    // Source text with multi-byte characters comes back byte for byte, and the fixture's author
    // survives the round trip.
    EXPECT_EQ(db->GetPresetTable()->GetRow(imported->item)->GetSource(), source);
    EXPECT_EQ(db->GetPresetTable()->GetRow(imported->item)->GetAuthor(), "Ann");
}

TEST_F(ExchangeTest, VersionsDecideBetweenRefusalAndOldFiles) {
    const std::string preset =
        "<preset name=\"P\" id=\"Preset 1\" check-presence-on-import = \"false\"  is-selected = \"true\">"
        "<source>x</source></preset>\n";
    // Major version 4 is newer than this program and is refused. One warning names the file, and
    // the library file is not touched.
    const std::string future = File("Future.mx3", Document(preset, 4, 0, 0));
    const std::string before = Bytes(Path());
    MpvImport import(*db);
    EXPECT_FALSE(import.ImportFile(future));
    EXPECT_EQ(import.GetLastFailure(), MpvImport::Failure::kRefused);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Warning: Cannot import " + future +
                                                    "\nThis file was created with version 4 of the software "
                                                    "and is not compatible with this version."});
    EXPECT_EQ(Bytes(Path()), before);

    struct Case {
        int major, minor, revision;
        bool old;
    } cases[] = {{3, 1, 3, true}, {3, 0, 9, true}, {2, 9, 9, true}, {3, 1, 4, false}, {3, 2, 0, false}};
    for (const Case& c : cases) {
        MpvXmlParser parser;
        ASSERT_TRUE(parser.Parse(Document(preset, c.major, c.minor, c.revision)));
        EXPECT_EQ(parser.IsOldFile(), c.old) << c.major << "." << c.minor << "." << c.revision;
    }
    // An old file still imports; the importer only records that it was old.
    ASSERT_TRUE(import.ImportFile(File("Old.mx3", Document(preset, 3, 1, 3))));
    EXPECT_TRUE(import.IsOldFile());
}

TEST_F(ExchangeTest, TheImportDialogAsksForExchangeFilesWhereTheLastOneCameFrom) {
    const std::string path =
        File("Picked.mx3", Document("<preset name=\"P\" id=\"Preset 1\"><source>x</source></preset>"));
    KelHeadlessFileDialog& dialog = kel_headless_file_dialog();
    dialog.clear();
    // The scripted answers are cancel, then the file, then cancel again. A cancelled dialog makes
    // ImportFiles return false.
    dialog.script_cancel();
    dialog.script(path);
    dialog.script_cancel();
    MpvImport import(*db);
    EXPECT_FALSE(import.ImportFiles());
    EXPECT_TRUE(import.ImportFiles());
    EXPECT_EQ(Imports(), std::vector<std::string>{"Picked"});
    EXPECT_FALSE(import.ImportFiles());
    const auto requests = dialog.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].title, "Import");
    ASSERT_EQ(requests[0].types.size(), 2u);
    EXPECT_EQ(requests[0].types[0].label, "Mellora Exchange File");
    EXPECT_EQ(requests[0].types[0].extension, ".mx3");
    EXPECT_EQ(requests[0].types[1].extension, ".mx3.gz");
    // The third dialog opens in the folder the second one's file came from.
    EXPECT_EQ(requests[2].folder, folder.path());
    EXPECT_TRUE(requests[0].multiple);
    dialog.clear();
}

TEST_F(ExchangeTest, SeveralFilesChosenAtOnceAreImportedOneAfterTheOther) {
    const std::string first =
        File("First.mx3", Document("<preset name=\"A\" id=\"Preset 1\"><source>a</source></preset>"));
    const std::string second =
        File("Second.mx3", Document("<preset name=\"B\" id=\"Preset 1\"><source>b</source></preset>"));
    KelHeadlessFileDialog& dialog = kel_headless_file_dialog();
    dialog.clear();
    // Two paths on separate lines stand for a multiple selection. Each file is imported in turn
    // into its own folder named after it.
    dialog.script(first + "\n" + second);
    MpvImport import(*db);
    EXPECT_TRUE(import.ImportFiles());
    EXPECT_EQ(Imports(), (std::vector<std::string>{"First", "Second"}));
    dialog.clear();
}

TEST_F(ExchangeTest, ImportingTwiceMakesTwoFoldersAndReusesCheckedPresets) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    const int node = NodeIdOf(MpvDbTree::eInstrument, piano->GetId());
    Preset(node, "Warm", "volume 30", piano->GetId());
    auto compressed = folder / "Piano Set.mx3";
    ASSERT_TRUE(MpvExportFile(*db, {node}, compressed, true));
    // The first two bytes are the gzip magic number.
    EXPECT_EQ(Bytes(compressed).substr(0, 2), "\x1f\x8b"); // gzip

    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(compressed));
    ASSERT_TRUE(import.ImportFile(compressed));
    // Each import creates its own folder named after the file. The second import gets the next
    // free number.
    EXPECT_EQ(Imports(), (std::vector<std::string>{"Piano Set", "Piano Set 2"}));

    // A performance's checked preset already under its instrument is not copied again.
    const std::string body =
        "<patch name=\"Piano\" id=\"Instrument 4\" check-presence-on-import = \"true\" is-subpatch = "
        "\"false\" "
        "is-selected = \"false\"><source>module piano(out)\n</source><presets>"
        "<preset name=\"warm\" id=\"Preset 8\" check-presence-on-import = \"true\"  is-selected = \"false\">"
        "<source>volume 30</source></preset>"
        "<preset name=\"New\" id=\"Preset 9\" check-presence-on-import = \"true\"  is-selected = \"false\">"
        "<source>volume 31</source></preset></presets></patch>\n";
    ASSERT_TRUE(import.ImportFile(File("Checked.mx3", Document(body))));
    EXPECT_EQ(import.GetCount(), 1);
    EXPECT_EQ(ChildNames(import.GetImportFolder()), std::vector<std::string>{"Piano Data"});
    EXPECT_EQ(ChildNames(Tree().FindChildByName(import.GetImportFolder(), "Piano Data")->GetId()),
              std::vector<std::string>{"New"});
}

// When a file holds one folder whose name equals the file's name, its contents go straight into
// the import folder. From a file of another name, the folder is kept.
TEST_F(ExchangeTest, AnOnlyFolderNamedLikeTheFileIsFlattened) {
    auto bag = Folder(kMpvDbInstrumentsNode, "Bag");
    Preset(bag->GetId(), "One");
    Preset(bag->GetId(), "Two");
    const std::string text = Export({bag->GetId()});
    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(File("Bag.mx3", text)));
    EXPECT_EQ(ChildNames(import.GetImportFolder()), (std::vector<std::string>{"One", "Two"}));
    ASSERT_TRUE(import.ImportFile(File("Other.mx3", text)));
    EXPECT_EQ(ChildNames(import.GetImportFolder()), std::vector<std::string>{"Bag"});
}

TEST_F(ExchangeTest, BadFilesLeaveTheLibraryAsItWas) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    const int node = NodeIdOf(MpvDbTree::eInstrument, piano->GetId());
    // Forty presets with long bodies give the compressed file enough bytes to damage.
    for (int i = 0; i < 40; ++i)
        Preset(node, "Preset " + std::to_string(i), std::string(200, 'a' + i % 26), piano->GetId());
    const std::string good = folder / "Good.mx3";
    ASSERT_TRUE(MpvExportFile(*db, {node}, good, true));
    std::string damaged = Bytes(good);
    // Changes scattered bytes from the twelfth byte up to twenty bytes before the end, leaving the
    // file's start untouched.
    for (std::size_t i = 12; i < damaged.size() - 20; i += 97)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    // Nested entity definitions, which expand if the parser substitutes them.
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>\n<mellora-3-exchange-file>"
        "<preset name=\"&lol2;\" id=\"Preset 1\"><source>x</source></preset></mellora-3-exchange-file>";
    // 100000 nested open elements, never closed.
    std::string deep = "<mellora-3-exchange-file>";
    for (int i = 0; i < 100000; ++i)
        deep += "<folders>";
    const std::string preset =
        "<preset name=\"P\" id=\"Preset 1\" check-presence-on-import = \"false\"  is-selected = \"true\">"
        "<source>x</source></preset>\n";
    const std::string bad_utf8 = Document("<preset name=\"Caf\xC3\" id=\"Preset 1\" check-presence-on-import "
                                          "= \"false\"  is-selected = \"true\">"
                                          "<source>x</source></preset>\n");
    const std::string only_references =
        Document("<performance name=\"\" id=\"Performance 1\"><instrument-id>Instrument 99</instrument-id>"
                 "</performance>");
    struct Case {
        const char* name;
        std::string bytes;
        MpvImport::Failure failure;
    } cases[] = {
        {"damaged gzip", damaged, MpvImport::Failure::kNothingCreated},
        {"gzip cut short", Bytes(good).substr(0, 30), MpvImport::Failure::kNothingCreated},
        {"not XML", "Mellora presets, one a line:\nBright\n", MpvImport::Failure::kNothingCreated},
        {"empty", "", MpvImport::Failure::kNothingCreated},
        {"truncated XML", Document(preset).substr(0, 200), MpvImport::Failure::kNothingCreated},
        {"entity expansion", laughs, MpvImport::Failure::kNothingCreated},
        {"deep nesting", deep, MpvImport::Failure::kNothingCreated},
        {"invalid UTF-8", bad_utf8, MpvImport::Failure::kNothingCreated},
        {"empty folders only", Document("<folder name=\"A\"><folder name=\"B\"></folder></folder>"),
         MpvImport::Failure::kNothingCreated},
        {"a performance of nothing", only_references, MpvImport::Failure::kNone},
    };
    // Each file is imported into a fresh importer and must report the expected failure. When
    // nothing is imported, the library file must be byte-identical and no "-journal" file may
    // remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Bytes(Path());
        MpvImport import(*db);
        const bool imported = import.ImportFile(File("Bad.mx3", c.bytes));
        EXPECT_EQ(import.GetLastFailure(), c.failure);
        if (!imported) {
            EXPECT_EQ(Bytes(Path()), before);
            EXPECT_FALSE(std::filesystem::exists(Path() + "-journal"));
        }
        TakeBoxes();
    }
    // What precedes damage is kept: a performance whose references lead nowhere stays
    // a performance of nothing, and no other row changed.
    MpvDbTreeTable::List performances;
    // Only the "performance of nothing" case created a row. Its instrument reference led nowhere
    // and was stored as 0, while the forty presets stayed as they were.
    Tree().FindByTypeAndName(MpvDbTree::ePerformance, "", performances);
    ASSERT_EQ(performances.size(), 1u);
    EXPECT_EQ(db->GetPerformanceTable()->GetRow(performances[0]->item)->id_patch, 0);
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM Preset;"), "40");

    MpvImport import(*db);
    // A missing file reports kUnreadable, and its warning says the file cannot be read.
    EXPECT_FALSE(import.ImportFile(folder / "missing.mx3"));
    EXPECT_EQ(import.GetLastFailure(), MpvImport::Failure::kUnreadable);
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Warning: Cannot import " + folder / "missing.mx3" +
                                                    "\nThe file cannot be read."});
}

TEST_F(ExchangeTest, ADamagedFileImportsWhatPrecedesTheDamage) {
    const std::string preset = "<preset name=\"First\" id=\"Preset 1\"><source>x</source></preset>\n"
                               "<preset name=\"Second\" id=\"Preset 2\"><source>y</source></preset>\n";
    const std::string text = Document(preset);
    const std::string path = File("Cut.mx3", text.substr(0, text.find("<source>y") + 9));
    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(path));
    EXPECT_EQ(ChildNames(import.GetImportFolder()), (std::vector<std::string>{"First", "Second"}));
    const auto boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("is damaged (line 4"), std::string::npos);
}

// Eleven sub-patches already exist. The "Ten" file holds ten of them plus Fresh, so the ten are
// skipped and listed, and Fresh is imported.
TEST_F(ExchangeTest, SkippedSubpatchesListTenNamesAtMost) {
    std::string eleven;
    for (int i = 0; i < 11; ++i) {
        const std::string name = "Stage " + std::string(1, static_cast<char>('a' + i));
        const std::string source = "module " + MpvDbSubpatchIdentifier(name) + "(in, out)\n";
        Patch(kMpvDbSubpatchesNode, name, true, source);
        eleven += SubpatchElement(name, "Library " + std::to_string(i + 1), source);
    }
    const std::string fresh = SubpatchElement("Fresh", "Library 50", "module fresh(in, out)\n");
    MpvImport import(*db);
    std::string expected =
        "Warning: Here is the list of the sub-patches not imported because they are already "
        "in your database :";
    for (int i = 0; i < 10; ++i)
        expected += "\n- Stage " + std::string(1, static_cast<char>('a' + i));
    const std::string ten = eleven.substr(0, eleven.rfind("<patch "));
    ASSERT_TRUE(import.ImportFile(File("Ten.mx3", Document(ten + fresh))));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{expected});
    // The eleven are there already; only a sub-patch of another name is new.
    ASSERT_FALSE(import.ImportFile(File("Eleven.mx3", Document(eleven))));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{expected + "\n- and more ..."});
    EXPECT_EQ(Imports(), std::vector<std::string>{"Ten"});
}

// The imported Tone Stack has a different source from the library's. It is renamed to a free name,
// and the patch that uses it has its #include, prefix and "type=" lines rewritten to the new
// identifier.
TEST_F(ExchangeTest, AClashingSubpatchIsRenamedWithTheIncludeLinesOfItsUsers) {
    Patch(kMpvDbSubpatchesNode, "Tone Stack", true, "module tone_stack(in, out)\n  gain 1\n");
    Patch(kMpvDbSubpatchesNode, "Tone Stack 2", true, "module tone_stack_2(in, out)\n");
    const std::string body =
        "<patch name=\"Piano\" id=\"Instrument 3\" check-presence-on-import = \"false\" is-subpatch = "
        "\"false\" "
        "is-selected = \"true\"><source>#include \"tone_stack\"\n  tone_stack\tT\ntype=tone_stack\n</source>"
        "<subpatches-used><patch-id ref=\"Library 8\"/></subpatches-used></patch>\n" +
        SubpatchElement("Tone Stack", "Library 8", "module tone_stack(in, out)\n  gain 2\n");
    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(File("Piano.mx3", Document(body))));
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Warning: Here is the list of the sub-patches renamed "
                                                    "because of a name clash :\nTone Stack 2 2"});
    auto renamed = Tree().FindChildByName(import.GetImportFolder(), "Tone Stack 2 2");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(db->GetPatchTable()->GetRow(renamed->item)->GetSource(),
              "module tone_stack_2_2(in, out)\n  gain 2\n");
    auto piano = Tree().FindChildByName(import.GetImportFolder(), "Piano");
    EXPECT_EQ(db->GetPatchTable()->GetRow(piano->item)->GetSource(),
              "#include \"tone_stack_2_2\"\n  tone_stack_2_2\tT\ntype=tone_stack_2_2\n");
    MpvDbPatchLinkTable::List links;
    // The instrument's link goes to the renamed copy, not to the sub-patch that was already in the
    // library.
    db->GetPatchLinkTable()->GetLinksOfPatch(piano->item, links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->id_subpatch, renamed->item);
}

TEST_F(ExchangeTest, OddReferencesCyclesAndDatesImportWithoutHarm) {
    // Ping and Pong include each other. Solo's default preset points at a map and its used
    // sub-patch at itself. The map's date is not a date, and the performance refers to items of
    // the wrong kinds. All five items are still created.
    const std::string body =
        SubpatchElement("Ping", "Library 1", "#include \"pong\"\nmodule ping(in, out)\n", "Library 2") +
        SubpatchElement("Pong", "Library 2", "#include \"ping\"\nmodule pong(in, out)\n", "Library 1") +
        "<patch name=\"Solo\" id=\"Instrument 3\" is-subpatch = \"false\"><source>s</source>"
        "<default-preset-id ref=\"MidiLink 4\"/><subpatches-used><patch-id ref=\"Instrument 3\"/>"
        "</subpatches-used></patch>\n"
        "<midilink name=\"Map\" id=\"MidiLink 4\"><creation-date>yesterday</creation-date><source>m</source>"
        "</midilink>\n"
        "<performance name=\"Gig\" id=\"Performance 5\"><instrument-id>Preset 9</instrument-id>"
        "<preset-id>Instrument 3</preset-id><midi-link-id>MidiLink 4</midi-link-id></performance>\n";
    MpvImport import(*db);
    ASSERT_TRUE(import.ImportFile(File("Odd.mx3", Document(body))));
    EXPECT_EQ(import.GetCount(), 5);
    auto ping = Tree().FindChildByName(import.GetImportFolder(), "Ping");
    auto solo = db->GetPatchTable()->GetRow(Tree().FindChildByName(import.GetImportFolder(), "Solo")->item);
    auto map = db->GetMidiLinkTable()->GetRow(Tree().FindChildByName(import.GetImportFolder(), "Map")->item);
    auto gig =
        db->GetPerformanceTable()->GetRow(Tree().FindChildByName(import.GetImportFolder(), "Gig")->item);
    EXPECT_EQ(solo->id_preset_defaut, 0); // a map is no preset
    MpvDbPatchLinkTable::List links;
    db->GetPatchLinkTable()->GetLinksOfPatch(solo->GetId(), links);
    EXPECT_TRUE(links.empty()); // an instrument is no sub-patch
    EXPECT_EQ(KelDbFormatDate(map->date_creation), "");
    // References of the wrong kind become 0. The map reference, which is of the right kind, is
    // kept.
    EXPECT_EQ(gig->id_patch, 0);
    EXPECT_EQ(gig->id_preset, 0);
    EXPECT_EQ(gig->id_midilink, map->GetId());
    // The circle of uses is written once each way round.
    const std::string text = Export({ping->GetId()});
    // Exporting Ping brings Pong along. Each is written once, with one reference each way, so the
    // cycle does not repeat.
    EXPECT_EQ(Count(text, "<patch "), 2);
    EXPECT_EQ(Count(text, "<patch-id ref="), 2);
}

TEST_F(ExchangeTest, PastingNamesCopiesAndMovingStopsAtATakenName) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "module piano(out)\n");
    const int piano_node = NodeIdOf(MpvDbTree::eInstrument, piano->GetId());
    auto warm = Preset(piano_node, "Warm", "volume 30", piano->GetId());
    const int warm_node = NodeIdOf(MpvDbTree::ePreset, warm->GetId());
    MpvImport import(*db);
    // Pasting copies under the original name into the import folder.
    ASSERT_TRUE(import.PasteItems({warm_node}));
    EXPECT_EQ(ChildNames(import.GetImportFolder()), std::vector<std::string>{"Warm"});
    EXPECT_EQ(import.CopyItemsInto(piano_node, {warm_node}), 1);
    EXPECT_EQ(import.CopyItemsInto(piano_node, {warm_node}), 1);
    // A copy into the container that holds the original is named "Copy of " plus the name, then
    // given the next free number.
    EXPECT_EQ(ChildNames(piano_node), (std::vector<std::string>{"Warm", "Copy of Warm", "Copy of Warm 2"}));
    EXPECT_EQ(Imports(), std::vector<std::string>{"Copy of Warm"});

    // A copied instrument takes its presets along; a folder copied into itself ends.
    auto keep = Folder(kMpvDbInstrumentsNode, "Keep");
    // Copying the instrument copies its presets along with it.
    EXPECT_EQ(import.CopyItemsInto(keep->GetId(), {piano_node}), 4);
    EXPECT_EQ(import.CopyItemsInto(keep->GetId(), {keep->GetId()}), 4);
    // Copying Keep into itself adds a single "Keep" inside it instead of copying without end.
    EXPECT_EQ(ChildNames(keep->GetId()), (std::vector<std::string>{"Piano", "Keep"}));

    auto other = Folder(kMpvDbInstrumentsNode, "Other");
    auto loose = Preset(other->GetId(), "Loose");
    auto second = Preset(other->GetId(), "Warm");
    const std::vector<int> moving = {NodeIdOf(MpvDbTree::ePreset, loose->GetId()),
                                     NodeIdOf(MpvDbTree::ePreset, second->GetId())};
    // Items are moved one at a time, and the first clash stops the move with -1. Loose has already
    // left Other by then, while the clashing Warm stays behind.
    EXPECT_EQ(import.MoveItemsInto(moving, piano_node), -1);
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Warning: This container already contains an item named 'Warm'."});
    EXPECT_EQ(ChildNames(other->GetId()), std::vector<std::string>{"Warm"});
    // Moving a folder into a node below itself is refused with -1.
    EXPECT_EQ(import.MoveItemsInto({keep->GetId()}, Tree().FindChildByName(keep->GetId(), "Piano")->GetId()),
              -1);
    EXPECT_EQ(import.MoveItemsInto({other->GetId()}, keep->GetId()), 1);
}

// Export everything, import it into an empty library, export that again: the two
// documents agree but for identifiers and dates.
TEST_F(ExchangeTest, AWholeLibraryRoundTripsThroughAnEmptyOne) {
    auto stack = Patch(kMpvDbSubpatchesNode, "Tone Stack", true, "module tone_stack(in, out)\n");
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "#include \"tone_stack\"\n  tone_stack\tT\n");
    std::vector<std::string> missing;
    db->GetPatchTable()->RebuildSubpatchLinks(*piano, missing);
    const int piano_node = NodeIdOf(MpvDbTree::eInstrument, piano->GetId());
    auto bank = Folder(piano_node, "Bank A");
    auto warm = Preset(bank->GetId(), "Warm", "volume 30", piano->GetId());
    piano->SetDefaultPreset(warm);
    auto map = db->GetMidiLinkTable()->CreateMidiLink(piano_node, "Wheel", "Bob", "(c)", "note", "cc1",
                                                      KelDbNow(), KelDbNow(), piano->GetId(), false);
    db->GetPerformanceTable()->CreatePerformance(Tree().GetRootOfType(MpvDbTree::ePerformanceFolder)->GetId(),
                                                 "Gig", piano->GetId(), warm->GetId(), map->GetId(), "", "",
                                                 "", "", 16, 2, false);
    std::vector<int> everything;
    for (MpvDbTree::EType type :
         {MpvDbTree::ePatchFolder, MpvDbTree::eLibraryFolder, MpvDbTree::ePerformanceFolder})
        everything.push_back(Tree().GetRootOfType(type)->GetId());
    const std::string first = Export(everything);

    TempFolder other;
    const std::string empty = other / "Empty.vdb";
    MpvDbCreateBlankLibrary(empty);
    std::string second;
    {
        MpvDb target(empty);
        target.Upgrade();
        MpvImport import(target);
        ASSERT_TRUE(import.ImportFile(File("All.mx3", first)));
        EXPECT_EQ(import.GetCount(), 5);
        EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
        MpvDbTreeTable::List tops;
        target.GetTreeTable()->GetChildren(import.GetImportFolder(), tops);
        std::vector<int> nodes;
        for (const auto& top : tops)
            nodes.push_back(top->GetId());
        std::ostringstream out;
        MpvExchangeWriter().Write(target, nodes, out, true);
        second = out.str();
    }
    // Ids are renumbered and dates differ between the two libraries, so both are blanked before
    // comparing.
    const std::regex ids("(Preset|MidiLink|Instrument|Library|Performance|Folder) [0-9]+");
    const std::regex dates("<(creation|modification)-date>[^<]*<");
    // The top folders come back as user folders of the imports folder, of no kind.
    const std::regex kinds("type=\"[A-Za-z]+\"");
    // The ids pass runs first, then the dates pass, then the kinds pass.
    auto normal = [&](const std::string& text) {
        return std::regex_replace(
            std::regex_replace(std::regex_replace(text, ids, "$1 #"), dates, "<$1-date><"), kinds,
            "type=\"\"");
    };
    EXPECT_EQ(normal(second), normal(first));
}

// An exchange file of thousands of presets of one name: each gets the next free number,
// and the work grows with the number of presets, not with its square (counted in the
// library's statements and rows, which no machine's speed changes).
TEST_F(ExchangeTest, ThousandsOfOneNameImportInLinearWork) {
    // Builds one instrument holding the given number of presets all named "Same". Work is counted
    // as statements run plus rows read during the import. The names under the instrument's folder
    // are returned for checking.
    const auto import_of = [&](int presets, std::vector<std::string>& names) {
        std::string body =
            "<patch name=\"Piano\" id=\"Instrument 4\" check-presence-on-import = \"false\" "
            "is-subpatch = \"false\" is-selected = \"false\"><source>module piano(out)\n</source>"
            "<presets>";
        for (int i = 0; i < presets; ++i)
            body += "<preset name=\"Same\" id=\"Preset " + std::to_string(i + 10) +
                    "\" check-presence-on-import = \"false\"  is-selected = \"false\"><source>volume " +
                    std::to_string(i) + "</source></preset>";
        body += "</presets></patch>\n";
        const std::string path = File("Same" + std::to_string(presets) + ".mx3", Document(body));
        MpvImport import(*db);
        const uint64_t statements = db->StatementsRun(), rows = db->RowsRead();
        EXPECT_TRUE(import.ImportFile(path));
        const uint64_t work = (db->StatementsRun() - statements) + (db->RowsRead() - rows);
        const auto data = Tree().FindChildByName(import.GetImportFolder(), "Piano");
        names.clear();
        if (data) names = ChildNames(data->GetId());
        return work;
    };
    std::vector<std::string> small, large;
    // With 3000 presets the names run "Same", "Same 2" … "Same 3000", each used once, so every
    // duplicate got the next free number.
    const uint64_t small_work = import_of(1000, small), large_work = import_of(3000, large);
    ASSERT_EQ(large.size(), 3000u);
    std::set<std::string> distinct(large.begin(), large.end());
    EXPECT_EQ(distinct.size(), 3000u);
    EXPECT_TRUE(distinct.count("Same"));
    EXPECT_TRUE(distinct.count("Same 2"));
    EXPECT_TRUE(distinct.count("Same 3000"));
    EXPECT_FALSE(distinct.count("Same 3001"));
    // Three times the presets, at most four times the work (a square would be nine).
    EXPECT_LT(large_work, 4 * small_work) << small_work << " then " << large_work;
}
