#pragma once
// The library place dialog ("Save Preset As", "Save Midi Links As"): the folders that may
// take the item, as an indented list with the one it starts in selected, and a name field
// holding the proposed name. OK (or Enter) answers the folder and the name; Cancel,
// Escape and the close button answer nothing chosen. OK is grey while the name is empty
// or no folder is selected.
//
// The folders come with the request, read from the library before it was asked: the
// dialog never reads the library itself.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <functional>
#include <memory>

#include "framework/input_dialogs.h"
#include "gui/kel_dialog.h"
#include "gui/kel_list_view.h"

namespace kel_gui {

class KelLibraryPlaceDialog : public KelDialogWindow {
  public:
    // `answer` is filled when the user chooses OK.
    KelLibraryPlaceDialog(KelGui& gui, KelLibraryPlaceRequest request,
                          std::shared_ptr<KelLibraryPlaceAnswer> answer);
    KelSize build() override;
    KelActiveRect* first_focus() override { return &name_; }

    KelListView& folders() { return list_; }
    KelEditBox& name() { return name_; }
    // The folder selected, 0 when none.
    int folder() const;

  private:
    void update_ok();
    void choose();

    KelLibraryPlaceRequest request_;
    std::shared_ptr<KelLibraryPlaceAnswer> answer_;
    KelWrappedText folder_label_;
    KelListView list_;
    KelWrappedText name_label_;
    KelEditBox name_;
};

// Puts the dialog up through `dialogs`; `then` hears the answer (not chosen on Cancel,
// Escape, the close button or the editor closing).
void kel_ask_library_place(KelDialogs& dialogs, const KelLibraryPlaceRequest& request,
                           std::function<void(KelLibraryPlaceAnswer)> then);

} // namespace kel_gui
