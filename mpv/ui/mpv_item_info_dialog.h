#pragma once
// The information dialog of a library object ("Edit ... Informations"): its author,
// copyright and comment texts to edit, its two dates to read, and its default mark.
// OK hands back what the controls hold; Cancel, Escape and an editor that closes with the
// dialog up change nothing.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <functional>
#include <memory>
#include <string>

#include "gui/kel_dialog.h"
#include "gui/kel_edit.h"
#include "gui/kel_text.h"
#include "gui/kel_widgets.h"
#include "mpv/ui/mpv_item_info.h"

// A date as the dialog shows it: the long date, two blanks and the time, in the user's
// language where the process has one.
std::string mpv_info_date_text(const std::tm& when);

class MpvItemInfoDialog : public kel_gui::KelDialogWindow {
  public:
    enum Control : int32_t {
        kDefaultMark = 1002,
        kCopyright = 1007,
        kCreated = 1008,
        kModified = 1010,
        kAuthor = 1011,
        kComment = 1012,
    };

    // chosen receives the information with the controls' values when OK is pressed.
    MpvItemInfoDialog(kel_gui::KelGui& gui, MpvItemInfo shown, std::shared_ptr<MpvItemInfo> chosen);
    kel_gui::KelSize build() override;
    kel_gui::KelActiveRect* first_focus() override { return &author_; }

    kel_gui::KelEditBox& author() { return author_; }
    kel_gui::KelEditBox& copyright() { return copyright_; }
    kel_gui::KelEditBox& comment() { return comment_; }
    kel_gui::KelEditBox& created() { return created_; }
    kel_gui::KelEditBox& modified() { return modified_; }
    kel_gui::KelCheckBox& default_mark() { return default_; }

  private:
    void take_controls();

    MpvItemInfo shown_;
    std::shared_ptr<MpvItemInfo> chosen_;
    kel_gui::KelWrappedText author_label_, copyright_label_, comment_label_, created_label_, modified_label_;
    kel_gui::KelEditBox author_, copyright_, comment_, created_, modified_;
    kel_gui::KelCheckBox default_;
};

// Puts the dialog up over the editor's dialogs; `answer` hears whether the user confirmed
// and what the controls held. Nothing waits.
void mpv_ask_item_info(kel_gui::KelDialogs& dialogs, const MpvItemInfo& info,
                       std::function<void(bool, MpvItemInfo)> answer);
