/*
 * Runs one command-line render, from checked options to finished files on disk. It checks the
 * output names and format, reads the song, picks the sound, prepares the instrument, renders, and
 * only then names the finished files. Every cheap check runs before prepare, so a bad name or a
 * bad song is reported before any audio work starts. A failure returns kExitBadInput when the
 * user's input is at fault and kExitFailed when the instrument, the render or the disk is, and
 * error then holds one line that starts with the file concerned. The audio and the saved state are
 * both complete before either is committed, audio first.
 */
#include "tools/render/render_job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/mpv_db_names.h"
#include "tools/render/audio_writer.h"
#include "tools/render/demo_piece.h"
#include "tools/render/library_presets.h"
#include "tools/render/output_file.h"
#include "tools/render/smf_reader.h"
#include "tools/render/stdout_output.h"
#include "tools/render/tempo_map.h"

namespace mellora::render {

namespace {

// Reads a preset file whole in 64 KiB chunks and refuses it as soon as the text would pass
// kMaxPresetBytes. A file of exactly 4 MiB passes, and one more byte fails without reading
// further. An empty file succeeds with empty text, which the caller then skips loading.
bool read_text_file(const std::string& path, std::string& text, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    text.clear();
    char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (text.size() + n > std::size_t(kMaxPresetBytes)) {
            std::fclose(f);
            error = "larger than 4 MiB: not a preset";
            return false;
        }
        text.append(chunk, n);
    }
    // errno is taken before fclose, because fclose may change it.
    const int failed = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (failed) {
        error = std::strerror(failed);
        return false;
    }
    // A NUL byte anywhere marks the file as binary data, since text files hold none.
    if (text.find('\0') != std::string::npos) {
        error = "not a text file";
        return false;
    }
    return true;
}

} // namespace

// XORs the two clocks' tick counts and folds the upper 32 bits onto the lower ones, so both halves
// of the count vary the seed.
uint32_t clock_seed() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count() ^
                     std::chrono::system_clock::now().time_since_epoch().count();
    const uint32_t s = static_cast<uint32_t>(now ^ (now >> 32));
    // Zero is mapped to 1 to keep the promise of a non-zero seed.
    return s ? s : 1;
}

int run_render_job(const RenderOptions& o, RenderInstrument& instrument, JobReport& report,
                   std::string& error, const RenderProgress& progress, const std::atomic<bool>* cancel) {
    // The report is reset first, so no field from an earlier job leaks into this one.
    report = JobReport{};
    const bool to_stdout = o.out_path == kStandardOutputName;
    const std::string out_name = to_stdout ? std::string("standard output") : o.out_path;
    report.out_path = out_name;

    // Everything that can be checked cheaply is checked before the render starts.
    AudioFormat format;
    std::string why;
    // Standard output gives an empty path here, and so does an unset --save-state; both are
    // skipped, so only real file names are checked.
    for (const std::string& path : {to_stdout ? std::string() : o.out_path, o.save_state_path})
        if (!path.empty() && !output_name_usable(path, why)) {
            error = path + ": " + why;
            return kExitBadInput;
        }
    // Standard output has no name to tell its format: WAV unless --type names one.
    if (!(o.type.empty() ? to_stdout ? audio_format_named("wav", o.bits, format, why)
                                     : audio_format_for(o.out_path, o.bits, format, why)
                         : audio_format_named(o.type, o.bits, format, why))) {
        // Reached when no format fits: the one named by --type, else the output's extension, else
        // WAV for standard output, each taken together with --bits.
        error = out_name + ": " + why;
        return kExitBadInput;
    }
    SmfSong song;
    if (o.demo)
        song = demo_piece();
    else if (!smf_read_file(o.midi_path, song, why)) {
        error = o.midi_path + ": " + why;
        return kExitBadInput;
    }
    const std::string song_name = o.demo ? std::string("the demo piece") : o.midi_path;
    {
        // The song ends at the later of its end tick and its last event's tick, turned into
        // seconds through the tempo map. For example, 5.5 hours is refused with the text "lasts 6
        // hours", because %.0f rounds.
        uint64_t last = song.end_tick;
        if (!song.events.empty()) last = std::max(last, song.events.back().tick);
        const double length = TempoMap(song.timing, song.tempo).seconds_at(last);
        if (length > kMaxSongSeconds) {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": the song lasts %.0f hours, more than the %.0f hours a render may take",
                          length / 3600, kMaxSongSeconds / 3600);
            error = song_name + text;
            return kExitBadInput;
        }
    }

    // preset_source names where the preset text came from, for later error lines. It starts as the
    // file path and is replaced when the library supplies the text.
    std::string preset, preset_source = o.preset_path;
    if (!o.preset_path.empty() && !read_text_file(o.preset_path, preset, why)) {
        error = o.preset_path + ": " + why;
        return kExitBadInput;
    }
    // The built-in instrument plays what the plug-in's first start plays: the library's
    // program 1 (the built-in sound when it is empty) with the instrument's default MIDI
    // link map. The library is only read.
    const bool direct = instrument.takes_program_texts();
    std::vector<LibraryPreset> presets;
    std::string library, midi_links, library_error;
    // The library is read only for the built-in instrument; for a plug-in, library_read stays
    // false.
    const bool library_read = direct && read_available_presets(presets, library, library_error, &midi_links);
    if (o.program != 0 || !o.preset_name.empty()) {
        if (!library_read) {
            error = library_error;
            return kExitBadInput;
        }
        // Names match as the library's own do: without regard to case.
        const std::string key = MpvDbNameKey(o.preset_name);
        const LibraryPreset* chosen = nullptr;
        for (const LibraryPreset& p : presets)
            if (o.program != 0 ? p.program == o.program : MpvDbNameKey(p.name) == key) chosen = &p;
        if (!chosen) {
            error = library + ": " +
                    (o.program != 0 ? "program " + std::to_string(o.program) + " holds no preset"
                                    : "no program holds a preset named \"" + o.preset_name + "\"") +
                    " (see --list-presets)";
            return kExitBadInput;
        }
        preset = chosen->text;
        preset_source = library + ": " + chosen->name;
    } else if (direct && o.preset_path.empty() && library_read) {
        for (const LibraryPreset& p : presets)
            if (p.program == 1) {
                preset = p.text;
                preset_source = library + ": " + p.name;
            }
    }
    // A missing library is not an error for the built-in instrument unless a program, a name or a
    // program change needs it; otherwise the render goes on with a note.
    if (direct && !library_read)
        report.notes.push_back(library_error + ": playing the built-in sound without controller links");

    const std::vector<ScheduledEvent> events = schedule_song(song, o.sample_rate, o.channel);
    // Status 0xc0 is a MIDI program change on channel 1, the channel on which events reach the
    // instrument.
    if (direct &&
        std::any_of(events.begin(), events.end(), [](const ScheduledEvent& e) { return e.status == 0xc0; })) {
        // The programs the plug-in starts with: the library's default bank.
        if (!library_read) {
            error = song_name + ": its program changes need a library: " + library_error;
            return kExitBadInput;
        }
        // Program p fills slot p-1, so program 1 goes to texts[0], and unfilled slots stay empty
        // for the built-in sound. Moving the texts out of presets is sound only because the chosen
        // preset was copied into preset above.
        std::vector<std::string> texts(128);
        for (LibraryPreset& p : presets)
            if (p.program >= 1 && p.program <= 128)
                texts[static_cast<std::size_t>(p.program - 1)] = std::move(p.text);
        instrument.set_program_texts(std::move(texts));
    }

    // The report carries the seed actually used, so a render without --seed can be repeated by
    // passing that seed.
    report.seed = o.seed_given ? o.seed : clock_seed();
    // A failed prepare counts as the instrument's fault, not the user's.
    if (!instrument.prepare(o.sample_rate, o.block, o.polyphony, report.seed, why)) {
        error = "the instrument could not be prepared: " + why;
        return kExitFailed;
    }
    // The order follows the instrument's contract: the preset after prepare, then the MIDI links,
    // then the Scala tuning, which a preset never changes.
    if (!preset.empty() && !instrument.load_preset_text(preset, why)) {
        error = preset_source + ": " + why;
        return kExitBadInput;
    }
    if (!midi_links.empty() && !instrument.load_midi_links_text(midi_links, why)) {
        error = library + ": the default MIDI link map: " + why;
        return kExitBadInput;
    }
    if (!o.scala_path.empty() && !instrument.load_scala(o.scala_path, o.scala_note, why)) {
        error = o.scala_path + ": " + why;
        return kExitBadInput;
    }

    OutputFile audio;
    StdoutAudio stdout_audio;
    AudioFileWriter writer;
    // create sets bad_input. A failure there returns exit 2 for a name the user got wrong and exit
    // 1 for a system error such as a full disk.
    bool bad_input = true;
    if (to_stdout) {
        if (!stdout_audio.open(writer, format, o.sample_rate, why)) {
            error = out_name + ": " + why;
            return kExitFailed;
        }
    } else {
        if (!audio.create(o.out_path, why, bad_input)) {
            error = o.out_path + ": " + why;
            return bad_input ? kExitBadInput : kExitFailed;
        }
        if (!writer.open_fd(audio.fd(), format, o.sample_rate, why)) {
            error = o.out_path + ": " + why;
            return kExitFailed;
        }
    }

    RenderSettings settings;
    settings.sample_rate = o.sample_rate;
    settings.block = o.block;
    settings.channel = o.channel;
    settings.tail_seconds = o.tail_seconds;
    // render_song gets the song's end frame and the tail limit, and it may stop before the tail
    // runs out.
    report.result = render_song(instrument, events, song_end_frame(song, o.sample_rate), settings, writer,
                                progress, cancel);
    // From here on every failure is the disk's or the instrument's: the input was good.
    if (report.result.cancelled) {
        // Returning here leaves the audio uncommitted, so no file appears under the output name.
        // Bytes already sent to standard output stay sent.
        error = out_name + (to_stdout ? ": render interrupted" : ": render interrupted, no file written");
        return kExitFailed;
    }
    if (report.result.sink_failed) {
        error = out_name + ": cannot write the file: " + writer.error();
        return kExitFailed;
    }
    // What standard output takes cannot be taken back: it goes out once the state (if
    // any) is safely written, and is not put in place like a file.
    if (!to_stdout && !writer.close(why)) {
        error = o.out_path + ": cannot finish the file: " + why;
        return kExitFailed;
    }
    // The state is complete on disk before either file takes its name: a full disk
    // leaves neither, not the audio without its state.
    OutputFile state;
    if (!o.save_state_path.empty()) {
        std::vector<char> chunk;
        // The state is taken only after the render, so it reflects the song as played. An
        // instrument that keeps no state fails here, before anything is named.
        if (!instrument.get_state(chunk, why)) {
            error = o.save_state_path + ": " + why;
            return kExitFailed;
        }
        if (!state.create(o.save_state_path, why, bad_input)) {
            error = o.save_state_path + ": " + why;
            return bad_input ? kExitBadInput : kExitFailed;
        }
        if (!state.write(chunk.data(), chunk.size(), why)) {
            error = o.save_state_path + ": cannot write the file: " + why;
            return kExitFailed;
        }
    }
    // The audio is committed before the state. On standard output, finish sends what the writer
    // still holds, which is why it waits until the state is written.
    if (to_stdout ? !stdout_audio.finish(writer, why) : !audio.commit(why)) {
        error = to_stdout ? out_name + ": cannot write the file: " + why
                          : o.out_path + ": cannot move the finished file into place: " + why;
        return kExitFailed;
    }
    if (!o.save_state_path.empty() && !state.commit(why)) {
        error = o.save_state_path + ": cannot move the finished file into place: " + why;
        return kExitFailed;
    }
    // The length comes from the frames actually rendered: 441000 frames at 44100 Hz report 10.00
    // s.
    report.seconds = double(report.result.frames) / o.sample_rate;
    report.format = std::string(format.container) + ", " + sample_bits_name(o.bits) + ", " +
                    std::to_string(o.sample_rate) + " Hz";
    return kExitOk;
}

} // namespace mellora::render
