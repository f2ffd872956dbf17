/*
 * Holds the formats of a copy and, for a paste, passes questions about the desktop clipboard on to
 * the window system. The one process-wide holder keeps the last copy and the owner token that the
 * copy took.
 */
#include "gui/kel_data_object.h"

#include "gui/window_system.h"

namespace kel_gui {

const std::string* KelDataObject::get(const std::string& format) const {
    const auto it = formats_.find(format);
    return it == formats_.end() ? nullptr : &it->second;
}

void KelProviderDataObject::put_on_clipboard(KelWindowSystem* system) const {
    uint64_t owner = 0;
    if (system) {
        // The window system receives the formats as a vector of name/bytes pairs, copied from the
        // map in name order.
        std::vector<std::pair<std::string, std::string>> offered(formats().begin(), formats().end());
        // The owner token is recorded only when the offer succeeds; otherwise the holder stores 0.
        if (system->offer_clipboard_formats(text_, offered)) owner = system->clipboard_owner();
    }
    // The holder gets a plain KelDataObject copy of the formats, without text_.
    kel_data_clipboard().put(std::make_shared<KelDataObject>(*this), owner);
}

bool KelConsumerDataObject::has(const std::string& format) const {
    return system_.clipboard_offers(format);
}

bool KelConsumerDataObject::get(const std::string& format,
                                std::function<void(bool found, std::string bytes)> answer) const {
    return system_.request_clipboard_target(format, std::move(answer));
}

KelDataClipboard& kel_data_clipboard() {
    // A function-local static is built on the first call, and every later call returns the same
    // object.
    static KelDataClipboard clipboard;
    return clipboard;
}

} // namespace kel_gui
