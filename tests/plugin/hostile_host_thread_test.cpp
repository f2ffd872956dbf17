// The built plug-in under a careless or hostile host, driven through its entry point
// from several threads at once:
//  - notes that straddle blocks while another thread loads states and switches
//    programs: once every key is released, nothing may keep sounding;
//  - the host's clock moving the tempo while another thread saves the state;
//  - random dispatcher calls with random arguments while the audio thread plays blocks
//    of changing size and random MIDI;
//  - a storm of parameter writes (NaN, infinities and nonsense indices among them) from
//    another thread while blocks play;
//  - damaged chunks of every container ("KELZ ", the early "MPV" bank and preset forms)
//    while blocks play: each is applied whole or changes nothing at all.
// The attacks run for a bounded time each (a few seconds in every build). Every block
// must be finite and within full scale; the sanitizer builds check the rest (undefined
// conversions, data races, leaks). How long the longest block took is printed, not
// asserted: speed goals live in bench/.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mpv/mpv_chunk.h"
#include "mpv/mpv_xml_state_parser.h"
#include "plugin/vst2_abi.h"
#include "tests/plugin/loaded_plugin.h"
#include "tests/support/text_difference.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAttackTime = std::chrono::seconds(2);

// The host's transport as the audio thread last set it; the plug-in asks for it from the
// audio thread only, inside processReplacing.
thread_local vst2::TimeInfo t_host_time{};
thread_local bool t_host_time_valid = false;

intptr_t VST2_CALL host_callback(vst2::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) {
    if (opcode == vst2::kHostGetTime) return t_host_time_valid ? reinterpret_cast<intptr_t>(&t_host_time) : 0;
    return mellora::test::plain_host_callback(e, opcode, index, value, ptr, opt);
}

struct Plugin : mellora::test::LoadedPlugin {
    Plugin() : LoadedPlugin(&host_callback) {}
};

// The audio thread's side of a host: an event list for the next block, the output
// buffers, and what came out.
class AudioSide {
  public:
    static constexpr int kMaxFrames = 4096;
    static constexpr int kMaxEvents = 64;

    explicit AudioSide(Plugin& p)
        : p_(p), left_(kMaxFrames), right_(kMaxFrames), events_(kMaxEvents),
          storage_(vst2::events_bytes(kMaxEvents) / sizeof(std::max_align_t) + 1) {}

    void event(int offset, int status, int data1, int data2) {
        if (count_ == kMaxEvents) return;
        vst2::MidiEvent& e = events_[std::size_t(count_++)];
        e = vst2::MidiEvent{};
        e.type = vst2::kEventMidi;
        e.byte_size = sizeof e;
        e.delta_frames = offset;
        e.midi_data[0] = char(status), e.midi_data[1] = char(data1), e.midi_data[2] = char(data2);
    }
    // Sends the events, renders, and answers the block's peak (infinity when a sample is
    // not a finite number).
    float block(int frames) {
        if (count_ > 0) {
            auto* list = reinterpret_cast<vst2::Events*>(storage_.data());
            list->num_events = count_;
            for (int i = 0; i < count_; ++i)
                vst2::event_slots(list)[i] = reinterpret_cast<vst2::Event*>(&events_[std::size_t(i)]);
            p_.call(vst2::kEffProcessEvents, 0, 0, list);
            count_ = 0;
        }
        float* out[2] = {left_.data(), right_.data()};
        const auto t0 = Clock::now();
        const double c0 = thread_cpu_ms();
        p_.fx->process_replacing(p_.fx, nullptr, out, frames);
        longest_ = std::max(longest_, Clock::now() - t0);
        longest_cpu_ms_ = std::max(longest_cpu_ms_, thread_cpu_ms() - c0);
        float peak = 0;
        for (int i = 0; i < frames; ++i) {
            if (!std::isfinite(left_[std::size_t(i)]) || !std::isfinite(right_[std::size_t(i)]))
                return INFINITY;
            peak = std::max({peak, std::fabs(left_[std::size_t(i)]), std::fabs(right_[std::size_t(i)])});
        }
        return peak;
    }
    // The longest block: on the wall clock (with the time other threads took the core)
    // and in this thread's own processor time.
    double longest_ms() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
    double longest_cpu_ms() const { return longest_cpu_ms_; }

  private:
    Plugin& p_;
    std::vector<float> left_, right_;
    std::vector<vst2::MidiEvent> events_;
    std::vector<std::max_align_t> storage_;
    int count_ = 0;
    Clock::duration longest_{};
    double longest_cpu_ms_ = 0;

    static double thread_cpu_ms() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
    }
};

// Releases every key and plays on: after the release tails (well under three seconds for
// the keys used here), what still sounds is a key that was never let go.
float peak_after_release(AudioSide& audio, const std::vector<int>& held) {
    for (int key : held)
        audio.event(0, 0x80, key, 0);
    float peak = 0;
    for (int i = 0; i < 4 * 44100 / 256; ++i) {
        const float p = audio.block(256);
        if (i >= 3 * 44100 / 256) peak = std::max(peak, p);
    }
    return peak;
}

} // namespace

// Each block strikes a key at its last frame and releases the previous one two frames
// into the next, while another thread loads states and switches programs as fast as it
// can: every note-off must find its note, across every rebuild.
TEST(HostileHost, NotesAcrossStateLoadsAndProgramChangesAllEnd) {
    Plugin p;
    ASSERT_NE(p.fx, nullptr) << dlerror();
    p.start(256);
    const std::string saved = p.chunk();
    std::atomic<bool> stop{false};
    std::atomic<int> loads{0};
    std::thread control([&] {
        for (int round = 0; !stop.load(); ++round) {
            if (round % 2)
                p.call(vst2::kEffSetProgram, 0, round % 3);
            else
                EXPECT_TRUE(p.set_chunk(saved));
            ++loads;
        }
    });
    AudioSide audio(p);
    int bad_blocks = 0, previous = -1;
    for (int b = 0; b < 1000 || loads.load() < 20; ++b) {
        const int key = 36 + b % 24; // keys that ring for seconds while held
        if (previous >= 0) audio.event(2, 0x80, previous, 0);
        audio.event(255, 0x90, key, 100);
        previous = key;
        if (!(audio.block(256) <= 1.0f)) ++bad_blocks;
    }
    stop = true;
    control.join();
    EXPECT_EQ(bad_blocks, 0);
    EXPECT_LT(peak_after_release(audio, {previous}), 1e-4f) << "a key is still sounding";
}

// With the clock following the host, every block may move the tempo; the state text and
// the clock's parameters are read by another thread meanwhile (a host's autosave).
TEST(HostileHost, HostClockMovesTheTempoWhileTheStateIsSaved) {
    Plugin p;
    ASSERT_NE(p.fx, nullptr) << dlerror();
    p.start(128);
    p.fx->set_parameter(p.fx, 1, 1.0f); // Clock Source: Ext
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        while (!stop.load()) {
            if (p.chunk().rfind("KELZ ", 0) == 0) ++saves;
            p.fx->get_parameter(p.fx, 1);
        }
    });
    AudioSide audio(p);
    t_host_time = vst2::TimeInfo{};
    t_host_time.sample_rate = 44100;
    t_host_time_valid = true;
    int bad_blocks = 0;
    const auto end = Clock::now() + kAttackTime / 2;
    for (int b = 0; Clock::now() < end || saves.load() < 10; ++b) {
        t_host_time.tempo = 60 + b % 120;
        t_host_time.flags =
            vst2::kTimeTempoValid | vst2::kTimePpqPosValid | ((b / 50) % 2 ? vst2::kTimeTransportPlaying : 0);
        t_host_time.ppq_pos = b * 128 / 44100.0 * t_host_time.tempo / 60;
        if (b % 8 == 0) audio.event(0, 0x90, 48 + b % 12, 90);
        if (!(audio.block(128) <= 1.0f)) ++bad_blocks;
        t_host_time.sample_pos += 128;
    }
    stop = true;
    saver.join();
    t_host_time_valid = false;
    EXPECT_EQ(bad_blocks, 0);
}

// Every opcode but close, with random arguments (text buffers where a host passes one,
// sometimes none), from an interface thread while the audio thread plays blocks of random
// size with random MIDI. Afterwards the plug-in still loads its state and plays.
TEST(HostileHost, RandomDispatcherCallsWhilePlaying) {
    Plugin p;
    ASSERT_NE(p.fx, nullptr) << dlerror();
    p.start(512);
    const std::string saved = p.chunk();
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread interface([&] {
        std::mt19937 rng(16);
        std::vector<char> buffer(4096);
        const float rates[] = {44100, 48000, 96000, 250974, 22050,    8000, 768000,
                               1,     0,     -1,    NAN,    INFINITY, 2e6f};
        const intptr_t values[] = {-1, 0, 1, 2, 127, 128, 1 << 20, intptr_t(1) << 40};
        while (!stop.load()) {
            const int32_t opcode = int32_t(rng() % 80);
            if (opcode == vst2::kEffClose || opcode == vst2::kEffProcessEvents) continue;
            const int32_t index = rng() % 4 ? int32_t(rng() % 70) - 2 : int32_t(rng());
            const intptr_t value = values[rng() % std::size(values)];
            const float opt = rates[rng() % std::size(rates)];
            std::fill(buffer.begin(), buffer.end(), 0);
            for (int i = 0, n = int(rng() % 40); i < n; ++i)
                buffer[std::size_t(i)] = char(32 + rng() % 95);
            void* ptr = rng() % 8 ? buffer.data() : nullptr;
            if (opcode == vst2::kEffGetChunk) {
                void* out = nullptr;
                p.call(opcode, index, value, &out, opt);
            } else if (opcode == vst2::kEffSetChunk) {
                std::string text = saved;
                if (rng() % 2) // a mutated state: cut, flipped or sprinkled with braces
                    for (int i = 0, n = 1 + int(rng() % 8); i < n; ++i)
                        text[rng() % text.size()] = "{} 0x9\n"[rng() % 7];
                if (rng() % 4 == 0) text.resize(rng() % text.size());
                p.call(opcode, index, intptr_t(text.size()), text.empty() ? nullptr : text.data(), opt);
            } else {
                p.call(opcode, index, value, ptr, opt);
            }
            ++calls;
        }
    });
    AudioSide audio(p);
    std::mt19937 rng(61);
    int bad_blocks = 0;
    const auto end = Clock::now() + kAttackTime;
    while (Clock::now() < end || calls.load() < 1000) {
        for (int i = 0, n = int(rng() % 6); i < n; ++i)
            audio.event(int(rng() % 5000) - 100, int(0x80 + rng() % 0x80), int(rng() % 256),
                        int(rng() % 256));
        if (!(audio.block(1 + int(rng() % AudioSide::kMaxFrames)) <= 1.0f)) ++bad_blocks;
    }
    stop = true;
    interface.join();
    EXPECT_EQ(bad_blocks, 0);

    p.call(vst2::kEffMainsChanged, 0, 1);
    ASSERT_TRUE(p.set_chunk(saved));
    audio.event(0, 0x90, 60, 100);
    // At a host's pace: a rate asked for last is applied by the interface thread, and
    // the blocks are silent until then (however long the machine's load keeps that
    // thread waiting; the minute only ends a hang).
    float peak = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    for (int i = 0; peak <= 1e-3f && Clock::now() < give_up; ++i) {
        if (i % 64 == 63) audio.event(0, 0x90, 60 + i % 12, 100);
        peak = std::max(peak, audio.block(512));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(peak, 1e-3f) << "plays after the attack";
    EXPECT_LE(peak, 1.0f);
}

// Another thread sets parameters as fast as it can (nonsense indices, NaN, infinities,
// huge values among them) while a chord plays: no block waits for the flood, and once
// it stops, the queued writes settle within a few blocks.
TEST(HostileHost, ParameterStormFromAnotherThread) {
    Plugin p;
    ASSERT_NE(p.fx, nullptr) << dlerror();
    p.start(512);
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::thread storm([&] {
        std::mt19937 rng(2950);
        const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 2.0f, -1.0f};
        long n = 0;
        while (!stop.load()) {
            const int32_t index = int32_t(rng() % 64) - 2;
            const float value = rng() % 4 ? float(rng() % 1001) / 1000 : odd[rng() % std::size(odd)];
            p.fx->set_parameter(p.fx, index, value);
            if (++n % 64 == 0) p.fx->get_parameter(p.fx, index);
            if (n % 4096 == 0) writes.store(n);
        }
        writes.store(n);
    });
    AudioSide audio(p);
    for (int key : {48, 55, 60, 64, 67})
        audio.event(0, 0x90, key, 100);
    int bad_blocks = 0;
    const auto end = Clock::now() + kAttackTime;
    while (Clock::now() < end || writes.load() < 100000)
        if (!(audio.block(512) <= 1.0f)) ++bad_blocks;
    stop = true;
    storm.join();
    EXPECT_EQ(bad_blocks, 0);
    std::printf(
        "parameter storm: %ld writes; longest 512-frame block (11.6 ms of sound): %.3f ms, %.3f ms of "
        "its own processor time\n",
        writes.load(), audio.longest_ms(), audio.longest_cpu_ms());

    // The flood drains at its bounded pace (at most a full queue of 10000 writes, and the
    // writes the plug-in's interface thread passes on at its ticks, which a loaded machine
    // delays), then every parameter holds still.
    const auto values = [&] {
        std::vector<float> v(59);
        for (int i = 0; i < 59; ++i)
            v[std::size_t(i)] = p.fx->get_parameter(p.fx, i);
        return v;
    };
    for (int i = 0; i < 200; ++i)
        audio.block(512);
    std::vector<float> settled = values();
    // Still means still for a second: the interface thread's ticks, which pass the last
    // writes on, come late on a loaded machine, and two looks 100 ms apart can both fall
    // between them. A minute only ends a flood that never drains.
    const auto limit = Clock::now() + std::chrono::minutes(1);
    for (int quiet = 0; quiet < 10 && Clock::now() < limit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 8; ++i)
            audio.block(512);
        const std::vector<float> now = values();
        quiet = now == settled ? quiet + 1 : 0;
        settled = now;
    }
    for (int i = 0; i < 8; ++i)
        audio.block(512);
    const std::vector<float> after = values();
    for (int i = 0; i < 59; ++i)
        EXPECT_EQ(after[std::size_t(i)], settled[std::size_t(i)]) << i;
}

namespace {

std::string counted(const std::string& bytes) {
    return std::to_string(bytes.size()) + " " + bytes;
}

// A program of the early chunk form: its name and a version-1 state holding the sound.
std::string early_program(const std::string& name, const std::string& sound) {
    std::string escaped;
    for (char c : sound)
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return counted(name) + counted("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mpv-state version=\"1\">\n"
                                   "<document type=\"mellora\" version=\"1\">\n<preset_source>" +
                                   escaped + "</preset_source>\n<preset_name>" + name +
                                   "</preset_name>\n</document>\n</mpv-state>\n");
}

// What a damaged project file or a careless host makes of good bytes: characters that
// matter to the readers sprinkled in place (the counts of the early form stay right, so
// the damage reaches the XML), ranges dropped or repeated (elements and attributes twice),
// the end cut off, program numbers and lengths out of range.
std::string mutated(std::string bytes, std::mt19937& rng) {
    static const char kSpice[] = "<>/\"=&;# 0129-x\n\xC3\xFF";
    const int rounds = 1 + int(rng() % 4);
    for (int r = 0; r < rounds && !bytes.empty(); ++r) {
        const std::size_t at = rng() % bytes.size();
        switch (rng() % 5) {
        case 0:
            for (int i = 0, n = 1 + int(rng() % 8); i < n; ++i)
                bytes[(at + std::size_t(i) * 7) % bytes.size()] = kSpice[rng() % (sizeof kSpice - 1)];
            break;
        case 1:
            bytes.erase(at, 1 + rng() % 200);
            break;
        case 2: {
            const std::size_t from = rng() % bytes.size();
            bytes.insert(at, bytes.substr(from, 1 + rng() % 400));
            break;
        }
        case 3:
            bytes.resize(at);
            break;
        default: {
            static const char* kNumbers[] = {"0", "129", "-1", "abc", "5", "99999999999", ""};
            const std::size_t quote = bytes.find("=\"", at);
            if (quote == std::string::npos) break;
            const std::size_t end = bytes.find('"', quote + 2);
            if (end != std::string::npos)
                bytes.replace(quote + 2, end - quote - 2, kNumbers[rng() % std::size(kNumbers)]);
            break;
        }
        }
    }
    return bytes;
}

} // namespace

// A host hands back damaged chunks of every form while the audio thread plays: the state
// text repacked after damage (so that it reaches the state reader), the container's own
// bytes damaged, the early bank and preset forms damaged. A chunk the plug-in refuses
// leaves getChunk byte for byte as it was; one it takes is applied whole: taken a second
// time it changes nothing more, the state saved after it reads back to itself (a host
// that saves the project gets back what it saved), and the saved state then brings
// everything back exactly (nothing of the damaged one lingers).
TEST(HostileHost, DamagedChunksApplyWholeOrNotAtAll) {
    Plugin p;
    ASSERT_NE(p.fx, nullptr) << dlerror();
    p.start(256);
    char name[24] = "Tines";
    p.call(vst2::kEffSetProgramName, 0, 0, name);
    p.fx->set_parameter(p.fx, 0, 0.3f);
    p.call(vst2::kEffSetProgram, 0, 2);
    const std::string saved = p.chunk();
    MpvChunkContents contents;
    ASSERT_TRUE(mpv_chunk_read(saved, false, contents));
    MpvParsedState parsed;
    ASSERT_TRUE(mpv_parse_state(contents.state_text, parsed));
    ASSERT_EQ(parsed.documents.size(), 1u);
    const std::string& sound = parsed.documents[0].locked_data;
    const std::string early_id = "MPV" + std::to_string(kMpvLegacyChunkId);
    const std::string early_bank = early_id + " 1 1\nprog " + counted(early_program("Soft", sound)) +
                                   "\nprog " + counted(early_program("Untitled 2", sound)) + "\nend\n";
    const std::string early_preset = early_id + " " + early_program("Single", sound);

    std::atomic<bool> stop{false};
    std::atomic<int> bad_blocks{0};
    std::thread audio_thread([&] {
        AudioSide audio(p);
        for (int b = 0; !stop.load(); ++b) {
            audio.event(0, b % 2 ? 0x80 : 0x90, 48 + b % 24, 100);
            if (!(audio.block(256) <= 1.0f)) ++bad_blocks;
        }
    });
    std::mt19937 rng(2026);
    int refused = 0, taken = 0, changed_when_refused = 0;
    const auto end = Clock::now() + kAttackTime;
    // At least until both kinds were met: on a slow build the time allows only a few tries,
    // and which damage a chunk survives depends on the bytes the library gave it.
    for (int i = 0; Clock::now() < end || i < 16 || ((refused == 0 || taken == 0) && i < 2000); ++i) {
        std::string bytes;
        bool preset = false;
        switch (i % 4) {
        case 0:
            bytes = mpv_chunk_make(mutated(contents.state_text, rng));
            break;
        case 1:
            bytes = mutated(saved, rng);
            break;
        case 2:
            bytes = mutated(early_bank, rng);
            break;
        default:
            bytes = mutated(early_preset, rng);
            preset = true;
            break;
        }
        if (bytes.empty()) bytes = "x";
        const std::string before = p.chunk();
        const bool ok = p.call(vst2::kEffSetChunk, preset ? 1 : 0, intptr_t(bytes.size()), bytes.data()) == 1;
        const std::string after = p.chunk();
        if (!ok) {
            ++refused;
            if (after != before) ++changed_when_refused;
            continue;
        }
        ++taken;
        // The states' texts, to show where they part.
        const auto text = [](const std::string& chunk) {
            MpvChunkContents c;
            return mpv_chunk_read(chunk, false, c) ? c.state_text : std::string();
        };
        const bool again =
            p.call(vst2::kEffSetChunk, preset ? 1 : 0, intptr_t(bytes.size()), bytes.data()) == 1;
        if (!again || p.chunk() != after)
            ADD_FAILURE() << "form " << i % 4 << " applied differently the second time: "
                          << mellora::test::first_difference(text(after), text(p.chunk()));
        if (!p.set_chunk(after) || p.chunk() != after)
            ADD_FAILURE() << "form " << i % 4 << ": the state saved after it does not read back: "
                          << mellora::test::first_difference(text(after), text(p.chunk()));
        if (!p.set_chunk(saved) || p.chunk() != saved)
            ADD_FAILURE() << "form " << i % 4 << " not restored: "
                          << mellora::test::first_difference(text(saved), text(p.chunk()));
    }
    stop = true;
    audio_thread.join();
    std::printf("damaged chunks: %d refused, %d taken\n", refused, taken);
    EXPECT_EQ(bad_blocks.load(), 0);
    EXPECT_EQ(changed_when_refused, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
}
