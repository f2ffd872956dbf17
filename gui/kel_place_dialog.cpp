/*
 * Builds a modal dialog from top to bottom: a caption, a list of folders indented by depth, a name
 * edit box and the OK and Cancel buttons. A running y value carries each row's bottom edge to the
 * next row. A list selection change or a name edit re-runs update_ok, which greys OK while either
 * field is empty. OK, a list activation and the default button all go through choose(). choose()
 * writes the shared answer before it ends the dialog. kel_ask_library_place hands a factory to the
 * dialog runner, and `then` receives that answer.
 */
#include "gui/kel_place_dialog.h"

#include <algorithm>
#include <utility>

namespace kel_gui {

namespace {

// Sizes in dialog units.
constexpr int32_t kMargin = 7;
constexpr int32_t kWidth = 200;
constexpr int32_t kListHeight = 110;
constexpr int32_t kGap = 3;
// Each level of depth moves a folder's row right by this many dialog units.
constexpr int32_t kIndent = 10; // one level of depth
// Longer than anyone types as a name, short enough to keep the edit box quick.
constexpr std::size_t kNameLimit = 1024;

} // namespace

KelLibraryPlaceDialog::KelLibraryPlaceDialog(KelGui& gui, KelLibraryPlaceRequest request,
                                             std::shared_ptr<KelLibraryPlaceAnswer> answer)
    : KelDialogWindow(gui), request_(std::move(request)), answer_(std::move(answer)) {}

KelSize KelLibraryPlaceDialog::build() {
    const KelDialogUnits& u = units_;
    const int32_t mx = u.px_x(kMargin), my = u.px_y(kMargin), width = u.px_x(kWidth);
    // add_caption returns the y just below the caption, where the list starts.
    int32_t y = add_caption(folder_label_, "Folder:", mx, my, width);

    KelRectCreate how;
    how.position = {mx, y};
    how.size = {width, u.px_y(kListHeight)};
    list_.create(this, how);
    list_.set_sortable(false); // the tree's order is the meaning
    // The single column leaves room for the vertical scroll bar and two pixels more.
    list_.set_columns({{"Library", width - kScrollBarSize - 2}});
    for (const KelLibraryFolder& f : request_.folders) {
        const int32_t row = list_.add_row({f.name}, f.id);
        // Depth is clamped to 0..32 before it is scaled: depth 3 indents by three times px_x(10).
        list_.set_indent(row, u.px_x(kIndent) * std::clamp(f.depth, 0, 32));
    }
    // Selects the row whose datum is the requested folder id, or the first row when that id is not
    // listed.
    int32_t start = list_.find_datum(request_.folder);
    if (start < 0 && list_.row_count() > 0) start = 0;
    list_.select_only(start);
    list_.on_selection_change = [this] { update_ok(); };
    list_.on_activate = [this](int32_t) { choose(); };
    y += how.size.height + u.px_y(kGap);

    // Sets the next y to the bottom of the edit box, with a margin in place of the trailing gap.
    y = add_labelled_edit(name_label_, "Name:", name_, mx, y, width) - u.px_y(kGap) + my;
    name_.set_limit(kNameLimit);
    name_.set_text(request_.name);
    name_.select_all();
    name_.on_change = [this] { update_ok(); };

    const int32_t bh = add_buttons({KelAnswer::Ok, KelAnswer::Cancel}, mx + width, y);
    // The default button goes through choose(), so the checks on an empty name and a missing
    // folder apply to it as well.
    if (KelPushButton* ok = default_button()) ok->on_click = [this] { choose(); };
    update_ok();
    // The width has a margin on each side; the height ends a margin below the buttons.
    return {width + 2 * mx, y + bh + my};
}

int KelLibraryPlaceDialog::folder() const {
    const std::vector<int32_t> chosen = list_.selection();
    // Only the first selected row counts, so a folder whose datum is 0 reads as no folder.
    return chosen.empty() ? 0 : list_.datum(chosen.front());
}

void KelLibraryPlaceDialog::update_ok() {
    if (KelPushButton* ok = default_button()) ok->enable(!name_.text().empty() && folder() != 0);
}

void KelLibraryPlaceDialog::choose() {
    // A list activation can arrive while OK is grey, so the same checks are repeated here.
    if (name_.text().empty() || folder() == 0) return;
    if (answer_) {
        answer_->chosen = true;
        answer_->folder = folder();
        answer_->name = name_.text();
    }
    end(KelAnswer::Ok);
}

void kel_ask_library_place(KelDialogs& dialogs, const KelLibraryPlaceRequest& request,
                           std::function<void(KelLibraryPlaceAnswer)> then) {
    dialogs.ask_for<KelLibraryPlaceAnswer>(
        [request](KelGui& gui, std::shared_ptr<KelLibraryPlaceAnswer> answer) {
            return std::make_unique<KelLibraryPlaceDialog>(gui, request, std::move(answer));
        },
        request.title, std::move(then));
}

} // namespace kel_gui
