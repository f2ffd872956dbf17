// The built shared object driven through its exported entry point and the effect
// record, the way a host drives it: nothing here calls our classes directly.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "mpv/mpv_chunk.h"
#include "mpv/mpv_xml_state_parser.h"
#include "plugin/vst2_abi.h"
#include "tests/framework/platform_test_support.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/user_library.h"

// What the calling thread does that a real-time thread must not: lock, wait, allocate.
// This program's own definitions of the C library's locking, waiting and sleeping entry
// points (and of operator new, tests/support) stand in front of the real ones for the
// loaded plug-in too, and count while an audit is open on the thread.
namespace {

thread_local int t_audit_depth = 0;
thread_local std::size_t t_locks = 0, t_waits = 0;

template <class Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

struct RealTimeAudit {
    mellora::test::AllocationCounter allocations;
    RealTimeAudit() {
        if (t_audit_depth++ == 0) t_locks = t_waits = 0;
    }
    ~RealTimeAudit() { --t_audit_depth; }
    std::size_t locks() const { return t_locks; }
    std::size_t waits() const { return t_waits; }
};

void count_lock() {
    if (t_audit_depth > 0) ++t_locks;
}
void count_wait() {
    if (t_audit_depth > 0) ++t_waits;
}

} // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    static const auto f = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    count_lock();
    return f(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static const auto f = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    count_lock();
    return f(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static const auto f = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    count_lock();
    return f(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static const auto f = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    count_lock();
    return f(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static const auto f = real<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    count_wait();
    return f(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    static const auto f =
        real<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>("pthread_cond_timedwait");
    count_wait();
    return f(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* t) {
    static const auto f = real<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>(
        "pthread_cond_clockwait");
    count_wait();
    return f(c, m, clock, t);
}
int nanosleep(const timespec* t, timespec* rest) {
    static const auto f = real<int (*)(const timespec*, timespec*)>("nanosleep");
    count_wait();
    return f(t, rest);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* t, timespec* rest) {
    static const auto f = real<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
    count_wait();
    return f(clock, flags, t, rest);
}
int sched_yield() {
    static const auto f = real<int (*)()>("sched_yield");
    count_wait();
    return f();
}
}

namespace {

// The sound that was playing when a chunk was made: the document's state text in it.
std::string sound_of(const std::string& chunk) {
    MpvChunkContents contents;
    MpvParsedState state;
    if (!mpv_chunk_read(chunk, false, contents) || !mpv_parse_state(contents.state_text, state) ||
        state.documents.empty())
        return {};
    return state.documents.front().locked_data;
}

// The plug-in calls back from its own interface thread too (the display refresh).
struct FakeHost {
    std::atomic<intptr_t> version{2400};
    std::atomic<int> automations{0};
    std::atomic<int> display_updates{0};
};
FakeHost g_host;

intptr_t VST2_CALL host_callback(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    switch (opcode) {
    case vst2::kHostVersion:
        return g_host.version;
    case vst2::kHostAutomate:
        ++g_host.automations;
        return 0;
    case vst2::kHostUpdateDisplay:
        ++g_host.display_updates;
        return 1;
    default:
        return 0;
    }
}

// Each test over a blank library of its own: the programs start "Empty", with the
// built-in sound.
class PluginHost : public ::testing::Test {
  protected:
    void SetUp() override {
        mellora::test::put_blank_user_library();
        g_host.version = 2400;
        g_host.automations = 0;
        g_host.display_updates = 0;
        library_ = dlopen(MELLORA_PLUGIN_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<vst2::EntryProc>(dlsym(library_, "VSTPluginMain"));
        ASSERT_NE(entry_, nullptr);
    }
    void TearDown() override {
        if (fx_) call(vst2::kEffClose);
        if (library_) dlclose(library_);
    }

    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }
    void create() {
        fx_ = entry_(&host_callback);
        ASSERT_NE(fx_, nullptr);
    }
    void start(float rate = 48000, int block = 256) {
        create();
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, rate);
        call(vst2::kEffSetBlockSize, 0, block);
        call(vst2::kEffMainsChanged, 0, 1);
    }
    void send_midi(unsigned char status, unsigned char d1, unsigned char d2, int offset = 0) {
        vst2::MidiEvent e{};
        e.type = vst2::kEventMidi;
        e.byte_size = sizeof e;
        e.delta_frames = offset;
        e.midi_data[0] = status;
        e.midi_data[1] = d1;
        e.midi_data[2] = d2;
        vst2::Events list{};
        list.num_events = 1;
        vst2::event_slots(&list)[0] = reinterpret_cast<vst2::Event*>(&e);
        EXPECT_EQ(call(vst2::kEffProcessEvents, 0, 0, &list), 1);
    }
    // Renders one block; answers its peak (infinity when a sample is not finite).
    float block(int frames) {
        left_.assign(static_cast<std::size_t>(frames), 7.0f);
        right_.assign(static_cast<std::size_t>(frames), 7.0f);
        float* out[2] = {left_.data(), right_.data()};
        fx_->process_replacing(fx_, nullptr, out, frames);
        float peak = 0;
        for (int i = 0; i < frames; ++i) {
            if (!std::isfinite(left_[i]) || !std::isfinite(right_[i])) return INFINITY;
            peak = std::max({peak, std::fabs(left_[i]), std::fabs(right_[i])});
        }
        return peak;
    }
    std::string text_of(int32_t opcode, int32_t index) {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        buffer[0] = 0;
        call(opcode, index, 0, buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    std::string chunk() {
        void* data = nullptr;
        const intptr_t size = call(vst2::kEffGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                : std::string();
    }

    mellora::test::TempFolder data_;
    mellora::test::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path()};
    void* library_ = nullptr;
    vst2::EntryProc entry_ = nullptr;
    vst2::Effect* fx_ = nullptr;
    std::vector<float> left_, right_;
};

TEST_F(PluginHost, HostVersionZeroGetsNoEffectAndLegacyNameIsTheSameEntry) {
    g_host.version = 0;
    EXPECT_EQ(entry_(&host_callback), nullptr);
    EXPECT_EQ(entry_(nullptr), nullptr);
    g_host.version = 2400;
    auto legacy = reinterpret_cast<vst2::EntryProc>(dlsym(library_, "main"));
    ASSERT_NE(legacy, nullptr);
    fx_ = legacy(&host_callback);
    ASSERT_NE(fx_, nullptr);
    EXPECT_EQ(fx_->magic, vst2::kMagic);
}

TEST_F(PluginHost, IdentityPinsAndCapabilities) {
    create();
    EXPECT_EQ(text_of(vst2::kEffGetProgramName, 0), "Default"); // before open
    EXPECT_EQ(fx_->unique_id, vst2::four_cc('M', 'O', 'z', '3'));
    EXPECT_EQ(fx_->num_programs, 128);
    EXPECT_EQ(fx_->num_params, 59);
    EXPECT_EQ(fx_->num_inputs, 0);
    EXPECT_EQ(fx_->num_outputs, 2);
    EXPECT_EQ(fx_->initial_delay, 0);
    EXPECT_TRUE(fx_->flags & vst2::kEffectFlagIsSynth);
    EXPECT_TRUE(fx_->flags & vst2::kEffectFlagCanReplacing);
    EXPECT_TRUE(fx_->flags & vst2::kEffectFlagProgramChunks);
    EXPECT_FALSE(fx_->flags & vst2::kEffectFlagCanDoubleReplacing);
    EXPECT_EQ(call(vst2::kEffGetPlugCategory), vst2::kCategorySynth);
    EXPECT_EQ(call(vst2::kEffGetVendorVersion), 3);
    EXPECT_EQ(text_of(vst2::kEffGetVendorString, 0), "Kestrune");
    EXPECT_EQ(text_of(vst2::kEffGetProductString, 0), "Mellora 3.1");
    EXPECT_EQ(text_of(vst2::kEffGetEffectName, 0), "Mellora 3.1");

    EXPECT_EQ(call(vst2::kEffCanDo, 0, 0, const_cast<char*>("RECEIVEVSTEVENTS")), 1);
    EXPECT_EQ(call(vst2::kEffCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 1);
    EXPECT_EQ(call(vst2::kEffCanDo, 0, 0, const_cast<char*>("sendVstEvents")), -1);
    EXPECT_EQ(call(vst2::kEffCanDo, 0, 0, nullptr), 0);

    vst2::PinProperties pin{};
    ASSERT_EQ(call(vst2::kEffGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "Mellora 3.1 1");
    EXPECT_EQ(pin.flags, 3);
    EXPECT_EQ(call(vst2::kEffGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(call(vst2::kEffGetInputProperties, 0, 0, &pin), 0);
    EXPECT_EQ(call(vst2::kEffGetOutputProperties, 0, 0, nullptr), 0);
}

TEST_F(PluginHost, SilentBeforeANoteSoundsAfterItWithAnyBlockSize) {
    start();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block(256), 0.0f);
    send_midi(0x90, 60, 100, 17);
    float peak = 0;
    for (int frames : {256, 1, 64, 8192, 333, 1024}) {
        const float p = block(frames);
        ASSERT_TRUE(std::isfinite(p)) << frames;
        peak = std::max(peak, p);
    }
    EXPECT_GT(peak, 1e-3f);
    EXPECT_LT(peak, 4.0f);
    send_midi(0x80, 60, 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(std::isfinite(block(512)));

    // Bad buffers are not touched and do not crash.
    float* none[2] = {nullptr, nullptr};
    fx_->process_replacing(fx_, nullptr, none, 64);
    fx_->process_replacing(fx_, nullptr, nullptr, 64);
    float* out[2] = {left_.data(), right_.data()};
    fx_->process_replacing(fx_, nullptr, out, 0);
    fx_->process_replacing(fx_, nullptr, out, -5);
}

TEST_F(PluginHost, HostFloatingPointStateComesBackUnchanged) {
    start();
    const unsigned host_state = 0x1F80 | 0x6000; // masked, rounding toward zero, no flush
    const unsigned before = _mm_getcsr();
    _mm_setcsr(host_state);
    send_midi(0x90, 64, 90);
    block(256);
    const float x = fx_->get_parameter(fx_, 0);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(before);
    EXPECT_EQ(after & ~0x3Fu, host_state);
    EXPECT_TRUE(std::isfinite(x));
}

TEST_F(PluginHost, ParameterNamesMappingAndDisplays) {
    start();
    struct NameCase {
        int index;
        const char* name;
    };
    for (const NameCase& c : {NameCase{0, "Volume"},
                              {1, "Clock Source"},
                              {2, "Multi-Effect Topology"},
                              {16, "Reverb Preset"},
                              {20, "Mal Stiff S/H"},
                              {29, "Noise Keyboard Scaling"},
                              {33, "Tine Kdb Scal"},
                              {52, "Equalizer On/Off"},
                              {58, "Equalizer High Freq"}})
        EXPECT_EQ(text_of(vst2::kEffGetParamName, c.index), c.name) << c.index;

    std::set<int> switches;
    for (int i = 0; i < 59; ++i) {
        EXPECT_EQ(call(vst2::kEffCanBeAutomated, i), 1) << i;
        vst2::ParameterProperties p{};
        p.flags = 0x40;
        if (call(vst2::kEffGetParameterProperties, i, 0, &p)) {
            switches.insert(i);
            EXPECT_EQ(p.flags, vst2::kParamIsSwitch);
        } else {
            EXPECT_EQ(p.flags, 0x40) << "a refused call leaves the record alone";
        }
        EXPECT_LE(text_of(vst2::kEffGetParamName, i).size(), 24u);
        const std::string display = text_of(vst2::kEffGetParamDisplay, i);
        EXPECT_LE(display.size(), 23u) << i;
        const float x = fx_->get_parameter(fx_, i);
        EXPECT_TRUE(x >= 0 && x <= 1) << i;
    }
    // Every list of two labels and every switch; Clock Source ("Int", "Ext") is one of them.
    EXPECT_EQ(switches, (std::set<int>{1, 3, 9, 15, 39, 46, 47, 48, 52}));
    EXPECT_EQ(call(vst2::kEffCanBeAutomated, 59), 0);
    EXPECT_EQ(call(vst2::kEffCanBeAutomated, -1), 0);
    EXPECT_EQ(text_of(vst2::kEffGetParamName, 59), "");
    EXPECT_EQ(text_of(vst2::kEffGetParamDisplay, -3), "");
    EXPECT_EQ(fx_->get_parameter(fx_, 59), 0.0f);

    struct SetCase {
        int index;
        float host;
        float expected; // normalised read-back after a block
    };
    for (const SetCase& c : {SetCase{0, 1.0f, 1.0f},
                             {0, 0.5f, 63.0f / 127},
                             {0, 126.99995f / 127, 1.0f},
                             {52, 0.3f, 1.0f},
                             {52, 0.0f, 0.0f},
                             {5, 0.5f, 0.5f},
                             {2, 1.0f, 1.0f},
                             {16, 0.34f, 3.0f / 9},
                             {31, 40.0f / 127, 40.0f / 127}}) {
        fx_->set_parameter(fx_, c.index, c.host);
        block(64);
        EXPECT_NEAR(fx_->get_parameter(fx_, c.index), c.expected, 1e-5f) << c.index << " " << c.host;
    }
    // Topology carries a parameter object whose own text is only its number: the label wins.
    EXPECT_EQ(text_of(vst2::kEffGetParamDisplay, 2), "Parallel");

    // Nonsense from the host is ignored or clamped; the sound stays finite.
    fx_->set_parameter(fx_, 0, NAN);
    fx_->set_parameter(fx_, 400, 0.5f);
    fx_->set_parameter(fx_, -1, 0.5f);
    fx_->set_parameter(fx_, 31, 1e30f);
    send_midi(0x90, 60, 100);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(block(256)));
}

// A list names its choices in every host's generic view: the label, not the number
// behind it (the topology's and the reverb's modules only know the number).
TEST_F(PluginHost, ListsShowTheirLabels) {
    start();
    // The built-in sound's reverb is preset 1: the bright club (its tone cut-off is the
    // club's raised). A value names the preset it plays; the last one plays none.
    EXPECT_EQ(text_of(vst2::kEffGetParamDisplay, 16), "Club (Bright)");
    struct Case {
        int index;
        float host;
        const char* text;
    };
    for (const Case& c : {Case{16, 0.0f, "Club"},
                          {16, 4.0f / 9, "Hall (Bright)"},
                          {16, 8.0f / 9, "Small Room"},
                          {16, 1.0f, "None"},
                          {2, 0.0f, "A B"},
                          {2, 1.0f, "Parallel"},
                          {4, 0.0f, "Preset 1"},
                          {10, 3.0f / 15, "Preset 4"},
                          {5, 0.5f, "2t"},
                          {11, 14.0f / 24, "1 (Quarter Note)"},
                          {51, 1.0f, "1/8t"},
                          {1, 1.0f, "Ext"},
                          {3, 1.0f, "On"},
                          {15, 0.0f, "Off"},
                          {39, 1.0f, "W"},
                          {47, 1.0f, "Smooth Square"},
                          {48, 0.0f, "Mono"}}) {
        fx_->set_parameter(fx_, c.index, c.host);
        block(64);
        EXPECT_EQ(text_of(vst2::kEffGetParamDisplay, c.index), c.text) << c.index << " " << c.host;
    }
}

// Hosts read back what they set and save it, at once, before any block has taken it to
// the module: before the first resume, while playing (the next block would take it) and
// while suspended (no block will).
TEST_F(PluginHost, WhatTheHostSetsReadsBackAndIsSavedAtOnce) {
    // Sets, then at once reads back and saves; answers the saved state.
    auto set_and_save = [&](int index, float host, float expected) {
        const std::string before = chunk();
        fx_->set_parameter(fx_, index, host);
        EXPECT_NEAR(fx_->get_parameter(fx_, index), expected, 1e-6f) << index;
        const std::string saved = chunk();
        EXPECT_NE(saved, before) << index;
        return saved;
    };
    create();
    call(vst2::kEffOpen);
    const std::string opened = set_and_save(31, 40.0f / 127, 40.0f / 127);
    call(vst2::kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(vst2::kEffMainsChanged, 0, 1);
    block(256);
    EXPECT_EQ(chunk(), opened); // the blocks play what was saved

    struct Case {
        int index;
        float host, expected;
    };
    for (const Case& c :
         {Case{0, 0.25f, 31.0f / 127}, {16, 0.5f, 5.0f / 9}, {52, 0.3f, 1.0f}, {5, 0.5f, 0.5f}}) {
        const std::string saved = set_and_save(c.index, c.host, c.expected);
        block(64);
        EXPECT_NEAR(fx_->get_parameter(fx_, c.index), c.expected, 1e-5f) << c.index; // the module's own
        EXPECT_EQ(chunk(), saved) << c.index;
    }

    call(vst2::kEffMainsChanged, 0, 0);
    const std::string shown = text_of(vst2::kEffGetParamDisplay, 0);
    const std::string saved = set_and_save(0, 0.75f, 95.0f / 127);
    EXPECT_NE(text_of(vst2::kEffGetParamDisplay, 0), shown); // the module has it without a block
    call(vst2::kEffMainsChanged, 0, 1);
    block(64);
    EXPECT_EQ(chunk(), saved);
    EXPECT_NEAR(fx_->get_parameter(fx_, 0), 95.0f / 127, 1e-5f);
}

// What hosts call from their audio thread, some of it every block (effGetTailSize, the
// rate it already gave, parameter reads and writes beside processReplacing), never locks,
// waits or allocates, even while another thread saves the state; a new rate from there
// is left for the interface thread.
TEST_F(PluginHost, CallsFromTheAudioThreadNeverLockWaitOrAllocate) {
    start(48000, 256);
    send_midi(0x90, 60, 100);
    for (int i = 0; i < 8; ++i)
        block(256);
    std::atomic<bool> stop{false};
    std::thread saver([&] { // a host's autosave
        while (!stop.load())
            chunk();
    });
    // With a display, the editor is open in a frame of the host's and pumped by its idle
    // at 50 Hz meanwhile: none of that reaches the audio thread.
    xcb_connection_t* display = std::getenv("DISPLAY") ? xcb_connect(nullptr, nullptr) : nullptr;
    xcb_window_t frame = 0;
    if (display && !xcb_connection_has_error(display)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(display)).data;
        frame = xcb_generate_id(display);
        xcb_create_window(display, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 837, 462, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(display, frame);
        std::free(xcb_get_input_focus_reply(display, xcb_get_input_focus(display), nullptr));
        EXPECT_EQ(call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))), 1);
    }
    std::thread host_gui([&] {
        while (frame && !stop.load()) {
            call(vst2::kEffEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::size_t locks = 0, waits = 0, allocations = 0;
    for (int round = 0; round < 2; ++round) {
        {
            RealTimeAudit audit;
            for (int b = 0; b < 500; ++b) {
                send_midi(b % 2 ? 0x80 : 0x90, uint8_t(48 + b % 24), 90, b % 256);
                call(vst2::kEffGetTailSize);
                call(vst2::kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
                fx_->set_parameter(fx_, b % 59, float(b % 7) / 6);
                fx_->get_parameter(fx_, (b + 30) % 59);
                fx_->get_parameter(fx_, b % 59);
                float* out[2] = {left_.data(), right_.data()};
                fx_->process_replacing(fx_, nullptr, out, 256);
            }
            if (round == 1) {
                call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
                block(256);
            }
            locks += audit.locks();
            waits += audit.waits();
            allocations += audit.allocations.count();
        }
        // Every interface timer comes due meanwhile (outside the audit: this is a wait).
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop = true;
    saver.join();
    host_gui.join();
    if (frame) call(vst2::kEffEditClose);
    if (display) xcb_disconnect(display);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(waits, 0u);
    EXPECT_EQ(allocations, 0u);
    // The audit sees what it looks for.
    RealTimeAudit probe;
    std::mutex m;
    m.lock();
    m.unlock();
    std::this_thread::yield();
    EXPECT_EQ(probe.locks(), 1u);
    EXPECT_EQ(probe.waits(), 1u);
}

TEST_F(PluginHost, ChunkRoundTripAndGarbageIsRefused) {
    start();
    const std::string original = chunk();
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(original.rfind("KELZ ", 0), 0u);

    fx_->set_parameter(fx_, 0, 0.25f);
    block(64);
    const std::string changed = chunk();
    EXPECT_NE(changed, original);

    std::string copy = original;
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.data()), 1);
    EXPECT_EQ(chunk(), original);

    std::vector<unsigned char> garbage(4000);
    unsigned seed = 12345;
    for (auto& b : garbage)
        b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(garbage.size()), garbage.data()), 0);
    std::string foreign = "some_synth xy version 1 { }";
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(foreign.size()), foreign.data()), 0);
    std::string cut = changed.substr(0, changed.size() / 2); // the host's copy, half-written
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(cut.size()), cut.data()), 0);
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, 10, nullptr), 0);
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, 0, copy.data()), 0);
    EXPECT_EQ(chunk(), original);
    EXPECT_EQ(call(vst2::kEffGetChunk, 0, 0, nullptr), 0);
}

TEST_F(PluginHost, ChunkLoadFadesIn) {
    start(44100, 512);
    send_midi(0x90, 60, 127);
    for (int i = 0; i < 3; ++i)
        block(512);
    std::string text = chunk();
    ASSERT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(text.size()), text.data()), 1);
    send_midi(0x90, 62, 127);
    block(512);
    // The fade starts from silence: the first samples are far below the block's peak.
    float first = 0, peak = 0;
    for (int i = 0; i < 512; ++i) {
        if (i < 16) first = std::max(first, std::fabs(left_[i]));
        peak = std::max(peak, std::fabs(left_[static_cast<std::size_t>(i)]));
    }
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(first, 0.1f * peak + 1e-9f);
}

// The program change reaches the sound and the host's display without any host call
// (hosts without an open editor may make none for a long time).
TEST_F(PluginHost, MidiProgramChangeIsAppliedPromptlyAndRefreshesTheHost) {
    start();
    block(64);
    const std::string default_sound = chunk();
    fx_->set_parameter(fx_, 0, 0.1f); // program 0 now differs from the default sound
    block(64);
    const int updates = g_host.display_updates;
    // Watched through getParameter, which is no dispatcher call: the volume comes back
    // from 0.1 to the default sound's when program 5 (empty) sounds, from the block the
    // change arrives in.
    const float moved = fx_->get_parameter(fx_, 0);
    send_midi(0xC0, 5, 0);
    send_midi(0xF8, 0, 0); // a clock byte: no effect in the plug-in
    block(64);
    EXPECT_NE(fx_->get_parameter(fx_, 0), moved);
    // However long the machine's load keeps the interface thread waiting; the minute only
    // ends a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_host.display_updates == updates && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(call(vst2::kEffGetProgram), 5);
    EXPECT_GT(g_host.display_updates, updates);
    EXPECT_EQ(sound_of(chunk()), sound_of(default_sound)); // program 5 is empty: the default sound

    call(vst2::kEffSetProgram, 0, 7);
    EXPECT_EQ(call(vst2::kEffGetProgram), 7);
    char name[32] = "Bright Keys";
    call(vst2::kEffSetProgramName, 0, 0, name);
    EXPECT_EQ(text_of(vst2::kEffGetProgramName, 0), "Bright Keys");
    char indexed[64] = {};
    EXPECT_EQ(call(vst2::kEffGetProgramNameIndexed, 7, 0, indexed), 1);
    EXPECT_STREQ(indexed, "Bright Keys");
    EXPECT_EQ(call(vst2::kEffGetProgramNameIndexed, 3, 0, indexed), 1);
    EXPECT_STREQ(indexed, "Empty");
    EXPECT_EQ(call(vst2::kEffGetProgramNameIndexed, 128, 0, indexed), 0);
}

// A host exporting a song faster than real time that never says it renders offline
// (its process level stays 0, as the host answers here): a MIDI program change sounds
// from its own frame, in a block that neither locks, waits nor allocates. Program 2 is
// the built-in sound 12 dB quieter; a chord is held across the change.
// The plug-in's interface thread stores the volume edit into the program once, at one of
// its ticks; a block that falls while it reads the sound leaves the change to the next
// block. The ticks are given time to do that before the blocks start, and a render whose
// change fell on that store anyway (a loaded machine) is played again.
TEST_F(PluginHost, AMidiProgramChangeInAFastExportSoundsFromItsFrame) {
    constexpr int kBlock = 256, kBlocks = 60, kChangeBlock = 30, kOffset = 100;
    constexpr std::size_t kChangeFrame = kChangeBlock * kBlock + kOffset;
    struct Render {
        std::vector<float> left;
        std::size_t locks = 0, waits = 0, allocations = 0;
        intptr_t program = -1;
    };
    const auto render = [&](bool change) {
        Render r;
        r.left.reserve(kBlocks * kBlock);
        create();
        call(vst2::kEffVendorSpecific, vst2::kSeedRequest, 7);
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
        call(vst2::kEffSetBlockSize, 0, kBlock);
        call(vst2::kEffSetProgram, 0, 1);
        fx_->set_parameter(fx_, 0, 0.25f); // Volume
        call(vst2::kEffSetProgram, 0, 0);
        call(vst2::kEffMainsChanged, 0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a few ticks
        send_midi(0x90, 60, 100);
        send_midi(0x90, 64, 100);
        left_.resize(kBlock); // the test's own buffers take their memory outside the audit
        right_.resize(kBlock);
        {
            RealTimeAudit audit;
            for (int b = 0; b < kBlocks; ++b) {
                if (change && b == kChangeBlock) send_midi(0xC0, 1, 0, kOffset);
                block(kBlock);
                r.left.insert(r.left.end(), left_.begin(), left_.end());
            }
            r.locks = audit.locks();
            r.waits = audit.waits();
            r.allocations = audit.allocations.count();
        }
        r.program = call(vst2::kEffGetProgram);
        call(vst2::kEffClose);
        fx_ = nullptr;
        return r;
    };
    const Render without = render(false);
    const auto first_change = [&](const Render& with) {
        std::size_t first = 0;
        while (first < with.left.size() && with.left[first] == without.left[first])
            ++first;
        return first;
    };
    Render with = render(true);
    ASSERT_EQ(with.left.size(), without.left.size());
    for (int again = 0; again < 3 && first_change(with) != kChangeFrame; ++again)
        with = render(true);
    EXPECT_EQ(first_change(with), kChangeFrame);
    const auto rms = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += double(x[i]) * x[i];
        return std::sqrt(sum / double(to - from));
    };
    // The first 10 ms from the change already carry the new program's level.
    const double before = rms(without.left, kChangeFrame, kChangeFrame + 480);
    ASSERT_GT(before, 1e-3);
    EXPECT_LT(rms(with.left, kChangeFrame, kChangeFrame + 480) / before, 0.5);
    EXPECT_GT(rms(with.left, kChangeFrame, kChangeFrame + 480) / before, 0.1); // the chord sounds on
    EXPECT_EQ(with.program, 1);
    EXPECT_EQ(without.program, 0);
    for (const Render* r : std::initializer_list<const Render*>{&with, &without}) {
        EXPECT_EQ(r->locks, 0u);
        EXPECT_EQ(r->waits, 0u);
        EXPECT_EQ(r->allocations, 0u);
    }
}

// The host's calls in the order it made them: a MIDI program change handed over before
// a state is loaded belongs to the time before it, and the loaded state wins; one stamped
// past the end of its block takes over by the end of that block.
TEST_F(PluginHost, AProgramChangeBeforeAStateLoadGivesWayAndALateStampStaysInItsBlock) {
    start();
    block(64);
    fx_->set_parameter(fx_, 0, 0.1f);
    block(64);
    const std::string saved = chunk(); // program 1, its volume at 0.1
    const float volume = fx_->get_parameter(fx_, 0);
    call(vst2::kEffSetProgram, 0, 2);
    block(64);

    send_midi(0xC0, 5, 0);
    std::string bytes = saved;
    ASSERT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(bytes.size()), bytes.data()), 1);
    for (int i = 0; i < 4; ++i)
        block(64);
    EXPECT_EQ(call(vst2::kEffGetProgram), 0);
    EXPECT_EQ(fx_->get_parameter(fx_, 0), volume);
    EXPECT_EQ(sound_of(chunk()), sound_of(saved));

    send_midi(0xC0, 5, 0, 48000 * 3); // three seconds past a block of 64
    // It takes over in its block, or, while the plug-in's own interface thread is reading
    // the sound just then (on a slow machine, for many blocks rendered faster than real
    // time), in the first block after: within 200 blocks, far short of three seconds.
    block(64);
    for (int i = 0; i < 200 && call(vst2::kEffGetProgram) != 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        block(64);
    }
    EXPECT_EQ(call(vst2::kEffGetProgram), 5);
    EXPECT_NE(fx_->get_parameter(fx_, 0), volume); // program 6 is empty: the default sound
}

// A host that changes the rate from its interface thread while it renders faster than
// real time: the next block plays at the new rate, without waiting for the plug-in's own
// tick.
TEST_F(PluginHost, ARateChangeWhilePlayingSoundsFromTheNextBlock) {
    start(48000, 256);
    block(256);
    for (float rate : {44100.0f, 96000.0f, 48000.0f}) {
        std::thread([&] { call(vst2::kEffSetSampleRate, 0, 0, nullptr, rate); }).join();
        send_midi(0x90, 60, 100);
        const float first = block(256), second = block(256);
        EXPECT_GT(first, 0.0f) << rate;
        EXPECT_GT(second, 0.0f) << rate;
        send_midi(0x80, 60, 0);
        block(256);
    }
}

TEST_F(PluginHost, CallsBeforeOpenOpenTheEffectAndSameRateIsHarmless) {
    create();
    fx_->set_parameter(fx_, 0, 1.0f); // opens the effect itself
    EXPECT_EQ(text_of(vst2::kEffGetParamName, 0), "Volume");
    call(vst2::kEffSetSampleRate, 0, 0, nullptr, 0.0f);
    call(vst2::kEffSetSampleRate, 0, 0, nullptr, NAN);
    call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(vst2::kEffMainsChanged, 0, 1);
    send_midi(0x90, 60, 100);
    float peak = 0;
    for (int i = 0; i < 4; ++i)
        peak = std::max(peak, block(256));
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_GT(peak, 0.0f);
    call(vst2::kEffSetSampleRate, 0, 0, nullptr, 96000.0f); // during playback
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(block(256)));
    call(vst2::kEffMainsChanged, 0, 0);
    call(vst2::kEffMainsChanged, 0, 1);
}

TEST_F(PluginHost, RenderBeforeOpenOrResumeIsSilenceNotGarbage) {
    create();
    EXPECT_EQ(block(64), 0.0f); // the buffers held 7s: replacing means overwritten
    call(vst2::kEffOpen);
    EXPECT_EQ(block(64), 0.0f);
    send_midi(0x90, 60, 100);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(block(128)));
    call(vst2::kEffMainsChanged, 0, 1);
    float peak = 0;
    for (int i = 0; i < 4; ++i)
        peak = std::max(peak, block(256));
    EXPECT_GT(peak, 0.0f);
}

// Values no host should send reach every parameter: each acts as the nearest end of
// 0..1 would (NaN as 0), reads back within 0..1, and the sound stays finite and within
// full scale (the sanitizer build also checks that no conversion on the way is undefined).
TEST_F(PluginHost, EveryParameterTakesAnyFloatAsTheNearestEnd) {
    start();
    send_midi(0x90, 60, 127);
    auto set_and_read = [&](int index, float x) {
        fx_->set_parameter(fx_, index, x);
        const float at_once = fx_->get_parameter(fx_, index);
        EXPECT_TRUE(at_once >= 0 && at_once <= 1) << index << " " << x;
        EXPECT_LE(block(64), 1.0f) << index << " " << x;
        EXPECT_LE(text_of(vst2::kEffGetParamDisplay, index).size(), 23u);
        return fx_->get_parameter(fx_, index);
    };
    for (int index = 0; index < 59; ++index) {
        const float top = set_and_read(index, 1.0f), bottom = set_and_read(index, 0.0f);
        for (const float x : {1e30f, INFINITY, 2.0f})
            EXPECT_EQ(set_and_read(index, x), top) << index << " " << x;
        for (const float x : {-1e30f, -INFINITY, -1.0f, NAN})
            EXPECT_EQ(set_and_read(index, x), bottom) << index << " " << x;
    }
    std::string state = chunk();
    EXPECT_EQ(call(vst2::kEffSetChunk, 0, static_cast<intptr_t>(state.size()), state.data()), 1);
}

// Rates no host can mean (a few hertz, megahertz, not a number) are ignored before and
// during playback: the instrument plays at the rate it had.
TEST_F(PluginHost, SampleRatesAHostCannotMeanAreIgnored) {
    auto note_peak = [&](float bad_rate, bool playing) {
        create();
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, 48000.0f);
        if (!playing) call(vst2::kEffSetSampleRate, 0, 0, nullptr, bad_rate);
        call(vst2::kEffMainsChanged, 0, 1);
        if (playing) call(vst2::kEffSetSampleRate, 0, 0, nullptr, bad_rate);
        send_midi(0x90, 60, 100);
        float peak = 0;
        for (int i = 0; i < 48000 / 512; ++i)
            peak = std::max(peak, block(512));
        call(vst2::kEffClose);
        fx_ = nullptr;
        return peak;
    };
    const float reference = note_peak(48000.0f, true);
    ASSERT_GT(reference, 0.05f);
    for (const float rate :
         {1.0f, 50.0f, 100.0f, 7999.0f, 768001.0f, 1.0e6f, 1.99e6f, -44100.0f, NAN, INFINITY})
        for (const bool playing : {false, true})
            EXPECT_NEAR(note_peak(rate, playing), reference, 0.2f * reference)
                << rate << (playing ? " playing" : "");
}

// The rates a host may use, up to the highest interfaces offer: a low key sounds as loud
// at each as at 48 kHz (its resonators keep their precision when a period spans many
// thousands of samples).
TEST_F(PluginHost, ALowKeyIsAsLoudAtEveryRateAHostMayUse) {
    auto key_peak = [&](float rate, int key) {
        create();
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, rate);
        call(vst2::kEffMainsChanged, 0, 1);
        send_midi(0x90, uint8_t(key), 127);
        float peak = 0;
        for (int i = 0; i < int(rate) / 4 / 1024; ++i)
            peak = std::max(peak, block(1024));
        call(vst2::kEffClose);
        fx_ = nullptr;
        return peak;
    };
    for (const int key : {21, 24, 30}) {
        const float reference = key_peak(48000.0f, key);
        ASSERT_GT(reference, 0.05f) << key;
        for (const float rate : {8000.0f, 250974.0f, 384000.0f, 768000.0f})
            EXPECT_NEAR(key_peak(rate, key), reference, 0.1f * reference) << key << " at " << rate;
    }
}

// Every opcode with nonsense arguments and no pointer: each call answers or is ignored,
// and the state and the sound are what they were.
TEST_F(PluginHost, NonsenseFromTheHostChangesNothing) {
    start();
    fx_->set_parameter(fx_, 0, 0.8f);
    block(64);
    const std::string before = chunk();
    EXPECT_EQ(fx_->dispatcher(nullptr, vst2::kEffGetVendorString, 0, 0, nullptr, 0), 0);
    fx_->process_replacing(nullptr, nullptr, nullptr, 64);

    struct Args {
        int32_t index;
        intptr_t value;
    };
    for (int32_t opcode = 0; opcode <= 80; ++opcode) {
        if (opcode == vst2::kEffClose) continue;
        for (const Args& a : {Args{-1, -1}, Args{1 << 20, intptr_t(1) << 40}, Args{0, 0}})
            call(opcode, a.index, a.value, nullptr, NAN);
    }
    call(vst2::kEffMainsChanged, 0, 1);
    EXPECT_EQ(chunk(), before);

    // Event lists that make no sense, and offsets outside the block.
    vst2::MidiEvent odd[4]{};
    for (auto& e : odd) {
        e.type = vst2::kEventMidi;
        e.byte_size = sizeof e;
        e.midi_data[0] = char(0x90);
        e.midi_data[1] = 64;
        e.midi_data[2] = 100;
    }
    odd[0].delta_frames = -50;
    odd[1].delta_frames = 1 << 30;
    odd[2].type = vst2::kEventSysex;
    odd[3].midi_data[0] = 0x40; // a data byte where the status belongs
    std::vector<std::max_align_t> storage(vst2::events_bytes(8) / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<vst2::Events*>(storage.data());
    list->num_events = -3;
    call(vst2::kEffProcessEvents, 0, 0, list);
    list->num_events = 6;
    vst2::Event** slots = vst2::event_slots(list);
    for (int i = 0; i < 4; ++i)
        slots[i] = reinterpret_cast<vst2::Event*>(&odd[i]);
    slots[4] = slots[5] = nullptr;
    call(vst2::kEffProcessEvents, 0, 0, list);

    call(vst2::kEffSetBlockSize, 0, 0);
    float peak = 0;
    for (int frames : {256, 8192, 1, 512}) {
        const float p = block(frames);
        ASSERT_TRUE(std::isfinite(p)) << frames;
        peak = std::max(peak, p);
    }
    EXPECT_GT(peak, 1e-3f); // the note at offset -50 plays at the block's start
    EXPECT_EQ(chunk(), before);
}

} // namespace
