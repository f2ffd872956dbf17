// The settings store: round trip, key creation, missing folders, damaged files, the
// XDG locations and the atomic replacement.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "framework/settings_store.h"
#include "tests/framework/platform_test_support.h"

using mellora::test::LogCapture;
using mellora::test::ScopedEnv;
using mellora::test::TempFolder;

namespace {

// Each test gets a fresh temporary folder and a store whose user and machine scopes lie in
// separate subfolders of it, so tests share no files and leave the real configuration alone.
struct SettingsStoreTest : ::testing::Test {
    TempFolder temp;
    // The folders do not exist yet; the tests check that create_key makes them.
    KelFileSettingsStore store{temp / "user/Kestrune/Mellora/3.0", temp / "machine/Kestrune/Mellora/3.0"};

    // Lists the names in the folder that holds a scope's file, sorted so the comparisons do not
    // depend on directory order. Tests use it to show that no temporary file is left beside the
    // settings file and its lock file.
    std::vector<std::string> folder_entries(int scope) {
        std::vector<std::string> names;
        const auto folder = std::filesystem::path(store.file_path(scope)).parent_path();
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(SettingsStoreTest, ValuesSurviveARoundTripThroughTheFile) {
    // The values probe the file format's edges: blanks around a value, an empty value, an equals
    // sign and a hash inside a value, a newline, a carriage return and a tab, multibyte bytes, and
    // a name that starts with a hash and holds an equals sign.
    ASSERT_EQ(store.create_key(kKelSettingsUser), KelSettingsKey::Created);
    const KelSettingsValues values = {
        {"Midi_Channel", "1"},
        {"Audio_Default", "  leading and trailing blanks  "},
        {"Empty", ""},
        {"InstallationPath", "C:\\Program Files\\odd=path #1"},
        {"Multi", "line one\nline two\r\ttab"},
        {"Unicode", "Pi\xC3\xA8"
                    "ce \xE2\x99\xAA"},
        {"#starts=with#", "x"},
    };
    ASSERT_TRUE(store.write(kKelSettingsUser, values));
    // The empty machine folder leaves that scope unused. Reading through a second instance shows
    // the values come from the file, not from the writer's memory.
    KelFileSettingsStore other(temp / "user/Kestrune/Mellora/3.0", ""); // another instance reads it
    for (const auto& [name, value] : values) {
        // Filling out first shows whether a failed read leaves it untouched, as the missing name
        // below checks.
        std::string out = "unchanged";
        EXPECT_TRUE(other.read(kKelSettingsUser, name, out)) << name;
        EXPECT_EQ(out, value) << name;
    }
    std::string out = "unchanged";
    EXPECT_FALSE(other.read(kKelSettingsUser, "Missing", out));
    EXPECT_EQ(out, "unchanged");
    // After the write, only the settings file and its lock remain in the folder.
    EXPECT_EQ(folder_entries(kKelSettingsUser),
              (std::vector<std::string>{"settings.conf", "settings.conf.lock"}));
}

TEST_F(SettingsStoreTest, WritesReplaceByNameAndKeepTheRest) {
    store.create_key(kKelSettingsUser);
    ASSERT_TRUE(store.write(kKelSettingsUser, {{"A", "1"}, {"B", "2"}}));
    // A single-name write replaces B and keeps A, so the two read back as "1" and "3".
    ASSERT_TRUE(store.write(kKelSettingsUser, "B", "3"));
    std::string a, b;
    EXPECT_TRUE(store.read(kKelSettingsUser, "A", a));
    EXPECT_TRUE(store.read(kKelSettingsUser, "B", b));
    EXPECT_EQ(a + b, "13");
    // A value with an empty name is refused.
    EXPECT_FALSE(store.write(kKelSettingsUser, {{"", "nameless"}}));
}

TEST_F(SettingsStoreTest, MissingKeyFailsUntilCreatedWithItsFolders) {
    std::string out;
    EXPECT_FALSE(store.key_exists(kKelSettingsUser));
    EXPECT_FALSE(store.read(kKelSettingsUser, "A", out));
    EXPECT_FALSE(store.write(kKelSettingsUser, "A", "1")); // a flush needs an existing key
    EXPECT_FALSE(std::filesystem::exists(temp / "user"));  // and a failed write makes nothing
    EXPECT_EQ(store.create_key(kKelSettingsUser), KelSettingsKey::Created);
    EXPECT_EQ(store.create_key(kKelSettingsUser), KelSettingsKey::Existed);
    EXPECT_TRUE(store.write(kKelSettingsUser, "A", "1"));
    EXPECT_FALSE(store.key_exists(kKelSettingsMachine)); // the scopes are separate
    EXPECT_FALSE(store.read(kKelSettingsMachine, "A", out));
    // A scope that is neither user nor machine gets Failed.
    EXPECT_EQ(store.create_key(5), KelSettingsKey::Failed);
}

TEST_F(SettingsStoreTest, DamagedOrUnreadableFileIsLoggedOnceAndReadsEmpty) {
    store.create_key(kKelSettingsUser);
    store.write(kKelSettingsUser, "A", "1");
    // Rewrites the file behind the store's back, adding a line without an equals sign. The whole
    // text is then refused, so even the sound A=1 line is not read.
    mellora::test::write_whole_file(store.file_path(kKelSettingsUser), "A=1\ngarbage without equals\n");
    LogCapture log;
    std::string out;
    EXPECT_FALSE(store.read(kKelSettingsUser, "A", out));
    EXPECT_FALSE(store.read(kKelSettingsUser, "A", out));
    // Two failed reads log only one message about the damage.
    EXPECT_EQ(log.count_containing("is damaged"), 1);
    // A write starts from the empty store and leaves a sound file behind.
    ASSERT_TRUE(store.write(kKelSettingsUser, "B", "2"));
    // A is gone because the write started from an empty set, not from the damaged text.
    EXPECT_FALSE(store.read(kKelSettingsUser, "A", out));
    EXPECT_TRUE(store.read(kKelSettingsUser, "B", out));
    EXPECT_EQ(out, "2");

    // Something unreadable where the file should be (a folder: refused even to root).
    std::filesystem::create_directories(store.file_path(kKelSettingsMachine));
    // A folder sits where the machine scope's file should be, so reading it fails.
    EXPECT_FALSE(store.read(kKelSettingsMachine, "A", out));
    EXPECT_FALSE(store.read(kKelSettingsMachine, "A", out));
    EXPECT_EQ(log.count_containing("cannot read the settings file"), 1);
    // Writing fails too, since a file cannot take the folder's place.
    EXPECT_FALSE(store.write(kKelSettingsMachine, "A", "1"));
}

TEST_F(SettingsStoreTest, ProgramsWritingAtOnceLoseNoNameAndLeaveNoTemporaryFile) {
    // Separate processes, as two hosts running the plug-in would be.
    ASSERT_EQ(store.create_key(kKelSettingsUser), KelSettingsKey::Created);
    const std::string folder = temp / "user/Kestrune/Mellora/3.0";
    constexpr int kPrograms = 3, kRounds = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kPrograms; ++p) {
        // Forked children each have their own process and store. They end with _exit, so they do
        // not run the parent's test teardown or exit handlers.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            KelFileSettingsStore own(folder, "");
            bool ok = true;
            // write is evaluated before ok, so a failed round does not skip the later rounds.
            for (int r = 0; r < kRounds; ++r)
                ok = own.write(kKelSettingsUser, {{"Shared", std::to_string(p)},
                                                  {"Program" + std::to_string(p), std::to_string(r)}}) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Exit status 0 means all 25 of that child's writes succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string out;
    for (int p = 0; p < kPrograms; ++p) {
        ASSERT_TRUE(store.read(kKelSettingsUser, "Program" + std::to_string(p), out));
        // Every write also carries its own ProgramN name, so finding round 24 (kRounds - 1) for
        // each child shows that no write dropped another child's names.
        EXPECT_EQ(out, std::to_string(kRounds - 1));
    }
    // Shared holds whichever child wrote last, so only its presence is checked.
    EXPECT_TRUE(store.read(kKelSettingsUser, "Shared", out));
    EXPECT_EQ(folder_entries(kKelSettingsUser),
              (std::vector<std::string>{"settings.conf", "settings.conf.lock"}));
}

TEST_F(SettingsStoreTest, ANewKeyListsItsSettingsAndWritesKeepEveryOtherLine) {
    // Each entry is a name, its default and a note; the note becomes a comment line above the
    // setting.
    const KelSettingsTemplate fresh = {{"Channel", "1", "MIDI channel, 1 to 16."},
                                       {"Left", "", "Window's left edge, written when it closes."},
                                       {"Odd", "a=b#", "A default with bytes that need escaping."}};
    ASSERT_EQ(store.create_key(kKelSettingsUser, fresh), KelSettingsKey::Created);
    const std::string path = store.file_path(kKelSettingsUser);
    const std::string made = mellora::test::read_whole_file(path);
    // A name with a default is written as a live line under its note.
    EXPECT_NE(made.find("# MIDI channel, 1 to 16.\nChannel=1\n"), std::string::npos) << made;
    // An empty default is written commented out as a placeholder, which is why reading Left fails
    // below.
    EXPECT_NE(made.find("# Window's left edge, written when it closes.\n#Left=\n"), std::string::npos)
        << made;
    std::string out;
    EXPECT_TRUE(store.read(kKelSettingsUser, "Odd", out));
    // The equals sign and hash in the default survive the escaping.
    EXPECT_EQ(out, "a=b#");
    EXPECT_FALSE(store.read(kKelSettingsUser, "Left", out)); // no default: no value

    // The user's own note stays; each value lands on its own line, a new name at the end.
    mellora::test::write_whole_file(path, made + "# my own note\n");
    ASSERT_TRUE(store.write(kKelSettingsUser, {{"Channel", "5"}, {"Left", "12"}, {"New", "x"}}));
    const std::string written = mellora::test::read_whole_file(path);
    std::string expected = made + "# my own note\nNew=x\n";
    // Channel's line is edited in place; 9 is the length of "Channel=1". Left's placeholder
    // becomes a live line at the same spot; 6 is the length of "#Left=". New goes after the user's
    // note.
    expected.replace(expected.find("Channel=1"), 9, "Channel=5");
    expected.replace(expected.find("#Left="), 6, "Left=12");
    EXPECT_EQ(written, expected);
    // create_key on a key that exists leaves the file byte for byte as it was.
    EXPECT_EQ(store.create_key(kKelSettingsUser, fresh), KelSettingsKey::Existed);
    EXPECT_EQ(mellora::test::read_whole_file(path), written);
    EXPECT_EQ(folder_entries(kKelSettingsUser),
              (std::vector<std::string>{"settings.conf", "settings.conf.lock"}));
}

TEST(SettingsFileText, WritingIntoATextTouchesOnlyTheLinesOfTheNamesWritten) {
    struct Case {
        const char* text;
        KelSettingsValues values;
        const char* expected;
    };
    // Each case is a file text, the values written into it, and the text expected back.
    const Case cases[] = {
        {"# about A\nA=1\n", {{"A", "2"}}, "# about A\nA=2\n"},
        {"A=1\r\nB=2\n", {{"B", "3"}}, "A=1\r\nB=3\n"}, // edited on another system
        {"#A=\nB=1\n", {{"A", "x=y"}}, "A=x\\x3Dy\nB=1\n"},
        {"A=1\n#A=\n", {{"A", "2"}}, "A=2\n#A=\n"}, // a live line wins over the placeholder
        {"A=1\nA=2\n", {{"A", "3"}}, "A=3\nA=3\n"},
        {"", {{"A", "1"}, {"B", ""}}, "A=1\nB=\n"},
        {"# a note = with an equals sign\nA=1", {{"C", "1"}}, "# a note = with an equals sign\nA=1\nC=1\n"},
    };
    for (const Case& c : cases) {
        // Works on text alone, with no file involved; each result must also parse back cleanly.
        const std::string updated = kel_settings_update(c.text, c.values);
        EXPECT_EQ(updated, c.expected) << c.text;
        KelSettingsValues values;
        EXPECT_TRUE(kel_settings_parse(updated, values)) << c.text;
    }
}

TEST(SettingsFileText, DamagedTextsAreRefusedWhole) {
    const char* const damaged[] = {
        "A=1\nno equals sign\n", "=value without name\n", "A=bad \\q escape\n", "A=short \\x4", "A=\\x4G\n",
        "A=raw \x01 control\n",
    };
    for (const char* text : damaged) {
        // Filled in first, so the test shows that a refused parse empties the output rather than
        // leaving old or partial entries.
        KelSettingsValues values = {{"left", "over"}};
        EXPECT_FALSE(kel_settings_parse(text, values)) << text;
        EXPECT_TRUE(values.empty()) << text;
    }
    KelSettingsValues values;
    // Comment lines, blank lines and CRLF endings are skipped, a later A wins over an earlier one,
    // and the escape decodes to an equals sign.
    EXPECT_TRUE(kel_settings_parse("# comment\r\n\nA=1\r\nA=2\nB=x\\x3Dy\n", values));
    EXPECT_EQ(values, (KelSettingsValues{{"A", "2"}, {"B", "x=y"}}));
}

TEST(SettingsStoreLocation, FollowsXdgConfigHomeAndFallsBackToDotConfig) {
    TempFolder temp;
    {
        ScopedEnv config("XDG_CONFIG_HOME", temp / "cfg");
        // The user folder is XDG_CONFIG_HOME followed by the vendor, product and version folders.
        EXPECT_EQ(KelFileSettingsStore::user_folder_for("Mellora", "3.0"), temp / "cfg/Kestrune/Mellora/3.0");
        auto store = KelFileSettingsStore::for_product("Mellora", "3.0");
        EXPECT_EQ(store.file_path(kKelSettingsUser), temp / "cfg/Kestrune/Mellora/3.0/settings.conf");
        // The machine scope stays under /etc/xdg whatever the variable says.
        EXPECT_EQ(store.file_path(kKelSettingsMachine), "/etc/xdg/Kestrune/Mellora/3.0/settings.conf");
    }
    // An empty or relative value cannot be used, so the folder falls back to .config under HOME.
    for (const char* unusable : {"", "relative/path"}) {
        ScopedEnv home("HOME", temp.path());
        ScopedEnv config("XDG_CONFIG_HOME", std::string(unusable));
        EXPECT_EQ(KelFileSettingsStore::user_folder_for("Mellora", "3.0"),
                  temp / ".config/Kestrune/Mellora/3.0")
            << unusable;
    }
}

TEST(MemorySettingsStore, BehavesLikeTheFileStore) {
    KelMemorySettingsStore store;
    std::string out;
    // As with the file store, a write fails until create_key has made the scope.
    EXPECT_FALSE(store.write(kKelSettingsUser, "A", "1"));
    EXPECT_EQ(store.create_key(kKelSettingsUser), KelSettingsKey::Created);
    EXPECT_EQ(store.create_key(kKelSettingsUser), KelSettingsKey::Existed);
    EXPECT_TRUE(store.write(kKelSettingsUser, "A", "1"));
    EXPECT_TRUE(store.read(kKelSettingsUser, "A", out));
    EXPECT_EQ(out, "1");
    // With writes made to fail, the earlier value stays readable.
    store.set_fail_writes(true);
    EXPECT_FALSE(store.write(kKelSettingsUser, "A", "2"));
    EXPECT_TRUE(store.read(kKelSettingsUser, "A", out));
    EXPECT_EQ(out, "1");
}
