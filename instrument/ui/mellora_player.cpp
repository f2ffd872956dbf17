/*
 * Lays out the instrument's panel as one constant table of PanelControl rows and connects it to
 * the generic prepatched player. Each row pairs a control's name, page, kind, position and sprite
 * with the module id and parameter it shows or sets, plus a maximum, a tooltip and kind-specific
 * fields that small constexpr makers fill. MelloraPlayer::create checks that the document holds a
 * MelloraSynth before handing the table on. pushed routes two pushes to their dialog flows, which
 * request a reread on success, and read_strings copies the recorder's file name and the keyboard's
 * scale text into the panel.
 */
#include "instrument/ui/mellora_player.h"

#include "analog/pm_polyvkey.h"
#include "engine/module_parameter.h"
#include "instrument/mellora_effect_presets.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_synth.h"
#include "instrument/recorder_dialog.h"
#include "instrument/scala_dialog.h"
#include "modal/fork.h"
#include "modules/eq_3band.h"
#include "modules/fx_wrapper.h"
#include "modules/level.h"
#include "modules/lin_gain.h"
#include "modules/mallet.h"
#include "modules/mo_topology.h"
#include "modules/noise_damper.h"
#include "modules/pick_up.h"
#include "modules/recorder.h"
#include "modules/transport.h"
#include "modules/tremolo.h"
#include "modules/volume.h"
#include "prepatched_common/prepatched_document.h"

namespace {

using P = PanelPage;
using K = PanelKind;

// Thirteen effect types, so list() makes each effect-type drop-down range 0 to 12, the same
// maximum the two effect label LED rows are given.
constexpr const char* kEffectTypes[] = {
    "Chorus (Mono)",   "Chorus (Stereo)", "Flanger (Mono)", "Flanger (Stereo)", "Vibrato",
    "Ping Pong Delay", "Digital Delay",   "Tape Delay",     "Phaser",           "Auto Wah",
    "Wah wah",         "Notch Filter",    "Distortion"};
// Twenty-five sync ratios, shared by both effect sync lists and the tremolo sync list, so each
// ranges 0 to 24 with 0 as Off; the texts count a quarter note as 1, so "4" is a whole note.
constexpr const char* kSyncItems[] = {"Off",
                                      "16d",
                                      "16",
                                      "16t",
                                      "8d",
                                      "8",
                                      "8t",
                                      "4d (Dotted Whole Note)",
                                      "4 (Whole Note)",
                                      "4t (Whole Note Triplet)",
                                      "2d (Dotted Half Note)",
                                      "2 (Half Note)",
                                      "2t (Half Note Triplet)",
                                      "1d (Dotted Quarter Note)",
                                      "1 (Quarter Note)",
                                      "1t (Quarter Note Triplet)",
                                      "1/2d (Dotted Eighth Note)",
                                      "1/2 (Eighth Note)",
                                      "1/2t (Eighth Note Triplet)",
                                      "1/4d (Dotted Sixteenth Note)",
                                      "1/4 (Sixteenth Note)",
                                      "1/4t (Sixteenth Note Triplet)",
                                      "1/8d",
                                      "1/8",
                                      "1/8t"};
// The clock source list therefore ranges 0 to 1, with the internal clock first.
constexpr const char* kClockSources[] = {"Internal Clock", "External Clock"};
// Module ids carried in the clock padlock row's locks; only the clock module is listed.
constexpr int32_t kClockLocks[] = {kIdClock};
// The effects padlock lists both effect slots, the topology module and the reverb, the four
// modules that the effect rows of page A drive.
constexpr int32_t kEffectLocks[] = {kIdEffectA, kIdTopology, kIdEffectB, kIdReverb};

// Row makers: the table below reads as the panel's sections.
constexpr PanelControl knob(const char* name, P page, int32_t x, int32_t y, int32_t module, int32_t param,
                            const char* tooltip, bool small = false, bool led = false) {
    // Knob rows use sprite 5 when small and 4 otherwise; the initializer stops at param, so
    // maximum keeps PanelControl's own default.
    PanelControl c{name, page, K::Knob, x, y, small ? 5 : 4, module, param};
    c.small = small;
    if (led) {
        // Only LED knobs get led and strip set, with the strip following the knob size, 3 for
        // small and 4 for normal; a plain knob keeps both fields at their defaults.
        c.led = 6;
        c.strip = small ? 3 : 4;
    }
    c.tooltip = tooltip;
    return c;
}

constexpr PanelControl control(const char* name, P page, K kind, int32_t x, int32_t y, int32_t sprite,
                               int32_t module, int32_t param, const char* tooltip = nullptr,
                               int32_t maximum = 127) {
    // maximum is the highest value the control takes, 127 unless given. Toggles and pushes in the
    // table pass 1, and selectors pass their own top value, e.g. 2 for topology and 24 for the
    // semitone selector.
    PanelControl c{name, page, kind, x, y, sprite, module, param, maximum};
    c.tooltip = tooltip;
    return c;
}

constexpr PanelControl list(const char* name, P page, int32_t x, int32_t y, int32_t sprite, int32_t module,
                            int32_t param, std::span<const char* const> items, const char* tooltip) {
    // A drop-down's maximum is the index of its last item, e.g. kClockSources gives 1 and
    // kSyncItems 24. The items span points at static arrays, so it stays valid as long as the
    // table does.
    PanelControl c{
        name, page, K::DropDown, x, y, sprite, module, param, static_cast<int32_t>(items.size()) - 1};
    c.items = items;
    c.tooltip = tooltip;
    return c;
}

constexpr PanelControl text(const char* name, P page, K kind, int32_t x, int32_t y, int32_t module,
                            int32_t param, PanelEntries entries, int32_t maximum,
                            const char* tooltip = nullptr, int32_t width = 0) {
    // Text rows always use sprite 1. Width is set only for the recorder file name (115) and the
    // Scala description (90); the other text rows pass 0.
    PanelControl c{name, page, kind, x, y, 1, module, param, maximum};
    c.entries = entries;
    c.tooltip = tooltip;
    c.width = width;
    return c;
}

constexpr PanelControl padlock(const char* name, int32_t x, int32_t y, int32_t sprite,
                               std::span<const int32_t> locks, const char* tooltip) {
    // Padlocks sit on page A with module -1 and parameter 0, so they drive no module parameter.
    // Maximum 1 makes them two-state, and the module ids they hold come only from locks.
    PanelControl c{name, P::A, K::Padlock, x, y, sprite, -1, 0, 1};
    c.locks = locks;
    c.tooltip = tooltip;
    return c;
}

// Shared tooltips: kOnOff and kType serve both effect slots, kOnOff also the tremolo switch, kSync
// both effect sync lists, and kTempo both tempo selectors.
constexpr const char* kOnOff = "Switches the effect on or off.";
constexpr const char* kType = "Changes the effect type.";
constexpr const char* kSync =
    "Synchronizes the effect to a ratio of the master clock.\nThis parameter is not used "
    "with the Auto Wah or the Distortion";
constexpr const char* kTempo =
    "Changes the master clock tempo when the source is set to Internal.\nThis tempo can "
    "be used to control the speed of the tremolo and effects";

// One row per panel control, kept in static storage, so the span from mellora_panel_layout and the
// items and locks spans inside rows never dangle. Strip rows with module -1 (polyphony, MIDI
// channel, MIDI LED, page selector, compare) drive no module parameter; their kind alone tells the
// player what they are. The tempo is split over two selectors on the clock, coarse 0 to 998 and
// tenths 0 to 9. The reference frequency takes five Text rows on parameters kKeyRefDigit0 to
// kKeyRefDigit0 + 4, the first reaching 13 and the rest 9.
constexpr PanelControl kLayout[] = {
    // The top strip.
    control("polyphony", P::Strip, K::Polyphony, 163, 40, 10, -1, 0, "Polyphony", 30),
    control("MIDI channel", P::Strip, K::Channel, 115, 40, 11, -1, 0, "Midi Channel", 16),
    control("MIDI LED", P::Strip, K::MidiLed, 86, 43, 9, -1, 0, "MIDI Led", 1),
    control("page selector", P::Strip, K::PageSelector, 410, 40, 12, -1, 0, nullptr, 1),
    control("compare", P::Strip, K::Compare, 469, 40, 14, -1, 0, "Compare preset with original", 1),
    control("master volume", P::Strip, K::Knob, 470, 255, 3, kIdVolume, kVolumeAmplitude,
            "Adjusts the final volume of the Mellora."),
    control("left meter", P::Strip, K::Meter, 456, 340, 7, kIdLevelLeft, kLevelReportLevel),
    control("right meter", P::Strip, K::Meter, 456, 373, 8, kIdLevelRight, kLevelReportLevel),
    // Panel A: the clock.
    text("tempo", P::A, K::TextSelector, 290, 198, kIdClock, kTransportParamCoarse, PanelEntries::Tempo, 998,
         kTempo),
    text("tempo tenths", P::A, K::TextSelector, 308, 198, kIdClock, kTransportParamFine, PanelEntries::Tenths,
         9, kTempo),
    control("tap", P::A, K::Push, 324, 194, 37, kIdClock, kTransportParamTap,
            "Clicking repeatedly on this button sets a tempo that follows the speed of the clicks.", 1),
    list("clock source", P::A, 370, 194, 29, kIdClock, kTransportParamSync, kClockSources,
         "Selects the clock source.\nThe external clock speed is determined by the current tempo in the host "
         "application."),
    padlock("clock padlock", 276, 161, 28, kClockLocks,
            "When the padlock is closed, the clock settings don't change when a new preset is loaded."),
    // The recorder (names show on their buttons: the texts come after them).
    control("select file", P::A, K::Push, 282, 262, 33, kIdRecorder, kRecorderChooseFile,
            "Selects the file in which sounds will be recorded.", 1),
    text("file name", P::A, K::Text, 288, 266, kIdRecorder, kRecorderParamFileName, PanelEntries::None, 0,
         nullptr, 115),
    control("record", P::A, K::Toggle, 282, 295, 44, kIdRecorder, kRecorderStart,
            "Starts recording.\nA file must have been selected first by clicking on the eject button above.",
            1),
    control("stop", P::A, K::Push, 323, 295, 45, kIdRecorder, kRecorderStop, "Stops recording.", 1),
    // The effects.
    control("topology", P::A, K::Selector, 43, 64, 15, kIdTopology, kTopologyParam,
            "Changes the order in which the effects are used.\nHold down the mouse button on the topology "
            "and drag "
            "the mouse up or down to change the value.",
            2),
    padlock("effects padlock", 35, 17, 27, kEffectLocks,
            "When the padlock is closed, the effects settings don't change when a new preset is loaded."),
    control("effect A on", P::A, K::Toggle, 97, 64, 21, kIdEffectA, kEnableParameter, kOnOff, 1),
    list("effect A type", P::A, 122, 64, 18, kIdEffectA, kFxWrapperPreset, kEffectTypes, kType),
    knob("effect A knob 1", P::A, 123, 98, kIdEffectA, kFxWrapperParam1, nullptr),
    knob("effect A knob 2", P::A, 164, 98, kIdEffectA, kFxWrapperParam2, nullptr),
    knob("effect A knob 3", P::A, 204, 98, kIdEffectA, kFxWrapperParam3, nullptr),
    list("effect A sync", P::A, 203, 64, 16, kIdEffectA, kFxWrapperSync, kSyncItems, kSync),
    control("effect A label", P::A, K::Led, 124, 131, 46, kIdEffectA, kFxWrapperLabelIndex, nullptr, 12),
    control("effect B on", P::A, K::Toggle, 249, 64, 22, kIdEffectB, kEnableParameter, kOnOff, 1),
    list("effect B type", P::A, 274, 64, 19, kIdEffectB, kFxWrapperPreset, kEffectTypes, kType),
    knob("effect B knob 1", P::A, 276, 98, kIdEffectB, kFxWrapperParam1, nullptr),
    knob("effect B knob 2", P::A, 316, 98, kIdEffectB, kFxWrapperParam2, nullptr),
    knob("effect B knob 3", P::A, 356, 98, kIdEffectB, kFxWrapperParam3, nullptr),
    list("effect B sync", P::A, 355, 64, 17, kIdEffectB, kFxWrapperSync, kSyncItems, kSync),
    control("effect B label", P::A, K::Led, 276, 131, 46, kIdEffectB, kFxWrapperLabelIndex, nullptr, 12),
    control("reverb on", P::A, K::Toggle, 401, 64, 23, kIdReverb, kEnableParameter,
            "Switches the reverb on or off.", 1),
    list("reverb type", P::A, 427, 64, 20, kIdReverb, kFxWrapperPreset, kMelloraReverbNames,
         "Changes the reverb type."),
    knob("reverb dry / wet", P::A, 427, 98, kIdReverb, kFxWrapperParam1,
         "Sets the relative amount of dry (left) and wet (right) signal.\nMore dry signal means that the "
         "sound "
         "source is closer to the listener."),
    knob("reverb time", P::A, 467, 98, kIdReverb, kFxWrapperParam2,
         "Sets the reverberation time of the room."),
    knob("reverb high damping", P::A, 507, 98, kIdReverb, kFxWrapperParam3,
         "Sets the reverberation amount of high frequencies."),
    // Tuning.
    control("octave", P::A, K::Selector, 43, 205, 31, kIdKeyboard, kKeyOctaveDetune,
            "Transposes the notes played by the number of octaves displayed on the button.", 6),
    control("semitone", P::A, K::Selector, 81, 205, 30, kIdKeyboard, kKeySemitoneDetune,
            "Transposes the notes played by the number of semitones displayed on the button.", 24),
    control("scale / equal temperament", P::A, K::Selector, 127, 247, 36, kIdKeyboard, kKeyTuningType,
            "Switches between Scala microtuning (up position) and equal temperament (down position).", 1),
    text("reference note", P::A, K::TextSelector, 159, 211, kIdKeyboard, kKeyTuningNoteRef,
         PanelEntries::NoteNames, 127,
         "Reference note for the tuning display to the left of the module.\nWhen using Scala microtuning, "
         "this note "
         "is also the base note of the scale.\nWhen using the stretch knob, the octaves are stretched around "
         "this "
         "note."),
    control("load Scala file", P::A, K::Push, 147, 241, 32, kIdKeyboard, kKeyScalaLoad,
            "Loads a new Scala microtuning file.", 1),
    text("Scala description", P::A, K::Text, 154, 246, kIdKeyboard, kKeyScalaScale, PanelEntries::None, 0,
         nullptr, 90),
    knob("fine tune", P::A, 48, 264, kIdKeyboard, kKeyTuningFine,
         "Use this knob if you need to tune the Mellora with other instruments.", false, true),
    knob("stretch", P::A, 148, 264, kIdKeyboard, kKeyStretch,
         "Stretches the octaves around the reference note.\nAt the center position, there is no stretching.",
         false, true),
    text("frequency thousands", P::A, K::Text, 47, 243, kIdKeyboard, kKeyRefDigit0, PanelEntries::Thousands,
         13),
    text("frequency hundreds", P::A, K::Text, 53, 243, kIdKeyboard, kKeyRefDigit0 + 1, PanelEntries::Digit,
         9),
    text("frequency tens", P::A, K::Text, 59, 243, kIdKeyboard, kKeyRefDigit0 + 2, PanelEntries::Digit, 9),
    text("frequency units", P::A, K::Text, 65, 243, kIdKeyboard, kKeyRefDigit0 + 3, PanelEntries::Digit, 9),
    text("frequency tenths", P::A, K::Text, 71, 243, kIdKeyboard, kKeyRefDigit0 + 4, PanelEntries::Tenths, 9),
    // Panel B: the mallet.
    knob("stiffness", P::B, 43, 53, kIdMallet0, kMalletCutoff,
         "Determines if the mallet is soft or hard.\nAs the knob is turned to the right, the mallet gets "
         "harder."),
    knob("stiffness keyboard modulation", P::B, 87, 50, kIdMallet0, kMalletMod1,
         "Sets how the stiffness responds to the range of the notes played on the keyboard.\nTurning the "
         "button "
         "clockwise will make the mallet harder for higher notes.",
         true, true),
    knob("stiffness velocity modulation", P::B, 128, 57, kIdMallet0, kMalletMod2,
         "Sets how the stiffness responds to velocity.\nWith higher values, the mallet gets softer as you "
         "play "
         "harder.",
         true),
    knob("force of impact", P::B, 43, 121, kIdMallet0, kMalletStrength,
         "Adjusts the force of the impact of the mallet on the fork."),
    knob("velocity curve", P::B, 87, 118, kIdKeyFollow, kLinGainGain,
         "Adjusts the velocity curve of the keyboard.\nTurning the button clockwise increases the force at "
         "which "
         "higher notes are hit.",
         true, true),
    knob("velocity sensitivity", P::B, 128, 125, kIdVelFollow, kLinGainGain,
         "Sets how the velocity will affect the force of the impact of the mallet on the fork.\nHigher "
         "values will "
         "produce a louder sound when the keyboard is played harder.",
         true),
    // Noise.
    knob("noise frequency", P::B, 164, 53, kIdFork0, kForkNoisePitch,
         "Sets the frequency of the noise.\nHigher values produce higher pitch."),
    knob("noise decay", P::B, 204, 53, kIdFork0, kForkDampingNoise,
         "Adjusts the time the noise will take to fade out.\nHigher values produce longer extinction time."),
    knob("noise amplitude", P::B, 164, 121, kIdFork0, kForkAmplitudeNoise,
         "Sets the amplitude of the noise present in the final sound."),
    knob(
        "noise pitch modulation", P::B, 208, 118, kIdFork0, kForkDampFreqNoise,
        "Controls the amount of mallet noise depending on the pitch of the notes played.\nTurning the button "
        "clockwise increases the noise for high notes.",
        true, true),
    // Tine and tone bar.
    knob("tine balance", P::B, 259, 53, kIdFork0, kForkTineBalance,
         "Controls the relative amplitude of the low and high partials of sound produced by the tine "
         "bar.\nTurned "
         "to the left, the lower harmonics will be favored.\nTurned to the right, the higher harmonics will "
         "be "
         "favored.\n"),
    knob("tine decay", P::B, 299, 53, kIdFork0, kForkDampingTine,
         "Adjusts the time the tine will take to fade out.\nHigher values produce longer extinction time."),
    knob("tine amplitude", P::B, 339, 53, kIdFork0, kForkAmplitudeTine,
         "Sets the amplitude of the tine present in the final sound."),
    knob("tine pitch modulation", P::B, 383, 50, kIdFork0, kForkDampFreqTine,
         "Modulates the amount of tine in the final sound depending on the pitch of the notes "
         "played.\nTurning the "
         "button clockwise increases the amount of tine for higher notes.",
         true, true),
    knob("tone bar decay", P::B, 299, 121, kIdFork0, kForkDampingTone,
         "Adjusts the time the tone bar will take to fade out.\nHigher values produce longer extinction "
         "time."),
    knob("tone bar amplitude", P::B, 339, 121, kIdFork0, kForkAmplitudeTone,
         "Sets the amplitude of the tone bar present in the final sound."),
    knob("release", P::B, 379, 121, kIdFork0, kForkReleaseTime,
         "Controls the length of the decay  time after a note is released.\nHigher values give a longer "
         "extinction  "
         "time."),
    // Pickup.
    knob("symmetry", P::B, 436, 53, kIdPickUp0, kPickUpSymmetry,
         "Adjusts the vertical position of the pickup relative to the tine.\nTurned to the left, the pickup "
         "is right "
         "in front of the tine."),
    knob("distance", P::B, 477, 53, kIdPickUp0, kPickUpDistance,
         "Sets the horizontal distance between the pickup and the tine.\nTurned to the left, the pickup is "
         "closer to "
         "the tine and the sound is more distorted."),
    knob("input level", P::B, 436, 121, kIdPickUp0, kPickUpAmpIn,
         "Adjusts the amount of signal from the fork going into the pickup."),
    knob("output level", P::B, 477, 121, kIdPickUp0, kPickUpAmpOut,
         "Adjusts the amount of signal going out from the pickup to the effect section."),
    knob("output keyboard modulation", P::B, 520, 118, kIdPickUp0, kPickUpAmpOutKbd,
         "Modulates the output amplitude depending on the note played.\nTurning the button clockwise "
         "increases the "
         "amplitude for higher notes.",
         true, true),
    control("model", P::B, K::SelectorH, 523, 58, 34, kIdPickUp0, kPickUpModel,
            "Selects which of the two pickup types will be used.", 1),
    // Dampers.
    knob("damper stiffness", P::B, 42, 220, kIdNoiseDamper0, kDamperCutoff,
         "Adjusts the stiffness of the dampers.\nAs this knob is turned  left, the dampers get softer "
         "producing a "
         "more mellow sound."),
    knob("damper amplitude", P::B, 83, 220, kIdNoiseDamper0, kDamperStrength,
         "Sets the amplitude of the dampers noise present in the final sound"),
    knob("damper balance", P::B, 42, 273, kIdNoiseDamper0, kDamperBalance,
         "Controls whether the dampers are mostly heard at attack time (left) or release time (right)."),
    // Tremolo.
    control("tremolo on", P::B, K::Toggle, 149, 226, 24, kIdTremolo, kEnableParameter, kOnOff, 1),
    control("wave form", P::B, K::SelectorH, 191, 226, 35, kIdTremolo, kTremoloWaveType,
            "Sets the wave form used by the tremolo.", 1),
    control("mono / stereo", P::B, K::Toggle, 231, 226, 25, kIdTremolo, kTremoloMonoStereo,
            "Determines if the tremolo is mono or stereo.", 1),
    knob("tremolo depth", P::B, 144, 273, kIdTremolo, kTremoloDepth,
         "Sets the amount of modulation on the amplitude.\nWhen the knob is at its leftmost position, there "
         "is no "
         "modulation."),
    knob("tremolo speed", P::B, 185, 273, kIdTremolo, kTremoloSpeed,
         "Adjusts the frequency of the tremolo effect.\nHigher values produce a higher frequency hence a "
         "faster "
         "modulation.\nThis knob only works when the sync is off."),
    list("tremolo sync", P::B, 226, 279, 17, kIdTremolo, kTremoloSyncIndex, kSyncItems,
         "Synchronizes the tremolo speed to a ratio of the master clock speed.\nThe master clock is on Panel "
         "A."),
    // Equaliser.
    control("equaliser on", P::B, K::Toggle, 283, 226, 26, kIdEq, kEnableParameter,
            "Switches the equalizer on or off.", 1),
    knob("low gain", P::B, 315, 211, kIdEq, kEqLowGain,
         "Sets the gain factor of the low shelf filter.\nMore gain means more low frequencies in the sound, "
         "while "
         "less gain means less low frequencies.",
         false, true),
    knob("mid gain", P::B, 355, 211, kIdEq, kEqPeakGain,
         "Sets the gain factor of the peak filter.\nMore gain means more mid frequencies in the sound, while "
         "less "
         "gain means less mid frequencies.",
         false, true),
    knob("high gain", P::B, 396, 211, kIdEq, kEqHighGain,
         "Sets the gain factor of the high shelf filter.\nMore gain means more high frequencies in the "
         "sound, while "
         "less gain means less high frequencies.",
         false, true),
    knob("low frequency", P::B, 315, 273, kIdEq, kEqLowCutoff,
         "Sets the cutoff frequency of the low shelf filter."),
    knob("mid frequency", P::B, 355, 273, kIdEq, kEqPeakCutoff,
         "Sets the cutoff frequency of the peak filter."),
    knob("high frequency", P::B, 396, 273, kIdEq, kEqHighCutoff,
         "Sets the cutoff frequency of the high shelf filter."),
};

} // namespace

// The same table that create() passes to PrepatchedPlayer, so a caller sees exactly the controls
// the panel is built from.
std::span<const PanelControl> mellora_panel_layout() {
    return kLayout;
}

bool MelloraPlayer::create(kel_gui::KelActiveRect* parent, kel_gui::KelPoint position,
                           const PrepatchedSprites& sprites, PrepatchedDocument* document, Mpv* application) {
    // Refuses a missing document and any document whose synth is not a MelloraSynth, including a
    // null synth, since dynamic_cast of a null pointer yields null; the player is then not
    // created.
    if (!document || !dynamic_cast<MelloraSynth*>(document->synth())) return false;
    // Everything else, including building controls from kLayout, is left to
    // PrepatchedPlayer::create, whose result is returned as is.
    return PrepatchedPlayer::create(parent, position, sprites, kLayout, document, application);
}

// Receives a pushed control's key as a module id and parameter pair, the same pair the table rows
// carry.
void MelloraPlayer::pushed(const MpvParameterKey& key) {
    Mpv* app = application();
    // Both dialog flows need the application and an owner token, so a push without either is
    // ignored.
    if (!app || !owner()) return;
    // Both flows ask with no lock held and act in a document operation of their own; the
    // texts they change are read at the next tick.
    const auto reread = [this](bool changed) {
        // A reread is asked for only when a file or scale was installed. A cancel, a refused file,
        // an unreadable scale or a busy recorder leaves the texts as they are. The lambda captures
        // this; the flows drop the reply when owner() has gone before the answer.
        if (changed) request_reread();
    };
    // Only these two keys open dialogs here; any other pushed key does nothing in this method.
    if (key == MpvParameterKey{kIdRecorder, kRecorderChooseFile})
        recorder_choose_file(*app, *owner(), reread);
    else if (key == MpvParameterKey{kIdKeyboard, kKeyScalaLoad})
        keyboard_load_scala_file(*app, *owner(), reread);
}

// Fills the two text rows that show strings rather than numbers, and returns at once for any synth
// that is not a MelloraSynth.
void MelloraPlayer::read_strings(Synth& synth) {
    auto* mellora = dynamic_cast<MelloraSynth*>(&synth);
    if (!mellora) return;
    // Each module is checked on its own, so a synth lacking one still gets the other's text.
    if (mellora->recorder)
        show_string({kIdRecorder, kRecorderParamFileName}, recorder_file_name(mellora->recorder));
    // The scale text is the display text of the keyboard's kKeyScalaScale parameter; when the
    // entry or its param is missing, show_string is not called for it.
    if (mellora->keyboard)
        if (const t_param_entry* e = module_find_parameter(mellora->keyboard, kKeyScalaScale); e && e->param)
            show_string({kIdKeyboard, kKeyScalaScale}, e->param->display_text());
}
