#pragma once
// The renderer's instrument: the complete electric piano with its built-in default
// sound, fed from the renderer's MIDI through the same queue and MIDI input state that
// the plug-in's host path uses.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/kel_simple_synth_queue.h"
#include "engine/midi_input_state.h"
#include "engine/port_notify.h"
#include "instrument/mellora_synth.h"
#include "tools/render/render_instrument.h"

namespace mellora::render {

class MelloraInstrument : public RenderInstrument {
  public:
    MelloraInstrument();
    bool prepare(int sample_rate, int max_block, int polyphony, uint32_t seed, std::string& error) override;
    bool load_preset_text(std::string_view text, std::string& error) override;
    bool load_scala(const std::string& path, int reference_note, std::string& error) override;
    bool load_midi_links_text(std::string_view text, std::string& error) override;
    bool takes_program_texts() const override { return true; }
    void set_program_texts(std::vector<std::string> texts) override;
    bool queue_midi(uint32_t frame_offset, uint8_t status, uint8_t data1, uint8_t data2) override;
    void render(float* left, float* right, int frames) override;

    MelloraSynth& synth() { return *synth_; }

  private:
    struct ProgramChange {
        uint32_t frame = 0;
        int program = 0;
    };
    static constexpr int kProgramChanges = 64; // in one block; more end the block early

    void render_part(float* left, float* right, int frames);
    void apply_program(int program);

    std::vector<std::string> programs_;
    std::array<ProgramChange, kProgramChanges> changes_{};
    int change_count_ = 0;
    std::unique_ptr<MidiInputState> midi_;
    std::unique_ptr<KelMidiEventQueue> events_;
    KelSimpleSynthQueue messages_;
    std::unique_ptr<MelloraSynth> synth_;
};

} // namespace mellora::render
