// Slots, joins and the wire shop: every net gets exactly one buffer, every unconnected
// input the shared zero buffer, every unconnected output the shared discard buffer.
#include <cstring>

#include "engine/modular.h"
#include "engine/report.h"

namespace {

// Follows net_next from a non-null head to the last slot of its net. The time grows with the
// number of slots in the net.
t_slot* net_tail(t_slot* head) {
    t_slot* s = head;
    while (s->net_next)
        s = s->net_next;
    return s;
}

// Appends B's net to A's and points B's slots at A's head.
void merge_nets(t_slot* a, t_slot* b) {
    // A net is identified by its head slot. When both slots already share a head, the call returns
    // without splicing, which keeps the list free of a cycle. For example, with A's net a1→a2 and
    // B's net b1, the result is a1→a2→b1, and b1's head becomes a1.
    t_slot* a_head = a->net_head;
    t_slot* b_head = b->net_head;
    if (a_head == b_head) return;
    net_tail(a_head)->net_next = b_head;
    for (t_slot* s = b_head; s; s = s->net_next)
        s->net_head = a_head;
}

// b is passed twice because each message's third %d repeats the destination slot number.
int refuse(const char* format, int a, int b) {
    kel_error("wires", __LINE__, format, a, b, b);
    return -1;
}

// The join table: A is the source slot, B the destination slot.
int join_slots(t_slot* a, t_slot* b) {
    // Returns 1 when the slots are joined and -1 when the join is refused. Slots keep their state
    // in every refused case. A destination that was Null becomes Receiving and one that was Bin
    // becomes Sending, so Null and Bin destinations are accepted and already connected ones are
    // refused.
    const int na = a->number, nb = b->number;
    switch (a->state) {
    case kSlotBin:
        if (b->state == kSlotNull) {
            merge_nets(a, b);
            a->state = kSlotSending;
            b->state = kSlotReceiving;
        } else if (b->state == kSlotBin) {
            merge_nets(a, b);
            a->state = kSlotSending;
            b->state = kSlotSending;
        } else {
            return refuse("can't connect output %d to slot %d :\n slot %d already recive signal \n", na, nb);
        }
        return 1;
    // The source is an unconnected input. It stays Null when joined to another Null, and it
    // becomes Receiving when joined to a Bin, which then turns Sending.
    case kSlotNull:
        if (b->state == kSlotNull) {
            merge_nets(a, b);
            b->state = kSlotReceiving;
        } else if (b->state == kSlotBin) {
            merge_nets(a, b);
            a->state = kSlotReceiving;
            b->state = kSlotSending;
        } else {
            return refuse("can't connect input %d to output %d:\nslot %d already recives signal \n", na, nb);
        }
        return 1;
    case kSlotSending:
        if (b->state == kSlotNull) {
            merge_nets(a, b);
            b->state = kSlotReceiving;
        } else if (b->state == kSlotBin) {
            merge_nets(a, b);
            b->state = kSlotSending;
        } else {
            return refuse("can't connect out %d to input %d:\nslot %d already recives signal \n", na, nb);
        }
        return 1;
    // A receiving source accepts only a Null destination, so a Bin destination is refused here as
    // well.
    default: // receiving
        if (b->state == kSlotNull) {
            merge_nets(a, b);
            b->state = kSlotReceiving;
            return 1;
        }
        return refuse("can't connect inlet %d to input %d:\nslot %d already recives signal \n", na, nb);
    }
}

} // namespace

int module_connect(t_module* src, int out, t_module* dst, int in) {
    if (!src || !dst) return -1;
    // Inside a composite the composite's own slots face inwards.
    const bool inlet = dst->parent == src;
    const bool outlet = src->parent == dst;
    std::vector<t_slot>& from = inlet ? src->inputs : src->outputs;
    std::vector<t_slot>& to = outlet ? dst->outputs : dst->inputs;
    const int from_count = static_cast<int>(from.size());
    const int to_count = static_cast<int>(to.size());
    // Slot numbers count from 1. A zero or out-of-range number returns -1 before any slot is
    // touched.
    if (out < 1 || out > from_count || in < 1 || in > to_count) return -1;
    return join_slots(&from[out - 1], &to[in - 1]);
}

// The () zero-fills the samples, and there is at least one sample. The event store gets the
// length, but never less than 128.
t_xbuffer::t_xbuffer(int length)
    : samples(new float[length > 0 ? length : 1]()), events(length > 128 ? length : 128) {}

wire_shop* wire_shop_create(int length) {
    // A length of zero or less falls back to 1024.
    if (length <= 0) length = 1024;
    // nothrow new gives null instead of throwing. The two buffers after it throw bad_alloc, and
    // the handler deletes the partly built shop.
    auto* shop = new (std::nothrow) wire_shop;
    if (!shop) {
        KEL_ERROR("can't allocate memory for wire_shop\n");
        return nullptr;
    }
    shop->length = length;
    try {
        shop->zero = std::make_unique<t_xbuffer>(length);
        shop->discard = std::make_unique<t_xbuffer>(length);
    } catch (const std::bad_alloc&) {
        KEL_ERROR("can't allocate memeory for x buffer\n");
        delete shop;
        return nullptr;
    }
    return shop;
}

void wire_shop_free(wire_shop* shop) {
    delete shop;
}

namespace {

bool assign_net(wire_shop* shop, t_slot* slot) {
    // assign_net sets the buffer of every slot in the net at once, so a slot that already has a
    // buffer belongs to a finished net. Each net therefore gets a single buffer. The state of the
    // first slot visited in a net decides which buffer that is.
    if (slot->buffer) return true;
    t_xbuffer* pair = nullptr;
    if (slot->state == kSlotNull) {
        pair = shop->zero.get();
    } else if (slot->state == kSlotBin) {
        pair = shop->discard.get();
    } else {
        try {
            shop->made.push_back(std::make_unique<t_xbuffer>(shop->length));
        } catch (const std::bad_alloc&) {
            KEL_ERROR("can't allocate memeory for x buffer\n");
            return false;
        }
        pair = shop->made.back().get();
    }
    for (t_slot* s = slot->net_head; s; s = s->net_next)
        s->buffer = pair;
    return true;
}

bool build_io_table(wire_shop* shop, t_module* m) {
    // The table is built locally and moved in only after every slot succeeds, so a failure leaves
    // m->io as it was.
    std::vector<t_io_entry> io;
    try {
        io.resize(m->inputs.size() + m->outputs.size());
    } catch (const std::bad_alloc&) {
        KEL_ERROR("can't allocate memory\n");
        return false;
    }
    std::size_t k = 0;
    // Inputs come first, then outputs. Output j lands at index inputs.size() + j.
    for (auto* slots : {&m->inputs, &m->outputs}) {
        for (t_slot& s : *slots) {
            if (!assign_net(shop, &s)) return false;
            io[k].buffer = s.buffer->samples.get();
            io[k].xbuffer = s.buffer;
            ++k;
        }
    }
    m->io = std::move(io);
    return true;
}

} // namespace

// Children are handled before their parent, depth first. The walk goes on after a failure, so
// every module is tried and ok reports whether any step failed.
bool wire_shop_assign_buffers(wire_shop* shop, t_module* root) {
    if (!shop) return false;
    bool ok = true;
    for (t_module* m = root; m; m = m->next_sibling) {
        if (m->first_child && !wire_shop_assign_buffers(shop, m->first_child)) ok = false;
        if (!build_io_table(shop, m)) ok = false;
    }
    return ok;
}

void wire_shop_clear_buffers(wire_shop* shop) {
    for (auto& b : shop->made) {
        // Only the shop's own net buffers are cleared. The shared zero and discard buffers are
        // left alone.
        std::memset(b->samples.get(), 0, sizeof(float) * shop->length);
        b->events.clear();
    }
}

void wire_shop_advance_events(wire_shop* shop, int n) {
    // As with clearing, only the net buffers in made advance their events, and the shared zero and
    // discard buffers are skipped.
    for (auto& b : shop->made)
        b->events.advance(static_cast<uint32_t>(n));
}
