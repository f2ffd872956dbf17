/*
 * Reads and writes the pitch-bend setting through the process's registry instance, and describes
 * the plug-in's settings object: its product identity, a template of every user setting with its
 * default and help text, and a process-wide instance built on first use. processInstance builds
 * that object over a file settings store keyed by the product's key name and version, plus the
 * module path. Both it and the public constructor pass product() and settings_template() into the
 * KelRegistry base, so every store sees the same product and settings list.
 */
#include "prepatched_common/prepatched_registry.h"

#include "framework/folders.h"
#include "framework/product.h"

int PrepatchedRegistry::getPitchBendRange() {
    // The value starts at the default and readInt is given it to fill, so with no registry
    // instance the result is 1 semitone.
    int semitones = kDefaultPitchBendRange;
    if (KelRegistry* r = instance()) r->readInt(kKelSettingsUser, "Pitch_Bend_Range", semitones);
    return semitones;
}

void PrepatchedRegistry::setPitchBendRange(int semitones) {
    // With no registry instance the write is skipped, so a later getPitchBendRange still returns
    // the default.
    if (KelRegistry* r = instance()) r->writeInt(kKelSettingsUser, "Pitch_Bend_Range", semitones);
}

KelRegistry::Product PrepatchedVstRegistry::product() {
    return {kProductName, kProductName, kFolderVersion, ".mx3", "mellora-3-exchange-file"};
}

KelSettingsTemplate PrepatchedVstRegistry::settings_template() {
    // The lambdas format numbers and flags as text because every entry's default is kept as a
    // string; the window geometry and audio entries have empty defaults instead.
    const auto number = [](int v) { return formatInt(v); };
    const auto flag = [](bool v) { return formatBool(v); };
    return {
        {"Midi_Channel", number(kDefaultMidiChannel),
         "The instrument's own MIDI channel when it starts, 1 to 16 (the plug-in also hears every other "
         "one)."},
        {"Omni_Mode", flag(kDefaultOmniMode),
         "Listen to every MIDI channel; outside the plug-in only (the plug-in always does)."},
        {"Polyphony", number(kDefaultPolyphony),
         "Voices outside the plug-in, 1 to 32 (the plug-in plays 32)."},
        {"EnableTooltips", flag(kDefaultEnableTooltips), "Show tooltip help on the instrument panel."},
        {"Pitch_Bend_Range", number(kDefaultPitchBendRange),
         "Pitch wheel range in semitones, 0 to 12; the instrument takes it when it is built."},
        {"Responsiveness", number(kDefaultResponsiveness),
         "Window refresh, 1 (every 500 ms, lightest on the processor) to 10 (every 33 ms, smoothest)."},
        {"Load_Dirty", flag(kDefaultLoadDirty),
         "Ask to save a changed preset or MIDI links before opening others."},
        {"Exit_Dirty", flag(kDefaultExitDirty), "Ask to save a changed preset and MIDI links when closing."},
        {"VSplitter", number(kDefaultVSplitter),
         "Library browser width in pixels, 80 to 600; negative: collapsed, keeping its width."},
        {"WindowX", "", "Window's left edge in pixels, 0 to 600; written when the window closes."},
        {"WindowY", "", "Window's top edge in pixels, 0 to 450; written when the window closes."},
        {"WindowWidth", "", "Window's width in pixels, 128 to 2000; written when the window closes."},
        {"WindowHeight", "", "Window's height in pixels, 64 to 1500; written when the window closes."},
        {"Default_Instrument", number(kFirstRunDefaultInstrument), "Library key of the default instrument."},
        {"Export_Sub_Items", flag(kDefaultExportSubItems),
         "Exports include the items inside exported folders."},
        {"RestoreFactory", flag(kDefaultRestoreFactory),
         "true: the factory library is restored at the next start."},
        {"Audio_Default", "", "Saved audio device selection; not used by the plug-in."},
    };
}

PrepatchedVstRegistry::PrepatchedVstRegistry(std::unique_ptr<KelSettingsStore> store, std::string module_path)
    : KelRegistry(product(), std::move(store), std::move(module_path), settings_template()) {}

PrepatchedVstRegistry& PrepatchedVstRegistry::processInstance() {
    // A function-local static is built on the first call only, and the language makes concurrent
    // first callers wait for that initialization; the lambda resolves the module path before the
    // store is made.
    static PrepatchedVstRegistry registry = [] {
        const Product p = product();
        std::string module;
        kel_module_path(module);
        return PrepatchedVstRegistry(
            std::make_unique<KelFileSettingsStore>(KelFileSettingsStore::for_product(p.key_name, p.version)),
            std::move(module));
    }();
    return registry;
}
