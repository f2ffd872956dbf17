/*
 * Stands in for a real window system so the GUI benchmarks run with no display. NullWindowSystem
 * hands out NullWindow objects numbered from a counter and reports a fixed 1920 x 1080 screen at
 * scale 1. Each window accepts every request and has no effect, except that present touches the
 * first pixel it is given.
 */
#pragma once
// A window system that shows nothing and never has input, so that the benchmarks
// measure only the toolkit.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/window_system.h"

namespace kel_gui {

class NullWindow : public KelNativeWindow {
  public:
    explicit NullWindow(KelNativeId id) : id_(id) {}
    KelNativeId id() const override { return id_; }
    bool alive() const override { return true; }
    void show(bool) override {}
    void move_resize(const KelRect&) override {}
    // Reading p.data[0] through DoNotOptimize keeps the painting that produced the picture from
    // being optimized away; the dirty rectangles are ignored.
    void present(const KelPixels& p, const std::vector<KelRect>&) override {
        benchmark::DoNotOptimize(p.data[0]);
    }
    void set_cursor(KelCursorId) override {}
    bool grab_pointer() override { return true; }
    void release_pointer() override {}
    void take_keyboard_focus() override {}
    KelPoint to_screen(KelPoint c) const override { return c; }
    void set_title(const std::string&) override {}

  private:
    KelNativeId id_;
};

class NullWindowSystem : public KelWindowSystem {
  public:
    // The counter is pre-incremented from 0, so ids run 1, 2, 3 and so on whatever the kind, and
    // the benchmarks address events to the id a window got here.
    std::unique_ptr<KelNativeWindow> create_window(KelWindowKind, KelNativeId, const KelRect&) override {
        return std::make_unique<NullWindow>(++last_);
    }
    // Returns true and adds nothing to the vector, so a pump finds no events to dispatch.
    bool poll_events(std::vector<KelEvent>&) override { return true; }
    void flush() override {}
    bool connected() const override { return true; }
    KelRect screen_rect() const override { return {0, 0, 1920, 1080}; }
    int32_t double_click_ms() const override { return 500; }
    int32_t scale() const override { return 1; }

  private:
    KelNativeId last_ = 0;
};

} // namespace kel_gui
