/*
 * Builds the editor's dialogs and runs them without ever waiting. A KelDialogWindow subclass lays
 * out its widgets in build(), open() sizes and places the window, and end() routes the chosen
 * answer to the owning KelDialogs or to on_end. KelDialogs keeps a first-in first-out queue of
 * requests and shows one at a time while the editor is blocked. It hands each continuation its
 * answer, or the safe answer when no window could be shown or the queue closes. Finished windows
 * are parked and freed on the next timer tick, and a shared alive_ flag lets each loop that calls
 * continuations stop once one of them has destroyed the queue.
 */
#include "gui/kel_dialog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gui/kel_keys.h"
#include "gui/kel_scroll_bar.h"

namespace kel_gui {

namespace {

// Sizes in dialog units.
constexpr int32_t kMargin = kDialogMargin;
constexpr int32_t kButtonWidth = kDialogButtonWidth;
constexpr int32_t kButtonHeight = kDialogButtonHeight;
constexpr int32_t kButtonGap = kDialogButtonGap;
constexpr int32_t kIconSize = 20;
constexpr int32_t kMessageWidth = 220; // the widest a message's text is wrapped to
constexpr int32_t kPromptWidth = 200;
constexpr int32_t kEditHeight = 12;
constexpr int32_t kCaptionGap = 3; // between a caption and its field, and after the field

// This is the button caption for each answer; the empty string is reached only for a value outside
// the enum.
const char* answer_label(KelAnswer a) {
    switch (a) {
    case KelAnswer::Ok:
        return "OK";
    case KelAnswer::Cancel:
        return "Cancel";
    case KelAnswer::Yes:
        return "Yes";
    case KelAnswer::No:
        return "No";
    }
    return "";
}

// These are the buttons of each kind in order from left to right; add_buttons makes the first one
// the default.
std::vector<KelAnswer> answers_of(KelButtons b) {
    switch (b) {
    case KelButtons::Ok:
        return {KelAnswer::Ok};
    case KelButtons::OkCancel:
        return {KelAnswer::Ok, KelAnswer::Cancel};
    case KelButtons::YesNo:
        return {KelAnswer::Yes, KelAnswer::No};
    case KelButtons::YesNoCancel:
        return {KelAnswer::Yes, KelAnswer::No, KelAnswer::Cancel};
    }
    return {KelAnswer::Ok};
}

// The icon of a message: a round or three-cornered sign with its mark.
class DialogIcon : public KelActiveRect {
  public:
    explicit DialogIcon(KelIcon kind) : kind_(kind) {}
    // Warning draws a filled triangle and, with fill set to 0, no circle, then a black mark. Every
    // other kind fills a circle of radius s/2 - 1 and writes a white mark. The mark is 0.6 of the
    // icon's size and centred horizontally; Warning's mark is moved down by a further tenth of s.
    void paint(KelCanvas& c, const KelRect&) override {
        const double s = std::min(size().width, size().height);
        const double r = s / 2 - 1;
        const char* mark = "i";
        KelColor fill = 0xFF2060C0;
        switch (kind_) {
        case KelIcon::Warning: {
            const KelPoint tri[3] = {{static_cast<int32_t>(s / 2), 1},
                                     {static_cast<int32_t>(s) - 1, static_cast<int32_t>(s) - 2},
                                     {1, static_cast<int32_t>(s) - 2}};
            c.fill_polygon(tri, 3, 0xFFE8B800);
            mark = "!";
            fill = 0;
            break;
        }
        case KelIcon::Error:
            fill = 0xFFC02020;
            mark = "x";
            break;
        case KelIcon::Question:
            mark = "?";
            break;
        default:
            break;
        }
        if (fill) c.fill_circle(s / 2, s / 2, r, fill);
        const double size_px = s * 0.6;
        const KelTextExtent e = c.measure(mark, size_px);
        c.text((s - e.width) / 2, s / 2 + e.ascent * 0.38 + (kind_ == KelIcon::Warning ? s * 0.1 : 0), mark,
               fill ? 0xFFFFFFFF : 0xFF000000, size_px);
    }

  private:
    KelIcon kind_;
};

} // namespace

// OkCancel and YesNoCancel reach the default branch and give Cancel.
KelAnswer kel_safe_answer(KelButtons buttons) {
    switch (buttons) {
    case KelButtons::Ok:
        return KelAnswer::Ok;
    case KelButtons::YesNo:
        return KelAnswer::No;
    default:
        return KelAnswer::Cancel;
    }
}

// Rounds to the nearest pixel, with halves going away from zero. With x = 1.5, 50 units give
// lround(75.0) = 75 px and 7 units give lround(10.5) = 11 px.
int32_t KelDialogUnits::px_x(int32_t units) const {
    return static_cast<int32_t>(std::lround(units * x));
}

int32_t KelDialogUnits::px_y(int32_t units) const {
    return static_cast<int32_t>(std::lround(units * y));
}

KelDialogUnits kel_dialog_units() {
    // The units are measured once, on the first call, and later calls return the same units. The
    // alphabet has 52 letters, so a 312 px measurement gives 312 / 52 / 4 = 1.5 px per horizontal
    // unit. A zero width or height leaves that unit at 1 px.
    static const KelDialogUnits units = [] {
        constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        const KelTextExtent e = kel_measure_text(kAlphabet);
        KelDialogUnits u;
        if (e.width > 0) u.x = e.width / 52.0 / 4.0;
        if (e.ascent + e.descent > 0) u.y = (e.ascent + e.descent) / 8.0;
        return u;
    }();
    return units;
}

// --- the dialog window ---

KelDialogWindow::KelDialogWindow(KelGui& gui) : KelWindow(gui, 50), units_(kel_dialog_units()) {}

KelDialogWindow::~KelDialogWindow() {
    // The buttons go while the window they sit in is still whole.
    buttons_.clear();
}

int32_t KelDialogWindow::add_buttons(const std::vector<KelAnswer>& answers, int32_t right, int32_t y) {
    const int32_t w = units_.px_x(kButtonWidth), h = units_.px_y(kButtonHeight),
                  gap = units_.px_x(kButtonGap);
    // The row ends exactly at right. For 3 answers with w = 75 px and gap = 6 px, x starts at
    // right - 225 - 12, and the last button's edge lands on right.
    int32_t x =
        right - static_cast<int32_t>(answers.size()) * w - (static_cast<int32_t>(answers.size()) - 1) * gap;
    bool has_cancel = false;
    for (KelAnswer a : answers)
        has_cancel |= a == KelAnswer::Cancel;
    // Escape and the close button cancel where Cancel is offered, else say No, else Ok.
    cancel_answer_ = has_cancel ? KelAnswer::Cancel
                     : std::find(answers.begin(), answers.end(), KelAnswer::No) != answers.end()
                         ? KelAnswer::No
                         : KelAnswer::Ok;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto b = std::make_unique<KelPushButton>();
        KelRectCreate how;
        how.position = {x, y};
        how.size = {w, h};
        how.label = answer_label(answers[i]);
        how.id = static_cast<int32_t>(answers[i]);
        // The first button is always Default, even when it is Cancel. Any other button gets the
        // Cancel role only for a real Cancel answer, so a No reached by Escape keeps the Normal
        // role.
        const auto role = i == 0                                       ? KelPushButton::Role::Default
                          : answers[i] == cancel_answer_ && has_cancel ? KelPushButton::Role::Cancel
                                                                       : KelPushButton::Role::Normal;
        b->create(this, how, role);
        const KelAnswer answer = answers[i];
        // The handler captures this. The buttons live in buttons_, which the destructor clears, so
        // no button outlives the dialog it calls back.
        b->on_click = [this, answer] { end(answer); };
        if (i == 0) default_ = b.get();
        buttons_.push_back(std::move(b));
        x += w + gap;
    }
    return h;
}

int32_t KelDialogWindow::add_caption(KelWrappedText& caption, const std::string& text, int32_t x, int32_t y,
                                     int32_t width) {
    KelRectCreate how;
    how.position = {x, y};
    how.size = {width, kel_line_height()};
    caption.create(this, how);
    caption.set_text(text);
    // Returns the next free y below the one-line caption plus kCaptionGap; add_labelled_edit
    // places the edit box at that value.
    return y + how.size.height + units_.px_y(kCaptionGap);
}

int32_t KelDialogWindow::add_labelled_edit(KelWrappedText& caption, const std::string& text, KelEditBox& edit,
                                           int32_t x, int32_t y, int32_t width) {
    y = add_caption(caption, text, x, y, width);
    KelRectCreate how;
    how.position = {x, y};
    how.size = {width, units_.px_y(kEditHeight)};
    edit.create(this, how);
    return y + how.size.height + units_.px_y(kCaptionGap);
}

bool KelDialogWindow::open(KelWindow& editor, const std::string& title) {
    const KelSize content = build();
    KelWindowSystem& system = gui().system();
    // The screen rect is divided by the window system's scale, clamped to 1 or 2, before it is
    // compared with the content size.
    const int32_t scale = std::clamp(system.scale(), 1, 2);
    const KelRect screen_device = system.screen_rect();
    const KelRect screen{screen_device.left / scale, screen_device.top / scale, screen_device.right / scale,
                         screen_device.bottom / scale};
    // Larger than the screen: cut to it, the content scrolls (room made for the bars).
    KelSize size = content;
    int32_t h_range = -1, v_range = -1;
    // Cutting the height brings a vertical bar, so the width first grows by kScrollBarSize. The
    // width test below then sees that wider size.
    if (size.height > screen.height()) {
        size.height = screen.height();
        v_range = content.height;
        size.width += kScrollBarSize;
    }
    if (size.width > screen.width()) {
        size.width = screen.width();
        h_range = content.width;
        // When only the width is cut, the horizontal bar is paid for by growing the height if the
        // screen has room. If it has none, the height cannot grow, so the content scrolls
        // vertically too.
        if (v_range < 0 && size.height + kScrollBarSize <= screen.height())
            size.height += kScrollBarSize;
        else if (v_range < 0)
            v_range = content.height;
    }
    // Centred over the editor, then moved inside the screen.
    KelRect over = screen;
    if (editor.native()) {
        const KelPoint o = editor.native()->to_screen({0, 0});
        over = {o.x / scale, o.y / scale, o.x / scale + editor.size().width,
                o.y / scale + editor.size().height};
    }
    int32_t left = over.left + (over.width() - size.width) / 2;
    int32_t top = over.top + (over.height() - size.height) / 2;
    // Both bounds are valid for std::clamp, because size was cut to the screen above and
    // screen.right - size.width is never below screen.left.
    left = std::clamp(left, screen.left, screen.right - size.width);
    top = std::clamp(top, screen.top, screen.bottom - size.height);

    KelWindowCreate how;
    how.kind = KelWindowKind::Dialog;
    // Without a native editor window, the dialog gets parent 0 and is centred on the whole screen.
    how.parent = editor.native() ? editor.native()->id() : 0;
    how.rect = {left, top, left + size.width, top + size.height};
    how.title = title;
    how.horizontal_range = h_range;
    how.vertical_range = v_range;
    // On failure no window is shown; start_next then gives the request its safe answer.
    if (!create(how)) return false;
    show();
    // Focus goes to the subclass's choice, else the default button, else the first widget in the
    // tab order.
    KelActiveRect* focus = first_focus();
    if (!focus) focus = default_;
    if (focus)
        focus->take_focus();
    else
        kel_focus_next(*this, false);
    return true;
}

void KelDialogWindow::end(KelAnswer answer) {
    // ended_ turns a second call, such as Escape after a button press, into a no-op.
    if (ended_) return;
    ended_ = true;
    if (owner_) {
        owner_->finished(*this, answer); // may start the next dialog: nothing of this after it
    } else {
        destroy();
        // Taken out first: the continuation may free this window.
        const std::function<void(KelAnswer)> then = std::exchange(on_end, nullptr);
        if (then) then(answer);
    }
}

bool KelDialogWindow::key_down(uint32_t key, uint32_t modifiers) {
    // Tab with no modifier or with Shift alone walks the tab order; any other modifier falls
    // through to KelWindow.
    if (key == kKeyTab && (modifiers & ~kModShift) == 0) {
        kel_focus_next(*this, (modifiers & kModShift) != 0);
        return true;
    }
    if (modifiers == 0 && key == kKeyEscape) {
        end(cancel_answer_);
        return true;
    }
    if (modifiers == 0 && key == kKeyEnter) {
        // Enter is consumed even when there is no enabled default button, so it never reaches the
        // base window.
        if (default_ && default_->enabled()) default_->click();
        return true;
    }
    return KelWindow::key_down(key, modifiers);
}

bool KelDialogWindow::close_veto() {
    // The close button is Cancel; the window goes through end(), not under the caller.
    end(cancel_answer_);
    // Returning true vetoes the window system's own close, so the only teardown is the one end()
    // ran.
    return true;
}

// --- message box ---

KelMessageBox::KelMessageBox(KelGui& gui, std::string text, KelButtons buttons, KelIcon icon)
    : KelDialogWindow(gui), message_(std::move(text)), kind_(buttons), icon_kind_(icon) {}

KelSize KelMessageBox::build() {
    const KelDialogUnits& u = units_;
    const int32_t margin_x = u.px_x(kMargin), margin_y = u.px_y(kMargin);
    int32_t x = margin_x;
    if (icon_kind_ != KelIcon::None) {
        icon_ = std::make_unique<DialogIcon>(icon_kind_);
        const int32_t s = u.px_y(kIconSize);
        icon_->create(this, [&] {
            KelRectCreate c;
            c.position = {margin_x, margin_y};
            c.size = {s, s};
            return c;
        }());
        x += s + margin_x;
    }
    // The text's own width: as wide as its longest line, at most the message width.
    const int32_t widest = u.px_x(kMessageWidth);
    const std::vector<std::string> lines = kel_wrap_text(message_, widest);
    int32_t text_w = 1;
    for (const std::string& l : lines)
        text_w = std::max(text_w, static_cast<int32_t>(std::ceil(kel_measure_text(l).width)) + 2);
    // An empty message still counts as one line high.
    const int32_t text_h = std::max<int32_t>(1, static_cast<int32_t>(lines.size())) * kel_line_height();
    // A long text scrolls inside the box: the box stays within most of the screen.
    const KelRect screen = gui().system().screen_rect();
    const int32_t scale = std::clamp(gui().system().scale(), 1, 2);
    // The scroll limit is two thirds of the scaled screen height, never less than three lines. For
    // example, 1080 px at scale 2 gives 1080 / 2 * 2 / 3 = 360 px.
    const int32_t most = std::max(kel_line_height() * 3, screen.height() / scale * 2 / 3);
    const bool scrolls = text_h > most;
    KelRectCreate how;
    how.position = {x, margin_y};
    // A scrolling text is cut to that limit and widened by kScrollBarSize. Its range is then set
    // from the wrapped height the widget reports once it holds the text.
    how.size = {text_w + (scrolls ? kScrollBarSize : 0), scrolls ? most : text_h};
    if (scrolls) how.vertical_range = text_h;
    text_.create(this, how);
    text_.set_text(message_);
    if (scrolls) text_.set_scroll_range(KelAxis::Vertical, text_.text_height());

    const std::vector<KelAnswer> answers = answers_of(kind_);
    const int32_t buttons_w = static_cast<int32_t>(answers.size()) * u.px_x(kButtonWidth) +
                              (static_cast<int32_t>(answers.size()) - 1) * u.px_x(kButtonGap);
    const int32_t body_bottom =
        std::max(margin_y + how.size.height, icon_ ? margin_y + u.px_y(kIconSize) : 0);
    const int32_t width = std::max(x + how.size.width, buttons_w) + margin_x;
    const int32_t buttons_y = body_bottom + margin_y;
    // The buttons are right-aligned to the inner edge, one margin in from the box's width.
    const int32_t bh = add_buttons(answers, width - margin_x, buttons_y);
    return {std::max(width, buttons_w + 2 * margin_x), buttons_y + bh + margin_y};
}

// --- text input ---

KelTextInputDialog::KelTextInputDialog(KelGui& gui, std::string prompt, std::string initial,
                                       std::size_t limit)
    : KelDialogWindow(gui), prompt_(std::move(prompt)), initial_(std::move(initial)), limit_(limit) {}

KelSize KelTextInputDialog::build() {
    const KelDialogUnits& u = units_;
    const int32_t margin_x = u.px_x(kMargin), margin_y = u.px_y(kMargin);
    const int32_t width = u.px_x(kPromptWidth);
    const std::vector<std::string> lines = kel_wrap_text(prompt_, width);
    KelRectCreate p;
    p.position = {margin_x, margin_y};
    p.size = {width, std::max<int32_t>(1, static_cast<int32_t>(lines.size())) * kel_line_height()};
    prompt_text_.create(this, p);
    prompt_text_.set_text(prompt_);
    KelRectCreate e;
    e.position = {margin_x, p.position.y + p.size.height + u.px_y(3)};
    e.size = {width, u.px_y(kEditHeight)};
    edit_.create(this, e);
    edit_.set_limit(limit_);
    edit_.set_text(initial_);
    // All of the initial text is selected, so typing replaces it.
    edit_.select_all();
    const int32_t buttons_y = e.position.y + e.size.height + margin_y;
    const int32_t bh = add_buttons({KelAnswer::Ok, KelAnswer::Cancel}, margin_x + width, buttons_y);
    return {width + 2 * margin_x, buttons_y + bh + margin_y};
}

// --- the queue ---

KelDialogs::KelDialogs(KelWindow& editor) : editor_(editor) {
    // A press on the blocked editor brings the current dialog forward and gives it the keyboard.
    editor_.on_blocked_input = [this] {
        if (current_ && current_->native()) {
            current_->native()->show(true);
            current_->native()->take_keyboard_focus();
        }
    };
}

// Setting alive_ false first lets any start_next, finished or close_all further up the stack see
// that the queue is gone and return before touching it.
KelDialogs::~KelDialogs() {
    *alive_ = false;

    {
        // Continuations are told as close_all() tells them; none may ask again of us.
        std::deque<Request> waiting;
        // The queue is swapped out, so the loop below walks a fixed list. The current window is
        // destroyed here and freed at the end of this block rather than buried, since the timer
        // client is removed just after.
        waiting.swap(queue_);
        if (current_) {
            Request r = std::move(current_request_);
            std::unique_ptr<KelDialogWindow> w = std::move(current_);
            w->owner_ = nullptr;
            w->destroy();
            deliver(r, r.safe, {});
        }
        for (Request& r : waiting)
            deliver(r, r.safe, {});
    }
    if (ticking_) editor_.remove_client(this);
    editor_.set_blocked(false);
    editor_.on_blocked_input = nullptr;
}

void KelDialogs::ask(Make make, std::string title, KelAnswer safe_answer, Then then,
                     std::weak_ptr<const void> guard) {
    Request r;
    r.make = std::move(make);
    r.title = std::move(title);
    r.safe = safe_answer;
    r.then = std::move(then);
    // A guard counts as given when it is live or shares ownership with something, which makes it
    // order differently from an empty weak_ptr. Only a default-constructed guard leaves the
    // request unguarded, so a guard that has already expired when asking drops the answer.
    r.guarded = !guard.expired() || guard.owner_before(std::weak_ptr<const void>{}) ||
                std::weak_ptr<const void>{}.owner_before(guard);
    r.guard = std::move(guard);
    queue_.push_back(std::move(r));
    // A dialog starts only when nothing is showing; otherwise the request waits at the back of the
    // queue.
    if (!current_) start_next();
}

void KelDialogs::message_box(const std::string& title, const std::string& text, KelButtons buttons,
                             KelIcon icon, std::function<void(KelAnswer)> then,
                             std::weak_ptr<const void> guard) {
    // The box is made only when its turn comes, from copies of the text, buttons and icon. Its
    // safe answer comes from kel_safe_answer, for example No for YesNo.
    ask([text, buttons,
         icon](KelGui& gui) { return std::make_unique<KelMessageBox>(gui, text, buttons, icon); },
        title, kel_safe_answer(buttons),
        [then = std::move(then)](KelAnswer a, const std::string&) {
            if (then) then(a);
        },
        std::move(guard));
}

void KelDialogs::text_input(const std::string& title, const std::string& prompt, const std::string& initial,
                            std::size_t limit, std::function<void(KelAnswer, const std::string&)> then,
                            std::weak_ptr<const void> guard) {
    ask([prompt, initial,
         limit](KelGui& gui) { return std::make_unique<KelTextInputDialog>(gui, prompt, initial, limit); },
        title, KelAnswer::Cancel,
        [then = std::move(then)](KelAnswer a, const std::string& text) {
            // Any answer other than Ok passes an empty string, whatever was typed.
            if (then) then(a, a == KelAnswer::Ok ? text : std::string());
        },
        std::move(guard));
}

void KelDialogs::deliver(Request& request, KelAnswer answer, const std::string& text) {
    if (request.guarded && request.guard.expired()) return; // the asker has gone
    if (request.then) request.then(answer, text);
}

void KelDialogs::start_next() {
    if (starting_) return; // a continuation asked from inside: the loop below takes it
    starting_ = true;
    // A weak copy is taken because a continuation called below may destroy this KelDialogs; the
    // flag is then read through the copy, never through a member.
    const std::weak_ptr<bool> alive = alive_;
    while (!current_ && !queue_.empty()) {
        Request r = std::move(queue_.front());
        queue_.pop_front();
        std::unique_ptr<KelDialogWindow> w;
        // A window is made only when editor_.created() holds and the request has a maker;
        // otherwise w stays null.
        if (editor_.created() && r.make) w = r.make(editor_.gui());
        if (w) {
            w->owner_ = this;
            // The editor is blocked before open(), so it refuses input from the moment the dialog
            // can appear.
            editor_.set_blocked(true);
            if (w->open(editor_, r.title)) {
                current_ = std::move(w);
                current_request_ = std::move(r);
                break;
            }
            // A window that failed to open is detached from this queue and buried, to be freed on
            // the next tick.
            w->owner_ = nullptr;
            bury(std::move(w));
        }
        // No window could be shown (the editor is gone, or the window system refused):
        // the safe answer at once, as a closed editor gives it.
        if (queue_.empty()) editor_.set_blocked(false);
        deliver(r, r.safe, {});
        // If the continuation destroyed this object, the loop returns at once without touching
        // starting_ or any other member.
        if (alive.expired() || !*alive.lock()) return;
    }
    if (!current_) editor_.set_blocked(false);
    starting_ = false;
}

void KelDialogs::finished(KelDialogWindow& dialog, KelAnswer answer) {
    // A call from a window that is no longer current is ignored.
    if (&dialog != current_.get()) return;
    // The text is read before the window is destroyed, since result_text() reads its widgets.
    const std::string text = dialog.result_text();
    Request r = std::move(current_request_);
    current_->owner_ = nullptr;
    current_->destroy();
    bury(std::move(current_));
    // The editor stays blocked when more requests wait, so start_next opens the next one without a
    // gap.
    if (queue_.empty()) editor_.set_blocked(false);
    const std::weak_ptr<bool> alive = alive_;
    deliver(r, answer, text);
    if (alive.expired() || !*alive.lock()) return; // the continuation closed the editor
    // A continuation that asked again has already opened its dialog through ask(), and current_ is
    // set.
    if (!current_) start_next();
}

void KelDialogs::close_all() {
    const std::weak_ptr<bool> alive = alive_;
    std::deque<Request> waiting;
    waiting.swap(queue_);
    if (current_) {
        Request r = std::move(current_request_);
        current_->owner_ = nullptr;
        current_->destroy();
        bury(std::move(current_));
        // The current request's answer goes first, then each waiting request in order; the editor
        // is unblocked before any continuation runs.
        editor_.set_blocked(false);
        deliver(r, r.safe, {});
        if (alive.expired() || !*alive.lock()) return;
    }
    editor_.set_blocked(false);
    for (Request& r : waiting) {
        deliver(r, r.safe, {});
        if (alive.expired() || !*alive.lock()) return;
    }
}

// Windows are freed on a later tick, not here, since end() usually runs inside the click handler
// of one of their own buttons.
void KelDialogs::bury(std::unique_ptr<KelDialogWindow> window) {
    finished_.push_back(std::move(window));
    // ticking_ keeps the timer registration to one at a time.
    if (!ticking_) {
        ticking_ = true;
        editor_.add_client(this);
    }
}

void KelDialogs::timer_call(KelTimerCallback&) {
    // Frees every buried window and unregisters, so the timer runs only while there is something
    // to free.
    finished_.clear();
    ticking_ = false;
    editor_.remove_client(this);
}

} // namespace kel_gui
