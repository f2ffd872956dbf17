// Two instances of the plug-in in one host process, each with its own connection to the
// same library file, writing from two threads at once: the second writer waits for the
// first instead of failing, and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "tests/framework/platform_test_support.h"

namespace {

// Returns the first column as text, with NULL read as empty. Each row overwrites the text, and
// every query here returns a single row.
std::string Ask(KelDb& db, const char* sql) {
    struct First : KelDbCallback {
        bool OnRow(int, char** values, char**) override {
            text = values[0] ? values[0] : "";
            return true;
        }
        std::string text;
    } first;
    db.ExecuteFormatted(&first, "%s", sql);
    return first.text;
}

// A transaction that reads the folder, then files a preset under a name unique in it.
void FileUnique(MpvDb& library, std::string name) {
    KelDbTransaction transaction(library);
    MpvDbTreeTable::List siblings;
    library.GetTreeTable()->GetChildren(kMpvDbInstrumentsNode, siblings);
    library.GetTreeTable()->MakeUniqueName(name, kMpvDbInstrumentsNode, false, false);
    library.GetPresetTable()->CreatePreset(kMpvDbInstrumentsNode, name, "", "", "", "x", KelDbNow(),
                                           KelDbNow(), 0, false);
    transaction.Commit();
}

class TwoConnections : public ::testing::Test {
  protected:
    // A temporary connection creates and upgrades the file, then closes before either test opens
    // its own connections.
    TwoConnections() {
        MpvDbCreateBlankLibrary(path);
        MpvDb(path).Upgrade();
    }
    mellora::test::TempFolder folder;
    const std::string path = folder / "Mellora.vdb";
};

} // namespace

TEST_F(TwoConnections, ASecondTransactionWaitsWhileTheFirstHoldsTheFile) {
    std::atomic<bool> first_holds{false};
    // This thread starts a transaction and reads, then holds it for a while before writing and
    // committing.
    std::thread first([&] {
        try {
            MpvDb library(path);
            KelDbTransaction transaction(library);
            MpvDbTreeTable::List siblings;
            library.GetTreeTable()->GetChildren(kMpvDbInstrumentsNode, siblings);
            first_holds = true;
            // Long enough for the other thread to start its own transaction and read.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            library.GetPresetTable()->CreatePreset(kMpvDbInstrumentsNode, "First", "", "", "", "x",
                                                   KelDbNow(), KelDbNow(), 0, false);
            transaction.Commit();
        } catch (const std::exception& e) {
            // The flag is also set on failure, so the main thread does not spin forever.
            first_holds = true;
            ADD_FAILURE() << "first: " << e.what();
        }
    });
    // Waits until the first transaction has read, so the second starts while the first still holds
    // the file.
    while (!first_holds) {
    }
    MpvDb library(path);
    try {
        FileUnique(library, "Second");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "second: " << e.what();
    }
    first.join();
    // Type 9 is the number GetTypeName names "Preset". Ordering by id shows that "Second" was
    // filed after "First" committed, and that both survive.
    EXPECT_EQ(
        Ask(library, "SELECT group_concat(nom) FROM (SELECT nom FROM Arbre WHERE type = 9 ORDER BY id);"),
        "First,Second");
}

TEST_F(TwoConnections, WritersInTwoThreadsLoseNothing) {
    std::atomic<int> ready{0};
    // Each writer opens its own connection, then waits until both are open before writing. One
    // loop iteration in four creates a preset outside any explicit transaction, and the rest go
    // through FileUnique.
    auto writer = [&](const std::string& prefix) {
        try {
            MpvDb library(path);
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            for (int i = 0; i < 60; ++i) {
                if (i % 4)
                    FileUnique(library, prefix + std::to_string(i));
                else
                    library.GetPresetTable()->CreatePreset(kMpvDbInstrumentsNode, prefix + std::to_string(i),
                                                           "", "", "", "x", KelDbNow(), KelDbNow(), 0, false);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << prefix << e.what();
        }
    };
    std::thread left(writer, "Left "), right(writer, "Right ");
    left.join();
    right.join();
    KelDb check(path);
    // 60 presets from each of two writers make 120 preset rows and 120 preset tree nodes. Any lost
    // or duplicated write would change a count.
    EXPECT_EQ(Ask(check, "SELECT COUNT(*) FROM Preset;"), "120");
    EXPECT_EQ(Ask(check, "SELECT COUNT(*) FROM Arbre WHERE type = 9;"), "120");
    EXPECT_EQ(Ask(check, "PRAGMA integrity_check;"), "ok");
}
