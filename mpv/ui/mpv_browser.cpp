/*
 * Shows the library's node tree in a tree view, with an optional filter box above it that limits
 * which top-level folders appear. Items are made lazily: the top level is built from the root's
 * children, and each container's children are read only when it expands. The browser keeps a map
 * from node id to item, and it observes the tree table so that added, deleted, renamed and moved
 * rows reach the view. Moves are batched on a timer. Commands are first checked by
 * query_command_status and then run by do_command. Questions to the user are asked without
 * waiting, and their replies hold token_, so an answer that comes after the browser has gone is
 * dropped. Clipboard and drag texts carry node ids separated by spaces; a second text names the
 * library file, so that ids are never pasted into a different library.
 */
#include "mpv/ui/mpv_browser.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "engine/report.h"
#include "framework/file_system.h"
#include "framework/folders.h"
#include "framework/kel_registry.h"
#include "framework/product.h"
#include "gui/kel_data_object.h"
#include "gui/kel_window.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_delete.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_names.h"
#include "library/mpv_db_placement.h"
#include "library/mpv_exchange_writer.h"

using namespace kel_gui;

namespace {

// Node id 1 is the root. Its children form the top level, and they are never editable or deletable
// (see is_editable).
constexpr int kRootNode = 1;
// Compared with the exception's code in report_failure to choose the wording; these are SQLite's
// busy and read-only result codes.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteReadOnly = 8;
// users_text names at most this many users; any further ones are left out of the warning.
constexpr std::size_t kListedUsers = 5;

// What Open loads into the document; a sub-patch or a module has nothing to open into.
bool opens(int type) {
    return type == MpvDbTree::eInstrument || type == MpvDbTree::ePreset || type == MpvDbTree::eMidiLink ||
           type == MpvDbTree::ePerformance;
}

// Example: several = "the following instruments:" with seven names gives that line followed by
// five lines of the form "\n - name". The last two names do not appear.
std::string users_text(const char* several, const std::vector<std::string>& names) {
    std::string text = several;
    for (std::size_t i = 0; i < names.size() && i < kListedUsers; ++i)
        text += "\n - " + names[i];
    return text;
}

// Why a sub-patch cannot go, in the warning's words.
std::string in_use_text(const MpvSubpatchInUse& use) {
    // Instruments take precedence: when any instrument uses the sub-patch, only instruments are
    // named. Example: one user "Pad" gives "Sub-patch X cannot be deleted because it is used in
    // instrument Pad."
    std::string text = "Sub-patch " + use.subpatch + " cannot be deleted because it is used in ";
    if (!use.instruments.empty())
        return text + (use.instruments.size() == 1
                           ? "instrument " + use.instruments[0] + "."
                           : users_text("the following instruments:", use.instruments));
    // One user that is itself a sub-patch is called what it is.
    return text + (use.subpatches.size() == 1 ? "sub-patch " + use.subpatches[0] + "."
                                              : users_text("the following sub-patches:", use.subpatches));
}

} // namespace

// Presets, MIDI links and performances have a single icon for both states; the other types switch
// to a selected variant.
int32_t mpv_browser_icon(int type, bool selected) {
    switch (type) {
    case MpvDbTree::eInstrument:
        return selected ? kIconInstrumentSelected : kIconInstrument;
    case MpvDbTree::eModule:
        return selected ? kIconModuleSelected : kIconModule;
    case MpvDbTree::ePreset:
        return kIconPreset;
    case MpvDbTree::eLibrary:
        return selected ? kIconSubpatchSelected : kIconSubpatch;
    case MpvDbTree::eMidiLink:
        return kIconMidiLink;
    case MpvDbTree::ePerformance:
        return kIconPerformance;
    default: // the folders (2, 3, 4, 6, 13, 15, 17) and anything unknown
        return selected ? kIconFolderSelected : kIconFolder;
    }
}

// --- items ---

MpvBrowserItem::MpvBrowserItem(MpvBrowser& browser, MpvDbTree::Ref node)
    : browser_(browser), node_(std::move(node)), node_id_(node_ ? node_->GetId() : 0) {
    // Registers the item under its node id; an item with no node registers under 0. A later item
    // for the same id replaces this entry, so the destructor erases the entry only while it still
    // points to this item.
    browser_.items_[node_id_] = this;
    set_datum(node_id_); // what the view's notifications carry
    // Counting at construction lets a collapsed container show its expander before any of its
    // children are loaded.
    recount();
}

MpvBrowserItem::~MpvBrowserItem() {
    const auto it = browser_.items_.find(node_id_);
    if (it != browser_.items_.end() && it->second == this) browser_.items_.erase(it);
}

// An expanded item counts its loaded children. A collapsed one asks the database and subtracts
// `leaving`, the children that are still stored but are being deleted. Example: CountChildren
// returns 1 while the last child's delete message is told; 1 - 1 = 0, so the expander goes.
void MpvBrowserItem::recount(int leaving) {
    if (is_expanded()) {
        has_children_ = !children().empty();
        return;
    }
    // A failed count is logged and shows no expander, rather than passing an exception into the
    // view.
    try {
        has_children_ = node_ && node_->IsContainer() && browser_.db_ &&
                        browser_.db_->GetTreeTable()->CountChildren(node_id_) - leaving > 0;
    } catch (const KelDbException& e) {
        KEL_LOG("children of node %d: %s", node_id_, e.what());
        has_children_ = false;
    }
}

std::string MpvBrowserItem::text() const {
    return node_ ? node_->GetName() : std::string();
}

int32_t MpvBrowserItem::image() const {
    return node_ ? mpv_browser_icon(node_->type, false) : kIconFolder;
}

int32_t MpvBrowserItem::selected_image() const {
    return node_ ? mpv_browser_icon(node_->type, true) : kIconFolderSelected;
}

bool MpvBrowserItem::is_container() const {
    return node_ && node_->IsContainer();
}

bool MpvBrowserItem::initially_expanded() const {
    return node_ && node_->IsExpandedContainer();
}

// Top-level nodes (those whose parent is the root) are never editable. may_be_deleted follows the
// same rule.
bool MpvBrowserItem::is_editable() const {
    return node_ && node_->parent != kRootNode && node_->IsEditable();
}

bool MpvBrowserItem::may_be_deleted() const {
    return is_editable();
}

// Children are read from the database every time the item expands, and the open mark is stored.
// Returning false for a non-container refuses the expansion.
bool MpvBrowserItem::expanding() {
    if (!is_container()) return false;
    browser_.load_children(*this);
    browser_.store_expanded(*this, true);
    return true;
}

void MpvBrowserItem::collapsing() {
    browser_.store_expanded(*this, false);
}

bool MpvBrowserItem::set_text(const std::string& text) {
    return browser_.rename(*this, text);
}

// The view receives one of two values, chosen by may_drop's answer.
int32_t MpvBrowserItem::drag_over(const KelDataObject& data) {
    return browser_.may_drop(*this, data) ? 4 : 1;
}

int32_t MpvBrowserItem::drop(const KelDataObject& data) {
    return browser_.drop_on(*this, data) ? 4 : 1;
}

// --- the browser ---

MpvBrowser::MpvBrowser() = default;

// Items are cleared first, while the browser still exists, because each item erases itself from
// items_ as it is destroyed. Detaching afterwards stops row messages from reaching a browser that
// is going.
MpvBrowser::~MpvBrowser() {
    // The items hold rows of the library and leave the map as they go.
    tree_.clear_items();
    if (db_) db_->GetTreeTable()->detach(this);
}

// The filter box takes a strip kFilterHeight high at the top, with a gap of 2 below it, and the
// tree fills the rest; the height is clamped at zero. The browser attaches to the tree table
// before the first build, so rows added afterwards reach receive. The recorded data version means
// check_library does nothing until the library changes.
bool MpvBrowser::create(KelActiveRect* parent, const KelRectCreate& how, MpvDb& library, bool filter_box) {
    if (!KelActiveRect::create(parent, how)) return false;
    db_ = &library;
    has_filter_ = filter_box;
    const KelSize s = how.size;
    const int32_t top = has_filter_ ? kFilterHeight + 2 : 0;
    if (has_filter_) {
        KelRectCreate c;
        c.size = {s.width, kFilterHeight};
        if (!filter_.create(this, c)) return false;
        for (const char* text :
             {"Show All", "Show Performances", "Show Modules", "Show Modules and Sub-Patches",
              "Show Instruments", "Show Performances and Instruments", "Show Imports"})
            filter_.add_item(text);
        filter_.select(kShowAll);
    }
    KelRectCreate t;
    t.position = {0, top};
    t.size = {s.width, std::max(0, s.height - top)};
    if (!tree_.create(this, t, true, true, true)) return false;
    db_->GetTreeTable()->attach(this);
    data_version_ = db_->DataVersion();
    rebuild_top_level();
    return true;
}

// Repeats create's geometry for the current size, so the filter strip and the tree keep the same
// split.
void MpvBrowser::layout() {
    const KelSize s = size();
    const int32_t top = has_filter_ ? kFilterHeight + 2 : 0;
    if (has_filter_) filter_.resize({s.width, kFilterHeight});
    tree_.move_to({0, top});
    tree_.resize({s.width, std::max(0, s.height - top)});
}

// The hidden preset folder never shows, even without a filter box. Without a filter box every
// other type shows. Only top-level rows are filtered: a shown folder loads all of its children.
bool MpvBrowser::top_level_shows(int type) const {
    if (type == MpvDbTree::eHiddenPresetFolder) return false;
    if (!has_filter_) return true;
    switch (filter_choice_) {
    case kShowPerformances:
        return type == MpvDbTree::ePerformanceFolder;
    case kShowModules:
        return type == MpvDbTree::eModuleFolder;
    case kShowModulesAndSubpatches:
        return type == MpvDbTree::eModuleFolder || type == MpvDbTree::eLibraryFolder;
    case kShowInstruments:
        return type == MpvDbTree::ePatchFolder;
    case kShowPerformancesAndInstruments:
        return type == MpvDbTree::ePatchFolder || type == MpvDbTree::ePerformanceFolder;
    case kShowImports:
        return type == MpvDbTree::eImportFolder;
    default:
        return true;
    }
}

// The choice is clamped to the list's range: 99 becomes kShowImports, and -3 becomes 0. The combo
// box follows the choice, and the top level is rebuilt.
void MpvBrowser::set_filter(int32_t choice) {
    filter_choice_ = std::clamp(choice, 0, static_cast<int32_t>(kShowImports));
    if (has_filter_) filter_.select(filter_choice_);
    rebuild_top_level();
}

// Dropping every item also empties the map through the item destructors. Pending moved parents are
// cleared because a full rebuild covers them. If the database fails partway, the items made before
// the failure are still shown.
void MpvBrowser::rebuild_top_level() {
    tree_.clear_items();
    moved_.clear();
    if (!db_) return;
    std::vector<std::unique_ptr<KelTreeViewItem>> items;
    try {
        MpvDbTreeTable::List top;
        db_->GetTreeTable()->GetChildren(kRootNode, top);
        for (const auto& node : top)
            if (top_level_shows(node->type)) items.push_back(std::make_unique<MpvBrowserItem>(*this, node));
    } catch (const KelDbException& e) {
        report_failure(e);
    }
    tree_.insert_children(nullptr, std::move(items));
}

// Skipped while a label is being edited or a drag is running, because a rebuild would destroy the
// items they hold. data_version_ is left unchanged, so a later call catches up. A negative version
// means none was recorded, and the first call only records it.
void MpvBrowser::check_library() {
    if (!db_ || tree_.editing() || tree_.dragging()) return;
    const int64_t version = db_->DataVersion();
    if (version == data_version_) return;
    const bool first = data_version_ < 0;
    data_version_ = version;
    if (first) return;
    // Selection, caret and scroll position are saved as node ids and an offset, because every item
    // is about to be replaced. Selected nodes whose items are not recreated, such as those under
    // collapsed folders, drop out of the selection.
    const std::vector<int> selected = selected_nodes();
    auto* caret = static_cast<MpvBrowserItem*>(tree_.caret());
    const int caret_node = caret ? caret->node_id() : 0;
    const kel_gui::KelPoint offset = tree_.scroll_offset();
    // What is expanded comes back from the stored flags, as at the first show.
    rebuild_top_level();
    std::vector<KelTreeViewItem*> items;
    for (int node : selected)
        if (MpvBrowserItem* item = item_of(node)) items.push_back(item);
    tree_.restore_selection(items, item_of(caret_node), offset);
}

// Every child gets an item, whatever the filter. A database failure is logged, and whatever was
// read before it is still inserted.
void MpvBrowser::load_children(MpvBrowserItem& item) {
    std::vector<std::unique_ptr<KelTreeViewItem>> items;
    try {
        MpvDbTreeTable::List children;
        db_->GetTreeTable()->GetChildren(item.node_id(), children);
        items.reserve(children.size());
        for (const auto& node : children)
            items.push_back(std::make_unique<MpvBrowserItem>(*this, node));
    } catch (const KelDbException& e) {
        KEL_LOG("children of node %d: %s", item.node_id(), e.what());
    }
    tree_.insert_children(&item, std::move(items));
}

// Returns early when the stored mark already matches, so that expanding or collapsing does not
// write to the library needlessly.
void MpvBrowser::store_expanded(MpvBrowserItem& item, bool expanded) {
    // Where the tree was left open is a convenience: a library that cannot be written
    // keeps its old marks without a word.
    if (!item.node() || item.node()->ouvert == expanded || db_->ReadOnly()) return;
    try {
        item.node()->SetExpanded(expanded);
    } catch (const KelDbException& e) {
        KEL_LOG("expanded mark of node %d: %s", item.node_id(), e.what());
    }
}

// Null when no item is registered for the node id.
MpvBrowserItem* MpvBrowser::item_of(int node) const {
    const auto it = items_.find(node);
    return it == items_.end() ? nullptr : it->second;
}

std::vector<int> MpvBrowser::selected_nodes() const {
    std::vector<int> out;
    for (KelTreeViewItem* item : tree_.selected_items())
        out.push_back(static_cast<MpvBrowserItem*>(item)->node_id());
    return out;
}

// Null when there is no selection or more than one item is selected.
MpvBrowserItem* MpvBrowser::single_selection() const {
    const auto items = tree_.selected_items();
    return items.size() == 1 ? static_cast<MpvBrowserItem*>(items[0]) : nullptr;
}

// Walks up from the node and collects the chain until it reaches an ancestor that has an item, the
// root, or a node already seen; the seen set stops a cycle of parents. Example: node 40 in folder
// 30 in shown top-level folder 20 gives chain [40, 30] and shown = item 20. Folder 30 is marked
// open, 20 is expanded, 30 is expanded, and 40 is selected.
bool MpvBrowser::reveal_node(int node_id) {
    if (!db_) return false;
    MpvDbTreeTable& tree = *db_->GetTreeTable();
    std::vector<MpvDbTree::Ref> chain; // the node, then its ancestors below the first one with an item
    MpvBrowserItem* shown = nullptr;
    try {
        MpvDbTree::Ref node = tree.GetNode(node_id);
        std::set<int> seen;
        while (node && !(shown = item_of(node->GetId())) && node->GetId() != kRootNode &&
               seen.insert(node->GetId()).second) {
            chain.push_back(node);
            node = tree.GetNode(node->parent);
        }
        // Fails when a parent row does not exist, or when the walk stopped at a repeated node
        // before reaching an item or the root.
        if (!node || (!shown && node->GetId() != kRootNode)) return false;
        // The walk reached the root without finding an item, so the top-level ancestor has been
        // filtered out. The filter is set to Show All and the reveal runs once more; the second
        // pass sees kShowAll and does not recurse again.
        if (!shown && !chain.empty()) {
            // Its top-level ancestor is hidden by the filter.
            if (!has_filter_ || filter_choice_ == kShowAll) return false;
            set_filter(kShowAll);
            return reveal_node(node_id);
        }
        // The ancestors are marked open, so that each one's children open as they load.
        if (!db_->ReadOnly() && std::any_of(chain.begin() + (chain.empty() ? 0 : 1), chain.end(),
                                            [](const auto& n) { return !n->ouvert; })) {
            KelDbTransaction transaction(*db_);
            for (std::size_t i = 1; i < chain.size(); ++i)
                chain[i]->SetExpanded(true);
            transaction.Commit();
        }
    } catch (const KelDbException& e) {
        report_failure(e);
        return false;
    }
    // Expanding the shown item loads the next item down the chain.
    if (!chain.empty() && !shown->is_expanded()) shown->expand();
    // Down the chain, opening what the marks did not (a library that cannot be written).
    for (std::size_t i = chain.size(); i-- > 1;) {
        MpvBrowserItem* item = item_of(chain[i]->GetId());
        if (!item) return false;
        if (!item->is_expanded()) item->expand();
    }
    MpvBrowserItem* item = item_of(node_id);
    if (!item) return false;
    tree_.select(item);
    return true;
}

// --- tree table observation ---

void MpvBrowser::receive(const KelMsg& message) {
    // Row messages are told while the table changes, so each handler only adjusts the items that
    // are affected.
    if (auto* added = dynamic_cast<const TKelRowAddMsg<MpvDbTree>*>(&message)) {
        if (added->row) node_added(added->row);
    } else if (auto* deleted = dynamic_cast<const TKelRowDeleteMsg<MpvDbTree>*>(&message)) {
        // The parent id is passed because the deleted node may have no item, for example when its
        // parent is collapsed.
        if (deleted->row) node_deleted(deleted->row->GetId(), deleted->row->parent);
    } else if (auto* moved = dynamic_cast<const MpvDbParentChangedMsg*>(&message)) {
        // Both parents are only recorded here; the timer refreshes each one once, however many
        // moves arrive before it fires.
        moved_.insert(moved->old_parent);
        moved_.insert(moved->new_parent);
        start_timer();
    } else if (auto* renamed = dynamic_cast<const MpvDbRenameMsg*>(&message)) {
        // The label is refreshed and the siblings are sorted again, because the new name may
        // change their order.
        if (MpvBrowserItem* item = item_of(renamed->node)) {
            item->refresh();
            tree_.sort_children(item->parent());
        }
    } else if (dynamic_cast<const KelSubjectDiedMsg*>(&message)) {
        tree_.clear_items();
        db_ = nullptr;
    }
}

// A top-level node gets an item only when the filter shows it and it has no item yet. A child of
// an expanded parent gets an item. A collapsed parent only recounts, so its expander can appear. A
// node whose parent has no item is ignored: it will load when that parent is shown.
void MpvBrowser::node_added(const MpvDbTree::Ref& node) {
    if (node->parent == kRootNode) {
        if (!top_level_shows(node->type) || item_of(node->GetId())) return;
        tree_.insert(nullptr, std::make_unique<MpvBrowserItem>(*this, node));
        tree_.sort_children(nullptr);
        return;
    }
    MpvBrowserItem* parent = item_of(node->parent);
    if (!parent) return;
    if (parent->is_expanded()) {
        if (item_of(node->GetId())) return;
        tree_.insert(parent, std::make_unique<MpvBrowserItem>(*this, node));
        tree_.sort_children(parent);
    } else {
        parent->recount();
        parent->refresh();
    }
}

// When the item exists, its parent is taken from the view; otherwise the stored parent id is
// looked up, so a collapsed parent still updates its expander.
void MpvBrowser::node_deleted(int node, int parent_node) {
    MpvBrowserItem* item = item_of(node);
    auto* parent = item ? static_cast<MpvBrowserItem*>(item->parent()) : item_of(parent_node);
    if (item) tree_.remove(item);
    if (parent) {
        // The node is still stored while its message is told: count it out.
        parent->recount(1);
        parent->refresh();
    }
}

// The set is moved out first, so moves reported during the rebuild collect in a fresh set. When
// the root is among the parents, the whole top level is rebuilt and the remaining parents are
// skipped, because the rebuild covers them.
void MpvBrowser::refresh_moved() {
    const std::set<int> parents = std::move(moved_);
    moved_.clear();
    for (int id : parents) {
        if (id == kRootNode) {
            rebuild_top_level();
            return;
        }
        MpvBrowserItem* item = item_of(id);
        if (!item) continue;
        item->recount();
        // A collapsed parent only needs its expander and label updated; its children are read when
        // it opens.
        if (!item->is_expanded()) {
            item->refresh();
            continue;
        }
        // Rebuild the children: drop them, then load them again.
        while (!item->children().empty())
            tree_.remove(item->children().back().get());
        load_children(*item);
    }
}

// The timer fires once per batch. A rebuild requested by a drop replaces the moves recorded before
// it, so they are cleared.
void MpvBrowser::timer_call(KelTimerCallback&) {
    stop_timer();
    if (rebuild_pending_) {
        rebuild_pending_ = false;
        moved_.clear();
        rebuild_top_level();
    }
    refresh_moved();
}

// Refused without the items format, when the library is absent or read-only, or when the target
// has no node. A single missing node, or one already under the target, refuses the whole drop;
// otherwise MpvMayPlace decides.
bool MpvBrowser::may_drop(const MpvBrowserItem& target, const KelDataObject& data) {
    const std::string* text = data.get(kMpvItemsFormat);
    if (!text || !db_ || db_->ReadOnly() || !target.node()) return false;
    try {
        std::vector<int> nodes = mpv_items_from_text(*text);
        // Items that are there already are no move.
        for (int id : nodes)
            if (MpvDbTree::Ref node = db_->GetTreeTable()->GetNode(id);
                !node || node->parent == target.node_id())
                return false;
        return MpvMayPlace(*db_->GetTreeTable(), nodes, target.node_id());
    } catch (const KelDbException& e) {
        KEL_LOG("drop on node %d: %s", target.node_id(), e.what());
        return false;
    }
}

// True only when at least one item was moved. The rebuild waits for the timer because the view is
// still inside the drop and holds the target item.
bool MpvBrowser::drop_on(MpvBrowserItem& target, const KelDataObject& data) {
    if (!may_drop(target, data) || !writable()) return false;
    const int moved =
        MpvImport(*db_).MoveItemsInto(mpv_items_from_text(*data.get(kMpvItemsFormat)), target.node_id());
    // The tree is shown again from the top once the drop has returned (the items, the
    // target among them, stay until then).
    rebuild_pending_ = true;
    start_timer();
    return moved > 0;
}

// --- notifications from the tree view and the filter box ---

bool MpvBrowser::notify(const KelNotification& record) {
    // Clamped like set_filter's choice. The combo box already shows this selection, so it is not
    // selected again.
    if (record.sender == &filter_ && record.code == kNotifyComboSelection) {
        filter_choice_ = std::clamp(record.value1, 0, static_cast<int32_t>(kShowImports));
        rebuild_top_level();
        return true;
    }
    if (record.sender == &tree_) {
        switch (record.code) {
        // Activation opens only the types that opens() accepts, and it is reported as handled
        // either way.
        case kNotifyTreeActivated:
            if (auto* item = static_cast<MpvBrowserItem*>(tree_.notified_item());
                item && item->node() && opens(item->node()->type)) {
                MpvOpenDbRowCmd open(item->node_id());
                do_custom_command(open);
            }
            return true;
        case kNotifyTreeSelection:
            selection_changed();
            break; // the window hears of it too
        case kNotifyTreeDelete:
            delete_selection();
            return true;
        // value1 is the dragged node id; when value2 is positive, the id is appended to the text
        // already set. Example: 12, then 40 with value2 = 1, gives "12 40 ".
        case kNotifyTreeFillDrag:
            if (KelDataObject* data = tree_.drag_data()) {
                const std::string* before = data->get(kMpvItemsFormat);
                data->set(kMpvItemsFormat, (record.value2 > 0 && before ? *before : std::string()) +
                                               mpv_items_text({record.value1}));
                return true;
            }
            return false;
        case kNotifyTreeDragDone:
            return true;
        default:
            break;
        }
    }
    return KelActiveRect::notify(record);
}

// Observers hear only of a single selected module, with its module row's id, internal name and
// category; the node's item field is the key into the module table.
void MpvBrowser::selection_changed() {
    MpvBrowserItem* one = single_selection();
    if (!one || !one->node() || one->node()->type != MpvDbTree::eModule || !db_) return;
    try {
        if (auto module = db_->GetModuleTable()->GetRow(one->node()->item))
            KelSubject::notify(
                BrowserSelChangedMsg(module->GetId(), module->GetInternalName(), module->GetCategory()));
    } catch (const KelDbException& e) {
        KEL_LOG("selected module: %s", e.what());
    }
}

// --- commands ---

std::string MpvBrowser::open_text(int type) {
    switch (type) {
    case MpvDbTree::eInstrument:
        return "Open Inst&rument";
    case MpvDbTree::ePreset:
        return "Open P&reset";
    case MpvDbTree::eLibrary:
        return "Open Sub-Patc&h";
    case MpvDbTree::eMidiLink:
        return "Open &MidiLinks";
    case MpvDbTree::ePerformance:
        return "Open &Performance";
    default:
        return "&Open Preset";
    }
}

std::string MpvBrowser::info_text(int type) {
    switch (type) {
    case MpvDbTree::eInstrument:
        return "Instrument &Info...";
    case MpvDbTree::eLibrary:
        return "Sub-Patch &Info...";
    case MpvDbTree::ePreset:
        return "Preset &Info...";
    case MpvDbTree::eMidiLink:
        return "Midi Link &Info...";
    default:
        return "&Info...";
    }
}

// While a label is being edited, copy, paste and delete stay enabled so that they act on the edit
// box. type is 0 unless exactly one selected item has a node.
bool MpvBrowser::query_command_status(int id, KelCommandStatus& status) {
    const bool editing = tree_.editing();
    const auto items = tree_.selected_items();
    MpvBrowserItem* one = items.size() == 1 ? static_cast<MpvBrowserItem*>(items[0]) : nullptr;
    const int type = one && one->node() ? one->node()->type : 0;
    switch (id) {
    case kCmdOpenItem:
        status.enabled = !editing && opens(type);
        status.text = open_text(type);
        return true;
    case kCmdDeleteItems:
        // Delete needs at least one selected item, and every selected item must be deletable.
        status.enabled = editing || (!items.empty() && std::all_of(items.begin(), items.end(), [](auto* i) {
                             return i->may_be_deleted();
                         }));
        return true;
    case kCmdCopyItems:
        status.enabled = editing || !items.empty();
        return true;
    case kCmdPasteItems:
        // Paste allows at most one selected item, which becomes the target; with none, paste_text
        // pastes without a target.
        status.enabled = editing || (items.size() <= 1 && can_paste());
        return true;
    case kCmdImport:
        status.enabled = true;
        return true;
    case kCmdExport:
        status.enabled = !editing && !items.empty();
        return true;
    case kCmdNewFolder:
        status.enabled = !editing && one && one->is_container() && !one->node()->IsInModuleFolder();
        return true;
    case kCmdItemInfo:
        status.enabled = !editing && ask_info_ && mpv_item_has_info(type);
        status.text = info_text(type);
        return true;
    case kCmdDefaultPerformance:
        status.enabled = !editing && type == MpvDbTree::ePerformance;
        // Checked when the registry's default equals the selected performance node's item id.
        status.checked = status.enabled && MpvRegistry::getDefaultInstrument() == one->node()->item;
        status.text = "Set Performance as Default";
        return true;
    default:
        return KelActiveRect::query_command_status(id, status);
    }
}

// The status is queried again, so a command that was disabled after its menu was shown does
// nothing but still counts as handled.
bool MpvBrowser::do_command(int id, std::string_view text1, std::string_view text2, std::string_view text3) {
    KelCommandStatus status;
    switch (id) {
    case kCmdOpenItem:
    case kCmdDeleteItems:
    case kCmdCopyItems:
    case kCmdPasteItems:
    case kCmdImport:
    case kCmdExport:
    case kCmdNewFolder:
    case kCmdItemInfo:
    case kCmdDefaultPerformance:
        query_command_status(id, status);
        if (!status.enabled) return true;
        break;
    default:
        return KelActiveRect::do_command(id, text1, text2, text3);
    }
    // During a label edit, these commands act on the edit box's text instead of on library items.
    if (tree_.editing()) {
        // The label's own edit box does these to its text.
        KelEditBox& edit = tree_.edit_box();
        if (id == kCmdCopyItems) edit.copy();
        if (id == kCmdPasteItems) edit.paste();
        if (id == kCmdDeleteItems) edit.replace_selection({});
        return true;
    }
    switch (id) {
    case kCmdOpenItem:
        if (MpvBrowserItem* one = single_selection()) {
            MpvOpenDbRowCmd open(one->node_id());
            do_custom_command(open);
        }
        break;
    case kCmdDeleteItems:
        delete_selection();
        break;
    case kCmdCopyItems:
        copy_selection();
        break;
    case kCmdPasteItems:
        paste();
        break;
    case kCmdImport:
        import_files();
        break;
    case kCmdExport:
        export_selection();
        break;
    case kCmdNewFolder:
        new_folder();
        break;
    case kCmdDefaultPerformance:
        toggle_default_performance();
        break;
    case kCmdItemInfo:
        edit_info();
        break;
    default:
        break;
    }
    return true;
}

bool MpvBrowser::do_custom_command(KelCustomCommand& command) {
    if (auto* reveal = dynamic_cast<MpvRevealTreeRow*>(&command)) {
        // The command carries the result back to the sender that asked for the reveal.
        reveal->revealed = reveal_node(reveal->node);
        return true;
    }
    return KelActiveRect::do_custom_command(command);
}

// --- library changes ---

bool MpvBrowser::writable() {
    // Tells the user before returning false, so callers only need to return.
    if (db_ && !db_->ReadOnly()) return true;
    kel_inform("Warning", "The library is used read-only: nothing was changed.", KelBoxIcon::Warning);
    return false;
}

// Busy and read-only get their own advice; any other failure shows the exception's text.
void MpvBrowser::report_failure(const KelDbException& e) {
    std::string text;
    if (e.code == kSqliteBusy)
        text = "The library is busy in another program: nothing was changed. Please try again.";
    else if (e.code == kSqliteReadOnly)
        text = "The library is used read-only: nothing was changed.";
    else
        text = std::string("The library could not be changed: ") + e.what();
    kel_inform("Warning", text, KelBoxIcon::Warning);
}

// An empty or unchanged name is refused before anything is written. A failure reports and rebuilds
// the top level, because the row object keeps the new name.
bool MpvBrowser::rename(MpvBrowserItem& item, const std::string& text) {
    MpvDbTree::Ref node = item.node();
    if (!node || text.empty() || text == node->GetName()) return false;
    if (!writable()) return false;
    try {
        // A change of case alone is no clash with the node itself.
        if (MpvDbNameKey(text) != MpvDbNameKey(node->GetName())) {
            MpvDbTree::Ref parent = node->GetParentNode();
            if (!parent || !parent->CheckChildName(text, node->type, false)) return false;
        }
        KelDbTransaction transaction(*db_);
        node->Rename(text);
        transaction.Commit();
    } catch (const KelDbException& e) {
        // The row object kept the new name while the file went back: read it again.
        report_failure(e);
        rebuild_top_level();
        return false;
    }
    return true;
}

// Proposes a unique name under the single selected container. Module folders are refused, matching
// query_command_status.
void MpvBrowser::new_folder() {
    MpvBrowserItem* one = single_selection();
    if (!one || !one->is_container() || !writable()) return;
    std::string name = "Untitled Folder";
    try {
        if (one->node()->IsInModuleFolder()) return;
        db_->GetTreeTable()->MakeUniqueName(name, one->node_id(), false, false);
    } catch (const KelDbException& e) {
        report_failure(e);
        return;
    }
    ask_folder_name(one->node_id(), name);
}

// When the answer names an existing child, the user is warned and asked again with a unique
// proposal; this repeats until the name is free or the user cancels. The parent is checked again
// because it may have been deleted while the question was open.
void MpvBrowser::ask_folder_name(int parent, const std::string& proposal) {
    if (!ask_text_) return; // nobody to ask: as if cancelled
    // The answer may come after the browser went: the token drops it then.
    auto reply = std::make_shared<KelReply<std::pair<bool, std::string>>>(
        token_, [this, parent](std::pair<bool, std::string> answer) {
            if (!answer.first || answer.second.empty() || !db_) return;
            try {
                if (!db_->GetTreeTable()->GetNode(parent)) return;
                if (db_->GetTreeTable()->FindChildByName(parent, answer.second)) {
                    kel_inform("Warning", "An item with that name already exists.", KelBoxIcon::Warning);
                    std::string unique = answer.second;
                    db_->GetTreeTable()->MakeUniqueName(unique, parent, false, false);
                    ask_folder_name(parent, unique);
                    return;
                }
            } catch (const KelDbException& e) {
                report_failure(e);
                return;
            }
            make_folder(parent, answer.second);
        });
    ask_text_("New Folder", "Enter folder name:", proposal, [reply](bool ok, std::string text) {
        (*reply)({ok, std::move(text)});
    });
}

// A failure rebuilds the top level and warns. On success, the row's add message has already made
// an item if the parent is shown, and reveal_node opens the ancestors and selects the folder.
void MpvBrowser::make_folder(int parent, const std::string& name) {
    if (!writable()) return;
    int made = 0;
    try {
        KelDbTransaction transaction(*db_);
        MpvDbTree::Ref folder =
            db_->GetTreeTable()->CreateNode(name, MpvDbTree::eFolder, 0, parent, false, false);
        if (folder) made = folder->GetId();
        transaction.Commit();
    } catch (const KelDbException& e) {
        KEL_LOG("new folder: %s", e.what());
        made = 0;
        rebuild_top_level();
    }
    if (!made) {
        kel_inform("Warning", "Could not create folder.", KelBoxIcon::Warning);
        return;
    }
    reveal_node(made);
}

void MpvBrowser::delete_selection() {
    // delete_request(true) lets the view refuse. Node ids are taken when the question is asked, so
    // items rebuilt before the answer do not matter.
    if (tree_.editing() || !tree_.delete_request(true) || !writable()) return;
    const std::vector<int> nodes = selected_nodes();
    kel_ask({kProductName, "Are you sure you want to delete these item(s) ?", KelBoxButtons::YesNo,
             KelBoxIcon::Question},
            KelBoxReply(token_, [this, nodes](KelBoxAnswer answer) {
                if (answer == KelBoxAnswer::Yes) delete_nodes(nodes);
            }));
}

// When any selected sub-patch is still in use, nothing is deleted and the first user set is named.
// The ids that MpvDeleteNodes returns are compared with the registry's default; when the default
// is among them, it is set to 0.
void MpvBrowser::delete_nodes(const std::vector<int>& nodes) {
    if (!db_ || !writable()) return;
    std::vector<int> patches;
    try {
        if (const auto use = MpvFindSubpatchInUse(*db_, nodes)) {
            kel_inform("Warning", in_use_text(*use), KelBoxIcon::Warning);
            return;
        }
        KelDbTransaction transaction(*db_);
        patches = MpvDeleteNodes(*db_, nodes);
        transaction.Commit();
    } catch (const KelDbException& e) {
        // Items went as their rows' messages came; the rolled-back file has them all.
        report_failure(e);
        rebuild_top_level();
        return;
    }
    // The setting lives outside the file: changed once the file has changed.
    const int default_id = MpvRegistry::getDefaultInstrument();
    if (default_id != 0 && std::find(patches.begin(), patches.end(), default_id) != patches.end())
        MpvRegistry::setDefaultInstrument(0);
}

// Selecting the current default clears it to 0; any other performance becomes the default.
void MpvBrowser::toggle_default_performance() {
    MpvBrowserItem* one = single_selection();
    if (!one || !one->node() || one->node()->type != MpvDbTree::ePerformance) return;
    const int id = one->node()->item;
    MpvRegistry::setDefaultInstrument(MpvRegistry::getDefaultInstrument() == id ? 0 : id);
}

// Each id is followed by a space. Example: {12, 40} gives "12 40 ".
std::string mpv_items_text(const std::vector<int>& nodes) {
    std::string text;
    for (int id : nodes)
        text += std::to_string(id) + " ";
    return text;
}

// Splits on spaces, keeps words that are wholly a positive int, drops duplicates and keeps
// first-seen order. Example: "12 x 40 12 -3" gives {12, 40}.
std::vector<int> mpv_items_from_text(std::string_view text) {
    std::vector<int> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ')
            ++end;
        int id = 0;
        // The parse must consume the whole word, so "12a" is skipped even though it begins with
        // digits.
        const auto r = std::from_chars(text.data() + i, text.data() + end, id);
        if (r.ec == std::errc() && r.ptr == text.data() + end && id > 0 &&
            std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
        i = end;
    }
    return out;
}

// The path, then a line with the file's identity; mpv_same_library reads only that last line.
std::string mpv_library_text(const std::string& path) {
    return path + "\n" + kel_file_identity(path);
}

// Only the text after the last newline is compared, so "a\nX" and "b\nX" match. A text with no
// identity never matches, not even another text without one.
bool mpv_same_library(std::string_view a, std::string_view b) {
    const auto identity = [](std::string_view t) {
        const std::size_t line = t.rfind('\n');
        return line == std::string_view::npos ? std::string_view() : t.substr(line + 1);
    };
    return !identity(a).empty() && identity(a) == identity(b);
}

kel_gui::KelWindowSystem* MpvBrowser::window_system() const {
    return window() ? &window()->gui().system() : nullptr;
}

void MpvBrowser::import_files() {
    // Nothing is asked when the library is absent or read-only; the chosen paths are imported one
    // by one, starting at index 0 with no answers.
    if (!db_ || !writable()) return;
    // Asked without waiting; the files are imported when the answer comes, each in one
    // transaction, and the last one's folder is revealed.
    kel_file_dialog_service().ask_open_file(MpvImport::ImportRequest(),
                                            KelFileDialogReply(token_, [this](KelFileDialogAnswer answer) {
                                                import_paths(MpvImport::ChosenPaths(answer), 0, {});
                                            }));
}

// Runs once per file. Answers start empty for each file, and only a file that imports leads on to
// the next one, so a failure stops the rest. Example: a file that asks twice is rehearsed with [],
// asks Q1, is rehearsed with [A], asks Q2, is rehearsed with [A, B], asks nothing, and then
// imports with A and B given.
void MpvBrowser::import_paths(std::vector<std::string> paths, std::size_t index,
                              std::vector<KelBoxAnswer> answers) {
    if (index >= paths.size() || !db_) return;
    const std::string& path = paths[index];
    // One scope per answer, in the order the answers were given, so each question the import asks
    // again meets its earlier answer.
    const auto given = [&answers] {
        std::vector<std::unique_ptr<KelAnsweredBeforehand>> scopes;
        for (KelBoxAnswer a : answers)
            scopes.push_back(std::make_unique<KelAnsweredBeforehand>("Import Patch?", a));
        return scopes;
    };
    // The import asks in its middle ("Import Patch?"), where nobody may wait. So it is
    // rehearsed first in a transaction that is rolled back, with the answers given so
    // far; a question it still asks is put to the user, holding nothing, and the
    // rehearsal runs again with the answer. Then the import runs for real.
    std::vector<KelBoxRequest> asked;
    // Detaching keeps the rehearsal's rows out of the view; the trial transaction is never
    // committed, so its changes roll back when it goes out of scope.
    db_->GetTreeTable()->detach(this); // the rehearsal's nodes never show
    try {
        KelRehearsal rehearsal;
        const auto scopes = given();
        KelDbTransaction trial(*db_);
        MpvImport(*db_).ImportFile(path, nullptr);
        asked = rehearsal.questions;
    } catch (const KelDbException& e) {
        KEL_LOG("import rehearsal of %s: %s", path.c_str(), e.what());
    }
    db_->GetTreeTable()->attach(this);
    // Only the first new question goes to the user; its answer is appended and the rehearsal runs
    // again, so a later question comes up on the next pass.
    if (!asked.empty()) {
        kel_ask(asked.front(), KelBoxReply(token_, [this, paths, index, answers](KelBoxAnswer a) mutable {
                    answers.push_back(a);
                    import_paths(std::move(paths), index, std::move(answers));
                }));
        return;
    }
    bool imported = false;
    {
        const auto scopes = given();
        imported = MpvImport(*db_).ImportFile(path, this);
    }
    if (imported) import_paths(std::move(paths), index + 1, {});
}

// The same id text goes out as plain text and as the items format, together with the library text,
// so another process can check that it has the same library before pasting.
void MpvBrowser::copy_selection() {
    const std::vector<int> nodes = selected_nodes();
    if (nodes.empty() || !db_) return;
    const std::string text = mpv_items_text(nodes);
    // On the desktop's clipboard too, for another process; the same text as plain text.
    kel_gui::KelProviderDataObject data(text);
    data.set(kMpvItemsFormat, text);
    data.set(kMpvLibraryFormat, mpv_library_text(db_->Path()));
    data.put_on_clipboard(window_system());
}

// True when the in-process holder has items and either no desktop owner is known or the desktop
// clipboard still belongs to the holder's owner.
bool MpvBrowser::holder_current() const {
    const KelDataClipboard& holder = kel_data_clipboard();
    if (!holder.has_format(kMpvItemsFormat)) return false;
    // Copied without the desktop's clipboard, or it has not changed hands since (an
    // owner not known yet counts as unchanged).
    const kel_gui::KelWindowSystem* system = window_system();
    return holder.owner() == 0 || !system || system->clipboard_owner() == 0 ||
           system->clipboard_owner() == holder.owner();
}

// Falls back to asking the desktop clipboard for the items format when the holder's copy is no
// longer current.
bool MpvBrowser::can_paste() const {
    if (holder_current()) return true;
    kel_gui::KelWindowSystem* system = window_system();
    return system && kel_gui::KelConsumerDataObject(*system).has(kMpvItemsFormat);
}

// The in-process copy is used synchronously. Otherwise the library text is fetched first and the
// items only after it matches, each reply guarded by token_.
void MpvBrowser::paste() {
    if (!db_) return;
    if (holder_current()) {
        paste_text(*kel_data_clipboard().get()->get(kMpvItemsFormat));
        return;
    }
    kel_gui::KelWindowSystem* system = window_system();
    if (!system) return;
    const kel_gui::KelConsumerDataObject desktop(*system);
    if (!desktop.has(kMpvItemsFormat)) return;
    // Another process copied them: which library first, then the items; nothing waits.
    using Answer = std::pair<bool, std::string>;
    auto items = std::make_shared<KelReply<Answer>>(token_, [this](Answer a) {
        // A text over kMpvItemsTextMax, or one with no valid id, is refused before any lookup.
        if (!a.first || a.second.size() > kMpvItemsTextMax || mpv_items_from_text(a.second).empty()) {
            kel_inform("Warning", "Paste error : The copied items could not be read.", KelBoxIcon::Warning);
            return;
        }
        paste_text(a.second);
    });
    auto library = std::make_shared<KelReply<Answer>>(token_, [this, items](Answer a) {
        if (!db_) return;
        if (!a.first || !mpv_same_library(a.second, mpv_library_text(db_->Path()))) {
            // Another file's node ids would name unrelated items here.
            kel_inform("Warning",
                       "Paste error : The copied items belong to another library. Export them, then import "
                       "the file here.",
                       KelBoxIcon::Warning);
            return;
        }
        if (kel_gui::KelWindowSystem* s = window_system())
            kel_gui::KelConsumerDataObject(*s).get(kMpvItemsFormat, [items](bool found, std::string bytes) {
                (*items)({found, std::move(bytes)});
            });
    });
    desktop.get(kMpvLibraryFormat, [library](bool found, std::string bytes) {
        (*library)({found, std::move(bytes)});
    });
}

// Ids whose rows are gone are dropped. With no selection, the target is 0 and PasteItems places
// the items. A target that can take them gets a copy; otherwise the user is asked whether to paste
// under the Imports folder.
void MpvBrowser::paste_text(const std::string& text) {
    const auto items = tree_.selected_items();
    if (items.size() > 1 || !db_ || !writable()) return;
    std::vector<int> nodes;
    bool placeable = false;
    const int target = items.empty() ? 0 : static_cast<MpvBrowserItem*>(items[0])->node_id();
    try {
        for (int id : mpv_items_from_text(text))
            if (db_->GetTreeTable()->GetNode(id)) nodes.push_back(id);
        placeable = target && !nodes.empty() && MpvMayPlace(*db_->GetTreeTable(), nodes, target);
    } catch (const KelDbException& e) {
        report_failure(e);
        return;
    }
    if (nodes.empty()) {
        kel_inform("Warning", "Paste error : The copied item was deleted.", KelBoxIcon::Warning);
        return;
    }
    if (!target) {
        MpvImport(*db_).PasteItems(nodes, this);
    } else if (placeable) {
        MpvImport(*db_).CopyItemsInto(target, nodes);
    } else {
        kel_ask({"Paste", "Can not paste under selected item. Do you want to paste under Imports folder ?",
                 KelBoxButtons::YesNo, KelBoxIcon::Question},
                KelBoxReply(token_, [this, nodes](KelBoxAnswer answer) {
                    if (answer == KelBoxAnswer::Yes && db_) MpvImport(*db_).PasteItems(nodes, this);
                }));
    }
}

// The first export starts on the desktop; later ones start in the folder of the last successful
// export. A single item proposes its own label as the file name.
void MpvBrowser::export_selection() {
    const std::vector<int> nodes = selected_nodes();
    if (nodes.empty() || !db_) return;
    if (last_export_folder_.empty()) kel_folder_path(KelFolder::Desktop, last_export_folder_);
    KelFileDialogRequest request;
    request.title = "Export";
    request.folder = last_export_folder_;
    request.default_name = "Untitled";
    if (nodes.size() == 1)
        if (MpvBrowserItem* one = item_of(nodes[0])) request.default_name = one->text();
    request.types = {{std::string(kProductName) + " Exchange File", MpvExchangeWriter::kExtension}};
    kel_file_dialog_service().ask_save_file(
        request, KelFileDialogReply(token_, [this, nodes](KelFileDialogAnswer answer) {
            if (!answer.chosen || !db_) return;
            // The writer tells a failure itself ("Error exporting to " + path) and leaves no file.
            KelCursorId before = -1;
            if (window()) {
                before = window()->cursor();
                window()->set_window_cursor(kCursorWait);
            }
            const bool written = MpvExportFile(*db_, nodes, answer.path);
            if (window() && before >= 0) window()->set_window_cursor(before);
            if (written) last_export_folder_ = std::filesystem::path(answer.path).parent_path().string();
        }));
}

// The item's info is read before asking, so the dialog starts from the stored values; the edit is
// applied only if the library is still there and writable when the answer arrives.
void MpvBrowser::edit_info() {
    MpvBrowserItem* one = single_selection();
    if (!one || !db_ || !ask_info_) return;
    MpvItemInfo info;
    try {
        if (!mpv_read_item_info(*db_, one->node_id(), info)) return;
    } catch (const KelDbException& e) {
        report_failure(e);
        return;
    }
    // The answer may come after the browser went: the token drops it then.
    auto reply = std::make_shared<KelReply<std::pair<bool, MpvItemInfo>>>(
        token_, [this](std::pair<bool, MpvItemInfo> answer) {
            if (!answer.first || !db_ || !writable()) return;
            try {
                mpv_apply_item_info(*db_, answer.second);
            } catch (const KelDbException& e) {
                report_failure(e);
            }
        });
    ask_info_(info, [reply](bool ok, MpvItemInfo edited) { (*reply)({ok, std::move(edited)}); });
}
