// Imports hostile exchange files into a small library that already holds an instrument
// with a preset, a sub-patch and a performance, and checks what an import promises: it
// never crashes, and an import that fails leaves the library file exactly as it was.
// Questions are answered by the input's last byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_import.h"

namespace {

// g_folder is the temporary folder made once per process; g_base is the library built in it once,
// g_work the copy each input imports into, and g_input the file holding the input bytes.
std::string g_folder, g_base, g_work, g_input;

// Registered with atexit; the error_code overload is used so a failure to delete cannot throw
// during exit.
void remove_folder() {
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
}

void quiet(const char*) {}

// Reads the whole file as raw bytes so a failed import can be compared with the library byte for
// byte.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Built once: a blank library is upgraded, then given a sub-patch, an instrument whose source
// includes it (links rebuilt), a preset under that instrument's tree node, and a performance
// pointing at both, so imports meet existing names and links.
void make_base() {
    MpvDbCreateBlankLibrary(g_base);
    MpvDb db(g_base);
    db.Upgrade();
    auto now = KelDbNow();
    db.GetPatchTable()->CreatePatch(kMpvDbSubpatchesNode, "Tone Stack", "", "", "",
                                    "module tone_stack(in, out)\n", now, now, true, 1, 1, 0, 0, false);
    auto piano = db.GetPatchTable()->CreatePatch(kMpvDbInstrumentsNode, "Piano", "Ann", "", "",
                                                 "#include \"tone_stack\"\n  tone_stack\tT\n", now, now,
                                                 false, 0, 2, 0, 0, false);
    std::vector<std::string> missing;
    db.GetPatchTable()->RebuildSubpatchLinks(*piano, missing);
    const int node = db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::eInstrument, piano->GetId())->GetId();
    auto warm = db.GetPresetTable()->CreatePreset(node, "Warm", "", "", "", "volume 30", now, now,
                                                  piano->GetId(), false);
    db.GetPerformanceTable()->CreatePerformance(
        db.GetTreeTable()->GetRootOfType(MpvDbTree::ePerformanceFolder)->GetId(), "Gig", piano->GetId(),
        warm->GetId(), 0, "", "", "", "", 8, 2, false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel_set_log_sink(quiet);
    kel_install_platform_message_box();
    std::string pattern = (std::filesystem::temp_directory_path() / "mellora-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string in place; without a folder nothing can run, hence
    // abort.
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    std::atexit(remove_folder);
    g_base = g_folder + "/base.vdb";
    g_work = g_folder + "/work.vdb";
    g_input = g_folder + "/input.mx3";
    make_base();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts from the unchanged base, so no import carries into the next run.
    std::filesystem::copy_file(g_base, g_work, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(g_input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Cleared first so an answer scripted for an earlier input is not consumed by this one.
    kel_headless_message_box().clear();
    if (size && data[size - 1] & 1) kel_headless_message_box().script(KelBoxAnswer::Yes);
    // Taken after the copy and before the library is opened: the bytes the import started from.
    const std::string before = bytes_of(g_work);
    bool imported = false;
    {
        MpvDb db(g_work);
        // Skips waiting for the disk on each write, which keeps each run cheap.
        db.Execute("PRAGMA synchronous = OFF;");
        MpvImport import(db);
        imported = import.ImportFile(g_input);
        // An import that reports success must have brought in at least one item.
        if (imported && import.GetCount() <= 0) __builtin_trap();
    }
    if (!imported && bytes_of(g_work) != before) __builtin_trap();
    // Leaves no scripted answer behind for whatever runs next.
    kel_headless_message_box().clear();
    return 0;
}
