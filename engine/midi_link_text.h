#pragma once
// The text in which a document's MIDI links are stored (in the library, the plug-in state
// and the host programs): sections that open and close the module path, and one line per
// link. A link of parameter 1 of Volume under the root mo, on channel 17, controller 7,
// over the full range reads
//   { mo
//     Volume 1 17 7 0 1
//   }
// Links whose paths share leading names share the open sections. Numbers are written
// without the C locale: a host running with a decimal comma still writes "0.5".
//
// Threads: plain functions over their arguments; they allocate, so they stay off the
// audio thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/indirection_tables.h"

// One link line as read: the module path root first, the numbers as the text gives them.
struct midi_link_text_link {
    std::vector<std::string> path;
    int32_t param_id = 0;
    int32_t channel = 0;
    int32_t controller = 0;
    float min = 0, max = 1;
};

// Appends one link to the parallel lists of an export.
void midi_link_export_add(midi_link_export& out, const midi_link_text_link& link, std::string type_name = {});

// The text of the exported links, in export order; no links give an empty text.
std::string midi_link_text_write(const midi_link_export& links);

// Hands every link line to `add`, in text order. False at the first fault: a "}" with no
// section open, a section without a name, a link line with a missing field or a field
// that is not a whole decimal number (floats must also be finite), or `add` answering
// false (it cannot take more). The links handed over before the fault stay handed over.
bool midi_link_text_read(std::string_view text, const std::function<bool(const midi_link_text_link&)>& add);
