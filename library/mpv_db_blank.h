#pragma once
// A library file made from nothing: the six tables that the factory library brings
// (Arbre, Preset, MidiLink, Patch, PatchLink, Module), with an engine-assigned integer
// key each, their indexes, and the root node with the top folders under it (instruments,
// effect modules, sub-patches, imports). Opening it with MpvDb and running Upgrade adds
// the rest. The factory library is built on it; tests and benchmarks make their
// libraries with it.
//
// Threads: any thread, for a file that nobody else uses yet.
#include <string>

// Node ids of the folders that a blank library starts with.
enum MpvDbBlankFolder : int {
    kMpvDbRootNode = 1,
    kMpvDbInstrumentsNode = 2,
    kMpvDbModulesNode = 3,
    kMpvDbSubpatchesNode = 4,
    kMpvDbImportsNode = 5,
};

// Creates the file; throws KelDbException when it exists already or cannot be written.
// A file that could not be completed is removed again.
void MpvDbCreateBlankLibrary(const std::string& path);
