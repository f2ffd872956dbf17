// Builds the factory library from the text sources in the repository, at build time:
//   mellora-factory-gen OUT.vdb OUT.cpp MIDI_LINK_FILE PRESET_FILE...
// OUT.vdb is the library file that an installation puts in its Database folder; OUT.cpp
// carries the same bytes for the plug-in and the renderer to embed. Presets go into
// folders below the instrument in the order of the files and of their lines, and the
// default program bank maps programs 1, 2, ... to them in that order.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/kel_simple_synth_queue.h"
#include "engine/midi_input_state.h"
#include "engine/report.h"
#include "engine/text_stream.h"
#include "engine/type_repository.h"
#include "framework/product.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_synth.h"
#include "instrument/mellora_type_repository.h"
#include "library/kel_db_column.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_factory_library.h"
#include "tools/factory/factory_sources.h"

namespace {

using namespace mellora::factory;

constexpr const char* kCopyright = "Copyright (c) 2026 " MELLORA_MAKER_NAME;
constexpr int kPrograms = 128;

// The instrument reads each preset and writes it back, so the library holds exactly what
// the instrument writes (the effect blocks show the slot presets chosen) and a setting
// the instrument refuses stops the build.
class Normaliser {
  public:
    // The instrument is built once and reused for every preset; if it cannot be initialised the
    // constructor throws, which main reports as a failed build before removing the temporary
    // library.
    Normaliser() {
        if (!synth_.initialise(0, 0, nullptr, &queue_, 44100, &midi_, nullptr, 8, 1))
            throw std::runtime_error("the instrument could not be built");
    }
    // Each preset is read on top of the default instrument text, so any setting the preset leaves
    // out falls back to the default instead of carrying over from the previous preset held by the
    // shared instrument.
    std::string operator()(const std::string& name, const std::string& text) {
        // A snapshot of the global error count: read_state can return true and still report
        // errors, so any error counted after this point also makes the preset a refusal.
        const int errors = kel_error_count();
        KelTextReader base(kMelloraDefaultInstrumentText);
        KelTextReader in(text);
        if (!synth_.read_state(1, base, true) || !synth_.read_state(1, in, true) ||
            kel_error_count() != errors)
            throw std::runtime_error("the instrument refuses the preset " + name);
        // Writing the state back gives the normalised text, which is what the library stores
        // instead of the text that was read.
        KelTextWriter out;
        if (!synth_.write_state(1, out)) throw std::runtime_error("the instrument cannot write " + name);
        return out.str();
    }

  private:
    MidiInputState midi_;
    KelSimpleSynthQueue queue_;
    MelloraSynth synth_;
};

// Appends a noon UTC time to the day string and parses the result with the library's own value
// reader into a zero-initialised tm.
std::tm date_of(const std::string& day) {
    std::tm t{};
    KelDbReadValue(t, (day + "T12:00:00Z").c_str());
    return t;
}

// Creates a blank library at path, upgrades it, rebuilds the module folder from the instrument's
// type repository, then adds the instrument, folders, presets, MIDI link map, defaults and bank
// programs in one transaction, commits it and vacuums the file.
void build(const std::string& path, const std::vector<PresetSource>& presets, const MidiLinkSource& map) {
    MpvDbCreateBlankLibrary(path);
    MpvDb db(path);
    db.Upgrade();
    CTypeRepository repository;
    mellora_fill_type_repository(repository);
    RebuildModuleFolder(db, repository);

    KelDbTransaction transaction(db);
    MpvDbTreeTable& tree = *db.GetTreeTable();
    // presets is never empty here because main rejects an empty list; the instrument's created and
    // modified dates both come from the first preset's date.
    const std::tm first = date_of(presets.front().date);
    auto patch = db.GetPatchTable()->CreatePatch(
        kMpvDbInstrumentsNode, kProductName, kMakerName, kCopyright,
        "The electric piano: felt mallets, tone bars and tines, a magnetic pickup and its effects.", "",
        first, first, false, 0, 2, 0, 0, false);
    // The instrument's tree node, not the patch row, is the parent of the preset folders and of
    // the MIDI link map.
    const int instrument = tree.FindByTypeAndItem(MpvDbTree::eInstrument, patch->GetId())->GetId();

    Normaliser normalise;
    // Folder name to node id, so each distinct folder is created once, on its first appearance;
    // presets from different files that name the same folder share it.
    std::map<std::string, int> folders;
    std::vector<int> preset_ids;
    MpvDbPresetTable::Ref first_preset;
    for (const PresetSource& p : presets) {
        if (!folders.count(p.folder))
            folders[p.folder] =
                tree.CreateNode(p.folder, MpvDbTree::eFolder, 0, instrument, true, false)->GetId();
        // Settings are applied to a copy of the default text; a setting that cannot be applied
        // throws its error message, which ends the whole build.
        std::string text = kMelloraDefaultInstrumentText, error;
        if (!apply_settings(text, p.settings, error)) throw std::runtime_error(error);
        text = normalise(p.name, text);
        const std::tm when = date_of(p.date);
        auto row = db.GetPresetTable()->CreatePreset(folders[p.folder], p.name, kMakerName, kCopyright,
                                                     p.comment, text, when, when, patch->GetId(), false);
        // The first preset in input order becomes the instrument's default preset.
        if (!first_preset) first_preset = row;
        // Ids are kept in input order, so the program number given to a preset below is its
        // position in the input.
        preset_ids.push_back(row->GetId());
    }
    const std::tm map_date = date_of(map.date);
    auto links =
        db.GetMidiLinkTable()->CreateMidiLink(instrument, map.name, kMakerName, kCopyright, map.comment,
                                              map.text, map_date, map_date, patch->GetId(), false);
    patch->SetDefaultPreset(first_preset);
    patch->SetDefaultMidiLink(links);

    // The default bank is bank number 0, which the blank library is expected to contain.
    auto bank = db.GetMidiBankTable()->GetBankByNumber(0);
    if (!bank) throw std::runtime_error("the library has no default bank");
    MpvDbMidiProgramTable& programs = *db.GetMidiProgramTable();
    // Stored program numbers start at 0: the first preset gets 0, the third gets 2; presets after
    // the 128th get no program.
    for (size_t i = 0; i < preset_ids.size() && i < kPrograms; ++i)
        programs.AddRow(MpvDbMidiProgram(&programs, bank->GetId(), preset_ids[i], static_cast<int>(i)));
    // The VACUUM runs after the commit and compacts the file whose bytes main then copies into
    // both outputs.
    transaction.Commit();
    db.Execute("VACUUM;");
}

// The bytes as an array definition, sixteen to a line.
bool write_source(const std::string& path, const std::string& bytes) {
    // Truncates any previous output; if the file cannot be opened, the stream fails and the final
    // flush check reports false.
    std::ofstream out(path, std::ios::trunc);
    out << "// Generated by mellora-factory-gen from factory/: the factory library's bytes.\n"
           "#include \"library/mpv_factory_library.h\"\n\nnamespace {\nalignas(16) const unsigned char "
           "kBytes[] = {";
    char hex[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte is printed in decimal with a trailing comma, and a line break goes before
        // bytes 0, 16, 32 and so on; the longest piece is a newline, three digits, a comma and the
        // terminator, which fits the eight-byte buffer.
        std::snprintf(hex, sizeof hex, "%s%u,", i % 16 ? "" : "\n", static_cast<unsigned char>(bytes[i]));
        out << hex;
    }
    out << "\n};\n} // namespace\n\nstd::span<const unsigned char> MpvEmbeddedFactoryLibrary() {\n"
           "    return {kBytes, sizeof kBytes};\n}\n";
    // The stream state after flushing stands for every write above, since a failed write leaves
    // the stream failed.
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: mellora-factory-gen OUT.vdb OUT.cpp MIDI_LINK_FILE PRESET_FILE...\n");
        return 2;
    }
    const std::string out_library = argv[1], out_source = argv[2];
    std::vector<PresetSource> presets;
    MidiLinkSource map;
    std::string error;
    // Reading stops at the first file that fails, and error keeps that file's message.
    bool ok = read_midi_link_file(argv[3], map, error);
    for (int i = 4; ok && i < argc; ++i)
        ok = read_preset_file(argv[i], presets, error);
    // An empty preset list is rejected here because build takes its instrument dates from the
    // first preset.
    if (ok && presets.empty()) {
        error = "no presets";
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "mellora-factory-gen: %s\n", error.c_str());
        return 1;
    }
    // The library is built under a temporary name and renamed only after a complete build, so a
    // failure leaves no partial OUT.vdb; any leftover temporary file is removed first so that the
    // blank library starts from nothing.
    const std::string temp = out_library + ".tmp";
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    try {
        build(temp, presets, map);
    } catch (const std::exception& failure) {
        std::filesystem::remove(temp, ignored);
        std::fprintf(stderr, "mellora-factory-gen: %s\n", failure.what());
        return 1;
    }
    // The whole file is read into memory before the rename, so the library and the generated
    // source carry the same bytes.
    std::ifstream in(temp, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The error_code overload of rename clears ignored on success, so after this line it reflects
    // only the rename and not the earlier removes.
    std::filesystem::rename(temp, out_library, ignored);
    // When the rename failed, the source file is not written at all and the message names the
    // library.
    if (ignored || !write_source(out_source, bytes)) {
        std::fprintf(stderr, "mellora-factory-gen: cannot write %s\n",
                     ignored ? out_library.c_str() : out_source.c_str());
        return 1;
    }
    std::printf("mellora-factory-gen: %zu presets, %zu bytes\n", presets.size(), bytes.size());
    return 0;
}
