// Arbitrary MIDI-link text: the reader must never crash; whatever the writer makes of
// what was read must read again without a fault and settle (numbers on six digits may
// move once: a value at the edge of the float range rounds to a neighbour); and every
// link let into a table must map every controller value to a finite position.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/midi_input_state.h"
#include "engine/midi_link_text.h"
#include "engine/report.h"
#include "engine/synth.h"

namespace {

midi_link_export read_all(std::string_view text, bool* ok = nullptr) {
    midi_link_export out;
    const bool read = midi_link_text_read(text, [&out](const midi_link_text_link& l) {
        midi_link_export_add(out, l);
        return true;
    });
    if (ok) *ok = read;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel_set_log_sink([](const char*) {});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string once = midi_link_text_write(read_all(text));
    bool ok = false;
    const std::string twice = midi_link_text_write(read_all(once, &ok));
    if (!ok || midi_link_text_write(read_all(twice)) != twice) __builtin_trap();

    // The links into a small instrument: root mo with two leaves.
    Synth synth;
    synth.create_tables();
    t_module* root = module_create_composite("44100 1024 0 0 main_synth mo");
    synth.set_root(root);
    synth.register_module(root);
    for (const char* name : {"Volume", "fork0"}) {
        t_module* m = module_alloc<t_module>(0, 1);
        m->name = name;
        module_add_child(root, m);
        synth.register_module(m);
    }
    synth.finish_graph();
    MidiInputState midi;
    midi_link_text_read(text, [&](const midi_link_text_link& l) {
        synth.add_link_by_path(midi, l.path, l.param_id, l.channel, l.controller, l.min, l.max);
        return true;
    });
    for (int row = 0; row < indirection_tables::kLinkChannels; ++row)
        for (int c = 0; c < indirection_tables::kLinkControllers; ++c)
            for (const midi_link* l = indirection_tables_links_at(synth.tables(), row, c); l; l = l->next)
                for (int v : {0, 64, 127})
                    if (!std::isfinite(midi_link_position(*l, v))) __builtin_trap();
    synth.clear_links(midi);
    return 0;
}
