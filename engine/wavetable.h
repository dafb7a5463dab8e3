// Band-limited wave tables, internal to the engine: what its synthesised carriers (the held
// chord and the notes played from MIDI) read their oscillators from.
#pragma once

#include <cstdint>

#include "fft.h"

// One cycle of each band-limited wave, read with linear interpolation: at least 16 entries per
// cycle of its highest harmonic, so that what the interpolation leaves lies far below it, and
// no larger than needed, so that the tables of several voices stay in the cache.
constexpr int VOCODE_TABLE_BITS_MIN = 10;
constexpr int VOCODE_TABLE_BITS_MAX = 15;

// The harmonics of a wave at hz that lie below half the rate: the only ones a sampled wave can
// hold without aliasing. None for a frequency that is no positive number: the voice is silent.
std::uint32_t vocode_table_harmonics(double hz, std::uint32_t rate);

// The size, as a power of two, of the table of a wave of that many harmonics.
int vocode_table_bits(std::uint32_t harmonics);

// Sums the first harmonics of wave (VOCODE_SYNTH_SAW .. VOCODE_SYNTH_PULSE) into one cycle of
// 2^bits entries, through an inverse transform on x (2^bits values) with tables for its size
// (null: its own), scaled to a peak of 1: each entry a value beside the step to the next, the
// last's to the first. Any other wave gives silence.
void vocode_table_build(float *table, int bits, std::int32_t wave, std::uint32_t harmonics,
                        Complex *x, FftTables *tables);

// One voice's sample at phase at (cycles times 2^32): its table, 2^BITS pairs, read with linear
// interpolation. The table's size is a constant here, so that the shifts are.
template <int BITS> inline double vocode_table_at(const float *table, std::uint32_t at) {
    constexpr int shift = 32 - BITS;
    constexpr std::uint32_t mask = (1u << shift) - 1u;
    constexpr double scale = 1.0 / static_cast<double>(1u << shift);
    const float *entry = table + 2u * (at >> shift);
    const double fraction = static_cast<double>(static_cast<std::int32_t>(at & mask)) * scale;
    return static_cast<double>(entry[0]) + fraction * static_cast<double>(entry[1]);
}
