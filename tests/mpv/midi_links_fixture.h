#pragma once
// The instrument with its parameter table and the document's link operations over it;
// settling renders blocks until the queue is empty, as the application's settle does
// while the host plays.
#include <functional>

#include "instrument/mellora_host_parameters.h"
#include "mpv/mpv_midi_links.h"
#include "mpv/mpv_parameter_set.h"
#include "tests/instrument/instrument_fixture.h"

namespace links_test {

struct DocumentLinks {
    mellora::test::Instrument instrument;
    MpvParameterSet parameters;
    int changes = 0;
    MpvMidiLinks links{&instrument.synth, instrument.midi.get(), &parameters, [this] { settle(); },
                       [this] { ++changes; }};

    DocumentLinks() {
        mellora_fill_parameter_set(parameters);
        parameters.attach(&instrument.synth, &instrument.messages);
    }
    void settle() {
        while (instrument.messages.taken() < instrument.messages.pushed())
            block();
    }
    void block() {
        instrument.render(64, 64);
        instrument.left.clear();
        instrument.right.clear();
    }
    std::vector<std::string> path(t_module* m) const { return MpvMidiLinks::path_of(m); }
};

} // namespace links_test
