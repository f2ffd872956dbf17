/*
 * Each base handler method passes its request to the next handler and answers false, or does
 * nothing, when there is none, so a subclass overrides only the requests it takes. Attaching and
 * detaching walk the chain recursively through the virtual methods, so any link may change how the
 * rest of the chain is joined. The undo handler moves each command between its undo and redo
 * stacks and sets the command's done flag at each move.
 */
#include "framework/kel_command.h"

// After the bound it answers the handler reached by then, not necessarily one without a next link.
KelCommandHandler* KelCommandHandler::chain_end() {
    KelCommandHandler* h = this;
    // A chain linked into a ring would loop forever; a bound of links stops that.
    for (int guard = 0; h->next_ && guard < 100000; ++guard)
        h = h->next_;
    return h;
}

bool KelCommandHandler::do_command(int id, std::string_view text1, std::string_view text2,
                                   std::string_view text3) {
    // A virtual call, so an override further down may take the request before it goes on.
    return next_ ? next_->do_command(id, text1, text2, text3) : false;
}

bool KelCommandHandler::check_command(int id, int argument) {
    return next_ ? next_->check_command(id, argument) : false;
}

bool KelCommandHandler::query_command_status(int id, KelCommandStatus& status) {
    return next_ ? next_->query_command_status(id, status) : false;
}

bool KelCommandHandler::key_down(uint32_t key, uint32_t modifiers) {
    return next_ ? next_->key_down(key, modifiers) : false;
}

bool KelCommandHandler::key_up(uint32_t key, uint32_t modifiers) {
    return next_ ? next_->key_up(key, modifiers) : false;
}

void KelCommandHandler::notify_command(int what, int a, int b) {
    if (next_) next_->notify_command(what, a, b);
}

void KelCommandHandler::attach_handler(KelCommandHandler* handler) {
    // Null is ignored, and a handler is never linked to itself, which would close the chain into a
    // ring.
    if (!handler || handler == this) return;
    if (next_) {
        next_->attach_handler(handler);
        return;
    }
    next_ = handler;
}

void KelCommandHandler::detach_handler(KelCommandHandler* handler) {
    if (!handler || !next_) return;
    if (next_ == handler) {
        // Splices the handler's own next link into its place: A→B→C with B detached becomes A→C,
        // while B still points to C.
        next_ = handler->next_;
        return;
    }
    next_->detach_handler(handler);
}

bool KelCommandHandler::do_custom_command(KelCustomCommand& command) {
    return next_ ? next_->do_custom_command(command) : false;
}

void KelUndoHandler::perform(std::unique_ptr<KelCommand> command) {
    // A null command changes nothing: the redo stack is kept.
    if (!command) return;
    command->execute();
    command->done_ = 1;
    undo_.push_back(std::move(command));
    // A new edit drops every redoable command, so redo never replays edits on top of a different
    // state.
    redo_.clear();
}

bool KelUndoHandler::undo() {
    if (undo_.empty()) return false;
    // Taken off the stack before undo() runs, so the stack holds no half-undone command while it
    // runs.
    std::unique_ptr<KelCommand> c = std::move(undo_.back());
    undo_.pop_back();
    c->undo();
    c->done_ = 0;
    redo_.push_back(std::move(c));
    return true;
}

bool KelUndoHandler::redo() {
    if (redo_.empty()) return false;
    std::unique_ptr<KelCommand> c = std::move(redo_.back());
    redo_.pop_back();
    c->execute();
    c->done_ = 1;
    undo_.push_back(std::move(c));
    return true;
}

void KelUndoHandler::clear() {
    undo_.clear();
    redo_.clear();
}

std::string KelUndoHandler::undo_text() const {
    // Both texts read the top of their stack, the command undo or redo would take next.
    return undo_.empty() ? std::string("Can't Undo") : "Undo " + undo_.back()->name();
}

std::string KelUndoHandler::redo_text() const {
    return redo_.empty() ? std::string("Can't Redo") : "Redo " + redo_.back()->name();
}
