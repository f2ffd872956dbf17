// The panel's layout as data, checked against the sprite table it draws from: every row
// names a sprite that shows it, has as many frames as it has values, and lies on the
// panel; the pairs are unique; the texts and tooltips are the instrument's own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "instrument/mellora_module_ids.h"
#include "instrument/ui/mellora_player.h"
#include "instrument/ui/mellora_sprites.h"

namespace {

const SpriteRow& row_of(int32_t n) {
    return mellora_sprite_rows()[static_cast<std::size_t>(n)];
}

TEST(MelloraPanelLayout, EveryRowFitsItsSpriteAndThePanel) {
    const auto layout = mellora_panel_layout();
    std::set<std::pair<int32_t, int32_t>> pairs;
    std::set<std::string> names;
    int bound = 0;
    for (const PanelControl& c : layout) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(names.insert(c.name).second);
        ASSERT_GE(c.sprite, 0);
        // Texts draw with an alphabet, everything else with a sprite row that shows it.
        const bool lettered = c.kind == PanelKind::Text || c.kind == PanelKind::TextSelector;
        if (lettered) {
            EXPECT_LT(c.sprite, kMelloraAlphabets);
        } else {
            ASSERT_LT(c.sprite, kMelloraSpriteRows);
            EXPECT_NE(row_of(c.sprite).use, nullptr);
        }
        // One frame per value.
        switch (c.kind) {
        case PanelKind::Selector:
        case PanelKind::SelectorH:
        case PanelKind::Led:
            EXPECT_EQ(row_of(c.sprite).frame_count, c.maximum + 1);
            break;
        case PanelKind::DropDown:
            EXPECT_EQ(row_of(c.sprite).frame_count, static_cast<int32_t>(c.items.size()));
            EXPECT_EQ(c.maximum + 1, static_cast<int32_t>(c.items.size()));
            break;
        case PanelKind::Polyphony:
            EXPECT_EQ(row_of(c.sprite).frame_count, 31);
            break;
        case PanelKind::Channel:
            EXPECT_EQ(row_of(c.sprite).frame_count, 17);
            break;
        case PanelKind::Toggle:
        case PanelKind::Padlock:
        case PanelKind::Compare:
            EXPECT_EQ(row_of(c.sprite).frame_count, 2);
            break;
        case PanelKind::Knob:
            EXPECT_EQ(c.sprite, c.name == std::string("master volume") ? 3 : (c.small ? 5 : 4));
            if (c.led >= 0) {
                EXPECT_EQ(c.strip, c.small ? 3 : 4);
            }
            break;
        default:
            break;
        }
        if (lettered && c.entries != PanelEntries::None && c.kind == PanelKind::TextSelector) {
            const std::string entries = panel_entries(c.entries);
            EXPECT_EQ(static_cast<int32_t>(entries.size()) / panel_entry_width(c.entries), c.maximum + 1);
        }
        // On the panel (the pages lie under the strip's 73 rows).
        const int32_t top = c.page == PanelPage::Strip ? 0 : 73;
        const int32_t w = lettered ? 1 : row_of(c.sprite).frame_width;
        const int32_t h = lettered ? 1 : row_of(c.sprite).frame_height;
        EXPECT_GE(c.x, 0);
        EXPECT_LE(c.x + w, 587);
        EXPECT_GE(c.y, 0);
        EXPECT_LE(top + c.y + h, 433);
        if (c.module >= 0) {
            ++bound;
            EXPECT_TRUE(pairs.insert({c.module, c.param}).second);
        }
    }
    // Every control of the panel, 83 of them bound to a parameter.
    EXPECT_EQ(layout.size(), 90u);
    EXPECT_EQ(bound, 83);
}

TEST(MelloraPanelLayout, GeneratedEntries) {
    const std::string notes = panel_entries(PanelEntries::NoteNames);
    EXPECT_EQ(notes.substr(0, 4), " C-2");
    EXPECT_EQ(notes.substr(1 * 4, 4), "C#-2");
    EXPECT_EQ(notes.substr(60 * 4, 4), "  C3");
    EXPECT_EQ(notes.substr(127 * 4, 4), "  G8");
    const std::string tempo = panel_entries(PanelEntries::Tempo);
    EXPECT_EQ(tempo.substr(0, 3), "  1");
    EXPECT_EQ(tempo.substr(119 * 3, 3), "120");
    EXPECT_EQ(panel_entries(PanelEntries::Tenths).substr(18, 2), ".9");
}

} // namespace
