// The host's view of the programs and of the saved state: a project saved and reopened
// gets the same programs, channel, omni, polyphony and sound; every host parameter comes
// back through a chunk exactly; program numbers, MIDI program names and bad chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/modular.h"
#include "engine/synth.h"
#include "instrument/mellora_document.h"
#include "instrument/mellora_module_ids.h"
#include "library/kel_db.h"
#include "library/mpv_db.h"
#include "library/mpv_db_blank.h"
#include "library/mpv_db_preset.h"
#include "mpv/mpv_chunk.h"
#include "plugin/mellora_audio_effect.h"
#include "tests/framework/platform_test_support.h"
#include "tests/support/text_difference.h"
#include "tests/support/user_library.h"

namespace mellora::test {
namespace {

intptr_t VST2_CALL quiet_host(vst2::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == vst2::kHostVersion ? vst2::kVersion : 0;
}

// One plug-in instance as a host drives it, over a home folder of the test's own.
class Instance {
  public:
    explicit Instance(uint32_t seed = 0) {
        fx_ = new MelloraAudioEffect(&quiet_host);
        e_ = fx_->effect();
        if (seed) call(vst2::kEffVendorSpecific, vst2::kSeedRequest, seed);
        call(vst2::kEffOpen);
        call(vst2::kEffSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(vst2::kEffSetBlockSize, 0, 256);
        call(vst2::kEffMainsChanged, 0, 1);
    }
    ~Instance() { call(vst2::kEffClose); } // frees the effect
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0) {
        return e_->dispatcher(e_, opcode, index, value, ptr, opt);
    }
    std::string chunk(bool preset = false) {
        void* data = nullptr;
        const intptr_t size = call(vst2::kEffGetChunk, preset ? 1 : 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                : std::string();
    }
    void set_chunk(std::string bytes, bool preset = false) {
        call(vst2::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(bytes.size()), bytes.data());
    }
    std::string name(int index) {
        char text[64] = {};
        call(vst2::kEffGetProgramNameIndexed, index, 0, text);
        return text;
    }
    void set(int index, float value) { e_->set_parameter(e_, index, value); }
    // A chord held for n blocks, both channels one after the other.
    std::vector<float> play(int blocks) {
        vst2::MidiEvent on[3]{};
        struct {
            int32_t num_events = 3;
            intptr_t reserved = 0;
            vst2::Event* events[3];
        } list;
        for (int k = 0; k < 3; ++k) {
            on[k].type = vst2::kEventMidi;
            on[k].byte_size = sizeof(vst2::MidiEvent);
            on[k].midi_data[0] = char(0x90), on[k].midi_data[1] = char(60 + 4 * k), on[k].midi_data[2] = 100;
            list.events[k] = reinterpret_cast<vst2::Event*>(&on[k]);
        }
        call(vst2::kEffProcessEvents, 0, 0, &list);
        std::vector<float> l(256), r(256), all;
        float* out[2] = {l.data(), r.data()};
        for (int b = 0; b < blocks; ++b) {
            e_->process_replacing(e_, nullptr, out, 256);
            all.insert(all.end(), l.begin(), l.end());
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    }
    MelloraDocument& doc() { return *static_cast<MelloraDocument*>(fx_->application()->document()); }
    Mpv& app() { return *fx_->application(); }

  private:
    MelloraAudioEffect* fx_;
    vst2::Effect* e_;
};

// The state text in a chunk.
std::string text_of(const std::string& chunk) {
    MpvChunkContents contents;
    return mpv_chunk_read(chunk, false, contents) ? contents.state_text : std::string();
}

// Over a blank library: the programs start "Empty", with the built-in sound.
class PluginPrograms : public ::testing::Test {
  protected:
    TempFolder home_;
    ScopedEnv env_{"HOME", home_.path()};
    std::string library_ = put_blank_user_library();
};

// A plain state text holding only the elements given.
std::string state(const std::string& body, const std::string& attributes = "version=\"3\"") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mpv-state " + attributes + ">\n" + body +
           "</mpv-state>\n";
}

TEST_F(PluginPrograms, AProjectSavedAndReopenedGetsEverythingBack) {
    std::string saved;
    std::vector<float> sound;
    {
        Instance a(7);
        a.set(0, 0.3f);
        a.call(vst2::kEffSetProgram, 0, 3);
        a.set(5, 0.9f);
        char name[24] = "Bright";
        a.call(vst2::kEffSetProgramName, 0, 0, name);
        a.call(vst2::kEffSetProgram, 0, 9);
        a.set(1, 0.6f);
        a.app().program_bank(); // the bank exists from the open on
        saved = a.chunk();
        ASSERT_EQ(saved.rfind("KELZ ", 0), 0u);
        sound = a.play(40);
    }
    Instance b(7);
    EXPECT_NE(b.chunk(), saved);
    b.set_chunk(saved);
    // Names, texts, flags, channel, omni, polyphony, current program.
    EXPECT_EQ(first_difference(text_of(b.chunk()), text_of(saved)), "");
    EXPECT_EQ(b.call(vst2::kEffGetProgram), 9);
    EXPECT_EQ(b.name(3), "Bright");
    EXPECT_TRUE(b.app().program_bank()->is_dirty(0));
    EXPECT_FALSE(b.app().program_bank()->is_dirty(20));
    EXPECT_EQ(b.play(40), sound);
}

TEST_F(PluginPrograms, EveryHostParameterAndRandomMixesComeBackThroughAChunk) {
    Instance a, b;
    int differing = 0;
    const auto round_trip = [&](const std::string& what) {
        const std::string bytes = a.chunk();
        b.set_chunk(bytes);
        if (b.chunk() != bytes) {
            ++differing;
            ADD_FAILURE() << what << ": " << first_difference(text_of(bytes), text_of(b.chunk()));
        }
    };
    for (int i = 0; i < 59; ++i)
        for (float v : {0.0f, 0.37f, 0.81f, 1.0f}) {
            a.set(i, v);
            round_trip("parameter " + std::to_string(i) + " at " + std::to_string(v));
        }
    uint32_t seed = 2024;
    for (int mix = 0; mix < 20; ++mix) {
        for (int k = 0; k < 8; ++k) {
            seed = seed * 1664525u + 1013904223u;
            a.set(static_cast<int>((seed >> 8) % 59), static_cast<float>((seed >> 16) % 1000) / 999.0f);
        }
        round_trip("mix " + std::to_string(mix));
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(PluginPrograms, ProgramNumbersNamesAndCopies) {
    Instance p;
    EXPECT_EQ(p.name(0), "Empty"); // at once after the open
    p.call(vst2::kEffSetProgram, 0, 127);
    EXPECT_EQ(p.call(vst2::kEffGetProgram), 127);
    p.call(vst2::kEffSetProgram, 0, 128);
    EXPECT_EQ(p.call(vst2::kEffGetProgram), 127);
    char text[64];
    EXPECT_EQ(p.call(vst2::kEffGetProgramNameIndexed, 128, 0, text), 0);

    vst2::MidiProgramName info{};
    info.this_program_index = 0;
    EXPECT_EQ(p.call(vst2::kEffGetMidiProgramName, 0, 0, &info), 0);
    info.this_program_index = 128;
    EXPECT_EQ(p.call(vst2::kEffGetMidiProgramName, 0, 0, &info), 0);
    info.this_program_index = 5;
    EXPECT_EQ(p.call(vst2::kEffGetMidiProgramName, 0, 0, &info), 128);
    EXPECT_STREQ(info.name, "Empty");
    EXPECT_EQ(info.midi_program, 5);
    EXPECT_EQ(info.midi_bank_msb, -1);
    EXPECT_EQ(info.midi_bank_lsb, -1);
    EXPECT_EQ(info.parent_category_index, -1);
    EXPECT_EQ(info.flags, 0);

    EXPECT_EQ(p.call(vst2::kEffCopyProgram, 3), 1);
    EXPECT_EQ(p.call(vst2::kEffCopyProgram, 128), 0);
    EXPECT_EQ(p.call(vst2::kEffCopyProgram, -1), 0);
}

TEST_F(PluginPrograms, AStateWithProgramFiveAloneReplacesProgramFive) {
    Instance p;
    char keep[24] = "Keep";
    p.call(vst2::kEffSetProgramName, 0, 0, keep);
    p.set_chunk(state("<mpv-midi-bank current-program=\"1\">\n<mpv-midi-program number=\"5\" name=\"Five\" "
                      "dirty=\"true\"></mpv-midi-program>\n</mpv-midi-bank>\n",
                      "version=\"3\" midi-channel=\"4\" omni-mode=\"yes\" polyphony=\"12\""));
    EXPECT_EQ(p.name(4), "Five");
    EXPECT_EQ(p.name(0), "Keep");
    EXPECT_EQ(p.name(5), "Empty");
    EXPECT_EQ(p.app().midi_channel(), 4);
    EXPECT_TRUE(p.app().omni()); // "yes" is no boolean: the default
    EXPECT_EQ(p.doc().polyphony(), 12);
    EXPECT_TRUE(p.app().program_bank()->is_dirty(4));

    // A preset chunk holds the current program only.
    const std::string one = p.chunk(true);
    MpvChunkContents contents;
    ASSERT_TRUE(mpv_chunk_read(one, true, contents));
    EXPECT_EQ(contents.state_text.find("number=\"2\""), std::string::npos);
    EXPECT_NE(contents.state_text.find("number=\"1\" name=\"Keep\""), std::string::npos);
}

TEST_F(PluginPrograms, DamagedChunksChangeNothing) {
    Instance p;
    p.set(0, 0.4f);
    p.call(vst2::kEffSetProgram, 0, 2);
    const std::string before = p.chunk();
    const std::string valid = before;
    std::string random(3000, '\0');
    uint32_t seed = 99;
    for (char& c : random)
        c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE mpv-state [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<mpv-state version=\"3\"><mpv-midi-bank><mpv-midi-program number=\"1\" name=\"&c;\">"
        "</mpv-midi-program></mpv-midi-bank></mpv-state>";
    std::string many = "<mpv-midi-bank>";
    for (int i = 0; i < 10000; ++i)
        many += "<mpv-midi-program number=\"" + std::to_string(i % 300 - 100) + "\" name=\"x\" name=\"y\">";
    const std::vector<std::string> cases = {
        random,
        "KELZ 0         " + valid.substr(16),
        "KELZ -5        " + valid.substr(16),
        "KELZ 99999999999" + valid.substr(16),
        "KELZ abc       " + valid.substr(16),
        "KELZ 12        " + valid.substr(16),
        valid.substr(0, valid.size() / 2),
        state("<mpv-midi-bank><mpv-midi-program number=\"1\" name=\"cut"),
        state(deep),
        laughs,
        state(many),
        state("<mpv-midi-bank><mpv-midi-program number=\"3\" name=\"\xC3\x28\"/></mpv-midi-bank>"),
        "some_synth xy version 1 { }",
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        p.set_chunk(cases[i]);
        EXPECT_EQ(p.chunk() == before, true) << "case " << i;
    }
    // Program numbers 0, 129 and -1 are not applied; the rest of such a bank is.
    p.set_chunk(
        state("<mpv-midi-bank current-program=\"3\"><mpv-midi-program number=\"0\" name=\"A\"/>"
              "<mpv-midi-program number=\"129\" name=\"B\"/><mpv-midi-program number=\"-1\" name=\"C\"/>"
              "</mpv-midi-bank>"));
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(p.name(i), "Empty") << i;
}

// The chunks of an early version: a whole bank ("MPV", the identifier, format, current
// program, "prog" records, "end") and a preset chunk (one program). Each program is a
// name and a version-1 state whose document names a library preset and carries its text.
std::string counted(const std::string& bytes) {
    return std::to_string(bytes.size()) + " " + bytes;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

std::string early_program(const std::string& list_name, const std::string& preset_name,
                          const std::string& preset_path, const std::string& sound) {
    std::string text;
    if (!sound.empty())
        text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mpv-state version=\"1\">\n"
               "<document type=\"mellora\" version=\"1\">\n<preset>" +
               preset_path + "</preset>\n<preset_source>" + escaped(sound) +
               "</preset_source>\n<preset_name>" + preset_name +
               "</preset_name>\n</document>\n</mpv-state>\n";
    return counted(list_name) + counted(text);
}

std::string early_bank(int current, const std::vector<std::string>& programs) {
    std::string chunk = "MPV" + std::to_string(kMpvLegacyChunkId) + " 1 " + std::to_string(current) + "\n";
    for (const std::string& p : programs)
        chunk += "prog " + counted(p) + "\n";
    chunk += "junk 3 abc\nend\n";
    return chunk;
}

TEST_F(PluginPrograms, AnEarlyVersionsBankAndPresetChunksFillThePrograms) {
    using namespace std::string_literals;
    Instance p;
    // Three sounds, as the instrument writes them.
    std::vector<std::string> sounds;
    for (float volume : {0.2f, 0.5f, 0.9f}) {
        p.set(0, volume);
        sounds.push_back(p.app().instrument_text());
    }
    ASSERT_NE(sounds[0], sounds[1]);
    MpvDb& library = *p.app().library();
    std::tm date{};
    date.tm_year = 110, date.tm_mon = 4, date.tm_mday = 3, date.tm_hour = 10, date.tm_min = 15;
    auto warm = library.GetPresetTable()->CreatePreset(kMpvDbInstrumentsNode, "Warm", "", "", "", sounds[0],
                                                       date, date, 0, false);
    auto old = library.GetPresetTable()->CreatePreset(kMpvDbInstrumentsNode, "Old", "", "", "", sounds[2],
                                                      date, date, 0, false);
    ASSERT_TRUE(warm && old);
    char renamed[24] = "Mine";
    p.call(vst2::kEffSetProgram, 0, 9);
    p.call(vst2::kEffSetProgramName, 0, 0, renamed);
    ASSERT_EQ(p.name(9), "Mine");

    const std::string path = "Instruments<separator/>";
    p.set_chunk(early_bank(1, {early_program("Untitled 1", "Warm", path + "Warm<separator/>", sounds[0]),
                               early_program("Bright Keys", "Bright", "", sounds[1]),
                               early_program("Untitled 3", "", "", ""),
                               early_program("Untitled 4", "Old", path + "Old<separator/>", sounds[1]),
                               early_program("Gone", "Lost", path + "Nowhere<separator/>", sounds[2])}));

    struct Expected {
        std::string name;
        std::string sound; // empty: the built-in one
        bool dirty;
        int key;
    };
    const Expected expected[] = {
        {"Warm", sounds[0], false, warm->GetId()}, // the library's row, unchanged: clean
        {"Bright Keys", sounds[1], true, 0},       // the list's own name; no row
        {"Empty", "", false, 0},                   // no document: a fresh program
        {"Old", sounds[1], true, old->GetId()},    // the row holds another text
        {"Gone", sounds[2], true, 0},              // a path that leads nowhere
    };
    const MpvProgramBank& bank = *p.app().program_bank();
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const MpvProgram& program = bank.program(i);
        EXPECT_EQ(p.name(i), expected[i].name);
        EXPECT_EQ(program.state_text, expected[i].sound);
        EXPECT_EQ(program.dirty, expected[i].dirty);
        EXPECT_EQ(program.database_key, expected[i].key);
    }
    EXPECT_EQ(mpv_calendar_text(bank.program(0).date), mpv_calendar_text(warm->GetModificationDate()));
    EXPECT_EQ(p.name(9), "Empty"); // the bank started over
    // The current program sounds, and each program sounds as it was saved.
    EXPECT_EQ(p.call(vst2::kEffGetProgram), 1);
    EXPECT_EQ(first_difference(p.app().instrument_text(), sounds[1]), "");
    EXPECT_EQ(p.doc().preset_name(), "Bright Keys");
    p.call(vst2::kEffSetProgram, 0, 0);
    EXPECT_EQ(first_difference(p.app().instrument_text(), sounds[0]), "");
    EXPECT_EQ(p.doc().preset_name(), "Warm");
    EXPECT_TRUE(p.doc().preset_row());

    // A preset chunk of that form replaces the current program only.
    p.call(vst2::kEffSetProgram, 0, 3);
    p.set_chunk(
        "MPV" + std::to_string(kMpvLegacyChunkId) + " " + early_program("Solo", "Solo", "", sounds[2]), true);
    EXPECT_EQ(p.name(3), "Solo");
    EXPECT_EQ(first_difference(p.app().instrument_text(), sounds[2]), "");
    EXPECT_EQ(p.name(0), "Warm");
    EXPECT_EQ(p.name(1), "Bright Keys");

    // Damaged early chunks change nothing.
    const std::string before = p.chunk();
    const std::string bank_chunk = early_bank(0, {early_program("X", "X", "", sounds[0])});
    for (const std::string& bad :
         {bank_chunk.substr(0, bank_chunk.size() - 5), "MPV1234 1 0\nend\n"s,
          "MPV" + std::to_string(kMpvLegacyChunkId) + " 2 0\nend\n",
          "MPV" + std::to_string(kMpvLegacyChunkId) + " 1 128\nend\n", early_bank(0, {"7 Cut"}),
          early_bank(0, {counted("No State") + counted("not a state")})}) {
        p.set_chunk(bad);
        EXPECT_EQ(p.chunk() == before, true) << bad.substr(0, 60);
    }
}

TEST_F(PluginPrograms, TheClockPadlockHoldsAcrossProgramChanges) {
    Instance p;
    // Program 1 plays at 133 beats per minute; then the Clock is locked.
    std::string text = p.doc().write_state();
    const std::string tempo = "tempo       120";
    ASSERT_NE(text.find(tempo), std::string::npos);
    text.replace(text.find(tempo), tempo.size(), "tempo       133");
    ASSERT_TRUE(p.doc().load_preset_text(text, false));
    module_set_protected_module(p.doc().synth()->module_by_id(kIdClock), 1);
    ASSERT_TRUE(p.doc().any_section_locked());

    p.call(vst2::kEffSetProgram, 0, 1);
    EXPECT_NE(p.doc().write_state().find("tempo       133"), std::string::npos); // kept
    // Program 1 was stored with its own clock settings (the default's), the rest as edited.
    const std::string stored = p.app().program_bank()->program(0).state_text;
    EXPECT_NE(stored.find(tempo), std::string::npos);
    p.call(vst2::kEffSetProgram, 0, 0);
    EXPECT_NE(p.doc().write_state().find("tempo       133"), std::string::npos);
}

} // namespace
} // namespace mellora::test
