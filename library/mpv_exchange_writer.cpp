/*
 * Writes the selected nodes of a library tree as an XML exchange document, and MpvExportFile packs
 * that document with gzip into a file. Write walks each selected node that has no selected
 * ancestor and dispatches it by type to the writer for a patch, module, preset, MIDI link map,
 * performance or folder. These writers share the output stream, a depth counter and the sets that
 * record which patches, nodes and objects are already written, so each appears once. Performances
 * refer to objects by identifier: Reference queues an object not yet written as a pending entry. A
 * patch writer then emits that entry under its owner, or Write emits it at the end.
 */
#include "library/mpv_exchange_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/files.h"
#include "framework/kel_registry.h"
#include "framework/kel_utf8_converter.h"
#include "framework/product.h"
#include "library/mpv_db.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"

namespace {

// Deeper trees than any library holds are cut here, so that a damaged tree cannot
// exhaust the stack and every document written stays within what the reader accepts.
constexpr int kMaxNodeDepth = 100;

const char* truth(bool value) {
    return value ? "true" : "false";
}

// Appended piece by piece: GCC 12 at -O3 takes a literal + temporary string for an
// overlapping copy (a false -Wrestrict inside the standard library).
std::string attribute(const std::string& text) {
    std::string quoted(1, '"');
    quoted += MpvXmlEscape(text);
    quoted += '"';
    return quoted;
}

} // namespace

// Replaces the five XML special characters with their entities one char at a time, so every other
// byte, UTF-8 included, passes through unchanged; "a&b" becomes "a&amp;b".
std::string MpvXmlEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Takes export_sub_items from MpvRegistry; with it set, a selected patch or module is written with
// all its children, otherwise only with the branches that hold a selection.
void MpvExchangeWriter::Write(MpvDb& library, const std::vector<int>& selected, std::ostream& out) {
    Write(library, selected, out, MpvRegistry::getExportSubItems());
}

void MpvExchangeWriter::Write(MpvDb& library, const std::vector<int>& selected, std::ostream& out,
                              bool export_sub_items) {
    // Every per-document member is reset here, so one writer can write several documents in turn;
    // library_ and out_ are cleared again at the end.
    library_ = &library;
    out_ = &out;
    export_sub_items_ = export_sub_items;
    selected_.clear();
    for (auto& written : written_)
        written.clear();
    written_patches_.clear();
    written_nodes_.clear();
    pending_.clear();
    depth_ = 0;
    MpvDbTreeTable& tree = *library.GetTreeTable();

    Line("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
    Line(std::string("<!DOCTYPE ") + kDocumentType + " SYSTEM \"" + kDocumentType + ".dtd\">");
    Line(std::string("<") + kDocumentType + " version=\"2\" appversionmaj=\"" +
         std::to_string(kVersionMajor) + "\" appversionmin=\"" + std::to_string(kVersionMinor) +
         "\" appversionrev=\"" + std::to_string(kVersionRevision) + "\">");

    // The whole selection is entered before anything is written, so HasSelectedAncestor and
    // HoldsSelected see every selected node, whatever the order of `selected`.
    selected_.insert(selected.begin(), selected.end());
    for (int id : selected) {
        MpvDbTree::Ref node = tree.GetNode(id);
        // Ids with no node are ignored, and a node below another selected node is left to that
        // ancestor's walk.
        if (!node || HasSelectedAncestor(*node)) continue;
        WriteNode(*node, false);
    }

    // Objects that performances refer to; the list may grow while it is walked.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        // Entries already marked done by MarkWritten are skipped, for example a preset that its
        // patch wrote among its children.
        if (pending_[i].done) continue;
        // Copied rather than referenced: writing may push onto pending_ and reallocate it.
        const Pending entry = pending_[i];
        switch (entry.kind) {
        case Kind::kInstrument:
            // The instrument is written as a reference only, with no tree children besides its own
            // pending sounds, and is flagged for a presence check on import; the sub-patches it
            // uses follow.
            if (MpvDbTree::Ref node = tree.FindByTypeAndItem(MpvDbTree::eInstrument, entry.row)) {
                WritePatch(*node, true, true, false);
                WriteUsedSubpatches(entry.row);
            }
            break;
        case Kind::kPreset:
            if (MpvDbTree::Ref node = tree.FindByTypeAndItem(MpvDbTree::ePreset, entry.row))
                WriteSound(*node, false, true);
            break;
        case Kind::kMidiLink:
            if (MpvDbTree::Ref node = tree.FindByTypeAndItem(MpvDbTree::eMidiLink, entry.row))
                WriteSound(*node, true, true);
            break;
        }
        // Marked done even when no node was found, so later matches against pending_ no longer see
        // it.
        pending_[i].done = true;
    }

    *out_ << "</" << kDocumentType << ">";
    library_ = nullptr;
    out_ = nullptr;
}

// Walks the parent chain; `seen` is seeded with the node itself, and insert returns false on a
// repeated id, so a loop of parents ends the walk.
bool MpvExchangeWriter::HasSelectedAncestor(const MpvDbTree& node) {
    MpvDbTreeTable& tree = *library_->GetTreeTable();
    std::set<int> seen{node.GetId()};
    for (MpvDbTree::Ref parent = tree.GetNode(node.parent); parent && seen.insert(parent->GetId()).second;
         parent = tree.GetNode(parent->parent))
        if (IsSelected(parent->GetId())) return true;
    return false;
}

// True when the node or any of its descendants is selected; the filtered writers use it to skip
// branches with nothing selected.
bool MpvExchangeWriter::HoldsSelected(const MpvDbTree& node) {
    if (IsSelected(node.GetId())) return true;
    MpvDbTreeTable::List below;
    library_->GetTreeTable()->GetDescendants(node.GetId(), below);
    for (const auto& descendant : below)
        if (IsSelected(descendant->GetId())) return true;
    return false;
}

// Every type without its own writer (root, top folders, containers, user folders, leaves and so
// on) goes to WriteFolder.
void MpvExchangeWriter::WriteNode(const MpvDbTree& node, bool filter) {
    switch (node.type) {
    case MpvDbTree::eInstrument:
    case MpvDbTree::eLibrary:
        WritePatch(node, false, false, filter);
        // After the patch come the sub-patches it uses, so the document carries what the patch
        // needs.
        WriteUsedSubpatches(node.item);
        break;
    case MpvDbTree::eModule:
        WriteModule(node, filter);
        break;
    case MpvDbTree::ePreset:
        WriteSound(node, false, false);
        break;
    case MpvDbTree::eMidiLink:
        WriteSound(node, true, false);
        break;
    case MpvDbTree::ePerformance:
        WritePerformance(node);
        break;
    default:
        WriteFolder(node, filter);
        break;
    }
}

// `reference_only` writes no tree children, only this patch's pending sounds; `check` fills
// check-presence-on-import; `filter` keeps only the children that hold a selection. Each patch row
// is written once per document, keyed by its row id, whatever node leads to it.
void MpvExchangeWriter::WritePatch(const MpvDbTree& node, bool reference_only, bool check, bool filter) {
    if (written_patches_.count(node.item)) return;
    MpvDbPatchTable::Ref patch = library_->GetPatchTable()->GetRow(node.item);
    if (!patch) return;
    // Recorded before the children are written, so a sub-patch chain that leads back here stops.
    written_patches_.insert(node.item);
    const bool subpatch = node.type == MpvDbTree::eLibrary;
    const std::string identifier =
        std::string(MpvDbTree::GetTypeName(node.type)) + " " + std::to_string(node.item);
    // The identifier (type name and row id) is kept, so a performance that refers to this
    // instrument reuses it instead of queueing it again.
    MarkWritten(Kind::kInstrument, node.item, identifier);

    Line("<patch name=" + attribute(node.GetStoredName()) + " id=" + attribute(identifier) +
         " check-presence-on-import = \"" + truth(check) + "\" is-subpatch = \"" + truth(subpatch) +
         "\" is-selected = \"" + truth(IsSelected(node.GetId())) + "\">");
    TextElement("source", patch->source);
    TextElement("num-inputs", std::to_string(patch->nombre_entrees));
    TextElement("num-outputs", std::to_string(patch->nombre_sorties));
    TextElement("author", patch->auteur);
    TextElement("comment", patch->commentaire);
    TextElement("copyright", patch->copyright);
    TextElement("creation-date", KelDbFormatDate(patch->date_creation));
    TextElement("modification-date", KelDbFormatDate(patch->date_modification));

    // The selection rules for the children: everything, only what is selected, or (for
    // a patch written because something refers to it) nothing but the pending objects.
    const bool write_all = export_sub_items_ && !filter;
    MpvDbTreeTable::List children;
    // At the depth limit the children list stays empty, and the element is written with empty
    // sections.
    if (!reference_only && depth_ < kMaxNodeDepth)
        library_->GetTreeTable()->GetChildren(node.GetId(), children);
    ++depth_;
    Line("<presets>");
    WriteChildren(children, MpvDbTree::ePreset, write_all);
    // Pending presets owned by this patch row go inside its presets element, flagged for a
    // presence check.
    WritePendingSounds(Kind::kPreset, node.item);
    Line("</presets>");
    if (patch->id_preset_defaut > 0)
        Line("<default-preset-id ref=\"Preset " + std::to_string(patch->id_preset_defaut) + "\"/>");
    Line("<midilinks>");
    WriteChildren(children, MpvDbTree::eMidiLink, write_all);
    WritePendingSounds(Kind::kMidiLink, node.item);
    Line("</midilinks>");
    if (patch->id_midi_link_defaut > 0)
        Line("<default-midilink-id ref=\"MidiLink " + std::to_string(patch->id_midi_link_defaut) + "\"/>");
    Line("<folders>");
    WriteChildren(children, MpvDbTree::eFolder, write_all);
    Line("</folders>");
    Line("<subpatches>");
    WriteChildren(children, MpvDbTree::eLibrary, write_all);
    Line("</subpatches>");
    Line("<subpatches-used>");
    MpvDbPatchLinkTable::List links;
    library_->GetPatchLinkTable()->GetLinksOfPatch(node.item, links);
    // One reference per patch link, written whether or not the sub-patch itself ends up in the
    // document.
    for (const auto& link : links)
        Line("<patch-id ref=\"Library " + std::to_string(link->id_subpatch) + "\"/>");
    Line("</subpatches-used>");
    --depth_;
    Line("</patch>");
}

// Writes the children of one type in stored order. With write_all unset, only the children holding
// a selection are written, and the filter passes on to their own children.
void MpvExchangeWriter::WriteChildren(const std::vector<TKelRowRef<MpvDbTree>>& children, int type,
                                      bool write_all) {
    for (const auto& child : children) {
        if (child->type != type || !(write_all || HoldsSelected(*child))) continue;
        switch (child->type) {
        case MpvDbTree::ePreset:
        case MpvDbTree::eMidiLink:
            // Sounds written from the tree carry check false; only referred objects are checked.
            WriteSound(*child, child->type == MpvDbTree::eMidiLink, false);
            break;
        case MpvDbTree::eLibrary:
            WritePatch(*child, false, false, !write_all);
            WriteUsedSubpatches(child->item);
            break;
        default:
            WriteFolder(*child, !write_all);
        }
    }
}

// Depth-first walk over this patch's sub-patch links, writing each sub-patch row not yet written.
void MpvExchangeWriter::WriteUsedSubpatches(int patch_id) {
    // Depth first over the links, without recursion: a damaged library may chain its
    // sub-patches deeper than the stack, or in a circle (each patch is written once).
    auto links_of = [&](int id) {
        MpvDbPatchLinkTable::List links;
        library_->GetPatchLinkTable()->GetLinksOfPatch(id, links);
        std::vector<int> subpatches;
        for (const auto& link : links)
            subpatches.push_back(link->id_subpatch);
        return subpatches;
    };
    struct Level {
        std::vector<int> subpatches;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    // Each Level holds one patch's linked sub-patches and the index of the next one to visit.
    stack.push_back({links_of(patch_id)});
    while (!stack.empty()) {
        if (stack.back().next == stack.back().subpatches.size()) {
            stack.pop_back();
            continue;
        }
        const int subpatch = stack.back().subpatches[stack.back().next++];
        // A patch already written is neither written again nor descended into, which ends a circle
        // of links.
        if (written_patches_.count(subpatch)) continue;
        MpvDbTree::Ref node = library_->GetTreeTable()->FindByTypeAndItem(MpvDbTree::eLibrary, subpatch);
        // A sub-patch with no eLibrary node is skipped together with its own links.
        if (!node) continue;
        WritePatch(*node, false, false, false);
        stack.push_back({links_of(subpatch)});
    }
}

void MpvExchangeWriter::WriteModule(const MpvDbTree& node, bool filter) {
    MpvDbModuleTable::Ref module = library_->GetModuleTable()->GetRow(node.item);
    // The module row must exist, and a module node is written only once.
    if (!module || !written_nodes_.insert(node.GetId()).second) return;
    Line("<module name=" + attribute(node.GetStoredName()) + " id=\"Module " + std::to_string(node.item) +
         "\" is-selected = \"" + truth(IsSelected(node.GetId())) + "\">");
    TextElement("category", module->categorie);
    const bool write_all = export_sub_items_ && !filter;
    MpvDbTreeTable::List children;
    if (depth_ < kMaxNodeDepth) library_->GetTreeTable()->GetChildren(node.GetId(), children);
    ++depth_;
    Line("<presets>");
    WriteChildren(children, MpvDbTree::ePreset, write_all);
    Line("</presets>");
    Line("<midilinks>");
    WriteChildren(children, MpvDbTree::eMidiLink, write_all);
    Line("</midilinks>");
    Line("<folders>");
    WriteChildren(children, MpvDbTree::eFolder, write_all);
    Line("</folders>");
    --depth_;
    Line("</module>");
}

// `midi_link` picks the table and the element name; `check` is set for objects written because
// something refers to them. Each preset or map row is written once, keyed by its row id.
void MpvExchangeWriter::WriteSound(const MpvDbTree& node, bool midi_link, bool check) {
    const Kind kind = midi_link ? Kind::kMidiLink : Kind::kPreset;
    if (written_[static_cast<int>(kind)].count(node.item)) return;
    MpvDbSoundRow* row = nullptr;
    MpvDbPresetTable::Ref preset;
    MpvDbMidiLinkTable::Ref map;
    if (midi_link) {
        map = library_->GetMidiLinkTable()->GetRow(node.item);
        // The raw pointer stays valid while `map` or `preset` holds the row, which lasts to the
        // end of the method.
        row = map.get();
    } else {
        preset = library_->GetPresetTable()->GetRow(node.item);
        row = preset.get();
    }
    if (!row) return;
    const char* element = midi_link ? "midilink" : "preset";
    const std::string identifier =
        std::string(midi_link ? "MidiLink " : "Preset ") + std::to_string(node.item);
    MarkWritten(kind, node.item, identifier);

    // The patch-id reference takes its type name from the parent node, so a preset under a module
    // node gets the module's type name; with no parent, GetTypeName(0) gives "Unknown".
    MpvDbTree::Ref parent = node.GetParentNode();
    Line(std::string("<") + element + " name=" + attribute(node.GetStoredName()) +
         " id=" + attribute(identifier) + " check-presence-on-import = \"" + truth(check) +
         "\"  is-selected = \"" + truth(IsSelected(node.GetId())) + "\">");
    TextElement("source", row->source);
    Line("<patch-id ref=" +
         attribute(std::string(MpvDbTree::GetTypeName(parent ? parent->type : 0)) + " " +
                   std::to_string(row->id_patch)) +
         "/>");
    TextElement("patch-name", KelUTF8Converter::ToUtf8(node.GetOwnerName()));
    TextElement("author", row->auteur);
    TextElement("comment", row->commentaire);
    TextElement("copyright", row->copyright);
    TextElement("creation-date", KelDbFormatDate(row->date_creation));
    TextElement("modification-date", KelDbFormatDate(row->date_modification));
    Line(std::string("</") + element + ">");
}

// Writes the pending sounds of one kind owned by the patch row `owner`, marking each entry done
// even when its node is missing.
void MpvExchangeWriter::WritePendingSounds(Kind kind, int owner) {
    MpvDbTreeTable& tree = *library_->GetTreeTable();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].done || pending_[i].kind != kind || pending_[i].owner != owner) continue;
        const bool midi_link = kind == Kind::kMidiLink;
        if (MpvDbTree::Ref node = tree.FindByTypeAndItem(
                midi_link ? MpvDbTree::eMidiLink : MpvDbTree::ePreset, pending_[i].row))
            WriteSound(*node, midi_link, true);
        pending_[i].done = true;
    }
}

// The instrument, preset and map are referred to through Reference, which queues any not yet
// written. The preset and map are queued with the instrument as owner, so that instrument's patch
// writer places them under it.
void MpvExchangeWriter::WritePerformance(const MpvDbTree& node) {
    MpvDbPerformanceTable::Ref performance = library_->GetPerformanceTable()->GetRow(node.item);
    if (!performance || !written_nodes_.insert(node.GetId()).second) return;
    Line("<performance name=" + attribute(node.GetStoredName()) + " id=\"Performance " +
         std::to_string(node.item) + "\" is-selected = \"" + truth(IsSelected(node.GetId())) +
         "\" polyphony = \"" + std::to_string(performance->polyphony) + "\" pitch-wheel-range = \"" +
         std::to_string(performance->pitch_wheel_range) + "\" >");
    TextElement("fx-preset-name", performance->fx_preset_name);
    TextElement("fx-preset-source", performance->fx_preset_source);
    TextElement("fx-midi-name", performance->fx_midi_name);
    TextElement("fx-midi-source", performance->fx_midi_source);
    const int instrument = performance->id_patch;
    // An id of zero or below means no object, and no element is written for it.
    if (instrument > 0) TextElement("instrument-id", Reference(Kind::kInstrument, instrument, instrument));
    if (performance->id_preset > 0)
        TextElement("preset-id", Reference(Kind::kPreset, performance->id_preset, instrument));
    if (performance->id_midilink > 0)
        TextElement("midi-link-id", Reference(Kind::kMidiLink, performance->id_midilink, instrument));
    Line("</performance>");
}

// A folder's identifier uses the node id, since a folder has no object row. With filter set, only
// the children holding a selection are written, and the filter passes down.
void MpvExchangeWriter::WriteFolder(const MpvDbTree& node, bool filter) {
    if (!written_nodes_.insert(node.GetId()).second) return;
    Line("<folder name=" + attribute(node.GetStoredName()) + " id=\"Folder " + std::to_string(node.GetId()) +
         "\" type=" + attribute(node.GetFolderKindName()) + " is-selected = \"" +
         truth(IsSelected(node.GetId())) + "\">");
    if (depth_ < kMaxNodeDepth) {
        MpvDbTreeTable::List children;
        library_->GetTreeTable()->GetChildren(node.GetId(), children);
        ++depth_;
        for (const auto& child : children)
            if (!filter || HoldsSelected(*child)) WriteNode(*child, filter);
        --depth_;
    } else {
        KEL_LOG("export: folders nested deeper than %d levels are left out", kMaxNodeDepth);
    }
    Line("</folder>");
}

// Returns the identifier already written for the row, else that of a pending entry not yet done,
// else queues a new entry. An unwritten preset 7 of instrument 3 gives "Preset 7" and a pending
// entry whose owner is 3.
std::string MpvExchangeWriter::Reference(Kind kind, int row, int owner) {
    const auto& written = written_[static_cast<int>(kind)];
    if (auto found = written.find(row); found != written.end()) return found->second;
    for (const Pending& entry : pending_)
        if (!entry.done && entry.kind == kind && entry.row == row) return entry.identifier;
    // Indexed by Kind, so this order follows the Kind values, as written_ does.
    static const char* const kNames[] = {"Instrument ", "Preset ", "MidiLink "};
    Pending entry{kind, row, kNames[static_cast<int>(kind)] + std::to_string(row), owner};
    pending_.push_back(entry);
    return entry.identifier;
}

// Records the identifier and marks every pending entry for the same object done, so Write and
// WritePendingSounds skip it.
void MpvExchangeWriter::MarkWritten(Kind kind, int row, const std::string& identifier) {
    written_[static_cast<int>(kind)][row] = identifier;
    for (Pending& entry : pending_)
        if (entry.kind == kind && entry.row == row) entry.done = true;
}

void MpvExchangeWriter::TextElement(const char* name, const std::string& text) {
    *out_ << '<' << name << '>' << MpvXmlEscape(text) << "</" << name << ">\n";
}

namespace {

// The gzip stream of `text` (what gzwrite writes: a plain header, then deflate).
bool gzip_pack(const std::string& text, std::string& out) {
    // windowBits 15 + 16 asks zlib for a gzip wrapper around a deflate stream with a 32 KB window.
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound gives room for the whole output, so a single Z_FINISH call must end the stream;
    // any other result counts as failure.
    out.resize(deflateBound(&z, static_cast<uLong>(text.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Trimmed to the bytes deflate produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

} // namespace

bool MpvExportFile(MpvDb& library, const std::vector<int>& selected, const std::string& path) {
    return MpvExportFile(library, selected, path, MpvRegistry::getExportSubItems());
}

bool MpvExportFile(MpvDb& library, const std::vector<int>& selected, const std::string& path,
                   bool export_sub_items) {
    // The whole document is built in memory before any file is touched.
    std::ostringstream text;
    MpvExchangeWriter().Write(library, selected, text, export_sub_items);
    const std::string document = text.str();

    // Packed in memory, then the whole file or nothing under the name the user chose: a
    // full disk or a killed process never leaves half a file there.
    std::string packed;
    bool written = gzip_pack(document, packed);
    // The file is only attempted when packing succeeded; either failure gives one warning and
    // false.
    written = written && kel_write_whole_file(path, packed.data(), packed.size(), true);
    if (!written) KEL_WARNING("%s", ("Error exporting to " + path).c_str());
    return written;
}
