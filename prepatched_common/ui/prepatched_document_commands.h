#pragma once
// The current document's commands as a window's command handler: the document's user
// interface answers the status of the commands it owns and carries them out (each asks
// first and acts on the answer later, so a command returns before its dialog does);
// every other command goes on down the chain.
//
// Threads: the interface thread (the GUI lock's holder) only.
#include <string_view>

#include "framework/kel_command.h"
#include "prepatched_common/prepatched_document_ui.h"

class PrepatchedDocumentCommands : public KelCommandHandler {
  public:
    explicit PrepatchedDocumentCommands(PrepatchedDocument& document) : ui_(document) {}

    // Whether the document's interface owns a command.
    static bool owns(int id);
    PrepatchedDocumentUi& ui() { return ui_; }

    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool query_command_status(int id, KelCommandStatus& status) override;

  private:
    PrepatchedDocumentUi ui_;
};
