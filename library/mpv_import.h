#pragma once
// Brings objects into the library: from exchange files, and from copied library items
// (paste and drop). Every import lands in a new folder under the imports folder (effect
// module content goes into the existing module). Identity maps from the identifiers of
// the file (or of the copied rows) to the rows created or found keep the references
// (default preset, performance parts, sub-patch uses) pointing at the right rows.
//
// Everything one import or paste writes is one transaction: an import that fails, or
// creates nothing, leaves the library file exactly as it was. The user is reached
// through the message-box service: per-object failures and the summaries are warnings,
// and a different instrument of the same name is a question.
//
// Threads: user-interface thread, like the library.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/dialogs.h"
#include "library/mpv_xml_parser.h"

class MpvDb;
class MpvDbTree;

// What the browser does for the importer.
class MpvImportBrowser {
  public:
    virtual ~MpvImportBrowser() = default;
    // The import succeeded: show its folder.
    virtual void RevealImportFolder(int node) = 0;
};

// Reads an exchange file: gzip, or plain text, which the gzip layer passes unchanged.
enum class MpvExchangeRead {
    kRead,
    kDamaged,    // the compressed stream breaks off: `text` holds what came before
    kUnreadable, // no such file, or it cannot be opened
    kTooLarge,   // more than kMpvMaxExchangeText of text
};
inline constexpr std::size_t kMpvMaxExchangeText = std::size_t{128} << 20;
MpvExchangeRead MpvReadExchangeFile(const std::string& path, std::string& text);

class MpvImport {
  public:
    enum class Failure {
        kNone,
        kUnreadable,     // the file cannot be read
        kRefused,        // a later version, or too large
        kNothingCreated, // nothing in it could be imported
        kLibrary,        // the library could not be written
    };

    explicit MpvImport(MpvDb& library);

    // Asks for exchange files (the open-file dialog titled "Import", starting in the
    // folder of the last import, at first the desktop) and imports them one after the
    // other; the first that fails stops the rest. False when the dialog is cancelled or
    // a file fails.
    bool ImportFiles(MpvImportBrowser* browser = nullptr);
    // The same dialog for a window that asks without waiting: its request (starting in
    // the folder of the last import), then the files of the answer (none when cancelled),
    // whose folder is remembered for the next time.
    static KelFileDialogRequest ImportRequest();
    static std::vector<std::string> ChosenPaths(const KelFileDialogAnswer& answer);
    // Imports one exchange file into a new folder named after it. False when the file
    // is refused or nothing was created; the library is then unchanged.
    bool ImportFile(const std::string& path, MpvImportBrowser* browser = nullptr);
    // Imports a parsed document into the folder; returns the number of objects created.
    int ImportDocument(const XmlDocument& document, int folder);
    // Copies the nodes into a new import folder ("Copy of " + name, or "Copy of Items").
    // False when nothing was created; no folder is left then.
    bool PasteItems(const std::vector<int>& nodes, MpvImportBrowser* browser = nullptr);
    // Copies library items into the target node; returns the number of objects created.
    int CopyItemsInto(int target, const std::vector<int>& nodes);
    // Moves the nodes under the target, stopping at the first one whose name the target
    // already holds (after a warning). Returns the number moved, or -1 when it stopped.
    int MoveItemsInto(const std::vector<int>& nodes, int target);

    Failure GetLastFailure() const { return failure_; }
    // The folder of the last successful import or paste, and what it created.
    int GetImportFolder() const { return import_folder_; }
    int GetCount() const { return count_; }
    bool IsOldFile() const { return old_file_; }

  private:
    // The instrument, sub-patch or module whose content is being imported.
    struct Owner {
        int node = 0;
        int item = 0;
    };
    struct PerformanceRefs {
        int row;
        std::string instrument, preset, midilink;
    };
    struct PatchDefaults {
        int row;
        std::string preset, midilink;
    };

    void Reset();
    int CreateImportFolder(const std::string& name);
    // Unique among the container's children (stored form in and out).
    std::string UniqueName(const std::string& stored, int container);
    // "Copy of " + name when the target holds the name already, made unique.
    std::string CopyName(const MpvDbTree& source, int target);
    void Flatten(int folder, const std::string& name);
    // A user folder of that (unique, stored) name; 0 after "Could not import folder.".
    int CreateFolder(const std::string& stored_name, int container);

    void ImportPatches(int container, const std::vector<std::unique_ptr<XmlPatch>>& records, Owner owner);
    void ImportFolders(int container, const std::vector<std::unique_ptr<XmlFolder>>& records, Owner owner);
    int ImportInstrument(int container, const XmlPatch& record);
    int ImportSubpatch(int container, const XmlPatch& record);
    int CreatePatch(int container, const XmlPatch& record);
    void ImportSounds(int container, const std::vector<std::unique_ptr<XmlPreset>>& records, Owner owner);
    void ImportSounds(int container, const std::vector<std::unique_ptr<XmlMidiLink>>& records, Owner owner);
    void ImportSound(int container, const XmlSound& record, bool midi_link, Owner owner);
    void ImportModules(const std::vector<std::unique_ptr<XmlModule>>& records);
    void ImportPerformances(int container, const std::vector<std::unique_ptr<XmlPerformance>>& records);
    void Finish(const char* word);
    void ResolveReferences();
    void ResolveSubpatchLinks();
    void RenameClashingSubpatches();
    void ReportSkipped(const char* word);

    // The copy without a transaction of its own.
    void CopyItems(int target, const std::vector<int>& nodes);
    void CopyInto(int target, const std::vector<int>& nodes, Owner owner);
    void CopyNode(int target, const MpvDbTree& source, Owner owner);
    void CopyChildren(int target, int source, Owner owner);
    Owner OwnerOf(int node);
    // After a failed statement: goes on only while the import's transaction is open.
    void CheckTransaction();
    void Warn(const std::string& text);

    MpvDb& library_;
    int import_folder_ = 0;
    int count_ = 0;
    bool old_file_ = false;
    Failure failure_ = Failure::kNone;
    std::map<std::string, int> instruments_, presets_, midilinks_;
    std::vector<PerformanceRefs> performances_;
    std::vector<PatchDefaults> defaults_;
    std::vector<std::pair<std::string, std::string>> subpatch_uses_;
    std::vector<int> renamed_;
    // The names taken in each container this run has given names in (comparison keys),
    // and for each base name the number to try next.
    struct NameProbe {
        bool loaded = false;
        std::unordered_set<std::string> taken;
        std::unordered_map<std::string, int> next;
    };
    std::map<int, NameProbe> probes_;
    std::vector<std::string> skipped_;
    std::vector<int> created_; // nodes made by the current copy, which it never copies again
};
