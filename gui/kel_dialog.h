#pragma once
// Dialogs drawn by us, asked for without ever waiting: a question is a request with a
// continuation that hears the answer later, on the interface thread, from the pump.
//
// KelDialogs belongs to one editor window. While one of its dialogs is up the editor is
// blocked (it refuses the mouse and the keys, its menus and tooltip close; a refused
// press brings the dialog forward) and the dialog, a top-level window transient for the
// host's top-level, stays above it. A request made while a dialog is up waits its turn.
// When the editor closes (KelDialogs goes, or close_all()), the dialog up and every
// request waiting get their safe answer (Cancel, else No; Ok for a box that only
// informs). A request made with a guard whose owner has gone by the time of the answer
// is dropped: its continuation is never called.
//
// Layouts are in dialog units of the interface font (DejaVu Sans at the interface size):
// a horizontal unit is a quarter of its average character width, a vertical one an
// eighth of its height. A dialog is centred over the editor and kept on the screen; one
// larger than the screen is cut to it and scrolls.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/kel_timer.h"
#include "gui/kel_edit.h"
#include "gui/kel_widgets.h"
#include "gui/kel_window.h"

namespace kel_gui {

enum class KelAnswer : uint8_t { Ok, Cancel, Yes, No };
enum class KelButtons : uint8_t { Ok, OkCancel, YesNo, YesNoCancel };
enum class KelIcon : uint8_t { None, Information, Warning, Error, Question };

// The answer a dialog gives when nobody chose: Cancel where there is one, else No, else Ok.
KelAnswer kel_safe_answer(KelButtons buttons);

struct KelDialogUnits {
    double x = 1; // pixels per horizontal unit
    double y = 1; // pixels per vertical unit
    int32_t px_x(int32_t units) const;
    int32_t px_y(int32_t units) const;
};
// The dialog units of the interface font.
KelDialogUnits kel_dialog_units();

class KelDialogs;

// The sizes every dialog shares, in dialog units: the margin round the content and the
// push buttons along the bottom.
constexpr int32_t kDialogMargin = 7;
constexpr int32_t kDialogButtonWidth = 50;
constexpr int32_t kDialogButtonHeight = 14;
constexpr int32_t kDialogButtonGap = 4;

// A dialog's window: its widgets are children laid out by a subclass's build(); Enter
// presses the default button, Escape and the title bar's close button cancel, Tab and
// Shift+Tab walk the tab order. end() hands the answer to its KelDialogs.
class KelDialogWindow : public KelWindow {
  public:
    explicit KelDialogWindow(KelGui& gui);
    ~KelDialogWindow() override;

    // Makes the widgets; answers the content's size in pixels.
    virtual KelSize build() = 0;
    // The first widget to hold the focus (null: the first in the tab order).
    virtual KelActiveRect* first_focus() { return nullptr; }
    // Text a continuation may want (what was typed), read after end().
    virtual std::string result_text() const { return {}; }

    // Opens over the editor (a top-level transient for the host's top-level, centred,
    // kept on the screen, scrolled when larger than it). False when no window was made.
    bool open(KelWindow& editor, const std::string& title);
    // Ends with an answer (once; the window goes).
    void end(KelAnswer answer);
    // The answer a cancel gives (Escape, the close button, the editor closing).
    KelAnswer cancel_answer() const { return cancel_answer_; }
    KelPushButton* default_button() const { return default_; }
    // A dialog opened over another dialog (not through KelDialogs) hears its own answer
    // here, once, after its window has gone; its owner frees it later, off this stack.
    std::function<void(KelAnswer)> on_end;

    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool close_veto() override;

  protected:
    // A row of buttons right-aligned along the bottom at y (pixels); the first of
    // `answers` is the default. Answers its height.
    int32_t add_buttons(const std::vector<KelAnswer>& answers, int32_t right, int32_t y);
    // A caption of one line at (x, y) and an edit box of one line under it, `width` pixels
    // wide; answers the y below the box and a gap.
    int32_t add_labelled_edit(KelWrappedText& caption, const std::string& text, KelEditBox& edit, int32_t x,
                              int32_t y, int32_t width);
    // A caption line at (x, y); answers the y below it and a gap.
    int32_t add_caption(KelWrappedText& caption, const std::string& text, int32_t x, int32_t y,
                        int32_t width);
    KelDialogUnits units_;

  private:
    friend class KelDialogs;
    KelDialogs* owner_ = nullptr;
    std::vector<std::unique_ptr<KelPushButton>> buttons_;
    KelPushButton* default_ = nullptr;
    KelAnswer cancel_answer_ = KelAnswer::Cancel;
    bool ended_ = false;
};

// A message: an icon, wrapped text (scrolled when long), and the buttons of a kind.
class KelMessageBox : public KelDialogWindow {
  public:
    KelMessageBox(KelGui& gui, std::string text, KelButtons buttons, KelIcon icon);
    KelSize build() override;
    KelWrappedText& text_area() { return text_; }

  private:
    std::string message_;
    KelButtons kind_;
    KelIcon icon_kind_;
    std::unique_ptr<KelActiveRect> icon_;
    KelWrappedText text_;
};

// A prompt and an edit box of one line with Ok and Cancel.
class KelTextInputDialog : public KelDialogWindow {
  public:
    KelTextInputDialog(KelGui& gui, std::string prompt, std::string initial, std::size_t limit);
    KelSize build() override;
    KelActiveRect* first_focus() override { return &edit_; }
    std::string result_text() const override { return edit_.text(); }
    KelEditBox& edit() { return edit_; }

  private:
    std::string prompt_;
    std::string initial_;
    std::size_t limit_;
    KelWrappedText prompt_text_;
    KelEditBox edit_;
};

class KelDialogs : public KelTimerClient {
  public:
    // The editor must outlive this object.
    explicit KelDialogs(KelWindow& editor);
    // The editor closes: what is up and what waits get their safe answers.
    ~KelDialogs() override;
    KelDialogs(const KelDialogs&) = delete;
    KelDialogs& operator=(const KelDialogs&) = delete;

    using Then = std::function<void(KelAnswer answer, const std::string& text)>;
    using Make = std::function<std::unique_ptr<KelDialogWindow>(KelGui&)>;

    // Any dialog: made when its turn comes. A guard (any shared object of the asker's)
    // that has expired by the answer drops the continuation.
    void ask(Make make, std::string title, KelAnswer safe_answer, Then then,
             std::weak_ptr<const void> guard = {});
    void message_box(const std::string& title, const std::string& text, KelButtons buttons, KelIcon icon,
                     std::function<void(KelAnswer)> then, std::weak_ptr<const void> guard = {});
    // The continuation gets Ok and the text, or Cancel and an empty text.
    void text_input(const std::string& title, const std::string& prompt, const std::string& initial,
                    std::size_t limit, std::function<void(KelAnswer, const std::string&)> then,
                    std::weak_ptr<const void> guard = {});

    // A dialog that fills an answer of its own when the user confirms (`make` gets it to
    // fill): `then` hears that answer after Ok, and a default one (nothing chosen) after
    // anything else.
    template <class Answer>
    void ask_for(std::function<std::unique_ptr<KelDialogWindow>(KelGui&, std::shared_ptr<Answer>)> make,
                 std::string title, std::function<void(Answer)> then) {
        auto answer = std::make_shared<Answer>();
        ask([make = std::move(make), answer](KelGui& gui) { return make(gui, answer); }, std::move(title),
            KelAnswer::Cancel,
            [answer, then = std::move(then)](KelAnswer a, const std::string&) {
                if (then) then(a == KelAnswer::Ok ? *answer : Answer{});
            });
    }

    // Answers what is up and what waits with their safe answers.
    void close_all();

    KelDialogWindow* current() const { return current_.get(); }
    std::size_t waiting() const { return queue_.size(); }
    KelWindow& editor() const { return editor_; }

    void timer_call(KelTimerCallback& timer) override;

  private:
    friend class KelDialogWindow;
    struct Request {
        Make make;
        std::string title;
        KelAnswer safe = KelAnswer::Cancel;
        Then then;
        std::weak_ptr<const void> guard;
        bool guarded = false;
    };
    void start_next();
    void finished(KelDialogWindow& dialog, KelAnswer answer);
    static void deliver(Request& request, KelAnswer answer, const std::string& text);
    void bury(std::unique_ptr<KelDialogWindow> window);

    KelWindow& editor_;
    std::deque<Request> queue_;
    std::unique_ptr<KelDialogWindow> current_;
    Request current_request_;
    std::vector<std::unique_ptr<KelDialogWindow>> finished_; // freed on the next tick, off their own stack
    bool starting_ = false;
    bool ticking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kel_gui
