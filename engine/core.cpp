#include "core.h"

#include <cstring>

#include "vocoder.h"

namespace {

// The conversions, built for AVX2 beside the baseline (each value is converted on its own, so
// both give the same results).
__attribute__((target_clones("avx2", "default"))) void
to_real(const std::int16_t *samples, double *out, std::uint32_t count, std::int16_t max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<double>(samples[i]) / static_cast<double>(max);
    }
}

__attribute__((target_clones("avx2", "default"))) void
to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count, std::int16_t max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i].re = static_cast<double>(samples[i]) / static_cast<double>(max);
        out[i].im = 0.0;
    }
}

__attribute__((target_clones("avx2", "default"))) void to_samples(const Complex *in,
                                                                  std::int16_t *out,
                                                                  std::uint32_t count,
                                                                  std::int16_t max, double volume) {
    for (std::uint32_t i = 0; i < count; ++i) {
        double v = volume * in[i].re;
        if (v < -1.0) {
            v = -1.0;
        } else if (v > 1.0) {
            v = 1.0;
        }
        // Truncated, not rounded: the result lies in -max .. max.
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v * static_cast<double>(max)));
    }
}

// The synthesised carrier's 16-bit samples from stream position on: its handle starts over every
// VOCODE_SYNTH_PERIOD samples.
void synth_samples(const VocoderSynth &synth, std::uint64_t position, std::int16_t *out,
                   std::uint32_t count) {
    while (count != 0) {
        const std::uint64_t at = position % VOCODE_SYNTH_PERIOD;
        const std::uint64_t room = VOCODE_SYNTH_PERIOD - at;
        const auto n = static_cast<std::uint32_t>(count < room ? count : room);
        vocode_synth_samples(synth, static_cast<std::uint32_t>(at), out, n);
        position += n;
        out += n;
        count -= n;
    }
}

// V < N <= 2^30, so j and V - j fit a signed index, which converts to the same doubles and lets
// the loops be vectorised. Each weight is one division.
__attribute__((target_clones("avx2", "default"))) void
crossfade_samples(std::int16_t *current, const std::int16_t *held, std::uint32_t v) {
    const auto count = static_cast<std::int32_t>(v);
    const double overlap = static_cast<double>(v);
    for (std::int32_t j = 0; j < count; ++j) {
        const double rising = static_cast<double>(j) / overlap;
        const double falling = static_cast<double>(count - j) / overlap;
        const double sum =
            static_cast<double>(current[j]) * rising + static_cast<double>(held[j]) * falling;
        current[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(sum));
    }
}

} // namespace

void vocode_to_real(const std::int16_t *samples, double *out, std::uint32_t count,
                    std::int16_t max) {
    to_real(samples, out, count, max);
}

void vocode_to_complex(const std::int16_t *samples, Complex *out, std::uint32_t count,
                       std::int16_t max) {
    to_complex(samples, out, count, max);
}

void vocode_to_samples(const Complex *in, std::int16_t *out, std::uint32_t count, std::int16_t max,
                       double volume) {
    to_samples(in, out, count, max, volume);
}

void vocode_quantised_window(const VocoderWindowWork &work, const VocoderWorkspace &space,
                             const std::int16_t *modulator, const std::int16_t *carrier,
                             std::uint64_t position, std::int16_t *out) {
    const std::uint32_t n = work.bands.window_length;
    to_real(modulator, space.modulator_window, n, work.modulator_max);
    // The carrier as the classic run reads it: made by the synth, then with the noise mixed in,
    // each sample by its position in the carrier, continued across the carrier's repeats.
    if (work.synth != nullptr || work.noise > 0.0) {
        // The samples made already from here on, when the window before on this thread
        // overlaps this one: a synthesised sample depends on its position alone.
        std::uint32_t kept = 0;
        if (work.synth != nullptr && space.made_from != nullptr &&
            *space.made_from != VOCODE_NOTHING_MADE && position >= *space.made_from &&
            position - *space.made_from < n) {
            const auto shift = static_cast<std::uint32_t>(position - *space.made_from);
            kept = n - shift;
            std::memmove(space.carrier_samples, space.carrier_samples + shift,
                         kept * sizeof(std::int16_t));
        }
        std::int16_t *made = space.carrier_samples + kept;
        const std::uint64_t from = position + kept;
        if (work.synth != nullptr) {
            synth_samples(*work.synth, from, made, n - kept);
        } else {
            std::memcpy(made, carrier, n * sizeof(std::int16_t));
        }
        if (work.noise > 0.0) {
            const double max = work.carrier_max;
            vocode_noise_mix(made, n - kept, static_cast<std::uint32_t>(from), 1.0 - work.noise,
                             work.noise * max, max);
        }
        if (space.made_from != nullptr) {
            *space.made_from = work.synth != nullptr ? position : VOCODE_NOTHING_MADE;
        }
        carrier = space.carrier_samples;
    }
    to_complex(carrier, space.carrier_spectrum, n, work.carrier_max);
    vocode_bands_window(work.bands, space.modulator_window, space.carrier_spectrum,
                        space.output_spectrum, space.tables, space.spectrum);
    to_samples(space.output_spectrum, out, n, work.output_max, work.volume);
}

void vocode_crossfade(std::int16_t *current, const std::int16_t *held, std::uint32_t v) {
    crossfade_samples(current, held, v);
}
