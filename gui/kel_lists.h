#pragma once
// Controls that choose one of several: a drop-down list that opens a popup menu, a
// group of radio buttons, a combo box of texts with data, and a toolbar button that
// opens a menu.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/kel_control.h"
#include "gui/kel_menu.h"
#include "gui/kel_panes.h"

namespace kel_gui {

class KelBmpButton;

// Items 0..N (the maximum is N) shown as a sprite frame or, with an alphabet, as the
// item's text. A press (or the arrow button turning on) opens a popup menu of the items
// whose command ids run from first_id; choosing one sets the index with notification.
class KelBmpDropDownList : public KelControl {
  public:
    struct Create {
        KelPoint position;
        std::vector<std::string> items; // at least one
        int32_t first_id = 0;
        const KelSprite* sprite = nullptr;           // frame i shows item i
        const KelSpriteAlphabet* alphabet = nullptr; // or the item's text (the sprite is then the box)
        const KelSprite* arrow = nullptr;            // an arrow button to the right
        int32_t id = -1;
    };
    ~KelBmpDropDownList() override;
    bool create(KelActiveRect* parent, const Create& how);

    int32_t item_count() const { return static_cast<int32_t>(items_.size()); }
    const std::string& item(int32_t i) const;
    int32_t first_id() const { return first_id_; }
    KelBmpButton* arrow() const { return arrow_.get(); }
    // Opens the menu of items below the control; false when none opened.
    bool open_menu();

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool do_command(int id, std::string_view text1 = {}, std::string_view text2 = {},
                    std::string_view text3 = {}) override;
    bool query_command_status(int id, KelCommandStatus& status) override;
    bool notify(const KelNotification& record) override;

  private:
    bool ours(int id) const;

    std::vector<std::string> items_;
    int32_t first_id_ = 0;
    KelSprite sprite_;
    KelSpriteAlphabet alphabet_;
    std::unique_ptr<KelBmpButton> arrow_;
};

// A group of items at given places, each with a two-frame sprite of its own (frame 1
// when selected).
class KelBmpRadioButton : public KelControl {
  public:
    ~KelBmpRadioButton() override;
    // One sprite per place; the group's rectangle spans its items; `places` are relative
    // to `position`. False when a sprite is missing or not set up.
    bool create(KelActiveRect* parent, KelPoint position, const std::vector<KelPoint>& places,
                const std::vector<const KelSprite*>& sprites, int32_t id = -1);
    // Every item drawn from the same sprite.
    bool create(KelActiveRect* parent, KelPoint position, const std::vector<KelPoint>& places,
                const KelSprite& sprite, int32_t id = -1);
    int32_t item_count() const { return static_cast<int32_t>(items_.size()); }
    // The frame item i shows (0 or 1).
    int32_t item_frame(int32_t i) const;
    KelActiveRectNotify* item_rect(int32_t i) const;
    // Selects item i (clamped) with notification, as a click on it does.
    void select(int32_t i);
    void set_value(int32_t value) override;
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool notify(const KelNotification& record) override;

  private:
    std::vector<std::unique_ptr<KelActiveRectNotify>> items_;
    std::vector<KelSprite> sprites_; // one per item
};

// A box showing the selected one of a list of texts, each with a datum; a choice sends
// 0x0800 with the index. Up and Down step, Page Up and Page Down go a page of kComboPage
// items, Home and End to the ends; typed characters choose the next item starting with
// what was typed within kTypeAheadMs of each other (case folded in ASCII), a lone repeated
// letter walks the items starting with it.
//
// A press drops the list: a popup of its own below the box (above it when the screen ends
// first), at most kDropDownRows rows tall with a scroll bar, the current item selected and
// in view. While it is down it holds the pointer and the keys: the arrows, Page Up and
// Down, Home, End and typed characters move its highlight, Enter or a click on a row
// chooses, Escape or a press anywhere else closes it unchanged.
class KelListView;
class KelWindow;

class KelComboBox : public KelControl {
  public:
    KelComboBox();
    ~KelComboBox() override;
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    // Appends an item; answers its index.
    int32_t add_item(const std::string& text, int32_t datum = 0);
    void clear_items();
    int32_t item_count() const { return static_cast<int32_t>(texts_.size()); }
    std::string item_text(int32_t i) const;
    int32_t item_datum(int32_t i) const;
    // The selected index, -1 when none.
    int32_t selected() const { return selected_; }
    // Selects silently (-1 or an index past the list: none).
    void select(int32_t i);
    // A user's choice: selects and sends 0x0800 when it changed.
    void choose(int32_t i);
    // Drops the list; false when it cannot (no items, no window).
    bool open_list();
    void close_list();
    bool list_open() const { return drop_ != nullptr; }
    // The dropped list's window and rows, null while it is up.
    KelWindow* list_window() const;
    KelListView* list_view() const;

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool takes_text() const override { return true; }
    bool text_input(std::string_view utf8) override;

    static constexpr int32_t kComboPage = 8;
    static constexpr int32_t kDropDownRows = 20;
    static constexpr int64_t kTypeAheadMs = 1000;

  private:
    struct DropDown;
    // Every input event while the list is down.
    bool list_input(const KelEvent& event);
    // The item typed characters lead to from `from`, -1 when none.
    int32_t typed_match(std::string_view utf8, int32_t from);

    std::unique_ptr<DropDown> drop_;
    std::string typed_;
    int64_t typed_at_ = 0;
    std::vector<std::string> texts_;
    std::vector<int32_t> data_;
    int32_t selected_ = -1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for the open list's answer
};

// A toolbar button that opens a menu below itself; the commands go to the focused
// handler's chain as a menu's do, or to the handler it is given.
class KelBmpMenuButton : public KelControl {
  public:
    // Frame first_frame normally, first_frame + 1 while pressed.
    bool create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, KelMenu menu,
                int32_t first_frame = 0, int32_t id = -1);
    KelMenu& menu() { return menu_; }
    // Who answers the items' status and takes the chosen command (null: the focused
    // handler): a toolbar's menus belong to the window whatever holds the focus.
    void set_command_handler(KelCommandHandler* handler) { handler_ = handler; }
    bool pressed() const { return pressed_; }
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override;

  private:
    KelSprite sprite_;
    KelMenu menu_;
    int32_t first_ = 0;
    bool pressed_ = false;
    KelCommandHandler* handler_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for the open menu's answer
};

} // namespace kel_gui
