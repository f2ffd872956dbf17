#pragma once
// The instrument's panel: the layout of every control (one row each, in the order the
// panel makes them) over the pre-patched panel's machinery.
//
// Threads: the interface thread only.
#include <span>

#include "prepatched_common/ui/prepatched_player.h"

// The layout: the top strip's controls, then Panel A's, then Panel B's.
std::span<const PanelControl> mellora_panel_layout();

class MelloraPlayer : public PrepatchedPlayer {
  public:
    // False (nothing made) when the document's instrument is not ours.
    bool create(kel_gui::KelActiveRect* parent, kel_gui::KelPoint position, const PrepatchedSprites& sprites,
                PrepatchedDocument* document, Mpv* application);

  protected:
    // The recorder's select-file button and the "Load Scala File" button start their
    // asynchronous flows.
    void pushed(const MpvParameterKey& key) override;
    // The recorder's file name and the Scala scale's description.
    void read_strings(Synth& synth) override;
};
