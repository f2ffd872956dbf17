#pragma once
// Where copied or moved library items may go (paste and drop): each target node has a
// kind of content it takes, and each item the kinds it may go into. An instrument goes
// among instruments, a preset or MIDI link map into an instrument, a sub-patch, a module or
// a folder of presets, a sub-patch among sub-patches or into an instrument, a performance
// among performances; a user folder counts by what it holds.
//
// Threads: user-interface thread, like the library.
#include <vector>

class MpvDbTreeTable;

// The kind of content a node takes as a target (0: nothing may go there).
int MpvTargetKind(MpvDbTreeTable& tree, int node);
// The kind a user folder holds: its children's one kind, 0 when empty or mixed.
int MpvContentKind(MpvDbTreeTable& tree, int folder);
// Whether the nodes may go into the target: none is the target, each allows the target's
// kind, and none holds the target (nothing is put inside itself).
bool MpvMayPlace(MpvDbTreeTable& tree, const std::vector<int>& nodes, int target);
