#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "mpv/mpv_state_writer.h"
#include "mpv/mpv_xml_state_parser.h"

namespace {

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE mpv-state SYSTEM \"mpv-state.dtd\">\n";

MpvParsedState parse_ok(const std::string& text) {
    MpvParsedState state;
    std::string error;
    EXPECT_TRUE(mpv_parse_state(text, state, &error)) << error << "\n" << text;
    return state;
}

std::time_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm utc{};
    utc.tm_year = year - 1900, utc.tm_mon = month - 1, utc.tm_mday = day;
    utc.tm_hour = hour, utc.tm_min = minute, utc.tm_sec = second;
    return timegm(&utc);
}

bool same_date(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

void expect_same(const MpvParsedState& a, const MpvParsedState& b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.midi_channel, b.midi_channel);
    EXPECT_EQ(a.omni, b.omni);
    EXPECT_EQ(a.polyphony, b.polyphony);
    ASSERT_EQ(a.documents.size(), b.documents.size());
    for (std::size_t i = 0; i < a.documents.size(); ++i) {
        const MpvParsedDocument &x = a.documents[i], &y = b.documents[i];
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.version, y.version);
        EXPECT_EQ(x.builder, y.builder);
        EXPECT_EQ(x.patch_path, y.patch_path);
        EXPECT_EQ(x.preset_path, y.preset_path);
        EXPECT_EQ(x.midilink_path, y.midilink_path);
        EXPECT_EQ(x.patch_source, y.patch_source);
        EXPECT_EQ(x.preset_source, y.preset_source);
        EXPECT_EQ(x.midilink_source, y.midilink_source);
        EXPECT_EQ(x.locked_data, y.locked_data);
        EXPECT_EQ(x.preset_name, y.preset_name);
        EXPECT_EQ(x.midilink_name, y.midilink_name);
    }
    ASSERT_EQ(a.bank.has_value(), b.bank.has_value());
    if (a.bank) {
        EXPECT_EQ(a.bank->current_program, b.bank->current_program);
        for (int i = 0; i < MpvParsedBank::kPrograms; ++i) {
            const MpvParsedProgram &x = a.bank->programs[i], &y = b.bank->programs[i];
            EXPECT_EQ(x.present, y.present) << i;
            EXPECT_EQ(x.name, y.name) << i;
            EXPECT_EQ(x.text, y.text) << i;
            EXPECT_EQ(x.dirty, y.dirty) << i;
            EXPECT_EQ(x.initialized, y.initialized) << i;
            EXPECT_EQ(x.database_key, y.database_key) << i;
            EXPECT_TRUE(same_date(x.date, y.date)) << i;
            EXPECT_EQ(x.session_id, y.session_id) << i;
        }
    }
    EXPECT_EQ(a.performance.has_value(), b.performance.has_value());
}

// A record only the version 3 writer's fields are set in, as the application makes it.
MpvParsedState sample_state() {
    MpvParsedState s;
    s.version = 3;
    s.midi_channel = 7;
    s.omni = false;
    s.polyphony = 12;
    s.bank.emplace();
    s.bank->current_program = 3;
    MpvParsedProgram& p = s.bank->programs[2];
    p.present = true;
    p.name = "Tine & \"Bark\"";
    p.text = "mo main_synth {\n  gain 0.5\n}\n";
    p.dirty = true;
    p.initialized = true;
    p.database_key = 42;
    mpv_read_state_date("2006-02-19T23:30:00Z", p.date);
    p.session_id = "_1b4e28ba_2fa1_11d2_883f_0016d3cca427";
    MpvParsedDocument d;
    d.type = kMpvDocumentMellora;
    d.version = 2;
    d.midilink_path = {"MIDI Links", "Mine"};
    d.midilink_source = "cc 1 -> <wah>";
    d.midilink_name = "Mine";
    d.locked_data = "locked\n";
    s.documents.push_back(d);
    return s;
}

} // namespace

TEST(MpvStateWriter, WritesVersionThreeLineByLine) {
    const std::string expected =
        std::string(kHeader) +
        "<mpv-state version=\"3\" midi-channel=\"7\" omni-mode=\"false\" polyphony=\"12\">\n"
        "<mpv-midi-bank current-program=\"3\">\n"
        "<mpv-midi-program number=\"3\" name=\"Tine &amp; &quot;Bark&quot;\" database-key=\"42\" "
        "database-date=\"2006-02-19T23:30:00Z\" dirty=\"true\" "
        "session-id=\"_1b4e28ba_2fa1_11d2_883f_0016d3cca427\" "
        "initialized=\"true\">mo main_synth {\n  gain 0.5\n}\n</mpv-midi-program>\n"
        "</mpv-midi-bank>\n"
        "<document type=\"mellora\" version=\"2\">\n"
        "<midilink>MIDI Links<separator/>Mine<separator/></midilink>\n"
        "<midilink_source>cc 1 -&gt; &lt;wah&gt;</midilink_source>\n"
        "<midilink_name>Mine</midilink_name>\n"
        "<locked_data>locked\n</locked_data>\n"
        "</document>\n"
        "</mpv-state>\n";
    EXPECT_EQ(mpv_write_state(sample_state()), expected);
    expect_same(parse_ok(expected), sample_state());
}

TEST(MpvStateWriter, UntouchedEmptyProgramsAreWrittenEmpty) {
    const std::string kDefault = "mo default\n";
    struct Case {
        const char* name;
        std::string text;
        bool written_empty;
    };
    const Case cases[] = {
        {"Empty", kDefault, true},
        {"Empty", "mo edited\n", false},
        {"Piano", kDefault, false},
        {"Empty", "", true},
    };
    for (const Case& c : cases) {
        MpvParsedState s;
        s.bank.emplace();
        s.bank->programs[0].present = true;
        s.bank->programs[0].name = c.name;
        s.bank->programs[0].text = c.text;
        const MpvParsedState back = parse_ok(mpv_write_state(s, kDefault));
        EXPECT_EQ(back.bank->programs[0].text, c.written_empty ? "" : c.text) << c.name << " " << c.text;
    }
}

TEST(MpvStateWriter, TextsXmlCannotCarryAreKeptOrReplacedButNeverBreakTheState) {
    MpvParsedState s;
    s.bank.emplace();
    MpvParsedProgram& p = s.bank->programs[0];
    p.present = true;
    p.name = "tab\there\nline\rcr 'q' <a>";
    p.text = "line one\r\nline two\ttab\r";
    p.session_id = "bad\x01\x7f utf8 \xC3\x28 \xEF\xBF\xBF end";
    const MpvParsedState back = parse_ok(mpv_write_state(s));
    EXPECT_EQ(back.bank->programs[0].name, p.name);
    EXPECT_EQ(back.bank->programs[0].text, p.text);
    EXPECT_EQ(back.bank->programs[0].session_id, "bad?\x7f utf8 ?( ? end");
}

TEST(MpvStateWriter, RoundTripsRandomRecords) {
    std::mt19937 rng(20261213);
    const std::string pieces[] = {"a",  "Z", " ", "&", "<",   ">",     "'", "\"", "\t", "\n",
                                  "\r", "é", "€", "𝄞", "]]>", "&amp;", "0", "{",  "}",  "\xF4\x8F\xBF\xBD"};
    auto text = [&](int most) {
        std::string t;
        for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n)
            t += pieces[rng() % std::size(pieces)];
        return t;
    };
    auto path = [&] {
        MpvLibraryPath p;
        for (int n = rng() % 4; n > 0; --n)
            p.push_back(text(5));
        return p;
    };
    for (int round = 0; round < 60; ++round) {
        MpvParsedState s;
        s.version = 3;
        s.midi_channel = std::uniform_int_distribution<int>(-5, 20)(rng);
        s.omni = rng() % 2;
        s.polyphony = std::uniform_int_distribution<int>(INT32_MIN, INT32_MAX)(rng);
        if (rng() % 4 != 0) {
            s.bank.emplace();
            s.bank->current_program = std::uniform_int_distribution<int>(-2, 130)(rng);
            const bool full = rng() % 2;
            for (MpvParsedProgram& p : s.bank->programs) {
                if (!full && rng() % 8 != 0) continue;
                p.present = true;
                p.name = text(6);
                p.text = text(600); // long texts cross the reader's 512-byte pieces
                p.dirty = rng() % 2;
                p.initialized = rng() % 2;
                p.database_key = static_cast<int>(rng());
                if (rng() % 5 != 0) {
                    const std::time_t t =
                        std::uniform_int_distribution<std::time_t>(-2000000000, 7000000000)(rng);
                    localtime_r(&t, &p.date);
                }
                p.session_id = text(4);
            }
        }
        for (int n = rng() % 3; n > 0; --n) {
            MpvParsedDocument d;
            d.type = rng() % 3;
            d.version = static_cast<int>(rng() % 5);
            d.midilink_path = path();
            d.midilink_source = text(30);
            d.midilink_name = text(4);
            d.locked_data = text(200);
            s.documents.push_back(d);
        }
        const std::string written = mpv_write_state(s);
        SCOPED_TRACE(written);
        expect_same(parse_ok(written), s);
        if (HasFailure()) return;
    }
}

TEST(MpvStateReader, ReadsEveryElementOfVersionsOneAndTwo) {
    const MpvParsedState v1 = parse_ok(std::string(kHeader) + R"(<mpv-state version="1">
<document type="varnex" version="1" state="builder">
<patch>Instruments<separator/>E&amp;P<separator/></patch>
<preset>Presets<separator/>Warm<separator/></preset>
<midilink>Links<separator/></midilink>
<patch_source>patch text</patch_source><preset_source>preset text</preset_source>
<midilink_source>links text</midilink_source><locked_data>locked</locked_data>
<preset_name>Warm</preset_name><midilink_name>Links</midilink_name>
</document>
<document type="mellora"><preset_name>Second</preset_name></document>
<document type="something"/>
</mpv-state>)");
    ASSERT_EQ(v1.documents.size(), 3u);
    const MpvParsedDocument& d = v1.documents[0];
    EXPECT_EQ(d.type, kMpvDocumentVarnex);
    EXPECT_TRUE(d.builder);
    EXPECT_EQ(d.patch_path, (MpvLibraryPath{"Instruments", "E&P"}));
    EXPECT_EQ(d.preset_path, (MpvLibraryPath{"Presets", "Warm"}));
    EXPECT_EQ(d.midilink_path, MpvLibraryPath{"Links"});
    EXPECT_EQ(d.patch_source, "patch text");
    EXPECT_EQ(d.preset_source, "preset text");
    EXPECT_EQ(d.midilink_source, "links text");
    EXPECT_EQ(d.locked_data, "locked");
    EXPECT_EQ(d.preset_name, "Warm");
    EXPECT_EQ(d.midilink_name, "Links");
    EXPECT_EQ(v1.documents[1].type, kMpvDocumentMellora);
    EXPECT_EQ(v1.documents[1].preset_name, "Second");
    EXPECT_EQ(v1.documents[2].type, kMpvDocumentUnknown);
    EXPECT_EQ(v1.documents[2].version, 1);
    EXPECT_FALSE(v1.documents[2].builder);
    EXPECT_FALSE(v1.bank);

    const MpvParsedState v2 = parse_ok(std::string(kHeader) + R"(<mpv-state version="2" midi-channel="3">
<performance polyphony="16" state="builder"><performance-path>Perf<separator/>One<separator/></performance-path>
<performance-name>One</performance-name><performance-preset-name>p</performance-preset-name>
<performance-preset-data>d</performance-preset-data><performance-midilink-data>m</performance-midilink-data>
</performance>
<document type="mellora" version="2" state="Builder"/>
</mpv-state>)");
    EXPECT_EQ(v2.version, 2);
    EXPECT_EQ(v2.midi_channel, 3);
    ASSERT_TRUE(v2.performance);
    EXPECT_EQ(v2.performance->polyphony, 16);
    EXPECT_TRUE(v2.performance->builder);
    EXPECT_EQ(v2.performance->path, (MpvLibraryPath{"Perf", "One"}));
    EXPECT_EQ(v2.performance->name, "One");
    EXPECT_EQ(v2.performance->preset_name, "p");
    EXPECT_EQ(v2.performance->preset_data, "d");
    EXPECT_EQ(v2.performance->midilink_data, "m");
    ASSERT_EQ(v2.documents.size(), 1u);
    EXPECT_FALSE(v2.documents[0].builder) << "only exactly \"builder\" counts";
}

TEST(MpvStateReader, MissingAndUnreadableAttributesTakeTheirDefaults) {
    const MpvParsedState s =
        parse_ok(R"(<mpv-state omni-mode="yes" polyphony="12abc" midi-channel="x" bogus="1">
<mpv-midi-bank><mpv-midi-program>text</mpv-midi-program></mpv-midi-bank>
<performance/><unknown><document/></unknown></mpv-state>)");
    EXPECT_EQ(s.version, 1);
    EXPECT_TRUE(s.omni);
    EXPECT_EQ(s.polyphony, 12);
    EXPECT_EQ(s.midi_channel, 0) << "a non-number reads 0";
    ASSERT_TRUE(s.bank);
    EXPECT_EQ(s.bank->current_program, 1);
    const MpvParsedProgram& p = s.bank->programs[0];
    EXPECT_TRUE(p.present);
    EXPECT_EQ(p.name, "Empty");
    EXPECT_EQ(p.text, "text");
    EXPECT_FALSE(p.dirty);
    EXPECT_FALSE(p.initialized);
    EXPECT_EQ(p.database_key, 0);
    EXPECT_EQ(p.date.tm_mday, 0);
    EXPECT_EQ(p.session_id, "none");
    ASSERT_TRUE(s.performance);
    EXPECT_EQ(s.performance->polyphony, 4);
    EXPECT_EQ(s.documents.size(), 1u) << "known elements inside unknown ones are still read";

    EXPECT_EQ(parse_ok(R"(<mpv-state polyphony="99999999999999"/>)").polyphony, INT32_MAX);
    EXPECT_FALSE(parse_ok(R"(<mpv-state omni-mode="false"/>)").omni);
}

TEST(MpvStateReader, ProgramNumbersOutsideTheBankAreDropped) {
    std::string text = R"(<mpv-state version="3"><mpv-midi-bank current-program="5">)";
    for (const char* number : {"0", "129", "-1", "abc", "5", "128"})
        text += std::string("<mpv-midi-program number=\"") + number + "\" name=\"n" + number +
                "\">t</mpv-midi-program>";
    text += "</mpv-midi-bank><mpv-midi-program number=\"7\"/></mpv-state>";
    const MpvParsedState s = parse_ok(text);
    ASSERT_TRUE(s.bank);
    EXPECT_EQ(s.bank->current_program, 5);
    for (int i = 0; i < MpvParsedBank::kPrograms; ++i)
        EXPECT_EQ(s.bank->programs[i].present, i == 4 || i == 127) << i;
    EXPECT_EQ(s.bank->programs[4].name, "n5");
    EXPECT_EQ(s.bank->programs[127].name, "n128");
}

TEST(MpvStateReader, TenThousandProgramsReadInBoundedSpace) {
    std::string text = "<mpv-state version=\"3\"><mpv-midi-bank>";
    for (int i = 0; i < 10000; ++i)
        text += "<mpv-midi-program number=\"" + std::to_string(i % 200 + 1) + "\" name=\"p" +
                std::to_string(i) + "\">x</mpv-midi-program>\n";
    text += "</mpv-midi-bank></mpv-state>";
    const MpvParsedState s = parse_ok(text);
    EXPECT_EQ(s.bank->programs[0].name, "p9800") << "the last element of a number wins";
    EXPECT_EQ(s.bank->programs[127].name, "p9927");
    EXPECT_EQ(s.bank->programs[127].text, "x");
}

TEST(MpvStateReader, DatesMatchThePatternOrStayUnset) {
    struct Case {
        const char* text;
        bool set;
    };
    const Case cases[] = {
        {"2006-02-19T23:30:00Z", true},
        {"2006-2-9T3:0:0Z", true},
        {"2006-02-19T23:30:00", true},
        {"2006-02-19 23:30:00", false},
        {"2006-02-19T23:30Z", false},
        {"20060-02-19T23:30:00Z", false},
        {"2006-13-19T23:30:00Z", false},
        {"2006-00-19T23:30:00Z", false},
        {"2006-02-19T24:00:00Z", false},
        {"-006-02-19T23:30:00Z", false},
        {"", false},
        {"tomorrow", false},
    };
    for (const Case& c : cases) {
        const MpvParsedState s =
            parse_ok(std::string("<mpv-state><mpv-midi-bank><mpv-midi-program database-date=\"") + c.text +
                     "\"/></mpv-midi-bank></mpv-state>");
        EXPECT_EQ(s.bank->programs[0].date.tm_mday != 0, c.set) << c.text;
    }
    std::tm local{};
    ASSERT_TRUE(mpv_read_state_date("2006-02-19T23:30:00Z", local));
    EXPECT_EQ(mktime(&local), utc_seconds(2006, 2, 19, 23, 30, 0)) << "read as UTC, kept in local time";
}

TEST(MpvStateReader, DatesSurviveDaylightSavingInLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // Summer, winter, and both readings of the hour that repeats when the clocks go back.
    for (const char* text : {"2020-07-01T12:00:00Z", "2020-01-01T12:00:00Z", "2020-10-25T00:30:00Z",
                             "2020-10-25T01:30:00Z", "1970-01-01T00:00:00Z", "0000-01-01T00:00:00Z"}) {
        std::tm local{};
        ASSERT_TRUE(mpv_read_state_date(text, local)) << text;
        EXPECT_EQ(mpv_write_state_date(local), text);
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(MpvStateReader, RefusesDamagedAndHostileTexts) {
    std::string deep = "<mpv-state>";
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    for (int i = 0; i < 40; ++i)
        deep += "</a>";
    deep += "</mpv-state>";
    const std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE mpv-state [
<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
]><mpv-state><document><preset_name>&e;&e;&e;&e;</preset_name></document></mpv-state>)";
    std::string documents = "<mpv-state>";
    for (int i = 0; i < 65; ++i)
        documents += "<document/>";
    documents += "</mpv-state>";
    const std::string cases[] = {
        "",
        documents,
        "random bytes",
        std::string(kHeader) + "<mpv-state version=\"3\"><mpv-midi-bank>",
        "<mpv-state version=\"3\" version=\"2\"/>",
        "<mpv-state><document><preset_name>\xC3\x28</preset_name></document></mpv-state>",
        "<mpv-state><document><preset_name>\xED\xA0\x80</preset_name></document></mpv-state>",
        std::string("<mpv-state>\0</mpv-state>", 24),
        laughs,
        "<!DOCTYPE mpv-state [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><mpv-state>&x;</mpv-state>",
        std::string(kHeader) +
            "<mpv-state><document><preset_name>&undeclared;</preset_name></document></mpv-state>",
        deep,
        "<state version=\"3\"/>",
        "<mpv-state/><mpv-state/>",
    };
    for (const std::string& text : cases) {
        MpvParsedState out;
        out.polyphony = -77;
        std::string error;
        EXPECT_FALSE(mpv_parse_state(text, out, &error)) << text;
        EXPECT_EQ(out.polyphony, -77) << "the record is untouched";
        EXPECT_EQ(error.rfind("XML error : ", 0), 0u) << error;
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
}
