#pragma once
// Paints the instrument's artwork from its description: the controls surface, the
// backgrounds surface and the program's cursor, at a scale (every size times the scale,
// drawn through a cairo scale transform so that both scales are sharp). The rows' places
// come from the sprite table in code (instrument/ui/mellora_sprites.h); the description
// says what each row shows. The same description gives the same bytes on every run: no
// randomness, fixed font options, the embedded fonts only.
//
// Threads: the generator's one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/art/art_description.h"

namespace mellora::art {

// Premultiplied ARGB, 32 bits a pixel in native byte order, rows without padding.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

struct Artwork {
    int scale = 1;
    Picture controls, backgrounds, cursor;
    int32_t cursor_hot_x = 0, cursor_hot_y = 0; // at this scale
};

// False with "file:line: reason" when the description leaves a row in use undrawn, names
// an unknown colour, style or kind, or gives a row the wrong number of frame texts.
bool paint_artwork(const Description& description, int scale, Artwork& out, std::string& error);

// A sheet of every row (frames numbered) and both alphabets, for looking at the art;
// written as PNG files into `folder` (contact-sheet-<scale>x.png). False with a reason.
bool write_contact_sheet(const Description& description, int scale, const std::string& folder,
                         std::string& error);

} // namespace mellora::art
