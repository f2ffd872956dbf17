/*
 * A file dialog drawn by this toolkit. Each folder is read through kel_read_folder, filtered by
 * wanted, sorted into entries_ and shown by fill. Each list row's datum is an index into entries_,
 * or kUp or kNote for the extra rows. Picking rows fills the name field and sets name_from_list_.
 * choose builds the paths from either the selection or the typed name, checks them and, on
 * success, writes the shared answer and ends the dialog. confirm_ holds a pending replace
 * confirmation, and every name change or folder change clears it.
 */
#include "gui/kel_path_dialog.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "framework/file_dialog_helper.h"
#include "gui/kel_keys.h"
#include "gui/kel_utf8.h"

namespace kel_gui {

namespace fs = std::filesystem;

namespace {

// Sizes in dialog units.
constexpr int32_t kMargin = 7;
// Dialog units are turned into pixels through units_ in build.
constexpr int32_t kWidth = 260;
constexpr int32_t kListHeight = 140;
constexpr int32_t kGap = 3;
// Longer than any path a file system takes.
constexpr std::size_t kPathLimit = 8192;

// Only bytes below 0x20 and 0x7F count, so the bytes of multi-byte UTF-8 characters pass.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// A name as it can be drawn: bad UTF-8 and control characters become replacement marks.
std::string display_name(std::string_view name) {
    // Bad UTF-8 is repaired first, so the control-byte pass below only ever sees valid text. Each
    // control byte becomes one replacement mark.
    std::string out = kel_valid_utf8(name);
    std::string clean;
    for (char c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            clean += "\xEF\xBF\xBD";
        else
            clean += c;
    }
    return clean;
}

// Folds ASCII letters only; other bytes, including those of multi-byte characters, compare as they
// are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names in order without regard to (ASCII) case, then by their bytes.
bool name_less(const std::string& a, const std::string& b) {
    // When neither name is less when case is ignored, they differ only in case, and byte order
    // decides. So "Readme" comes before "readme" and two distinct names never compare equal. "A"
    // comes before "b".
    const auto r = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [](char x, char y) { return lower(x) < lower(y); });
    if (r) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                     [](char x, char y) { return lower(x) < lower(y); }))
        return false;
    return a < b;
}

// Example: "Photo.JPG" ends with ".jpg". An ending longer than the name never matches.
bool ends_with_ignoring_case(const std::string& s, const std::string& end) {
    if (end.size() > s.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (lower(s[s.size() - end.size() + i]) != lower(end[i])) return false;
    return true;
}

// At the root the separator is not doubled: "/" and "etc" give "/etc".
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The error_code overload makes a failure read as "not a folder" instead of throwing.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

} // namespace

// Opening the folder uses the error_code form. A folder that cannot be opened gives readable false
// with no entries.
KelFolderListing kel_read_folder(const std::string& path, std::size_t limit) {
    KelFolderListing out;
    std::error_code ec;
    fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        out.readable = false;
        return out;
    }
    // A read error partway keeps the entries read so far, and complete stays true.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break; // what was read so far is shown
        // The check comes before adding an entry, so a folder of exactly `limit` entries is
        // complete. Only an entry past the limit clears complete.
        if (out.entries.size() >= limit) {
            out.complete = false;
            break;
        }
        KelFolderEntry e;
        e.name = it->path().filename().string();
        std::error_code kind;
        // A failed type check counts the entry as a file.
        e.folder = it->is_directory(kind); // through a symbolic link too
        e.usable = kel_is_valid_utf8(e.name) && !has_control(e.name);
        out.entries.push_back(std::move(e));
    }
    return out;
}

KelPathDialog::KelPathDialog(KelGui& gui, KelFileDialogRequest request, bool save,
                             std::shared_ptr<KelFileDialogAnswer> answer)
    : KelDialogWindow(gui), request_(std::move(request)), save_(save), answer_(std::move(answer)) {}

// y runs down the dialog, each control starting where the one above ended. Multiple selection is
// offered only when opening and the request allows it. The returned size is the content plus
// margins.
KelSize KelPathDialog::build() {
    const KelDialogUnits& u = units_;
    const int32_t mx = u.px_x(kMargin), my = u.px_y(kMargin), width = u.px_x(kWidth);
    const int32_t line = kel_line_height();
    int32_t y = add_labelled_edit(path_label_, "Folder:", path_, mx, my, width);
    path_.set_limit(kPathLimit);
    KelRectCreate how;

    how.position = {mx, y};
    how.size = {width, u.px_y(kListHeight)};
    list_.create(this, how, !save_ && request_.multiple);
    list_.set_sortable(false); // folders first, then files, is the order
    // The column leaves room for the vertical scroll bar.
    list_.set_columns({{"Name", width - kScrollBarSize - 2}});
    list_.on_selection_change = [this] { selection_changed(); };
    list_.on_activate = [this](int32_t row) { activate(row); };
    y += how.size.height + u.px_y(kGap);

    how.position = {mx, y};
    how.size = {width, line};
    status_.create(this, how);
    y += line + u.px_y(kGap);

    y = add_labelled_edit(name_label_, save_ ? "Save as:" : "File name:", name_, mx, y, width) - u.px_y(kGap);
    name_.set_limit(kPathLimit);
    if (save_) {
        // The default name is selected so that typing replaces it.
        name_.set_text(request_.default_name);
        name_.select_all();
    }
    // Typing breaks the tie to the list and drops any pending replace confirmation, so a changed
    // name needs its own second OK.
    name_.on_change = [this] {
        name_from_list_ = false;
        confirm_.clear();
        set_status({});
        update_ok();
    };
    y += my;

    const int32_t bh = add_buttons({KelAnswer::Ok, KelAnswer::Cancel}, mx + width, y);
    if (KelPushButton* ok = default_button()) ok->on_click = [this] { choose(); };

    // Where the request says, else the home folder, else the top.
    bool shown_folder = false;
    // The request's folder and HOME are used only when absolute. If even the root cannot be read,
    // folder_ still becomes "/" so that later joins have a base.
    if (!request_.folder.empty() && request_.folder.front() == '/') shown_folder = go_to(request_.folder);
    if (!shown_folder)
        if (const char* home = std::getenv("HOME"); home && *home == '/') shown_folder = go_to(home);
    if (!shown_folder && !go_to("/")) {
        folder_ = "/";
        path_.set_text(folder_);
        set_status("The folder cannot be read.");
    }
    update_ok();
    return {width + 2 * mx, y + bh + my};
}

bool KelPathDialog::go_to(const std::string& where) {
    if (where.empty()) return false;
    // Relative targets are joined to the current folder. Example: "/home/a/../b/" becomes
    // "/home/b/", then "/home/b" once the trailing slash goes. "/" keeps its slash because the
    // loop stops at one character.
    std::string target = where.front() == '/' ? where : join(folder_, where);
    target = fs::path(target).lexically_normal().string();
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    // Every rejection returns before any state changes, so the old folder and list stay shown.
    if (!kel_is_valid_utf8(target) || has_control(target) || !is_folder(target)) return false;
    KelFolderListing listing = kel_read_folder(target);
    if (!listing.readable) return false;
    folder_ = std::move(target);
    entries_.clear();
    for (KelFolderEntry& e : listing.entries)
        if (wanted(e)) entries_.push_back(std::move(e));
    // Folders sort before files, and each group is ordered by name_less.
    std::sort(entries_.begin(), entries_.end(), [](const KelFolderEntry& a, const KelFolderEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return name_less(a.name, b.name);
    });
    path_.set_text(folder_);
    confirm_.clear();
    set_status({});
    fill();
    // The note row's kNote datum makes activate and selection ignore it. With kMaxFolderEntries at
    // 10000, the text reads "10,000".
    if (!listing.complete) {
        const int32_t note = list_.add_row({"(only the first " + std::to_string(kMaxFolderEntries / 1000) +
                                            ",000 entries of this folder are read)"},
                                           kNote);
        list_.set_dimmed(note, true);
    }
    // A name taken from the old folder's selection is cleared. A typed name is kept.
    if (name_from_list_) {
        name_.set_text({});
        name_from_list_ = false;
    }
    update_ok();
    return true;
}

bool KelPathDialog::wanted(const KelFolderEntry& e) const {
    // Dot names are hidden, and folders are always shown. With no types every file is shown. A
    // type with an empty, "*" or ".*" extension matches every file.
    if (e.name.empty() || e.name.front() == '.') return false;
    if (e.folder) return true;
    if (request_.types.empty()) return true;
    return std::any_of(request_.types.begin(), request_.types.end(), [&](const KelFileType& t) {
        return t.extension.empty() || t.extension == ".*" || t.extension == "*" ||
               ends_with_ignoring_case(e.name, t.extension);
    });
}

void KelPathDialog::fill() {
    list_.clear_rows();
    // The ".." row is left out at the root. Folder rows get a trailing slash only in the display,
    // not in entries_.
    if (folder_ != "/") list_.add_row({".."}, kUp);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const KelFolderEntry& e = entries_[i];
        const int32_t row =
            list_.add_row({display_name(e.name) + (e.folder ? "/" : "")}, static_cast<int32_t>(i));
        if (!e.usable) list_.set_dimmed(row, true);
    }
}

void KelPathDialog::selection_changed() {
    std::string names;
    int count = 0;
    // Negative data (".." and the note) are skipped, and so are folders and unusable names.
    for (int32_t row : list_.selection()) {
        const int32_t d = list_.datum(row);
        if (d < 0) continue;
        const KelFolderEntry& e = entries_[static_cast<std::size_t>(d)];
        if (e.folder || !e.usable) continue;
        // Names are quoted and joined with spaces. For a single name, substr strips the two
        // quotes: selecting a and b gives "a" "b", and a alone gives a.
        names += (count ? " " : "") + ("\"" + e.name + "\"");
        ++count;
    }
    if (count == 0) return; // a folder picked: what was typed stays
    if (count == 1) names = names.substr(1, names.size() - 2);
    name_.set_text(names);
    name_from_list_ = true;
    confirm_.clear();
    set_status({});
    update_ok();
}

void KelPathDialog::activate(int32_t row) {
    const int32_t d = list_.datum(row);
    // The note does nothing. A failed move up leaves the dialog as it was, with no status.
    if (d == kNote) return;
    if (d == kUp) {
        go_to(fs::path(folder_).parent_path().string());
        return;
    }
    const KelFolderEntry& e = entries_[static_cast<std::size_t>(d)];
    if (!e.usable) {
        set_status("This name is not valid text and cannot be chosen.");
        return;
    }
    if (e.folder) {
        if (!go_to(join(folder_, e.name))) set_status("The folder cannot be read.");
        return;
    }
    choose();
}

// OK is enabled only while the name field is not empty.
void KelPathDialog::update_ok() {
    if (KelPushButton* ok = default_button()) ok->enable(!name_.text().empty());
}

void KelPathDialog::set_status(const std::string& text) {
    status_text_ = text;
    status_.set_text(text);
}

bool KelPathDialog::key_down(uint32_t key, uint32_t modifiers) {
    // Enter in the folder field goes there and moves focus to the name field. Backspace in the
    // list goes up, and at the root "/" is its own parent, so the root is read again.
    if (key == kKeyEnter && modifiers == 0 && path_.has_focus()) {
        if (go_to(path_.text()))
            name_.take_focus();
        else
            set_status("There is no such folder, or it cannot be read.");
        return true;
    }
    if (key == kKeyBackspace && modifiers == 0 && list_.has_focus()) {
        go_to(fs::path(folder_).parent_path().string());
        return true;
    }
    return KelDialogWindow::key_down(key, modifiers);
}

void KelPathDialog::choose() {
    std::vector<std::string> paths;
    // From the list, paths are built from the selected rows rather than from the name field's
    // quoted text, so names holding spaces or quotes survive.
    if (name_from_list_) {
        for (int32_t row : list_.selection()) {
            const int32_t d = list_.datum(row);
            if (d < 0) continue;
            const KelFolderEntry& e = entries_[static_cast<std::size_t>(d)];
            if (!e.folder && e.usable) paths.push_back(join(folder_, e.name));
        }
    } else {
        const std::string typed = name_.text();
        if (typed.empty()) return;
        const std::string path = typed.front() == '/' ? typed : join(folder_, typed);
        // A typed folder is opened instead of answered, and the name field is cleared.
        if (is_folder(path)) { // a folder typed: go there
            if (go_to(path)) {
                name_.set_text({});
                update_ok();
            } else {
                set_status("The folder cannot be read.");
            }
            return;
        }
        paths.push_back(path);
    }
    if (paths.empty()) return;
    // Saving keeps only the first path and adds the extension of the type kel_file_type_of finds
    // for it.
    if (save_) {
        paths.resize(1);
        paths[0] = kel_with_type_extension(request_, paths[0], kel_file_type_of(request_, paths[0], -1));
    }
    std::string joined;
    for (const std::string& p : paths)
        joined += (joined.empty() ? "" : "\n") + p;
    std::vector<std::string> checked;
    // The paths go through the same parser as a helper program's output, one per line, so every
    // answer meets the same rules.
    if (!kel_parse_file_dialog_output(joined, paths.size() > 1, checked)) {
        set_status("That name cannot be used.");
        return;
    }
    std::error_code ec;
    for (const std::string& p : checked) {
        // When opening, each path must be an existing regular file, and the first that is not
        // stops the answer.
        if (!save_ && !fs::is_regular_file(p, ec)) {
            set_status("\"" + fs::path(p).filename().string() + "\" does not exist.");
            return;
        }
    }
    if (save_) {
        const std::string& p = checked.front();
        if (!is_folder(fs::path(p).parent_path().string())) {
            set_status("The folder \"" + fs::path(p).parent_path().string() + "\" does not exist.");
            return;
        }
        if (is_folder(p)) {
            set_status("\"" + fs::path(p).filename().string() + "\" is a folder.");
            return;
        }
        // Replacing a file the user may need: only on a second OK for the same path.
        if (fs::exists(p, ec) && confirm_ != p) {
            // The next OK with this same path goes past this check and answers.
            confirm_ = p;
            set_status("\"" + fs::path(p).filename().string() + "\" exists. OK again replaces it.");
            return;
        }
    }
    // path holds the first choice and paths holds every choice. The answer object is shared with
    // the caller of kel_ask_path.
    if (answer_) {
        answer_->chosen = true;
        answer_->path = checked.front();
        answer_->type_index = kel_file_type_of(request_, checked.front(), -1);
        answer_->paths = checked;
    }
    end(KelAnswer::Ok);
}

void kel_ask_path(KelDialogs& dialogs, const KelFileDialogRequest& request, bool save,
                  std::function<void(KelFileDialogAnswer)> then) {
    // The request is captured by value, so the dialog is built from its own copy when the factory
    // runs.
    dialogs.ask_for<KelFileDialogAnswer>(
        [request, save](KelGui& gui, std::shared_ptr<KelFileDialogAnswer> answer) {
            return std::make_unique<KelPathDialog>(gui, request, save, std::move(answer));
        },
        request.title, std::move(then));
}

} // namespace kel_gui
