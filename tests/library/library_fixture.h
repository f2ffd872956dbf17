/*
 * Gives each library test a fresh blank library file in a temporary folder. SetUp creates that
 * file, then opens and upgrades it through MpvDb, and TearDown drops the connection and clears the
 * message box. Query reads the file back through a separate KelDb connection, so tests see what
 * was written rather than the row objects held in memory. TakeShownBoxes drains the headless
 * message box, and MessageLog turns table notifications into short strings a test can compare. The
 * creation helpers all go through db, so Open must have run before any of them.
 */
#pragma once
// A library made from scratch in a temporary folder, opened and upgraded, with the boxes
// it shows kept by the headless message box and an observer that writes down the
// messages of the tables it is attached to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_module.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_performance.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_db_user_config.h"
#include "tests/framework/platform_test_support.h"

namespace mellora::test {

// What the file holds, through a connection of its own: the values of every row, joined
// by "|".
inline std::string Query(const std::string& path, const std::string& sql) {
    // Collects every column of every row in result order, with rows and columns sharing one
    // separator. For rows (1, a) and (2, NULL) the text is "1|a|2|NULL". A NULL column becomes the
    // word NULL, so it stays distinct from an empty string.
    struct All : KelDbCallback {
        bool OnRow(int count, char** values, char**) override {
            for (int i = 0; i < count; ++i)
                text += std::string(text.empty() ? "" : "|") + (values[i] ? values[i] : "NULL");
            return true;
        }
        std::string text;
    } all;
    // This connection lives only for this call and is separate from the fixture's MpvDb.
    KelDb db(path);
    // Passing the statement through "%s" keeps any percent signs in sql from being read as format
    // directives.
    db.ExecuteFormatted(&all, "%s", sql.c_str());
    return all.text;
}

// The boxes the headless message box showed since the last call, as "title: text".
inline std::vector<std::string> TakeShownBoxes() {
    std::vector<std::string> texts;
    for (const auto& box : kel_headless_message_box().shown())
        texts.push_back(box.title + ": " + box.text);
    // Clearing after reading means each call returns only the boxes shown since the previous call.
    // A second call with nothing new in between returns an empty vector.
    kel_headless_message_box().clear();
    return texts;
}

// "add 7", "delete 7", "update 7 nom,nom_minuscule", "rename 7 Old>New", "parent 7 2>5".
class MessageLog : public KelObserver {
  public:
    void receive(const KelMsg& m) override {
        // Each Note call tests the message against one row type, so a line is added only for the
        // row type the message was sent for.
        Note<MpvDbTree>(m);
        Note<MpvDbPreset>(m);
        Note<MpvDbPatch>(m);
        Note<MpvDbUserConfig>(m);
        if (auto* r = dynamic_cast<const MpvDbRenameMsg*>(&m))
            lines.push_back("rename " + std::to_string(r->node) + " " + r->old_display + ">" +
                            r->new_display);
        if (auto* p = dynamic_cast<const MpvDbParentChangedMsg*>(&m))
            lines.push_back("parent " + std::to_string(p->node) + " " + std::to_string(p->old_parent) + ">" +
                            std::to_string(p->new_parent));
    }
    std::vector<std::string> lines;

  private:
    // The id is the row's GetId, or "none" when the message carries no row. An update line lists
    // the changed columns joined by commas, for example "update 12 auteur,date_modification".
    template <class Row> void Note(const KelMsg& m) {
        auto id = [](const TKelRowMsg<Row>& r) { return r.row ? std::to_string(r.row->GetId()) : "none"; };
        if (auto* a = dynamic_cast<const TKelRowAddMsg<Row>*>(&m)) lines.push_back("add " + id(*a));
        if (auto* d = dynamic_cast<const TKelRowDeleteMsg<Row>*>(&m)) lines.push_back("delete " + id(*d));
        if (auto* u = dynamic_cast<const TKelRowUpdateMsg<Row>*>(&m)) {
            std::string columns;
            for (const std::string& c : u->columns)
                columns += (columns.empty() ? "" : ",") + c;
            lines.push_back("update " + id(*u) + " " + columns);
        }
    }
};

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kel_install_platform_message_box();
        // No custom service is set, so boxes shown by the library are kept by the headless box
        // that TakeShownBoxes reads.
        kel_set_message_box_service(nullptr);
        // Cleared so that boxes left over from an earlier test do not show up in this one.
        kel_headless_message_box().clear();
        // The blank file lacks the later tables. Open's Upgrade adds them, so every test starts
        // from an upgraded library.
        MpvDbCreateBlankLibrary(Path());
        Open();
    }
    void TearDown() override {
        // The connection is closed here, before the members (folder among them) are destroyed.
        db.reset();
        kel_headless_message_box().clear();
        kel_set_message_box(nullptr);
    }

    std::string Path() const { return folder / "Mellora.vdb"; }
    void Open() {
        // The old connection is released before the new one opens, so two MpvDb objects never hold
        // the file at once. Tests call Open again to reread everything from disk.
        db.reset();
        db = std::make_unique<MpvDb>(Path());
        // Upgrade runs on every open. The upgrade test expects a second and a third run to change
        // nothing.
        db->Upgrade();
    }
    MpvDbTreeTable& Tree() { return *db->GetTreeTable(); }

    std::vector<std::string> TakeBoxes() { return TakeShownBoxes(); }

    MpvDbTree::Ref Folder(int parent, const std::string& name) {
        // Returns the new node. Its GetId is the parent id that the other helpers take.
        return Tree().CreateNode(name, MpvDbTree::eFolder, 0, parent, false, false);
    }
    MpvDbPresetTable::Ref Preset(int parent, const std::string& name, const std::string& source = "volume 64",
                                 int patch = 0) {
        // Both dates are set to the current time and the other text fields are fixed, so tests
        // vary only the parent, name, source and patch.
        return db->GetPresetTable()->CreatePreset(parent, name, "Ann", "(c) Ann", "", source, KelDbNow(),
                                                  KelDbNow(), patch, false);
    }
    MpvDbPatchTable::Ref Patch(int parent, const std::string& name, bool subpatch,
                               const std::string& source) {
        return db->GetPatchTable()->CreatePatch(parent, name, "Ann", "", "", source, KelDbNow(), KelDbNow(),
                                                subpatch, 0, 2, 0, 0, false);
    }
    // Maps an object id back to its tree node. Tests use it both to get node ids and to check that
    // creating an object also filed it in the tree.
    MpvDbTree::Ref NodeOf(MpvDbTree::EType type, int item) { return Tree().FindByTypeAndItem(type, item); }
    // The tables and indexes of the file.
    std::string Schema() { return Query(Path(), "SELECT type, name FROM sqlite_master ORDER BY name;"); }

    // folder is declared before db, so on destruction db goes first.
    TempFolder folder;
    std::unique_ptr<MpvDb> db;
};

} // namespace mellora::test
