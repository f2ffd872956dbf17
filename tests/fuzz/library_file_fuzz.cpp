// Damages a small but complete library file and opens it as the plug-in would: open,
// upgrade, walk the whole tree, read every object, then change things (links, a rename,
// a move, a setting). Nothing may crash, whatever the file holds; a refusal is a
// KelDbException. The same bytes also go through the UTF-8 checks, whose output must be
// well formed.
//
// Input: a flags byte, then
//   flags & 2: the rest of the input is the whole file;
//   otherwise, when flags & 1, two bytes give the share of the file kept (of 65536),
//   and the rest are edits of four bytes each: a 24-bit offset into the file and a
//   byte XORed into it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/report.h"
#include "framework/kel_utf8_converter.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_names.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_db_user_config.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string g_folder, g_path, g_base;

void remove_folder() {
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
}

void quiet(const char*) {}

// A library with a little of everything: an instrument that includes a sub-patch, its
// presets in a folder, a MIDI link map, a performance and stored settings.
void make_base() {
    const std::string path = g_folder + "/base.vdb";
    MpvDbCreateBlankLibrary(path);
    {
        MpvDb db(path);
        db.Upgrade();
        auto now = KelDbNow();
        db.GetPatchTable()->CreatePatch(kMpvDbSubpatchesNode, "Tone Stack", "", "", "",
                                        "module tone_stack(in, out)\n", now, now, true, 1, 1, 0, 0, false);
        auto piano = db.GetPatchTable()->CreatePatch(kMpvDbInstrumentsNode, "Piano", "Ann", "", "",
                                                     "#include \"tone_stack\"\n  tone_stack\tT\n", now, now,
                                                     false, 0, 2, 0, 0, false);
        std::vector<std::string> missing;
        db.GetPatchTable()->RebuildSubpatchLinks(*piano, missing);
        auto node = db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::eInstrument, piano->GetId());
        auto folder = db.GetTreeTable()->CreateNode("Été", MpvDbTree::eFolder, 0, node->GetId(), true, false);
        for (const char* name : {"Warm", "Bright", "It's"})
            db.GetPresetTable()->CreatePreset(folder->GetId(), name, "Ann", "", "", "volume 64", now, now,
                                              piano->GetId(), false);
        db.GetMidiLinkTable()->CreateMidiLink(node->GetId(), "Knobs", "", "", "", "cc 1", now, now,
                                              piano->GetId(), false);
        db.GetUserConfigTable()->SetConfigText(2, 2, "volume 90");
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    g_base = bytes.str();
}

void exercise(MpvDb& db) {
    db.Upgrade();
    MpvDbTreeTable& tree = *db.GetTreeTable();
    MpvDbTreeTable::List nodes;
    tree.GetDescendants(kMpvDbRootNode, nodes);
    for (const auto& node : nodes) {
        require(KelUTF8Converter::FromUtf8(node->GetName()) == node->GetName());
        node->GetOwnerName();
        node->GetFolderKindName();
        node->IsEditable();
        if (node->type == MpvDbTree::ePreset) {
            if (auto preset = db.GetPresetTable()->GetRow(node->item)) preset->GetSource();
        } else if (node->type == MpvDbTree::eInstrument || node->type == MpvDbTree::eLibrary) {
            if (auto patch = db.GetPatchTable()->GetRow(node->item)) {
                std::vector<std::string> missing;
                db.GetPatchTable()->RebuildSubpatchLinks(*patch, missing);
            }
        }
    }
    for (const auto& node : nodes) {
        if (node->type == MpvDbTree::eLibrary) {
            node->Rename(node->GetName() + " X");
            break;
        }
    }
    if (!nodes.empty()) nodes.back()->SetParent(kMpvDbImportsNode);
    std::string name = "Warm";
    tree.MakeUniqueName(name, kMpvDbImportsNode, true, false);
    db.GetUserConfigTable()->SetConfigText(2, 2, name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel_set_log_sink(quiet);
    // Every run writes the file and waits for the disk a few times: a memory-backed
    // folder, where there is one, makes that cheap.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "mellora-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    g_path = g_folder + "/library.vdb";
    std::atexit(remove_folder);
    make_base();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = KelUTF8Converter::FromUtf8(input);
    require(KelUTF8Converter::ToUtf8(text) == text);
    require(MpvDbNameKey(text).size() == text.size());
    if (size == 0) return 0;

    std::string file;
    std::size_t at = 1;
    if (data[0] & 2) {
        file.assign(input.substr(1));
    } else {
        file = g_base;
        if ((data[0] & 1) && size >= 3) {
            file.resize(file.size() * (std::size_t{data[1]} << 8 | data[2]) / 65536);
            at = 3;
        }
        for (; at + 4 <= size && !file.empty(); at += 4) {
            const std::size_t offset =
                (std::size_t{data[at]} << 16 | std::size_t{data[at + 1]} << 8 | data[at + 2]);
            file[offset % file.size()] ^= static_cast<char>(data[at + 3]);
        }
    }
    std::error_code error;
    std::filesystem::remove(g_path + "-journal", error);
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out << file;
    }
    try {
        MpvDb db(g_path);
        exercise(db);
    } catch (const KelDbException&) {
    }
    return 0;
}
