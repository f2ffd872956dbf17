/*
 * Routes the document commands that owns lists to the document's interface and passes every other
 * id to the base handler. An owned command's status is enabled only when the interface enables it
 * and the interface is not busy. A command is handled by calling ui_.handle, which returns before
 * any dialog it asks for is answered.
 */
#include "prepatched_common/ui/prepatched_document_commands.h"

bool PrepatchedDocumentCommands::owns(int id) {
    switch (id) {
    case PrepatchedDocumentUi::kSavePreset:
    case PrepatchedDocumentUi::kSavePresetAs:
    case PrepatchedDocumentUi::kCompare:
    case PrepatchedDocumentUi::kRenameCurrentProgram:
    case PrepatchedDocumentUi::kSwitchToProgram:
    case PrepatchedDocumentUi::kSaveAllPrograms:
    case PrepatchedDocumentUi::kSaveMidiLinks:
    case PrepatchedDocumentUi::kSaveMidiLinksAs:
        return true;
    default:
        return false;
    }
}

bool PrepatchedDocumentCommands::do_command(int id, std::string_view text1, std::string_view text2,
                                            std::string_view text3) {
    // Ids outside owns go to the base handler unchanged, with all three texts.
    if (!owns(id)) return KelCommandHandler::do_command(id, text1, text2, text3);
    // A command refused (greyed, or another one's question still up) is still ours.
    ui_.handle(id);
    return true;
}

bool PrepatchedDocumentCommands::query_command_status(int id, KelCommandStatus& status) {
    if (!owns(id)) return KelCommandHandler::query_command_status(id, status);
    // A busy interface greys every owned command, whatever that command's own state is.
    status.enabled = ui_.enabled(id) && !ui_.busy();
    return true;
}
