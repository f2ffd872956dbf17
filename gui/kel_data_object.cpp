#include "gui/kel_data_object.h"

namespace kel_gui {

const std::string* KelDataObject::get(const std::string& format) const {
    const auto it = formats_.find(format);
    return it == formats_.end() ? nullptr : &it->second;
}

KelDataClipboard& kel_data_clipboard() {
    static KelDataClipboard clipboard;
    return clipboard;
}

} // namespace kel_gui
