// The library browser in the plug-in window, headless: it fills the browser's pane, opens
// what the user chooses into the document (offering unsaved changes for saving first),
// shows the current preset when asked, and reads the library again when another
// connection has changed it.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "framework/kel_registry.h"
#include "framework/ui_pump.h"
#include "gui/kel_keys.h"
#include "library/mpv_db.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "mpv/mpv.h"
#include "mpv/mpv_program_bank.h"
#include "mpv/ui/mpv_browser.h"
#include "mpv/ui/mpv_item_info_dialog.h"
#include "prepatched_common/prepatched_document.h"
#include "tests/plugin/editor_host.h"
#include "tests/plugin/scratch_settings.h"

namespace mellora::test {
namespace {

using kel_gui::KelHeadlessDisplay;

// An editor open over an open effect whose library is a fresh copy of the factory's, in a
// folder of the test's own.
struct BrowserRig {
    ScratchSettings settings;
    // Declared first, so the scratch settings are opened before the display and the host are
    // built; the constructor checks the result.
    bool own_settings = settings.open();
    KelHeadlessDisplay display;
    EditorHost host{display, true};

    BrowserRig() {
        EXPECT_TRUE(own_settings);
        // Opening the editor under a new foreign window as its parent returns 1 on success.
        EXPECT_EQ(host.open(display.add_foreign_window()), 1);
    }
    // These accessors dereference without checks and hold only while the editor and effect are
    // open.
    MpvWindowVst& vst() { return *host.fx().editor().window(); }
    MpvBrowser& browser() { return *vst().browser(); }
    Mpv& application() { return *host.fx().application(); }
    // Assumes the application's document is a PrepatchedDocument; the cast result is dereferenced
    // as is.
    PrepatchedDocument& document() { return *dynamic_cast<PrepatchedDocument*>(application().document()); }
    MpvDb& library() { return *application().library(); }
    // Runs the pump once with the GUI lock held, so injected events and posted work are handled
    // here.
    void pump() {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        kel_ui_pump_locked();
    }
    // A window command as the menu sends it, with the locks a pump holds.
    void command(int id) {
        // The GUI lock is taken before the control lock, in the same order as the other helpers
        // and tests.
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        std::lock_guard<KelControlMutex> control(application().control_lock());
        vst().commands()->do_command(id);
    }
    std::string preset_name() {
        std::string name;
        // The document is read only inside a document operation, with the result captured by
        // reference.
        application().run_document_operation([&] { name = document().preset_name(); });
        return name;
    }
    // A factory preset of the instrument other than the one playing: its node and name.
    std::pair<int, std::string> another_preset() {
        const std::string playing = preset_name();
        std::pair<int, std::string> found{0, ""};
        application().run_document_operation([&] {
            MpvDbTreeTable& tree = *library().GetTreeTable();
            MpvDbTreeTable::List presets;
            tree.GetDescendants(tree.GetRootOfType(MpvDbTree::ePatchFolder)->GetId(), presets);
            for (const auto& node : presets)
                if (node->type == MpvDbTree::ePreset && node->GetName() != playing) {
                    found = {node->GetId(), node->GetName()};
                    // Leaves only the lambda, which ends the search at the first match.
                    return;
                }
        });
        return found;
    }
    void select(int node) {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        std::lock_guard<KelControlMutex> control(application().control_lock());
        // A fatal failure here returns from this helper only, so the test goes on after a node
        // that could not be shown.
        ASSERT_TRUE(browser().reveal_node(node));
    }
    kel_gui::KelDialogWindow* up() {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        return vst().dialogs()->dialogs().current();
    }
    // The key is addressed to the current dialog's native window and injected under the GUI lock,
    // then handled by a pump after that lock is released.
    void key_to_dialog(uint32_t key) {
        kel_gui::KelEvent e;
        e.type = kel_gui::KelEventType::KeyDown;
        e.key = key;
        {
            std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
            e.window = up()->native()->id();
            display.inject(e);
        }
        pump();
    }
};

TEST(WindowBrowser, FillsThePaneWithTheLibraryAndFollowsTheBar) {
    BrowserRig rig;
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    ASSERT_NE(rig.vst().browser(), nullptr);
    MpvWindow& window = rig.vst().window();
    // The browser fills its pane exactly, in both width and height.
    EXPECT_EQ(rig.browser().size().width, window.browser_pane()->size().width);
    EXPECT_EQ(rig.browser().size().height, window.browser_pane()->size().height);
    EXPECT_FALSE(rig.browser().tree().top_items().empty());
    // Hiding and showing again returns the browser at the window's browser width.
    window.toggle_browser();
    window.toggle_browser();
    EXPECT_EQ(rig.browser().size().width, window.browser_width());
    // The browser's commands are the menu's now: Open names what is selected.
    KelCommandStatus status;
    EXPECT_TRUE(rig.vst().commands()->query_command_status(50140, status));
    EXPECT_TRUE(status.enabled || !rig.browser().tree().caret());
}

TEST(WindowBrowser, OpenLoadsTheChosenPresetAndTheProgramTakesItsName) {
    BrowserRig rig;
    const auto [node, name] = rig.another_preset();
    ASSERT_NE(node, 0);
    rig.select(node);
    // Opens the selected node; both the document's preset name and the current program's name
    // become the chosen preset's name.
    rig.command(50005);
    EXPECT_EQ(rig.preset_name(), name);
    std::string program;
    rig.application().run_document_operation([&] {
        program = rig.application().program_bank()->name(rig.application().program_bank()->current());
    });
    EXPECT_EQ(program, name);
    // The document is attached to the node it opened: Locate finds it again.
    int attached = 0;
    rig.application().run_document_operation(
        [&] { attached = rig.document().preset_node() ? rig.document().preset_node()->GetId() : 0; });
    EXPECT_EQ(attached, node);
    // A node that has gone (another instance deleted it): said so, nothing opened.
    EXPECT_FALSE(rig.vst().document_commands()->ui().open_node(987654));
    rig.pump();
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    auto* box = dynamic_cast<kel_gui::KelMessageBox*>(rig.vst().dialogs()->dialogs().current());
    ASSERT_NE(box, nullptr);
    std::string said;
    // The lines are joined with spaces so that the message matches even where the text wraps.
    for (const std::string& line : box->text_area().lines())
        said += line + " ";
    EXPECT_NE(said.find("Unable to load preset; it may have been deleted"), std::string::npos) << said;
    // The failed open leaves the preset that was playing.
    EXPECT_EQ(rig.preset_name(), name);
}

TEST(WindowBrowser, AnEditedPresetIsOfferedForSavingBeforeAnotherOpens) {
    const struct Case {
        const char* name;
        uint32_t key;
        bool opened, saved;
    } cases[] = {
        {"Escape cancels: nothing opens, nothing is saved", kel_gui::kKeyEscape, false, false},
        {"Enter says yes: the edit is saved, then the other opens", kel_gui::kKeyEnter, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserRig rig;
        const std::string before = rig.preset_name();
        // An edit the file does not hold: the first host parameter moved.
        rig.host.effect()->set_parameter(rig.host.effect(), 0, 0.123f);
        std::string stored_before;
        rig.application().run_document_operation([&] {
            stored_before = rig.document().preset_row()->GetSource();
            rig.document().set_preset_dirty(true);
        });
        const auto [node, name] = rig.another_preset();
        rig.select(node);
        rig.command(50005);
        // With unsaved changes, the open command raises a question instead of opening.
        EXPECT_EQ(rig.preset_name(), before); // nothing opens before the answer
        rig.pump();
        ASSERT_NE(rig.up(), nullptr);
        rig.key_to_dialog(c.key);
        rig.pump();
        // Either answer closes the dialog.
        EXPECT_EQ(rig.up(), nullptr);
        EXPECT_EQ(rig.preset_name(), c.opened ? name : before);
        std::string stored_after;
        rig.application().run_document_operation([&] {
            MpvDbTreeTable& tree = *rig.library().GetTreeTable();
            MpvDbTreeTable::List named;
            // The edited preset is found again by its old name, and the first match's stored
            // source is compared with its source before the edit.
            tree.FindByTypeAndName(MpvDbTree::ePreset, before, named);
            ASSERT_FALSE(named.empty());
            stored_after = rig.library().GetPresetTable()->GetRow(named.front()->item)->GetSource();
        });
        EXPECT_EQ(stored_after != stored_before, c.saved);
    }
}

TEST(WindowBrowser, LocateSelectsTheCurrentPresetWhileTheBrowserShows) {
    BrowserRig rig;
    const auto [node, name] = rig.another_preset();
    rig.select(node);
    rig.command(50005);
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        // Something else selected meanwhile, and everything folded.
        for (const auto& item : rig.browser().tree().top_items())
            if (item->is_expanded()) item->collapse();
        rig.browser().tree().select(rig.browser().tree().top_items().front().get());
    }
    rig.command(50205);
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    EXPECT_EQ(rig.browser().selected_nodes(), std::vector<int>{node});
    // Hidden, there is nothing to show it in: the item greys.
    rig.vst().window().toggle_browser();
    KelCommandStatus status;
    ASSERT_TRUE(rig.vst().commands()->query_command_status(50205, status));
    EXPECT_FALSE(status.enabled);
}

TEST(WindowBrowser, InfoShowsThePresetsTextsAndDatesAndOnlyOkStoresThem) {
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "OK" : "Cancel");
        BrowserRig rig;
        const auto [node, name] = rig.another_preset();
        rig.select(node);
        rig.command(50255);
        rig.pump();
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        auto* up = dynamic_cast<MpvItemInfoDialog*>(rig.vst().dialogs()->dialogs().current());
        ASSERT_NE(up, nullptr);
        // The creation date is shown read only, and the default mark can be changed.
        EXPECT_TRUE(up->created().read_only());
        EXPECT_TRUE(up->default_mark().enabled());
        up->author().set_text("A. Player");
        up->comment().set_text("Warm\nand round");
        // The default button stands for OK; Cancel ends the dialog with its answer directly.
        if (confirm)
            up->default_button()->click();
        else
            up->end(kel_gui::KelAnswer::Cancel);
        EXPECT_EQ(rig.vst().dialogs()->dialogs().current(), nullptr);
        MpvItemInfo stored;
        // The stored info is read under the control lock; only OK writes the author and the
        // comment.
        std::lock_guard<KelControlMutex> control(rig.application().control_lock());
        ASSERT_TRUE(mpv_read_item_info(rig.library(), node, stored));
        EXPECT_EQ(stored.author == "A. Player", confirm);
        EXPECT_EQ(stored.comment == "Warm\nand round", confirm);
    }
}

TEST(WindowBrowser, ItemsCopiedInOneEditorPasteInAnotherOfTheSameHost) {
    BrowserRig a;
    // A second editor on the same display, with its own library connection.
    EditorHost other(a.display, true); // a second instance, its own library connection
    ASSERT_EQ(other.open(a.display.add_foreign_window()), 1);
    const auto picked = a.another_preset();
    const int node = picked.first;
    const std::string name = picked.second;
    a.select(node);
    a.command(50055);
    Mpv& b = *other.fx().application();
    MpvBrowser& browser_b = *other.fx().editor().window()->browser();
    int imports = 0, before = 0;
    b.run_document_operation([&] {
        // The import folder's child count is taken before the paste, to compare with afterward.
        imports = b.library()->GetTreeTable()->GetRootOfType(MpvDbTree::eImportFolder)->GetId();
        before = b.library()->GetTreeTable()->CountChildren(imports);
    });
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        std::lock_guard<KelControlMutex> control(b.control_lock());
        // With the selection empty, the paste goes into a new folder under imports, so the count
        // grows by one.
        browser_b.tree().restore_selection({}, nullptr, {0, 0}); // nothing selected: a new import folder
        KelCommandStatus status;
        ASSERT_TRUE(other.fx().editor().window()->commands()->query_command_status(50060, status));
        EXPECT_TRUE(status.enabled);
        other.fx().editor().window()->commands()->do_command(50060);
    }
    int after = 0;
    std::string pasted;
    b.run_document_operation([&] {
        MpvDbTreeTable& tree = *b.library()->GetTreeTable();
        after = tree.CountChildren(imports);
        MpvDbTreeTable::List copies;
        tree.FindByTypeAndName(MpvDbTree::ePreset, name, copies);
        // Any preset of the same name whose id differs from the copied node counts as the pasted
        // copy.
        for (const auto& copy : copies)
            if (copy->GetId() != node) pasted = copy->GetName();
    });
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(pasted, name);
    // Closes the second editor before either rig goes out of scope.
    other.call(vst2::kEffEditClose);
}

TEST(WindowBrowser, AChangeByAnotherConnectionShowsAtTheNextTickKeepingTheSelection) {
    BrowserRig rig;
    int kept = 0, renamed = 0;
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        const auto& top = rig.browser().tree().top_items();
        // At least two top items are needed: one to keep selected and one to rename.
        ASSERT_GE(top.size(), 2u);
        kept = static_cast<MpvBrowserItem*>(top[0].get())->node_id();
        renamed = static_cast<MpvBrowserItem*>(top[1].get())->node_id();
    }
    rig.select(kept);
    {
        // Another instance, or another process, with a connection of its own.
        MpvDb other(rig.library().Path());
        other.GetTreeTable()->GetNode(renamed)->Rename("Renamed Elsewhere");
    }
    rig.pump();
    {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        std::lock_guard<KelControlMutex> control(rig.application().control_lock());
        // The tick reloads the changed library: the renamed item shows its new text, and the
        // selection stays on the same node.
        rig.vst().window().run_ticks();
        ASSERT_NE(rig.browser().item_of(renamed), nullptr);
        EXPECT_EQ(rig.browser().item_of(renamed)->text(), "Renamed Elsewhere");
        EXPECT_EQ(rig.browser().selected_nodes(), std::vector<int>{kept});
    }
}

} // namespace
} // namespace mellora::test
