/*
 * Turns the command line into RenderOptions and checks every value, returning false with a
 * one-line error that names the option and the text it refused. Arguments that do not start with
 * '-', and a lone '-', are file names, collected in order. An option takes its value either after
 * '=' or from the next argument. A repeated option keeps its last value, except --param, whose
 * pairs accumulate. After the loop the choices are checked against each other, and the file count
 * against the mode: either --demo, or a MIDI file and an output.
 */
#include "tools/render/render_options.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace mellora::render {

namespace {

// The only sample rates --rate accepts; the usage text lists the same five.
constexpr int kRates[] = {44100, 48000, 88200, 96000, 192000};
constexpr int kMaxBlock = 8192;
constexpr double kMaxTailSeconds = 3600.0;

// Accepts only a text that is wholly a number of type T. from_chars takes no leading '+' or
// spaces, an unsigned T refuses '-', and a value past T's range fails, so '4294967296' is refused
// as a uint32_t seed.
template <typename T> bool whole_number(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// from_chars reads 'inf' and 'nan', which isfinite then refuses. An exponent past the range of
// double fails as out of range.
bool decimal(std::string_view text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out); // locale-free
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(out);
}

// Checks both the form and the range. For --block, the text '0' gives "--block takes a whole
// number from 1 to 8192, not '0'".
bool int_in(std::string_view name, std::string_view text, int lo, int hi, int& out, std::string& error) {
    if (whole_number(text, out) && out >= lo && out <= hi) return true;
    error = std::string(name) + " takes a whole number from " + std::to_string(lo) + " to " +
            std::to_string(hi) + ", not '" + std::string(text) + "'";
    return false;
}

} // namespace

bool parse_render_options(int argc, const char* const* argv, RenderOptions& o, std::string& error) {
    // Starting from the defaults makes each call independent of what o held before.
    o = RenderOptions{};
    std::vector<std::string_view> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone '-' and an empty argument are file names too. After '--' every argument is a file
        // name, so a file named '-x' can be given.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--demo") {
            o.demo = true;
            continue;
        }
        if (arg == "--list-presets") {
            o.list_presets = true;
            continue;
        }
        if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        // Options with a value: "--rate 48000" or "--rate=48000".
        std::string_view name = arg, value;
        bool has_value = false;
        // Only the first '=' splits, so '--param=3=0.5' gives the name '--param' and the value
        // '3=0.5'. '--rate=' gives an empty value, which that option's own check refuses. A flag
        // such as '--demo=1' becomes the name '--demo', which is not in kValued and so is reported
        // as unknown.
        if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        static constexpr std::string_view kValued[] = {
            "--rate",    "--bits",        "--block",  "--channel",    "--tail",       "--preset",
            "--seed",    "--polyphony",   "--plugin", "--save-state", "--load-state", "--param",
            "--program", "--preset-name", "--scala",  "--scala-note", "--type"};
        bool known = false;
        for (std::string_view k : kValued)
            known = known || name == k;
        if (!known) {
            error = "unknown option '" + std::string(name) + "' (see --help)";
            return false;
        }
        // Without '=', the next argument is the value whatever it looks like, so '--preset -q'
        // takes '-q' as the file name.
        if (!has_value) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            value = argv[++i];
        }

        // The rate must be a whole number and one of kRates, so '48000.0' and '22050' are both
        // refused.
        if (name == "--rate") {
            int rate = 0;
            bool ok = whole_number(value, rate);
            bool listed = false;
            for (int r : kRates)
                listed = listed || r == rate;
            if (!ok || !listed) {
                error = "--rate takes 44100, 48000, 88200, 96000 or 192000, not '" + std::string(value) + "'";
                return false;
            }
            o.sample_rate = rate;
        } else if (name == "--bits") {
            if (!parse_sample_bits(value, o.bits)) {
                error = "--bits takes 16, 24 or 32f, not '" + std::string(value) + "'";
                return false;
            }
        } else if (name == "--type") {
            AudioFormat format;
            // The type is checked with 16-bit samples only to confirm that the name is known.
            // Whether it fits --bits is checked when the job starts, and audio_format_named fills
            // error here.
            if (!audio_format_named(value, SampleBits::pcm16, format, error)) return false;
            o.type = value;
        } else if (name == "--block") {
            if (!int_in(name, value, 1, kMaxBlock, o.block, error)) return false;
        } else if (name == "--channel") {
            if (!int_in(name, value, 1, 16, o.channel, error)) return false;
        } else if (name == "--polyphony") {
            if (!int_in(name, value, 1, 32, o.polyphony, error)) return false;
        } else if (name == "--tail") {
            if (!decimal(value, o.tail_seconds) || o.tail_seconds < 0 || o.tail_seconds > kMaxTailSeconds) {
                error = "--tail takes seconds from 0 to 3600, not '" + std::string(value) + "'";
                return false;
            }
        } else if (name == "--seed") {
            // seed_given marks the seed as chosen, so '--seed 0' is a real seed rather than a
            // request for a clock seed.
            if (!whole_number(value, o.seed)) {
                error = "--seed takes a whole number from 0 to 4294967295, not '" + std::string(value) + "'";
                return false;
            }
            o.seed_given = true;
        } else if (name == "--preset") {
            if (value.empty()) {
                error = "--preset needs a file name";
                return false;
            }
            o.preset_path = value;
        } else if (name == "--program") {
            // The lower bound of 1 keeps 0 free to mean that no program was asked for, which the
            // later checks test.
            if (!int_in(name, value, 1, 128, o.program, error)) return false;
        } else if (name == "--preset-name" || name == "--scala") {
            if (value.empty()) {
                error =
                    std::string(name) + (name == "--scala" ? " needs a file name" : " needs a preset's name");
                return false;
            }
            (name == "--scala" ? o.scala_path : o.preset_name) = value;
        } else if (name == "--scala-note") {
            // The note runs from 0 to 127, so any MIDI note number can keep its pitch.
            if (!int_in(name, value, 0, 127, o.scala_note, error)) return false;
        } else if (name == "--plugin" || name == "--save-state" || name == "--load-state") {
            if (value.empty()) {
                error = std::string(name) + " needs a file name";
                return false;
            }
            (name == "--plugin"       ? o.plugin_path
             : name == "--save-state" ? o.save_state_path
                                      : o.load_state_path) = value;
        } else if (name == "--param") {
            // The value is split at its first '='. The index must be a non-negative whole number,
            // and the value a finite decimal from 0 to 1, stored as float. Each --param adds a
            // pair, so the same index may appear more than once.
            const std::size_t eq = value.find('=');
            int index = -1;
            double v = 0;
            if (eq == std::string_view::npos || !whole_number(value.substr(0, eq), index) || index < 0 ||
                !decimal(value.substr(eq + 1), v) || v < 0 || v > 1) {
                error =
                    "--param takes INDEX=VALUE with a value from 0 to 1, not '" + std::string(value) + "'";
                return false;
            }
            o.params.emplace_back(index, static_cast<float>(v));
        }
    }
    // Help, version and the preset list skip every later check, so '--help --program 3 --plugin
    // x.so' still succeeds with no file names.
    if (o.help || o.version || o.list_presets) return true;
    // Each bool counts as 1, so any two of the three sound choices make the sum 2 and are refused.
    if ((!o.preset_path.empty()) + (o.program != 0) + (!o.preset_name.empty()) > 1) {
        error = "--preset, --program and --preset-name each choose the sound: give one";
        return false;
    }
    // --preset stays allowed with --plugin; only the library choices and the Scala tuning are
    // refused.
    if (!o.plugin_path.empty() && (o.program != 0 || !o.preset_name.empty() || !o.scala_path.empty())) {
        error = "--program, --preset-name and --scala play the built-in instrument, not --plugin";
        return false;
    }
    // State files and parameters only act on a plug-in, so without --plugin they are refused
    // rather than ignored.
    if (o.plugin_path.empty() &&
        (!o.save_state_path.empty() || !o.load_state_path.empty() || !o.params.empty())) {
        error = "--save-state, --load-state and --param need --plugin";
        return false;
    }
    // --demo takes no MIDI file: a single name is the output, and no name gives kDemoOutput.
    if (o.demo) {
        if (files.size() > 1) {
            error = "--demo takes at most one file name (the output)";
            return false;
        }
        o.out_path = files.empty() ? kDemoOutput : std::string(files[0]);
        return true;
    }
    // Outside --demo exactly two names are needed, the MIDI file first and the output second, and
    // the message says which is missing.
    if (files.size() != 2) {
        error = files.empty()       ? "no MIDI file given (usage: mellora-render song.mid out.wav, or --demo)"
                : files.size() == 1 ? "no output file given (usage: mellora-render song.mid out.wav)"
                                    : "too many file names (usage: mellora-render song.mid out.wav)";
        return false;
    }
    o.midi_path = files[0];
    o.out_path = files[1];
    return true;
}

// The bar shows only on a terminal and never with --quiet, so a piped or redirected standard error
// gets no bar.
bool render_shows_progress(const RenderOptions& options, bool stderr_is_terminal) {
    return stderr_is_terminal && !options.quiet;
}

// The help text is one static string, which main prints for -h or --help.
const char* render_usage() {
    return "Usage: mellora-render [options] song.mid out.wav\n"
           "       mellora-render [options] --type TYPE song.mid -   (to standard output)\n"
           "       mellora-render --demo [options] [out.wav]\n"
           "\n"
           "Renders a Standard MIDI File (format 0 or 1) through the Mellora electric piano\n"
           "into an audio file. The format follows the output's extension: .wav, .aiff/.aif,\n"
           ".flac, .w64 or .caf. After the last event the render goes on until the sound has\n"
           "died away (0.5 s below -90 dBFS), at most for the tail time. Without --preset,\n"
           "--program or --preset-name it plays the library's program 1, as the plug-in\n"
           "starts, with the instrument's default MIDI links (CC 7 and 11 the level, CC 1\n"
           "the tremolo depth). A MIDI program change selects that program of the\n"
           "library's default bank at its own frame; the keys held sound on with the new\n"
           "program. Every MIDI channel plays but 10, General MIDI's drums.\n"
           "\n"
           "Options:\n"
           "  --demo             render the built-in piece (to mellora-demo.wav by default)\n"
           "  --rate HZ          44100 (default), 48000, 88200, 96000 or 192000\n"
           "  --bits B           16, 24 (default) or 32f (32-bit float; not for FLAC)\n"
           "  --type TYPE        wav, aiff, flac, w64, caf or raw (the samples alone,\n"
           "                     little-endian): the format whatever the output's name;\n"
           "                     the output - is standard output (WAV by default; into a\n"
           "                     pipe all but raw go out whole once the render is done)\n"
           "  --channel N        play MIDI channel N (1..16) only; default: every channel\n"
           "                     but 10 (General MIDI's drums)\n"
           "  --polyphony N      voices, 1..32 (default 32)\n"
           "  --block N          host block size in frames, 1..8192 (default 512)\n"
           "  --tail SECONDS     longest ring-out after the last event, 0..3600 (default 10)\n"
           "  --preset FILE      load an instrument state text before playing\n"
           "  --program N        play program N (1..128) of the library's default bank\n"
           "  --preset-name NAME play the library's preset of that name\n"
           "  --list-presets     list the library's programs, one a line, and stop\n"
           "                     (the library: the user's when it exists, else the\n"
           "                     factory library; it is only read)\n"
           "  --scala FILE       tune the keyboard with a Scala (.scl) file\n"
           "  --scala-note N     the note that keeps its pitch under it, 0..127 (default 69)\n"
           "  --seed N           seed of the instrument's noise: equal seeds give\n"
           "                     bit-identical files (default: a new seed every run)\n"
           "  --plugin FILE      render through a VST 2.4 instrument plug-in (.so) instead\n"
           "  --load-state FILE  restore the plug-in's saved state before playing\n"
           "  --save-state FILE  write the plug-in's state after the render\n"
           "  --param I=V        set plug-in parameter I to V (0..1) before playing; repeatable\n"
           "  -q, --quiet        no progress bar and no summary line\n"
           "  -h, --help         this text\n"
           "      --version      the program's version\n"
           "\n"
           "A progress bar is shown on standard error when it is a terminal. Files appear\n"
           "under their names only once complete; an existing read-only file is never\n"
           "replaced. Exit status: 0 success, 2 bad arguments or input, 1 the instrument,\n"
           "the render or the disk failed.\n";
}

} // namespace mellora::render
