#pragma once
// The instrument's controllable settings as the application sees them: parameter
// descriptions keyed by (module id, parameter number), the mapping between the 0..1
// values of hosts and controllers and the engine's controller positions, and the texts
// a display shows. The host's numbered view of it is the plug-in's (MpvParameterSetVst);
// the documents, the MIDI links and the panel use the keys.
//
// Threads: filled once on the control side with its document. Writes reach the engine
// only through the document's message queue; reads of the engine (control_value,
// display) look at module state, so their callers keep them apart from whatever
// rebuilds or writes that state (the application's lock and the synth's settings latch).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/modular.h"
#include "framework/kel_split_gui_queue.h"

class Synth;
class KelSimpleSynthQueue;

struct MpvParameterKey {
    int32_t module_id = -1;
    int32_t param_id = -1;
    friend auto operator<=>(const MpvParameterKey&, const MpvParameterKey&) = default;
};

inline constexpr int32_t kEnableParameter = 0xFFFF; // a module's on/off switch

// The panel marks a value set with Control held by the module id's top bit; the key
// itself is the same.
inline constexpr int32_t kControlHeldBit = static_cast<int32_t>(0x80000000u);
constexpr MpvParameterKey mpv_plain_key(MpvParameterKey key) {
    key.module_id &= ~kControlHeldBit;
    return key;
}

enum : int32_t { kDescriptionContinuous = 1, kDescriptionList = 2, kDescriptionSwitch = 3 };

struct MpvParameterDescription {
    int32_t kind = kDescriptionContinuous;
    bool controllable = true;
    bool host_visible = true;
    float minimum = 0, maximum = 127, default_value = 0, range = 127;
    std::string name_text; // variants from the longest, separated by "\n"
    std::vector<std::string> labels;
};

// A controller position of the description as a 0..1 value, and back.
float mpv_normalise(const MpvParameterDescription& d, float v);
int32_t mpv_denormalise(const MpvParameterDescription& d, float x);

// Reports from the engine: attached to an instrument, the set observes its modules, so a
// value that the engine moves itself (a MIDI link, a learned controller) reaches
// engine_changed as a knob turned on the panel would.
class MpvParameterSet : public ModuleObserver {
  public:
    MpvParameterSet();
    ~MpvParameterSet() override = default;
    MpvParameterSet(const MpvParameterSet&) = delete;
    MpvParameterSet& operator=(const MpvParameterSet&) = delete;

    void add(const MpvParameterKey& key, MpvParameterDescription d, bool silent = false);
    const MpvParameterDescription* find(const MpvParameterKey& key) const;
    std::size_t size() const { return descriptions_.size(); }

    // The instrument the keys name and its message queue, given by the document that
    // built it (null before). The set becomes the observer of every module of the
    // instrument (while no block renders: the document builds it).
    void attach(Synth* synth, KelSimpleSynthQueue* queue);
    Synth* synth() const { return synth_; }
    KelSimpleSynthQueue* queue() const { return queue_; }

    // The key's controller position as its module reports it; 0 without an instrument.
    float control_value(const MpvParameterKey& key) const;
    // Queues an integer controller position for the key; it reaches the module at the
    // start of the next block. Answers the message's number, 0 when it was dropped.
    uint64_t write(const MpvParameterKey& key, int32_t value) const;
    // What a display shows for the key's current value: a list's label, else the text
    // of the module's parameter object, else "On"/"Off" for a switch or the whole
    // controller position. Empty for an unknown key.
    std::string display(const MpvParameterKey& key) const;

    // A control value the engine reports for (module, parameter): on whatever thread
    // runs the module (the audio thread while rendering), so it only queues or calls what
    // never waits. The base keeps nothing.
    virtual void engine_changed(const MpvParameterKey&, float) {}
    void received(t_module* m, int id, float value) override;
    // No host parameter holds a text.
    bool hears_strings() const override { return false; }

    // The panel's side: an edit's bracket around a gesture and a value the user set. The
    // base writes the value to the instrument; a host's set also records it.
    virtual void begin_edit(const MpvParameterKey&) {}
    virtual void set_value(const MpvParameterKey& key, int32_t value) { write(mpv_plain_key(key), value); }
    virtual void end_edit(const MpvParameterKey&) {}

    // Values that move without the panel (a host's write, a MIDI link, a module's report)
    // go here for the open editors to follow at their next tick. Pushing never waits or
    // allocates (integers and floats), so the audio thread may push.
    KelSplitGuiQueueWriter& gui_queue() { return gui_queue_; }

  protected:
    virtual void description_added(const MpvParameterKey&, const MpvParameterDescription&) {}

  private:
    std::map<MpvParameterKey, MpvParameterDescription> descriptions_;
    Synth* synth_ = nullptr;
    KelSimpleSynthQueue* queue_ = nullptr;
    KelSplitGuiQueueWriter gui_queue_;
};
