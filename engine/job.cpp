#include "vocoder.h"

void vocode_derive_sizes(VocoderJob &job, std::uint32_t window_ms, std::uint32_t overlap_percent) {
    // Both products wrap modulo 2^32, as the sizes always have.
    std::uint32_t q = (job.modulator_rate * window_ms) / 1000u;

    // The largest power of two not above q (1 for q = 0), in unsigned arithmetic so that a q of
    // 2^31 or more cannot turn negative.
    std::uint32_t n = 1;
    for (std::uint32_t rest = q >> 1; rest != 0; rest >>= 1) {
        n <<= 1;
    }
    if (n <= 1) {
        n = 2;
    }
    job.window_length = n;
    job.window_overlap = (n * overlap_percent) / 100u;

    if (static_cast<std::uint32_t>(job.band_count) > (n >> 1)) {
        job.band_count = static_cast<std::int32_t>(n >> 1);
    }
}
