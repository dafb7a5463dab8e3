// The band layout of the shaping options: which lower bins each band holds when the bands are
// spaced logarithmically or cover only part of the spectrum.
#include <cmath>
#include <cstdint>

#include "vocoder.h"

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

void vocode_band_edges(const VocoderJob &job, std::uint32_t *edges) {
    const VocoderShaping &shaping = job.shaping;
    const std::uint32_t n = job.window_length;
    const std::uint32_t rate = job.modulator_rate;
    const auto bands = static_cast<std::uint32_t>(job.band_count);
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    vocode_band_range(shaping, rate, n, first, end);
    edges[0] = first;
    edges[bands] = end;

    if (shaping.band_spacing != VOCODE_SPACING_LOG) {
        // As the classic layout, within the range: equal widths, the last band the remainder.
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
