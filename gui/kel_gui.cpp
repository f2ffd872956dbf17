#include "gui/kel_gui.h"

#include <algorithm>

#include "gui/kel_menu.h"

namespace kel_gui {

namespace {

const KelUiClock& steady_clock() {
    static const KelSteadyUiClock clock;
    return clock;
}

bool is_input(KelEventType t) {
    switch (t) {
    case KelEventType::ButtonDown:
    case KelEventType::ButtonUp:
    case KelEventType::Motion:
    case KelEventType::Wheel:
    case KelEventType::KeyDown:
    case KelEventType::KeyUp:
        return true;
    default:
        return false;
    }
}

} // namespace

KelGui::KelGui(KelWindowSystem& system, KelUiTimerLoop& loop, const KelUiClock& clock)
    : system_(system), loop_(loop), clock_(clock), menus_(std::make_unique<KelMenuTracker>(*this)) {
    sinks_.reserve(16);
    events_.reserve(64);
}

KelGui::KelGui(KelWindowSystem& system) : KelGui(system, kel_ui_timer_loop(), steady_clock()) {}

KelGui::~KelGui() {
    if (joined_) kel_ui_pump_remove(this);
    menus_.reset();
}

void KelGui::add_sink(KelNativeId id, KelEventSink* sink) {
    if (!id || !sink) return;
    for (auto& s : sinks_)
        if (s.first == id) {
            s.second = sink;
            return;
        }
    sinks_.emplace_back(id, sink);
}

void KelGui::remove_sink(KelNativeId id) {
    sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [id](const auto& s) { return s.first == id; }),
                 sinks_.end());
}

KelEventSink* KelGui::sink(KelNativeId id) const {
    for (const auto& s : sinks_)
        if (s.first == id) return s.second;
    return nullptr;
}

void KelGui::dispatch(const KelEvent& event) {
    // An open menu holds the pointer and the keyboard: every input event is its own.
    if (menus_->is_open() && is_input(event.type)) {
        menus_->handle_input(event);
        return;
    }
    if (input_hook_ && is_input(event.type)) {
        const auto hook = input_hook_; // the hook may clear itself
        if (hook(event)) return;
    }
    if (KelEventSink* s = sink(event.window)) s->handle_event(event);
}

void KelGui::paint() {
    // By index: painting never adds or removes sinks, but stay safe if it did.
    for (std::size_t i = 0; i < sinks_.size(); ++i)
        sinks_[i].second->paint_pending();
}

void KelGui::join_pump() {
    if (joined_) return;
    kel_ui_pump_add(this);
    joined_ = true;
}

bool KelGui::pump() {
    const KelUiGuardTry guarded(guard_);
    if (!guarded) return !lost_;
    events_.clear();
    const bool alive = system_.poll_events(events_);
    for (std::size_t i = 0; i < events_.size(); ++i)
        dispatch(events_[i]);
    if (!alive) {
        if (!lost_) {
            // A broken connection says nothing more about its windows: they are all gone.
            lost_ = true;
            menus_->close(0);
            KelEvent gone;
            gone.type = KelEventType::Destroyed;
            for (std::size_t i = sinks_.size(); i-- > 0;) {
                if (i >= sinks_.size()) continue; // a sink's window took others with it
                gone.window = sinks_[i].first;
                sinks_[i].second->handle_event(gone);
            }
        }
        return false;
    }
    paint();
    system_.flush();
    return alive;
}

} // namespace kel_gui
