#pragma once
// The command line of mellora-render.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/audio_writer.h"

namespace mellora::render {

struct RenderOptions {
    std::string midi_path; // empty with --demo
    std::string out_path;
    std::string preset_path; // empty: the instrument's own default sound
    // A preset of the library (the user's when there is one, else the factory library
    // the program carries): by program number 1..128 (0: none) or by name (empty: none).
    int program = 0;
    std::string preset_name;
    bool list_presets = false; // --list-presets: print the library's programs and stop
    std::string scala_path;    // a Scala tuning for the keyboard; empty: equal temperament
    int scala_note = 69;       // the note that keeps its pitch under the Scala tuning
    bool demo = false;
    bool help = false;
    bool version = false;
    bool quiet = false; // no summary line
    int sample_rate = 44100;
    int block = 512;
    int channel = 0; // 0: every channel but General MIDI's drum channel 10
    int polyphony = 32;
    double tail_seconds = 10.0;
    SampleBits bits = SampleBits::pcm24;
    std::string type; // --type: the audio format by name; empty: by the output's extension
    bool seed_given = false;
    uint32_t seed = 0;
    std::string plugin_path;                   // empty: the built-in instrument; else a VST 2.4 plug-in
    std::string save_state_path;               // --save-state: the plug-in's chunk after the render
    std::string load_state_path;               // --load-state: a chunk restored before playing
    std::vector<std::pair<int, float>> params; // --param INDEX=VALUE, in command-line order
};

// The output file --demo writes when no name is given.
constexpr const char* kDemoOutput = "mellora-demo.wav";

// Whether the progress bar is drawn: only on a terminal, and not when -q asks for quiet.
bool render_shows_progress(const RenderOptions& options, bool stderr_is_terminal);

// Parses argv[1..]. False with a one-line message (without the program's name) for an
// unknown option, a missing or malformed value or the wrong number of file names.
bool parse_render_options(int argc, const char* const* argv, RenderOptions& options, std::string& error);
// The --help text.
const char* render_usage();

} // namespace mellora::render
