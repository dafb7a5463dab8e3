#include <cmath>
#include <cstdint>

#include "core.h"
#include "plan.h"
#include "vocoder.h"

// The loops below are written so that the compiler can vectorise them (each value is computed
// on its own, with the same operations as one at a time); the sums over a band stay one add
// after another, in bin order. target_clones builds them for AVX2 beside the x86-64 baseline
// and picks one when the program starts.

namespace {

// |z| of count values.
__attribute__((target_clones("avx2", "default"))) void magnitudes(const Complex *z, double *out,
                                                                  std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = std::sqrt(z[i].re * z[i].re + z[i].im * z[i].im);
    }
}

// out[i] = (m * in[i]) / e over count doubles.
__attribute__((target_clones("avx2", "default"))) void
scale_band(const double *in, double *out, std::uint32_t count, double m, double e) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = (m * in[i]) / e;
    }
}

// The levels of one band: m = m + M[k] and, when normalizing, e = e + (|C[k]| + |C[p]|), for
// each bin in order, with the magnitudes computed a stretch at a time. Without normalizing e
// is 1.
struct Levels {
    double m;
    double e;
};

Levels band_levels(const double *mod, const Complex *car, std::uint32_t n, std::uint32_t k0,
                   std::uint32_t width, bool normalize) {
    Levels levels{0.0, 1.0};
    if (!normalize) {
        for (std::uint32_t j = 0; j < width; ++j) {
            levels.m = levels.m + mod[k0 + j];
        }
        return levels;
    }
    constexpr std::uint32_t STRETCH = 256;
    double lower[STRETCH];
    double upper[STRETCH];
    double m = 0.0;
    double e = 0.0;
    for (std::uint32_t done = 0; done < width; done += STRETCH) {
        const std::uint32_t count = width - done < STRETCH ? width - done : STRETCH;
        const std::uint32_t k = k0 + done;
        // Partners p = N - 1 - k run downwards: upper[i] is |C[N - k - count + i]|.
        magnitudes(car + k, lower, count);
        magnitudes(car + (n - k - count), upper, count);
        for (std::uint32_t j = 0; j < count; ++j) {
            e = e + (lower[j] + upper[count - 1 - j]);
            m = m + mod[k + j];
        }
    }
    levels.m = m;
    levels.e = e;
    return levels;
}

// True when the gate silences this window: the mean square of its scaled modulator samples lies
// below the threshold's.
bool gated(double gate_power, const double *modulator_window, std::uint32_t n) {
    double power = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        power = power + modulator_window[i] * modulator_window[i];
    }
    return power / static_cast<double>(n) < gate_power;
}

// Bins outside the shaped range pass nothing: lower bins from .. to - 1 and their partners.
void silence_bins(Complex *out, std::uint32_t n, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t k = from; k < to; ++k) {
        out[k] = Complex{0.0, 0.0};
        out[n - 1u - k] = Complex{0.0, 0.0};
    }
}

} // namespace

double vocode_gate_power(double gate_db) {
    return std::pow(10.0, gate_db / 10.0);
}

void vocode_bands_window(const VocoderBands &layout, double *modulator_window,
                         Complex *carrier_spectrum, Complex *output_spectrum, FftTables *tables,
                         const FftSpectrumWorkspace *spectrum_workspace) {
    const std::uint32_t n = layout.window_length;
    const std::uint32_t bands = layout.band_count;
    const std::uint32_t *edges = layout.edges;

    if (layout.gate && gated(layout.gate_power, modulator_window, n)) {
        for (std::uint32_t k = 0; k < n; ++k) {
            output_spectrum[k] = Complex{0.0, 0.0};
        }
        return;
    }

    // M[k]: the modulator's amplitude at bin k, M[0] its signed mean. A caller without a
    // workspace gets the same values from the allocating call.
    if (const double *weights = layout.weights; weights != nullptr) {
        for (std::uint32_t i = 0; i < n; ++i) {
            modulator_window[i] = modulator_window[i] * weights[i];
        }
    }
    if (spectrum_workspace != nullptr && spectrum_workspace->scratch) {
        fft_magnitude_spectrum(modulator_window, static_cast<int>(n), *spectrum_workspace);
    } else {
        fft_magnitude_spectrum(modulator_window, static_cast<int>(n));
    }
    const double *mod = modulator_window;

    // C: the carrier's spectrum divided by N.
    fft_forward(carrier_spectrum, static_cast<int>(n), tables);
    fft_normalize(carrier_spectrum, static_cast<int>(n));
    const Complex *car = carrier_spectrum;

    // The bins outside the bands' range stay silent (none in the classic layout).
    silence_bins(output_spectrum, n, 0, edges[0]);
    silence_bins(output_spectrum, n, edges[bands], n / 2u);

    for (std::uint32_t b = 0; b < bands; ++b) {
        const std::uint32_t k0 = edges[b];
        const std::uint32_t width = edges[b + 1u] - k0;

        // The modulator's level counts the lower bins; the carrier's also their partners
        // N - 1 - k, which together with the lower bins cover every bin once.
        const Levels levels = band_levels(mod, car, n, k0, width, layout.normalize);
        const double m = levels.m;
        double e = levels.e;
        if (e == 0.0) {
            e = 0.0001; // a silent carrier band stays silent instead of dividing by zero
        }

        // Each value is its own product divided by e, not times a precomputed m / e, so the
        // output does not depend on how the gain is rounded. The lower bins k0 .. k0 + width - 1
        // and their partners N - k0 - width .. N - 1 - k0 are two runs of 2 * width doubles.
        const std::uint32_t p0 = n - k0 - width;
        scale_band(&car[k0].re, &output_spectrum[k0].re, 2u * width, m, e);
        scale_band(&car[p0].re, &output_spectrum[p0].re, 2u * width, m, e);
    }

    fft_inverse(output_spectrum, static_cast<int>(n), tables);
}

void vocode_window(const VocoderJob &job, double *modulator_window, Complex *carrier_spectrum,
                   Complex *output_spectrum, FftTables *tables) {
    vocode_window(job, modulator_window, carrier_spectrum, output_spectrum, tables, nullptr);
}

void vocode_window(const VocoderJob &job, double *modulator_window, Complex *carrier_spectrum,
                   Complex *output_spectrum, FftTables *tables,
                   const FftSpectrumWorkspace *spectrum_workspace) {
    // The job's layout, made for this window: its bands over the shaping's range and, when the
    // shaping asks for it, the Hann analysis window.
    VocoderPlan plan;
    plan.rate = job.modulator_rate;
    plan.window_length = job.window_length;
    plan.window_overlap = job.window_overlap;
    // A count below 1 plans no band: the whole window is silent.
    plan.band_count = job.band_count > 0 ? static_cast<std::uint32_t>(job.band_count) : 0u;
    vocode_band_range(job.shaping, job.modulator_rate, job.window_length, plan.band_first,
                      plan.band_end);
    const MallocPtr<std::uint32_t> edges(
        checked_malloc_array<std::uint32_t>(std::size_t{plan.band_count} + 1u));
    vocode_plan_band_edges(plan, job.shaping, edges.get());
    MallocPtr<double> weights;
    if (job.shaping.analysis_window == VOCODE_ANALYSIS_HANN) {
        weights.reset(checked_malloc_array<double>(plan.window_length));
        vocode_plan_hann_weights(plan, weights.get());
    }
    VocoderBands layout;
    layout.window_length = job.window_length;
    layout.band_count = plan.band_count;
    layout.edges = edges.get();
    layout.weights = weights.get();
    layout.normalize = job.normalize != 0;
    layout.gate = job.shaping.gate;
    layout.gate_power = vocode_gate_power(job.shaping.gate_db);
    vocode_bands_window(layout, modulator_window, carrier_spectrum, output_spectrum, tables,
                        spectrum_workspace);
}
