/*
 * Builds the About dialog from top to bottom: a wrapped heading sized to its line count, a
 * fixed-height scrolling licence text, then an OK button, with every measure given in dialog units
 * and converted to pixels. mpv_show_about_box hands the editor's dialogs a factory for the box and
 * an answer handler that does nothing.
 */
#include "plugin/mpv_about_box.h"

#include <algorithm>

#include "framework/product.h"
#include "gui/kel_fonts.h"

using namespace kel_gui;

namespace {

// In dialog units.
constexpr int32_t kMargin = 7;
constexpr int32_t kWidth = 260;
constexpr int32_t kLicenceHeight = 150;

} // namespace

MpvAboutBox::MpvAboutBox(KelGui& gui) : KelDialogWindow(gui) {}

std::string MpvAboutBox::title() {
    return std::string("About ") + kProductName;
}

std::string MpvAboutBox::heading() {
    // The full version (major, minor and revision), which the plug-in's own name shortens.
    return std::string(kProductName) + "\nVersion " + kExchangeVersion + "\n" + kMakerName +
           "\n\nThe fonts this program carries are used under these licences:";
}

std::string MpvAboutBox::licences() {
    // The two DejaVu faces share one licence.
    return "DejaVu Sans and DejaVu Sans Bold\n\n" + std::string(kel_font_licence(KelFont::Sans)) +
           "\n\nLiberation Mono Bold\n\n" + std::string(kel_font_licence(KelFont::MonoBold));
}

KelSize MpvAboutBox::build() {
    const KelDialogUnits& u = units_;
    const int32_t margin_x = u.px_x(kMargin), margin_y = u.px_y(kMargin), width = u.px_x(kWidth);
    const std::string head = heading();
    KelRectCreate h;
    h.position = {margin_x, margin_y};
    // The height is the heading's wrapped line count times the line height, never less than one
    // line; four wrapped lines give 4 * kel_line_height().
    h.size = {width, std::max<int32_t>(1, static_cast<int32_t>(kel_wrap_text(head, width).size())) *
                         kel_line_height()};
    heading_.create(this, h);
    heading_.set_text(head);

    KelRectCreate l;
    l.position = {margin_x, h.position.y + h.size.height + margin_y};
    l.size = {width, u.px_y(kLicenceHeight)};
    l.background = KelBackground::Window;
    // The visible range is the box's own height while the scroll range is the whole text's height,
    // so licences taller than the box scroll.
    l.vertical_range = l.size.height;
    licences_.create(this, l);
    licences_.set_text(licences());
    licences_.set_scroll_range(KelAxis::Vertical, licences_.text_height());

    const int32_t buttons_y = l.position.y + l.size.height + margin_y;
    const int32_t bh = add_buttons({KelAnswer::Ok}, margin_x + width, buttons_y);
    // The box is the content width plus a margin on each side, and tall enough for the button row
    // and a bottom margin.
    return {width + 2 * margin_x, buttons_y + bh + margin_y};
}

void mpv_show_about_box(KelDialogs& dialogs) {
    dialogs.ask([](KelGui& gui) { return std::make_unique<MpvAboutBox>(gui); }, MpvAboutBox::title(),
                KelAnswer::Ok, [](KelAnswer, const std::string&) {});
}
