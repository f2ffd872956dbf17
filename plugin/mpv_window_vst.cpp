#include "plugin/mpv_window_vst.h"

#include "framework/kel_registry.h"
#include "gui/kel_sprite.h"
#include "mpv/mpv.h"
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

// The band of the toolbar repeated across; its buttons and boxes come with the toolbar.
void paint_toolbar(const MelloraProcessArt* art, KelCanvas& canvas, const KelRect& area) {
    if (art) art->sprites.sprite(MpvWindowVst::kToolbarBandRow).tile_frame(canvas, 0, area);
}

void paint_browser(const MelloraProcessArt*, KelCanvas& canvas, const KelRect& area) {
    canvas.fill_rect(area, MpvWindowVst::kBrowserBackground);
}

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

MpvWindowVst::MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system, Mpv* application)
    : system_(std::move(system)), gui_(std::make_unique<kel_gui::KelGui>(*system_)),
      // The panel drains its queue and runs its countdowns at the user's responsiveness.
      window_(std::make_unique<kel_gui::KelWindow>(
          *gui_, MpvRegistry::refreshPeriodMs(MpvRegistry::getResponsiveness()))),
      application_(application) {}

MpvWindowVst::~MpvWindowVst() {
    // Pending questions get their safe answers while the window is still there; then the
    // parts leave the window, the window the connection that made it.
    dialogs_.reset();
    if (player_) player_->set_dialogs(nullptr);
    player_ = nullptr;
    parts_.clear();
    window_.reset();
    gui_.reset();
}

bool MpvWindowVst::create(kel_gui::KelNativeId parent) {
    if (!system_->connected()) return false;
    // Made by the first editor of the process (and reported once when it cannot be):
    // without it the window opens all the same, plain.
    art_ = mellora_process_art(system_->scale());
    if (art_) system_->set_cursor_image(kel_gui::kCursorJack, cursor_image(art_->cursor));
    kel_gui::KelWindowCreate how;
    how.kind = kel_gui::KelWindowKind::Child;
    how.parent = parent;
    how.rect = {0, 0, kWidth, kHeight};
    how.background = kel_gui::KelBackground::ButtonFace;
    if (!window_->create(how)) return false;
    const struct {
        KelRect place;
        Part::Painter painter;
    } parts[] = {
        {{0, 0, kWidth, kToolbarHeight}, &paint_toolbar},
        {{0, kToolbarHeight, kBrowserWidth, kHeight}, &paint_browser},
        {{kBrowserWidth, kToolbarHeight, kWidth, kHeight}, &paint_panel},
    };
    // The panel with its controls over our instrument's document; the plain picture
    // without one.
    auto* document = application_ ? dynamic_cast<PrepatchedDocument*>(application_->document()) : nullptr;
    if (art_ && document) {
        auto player = std::make_unique<MelloraPlayer>();
        if (player->create(window_.get(), {kBrowserWidth, kToolbarHeight}, art_->sprites, document,
                           application_)) {
            player_ = player.get();
            parts_.push_back(std::move(player));
        }
    }
    for (const auto& p : parts) {
        if (player_ && p.painter == &paint_panel) continue;
        auto part = std::make_unique<Part>(art_.get(), p.painter);
        kel_gui::KelRectCreate place;
        place.position = {p.place.left, p.place.top};
        place.size = {p.place.width(), p.place.height()};
        if (!part->create(window_.get(), place)) return false;
        parts_.push_back(std::move(part));
    }
    window_->show();
    // The first frame goes out now, not at the first pump: a host that idles late still
    // shows the panel at once.
    gui_->paint();
    system_->flush();
    gui_->join_pump();
    dialogs_ = std::make_unique<MpvEditorDialogs>(*window_);
    // The panel's MIDI-link dialogs are shown over this window.
    if (player_) player_->set_dialogs(&dialogs_->dialogs());
    return true;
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
