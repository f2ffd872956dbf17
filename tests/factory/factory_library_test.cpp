// The factory library that the plug-in and the renderer carry: what the rest of the
// program requires of it, its default bank and MIDI link map, and every preset measured
// on the reference phrase against the instrument's built-in sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "framework/files.h"
#include "instrument/mellora_default_text.h"
#include "library/mpv_db.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_exchange_writer.h"
#include "library/mpv_factory_library.h"
#include "library/mpv_import.h"
#include "tests/framework/platform_test_support.h"
#include "tests/library/library_fixture.h"
#include "tests/support/state_reads.h"
#include "tests/support/text_difference.h"
#include "tools/factory/preset_measure.h"
#include "tools/render/library_presets.h"

namespace mellora::test {
namespace {

using factory::PresetMeasures;

TEST(FactoryLibrary, HoldsTheInstrumentItsFoldersBankAndMidiLinkMap) {
    TempFolder folder;
    const std::string path = folder / "factory.vdb";
    const auto bytes = MpvEmbeddedFactoryLibrary();
    ASSERT_TRUE(kel_write_new_file(path, bytes.data(), bytes.size()));
    MpvDb db(path); // checks every table the program relies on
    MpvDbTreeTable& tree = *db.GetTreeTable();
    for (auto type :
         {MpvDbTree::eRoot, MpvDbTree::ePatchFolder, MpvDbTree::eModuleFolder, MpvDbTree::eLibraryFolder,
          MpvDbTree::eImportFolder, MpvDbTree::ePerformanceFolder, MpvDbTree::eHiddenPresetFolder})
        EXPECT_TRUE(tree.GetRootOfType(type)) << "no folder of type " << type;
    MpvDbTreeTable::List modules;
    tree.GetChildren(tree.GetRootOfType(MpvDbTree::eModuleFolder)->GetId(), modules);
    ASSERT_EQ(modules.size(), 1u); // already refilled: a first start need not write
    EXPECT_EQ(modules[0]->GetName(), "L");

    MpvDbTreeTable::List instruments;
    tree.FindByTypeAndName(MpvDbTree::eInstrument, "Mellora", instruments);
    ASSERT_EQ(instruments.size(), 1u);
    auto patch = db.GetPatchTable()->GetRow(instruments[0]->item);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->GetAuthor(), "Kestrune");
    auto links = db.GetMidiLinkTable()->GetRow(patch->GetDefaultMidiLinkId());
    ASSERT_TRUE(links);
    EXPECT_EQ(links->GetSource(),
              "{ mo\n  Volume 1 17 7 0 0.65\n  Volume 1 17 11 0 0.65\n  Tremolo 2 17 1 0 1\n}\n");
    auto first = db.GetPresetTable()->GetRow(patch->GetDefaultPresetId());
    ASSERT_TRUE(first);

    auto bank = db.GetMidiBankTable()->GetBankByNumber(0);
    ASSERT_TRUE(bank);
    MpvDbMidiProgramTable::List programs;
    db.GetMidiProgramTable()->GetProgramsOfBank(bank->GetId(), programs);
    ASSERT_GE(programs.size(), 48u);
    std::set<int> numbers;
    for (const auto& program : programs) {
        numbers.insert(program->num_programme);
        auto preset = db.GetPresetTable()->GetRow(program->id_preset);
        ASSERT_TRUE(preset) << "program " << program->num_programme;
        EXPECT_EQ(preset->GetPatchId(), patch->GetId());
        EXPECT_EQ(preset->GetCreationDate().tm_year + 1900, 2026);
        if (program->num_programme == 0) {
            EXPECT_EQ(preset->GetId(), first->GetId());
        }
    }
    EXPECT_EQ(numbers.size(), programs.size());
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), int(programs.size()) - 1);
}

TEST(FactoryLibrary, EveryPresetIsNamedSignedFiledAndExplained) {
    std::vector<render::LibraryPreset> presets;
    std::string error;
    ASSERT_TRUE(render::read_factory_presets(presets, error)) << error;
    ASSERT_GE(presets.size(), 48u);
    std::set<std::string> names, folders;
    for (size_t i = 0; i < presets.size(); ++i) {
        const render::LibraryPreset& p = presets[i];
        EXPECT_EQ(p.program, int(i) + 1);
        EXPECT_TRUE(names.insert(p.name).second) << "two presets named " << p.name;
        EXPECT_LE(p.name.size(), 23u) << p.name << ": the host shows 23 characters";
        EXPECT_EQ(p.author, "Kestrune") << p.name;
        EXPECT_FALSE(p.comment.empty()) << p.name;
        EXPECT_EQ(p.comment.find('\n'), std::string::npos) << p.name;
        EXPECT_EQ(p.text.rfind("main_synth mo version 2", 0), 0u) << p.name;
        // Every preset leaves the output level where the built-in sound has it, so that the
        // volume controller (which sets that level) never makes one preset jump.
        const size_t volume = p.text.find("volume Volume version 1");
        ASSERT_NE(volume, std::string::npos) << p.name;
        const size_t amplitude = p.text.find("amplitude", volume);
        EXPECT_EQ(std::strtod(p.text.c_str() + amplitude + 9, nullptr), 0.523901) << p.name;
        folders.insert(p.folder);
    }
    EXPECT_GE(folders.size(), 6u);
}

// Every preset of the factory instrument, by name: author, comment and text.
std::string instrument_presets(const std::string& path, int patch) {
    return Query(path,
                 "SELECT a.nom, p.auteur, p.commentaire, p.source FROM Preset p JOIN Arbre a ON a.type = " +
                     std::to_string(MpvDbTree::ePreset) + " AND a.item = p.id_preset WHERE p.id_patch = " +
                     std::to_string(patch) + " ORDER BY a.nom_minuscule, p.source;");
}

// An exchange document without what differs between two libraries holding the same things:
// row ids and dates.
std::string without_ids_and_dates(const std::string& text) {
    static const std::regex ids("(Preset|MidiLink|Instrument|Library|Performance|Folder) [0-9]+");
    static const std::regex dates("<(creation|modification)-date>[^<]*<");
    return std::regex_replace(std::regex_replace(text, ids, "$1 #"), dates, "<$1-date><");
}

// The factory instrument (its presets, folders and MIDI link maps) shared as an exchange
// file and imported into a blank library comes back whole and undamaged, and exports again
// as it was exported.
TEST(FactoryLibrary, ItsInstrumentRoundTripsThroughAnExchangeFile) {
    TempFolder folder;
    const std::string factory = folder / "factory.vdb";
    const auto bytes = MpvEmbeddedFactoryLibrary();
    ASSERT_TRUE(kel_write_new_file(factory, bytes.data(), bytes.size()));
    const std::string exchange = folder / "Mellora.mx3";
    int factory_patch = 0;
    std::string first, second;
    {
        MpvDb db(factory);
        MpvDbTreeTable::List instruments;
        db.GetTreeTable()->FindByTypeAndName(MpvDbTree::eInstrument, "Mellora", instruments);
        ASSERT_EQ(instruments.size(), 1u);
        factory_patch = instruments[0]->item;
        ASSERT_TRUE(MpvExportFile(db, {instruments[0]->GetId()}, exchange, true));
        std::ostringstream out;
        MpvExchangeWriter().Write(db, {instruments[0]->GetId()}, out, true);
        first = out.str();
    }
    const std::string expected = instrument_presets(factory, factory_patch);

    const std::string target = folder / "blank.vdb";
    MpvDbCreateBlankLibrary(target);
    int imported_patch = 0;
    {
        MpvDb db(target);
        db.Upgrade();
        MpvImport import(db);
        ASSERT_TRUE(import.ImportFile(exchange));
        EXPECT_GE(import.GetCount(), 49); // the instrument and its 48 presets at least
        MpvDbTreeTable::List instruments;
        db.GetTreeTable()->FindByTypeAndName(MpvDbTree::eInstrument, "Mellora", instruments);
        ASSERT_EQ(instruments.size(), 1u);
        imported_patch = instruments[0]->item;
        std::ostringstream out;
        MpvExchangeWriter().Write(db, {instruments[0]->GetId()}, out, true);
        second = out.str();
    }
    EXPECT_EQ(Query(target, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(instrument_presets(target, imported_patch), expected);
    const std::string presets =
        Query(factory, "SELECT COUNT(*) FROM Preset WHERE id_patch = " + std::to_string(factory_patch) + ";");
    EXPECT_GE(std::stoi(presets), 48);
    EXPECT_EQ(Query(target, "SELECT COUNT(*) FROM Preset;"), presets);
    EXPECT_EQ(first_difference(without_ids_and_dates(second), without_ids_and_dates(first)), "");
}

// Every factory preset on the reference phrase, against the built-in sound: level,
// headroom, silence after the tail, and no two presets alike.
TEST(FactoryPresets, MeasuredOnTheReferencePhrase) {
    std::vector<render::LibraryPreset> presets;
    std::string error;
    ASSERT_TRUE(render::read_factory_presets(presets, error)) << error;
    PresetMeasures reference;
    ASSERT_TRUE(factory::measure_preset(kMelloraDefaultInstrumentText, reference, error)) << error;
    // The presets were voiced on the built-in sound with its pickup 2.4 dB up, where it
    // leaned on the output's soft clipper hardest: that sound bounds their use of it.
    std::string voiced_text = kMelloraDefaultInstrumentText;
    const std::size_t level = voiced_text.find("amp_out     1.24631\n");
    ASSERT_NE(level, std::string::npos);
    voiced_text.replace(level, 19, "amp_out     1.64295");
    PresetMeasures voiced;
    ASSERT_TRUE(factory::measure_preset(voiced_text, voiced, error)) << error;

    std::vector<PresetMeasures> measured(presets.size());
    for (size_t i = 0; i < presets.size(); ++i) {
        const std::string& name = presets[i].name;
        PresetMeasures& m = measured[i];
        ASSERT_TRUE(factory::measure_preset(presets[i].text, m, error)) << name << ": " << error;
        EXPECT_TRUE(m.finite) << name;
        EXPECT_NEAR(m.loudness_db, reference.loudness_db, 3.0) << name;
        // The voiced sound already leans on the output's soft clipper with its hardest
        // notes; a factory preset never leans on it harder, so that a switch between them
        // changes the sound, not the distortion of the output stage.
        EXPECT_LE(m.clipper_db, voiced.clipper_db) << name << " peaks at " << m.phrase_peak;
        EXPECT_LT(m.chord_peak, 0.99) << name << ": ten notes at velocity 127";
        EXPECT_GE(m.tail_seconds, 0) << name << " does not fall silent";
    }
    // Switching from an empty program to a factory preset keeps the level: the built-in
    // sound sits within 1 dB of the presets' median.
    std::vector<double> levels;
    for (const PresetMeasures& m : measured)
        levels.push_back(m.loudness_db);
    std::sort(levels.begin(), levels.end());
    const double median = levels.size() % 2 ? levels[levels.size() / 2]
                                            : (levels[levels.size() / 2 - 1] + levels[levels.size() / 2]) / 2;
    EXPECT_NEAR(reference.loudness_db, median, 1.0);
    std::printf("built-in sound %.2f dB, the presets' median %.2f dB\n", reference.loudness_db, median);
    double closest = HUGE_VAL;
    std::string pair;
    for (size_t i = 0; i < presets.size(); ++i)
        for (size_t j = i + 1; j < presets.size(); ++j) {
            const double d = factory::feature_distance(measured[i], measured[j]);
            EXPECT_GE(d, factory::kDistinctMargin) << presets[i].name << " and " << presets[j].name;
            if (d < closest) closest = d, pair = presets[i].name + " and " + presets[j].name;
        }
    std::printf("closest presets: %s, %.2f apart\n", pair.c_str(), closest);
}

// A factory preset changes a few lines of the built-in sound (a slot's preset without its
// effect's block, say): read any way, what the instrument then writes reads back to itself.
TEST(FactoryPresets, ReadToAFixedPoint) {
    std::vector<render::LibraryPreset> presets;
    std::string error;
    ASSERT_TRUE(render::read_factory_presets(presets, error)) << error;
    for (const render::LibraryPreset& p : presets)
        for (StateRead mode : {StateRead::everything, StateRead::respecting_locks, StateRead::locked_only}) {
            StateInstrument a;
            ASSERT_TRUE(a.built);
            ASSERT_TRUE(a.read(p.text, mode)) << p.name;
            const std::string once = a.write();
            ASSERT_TRUE(a.read(once, mode)) << p.name;
            EXPECT_EQ(first_difference(once, a.write()), "") << p.name << ", " << state_read_name(mode);
        }
}

} // namespace
} // namespace mellora::test
