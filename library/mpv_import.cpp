/*
 * Reads exchange documents and copies library items into the library. An import inflates the file
 * to text, parses it, refuses newer versions, and then, inside one transaction, makes a uniquely
 * named folder below the import root. It fills that folder with patches, folders, module contents,
 * presets, MIDI link maps and performances, and finally flattens it. Records name each other by
 * document identifiers: while rows are made, instruments_, presets_ and midilinks_ map those
 * identifiers to new row ids, and Finish resolves performance references, patch defaults and
 * sub-patch links only once every row exists. Paste and copy reuse the same maps and Finish by
 * giving library nodes identifiers of the same "<type name> <row id>" form. Most database failures
 * skip one item with a warning, and CheckTransaction turns a lost transaction into the failure of
 * the whole run.
 */
#include "library/mpv_import.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/folders.h"
#include "framework/kel_utf8_converter.h"
#include "framework/product.h"
#include "library/mpv_db.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_names.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_exchange_writer.h"

namespace {

// Bytes asked of gzread per call; the text grows by at most this much per loop pass.
constexpr int kReadChunk = 1024;
// ReportSkipped names at most this many sub-patches and then ends its list with "and more".
constexpr std::size_t kMostSkippedListed = 10;

// Converts a name as stored (UTF-8) into the form the tree's name look-ups and the messages take.
std::string display(const std::string& stored) {
    return KelUTF8Converter::FromUtf8(stored);
}

// Replaces only the first "%s" of the pattern, as plain text with no printf parsing, so a value
// holding '%' is kept as it is; a pattern without "%s" comes back unchanged.
std::string format(const char* pattern, const std::string& value) {
    const std::size_t at = std::string_view(pattern).find("%s");
    std::string text = pattern;
    return at == std::string::npos ? text : text.replace(at, 2, value);
}

// One transaction around an import unless the caller holds one already.
class ImportTransaction {
  public:
    // When the caller already holds a transaction, nothing is opened and Commit does nothing, so
    // the caller's own commit decides for the whole batch.
    explicit ImportTransaction(MpvDb& library) {
        if (!library.InTransaction()) transaction_.emplace(library);
    }
    void Commit() {
        if (transaction_) transaction_->Commit();
    }

  private:
    std::optional<KelDbTransaction> transaction_;
};

// The folder name of a file: its name without folder and extension (".mx3", and ".gz"
// after it).
std::string folder_name_of(const std::string& path) {
    // Examples: "Strings.mx3.gz" loses ".gz" here and ".mx3" in the stem below, giving "Strings";
    // "a.b.mx3" gives "a.b".
    std::filesystem::path name = std::filesystem::path(path).filename();
    if (name.extension() == ".gz") name = name.stem();
    std::string text = name.stem().string();
    // A name that is only an extension (such as ".mx3") leaves an empty stem, and the folder is
    // then called "Import".
    return text.empty() ? "Import" : KelUTF8Converter::ToUtf8(text);
}

} // namespace

// Fills `text` with the file's whole content, which is inflated when it is gzip-compressed and
// read as it stands otherwise (gzread passes plain files through). A partial read still returns
// the text read so far, reported as kDamaged.
MpvExchangeRead MpvReadExchangeFile(const std::string& path, std::string& text) {
    text.clear();
    // gzopen also succeeds on a directory; that case is told apart below from the error code of
    // the first read.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return MpvExchangeRead::kUnreadable;
    char buffer[kReadChunk];
    int count = 0;
    MpvExchangeRead result = MpvExchangeRead::kRead;
    while ((count = gzread(file, buffer, sizeof buffer)) > 0) {
        // The limit is checked before appending, so the text never exceeds kMpvMaxExchangeText;
        // breaking out leaves count positive, so the error branch below is skipped.
        if (text.size() + static_cast<std::size_t>(count) > kMpvMaxExchangeText) {
            result = MpvExchangeRead::kTooLarge;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    // A negative count is a read or inflate error. Text already read marks the file as damaged
    // rather than unreadable, so the caller can still import what comes before the fault.
    if (count < 0) {
        int code = Z_OK;
        const char* why = gzerror(file, &code);
        KEL_LOG("%s: %s", path.c_str(), why ? why : "read error");
        // A directory opens but cannot be read at all.
        result = code == Z_ERRNO && text.empty() ? MpvExchangeRead::kUnreadable : MpvExchangeRead::kDamaged;
    }
    gzclose(file);
    // A file that is too large yields no text at all, never a truncated document.
    if (result == MpvExchangeRead::kTooLarge) text.clear();
    return result;
}

MpvImport::MpvImport(MpvDb& library) : library_(library) {}

// Clears everything one run collects. old_file_ is not touched here, so ImportFile sets it itself,
// and ImportDocument's own Reset keeps it.
void MpvImport::Reset() {
    import_folder_ = 0;
    count_ = 0;
    failure_ = Failure::kNone;
    instruments_.clear();
    presets_.clear();
    midilinks_.clear();
    performances_.clear();
    defaults_.clear();
    subpatch_uses_.clear();
    renamed_.clear();
    skipped_.clear();
    created_.clear();
    probes_.clear();
}

// Every warning goes both to the log and to a warning box, so a host without the window still
// records it.
void MpvImport::Warn(const std::string& text) {
    KEL_LOG("<warning> %s", text.c_str());
    kel_inform("Warning", text, KelBoxIcon::Warning);
}

// Called from each catch block after a failed statement: while the transaction is still open, only
// that item is skipped; otherwise the throw ends the whole run in the caller's catch.
void MpvImport::CheckTransaction() {
    // A statement that failed so badly that the engine ended the transaction (a full
    // disk, a damaged file): nothing written after it could be taken back.
    if (!library_.InTransaction()) throw KelDbException(1, "the library stopped the import");
}

namespace {

// Kept while the program runs, like the dialogs of the other file commands.
std::string& last_import_directory() {
    // Starts at the desktop and afterwards holds the folder of the last chosen file (set in
    // ChosenPaths), for the rest of the process.
    static std::string folder;
    if (folder.empty()) kel_folder_path(KelFolder::Desktop, folder);
    return folder;
}

} // namespace

KelFileDialogRequest MpvImport::ImportRequest() {
    KelFileDialogRequest request;
    request.title = "Import";
    request.folder = last_import_directory();
    const std::string label = std::string(kProductName) + " Exchange File";
    // Both plain ".mx3" and ".mx3.gz" names are offered; MpvReadExchangeFile reads either form.
    request.types = {{label, MpvExchangeWriter::kExtension},
                     {label, std::string(MpvExchangeWriter::kExtension) + ".gz"}};
    request.multiple = true;
    return request;
}

// Imports the chosen files in order and stops at the first one that fails, leaving later files
// untouched. Returns false when the dialog was cancelled or a file failed.
bool MpvImport::ImportFiles(MpvImportBrowser* browser) {
    const std::vector<std::string> paths = ChosenPaths(kel_file_dialog_service().open_file(ImportRequest()));
    for (const std::string& path : paths)
        if (!ImportFile(path, browser)) return false;
    return !paths.empty();
}

std::vector<std::string> MpvImport::ChosenPaths(const KelFileDialogAnswer& answer) {
    if (!answer.chosen) return {};
    // The remembered folder comes from answer.path even when several files were chosen.
    last_import_directory() = std::filesystem::path(answer.path).parent_path().string();
    // A dialog that reports only a single path leaves `paths` empty, so that path stands alone.
    return answer.paths.empty() ? std::vector<std::string>{answer.path} : answer.paths;
}

// Returns true only when the file parsed well enough, was not from a newer version and created at
// least one row. failure_ records why it did not, and count_ counts the rows made.
bool MpvImport::ImportFile(const std::string& path, MpvImportBrowser* browser) {
    Reset();
    old_file_ = false;
    // The parser lives on outside the block while the raw text is released at the block's end,
    // before the import starts.
    std::optional<MpvXmlParser> document;
    {
        std::string text;
        switch (MpvReadExchangeFile(path, text)) {
        case MpvExchangeRead::kUnreadable:
            Warn("Cannot import " + path + "\nThe file cannot be read.");
            failure_ = Failure::kUnreadable;
            return false;
        case MpvExchangeRead::kTooLarge:
            Warn("Cannot import " + path + "\nThe file holds more than " +
                 std::to_string(kMpvMaxExchangeText >> 20) + " MB of text.");
            failure_ = Failure::kRefused;
            return false;
        case MpvExchangeRead::kDamaged:
        case MpvExchangeRead::kRead:
            break;
        }
        document.emplace();
        // A parse error is not fatal: the records read before the error remain in the document and
        // are imported.
        if (!document->Parse(text))
            Warn("The file " + path + " is damaged (line " + std::to_string(document->GetErrorLine()) + ": " +
                 document->GetErrorText() + ").\nOnly what comes before the damage can be imported.");
    }
    // A document written by a newer application version is refused before anything is written to
    // the library.
    if (document->IsFromTheFuture()) {
        Warn("Cannot import " + path + "\nThis file was created with version " +
             std::to_string(document->appversionmaj) +
             " of the software and is not compatible with this version.");
        failure_ = Failure::kRefused;
        return false;
    }
    old_file_ = document->IsOldFile();

    const std::string name = folder_name_of(path);
    int folder = 0;
    try {
        ImportTransaction transaction(library_);
        folder = CreateImportFolder(name);
        // When nothing was created, this returns from inside the try without Commit, so the import
        // folder made above is never committed by this call.
        if (ImportDocument(*document, folder) == 0) {
            failure_ = Failure::kNothingCreated;
            return false;
        }
        // Runs before Commit, so flattening is part of the same transaction as the import.
        Flatten(folder, name);
        transaction.Commit();
    } catch (const KelDbException& e) {
        Warn("Cannot import " + path + "\n" + e.what());
        failure_ = Failure::kLibrary;
        count_ = 0;
        return false;
    }
    // import_folder_ is set only after success; a failed run leaves it at 0 from Reset.
    import_folder_ = folder;
    if (browser) browser->RevealImportFolder(folder);
    return true;
}

// The new folder goes below the library's import root under the file's name, made unique among the
// root's children, e.g. "Strings 2" when "Strings" is already there.
int MpvImport::CreateImportFolder(const std::string& name) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    MpvDbTree::Ref imports = tree.GetRootOfType(MpvDbTree::eImportFolder);
    if (!imports) throw KelDbException(1, "The library has no folder for imports.");
    MpvDbTree::Ref folder = tree.CreateNode(UniqueName(name, imports->GetId()), MpvDbTree::eFolder, 0,
                                            imports->GetId(), false, true);
    if (!folder) throw KelDbException(1, "The import folder cannot be made.");
    return folder->GetId();
}

// Takes and returns stored (UTF-8) names but compares display names through MpvDbNameKey. The
// returned name is reserved in the cache at once, so two records of one name in one run get
// different names even before either row exists.
std::string MpvImport::UniqueName(const std::string& stored, int container) {
    // Thousands of items of one name must not each probe " 2", " 3"... from the start:
    // the container's names are read once, the numbers go on from the last one given,
    // and one look-up confirms the name chosen (a node made meanwhile by other means).
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    // The cache is per container and lives only until the next Reset.
    NameProbe& probe = probes_[container];
    if (!probe.loaded) {
        MpvDbTreeTable::List children;
        tree.GetChildren(container, children);
        for (const auto& child : children)
            probe.taken.insert(MpvDbNameKey(child->GetName()));
        probe.loaded = true;
    }
    const auto taken = [&](const std::string& display) {
        const std::string key = MpvDbNameKey(display);
        if (probe.taken.count(key)) return true;
        // The cache can be stale (rows made by other calls than this one), so a name absent from
        // it is still looked up once in the tree and added when found.
        if (!tree.FindChildByName(container, display)) return false;
        probe.taken.insert(key);
        return true;
    };
    const std::string display = KelUTF8Converter::FromUtf8(stored);
    std::string unique = display;
    if (taken(display)) {
        // Example: with "Pad" and "Pad 2" taken, the first request tries 2, then 3, and gives "Pad
        // 3", leaving next at 3; the next "Pad" starts from 3 and gives "Pad 4" without trying 2
        // again.
        int& next = probe.next[MpvDbNameKey(display)];
        for (next = std::max(next, 2);; ++next) {
            unique = display + " " + std::to_string(next);
            if (!taken(unique)) break;
        }
    }
    probe.taken.insert(MpvDbNameKey(unique));
    return KelUTF8Converter::ToUtf8(unique);
}

// Keeps the source's own stored name when the target has no child of that name; otherwise it
// becomes a unique "Copy of <name>".
std::string MpvImport::CopyName(const MpvDbTree& source, int target) {
    std::string name = source.GetStoredName();
    if (library_.GetTreeTable()->FindChildByName(target, source.GetName()))
        name = UniqueName("Copy of " + name, target);
    return name;
}

// When an import folder holds nothing but one folder of the same stored name (a document that
// exported a single folder named like its file), that inner level is removed and its children are
// moved up one level.
void MpvImport::Flatten(int folder, const std::string& name) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    MpvDbTreeTable::List children;
    tree.GetChildren(folder, children);
    // Zero or several children: the structure is left as imported.
    if (children.size() != 1) return;
    MpvDbTree::Ref only = children.front();
    if (only->type != MpvDbTree::eFolder || only->GetStoredName() != name) return;
    MpvDbTreeTable::List inner;
    tree.GetChildren(only->GetId(), inner);
    // A child named like the folder itself could not stand beside it for a moment.
    for (const auto& child : inner)
        if (child->nom_minuscule == only->nom_minuscule) return;
    for (const auto& child : inner)
        child->SetParent(folder);
    const int emptied = only->GetId();
    // The reference is released before its row is deleted.
    only.Release();
    tree.DeleteRow(emptied);
}

// The order matters: patches and modules must exist before sounds and performances that name them,
// and Finish needs every row made. Returns the number of rows created, which the caller treats as
// failure when it is 0.
int MpvImport::ImportDocument(const XmlDocument& document, int folder) {
    // This clears the maps ImportFile's Reset already cleared, so a direct caller also starts
    // empty; import_folder_ is then set to the given folder.
    Reset();
    import_folder_ = folder;
    ImportPatches(folder, document.patches, {});
    ImportFolders(folder, document.folders, {});
    ImportModules(document.modules);
    ImportSounds(folder, document.presets, {});
    ImportSounds(folder, document.midilinks, {});
    ImportPerformances(folder, document.performances);
    Finish("imported");
    return count_;
}

// `word` ("imported" or "copied") is used only in the list of skipped sub-patches.
void MpvImport::Finish(const char* word) {
    ResolveReferences();
    ResolveSubpatchLinks();
    RenameClashingSubpatches();
    ReportSkipped(word);
}

// Each record becomes a new folder with a unique name in the container, filled recursively.
// `owner` is passed down, so sounds in the folder still belong to the enclosing patch or module.
void MpvImport::ImportFolders(int container, const std::vector<std::unique_ptr<XmlFolder>>& records,
                              Owner owner) {
    for (const auto& record : records) {
        const int folder = CreateFolder(UniqueName(record->name, container), container);
        if (!folder) continue;
        ImportFolders(folder, record->folders, owner);
        ImportPatches(folder, record->patches, owner);
        ImportSounds(folder, record->presets, owner);
        ImportSounds(folder, record->midilinks, owner);
        ImportModules(record->modules);
        ImportPerformances(folder, record->performances);
    }
}

void MpvImport::ImportPatches(int container, const std::vector<std::unique_ptr<XmlPatch>>& records,
                              Owner owner) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    for (const auto& record : records) {
        // Returns a new node, an existing sub-patch node that matched by name and source, or 0
        // when an instrument was matched in the library, declined or failed.
        const int node =
            record->is_subpatch ? ImportSubpatch(container, *record) : ImportInstrument(container, *record);
        // The record's nested items go below that node and belong to its patch; for a matched
        // sub-patch this is the existing node in the library.
        if (node) {
            MpvDbTree::Ref patch = tree.GetNode(node);
            if (!patch) continue;
            const Owner inner{node, patch->item};
            patch.Release();
            ImportPatches(node, record->patches, inner);
            ImportFolders(node, record->folders, inner);
            ImportSounds(node, record->presets, inner);
            ImportSounds(node, record->midilinks, inner);
            continue;
        }
        // An instrument the library has already: what the file carries for it lands in a
        // folder of its own, unless it is all there.
        auto existing = instruments_.find(record->id);
        // Items of a record without check-presence whose creation failed are dropped together with
        // it.
        if (!record->check_presence || existing == instruments_.end()) continue;
        MpvDbTree::Ref instrument = tree.FindByTypeAndItem(MpvDbTree::eInstrument, existing->second);
        if (!instrument) continue;
        const Owner inner{instrument->GetId(), instrument->item};
        instrument.Release();
        // Example: a matched instrument "Bass" gets its file-carried sounds in a new folder "Bass
        // Data" (or "Bass Data 2"); sounds that ImportSound matches inside the instrument make no
        // row there.
        const int data = CreateFolder(UniqueName(record->name + " Data", container), container);
        if (!data) continue;
        ImportSounds(data, record->presets, inner);
        ImportSounds(data, record->midilinks, inner);
        // When every sound already existed, the folder is left empty and is removed again.
        if (tree.CountChildren(data) == 0) tree.DeleteRow(data);
    }
}

// Returns the new folder's node id, or 0 after a warning; a lost transaction throws instead.
int MpvImport::CreateFolder(const std::string& stored_name, int container) {
    try {
        if (MpvDbTree::Ref folder = library_.GetTreeTable()->CreateNode(stored_name, MpvDbTree::eFolder, 0,
                                                                        container, false, true))
            return folder->GetId();
    } catch (const KelDbException&) {
        CheckTransaction();
    }
    Warn("Could not import folder.");
    return 0;
}

// With check-presence, an instrument of the same display name and the same source is taken from
// the library: its patch id is recorded under the record's identifier and 0 is returned, so
// nothing is created.
int MpvImport::ImportInstrument(int container, const XmlPatch& record) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    if (record.check_presence) {
        MpvDbTreeTable::List namesakes;
        tree.FindByTypeAndName(MpvDbTree::eInstrument, display(record.name), namesakes);
        int first = 0;
        for (const auto& node : namesakes) {
            MpvDbPatchTable::Ref patch = library_.GetPatchTable()->GetRow(node->item);
            if (!patch) continue;
            if (patch->source == record.source) {
                instruments_[record.id] = patch->GetId();
                return 0;
            }
            // The first namesake with a different source is remembered as the fallback when the
            // user declines the import.
            if (!first) first = patch->GetId();
        }
        // Only when namesakes exist but none has the same source is the user asked; with no
        // namesakes the instrument is simply created.
        if (first) {
            const std::string question =
                format("A performance you are importing requires instrument %s.\n An "
                       "instrument with that name already exists on your computer, but "
                       "is different.\n Do you want to import the new one?",
                       display(record.name));
            // Asked in the middle of the import: only where waiting blocks nobody.
            if (kel_ask_now({"Import Patch?", question, KelBoxButtons::YesNo, KelBoxIcon::Question}) !=
                KelBoxAnswer::Yes) {
                // Any answer other than Yes makes the file's references point at that existing
                // instrument.
                instruments_[record.id] = first;
                return 0;
            }
        }
    }
    const int node = CreatePatch(container, record);
    if (!node) Warn("Could not import instrument.");
    return node;
}

// Unlike instruments, sub-patches are always matched, with or without check-presence: a same-named
// sub-patch anywhere in the library with the same source is reused and listed in the skipped
// report.
int MpvImport::ImportSubpatch(int container, const XmlPatch& record) {
    MpvDbTreeTable::List namesakes;
    library_.GetTreeTable()->FindByTypeAndName(MpvDbTree::eLibrary, display(record.name), namesakes);
    for (const auto& node : namesakes) {
        MpvDbPatchTable::Ref patch = library_.GetPatchTable()->GetRow(node->item);
        if (patch && patch->source == record.source) {
            instruments_[record.id] = patch->GetId();
            skipped_.push_back(node->GetName());
            return node->GetId();
        }
    }
    const int node = CreatePatch(container, record);
    if (!node)
        Warn("Could not import sub-patch.");
    else if (!namesakes.empty())
        renamed_.push_back(node);
    return node;
}

// Creates the patch row under a unique name and returns its tree node. The record's identifier,
// sub-patch uses and default references are only recorded here; Finish resolves them once every
// row exists.
int MpvImport::CreatePatch(int container, const XmlPatch& record) {
    try {
        MpvDbPatchTable& patches = *library_.GetPatchTable();
        MpvDbPatchTable::Ref patch = patches.CreatePatch(
            container, UniqueName(record.name, container), record.author, record.copyright, record.comment,
            record.source, record.creation_date, record.modification_date, record.is_subpatch,
            record.num_inputs, record.num_outputs, 0, 0, true);
        if (!patch) return 0;
        MpvDbTree::Ref node = library_.GetTreeTable()->FindByTypeAndItem(
            record.is_subpatch ? MpvDbTree::eLibrary : MpvDbTree::eInstrument, patch->GetId());
        // A row without a tree node counts as a failure and is not registered.
        if (!node) return 0;
        // Registering here lets performances, sounds' defaults and sub-patch links name this patch
        // by the file's identifier.
        instruments_[record.id] = patch->GetId();
        library_.GetPatchLinkTable()->DeleteLinksOfPatch(patch->GetId());
        // Each use is a pair of identifiers (this patch, the sub-patch used) that
        // ResolveSubpatchLinks turns into links.
        for (const std::string& used : record.subpatches_used)
            subpatch_uses_.emplace_back(record.id, used);
        // The defaults name presets and maps by file identifier; they can only be set after
        // ImportSounds has run.
        if (!record.default_preset_ref.empty() || !record.default_midilink_ref.empty())
            defaults_.push_back({patch->GetId(), record.default_preset_ref, record.default_midilink_ref});
        ++count_;
        return node->GetId();
    } catch (const KelDbException&) {
        CheckTransaction();
        return 0;
    }
}

void MpvImport::ImportSounds(int container, const std::vector<std::unique_ptr<XmlPreset>>& records,
                             Owner owner) {
    for (const auto& record : records)
        ImportSound(container, *record, false, owner);
}

void MpvImport::ImportSounds(int container, const std::vector<std::unique_ptr<XmlMidiLink>>& records,
                             Owner owner) {
    for (const auto& record : records)
        ImportSound(container, *record, true, owner);
}

// `owner.node` is the enclosing patch or module node, 0 when there is none; `owner.item` becomes
// the new row's patch id.
void MpvImport::ImportSound(int container, const XmlSound& record, bool midi_link, Owner owner) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    auto& map = midi_link ? midilinks_ : presets_;
    const MpvDbTree::EType type = midi_link ? MpvDbTree::eMidiLink : MpvDbTree::ePreset;
    // Check-presence looks only below the owning node for the same type, lowercase name key and
    // source; a match maps the record's identifier to that row and makes nothing.
    if (record.check_presence && owner.node) {
        const std::string key = MpvDbNameKey(display(record.name));
        MpvDbTreeTable::List below;
        tree.GetDescendants(owner.node, below);
        for (const auto& node : below) {
            if (node->type != type || node->nom_minuscule != key) continue;
            MpvDbSoundRow* row = nullptr;
            MpvDbPresetTable::Ref preset;
            MpvDbMidiLinkTable::Ref map_row;
            if (midi_link) {
                map_row = library_.GetMidiLinkTable()->GetRow(node->item);
                row = map_row.get();
            } else {
                preset = library_.GetPresetTable()->GetRow(node->item);
                row = preset.get();
            }
            if (row && row->source == record.source) {
                map[record.id] = row->GetId();
                return;
            }
        }
    }
    int id = 0;
    try {
        // The unique name is reserved before creation, so a failed creation still holds that name
        // in the cache for the rest of the run.
        const std::string name = UniqueName(record.name, container);
        if (midi_link) {
            if (auto row = library_.GetMidiLinkTable()->CreateMidiLink(
                    container, name, record.author, record.copyright, record.comment, record.source,
                    record.creation_date, record.modification_date, owner.item, true))
                id = row->GetId();
        } else {
            if (auto row = library_.GetPresetTable()->CreatePreset(
                    container, name, record.author, record.copyright, record.comment, record.source,
                    record.creation_date, record.modification_date, owner.item, true))
                id = row->GetId();
        }
    } catch (const KelDbException&) {
        CheckTransaction();
    }
    // A row that was not made is warned about, and its identifier stays unmapped, so references to
    // it resolve to nothing.
    if (!id) {
        Warn(format(midi_link ? "Could not import midi link %s." : "Could not import preset %s.",
                    display(record.name)));
        return;
    }
    map[record.id] = id;
    ++count_;
}

// Module records carry no module of their own: only their folders and sounds are imported, below
// the module node already in the library.
void MpvImport::ImportModules(const std::vector<std::unique_ptr<XmlModule>>& records) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    for (const auto& record : records) {
        // The element names the module as the tree shows it; its internal name is the
        // first choice, as a library of the same version files it.
        MpvDbTree::Ref node;
        // The exchange name is tried first as the internal module name, then as the displayed
        // name.
        if (MpvDbModuleTable::Ref module = library_.GetModuleTable()->FindModuleByInternalName(record->name))
            node = tree.FindByTypeAndItem(MpvDbTree::eModule, module->GetId());
        if (!node) {
            MpvDbTreeTable::List named;
            tree.FindByTypeAndName(MpvDbTree::eModule, display(record->name), named);
            // Among several module nodes of that name, the last one whose module row exists is
            // taken.
            for (const auto& candidate : named)
                if (library_.GetModuleTable()->GetRow(candidate->item)) node = candidate;
        }
        if (!node) {
            Warn(format("Can't import module content. %s not found.", display(record->name)));
            return;
        }
        const Owner owner{node->GetId(), node->item};
        node.Release();
        ImportFolders(owner.node, record->folders, owner);
        ImportSounds(owner.node, record->presets, owner);
        ImportSounds(owner.node, record->midilinks, owner);
    }
}

// Performances are created with zero patch, preset and MIDI link ids; the file's references are
// kept in performances_ and set in ResolveReferences.
void MpvImport::ImportPerformances(int container,
                                   const std::vector<std::unique_ptr<XmlPerformance>>& records) {
    for (const auto& record : records) {
        int id = 0;
        try {
            if (auto row = library_.GetPerformanceTable()->CreatePerformance(
                    container, UniqueName(record->name, container), 0, 0, 0, record->fx_preset_name,
                    record->fx_preset_source, record->fx_midi_name, record->fx_midi_source, record->polyphony,
                    record->pitch_wheel_range, true))
                id = row->GetId();
        } catch (const KelDbException&) {
            CheckTransaction();
        }
        if (!id) {
            Warn(format("Could not import performance %s.", display(record->name)));
            continue;
        }
        // The saved references are file identifiers, matched later against the three maps.
        performances_.push_back({id, record->instrument_ref, record->preset_ref, record->midilink_ref});
        ++count_;
    }
}

// An identifier absent from its map (unknown, failed or empty) gives 0, and the field is then left
// as created; e.g. a performance whose preset failed still gets its instrument.
void MpvImport::ResolveReferences() {
    auto find = [](const std::map<std::string, int>& map, const std::string& key) {
        auto found = map.find(key);
        return found == map.end() ? 0 : found->second;
    };
    // Performances are resolved first, then patch defaults; both only read the maps, so the order
    // between them does not matter.
    for (const PerformanceRefs& refs : performances_) {
        MpvDbPerformanceTable::Ref performance = library_.GetPerformanceTable()->GetRow(refs.row);
        if (!performance) continue;
        if (int id = find(instruments_, refs.instrument)) performance->SetPatchId(id);
        if (int id = find(presets_, refs.preset)) performance->SetPresetId(id);
        if (int id = find(midilinks_, refs.midilink)) performance->SetMidiLinkId(id);
    }
    // The defaults of a patch name rows of the file: they hold once those are imported.
    for (const PatchDefaults& defaults : defaults_) {
        MpvDbPatchTable::Ref patch = library_.GetPatchTable()->GetRow(defaults.row);
        if (!patch) continue;
        if (int id = find(presets_, defaults.preset))
            patch->SetDefaultPreset(library_.GetPresetTable()->GetRow(id));
        if (int id = find(midilinks_, defaults.midilink))
            patch->SetDefaultMidiLink(library_.GetMidiLinkTable()->GetRow(id));
    }
}

// Adds the recorded links in order as long as both identifiers are known and the used patch really
// is a sub-patch. From the first entry that fails, every patch named in the remaining entries, the
// failing one included, has its links rebuilt once from its own content.
void MpvImport::ResolveSubpatchLinks() {
    std::size_t next = 0;
    for (; next < subpatch_uses_.size(); ++next) {
        auto patch = instruments_.find(subpatch_uses_[next].first);
        auto subpatch = instruments_.find(subpatch_uses_[next].second);
        // `next` stays on the failing entry, so the second loop starts with it.
        if (patch == instruments_.end() || subpatch == instruments_.end()) break;
        // An identifier of the wrong kind (an instrument named as a sub-patch) is unknown.
        MpvDbPatchTable::Ref used = library_.GetPatchTable()->GetRow(subpatch->second);
        if (!used || !used->IsSubpatch()) break;
        library_.GetPatchLinkTable()->AddLink(patch->second, subpatch->second);
    }
    // Past an unknown identifier the patches' own texts say what they include.
    std::set<int> rebuilt;
    for (; next < subpatch_uses_.size(); ++next) {
        auto patch = instruments_.find(subpatch_uses_[next].first);
        // The set makes each patch rebuild only once, however many uses it listed.
        if (patch == instruments_.end() || !rebuilt.insert(patch->second).second) continue;
        if (MpvDbPatchTable::Ref row = library_.GetPatchTable()->GetRow(patch->second)) {
            std::vector<std::string> missing;
            library_.GetPatchTable()->RebuildSubpatchLinks(*row, missing);
        }
    }
}

// Renames each queued sub-patch until no sub-patch anywhere in the library carries its name, then
// reports all new names in one warning.
void MpvImport::RenameClashingSubpatches() {
    if (renamed_.empty()) return;
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    std::string message = "Here is the list of the sub-patches renamed because of a name clash :";
    for (int id : renamed_) {
        MpvDbTree::Ref node = tree.GetNode(id);
        if (!node) continue;
        std::string name = node->GetName();
        tree.MakeUniqueName(name, node->parent, false, false);
        // MakeUniqueName works within the node's parent only, so the loop tries again while the
        // name is still taken by a sub-patch elsewhere in the library.
        for (;;) {
            MpvDbTreeTable::List namesakes;
            tree.FindByTypeAndName(MpvDbTree::eLibrary, name, namesakes);
            if (namesakes.empty()) break;
            tree.MakeUniqueName(name, node->parent, true, false);
        }
        node->Rename(name);
        message += "\n" + name;
    }
    Warn(message);
}

// Lists sub-patches reused from the library instead of being created, at most kMostSkippedListed
// of them.
void MpvImport::ReportSkipped(const char* word) {
    if (skipped_.empty()) return;
    std::string message = std::string("Here is the list of the sub-patches not ") + word +
                          " because they are already in your database :";
    for (std::size_t i = 0; i < skipped_.size() && i < kMostSkippedListed; ++i)
        message += "\n- " + skipped_[i];
    if (skipped_.size() > kMostSkippedListed) message += "\n- and more ...";
    Warn(message);
}

// Walks up from the node to the first instrument, sub-patch or module, which owns sounds placed at
// that node; `seen` stops the walk on a looping parent chain. Returns an empty Owner when there is
// none.
MpvImport::Owner MpvImport::OwnerOf(int node_id) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    std::set<int> seen;
    for (MpvDbTree::Ref node = tree.GetNode(node_id); node && seen.insert(node->GetId()).second;
         node = tree.GetNode(node->parent))
        if (node->type == MpvDbTree::eInstrument || node->type == MpvDbTree::eLibrary ||
            node->type == MpvDbTree::eModule)
            return {node->GetId(), node->item};
    return {};
}

// Copies the nodes into a new folder below the import root, named "Copy of <name>" for one node
// and "Copy of Items" for several. Returns false, without committing, when nothing was created.
bool MpvImport::PasteItems(const std::vector<int>& nodes, MpvImportBrowser* browser) {
    Reset();
    std::string name = "Copy of Items";
    if (nodes.size() == 1) {
        MpvDbTree::Ref node = library_.GetTreeTable()->GetNode(nodes.front());
        if (!node) return false;
        name = "Copy of " + node->GetStoredName();
    }
    int folder = 0;
    int count = 0;
    try {
        ImportTransaction transaction(library_);
        folder = CreateImportFolder(name);
        CopyItems(folder, nodes);
        count = count_;
        if (count == 0) {
            failure_ = Failure::kNothingCreated;
            return false;
        }
        transaction.Commit();
    } catch (const KelDbException& e) {
        Warn(std::string("Could not paste.\n") + e.what());
        failure_ = Failure::kLibrary;
        count_ = 0;
        return false;
    }
    import_folder_ = folder;
    count_ = count;
    if (browser) browser->RevealImportFolder(folder);
    return true;
}

// Copies straight into `target` with no import folder; returns the rows created, or 0 after a
// database failure.
int MpvImport::CopyItemsInto(int target, const std::vector<int>& nodes) {
    Reset();
    try {
        ImportTransaction transaction(library_);
        CopyItems(target, nodes);
        transaction.Commit();
    } catch (const KelDbException& e) {
        Warn(std::string("Could not paste.\n") + e.what());
        failure_ = Failure::kLibrary;
        count_ = 0;
        return 0;
    }
    import_folder_ = target;
    return count_;
}

// The target's owner is found once, so sounds pasted into a patch or module belong to it.
void MpvImport::CopyItems(int target, const std::vector<int>& nodes) {
    CopyInto(target, nodes, OwnerOf(target));
    Finish("copied");
}

void MpvImport::CopyInto(int target, const std::vector<int>& nodes, Owner owner) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    for (int id : nodes)
        if (MpvDbTree::Ref node = tree.GetNode(id)) CopyNode(target, *node, owner);
}

// Nodes this run created are skipped: when a node is copied into its own branch, its copy becomes
// one of the source's children and would otherwise be copied again without end.
void MpvImport::CopyChildren(int target, int source, Owner owner) {
    MpvDbTreeTable::List children;
    library_.GetTreeTable()->GetChildren(source, children);
    for (const auto& child : children)
        if (std::find(created_.begin(), created_.end(), child->GetId()) == created_.end())
            CopyNode(target, *child, owner);
}

// Copies one node with what it holds. Each copy is registered under "<type name> <row id>" of the
// source, the same form as exchange identifiers, so Finish can link copied patches to copied
// sub-patches.
void MpvImport::CopyNode(int target, const MpvDbTree& source, Owner owner) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    const std::string identifier =
        std::string(MpvDbTree::GetTypeName(source.type)) + " " + std::to_string(source.item);
    // Records the new node in created_ and counts the copy; returns its node id, or 0 when the
    // tree has no node for it.
    auto created = [&](MpvDbTree::EType type, int item) {
        MpvDbTree::Ref node = tree.FindByTypeAndItem(type, item);
        if (node) created_.push_back(node->GetId());
        ++count_;
        return node ? node->GetId() : 0;
    };
    switch (source.type) {
    case MpvDbTree::eInstrument: {
        int node = 0;
        try {
            if (MpvDbPatchTable::Ref original = library_.GetPatchTable()->GetRow(source.item)) {
                MpvDbPatchTable::Ref copy =
                    library_.GetPatchTable()->CopyPatch(*original, target, CopyName(source, target));
                if (copy) {
                    instruments_[identifier] = copy->GetId();
                    MpvDbPatchLinkTable::List links;
                    library_.GetPatchLinkTable()->GetLinksOfPatch(original->GetId(), links);
                    // The original's links become sub-patch uses named "Library <sub-patch row
                    // id>"; a use whose sub-patch was not copied in this run is unknown to the
                    // maps, so ResolveSubpatchLinks rebuilds the copy's links from its content.
                    for (const auto& link : links)
                        subpatch_uses_.emplace_back(identifier,
                                                    "Library " + std::to_string(link->id_subpatch));
                    node = created(MpvDbTree::eInstrument, copy->GetId());
                }
            }
        } catch (const KelDbException&) {
            CheckTransaction();
        }
        if (!node) {
            Warn("Could not import instrument.");
            return;
        }
        MpvDbTree::Ref copied = tree.GetNode(node);
        const Owner inner{node, copied ? copied->item : 0};
        copied.Release();
        CopyChildren(node, source.GetId(), inner);
        return;
    }
    // A module is not duplicated: only its children are copied, straight into the target, with the
    // target's owner.
    case MpvDbTree::eModule:
        CopyChildren(target, source.GetId(), owner);
        return;
    case MpvDbTree::ePreset:
    case MpvDbTree::eMidiLink: {
        const bool midi_link = source.type == MpvDbTree::eMidiLink;
        int node = 0;
        try {
            MpvDbPresetTable::Ref preset;
            MpvDbMidiLinkTable::Ref map;
            const MpvDbSoundRow* row = nullptr;
            if (midi_link) {
                map = library_.GetMidiLinkTable()->GetRow(source.item);
                row = map.get();
            } else {
                preset = library_.GetPresetTable()->GetRow(source.item);
                row = preset.get();
            }
            if (row) {
                // Inside a patch the copy belongs to it; elsewhere it keeps its own.
                const int patch = owner.node ? owner.item : row->id_patch;
                const std::string name = CopyName(source, target);
                if (midi_link) {
                    if (auto copy = library_.GetMidiLinkTable()->CreateMidiLink(
                            target, name, row->auteur, row->copyright, row->commentaire, row->source,
                            row->date_creation, row->date_modification, patch, true)) {
                        midilinks_[identifier] = copy->GetId();
                        node = created(MpvDbTree::eMidiLink, copy->GetId());
                    }
                } else if (auto copy = library_.GetPresetTable()->CreatePreset(
                               target, name, row->auteur, row->copyright, row->commentaire, row->source,
                               row->date_creation, row->date_modification, patch, true)) {
                    presets_[identifier] = copy->GetId();
                    node = created(MpvDbTree::ePreset, copy->GetId());
                }
            }
        } catch (const KelDbException&) {
            CheckTransaction();
        }
        if (!node)
            Warn(midi_link ? "Could not import or paste midi links." : "Could not import or paste preset.");
        return;
    }
    // A sub-patch is copied through ImportSubpatch, so it is matched by name and source against
    // the library exactly as an imported one is.
    case MpvDbTree::eLibrary: {
        MpvDbPatchTable::Ref original = library_.GetPatchTable()->GetRow(source.item);
        if (!original) {
            Warn("Could not import sub-patch.");
            return;
        }
        // The record is built from the original row so that ImportSubpatch and CreatePatch can
        // treat it like a file record.
        XmlPatch record;
        record.name = source.GetStoredName();
        record.id = identifier;
        record.is_subpatch = true;
        record.source = original->source;
        record.author = original->auteur;
        record.comment = original->commentaire;
        record.copyright = original->copyright;
        record.creation_date = original->date_creation;
        record.modification_date = original->date_modification;
        record.num_inputs = original->nombre_entrees;
        record.num_outputs = original->nombre_sorties;
        MpvDbPatchLinkTable::List links;
        library_.GetPatchLinkTable()->GetLinksOfPatch(original->GetId(), links);
        for (const auto& link : links)
            record.subpatches_used.push_back("Library " + std::to_string(link->id_subpatch));
        original.Release();
        // Comparing the skipped list's size before and after tells a reused sub-patch from a new
        // one.
        const std::size_t skipped = skipped_.size();
        const int node = ImportSubpatch(target, record);
        // A sub-patch found in the library already has its content there.
        if (!node || skipped_.size() != skipped) return;
        created_.push_back(node);
        MpvDbTree::Ref copied = tree.GetNode(node);
        const Owner inner{node, copied ? copied->item : 0};
        copied.Release();
        CopyChildren(node, source.GetId(), inner);
        return;
    }
    case MpvDbTree::ePerformance: {
        int node = 0;
        try {
            if (auto original = library_.GetPerformanceTable()->GetRow(source.item))
                if (auto copy = library_.GetPerformanceTable()->CopyPerformance(*original, target,
                                                                                CopyName(source, target)))
                    node = created(MpvDbTree::ePerformance, copy->GetId());
        } catch (const KelDbException&) {
            CheckTransaction();
        }
        if (!node) Warn("Could not import or paste performance.");
        return;
    }
    // Any other container becomes a folder holding copies of its children; other non-container
    // nodes are not copied.
    default: {
        if (!source.IsContainer()) return;
        const int node = CreateFolder(CopyName(source, target), target);
        if (!node) return;
        created_.push_back(node);
        CopyChildren(node, source.GetId(), owner);
        return;
    }
    }
}

// Returns the number of nodes moved, or -1 when a move is refused or fails. Nodes already in the
// target are passed over.
int MpvImport::MoveItemsInto(const std::vector<int>& nodes, int target) {
    MpvDbTreeTable& tree = *library_.GetTreeTable();
    int moved = 0;
    try {
        ImportTransaction transaction(library_);
        for (int id : nodes) {
            MpvDbTree::Ref node = tree.GetNode(id);
            if (!node || node->parent == target) continue;
            // A node moved below itself would cut its branch off the tree.
            bool inside = false;
            std::set<int> seen;
            // Walks from the target up to the root; finding the moved node there, or the target
            // itself, means the target lies inside its branch.
            for (MpvDbTree::Ref up = tree.GetNode(target); up && seen.insert(up->GetId()).second;
                 up = tree.GetNode(up->parent))
                inside = inside || up->GetId() == id;
            if (inside) {
                Warn("'" + node->GetName() + "' cannot be moved into itself.");
                // Moves made before the refused node are committed and kept, although -1 is
                // returned.
                transaction.Commit();
                return -1;
            }
            if (tree.FindChildByName(target, node->GetName())) {
                Warn(format("This container already contains an item named '%s'.", node->GetName()));
                transaction.Commit();
                return -1;
            }
            node->SetParent(target);
            ++moved;
        }
        transaction.Commit();
    } catch (const KelDbException& e) {
        Warn(std::string("Could not move.\n") + e.what());
        return -1;
    }
    return moved;
}
