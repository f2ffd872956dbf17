// The settings object: typed round trips through the memory and the file store, the
// named accessors' defaults and ranges against stored texts, the machine scope and the
// installation folder, the cache and flush failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "framework/kel_registry.h"
#include "prepatched_common/prepatched_registry.h"
#include "tests/framework/platform_test_support.h"

using mellora::test::ScopedEnv;
using mellora::test::TempFolder;

namespace {

// Lets a test keep the store that the settings object owns, to look into it and to
// build a second settings object over the same values.
class SharedStore : public KelSettingsStore {
  public:
    // Forwards each call to a store the test keeps: the settings object owns this wrapper, while
    // the real store outlives it and can be read after the object is gone or shared by a second
    // object.
    explicit SharedStore(KelSettingsStore& s) : s_(s) {}
    using KelSettingsStore::create_key;
    KelSettingsKey create_key(int scope, const KelSettingsTemplate& fresh) override {
        return s_.create_key(scope, fresh);
    }
    bool key_exists(int scope) override { return s_.key_exists(scope); }
    bool read(int scope, std::string_view name, std::string& out) override {
        return s_.read(scope, name, out);
    }
    bool write(int scope, const KelSettingsValues& values) override { return s_.write(scope, values); }

  private:
    KelSettingsStore& s_;
};

// Builds a settings object over store; module, empty by default, is the module file path that the
// installation-folder fallback works from.
std::unique_ptr<PrepatchedVstRegistry> make_registry(KelSettingsStore& store, std::string module = {}) {
    return std::make_unique<PrepatchedVstRegistry>(std::make_unique<SharedStore>(store), std::move(module));
}

// Starts at "<missing>" because read leaves its output alone when the name is absent, so an absent
// value shows as that text.
std::string stored(KelSettingsStore& store, const char* name, int scope = kKelSettingsUser) {
    std::string v = "<missing>";
    store.read(scope, name, v);
    return v;
}

} // namespace

TEST(KelRegistry, EveryKindRoundTripsThroughTheMemoryStoreInItsTextForm) {
    KelMemorySettingsStore store;
    {
        auto r = make_registry(store);
        // Constructing the object registers it as the instance the static accessors use; its
        // destruction at the end of this block clears that again, as checked below.
        ASSERT_EQ(KelRegistry::instance(), r.get());
        // Leading and trailing spaces, the equals sign and the hash mark all come back unchanged
        // when read.
        EXPECT_TRUE(r->writeText(0, "Audio_Default", "  spaced = text # 1 "));
        EXPECT_TRUE(r->writePath(0, "Some_Path", "/opt/Kestrune/Mellora"));
        EXPECT_TRUE(r->writeInt(0, "Midi_Channel", -7));
        EXPECT_TRUE(r->writeBool(0, "Omni_Mode", false));
        EXPECT_TRUE(r->writeFloat(0, "Gain", 0.25));
        EXPECT_TRUE(r->writeInt(1, "Machine_Only", 3)); // machine scope is never flushed
        // Scope 2 is outside the user and machine scopes, so the write is refused.
        EXPECT_FALSE(r->writeInt(2, "Bad_Scope", 1));
        EXPECT_TRUE(r->flush());
    }
    EXPECT_EQ(KelRegistry::instance(), nullptr);
    EXPECT_EQ(stored(store, "Midi_Channel"), "-7");
    EXPECT_EQ(stored(store, "Omni_Mode"), "false");
    // Floats are stored with six decimals, so 0.25 is written as 0.250000.
    EXPECT_EQ(stored(store, "Gain"), "0.250000");
    EXPECT_EQ(stored(store, "Machine_Only", 1), "<missing>");
    // The fresh key's first values.
    EXPECT_EQ(stored(store, "Default_Instrument"), "1");
    EXPECT_EQ(stored(store, "Export_Sub_Items"), "true");

    // A second object over the same store reads back what the first one flushed; the machine value
    // was never flushed and so is not among them.
    auto r = make_registry(store);
    std::string text, path;
    int i = 0;
    bool b = true;
    double f = 0;
    EXPECT_TRUE(r->readText(0, "Audio_Default", text));
    EXPECT_TRUE(r->readPath(0, "Some_Path", path));
    EXPECT_TRUE(r->readInt(0, "Midi_Channel", i));
    EXPECT_TRUE(r->readBool(0, "Omni_Mode", b));
    EXPECT_TRUE(r->readFloat(0, "Gain", f));
    EXPECT_EQ(text, "  spaced = text # 1 ");
    EXPECT_EQ(path, "/opt/Kestrune/Mellora");
    EXPECT_EQ(i, -7);
    EXPECT_FALSE(b);
    // 0.25 is exact in binary, so the round trip can be compared with EXPECT_EQ.
    EXPECT_EQ(f, 0.25);
    // A missing value answers false and leaves the output alone.
    i = 42;
    EXPECT_FALSE(r->readInt(0, "Nothing_Here", i));
    EXPECT_EQ(i, 42);
}

TEST(KelRegistry, NamedAccessorsRoundTripThroughTheFileStoreInTheXdgFolder) {
    TempFolder temp;
    ScopedEnv config("XDG_CONFIG_HOME", temp.path());
    const auto p = PrepatchedVstRegistry::product();
    EXPECT_EQ(p.display_name, "Mellora");
    EXPECT_EQ(p.version, "3.0");
    EXPECT_EQ(p.extension, ".mx3");
    EXPECT_EQ(p.type_name, "mellora-3-exchange-file");
    // Builds a fresh file store on each call, one for writing and one for reading back, both under
    // the XDG_CONFIG_HOME set above.
    auto file_store = [&] { return KelFileSettingsStore::for_product(p.key_name, p.version); };
    {
        KelFileSettingsStore store = file_store();
        auto r = make_registry(store);
        // These static setters reach the registered object r, and nothing reaches the file until
        // the flush.
        AudioPortMgrRegistry::setMidiChannel(5);
        AudioPortMgrRegistry::setOmniMode(false);
        MpvRegistry::setResponsiveness(3);
        MpvRegistry::setVSplitter(-300);
        MpvRegistry::setWindowX(12);
        PrepatchedRegistry::setPitchBendRange(7);
        EXPECT_TRUE(MpvRegistry::flushSettings());
    }
    // The file lies under the config home, in a folder for the product and its version, as
    // settings.conf.
    const std::string file = temp.path() + "/Kestrune/Mellora/3.0/settings.conf";
    const std::string text = mellora::test::read_whole_file(file);
    // Each value is one name=value line, and the first-run value Default_Instrument is stored
    // alongside the ones set here.
    EXPECT_NE(text.find("Midi_Channel=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Omni_Mode=false\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Default_Instrument=1\n"), std::string::npos) << text;

    KelFileSettingsStore store = file_store();
    // A new object over a new store reads the file again, so these values come from disk and not
    // from a cache.
    auto r = make_registry(store);
    EXPECT_EQ(AudioPortMgrRegistry::getMidiChannel(), 5);
    EXPECT_FALSE(AudioPortMgrRegistry::getOmniMode());
    EXPECT_EQ(MpvRegistry::getResponsiveness(), 3);
    EXPECT_EQ(MpvRegistry::getVSplitter(), -300);
    int x = -1, y = -1;
    EXPECT_TRUE(MpvRegistry::getWindowX(x));
    EXPECT_FALSE(MpvRegistry::getWindowY(y)); // never stored: no default
    EXPECT_EQ(x, 12);
    EXPECT_EQ(PrepatchedRegistry::getPitchBendRange(), 7);
    EXPECT_EQ(MpvRegistry::getDefaultInstrument(), 1);
    EXPECT_TRUE(MpvRegistry::getExportSubItems());
}

// A user's first settings file lists every setting the program reads, each with the
// line that says what it does, at the value the program takes when the setting is
// missing: the file is something to edit, and reading it changes nothing.
TEST(KelRegistry, TheFirstSettingsFileListsEverySettingAtItsDefault) {
    // Pairs a setting name with a captureless lambda turned into a function pointer; booleans come
    // back as 0 or 1, and the window values as -1 when not stored.
    struct Accessor {
        const char* name;
        int (*read)();
    };
    const Accessor accessors[] = {
        {"Midi_Channel", [] { return AudioPortMgrRegistry::getMidiChannel(); }},
        {"Omni_Mode", [] { return int(AudioPortMgrRegistry::getOmniMode()); }},
        {"Polyphony", [] { return MpvRegistry::getPolyphony(); }},
        {"EnableTooltips", [] { return int(MpvRegistry::getEnableTooltips()); }},
        {"Pitch_Bend_Range", [] { return PrepatchedRegistry::getPitchBendRange(); }},
        {"Responsiveness", [] { return MpvRegistry::getResponsiveness(); }},
        {"Load_Dirty", [] { return int(MpvRegistry::getLoadDirty()); }},
        {"Exit_Dirty", [] { return int(MpvRegistry::getExitDirty()); }},
        {"VSplitter", [] { return MpvRegistry::getVSplitter(); }},
        {"WindowX",
         [] {
             // -1 stands for not stored, since the window accessors have no default.
             int v = -1;
             return MpvRegistry::getWindowX(v) ? v : -1;
         }},
        {"WindowY",
         [] {
             int v = -1;
             return MpvRegistry::getWindowY(v) ? v : -1;
         }},
        {"WindowWidth",
         [] {
             int v = -1;
             return MpvRegistry::getWindowWidth(v) ? v : -1;
         }},
        {"WindowHeight",
         [] {
             int v = -1;
             return MpvRegistry::getWindowHeight(v) ? v : -1;
         }},
        {"Export_Sub_Items", [] { return int(MpvRegistry::getExportSubItems()); }},
        {"RestoreFactory", [] { return int(MpvRegistry::getRestoreFactory()); }},
        {"Audio_Default",
         [] {
             std::string t;
             // Only the found flag is compared, because the text has no default.
             return int(AudioPortMgrRegistry::getAudioDefault(t));
         }},
    };
    // Read before any settings object exists, so each accessor answers its built-in default.
    std::vector<int> defaults;
    for (const Accessor& a : accessors)
        defaults.push_back(a.read()); // no settings object: every default

    TempFolder temp;
    ScopedEnv config("XDG_CONFIG_HOME", temp.path());
    const auto p = PrepatchedVstRegistry::product();
    KelFileSettingsStore store = KelFileSettingsStore::for_product(p.key_name, p.version);
    auto r = make_registry(store);
    // Constructing the object alone creates the first file; nothing is flushed before this read.
    const std::string text = mellora::test::read_whole_file(store.file_path(kKelSettingsUser));
    for (const KelSettingDescription& d : PrepatchedVstRegistry::settings_template()) {
        // A setting with an empty default is written commented out so that its line sets nothing:
        // with an empty default_text the line is "#" + name + "=".
        const std::string line = (d.default_text.empty() ? "#" : "") + d.name + "=" + d.default_text;
        // Each setting line must follow its description line, and the surrounding newlines make
        // the match cover whole lines.
        EXPECT_NE(text.find("\n# " + d.comment + "\n" + line + "\n"), std::string::npos) << d.name << "\n"
                                                                                         << text;
    }
    for (std::size_t i = 0; i < std::size(accessors); ++i) {
        EXPECT_NE(text.find(std::string(accessors[i].name) + "="), std::string::npos) << accessors[i].name;
        // Reading through the new object gives the same value as with no object at all, so the
        // file's values equal the defaults.
        EXPECT_EQ(accessors[i].read(), defaults[i]) << accessors[i].name;
    }
    // The one setting a first run gives a value of its own.
    EXPECT_NE(text.find("\nDefault_Instrument=1\n"), std::string::npos);
    EXPECT_EQ(MpvRegistry::getDefaultInstrument(), 1);
}

TEST(KelRegistry, StoredTextsReadThroughTheAccessorsWithDefaultsAndRanges) {
    struct Case {
        const char* name;
        const char* text; // nullptr: missing
        int (*read)();
        int expected;
    };
    auto midi = [] { return AudioPortMgrRegistry::getMidiChannel(); };
    auto resp = [] { return MpvRegistry::getResponsiveness(); };
    auto poly = [] { return MpvRegistry::getPolyphony(); };
    auto split = [] { return MpvRegistry::getVSplitter(); };
    auto instr = [] { return MpvRegistry::getDefaultInstrument(); };
    auto bend = [] { return PrepatchedRegistry::getPitchBendRange(); };
    auto omni = [] { return int(AudioPortMgrRegistry::getOmniMode()); };
    auto tips = [] { return int(MpvRegistry::getEnableTooltips()); };
    auto restore = [] { return int(MpvRegistry::getRestoreFactory()); };
    auto window_x = [] {
        int v = -1;
        return MpvRegistry::getWindowX(v) ? v : -1;
    };
    auto window_h = [] {
        int v = -1;
        return MpvRegistry::getWindowHeight(v) ? v : -1;
    };
    // Midi_Channel keeps 1 to 16 and falls back to 1 otherwise, even on overflow, while leading
    // digits followed by other characters still read, so "7 " gives 7 and "+3x" gives 3;
    // Responsiveness falls back to 8 outside 1 to 10, and Polyphony to 8 above 32.
    const Case cases[] = {
        {"Midi_Channel", nullptr, midi, 1},
        {"Midi_Channel", "16", midi, 16},
        {"Midi_Channel", "17", midi, 1},
        {"Midi_Channel", "0", midi, 1},
        {"Midi_Channel", "abc", midi, 1},
        {"Midi_Channel", "7 ", midi, 7},
        {"Midi_Channel", "+3x", midi, 3},
        {"Midi_Channel", "99999999999999", midi, 1},
        {"Responsiveness", "0", resp, 8},
        {"Responsiveness", "10", resp, 10},
        {"Responsiveness", "11", resp, 8},
        {"Polyphony", "33", poly, 8},
        {"Polyphony", "32", poly, 32},
        {"Polyphony", nullptr, poly, 8},
        {"VSplitter", nullptr, split, 240},
        {"VSplitter", "-50", split, -80},
        {"VSplitter", "50", split, 80},
        {"VSplitter", "700", split, 600},
        {"VSplitter", "-701", split, -600},
        {"VSplitter", "junk", split, 80},
        {"VSplitter", "-99999999999", split, -600},
        {"Default_Instrument", "-3", instr, 0},
        {"Default_Instrument", "12", instr, 12},
        {"Pitch_Bend_Range", "24", bend, 24},
        {"Omni_Mode", "YES", omni, 1},
        {"Omni_Mode", "No", omni, 0},
        {"Omni_Mode", "0", omni, 0},
        {"Omni_Mode", "maybe", omni, 1},
        {"EnableTooltips", "", tips, 1},
        {"EnableTooltips", "FALSE", tips, 0},
        {"RestoreFactory", "TrUe", restore, 1},
        {"RestoreFactory", "2", restore, 0},
        {"WindowX", "-5", window_x, 0},
        {"WindowX", "601", window_x, 600},
        {"WindowX", nullptr, window_x, -1},
        {"WindowHeight", "10", window_h, 64},
    };
    // VSplitter keeps its sign and holds its size between 80 and 600: -50 gives -80, 700 gives
    // 600, -701 gives -600, an overflowing negative text also gives -600, and "junk" gives 80;
    // WindowX holds to 0 to 600 and WindowHeight to at least 64.
    for (const Case& c : cases) {
        KelMemorySettingsStore store;
        store.create_key(kKelSettingsUser); // an existing key: no first-run values
        if (c.text) store.write(kKelSettingsUser, c.name, c.text);
        // A new object for each case, so no value cached in an earlier case can answer.
        auto r = make_registry(store);
        // Booleans read yes, no, true and false in any case, and "0" as false; other texts fall
        // back per setting, so Omni_Mode "maybe" gives 1, RestoreFactory "2" gives 0 and an empty
        // EnableTooltips gives 1.
        EXPECT_EQ(c.read(), c.expected)
            << c.name << " stored as \"" << (c.text ? c.text : "<missing>") << "\"";
    }
}

TEST(KelRegistry, WritesApplyTheRangeBeforeTheyAreStored) {
    KelMemorySettingsStore store;
    auto r = make_registry(store);
    struct Case {
        void (*write)(int);
        int value;
        const char* name;
        const char* stored;
    };
    // Writes are limited before they are stored, though not always by clamping: Responsiveness 12
    // becomes 10 and -4 becomes 1, while Midi_Channel 17 is stored as its default 1 and Polyphony
    // 0 as 8; VSplitter keeps its sign as on reading.
    const Case cases[] = {
        {MpvRegistry::setResponsiveness, 12, "Responsiveness", "10"},
        {MpvRegistry::setResponsiveness, -4, "Responsiveness", "1"},
        {MpvRegistry::setVSplitter, -50, "VSplitter", "-80"},
        {MpvRegistry::setVSplitter, 50, "VSplitter", "80"},
        {MpvRegistry::setVSplitter, 700, "VSplitter", "600"},
        {AudioPortMgrRegistry::setMidiChannel, 17, "Midi_Channel", "1"},
        {MpvRegistry::setPolyphony, 0, "Polyphony", "8"},
        {MpvRegistry::setDefaultInstrument, -1, "Default_Instrument", "0"},
        {MpvRegistry::setWindowY, 451, "WindowY", "450"},
        {MpvRegistry::setWindowWidth, 5000, "WindowWidth", "2000"},
        {MpvRegistry::setWindowHeight, 0, "WindowHeight", "64"},
    };
    for (const Case& c : cases) {
        c.write(c.value);
        // Flushing after every write lets each stored text be checked as soon as it is set.
        ASSERT_TRUE(r->flush());
        EXPECT_EQ(stored(store, c.name), c.stored) << c.name << " written as " << c.value;
    }
}

TEST(KelRegistry, MachineScopeGivesTheInstallationFolderWithItsFallbacks) {
    TempFolder temp;
    // A folder beside the module file, named after it without the .so ending, serves as the
    // installation folder when the machine scope names none.
    std::filesystem::create_directories(temp / "lib/vst/Mellora");
    const std::string module = temp / "lib/vst/Mellora.so";
    {
        KelMemorySettingsStore store;
        store.create_key(kKelSettingsMachine);
        // At first only the older name is stored, and it is used while the newer name is absent.
        store.write(kKelSettingsMachine, "installation_path", "/opt/old");
        auto r = make_registry(store, module);
        std::string folder, tunings, manual;
        ASSERT_TRUE(MpvRegistry::installationFolder(folder));
        EXPECT_EQ(folder, "/opt/old");
        store.write(kKelSettingsMachine, "InstallationPath", "/opt/new"); // preferred, read fresh
        ASSERT_TRUE(MpvRegistry::installationFolder(folder));
        EXPECT_EQ(folder, "/opt/new");
        ASSERT_TRUE(MpvRegistry::tuningFolder(tunings));
        ASSERT_TRUE(MpvRegistry::manualPath(manual));
        // The tuning folder and the manual path are both built from the installation folder.
        EXPECT_EQ(tunings, "/opt/new/Scala");
        EXPECT_EQ(manual, "/opt/new/Manual.pdf");
        // The user scope does not stand in for the machine.
        std::string user;
        EXPECT_FALSE(r->readPath(kKelSettingsUser, "InstallationPath", user));
    }
    {
        KelMemorySettingsStore store;
        auto r = make_registry(store, module);
        std::string folder;
        ASSERT_TRUE(MpvRegistry::installationFolder(folder));
        // With no stored path, the folder beside the module is used.
        EXPECT_EQ(folder, temp / "lib/vst/Mellora");
    }
    {
        KelMemorySettingsStore store;
        // No such folder lies beside this module, so all three calls fail and leave their outputs
        // unchanged.
        auto r = make_registry(store, temp / "elsewhere/Mellora.so");
        std::string folder = "unchanged", tunings = "unchanged", manual = "unchanged";
        EXPECT_FALSE(MpvRegistry::installationFolder(folder));
        EXPECT_FALSE(MpvRegistry::tuningFolder(tunings));
        EXPECT_FALSE(MpvRegistry::manualPath(manual));
        EXPECT_EQ(folder + tunings + manual, "unchangedunchangedunchanged");
    }
}

TEST(KelRegistry, AValueReadOnceIsAnsweredFromTheCache) {
    KelMemorySettingsStore store;
    store.create_key(kKelSettingsUser);
    store.write(kKelSettingsUser, "Polyphony", "12");
    auto r = make_registry(store);
    // The first read caches 12.
    EXPECT_EQ(MpvRegistry::getPolyphony(), 12);
    store.write(kKelSettingsUser, "Polyphony", "20"); // another process, after our read
    EXPECT_EQ(MpvRegistry::getPolyphony(), 12);
    // ... and the flush writes the cached value back.
    ASSERT_TRUE(r->flush());
    EXPECT_EQ(stored(store, "Polyphony"), "12");
    // A value that failed to convert is not cached: a later write is read normally.
    store.write(kKelSettingsUser, "Load_Dirty", "perhaps");
    // "perhaps" does not convert, so the accessor answers true without caching it, and the
    // setter's false then reads back.
    EXPECT_TRUE(MpvRegistry::getLoadDirty());
    MpvRegistry::setLoadDirty(false);
    EXPECT_FALSE(MpvRegistry::getLoadDirty());
    // An over-long text is not read.
    store.write(kKelSettingsUser, "Audio_Default", std::string(KelRegistry::kMaxTextBytes + 1, 'a'));
    std::string text = "kept";
    EXPECT_FALSE(AudioPortMgrRegistry::getAudioDefault(text));
    EXPECT_EQ(text, "kept");
}

TEST(KelRegistry, WithoutAnObjectOrAKeyReadsAnswerDefaultsAndFlushFails) {
    // Every earlier object was destroyed at the end of its scope, so no instance is registered
    // here.
    ASSERT_EQ(KelRegistry::instance(), nullptr);
    AudioPortMgrRegistry::setMidiChannel(9); // goes nowhere
    // Reads without an object give the defaults 1, 240 and 8.
    EXPECT_EQ(AudioPortMgrRegistry::getMidiChannel(), 1);
    EXPECT_EQ(MpvRegistry::getVSplitter(), 240);
    EXPECT_EQ(MpvRegistry::getResponsiveness(), 8);
    // Without an object, flushSettings has nothing to write to and fails.
    EXPECT_FALSE(MpvRegistry::flushSettings());
    std::string folder;
    EXPECT_FALSE(MpvRegistry::installationFolder(folder));

    KelMemorySettingsStore store;
    // Key creation fails, so the object has no key to read or write.
    store.set_fail_create(true);
    auto r = make_registry(store);
    EXPECT_EQ(MpvRegistry::getDefaultInstrument(), 0); // no first-run values without a key
    MpvRegistry::setPolyphony(4);
    EXPECT_EQ(MpvRegistry::getPolyphony(), 4); // the cache still answers
    // The flush fails because there is still no key.
    EXPECT_FALSE(r->flush());

    KelMemorySettingsStore failing;
    auto second = make_registry(failing); // not registered: the first one still is
    EXPECT_EQ(KelRegistry::instance(), r.get());
    // While writes fail the flush fails; once they work again, the flush stores the first-run
    // value the key received.
    failing.set_fail_writes(true);
    EXPECT_FALSE(second->flush());
    failing.set_fail_writes(false);
    EXPECT_TRUE(second->flush());
    EXPECT_EQ(stored(failing, "Default_Instrument"), "1");
}

TEST(KelRegistry, TextFormsAndTheRefreshPeriods) {
    // -1.5 is written with six decimals, and integers get no padding.
    EXPECT_EQ(KelRegistry::formatFloat(-1.5), "-1.500000");
    EXPECT_EQ(KelRegistry::formatInt(-12), "-12");
    double f = 7;
    EXPECT_TRUE(KelRegistry::parseFloat("+2.5", f));
    EXPECT_EQ(f, 2.5);
    // A decimal comma is not accepted and "nan" is refused too, both leaving f at 2.5.
    EXPECT_FALSE(KelRegistry::parseFloat("2,5", f));
    EXPECT_FALSE(KelRegistry::parseFloat("nan", f));
    EXPECT_EQ(f, 2.5);
    // A lone minus sign reads as 0.
    EXPECT_EQ(KelRegistry::parseInt("-"), 0);
    // The smallest int reads without overflow; it is written as a difference because 2147483648
    // does not fit an int literal.
    EXPECT_EQ(KelRegistry::parseInt("-2147483648"), -2147483647 - 1);
    // One period in milliseconds for each responsiveness from 1 to 10; values outside are held to
    // that range, so 0 gives the period for 1 and 99 the period for 10.
    const int periods[] = {500, 333, 250, 200, 125, 91, 67, 50, 40, 33};
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(MpvRegistry::refreshPeriodMs(i), periods[i - 1]);
    EXPECT_EQ(MpvRegistry::refreshPeriodMs(0), 500);
    EXPECT_EQ(MpvRegistry::refreshPeriodMs(99), 33);

    TempFolder temp;
    ScopedEnv data("XDG_DATA_HOME", temp.path());
    KelMemorySettingsStore store;
    auto r = make_registry(store);
    std::string folder;
    ASSERT_TRUE(r->applicationDataFolder(folder));
    // The application data folder is XDG_DATA_HOME followed by a vendor folder, then the product
    // name with its version after a space.
    EXPECT_EQ(folder, temp.path() + "/Kestrune/Mellora 3.0");
}
