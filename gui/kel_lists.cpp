/*
 * Implements four choice controls: a sprite drop-down list that offers its items through a popup
 * menu with command ids from first_id_, a group of sprite radio items whose child rectangles
 * report clicks, a drawn combo box that opens its own popup window holding a KelListView, and a
 * sprite button that pops up a menu. The first three keep their chosen index as the control's
 * value, bounded by maximum(). While a combo box's list is open, every GUI event goes through
 * list_input by way of an input hook, so open_list must come before any list_input call.
 * close_list removes the hook and the pointer grab before the drop-down is destroyed. choose
 * notifies the owner and may destroy the box, so callers do nothing after it.
 */
#include "gui/kel_lists.h"

#include <algorithm>
#include <cstring>

#include "gui/kel_gui.h"
#include "gui/kel_keys.h"
#include "gui/kel_list_view.h"
#include "gui/kel_widgets.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

// An item text as a menu shows it literally: "&" is no mnemonic here, and an item is
// never a separator.
std::string menu_text(const std::string& text) {
    // A label's length at most, not cutting a character in two.
    std::size_t n = std::min<std::size_t>(text.size(), kLabelMax);
    // When the text was cut, step back over UTF-8 continuation bytes (10xxxxxx) so the cut lands
    // before a lead byte and no character is split.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::string out;
    out.reserve(n + 2);
    // Every '&' is doubled so the menu shows it instead of taking it as a mnemonic: "a&b" becomes
    // "a&&b".
    for (const char c : std::string_view(text).substr(0, n)) {
        out += c;
        if (c == '&') out += '&';
    }
    // An empty text or a lone "-" gets a trailing space, so "-" becomes "- " and is shown as an
    // item, not taken as a separator.
    if (out.empty() || out == "-") out += ' ';
    return out;
}

// Where a list drops: below the control, in its window's coordinates.
KelPoint below(const KelActiveRect& r) {
    // The top-left corner in window coordinates plus the control's height gives the point just
    // under its bottom edge.
    const KelPoint p = r.absolute_position();
    return {p.x, p.y + r.size().height};
}

} // namespace

// --- KelBmpDropDownList ---

KelBmpDropDownList::~KelBmpDropDownList() = default;

bool KelBmpDropDownList::create(KelActiveRect* parent, const Create& how) {
    // Creation needs a ready sprite, at least one item, and a ready alphabet and arrow when they
    // are given. Otherwise the size stays empty and false is passed to create_control.
    const bool ready = how.sprite && how.sprite->ready() && !how.items.empty() &&
                       (!how.alphabet || how.alphabet->ready()) && (!how.arrow || how.arrow->ready());
    KelSize size = ready ? how.sprite->frame_size() : KelSize{};
    // The box width is kept before the size grows, so the arrow button is placed exactly where the
    // box ends.
    const int32_t box_width = size.width;
    if (ready && how.arrow) // the arrow sits to the right, inside the list's rectangle
        size = {size.width + how.arrow->frame_size().width,
                std::max(size.height, how.arrow->frame_size().height)};
    if (!create_control(parent, {how.position, size, -1, -1, how.id, {}, KelBackground::None}, ready))
        return false;
    items_ = how.items;
    first_id_ = how.first_id;
    sprite_ = *how.sprite;
    if (how.alphabet) alphabet_ = *how.alphabet;
    // The value runs from 0 to the last item index and starts on the first item.
    set_maximum(item_count() - 1);
    set_value(0);
    if (how.arrow) {
        arrow_ = std::make_unique<KelBmpButton>();
        if (!arrow_->create(this, {box_width, 0}, *how.arrow, 0)) return false;
    }
    return true;
}

const std::string& KelBmpDropDownList::item(int32_t i) const {
    // The index is clamped, so an out-of-range request yields the first or last item.
    return items_[static_cast<std::size_t>(std::clamp(i, 0, item_count() - 1))];
}

bool KelBmpDropDownList::ours(int id) const {
    // The comparison is done in 64 bits so that first_id_ + maximum() cannot overflow int. Ids
    // first_id_ through first_id_ + maximum() belong to this list.
    return static_cast<int64_t>(id) >= first_id_ &&
           static_cast<int64_t>(id) <= static_cast<int64_t>(first_id_) + maximum();
}

bool KelBmpDropDownList::open_menu() {
    KelWindow* w = window();
    if (!w) return false;
    KelMenu menu;
    // The menu is rebuilt on every opening, with item i bound to command first_id_ + i.
    for (int32_t i = 0; i < item_count(); ++i)
        menu.insert(i, menu_text(items_[static_cast<std::size_t>(i)]), first_id_ + i);
    take_focus(); // the menu's status and command go to the current handler: this list
    return w->popup_menu(menu, below(*this));
}

void KelBmpDropDownList::paint(KelCanvas& canvas, const KelRect&) {
    // With an alphabet, frame 0 is a plain box and the item text is drawn on it, centred
    // vertically. For example, a frame 20 high with glyphs 8 high gives y = 6. Without an
    // alphabet, each item has its own frame, chosen by value.
    if (alphabet_.ready()) {
        kel_draw_sprite_frame(canvas, sprite_, 0, {0, 0});
        const int32_t y = (sprite_.frame_size().height - alphabet_.glyph_height()) / 2;
        kel_draw_alphabet_text(canvas, alphabet_, item(value()), {2, y});
    } else {
        kel_draw_sprite_frame(canvas, sprite_, value(), {0, 0});
    }
}

bool KelBmpDropDownList::left_down(KelPoint, uint32_t) {
    take_focus();
    begin_gesture();
    open_menu();
    end_gesture();
    return true;
}

bool KelBmpDropDownList::left_up(KelPoint, uint32_t) {
    end_gesture();
    return true;
}

bool KelBmpDropDownList::key_down(uint32_t key, uint32_t modifiers) {
    if (key == kKeySpace) return true; // taken here: it means nothing to a list and must go no further
    // kel_key_step gives 0 for keys that do not step. For a stepping key, the new value is
    // clamped, so Up on item 0 leaves it at 0.
    const int32_t step = kel_key_step(key);
    if (step == 0) return KelControl::key_down(key, modifiers);
    change_value(std::clamp(value() + step, 0, maximum()), true, key_continuation());
    return true;
}

bool KelBmpDropDownList::do_command(int id, std::string_view text1, std::string_view text2,
                                    std::string_view text3) {
    if (!ours(id)) return KelControl::do_command(id, text1, text2, text3);
    // The command id maps back to an index: with first_id_ 100, command 103 selects item 3.
    change_value(id - first_id_, true, false);
    return true;
}

bool KelBmpDropDownList::query_command_status(int id, KelCommandStatus& status) {
    if (!ours(id)) return KelControl::query_command_status(id, status);
    status.enabled = true;
    // Only the current item is shown checked, with a radio mark.
    status.checked = status.radio = id - first_id_ == value();
    return true;
}

bool KelBmpDropDownList::notify(const KelNotification& record) {
    // Value 1 from the arrow button is its pressed state. Only a press opens the menu, but every
    // state report from the arrow is consumed.
    if (arrow_ && record.sender == arrow_.get() && record.code == kNotifyButtonState) {
        if (record.value1 == 1) {
            arrow_->set_value(0); // a push button stays on until its owner resets it
            open_menu();
        }
        return true;
    }
    return KelControl::notify(record);
}

// --- KelBmpRadioButton ---

KelBmpRadioButton::~KelBmpRadioButton() = default;

bool KelBmpRadioButton::create(KelActiveRect* parent, KelPoint position, const std::vector<KelPoint>& places,
                               const std::vector<const KelSprite*>& sprites, int32_t id) {
    // The counts of places and sprites must match and every sprite must be ready. The span is the
    // bounding box of all frames from the control's origin: places (0,0) and (30,0) with 20x10
    // frames give 50x10.
    bool ready = !places.empty() && sprites.size() == places.size();
    KelSize span;
    for (std::size_t i = 0; ready && i < places.size(); ++i) {
        ready = sprites[i] && sprites[i]->ready();
        if (!ready) break;
        const KelSize f = sprites[i]->frame_size();
        span = {std::max(span.width, places[i].x + f.width), std::max(span.height, places[i].y + f.height)};
    }
    if (!create_control(parent, {position, span, -1, -1, id, {}, KelBackground::None}, ready)) return false;
    set_maximum(static_cast<int32_t>(places.size()) - 1);
    for (std::size_t i = 0; i < places.size(); ++i) {
        sprites_.push_back(*sprites[i]);
        auto item = std::make_unique<KelActiveRectNotify>();
        // Each child rectangle gets its own index as its id, which notify turns back into the item
        // to select.
        if (!item->create(this, {places[i],
                                 sprites[i]->frame_size(),
                                 -1,
                                 -1,
                                 static_cast<int32_t>(i),
                                 {},
                                 KelBackground::None}))
            return false;
        items_.push_back(std::move(item));
    }
    set_value(0);
    return true;
}

bool KelBmpRadioButton::create(KelActiveRect* parent, KelPoint position, const std::vector<KelPoint>& places,
                               const KelSprite& sprite, int32_t id) {
    // The same sprite is used for every place.
    return create(parent, position, places, std::vector<const KelSprite*>(places.size(), &sprite), id);
}

int32_t KelBmpRadioButton::item_frame(int32_t i) const {
    // Frame 1 draws the selected item and frame 0 draws every other item.
    return i == value() ? 1 : 0;
}

KelActiveRectNotify* KelBmpRadioButton::item_rect(int32_t i) const {
    if (i < 0 || i >= item_count()) return nullptr;
    return items_[static_cast<std::size_t>(i)].get();
}

void KelBmpRadioButton::set_value(int32_t value) {
    KelControl::set_value(value);
}

void KelBmpRadioButton::select(int32_t i) {
    // The index is clamped to 0..maximum(), and the change is reported to the owner.
    change_value(std::clamp(i, 0, maximum()), true, false);
}

void KelBmpRadioButton::paint(KelCanvas& canvas, const KelRect&) {
    for (int32_t i = 0; i < item_count(); ++i)
        kel_draw_sprite_frame(canvas, sprites_[static_cast<std::size_t>(i)], item_frame(i),
                              items_[static_cast<std::size_t>(i)]->position());
}

bool KelBmpRadioButton::notify(const KelNotification& record) {
    // Only clicks from this group's own child rectangles select an item. Any other notification
    // goes to the base class.
    if (record.code == kNotifyClicked)
        for (const auto& item : items_)
            if (record.sender == item.get()) {
                select(item->id());
                return true;
            }
    return KelControl::notify(record);
}

// --- KelComboBox ---

bool KelComboBox::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!create_control(parent, how)) return false;
    // With no items the maximum is 0. add_item raises it to the last index.
    set_maximum(0);
    return true;
}

int32_t KelComboBox::add_item(const std::string& text, int32_t datum) {
    texts_.push_back(text);
    data_.push_back(datum);
    set_maximum(item_count() - 1);
    return item_count() - 1;
}

void KelComboBox::clear_items() {
    close_list();
    texts_.clear();
    data_.clear();
    // -1 means nothing is shown. The control's value is left as it was.
    selected_ = -1;
    set_maximum(0);
    invalidate();
}

std::string KelComboBox::item_text(int32_t i) const {
    return i >= 0 && i < item_count() ? texts_[static_cast<std::size_t>(i)] : std::string();
}

int32_t KelComboBox::item_datum(int32_t i) const {
    return i >= 0 && i < item_count() ? data_[static_cast<std::size_t>(i)] : 0;
}

void KelComboBox::select(int32_t i) {
    // An out-of-range index clears the selection. The value is set only for a real item. select
    // does not notify the owner.
    selected_ = i >= 0 && i < item_count() ? i : -1;
    if (selected_ >= 0) KelControl::set_value(selected_);
    invalidate();
}

void KelComboBox::choose(int32_t i) {
    // Invalid indices and the current item are ignored, so the owner is notified only when the
    // choice really changes.
    if (i < 0 || i >= item_count() || i == selected_) return;
    select(i);
    send(kNotifyComboSelection, i);
}

struct KelComboBox::DropDown {
    explicit DropDown(KelGui& gui) : window(gui) {}
    KelWindow window; // before the list: the list leaves it first
    KelListView list;
    KelRect device; // on the screen, in device pixels
    bool grabbed = false;
    bool pressed_row = false; // the press fell on a row: its release there chooses
};

KelComboBox::KelComboBox() = default;

KelComboBox::~KelComboBox() {
    close_list();
}

KelWindow* KelComboBox::list_window() const {
    return drop_ ? &drop_->window : nullptr;
}

KelListView* KelComboBox::list_view() const {
    return drop_ ? &drop_->list : nullptr;
}

bool KelComboBox::open_list() {
    KelWindow* w = window();
    // Opening needs a window with a native window and at least one item. Any list already open is
    // closed first.
    if (!w || texts_.empty() || !w->native()) return false;
    close_list();
    KelGui& gui = w->gui();
    const int32_t s = std::max(1, w->scale());
    // The popup shows at most kDropDownRows rows and scrolls for the rest. It is at least 60
    // pixels wide even under a narrower box.
    const int32_t rows = std::min(item_count(), kDropDownRows);
    const int32_t row_h = kel_line_height() + 3; // as the list view draws its rows
    const KelSize size{std::max(this->size().width, 60), rows * row_h};
    // On the screen, logical pixels: below the box, or above it when the screen ends first.
    const KelPoint top_left = absolute_position();
    // The box's logical window position is scaled to device pixels to find its screen point. The
    // screen rectangle is then divided by the scale so all placement is in logical pixels: at
    // scale 2, logical (10,20) becomes device (20,40).
    const KelPoint at = w->native()->to_screen({top_left.x * s, top_left.y * s});
    const KelRect sd = gui.system().screen_rect();
    const KelRect screen{sd.left / s, sd.top / s, sd.right / s, sd.bottom / s};
    KelPoint p{at.x / s, at.y / s + this->size().height};
    // The list flips above the box when it would pass the screen bottom. For example, with a
    // screen bottom of 768, a list top of 700 and a height of 120, the list goes to 120 above the
    // box top, but never above the screen top.
    if (p.y + size.height > screen.bottom) p.y = std::max(screen.top, at.y / s - size.height);
    p.x = std::clamp(p.x, screen.left, std::max(screen.left, screen.right - size.width));

    auto d = std::make_unique<DropDown>(gui);
    KelWindowCreate how;
    how.kind = KelWindowKind::Popup;
    how.rect = {p.x, p.y, p.x + size.width, p.y + size.height};
    how.background = KelBackground::Window;
    if (!d->window.create(how)) return false;
    // The popup's device rectangle is kept so list_input can hit-test the screen points of grabbed
    // events.
    d->device = {how.rect.left * s, how.rect.top * s, how.rect.right * s, how.rect.bottom * s};
    KelRectCreate lc;
    lc.size = size;
    d->list.create(&d->window, lc);
    d->list.set_header(false);
    d->list.set_sortable(false);
    // The single column leaves room for the list's scroll bar.
    d->list.set_columns({{"", size.width - kScrollBarSize}});
    for (const std::string& t : texts_)
        d->list.add_row({t});
    // When nothing is selected, select_only receives -1 and the list opens with no selection.
    d->list.select_only(selected_); // the current item, in view
    d->window.show();
    d->list.take_focus();
    // The grab result is remembered so that close_list releases only a grab it actually took.
    d->grabbed = d->window.native()->grab_pointer();
    drop_ = std::move(d);
    // From here on the hook sees every event first, and list_input swallows every event, until
    // close_list clears the hook.
    gui.set_input_hook([this](const KelEvent& e) { return list_input(e); });
    return true;
}

void KelComboBox::close_list() {
    if (!drop_) return;
    // drop_ is emptied before anything else, so the box reads as closed at once. The local pointer
    // destroys the window and list when this method returns, after the hook and grab are gone.
    std::unique_ptr<DropDown> d = std::move(drop_);
    d->window.gui().set_input_hook(nullptr);
    if (d->grabbed && d->window.native() && d->window.native()->alive())
        d->window.native()->release_pointer();
}

bool KelComboBox::list_input(const KelEvent& e) {
    // The hook is installed only while drop_ is set, so drop_ is valid here.
    DropDown& d = *drop_;
    switch (e.type) {
    case KelEventType::KeyDown: {
        switch (e.key) {
        case kKeyEscape:
        case kKeyTab:
            close_list();
            return true;
        case kKeyEnter: {
            const int32_t i = d.list.focus_row();
            close_list();
            if (i >= 0) choose(i); // may destroy this box: nothing after it
            return true;
        }
        case kKeyUp:
        case kKeyDown:
        case kKeyPageUp:
        case kKeyPageDown:
        case kKeyHome:
        case kKeyEnd:
            // Modifiers are dropped, so these keys only move the list's focus and selection.
            // Nothing is chosen until Enter.
            d.list.key_down(e.key, 0);
            return true;
        default:
            break;
        }
        // Any other key whose first text byte is printable, without Control or Alt, extends the
        // type-ahead search from the focused row. The match is only highlighted in the list, not
        // chosen.
        const auto c = static_cast<unsigned char>(e.text[0]);
        if (!(e.modifiers & (kModControl | kModAlt)) && c >= 0x20 && c != 0x7F) {
            const int32_t i =
                typed_match(std::string_view(e.text, strnlen(e.text, sizeof e.text)), d.list.focus_row());
            if (i >= 0) d.list.select_only(i);
        }
        return true;
    }
    case KelEventType::ButtonDown:
    case KelEventType::ButtonUp:
    case KelEventType::Motion:
    case KelEventType::Wheel: {
        // Grabbed events carry screen points in device pixels, so they are tested against the
        // popup's device rectangle.
        const bool inside = kel_contains(d.device, e.root_point);
        if (e.type == KelEventType::ButtonDown && !inside) {
            close_list(); // a press anywhere else: closed, nothing chosen
            return true;
        }
        // A wheel turned outside the popup is swallowed without scrolling it.
        if (e.type == KelEventType::Wheel && !inside) return true;
        KelEvent to = e;
        to.window = d.window.native()->id();
        // The event is re-targeted to the popup window, with its point moved to that window's
        // device-pixel origin. Dividing by the scale then gives the list's logical point for
        // row_at.
        to.point = {e.root_point.x - d.device.left, e.root_point.y - d.device.top};
        const int32_t s = std::max(1, d.window.scale());
        const KelPoint logical{to.point.x / s, to.point.y / s};
        // Points right of the list's visible width fall on its scroll bar and do not count as
        // rows.
        const bool on_row = inside && d.list.row_at(logical) >= 0 && logical.x < d.list.visible_size().width;
        // A press is remembered only when it is a left press on a row, so dragging the scroll bar
        // and releasing over a row chooses nothing.
        if (e.type == KelEventType::ButtonDown) d.pressed_row = on_row && e.button == KelButton::Left;
        d.window.handle_event(to);
        // Only a left release that follows a left press on a row can choose. The flag is cleared
        // even when the release falls off the rows.
        if (e.type == KelEventType::ButtonUp && d.pressed_row && e.button == KelButton::Left) {
            d.pressed_row = false;
            if (on_row) {
                const int32_t i = d.list.row_at(logical);
                close_list();
                choose(i); // may destroy this box: nothing after it
            }
        }
        return true;
    }
    default:
        // Every other event is swallowed while the list is open.
        return true;
    }
}

void KelComboBox::paint(KelCanvas& canvas, const KelRect&) {
    const KelSize s = size();
    canvas.fill_rect({0, 0, s.width, s.height}, enabled() ? kel_colors::kWindow : kel_colors::kButtonFace);
    canvas.frame_rect({0, 0, s.width, s.height}, kel_colors::kShadow);
    // The arrow lives in a square as wide as the box is high, at the right end. For a 100x20 box
    // the downward triangle is (85,8), (95,8), (90,12).
    const int32_t arrow = std::min(s.height, s.width);
    const KelPoint tip[3] = {{s.width - arrow + arrow / 4, s.height / 2 - arrow / 8},
                             {s.width - arrow / 4, s.height / 2 - arrow / 8},
                             {s.width - arrow / 2, s.height / 2 + arrow / 8}};
    canvas.fill_polygon(tip, 3, kel_colors::kWindowText);
    if (selected_ >= 0) {
        const KelTextExtent e = canvas.measure("Ag");
        // The baseline is placed so the measured ascent and descent of "Ag" are centred in the
        // box.
        const double baseline = (s.height + e.ascent - e.descent) / 2.0;
        // The text is clipped to end where the arrow's square begins.
        canvas.push({0, 0}, {2, 0, std::max(2, s.width - arrow), s.height});
        canvas.text(4, baseline, texts_[static_cast<std::size_t>(selected_)],
                    enabled() ? kel_colors::kWindowText : kel_colors::kGrayText);
        canvas.pop();
    }
}

bool KelComboBox::left_down(KelPoint, uint32_t) {
    take_focus();
    begin_gesture();
    open_list();
    end_gesture();
    return true;
}

bool KelComboBox::key_down(uint32_t key, uint32_t modifiers) {
    if (item_count() == 0) return KelControl::key_down(key, modifiers);
    const int32_t last = item_count() - 1;
    // With no selection, Down goes to 0, and Up clamps to 0 as well.
    const int32_t from = selected_ < 0 ? -1 : selected_;
    int32_t to = -2;
    switch (key) {
    case kKeyDown:
        to = from + 1;
        break;
    case kKeyUp:
        to = from - 1;
        break;
    case kKeyPageDown:
        to = from + kComboPage;
        break;
    case kKeyPageUp:
        to = from - kComboPage;
        break;
    case kKeyHome:
        to = 0;
        break;
    case kKeyEnd:
        to = last;
        break;
    default:
        return KelControl::key_down(key, modifiers);
    }
    // At either end the clamp gives the current index, which choose ignores, so the owner gets no
    // notification.
    choose(std::clamp(to, 0, last));
    return true;
}

bool KelComboBox::text_input(std::string_view utf8) {
    if (item_count() == 0 || utf8.empty() || !window()) return false;
    const int32_t i = typed_match(utf8, selected_);
    if (i >= 0) choose(i);
    // The key is consumed even when nothing matches.
    return true; // typed, nothing matches: the choice stays
}

int32_t KelComboBox::typed_match(std::string_view utf8, int32_t from) {
    // Letters typed within kTypeAheadMs of the last one extend the search text. A longer pause
    // starts it afresh. Only ASCII letters are case-folded.
    if (item_count() == 0 || utf8.empty() || !window()) return -1;
    const int64_t now = window()->gui().clock().now_ms();
    if (now - typed_at_ > kTypeAheadMs) typed_.clear();
    typed_at_ = now;
    typed_ += utf8;
    const auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    // One letter typed again and again walks the items starting with it.
    std::string prefix = fold(typed_);
    // The text counts as repeated when every typed byte equals the first typed piece. Typing "aaa"
    // leaves the prefix "a", and each press moves on to the next item starting with "a".
    const bool repeated = prefix.size() > utf8.size() &&
                          prefix.find_first_not_of(prefix.substr(0, utf8.size())) == std::string::npos;
    if (repeated) prefix = prefix.substr(0, utf8.size());
    const int32_t n = item_count();
    // A fresh letter or a repeat searches from the item after the current one. A longer prefix
    // starts at the current item, so it stays while it still matches. For example, with apple,
    // avocado and banana and apple current, "a" gives avocado, then "v" keeps avocado.
    const int32_t start = from < 0 ? 0 : (typed_.size() == utf8.size() || repeated ? from + 1 : from);
    for (int32_t k = 0; k < n; ++k) {
        // The search wraps around the list once and answers -1 when no item starts with the
        // prefix.
        const int32_t i = (start + k) % n;
        if (fold(texts_[static_cast<std::size_t>(i)]).rfind(prefix, 0) == 0) return i;
    }
    return -1;
}

// --- KelBmpMenuButton ---

bool KelBmpMenuButton::create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, KelMenu menu,
                              int32_t first_frame, int32_t id) {
    // Sprite frame first_ draws the button at rest and frame first_ + 1 draws it pressed. The
    // sprite must be ready.
    if (!create_control(parent, {position, sprite.frame_size(), -1, -1, id, {}, KelBackground::None},
                        sprite.ready()))
        return false;
    sprite_ = sprite;
    menu_ = std::move(menu);
    first_ = std::max(0, first_frame);
    // The button never takes the keyboard focus, so the command handler in effect stays where it
    // was.
    set_focusable(false);
    return true;
}

void KelBmpMenuButton::paint(KelCanvas& canvas, const KelRect&) {
    kel_draw_sprite_frame(canvas, sprite_, first_ + (pressed_ ? 1 : 0), {0, 0});
}

bool KelBmpMenuButton::left_down(KelPoint, uint32_t) {
    KelWindow* w = window();
    if (!w) return false;
    begin_gesture();
    pressed_ = true;
    invalidate();
    KelCommandHandler* handler = handler_;
    const bool opened = w->popup_menu(
        menu_, below(*this),
        [this, w, handler, alive = std::weak_ptr<bool>(alive_)](int command) {
            if (!alive.expired()) {
                pressed_ = false;
                invalidate();
                end_gesture();
            }
            if (command) {
                KelCommandHandler* to = handler                ? handler
                                        : w->current_handler() ? w->current_handler()
                                                               : static_cast<KelCommandHandler*>(w);
                to->do_command(command);
                w->damage({0, 0, w->size().width, w->size().height});
            }
        },
        handler);
    // When the menu fails to open, no callback will reset the pressed look, so it is reset here.
    if (!opened) {
        pressed_ = false;
        invalidate();
        end_gesture();
    }
    return true;
}

// The release is consumed. The press look and the gesture end in the menu callback.
bool KelBmpMenuButton::left_up(KelPoint, uint32_t) {
    return true;
}

// Losing the capture is ignored, so the button stays pressed until the menu's callback releases
// it.
void KelBmpMenuButton::capture_lost() {}

} // namespace kel_gui
