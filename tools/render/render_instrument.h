#pragma once
// What the command-line renderer needs of an instrument.
//
// The renderer plays the host's part: it prepares the instrument once, optionally loads
// a preset, then for every host block queues the block's MIDI events with their frame
// offsets and asks for the block's audio. Everything runs on the renderer's one thread;
// queue_midi and render are the instrument's audio path and must not allocate, lock or
// do I/O, exactly as inside a plug-in host.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mellora::render {

class RenderInstrument {
  public:
    virtual ~RenderInstrument() = default;

    // Builds the instrument for `sample_rate`, host blocks of at most `max_block` frames
    // and `polyphony` voices (1..32). `seed` feeds every pseudo-random source, so two
    // renders with the same seed are bit-identical. False with a one-line reason.
    virtual bool prepare(int sample_rate, int max_block, int polyphony, uint32_t seed,
                         std::string& error) = 0;

    // Reads an instrument state text (a preset), after prepare and before the first
    // render, under the same load rules as a preset chosen in the plug-in. False with a
    // one-line reason when the text is not a state text for this instrument.
    virtual bool load_preset_text(std::string_view text, std::string& error) = 0;

    // Tunes the keyboard with a Scala file whose `reference_note` keeps its pitch, after
    // any preset (a preset never changes the keyboard). False with a reason when the file
    // is no Scala file or the instrument has no such keyboard.
    virtual bool load_scala(const std::string& path, int reference_note, std::string& error) {
        (void)path, (void)reference_note;
        error = "this instrument takes no Scala tuning";
        return false;
    }

    // Replaces the instrument's MIDI links (controllers bound to its settings) by those
    // of a MIDI-link text, after prepare and before the first render. False with a
    // one-line reason when the text is malformed.
    virtual bool load_midi_links_text(std::string_view text, std::string& error) {
        (void)text, (void)error;
        return true;
    }

    // Whether MIDI program changes select sounds given by set_program_texts; an
    // instrument that keeps its own programs (a plug-in) answers false.
    virtual bool takes_program_texts() const { return false; }
    // The sounds of programs 0..127 (an empty text: the built-in sound). A program
    // change takes over at its own frame, and the keys held keep sounding with the new
    // settings, exactly as the plug-in does when its host renders offline.
    virtual void set_program_texts(std::vector<std::string> texts) { (void)texts; }

    // One event for the next render call, at `frame_offset` frames into it. Events come
    // in time order, already filtered by channel and moved to MIDI channel 1. False when
    // the instrument cannot take another event for this block: the renderer then ends
    // the block at that event's frame (one frame later when events of that frame were
    // already taken) and queues it again at the start of the next.
    virtual bool queue_midi(uint32_t frame_offset, uint8_t status, uint8_t data1, uint8_t data2) = 0;

    // Renders `frames` (1..max_block) frames of stereo audio and forgets the queued events.
    virtual void render(float* left, float* right, int frames) = 0;

    // The instrument's whole state after the render, as bytes to save. False with a
    // one-line reason when it keeps none.
    virtual bool get_state(std::vector<char>& out, std::string& error) {
        error = "this instrument keeps no state to save";
        return false;
    }
};

} // namespace mellora::render
