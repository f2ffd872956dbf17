// mellora-library as its users run it: the listing scripts read, an export taken back by
// import into another library, a backup, and the exit codes and messages of bad usage,
// bad files and missing libraries.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_patch.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_tree.h"
#include "library/mpv_factory_library.h"
#include "tests/framework/platform_test_support.h"

#if defined(MELLORA_LIBRARY_PROGRAM)

using namespace mellora::test;

namespace {

// The code stays -1 when popen fails or the tool does not exit normally.
struct Outcome {
    int code;
    std::string out, err;
};

// Yields an empty string when the file cannot be opened, since the iterator range is then empty.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LibraryToolTest : public ::testing::Test {
  protected:
    // Each test gets a fresh library with a piano instrument holding two presets. One of them is
    // named with a slash and a backslash, to test how paths escape them.
    void SetUp() override {
        MpvDbCreateBlankLibrary(Library());
        MpvDb db(Library());
        db.Upgrade();
        auto now = KelDbNow();
        auto piano =
            db.GetPatchTable()->CreatePatch(kMpvDbInstrumentsNode, "Piano", "", "", "", "module piano(out)\n",
                                            now, now, false, 0, 2, 0, 0, false);
        // The presets are placed under the instrument's tree node, not under its patch id; the
        // patch id goes separately to CreatePreset as the preset's instrument.
        const int node =
            db.GetTreeTable()->FindByTypeAndItem(MpvDbTree::eInstrument, piano->GetId())->GetId();
        db.GetPresetTable()->CreatePreset(node, "Warm", "", "", "", "volume 30", now, now, piano->GetId(),
                                          false);
        db.GetPresetTable()->CreatePreset(node, "A/B\\C", "", "", "", "volume 31", now, now, piano->GetId(),
                                          false);
    }

    std::string Library() const { return folder / "Mellora.vdb"; }

    // The arguments are pasted unquoted into a shell command, so callers wrap paths in single
    // quotes. Standard input comes from /dev/null, so the tool never has a terminal to ask on.
    // Standard error goes to a file because popen captures only standard output.
    Outcome Tool(const std::string& args) {
        const std::string err = folder / "stderr.txt";
        const std::string command =
            std::string(MELLORA_LIBRARY_PROGRAM) + " " + args + " </dev/null 2>'" + err + "'";
        Outcome run{-1, "", ""};
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t count;
            while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                run.out.append(buffer, count);
            const int status = ::pclose(pipe);
            run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The error file is read only after pclose, when the tool has finished writing it.
        run.err = Bytes(err);
        return run;
    }
    std::string On(const std::string& library) { return "--library '" + library + "' "; }

    TempFolder folder;
};

} // namespace

TEST_F(LibraryToolTest, ListsExportsImportsAndBacksUp) {
    Outcome list = Tool(On(Library()) + "list");
    ASSERT_EQ(list.code, 0) << list.err;
    // Each listing line is the type, a tab, then the path. A slash in a name shows as \/ and a
    // backslash as \\; the C++ literal doubles each backslash, so the preset appears as A\/B\\C.
    EXPECT_NE(
        list.out.find("Folder\tInstruments\nInstrument\tInstruments/Piano\nPreset\tInstruments/Piano/Warm\n"
                      "Preset\tInstruments/Piano/A\\/B\\\\C\n"),
        std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("Folder\tImports\n"), std::string::npos);
    // Paths are matched regardless of case, and the output uses the stored capitalisation. A
    // listing starts with the named item itself, followed by what lies below it.
    EXPECT_EQ(Tool(On(Library()) + "list instruments/PIANO").out,
              "Instrument\tInstruments/Piano\nPreset\tInstruments/Piano/Warm\nPreset\tInstruments/Piano/A\\/"
              "B\\\\C\n");

    const std::string file = folder / "Piano.mx3";
    Outcome exported =
        Tool(On(Library()) + "export '" + file + "' 'Instruments/Piano/A\\/B\\\\C' Instruments/Piano/Warm");
    ASSERT_EQ(exported.code, 0) << exported.err;

    const std::string other = folder / "Other.vdb";
    MpvDbCreateBlankLibrary(other);
    Outcome imported = Tool(On(other) + "import '" + file + "'");
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.err, "mellora-library: imported " + file + " into Imports/Piano (2 objects)\n");
    EXPECT_EQ(Tool(On(other) + "list Imports").out, "Folder\tImports\nFolder\tImports/Piano\nPreset\tImports/"
                                                    "Piano/A\\/B\\\\C\nPreset\tImports/Piano/Warm\n");

    const std::string backup = folder / "Backup.vdb";
    Outcome backed = Tool(On(other) + "backup '" + backup + "'");
    ASSERT_EQ(backed.code, 0) << backed.err;
    // The backup must list the same items as the library it was taken from.
    EXPECT_EQ(Tool(On(backup) + "list").out, Tool(On(other) + "list").out);
    EXPECT_EQ(Tool(On(other) + "backup '" + backup + "'").code, 2); // never replaces a file
}

TEST_F(LibraryToolTest, BadUsageAndBadFilesHaveTheirExitCodes) {
    const std::string text = folder / "notes.mx3";
    // A plain text file that is not an exchange file at all.
    std::ofstream(text) << "not an exchange file\n";
    const std::string future = folder / "future.mx3";
    // A file in the exchange file's form that claims major version 9.
    std::ofstream(future) << "<mellora-3-exchange-file appversionmaj=\"9\"><preset name=\"P\"/>"
                             "</mellora-3-exchange-file>";
    // Saved so the test can check that none of the failing commands changed the library.
    const std::string before = Bytes(Library());
    struct Case {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {"", 2, "usage: mellora-library"},
        {"frobnicate", 2, "unknown command frobnicate"},
        {"--frob list", 2, "unknown option --frob"},
        {"export", 2, "wrong arguments for export"},
        {On(Library()) + "list Nowhere", 2, "no item at Nowhere"},
        {On(Library()) + "export '" + (folder / "x.mx3") + "' Instruments/Nothing", 2,
         "no item at Instruments/Nothing"},
        {On(Library()) + "import '" + text + "'", 2, "could be imported; the library is unchanged"},
        {On(Library()) + "import '" + future + "'", 2, "created with version 9"},
        {On(Library()) + "import '" + (folder / "absent.mx3") + "'", 2, "The file cannot be read."},
        {On(folder / "absent.vdb") + "list", 1, "absent.vdb"},
        {On(text) + "list", 1, "file is not a database"},
        {On(Library()) + "export /proc/nowhere/x.mx3 Instruments", 1,
         "Error exporting to /proc/nowhere/x.mx3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome run = Tool(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Usage and content errors exit with 2, and failures to open a library or write a file exit
    // with 1. In every case the library's bytes stay as they were.
    EXPECT_EQ(Bytes(Library()), before);
    // A missing library named with --library is reported, never created.
    EXPECT_FALSE(std::filesystem::exists(folder / "absent.vdb"));
    // --help succeeds, whereas running the tool with no arguments prints the usage text and exits
    // with 2.
    EXPECT_EQ(Tool("--help").code, 0);
}

// Before the plug-in ever ran there is no library yet: every command first makes the
// user's library from the factory library, as the plug-in's first start does, then acts.
// A file named with --library is never made (the missing-file case above).
TEST_F(LibraryToolTest, FirstUseMakesTheUsersLibraryFromTheFactoryLibrary) {
    // The embedded factory library is written to a file so that its listing can be compared with
    // the library that a first run makes.
    const std::span<const unsigned char> factory = MpvEmbeddedFactoryLibrary();
    ASSERT_FALSE(factory.empty());
    const std::string factory_copy = folder / "factory.vdb";
    write_whole_file(factory_copy, std::string(factory.begin(), factory.end()));
    const std::string factory_listing = Tool(On(factory_copy) + "list").out;
    ASSERT_NE(factory_listing.find("Instrument\t"), std::string::npos) << factory_listing;
    const std::string exchange = folder / "Piano.mx3";
    // An exchange file is made from the test library so that the import command has something to
    // take in.
    ASSERT_EQ(Tool(On(Library()) + "export '" + exchange + "' Instruments/Piano").code, 0);

    const std::string commands[] = {"list", "list Instruments",
                                    "export '" + (folder / "out.mx3") + "' Instruments",
                                    "import '" + exchange + "'", "backup '" + (folder / "copy.vdb") + "'"};
    int home = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // Each command gets a new, empty data folder (data1 to data5), so every command meets a
        // first use.
        const std::string data = folder / ("data" + std::to_string(++home));
        ScopedEnv data_home("XDG_DATA_HOME", data);
        const std::string user = data + "/Kestrune/Mellora 3.0/Mellora.vdb";
        Outcome first = Tool(command);
        EXPECT_EQ(first.code, 0) << first.err;
        EXPECT_NE(first.err.find("made your library " + user + " from the factory library"),
                  std::string::npos)
            << first.err;
        EXPECT_TRUE(std::filesystem::exists(user));
        if (command == "list") {
            EXPECT_EQ(first.out, factory_listing);
        }
        // A second run in the same data folder must find the library and not make it again.
        Outcome again = Tool("list");
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(again.err.find("made your library"), std::string::npos) << again.err; // made once
    }

    // A data folder that cannot hold the library: the failure is the system's, and said.
    ScopedEnv data_home("XDG_DATA_HOME", "/proc/mellora-nowhere");
    Outcome refused = Tool("list");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("cannot make your library /proc/mellora-nowhere/"), std::string::npos)
        << refused.err;
}

// restore-factory only leaves the request in the user's settings, once the question is
// answered; the plug-in's next start carries it out. The library itself is never touched.
TEST_F(LibraryToolTest, RestoreFactoryAsksThenLeavesTheRequestForThePlugin) {
    ScopedEnv data_home("XDG_DATA_HOME", folder / "data");
    ScopedEnv config_home("XDG_CONFIG_HOME", folder / "config");
    const std::string settings = folder / "config/Kestrune/Mellora/3.0/settings.conf";
    const std::string user = folder / "data/Kestrune/Mellora 3.0/Mellora.vdb";
    // The check is false when the settings file is absent, because Bytes then returns an empty
    // string.
    const auto requested = [&] { return Bytes(settings).find("RestoreFactory=true") != std::string::npos; };

    // With no user library there is nothing to restore: the tool says so, exits with 0 and writes
    // no request.
    Outcome nothing = Tool("restore-factory --yes");
    EXPECT_EQ(nothing.code, 0) << nothing.err;
    EXPECT_NE(nothing.err.find("no library at " + user), std::string::npos) << nothing.err;
    EXPECT_FALSE(requested());

    // The test library is copied into the user's place so that a request can be made, and its
    // bytes are kept to show that it is never touched.
    std::filesystem::create_directories(folder / "data/Kestrune/Mellora 3.0");
    std::filesystem::copy_file(Library(), user);
    const std::string before = Bytes(user);
    struct Case {
        std::string args;
        std::string message;
    } refused[] = {
        {"restore-factory", "add --yes"}, // no terminal to ask on
        {"--yes restore-factory " + On(user), "does not take --library"},
        {"--yes restore-factory now", "wrong arguments for restore-factory"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args);
        Outcome run = Tool(c.args);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(requested());
    }

    // --yes answers the question, but the question is still printed.
    Outcome asked = Tool("restore-factory --yes");
    EXPECT_EQ(asked.code, 0) << asked.err;
    EXPECT_NE(asked.err.find("Are you sure that you want to restore the factory library?"),
              std::string::npos);
    EXPECT_NE(asked.err.find("the next start of Mellora restores the factory library"), std::string::npos)
        << asked.err;
    EXPECT_TRUE(requested());

    // A second run while the request is pending cancels it, as the menu command does.
    Outcome cancelled = Tool("restore-factory");
    EXPECT_EQ(cancelled.code, 0) << cancelled.err;
    EXPECT_NE(cancelled.err.find("The factory library will not be restored."), std::string::npos);
    EXPECT_FALSE(requested());
    EXPECT_EQ(Bytes(user), before);
}

#endif
