// The built-in default instrument text against the instrument it describes: every block
// must be one the instrument's module would write itself (type, version, names in order)
// and every value must survive a read and a write, so that nothing in it is misspelt,
// clamped or ignored.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kel_simple_synth_queue.h"
#include "engine/midi_input_state.h"
#include "engine/modular.h"
#include "engine/text_stream.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_module_types.h"
#include "instrument/mellora_synth.h"

namespace {

struct Block {
    std::string type, name;
    int version = 0;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string text; // the block's own text, header to closing brace
};

// Reads "type name version v { name value ... }"; false with a reason otherwise.
bool parse_leaf_block(KelTextReader& in, Block& b, std::string& error) {
    const std::size_t start = in.tell();
    b.type = in.next_token();
    b.name = in.next_token();
    if (in.next_token() != "version" || !parse_int(in.next_token(), b.version) || in.next_token() != "{") {
        error = "bad block header near \"" + b.type + " " + b.name + "\"";
        return false;
    }
    for (;;) {
        const std::string_view key = in.next_token();
        if (key == "}") break;
        const std::string_view value = in.next_token();
        if (key.empty() || value.empty() || key == "{" || value == "{" || value == "}") {
            error = "block " + b.name + " is not a list of name and value pairs closed by \"}\"";
            return false;
        }
        b.pairs.emplace_back(key, value);
    }
    b.text = std::string(in.text().substr(start, in.tell() - start)) + "\n";
    return true;
}

struct InstrumentText {
    Block root; // header only
    std::vector<Block> blocks;
};

bool parse_instrument_text(std::string_view text, InstrumentText& out, std::string& error) {
    KelTextReader in(text);
    out.root.type = in.next_token();
    out.root.name = in.next_token();
    if (in.next_token() != "version" || !parse_int(in.next_token(), out.root.version) ||
        in.next_token() != "{") {
        error = "bad root header";
        return false;
    }
    for (;;) {
        if (in.at_end()) {
            error = "the root block is not closed";
            return false;
        }
        if (in.peek_char() == '}') {
            in.get_char();
            break;
        }
        Block b;
        if (!parse_leaf_block(in, b, error)) return false;
        out.blocks.push_back(std::move(b));
    }
    if (!in.at_end()) {
        error = "text after the root block";
        return false;
    }
    return true;
}

const InstrumentText& default_text() {
    static const InstrumentText parsed = [] {
        InstrumentText t;
        std::string error;
        EXPECT_TRUE(parse_instrument_text(kMelloraDefaultInstrumentText, t, error)) << error;
        return t;
    }();
    return parsed;
}

// Equal as numbers to six significant digits (what a module prints), else as text.
bool same_value(std::string_view a, std::string_view b) {
    float x = 0, y = 0;
    std::size_t used_x = 0, used_y = 0;
    if (parse_float(a, x, &used_x) && used_x == a.size() && parse_float(b, y, &used_y) && used_y == b.size())
        return std::fabs(x - y) <= 1e-5f * std::fmax(std::fabs(x), std::fabs(y)) + 1e-30f;
    return a == b;
}

// Compares a block as the module wrote it with the block of the default text.
void expect_same_block(const Block& written, const Block& expected) {
    EXPECT_EQ(written.type, expected.type) << expected.name;
    EXPECT_EQ(written.name, expected.name);
    EXPECT_EQ(written.version, expected.version) << expected.name;
    std::vector<std::string> written_names, expected_names;
    for (const auto& [k, v] : written.pairs)
        written_names.push_back(k);
    for (const auto& [k, v] : expected.pairs)
        expected_names.push_back(k);
    ASSERT_EQ(written_names, expected_names)
        << expected.name << ": names or their order differ from what the module writes";
    for (std::size_t i = 0; i < expected.pairs.size(); ++i)
        EXPECT_TRUE(same_value(written.pairs[i].second, expected.pairs[i].second))
            << expected.name << " " << expected.pairs[i].first << ": the text gives "
            << expected.pairs[i].second << ", the module keeps " << written.pairs[i].second;
}

// The instrument the text describes: 44.1 kHz, four voices, a two-semitone wheel. Its
// protected modules (Keyboard, Recorder, the effects inside the slots) have their
// protection lifted, so that text reaches every module.
struct Instrument {
    MidiInputState midi;
    KelSimpleSynthQueue queue;
    MelloraSynth synth;
    bool built = synth.initialise(0, 0, nullptr, &queue, 44100, &midi, nullptr, 4, 2);

    Instrument() {
        for (t_module* m = built ? synth.root()->first_child : nullptr; m; m = m->next_sibling)
            module_set_protection(m, 0);
    }
    // The persistent modules under the root, in the order the graph created them.
    std::vector<t_module*> persistent() const {
        std::vector<t_module*> out;
        for (t_module* m = built ? synth.root()->first_child : nullptr; m; m = m->next_sibling)
            if (m->persistence > 0) out.push_back(m);
        return out;
    }
    t_module* find(std::string_view name) const {
        for (t_module* m : persistent())
            if (m->name == name) return m;
        return nullptr;
    }
};

Instrument& instrument() {
    static Instrument built;
    return built;
}

TEST(DefaultInstrumentText, IsTheRootBlockWithOneBalancedBlockPerPersistentModuleInGraphOrder) {
    InstrumentText t;
    std::string error;
    ASSERT_TRUE(parse_instrument_text(kMelloraDefaultInstrumentText, t, error)) << error;
    EXPECT_EQ(t.root.type, "main_synth");
    EXPECT_EQ(t.root.name, "mo");
    EXPECT_EQ(t.root.version, 2);
    ASSERT_TRUE(instrument().built);
    std::vector<std::string> names, expected;
    for (const Block& b : t.blocks)
        names.push_back(b.type + " " + b.name);
    for (const t_module* m : instrument().persistent())
        expected.push_back(m->type_name + " " + m->name);
    EXPECT_EQ(names, expected);

    // The checker itself rejects unbalanced or trailing text.
    const std::string good = kMelloraDefaultInstrumentText;
    const std::string broken[] = {good.substr(0, good.rfind('}')), good + "}\n",
                                  good.substr(0, good.find("     tempo")) + "{\n" +
                                      good.substr(good.find("     tempo"))};
    for (const std::string& text : broken) {
        InstrumentText bad;
        EXPECT_FALSE(parse_instrument_text(text, bad, error));
    }
}

class DefaultBlock : public testing::TestWithParam<std::size_t> {};

// Each block goes into the instrument's own module of its name, a module of a type the
// instrument's table knows with the slots the table gives it.
TEST_P(DefaultBlock, ReadsIntoItsModuleAndWritesBackUnchanged) {
    const Block& block = default_text().blocks[GetParam()];
    ASSERT_TRUE(instrument().built);
    t_module* m = instrument().find(block.name);
    ASSERT_NE(m, nullptr) << "no module " << block.name << " in the instrument";
    const MelloraModuleType* type = mellora_module_type(block.type);
    ASSERT_NE(type, nullptr) << block.type << " is not a module type of the instrument";
    if (type->inputs >= 0) {
        EXPECT_EQ(m->input_count, type->inputs) << block.name;
    }
    if (type->outputs >= 0) {
        EXPECT_EQ(m->output_count, type->outputs) << block.name;
    }

    KelTextReader in(block.text);
    EXPECT_TRUE(module_read_state(m, in)) << block.name;
    KelTextWriter out;
    module_write_state(m, out);

    KelTextReader back(out.str());
    Block written;
    std::string error;
    ASSERT_TRUE(parse_leaf_block(back, written, error)) << error << "\n" << out.str();
    expect_same_block(written, block);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, DefaultBlock,
                         testing::Range<std::size_t>(0, default_text().blocks.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return default_text().blocks[info.param].name;
                         });

TEST(DefaultInstrumentText, ReadIntoTheRootReachesEveryModuleByName) {
    ASSERT_TRUE(instrument().built);
    t_module* root = instrument().synth.root();
    const std::vector<t_module*> present = instrument().persistent();
    KelTextReader in(kMelloraDefaultInstrumentText);
    EXPECT_TRUE(module_read_state(root, in));
    KelTextWriter out;
    module_write_state(root, out);

    InstrumentText written;
    std::string error;
    ASSERT_TRUE(parse_instrument_text(out.str(), written, error)) << error;
    EXPECT_EQ(written.root.type, "main_synth");
    EXPECT_EQ(written.root.version, 2);
    ASSERT_EQ(written.blocks.size(), present.size());
    std::size_t i = 0;
    for (const Block& expected : default_text().blocks) {
        if (i < present.size() && expected.name == present[i]->name)
            expect_same_block(written.blocks[i++], expected);
    }
    EXPECT_EQ(i, present.size());
}

} // namespace
