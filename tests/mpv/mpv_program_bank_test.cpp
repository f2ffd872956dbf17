// The program bank against the library: a fresh bank filled from the default MIDI bank
// and written back, the dirty check of programs against their presets, the date text.
#include <gtest/gtest.h>

#include "library/kel_db_column.h"
#include "mpv/mpv_program_bank.h"
#include "tests/library/library_fixture.h"

namespace mellora::test {
namespace {

constexpr const char* kDefault = "main_synth mo version 2\n{\n}\n";

class ProgramBankTest : public LibraryTest {
  protected:
    void AddToDefaultBank(int program, int preset_id) {
        auto bank = db->GetMidiBankTable()->GetBankByNumber(0);
        ASSERT_TRUE(bank);
        db->GetMidiProgramTable()->AddRow(
            MpvDbMidiProgram(db->GetMidiProgramTable(), bank->GetId(), preset_id, program));
    }
};

TEST_F(ProgramBankTest, AFreshBankFillsFromTheDefaultMidiBankAndWritesItBack) {
    auto warm = Preset(kMpvDbInstrumentsNode, "Warm", "warm text");
    auto bright = Preset(kMpvDbInstrumentsNode, "Bright", "bright text");
    AddToDefaultBank(0, warm->GetId());
    AddToDefaultBank(127, bright->GetId());
    AddToDefaultBank(128, bright->GetId()); // no program 129
    AddToDefaultBank(7, 999);               // no such preset

    MpvProgramBank bank(db.get(), kDefault);
    EXPECT_TRUE(bank.start_from_library());
    EXPECT_EQ(bank.name(0), "Warm");
    EXPECT_EQ(bank.program(0).state_text, "warm text");
    EXPECT_EQ(bank.program(0).database_key, warm->GetId());
    EXPECT_EQ(mpv_calendar_text(bank.program(0).date), mpv_calendar_text(warm->GetModificationDate()));
    EXPECT_EQ(bank.program(0).session_id, bank.session_id());
    EXPECT_EQ(bank.name(127), "Bright");
    EXPECT_EQ(bank.name(7), "Empty");
    EXPECT_FALSE(bank.is_dirty(0));
    // "_" and a UUID with underscores for its hyphens.
    ASSERT_EQ(bank.session_id().size(), 37u);
    for (std::size_t i : {9u, 14u, 19u, 24u})
        EXPECT_EQ(bank.session_id()[i], '_');

    // Written back: the next instance starts from the stored bank, not the default one.
    auto stored = db->GetUserConfigTable()->GetConfig(3, 1);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->GetData().find("name=\"Bright\""), std::string::npos);
    db->GetMidiProgramTable()->DeleteProgramsOfPreset(warm->GetId());
    MpvProgramBank next(db.get(), kDefault);
    EXPECT_TRUE(next.start_from_library());
    EXPECT_EQ(next.name(0), "Warm");
    EXPECT_EQ(next.program(0).session_id, bank.session_id());
    EXPECT_NE(next.session_id(), bank.session_id());
}

TEST_F(ProgramBankTest, ProgramsAreCheckedAgainstTheirPresets) {
    auto warm = Preset(kMpvDbInstrumentsNode, "Warm", "warm text");
    MpvProgramBank bank(db.get(), kDefault);
    struct Case {
        const char* what;
        int key;
        std::tm date;
        const char* name;
        const char* text;
        bool dirty;
    };
    std::tm older = warm->GetModificationDate();
    older.tm_year -= 1;
    const Case cases[] = {
        {"same preset, same date", warm->GetId(), warm->GetModificationDate(), "Warm", "warm text", false},
        {"the preset changed since", warm->GetId(), older, "Warm", "warm text", true},
        {"no such preset, untouched", 4242, mpv_default_program_date(), "Empty", "", false},
        {"no such preset, the default text", 0, mpv_default_program_date(), "Empty", kDefault, false},
        {"no such preset, renamed", 0, mpv_default_program_date(), "Mine", "", true},
        {"no such preset, another sound", 0, mpv_default_program_date(), "Empty", "other", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MpvProgram p;
        p.database_key = c.key;
        p.date = c.date;
        p.name = c.name;
        p.state_text = c.text;
        bank.set_program(3, p);
        EXPECT_EQ(bank.is_dirty(3), c.dirty);
    }
    // Programs not filled yet are not checked.
    MpvProgram fresh;
    fresh.initialized = false;
    fresh.name = "Mine";
    bank.set_program(4, fresh);
    EXPECT_FALSE(bank.is_dirty(4));
}

TEST(ProgramDates, CalendarTextAndTheDefaultDate) {
    std::tm t{};
    t.tm_year = 106, t.tm_mon = 1, t.tm_mday = 5, t.tm_hour = 9, t.tm_min = 7, t.tm_sec = 3;
    EXPECT_EQ(mpv_calendar_text(t), "Sun Feb 05 09:07:03 2006\n");
    EXPECT_EQ(mpv_calendar_text(std::tm{}), "");
    EXPECT_EQ(KelDbFormatDate(mpv_default_program_date()), "2006-02-19T23:30:00Z");
}

} // namespace
} // namespace mellora::test
