#pragma once
// The factory library and the library step of start-up.
//
// A user's first start makes the library from the factory library: the copy carried
// inside the program file (the plug-in and the renderer link its bytes, so copying the
// plug-in alone is a whole installation), else "Database/OriginalDatabase.vdb" below the
// machine's installation folder. A restore is only requested (setting "RestoreFactory");
// the next start moves the old library aside under a dated backup name and installs a
// fresh copy. A backup is never read or deleted.
//
// Threads: the thread that opens the application (start-up) and the user-interface
// thread (the restore command). No locks: several processes may start at once on the
// same folder, and every file appears complete or not at all (see InstallFactoryLibrary).
#include <ctime>
#include <memory>
#include <span>
#include <string>

class MpvDb;
class KELTypeRepositoryUse;

// The factory library carried inside this program file. Defined by the build's
// generated source, which the plug-in and the renderer link.
std::span<const unsigned char> MpvEmbeddedFactoryLibrary();

// Makes the folder chain of the path and writes the factory library there: the embedded
// bytes when there are any, else a copy of the installed file, made writable. The file
// appears complete or not at all and never replaces one that is there; false when no
// source is available or the file cannot be written (also when another process was
// faster: the caller then finds its file in place).
bool InstallFactoryLibrary(const std::string& path, std::span<const unsigned char> embedded);

// The name a replaced library is kept under: path + " - " + "Wed Jan 02 02h03m55 1980"
// (English day and month names, whatever the process's locale).
std::string MpvLibraryBackupName(const std::string& path, const std::tm& local_time);

// Refills the module folder (the node of type 3) from the module type repository in one
// transaction: one empty user folder per category except "Default", and an empty Module
// table. No module type of this instrument is filed, so no module rows are made.
void RebuildModuleFolder(MpvDb& db, const KELTypeRepositoryUse& repository);

struct MpvOpenLibraryOptions {
    // The program file's copy of the factory library; empty: none (the installed file).
    std::span<const unsigned char> embedded;
    // For the module folder's refill; null leaves the folder alone.
    const KELTypeRepositoryUse* repository = nullptr;
    // The user asked for the module folder to be rebuilt (both Shift and Ctrl held).
    bool rebuild_module_folder = false;
    // The moment that names a backup; 0: now.
    std::time_t now = 0;
    // What happens when the library cannot be opened, told after the fault.
    const char* without_library =
        "Mellora plays on without it: the host's saved programs and the built-in sound, no library presets.";
};

// The library step of start-up, up to the program bank (which the application starts
// from the returned library): carry out a requested restore, install the factory library
// when there is no library, open it, refill an empty module folder, upgrade. On failure
// the error box "Can't open database:  <reason>" is shown once and null is returned
// (`error`, when given, receives the reason); the caller goes on without a library.
std::unique_ptr<MpvDb> MpvOpenLibrary(const MpvOpenLibraryOptions& options, std::string* error = nullptr);

// The window command that requests (or cancels) a factory restore, and its menu text.
// The request's question is asked without waiting; the answer stores the choice.
enum : int { kMpvRestoreFactoryCommand = 50460 };
const char* MpvRestoreFactoryMenuText();
void MpvRestoreFactoryCommand();
