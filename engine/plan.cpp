// The plan of a run: the window from the rate and the settings, and which lower bins each band
// holds, linear over the whole spectrum (the classic layout), spaced logarithmically or over only
// part of it.
#include "plan.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "error.h"
#include "fft.h"

namespace {

// The first lower bin at or above hz: bin k lies at k * rate / n Hz.
std::uint32_t bin_at_or_above(double hz, std::uint32_t rate, std::uint32_t n) {
    const std::uint32_t half = n / 2u;
    if (!(hz > 0.0)) {
        return 0;
    }
    // A frequency a rounding error above a bin's still starts at that bin.
    const double bin =
        std::ceil(hz * static_cast<double>(n) / static_cast<double>(rate) * (1.0 - 1e-12));
    return bin >= static_cast<double>(half) ? half : static_cast<std::uint32_t>(bin);
}

// The upper end of the range in Hz: 0 and anything at or above half the rate mean half the rate.
bool high_is_half_rate(const VocoderShaping &shaping, std::uint32_t rate) {
    return !(shaping.high_hz > 0.0) || shaping.high_hz >= static_cast<double>(rate) / 2.0;
}

} // namespace

bool vocode_classic_layout(const VocoderShaping &shaping, std::uint32_t rate) {
    return shaping.band_spacing == VOCODE_SPACING_LINEAR && !(shaping.low_hz > 0.0) &&
           high_is_half_rate(shaping, rate);
}

void vocode_band_range(const VocoderShaping &shaping, std::uint32_t rate, std::uint32_t n,
                       std::uint32_t &first, std::uint32_t &end) {
    first = bin_at_or_above(shaping.low_hz, rate, n);
    end = high_is_half_rate(shaping, rate) ? n / 2u : bin_at_or_above(shaping.high_hz, rate, n);
    if (end < first) {
        end = first;
    }
}

VocoderPlanFault vocode_plan_check(const VocoderSettings &settings, std::uint32_t rate,
                                   VocoderPlan &plan) {
    // Each band holds at least one bin, and consecutive windows must move on.
    if (settings.band_count < 1) {
        return VocoderPlanFault::bands;
    }
    if (settings.overlap_percent >= 100) {
        return VocoderPlanFault::overlap;
    }
    // In 64 bits, so that a high rate times a long window cannot wrap into a shorter window.
    const std::uint64_t q = (std::uint64_t{rate} * settings.window_ms) / 1000u;
    if (q >= 2 * std::uint64_t{VOCODE_MAX_WINDOW_LENGTH}) {
        return VocoderPlanFault::window;
    }

    plan = VocoderPlan{};
    plan.rate = rate;
    // The largest power of two not above q (1 for q = 0), and at least 2.
    std::uint32_t n = 1;
    for (std::uint64_t rest = q >> 1; rest != 0; rest >>= 1) {
        n <<= 1;
    }
    if (n <= 1) {
        n = 2;
    }
    plan.window_length = n;
    plan.window_overlap =
        static_cast<std::uint32_t>((std::uint64_t{n} * settings.overlap_percent) / 100u);

    plan.band_count = static_cast<std::uint32_t>(settings.band_count);
    if (plan.band_count > (n >> 1)) {
        plan.band_count = n >> 1;
    }
    // A shaped range may hold fewer bins than that; each band keeps at least one.
    vocode_band_range(settings.shaping, rate, n, plan.band_first, plan.band_end);
    const std::uint32_t bins = plan.band_end - plan.band_first;
    if (bins >= 1u && plan.band_count > bins) {
        plan.band_count = bins;
    }
    return VocoderPlanFault::none;
}

VocoderPlan vocode_plan(const VocoderSettings &settings, std::uint32_t rate) {
    VocoderPlan plan;
    switch (vocode_plan_check(settings, rate, plan)) {
    case VocoderPlanFault::bands:
        error_report("vocode_derive_sizes: a band count of %d is below 1", settings.band_count);
    case VocoderPlanFault::overlap:
        error_report("vocode_derive_sizes: an overlap of %u %% is not below 100 %%",
                     settings.overlap_percent);
    case VocoderPlanFault::window:
        error_report("vocode_derive_sizes: a window of %u ms at %u Hz exceeds %u samples",
                     settings.window_ms, rate, VOCODE_MAX_WINDOW_LENGTH);
    case VocoderPlanFault::none:
        break;
    }
    return plan;
}

void vocode_plan_band_edges(const VocoderPlan &plan, const VocoderShaping &shaping,
                            std::uint32_t *edges) {
    const std::uint32_t n = plan.window_length;
    const std::uint32_t rate = plan.rate;
    const std::uint32_t bands = plan.band_count;
    const std::uint32_t first = plan.band_first;
    const std::uint32_t end = plan.band_end;
    edges[0] = first;
    if (bands < 1) {
        return; // no band to divide the range among: its one edge bounds nothing
    }
    edges[bands] = end;

    if (shaping.band_spacing != VOCODE_SPACING_LOG) {
        // Equal widths, the last band the remainder: over the whole lower half, w = N / (2B) and
        // these are the classic bands.
        const std::uint32_t w = (end - first) / bands;
        for (std::uint32_t b = 1; b < bands; ++b) {
            edges[b] = first + b * w;
        }
        return;
    }

    // Geometric edges from the range's low end, or from bin 1 when it starts at 0 Hz, to its high
    // end; each edge is the first bin at or above its frequency.
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(n);
    const double low = shaping.low_hz > bin_hz ? shaping.low_hz : bin_hz;
    const double high =
        high_is_half_rate(shaping, rate) ? static_cast<double>(rate) / 2.0 : shaping.high_hz;
    const double ratio = high > low ? high / low : 1.0;
    for (std::uint32_t b = 1; b < bands; ++b) {
        const double hz = low * std::pow(ratio, static_cast<double>(b) / bands);
        edges[b] = bin_at_or_above(hz, rate, n);
    }
    // Where bands would be narrower than one bin, each takes one bin and pushes the next edges up;
    // the top bands give way from above so that the last one keeps at least one bin too.
    for (std::uint32_t b = 1; b < bands; ++b) {
        if (edges[b] <= edges[b - 1]) {
            edges[b] = edges[b - 1] + 1u;
        }
    }
    for (std::uint32_t b = bands - 1u; b >= 1u; --b) {
        if (edges[b] >= edges[b + 1]) {
            edges[b] = edges[b + 1] - 1u;
        }
    }
}

void vocode_plan_hann_weights(const VocoderPlan &plan, double *weights) {
    const std::uint32_t n = plan.window_length;
    for (std::uint32_t i = 0; i < n; ++i) {
        weights[i] = 1.0 - std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n);
    }
}

std::size_t vocode_plan_working_bytes(const VocoderPlan &plan, std::uint32_t threads,
                                      std::uint32_t windows_per_task) {
    const std::size_t n = plan.window_length;
    // Each thread: the transform tables of N (cosines, sines and twiddles as doubles, bit
    // reversals, a quarter of N swaps of two), the spectrum's of N / 2 with its twiddles and
    // scratch, and the window's arrays (the modulator as doubles, two spectra, the carrier made).
    const std::size_t tables = n * (3 * sizeof(double) + sizeof(std::int32_t)) + n / 2 * 4;
    const std::size_t spectrum = tables / 2 + n * sizeof(double) + n / 2 * sizeof(Complex);
    const std::size_t window = n * (sizeof(double) + 2 * sizeof(Complex) + sizeof(std::int16_t));
    // The run: the band edges, the analysis weights, both inputs' windows and two output
    // windows, and on several threads a ring of VOCODE_TASKS_IN_FLIGHT tasks a thread, each
    // holding its windows' inputs and outputs.
    const std::size_t run = (std::size_t{plan.band_count} + 1) * sizeof(std::uint32_t) +
                            n * sizeof(double) + 4 * n * sizeof(std::int16_t);
    std::size_t tasks = 0;
    if (threads > 1) {
        const std::size_t inputs =
            2 * (plan.window_overlap + std::size_t{windows_per_task} * plan.hop());
        tasks = std::size_t{threads} * VOCODE_TASKS_IN_FLIGHT *
                (inputs + std::size_t{windows_per_task} * n) * sizeof(std::int16_t);
    }
    return std::size_t{threads} * (tables + spectrum + window) + run + tasks;
}
