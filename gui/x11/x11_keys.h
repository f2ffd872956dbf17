#pragma once
// X key symbols to the toolkit's key codes: digits and letters keep their (upper-case)
// character codes, the named keys take the codes of the window's key table (the value
// shifted left by 16 bits), anything else 0.
#include <cstdint>

namespace kel_gui {

uint32_t kel_x11_key_code(uint32_t keysym);

} // namespace kel_gui
