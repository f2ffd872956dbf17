/*
 * Supplies a plug-in host for editor tests. editor_logging_host answers the version query and
 * records automation, edit, display-update and window-size calls, together with the calling
 * thread, in one process-wide log. EditorHost builds the effect with that callback, makes its
 * editor create headless window systems over a given display, and forwards dispatcher calls. Tests
 * read back the calls made for one effect from the log.
 */
#pragma once
// A host with the plug-in's editor open on the headless window system: the effect made
// directly, the host's window played by the display, every call back logged with the
// thread it came on.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/headless/headless_window_system.h"
#include "plugin/mellora_audio_effect.h"

namespace mellora::test {

// One logged callback. The thread id lets a test check which thread the editor called from.
struct LoggedHostCall {
    vst2::Effect* fx;
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
    std::thread::id thread;
};

struct EditorHostLog {
    std::mutex mutex;
    std::vector<LoggedHostCall> calls;
    // What the host answers to sizeWindow (0: it keeps its frame as it is).
    std::atomic<intptr_t> size_answer{1};
    // A single static log shared by every effect. Calls are never cleared here, so readers filter
    // by effect through of().
    static EditorHostLog& get() {
        static EditorHostLog log;
        return log;
    }
    // The editor's kind of calls for one effect, in order.
    std::vector<LoggedHostCall> of(vst2::Effect* fx) {
        // The matching calls are copied out under the lock, so the caller can inspect them without
        // holding it.
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<LoggedHostCall> out;
        for (const LoggedHostCall& c : calls)
            if (c.fx == fx) out.push_back(c);
        return out;
    }
};

inline intptr_t VST2_CALL editor_logging_host(vst2::Effect* fx, int32_t opcode, int32_t index, intptr_t value,
                                              void*, float opt) {
    switch (opcode) {
    case vst2::kHostVersion:
        return vst2::kVersion;
    case vst2::kHostAutomate:
    case vst2::kHostBeginEdit:
    case vst2::kHostEndEdit:
    case vst2::kHostUpdateDisplay:
    case vst2::kHostSizeWindow: {
        EditorHostLog& log = EditorHostLog::get();
        std::lock_guard<std::mutex> hold(log.mutex);
        log.calls.push_back({fx, opcode, index, value, opt, std::this_thread::get_id()});
        // sizeWindow returns size_answer and the other logged opcodes return 1. Unlisted opcodes
        // return 0 and are not logged.
        return opcode == vst2::kHostSizeWindow ? log.size_answer.load() : 1;
    }
    default:
        return 0;
    }
}

class EditorHost {
  public:
    // With open_effect set, the effect is opened, given 44100 Hz and 256-frame blocks, and
    // switched on. With the default of false it is left unopened.
    explicit EditorHost(kel_gui::KelHeadlessDisplay& display, bool open_effect = false, int32_t scale = 1) {
        fx_ = new MelloraAudioEffect(&editor_logging_host);
        e_ = fx_->effect();
        use_display(display, scale);
        if (open_effect) {
            call(vst2::kEffOpen);
            call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
            call(vst2::kEffSetBlockSize, 0, 256);
            call(vst2::kEffMainsChanged, 0, 1);
        }
    }
    // kEffClose is sent when the host goes away.
    ~EditorHost() { call(vst2::kEffClose); }
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    void use_display(kel_gui::KelHeadlessDisplay& display, int32_t scale = 1) {
        // The factory holds the display by reference, so the display must outlive every window
        // system the editor creates.
        fx_->editor().set_window_system(
            [&display, scale] { return std::make_unique<kel_gui::KelHeadlessWindowSystem>(display, scale); },
            scale);
    }
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return e_->dispatcher(e_, opcode, index, value, ptr, opt);
    }
    intptr_t open(kel_gui::KelNativeId parent) {
        // The parent's native id is carried through the pointer argument as an integer.
        return call(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(parent)));
    }
    vst2::EditorRect* rect() {
        vst2::EditorRect* r = nullptr;
        // kEffEditGetRect stores a pointer into r. If the dispatcher does not set it, r stays
        // nullptr.
        call(vst2::kEffEditGetRect, 0, 0, &r);
        return r;
    }
    kel_gui::KelNativeId window_id() {
        auto* w = fx_->editor().window();
        // 0 when the editor has no window.
        return w ? w->native_id() : 0;
    }
    MelloraAudioEffect& fx() { return *fx_; }
    vst2::Effect* effect() { return e_; }

  private:
    MelloraAudioEffect* fx_;
    vst2::Effect* e_;
};

} // namespace mellora::test
