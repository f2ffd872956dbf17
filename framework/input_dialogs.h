#pragma once
// Dialogs that ask the user for a line of text (a program name, a program number) or for
// a place in the library (a folder and a name, as "Save Preset As" does), as services.
// The window layer installs real ones; until then (and in tests and command-line tools)
// the headless one answers from a script, first in first out, and otherwise cancels:
// nothing is renamed, switched or saved that the user did not ask for.
//
// Each is asked without waiting (ask_for_text, ask_for_library_place): the caller returns at
// once and the answer comes through a continuation (framework/dialogs.h), which the
// headless one calls before it returns. The waiting forms are the services' own.
//
// Threads: the services are asked on the user-interface thread; the headless one locks
// internally, so a test may script it from another thread.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "framework/dialogs.h"

struct KelTextRequest {
    std::string title;   // "Rename Current Program"
    std::string prompt;  // "Enter new program name:"
    std::string initial; // the text the field starts with
};

struct KelTextAnswer {
    bool chosen = false; // false: the user cancelled
    std::string text;
};

// A folder the item may go to: its tree node id, its display name and how deep it sits
// below the first folder offered (0 for the top ones), in the tree's order.
struct KelLibraryFolder {
    int id = 0;
    std::string name;
    int depth = 0;
};

// A library folder is named by its tree node id; 0 lets the dialog start where it likes.
// The asker reads the folders from the library before asking, so that a dialog never
// reads the library (nor waits for whoever holds it) while it is up.
struct KelLibraryPlaceRequest {
    std::string title; // "Save Preset As"
    std::string name;  // the proposed name
    int folder = 0;    // the one chosen at first
    std::vector<KelLibraryFolder> folders;
};

struct KelLibraryPlaceAnswer {
    bool chosen = false;
    int folder = 0;
    std::string name;
};

using KelTextReply = KelReply<KelTextAnswer>;
using KelLibraryPlaceReply = KelReply<KelLibraryPlaceAnswer>;

class KelInputDialogService {
  public:
    virtual ~KelInputDialogService() = default;
    // Wait for the answer.
    virtual KelTextAnswer ask_text(const KelTextRequest& request) = 0;
    virtual KelLibraryPlaceAnswer choose_library_place(const KelLibraryPlaceRequest& request) = 0;
    // Put the dialog up and return; `reply` gets the answer. By default at once.
    virtual void ask_for_text(const KelTextRequest& request, KelTextReply reply) { reply(ask_text(request)); }
    virtual void ask_for_library_place(const KelLibraryPlaceRequest& request, KelLibraryPlaceReply reply) {
        reply(choose_library_place(request));
    }
};

class KelHeadlessInputDialog : public KelInputDialogService {
  public:
    KelTextAnswer ask_text(const KelTextRequest& request) override;
    KelLibraryPlaceAnswer choose_library_place(const KelLibraryPlaceRequest& request) override;

    void script_text(std::string text);
    void script_place(int folder, std::string name);
    // The next dialog of either kind is cancelled.
    void script_cancel();
    std::vector<KelTextRequest> text_requests() const;
    std::vector<KelLibraryPlaceRequest> place_requests() const;
    void clear();

  private:
    struct Reply {
        bool chosen;
        int folder;
        std::string text;
    };
    Reply next();

    mutable std::mutex mutex_;
    std::deque<Reply> script_;
    std::vector<KelTextRequest> text_requests_;
    std::vector<KelLibraryPlaceRequest> place_requests_;
};

// The installed service; nullptr restores the headless one.
KelInputDialogService& kel_input_dialog_service();
void kel_set_input_dialog_service(KelInputDialogService* service);
KelHeadlessInputDialog& kel_headless_input_dialog();
