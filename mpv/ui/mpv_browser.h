#pragma once
// The library pane: a filter box over a tree view of the library tree, one MpvBrowserItem
// per node shown. From it the user opens objects, renames (label editing), makes folders,
// deletes and marks the default performance. It observes the tree table, so that changes
// made anywhere (an import, a save, a rename) show at once.
//
// Every change it makes to the library is one transaction, opened only once the user has
// answered every question: no transaction waits for a dialog. A failed change (a
// read-only or busy library) is rolled back whole and told in a warning box.
//
// Threads: the interface thread only; the tree table's messages arrive synchronously from
// the table operations on that thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/dialogs.h"
#include "framework/kel_command.h"
#include "framework/kel_subject.h"
#include "gui/kel_lists.h"
#include "gui/kel_tree_view.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_import.h"
#include "mpv/ui/mpv_item_info.h"

class MpvDb;
class KelDbException;
class MpvBrowser;

// The icons of the browser's strip, in order.
enum MpvBrowserIcon : int32_t {
    kIconFolder = 0,
    kIconInstrument = 1,
    kIconModule = 2,
    kIconPreset = 3,
    kIconSubpatch = 4,
    kIconMidiLink = 5,
    kIconPerformance = 6,
    kIconFolderSelected = 7,
    kIconInstrumentSelected = 8,
    kIconModuleSelected = 9,
    kIconSubpatchSelected = 10,
    kIconPresetAlt = 11,
};
// The icon of a node type, plain or selected (the folder's for types without their own).
int32_t mpv_browser_icon(int type, bool selected);

// The menu commands the browser answers.
enum MpvBrowserCommand : int {
    kCmdOpenItem = 50005,
    kCmdDeleteItems = 50025,
    kCmdCopyItems = 50055,
    kCmdPasteItems = 50060,
    kCmdImport = 50130,
    kCmdExport = 50135,
    kCmdNewFolder = 50140,
    kCmdItemInfo = 50255,
    kCmdDefaultPerformance = 50485,
};

// Asks the application to open a node's object (an instrument, preset, sub-patch, MIDI
// link map or performance); sent down the browser's command chain.
class MpvOpenDbRowCmd : public KelCustomCommand {
  public:
    explicit MpvOpenDbRowCmd(int node) : node(node) {}
    int node;
};

// Asks the browser to show a node ("Locate Program in Browser").
class MpvRevealTreeRow : public KelCustomCommand {
  public:
    explicit MpvRevealTreeRow(int node) : node(node) {}
    int node;
    bool revealed = false;
};

// The copied items' format: their node ids, each in decimal followed by one space.
inline constexpr char kMpvItemsFormat[] = "DABA";
// Which library file the copied ids belong to: its path, a line break, and the file's
// identity (framework/file_system.h). Ids of another file would paste unrelated items.
inline constexpr char kMpvLibraryFormat[] = "MELLORA_LIBRARY";
std::string mpv_library_text(const std::string& path);
// Whether two such texts name one file (the paths may differ).
bool mpv_same_library(std::string_view a, std::string_view b);
// The most bytes of items text taken from another process.
inline constexpr std::size_t kMpvItemsTextMax = 1u << 20;
std::string mpv_items_text(const std::vector<int>& nodes);
// The ids of such a text (what is no positive id is passed over, each id once).
std::vector<int> mpv_items_from_text(std::string_view text);

// Told to the browser's observers when one effect module alone is selected: its row id,
// internal name and category.
class BrowserSelChangedMsg : public KelMsg {
  public:
    BrowserSelChangedMsg(int module, std::string internal_name, std::string category)
        : module(module), internal_name(std::move(internal_name)), category(std::move(category)) {}
    int module;
    std::string internal_name, category;
};

class MpvBrowserItem : public kel_gui::KelTreeViewItem {
  public:
    MpvBrowserItem(MpvBrowser& browser, MpvDbTree::Ref node);
    ~MpvBrowserItem() override;

    int node_id() const { return node_id_; }
    const MpvDbTree::Ref& node() const { return node_; }
    // Counts the node's children again (the expand button), less `leaving` that are
    // still stored but on their way out.
    void recount(int leaving = 0);

    std::string text() const override;
    int32_t image() const override;
    int32_t selected_image() const override;
    bool is_container() const override;
    bool has_children() const override { return has_children_; }
    bool initially_expanded() const override;
    bool is_editable() const override;
    bool may_be_deleted() const override;
    bool expanding() override;
    void collapsing() override;
    bool set_text(const std::string& text) override;
    int32_t drag_over(const kel_gui::KelDataObject& data) override;
    int32_t drop(const kel_gui::KelDataObject& data) override;

  private:
    MpvBrowser& browser_;
    MpvDbTree::Ref node_;
    int node_id_;
    bool has_children_ = false;
};

class MpvBrowser : public kel_gui::KelActiveRect,
                   public KelSubject,
                   public KelObserver,
                   public MpvImportBrowser {
  public:
    // The filter box's choices, in order.
    enum Filter : int32_t {
        kShowAll = 0,
        kShowPerformances,
        kShowModules,
        kShowModulesAndSubpatches,
        kShowInstruments,
        kShowPerformancesAndInstruments,
        kShowImports,
    };
    static constexpr int32_t kFilterHeight = 22;
    // The text question New Folder asks: title, prompt, proposed text; the answer says
    // whether the user confirmed, and the text.
    using TextAsker =
        std::function<void(const std::string& title, const std::string& prompt, const std::string& initial,
                           std::function<void(bool, std::string)> answer)>;

    MpvBrowser();
    ~MpvBrowser() override;
    // The library must outlive the browser (its items hold rows).
    bool create(kel_gui::KelActiveRect* parent, const kel_gui::KelRectCreate& how, MpvDb& library,
                bool filter_box = true);
    void set_icons(const kel_gui::KelSprite* icons) { tree_.set_icons(icons); }
    // The window's information dialog: shows the information, answers whether the user
    // confirmed, with what the user made of it.
    using InfoAsker =
        std::function<void(const MpvItemInfo& info, std::function<void(bool, MpvItemInfo)> answer)>;
    // The window's text dialog; without one New Folder is answered as cancelled.
    void set_text_asker(TextAsker asker) { ask_text_ = std::move(asker); }
    // The window's information dialog; without one the Info command is not offered.
    void set_info_asker(InfoAsker asker) { ask_info_ = std::move(asker); }

    kel_gui::KelTreeView& tree() { return tree_; }
    kel_gui::KelComboBox* filter_box() { return has_filter_ ? &filter_ : nullptr; }
    int32_t filter() const { return filter_choice_; }
    // Chooses a filter and rebuilds the top level.
    void set_filter(int32_t choice);
    // Whether a top-level node of this type shows with the current filter.
    bool top_level_shows(int type) const;
    void rebuild_top_level();

    MpvBrowserItem* item_of(int node) const;
    std::vector<int> selected_nodes() const;
    // Expands down to the node and selects it (the filter goes back to "Show All" when it
    // hides the node); false when the node is not in the tree.
    bool reveal_node(int node);
    void RevealImportFolder(int node) override { reveal_node(node); }
    // Rebuilds now the children of the items whose nodes moved in or out (else done at
    // the next timer tick).
    void refresh_moved();
    // The window's tick: when another connection (another instance, another process)
    // changed the library since the last look, the tree is read again, keeping what is
    // expanded, selected and scrolled where those nodes remain. Not during a label edit
    // or a drag: the next tick looks again.
    void check_library();

    // --- commands ---
    bool query_command_status(int id, KelCommandStatus& status) override;
    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool do_custom_command(KelCustomCommand& command) override;
    // The label a node's Open command shows ("Open P&reset"...), empty for none.
    static std::string open_text(int type);
    static std::string info_text(int type);

    // --- operations (the commands' work) ---
    // Renames the node of an item; false when refused or failed (the library unchanged).
    bool rename(MpvBrowserItem& item, const std::string& text);
    void new_folder();
    void delete_selection();
    void toggle_default_performance();
    // Shows the one selected object's information and stores what the user changed.
    void edit_info();
    void copy_selection();
    // Asks for exchange files (the "Import" dialog) and imports those chosen, asking the
    // questions an import has before it writes.
    void import_files();
    // Asks where (a save dialog starting where the last export went, at first the
    // desktop) and writes the selection's exchange file there.
    void export_selection();
    const std::string& last_export_folder() const { return last_export_folder_; }
    // Whether the dragged items may move under the target: none is there already, and the
    // placement rule lets them in.
    bool may_drop(const MpvBrowserItem& target, const kel_gui::KelDataObject& data);
    // Moves them there; the tree is shown again at the next tick.
    bool drop_on(MpvBrowserItem& target, const kel_gui::KelDataObject& data);
    // Copies the copied items under the one selected item when they may go there (else,
    // if the user agrees, into a new import folder), or into a new import folder when
    // nothing is selected. Items copied in this process come from its holder; items
    // another process copied are asked for (its library first: another file's are
    // refused), and the paste happens when they arrive.
    void paste();
    // Whether something copied can be pasted: never a question to the server.
    bool can_paste() const;

    bool notify(const kel_gui::KelNotification& record) override;
    void receive(const KelMsg& message) override;
    void layout() override;
    void timer_call(KelTimerCallback& timer) override;

  private:
    friend class MpvBrowserItem;
    void load_children(MpvBrowserItem& item);
    void selection_changed();
    void store_expanded(MpvBrowserItem& item, bool expanded);
    void node_added(const MpvDbTree::Ref& node);
    void node_deleted(int node, int parent_node);
    void ask_folder_name(int parent, const std::string& proposal);
    void make_folder(int parent, const std::string& name);
    void delete_nodes(const std::vector<int>& nodes);
    // False (after a warning) when the library cannot be written.
    bool writable();
    void report_failure(const KelDbException& e);
    // Whether the process's holder has the items the desktop's clipboard still names.
    bool holder_current() const;
    void paste_text(const std::string& text);
    void import_paths(std::vector<std::string> paths, std::size_t index, std::vector<KelBoxAnswer> answers);
    kel_gui::KelWindowSystem* window_system() const;
    // The one selected node, null unless exactly one item is selected.
    MpvBrowserItem* single_selection() const;

    MpvDb* db_ = nullptr;
    // Items leave this map as they go: it outlives the tree view below.
    std::unordered_map<int, MpvBrowserItem*> items_;
    std::set<int> moved_; // parents whose children changed by a move
    kel_gui::KelComboBox filter_;
    kel_gui::KelTreeView tree_;
    bool has_filter_ = false;
    bool rebuild_pending_ = false;
    int64_t data_version_ = -1; // the library's at the last look
    int32_t filter_choice_ = kShowAll;
    TextAsker ask_text_;
    InfoAsker ask_info_;
    std::string last_export_folder_; // kept while the program runs
    KelOwnerToken token_;
};
