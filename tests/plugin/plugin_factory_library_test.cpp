// The factory library as a host meets it through the loaded plug-in: the first start on
// an empty data folder installs it and the host's program list shows its sounds; a later
// start opens the user's library as the user left it; a requested restore replaces it and
// keeps the old one under its dated backup name; a library that cannot be opened leaves
// the plug-in playing with the file untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "instrument/mellora_default_text.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_tree.h"
#include "mpv/mpv_program_bank.h"
#include "tests/framework/platform_test_support.h"
#include "tests/plugin/loaded_plugin.h"

namespace mellora::test {
namespace {

namespace fs = std::filesystem;

// The default bank of a library file as the host should see it: program names by number,
// "Empty" where the bank holds none.
std::vector<std::string> bank_names(const std::string& path) {
    MpvDb db(path);
    std::vector<std::string> names(128, "Empty");
    auto bank = db.GetMidiBankTable()->GetBankByNumber(0);
    if (!bank) return names;
    MpvDbMidiProgramTable::List programs;
    db.GetMidiProgramTable()->GetProgramsOfBank(bank->GetId(), programs);
    for (const auto& program : programs) {
        MpvDbTree::Ref node = db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::ePreset, program->id_preset);
        if (node && program->num_programme >= 0 && program->num_programme < 128)
            names[static_cast<std::size_t>(program->num_programme)] = node->GetName();
    }
    return names;
}

// What the user did to their library: program 1 renamed and the program list saved (as
// Save All Programs stores it), and a folder of their own.
void edit_library(const std::string& path) {
    MpvDb db(path);
    MpvProgramBank bank(&db, std::string(kMelloraDefaultInstrumentText));
    ASSERT_TRUE(bank.start_from_library());
    bank.rename(0, "My Own Tines");
    ASSERT_TRUE(bank.save_to_library());
    db.GetTreeTable()->CreateNode("My Work", MpvDbTree::eFolder, 0, kMpvDbInstrumentsNode, false, false);
}

bool has_my_work(const std::string& path) {
    MpvDb db(path);
    return bool(db.GetTreeTable()->FindChildByName(kMpvDbInstrumentsNode, "My Work"));
}

// Middle C struck at the start of the next block.
void strike_middle_c(LoadedPlugin& plugin) {
    vst2::MidiEvent on{};
    on.type = vst2::kEventMidi;
    on.byte_size = sizeof on;
    on.midi_data[0] = char(0x90), on.midi_data[1] = 60, on.midi_data[2] = 100;
    vst2::Events list{};
    list.num_events = 1;
    vst2::event_slots(&list)[0] = reinterpret_cast<vst2::Event*>(&on);
    plugin.call(vst2::kEffProcessEvents, 0, 0, &list);
}

// Another process's write on the library, here a thread with its own connection: it
// takes the lock at construction and holds it until release() or for at most `seconds`
// (less than a connection's wait for a lock, so a call that waited for it is told from
// one that did not by whether the lock was still held when the call returned).
class HeldLibraryLock {
  public:
    HeldLibraryLock(const std::string& path, const char* begin, int seconds)
        : writer_([this, path, begin, seconds] {
              KelDb db(path);
              db.Execute(begin);
              locked_ = true;
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
              while (!released_ && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              held_ = false;
              db.Execute("COMMIT;");
          }) {
        while (!locked_)
            std::this_thread::yield();
    }
    ~HeldLibraryLock() { release(); }
    HeldLibraryLock(const HeldLibraryLock&) = delete;
    HeldLibraryLock& operator=(const HeldLibraryLock&) = delete;
    bool held() const { return held_; }
    void release() {
        released_ = true;
        if (writer_.joinable()) writer_.join();
    }

  private:
    std::atomic<bool> locked_{false}, released_{false}, held_{true};
    std::thread writer_;
};

class PluginFactoryLibrary : public ::testing::Test {
  protected:
    std::string Folder() const { return folder / "data/Kestrune/Mellora 3.0"; }
    std::string LibraryPath() const { return Folder() + "/Mellora.vdb"; }
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A host's first steps with a new instance: its program list, and the peak of a note
    // played for a quarter of a second.
    struct Session {
        bool opened = false;
        std::vector<std::string> programs;
        float peak = 0;
    };
    static Session Start() {
        Session session;
        LoadedPlugin plugin;
        if (!plugin.fx) return session;
        session.opened = true;
        plugin.start(256);
        for (int i = 0; i < 128; ++i) {
            char name[64] = {};
            plugin.call(vst2::kEffGetProgramNameIndexed, i, 0, name);
            session.programs.push_back(name);
        }
        strike_middle_c(plugin);
        std::vector<float> left(256), right(256);
        float* out[2] = {left.data(), right.data()};
        for (int block = 0; block < 43; ++block) {
            plugin.fx->process_replacing(plugin.fx, nullptr, out, 256);
            for (int i = 0; i < 256; ++i)
                session.peak = std::max({session.peak, std::fabs(left[static_cast<std::size_t>(i)]),
                                         std::fabs(right[static_cast<std::size_t>(i)])});
        }
        return session;
    }

    TempFolder folder;
    ScopedEnv data_home{"XDG_DATA_HOME", folder / "data"};
    ScopedEnv config_home{"XDG_CONFIG_HOME", folder / "config"};
};

TEST_F(PluginFactoryLibrary, FirstStartInstallsItAndTheHostListsTheFactorySounds) {
    ASSERT_FALSE(fs::exists(folder / "data"));
    const Session first = Start();
    ASSERT_TRUE(first.opened);
    ASSERT_TRUE(fs::is_regular_file(LibraryPath()));
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"Mellora.vdb"});

    EXPECT_EQ(first.programs, bank_names(LibraryPath()));
    std::set<std::string> named;
    for (const std::string& name : first.programs)
        if (name != "Empty") named.insert(name);
    EXPECT_GE(named.size(), 48u) << "distinct named programs";
    EXPECT_NE(first.programs[0], "Empty");
    EXPECT_GT(first.peak, 0.01f);
    EXPECT_TRUE(std::isfinite(first.peak));
}

TEST_F(PluginFactoryLibrary, ALaterStartOpensTheUserLibraryAsTheUserLeftIt) {
    const Session first = Start();
    ASSERT_TRUE(first.opened);
    edit_library(LibraryPath());

    const Session second = Start();
    ASSERT_TRUE(second.opened);
    EXPECT_EQ(second.programs[0], "My Own Tines");
    EXPECT_EQ(std::vector<std::string>(second.programs.begin() + 1, second.programs.end()),
              std::vector<std::string>(first.programs.begin() + 1, first.programs.end()));
    EXPECT_TRUE(has_my_work(LibraryPath()));
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"Mellora.vdb"});
}

TEST_F(PluginFactoryLibrary, ARequestedRestoreInstallsAFreshCopyAndKeepsTheOldOneDated) {
    const Session first = Start();
    ASSERT_TRUE(first.opened);
    edit_library(LibraryPath());
    // What the restore command leaves in the user's settings for the next start.
    const std::string settings = folder / "config/Kestrune/Mellora/3.0/settings.conf";
    fs::create_directories(fs::path(settings).parent_path());
    write_whole_file(settings, "RestoreFactory=true\n");

    const Session restored = Start();
    ASSERT_TRUE(restored.opened);
    EXPECT_EQ(restored.programs, first.programs);
    EXPECT_FALSE(has_my_work(LibraryPath()));
    const std::vector<std::string> files = FilesInFolder();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "Mellora.vdb");
    EXPECT_TRUE(
        std::regex_match(files[1], std::regex("Mellora\\.vdb - (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                              "[0-3][0-9] [0-2][0-9]h[0-5][0-9]m[0-6][0-9] [0-9]{4}")))
        << files[1];
    const std::string backup = Folder() + "/" + files[1];
    EXPECT_TRUE(has_my_work(backup));
    EXPECT_NE(read_whole_file(settings).find("RestoreFactory=false"), std::string::npos);

    // The request is used up: the next start opens the fresh copy.
    edit_library(LibraryPath());
    const Session after = Start();
    EXPECT_EQ(after.programs[0], "My Own Tines");
    EXPECT_EQ(FilesInFolder().size(), 2u);
}

// A library the plug-in cannot open: the host still gets an instrument that plays the
// built-in sound, and the file is left exactly as it was.
TEST_F(PluginFactoryLibrary, ALibraryThatCannotBeOpenedLeavesThePluginPlayingAndTheFileAlone) {
    struct Case {
        const char* what;
        std::string data_home;
        bool damaged_file;
    };
    write_whole_file(folder / "plain-file", "");
    const Case cases[] = {
        {"damaged library file", folder / "data", true},
        {"data folder that cannot be made", folder / "plain-file/data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv data("XDG_DATA_HOME", c.data_home);
        const std::string damaged = "not a library, but the only copy of somebody's file";
        if (c.damaged_file) {
            fs::create_directories(Folder());
            write_whole_file(LibraryPath(), damaged);
        }
        const Session session = Start();
        ASSERT_TRUE(session.opened);
        EXPECT_EQ(session.programs, std::vector<std::string>(128, "Empty"));
        EXPECT_GT(session.peak, 0.01f);
        EXPECT_TRUE(std::isfinite(session.peak));
        if (c.damaged_file) {
            EXPECT_EQ(read_whole_file(LibraryPath()), damaged);
            EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"Mellora.vdb"});
        }
    }
}

// A library whose pages fail the engine's integrity check (an index that no longer
// matches its table) is read but never written: the host still lists its programs, and
// neither the start (which stores the program list) nor the close (which keeps the
// locked sections) changes a byte of it. The user is told which file and what happens.
TEST_F(PluginFactoryLibrary, ADamagedLibraryIsReadButNeverWritten) {
    ASSERT_TRUE(Start().opened); // installs the factory library
    const std::vector<std::string> programs = bank_names(LibraryPath());
    {
        KelDb db(LibraryPath());
        db.Execute(
            "DELETE FROM UserConfig;"
            "CREATE INDEX damage ON Arbre(nom_minuscule);"
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = 'CREATE INDEX damage ON Arbre(type)' WHERE name = 'damage';");
    }
    ASSERT_FALSE(KelDbIntegrityProblem(LibraryPath()).empty());
    const std::string before = read_whole_file(LibraryPath());
    const Session session = Start();
    ASSERT_TRUE(session.opened);
    EXPECT_EQ(session.programs, programs);
    EXPECT_GT(session.peak, 0.01f);
    EXPECT_EQ(read_whole_file(LibraryPath()), before);
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"Mellora.vdb"});
}

// Another process writes the library (an import holding its lock) while the host picks
// a program: reading the library never waits for the writer, and what the program reads
// of it is read before the sound is held off, so any block rendered meanwhile sounds.
TEST_F(PluginFactoryLibrary, AProgramChosenWhileAnotherProcessWritesKeepsTheSoundPlaying) {
    ASSERT_TRUE(Start().opened); // installs the factory library
    LoadedPlugin plugin;
    ASSERT_NE(plugin.fx, nullptr);
    plugin.start(256);
    strike_middle_c(plugin);
    std::vector<float> left(256), right(256);
    float* out[2] = {left.data(), right.data()};
    const auto block_is_silent = [&] {
        plugin.fx->process_replacing(plugin.fx, nullptr, out, 256);
        for (float x : left)
            if (x != 0.0f) return false;
        return true;
    };
    for (int b = 0; b < 8; ++b)
        block_is_silent();

    std::atomic<bool> chosen{false};
    HeldLibraryLock writer(LibraryPath(), "BEGIN EXCLUSIVE;", 3);
    std::thread host([&] {
        plugin.call(vst2::kEffSetProgram, 0, 5);
        chosen = true;
    });
    // Give the host's call time to reach the library, then render while it waits there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int silent = 0, rendered = 0;
    for (; rendered < 40 && !chosen; ++rendered)
        silent += block_is_silent() ? 1 : 0;
    const bool chosen_while_locked = chosen && writer.held();
    writer.release();
    host.join();
    EXPECT_TRUE(chosen_while_locked) << "the host's call waited for the writer";
    EXPECT_EQ(silent, 0) << "of " << rendered << " blocks rendered while the library was locked";
    EXPECT_EQ(plugin.call(vst2::kEffGetProgram), 5);
}

// Another process holds the library's write lock (a long import) while a fresh
// instance opens, plays and closes: the plug-in's own writes (the program list taken from
// the library, the locked sections at the close) wait only briefly, so every host call
// completes while the lock is still held; the program list is written once the file is
// free again.
TEST_F(PluginFactoryLibrary, OpenAndCloseDoNotWaitForAnotherProcessesWrite) {
    ASSERT_TRUE(Start().opened); // installs the factory library
    {
        KelDb db(LibraryPath());
        db.Execute("DELETE FROM UserConfig;"); // the next start stores the program list
    }
    bool done = false, done_while_locked = false;
    HeldLibraryLock writer(LibraryPath(), "BEGIN IMMEDIATE;", 4);
    {
        LoadedPlugin plugin;
        ASSERT_NE(plugin.fx, nullptr);
        plugin.start(256);
        char name[64] = {};
        plugin.call(vst2::kEffGetProgramNameIndexed, 0, 0, name);
        EXPECT_STRNE(name, "Empty"); // the library's default bank, read past the writer
        {
            LoadedPlugin second; // opened and closed while the lock is held
            ASSERT_NE(second.fx, nullptr);
            second.start(256);
        }
        done_while_locked = writer.held();
        writer.release();
        // The interface's tick writes the program list now that the file is free.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline) {
            KelDb db(LibraryPath());
            struct Count : KelDbCallback {
                std::string value;
                bool OnRow(int, char** values, char**) override {
                    value = values[0] ? values[0] : "";
                    return true;
                }
            } count;
            db.ExecuteFormatted(&count, "SELECT COUNT(*) FROM UserConfig;");
            done = count.value != "0";
            if (done) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(done_while_locked) << "a host call waited for the other process's write";
    EXPECT_TRUE(done) << "the program list was never written";
}

} // namespace
} // namespace mellora::test
