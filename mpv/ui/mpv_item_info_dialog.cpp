#include "mpv/ui/mpv_item_info_dialog.h"

#include <ctime>

namespace {

using kel_gui::KelRectCreate;
using kel_gui::KelSize;

// Dialog units: the fields' width, the comment box's height (four lines).
constexpr int32_t kMargin = kel_gui::kDialogMargin;
constexpr int32_t kFieldWidth = 220;
constexpr int32_t kCommentHeight = 48;
constexpr int32_t kGap = 3;

} // namespace

// strftime returns 0 when the text does not fit the 128 bytes, so the result is then an empty
// string rather than the buffer's unset contents.
std::string mpv_info_date_text(const std::tm& when) {
    char text[128];
    // %A %d %B %Y: the weekday, day, month and year spelled out, as a long date is; %X:
    // the time as the language writes it.
    const std::size_t n = std::strftime(text, sizeof text, "%A %d %B %Y  %X", &when);
    return std::string(text, n);
}

MpvItemInfoDialog::MpvItemInfoDialog(kel_gui::KelGui& gui, MpvItemInfo shown,
                                     std::shared_ptr<MpvItemInfo> chosen)
    : KelDialogWindow(gui), shown_(std::move(shown)), chosen_(std::move(chosen)) {}

KelSize MpvItemInfoDialog::build() {
    const kel_gui::KelDialogUnits& u = units_;
    const int32_t x = u.px_x(kMargin), width = u.px_x(kFieldWidth);
    int32_t y = u.px_y(kMargin);
    // Each call places one labelled edit below the last. y is captured by reference, so the y that
    // add_labelled_edit returns becomes the next control's top.
    const auto text_field = [&](kel_gui::KelWrappedText& label, const char* caption,
                                kel_gui::KelEditBox& edit, const std::string& text, int32_t id,
                                bool read_only) {
        y = add_labelled_edit(label, caption, edit, x, y, width);
        edit.set_id(id);
        // The box only bounds the size; cutting to kTextMax characters is left to
        // mpv_apply_item_info.
        edit.set_limit(MpvItemInfo::kTextMax * 4); // characters, each at most four bytes
        edit.set_text(text);
        edit.set_read_only(read_only);
    };
    text_field(author_label_, "Author:", author_, shown_.author, kAuthor, false);
    text_field(copyright_label_, "Copyright:", copyright_, shown_.copyright, kCopyright, false);
    // The comment box is made directly rather than through text_field, because it is
    // kCommentHeight units tall instead of one line.
    y = add_caption(comment_label_, "Comments:", x, y, width);
    KelRectCreate c;
    c.position = {x, y};
    c.size = {width, u.px_y(kCommentHeight)};
    c.id = kComment;
    comment_.create(this, c, true);
    comment_.set_limit(MpvItemInfo::kTextMax * 4);
    comment_.set_text(shown_.comment);
    // The dates start kGap + 2 = 5 dialog units below the comment box.
    y += c.size.height + u.px_y(kGap + 2);
    // An absent date shows as an empty field. Both date boxes are read-only and take_controls
    // never reads them.
    text_field(created_label_, "Created:", created_,
               shown_.has_created ? mpv_info_date_text(shown_.created) : std::string(), kCreated, true);
    text_field(modified_label_, "Modified:", modified_,
               shown_.has_modified ? mpv_info_date_text(shown_.modified) : std::string(), kModified, true);
    KelRectCreate d;
    d.position = {x, y};
    d.size = {width, u.px_y(10)};
    // An empty default_label falls back to "Mark as default".
    d.label = shown_.default_label.empty() ? "Mark as default" : shown_.default_label;
    d.id = kDefaultMark;
    // The box starts ticked when the object is the default. When offers_default is false it is
    // disabled, and take_controls keeps shown_.is_default.
    default_.create(this, d, shown_.is_default);
    default_.enable(shown_.offers_default);
    y += d.size.height + u.px_y(kMargin);
    // The buttons are placed from the fields' right edge x + width and the current y. Their height
    // bh fixes the dialog's bottom.
    const int32_t bh = add_buttons({kel_gui::KelAnswer::Ok, kel_gui::KelAnswer::Cancel}, x + width, y);
    // OK reads the controls before the dialog goes.
    if (kel_gui::KelPushButton* ok = default_button())
        ok->on_click = [this] {
            take_controls();
            end(kel_gui::KelAnswer::Ok);
        };
    // x is the left margin, so the dialog's width adds the same margin on the right.
    return {width + 2 * x, y + bh + u.px_y(kMargin)};
}

void MpvItemInfoDialog::take_controls() {
    // A dialog made without a shared target has nowhere to hand its values.
    if (!chosen_) return;
    // Starting from shown_ carries node, title, the dates and default_label into the result
    // unchanged.
    MpvItemInfo info = shown_;
    info.author = author_.text();
    info.copyright = copyright_.text();
    info.comment = comment_.text();
    if (info.offers_default) info.is_default = default_.checked();
    *chosen_ = std::move(info);
}

void mpv_ask_item_info(kel_gui::KelDialogs& dialogs, const MpvItemInfo& info,
                       std::function<void(bool, MpvItemInfo)> answer) {
    // The copy starts as info, so any answer other than OK passes info back unchanged. It is
    // shared, so it outlives the dialog until the answer has run.
    auto chosen = std::make_shared<MpvItemInfo>(info);
    // The factory captures info by value and owns its own copy for the dialog it makes.
    dialogs.ask([info, chosen](
                    kel_gui::KelGui& gui) { return std::make_unique<MpvItemInfoDialog>(gui, info, chosen); },
                info.title, kel_gui::KelAnswer::Cancel,
                [chosen, answer = std::move(answer)](kel_gui::KelAnswer a, const std::string&) {
                    // Only KelAnswer::Ok counts as confirmed; Cancel is also the default answer
                    // given to ask.
                    answer(a == kel_gui::KelAnswer::Ok, *chosen);
                });
}
