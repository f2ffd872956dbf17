#include "tools/render/mellora_instrument.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "analog/base64.h"
#include "analog/tuning_scala.h"
#include "engine/report.h"
#include "instrument/mellora_default_text.h"
#include "modules/denormal_noise.h"
#include "mpv/mpv_midi_links.h"

namespace mellora::render {

namespace {
// Semitones: the plug-in's default. A render does not read the user's preferences, so
// the same song and seed give the same file on every machine.
constexpr int kPitchWheelRange = 1;
} // namespace

MelloraInstrument::MelloraInstrument()
    : midi_(std::make_unique<MidiInputState>()),
      events_(std::make_unique<KelMidiEventQueue>(kMidiEventQueueCapacity)) {}

bool MelloraInstrument::prepare(int sample_rate, int, int polyphony, uint32_t seed, std::string& error) {
    if (synth_) {
        error = "the instrument was already prepared";
        return false;
    }
    denormal_noise::seed_reproducibly(seed);
    auto synth = std::make_unique<MelloraSynth>();
    if (!synth->initialise(0, 0, nullptr, &messages_, sample_rate, midi_.get(), nullptr, polyphony,
                           kPitchWheelRange)) {
        error = "the instrument could not be built";
        return false;
    }
    KelTextReader in(kMelloraDefaultInstrumentText);
    if (!synth->read_state(1, in, true)) {
        error = "the built-in sound could not be read";
        return false;
    }
    synth_ = std::move(synth);
    return true;
}

bool MelloraInstrument::load_preset_text(std::string_view text, std::string& error) {
    if (!synth_) {
        error = "the instrument is not prepared";
        return false;
    }
    if (!module_state_text_names(synth_->root(), text)) {
        error = "not an instrument state text (it should begin with \"main_synth mo\")";
        return false;
    }
    if (!module_state_text_whole(text)) {
        error = "the instrument state text is cut off (it ends inside a block)";
        return false;
    }
    const int errors = kel_error_count();
    KelTextReader in(text);
    if (!synth_->read_state(1, in, true) || kel_error_count() != errors) {
        error = "malformed instrument state text";
        return false;
    }
    return true;
}

bool MelloraInstrument::load_scala(const std::string& path, int reference_note, std::string& error) {
    if (!synth_) {
        error = "the instrument is not prepared";
        return false;
    }
    // What is wrong with the file comes before what is wrong with its text.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "a folder, not a Scala tuning file";
        return false;
    }
    CTuningScala scala;
    if (!scala.read_file(path)) {
        error = "not a Scala tuning file";
        return false;
    }
    scala.set_base_note(reference_note);
    // The keyboard's own block, as the plug-in's "Load Scala File" leaves it: the scale,
    // its reference note, and the Scala tuning selected.
    const std::string block = "pm_polyvkey Keyboard version 2\n{\n   scala_scale " +
                              base64_encode(scala.write_text()) + "\n   tuning_note_ref " +
                              std::to_string(reference_note) + "\n   tuning_type 1\n}\n";
    synth_->apply_keyboard_settings(block);
    return true;
}

bool MelloraInstrument::load_midi_links_text(std::string_view text, std::string& error) {
    if (!synth_) {
        error = "the instrument is not prepared";
        return false;
    }
    if (!MpvMidiLinks(synth_.get(), midi_.get(), nullptr).load_text(text)) {
        error = "malformed MIDI-link text";
        return false;
    }
    return true;
}

void MelloraInstrument::set_program_texts(std::vector<std::string> texts) {
    programs_ = std::move(texts);
}

bool MelloraInstrument::queue_midi(uint32_t frame_offset, uint8_t status, uint8_t data1, uint8_t data2) {
    // A program change leaves the MIDI stream and splits the block at its frame, as in
    // the plug-in rendering offline.
    if ((status & 0xf0) == 0xc0) {
        if (change_count_ >= kProgramChanges) return false;
        changes_[static_cast<std::size_t>(change_count_++)] = ProgramChange{frame_offset, data1 & 0x7f};
        return true;
    }
    return events_->push(t_midi_event{frame_offset, status, data1, data2});
}

void MelloraInstrument::render(float* left, float* right, int frames) {
    // Events come in time order: so do the changes.
    int done = 0;
    for (int i = 0; i < change_count_; ++i) {
        const int at =
            std::clamp(static_cast<int>(changes_[static_cast<std::size_t>(i)].frame), done, frames);
        if (at > done) {
            render_part(left + done, right + done, at - done);
            done = at;
        }
        apply_program(changes_[static_cast<std::size_t>(i)].program);
    }
    change_count_ = 0;
    if (done < frames) render_part(left + done, right + done, frames - done);
}

void MelloraInstrument::render_part(float* left, float* right, int frames) {
    midi_->dispatch(*events_, static_cast<uint32_t>(frames));
    synth_->render(midi_.get(), left, right, frames);
    midi_->endOfBlock();
}

void MelloraInstrument::apply_program(int program) {
    const std::string_view text =
        program < static_cast<int>(programs_.size()) && !programs_[static_cast<std::size_t>(program)].empty()
            ? std::string_view(programs_[static_cast<std::size_t>(program)])
            : std::string_view(kMelloraDefaultInstrumentText);
    // What the plug-in refuses, this refuses too: the sound stays as it was.
    if (!module_state_text_names(synth_->root(), text) || !module_state_text_whole(text)) return;
    // The settings reach the voices that sound; nothing is reset.
    KelTextReader in(text);
    synth_->read_state(1, in, false);
}

} // namespace mellora::render
