// The editor's speed goals: a full repaint and present within 2 ms with shared memory
// (4 ms in bands), an empty pump within 20 µs, open to first frame within 50 ms, an idle
// open editor under 0.2 % of a core at the host's 50 Hz. The headless ones measure our
// own work; the X ones load the built plug-in into a frame on $DISPLAY (skipped without
// one) and measure what a host sees.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <xcb/xcb.h>

#include "bench/plugin_host.h"
#include "framework/ui_pump.h"
#include "gui/headless/headless_window_system.h"
#include "gui/kel_canvas.h"
#include "gui/kel_gui.h"
#include "gui/kel_window.h"
#include "plugin/vst2_abi.h"

namespace {

using namespace kel_gui;

struct HeadlessEditor {
    KelHeadlessDisplay display;
    KelHeadlessWindowSystem system{display, 1};
    KelGui gui{system};
    KelWindow window{gui};
    bool open = false;

    HeadlessEditor() {
        KelWindowCreate how;
        how.parent = display.add_foreign_window();
        how.rect = {0, 0, 837, 462};
        open = window.create(how);
        window.show();
        gui.pump();
        gui.join_pump();
    }
};

void EditorHeadless_EmptyPump(benchmark::State& state) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    HeadlessEditor editor;
    if (!editor.open) state.SkipWithError("no window");
    for (auto _ : state)
        kel_ui_pump_locked();
}
BENCHMARK(EditorHeadless_EmptyPump);

void EditorHeadless_FullRepaint(benchmark::State& state) {
    std::lock_guard<std::recursive_mutex> gui(kel_gui_lock());
    HeadlessEditor editor;
    if (!editor.open) state.SkipWithError("no window");
    for (auto _ : state) {
        editor.window.invalidate();
        editor.window.paint_pending();
    }
}
BENCHMARK(EditorHeadless_FullRepaint)->Unit(benchmark::kMicrosecond);

// The plug-in in a frame of a host of our own on $DISPLAY.
intptr_t VST2_CALL quiet_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

struct XHost {
    xcb_connection_t* conn = nullptr;
    xcb_window_t frame = 0;
    void* library = nullptr;
    vst2::Effect* fx = nullptr;

    XHost() {
        bench::use_temporary_home();
        if (!std::getenv("DISPLAY")) return;
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        frame = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 837, 462, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(conn, frame);
        sync();
        library = dlopen(MELLORA_PLUGIN_SO, RTLD_NOW | RTLD_LOCAL);
        auto entry = library ? reinterpret_cast<vst2::EntryProc>(dlsym(library, "VSTPluginMain")) : nullptr;
        fx = entry ? entry(&quiet_host) : nullptr;
    }
    ~XHost() {
        if (fx) call(vst2::kEffClose);
        if (library) dlclose(library);
        if (conn) xcb_disconnect(conn);
    }
    bool ready() const { return fx && frame; }
    intptr_t call(int32_t opcode, intptr_t value = 0, void* ptr = nullptr) {
        return fx->dispatcher(fx, opcode, 0, value, ptr, 0);
    }
    bool open() {
        return call(vst2::kEffEditOpen, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(frame))) == 1;
    }
    void sync() { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }
    xcb_window_t child() {
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(conn, xcb_query_tree(conn, frame), nullptr);
        xcb_window_t c = r && xcb_query_tree_children_length(r) ? xcb_query_tree_children(r)[0] : 0;
        std::free(r);
        return c;
    }
};

// A whole-window Expose, then the host's idle: the plug-in repaints everything and
// presents it (then a round trip of the plug-in's own, inside the next idle's flush).
void EditorX11_FullRepaintAndPresent(benchmark::State& state) {
    const bool shm = state.range(0) != 0;
    if (shm)
        unsetenv("MELLORA_X11_NO_SHM");
    else
        setenv("MELLORA_X11_NO_SHM", "1", 1);
    XHost host;
    if (!host.ready() || !host.open()) {
        state.SkipWithError("no X display");
        return;
    }
    const xcb_window_t child = host.child();
    for (auto _ : state) {
        state.PauseTiming();
        xcb_clear_area(host.conn, 1, child, 0, 0, 0, 0);
        host.sync(); // the server has sent the Expose to the plug-in's connection
        state.ResumeTiming();
        host.call(vst2::kEffEditIdle);
    }
    host.call(vst2::kEffEditClose);
    unsetenv("MELLORA_X11_NO_SHM");
}
BENCHMARK(EditorX11_FullRepaintAndPresent)->Arg(1)->Arg(0)->ArgName("shm")->Unit(benchmark::kMicrosecond);

// Open to the first frame on the screen: the open paints and presents before it returns.
void EditorX11_OpenToFirstFrame(benchmark::State& state) {
    XHost host;
    if (!host.ready()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        if (!host.open()) state.SkipWithError("open failed");
        state.PauseTiming();
        host.call(vst2::kEffEditClose);
        state.ResumeTiming();
    }
}
BENCHMARK(EditorX11_OpenToFirstFrame)->Unit(benchmark::kMillisecond);

// The host's idle with nothing to do, and what it costs of one core at 50 Hz.
void EditorX11_IdleOpenEditor(benchmark::State& state) {
    XHost host;
    if (!host.ready() || !host.open()) {
        state.SkipWithError("no X display");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        host.call(vst2::kEffEditIdle);
    const double per_call_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["core_percent_at_50Hz"] = per_call_s * 50.0 * 100.0;
    host.call(vst2::kEffEditClose);
}
BENCHMARK(EditorX11_IdleOpenEditor);

} // namespace
