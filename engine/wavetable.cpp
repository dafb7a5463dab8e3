#include "wavetable.h"

#include <cmath>

#include "settings.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Cosine and sine amplitudes of harmonic h (h >= 1) of each wave, all of peak about 1.
void harmonic(std::int32_t wave, std::uint32_t h, double &cosine, double &sine) {
    const double n = static_cast<double>(h);
    cosine = 0.0;
    sine = 0.0;
    switch (wave) {
    case VOCODE_SYNTH_SAW:
        sine = (h % 2u == 1u ? 2.0 : -2.0) / (PI * n);
        break;
    case VOCODE_SYNTH_SQUARE:
        sine = h % 2u == 1u ? 4.0 / (PI * n) : 0.0;
        break;
    case VOCODE_SYNTH_TRIANGLE:
        sine = h % 2u == 1u ? ((h % 4u == 1u) ? 8.0 : -8.0) / (PI * PI * n * n) : 0.0;
        break;
    case VOCODE_SYNTH_PULSE: {
        // High for the first quarter of the period, without its mean.
        const double duty = 0.25;
        const double c = 2.0 / (PI * n) * std::sin(PI * n * duty);
        cosine = c * std::cos(PI * n * duty);
        sine = c * std::sin(PI * n * duty);
        break;
    }
    default:
        break;
    }
}

} // namespace

std::uint32_t vocode_table_harmonics(double hz, std::uint32_t rate) {
    std::uint32_t count = 0;
    if (!(hz > 0.0) || !std::isfinite(hz)) {
        return 0;
    }
    while (static_cast<double>(count + 1u) * hz < static_cast<double>(rate) / 2.0 &&
           count < (1u << 20)) {
        ++count;
    }
    return count;
}

int vocode_table_bits(std::uint32_t harmonics) {
    int bits = VOCODE_TABLE_BITS_MIN;
    while (bits < VOCODE_TABLE_BITS_MAX && (1u << bits) < 16u * harmonics) {
        ++bits;
    }
    return bits;
}

void vocode_table_build(float *table, int bits, std::int32_t wave, std::uint32_t harmonics,
                        Complex *x, FftTables *tables) {
    const std::uint32_t size = 1u << bits;
    for (std::uint32_t k = 0; k < size; ++k) {
        x[k] = Complex{0.0, 0.0};
    }
    for (std::uint32_t h = 1; h <= harmonics && h < size / 2u; ++h) {
        double cosine = 0.0;
        double sine = 0.0;
        harmonic(wave, h, cosine, sine);
        // Re(X e^(i t)) = cosine cos t + sine sin t.
        x[h] = Complex{cosine, -sine};
    }
    fft_inverse(x, static_cast<int>(size), tables);
    double peak = 0.0;
    for (std::uint32_t j = 0; j < size; ++j) {
        peak = std::fmax(peak, std::fabs(x[j].re));
    }
    // One load per sample, in single precision so that the tables of several voices stay in
    // the nearest cache (its error lies some 140 dB below full scale).
    for (std::uint32_t j = 0; j < size; ++j) {
        const double value = peak > 0.0 ? x[j].re / peak : 0.0;
        const double next = peak > 0.0 ? x[j + 1u < size ? j + 1u : 0u].re / peak : 0.0;
        table[2u * j] = static_cast<float>(value);
        table[2u * j + 1u] = static_cast<float>(next - value);
    }
}
