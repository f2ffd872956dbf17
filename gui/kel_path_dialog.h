#pragma once
// Our own path dialog, drawn by us, for when the desktop has no helper program (or the
// user asks for ours): a folder field, the folder's subfolders and the files of the
// request's types (folders first, then files, names in order without regard to case;
// ".." goes up), and a file name field. Double-click or Enter opens a folder; Enter in the
// folder field goes to the folder typed. Saving adds the type's extension to a name typed
// without one and asks for a second OK before it answers the path of a file that exists;
// opening with several files allowed takes several with Control and Shift.
//
// A folder is read at most kMaxFolderEntries entries far, so that a huge one never holds
// up the host; the list says when it stopped. Names that are not valid UTF-8 (or hold
// control characters) are shown with replacement marks, grey, and cannot be chosen: every
// answer is an absolute UTF-8 path without control characters, as the helpers' are.
// Names beginning with a dot are not listed (type them, or the folder, to reach them).
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "gui/kel_dialog.h"
#include "gui/kel_list_view.h"

namespace kel_gui {

constexpr std::size_t kMaxFolderEntries = 10000;

struct KelFolderEntry {
    std::string name; // as stored on the disk
    bool folder = false;
    bool usable = true; // valid UTF-8 without control characters
};

struct KelFolderListing {
    bool readable = true;
    bool complete = true; // false: stopped after `limit` entries
    std::vector<KelFolderEntry> entries;
};

// The entries of a folder (symbolic links to folders count as folders), at most `limit`
// read, in no order; "." and ".." left out.
KelFolderListing kel_read_folder(const std::string& path, std::size_t limit = kMaxFolderEntries);

class KelPathDialog : public KelDialogWindow {
  public:
    KelPathDialog(KelGui& gui, KelFileDialogRequest request, bool save,
                  std::shared_ptr<KelFileDialogAnswer> answer);
    KelSize build() override;
    KelActiveRect* first_focus() override { return &name_; }
    bool key_down(uint32_t key, uint32_t modifiers) override;

    // Shows another folder (false, and nothing changes, when it cannot be read).
    bool go_to(const std::string& folder);
    const std::string& folder() const { return folder_; }
    KelListView& list() { return list_; }
    KelEditBox& folder_field() { return path_; }
    KelEditBox& name_field() { return name_; }
    // The line under the list: why OK did not answer, or what a second OK will do.
    const std::string& status() const { return status_text_; }

  private:
    enum : int32_t { kUp = -1, kNote = -2 };
    void fill();
    void activate(int32_t row);
    void selection_changed();
    void update_ok();
    void choose();
    void set_status(const std::string& text);
    bool wanted(const KelFolderEntry& e) const;

    KelFileDialogRequest request_;
    bool save_;
    std::shared_ptr<KelFileDialogAnswer> answer_;
    std::string folder_;
    std::vector<KelFolderEntry> entries_; // the list's data index this
    bool name_from_list_ = false;         // the name field shows the list's selection
    bool setting_name_ = false;
    std::string confirm_; // the existing file a second OK replaces
    std::string status_text_;
    KelWrappedText path_label_;
    KelEditBox path_;
    KelListView list_;
    KelWrappedText status_;
    KelWrappedText name_label_;
    KelEditBox name_;
};

// Puts the dialog up through `dialogs`; `then` hears the answer (not chosen on Cancel,
// Escape, the close button or the editor closing).
void kel_ask_path(KelDialogs& dialogs, const KelFileDialogRequest& request, bool save,
                  std::function<void(KelFileDialogAnswer)> then);

} // namespace kel_gui
