#include "library/mpv_factory_library.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "engine/report.h"
#include "engine/type_repository.h"
#include "framework/dialogs.h"
#include "framework/file_system.h"
#include "framework/files.h"
#include "framework/kel_registry.h"
#include "framework/product.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_library_location.h"

namespace {

void ShowWarning(const std::string& text) {
    kel_inform("Warning", text, KelBoxIcon::Warning);
}

std::string Formatted(const char* format, const std::string& value) {
    const int n = std::snprintf(nullptr, 0, format, value.c_str());
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, value.c_str());
    return text;
}

// A restore requested in an earlier session: it is used up before the file is touched,
// so that a failure cannot make every later start try again.
void CarryOutRestore(const std::string& path, std::time_t now) {
    if (now == 0) now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string backup = MpvLibraryBackupName(path, local);
    MpvRegistry::setRestoreFactory(false);
    MpvRegistry::flushSettings();
    // No library (the user moved it away meanwhile): nothing to keep, and the install that
    // follows is the restore.
    if (!kel_file_exists(path)) return;
    // A file in the write-ahead mode keeps recent work in its log beside it, under the
    // file's own name: the log is folded in first, so that the backup holds everything.
    // That is refused while another instance has the file open: then nothing is renamed.
    bool whole = true;
    try {
        KelDb db(path);
        whole = db.UseRollbackJournal();
    } catch (const KelDbException& e) {
        // A file that is no library at all has no log to fold in; one that is busy may.
        KEL_LOG("library before the restore: %s", e.what());
        whole = e.code != 5 && e.code != 6;
    }
    if (whole && kel_rename_file(path, backup)) {
        KEL_LOG("The factory library is restored; the old library is %s", backup.c_str());
        // There is no manual to refer to: the message says how to go back.
        ShowWarning(
            Formatted("The factory library was restored.\n\nA backup of your old library was saved in "
                      "%s.\n\n",
                      backup) +
            Formatted("%1$s never reads or deletes it. To go back to it, close every program that uses "
                      "%1$s, move the new library away and give the backup its name.",
                      kProductName));
    } else {
        ShowWarning(Formatted("The factory library was not restored.\n\nMake sure that there is only one "
                              "instance of %s running and try again.",
                              kProductName));
    }
}

} // namespace

bool InstallFactoryLibrary(const std::string& path, std::span<const unsigned char> embedded) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) kel_create_folder_chain(path.substr(0, slash));
    if (!embedded.empty()) return kel_write_new_file(path, embedded.data(), embedded.size());
    std::string folder;
    if (!MpvRegistry::installationFolder(folder) || folder.empty()) return false;
    if (folder.back() != '/') folder += '/';
    if (!kel_copy_file(folder + "Database/OriginalDatabase.vdb", path, true)) return false;
    // An installed file is usually read-only; the user's library must not be.
    return kel_reset_file_attributes(path);
}

std::string MpvLibraryBackupName(const std::string& path, const std::tm& t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char when[64];
    std::snprintf(when, sizeof when, "%s %s %02d %02d:%02d:%02d %d", kDays[((t.tm_wday % 7) + 7) % 7],
                  kMonths[((t.tm_mon % 12) + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    std::string name = path + " - " + when;
    // Only the time's two colons change; a colon early in the name (a drive) never does.
    const size_t last = name.rfind(':');
    if (last != std::string::npos && last > 3) {
        name[last] = 'm';
        name[last - 3] = 'h';
    }
    return name;
}

void RebuildModuleFolder(MpvDb& db, const KELTypeRepositoryUse& repository) {
    MpvDbTreeTable& tree = *db.GetTreeTable();
    MpvDbTree::Ref folder = tree.GetRootOfType(MpvDbTree::eModuleFolder);
    if (!folder) throw KelDbException(0, "the library has no module folder");
    KelDbTransaction transaction(db);
    tree.DeleteSubtree(folder->GetId());
    db.GetModuleTable()->DeleteAll();
    for (int i = 0; i < repository.category_count(); ++i) {
        const KELCategoryUse* category = repository.category(i);
        if (category->name() == "Default") continue;
        tree.CreateNode(category->name(), MpvDbTree::eFolder, 0, folder->GetId(), false, false);
    }
    transaction.Commit();
}

std::unique_ptr<MpvDb> MpvOpenLibrary(const MpvOpenLibraryOptions& options, std::string* error) {
    std::unique_ptr<MpvDb> db;
    std::string path;
    try {
        if (!GetLibraryPath(path) || path.empty()) throw std::runtime_error("runtime error");
        if (MpvRegistry::getRestoreFactory()) CarryOutRestore(path, options.now);
        // Another process starting at the same moment may install it first: its file then
        // stands complete in place, and this one's install gives way.
        if (!kel_file_exists(path) && !InstallFactoryLibrary(path, options.embedded) &&
            !kel_file_exists(path))
            throw std::runtime_error("cannot create database");
        // A file whose pages are damaged is never written: a write could spread the damage
        // over what is still sound, and the file is the user's only copy of their work.
        // It is read as far as it reads, and the user is told what happens.
        const std::string damage = KelDbIntegrityProblem(path);
        if (!damage.empty()) {
            ShowWarning("The library \"" + path + "\" is damaged (" + damage +
                        ").\n\nIt is used read-only: nothing will be written to it, so no program list, "
                        "preset or setting can be saved there. Make a backup copy of the file, then "
                        "restore the factory library or a backup of your own.");
            db = std::make_unique<MpvDb>(path, true);
            return db;
        }
        db = std::make_unique<MpvDb>(path);
        if (options.repository) {
            MpvDbTreeTable& tree = *db->GetTreeTable();
            MpvDbTree::Ref modules = tree.GetRootOfType(MpvDbTree::eModuleFolder);
            if (options.rebuild_module_folder || (modules && tree.CountChildren(modules->GetId()) == 0))
                RebuildModuleFolder(*db, *options.repository);
        }
        db->Upgrade();
        // Readers never wait for a writer in another process (an import), so that a host
        // call that reads the library is never held up by one. A file on a network folder
        // keeps the rollback journal: the log's shared memory cannot reach other machines,
        // and every machine that opens the file must agree on the mode.
        if (!kel_on_network_file_system(path)) {
            try {
                // Changing the mode needs the file to itself for a moment: another process
                // busy with it is not waited for (the next start tries again).
                KelDbPatience patience(*db, 100);
                if (!db->UseWriteAheadLog()) KEL_LOG("library kept its rollback journal");
            } catch (const KelDbException& e) {
                KEL_LOG("library kept its rollback journal: %s", e.what());
            }
        }
        return db;
    } catch (const std::exception& failure) {
        db.reset();
        const std::string reason = failure.what();
        // The box keeps its words; the log line, which is all a host without our window
        // shows, says which file, what is wrong and what happens now.
        const std::string said =
            std::string(kProductName) + ": " +
            (path.empty() ? "the preset library's folder is unknown (no data folder could be made)"
                          : "the preset library " + path + " cannot be opened: " + reason) +
            ". " + options.without_library;
        kel_error_for_user(said.c_str(), "Can't open database:  %s", reason.c_str());
        if (error) *error = reason;
        return nullptr;
    }
}

const char* MpvRestoreFactoryMenuText() {
    return MpvRegistry::getRestoreFactory() ? "&Cancel Library Restore..." : "Restore Fa&ctory Library...";
}

void MpvRestoreFactoryCommand() {
    if (MpvRegistry::getRestoreFactory()) {
        MpvRegistry::setRestoreFactory(false);
        MpvRegistry::flushSettings();
        ShowWarning("The factory library will not be restored.");
        return;
    }
    // What really happens, since nothing is deleted and there is no manual to refer to.
    const std::string question = Formatted(
        "This will restore the original presets, MIDI maps and default programs.\n\nNothing is deleted: the "
        "next time %1$s starts, it keeps your library in the same folder under a dated backup name (such as "
        "\"%1$s.vdb - Sun Dec 13 23h59m01 2026\") and installs a fresh copy of the factory library. What you "
        "made yourself then stays in that backup only; to have it in the new library, export it first "
        "(Export command) and import it afterwards.\n\nAre you sure that you want to restore the factory "
        "library?",
        kProductName);
    // Asked without waiting: an open editor puts the question up and answers later (a
    // waiting question there would get its safe answer, No, unseen). The answer touches
    // only the settings, which outlive any window.
    kel_ask({"Question", question, KelBoxButtons::YesNo, KelBoxIcon::Question},
            KelBoxReply([](KelBoxAnswer answer) {
                if (answer != KelBoxAnswer::No) {
                    MpvRegistry::setRestoreFactory(true);
                    ShowWarning(
                        "To restore the factory library, you will need to close your project and reopen "
                        "it.");
                } else {
                    MpvRegistry::setRestoreFactory(false);
                    MpvRegistry::flushSettings();
                }
            }));
}
