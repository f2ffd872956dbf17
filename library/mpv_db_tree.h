#pragma once
// The library tree (table Arbre): every object of the library (instrument, sub-patch,
// effect module, preset, MIDI link map, performance) is one node, and folders are nodes
// too. A node gives its object a display name, a place (its parent) and the expanded
// state of the browser.
//
// Names: `nom` holds the stored form (UTF-8) and decodes the display form on first use;
// `nom_minuscule` is the comparison key of the display form (mpv_db_names.h). Siblings
// never share a key: the file's unique index on (nom_minuscule, parent) refuses a second
// one, and CreateNode then hands back the existing sibling.
//
// Besides the row messages of its table, the tree table sends MpvDbParentChangedMsg when
// a node moves and MpvDbRenameMsg when one is renamed.
//
// Threads: user-interface thread only.
#include <string>
#include <vector>

#include "library/kel_db_typed_table.h"

class MpvDb;
class MpvDbTreeTable;

class MpvDbTree : public KelDbRow {
  public:
    using Table = MpvDbTreeTable;
    using Ref = TKelRowRef<MpvDbTree>;

    // Node types; the number is stored in the file.
    enum EType : int {
        eRoot = 1,                // the tree's root; the top folders have parent 1
        ePatchFolder = 2,         // top folder of instruments
        eModuleFolder = 3,        // top folder of effect modules
        eLibraryFolder = 4,       // top folder of sub-patches
        eContainer = 5,           // a container with no behaviour of its own
        eImportFolder = 6,        // where imports and homeless pastes go
        eInstrument = 7,          // item: a Patch row, subpatch false
        eModule = 8,              // item: a Module row
        ePreset = 9,              // item: a Preset row
        eLibrary = 10,            // a sub-patch; item: a Patch row, subpatch true
        eSoundFile = 11,          // never created by this program
        eMidiLink = 12,           // item: a MidiLink row
        eFolder = 13,             // a user folder
        eLeaf = 14,               // a leaf with no behaviour of its own
        ePerformanceFolder = 15,  // "Performances"
        ePerformance = 16,        // item: a Performance row
        eHiddenPresetFolder = 17, // "HiddenPresets": the effect stage presets
    };

    // The display name: its stored form, and the display form decoded on first use.
    class TreeName {
      public:
        TreeName() = default;
        explicit TreeName(std::string stored) : stored_(std::move(stored)) {}
        const std::string& Stored() const { return stored_; }
        const std::string& Display() const;
        // A new stored form; the display form is decoded again when next asked for.
        void SetStored(std::string stored) {
            stored_ = std::move(stored);
            current_ = false;
        }

      private:
        std::string stored_;
        mutable std::string display_;
        mutable bool current_ = false;
    };

    // A node read from the file.
    MpvDbTree(MpvDbTreeTable* table, int id);
    // A prototype. The name is the stored form when `raw` is set, else the display form.
    MpvDbTree(MpvDbTreeTable* table, const std::string& name, EType type, int item, int parent, bool expanded,
              bool raw);

    // The printed type name ("Preset", "Folder"...; "Unknown" for types without one).
    static const char* GetTypeName(int type);
    static bool IsContainerType(int type);

    const std::string& GetName() const { return nom.Display(); }
    const std::string& GetStoredName() const { return nom.Stored(); }
    // Renames the node (no name check: see CheckChildName) and, for a sub-patch, the
    // references to it in its own text and in the texts of the patches that use it.
    void Rename(const std::string& display);
    void SetParent(int new_parent);
    void SetItem(int new_item);
    void SetType(EType new_type);
    void SetExpanded(bool expanded);
    Ref GetParentNode() const;

    bool IsContainer() const { return IsContainerType(type); }
    bool IsExpandedContainer() const { return IsContainer() && ouvert; }
    bool IsInModuleFolder() const;
    // Whether the user may rename and delete the node.
    bool IsEditable() const;
    // The display name of the instrument, module or sub-patch the node belongs to (the
    // node itself or its nearest such ancestor), or "Unknown".
    std::string GetOwnerName() const;
    // "PatchFolder", "ModuleFolder", "LibraryFolder", "PresetMidiLinkFolder",
    // "PerformanceFolder" or "Unknown".
    std::string GetFolderKindName() const;
    // Asked of the future parent: whether a child of the given type may take the name.
    // Unless quiet, a refusal is shown in a warning box, and a preset or MIDI link map
    // of the same name is offered for replacement ("Confirm replace"): yes deletes it
    // (object row and node) and accepts the name.
    bool CheckChildName(const std::string& name, EType child_type, bool quiet);
    // The "Confirm replace" question CheckChildName would ask for that name (a preset or
    // link map of the same name is there); empty when it would ask none.
    std::string ReplaceQuestion(const std::string& name, EType child_type);

    // The node of the product's own instrument, which the user may not rename or delete.
    void SetBuiltIn(bool built_in) { built_in_ = built_in; }
    bool IsBuiltIn() const { return built_in_; }
    MpvDbTreeTable* GetTreeTable() const { return table_; }

    // The stored columns. Assign them directly only on prototypes; stored nodes change
    // through the operations above.
    int parent = 0;
    int item = 0;
    EType type = eFolder;
    bool ouvert = false;
    TreeName nom;
    std::string nom_minuscule;

  private:
    friend class MpvDbTreeTable;
    static void RegisterColumns(KelDbTable& table);
    // Walks up through user folders to the first ancestor of another type.
    Ref GetFolderBase() const;
    // The typed table; throws KelDbException when the library is gone.
    MpvDbTreeTable& Tree() const;

    MpvDbTreeTable* table_;
    bool built_in_ = false;
};

void KelDbReadValue(MpvDbTree::TreeName& value, const char* text);
void KelDbWriteValue(const MpvDbTree::TreeName& value, std::string& sql);

class MpvDbTreeTable : public TKelDbTable<MpvDbTree> {
  public:
    explicit MpvDbTreeTable(MpvDb* library);

    // Adds a node. When a sibling of the same name is stored already (even one pending
    // deletion, which is then kept), that sibling takes the type, item and expanded
    // state asked for and is returned instead.
    Ref CreateNode(const std::string& name, MpvDbTree::EType type, int item, int parent, bool expanded,
                   bool raw);
    // A node of the source's type and item under a new parent; the name in stored form.
    Ref CopyNode(const MpvDbTree& source, const std::string& stored_name, int new_parent);
    Ref GetNode(int id) { return GetRow(id); }
    // The children in stored order.
    void GetChildren(int parent_id, List& list);
    int CountChildren(int parent_id);
    Ref FindChildByName(int parent_id, const std::string& display);
    // Every node of the type with an equal name, anywhere in the tree.
    void FindByTypeAndName(MpvDbTree::EType type, const std::string& display, List& list);
    Ref FindByTypeAndItem(MpvDbTree::EType type, int item);
    Ref GetRootOfType(MpvDbTree::EType type);
    // Every node below the node: its children, then the nodes below each container
    // child. A damaged file whose parents form a loop lists each node once.
    void GetDescendants(int node_id, List& list);
    // Silent deletions: the children of the node, or everything below it (the node
    // itself stays). Object rows are never deleted here.
    void DeleteChildren(int parent_id);
    void DeleteSubtree(int node_id);
    // Makes the name unique among the children of the parent by appending " 2", " 3"...
    // (always when `force` is set). The name is in stored form when `raw` is set, and
    // comes back in the form it came in.
    void MakeUniqueName(std::string& name, int parent_id, bool force, bool raw);

    MpvDb* GetLibrary() const { return library_; }

  private:
    friend class MpvDbTree;
    Ref FindChildByKey(int parent_id, const std::string& key);
    void SendRename(const MpvDbTree& node, const std::string& old_stored, const std::string& old_display);
    void SendParentChanged(const MpvDbTree& node, int old_parent);

    MpvDb* library_;
};

// A node moved: its id, its old parent and its new parent.
class MpvDbParentChangedMsg : public KelMsg {
  public:
    MpvDbParentChangedMsg(int node, int old_parent, int new_parent)
        : node(node), old_parent(old_parent), new_parent(new_parent) {}
    int node, old_parent, new_parent;
};

// A node was renamed: its names before and after, stored and display forms.
class MpvDbRenameMsg : public KelMsg {
  public:
    std::string old_stored, new_stored, old_display, new_display;
    MpvDbTree::EType type = MpvDbTree::eFolder;
    int node = 0, item = 0;
};
