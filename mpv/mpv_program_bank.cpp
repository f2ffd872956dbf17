/*
 * Holds the fixed array of programs the plug-in offers, each with a name, a state text, a library
 * key and a modification date. Dirty flags are kept by comparing each program with the library's
 * preset rows. Programs move in and out as an MpvParsedBank, where write_bank and read_bank copy
 * field by field; the current program is 1-based outside and 0-based inside. The bank is stored as
 * a user-config text written by mpv_write_state. start_from_library prefers that text, else builds
 * programs from the library's default MIDI bank and saves them.
 */
#include "mpv/mpv_program_bank.h"

#include <cstdio>

#include "engine/report.h"
#include "framework/kel_uuid.h"
#include "library/kel_db.h"
#include "library/kel_db_column.h"
#include "library/mpv_db.h"
#include "library/mpv_db_midi_bank.h"
#include "library/mpv_db_preset.h"
#include "library/mpv_db_user_config.h"
#include "mpv/mpv_state_writer.h"
#include "mpv/mpv_xml_state_parser.h"

namespace {

// The type and subtype of the user-config record that holds the stored bank; reading and saving
// use the same pair.
constexpr int kBankConfigType = 3;
constexpr int kBankConfigSubtype = 1;

// "_" and the identifier with its hyphens made underscores: a text that is one word in
// any context that splits at hyphens.
std::string make_session_id() {
    std::string id(1, '_'); // appended, not "_" + ...: GCC 12 warns falsely about that at -O3
    id += kel_make_uuid();
    for (char& c : id)
        if (c == '-') c = '_';
    return id;
}

bool same_text(const std::string& a, const std::string& b, const std::string& default_text) {
    // An empty text stands for the default text, so an empty text and the default itself compare
    // equal.
    return (a.empty() ? default_text : a) == (b.empty() ? default_text : b);
}

} // namespace

std::tm mpv_default_program_date() {
    std::tm t{};
    KelDbReadValue(t, "2006-02-19T23:30:00Z");
    return t;
}

std::string mpv_calendar_text(const std::tm& local) {
    // A tm_year of 0 marks a date never set; its empty text differs from the text of any date that
    // was set.
    if (local.tm_year == 0) return {};
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday from the fields themselves, whatever the record's own says.
    std::tm t = local;
    t.tm_isdst = -1;
    // mktime fills tm_wday from the date fields; tm_isdst set to -1 lets it work out daylight
    // saving itself.
    std::mktime(&t);
    char text[40];
    // Fields are zero-padded to two digits (a tm_mday of 5 prints as 05). The modulo keeps the
    // month and weekday indexes inside their tables even for fields out of range.
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %d\n", kDays[(t.tm_wday % 7 + 7) % 7],
                  kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return text;
}

MpvProgramBank::MpvProgramBank(MpvDb* library, std::string default_text)
    : library_(library), default_text_(std::move(default_text)), session_id_(make_session_id()) {
    // Every program starts fresh, tagged with this bank's session id, and program 0 is current.
    reset_all();
}

MpvProgram MpvProgramBank::fresh() const {
    MpvProgram p;
    p.date = mpv_default_program_date();
    p.session_id = session_id_;
    return p;
}

void MpvProgramBank::reset_all() {
    ++generation_;
    for (MpvProgram& p : programs_)
        p = fresh();
    current_ = 0;
}

const MpvProgram& MpvProgramBank::program(int index) const {
    // An index out of range reads program 0 instead of failing; the setters below ignore such an
    // index.
    if (index < 0 || index >= kPrograms) index = 0;
    return programs_[static_cast<std::size_t>(index)];
}

void MpvProgramBank::set_program(int index, const MpvProgram& program) {
    if (index < 0 || index >= kPrograms) return;
    MpvProgram& p = programs_[static_cast<std::size_t>(index)];
    p = program;
    ++generation_;
    // The copy is then checked against the library, so a program that arrived clean can become
    // dirty here.
    check_dirty(p);
}

void MpvProgramBank::rename(int index, std::string_view name) {
    if (index < 0 || index >= kPrograms) return;
    // Renaming alone bumps no generation and leaves the dirty flag as it is.
    programs_[static_cast<std::size_t>(index)].name = std::string(name);
}

void MpvProgramBank::set_current(int index, bool check) {
    if (index < 0 || index >= kPrograms) return;
    current_ = index;
    if (check) check_dirty(programs_[static_cast<std::size_t>(index)]);
}

void MpvProgramBank::check_program(int index) {
    if (index < 0 || index >= kPrograms) return;
    check_dirty(programs_[static_cast<std::size_t>(index)]);
}

void MpvProgramBank::check_dirty(MpvProgram& p) const {
    // Only an initialized program that is still clean is checked. A dirty one stays dirty until a
    // copy replaces it or refresh_from_preset compares it again.
    if (!p.initialized || p.dirty || !library_) return;
    try {
        TKelRowRef<MpvDbPreset> row;
        if (p.database_key > 0) row = library_->GetPresetTable()->GetRow(p.database_key);
        if (row) {
            const std::tm& date = row->GetModificationDate();
            // Dates compare by their calendar text, to the second; a row whose date was never set
            // counts as changed.
            if (date.tm_year == 0 || mpv_calendar_text(date) != mpv_calendar_text(p.date)) p.dirty = true;
        } else if (p.name != "Empty" || !same_text(p.state_text, default_text_, default_text_)) {
            p.dirty = true;
        }
    } catch (const KelDbException& e) {
        // A library that cannot be read right now proves nothing either way.
        KEL_LOG("program dirty check: %s", e.what());
    }
}

void MpvProgramBank::refresh_from_preset(const MpvDbPreset& row) {
    const std::string text = row.GetSource();
    for (MpvProgram& p : programs_) {
        if (p.database_key != row.GetId()) continue;
        p.date = row.GetModificationDate();
        // Every program linked to the row is updated, so two programs of the same preset both
        // follow it. Unlike check_dirty, this can also clear the flag.
        p.dirty = !same_text(p.state_text, text, default_text_);
    }
}

void MpvProgramBank::write_bank(MpvParsedBank& out, bool current_only) const {
    out = MpvParsedBank{};
    // The parsed bank counts programs from 1, so a current_ of 4 is written as 5.
    out.current_program = current_ + 1;
    for (int i = 0; i < kPrograms; ++i) {
        // With current_only set, the other entries keep present false and carry nothing.
        if (current_only && i != current_) continue;
        const MpvProgram& p = programs_[static_cast<std::size_t>(i)];
        MpvParsedProgram& o = out.programs[static_cast<std::size_t>(i)];
        o.present = true;
        o.name = p.name;
        // The default sound under the default name is written empty and read back as
        // the default: a fresh bank costs a few bytes per program.
        o.text = (p.name == "Empty" && p.state_text == default_text_) ? std::string() : p.state_text;
        o.dirty = p.dirty;
        o.initialized = p.initialized;
        o.database_key = p.database_key;
        o.date = p.date;
        o.session_id = p.session_id;
    }
}

void MpvProgramBank::read_bank(const MpvParsedBank& in) {
    for (int i = 0; i < kPrograms; ++i) {
        const MpvParsedProgram& o = in.programs[static_cast<std::size_t>(i)];
        if (!o.present) continue;
        MpvProgram p;
        p.name = o.name;
        p.state_text = o.text;
        p.dirty = o.dirty;
        p.initialized = o.initialized;
        p.database_key = o.database_key;
        p.date = o.date;
        p.session_id = o.session_id;
        set_program(i, p);
    }
    // A current program outside 1..kPrograms keeps the one set before, and entries not present
    // keep their programs.
    if (in.current_program >= 1 && in.current_program <= kPrograms) set_current(in.current_program - 1);
}

bool MpvProgramBank::start_from_library() {
    // Resetting first means every path below that fails returns with a fresh bank, not a partial
    // one.
    reset_all();
    if (!library_) return false;
    try {
        std::string text;
        if (auto config = library_->GetUserConfigTable()->GetConfig(kBankConfigType, kBankConfigSubtype))
            text = config->GetData();
        if (!text.empty()) {
            MpvParsedState state;
            std::string error;
            if (mpv_parse_state(text, state, &error) && state.bank) {
                // A stored bank that parses wins over the default MIDI bank. One that fails to
                // parse is logged, and the default bank is tried.
                read_bank(*state.bank);
                return true;
            }
            KEL_LOG("stored program bank unreadable: %s", error.c_str());
        }
        // The library's default bank: program numbers 0..127 fill programs 1..128.
        auto bank = library_->GetMidiBankTable()->GetBankByNumber(0);
        if (!bank) return false;
        MpvDbMidiProgramTable::List rows;
        library_->GetMidiProgramTable()->GetProgramsOfBank(bank->GetId(), rows);
        bool any = false;
        for (const auto& r : rows) {
            // Program numbers outside the bank are skipped; a later row with the same number
            // overwrites the earlier one.
            if (r->num_programme < 0 || r->num_programme >= kPrograms) continue;
            auto preset = library_->GetPresetTable()->GetRow(r->id_preset);
            if (!preset) continue;
            auto node = library_->GetTreeTable()->FindByTypeAndItem(MpvDbTree::ePreset, preset->GetId());
            MpvProgram& p = programs_[static_cast<std::size_t>(r->num_programme)];
            ++generation_;
            p = fresh();
            // Without a preset node in the tree, the program keeps the name that fresh() gives it.
            if (node) p.name = node->GetName();
            p.state_text = preset->GetSource();
            p.database_key = preset->GetId();
            p.date = preset->GetModificationDate();
            any = true;
        }
        // Saving at once stores the bank as the config text, so a later start reads it from there.
        if (any) retry_save();
        return any;
    } catch (const KelDbException& e) {
        KEL_LOG("program bank from the library: %s", e.what());
        return false;
    }
}

void MpvProgramBank::retry_save() {
    if (!library_) return;
    // A host is waiting for the call that writes it (the plug-in's open, or a tick of its
    // interface): another process's long write must not hold it up.
    KelDbPatience patience(*library_, kPatientWriteMs);
    // save_pending_ records a failed save, so a later call can try again.
    save_pending_ = !save_to_library();
}

bool MpvProgramBank::save_to_library() const {
    if (!library_) return false;
    MpvParsedState state;
    // The whole bank is written, not just the current program.
    state.version = 3;
    state.bank.emplace();
    write_bank(*state.bank, false);
    try {
        library_->GetUserConfigTable()->SetConfigText(kBankConfigType, kBankConfigSubtype,
                                                      mpv_write_state(state, default_text_));
        return true;
    } catch (const KelDbException& e) {
        KEL_WARNING("%s", e.what());
        return false;
    }
}
