#pragma once
// The MIDI-link operations of a document over its instrument: the learn target, learn,
// forget, minimum and maximum, adding, removing and replacing links by module path, the
// links as a list and as text, and the names that the menus and dialogs show.
//
// Threads: the control side (the interface thread, or a host thread under the
// application's lock). The edits never touch the link table while a block renders: they
// are posted to the audio thread through the synth's message queue and take effect at
// the start of the next block. When the queue cannot take one, `settle` lets it drain
// (the application waits for the blocks, or applies the queue inside its gate) and the
// edit is posted again. The list and the text first settle, so they include every edit
// posted before, then read the table under the synth's settings latch. load_text edits
// the table directly: its caller holds the reconfiguration gate (or no block renders).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/indirection_tables.h"

class MidiInputState;
class MpvParameterSet;
class Synth;
struct t_link_command;
struct t_module;

// One link as the document sees it.
struct MpvMidiLink {
    std::string type_name;
    std::vector<std::string> path; // instance names, the root's first
    int32_t param_id = 0;
    int32_t controller = 0; // 0..127 control change, 128 channel pressure, 129 pitch bend
    int32_t channel = 17;   // 1..16, 17 the instrument's own channel
    float min = 0, max = 1;
};

class MpvMidiLinks {
  public:
    // The name of a parameter that no table entry names.
    static constexpr const char* kNoName = "N/A";
    static constexpr std::size_t kNameLength = 512;

    // Any may be null: without a synth every operation does nothing. `settle` makes every
    // message queued so far reach the instrument; `changed` is told of every edit (the
    // document marks its links dirty).
    MpvMidiLinks(Synth* synth, MidiInputState* midi, const MpvParameterSet* parameters,
                 std::function<void()> settle = {}, std::function<void()> changed = {});

    bool has_instrument() const;
    Synth* synth() const { return synth_; }

    // ---- the learn target (set by the panel for the control pressed last) ----
    void set_learn_target(int32_t module_id, int32_t param_id);
    // Null when no target is set or its module does not exist.
    t_module* target_module() const;
    int32_t target_param_id() const;
    bool target_has_link() const;
    std::string target_name() const;

    // ---- edits, posted to the audio thread ----
    void learn();
    void forget();
    void set_minimum();
    void set_maximum();
    void add(const std::vector<std::string>& path, int32_t param_id, int32_t controller, int32_t channel,
             float min, float max);
    void remove(const std::vector<std::string>& path, int32_t param_id, int32_t channel, int32_t controller);
    void replace(const std::vector<std::string>& path, int32_t listed_channel, int32_t listed_controller,
                 int32_t listed_param_id, int32_t param_id, int32_t controller, int32_t channel, float min,
                 float max);

    // ---- the links as they stand once every posted edit has arrived ----
    // Channel rows 1 to 17, controllers 0 to 129, newest first within one pair.
    std::vector<MpvMidiLink> links() const;
    std::string write_text() const;
    // Replaces every link by those of the text. False when the text is malformed or the
    // table is full; the links read before the fault stay. A link whose path leads to no
    // module of this instrument, or whose channel or controller is out of range, is left
    // out (logged) and reading goes on.
    bool load_text(std::string_view text);

    // ---- names ----
    // The first name of the parameter's entry in the host parameter table, at most 512
    // characters; "N/A" without a module or an entry.
    std::string parameter_name(const t_module* m, int32_t param_id) const;
    std::string parameter_name(const std::vector<std::string>& path, int32_t param_id) const;
    t_module* resolve(const std::vector<std::string>& path) const;
    // Instance names from the root down to m.
    static std::vector<std::string> path_of(const t_module* m);

  private:
    // Posts the edit (see the threads note above) and tells `changed`.
    void edit(t_link_command c) const;
    midi_link_export export_settled() const;

    Synth* synth_;
    MidiInputState* midi_;
    const MpvParameterSet* parameters_;
    std::function<void()> settle_;
    std::function<void()> changed_;
};
