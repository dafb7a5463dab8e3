// The floating-point window, in single precision and on real transforms of N/2 complex points.
//
// The quantised window transforms the carrier as N complex values, scales each lower bin k and
// its partner N - 1 - k by their band's gain and keeps the real part of the inverse. That real
// part is the inverse of the scaled spectrum's Hermitian part (X[k] + conj X[N - k]) / 2, and
// since the carrier is real (C[N - k] = conj C[k]) and bin N - k is the partner of lower bin
// k - 1, the Hermitian part at k is C[k] times the mean of the gains of lower bins k and k - 1:
// the band's own gain inside a band, the mean of two bands' gains at a band's first bin. For the
// same reason a partner's magnitude |C[N - 1 - k]| is |C[k + 1]|. So the lower half of each
// spectrum is all the window needs, and the same sound comes out within single precision's
// rounding.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core.h"

namespace {

// A modulator sample as the window takes it: not finite, silence; beyond +-2^32 (190 dB above
// full scale), +-2^32, so that no single-precision square or sum of the window's can overflow.
constexpr float MODULATOR_MOST = 4294967296.0f;

__attribute__((target_clones("avx2", "default"))) void take_modulator(const float *in, float *out,
                                                                      std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const float x = std::isfinite(in[i]) ? in[i] : 0.0f;
        out[i] = x < -MODULATOR_MOST ? -MODULATOR_MOST : (x > MODULATOR_MOST ? MODULATOR_MOST : x);
    }
}

// The carrier: not finite, silence; with noise mixed in by position; clipped to [-1, 1]. in may
// be out.
__attribute__((target_clones("avx2", "default"))) void take_carrier(const float *in, float *out,
                                                                    std::uint32_t count,
                                                                    std::uint32_t position,
                                                                    float noise) {
    const float keep = 1.0f - noise;
    for (std::uint32_t i = 0; i < count; ++i) {
        float v = std::isfinite(in[i]) ? in[i] : 0.0f;
        if (noise > 0.0f) {
            v = keep * v + noise * static_cast<float>(vocode_noise_at(position + i));
        }
        out[i] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    }
}

// Eight floats, one register with AVX2 and two without.
using Floats = float __attribute__((vector_size(32)));

// The mean square of the window's modulator samples, summed in eight interleaved runs.
__attribute__((target_clones("avx2", "default"))) double mean_square(const float *x,
                                                                     std::uint32_t n) {
    Floats sums = {};
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Floats v;
        std::memcpy(&v, x + i, sizeof v);
        sums = sums + v * v;
    }
    double total = 0.0;
    for (; i < n; ++i) {
        total = total + static_cast<double>(x[i]) * x[i];
    }
    for (int j = 0; j < 8; ++j) {
        total = total + sums[j];
    }
    return total / static_cast<double>(n);
}

__attribute__((target_clones("avx2", "default"))) void weigh(float *x, const float *weights,
                                                             std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        x[i] = x[i] * weights[i];
    }
}

__attribute__((target_clones("avx2", "default"))) void magnitudes(const ComplexF *z, float *out,
                                                                  std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = std::sqrt(z[i].re * z[i].re + z[i].im * z[i].im);
    }
}

// Each bin k of the lower half spectrum times the mean of the gains of lower bins k and k - 1,
// in double so that no product overflows; bin 0 and bin h are their own partners.
__attribute__((target_clones("avx2", "default"))) void scale_bins(ComplexF *z, const double *gains,
                                                                  std::uint32_t h) {
    z[0].re = static_cast<float>(z[0].re * gains[0]);
    for (std::uint32_t k = 1; k < h; ++k) {
        const double gain = 0.5 * (gains[k] + gains[k - 1u]);
        z[k].re = static_cast<float>(z[k].re * gain);
        z[k].im = static_cast<float>(z[k].im * gain);
    }
    z[h].re = static_cast<float>(z[h].re * gains[h - 1u]);
}

__attribute__((target_clones("avx2", "default"))) void to_output(float *x, std::uint32_t count,
                                                                 float volume) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const float v = volume * x[i];
        x[i] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    }
}

// The bands' gains on the carrier's lower half spectrum, from the modulator's amplitudes
// levels[0 .. h - 1] (unscaled, the first the half signed sum) and the carrier's magnitudes
// amplitudes[0 .. h], each lower bin's gain first written into gains[0 .. h - 1]. The gains also
// undo the transforms' scale: an inverse of the result is the output.
void apply_bands(const VocoderBands &layout, const float *levels, const float *amplitudes,
                 double *gains, ComplexF *carrier) {
    const std::uint32_t n = layout.window_length;
    const std::uint32_t h = n / 2u;
    const std::uint32_t *edges = layout.edges;
    const double size = static_cast<double>(n);
    for (std::uint32_t k = 0; k < edges[0]; ++k) {
        gains[k] = 0.0;
    }
    // The quantised window's band level m is 2/N times the sum of these levels, its carrier level
    // e 1/N times the sum of these magnitudes, its bin value C = X / N; so its X[k] m / (N e) is
    // X[k] 2 sum / (N sum), and without normalizing X[k] 2 sum / N^2.
    for (std::uint32_t b = 0; b < layout.band_count; ++b) {
        const std::uint32_t k0 = edges[b];
        const std::uint32_t k1 = edges[b + 1u];
        double m = 0.0;
        double e = 0.0;
        for (std::uint32_t k = k0; k < k1; ++k) {
            m = m + levels[k];
            e = e + (amplitudes[k] + amplitudes[k + 1u]);
        }
        double gain = 0.0;
        if (!layout.normalize) {
            gain = 2.0 * m / (size * size);
        } else if (e > 0.0) {
            // A silent carrier band (e = 0) has only zero bins to scale.
            gain = 2.0 * m / (size * e);
        }
        for (std::uint32_t k = k0; k < k1; ++k) {
            gains[k] = gain;
        }
    }
    for (std::uint32_t k = edges[layout.band_count]; k < h; ++k) {
        gains[k] = 0.0;
    }
    scale_bins(carrier, gains, h);
}

// V < N <= 2^30: j and V - j fit a signed index, which converts exactly and lets the loop be
// vectorised.
__attribute__((target_clones("avx2", "default"))) void
crossfade_floats(float *current, const float *held, std::uint32_t v) {
    const auto count = static_cast<std::int32_t>(v);
    const float overlap = static_cast<float>(v);
    for (std::int32_t j = 0; j < count; ++j) {
        const float rising = static_cast<float>(j) / overlap;
        const float falling = static_cast<float>(count - j) / overlap;
        current[j] = current[j] * rising + held[j] * falling;
    }
}

} // namespace

void vocode_float_window(const VocoderWindowWork &work, const VocoderFloatSpace &space,
                         const float *modulator, const float *carrier, std::uint64_t position,
                         float *out) {
    const VocoderBands &layout = work.bands;
    const std::uint32_t n = layout.window_length;
    const std::uint32_t h = n / 2u;
    float *mod = space.modulator;
    take_modulator(modulator, mod, n);
    if (layout.gate && mean_square(mod, n) < layout.gate_power) {
        std::memset(out, 0, n * sizeof(float));
        return;
    }
    if (space.weights != nullptr) {
        weigh(mod, space.weights, n);
    }
    fft_real_forward(mod, space.modulator_spectrum, static_cast<int>(n), *space.tables);

    float *car = space.carrier;
    const auto at = static_cast<std::uint32_t>(position);
    const auto noise = static_cast<float>(work.noise);
    if (work.synth != nullptr) {
        vocode_synth_values(*work.synth, static_cast<std::uint32_t>(position % VOCODE_SYNTH_PERIOD),
                            space.synth_values, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            car[i] = static_cast<float>(space.synth_values[i]);
        }
        carrier = car;
    }
    take_carrier(carrier, car, n, at, noise);
    fft_real_forward(car, space.carrier_spectrum, static_cast<int>(n), *space.tables);

    // The window's samples are spent: their arrays hold the levels and magnitudes, and the
    // synthesised carrier's the gains.
    float *levels = mod;
    float *amplitudes = car;
    magnitudes(space.modulator_spectrum, levels, h);
    levels[0] = 0.5f * space.modulator_spectrum[0].re;
    magnitudes(space.carrier_spectrum, amplitudes, h + 1u);
    apply_bands(layout, levels, amplitudes, space.synth_values, space.carrier_spectrum);

    fft_real_inverse(space.carrier_spectrum, out, static_cast<int>(n), *space.tables);
    to_output(out, n, static_cast<float>(work.volume));
}

void vocode_crossfade(float *current, const float *held, std::uint32_t v) {
    crossfade_floats(current, held, v);
}
