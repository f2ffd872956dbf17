// The renderer as a VST 2.4 host, driving our own built plug-in: it sounds after the
// note, restores what it saved, and refuses plug-ins that are not plug-ins with exit 2.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/files.h"
#include "library/mpv_factory_library.h"
#include "tests/framework/platform_test_support.h"
#include "tests/library/library_fixture.h"
#include "tests/support/user_library.h"
#include "tests/tools/smf_builder.h"
#include "tools/render/vst_host_instrument.h"

#if defined(MELLORA_RENDER_PROGRAM) && defined(MELLORA_PLUGIN_SO)

using namespace mellora::test;

namespace {

class VstHost : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/mellora-vsthost-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        // The plug-in installs the factory library here on its first start.
        data_home_.emplace("XDG_DATA_HOME", path("data"));
        // One second of C4 at 120 bpm (480 ticks a quarter), then release.
        const Bytes song =
            header(0, 1, 480) + track(ev(0, {0x90, 60, 100}) + ev(960, {0x80, 60, 0}) + end_of_track(0));
        std::ofstream(path("song.mid"), std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    void TearDown() override { [[maybe_unused]] int r = std::system(("rm -rf " + dir_).c_str()); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string contents(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs the renderer; `limits` are shell commands run before it (a file size limit).
    int program(const std::string& args, const std::string& limits = "") {
        const std::string command = "sh -c \"" + limits + "exec " + MELLORA_RENDER_PROGRAM + " -q " + args +
                                    "\" 2>" + path("stderr.txt");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string said() const { return contents("stderr.txt"); }
    // The folder's file names, but for the renderer's own message file and the plug-in's
    // data folder.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.' && std::string(e->d_name) != "stderr.txt" &&
                    std::string(e->d_name) != "data")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Float samples, interleaved stereo.
    std::vector<float> read(const char* name) const {
        SF_INFO info{};
        SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, &info);
        if (!f) return {};
        // Read to the end: a FLAC stream written into a pipe cannot say its length up front.
        std::vector<float> out, chunk(static_cast<std::size_t>(4096 * info.channels));
        sf_count_t n;
        while ((n = sf_readf_float(f, chunk.data(), 4096)) > 0)
            out.insert(out.end(), chunk.begin(), chunk.begin() + n * info.channels);
        sf_close(f);
        return out;
    }
    std::string render_args(const char* out) const {
        return "--bits 32f --tail 0.5 --seed 7 " + path("song.mid") + " " + path(out);
    }
    const std::string plugin = std::string("--plugin ") + MELLORA_PLUGIN_SO + " ";
    std::string dir_;
    std::optional<ScopedEnv> data_home_;
};

double peak(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i)
        p = std::max(p, double(std::fabs(s[i])));
    return p;
}

TEST_F(VstHost, PluginRenderSoundsAfterTheNote) {
    ASSERT_EQ(program(plugin + render_args("plug.wav")), 0);
    const std::vector<float> s = read("plug.wav");
    ASSERT_GT(s.size(), 2u * 44100);
    for (float x : s)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(peak(s, 2 * 2205, 2 * 44100), 1e-3); // from 50 ms into the note
}

// The renderer hands the plug-in its seed before the plug-in opens, so both paths give
// the same samples of the same sound (the plug-in starts on program 1 of the library it
// has just installed). The plug-in is always built at the host's default rate and told the
// real one afterwards: at other rates this proves that a rate change lands exactly where
// building at that rate does.
TEST_F(VstHost, PluginAndDirectRendersAreIdentical) {
    struct Case {
        const char* options;
    };
    for (const Case& c : {Case{""}, Case{"--block 1 "}, Case{"--block 333 "}, Case{"--block 8192 "},
                          Case{"--rate 48000 --block 64 "}, Case{"--rate 96000 "}}) {
        ASSERT_EQ(program(plugin + c.options + render_args("plug.wav")), 0) << c.options;
        ASSERT_EQ(program(std::string("--program 1 ") + c.options + render_args("direct.wav")), 0)
            << c.options;
        const std::vector<float> a = read("plug.wav"), b = read("direct.wav");
        ASSERT_GT(a.size(), 2u * 44100) << c.options;
        ASSERT_EQ(a.size(), b.size()) << c.options;
        std::size_t first = a.size();
        for (std::size_t i = 0; i < a.size() && first == a.size(); ++i)
            if (a[i] != b[i]) first = i;
        EXPECT_EQ(first, a.size()) << c.options << "first difference at frame " << first / 2;
    }
}

// Program changes in the song, with the user's library holding the factory programs but
// for program 1 (the built-in sound, where both renders start). A file render (the host
// renders offline) applies each change at its own frame: the plug-in's renders agree
// with each other and with the direct render sample for sample; up to the first change
// each is the render without changes, and the chord held across the changes sounds on.
TEST_F(VstHost, ProgramChangesInAFileRenderTakeOverAtTheirFrame) {
    const std::string data = path("data"), library = data + "/Kestrune/Mellora 3.0/Mellora.vdb";
    ScopedEnv data_home{"XDG_DATA_HOME", data};
    std::filesystem::create_directories(std::filesystem::path(library).parent_path());
    const auto bytes = MpvEmbeddedFactoryLibrary();
    ASSERT_TRUE(kel_write_new_file(library, bytes.data(), bytes.size()));
    Query(library, "DELETE FROM ProgrammeMidi WHERE num_programme = 0;");

    // 480 ticks a quarter at 120 bpm: 960 ticks a second. A chord held for 2 s; programs
    // 4, 7 and 1 at 0.55 s, 1.05 s (a key struck 0.1 s later) and 1.5 s.
    const auto song_with = [](bool changes) {
        const auto change = [changes](uint32_t delta, uint8_t program) {
            return changes ? ev(delta, {0xC0, program}) : ev(delta, {0xff, 0x01, 0x00}); // an empty text
        };
        return header(0, 1, 480) +
               track(ev(0, {0x90, 60, 100}) + ev(0, {0x90, 64, 100}) + ev(0, {0x90, 67, 100}) +
                     change(528, 3) + change(480, 6) + ev(96, {0x90, 72, 100}) + change(336, 0) +
                     ev(480, {0x80, 60, 0}) + ev(0, {0x80, 64, 0}) + ev(0, {0x80, 67, 0}) +
                     ev(0, {0x80, 72, 0}) + end_of_track(0));
    };
    for (const auto& [name, changes] : {std::pair{"changes.mid", true}, std::pair{"plain.mid", false}}) {
        const Bytes song = song_with(changes);
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    }
    const std::string args = "--bits 32f --tail 0.5 --seed 7 --block 300 ";
    ASSERT_EQ(program(plugin + args + path("changes.mid") + " " + path("a.wav")), 0) << said();
    ASSERT_EQ(program(plugin + args + path("changes.mid") + " " + path("b.wav")), 0) << said();
    ASSERT_EQ(program(args + path("changes.mid") + " " + path("direct.wav")), 0) << said();
    ASSERT_EQ(program(args + path("plain.mid") + " " + path("plain.wav")), 0) << said();
    const std::vector<float> a = read("a.wav"), b = read("b.wav"), direct = read("direct.wav"),
                             plain = read("plain.wav");
    ASSERT_GT(a.size(), 2u * 2 * 44100);
    const auto first_difference = [](const std::vector<float>& x, const std::vector<float>& y) {
        std::size_t i = 0;
        while (i < x.size() && i < y.size() && x[i] == y[i])
            ++i;
        return i / 2; // frames
    };
    EXPECT_EQ(first_difference(a, b), a.size() / 2);
    EXPECT_EQ(b.size(), a.size());
    EXPECT_EQ(first_difference(a, direct), a.size() / 2);
    EXPECT_EQ(direct.size(), a.size());
    // The first change at 0.55 s: frame 24255, inside the block of 300 that starts at
    // 24000. Its first frame already sounds different.
    EXPECT_EQ(first_difference(a, plain), 24255u);
    // The chord sounds on across every change: no 10 ms stretch falls silent.
    for (std::size_t at = 2 * 4410; at + 2 * 441 < 2 * 88200; at += 2 * 441)
        ASSERT_GT(peak(a, at, at + 2 * 441), 1e-3) << "silent at " << double(at) / 88200 << " s";
}

// RMS of both channels over [from, to) seconds, dB full scale.
double level_db(const std::vector<float>& s, double from, double to) {
    const std::size_t a = 2 * static_cast<std::size_t>(from * 44100),
                      b = 2 * static_cast<std::size_t>(to * 44100);
    double sum = 0;
    for (std::size_t i = a; i < b && i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return 10 * std::log10(sum / double(b - a) + 1e-30);
}

// How far the left channel's level swings about its decay: the 20 ms levels of a held
// chord, less the straight line that fits them best (in dB), peak to peak.
double wobble_db(const std::vector<float>& s, double from, double to) {
    std::vector<double> x, y;
    for (double t = from; t + 0.02 < to; t += 0.02) {
        double sum = 0;
        const std::size_t a = static_cast<std::size_t>(t * 44100),
                          b = static_cast<std::size_t>((t + 0.02) * 44100);
        for (std::size_t i = a; i < b && 2 * i < s.size(); ++i)
            sum += double(s[2 * i]) * s[2 * i];
        x.push_back(t);
        y.push_back(10 * std::log10(sum / double(b - a) + 1e-30));
    }
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx), offset = (sy - slope * sx) / n;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = y[i] - (offset + slope * x[i]);
        lo = std::min(lo, r), hi = std::max(hi, r);
    }
    return hi - lo;
}

// A C major chord held for `seconds` at 120 bpm, after one controller (none: 0).
Bytes chord_after(int controller, int value, uint32_t seconds) {
    const Bytes cc = controller ? ev(0, {0xB0, uint8_t(controller), uint8_t(value)}) : Bytes{};
    return header(0, 1, 480) + track(cc + ev(0, {0x90, 60, 100}) + ev(0, {0x90, 64, 100}) +
                                     ev(0, {0x90, 67, 100}) + ev(960 * seconds, {0x80, 60, 0}) +
                                     ev(0, {0x80, 64, 0}) + ev(0, {0x80, 67, 0}) + end_of_track(0));
}

// The instrument's default MIDI link map on every path a render takes (the built-in
// instrument as it starts, with a program of the library, and the plug-in as a host
// loads it): volume and expression set the output level as the map says, 100 the
// instrument's own level, 127 about 4 dB above it, 20 far below.
TEST_F(VstHost, VolumeAndExpressionSetTheLevelOnEveryPath) {
    struct Path {
        const char* name;
        std::string options;
    };
    struct Value {
        int value;
        double low, high; // dB against the render without the controller
    };
    const Path paths[] = {{"direct", ""}, {"--program 1", "--program 1 "}, {"plug-in", plugin}};
    const Value values[] = {{100, -0.1, 0.1}, {127, 3.0, 5.0}, {20, -80.0, -20.0}};
    const std::string args = "--bits 32f --tail 0 --seed 7 ";
    const auto render = [&](const Path& p, int controller, int value) {
        const Bytes song = chord_after(controller, value, 1);
        std::ofstream(path("cc.mid"), std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
        EXPECT_EQ(program(p.options + args + path("cc.mid") + " " + path("cc.wav")), 0) << said();
        return level_db(read("cc.wav"), 0.1, 0.9);
    };
    for (const Path& p : paths) {
        const double own = render(p, 0, 0);
        ASSERT_GT(own, -40.0) << p.name;
        for (int controller : {7, 11})
            for (const Value& v : values) {
                const double change = render(p, controller, v.value) - own;
                std::printf("%-12s CC %2d = %3d: %+6.2f dB\n", p.name, controller, v.value, change);
                EXPECT_GE(change, v.low) << p.name << ", CC " << controller << " = " << v.value;
                EXPECT_LE(change, v.high) << p.name << ", CC " << controller << " = " << v.value;
            }
    }
}

// The modulation wheel sets the tremolo's depth through the default map: a held chord's
// level swings with it, and not without it.
TEST_F(VstHost, ModulationWheelSetsTheTremoloDepth) {
    struct Case {
        int value;        // -1: no controller
        double low, high; // the level's swing, dB peak to peak
    };
    // Without the wheel the chord's own beating swings it by about 2 dB.
    const Case cases[] = {{-1, 0.0, 3.5}, {0, 0.0, 3.5}, {64, 7.0, 13.0}, {127, 18.0, 200.0}};
    for (const std::string& options : {std::string(), plugin})
        for (const Case& c : cases) {
            const Bytes song = chord_after(c.value < 0 ? 0 : 1, c.value, 2);
            std::ofstream(path("wheel.mid"), std::ios::binary)
                .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
            ASSERT_EQ(program(options + "--bits 32f --tail 0 --seed 7 " + path("wheel.mid") + " " +
                              path("wheel.wav")),
                      0)
                << said();
            const double swing = wobble_db(read("wheel.wav"), 0.4, 1.9);
            std::printf("%-8s CC 1 = %3d: swing %.2f dB\n", options.empty() ? "direct" : "plug-in", c.value,
                        swing);
            EXPECT_GE(swing, c.low) << options << "CC 1 = " << c.value;
            EXPECT_LE(swing, c.high) << options << "CC 1 = " << c.value;
        }
}

TEST_F(VstHost, SavedStateLoadsBack) {
    ASSERT_EQ(program(plugin + "--param 0=0.25 --save-state " + path("a.state") + " " + render_args("a.wav")),
              0);
    ASSERT_FALSE(contents("a.state").empty());
    ASSERT_EQ(program(plugin + "--load-state " + path("a.state") + " --save-state " + path("b.state") + " " +
                      render_args("b.wav")),
              0);
    EXPECT_EQ(contents("a.state"), contents("b.state"));
    // The default state differs from one with a parameter moved.
    ASSERT_EQ(program(plugin + "--save-state " + path("c.state") + " " + render_args("c.wav")), 0);
    EXPECT_NE(contents("a.state"), contents("c.state"));
}

// A full disk while the state is saved: neither the state nor the audio takes its name,
// nothing half-written is left behind, and the disk (not the input) is blamed. The disk
// is filled by a file size limit that the audio (a few milliseconds of 16-bit samples)
// fits under and the state does not.
TEST_F(VstHost, SavingOnAFullDiskLeavesNoFileAndACutOffStateIsRefused) {
    const Bytes blip =
        header(0, 1, 96) + track(ev(0, {0x90, 60, 100}) + ev(1, {0x80, 60, 0}) + end_of_track(0));
    std::ofstream(path("blip.mid"), std::ios::binary)
        .write(reinterpret_cast<const char*>(blip.data()), static_cast<std::streamsize>(blip.size()));
    const std::string args = plugin + "--tail 0 --bits 16 --save-state " + path("full.state") + " " +
                             path("blip.mid") + " " + path("full.wav");
    const std::string full_disk = "trap '' XFSZ; ulimit -f 4; "; // 2 KiB
    ASSERT_EQ(program(args), 0);
    const std::string whole = contents("full.state");
    ASSERT_GT(whole.size(), 2048u) << "the state must not fit under the limit";
    ASSERT_LT(contents("full.wav").size(), 2048u) << "the audio must fit under the limit";

    ASSERT_EQ(std::system(("rm " + path("full.state") + " " + path("full.wav")).c_str()), 0);
    EXPECT_EQ(program(args, full_disk), 1) << said();
    EXPECT_NE(said().find("full.state: cannot write the file"), std::string::npos) << said();
    EXPECT_EQ(files(), (std::vector<std::string>{"blip.mid", "song.mid"}));

    // A state file cut off where the disk filled up is refused, and says so.
    std::ofstream(path("cut.state"), std::ios::binary) << whole.substr(0, 2048);
    EXPECT_EQ(program(plugin + "--load-state " + path("cut.state") + " " + render_args("cut.wav")), 2);
    EXPECT_NE(said().find("cut.state: the saved state is cut off"), std::string::npos) << said();
    EXPECT_TRUE(contents("cut.wav").empty());
}

// One version everywhere: the renderer tells the version the plug-in's name carries.
TEST_F(VstHost, RendererAndPluginTellTheSameVersion) {
    std::string told;
    if (FILE* out = ::popen((std::string(MELLORA_RENDER_PROGRAM) + " --version").c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, out)) told = line;
        ::pclose(out);
    }
    mellora::render::VstHostInstrument host;
    std::string error;
    ASSERT_TRUE(host.load(MELLORA_PLUGIN_SO, error)) << error;
    char name[vst2::kMaxEffectNameLength] = {};
    host.effect()->dispatcher(host.effect(), vst2::kEffGetEffectName, 0, 0, name, 0);
    const std::string effect_name = name;
    ASSERT_EQ(effect_name.rfind("Mellora ", 0), 0u) << effect_name;
    EXPECT_EQ(told, "mellora-render " + effect_name.substr(8) + "\n");
    EXPECT_EQ(host.effect()->dispatcher(host.effect(), vst2::kEffGetVendorVersion, 0, 0, nullptr, 0),
              std::stoi(effect_name.substr(8))); // the major version
}

// Autocorrelation pitch of the left channel over [from, to) frames, 100..2000 Hz.
double pitch(const std::vector<float>& s, std::size_t from, std::size_t to, double rate) {
    double best = -1;
    int best_lag = 0;
    for (int lag = static_cast<int>(rate / 2000); lag <= static_cast<int>(rate / 100); ++lag) {
        double sum = 0;
        for (std::size_t i = from; i + lag < to; ++i)
            sum += double(s[2 * i]) * s[2 * (i + lag)];
        if (sum > best) best = sum, best_lag = lag;
    }
    return best_lag ? rate / best_lag : 0;
}

// Our host against a plug-in we did not write: a string synthesiser from Debian
// (dpf-plugins-vst, installed by the test set-up) plays A4 at its pitch.
TEST_F(VstHost, ThirdPartyInstrumentPlaysANote) {
    const std::string kars = "/usr/lib/vst/Kars-vst.so";
    ASSERT_EQ(::access(kars.c_str(), R_OK), 0)
        << kars << " is missing: install dpf-plugins-vst (./setup.sh test does)";
    const Bytes song =
        header(0, 1, 480) + track(ev(480, {0x90, 69, 110}) + ev(960, {0x80, 69, 0}) + end_of_track(0));
    std::ofstream(path("a4.mid"), std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    ASSERT_EQ(
        program("--plugin " + kars + " --bits 32f --tail 0.5 " + path("a4.mid") + " " + path("kars.wav")), 0);
    const std::vector<float> s = read("kars.wav");
    ASSERT_GT(s.size(), 2u * 44100);
    for (float x : s)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_LT(peak(s, 0, 2 * 22000), 1e-4); // the note starts at 0.5 s
    EXPECT_GT(peak(s, 2 * 22050, 2 * 33075), 0.01);
    // Its string loop is a whole number of samples long and sits a little flat: within
    // a third of a semitone still tells A4 from its neighbours.
    EXPECT_NEAR(pitch(s, 22050 + 2205, 22050 + 8820, 44100), 440.0, 8.5);
}

// One default for both: the direct render starts on the library's program 1, as the
// plug-in's first start does, and a preset's name matches without regard to case, as in
// the library tool.
TEST_F(VstHost, TheDirectRenderStartsWhereThePluginDoes) {
    ASSERT_EQ(program(plugin + render_args("plug.wav")), 0) << said();
    const std::vector<float> plug = read("plug.wav");
    ASSERT_GT(plug.size(), 2u * 44100);
    for (const std::string& options :
         {std::string(), std::string("--program 1 "), std::string("--preset-name 'STANDARD tines' ")}) {
        ASSERT_EQ(program(options + render_args("direct.wav")), 0) << options << said();
        EXPECT_TRUE(read("direct.wav") == plug) << options;
    }
}

// "-" writes to standard output in the format --type names, into a pipe as into a file:
// the same samples as a file render, with a header that tells the right length.
TEST_F(VstHost, StandardOutputCarriesTheAudio) {
    const std::string args = "--bits 16 --tail 0.5 --seed 7 " + path("song.mid");
    ASSERT_EQ(program(args + " " + path("file.wav")), 0) << said();
    const std::vector<float> want = read("file.wav");
    ASSERT_GT(want.size(), 2u * 44100);
    struct Case {
        const char* type;
        const char* into; // a shell redirection of standard output
        const char* name;
    };
    const Case cases[] = {{"wav", "| cat >", "pipe.wav"},
                          {"aiff", "| cat >", "pipe.aiff"},
                          {"flac", "| cat >", "pipe.flac"},
                          {"wav", ">", "redirect.wav"}};
    for (const Case& c : cases) {
        // Each container against a file render of its own (FLAC rounds to integers its own way).
        const std::string file = std::string("file.") + c.type;
        ASSERT_EQ(program(args + " " + path(file.c_str())), 0) << said();
        const std::string command = "sh -c \"exec " + std::string(MELLORA_RENDER_PROGRAM) + " --type " +
                                    c.type + " " + args + " - 2>" + path("stderr.txt") + "\" " + c.into +
                                    " " + path(c.name);
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name << said();
        EXPECT_TRUE(read(c.name) == read(file.c_str())) << c.name;
        EXPECT_NE(said().find("wrote standard output"), std::string::npos) << said();
    }
    // Raw: the samples alone, 16-bit little-endian, interleaved.
    const std::string raw = "sh -c \"exec " + std::string(MELLORA_RENDER_PROGRAM) + " -q --type raw " + args +
                            " -\" > " + path("out.raw");
    ASSERT_EQ(std::system(raw.c_str()), 0);
    const std::string bytes = contents("out.raw");
    ASSERT_EQ(bytes.size(), want.size() * 2);
    for (std::size_t i = 0; i < want.size(); i += 997) {
        const int16_t sample = static_cast<int16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
        EXPECT_NEAR(sample / 32768.0, want[i], 1e-6) << i;
    }
}

TEST_F(VstHost, BadPluginsExitWithTwo) {
    std::ofstream(path("junk.so")) << "not a shared object";
    // A real shared object without an entry point: the C library.
    const char* no_entry = "/lib/x86_64-linux-gnu/libm.so.6";
    for (const std::string& p : {path("missing.so"), path("junk.so"), std::string(no_entry)}) {
        EXPECT_EQ(program("--plugin " + p + " " + render_args("x.wav")), 2) << p;
        EXPECT_TRUE(contents("x.wav").empty()) << p;
    }
    EXPECT_EQ(program(plugin + "--load-state " + path("missing.state") + " " + render_args("x.wav")), 2);
    std::ofstream(path("junk.state")) << "main_synth? no, random words";
    EXPECT_EQ(program(plugin + "--load-state " + path("junk.state") + " " + render_args("x.wav")), 2);
    EXPECT_EQ(program(plugin + "--param 100000=0.5 " + render_args("x.wav")), 2);
    EXPECT_EQ(program("--param 0=0.5 " + render_args("x.wav")), 2); // --param needs --plugin
    EXPECT_TRUE(contents("x.wav").empty());

    // An effect (a reverb from Debian's dpf-plugins-vst) takes audio in and would render
    // the song's notes as silence: it is refused as not an instrument.
    const std::string effect = "/usr/lib/vst/MVerb-vst.so";
    ASSERT_EQ(::access(effect.c_str(), R_OK), 0) << effect << " is missing: install dpf-plugins-vst";
    EXPECT_EQ(program("--plugin " + effect + " " + render_args("x.wav")), 2);
    EXPECT_NE(said().find("not an instrument"), std::string::npos) << said();
    EXPECT_TRUE(contents("x.wav").empty());

    // A missing tuning file is said to be missing, not to be no tuning file.
    EXPECT_EQ(program("--scala " + path("missing.scl") + " " + render_args("x.wav")), 2);
    EXPECT_NE(said().find("missing.scl: no such file"), std::string::npos) << said();
}

// A plug-in named without a folder is the file of that name here, as any other file
// name on the command line is, not a library the loader looks for in its own folders.
TEST_F(VstHost, APluginNamedWithoutAFolderIsTheFileHere) {
    std::filesystem::copy_file(MELLORA_PLUGIN_SO, path("Mellora.so"));
    EXPECT_EQ(program("--plugin Mellora.so " + render_args("here.wav"), "cd " + dir_ + "; "), 0) << said();
    EXPECT_GT(peak(read("here.wav"), 2 * 2205, 2 * 44100), 1e-3);
}

} // namespace

#endif
