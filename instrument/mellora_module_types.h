#pragma once
// The module types of the instrument: every type its graph is made of, by the type name
// that modules write in state text, with its creation function. The graph build, the
// type repository and the tests all read this one table, so a type added here is built
// by name, catalogued and tried at every rate.
//
// Threads: the table is constant; creation runs on the building thread and allocates.
#include <span>
#include <string_view>

struct t_module;

struct MelloraModuleType {
    const char* type_name;
    // Null, with an error report where the type gives one, on a line it cannot read.
    t_module* (*create)(std::string_view line);
    // What the creation line holds, in scanf notation ("%f %d %63s": sample rate, an
    // integer, instance name); the type's header says what each field means.
    const char* descriptor;
    // Signal slots; -1 where the creation line sets the number.
    int inputs, outputs;
    // The type as the user reads it (the MIDI links list, the library's module folder).
    const char* label;
};

extern const std::span<const MelloraModuleType> kMelloraModuleTypes;

// The table's entry for a type name; null for a type the instrument does not have.
const MelloraModuleType* mellora_module_type(std::string_view type_name);
// Creates a module of the named type from its creation line. Null, with an error
// report, for an unknown type or a line the type refuses.
t_module* mellora_create_module(std::string_view type_name, std::string_view line);
