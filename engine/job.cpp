#include "vocoder.h"

void vocode_derive_sizes(VocoderJob &job, std::uint32_t window_ms, std::uint32_t overlap_percent) {
    // Each band holds at least one bin, and consecutive windows must move on.
    if (job.band_count < 1) {
        error_report("vocode_derive_sizes: a band count of %d is below 1", job.band_count);
    }
    if (overlap_percent >= 100) {
        error_report("vocode_derive_sizes: an overlap of %u %% is not below 100 %%",
                     overlap_percent);
    }
    // In 64 bits, so that a high rate times a long window cannot wrap into a shorter window.
    const std::uint64_t q = (std::uint64_t{job.modulator_rate} * window_ms) / 1000u;
    if (q >= 2 * std::uint64_t{VOCODE_MAX_WINDOW_LENGTH}) {
        error_report("vocode_derive_sizes: a window of %u ms at %u Hz exceeds %u samples",
                     window_ms, job.modulator_rate, VOCODE_MAX_WINDOW_LENGTH);
    }

    // The largest power of two not above q (1 for q = 0).
    std::uint32_t n = 1;
    for (std::uint64_t rest = q >> 1; rest != 0; rest >>= 1) {
        n <<= 1;
    }
    if (n <= 1) {
        n = 2;
    }
    job.window_length = n;
    job.window_overlap = static_cast<std::uint32_t>((std::uint64_t{n} * overlap_percent) / 100u);

    if (static_cast<std::uint32_t>(job.band_count) > (n >> 1)) {
        job.band_count = static_cast<std::int32_t>(n >> 1);
    }
    // A shaped range may hold fewer bins than that; each band keeps at least one.
    if (!vocode_classic_layout(job.shaping, job.modulator_rate)) {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        vocode_band_range(job.shaping, job.modulator_rate, n, first, end);
        const std::uint32_t bins = end - first;
        if (bins >= 1u && static_cast<std::uint32_t>(job.band_count) > bins) {
            job.band_count = static_cast<std::int32_t>(bins);
        }
    }
}
