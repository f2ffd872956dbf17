#include "plugin/mpv_window_vst.h"

#include <mutex>

#include "framework/critical_section.h"
#include "framework/input_dialogs.h"
#include "framework/kel_registry.h"
#include "gui/kel_sprite.h"
#include "mpv/midi_link_commands.h"
#include "mpv/mpv.h"
#include "mpv/ui/mpv_item_info_dialog.h"
#include "prepatched_common/prepatched_document.h"

namespace {

using kel_gui::KelCanvas;
using kel_gui::KelRect;

// A part of the window drawn by a function of its canvas.
class Part : public kel_gui::KelActiveRect {
  public:
    using Painter = void (*)(const MelloraProcessArt* art, KelCanvas& canvas, const KelRect& area);
    Part(const MelloraProcessArt* art, Painter painter) : art_(art), painter_(painter) {}
    void paint(KelCanvas& canvas, const KelRect&) override {
        painter_(art_, canvas, {0, 0, size().width, size().height});
    }

  private:
    const MelloraProcessArt* art_;
    Painter painter_;
};

// The top strip over Panel A.
void paint_panel(const MelloraProcessArt* art, KelCanvas& canvas, const KelRect&) {
    if (!art) return;
    art->sprites.sprite(MpvWindowVst::kTopStripRow).draw_frame(canvas, 0, {0, 0});
    art->sprites.sprite(MpvWindowVst::kPanelARow).draw_frame(canvas, 0, {0, MpvWindowVst::kTopStripHeight});
}

kel_gui::KelCursorImage cursor_image(const MelloraCursorImage& from) {
    kel_gui::KelCursorImage image;
    image.width = from.width;
    image.height = from.height;
    image.hot_x = from.hot_x;
    image.hot_y = from.hot_y;
    image.pixels = from.pixels;
    return image;
}

} // namespace

class MpvWindowVst::ControlGuard final : public KelUiGuard {
  public:
    explicit ControlGuard(KelControlMutex& lock) : lock_(lock) {}
    bool try_enter() override { return lock_.try_lock(); }
    void leave() override { lock_.unlock(); }
    KelControlMutex& lock() { return lock_; }

  private:
    KelControlMutex& lock_;
};

MpvWindowVst::MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system, Mpv* application)
    : system_(std::move(system)), gui_(std::make_unique<kel_gui::KelGui>(*system_)),
      // The panel, the toolbar and the readers tick at the user's responsiveness.
      window_(std::make_unique<MpvWindow>(*gui_)), application_(application) {
    if (application_) {
        guard_ = std::make_unique<ControlGuard>(application_->control_lock());
        gui_->set_guard(guard_.get());
        window_->set_guard(guard_.get());
    }
}

MpvWindowVst::~MpvWindowVst() {
    // Pending questions get their safe answers while the window is still there; then the
    // parts leave the window (the panel before the toolbar that hears it), the window the
    // connection that made it.
    // The browser lets go of the library's rows and tables under the instrument's lock,
    // as it used them.
    std::unique_lock<KelControlMutex> hold;
    if (guard_) hold = std::unique_lock<KelControlMutex>(guard_->lock());
    dialogs_.reset();
    if (window_) {
        window_->set_document_handler(nullptr);
        window_->set_browser(nullptr);
    }
    if (player_) player_->set_dialogs(nullptr);
    player_ = nullptr;
    toolbar_ = nullptr;
    browser_ = nullptr;
    while (!parts_.empty())
        parts_.pop_back();
    window_.reset();
    commands_.reset();
    document_commands_.reset();
    gui_.reset();
}

kel_gui::KelSize MpvWindowVst::opening_size() {
    return {MpvWindow::opening_width(MpvRegistry::getVSplitter(), kPanelWidth, kWidth), kHeight};
}

bool MpvWindowVst::create(kel_gui::KelNativeId parent) {
    if (!system_->connected()) return false;
    // Made by the first editor of the process (and reported once when it cannot be):
    // without it the window opens all the same, plain.
    art_ = mellora_process_art(system_->scale());
    if (art_) system_->set_cursor_image(kel_gui::kCursorJack, cursor_image(art_->cursor));
    const kel_gui::KelSize open = opening_size();
    kel_gui::KelWindowCreate how;
    how.kind = kel_gui::KelWindowKind::Child;
    how.parent = parent;
    how.rect = {0, 0, open.width, open.height};
    how.background = kel_gui::KelBackground::ButtonFace;
    // The window's parts are made under the instrument's lock, as its pumps run.
    std::unique_lock<KelControlMutex> hold;
    if (guard_) hold = std::unique_lock<KelControlMutex>(guard_->lock());
    if (!window_->create_frame(how, {kPanelWidth, kPanelHeight})) return false;
    auto* document = application_ ? dynamic_cast<PrepatchedDocument*>(application_->document()) : nullptr;
    if (document) {
        document_commands_ = std::make_unique<PrepatchedDocumentCommands>(*document);
        window_->set_document_handler(document_commands_.get());
    }
    if (art_) {
        auto toolbar = std::make_unique<PrepatchedPluginToolbar>();
        MpvWindow* w = window_.get();
        if (!toolbar->create(w, open.width, art_->sprites, application_, document, w,
                             [w](kel_gui::KelPoint p) { w->open_plugin_menu(p); }))
            return false;
        toolbar_ = toolbar.get();
        window_->set_toolbar(toolbar_);
        parts_.push_back(std::move(toolbar));
    }
    // The panel with its controls over our instrument's document; the plain picture
    // without one.
    if (art_ && document) {
        auto player = std::make_unique<MelloraPlayer>();
        if (player->create(window_->synth_pane(), {0, 0}, art_->sprites, document, application_)) {
            player_ = player.get();
            parts_.push_back(std::move(player));
        }
    }
    if (!player_) {
        auto part = std::make_unique<Part>(art_.get(), &paint_panel);
        kel_gui::KelRectCreate place;
        place.size = {kPanelWidth, kPanelHeight};
        if (!part->create(window_->synth_pane(), place)) return false;
        parts_.push_back(std::move(part));
    }
    if (player_ && toolbar_) player_->value_messages().attach(toolbar_);
    create_browser(document);
    // One tick for all: the panel registered with the window's timer as it was made, so
    // its parameter queue is drained before the toolbar and the other readers run.
    if (toolbar_) window_->add_tick([t = toolbar_] { t->tick(); });
    if (browser_) window_->add_tick([b = browser_] { b->check_library(); });
    window_->start_ticks();
    window_->show();
    // The first frame goes out now, not at the first pump: a host that idles late still
    // shows the panel at once.
    gui_->paint();
    system_->flush();
    gui_->join_pump();
    dialogs_ = std::make_unique<MpvEditorDialogs>(*window_);
    dialogs_->set_guard(guard_.get());
    join_commands();
    // The panel's MIDI-link dialogs are shown over this window.
    if (player_) player_->set_dialogs(&dialogs_->dialogs());
    return true;
}

bool MpvWindowVst::create_browser(PrepatchedDocument* document) {
    MpvDb* library = application_ ? application_->library() : nullptr;
    if (!library) return false;
    auto browser = std::make_unique<MpvBrowser>();
    kel_gui::KelRectCreate place;
    place.size = window_->browser_pane()->size();
    if (!browser->create(window_->browser_pane(), place, *library)) return false;
    if (art_) browser->set_icons(&art_->sprites.sprite(kBrowserIconsRow));
    browser->set_text_asker([](const std::string& title, const std::string& prompt,
                               const std::string& initial, std::function<void(bool, std::string)> answer) {
        kel_input_dialog_service().ask_for_text({title, prompt, initial},
                                                KelTextReply([answer = std::move(answer)](KelTextAnswer a) {
                                                    answer(a.chosen, std::move(a.text));
                                                }));
    });
    // The information dialog over the editor (its dialogs exist once the window shows).
    browser->set_info_asker([this](const MpvItemInfo& info, std::function<void(bool, MpvItemInfo)> answer) {
        if (dialogs_)
            mpv_ask_item_info(dialogs_->dialogs(), info, std::move(answer));
        else
            answer(false, info);
    });
    browser_ = browser.get();
    window_->set_browser(browser_);
    parts_.push_back(std::move(browser));
    // Open and Locate act on the document through the window's one interface to it.
    if (document_commands_) {
        PrepatchedDocumentUi* ui = &document_commands_->ui();
        window_->open_node = [ui](int node) { ui->open_node(node); };
        // Asked by the window's commands, which run under the instrument's lock.
        window_->current_preset_node = [document] {
            return document && document->preset_node() ? document->preset_node()->GetId() : 0;
        };
    }
    return true;
}

// --- the plug-in's menu and commands ---

void MpvWindowVst::join_commands() {
    MpvPluginCommands::Hooks hooks;
    hooks.panel = [this]() -> KelCommandHandler* { return player_; };
    hooks.panel_page = [this] { return player_ ? player_->current_page() : -1; };
    hooks.switch_view = [this] {
        if (player_) player_->next_page();
    };
    hooks.dialogs = [this]() -> kel_gui::KelDialogs* { return dialogs_ ? &dialogs_->dialogs() : nullptr; };
    hooks.apply_tooltips = [this](bool on) {
        if (player_) player_->set_tooltips(on);
    };
    hooks.apply_period = [this](int period_ms) { window_->set_period(period_ms); };
    hooks.instrument_rebuilt = [this] {
        if (player_) player_->read_all();
    };
    hooks.midi_link_dialog = [this](int command) {
        if (!player_) return;
        if (command == kCmdAddMidiLink)
            player_->open_add_midi_link();
        else
            player_->open_midi_links();
    };
    hooks.browser = [this]() -> KelCommandHandler* { return browser_; };
    hooks.browser_shown = [this] { return window_->browser_shown(); };
    hooks.toggle_browser = [this] { window_->toggle_browser(); };
    // The browser, its pane's toggle and the MIDI link dialogs join when they exist; until
    // then their items grey.
    commands_ = std::make_unique<MpvPluginCommands>(
        application_, document_commands_ ? &document_commands_->ui() : nullptr, std::move(hooks));
    window_->attach_handler(commands_.get());
    window_->menu_bar().accelerators = MpvPluginCommands::accelerators();
    // The toolbar's menu button.
    window_->plugin_menu = [this](kel_gui::KelPoint at) { open_plugin_menu(at); };
}

bool MpvWindowVst::open_plugin_menu(kel_gui::KelPoint at) {
    return commands_ && alive() && window_->popup_menu(commands_->menu(), at);
}

bool MpvWindowVst::alive() const {
    return window_->native() && window_->native()->alive() && system_->connected();
}

kel_gui::KelNativeId MpvWindowVst::native_id() const {
    return window_->native() ? window_->native()->id() : 0;
}

namespace {

kel_gui::KelEvent key_event(kel_gui::KelEventType type, uint32_t code, uint32_t modifiers) {
    kel_gui::KelEvent e;
    e.type = type;
    e.key = code;
    // The host's word: 1 Control, 2 Shift (the toolkit's bits), 0x20 Alt.
    e.modifiers = (modifiers & (kel_gui::kModControl | kel_gui::kModShift)) |
                  ((modifiers & 0x20u) ? kel_gui::kModAlt : 0u);
    return e;
}

} // namespace

bool MpvWindowVst::key_down(uint32_t code, uint32_t modifiers) {
    if (!alive()) return false;
    return window_->key_event(key_event(kel_gui::KelEventType::KeyDown, code, modifiers));
}

bool MpvWindowVst::key_up(uint32_t code, uint32_t modifiers) {
    if (!alive()) return false;
    return window_->key_event(key_event(kel_gui::KelEventType::KeyUp, code, modifiers));
}
