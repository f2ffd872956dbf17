// The renderer reaching the preset library and the Scala tunings: the options that
// choose a library preset, the user's library before the factory library (and never
// written), a program and a name giving the same sound as the preset's text, and a
// Scala tuning that moves the keyboard's pitches.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "framework/files.h"
#include "library/mpv_factory_library.h"
#include "tests/framework/platform_test_support.h"
#include "tests/library/library_fixture.h"
#include "tests/tools/smf_builder.h"
#include "tools/render/library_presets.h"
#include "tools/render/mellora_instrument.h"
#include "tools/render/render_job.h"
#include "tools/render/render_options.h"

namespace mellora::test {
namespace {

using namespace mellora::render;

// Puts the program's own name first, as argv carries it, so each case lists only the user's words.
// args is taken by value, so the insertion never changes the caller's list.
bool parse(std::vector<const char*> args, RenderOptions& o, std::string& error) {
    args.insert(args.begin(), "mellora-render");
    return parse_render_options(int(args.size()), args.data(), o, error);
}

// Every case must parse exactly when its fragment is empty, and a refused one must name the
// fragment. --program refuses 0 and 129 and --scala-note refuses 128. Only one of --program,
// --preset and --preset-name may be given, and library choices and Scala tunings are refused
// beside --plugin.
TEST(RenderLibraryOptions, ChoosingTheSound) {
    struct Case {
        std::vector<const char*> args;
        const char* error; // empty: accepted
    } cases[] = {
        {{"--program", "12", "a.mid", "b.wav"}, ""},
        {{"--preset-name", "Glass Bells", "a.mid", "b.wav"}, ""},
        {{"--list-presets"}, ""},
        {{"--scala", "x.scl", "--scala-note", "60", "a.mid", "b.wav"}, ""},
        {{"--program", "0", "a.mid", "b.wav"}, "--program"},
        {{"--program", "129", "a.mid", "b.wav"}, "--program"},
        {{"--scala-note", "128", "a.mid", "b.wav"}, "--scala-note"},
        {{"--program", "1", "--preset", "p.txt", "a.mid", "b.wav"}, "give one"},
        {{"--program", "1", "--preset-name", "X", "a.mid", "b.wav"}, "give one"},
        {{"--program", "1", "--plugin", "x.so", "a.mid", "b.wav"}, "not --plugin"},
        {{"--scala", "x.scl", "--plugin", "x.so", "a.mid", "b.wav"}, "not --plugin"},
        {{"--preset-name=", "a.mid", "b.wav"}, "needs a preset's name"},
    };
    for (const Case& c : cases) {
        RenderOptions o;
        std::string error;
        const bool ok = parse(c.args, o, error);
        // c.args[0] names the case in a failure message; every case has at least one word, so it
        // always exists.
        EXPECT_EQ(ok, *c.error == 0) << c.args[0] << " " << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// Each test gets its own temporary folder holding song.mid, and XDG_DATA_HOME points inside it, so
// the user's library path and any folders a render creates stay within the test's folder.
class RenderLibrary : public ::testing::Test {
  protected:
    // 960 ticks at 480 a quarter is two quarters, which is the second only at the MIDI default
    // tempo of 120 BPM, since the track sets none.
    void SetUp() override {
        // One note: middle A, held a second.
        const Bytes song =
            header(0, 1, 480) + track(ev(0, {0x90, 69, 100}) + ev(960, {0x80, 69, 0}) + end_of_track());
        const std::string bytes(song.begin(), song.end());
        write_whole_file(folder / "song.mid", bytes);
    }
    // Float samples and a fixed seed make renders that should sound alike equal sample for sample,
    // and a 0.2 s tail keeps each render short.
    RenderOptions Options(const char* out) {
        RenderOptions o;
        o.midi_path = folder / "song.mid";
        o.out_path = folder / out;
        o.bits = SampleBits::float32;
        o.tail_seconds = 0.2;
        o.seed_given = true;
        o.seed = 7;
        o.quiet = true;
        return o;
    }
    // A fresh instrument for each render, so nothing set by one run carries into the next; only
    // the exit code and error are kept.
    int Run(const RenderOptions& o, std::string& error) {
        MelloraInstrument instrument;
        JobReport report;
        return run_render_job(o, instrument, report, error);
    }
    // Takes every other sample of the interleaved stereo frames, which is the left channel; gives
    // an empty vector when the file cannot be opened.
    std::vector<float> Left(const char* name) {
        SF_INFO info{};
        SNDFILE* f = sf_open((folder / name).c_str(), SFM_READ, &info);
        if (!f) return {};
        std::vector<float> frames(size_t(2 * info.frames)), left;
        sf_readf_float(f, frames.data(), info.frames);
        sf_close(f);
        for (size_t i = 0; i < frames.size(); i += 2)
            left.push_back(frames[i]);
        return left;
    }
    std::string UserLibrary() const { return folder / "data/Kestrune/Mellora 3.0/Mellora.vdb"; }

    TempFolder folder;
    // Declared after folder, and members are built in declaration order, so folder exists before
    // its path is read here.
    ScopedEnv data_home{"XDG_DATA_HOME", folder / "data"};
};

// The same song is rendered from the third preset's text saved as a file, from program 3, from
// that preset's name, and with no preset. The first three must match and the plain one must
// differ.
TEST_F(RenderLibrary, ProgramAndNameSoundLikeThePresetTextAndNothingIsWritten) {
    std::vector<LibraryPreset> presets;
    std::string source, error;
    ASSERT_TRUE(read_available_presets(presets, source, error)) << error;
    EXPECT_EQ(source, "the factory library");
    ASSERT_GE(presets.size(), 3u);
    write_whole_file(folder / "third.txt", presets[2].text);

    RenderOptions by_file = Options("file.wav"), by_program = Options("program.wav"),
                  by_name = Options("name.wav"), plain = Options("plain.wav");
    by_file.preset_path = folder / "third.txt";
    by_program.program = 3;
    by_name.preset_name = presets[2].name;
    for (const RenderOptions* o : {&by_file, &by_program, &by_name, &plain})
        ASSERT_EQ(Run(*o, error), kExitOk) << error;
    EXPECT_EQ(Left("program.wav"), Left("file.wav"));
    EXPECT_EQ(Left("name.wav"), Left("file.wav"));
    EXPECT_NE(Left("plain.wav"), Left("file.wav"));
    // Listing and rendering only read the libraries, so the data folder under XDG_DATA_HOME must
    // still not exist.
    EXPECT_FALSE(std::filesystem::exists(folder / "data")) << "a render made the user's folders";

    // 128 is within the range the parser accepts, but the factory library has no preset there, so
    // the render is refused as bad input with the source named.
    RenderOptions empty = Options("empty.wav");
    empty.program = 128;
    EXPECT_EQ(Run(empty, error), kExitBadInput);
    EXPECT_EQ(error, "the factory library: program 128 holds no preset (see --list-presets)");
}

// A copy of the factory library is placed where the user's library belongs, with program 0's
// preset renamed. The renamed name listing first proves the user's file is read in its place, and
// an unchanged byte copy proves the render never wrote it.
TEST_F(RenderLibrary, TheUsersLibraryComesFirstAndStaysUntouched) {
    std::filesystem::create_directories(std::filesystem::path(UserLibrary()).parent_path());
    const auto bytes = MpvEmbeddedFactoryLibrary();
    ASSERT_TRUE(kel_write_new_file(UserLibrary(), bytes.data(), bytes.size()));
    // Both the name and its lowercase column are changed, so the two stay in agreement.
    Query(UserLibrary(),
          "UPDATE Arbre SET nom = 'My Own', nom_minuscule = 'my own' WHERE type = 9 AND item = "
          "(SELECT id_preset FROM ProgrammeMidi WHERE num_programme = 0);");
    const std::string before = read_whole_file(UserLibrary());

    std::vector<LibraryPreset> presets;
    std::string source, error;
    ASSERT_TRUE(read_available_presets(presets, source, error)) << error;
    EXPECT_EQ(source, UserLibrary());
    EXPECT_EQ(presets.at(0).name, "My Own");
    RenderOptions o = Options("mine.wav");
    o.preset_name = "My Own";
    ASSERT_EQ(Run(o, error), kExitOk) << error;
    EXPECT_EQ(read_whole_file(UserLibrary()), before);

    // A damaged library is named in the error, not replaced by the factory's.
    write_whole_file(UserLibrary(), "garbage");
    // rfind at position 0 tests that the error begins with the user's library path; no fallback to
    // the factory library happens.
    EXPECT_EQ(Run(o, error), kExitBadInput);
    EXPECT_EQ(error.rfind(UserLibrary() + ": ", 0), 0u) << error;
    EXPECT_EQ(read_whole_file(UserLibrary()), "garbage");
}

// Level of one frequency in the left channel over the note's first half second.
double level_at(const std::vector<float>& x, double hz) {
    // Correlates the signal with one cosine and one sine at hz over at most 22050 samples, half a
    // second at the default 44100 Hz. Dividing by n makes a sine of peak A at that frequency read
    // about A/2.
    double re = 0, im = 0;
    const size_t n = std::min<size_t>(x.size(), 22050);
    for (size_t i = 0; i < n; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / 44100;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return std::hypot(re, im) / double(n);
}

TEST_F(RenderLibrary, ScalaTuningMovesThePitchesAroundItsReferenceNote) {
    // One degree of a whole octave: every key is an octave above the one below it.
    write_whole_file(folder / "octaves.scl", "! octaves.scl\nOctave steps\n 1\n!\n 2/1\n");
    std::string error;
    RenderOptions equal = Options("equal.wav"), kept = Options("kept.wav"), moved = Options("moved.wav");
    kept.scala_path = moved.scala_path = folder / "octaves.scl";
    kept.scala_note = 69;  // the note played keeps its 440 Hz
    moved.scala_note = 68; // G#4 keeps its 415.3 Hz; the A played is one step, an octave, above
    for (const RenderOptions* o : {&equal, &kept, &moved})
        ASSERT_EQ(Run(*o, error), kExitOk) << error;
    const std::vector<float> e = Left("equal.wav"), k = Left("kept.wav"), m = Left("moved.wav");
    // Within 20% of the equal-tempered level at 440 Hz: the reference note's pitch is unchanged.
    EXPECT_NEAR(level_at(k, 440) / level_at(e, 440), 1.0, 0.2);
    // 830.6 Hz: nothing left at 440 Hz, where the equal-tempered A has its fundamental.
    EXPECT_LT(level_at(m, 440), 0.05 * level_at(e, 440));
    EXPECT_GT(level_at(m, 830.61), 0.2 * level_at(e, 440));

    // An unreadable tuning is refused as bad input before any audio file is made.
    RenderOptions bad = Options("bad.wav");
    write_whole_file(folder / "bad.scl", "not a scale");
    bad.scala_path = folder / "bad.scl";
    EXPECT_EQ(Run(bad, error), kExitBadInput);
    // Operator / binds tighter than +, so the folder path is joined first and the message appended
    // to it.
    EXPECT_EQ(error, folder / "bad.scl" + ": not a Scala tuning file");
    EXPECT_FALSE(std::filesystem::exists(folder / "bad.wav"));
}

} // namespace
} // namespace mellora::test
