// The built plug-in in a host of our own on a real X server: its own top-level, the editor
// opened once the frame is mapped, the rectangle read before and after, the host's idle
// at 50 Hz, 15 Hz or never, with and without shared memory, input through XTEST, the
// window's pixels read back from the server and compared with what the same editor shows
// on the headless window system (written to a PNG when they differ).
// Without a display these tests skip, unless MELLORA_X11_REQUIRED is set (the set-up
// script's runs), where a missing display is a failure.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <cairo.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_tree.h"
#include "mpv/mpv.h"
#include "mpv/ui/mpv_browser.h"
#include "plugin/mpv_window_vst.h"
#include "plugin/vst2_abi.h"
#include "tests/framework/platform_test_support.h"
#include "tests/plugin/editor_host.h"
#include "tests/plugin/played_key.h"
#include "tests/x11/x11_display.h"

namespace {

// What the server must show: the editor's window on the headless window system, made
// in this process, at the scale the plug-in uses (1 on a server without Xft.dpi).
const std::vector<uint32_t>& expected_picture() {
    static const std::vector<uint32_t> picture = [] {
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        kel_gui::KelHeadlessDisplay display;
        MpvWindowVst window(std::make_unique<kel_gui::KelHeadlessWindowSystem>(display, 1));
        std::vector<uint32_t> out;
        if (window.create(display.add_foreign_window())) out = display.presented(window.native_id());
        for (uint32_t& p : out)
            p &= 0xFFFFFF;
        return out;
    }();
    return picture;
}

std::vector<int32_t> g_host_calls;

intptr_t VST2_CALL logging_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == vst2::kHostVersion) return vst2::kVersion;
    g_host_calls.push_back(opcode);
    return 0;
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// The host: one connection, one top-level frame, the plug-in loaded from its file.
class TestHost {
  public:
    TestHost() {
        connect();
        library_ = dlopen(MELLORA_PLUGIN_SO, RTLD_NOW | RTLD_LOCAL);
        if (!library_) ADD_FAILURE() << dlerror();
        auto entry = library_ ? reinterpret_cast<vst2::EntryProc>(dlsym(library_, "VSTPluginMain")) : nullptr;
        fx_ = entry ? entry(&logging_host) : nullptr;
    }
    // (Again) to the display that $DISPLAY names now.
    void connect() {
        if (conn_) xcb_disconnect(conn_);
        screen_ = nullptr;
        // A server just started may take a moment to take connections.
        for (int i = 0; i < 50; ++i) {
            conn_ = xcb_connect(nullptr, nullptr);
            if (!xcb_connection_has_error(conn_)) break;
            xcb_disconnect(conn_);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        if (xcb_connection_has_error(conn_)) {
            ADD_FAILURE() << "no connection to the display "
                          << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << ": "
                          << xcb_connection_has_error(conn_);
            return;
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~TestHost() {
        if (fx_) call(vst2::kEffClose);
        if (library_) dlclose(library_);
        if (conn_) xcb_disconnect(conn_);
    }
    bool ready() const { return fx_ && screen_; }
    vst2::Effect* effect() { return fx_; }
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return fx_->dispatcher(fx_, opcode, index, value, ptr, opt);
    }
    vst2::EditorRect rect() {
        vst2::EditorRect* r = nullptr;
        call(vst2::kEffEditGetRect, 0, 0, &r);
        return r ? *r : vst2::EditorRect{};
    }
    // A top-level of the editor's size, mapped; waits for the server to say so.
    xcb_window_t make_frame(int w, int h, int y = 0) {
        const xcb_window_t frame = xcb_generate_id(conn_);
        const uint32_t values[] = {screen_->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, frame, screen_->root, 0, static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(conn_, frame);
        xcb_flush(conn_);
        wait_for(XCB_MAP_NOTIFY, frame);
        return frame;
    }
    void wait_for(uint8_t type, xcb_window_t window) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                const bool hit = (e->response_type & 0x7F) == type &&
                                 reinterpret_cast<xcb_map_notify_event_t*>(e)->window == window;
                std::free(e);
                if (hit) return;
            }
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(conn_, w);
        xcb_flush(conn_);
        xcb_aux_sync();
    }
    // The effect opened and resumed at 44.1 kHz, its editor open in a new frame of the
    // editor's size and shown; answers the frame, 0 when the editor did not open.
    xcb_window_t open_playing_editor() {
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(vst2::kEffMainsChanged, 0, 1);
        const xcb_window_t frame = make_frame(837, 462);
        if (call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))) != 1 ||
            children_become(frame, 1) != 1)
            return 0;
        idle_for(50, 300);
        return frame;
    }
    // A round trip: everything sent before has been handled by the server.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
    // Runs the host's idle at the rate given (0: never) for the time given.
    void idle_for(int hz, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (hz) call(vst2::kEffEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(hz ? 1000 / hz : 20));
        }
    }
    // The first child of the frame: the plug-in's window.
    xcb_window_t child_of(xcb_window_t frame) {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, frame), nullptr);
        xcb_window_t child = 0;
        if (r && xcb_query_tree_children_length(r) > 0) child = xcb_query_tree_children(r)[0];
        std::free(r);
        return child;
    }
    // The frame's children once the plug-in's own connection has been heard: requests of
    // two clients have no order on the server, so a count is waited for (half a minute at
    // most: that only ends a hang, however loaded the machine).
    int children_become(xcb_window_t frame, int expected) {
        int n = children(frame);
        for (int i = 0; i < 1500 && n != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            n = children(frame);
        }
        return n;
    }
    int children(xcb_window_t frame) {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, frame), nullptr);
        const int n = r ? xcb_query_tree_children_length(r) : -1;
        std::free(r);
        return n;
    }
    // The frame's pixels as the server shows them (ZPixmap, 32 bits a pixel).
    std::vector<uint32_t> pixels(xcb_window_t w, int width, int height) {
        xcb_get_image_reply_t* r = xcb_get_image_reply(conn_,
                                                       xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0,
                                                                     0, static_cast<uint16_t>(width),
                                                                     static_cast<uint16_t>(height), ~0u),
                                                       nullptr);
        std::vector<uint32_t> out;
        if (r) {
            const auto* p = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
            out.assign(p,
                       p + std::min<std::size_t>(static_cast<std::size_t>(width) * height,
                                                 static_cast<std::size_t>(xcb_get_image_data_length(r)) / 4));
        }
        std::free(r);
        return out;
    }
    void click_at(int x, int y) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                            static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_PRESS, 38, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_RELEASE, 38, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
    }

    // Presses at (x, y), moves by dy in small steps and releases.
    void drag(int x, int y, int dy) {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                            static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
        xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
        const int step = dy < 0 ? -3 : 3;
        for (int moved = 0; moved != dy && std::abs(moved) < std::abs(dy); moved += step) {
            xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root,
                                static_cast<int16_t>(x), static_cast<int16_t>(y + moved + step), 0);
            xcb_flush(conn_);
            idle_for(50, 20);
        }
        xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(conn_);
    }

  private:
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    void* library_ = nullptr;
    vst2::Effect* fx_ = nullptr;
};

// Pixels unlike the headless editor's. A picture the server could not give (the window
// not yet viewable) counts as all wrong.
int count_wrong(const std::vector<uint32_t>& pixels, int w, int h) {
    const std::vector<uint32_t>& want = expected_picture();
    if (pixels.size() != static_cast<std::size_t>(w) * h || want.size() != pixels.size()) return w * h;
    int wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if ((pixels[i] & 0xFFFFFF) != want[i]) ++wrong;
    return wrong;
}

// The plug-in's connection is another client: its picture may reach the server a moment
// later, and on a loaded machine much later. The half minute only ends a hang.
void wait_for_picture(TestHost& host, xcb_window_t child, int hz) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count_wrong(host.pixels(child, 837, 462), 837, 462) != 0 &&
           std::chrono::steady_clock::now() < deadline)
        host.idle_for(hz, 20);
}

// Counts the pixels unlike the headless editor's; writes the picture when there are any.
int wrong_pixels(const std::vector<uint32_t>& pixels, int w, int h, const std::string& name) {
    const int wrong = count_wrong(pixels, w, h);
    if (wrong && pixels.size() == static_cast<std::size_t>(w) * h) {
        std::vector<uint32_t> copy(pixels);
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(copy.data()), CAIRO_FORMAT_RGB24, w, h, w * 4);
        const std::string file = name + ".png";
        cairo_surface_write_to_png(s, file.c_str());
        cairo_surface_destroy(s);
        ADD_FAILURE() << wrong << " pixels are not the editor's: see " << file;
    } else if (wrong) {
        ADD_FAILURE() << "the server gave no picture of the editor";
    }
    return wrong;
}

struct Mode {
    const char* name;
    int idle_hz;
    bool shm;
};

class EditorOnX : public ::testing::TestWithParam<Mode> {};

TEST_P(EditorOnX, OpensShowsThePanelTakesInputAndCloses) {
    REQUIRE_DISPLAY();
    const Mode mode = GetParam();
    if (mode.shm)
        unsetenv("MELLORA_X11_NO_SHM");
    else
        setenv("MELLORA_X11_NO_SHM", "1", 1);
    TestHost host;
    ASSERT_TRUE(host.ready());
    ASSERT_EQ(expected_picture().size(), 837u * 462u);
    const vst2::EditorRect before = host.rect();
    EXPECT_EQ(before.right, 837);
    EXPECT_EQ(before.bottom, 462);
    const xcb_window_t frame = host.make_frame(before.right, before.bottom);
    ASSERT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))), 1);
    const vst2::EditorRect after = host.rect();
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(host.children_become(frame, 1), 1);
    host.idle_for(mode.idle_hz, 300); // "never": the plug-in's own thread keeps it alive
    host.click_at(100, 100);
    host.idle_for(mode.idle_hz, 200);
    host.xcb_aux_sync();
    const xcb_window_t child = host.child_of(frame);
    ASSERT_NE(child, 0u);
    wait_for_picture(host, child, mode.idle_hz);
    EXPECT_EQ(wrong_pixels(host.pixels(child, 837, 462), 837, 462, std::string("editor-") + mode.name), 0);
    host.call(vst2::kEffEditClose);
    host.xcb_aux_sync();
    EXPECT_EQ(host.children_become(frame, 0), 0);
    unsetenv("MELLORA_X11_NO_SHM");
}

INSTANTIATE_TEST_SUITE_P(IdleModes, EditorOnX,
                         ::testing::Values(Mode{"50Hz-shm", 50, true}, Mode{"15Hz-shm", 15, true},
                                           Mode{"never-shm", 0, true}, Mode{"50Hz-bands", 50, false},
                                           Mode{"15Hz-bands", 15, false}, Mode{"never-bands", 0, false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(EditorOnXSafety, TwentyCyclesLeaveNoDescriptorOrWindowBehind) {
    REQUIRE_DISPLAY();
    TestHost host;
    ASSERT_TRUE(host.ready());
    const xcb_window_t frame = host.make_frame(837, 462);
    auto cycle = [&] {
        ASSERT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))),
                  1);
        host.call(vst2::kEffEditIdle);
        host.call(vst2::kEffEditClose);
    };
    cycle(); // the first open makes what stays for the process (the scale, the interface thread)
    cycle();
    const int descriptors = open_descriptors();
    const std::size_t heap = mallinfo2().uordblks;
    for (int i = 0; i < 20; ++i)
        cycle();
    host.xcb_aux_sync();
    EXPECT_EQ(open_descriptors(), descriptors);
    // A window's picture alone is 1.5 MB: twenty kept would be 30 MB.
    EXPECT_LT(mallinfo2().uordblks, heap + (256u << 10));
    EXPECT_EQ(host.children_become(frame, 0), 0);
}

TEST(EditorOnXSafety, AMissingFrameIsRefusedAndADestroyedOneEndsTheWindowQuietly) {
    REQUIRE_DISPLAY();
    TestHost host;
    ASSERT_TRUE(host.ready());
    EXPECT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(0x3fffff))),
              0);
    const xcb_window_t frame = host.make_frame(837, 462);
    ASSERT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))), 1);
    host.destroy(frame);
    host.idle_for(50, 150);
    host.call(vst2::kEffEditClose);
    host.call(vst2::kEffEditClose);
    // The next open works again.
    const xcb_window_t next = host.make_frame(837, 462);
    EXPECT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(next))), 1);
    host.call(vst2::kEffEditClose);
}

// A private X server of the test's own, which the test may take away.
class PrivateServer {
  public:
    PrivateServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",        "-displayfd", fd.c_str(), "-screen",  "0",
                              "1024x768x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[16] = {};
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ && poll(&p, 1, 10000) == 1 && read(fds[0], buffer, sizeof buffer - 1) > 0)
            display_ = std::string(":") + std::to_string(std::atoi(buffer));
        pipe_ = fds[0]; // open while the server runs: it may write there again
    }
    ~PrivateServer() { stop(); }
    const std::string& display() const { return display_; }
    void stop() {
        if (!pid_) return;
        kill(pid_, SIGTERM); // it leaves no socket behind for the next server of that number
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        if (pipe_ >= 0) close(pipe_);
        pipe_ = -1;
    }

  private:
    pid_t pid_ = 0;
    int pipe_ = -1;
    std::string display_;
};

// Restores $DISPLAY when the test ends.
struct DisplayName {
    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ~DisplayName() { setenv("DISPLAY", saved.c_str(), 1); }
};

TEST(EditorOnXSafety, TheServerGoneWhileOpenLeavesTheHostAndTheSoundRunningAndTheNextOpenReconnects) {
    REQUIRE_DISPLAY();
    DisplayName restore;
    PrivateServer first;
    ASSERT_FALSE(first.display().empty()) << "no Xvfb to start";
    setenv("DISPLAY", first.display().c_str(), 1);
    TestHost host;
    ASSERT_TRUE(host.ready());
    host.call(vst2::kEffOpen);
    host.call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
    host.call(vst2::kEffSetBlockSize, 0, 256);
    host.call(vst2::kEffMainsChanged, 0, 1);
    const xcb_window_t frame = host.make_frame(837, 462);
    ASSERT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))), 1);
    host.idle_for(50, 100);
    first.stop();
    host.idle_for(50, 200); // the pumps find the connection broken
    EXPECT_EQ(host.call(vst2::kEffEditKeyDown, 'a', 0, nullptr, 0), 0);
    EXPECT_GT(mellora::test::peak_of_a_struck_key(host.effect(), 64), 1e-3f); // the sound plays on
    host.call(vst2::kEffEditClose);
    host.call(vst2::kEffEditClose);
    PrivateServer second;
    ASSERT_FALSE(second.display().empty());
    setenv("DISPLAY", second.display().c_str(), 1);
    host.connect();
    const xcb_window_t again = host.make_frame(837, 462);
    EXPECT_EQ(host.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(again))), 1);
    host.idle_for(50, 60);
    host.call(vst2::kEffEditClose);
}

TEST(EditorOnXSafety, TwoInstancesShowTheirOwnEditorsInOneProcess) {
    REQUIRE_DISPLAY();
    TestHost a, b;
    ASSERT_TRUE(a.ready() && b.ready());
    const xcb_window_t fa = a.make_frame(837, 462);
    const xcb_window_t fb = b.make_frame(837, 462, 500); // side by side: a covered window has no pixels
    ASSERT_EQ(a.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(fa))), 1);
    ASSERT_EQ(b.call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(fb))), 1);
    a.idle_for(50, 200);
    b.xcb_aux_sync();
    wait_for_picture(a, a.child_of(fa), 50);
    wait_for_picture(b, b.child_of(fb), 50);
    EXPECT_EQ(wrong_pixels(a.pixels(a.child_of(fa), 837, 462), 837, 462, "editor-two-a"), 0);
    EXPECT_EQ(wrong_pixels(b.pixels(b.child_of(fb), 837, 462), 837, 462, "editor-two-b"), 0);
    a.call(vst2::kEffEditClose);
    b.idle_for(50, 60);
    b.xcb_aux_sync();
    EXPECT_EQ(a.children_become(fa, 0), 0);
    EXPECT_EQ(b.children_become(fb, 1), 1);
    b.call(vst2::kEffEditClose);
}

} // namespace

namespace {

// Pixels of a rectangle of a picture 837 wide.
std::vector<uint32_t> area_of(const std::vector<uint32_t>& picture, int x, int y, int w, int h) {
    std::vector<uint32_t> out;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            if (static_cast<std::size_t>(j) * 837 + i < picture.size())
                out.push_back(picture[static_cast<std::size_t>(j) * 837 + i] & 0xFFFFFF);
    return out;
}

} // namespace

// The panel on a real server: a drag on the master volume through XTEST reaches the host
// as an edit and getParameter, and a host's setParameter turns the knob on screen.
TEST(EditorOnXPanel, AnXtestDragReachesTheHostAndAHostWriteTurnsTheKnob) {
    REQUIRE_DISPLAY();
    TestHost host;
    ASSERT_TRUE(host.ready());
    const xcb_window_t frame = host.open_playing_editor();
    ASSERT_NE(frame, 0u);
    const xcb_window_t child = host.child_of(frame);
    const int count = host.effect()->num_params;
    std::vector<float> before(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        before[static_cast<std::size_t>(i)] = host.effect()->get_parameter(host.effect(), i);
    g_host_calls.clear();
    // The master volume: the panel at (243, 29) beside the default browser, the knob at
    // (470, 255) of it, 84 x 80.
    const int kx = 243 + 470 + 42, ky = 29 + 255 + 40;
    const std::vector<uint32_t> knob_before = area_of(host.pixels(child, 837, 462), kx - 42, ky - 40, 84, 80);
    host.drag(kx, ky, -60);
    host.idle_for(50, 400);
    const auto count_of = [&](int32_t opcode) {
        return std::count(g_host_calls.begin(), g_host_calls.end(), opcode);
    };
    EXPECT_EQ(count_of(vst2::kHostBeginEdit), 1);
    EXPECT_EQ(count_of(vst2::kHostEndEdit), 1);
    EXPECT_GE(count_of(vst2::kHostAutomate), 1);
    int moved = -1;
    for (int i = 0; i < count; ++i)
        if (host.effect()->get_parameter(host.effect(), i) != before[static_cast<std::size_t>(i)]) moved = i;
    ASSERT_GE(moved, 0);
    // The host sets it back: the knob shows its old place again.
    host.effect()->set_parameter(host.effect(), moved, before[static_cast<std::size_t>(moved)]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (area_of(host.pixels(child, 837, 462), kx - 42, ky - 40, 84, 80) != knob_before &&
           std::chrono::steady_clock::now() < deadline)
        host.idle_for(50, 40);
    EXPECT_EQ(area_of(host.pixels(child, 837, 462), kx - 42, ky - 40, 84, 80), knob_before);
    host.call(vst2::kEffEditClose);
}

// The library browser on a real server: a preset is clicked, then dragged through XTEST onto
// another folder of its instrument, and the library file holds the move. Where the rows are
// comes from the same editor over the same library on the headless window system.
TEST(EditorOnXBrowser, AnXtestDragMovesAPresetIntoAnotherFolder) {
    REQUIRE_DISPLAY();
    mellora::test::TempFolder data;
    mellora::test::ScopedEnv data_home("XDG_DATA_HOME", data.path()); // a library of the test's own
    std::string path;
    int preset = 0, folder = 0;
    kel_gui::KelPoint from, to;
    {
        kel_gui::KelHeadlessDisplay display;
        mellora::test::EditorHost twin(display, true);
        ASSERT_EQ(twin.open(display.add_foreign_window()), 1);
        std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
        MpvDb& library = *twin.fx().application()->library();
        path = library.Path();
        MpvDbTreeTable::List found;
        library.GetTreeTable()->FindByTypeAndName(MpvDbTree::ePreset, "Crystal Top", found);
        ASSERT_EQ(found.size(), 1u);
        preset = found.front()->GetId();
        found.clear();
        library.GetTreeTable()->FindByTypeAndName(MpvDbTree::eFolder, "Classic Tines", found);
        ASSERT_EQ(found.size(), 1u);
        folder = found.front()->GetId();
        found.clear();
        MpvBrowser& browser = *twin.fx().editor().window()->browser();
        // Opened down to both (the library keeps what is open, so the editor under test
        // opens the same way), shown from the top.
        ASSERT_TRUE(browser.reveal_node(folder));
        ASSERT_TRUE(browser.reveal_node(preset));
        browser.tree().restore_selection({}, nullptr, {0, 0});
        const auto centre = [&](int node) {
            MpvBrowserItem* item = browser.item_of(node);
            EXPECT_NE(item, nullptr);
            if (!item) return kel_gui::KelPoint{};
            const kel_gui::KelRect r = browser.tree().label_rect(item);
            const kel_gui::KelPoint at = browser.tree().absolute_position();
            return kel_gui::KelPoint{at.x + r.left + 6, at.y + (r.top + r.bottom) / 2};
        };
        from = centre(preset);
        to = centre(folder);
        ASSERT_LT(std::max(from.y, to.y), 462) << "both rows in view";
    }
    TestHost host;
    ASSERT_TRUE(host.ready());
    const xcb_window_t frame = host.open_playing_editor();
    ASSERT_NE(frame, 0u);
    // A click selects it; a press on it past the double-click time starts the drag.
    host.drag(from.x, from.y, 0);
    host.idle_for(50, 700);
    host.drag(from.x, from.y, to.y - from.y);
    host.idle_for(50, 300);
    host.call(vst2::kEffEditClose);
    MpvDb library(path);
    EXPECT_EQ(library.GetTreeTable()->GetNode(preset)->parent, folder);
    EXPECT_EQ(KelDbIntegrityProblem(path), "");
}
