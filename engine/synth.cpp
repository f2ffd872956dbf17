/*
 * Runs a module graph that is set up in order (create_tables, register_module, set_root,
 * finish_graph) and renders host blocks through it. Each render first drains a bounded number of
 * queued messages under the audio side of the settings latch. It then runs the leaf modules in
 * sub-blocks of at most max_block_ frames, and finally applies the block's controller changes
 * through the MIDI links, together with a pending forget or learn. Link edits from other threads
 * wait in a slot array and are announced by a ticketed queue message, so they run on the audio
 * thread inside dispatch. Every dispatched message and every linked controller move bumps
 * settings_writes_.
 */
#include "engine/synth.h"

#include <new>

#include "engine/report.h"

Synth::Synth() = default;

Synth::~Synth() {
    module_free(root_);
    wire_shop_free(shop_);
    indirection_tables_free(tables_);
}

bool Synth::create_tables() {
    tables_ = indirection_tables_create();
    shop_ = wire_shop_create(kMaxBlock);
    // nothrow new yields null instead of throwing, so this failure shows in the result like the
    // other two.
    link_slots_.reset(new (std::nothrow) LinkCommandSlot[kLinkCommandSlots]);
    return tables_ && shop_ && link_slots_;
}

int32_t Synth::register_module(t_module* m, int32_t fixed_id) {
    // A positive fixed_id is used as given; zero or below takes the table's next id. Copying
    // observer_ here is how modules registered after set_observer receive it.
    int32_t id = fixed_id > 0 ? fixed_id : indirection_tables_next_id(tables_);
    indirection_tables_register(tables_, m, id);
    m->observer = observer_;
    return id;
}

bool Synth::finish_graph() {
    if (!root_ || !wire_shop_assign_buffers(shop_, root_)) return false;
    processing_ = module_processing_order(root_);
    return true;
}

namespace {
void observe_with_clones(t_module* m, ModuleObserver* o) {
    m->observer = o;
    for (t_module* c : m->clones)
        observe_with_clones(c, o);
}
} // namespace

void Synth::set_observer(ModuleObserver* o) {
    observer_ = o;
    // Only modules already in the processing order, and their clones at any depth, are updated
    // here.
    for (t_module* m : processing_)
        observe_with_clones(m, o);
}

void Synth::set_sample_rate(int rate) {
    // A zero or negative rate is ignored. Only leaves take the rate.
    if (rate <= 0) return;
    sample_rate_ = rate;
    module_note_write();
    for (t_module* m : processing_)
        if (!m->first_child) m->set_sample_rate(m, static_cast<float>(rate));
}

int Synth::dispatch(t_message* msg) {
    settings_writes_.fetch_add(1, std::memory_order_relaxed);
    if (msg->kind == kMessageLinkCommand)
        return run_link_command(msg->module_id, static_cast<uint32_t>(msg->param_id));
    const bool from_interface = msg->module_id < 0;
    if (from_interface) {
        change_from_interface_ = true;
        // Clearing the top bit turns 0x80000005 into module 5, both for the lookup and for the
        // later owner check.
        msg->module_id &= 0x7fffffff;
    }
    int r = indirection_tables_dispatch(tables_, msg);
    // A string nobody took is still the message's to free.
    if (msg->kind == kMessageString && msg->owns_string && msg->value.s && !module_by_id(msg->module_id)) {
        delete msg->value.s;
        msg->value.s = nullptr;
    }
    change_from_interface_ = false;
    return r;
}

void Synth::render(t_midi_event_list* midi, int frames) {
    render_blocks(midi, frames);
    process_midi_links(midi);
    end_of_block();
}

void Synth::render(MidiInputState* midi, int frames) {
    t_midi_event_list* events = midi ? &midi->events() : nullptr;
    render_blocks(events, frames);
    if (midi) settle_midi_traffic(*midi);
    process_midi_links(events);
    end_of_block();
}

void Synth::drain_messages(int frames) {
    // Without a queue, or while a reader holds the latch, nothing is popped and the whole queue
    // waits.
    if (!queue_ || !latch_.audio_enter()) return;
    t_message msg;
    // Bounded: a thread that keeps pushing, or a flood queued at once, must not hold the
    // block. What is left stays queued, in order, for the next block.
    for (int left = messages_per_block(frames); left > 0 && queue_->pop(msg); --left) {
        if (msg.kind != kMessageNone) dispatch(&msg);
        queue_->applied();
    }
    latch_.audio_leave();
}

void Synth::settle_midi_traffic(MidiInputState& midi) {
    if (!latch_.audio_enter()) {
        midi.keep_changes();
        return;
    }
    process_midi_traffic(midi);
    latch_.audio_leave();
}

void Synth::render_blocks(t_midi_event_list* midi, int frames) {
    // Messages are drained once per host block, before the first sub-block, so every sub-block
    // sees the same settings.
    drain_messages(frames);
    give_services(frames);
    // Zero or negative frames render nothing, though messages are still drained. With max_block_
    // 1024, 2500 frames run as 1024, 1024 and 452.
    int left = frames > 0 ? frames : 0;
    while (left > 0) {
        const int n = left < max_block_ ? left : max_block_;
        before_sub_block(n);
        // bypass() is asked for each sub-block, and the sub-block hooks run either way.
        if (!bypass())
            for (t_module* m : processing_)
                if (m->process && !m->first_child) m->process(m, n);
        after_sub_block(n);
        wire_shop_advance_events(shop_, n);
        left -= n;
        // The event list advances only between sub-blocks, never past the last one.
        if (left > 0 && midi) midi->advance(static_cast<uint32_t>(n));
    }
}

void Synth::reset() {
    wire_shop_clear_buffers(shop_);
    module_reset_tree(root_);
}

// ---- parameters by id ----

int Synth::set_parameter(int32_t module_id, int32_t param_id, float position) {
    // Goes through dispatch, so the write is counted and a top-bit module id marks an interface
    // change.
    t_message m = make_float_message(module_id, param_id, position);
    return dispatch(&m);
}

int Synth::set_parameter_int(int32_t module_id, int32_t param_id, int32_t position) {
    t_message m = make_int_message(module_id, param_id, position);
    return dispatch(&m);
}

int Synth::set_parameter_string(int32_t module_id, int32_t param_id, std::string_view text) {
    // Allocated on the first call only. Later texts up to the reserved size reuse its buffer, and
    // longer ones make it grow.
    if (!string_value_) {
        string_value_ = std::make_unique<std::string>();
        string_value_->reserve(16384); // long enough for any file name or tuning text
    }
    string_value_->assign(text);
    t_message m;
    m.kind = kMessageString;
    m.module_id = module_id;
    m.param_id = param_id;
    m.value.s = string_value_.get();
    m.owns_string = 0;
    return dispatch(&m);
}

float Synth::get_parameter(int32_t module_id, int32_t param_id) {
    // The top bit is stripped as dispatch does. A missing module, a nonzero get_message result or
    // a string value all give 0.
    t_module* mod = module_by_id(module_id & 0x7fffffff);
    if (!mod) return 0;
    t_message m;
    if (mod->get_message(mod, param_id, &m) != 0) return 0;
    if (m.kind == kMessageFloat) return m.value.f;
    if (m.kind == kMessageInt) return static_cast<float>(m.value.i);
    return 0;
}

// ---- learn, forget, links ----

namespace {
uint64_t pack_target(int32_t module_id, int32_t param_id) {
    // Module id in the high 32 bits, parameter id in the low 32: (5, 3) packs to
    // 0x0000000500000003, and (-1, -1) to all ones.
    return (uint64_t{static_cast<uint32_t>(module_id)} << 32) | static_cast<uint32_t>(param_id);
}

// Tickets tell a command's message from a stale one: a queue outlives the synths built
// over it, and a message left from an earlier synth must not run a slot of this one.
uint32_t next_ticket() {
    // Zero (free) and 0xffffffff (kClaimed) are skipped, so a ticket never looks like a slot's
    // free or claimed state. The counter is shared by every synth in the process.
    static std::atomic<uint32_t> counter{0};
    for (;;) {
        const uint32_t t = counter.fetch_add(1) + 1;
        if (t != 0 && t != 0xffffffffu) return t;
    }
}
} // namespace

void Synth::set_learn_target(int32_t module_id, int32_t param_id) {
    learn_target_.store(pack_target(module_id & 0x7fffffff, param_id));
}

void Synth::learn_target(int32_t& module_id, int32_t& param_id) const {
    const uint64_t t = learn_target_.load();
    module_id = static_cast<int32_t>(static_cast<uint32_t>(t >> 32));
    param_id = static_cast<int32_t>(static_cast<uint32_t>(t));
}

int32_t Synth::learn_module_id() const {
    int32_t m, p;
    learn_target(m, p);
    return m;
}

int32_t Synth::learn_param_id() const {
    int32_t m, p;
    learn_target(m, p);
    return p;
}

t_module* Synth::resolve_path(const std::vector<std::string>& path) const {
    return indirection_tables_resolve_path(path, root_);
}

void Synth::hold_all(MidiInputState& midi) {
    for (int ch = 0; ch < 16; ++ch)
        midi.hold(ch);
}

void Synth::release_all(MidiInputState& midi) {
    for (int ch = 0; ch < 16; ++ch)
        midi.release(ch);
}

void Synth::cancel_learn_and_forget() {
    if ((learning_ || forgetting_) && learn_input_) release_all(*learn_input_);
    // Learn and forget each hold all 16 channels; only one of them is ever pending.
    learning_ = false;
    forgetting_ = false;
}

void Synth::start_learn(MidiInputState& midi) {
    // Cancelling first releases the 16 holds of a pending learn or forget, so holds never stack
    // across starts.
    cancel_learn_and_forget();
    hold_all(midi);
    learn_input_ = &midi;
    learning_ = true;
}

void Synth::start_forget(MidiInputState& midi) {
    cancel_learn_and_forget();
    hold_all(midi);
    learn_input_ = &midi;
    forgetting_ = true;
}

// The target's current position on the 0..127 scale becomes a fraction: 63.5 gives 0.5. Nothing
// happens when no module has the target id.
void Synth::set_min_of_target() {
    int32_t id, param;
    learn_target(id, param);
    if (t_module* m = module_by_id(id))
        indirection_tables_set_min(tables_, m, param, get_parameter(id, param) / 127.0f);
}

void Synth::set_max_of_target() {
    int32_t id, param;
    learn_target(id, param);
    if (t_module* m = module_by_id(id))
        indirection_tables_set_max(tables_, m, param, get_parameter(id, param) / 127.0f);
}

bool Synth::target_has_link() {
    int32_t id, param;
    learn_target(id, param);
    t_module* m = module_by_id(id);
    return m && indirection_tables_has_link(tables_, m, param);
}

bool Synth::add_link(MidiInputState& midi, t_module* m, int32_t param_id, int channel, int controller,
                     float min, float max) {
    // No report: this may run on the audio thread. Bad numbers were refused when posted.
    if (!indirection_tables_try_add_link(tables_, m, param_id, channel, controller, min, max)) return false;
    // Channels are 1-based and holds 0-based: channel 1 holds index 0. The hold is taken only
    // after the link went in, so holds match links one for one.
    midi.hold(channel - 1);
    return true;
}

bool Synth::remove_link(MidiInputState& midi, t_module* m, int32_t param_id, int channel, int controller) {
    if (!indirection_tables_remove_link(tables_, m, param_id, channel, controller)) return false;
    midi.release(channel - 1);
    return true;
}

int Synth::add_link_by_path(MidiInputState& midi, const std::vector<std::string>& path, int32_t param_id,
                            int channel, int controller, float min, float max) {
    t_module* m = resolve_path(path);
    if (!m || !indirection_tables_add_link(tables_, m, param_id, channel, controller, min, max)) return 0;
    midi.hold(channel - 1);
    return 1;
}

int Synth::remove_link_by_path(MidiInputState& midi, const std::vector<std::string>& path, int32_t param_id,
                               int channel, int controller) {
    t_module* m = resolve_path(path);
    return m && remove_link(midi, m, param_id, channel, controller) ? 1 : 0;
}

int Synth::replace_link_by_path(MidiInputState& midi, const std::vector<std::string>& path, int old_channel,
                                int old_controller, int32_t old_param_id, int32_t new_param_id,
                                int new_controller, int new_channel, float min, float max) {
    t_module* m = resolve_path(path);
    if (!m) return 0;
    // The removal result is not checked. If adding then fails, the old link is already gone and 0
    // is returned.
    remove_link(midi, m, old_param_id, old_channel, old_controller);
    if (!indirection_tables_add_link(tables_, m, new_param_id, new_channel, new_controller, min, max))
        return 0;
    midi.hold(new_channel - 1);
    return 1;
}

void Synth::clear_links(MidiInputState& midi) {
    cancel_learn_and_forget();
    if (tables_) indirection_tables_clear_links(tables_, &midi);
}

// ---- link commands ----

bool Synth::post_link_command(const t_link_command& c) {
    // Only add and replace are range-checked, against channel 1..kLinkChannels and controller
    // 0..kLinkControllers-1. Answering true for a dropped command tells the caller there is
    // nothing to retry.
    if (c.op == t_link_command::kAdd || c.op == t_link_command::kReplace) {
        if (!c.module) return true; // a path that leads nowhere: dropped without a word
        if (c.channel < 1 || c.channel > indirection_tables::kLinkChannels) {
            kel_error("indirection_tables", __LINE__, "bad range for midi channel\n");
            return true;
        }
        if (c.controller < 0 || c.controller >= indirection_tables::kLinkControllers) {
            kel_error("indirection_tables", __LINE__, "bad range for midi_ctrl number\n");
            return true;
        }
    }
    if (c.op == t_link_command::kRemove && !c.module) return true;
    if (!queue_ || !link_slots_ || !c.midi) return false;
    for (int tries = 0; tries < kLinkCommandSlots; ++tries) {
        // The shared cursor spreads concurrent posters over the slots. Since 2^32 is a multiple of
        // 1024, its wrap keeps the index sequence unbroken.
        const uint32_t i = link_cursor_.fetch_add(1) % kLinkCommandSlots;
        LinkCommandSlot& slot = link_slots_[i];
        uint32_t expected = 0;
        if (!slot.ticket.compare_exchange_strong(expected, kClaimed)) continue;
        slot.command = c;
        const uint32_t ticket = next_ticket();
        // The ticket is stored after the command is copied, and run_link_command checks the ticket
        // before reading the command, so it reads a complete one.
        slot.ticket.store(ticket);
        t_message m;
        m.kind = kMessageLinkCommand;
        m.module_id = static_cast<int32_t>(i);
        m.param_id = static_cast<int32_t>(ticket);
        if (queue_->push(m)) return true;
        // A full queue frees the slot again.
        slot.ticket.store(0);
        return false;
    }
    return false;
}

int Synth::run_link_command(int32_t slot_index, uint32_t ticket) {
    if (!link_slots_ || slot_index < 0 || slot_index >= kLinkCommandSlots) return 0;
    LinkCommandSlot& slot = link_slots_[slot_index];
    // A message from another synth, or one whose slot was freed and refilled under a later ticket,
    // does not match, so it is ignored and the slot is left alone.
    if (slot.ticket.load() != ticket) return 0; // not this synth's command
    execute_link_command(slot.command);
    slot.ticket.store(0);
    return 1;
}

void Synth::execute_link_command(const t_link_command& c) {
    MidiInputState& midi = *c.midi;
    switch (c.op) {
    case t_link_command::kLearn:
        start_learn(midi);
        break;
    case t_link_command::kForget:
        start_forget(midi);
        break;
    case t_link_command::kSetMin:
        set_min_of_target();
        break;
    case t_link_command::kSetMax:
        set_max_of_target();
        break;
    case t_link_command::kAdd:
        add_link(midi, c.module, c.param_id, c.channel, c.controller, c.min, c.max);
        break;
    case t_link_command::kRemove:
        remove_link(midi, c.module, c.param_id, c.channel, c.controller);
        break;
    case t_link_command::kReplace:
        remove_link(midi, c.module, c.old_param_id, c.old_channel, c.old_controller);
        add_link(midi, c.module, c.param_id, c.channel, c.controller, c.min, c.max);
        break;
    default:
        break;
    }
}

void Synth::apply_row(int row, int controller, int value) {
    // Each link bound to this row and controller gets its position, goes through set_parameter
    // (which counts as a dispatched write) and is reported with module_report.
    for (midi_link* l = indirection_tables_links_at(tables_, row, controller); l; l = l->next) {
        const float p = midi_link_position(*l, value);
        set_parameter(l->module_id, l->param_id, p);
        module_report(l->module, l->param_id, p);
    }
}

void Synth::process_midi_traffic(MidiInputState& midi) {
    if (!tables_) return;
    int32_t target_id, target_param;
    learn_target(target_id, target_param);
    // A pending forget runs before this block's changes are applied. Its links' holds go back
    // through the table, and start_forget's 16 holds are released.
    if (forgetting_) {
        if (t_module* m = module_by_id(target_id))
            indirection_tables_remove_all_links(tables_, m, target_param, &midi);
        release_all(learn_input_ ? *learn_input_ : midi);
        forgetting_ = false;
    }
    int row, controller, value;
    while (midi.next_changed_controller(row, controller, value)) {
        // With links disabled, the changes are still taken out, so they do not pile up for later
        // blocks.
        if (!midi_links_enabled_) continue;
        settings_writes_.fetch_add(1, std::memory_order_relaxed);
        if (midi.is_omni()) {
            for (int r = 0; r < indirection_tables::kLinkChannels; ++r)
                apply_row(r, controller, value);
        } else {
            apply_row(row, controller, value);
            // The receive channel is 1-based: receive channel 3 matches row 2, which then also
            // applies the follow-channel row.
            if (row == midi.receive_channel() - 1)
                apply_row(indirection_tables::kFollowChannelRow, controller, value);
        }
        // If the target id names no module, learning stays pending for a later change.
        t_module* target = learning_ ? module_by_id(target_id) : nullptr;
        if (target && row != indirection_tables::kFollowChannelRow) {
            // The value that made the binding is not sent through the new link.
            midi.hold(row);
            if (!indirection_tables_try_add_link(tables_, target, target_param, row + 1, controller, 0.0f,
                                                 1.0f))
                midi.release(row); // the link pool is full: learning ends without a binding
            // The 16 learn holds go back, leaving only the new link's own hold. Learning ends at
            // the first change from a channel row.
            release_all(learn_input_ ? *learn_input_ : midi);
            learning_ = false;
        }
    }
}
