#include "plugin/mpv_parameter_set_vst.h"

#include <cmath>

#include "engine/kel_simple_synth_queue.h"
#include "mpv/parameter_display.h"

namespace {

float within_unit(float x) {
    return std::isfinite(x) ? std::fmin(std::fmax(x, 0.0f), 1.0f) : 0.0f;
}

} // namespace

MpvParameterSetVst::MpvParameterSetVst(MpvParameterHost* host) : host_(host) {}

void MpvParameterSetVst::description_added(const MpvParameterKey& key, const MpvParameterDescription& d) {
    if (!d.controllable || !d.host_visible || host_map_.count(key)) return;
    host_map_[key] = HostEntry{static_cast<int>(host_list_.size()), false};
    host_list_.push_back(key);
    values_.emplace_back();
}

const MpvParameterKey* MpvParameterSetVst::host_key(int index) const {
    if (index < 0 || index >= host_count()) return nullptr;
    return &host_list_[static_cast<std::size_t>(index)];
}

float MpvParameterSetVst::get_parameter(int index) {
    const MpvParameterKey* key = host_key(index);
    const MpvParameterDescription* d = key ? find(*key) : nullptr;
    if (!d) return 0;
    const float x = within_unit(mpv_normalise(*d, control_value(*key)));
    values_[static_cast<std::size_t>(index)].last.store(x);
    return x;
}

namespace {
// The set whose change this thread is telling its host: the host may answer with a
// setParameter of the same value, which is ours already. Only that thread's calls are
// echoes; another thread's setParameter meanwhile is the host's own and must land.
thread_local const MpvParameterSetVst* t_echoing = nullptr;

class EchoScope {
  public:
    explicit EchoScope(const MpvParameterSetVst* set) : previous_(t_echoing) { t_echoing = set; }
    ~EchoScope() { t_echoing = previous_; }
    EchoScope(const EchoScope&) = delete;
    EchoScope& operator=(const EchoScope&) = delete;

  private:
    const MpvParameterSetVst* previous_;
};
} // namespace

void MpvParameterSetVst::set_parameter(int index, float x) {
    if (t_echoing == this) return;
    const MpvParameterKey* key = host_key(index);
    const MpvParameterDescription* d = key ? find(*key) : nullptr;
    if (!d || !d->host_visible) return;
    // A host's value lies in 0..1; anything else is taken as the nearest end (NaN as 0),
    // never as a controller position far outside what the module can mean.
    x = std::isnan(x) ? 0.0f : std::fmin(std::fmax(x, 0.0f), 1.0f);
    const int32_t value = mpv_denormalise(*d, x);
    const uint64_t message = write(*key, value);
    if (message == 0) return; // the queue is full: the write is lost, the module keeps its value
    // What the module will answer once it has the value; until then the host reads this.
    HostValue& v = values_[static_cast<std::size_t>(index)];
    const float now = within_unit(mpv_normalise(*d, static_cast<float>(value)));
    v.written.store(now);
    v.last.store(now);
    v.message.store(message);
    // The panel follows at its next tick.
    gui_queue().push_int(key->param_id, key->module_id, value);
}

bool MpvParameterSetVst::written_value(int index, float& out) const {
    if (!host_key(index) || !queue()) return false;
    const HostValue& v = values_[static_cast<std::size_t>(index)];
    const uint64_t message = v.message.load();
    if (message == 0 || queue()->taken() >= message) return false;
    out = v.written.load();
    return true;
}

float MpvParameterSetVst::last_value(int index) const {
    return host_key(index) ? values_[static_cast<std::size_t>(index)].last.load() : 0.0f;
}

std::string MpvParameterSetVst::parameter_name(int index, std::size_t n) const {
    const MpvParameterKey* key = host_key(index);
    const MpvParameterDescription* d = key ? find(*key) : nullptr;
    return d ? choose_name_variant(d->name_text, n) : std::string();
}

std::string MpvParameterSetVst::parameter_display(int index) const {
    const MpvParameterKey* key = host_key(index);
    if (!key) return {};
    std::string text = display(*key);
    if (text.size() > kHostDisplayLength) text.resize(kHostDisplayLength);
    return text;
}

bool MpvParameterSetVst::can_be_automated(int index) const {
    const MpvParameterKey* key = host_key(index);
    const MpvParameterDescription* d = key ? find(*key) : nullptr;
    return d && d->controllable && d->host_visible;
}

bool MpvParameterSetVst::is_switch(int index) const {
    const MpvParameterKey* key = host_key(index);
    const MpvParameterDescription* d = key ? find(*key) : nullptr;
    return d && (d->kind == kDescriptionSwitch || (d->kind == kDescriptionList && d->labels.size() == 2));
}

void MpvParameterSetVst::engine_changed(const MpvParameterKey& key, float value) {
    const EchoScope echo(this);
    auto it = host_map_.find(key);
    const MpvParameterDescription* d = find(key);
    if (it != host_map_.end() && d) {
        const float x = within_unit(mpv_normalise(*d, value));
        values_[static_cast<std::size_t>(it->second.index)].last.store(x);
        if (host_) host_->automate_parameter(it->second.index, x);
    }
    // The panel hears it through the base's report (MpvParameterSet::received).
}

void MpvParameterSetVst::begin_edit(const MpvParameterKey& key) {
    auto it = host_map_.find(key);
    if (it == host_map_.end() || it->second.editing) return;
    if (host_) host_->begin_edit(it->second.index);
    it->second.editing = true;
}

void MpvParameterSetVst::set_value(const MpvParameterKey& marked, int32_t value) {
    const MpvParameterKey key = mpv_plain_key(marked);
    auto it = host_map_.find(key);
    const MpvParameterDescription* d = find(key);
    if (it == host_map_.end() || !d || !host_) {
        write(key, value);
        return;
    }
    const bool was_editing = it->second.editing;
    const int index = it->second.index;
    if (!was_editing) host_->begin_edit(index);
    host_->automate_parameter(index, mpv_normalise(*d, static_cast<float>(value)));
    if (!was_editing) host_->end_edit(index);
}

void MpvParameterSetVst::end_edit(const MpvParameterKey& key) {
    auto it = host_map_.find(key);
    if (it == host_map_.end()) return;
    it->second.editing = false;
    if (host_) host_->end_edit(it->second.index);
}
