#pragma once
// The 128 host programs. Each holds a sound (an instrument state text) with the library
// preset it came from (key and modification date), whether it was edited since, and the
// bank that stored it (session identifier). The bank persists in the library's user
// configuration (3, 1) as a state text, so that a fresh instance starts with the user's
// saved program list.
//
// Dirty check: a program taken from the library is compared with its preset row when it
// is set or becomes current; when the row has changed since (another date) or is gone,
// the program counts as edited, so that a later "Save Preset" of the program never
// silently overwrites what the library holds now.
//
// Threads: the control side of the application only (under its lock); nothing here is
// read by the render.
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class MpvDb;
class MpvDbPreset;
struct MpvParsedBank;
struct MpvParsedProgram;

struct MpvProgram {
    std::string name = "Empty";
    std::string state_text; // empty: the built-in default instrument text
    bool dirty = false;
    int database_key = 0;
    std::tm date{}; // local time; see mpv_default_program_date
    std::string session_id;
    bool initialized = true;
};

// "2006-02-19T23:30:00Z", as local time: the date of a program that came from no preset.
std::tm mpv_default_program_date();
// The calendar text that dates are compared by: "Sun Feb 19 23:30:00 2006\n" (English
// names, two-digit day, 24-hour time). Empty for a date with no year.
std::string mpv_calendar_text(const std::tm& local);

class MpvProgramBank {
  public:
    static constexpr int kPrograms = 128;
    // The longest a write made during a host's call waits for another process's lock.
    static constexpr int kPatientWriteMs = 100;

    // `default_text` is the built-in default sound; `library` may be null (no dirty
    // checks then).
    MpvProgramBank(MpvDb* library, std::string default_text);

    const std::string& session_id() const { return session_id_; }
    MpvDb* library() const { return library_; }
    void set_library(MpvDb* library) { library_ = library; }
    const std::string& default_text() const { return default_text_; }

    // 0-based indices; an index outside 0..127 is ignored (or gives the first program).
    const MpvProgram& program(int index) const;
    void set_program(int index, const MpvProgram& program); // with the dirty check
    const std::string& name(int index) const { return program(index).name; }
    void rename(int index, std::string_view name);
    bool is_dirty(int index) const { return program(index).dirty; }
    int current() const { return current_; }
    // With the dirty check, unless `check` is off (the caller made it beforehand with
    // check_program, outside the time the blocks are held off: it reads the library).
    void set_current(int index, bool check = true);
    void check_program(int index);
    // Writes into the current program only (the document's store); no dirty check.
    MpvProgram& current_program() {
        ++generation_;
        return programs_[static_cast<std::size_t>(current_)];
    }
    // Counts the changes that may have touched a program's sound: whoever keeps a copy of
    // the sounds knows by it whether the copy is still current.
    uint64_t generation() const { return generation_; }
    // 128 fresh programs, the first current.
    void reset_all();
    // A preset row was written: the programs taken from it take its new date and are
    // clean again when their text is the row's.
    void refresh_from_preset(const MpvDbPreset& row);

    // The bank as the state format records it (names, texts, flags; texts equal to the
    // default under the name "Empty" left empty); `current_only` keeps only the current
    // program. And back: every program present in the record replaces ours.
    void write_bank(MpvParsedBank& out, bool current_only) const;
    void read_bank(const MpvParsedBank& in);
    // Starts the bank at application start: from the user configuration's bank text, or
    // else from the library's default MIDI bank (which is then written back). False when
    // neither held anything (the bank stays fresh).
    bool start_from_library();
    // The whole bank into the user configuration (3, 1); false when it cannot be written.
    bool save_to_library() const;
    // Whether the bank start_from_library took from the default bank still waits to be
    // written (the file was busy with another process's write), and the retry: it waits
    // only briefly for the file, and is kept for later again when it is still busy.
    bool save_pending() const { return save_pending_; }
    void retry_save();

  private:
    void check_dirty(MpvProgram& p) const;
    MpvProgram fresh() const;

    MpvDb* library_;
    std::string default_text_;
    std::string session_id_;
    std::array<MpvProgram, kPrograms> programs_;
    int current_ = 0;
    uint64_t generation_ = 0;
    bool save_pending_ = false;
};
