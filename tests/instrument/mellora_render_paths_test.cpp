// The instrument's hand-written render (only the sounding voices, side by side in vector
// lanes) against the engine's generic block loop over the same graph: the same bits.
// The effect slots stay off: the topology runs them itself, which the generic loop does
// not know, so with a slot on the two loops part.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "instrument/mellora_module_ids.h"
#include "modules/tremolo.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

using mellora::test::Instrument;

// Renders host blocks through the engine's loop: the instrument hands the block's MIDI
// and output buffers to its modules (a render of no frames), then every module of the
// graph runs in the graph's order.
void render_generic(Instrument& in, int frames, int block) {
    while (frames > 0) {
        const int n = frames < block ? frames : block;
        in.midi->dispatch(in.events, static_cast<uint32_t>(n));
        in.synth.render(in.midi.get(), in.l.data(), in.r.data(), 0);
        in.synth.Synth::render(in.midi.get(), n);
        in.midi->endOfBlock();
        in.left.insert(in.left.end(), in.l.begin(), in.l.begin() + n);
        in.right.insert(in.right.end(), in.r.begin(), in.r.begin() + n);
        frames -= n;
    }
}

} // namespace

TEST(MelloraRenderPaths, TheHandWrittenLoopAndTheEnginesGiveTheSameBits) {
    struct Setting {
        int32_t module_id, param_id, position;
    };
    struct Case {
        const char* sound;
        std::vector<Setting> settings;
        bool chord = true; // or one key alone, whose fork and pickup run in one pass
    };
    const Case cases[] = {
        {"the default sound", {}},
        {"the tremolo on, stereo", {{kIdTremolo, kTremoloOnOff, 1}, {kIdTremolo, kTremoloMonoStereo, 1}}},
        {"one key alone", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        Instrument hand, generic;
        ASSERT_TRUE(hand.ok && generic.ok);
        ASSERT_TRUE(hand.without_damper_noise() && generic.without_damper_noise());
        for (Instrument* in : {&hand, &generic}) {
            for (const Setting& s : c.settings)
                in->synth.set_parameter_int(s.module_id, s.param_id, s.position);
            in->note(60, 100);
            if (!c.chord) continue;
            in->note(64, 80, 100);
            in->note(67, 60, 700);
        }
        hand.render(3000, 512);
        render_generic(generic, 3000, 512);
        for (Instrument* in : {&hand, &generic}) {
            in->note(60, 0);
            in->controller(64, 127, 50);
        }
        hand.render(6000, 256);
        render_generic(generic, 6000, 256);
        ASSERT_EQ(hand.left.size(), generic.left.size());
        EXPECT_GT(mellora::test::peak_abs(hand.left, 0, hand.left.size()), 1e-3);
        const std::size_t first_difference =
            mellora::test::first_difference(hand.left, hand.right, generic.left, generic.right);
        EXPECT_EQ(first_difference, hand.left.size()) << "the two loops part at sample " << first_difference;
    }
}
