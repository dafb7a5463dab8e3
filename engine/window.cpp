#include <cmath>
#include <cstdint>

#include "vocoder.h"

namespace {

double magnitude(const Complex &z) {
    return std::sqrt(z.re * z.re + z.im * z.im);
}

} // namespace

void vocode_window(const VocoderJob &job, double *modulator_window, Complex *carrier_spectrum,
                   Complex *output_spectrum, FftTables *tables) {
    const std::uint32_t n = job.window_length;
    const std::uint32_t bands = static_cast<std::uint32_t>(job.band_count);

    // Bands 0 .. B-2 are w bins wide; the last takes whatever the division left over.
    const std::uint32_t w = n / (2u * bands);
    const std::uint32_t w_last = n / 2u - w * (bands - 1u);

    // M[k]: the modulator's amplitude at bin k, M[0] its signed mean.
    fft_magnitude_spectrum(modulator_window, static_cast<int>(n));
    const double *mod = modulator_window;

    // C: the carrier's spectrum divided by N.
    fft_forward(carrier_spectrum, static_cast<int>(n), tables);
    fft_normalize(carrier_spectrum, static_cast<int>(n));
    const Complex *car = carrier_spectrum;

    for (std::uint32_t b = 0; b < bands; ++b) {
        const std::uint32_t width = (b == bands - 1u) ? w_last : w;
        const std::uint32_t k0 = b * w;

        // The modulator's level counts the lower bins; the carrier's also their partners
        // N - 1 - k, which together with the lower bins cover every bin once.
        double m = 0.0;
        double e = 0.0;
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::uint32_t k = k0 + j;
            const std::uint32_t p = n - 1u - k;
            if (job.normalize != 0) {
                e = e + (magnitude(car[k]) + magnitude(car[p]));
            }
            m = m + mod[k];
        }
        if (job.normalize == 0) {
            e = 1.0;
        }
        if (e == 0.0) {
            e = 0.0001; // a silent carrier band stays silent instead of dividing by zero
        }

        // Each value is its own product divided by e, not times a precomputed m / e, so the
        // output does not depend on how the gain is rounded.
        for (std::uint32_t j = 0; j < width; ++j) {
            const std::uint32_t k = k0 + j;
            const std::uint32_t p = n - 1u - k;
            output_spectrum[k].re = (m * car[k].re) / e;
            output_spectrum[k].im = (m * car[k].im) / e;
            output_spectrum[p].re = (m * car[p].re) / e;
            output_spectrum[p].im = (m * car[p].im) / e;
        }
    }

    fft_inverse(output_spectrum, static_cast<int>(n), tables);
}
