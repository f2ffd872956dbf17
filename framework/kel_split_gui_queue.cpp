/*
 * Copies parameter messages from one producer into the private queue of every attached reader. The
 * writer's push() walks the observer list synchronously. Each reader's receive() deep-copies any
 * string or work before queuing it, so the caller's message can be freed once push() returns. The
 * delivering_ and muted_ counters form a handshake that keeps the reader list fixed during a walk.
 */
#include "framework/kel_split_gui_queue.h"

#include <new>
#include <string>

#include "engine/modular.h"
#include "framework/interlocked.h"
#include "framework/platform_thread.h"

namespace {

bool carries_string(int32_t kind) {
    return kind == kGuiMessageString || kind == kGuiMessageLabel || kind == kMessageString;
}

// The message's string or work, copied for one reader (false when memory ran out).
bool copy_owned(t_message& copy, const t_message& from) {
    // The copy starts as a shallow copy. Its pointer is replaced by a new allocation, and a null
    // source string becomes an empty string rather than staying null.
    if (carries_string(copy.kind)) {
        copy.value.s =
            from.value.s ? new (std::nothrow) std::string(*from.value.s) : new (std::nothrow) std::string();
        if (!copy.value.s) return false;
        copy.owns_string = 1;
    } else if (copy.kind == kGuiMessageWork) {
        const auto* work = static_cast<const KelGuiWork*>(from.value.p);
        copy.value.p = new (std::nothrow) KelGuiWork(work ? *work : KelGuiWork{});
        if (!copy.value.p) return false;
        // Owned work is flagged with owns_string too, because release checks that flag before
        // deleting.
        copy.owns_string = 1;
    }
    return true;
}

} // namespace

void kel_gui_message_release(t_message& message) {
    if (carries_string(message.kind)) {
        // Only owned copies are deleted; a borrowed pointer is just cleared. A second release of
        // the same message therefore deletes nothing.
        if (message.owns_string) delete message.value.s;
        message.value.s = nullptr;
    } else if (message.kind == kGuiMessageWork) {
        if (message.owns_string) delete static_cast<KelGuiWork*>(message.value.p);
        message.value.p = nullptr;
    }
    message.owns_string = 0;
}

void KelGuiQueueWriter::push_int(int32_t param_id, int32_t module_id, int32_t value) {
    push(make_int_message(module_id, param_id, value));
}

void KelGuiQueueWriter::push_float(int32_t param_id, int32_t module_id, float value) {
    push(make_float_message(module_id, param_id, value));
}

void KelGuiQueueWriter::push_string(int32_t param_id, int32_t module_id, std::string_view value) {
    t_message m;
    m.kind = kGuiMessageString;
    m.param_id = param_id;
    m.module_id = module_id;
    m.value.s = new (std::nothrow) std::string(value);
    if (!m.value.s) return;
    m.owns_string = 1;
    push(m);
    kel_gui_message_release(m); // every reader took its own copy
}

void KelGuiQueueWriter::push_label(int32_t param_id, int32_t module_id, std::string_view label) {
    t_message m;
    m.kind = kGuiMessageLabel;
    m.param_id = param_id;
    m.module_id = module_id;
    std::string text(label);
    // Points at a local string that lives until push() returns; each reader copies the text during
    // that synchronous delivery.
    m.value.s = &text;
    push(m); // every reader takes its own copy
}

void KelGuiQueueWriter::push_work(KelGuiWork work) {
    t_message m;
    m.kind = kGuiMessageWork;
    m.value.p = &work;
    push(m);
}

bool KelGuiQueueWriter::push_report(t_module* module, int32_t param_id) {
    if (!module || !module->get_message) return false;
    t_message m;
    // A non-zero answer means the module has no report, so nothing is pushed.
    if (module->get_message(module, param_id, &m) != 0) return false;
    if (m.kind == kMessageString) {
        // The module's string is re-sent through push_string, and the module's own string is freed
        // only if it was handed over.
        push_string(m.param_id, m.module_id, m.value.s ? std::string_view(*m.value.s) : std::string_view());
        if (m.owns_string) delete m.value.s;
        return true;
    }
    push(m);
    return true;
}

void KelSplitGuiQueueWriter::push(const t_message& message) {
    // The producer counts itself in before it reads muted_. A mute that lands after this check
    // still sees the delivery and waits for it. If the order were reversed, attach could see zero
    // deliveries and change the list during a walk.
    kel_interlocked_increment(delivering_);
    if (muted_.load() == 0) {
        // Walks the list without notify(): nothing may change it now (attach and detach
        // wait for this delivery), and a walk that changes no state is safe to run on
        // more than one producer thread.
        const GuiMsg gui(&message);
        if (enabled())
            for (KelObserver* o : observer_list())
                if (o && o->active()) o->receive(gui);
    }
    kel_interlocked_decrement(delivering_);
}

KelSplitGuiQueueReader::~KelSplitGuiQueueReader() {
    detach();
    t_message m;
    while (queue_.pop(m))
        kel_gui_message_release(m);
}

void KelSplitGuiQueueReader::attach_to(KelSplitGuiQueueWriter* writer) {
    if (writer == writer_) return;
    detach();
    if (!writer) return;
    kel_interlocked_increment(writer->muted_);
    // Muting stops new deliveries, and this loop waits out the ones already counted. Messages
    // pushed meanwhile reach no reader at all.
    while (writer->delivering_.load() > 0)
        kel_sleep_ms(100);
    writer->attach(this);
    writer_ = writer;
    kel_interlocked_decrement(writer->muted_);
}

void KelSplitGuiQueueReader::detach() {
    KelSplitGuiQueueWriter* w = writer_;
    if (!w) return;
    kel_interlocked_increment(w->muted_);
    while (w->delivering_.load() > 0)
        kel_sleep_ms(10);
    w->detach(this);
    writer_ = nullptr;
    kel_interlocked_decrement(w->muted_);
}

bool KelSplitGuiQueueReader::pop(t_message& out) {
    return queue_.pop(out);
}

void KelSplitGuiQueueReader::receive(const KelMsg& message) {
    if (const auto* died = dynamic_cast<const KelSubjectDiedMsg*>(&message)) {
        // The writer is going: forget it without the mute handshake (its counters die with it).
        if (died->subject == static_cast<KelSubject*>(writer_)) writer_ = nullptr;
        return;
    }
    const auto* gui = dynamic_cast<const KelSplitGuiQueueWriter::GuiMsg*>(&message);
    if (!gui || !gui->message) return;
    t_message copy = *gui->message;
    if (!copy_owned(copy, *gui->message)) return;
    if (queue_.push(copy)) return;
    // A full queue drops the copy; the reader's owner learns that it missed values.
    dropped_.store(true, std::memory_order_relaxed);
    kel_gui_message_release(copy);
}
