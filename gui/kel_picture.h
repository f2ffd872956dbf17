#pragma once
// The picture of one window: an ARGB image (premultiplied, 32 bits per pixel) of the
// window's whole client area at the process's scale, drawn by our code and presented by
// the native window. Drawing goes through a 2D library kept out of this header; callers
// draw in logical pixels and the picture scales.
//
// Threads: the GUI lock's holder (framework/ui_pump.h).
#include <cstdint>
#include <memory>

#include "gui/window_system.h"

namespace kel_gui {

// Opaque colours as 0xAARRGGBB.
using KelColour = uint32_t;

class KelPicture {
  public:
    // size in logical pixels; scale 1 or 2.
    KelPicture(KelSize logical_size, int32_t scale);
    ~KelPicture();
    KelPicture(const KelPicture&) = delete;
    KelPicture& operator=(const KelPicture&) = delete;

    bool valid() const;
    int32_t scale() const { return scale_; }
    KelSize logical_size() const { return logical_; }
    // The picture in device pixels, for present().
    KelPixels pixels() const;
    // Fills a logical rectangle (clipped to the picture).
    void fill(const KelRect& logical, KelColour colour);
    // A logical rectangle in device pixels, clipped to the picture.
    KelRect to_device(const KelRect& logical) const;
    // Bytes the picture holds.
    std::size_t bytes() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    KelSize logical_;
    int32_t scale_;
};

} // namespace kel_gui
