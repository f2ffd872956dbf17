#pragma once
// The toolkit's fonts, embedded in the program at build time: their files' bytes and their
// licences. Nothing here asks the machine for a font.
#include <cstdint>
#include <span>
#include <string_view>

namespace kel_gui {

enum class KelFont : uint8_t { Sans, SansBold, MonoBold };

// The font file's bytes, inflated once on first use (thread-safe); empty when the embedded copy is damaged.
std::span<const uint8_t> kel_font_file(KelFont font);

// The licence that goes with a font, for the About box.
std::string_view kel_font_licence(KelFont font);

} // namespace kel_gui
