#pragma once
// An editor with its dialogs, and the events a test sends to the dialog that is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gui/kel_dialog.h"
#include "tests/gui/fake_window_system.h"

namespace kel_gui_test {

using namespace kel_gui;

// An editor of 400 x 300 at (100, 50) with its dialogs.
struct DialogRig : GuiRig {
    KelDialogs dialogs{window};

    KelDialogWindow* dialog() const { return dialogs.current(); }
    std::shared_ptr<FakeWindowState> dialog_state() const { return ws.state(dialog()->native()->id()); }
    // An event for the dialog up.
    void to_dialog(KelEvent e) {
        e.window = dialog()->native()->id();
        send(e);
    }
    void dialog_key(uint32_t key, uint32_t mods = 0, const char* text = "") {
        KelEvent e;
        e.type = KelEventType::KeyDown;
        e.key = key;
        e.modifiers = mods;
        std::memcpy(e.text, text, std::min(std::strlen(text), sizeof e.text - 1));
        to_dialog(e);
    }
    void click_dialog(KelPoint p) {
        KelEvent e;
        e.type = KelEventType::ButtonDown;
        e.button = KelButton::Left;
        e.point = p;
        e.time_ms = next_time += 1000;
        to_dialog(e);
        if (!dialog()) return;
        e.type = KelEventType::ButtonUp;
        to_dialog(e);
    }
    void close_dialog() {
        KelEvent e;
        e.type = KelEventType::CloseRequest;
        to_dialog(e);
    }
    // The centre of the dialog's button with an answer.
    KelPoint button_centre(KelAnswer a) const {
        for (KelActiveRect* r : dialog()->children())
            if (auto* b = dynamic_cast<KelPushButton*>(r); b && b->id() == static_cast<int32_t>(a))
                return {b->position().x + b->size().width / 2, b->position().y + b->size().height / 2};
        ADD_FAILURE() << "no such button";
        return {};
    }
    uint32_t next_time = 0;
};

} // namespace kel_gui_test
