/*
 * Keeps modules addressable by number and binds each (channel, controller) pair to the module
 * parameters it moves. Create makes three fixed arrays and threads every pool record onto the free
 * list, so later link edits only move records between that list and the 17 × 130 list heads. Ids
 * come from next_id, register stores a module by id, and dispatch looks it up from the message.
 * Range edits, export and midi_link_position all read the same pair: offset is the lower end on
 * the 0..127 scale and scale is the width divided by 127.
 */
#include "engine/indirection_tables.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/midi_input_state.h"
#include "engine/modular.h"
#include "engine/report.h"

namespace {
// One list head per row and controller: 17 × 130 = 2210 heads.
constexpr int kListCount = indirection_tables::kLinkChannels * indirection_tables::kLinkControllers;

bool matches(const midi_link* l, const t_module* m, int32_t param_id) {
    return l->module == m && l->param_id == param_id;
}

// The record is reset before it goes on the free list, so a pooled record keeps no module pointer;
// next is set after the reset.
void give_back(indirection_tables* t, midi_link* l) {
    *l = midi_link{};
    l->next = t->free_links;
    t->free_links = l;
}

// Channels are 1-based here (1..17); the row is channel - 1.
bool channel_ok(int channel) {
    return channel >= 1 && channel <= indirection_tables::kLinkChannels;
}
bool controller_ok(int controller) {
    return controller >= 0 && controller < indirection_tables::kLinkControllers;
}
} // namespace

indirection_tables* indirection_tables_create() {
    auto* t = new (std::nothrow) indirection_tables;
    if (!t) {
        kel_error("indirection_tables", __LINE__, "can't allocate memory for indirection_tables\n");
        return nullptr;
    }
    t->link_fset.reset(new (std::nothrow) indirection_tables::entry[indirection_tables::kModuleTableSize]);
    t->link_table.reset(new (std::nothrow) midi_link*[kListCount]());
    t->link_pool.reset(new (std::nothrow) midi_link[indirection_tables::kLinkPoolSize]);
    // With nothrow a failed array new gives null; deleting t releases whichever arrays did
    // allocate through their unique_ptrs.
    if (!t->link_fset || !t->link_table || !t->link_pool) {
        kel_error("indirection_tables", __LINE__, "can't allocate memory for link_fset and/or link_table\n");
        delete t;
        return nullptr;
    }
    // Pushing from the last index down leaves link_pool[0] at the free head, so records are handed
    // out in array order.
    for (int i = indirection_tables::kLinkPoolSize - 1; i >= 0; --i)
        give_back(t, &t->link_pool[i]);
    return t;
}

void indirection_tables_free(indirection_tables* t) {
    delete t;
}

int32_t indirection_tables_next_id(indirection_tables* t) {
    // Answers the current value, then advances it; the first id is 1, since table entry 0 is never
    // used.
    return t->next_id++;
}

void indirection_tables_register(indirection_tables* t, t_module* m, int32_t id) {
    // Id 0 and ids of 4096 or more are refused with a warning, and the module's id stays
    // unchanged.
    if (id <= 0 || id >= indirection_tables::kModuleTableSize) {
        kel_warning("indirection_tables", __LINE__, "Too many modules. Please lower polyphony.\n");
        return;
    }
    t->link_fset[id].module = m;
    // A null module clears the slot without touching any module's id.
    if (m) m->id = id;
}

t_module* indirection_tables_module(indirection_tables* t, int32_t id) {
    if (id <= 0 || id >= indirection_tables::kModuleTableSize) return nullptr;
    return t->link_fset[id].module;
}

int indirection_tables_dispatch(indirection_tables* t, t_message* msg) {
    t_module* m = indirection_tables_module(t, msg->module_id);
    // An id out of range or never registered gives null, and the answer is 0.
    return m ? module_dispatch_message(m, msg) : 0;
}

// ---- MIDI links ----

void indirection_tables_clear_links(indirection_tables* t, MidiInputState* midi) {
    for (int i = 0; i < kListCount; ++i) {
        // Each list is emptied from its head. The row is i / 130, so i = 135 is row 1 (channel 2),
        // and its hold is released once per link.
        while (midi_link* l = t->link_table[i]) {
            t->link_table[i] = l->next;
            give_back(t, l);
            if (midi) midi->release(i / indirection_tables::kLinkControllers);
        }
    }
}

bool indirection_tables_try_add_link(indirection_tables* t, t_module* m, int32_t param_id, int channel,
                                     int controller, float min, float max) {
    // Every check runs before a record is taken, so a refusal leaves the pool unchanged; an empty
    // pool shows as a null free_links.
    if (!m || !channel_ok(channel) || !controller_ok(controller) || !t->free_links) return false;
    if (!std::isfinite(min) || !std::isfinite(max)) return false;
    min = std::clamp(min, 0.0f, 1.0f);
    max = std::clamp(max, 0.0f, 1.0f);
    midi_link* l = t->free_links;
    t->free_links = l->next;
    l->module = m;
    l->module_id = m->id;
    l->param_id = param_id;
    // Worked: min 0.25, max 0.75 gives scale 0.5 and offset 31.75; value 127 then maps to 0.5 ×
    // 127 + 31.75 = 95.25. Min 0.8, max 0.2 gives scale -0.6.
    l->scale = max - min;
    l->offset = min * 127.0f;
    // The new link becomes the head, so each list holds the newest link first.
    midi_link*& head = t->head(channel - 1, controller);
    l->next = head;
    head = l;
    return true;
}

int indirection_tables_add_link(indirection_tables* t, t_module* m, int32_t param_id, int channel,
                                int controller, float min, float max) {
    if (!m) {
        kel_error("indirection_tables", __LINE__, "module is NULL\n");
        return 0;
    }
    if (!channel_ok(channel)) {
        kel_error("indirection_tables", __LINE__, "bad range for midi channel\n");
        return 0;
    }
    if (!controller_ok(controller)) {
        kel_error("indirection_tables", __LINE__, "bad range for midi_ctrl number\n");
        return 0;
    }
    if (!std::isfinite(min) || !std::isfinite(max)) {
        kel_error("indirection_tables", __LINE__, "bad range for midi link\n");
        return 0;
    }
    // The checks above have already passed, so a false here can only mean the pool is empty.
    if (!indirection_tables_try_add_link(t, m, param_id, channel, controller, min, max)) {
        kel_error("indirection_tables", __LINE__, "can't allocate memory for new_midi_link\n");
        return 0;
    }
    return 1;
}

int indirection_tables_remove_link(indirection_tables* t, t_module* m, int32_t param_id, int channel,
                                   int controller) {
    if (!channel_ok(channel) || !controller_ok(controller)) return 0;
    // p points at the slot holding the current link, so unlinking writes straight into the head or
    // the previous link's next; only the first match goes.
    for (midi_link** p = &t->head(channel - 1, controller); *p; p = &(*p)->next) {
        if (!matches(*p, m, param_id)) continue;
        midi_link* l = *p;
        *p = l->next;
        give_back(t, l);
        return 1;
    }
    return 0;
}

int indirection_tables_remove_all_links(indirection_tables* t, t_module* m, int32_t param_id,
                                        MidiInputState* midi) {
    int removed = 0;
    for (int row = 0; row < indirection_tables::kLinkChannels; ++row)
        for (int c = 0; c < indirection_tables::kLinkControllers; ++c)
            for (midi_link** p = &t->head(row, c); *p;) {
                // p moves on only past a kept link; after a removal *p already holds the
                // successor.
                if (!matches(*p, m, param_id)) {
                    p = &(*p)->next;
                    continue;
                }
                midi_link* l = *p;
                *p = l->next;
                give_back(t, l);
                // The 0-based row is released, not the 1-based channel.
                if (midi) midi->release(row);
                ++removed;
            }
    return removed;
}

int indirection_tables_replace_link(indirection_tables* t, t_module* m, int old_channel, int old_controller,
                                    int32_t old_param_id, int32_t new_param_id, int new_controller,
                                    int new_channel, float min, float max) {
    // The removal's result is ignored: the new link is added even when no old one matched.
    indirection_tables_remove_link(t, m, old_param_id, old_channel, old_controller);
    return indirection_tables_add_link(t, m, new_param_id, new_channel, new_controller, min, max);
}

namespace {
// Every list is scanned, because one parameter may be linked on several channels and controllers.
template <class F> void for_each_link_of(indirection_tables* t, t_module* m, int32_t param_id, F f) {
    for (int i = 0; i < kListCount; ++i)
        for (midi_link* l = t->link_table[i]; l; l = l->next)
            if (matches(l, m, param_id)) f(*l);
}
} // namespace

// Min and max move one end of the range and keep the other. The 0.4 is the rounding
// bias of the controller scale: positions are truncated, so a stored lower end sits
// 0.4 above the exact one and the upper end is computed back without it.
void indirection_tables_set_min(indirection_tables* t, t_module* m, int32_t param_id, float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    for_each_link_of(t, m, param_id, [x](midi_link& l) {
        const float old_offset = l.offset;
        // The upper end, old_offset / 127 + scale, is kept. Worked: offset 31.75 and scale 0.5
        // (ends 0.25..0.75) with x = 0.5 give offset 63.9 and scale 0.25.
        l.offset = x * 127.0f + 0.4f;
        l.scale = l.scale + old_offset / 127.0f - x;
    });
}

void indirection_tables_set_max(indirection_tables* t, t_module* m, int32_t param_id, float x) {
    // The lower end is recovered without the 0.4 bias. Worked: x = 0.5 gives y = 0.505; with
    // offset 63.9 the lower end is 0.5, so the scale becomes 0.005.
    const float y = std::clamp(x * 1.01f, 0.0f, 1.0f);
    for_each_link_of(t, m, param_id, [y](midi_link& l) { l.scale = y - (l.offset - 0.4f) / 127.0f; });
}

bool indirection_tables_has_link(indirection_tables* t, t_module* m, int32_t param_id) {
    bool found = false;
    // The scan does not stop at the first match; found only records that one exists.
    for_each_link_of(t, m, param_id, [&found](midi_link&) { found = true; });
    return found;
}

midi_link* indirection_tables_links_at(indirection_tables* t, int row, int controller) {
    // Row is 0-based here (0..16), unlike the channel that add and remove take.
    if (row < 0 || row >= indirection_tables::kLinkChannels || !controller_ok(controller)) return nullptr;
    return t->head(row, controller);
}

void indirection_tables_export(indirection_tables* t, midi_link_export& out) {
    for (int row = 0; row < indirection_tables::kLinkChannels; ++row)
        for (int c = 0; c < indirection_tables::kLinkControllers; ++c)
            for (const midi_link* l = t->head(row, c); l; l = l->next) {
                // All seven lists are pushed together for each link, so one index addresses the
                // same link in every list.
                out.type_names.push_back(l->module->type_name);
                // Root first, as Resolve path reads it back.
                std::vector<std::string> path;
                for (const t_module* p = l->module; p; p = p->parent)
                    path.push_back(p->name);
                std::reverse(path.begin(), path.end());
                out.paths.push_back(std::move(path));
                out.param_ids.push_back(l->param_id);
                // The row goes back to the 1-based channel that add takes.
                out.channels.push_back(row + 1);
                out.controllers.push_back(c);
                // Both ends are read straight from offset and scale, so a set_min bias shows up in
                // the exported values.
                out.mins.push_back(l->offset / 127.0f);
                out.maxs.push_back(l->offset / 127.0f + l->scale);
            }
}

t_module* indirection_tables_resolve_path(const std::vector<std::string>& names, t_module* root) {
    if (names.empty() || !root) return nullptr;
    std::size_t i = 0;
    t_module* found = root;
    // The root's name may open the path: when it matches it is skipped; otherwise names[0] is
    // looked for among the root's children.
    if (module_names_match(root->name, names[0])) ++i;
    t_module* children = root->first_child;
    for (; i < names.size(); ++i) {
        t_module* next = nullptr;
        // Among siblings with the same name, the first one in the list wins.
        for (t_module* c = children; c; c = c->next_sibling)
            if (module_names_match(c->name, names[i])) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        found = next;
        children = next->first_child;
    }
    // A path that ends on a module with children answers null.
    return found->first_child ? nullptr : found;
}

float midi_link_position(const midi_link& link, int value) {
    float p = link.scale * static_cast<float>(value) + link.offset;
    // Inverted links sit 0.3 lower so that, after truncation, their ends land where the
    // positions of a plain link over the same range would.
    if (link.scale < 0) p -= 0.3f;
    return p;
}
