#pragma once
// The host's numbered view of the instrument's parameters: the host-visible descriptions
// in their fixed order, the host's 0..1 values, and the automation traffic between host,
// engine and panel.
//
// What the host reads back: a value the host wrote answers as written (quantised to the
// parameter's steps) from the moment it is written, before the next block has taken it
// to the module; once the module has it, the module answers. A value the engine moved
// itself (a MIDI link, a program, a state) answers from the module.
//
// Threads: built once on the control side with its document. set_parameter,
// written_value and last_value may come from any thread, the audio thread included: they
// touch only the queue and atomics. get_parameter reads module state (the caller keeps
// rebuilds and the block's settings writes apart). The echo counter and the editing
// flags belong to the interface thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "mpv/mpv_parameter_set.h"

// What the set needs of the effect (host notifications).
class MpvParameterHost {
  public:
    virtual ~MpvParameterHost() = default;
    virtual void automate_parameter(int index, float value) = 0;
    virtual void begin_edit(int index) = 0;
    virtual void end_edit(int index) = 0;
    virtual bool has_editor() const = 0;
};

class MpvParameterSetVst : public MpvParameterSet {
  public:
    static constexpr int kHostNameLength = 24;
    static constexpr int kHostDisplayLength = 23;

    explicit MpvParameterSetVst(MpvParameterHost* host);

    int host_count() const { return static_cast<int>(host_list_.size()); }
    const MpvParameterKey* host_key(int index) const;

    // The module's value, normalised and kept within 0..1 (0 for an unknown index); it
    // becomes the last value known.
    float get_parameter(int index);
    void set_parameter(int index, float x);
    // The value the host wrote last, while the instrument has not taken it yet.
    bool written_value(int index, float& out) const;
    // The value the host wrote or read last, for a read that cannot reach the module.
    float last_value(int index) const;

    // Text of at most the host's lengths; empty for an index out of range.
    std::string parameter_name(int index, std::size_t n = kHostNameLength) const;
    std::string parameter_display(int index) const;
    bool can_be_automated(int index) const;
    bool is_switch(int index) const;

    // A control value the engine reports (type 1 integer or 2 float; a MIDI link moved
    // it): it reaches the host as automation and becomes the last value known; a
    // setParameter that the host sends back meanwhile is ignored. May run on the audio
    // thread: only atomics and the host's automate call.
    void engine_changed(const MpvParameterKey& key, float value) override;

    // The panel's side.
    void begin_edit(const MpvParameterKey& key) override;
    void set_value(const MpvParameterKey& key, int32_t value) override;
    void end_edit(const MpvParameterKey& key) override;

  protected:
    void description_added(const MpvParameterKey& key, const MpvParameterDescription& d) override;

  private:
    struct HostEntry {
        int index = 0;
        bool editing = false;
    };
    // What the host last wrote of one parameter (its normalised value and the number of
    // its message in the synth queue; 0: none written), and the last value known.
    struct HostValue {
        std::atomic<float> written{0.0f};
        std::atomic<uint64_t> message{0};
        std::atomic<float> last{0.0f};
    };

    MpvParameterHost* host_;
    std::vector<MpvParameterKey> host_list_;
    std::map<MpvParameterKey, HostEntry> host_map_;
    std::deque<HostValue> values_; // per host index; grows with the table, never moves
};
