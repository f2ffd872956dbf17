/*
 * Keeps the library tree in table Arbre: each node has a parent, a type, an item id naming a row
 * in another table, an expanded flag, a stored name and a key column nom_minuscule that every name
 * lookup uses. Node setters write one or two columns through KelDbSetAndWrite, and Rename and
 * SetParent then notify listeners. Walks up or down the tree keep a set of visited ids, so a
 * looping or very deep file still ends. CheckChildName vets a new name (and may delete a preset or
 * MIDI link map it replaces) before CreateNode, which takes over an existing sibling when the file
 * refuses a duplicate name.
 */
#include "library/mpv_db_tree.h"

#include <set>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "framework/kel_utf8_converter.h"
#include "library/mpv_db.h"
#include "library/mpv_db_metadata.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_names.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"

namespace {

// The node types GetOwnerName reports: instruments, modules and sub-patches (eLibrary).
bool is_owner(int type) {
    return type == MpvDbTree::eInstrument || type == MpvDbTree::eModule || type == MpvDbTree::eLibrary;
}

// The folder kind of a top folder, or of what lies under a node of this type.
const char* kind_of(int type) {
    switch (type) {
    case MpvDbTree::ePatchFolder:
        return "PatchFolder";
    case MpvDbTree::eModuleFolder:
        return "ModuleFolder";
    case MpvDbTree::eLibraryFolder:
        return "LibraryFolder";
    case MpvDbTree::eInstrument:
    case MpvDbTree::eModule:
    case MpvDbTree::ePreset:
    case MpvDbTree::eLibrary:
    case MpvDbTree::eMidiLink:
        return "PresetMidiLinkFolder";
    case MpvDbTree::ePerformanceFolder:
    // Performances and their top folder share one kind; any other type, eFolder included, falls to
    // "Unknown".
    case MpvDbTree::ePerformance:
        return "PerformanceFolder";
    default:
        return "Unknown";
    }
}

// Sub-patch names are identifiers of the patch language, written with spaces.
bool is_subpatch_name(const std::string& name) {
    // An empty name or a leading digit fails, so "2 Osc" is refused while " Osc2" passes. Any byte
    // of a multibyte UTF-8 letter lies outside the allowed ranges, so accented names fail too.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
        if (!allowed) return false;
    }
    return true;
}

} // namespace

// Converts the stored UTF-8 form once and then returns the cached copy for as long as current_
// stays set.
const std::string& MpvDbTree::TreeName::Display() const {
    if (!current_) {
        display_ = KelUTF8Converter::FromUtf8(stored_);
        current_ = true;
    }
    return display_;
}

// A null column value reads as an empty stored name.
void KelDbReadValue(MpvDbTree::TreeName& value, const char* text) {
    value.SetStored(text ? text : "");
}

// Only the stored form is written; the display form is rebuilt from it when read.
void KelDbWriteValue(const MpvDbTree::TreeName& value, std::string& sql) {
    KelDbWriteValue(value.Stored(), sql);
}

MpvDbTree::MpvDbTree(MpvDbTreeTable* table, int id) : KelDbRow(table, id), table_(table) {}

// nom_minuscule is built from nom's display form, so nom must be declared before it; lookups must
// apply MpvDbNameKey to display text, as FindChildByName does.
MpvDbTree::MpvDbTree(MpvDbTreeTable* table, const std::string& name, EType type, int item, int parent,
                     bool expanded, bool raw)
    : KelDbRow(table, 0), parent(parent), item(item), type(type), ouvert(expanded),
      nom(MpvDbStoredText(name, raw)), nom_minuscule(MpvDbNameKey(nom.Display())), table_(table) {}

// The column names given here are the ones UpdateColumns and the queries below use.
void MpvDbTree::RegisterColumns(KelDbTable& table) {
    static const TKelDbColumn<MpvDbTree, int> kParent("parent", &MpvDbTree::parent);
    static const TKelDbColumn<MpvDbTree, int> kItem("item", &MpvDbTree::item);
    static const TKelDbColumn<MpvDbTree, EType> kType("type", &MpvDbTree::type);
    static const TKelDbColumn<MpvDbTree, bool> kOuvert("ouvert", &MpvDbTree::ouvert);
    static const TKelDbColumn<MpvDbTree, TreeName> kNom("nom", &MpvDbTree::nom);
    static const TKelDbColumn<MpvDbTree, std::string> kNomMinuscule("nom_minuscule",
                                                                    &MpvDbTree::nom_minuscule);
    table.RegisterColumns({&kParent, &kItem, &kType, &kOuvert, &kNom, &kNomMinuscule});
}

const char* MpvDbTree::GetTypeName(int type) {
    switch (type) {
    case eInstrument:
        return "Instrument";
    case eModule:
        return "Module";
    case ePreset:
        return "Preset";
    case eLibrary:
        return "Library";
    case eSoundFile:
        return "SoundFile";
    case eMidiLink:
        return "MidiLink";
    case eFolder:
        return "Folder";
    case ePerformance:
        return "Performance";
    default:
        return "Unknown";
    }
}

bool MpvDbTree::IsContainerType(int type) {
    // The eRoot to eModule range rests on the enum's order. GetDescendants and DeleteSubtree go
    // below a node only when it has one of these types.
    return (type >= eRoot && type <= eModule) || type == eLibrary || type == eFolder ||
           type == ePerformanceFolder || type == eHiddenPresetFolder;
}

MpvDbTreeTable& MpvDbTree::Tree() const {
    GetLiveTable();
    return *table_;
}

// The old names are captured before the write because both the sub-patch update and the message
// need them. The nested KelDbSetAndWrite calls set both fields and write both columns in one
// update.
void MpvDbTree::Rename(const std::string& display) {
    const std::string old_stored = nom.Stored();
    const std::string old_display = nom.Display();
    TreeName renamed(KelUTF8Converter::ToUtf8(display));
    std::string key = MpvDbNameKey(renamed.Display());
    KelDbSetAndWrite(nom, std::move(renamed), [&] {
        KelDbSetAndWrite(nom_minuscule, std::move(key),
                         [&] { GetLiveTable().UpdateColumns(*this, "nom", "nom_minuscule"); });
    });
    // For a sub-patch, references to it are renamed from the old display name to the new one
    // before listeners are told.
    if (type == eLibrary)
        Tree().GetLibrary()->GetPatchTable()->RenameSubpatchReferences(item, old_display, nom.Display());
    Tree().SendRename(*this, old_stored, old_display);
}

void MpvDbTree::SetParent(int new_parent) {
    // An unchanged parent gives neither a write nor a message.
    if (new_parent == parent) return;
    const int old_parent = parent;
    KelDbSetAndWrite(parent, new_parent, [&] { GetLiveTable().UpdateColumns(*this, "parent"); });
    Tree().SendParentChanged(*this, old_parent);
}

void MpvDbTree::SetItem(int new_item) {
    KelDbSetAndWrite(item, new_item, [&] { GetLiveTable().UpdateColumns(*this, "item"); });
}

void MpvDbTree::SetType(EType new_type) {
    KelDbSetAndWrite(type, new_type, [&] { GetLiveTable().UpdateColumns(*this, "type"); });
}

void MpvDbTree::SetExpanded(bool expanded) {
    KelDbSetAndWrite(ouvert, expanded, [&] { GetLiveTable().UpdateColumns(*this, "ouvert"); });
}

MpvDbTree::Ref MpvDbTree::GetParentNode() const {
    return Tree().GetNode(parent);
}

// Goes up through user folders to the first ancestor of another type; for a folder under a folder
// under a module folder that is the module folder. Returns empty when the walk meets a missing
// node or a loop.
MpvDbTree::Ref MpvDbTree::GetFolderBase() const {
    // A damaged file may chain its folders into a loop: each node is visited once.
    std::set<int> seen{GetId()};
    Ref node = Tree().GetNode(parent);
    while (node && node->type == eFolder && seen.insert(node->GetId()).second)
        node = Tree().GetNode(node->parent);
    return node && node->type != eFolder ? node : Ref();
}

bool MpvDbTree::IsInModuleFolder() const {
    if (type == eModuleFolder) return true;
    if (type != eFolder) return false;
    Ref base = GetFolderBase();
    return base && base->type == eModuleFolder;
}

// Built-in nodes are never editable, and user folders under the module folder are not either.
bool MpvDbTree::IsEditable() const {
    if (built_in_) return false;
    switch (type) {
    case eInstrument:
    case ePreset:
    case eLibrary:
    case eMidiLink:
    case ePerformance:
        return true;
    case eFolder:
        return !IsInModuleFolder();
    default:
        return false;
    }
}

// Checks the node itself first, then each ancestor once; gives "Unknown" when no owner is reached.
std::string MpvDbTree::GetOwnerName() const {
    if (is_owner(type)) return GetName();
    std::set<int> seen{GetId()};
    for (Ref node = Tree().GetNode(parent); node && seen.insert(node->GetId()).second;
         node = Tree().GetNode(node->parent))
        if (is_owner(node->type)) return node->GetName();
    return "Unknown";
}

std::string MpvDbTree::GetFolderKindName() const {
    switch (type) {
    case ePatchFolder:
    case eModuleFolder:
    case eLibraryFolder:
    case ePerformanceFolder:
        return kind_of(type);
    case eFolder: {
        Ref base = GetFolderBase();
        return base ? kind_of(base->type) : "Unknown";
    }
    default:
        return "Unknown";
    }
}

// Returns an empty string when there is nothing to ask: the type is neither preset nor MIDI link
// map, no sibling has the name's key, or the first such sibling has another type.
std::string MpvDbTree::ReplaceQuestion(const std::string& name, EType child_type) {
    if (child_type != ePreset && child_type != eMidiLink) return {};
    MpvDbTreeTable::List same;
    Tree().GetRows(
        KelDbEquals("parent", GetId()) + " AND " + KelDbEquals("nom_minuscule", MpvDbNameKey(name)), same);
    if (same.empty() || same.front()->type != child_type) return {};
    std::string question;
    if (type == eHiddenPresetFolder)
        question = "There is already an effect stage preset named \"" + name + "\".";
    else
        question = std::string(child_type == ePreset ? "There is already a preset named \""
                                                     : "There is already a midi link map named \"") +
                   name + "\" in \"" + GetName() + "\".";
    return question + "\nDo you want to replace it?";
}

// Returns whether the name may be used under this node. Only the first sibling with the same key
// is looked at (see the break). A same-type preset or MIDI link map may be replaced after a Yes,
// and any other clash, or any clash at all when quiet, is refused. Instrument and sub-patch names
// are then checked further.
bool MpvDbTree::CheckChildName(const std::string& name, EType child_type, bool quiet) {
    MpvDbTreeTable& tree = Tree();
    MpvDb* library = tree.GetLibrary();
    std::string refusal;
    bool accepted = true;

    MpvDbTreeTable::List same;
    tree.GetRows(KelDbEquals("parent", GetId()) + " AND " + KelDbEquals("nom_minuscule", MpvDbNameKey(name)),
                 same);
    for (const Ref& child : same) {
        if (!quiet && child->type == child_type && (child_type == ePreset || child_type == eMidiLink)) {
            const std::string question = ReplaceQuestion(name, child_type);
            // Asked in the middle of the operation: only where waiting blocks nobody, or
            // answered beforehand (KelAnsweredBeforehand).
            if (kel_ask_now({"Confirm replace", question, KelBoxButtons::YesNo, KelBoxIcon::Question}) ==
                KelBoxAnswer::Yes) {
                // Deletes the replaced item's row and then its node, so the new item can take the
                // name.
                if (child_type == ePreset)
                    library->GetPresetTable()->DeleteRow(child->item);
                else
                    library->GetMidiLinkTable()->DeleteRow(child->item);
                tree.DeleteRow(child->GetId());
            } else {
                accepted = false;
            }
        } else {
            refusal = "There is already an item named \"" + name + "\" in \"" + GetName() + "\".\n" +
                      "Please choose another name.";
            accepted = false;
        }
        break;
    }

    if (accepted && (child_type == eInstrument || child_type == eLibrary)) {
        // Reached only after the sibling check passed; module internal names and reserved words
        // are compared in identifier form and as given.
        if (library->GetModuleTable()->FindModuleByInternalName(MpvDbIdentifierForm(name)) ||
            MpvDbIsReservedWord(name)) {
            refusal = name + " is a reserved name. Please choose another name for your " +
                      (child_type == eLibrary ? "sub-patch." : "instrument.");
            accepted = false;
        } else if (child_type == eLibrary) {
            MpvDbTreeTable::List namesakes;
            if (!is_subpatch_name(name)) {
                refusal =
                    "A sub-patch name must begin with a letter or a space and can only contain non-accented "
                    "letters, numbers and spaces.";
                accepted = false;
            } else if (tree.FindByTypeAndName(eLibrary, name, namesakes); !namesakes.empty()) {
                refusal = "Another sub-patch is called \"" + name + "\". Sub-patch names must be unique.\n" +
                          "Please choose another name.";
                accepted = false;
            }
        }
    }

    // A declined replacement sets no refusal text, so it gives no warning.
    if (!quiet && !refusal.empty()) KEL_WARNING("%s", refusal.c_str());
    return accepted;
}

MpvDbTreeTable::MpvDbTreeTable(MpvDb* library) : TKelDbTable(library, "Arbre", "id"), library_(library) {
    MpvDbTree::RegisterColumns(*this);
}

MpvDbTreeTable::Ref MpvDbTreeTable::CreateNode(const std::string& name, MpvDbTree::EType type, int item,
                                               int parent, bool expanded, bool raw) {
    // Built before the try so that the catch can use its key.
    const MpvDbTree prototype(this, name, type, item, parent, expanded, raw);
    try {
        return AddRow(prototype);
    } catch (const KelDbException&) {
        // The file refuses a second sibling of the same name: that sibling, even one
        // that is pending deletion, takes the new node's place.
        SetSkipDeleted(false);
        Ref sibling;
        try {
            sibling = FindChildByKey(parent, prototype.nom_minuscule);
        } catch (...) {
            SetSkipDeleted(true);
            throw;
        }
        SetSkipDeleted(true);
        if (!sibling) throw; // not a clash of names
        // The sibling keeps its id and its stored name; only item, type and expanded are
        // rewritten.
        if (sibling->IsDeleted()) sibling->ClearDeleted();
        KelDbSetAndWrite(sibling->item, item, [&] {
            KelDbSetAndWrite(sibling->type, type, [&] {
                KelDbSetAndWrite(sibling->ouvert, expanded,
                                 [&] { UpdateColumns(*sibling, "item", "type", "ouvert"); });
            });
        });
        return sibling;
    }
}

MpvDbTreeTable::Ref MpvDbTreeTable::CopyNode(const MpvDbTree& source, const std::string& stored_name,
                                             int new_parent) {
    // The copy points at the source's item id, is collapsed and takes the name in stored form; no
    // item row is copied here.
    return CreateNode(stored_name, source.type, source.item, new_parent, false, true);
}

void MpvDbTreeTable::GetChildren(int parent_id, List& list) {
    GetRows("parent", std::to_string(parent_id), list);
}

int MpvDbTreeTable::CountChildren(int parent_id) {
    return CountWhereEquals("parent", std::to_string(parent_id));
}

MpvDbTreeTable::Ref MpvDbTreeTable::FindChildByName(int parent_id, const std::string& display) {
    return FindChildByKey(parent_id, MpvDbNameKey(display));
}

MpvDbTreeTable::Ref MpvDbTreeTable::FindChildByKey(int parent_id, const std::string& key) {
    return GetFirstRow(KelDbEquals("parent", parent_id) + " AND " + KelDbEquals("nom_minuscule", key));
}

void MpvDbTreeTable::FindByTypeAndName(MpvDbTree::EType type, const std::string& display, List& list) {
    GetRows(KelDbEquals("type", type) + " AND " + KelDbEquals("nom_minuscule", MpvDbNameKey(display)), list);
}

MpvDbTreeTable::Ref MpvDbTreeTable::FindByTypeAndItem(MpvDbTree::EType type, int item) {
    return GetFirstRow(KelDbEquals("type", type) + " AND " + KelDbEquals("item", item));
}

MpvDbTreeTable::Ref MpvDbTreeTable::GetRootOfType(MpvDbTree::EType type) {
    return GetFirstRow("type", std::to_string(type));
}

// Breadth-first, so parents come before their children in the list; the starting node is not
// listed.
void MpvDbTreeTable::GetDescendants(int node_id, List& list) {
    list.clear();
    // Level by level rather than by recursion: a damaged file may nest deeper than the
    // stack allows, or loop, and every node is listed once.
    std::set<int> seen{node_id};
    std::vector<int> containers{node_id};
    for (std::size_t next = 0; next < containers.size(); ++next) {
        List children;
        GetChildren(containers[next], children);
        for (Ref& child : children) {
            if (!seen.insert(child->GetId()).second) continue;
            if (child->IsContainer()) containers.push_back(child->GetId());
            list.push_back(std::move(child));
        }
    }
}

void MpvDbTreeTable::DeleteChildren(int parent_id) {
    DeleteWhere(KelDbEquals("parent", parent_id));
}

// The descendants come breadth-first, so walking the containers in reverse empties deeper ones
// before their ancestors.
void MpvDbTreeTable::DeleteSubtree(int node_id) {
    std::vector<int> containers;
    {
        List below;
        GetDescendants(node_id, below);
        for (const Ref& node : below)
            if (node->IsContainer()) containers.push_back(node->GetId());
    }
    // Deepest first, as a recursive walk would; the node itself stays.
    for (auto id = containers.rbegin(); id != containers.rend(); ++id)
        DeleteChildren(*id);
    DeleteChildren(node_id);
}

// Names are compared in display form, converting raw names from UTF-8 and back. With "Lead" and
// "Lead 2" taken, "Lead" becomes "Lead 3"; force adds a number even with no clash, starting at 2.
void MpvDbTreeTable::MakeUniqueName(std::string& name, int parent_id, bool force, bool raw) {
    const std::string display = raw ? KelUTF8Converter::FromUtf8(name) : name;
    std::string unique = display;
    if (force || FindChildByName(parent_id, display)) {
        for (int n = 2;; ++n) {
            unique = display + " " + std::to_string(n);
            if (!FindChildByName(parent_id, unique)) break;
        }
    }
    name = raw ? KelUTF8Converter::ToUtf8(unique) : unique;
}

// Listeners get the old and new names in both forms, along with the node's type, id and item.
void MpvDbTreeTable::SendRename(const MpvDbTree& node, const std::string& old_stored,
                                const std::string& old_display) {
    MpvDbRenameMsg message;
    message.old_stored = old_stored;
    message.new_stored = node.GetStoredName();
    message.old_display = old_display;
    message.new_display = node.GetName();
    message.type = node.type;
    message.node = node.GetId();
    message.item = node.item;
    notify(message);
}

void MpvDbTreeTable::SendParentChanged(const MpvDbTree& node, int old_parent) {
    notify(MpvDbParentChangedMsg(node.GetId(), old_parent, node.parent));
}
