// The library's place, its first installation from either factory source, the restore
// request and its dated backup, the module folder's refill, the restore command, and
// two processes making the library at the same moment.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "engine/report.h"
#include "engine/type_repository.h"
#include "framework/dialogs.h"
#include "framework/kel_registry.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_factory_library.h"
#include "library/mpv_library_location.h"
#include "tests/framework/platform_test_support.h"
#include "tests/library/library_fixture.h"

namespace mellora::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder with XDG_DATA_HOME pointing at its "data" subfolder. It
// also gets an in-memory settings store owned by the registry, and a blank library written to
// factory.vdb whose bytes act as the embedded factory source. Members are built in declaration
// order, so folder exists before data_home reads its path.
class FactoryLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The platform box is installed and the service is set to null, so every box goes to the
        // headless recorder. That recorder is cleared so TakeBoxes sees only this test's boxes.
        kel_install_platform_message_box();
        kel_set_message_box_service(nullptr);
        kel_headless_message_box().clear();
        // store_ keeps a raw pointer taken before the store moves into the registry. It stays
        // valid only while registry_ lives, which is why TearDown resets the registry and then no
        // longer touches store_.
        auto store = std::make_unique<KelMemorySettingsStore>();
        store_ = store.get();
        registry_ = std::make_unique<KelRegistry>(
            KelRegistry::Product{"Mellora", "Mellora", "3.0", ".mx3", "mellora-3-exchange-file"},
            std::move(store));
        // The machine key exists from the start, so tests can write installation_path into it
        // without creating it.
        store_->create_key(kKelSettingsMachine);
        // The blank library is made on disk and read back, so factory_ holds exactly the bytes
        // that Open passes as the embedded source.
        MpvDbCreateBlankLibrary(folder / "factory.vdb");
        factory_ = read_whole_file(folder / "factory.vdb");
        // The repository's only category "L" is what the tests later expect as the module folder's
        // single child after an install or a rebuild.
        repository_.add_category("L");
    }
    void TearDown() override {
        // The registry, and with it the store, goes first; the message box recorder and platform
        // box are then cleared, so nothing a test left behind reaches the next one.
        registry_.reset();
        kel_headless_message_box().clear();
        kel_set_message_box(nullptr);
    }

    // The span points into factory_ without copying it. It is valid only while factory_ is
    // unchanged, which holds for each Open call in a test.
    std::span<const unsigned char> Embedded() const {
        return {reinterpret_cast<const unsigned char*>(factory_.data()), factory_.size()};
    }
    // The expected library path is the XDG data folder, then "Kestrune", then the product name
    // with its version from the registry's Product, then "Mellora.vdb".
    std::string LibraryPath() const { return folder / "data/Kestrune/Mellora 3.0/Mellora.vdb"; }
    // Embedded bytes are passed only when asked for, so Open(false) tests the installed-file
    // source. now sets the clock used for the backup name, and rebuild asks for the module folder
    // refill. error_ is cleared first, so it only ever holds this call's error.
    std::unique_ptr<MpvDb> Open(bool embedded = true, std::time_t now = 0, bool rebuild = false) {
        MpvOpenLibraryOptions options;
        if (embedded) options.embedded = Embedded();
        options.repository = &repository_;
        options.rebuild_module_folder = rebuild;
        options.now = now;
        error_.clear();
        return MpvOpenLibrary(options, &error_);
    }
    std::vector<std::string> TakeBoxes() { return TakeShownBoxes(); }
    // The "(none)" default survives when the user key has no RestoreFactory value, which lets
    // tests tell "not stored yet" from a stored "false".
    std::string StoredRestore() {
        std::string value = "(none)";
        store_->read(kKelSettingsUser, "RestoreFactory", value);
        return value;
    }
    // The names of the module folder's children.
    std::vector<std::string> ModuleFolder(MpvDb& db) {
        MpvDbTreeTable& tree = *db.GetTreeTable();
        MpvDbTreeTable::List children;
        // The module folder root is dereferenced without a check, so this helper needs a library
        // that has one.
        tree.GetChildren(tree.GetRootOfType(MpvDbTree::eModuleFolder)->GetId(), children);
        std::vector<std::string> names;
        for (auto& child : children)
            names.push_back(child->GetName());
        return names;
    }

    TempFolder folder;
    ScopedEnv data_home{"XDG_DATA_HOME", folder / "data"};
    KelMemorySettingsStore* store_ = nullptr;
    std::unique_ptr<KelRegistry> registry_;
    std::string factory_;
    CTypeRepository repository_;
    std::string error_;
};

TEST_F(FactoryLibraryTest, LibraryLivesBelowTheXdgDataFolderUnderMakerAndProduct) {
    std::string path;
    ASSERT_TRUE(GetLibraryPath(path));
    EXPECT_EQ(path, LibraryPath());
    std::string library_folder;
    ASSERT_TRUE(GetLibraryFolder(library_folder));
    EXPECT_EQ(library_folder, folder / "data/Kestrune/Mellora 3.0");
    EXPECT_TRUE(fs::is_directory(folder / "data")); // the base folder is made when missing

    // A base folder that cannot be made: the path is unknown and start-up reports it.
    write_whole_file(folder / "plain-file", "");
    // plain-file is a regular file, so no folder can be made below it and the library location
    // cannot be resolved.
    ScopedEnv blocked("XDG_DATA_HOME", folder / "plain-file/data");
    std::string unchanged = "before";
    // On failure the output string is left as it was, not emptied.
    EXPECT_FALSE(GetLibraryPath(unchanged));
    EXPECT_EQ(unchanged, "before");
    // Opening fails with a plain error and shows exactly one box carrying that same error text.
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(error_, "runtime error");
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Error: Can't open database:  runtime error"});
}

TEST_F(FactoryLibraryTest, StandardFoldersByAliasIgnoringCaseAndPunctuation) {
    ScopedEnv config("XDG_CONFIG_HOME", folder / "config");
    fs::create_directories(folder / "config");
    // The desktop entry is written with a trailing slash, and the lookup below returns it without
    // one.
    write_whole_file(folder / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + folder.path() + "/Desk/\"\n");
    EXPECT_EQ(GetStandardFolder("User_Desktop"), folder / "Desk");
    EXPECT_EQ(GetStandardFolder("user-library"), ""); // the hyphen is dropped: "userlibrary"
    // A leading space and a "!" are dropped while the underscore is kept, so this alias resolves
    // to the XDG data folder.
    EXPECT_EQ(GetStandardFolder(" user_library!"), folder / "data");
    EXPECT_EQ(GetStandardFolder("USER_LIBRARY"), folder / "data");
    // This alias maps to the fixed folder "/opt", not to any environment setting.
    EXPECT_EQ(GetStandardFolder("common_application"), "/opt");
    // An alias with no mapping, like the empty name below, yields an empty string rather than
    // failing.
    EXPECT_EQ(GetStandardFolder("user_music"), "");
    EXPECT_EQ(GetStandardFolder(""), "");
}

TEST_F(FactoryLibraryTest, FirstStartInstallsTheEmbeddedLibraryRefillsTheModuleFolderAndUpgrades) {
    std::unique_ptr<MpvDb> db = Open();
    ASSERT_NE(db, nullptr) << error_;
    // A first install shows no box at all.
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_TRUE(fs::is_regular_file(LibraryPath()));
    EXPECT_EQ(ModuleFolder(*db), std::vector<std::string>{"L"});
    EXPECT_TRUE(db->GetTreeTable()->GetRootOfType(MpvDbTree::ePerformanceFolder));
    // Query reads the file directly, which works here while db still has it open.
    EXPECT_EQ(Query(LibraryPath(), "SELECT COUNT(*) FROM Module;"), "0");

    // A module folder with children stays as it is, unless the user asks for the rebuild.
    db->GetTreeTable()->CreateNode("Mine", MpvDbTree::eFolder, 0, kMpvDbModulesNode, false, false);
    db.reset();
    // Closed, the library is one file (its write-ahead log is folded in at the close).
    for (const auto& entry : fs::directory_iterator(fs::path(LibraryPath()).parent_path()))
        EXPECT_EQ(entry.path().filename(), "Mellora.vdb") << "a half-made file was left behind";
    db = Open();
    // A plain reopen keeps the user's folder; only the rebuild flag below drops it again.
    EXPECT_EQ(ModuleFolder(*db), (std::vector<std::string>{"L", "Mine"}));
    db.reset();
    db = Open(true, 0, true);
    EXPECT_EQ(ModuleFolder(*db), std::vector<std::string>{"L"});
}

TEST_F(FactoryLibraryTest, WithoutEmbeddedBytesTheInstalledReadOnlyFileGivesAWritableCopy) {
    const std::string installed = folder / "opt/Mellora";
    fs::create_directories(installed + "/Database");
    fs::copy_file(folder / "factory.vdb", installed + "/Database/OriginalDatabase.vdb");
    // The installed source is read-only for everyone, so the check below shows the copy gets write
    // permission of its own.
    fs::permissions(installed + "/Database/OriginalDatabase.vdb",
                    fs::perms::owner_read | fs::perms::group_read);
    // The installation path ends in a slash, and the source file is looked for under
    // Database/OriginalDatabase.vdb inside it.
    store_->write(kKelSettingsMachine, "installation_path", installed + "/");

    std::unique_ptr<MpvDb> db = Open(false);
    ASSERT_NE(db, nullptr) << error_;
    const fs::perms perms = fs::status(LibraryPath()).permissions();
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    // Installing copies the source; the installed file itself stays byte for byte the same.
    EXPECT_EQ(read_whole_file(installed + "/Database/OriginalDatabase.vdb"), factory_);
}

TEST_F(FactoryLibraryTest, NoFactorySourceIsReportedOnceAndNothingIsLeftBehind) {
    // There are no embedded bytes and no installation_path, so there is no factory source at all.
    EXPECT_EQ(Open(false), nullptr);
    EXPECT_EQ(error_, "cannot create database");
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Error: Can't open database:  cannot create database"});
    EXPECT_FALSE(fs::exists(LibraryPath()));

    // A damaged library is reported the same way and left as it was.
    write_whole_file(LibraryPath(), "not a library at all, but somebody's file");
    EXPECT_EQ(Open(), nullptr);
    const std::vector<std::string> boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks the box begins with the
    // prefix, whatever error text follows.
    EXPECT_EQ(boxes[0].rfind("Error: Can't open database:  ", 0), 0u) << boxes[0];
    // The damaged file is neither replaced nor overwritten by a fresh install.
    EXPECT_EQ(read_whole_file(LibraryPath()), "not a library at all, but somebody's file");
}

// A host without our window shows only the log: the line names the file, says what is
// wrong with it and what happens now, and no source location.
TEST_F(FactoryLibraryTest, ADamagedLibraryIsToldByFileFaultAndConsequence) {
    fs::create_directories(fs::path(LibraryPath()).parent_path());
    write_whole_file(LibraryPath(), "not a library at all, but somebody's file");
    // The sink is a lambda without captures, so the lines live in a static vector. It is cleared
    // first because a static outlives the test and would keep lines from a repeated run.
    static std::vector<std::string> lines;
    lines.clear();
    kel_set_log_sink([](const char* line) { lines.emplace_back(line); });
    EXPECT_EQ(Open(), nullptr);
    // The sink is removed before any assertion can return early, so later tests do not write into
    // this vector.
    kel_set_log_sink(nullptr);
    // The box shown for the failure is drained so it cannot count as a leftover.
    TakeBoxes();
    std::string told;
    for (const std::string& line : lines)
        if (line.find("cannot be opened") != std::string::npos) told = line;
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.find(LibraryPath()), std::string::npos) << told;
    EXPECT_NE(told.find("file is not a database"), std::string::npos) << told;
    EXPECT_NE(told.find("plays on without it"), std::string::npos) << told;
    // The log line carries neither a source file location nor the "<error>" marker.
    EXPECT_EQ(told.find(".cpp("), std::string::npos) << told;
    EXPECT_EQ(told.find("<error>"), std::string::npos) << told;
}

TEST(FactoryLibraryBackupName, DatedNameWithTheTimeColonsReplaced) {
    std::tm t{};
    // A tm_year of 80 is 1980, a tm_mon of 0 is January and a tm_wday of 3 is Wednesday. Colons in
    // the time become "h" and "m", so 02:03:55 reads "02h03m55".
    t.tm_year = 80, t.tm_mon = 0, t.tm_mday = 2, t.tm_wday = 3, t.tm_hour = 2, t.tm_min = 3, t.tm_sec = 55;
    EXPECT_EQ(MpvLibraryBackupName("/home/a/Mellora.vdb", t),
              "/home/a/Mellora.vdb - Wed Jan 02 02h03m55 1980");
    // A tm_year of 126 is 2026, a tm_mon of 11 is December and a tm_wday of 0 is Sunday. A tm_sec
    // of 1 is padded to "01".
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 13, t.tm_wday = 0, t.tm_hour = 23, t.tm_min = 59,
    t.tm_sec = 1;
    // A colon elsewhere in the path stays.
    EXPECT_EQ(MpvLibraryBackupName("/m:n/Mellora.vdb", t), "/m:n/Mellora.vdb - Sun Dec 13 23h59m01 2026");
}

TEST_F(FactoryLibraryTest, RequestedRestoreKeepsTheOldLibraryUnderItsBackupNameAndInstallsAFreshOne) {
    Open().reset();
    // A user row is added straight into the closed file, so it can be looked for afterwards in
    // both the backup and the fresh library.
    Query(LibraryPath(), "INSERT INTO Arbre (parent, item, type, ouvert, nom, nom_minuscule) "
                         "VALUES (2, 0, 13, 'F', 'My Work', 'my work');");
    MpvRegistry::setRestoreFactory(true);
    std::tm local{};
    const std::time_t when = 315626635; // 1980-01-02
    // The backup name is computed from the same time that is passed to Open as now, so the test
    // knows the exact name the library will choose.
    localtime_r(&when, &local);
    const std::string backup = MpvLibraryBackupName(LibraryPath(), local);

    std::unique_ptr<MpvDb> db = Open(true, when);
    ASSERT_NE(db, nullptr) << error_;
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{
                               "Warning: The factory library was restored.\n\nA backup of "
                               "your old library was saved in " +
                               backup +
                               ".\n\nMellora never reads or deletes it. To go back to it, close every "
                               "program that uses Mellora, move the new library away and give the "
                               "backup its name."});
    // The old library, user row and all, now sits under the dated name.
    EXPECT_EQ(Query(backup, "SELECT nom FROM Arbre WHERE type = 13 AND parent = 2;"), "My Work");
    EXPECT_FALSE(db->GetTreeTable()->FindChildByName(kMpvDbInstrumentsNode, "My Work"));
    // The request is used up, both in the stored settings and in the value read at run time.
    EXPECT_EQ(StoredRestore(), "false");
    EXPECT_FALSE(MpvRegistry::getRestoreFactory());
}

TEST_F(FactoryLibraryTest, RestoreWithoutALibraryJustInstallsIt) {
    MpvRegistry::setRestoreFactory(true);
    std::unique_ptr<MpvDb> db = Open();
    ASSERT_NE(db, nullptr) << error_;
    // With no old library there is nothing to back up, so no box is shown.
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
    EXPECT_EQ(StoredRestore(), "false");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(LibraryPath()).parent_path()))
        files.push_back(entry.path().filename());
    // No backup file is made, only the library itself.
    EXPECT_EQ(files, std::vector<std::string>{"Mellora.vdb"});
}

TEST_F(FactoryLibraryTest, RestoreThatCannotRenameKeepsTheLibraryAndUsesUpTheRequest) {
    Open().reset();
    const std::time_t when = 315626635;
    std::tm local{};
    localtime_r(&when, &local);
    // A file already sits at the exact backup name, so keeping the old library under it cannot
    // succeed.
    write_whole_file(MpvLibraryBackupName(LibraryPath(), local), "in the way");
    MpvRegistry::setRestoreFactory(true);

    // Start-up still opens the existing library instead of failing.
    std::unique_ptr<MpvDb> db = Open(true, when);
    ASSERT_NE(db, nullptr) << error_;
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Warning: The factory library was not restored.\n\nMake sure "
                                       "that there is only one instance of Mellora running and try "
                                       "again."});
    // The file in the way is neither overwritten nor removed.
    EXPECT_EQ(read_whole_file(MpvLibraryBackupName(LibraryPath(), local)), "in the way");
    // The request is cleared even though the restore did not happen, so it is not tried again at
    // the next start.
    EXPECT_EQ(StoredRestore(), "false");
}

TEST_F(FactoryLibraryTest, RestoreCommandAsksThenCancelsAndNoIsStoredAtOnce) {
    // It says what happens: nothing is deleted, the library is kept under its dated backup name.
    const std::string question =
        "Question: This will restore the original presets, MIDI maps and default programs.\n\nNothing is "
        "deleted: the next time Mellora starts, it keeps your library in the same folder under a dated "
        "backup "
        "name (such as \"Mellora.vdb - Sun Dec 13 23h59m01 2026\") and installs a fresh copy of the factory "
        "library. What you made yourself then stays in that backup only; to have it in the new library, "
        "export it first (Export command) and import it afterwards.\n\nAre you sure that you want to restore "
        "the factory library?";
    // The menu text shows whether a restore is pending, switching between "restore" and "cancel".
    EXPECT_STREQ(MpvRestoreFactoryMenuText(), "Restore Fa&ctory Library...");

    // The next box is answered Yes: the command asks the question, then shows a warning about
    // reopening the project.
    kel_headless_message_box().script(KelBoxAnswer::Yes);
    MpvRestoreFactoryCommand();
    EXPECT_EQ(TakeBoxes(),
              (std::vector<std::string>{question, "Warning: To restore the factory library, you will "
                                                  "need to close your project and reopen it."}));
    EXPECT_TRUE(MpvRegistry::getRestoreFactory());
    EXPECT_EQ(StoredRestore(), "(none)"); // stored with the next save of the settings
    EXPECT_STREQ(MpvRestoreFactoryMenuText(), "&Cancel Library Restore...");

    // While a restore is pending, the command cancels without asking, and it stores "false" at
    // once instead of waiting for the next save.
    MpvRestoreFactoryCommand();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Warning: The factory library will not be restored."});
    EXPECT_EQ(StoredRestore(), "false");
    EXPECT_STREQ(MpvRestoreFactoryMenuText(), "Restore Fa&ctory Library...");

    kel_headless_message_box().script(KelBoxAnswer::No);
    // A No answer shows only the question and also stores "false" right away.
    MpvRestoreFactoryCommand();
    EXPECT_EQ(TakeBoxes(), std::vector<std::string>{question});
    EXPECT_FALSE(MpvRegistry::getRestoreFactory());
    EXPECT_EQ(StoredRestore(), "false");
}

// An open editor answers later: its waiting form cannot wait and says No at once. The
// command must ask the way that waits for the user's real answer.
TEST_F(FactoryLibraryTest, RestoreCommandWaitsForTheAnswerOfABoxThatIsUpLater) {
    // This service gives No at once to the waiting form, show, and keeps the reply handed to ask
    // so the test can answer it later. A command that used show would see No and never set the
    // request.
    struct LaterBox : KelMessageBoxService {
        KelBoxReply pending;
        KelBoxAnswer show(std::string_view, std::string_view, KelBoxButtons, KelBoxIcon) override {
            return KelBoxAnswer::No;
        }
        void ask(const KelBoxRequest&, KelBoxReply reply) override { pending = std::move(reply); }
        void inform(std::string_view, std::string_view, KelBoxIcon) override {}
    } box;
    kel_set_message_box_service(&box);
    MpvRestoreFactoryCommand();
    // The reply is still pending, which shows the command asked by the form that waits.
    EXPECT_TRUE(box.pending.pending());
    EXPECT_FALSE(MpvRegistry::getRestoreFactory()); // nothing decided while the box is up
    // Answering Yes later is what sets the request, switches the menu text and makes
    // getRestoreFactory true.
    box.pending(KelBoxAnswer::Yes);
    kel_set_message_box_service(nullptr);
    EXPECT_TRUE(MpvRegistry::getRestoreFactory());
    EXPECT_STREQ(MpvRestoreFactoryMenuText(), "&Cancel Library Restore...");
}

// Two hosts scanning plug-ins at the same moment on a fresh account: both must end with
// the same complete library, and no half-made file may remain.
TEST_F(FactoryLibraryTest, TwoProcessesStartingAtOnceMakeOneLibrary) {
    // The pipe is a start gate: each child blocks reading it until every write end is closed, and
    // then both reads return at the same moment.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        // The child closes its own copy of the write end, or its read would never return. It
        // leaves by _exit, so no destructor runs in the child and the temporary folder the parent
        // still checks is not removed.
        if (child == 0) {
            char c;
            ::close(go[1]);
            (void)!::read(go[0], &c, 1);
            std::unique_ptr<MpvDb> db = Open();
            const bool ok = db && db->GetTreeTable()->GetRootOfType(MpvDbTree::eModuleFolder);
            db.reset(); // closed as a program closes it: its log folds into the file
            ::_exit(ok ? 0 : 1);
        }
    }
    ::close(go[0]);
    ::close(go[1]); // both children start now
    for (pid_t child : children) {
        int status = 0;
        // Each child is waited for, and a status of 0 means that child got a library with a module
        // folder.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every entry in the library folder is counted, so any leftover temporary or journal file from
    // either process would fail the count.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(LibraryPath()).parent_path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "Mellora.vdb");
    }
    EXPECT_EQ(files, 1);
    // The category row appears exactly once, not once per process.
    EXPECT_EQ(Query(LibraryPath(), "SELECT COUNT(*) FROM Arbre WHERE type = 13 AND nom = 'L';"), "1");
}

} // namespace
} // namespace mellora::test
