// The library file: opening checks, the upgrade of older files, the typed operations of
// the tables and the stored settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "library_fixture.h"

using namespace mellora::test;

// Recreates a blank file so the upgrade starts from the oldest schema. It checks that the later
// tables and their indexes appear, together with a default bank row and two added tree folders,
// and that no box is shown. Opening twice more must change neither the schema nor the row counts.
TEST_F(LibraryTest, UpgradeAddsTheLaterTablesAndFoldersOnce) {
    db.reset();
    // The fixture's file is already upgraded, so it is removed and created again blank.
    std::filesystem::remove(Path());
    MpvDbCreateBlankLibrary(Path());
    const std::string blank = Schema();
    // The search is a plain substring search on the schema text, so absence proves the blank file
    // has no object by that name.
    for (const char* later : {"BanqueMidi", "ProgrammeMidi", "Performance", "UserConfig"})
        EXPECT_EQ(blank.find(later), std::string::npos) << later;

    Open();
    const std::string upgraded = Schema();
    // Schema gives "type|name" pairs, so each search matches the kind of object and its name
    // together.
    for (const char* later :
         {"table|BanqueMidi", "table|ProgrammeMidi", "table|Performance", "table|UserConfig",
          "index|BanqueMidi_NumBanque", "index|ProgrammeMidi_IdBanque", "index|ProgrammeMidi_IdPreset",
          "index|Performance_IdMidiLink"})
        EXPECT_NE(upgraded.find(later), std::string::npos) << later;
    EXPECT_EQ(Query(Path(), "SELECT num_banque, commentaire, date_creation FROM BanqueMidi;"),
              "0|The default bank.|2003-05-07T02:00:00Z");
    // The two added folders sit under parent 1, with ouvert left NULL.
    EXPECT_EQ(
        Query(Path(), "SELECT parent, type, nom, ouvert FROM Arbre WHERE type IN (15, 17) ORDER BY type;"),
        "1|15|Performances|NULL|1|17|HiddenPresets|NULL");
    EXPECT_TRUE(TakeBoxes().empty());

    // Opening again changes nothing.
    const std::string rows =
        Query(Path(), "SELECT COUNT(*) FROM Arbre;") + Query(Path(), "SELECT COUNT(*) FROM BanqueMidi;");
    Open();
    Open();
    EXPECT_EQ(Schema(), upgraded);
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM Arbre;") +
                  Query(Path(), "SELECT COUNT(*) FROM BanqueMidi;"),
              rows);
    EXPECT_TRUE(TakeBoxes().empty());
    auto bank = db->GetMidiBankTable()->GetBankByNumber(0);
    ASSERT_TRUE(bank);
    EXPECT_EQ(bank->auteur, "Kestrune");
}

TEST_F(LibraryTest, AFailedUpgradeStepIsReportedAndTheOthersStillRun) {
    db.reset();
    std::filesystem::remove(Path());
    MpvDbCreateBlankLibrary(Path());
    {
        // An index in the way of the bank table's script, which then stops half-way.
        KelDb raw(Path());
        // Index names share one namespace across an SQLite file, so this index on Module still
        // clashes with the name the bank script creates.
        raw.Execute("CREATE INDEX BanqueMidi_NumBanque ON Module (categorie);");
    }
    Open();
    // Exactly one box is expected, although the other upgrade steps ran after the failure.
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{
                  "Warning: Data error 1003 was encountered. Please contact Kestrune for assistance."});
    // The failed script's transaction did not swallow the later steps.
    EXPECT_FALSE(db->InTransaction());
    db.reset();
    const std::string schema = Schema();
    EXPECT_EQ(schema.find("table|BanqueMidi"), std::string::npos);
    EXPECT_NE(schema.find("table|ProgrammeMidi"), std::string::npos);
    EXPECT_NE(schema.find("table|UserConfig"), std::string::npos);
    // Both added folders are present even though the bank step failed.
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM Arbre WHERE type IN (15, 17);"), "2");
}

// Each case writes a damaged file, or the good file altered by one SQL script. Opening plus
// upgrading must throw a KelDbException whose text contains the expected phrase, leave the bytes
// unchanged and leave no rollback journal behind.
TEST_F(LibraryTest, ADamagedFileIsRefusedWithAClearTextAndLeftUntouched) {
    db.reset();
    const std::string good = read_whole_file(Path());
    std::string random(good.size(), '\0');
    // A fixed seed gives the same random bytes on every run.
    std::mt19937 noise(7);
    for (char& c : random)
        c = static_cast<char>(noise());
    std::string no_header = good;
    // Overwrites the first 16 bytes, where SQLite keeps its header string, with a text of exactly
    // 16 characters, so the file keeps its length.
    no_header.replace(0, 16, "Not a library!!!");

    struct Case {
        const char* what;
        std::string bytes;
        const char* sql;      // run on the good file instead, when set
        const char* expected; // one of the texts separated by "|"
    } cases[] = {
        {"random bytes", random, nullptr, "not a database"},
        {"a text file", "Mellora presets\nPiano 1\n", nullptr, "not a database"},
        {"damaged header", no_header, nullptr, "not a database"},
        {"cut at half", good.substr(0, good.size() / 2), nullptr, "malformed"},
        {"cut near the end", good.substr(0, good.size() - 4096), nullptr, "malformed"},
        {"cut inside the first page", good.substr(0, 1000), nullptr, "malformed"},
        {"empty file", "", nullptr, "no table Arbre"},
        {"table missing", good, "DROP TABLE PatchLink;", "no table PatchLink"},
        {"column renamed", good, "ALTER TABLE Preset RENAME COLUMN auteur TO author;",
         "Preset has no column auteur"},
        {"later table damaged", good,
         "DROP TABLE UserConfig; CREATE TABLE UserConfig (id_type INTEGER PRIMARY KEY, data TEXT);",
         "UserConfig has no column id_subtype"},
        {"key not the row id", good,
         "DROP TABLE Performance; CREATE TABLE Performance (id_performance TEXT, id_patch INTEGER);",
         "no integer key id_performance"},
    };
    for (const Case& c : cases) {
        // Each case gets its own file, named after it.
        const std::string path = folder / (std::string("case-") + c.what + ".vdb");
        write_whole_file(path, c.bytes);
        // The SQL cases change the good file through SQLite itself, so the file stays a valid
        // database with the wrong shape.
        if (c.sql) KelDb(path).Execute(c.sql);
        // The snapshot is taken after setup, so the comparison shows whether opening alone wrote
        // anything.
        const std::string before = read_whole_file(path);
        try {
            MpvDb damaged(path);
            damaged.Upgrade();
            // Reached only when nothing was thrown, which counts as a failure.
            ADD_FAILURE() << c.what << ": opened";
        } catch (const KelDbException& e) {
            bool found = false;
            // Splits expected on '|' and stops at the first part found in the message. For "a|bc"
            // it tries "a", then "bc". remove_prefix drops the part and its separator, clamped to
            // rest's size, so after the last part (which has no '|') rest is empty.
            for (std::string_view rest = c.expected; !found && !rest.empty();) {
                const std::string_view part = rest.substr(0, rest.find('|'));
                found = std::string_view(e.what()).find(part) != std::string_view::npos;
                rest.remove_prefix(std::min(rest.size(), part.size() + 1));
            }
            EXPECT_TRUE(found) << c.what << ": " << e.what();
        }
        EXPECT_EQ(read_whole_file(path), before) << c.what;
        // A leftover -journal file would mean a write transaction was begun and not finished.
        EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << c.what;
    }
}

TEST_F(LibraryTest, MetadataSettersStampTheDateInTheSameStatement) {
    auto preset = Preset(kMpvDbInstrumentsNode, "Warm");
    std::tm old{};
    // tm_year counts years since 1900. The old value of 90 is below the 100 the later check
    // demands, so passing shows the date was stamped again. tm_isdst -1 leaves daylight saving
    // time to be worked out.
    old.tm_year = 90, old.tm_mon = 1, old.tm_mday = 2, old.tm_isdst = -1;
    preset->date_modification = old;
    db->GetPresetTable()->UpdateColumns(*preset, "date_modification");
    MessageLog log;
    // Attached after the date was stored, so the log holds only what SetAuthor sends. That is a
    // single update naming both columns, which shows the author and the date went out in one
    // statement.
    db->GetPresetTable()->attach(&log);
    preset->SetAuthor("Zoë O'Neil");
    EXPECT_EQ(log.lines, std::vector<std::string>{"update " + std::to_string(preset->GetId()) +
                                                  " auteur,date_modification"});
    EXPECT_EQ(preset->GetAuthor(), "Zoë O'Neil");
    EXPECT_GT(preset->GetModificationDate().tm_year, 100);
    EXPECT_EQ(Query(Path(), "SELECT auteur FROM Preset WHERE id_preset = " + std::to_string(preset->GetId())),
              "Zoë O'Neil");
    // The stored date no longer formats like the old one.
    EXPECT_NE(Query(Path(), "SELECT date_modification FROM Preset"), KelDbFormatDate(old));
}

// Creating a patch, preset, MIDI link or performance must also file a node for it in the tree.
// Copies get new ids, keep the source, the creation date and the links, and are filed under the
// given name.
TEST_F(LibraryTest, CreateAndCopyFileTheirObjectsInTheTree) {
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false, "main\n");
    auto piano_node = NodeOf(MpvDbTree::eInstrument, piano->GetId());
    ASSERT_TRUE(piano_node);
    EXPECT_EQ(piano_node->GetName(), "Piano");
    EXPECT_FALSE(piano_node->ouvert);

    auto warm = Preset(piano_node->GetId(), "Warm", "bright 3", piano->GetId());
    auto warm_node = NodeOf(MpvDbTree::ePreset, warm->GetId());
    ASSERT_TRUE(warm_node);
    EXPECT_EQ(warm_node->parent, piano_node->GetId());

    auto copy = db->GetPresetTable()->CopyPreset(*warm, piano_node->GetId(), "Warm 2");
    EXPECT_NE(copy->GetId(), warm->GetId());
    EXPECT_EQ(copy->source, warm->source);
    EXPECT_EQ(copy->id_patch, piano->GetId());
    EXPECT_EQ(KelDbFormatDate(copy->date_creation), KelDbFormatDate(warm->date_creation));
    EXPECT_TRUE(NodeOf(MpvDbTree::ePreset, copy->GetId())->ouvert);

    auto links = db->GetMidiLinkTable()->CreateMidiLink(piano_node->GetId(), "Knobs", "", "", "", "cc 1",
                                                        KelDbNow(), KelDbNow(), piano->GetId(), false);
    EXPECT_TRUE(NodeOf(MpvDbTree::eMidiLink, links->GetId()));
    auto module = db->GetModuleTable()->CreateModule(kMpvDbModulesNode, "Wah", "wah", "L", false);
    EXPECT_EQ(db->GetModuleTable()->FindModuleByInternalName("wah").get(), module.get());
    // A name shaped like SQL finds nothing, so the lookup compares the name as a value.
    EXPECT_FALSE(db->GetModuleTable()->FindModuleByInternalName("wah' OR '1'='1"));
    auto performances = Tree().GetRootOfType(MpvDbTree::ePerformanceFolder);
    auto gig = db->GetPerformanceTable()->CreatePerformance(performances->GetId(), "Gig", piano->GetId(),
                                                            warm->GetId(), links->GetId(), "Wah", "rate 3",
                                                            "", "", 16, 2, false);
    auto gig_copy = db->GetPerformanceTable()->CopyPerformance(*gig, performances->GetId(), "Gig 2");
    EXPECT_EQ(gig_copy->GetPresetId(), warm->GetId());
    EXPECT_EQ(gig_copy->GetFxPresetSource(), "rate 3");
    EXPECT_EQ(gig_copy->GetPitchWheelRange(), 2);
    EXPECT_EQ(NodeOf(MpvDbTree::ePerformance, gig_copy->GetId())->GetName(), "Gig 2");

    // The copy starts without the original's default preset and MIDI link. The original's own row
    // keeps both, as read back through a separate connection.
    piano->SetDefaultPreset(warm);
    piano->SetDefaultMidiLink(links);
    auto piano_copy = db->GetPatchTable()->CopyPatch(*piano, kMpvDbInstrumentsNode, "Piano 2");
    EXPECT_EQ(piano_copy->GetDefaultPresetId(), 0);
    EXPECT_EQ(piano_copy->GetDefaultMidiLinkId(), 0);
    EXPECT_EQ(piano_copy->GetOutputCount(), 2);
    EXPECT_EQ(Query(Path(), "SELECT id_preset_defaut, id_midi_link_defaut FROM Patch WHERE id_patch = " +
                                std::to_string(piano->GetId())),
              std::to_string(warm->GetId()) + "|" + std::to_string(links->GetId()));
}

// The test expects include names to match subpatches with '_' read as a space and case ignored. So
// tone_stack finds Tone Stack, echo finds ECHO, and wah_wah is reported missing as "wah wah". The
// CRLF line still counts, while the empty quote, "# include" and the unterminated last line add no
// link. A missing name makes RebuildSubpatchLinks return false.
TEST_F(LibraryTest, SubpatchLinksFollowTheIncludeLinesOfThePatchText) {
    auto tone = Patch(kMpvDbSubpatchesNode, "Tone Stack", true, "module tone_stack(in, out)\n");
    auto echo = Patch(kMpvDbSubpatchesNode, "ECHO", true, "module echo(in, out)\n");
    auto piano = Patch(kMpvDbInstrumentsNode, "Piano", false,
                       "#include \"tone_stack\"\r\n#include \"echo\"\n#include \"wah_wah\"\n#include \"\n"
                       "# include \"echo\"\n#include \"echo");
    std::vector<std::string> missing;
    EXPECT_FALSE(db->GetPatchTable()->RebuildSubpatchLinks(*piano, missing));
    EXPECT_EQ(missing, std::vector<std::string>{"wah wah"});
    MpvDbPatchLinkTable::List links;
    db->GetPatchLinkTable()->GetLinksOfPatch(piano->GetId(), links);
    ASSERT_EQ(links.size(), 2u); // the echo line counted twice is one link
    EXPECT_EQ(links[0]->id_subpatch, tone->GetId());
    EXPECT_EQ(links[1]->id_subpatch, echo->GetId());

    // Deleting a patch takes the links on either side with it.
    auto organ = Patch(kMpvDbInstrumentsNode, "Organ", false, "#include \"echo\"\n");
    db->GetPatchTable()->RebuildSubpatchLinks(*organ, missing);
    // echo now also links to tone, so echo appears on both sides of the links.
    db->GetPatchLinkTable()->AddLink(echo->GetId(), tone->GetId());
    const int echo_id = echo->GetId();
    echo.Release();
    links.clear();
    // Deleting echo removes piano to echo, organ to echo and echo to tone, leaving only piano to
    // tone.
    db->GetPatchTable()->DeleteRow(echo_id);
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM PatchLink WHERE id_patch = " + std::to_string(echo_id) +
                                " OR id_subpatch = " + std::to_string(echo_id)),
              "0");
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM PatchLink"), "1"); // piano -> tone stack
}

// The test expects at most one row per id_type. Setting (3, 1) twice updates the same row.
TEST_F(LibraryTest, StoredSettingsKeepOneRowPerType) {
    auto& config = *db->GetUserConfigTable();
    config.SetConfigText(3, 1, "<bank/>");
    config.SetConfigText(3, 1, "<bank programs=\"128\"/>");
    EXPECT_EQ(Query(Path(), "SELECT id_type, id_subtype, data FROM UserConfig;"),
              "3|1|<bank programs=\"128\"/>");
    EXPECT_EQ(config.GetConfig(3, 1)->GetData(), "<bank programs=\"128\"/>");
    EXPECT_FALSE(config.GetConfig(3, 2));

    // An older version's settings give way to the current sound.
    KelDb(Path()).Execute(
        "INSERT INTO UserConfig (id_type, id_subtype, data) VALUES (2, 1, 'old settings');");
    EXPECT_EQ(config.GetConfig(2, 1)->GetData(), "old settings");
    // Writing subtype 2 of type 2 removes the (2, 1) row, and writing (2, 2) again only updates
    // it, so the count stays at 1.
    config.SetConfigText(2, 2, "volume 90");
    EXPECT_EQ(Query(Path(), "SELECT id_type, id_subtype, data FROM UserConfig WHERE id_type = 2;"),
              "2|2|volume 90");
    EXPECT_FALSE(config.GetConfig(2, 1));
    config.SetConfigText(2, 2, "volume 91");
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*), data FROM UserConfig WHERE id_type = 2;"), "1|volume 91");
}

TEST_F(LibraryTest, MidiProgramsMapBankAndNumberToPresets) {
    auto bank = db->GetMidiBankTable()->GetBankByNumber(0);
    auto warm = Preset(kMpvDbInstrumentsNode, "Warm");
    auto& programs = *db->GetMidiProgramTable();
    // Programs 0, 1 and 5 of bank 0 all point at one preset.
    for (int p : {0, 1, 5})
        programs.AddRow(MpvDbMidiProgram(&programs, bank->GetId(), warm->GetId(), p));
    MpvDbMidiProgramTable::List list;
    programs.GetProgram(bank->GetId(), 5, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->id_preset, warm->GetId());
    // The list still holds the earlier single result, and 3 is expected rather than 4, so this
    // call replaces the list's contents.
    programs.GetProgramsOfBank(bank->GetId(), list);
    EXPECT_EQ(list.size(), 3u);
    list.clear();
    // All three programs go, because they share the preset.
    programs.DeleteProgramsOfPreset(warm->GetId());
    programs.GetProgramsOfBank(bank->GetId(), list);
    EXPECT_TRUE(list.empty());
}
