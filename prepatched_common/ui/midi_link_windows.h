#pragma once
// The two MIDI-link dialogs drawn by us over their models: "Add MIDI Link" / "Edit MIDI
// Link" (the parameter's name, the controller and channel lists, the minimum and maximum
// trackbars with their value texts, OK and Cancel) and "MIDI Links" (the list of links,
// Edit..., Remove, Remove All, OK and Cancel). The windows only move their models; what
// OK means for the document is the asker's continuation, run with no dialog up.
//
// An edit from the "MIDI Links" dialog opens over it (not through KelDialogs, which shows
// one dialog at a time): the list is blocked meanwhile, and the edit's OK changes the
// working list only.
//
// Threads: the interface thread (the GUI lock's holder) only.
#include <memory>
#include <vector>

#include "gui/kel_dialog.h"
#include "gui/kel_list_view.h"
#include "gui/kel_lists.h"
#include "gui/kel_text.h"
#include "gui/kel_trackbar.h"
#include "mpv/midi_link_edit_dialog.h"
#include "mpv/midi_links_dialog.h"

class MidiLinkEditWindow : public kel_gui::KelDialogWindow {
  public:
    // Control numbers, as the dialog's resource numbers them.
    enum : int32_t {
        kMinimumTrack = 1001,
        kMaximumTrack = 1002,
        kMinimumText = 1003,
        kMaximumText = 1004,
        kController = 1020,
        kChannel = 1021,
        kParameterText = 1029,
    };
    MidiLinkEditWindow(kel_gui::KelGui& gui, std::shared_ptr<MidiLinkEditDialog> model);
    ~MidiLinkEditWindow() override;

    kel_gui::KelSize build() override;
    kel_gui::KelActiveRect* first_focus() override { return &controller_; }
    bool notify(const kel_gui::KelNotification& record) override;

    MidiLinkEditDialog& model() { return *model_; }
    kel_gui::KelComboBox& controller() { return controller_; }
    kel_gui::KelComboBox& channel() { return channel_; }
    kel_gui::KelTrackbar& minimum() { return minimum_; }
    kel_gui::KelTrackbar& maximum() { return maximum_; }
    const std::string& minimum_text() const { return minimum_text_.label(); }
    const std::string& maximum_text() const { return maximum_text_.label(); }
    const std::string& parameter_text() const { return parameter_.label(); }

  private:
    std::shared_ptr<MidiLinkEditDialog> model_;
    std::vector<std::unique_ptr<kel_gui::KelStaticText>> labels_;
    kel_gui::KelStaticText parameter_;
    kel_gui::KelComboBox controller_;
    kel_gui::KelComboBox channel_;
    kel_gui::KelTrackbar minimum_;
    kel_gui::KelTrackbar maximum_;
    kel_gui::KelStaticText minimum_text_;
    kel_gui::KelStaticText maximum_text_;
};

class MidiLinksWindow : public kel_gui::KelDialogWindow {
  public:
    enum : int32_t { kList = 1014, kRemoveAll = 1015, kEdit = 1016, kRemove = 1017 };
    MidiLinksWindow(kel_gui::KelGui& gui, std::shared_ptr<MidiLinksDialog> model);
    ~MidiLinksWindow() override;

    kel_gui::KelSize build() override;
    kel_gui::KelActiveRect* first_focus() override { return &list_; }

    MidiLinksDialog& model() { return *model_; }
    kel_gui::KelListView& list() { return list_; }
    kel_gui::KelPushButton& edit_button() { return edit_; }
    kel_gui::KelPushButton& remove_button() { return remove_; }
    kel_gui::KelPushButton& remove_all_button() { return remove_all_; }
    // The edit dialog open over this one; null when none.
    MidiLinkEditWindow* editing() const { return editing_.get(); }
    // Opens the edit of the first selected link (the Edit button and a double-click).
    void edit();

  private:
    // Shows the model's rows in their order, with its selection, and the buttons' states.
    void show_rows();
    void refresh_buttons();
    void edit_finished(kel_gui::KelAnswer answer);

    std::shared_ptr<MidiLinksDialog> model_;
    kel_gui::KelListView list_;
    kel_gui::KelPushButton edit_;
    kel_gui::KelPushButton remove_;
    kel_gui::KelPushButton remove_all_;
    std::unique_ptr<MidiLinkEditWindow> editing_;
    std::unique_ptr<MidiLinkEditWindow> finished_; // freed at the next edit or with this window
    bool showing_ = false;
};
