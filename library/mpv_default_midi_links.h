#pragma once
// The instrument's default MIDI link map: the map that its library row marks as its
// default (General MIDI's volume, expression and modulation wheel in the factory
// library). A new document starts with it, and so does a render; a program change keeps
// the links the document has, and a saved state brings its own.
//
// Threads: reads the library; the caller keeps it off the audio thread and out of the
// reconfiguration gate.
#include <string>

#include "library/kel_db_row.h"

class MpvDb;
class MpvDbMidiLink;
class MpvDbTree;

struct MpvDefaultMidiLinks {
    std::string text;           // the map's MIDI-link text
    std::string name;           // its tree node's name
    TKelRowRef<MpvDbTree> node; // its tree node
    TKelRowRef<MpvDbMidiLink> row;
};

// The default map of the library's instrument (the first one under the instruments'
// folder that names a map). False, with `out` empty, when none names one or the map's
// rows are missing or cannot be read.
bool MpvReadDefaultMidiLinks(MpvDb& db, MpvDefaultMidiLinks& out);
