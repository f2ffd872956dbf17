/*
 * Reads the programs of a library database's bank 0 into LibraryPreset records. The database is
 * either the user's library file when it exists or a temporary copy of the library embedded in the
 * program. read_presets does the reading and reports only the reason. The public functions prefix
 * that reason with the path or "the factory library".
 */
#include "tools/render/library_presets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "framework/files.h"
#include "library/mpv_db.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_default_midi_links.h"
#include "library/mpv_factory_library.h"
#include "library/mpv_library_location.h"

namespace mellora::render {

namespace {

// The reason alone, without the path.
bool read_presets(const std::string& path, std::vector<LibraryPreset>& out, std::string& error,
                  std::string* midi_links) {
    // Any std::exception from opening or querying the database becomes a false return carrying its
    // message.
    try {
        MpvDb db(path);
        if (midi_links) {
            MpvDefaultMidiLinks map;
            MpvReadDefaultMidiLinks(db, map);
            *midi_links = map.text;
        }
        auto bank = db.GetMidiBankTable()->GetBankByNumber(0);
        if (!bank) {
            error = "the library has no default program bank";
            return false;
        }
        MpvDbMidiProgramTable::List programs;
        db.GetMidiProgramTable()->GetProgramsOfBank(bank->GetId(), programs);
        // Sorted so the output follows program number whatever order the table returns.
        std::sort(programs.begin(), programs.end(),
                  [](const auto& a, const auto& b) { return a->num_programme < b->num_programme; });
        std::vector<LibraryPreset> presets;
        for (const auto& program : programs) {
            // Numbers outside 0..127 are skipped. So are programs whose preset row or tree node is
            // missing.
            if (program->num_programme < 0 || program->num_programme >= 128) continue;
            auto preset = db.GetPresetTable()->GetRow(program->id_preset);
            auto node = db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::ePreset, program->id_preset);
            if (!preset || !node) continue;
            LibraryPreset p;
            // Stored 1-based: table number 0 becomes program 1, and 127 becomes 128.
            p.program = program->num_programme + 1;
            p.name = node->GetName();
            if (auto parent = node->GetParentNode()) p.folder = parent->GetName();
            p.author = preset->GetAuthor();
            p.comment = preset->GetComment();
            p.text = preset->GetSource();
            presets.push_back(std::move(p));
        }
        // out is replaced only here, so any failure leaves the caller's vector as it was.
        out = std::move(presets);
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

} // namespace

bool read_library_presets(const std::string& path, std::vector<LibraryPreset>& out, std::string& error,
                          std::string* midi_links) {
    if (read_presets(path, out, error, midi_links)) return true;
    error = path + ": " + error;
    return false;
}

bool read_factory_presets(std::vector<LibraryPreset>& out, std::string& error, std::string* midi_links) {
    const auto bytes = MpvEmbeddedFactoryLibrary();
    std::string temp = (std::filesystem::temp_directory_path() / "mellora-factory-XXXXXX").string();
    // mkstemp reserves a unique name. The file is then closed and removed, so the path is free for
    // kel_write_new_file to create.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot make a temporary copy of the factory library";
        return false;
    }
    ::close(fd);
    ::unlink(temp.c_str());
    const bool copied = kel_write_new_file(temp, bytes.data(), bytes.size());
    const bool ok = copied && read_presets(temp, out, error, midi_links);
    // The copy is deleted whether or not reading succeeded.
    kel_delete_file(temp);
    // A failed copy leaves read_presets uncalled, so the reason is set here. It is then prefixed,
    // giving "the factory library: cannot make a temporary copy".
    if (!copied) error = "cannot make a temporary copy";
    if (!ok) error = "the factory library: " + error;
    return ok;
}

bool read_available_presets(std::vector<LibraryPreset>& out, std::string& source, std::string& error,
                            std::string* midi_links) {
    std::string path;
    // Only looked for: a render makes no folder of the user's.
    if (GetLibraryPath(path, false) && kel_file_exists(path)) {
        // source names the path only when the user's library exists; otherwise it names the
        // factory library.
        source = path;
        return read_library_presets(path, out, error, midi_links);
    }
    source = "the factory library";
    return read_factory_presets(out, error, midi_links);
}

} // namespace mellora::render
