#pragma once
// The host's key events (a character, a virtual key and modifier bits, as the editor
// key calls carry them) in the window's terms: its key code and modifier word.
#include <cstdint>

struct VstWindowKey {
    uint32_t code = 0;      // 0: the window has no use for the key
    uint32_t modifiers = 0; // 1 Control, 2 Shift, 0x20 Alt
};

VstWindowKey vst_key_to_window_key(int32_t character, int32_t virtual_key, int32_t modifiers);

// The editor's rule for a key-down that repeats the last one: a host sends the same
// character again while the key is held; the second press of a character without a
// release in between goes back to the host, and the one after that reaches the window
// again.
class VstKeyRepeat {
  public:
    // Whether a key-down of this character goes to the window.
    bool down(int32_t character) {
        if (character != 0 && character == last_) {
            last_ = 0;
            return false;
        }
        last_ = character;
        return true;
    }
    void up() { last_ = 0; }

  private:
    int32_t last_ = 0;
};
