// "General Preferences" against a settings file of the test's own (XDG_CONFIG_HOME in a
// temporary folder): OK writes what the controls show and flushes, Cancel in every form
// writes nothing, stored nonsense shows as the ranges allow; and the manual goes to the
// desktop's opener as one argument, whatever its folder is called.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "framework/desktop_open.h"
#include "framework/kel_registry.h"
#include "framework/settings_store.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_keys.h"
#include "plugin/mpv_plugin_commands.h"
#include "prepatched_common/prepatched_registry.h"
#include "prepatched_common/ui/prepatched_preferences.h"
#include "tests/framework/platform_test_support.h"
#include "tests/plugin/scratch_settings.h"

namespace mellora::test {
namespace {

namespace fs = std::filesystem;
using namespace kel_gui;

// Skip message for when ScratchSettings::open() finds that KelRegistry::instance() is not the
// scratch registry, so the settings in use would not be the test's temporary files.
constexpr const char* kNotOurs = "the process's own settings are registered (run alone, as ctest does)";

// An editor window on the headless display with its dialogs, and what the hooks heard.
struct PreferencesRig {
    KelHeadlessDisplay display;
    // The headless window system and the GUI both work over this one display, so the dialogs below
    // open on it too.
    KelHeadlessWindowSystem system{display, 1};
    KelGui gui{system};
    KelWindow editor{gui};
    // Made in the constructor only after editor.create(), so the dialog stack wraps a window that
    // already exists.
    std::unique_ptr<KelDialogs> dialogs;
    // Every hook call appends one entry here, in call order, so tests can compare the whole
    // sequence.
    std::vector<std::string> heard;

    // The editor is created as a child of a foreign window on the headless display; a failed
    // create is reported, but construction still goes on.
    PreferencesRig() {
        KelWindowCreate how;
        how.parent = display.add_foreign_window();
        how.rect = {0, 0, 400, 300};
        EXPECT_TRUE(editor.create(how));
        dialogs = std::make_unique<KelDialogs>(editor);
    }
    // Opens the dialog with hooks that only record what they hear; the rebuild hook also notes
    // whether a dialog is still current, which shows whether the rebuild came before or after the
    // dialog closed.
    PrepatchedPreferencesDialog& ask() {
        PrepatchedPreferencesHooks hooks;
        hooks.apply_tooltips = [this](bool on) { heard.push_back(on ? "tooltips on" : "tooltips off"); };
        hooks.apply_period = [this](int ms) { heard.push_back("period " + std::to_string(ms)); };
        hooks.rebuild_instrument = [this] {
            heard.push_back(dialogs->current() ? "rebuild under the dialog" : "rebuild");
        };
        prepatched_ask_preferences(*dialogs, true, hooks);
        return up();
    }
    // The topmost dialog as a preferences dialog; no dialog, or one of another kind, fails the
    // test here.
    PrepatchedPreferencesDialog& up() {
        auto* d = dynamic_cast<PrepatchedPreferencesDialog*>(dialogs->current());
        EXPECT_NE(d, nullptr);
        return *d;
    }
};

TEST(Preferences, OkWritesWhatTheControlsShowFlushesAndAppliesThenRebuildsOnceTheDialogHasGone) {
    ScratchSettings settings;
    if (!settings.open()) GTEST_SKIP() << kNotOurs;
    PreferencesRig rig;
    PrepatchedPreferencesDialog& d = rig.ask();
    // What the settings hold, the tooltip box hidden in the plug-in.
    EXPECT_EQ(d.pitch_bend_range().item_count(), 13);
    // With nothing stored, the selected range reads "1" and responsiveness reads 8 on a 1 to 10
    // scale.
    EXPECT_EQ(d.pitch_bend_range().item_text(d.pitch_bend_range().selected()), "1");
    EXPECT_TRUE(d.load_dirty().checked());
    EXPECT_FALSE(d.enable_tooltips().visible_flag());
    EXPECT_EQ(d.responsiveness().minimum(), 1);
    EXPECT_EQ(d.responsiveness().maximum(), 10);
    EXPECT_EQ(d.responsiveness().value(), 8);

    // Index 5 comes back from the file as "5", and the changed range is what makes the rebuild
    // hook fire.
    d.pitch_bend_range().choose(5);
    d.load_dirty().toggle();
    d.responsiveness().set_value(3);
    // The default button is OK: it must close the dialog, store the values, and only then call the
    // hooks.
    d.default_button()->click();
    EXPECT_EQ(rig.dialogs->current(), nullptr);
    // Keys the test never touched must be written as well: the hidden tooltip box stores "true",
    // and Exit_Dirty and VSplitter are stored at "false" and "240".
    const struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"EnableTooltips", "true"}, {"Responsiveness", "3"},   {"Load_Dirty", "false"},
        {"Exit_Dirty", "false"},    {"Pitch_Bend_Range", "5"}, {"VSplitter", "240"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(settings.stored(e.name), e.value) << e.name;
    // Responsiveness 3 turns into a 250 ms period, and the rebuild entry shows no dialog was
    // current by then.
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"tooltips on", "period 250", "rebuild"}));
}

TEST(Preferences, CancelEscapeTheCloseButtonAndAClosingEditorWriteNothing) {
    ScratchSettings settings;
    // Written before open(), so the registry reads these as the user's earlier choices.
    settings.left_by_user({{"Responsiveness", "4"}, {"Load_Dirty", "true"}});
    if (!settings.open()) GTEST_SKIP() << kNotOurs;
    // Byte-for-byte copy of the file, compared after all four ways have run.
    const std::string before = settings.file();
    enum class Way { CancelButton, Escape, CloseButton, EditorCloses };
    // Each way gets a fresh rig and dialog over the same settings, so an unwanted write by one way
    // would still show in the final comparison.
    for (Way way : {Way::CancelButton, Way::Escape, Way::CloseButton, Way::EditorCloses}) {
        // Failures report the way as its index, 0 to 3 in enum order.
        SCOPED_TRACE(static_cast<int>(way));
        PreferencesRig rig;
        PrepatchedPreferencesDialog& d = rig.ask();
        EXPECT_EQ(d.responsiveness().value(), 4);
        d.pitch_bend_range().choose(7);
        d.load_dirty().toggle();
        switch (way) {
        case Way::CancelButton:
            // The Cancel button is found by its role among the dialog's children, not by position.
            for (KelActiveRect* r : d.children())
                if (auto* b = dynamic_cast<KelPushButton*>(r); b && b->role() == KelPushButton::Role::Cancel)
                    b->click();
            break;
        case Way::Escape:
            d.key_down(kKeyEscape, 0);
            break;
        case Way::CloseButton:
            // The same path the window's close button takes.
            d.close_veto();
            break;
        case Way::EditorCloses:
            // Closing every dialog at once, as happens when the editor goes away.
            rig.dialogs->close_all();
            break;
        }
        EXPECT_EQ(rig.dialogs->current(), nullptr);
        EXPECT_TRUE(rig.heard.empty());
    }
    EXPECT_EQ(settings.file(), before);
    // The value in memory must still be the user's true after the toggle was thrown away.
    EXPECT_EQ(MpvRegistry::getLoadDirty(), true);
}

TEST(Preferences, StoredNonsenseShowsAsTheRangesAllowAndOkWithoutChangesStillStoresExitDirtyFalse) {
    ScratchSettings settings;
    settings.left_by_user({{"Responsiveness", "0"},
                           {"Pitch_Bend_Range", "50"},
                           {"VSplitter", "-50"},
                           {"EnableTooltips", "maybe"},
                           {"Exit_Dirty", "true"}});
    if (!settings.open()) GTEST_SKIP() << kNotOurs;
    PreferencesRig rig;
    PrepatchedPreferencesDialog& d = rig.ask();
    // Responsiveness 0 is below the 1 to 10 range and shows as the default 8, while a range of 50
    // shows as the top item, "12".
    EXPECT_EQ(d.responsiveness().value(), 8);
    EXPECT_EQ(d.pitch_bend_range().item_text(d.pitch_bend_range().selected()), "12");
    // OK with nothing changed writes the shown values, which replace the bad stored ones.
    d.default_button()->click();
    EXPECT_EQ(settings.stored("Responsiveness"), "8");
    EXPECT_EQ(settings.stored("Pitch_Bend_Range"), "12");
    EXPECT_EQ(settings.stored("VSplitter"), "-80"); // still collapsed, reopening at the least width
    EXPECT_EQ(settings.stored("EnableTooltips"), "true");
    // Exit_Dirty was stored as "true", yet OK writes "false".
    EXPECT_EQ(settings.stored("Exit_Dirty"), "false");
    // The instrument already played with 12 semitones: nothing to rebuild.
    EXPECT_EQ(rig.heard, (std::vector<std::string>{"tooltips on", "period 50"}));
}

// A fake opener on PATH that writes down its arguments.
struct FakeOpener {
    TempFolder temp;
    fs::path out = fs::path(temp.path()) / "opened";
    // The fake's folder goes first on PATH so that kKelDesktopOpener resolves to the script; when
    // PATH is unset, /usr/bin and /bin follow it.
    ScopedEnv path;
    ScopedEnv where;
    explicit FakeOpener()
        : path("PATH", temp.path() + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          where("MELLORA_FAKE_OPENED", out.string()) {
        fs::create_directories(fs::path(temp.path()) / "bin");
        const fs::path script = fs::path(temp.path()) / "bin" / kKelDesktopOpener;
        // The script writes the argument count on one line and the first argument with no newline
        // into a .part file, then renames it, so opened() never reads a half-written file.
        std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > "
                                 "\"$MELLORA_FAKE_OPENED.part\" && mv \"$MELLORA_FAKE_OPENED.part\" "
                                 "\"$MELLORA_FAKE_OPENED\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    // What the opener was given; empty when it has not run within a minute.
    std::string opened() {
        // Polls every 5 ms for up to one minute.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fs::exists(out) ? whole(out) : std::string();
    }
};

TEST(Manual, AFolderWithBlanksQuotesAndShellTextIsOneArgumentAndTheOpenerIsReaped) {
    FakeOpener opener;
    // If the path ever went through a shell, the quotes, semicolon, $() and backticks would split
    // it or create the pwned files.
    const fs::path folder =
        fs::path(opener.temp.path()) / "My \"Mellora\" it's; $(touch pwned) & `touch pwned2`";
    fs::create_directories(folder);
    const std::string manual = (folder / "Manual.pdf").string();
    std::ofstream(manual) << "%PDF-1.4\n";

    pid_t child = 0;
    ASSERT_TRUE(kel_desktop_open(manual, &child));
    // "1\n" followed by the path means exactly one argument, and that argument is the whole path.
    EXPECT_EQ(opener.opened(), "1\n" + manual);
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    // Nobody here waits for it, yet it does not stay a zombie.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Signal 0 only probes whether the pid exists; a zombie still answers, so the loop ends only
    // once something has reaped the child.
    while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(::kill(child, 0), 0);
}

TEST(Manual, F1OpensTheInstallationFoldersManualAndWithoutOneNothing) {
    FakeOpener opener;
    ScratchSettings settings;
    const fs::path folder = fs::path(opener.temp.path()) / "Mellora 3 \"install\"";
    fs::create_directories(folder);
    {
        // Scoped so this store is gone before open() makes the registry's own store over the same
        // files.
        KelFileSettingsStore machine = settings.store();
        machine.create_key(kKelSettingsMachine);
        ASSERT_TRUE(machine.write(kKelSettingsMachine, "InstallationPath", folder.string()));
    }
    if (!settings.open()) GTEST_SKIP() << kNotOurs;
    std::string found;
    // found is left unchecked while this returns false.
    EXPECT_FALSE(MpvPluginCommands::manual_file(found)); // no Manual.pdf there (nor beside this program)
    MpvPluginCommands commands(nullptr, nullptr, {});
    // The command still reports success when there is no manual, yet the opener must not run.
    EXPECT_TRUE(commands.do_command(MpvPluginCommands::kManual));

    const std::string manual = (folder / "Manual.pdf").string();
    std::ofstream(manual) << "%PDF-1.4\n";
    ASSERT_TRUE(MpvPluginCommands::manual_file(found));
    EXPECT_EQ(found, manual);
    // Now the manual exists, so this second command is the one that starts the opener.
    EXPECT_TRUE(commands.do_command(MpvPluginCommands::kManual));
    // The one run of the opener is the second command's.
    EXPECT_EQ(opener.opened(), "1\n" + manual);
}

} // namespace
} // namespace mellora::test
