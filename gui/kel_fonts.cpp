/*
 * Holds the toolkit's three fonts and two licence texts as compressed embedded data and inflates
 * each one the first time it is asked for. A fixed table pairs each embedded blob with its sizes,
 * and the table's order makes a KelFont value its index. A once_flag per entry ensures that
 * concurrent first calls inflate only once, and later calls return the same bytes.
 */
#include "gui/kel_fonts.h"

#include <mutex>
#include <vector>

#include "gui/kel_inflate.h"

// Written by mellora-embed at build time (cmake/fonts.cmake).
KEL_EMBEDDED_DECLARE(kel_font_sans);
KEL_EMBEDDED_DECLARE(kel_font_sans_bold);
KEL_EMBEDDED_DECLARE(kel_font_mono_bold);
KEL_EMBEDDED_DECLARE(kel_font_dejavu_licence);
KEL_EMBEDDED_DECLARE(kel_font_liberation_licence);

namespace kel_gui {

namespace {

struct Embedded {
    const unsigned char* data;
    // Bound by reference to the declared size objects rather than copying their values into the
    // table.
    const std::size_t& size;
    const std::size_t& inflated_size;
    std::once_flag once;
    std::vector<uint8_t> bytes;

    std::span<const uint8_t> get() {
        // call_once runs the inflation once even when several threads call at the same time; later
        // calls return the stored vector.
        std::call_once(once, [this] { bytes = kel_inflate({data, size}, inflated_size); });
        return bytes;
    }
};

// The three fonts by their enumerators, then the two licences.
Embedded& embedded(std::size_t index) {
    // The order matches KelFont's values (Sans 0, SansBold 1, MonoBold 2), which kel_font_file
    // casts directly to indices.
    static Embedded files[] = {
        {kel_font_sans, kel_font_sans_size, kel_font_sans_inflated_size, {}, {}},
        {kel_font_sans_bold, kel_font_sans_bold_size, kel_font_sans_bold_inflated_size, {}, {}},
        {kel_font_mono_bold, kel_font_mono_bold_size, kel_font_mono_bold_inflated_size, {}, {}},
        {kel_font_dejavu_licence,
         kel_font_dejavu_licence_size,
         kel_font_dejavu_licence_inflated_size,
         {},
         {}},
        {kel_font_liberation_licence,
         kel_font_liberation_licence_size,
         kel_font_liberation_licence_inflated_size,
         {},
         {}},
    };
    return files[index];
}

// The licence entries come after the three fonts in the table.
constexpr std::size_t kDejavuLicence = 3, kLiberationLicence = 4;

} // namespace

std::span<const uint8_t> kel_font_file(KelFont font) {
    switch (font) {
    case KelFont::Sans:
    case KelFont::SansBold:
    case KelFont::MonoBold:
        return embedded(static_cast<std::size_t>(font)).get();
    }
    // Reached only for a value outside the enumerators, which gets an empty span.
    return {};
}

std::string_view kel_font_licence(KelFont font) {
    std::size_t index = 0;
    switch (font) {
    case KelFont::Sans:
    case KelFont::SansBold:
        index = kDejavuLicence;
        break;
    case KelFont::MonoBold:
        index = kLiberationLicence;
        break;
    default:
        return {};
    }
    const std::span<const uint8_t> text = embedded(index).get();
    // The view points into the static table's vector, so it stays valid after the call returns.
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

} // namespace kel_gui
