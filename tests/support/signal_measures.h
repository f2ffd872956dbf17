#pragma once
// Measurements of a rendered signal that the module, effect and chain rigs share: the
// transfer function between an input and an output, a component's amplitude, the peak,
// the RMS level and finiteness. Ranges are [from, to) sample indices unless a count is
// named.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace mellora::test {

// H(hz) from input x and output y over [from, from + count): Hann-windowed segments
// with half overlap, sum conj(X) Y / sum |X|^2 (an averaged cross-spectrum, so noise
// in gives a clean answer).
inline std::complex<double> transfer(const std::vector<float>& x, const std::vector<float>& y,
                                     std::size_t from, std::size_t count, double hz, double rate,
                                     std::size_t segment = 4096) {
    std::complex<double> sxy = 0;
    double sxx = 0;
    const std::complex<double> rot = std::polar(1.0, -2.0 * M_PI * hz / rate);
    for (std::size_t start = from; start + segment <= from + count; start += segment / 2) {
        std::complex<double> X = 0, Y = 0, ph = 1;
        for (std::size_t n = 0; n < segment; ++n) {
            const double w =
                0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / static_cast<double>(segment));
            X += w * x[start + n] * ph;
            Y += w * y[start + n] * ph;
            ph *= rot;
        }
        sxy += std::conj(X) * Y;
        sxx += std::norm(X);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

// |H(hz)|.
inline double transfer_gain(const std::vector<float>& x, const std::vector<float>& y, std::size_t from,
                            std::size_t count, double hz, double rate, std::size_t segment = 4096) {
    return std::abs(transfer(x, y, from, count, hz, rate, segment));
}

// Amplitude of the component at hz over [from, from + count) (a single-bin correlation;
// exact over whole cycles).
inline double amplitude_at(const std::vector<float>& y, std::size_t from, std::size_t count, double hz,
                           double rate) {
    std::complex<double> s = 0;
    for (std::size_t n = 0; n < count; ++n)
        s += static_cast<double>(y[from + n]) *
             std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(n) / rate);
    return 2.0 * std::abs(s) / static_cast<double>(count);
}

inline double peak_abs(const std::vector<float>& y, std::size_t from, std::size_t to) {
    double m = 0;
    for (std::size_t i = from; i < to && i < y.size(); ++i)
        m = std::max(m, static_cast<double>(std::fabs(y[i])));
    return m;
}

inline double rms(const std::vector<float>& y, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i)
        s += static_cast<double>(y[i]) * y[i];
    return to > from ? std::sqrt(s / static_cast<double>(to - from)) : 0;
}

inline bool all_finite(const std::vector<float>& y) {
    for (float v : y)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace mellora::test
