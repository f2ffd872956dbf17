#pragma once
// Deleting library items with everything they hold, as the browser's Delete does: what
// stops it (a sub-patch that a patch left behind still includes) and the deletion itself,
// which clears the references other rows keep to what goes (default presets and MIDI link
// maps of patches, program-change rows).
//
// Threads: user-interface thread, like the library.
#include <optional>
#include <string>
#include <vector>

class MpvDb;

// A sub-patch that would go while patches that stay include it: its name, and the names
// of the instruments and of the sub-patches that use it.
struct MpvSubpatchInUse {
    std::string subpatch;
    std::vector<std::string> instruments;
    std::vector<std::string> subpatches;
};

// The first sub-patch among the nodes and everything below them that a patch outside
// them includes; nothing when the nodes may all go.
std::optional<MpvSubpatchInUse> MpvFindSubpatchInUse(MpvDb& db, const std::vector<int>& nodes);

// Deletes the nodes with their content, children first, each object row with its node.
// Runs inside the caller's transaction (one for the whole delete) and throws
// KelDbException on failure. Answers the row ids of the instruments and sub-patches
// deleted, for the settings that may name them. Ids that no longer exist are passed over.
std::vector<int> MpvDeleteNodes(MpvDb& db, const std::vector<int>& nodes);
