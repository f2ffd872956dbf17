#pragma once
// The writer of exchange documents: a selection of the library (instruments, sub-patches,
// effect modules, presets, MIDI link maps, performances and folders) with everything it
// refers to, as the XML text that exchange files carry gzip-compressed and that drags
// carry plain.
//
// Identifiers are the printed type name and the row id ("Preset 12"; folders by node id,
// "Folder 40"); they are unique within one document only. Every patch is written once;
// objects that a performance refers to are written later in the same document with
// check-presence set, so that the importer can find them in the receiving library
// instead of duplicating them.
//
// Threads: user-interface thread (it reads the library).
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "library/kel_db_row.h"

class MpvDb;
class MpvDbTree;

class MpvExchangeWriter {
  public:
    // The document's type and the name of the file type.
    static constexpr const char* kDocumentType = "mellora-3-exchange-file";
    static constexpr const char* kExtension = ".mx3";

    // Writes the whole document for the selected nodes, given in display order. With
    // `export_sub_items` a selected patch or module carries all its presets, MIDI link
    // maps and folders; without, only those selected (or holding a selected node).
    void Write(MpvDb& library, const std::vector<int>& selected, std::ostream& out, bool export_sub_items);
    // As above, with the user's "Export_Sub_Items" setting.
    void Write(MpvDb& library, const std::vector<int>& selected, std::ostream& out);

  private:
    enum class Kind { kInstrument, kPreset, kMidiLink };
    struct Pending {
        Kind kind;
        int row;
        std::string identifier;
        int owner; // the instrument's patch id
        bool done = false;
    };

    bool IsSelected(int node) const { return selected_.count(node) != 0; }
    bool HasSelectedAncestor(const MpvDbTree& node);
    bool HoldsSelected(const MpvDbTree& node);
    void WriteNode(const MpvDbTree& node, bool filter);
    void WritePatch(const MpvDbTree& node, bool reference_only, bool check, bool filter);
    void WriteUsedSubpatches(int patch_id);
    // The children of one type that the selection rules take (all, or only those that
    // are or hold a selected node).
    void WriteChildren(const std::vector<TKelRowRef<MpvDbTree>>& children, int type, bool write_all);
    void WriteModule(const MpvDbTree& node, bool filter);
    void WriteSound(const MpvDbTree& node, bool midi_link, bool check);
    // The pending presets or MIDI link maps of an instrument, inside its element.
    void WritePendingSounds(Kind kind, int owner);
    void WritePerformance(const MpvDbTree& node);
    void WriteFolder(const MpvDbTree& node, bool filter);
    std::string Reference(Kind kind, int row, int owner);
    void MarkWritten(Kind kind, int row, const std::string& identifier);
    void Line(const std::string& text) { *out_ << text << '\n'; }
    void TextElement(const char* name, const std::string& text);

    MpvDb* library_ = nullptr;
    std::ostream* out_ = nullptr;
    bool export_sub_items_ = true;
    std::set<int> selected_;
    std::map<int, std::string> written_[3];
    std::set<int> written_patches_;
    std::set<int> written_nodes_; // modules, performances, folders
    int depth_ = 0;
    std::vector<Pending> pending_;
};

// Escapes &, <, >, ' and " for an attribute value or an element text.
std::string MpvXmlEscape(const std::string& text);

// Writes the document into a gzip file. A file that cannot be written shows
// "Error exporting to " + path in a warning box and leaves no file behind; an existing
// file is only replaced once the new one is complete. Returns whether it was written.
bool MpvExportFile(MpvDb& library, const std::vector<int>& selected, const std::string& path);
bool MpvExportFile(MpvDb& library, const std::vector<int>& selected, const std::string& path,
                   bool export_sub_items);
