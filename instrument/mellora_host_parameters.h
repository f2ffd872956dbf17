#pragma once
// The instrument's parameter table: the settings a host sees, in their host order, and
// the twelve more that only MIDI links reach. Each row names one module parameter by the
// module's fixed id and the id its module's header names.
#include <vector>

class MpvParameterSet;
struct MpvParameterKey;

// Host parameters; the plug-in's identity declares as many.
inline constexpr int kMelloraHostParameterCount = 59;

// Fills a fresh set (one holding only its "Unused" entry) in the table's order; a set
// already filled is left alone.
void mellora_fill_parameter_set(MpvParameterSet& set);
// Every row's module and parameter, in the table's order.
std::vector<MpvParameterKey> mellora_host_parameter_keys();
