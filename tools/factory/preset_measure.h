#pragma once
// What a preset sounds like, measured on fixed phrases played by the renderer's
// instrument: the loudness and peaks a user meets when switching presets, whether and
// when it falls silent, and a few features that tell presets apart.
//
// Threads: one measurement per thread; each builds its own instruments.
#include <array>
#include <string>

namespace mellora::factory {

struct PresetMeasures {
    // The reference phrase: chords and a melody across the keyboard at velocities 40, 80
    // and 120, then its tail.
    double loudness_db = 0;  // RMS of both channels over the phrase, dB full scale
    double phrase_peak = 0;  // largest sample of the phrase and its tail
    double clipper_db = 0;   // how much the output's soft clipper took off that peak, dB
    double tail_seconds = 0; // from the last note-off to digital silence; -1: not silent
    bool finite = true;      // no NaN or infinity anywhere
    double chord_peak = 0;   // ten notes at velocity 127
    // Features.
    double centroid_soft_hz = 0; // harmonic centroid of middle C at velocity 40
    double centroid_hard_hz = 0; // the same at velocity 120
    double decay_seconds = 0;    // middle C held at velocity 120: time to fall 20 dB below its peak
    double second_harmonic = 0;  // middle C: level of the second harmonic over the first
    double width = 0;            // side over mid RMS of the phrase
    double modulation = 0;       // mean relative wobble of a held chord's left-channel level
    double wet = 0;              // energy after the last note-off over the phrase's energy
};

constexpr int kFeatureCount = 7;
// The features in units where 1 is a clearly audible step: octaves of centroid, halvings
// of decay time, tens of dB of harmonic ratio, and so on.
std::array<double, kFeatureCount> feature_vector(const PresetMeasures& m);
// Euclidean distance of two feature vectors.
double feature_distance(const PresetMeasures& a, const PresetMeasures& b);
// Two presets closer than this are near copies.
constexpr double kDistinctMargin = 0.25;

// The level that went into the output's soft clipper for an output level below 1 (the
// clipper is linear up to 0.7 and bends the rest towards 1).
double unclipped_level(double output);

// Renders the phrases with the instrument state text. False with a reason when the
// text does not load.
bool measure_preset(const std::string& text, PresetMeasures& out, std::string& error);

} // namespace mellora::factory
