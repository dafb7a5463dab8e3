// The engine's own carriers, internal to it: band-limited oscillators and white noise whose
// samples depend on their position in the carrier alone, so that a window's carrier can be made
// on any thread, in any order, and give the same samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "error.h"
#include "fft.h"
#include "settings.h"

// White noise from a counter: the same position gives the same value, uniform in [-1, 1).
inline double vocode_noise_at(std::uint32_t position) {
    std::uint32_t x = position * 0x9E3779B9u;
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    x = x ^ (x >> 16);
    return static_cast<double>(static_cast<std::int32_t>(x)) * (1.0 / 2147483648.0);
}

// keep * samples[i] + amount * noise at position + i, clipped to +-max and truncated toward zero,
// in place: noise mixed into 16-bit carrier samples.
void vocode_noise_mix(std::int16_t *samples, std::uint32_t count, std::uint32_t position,
                      double keep, double amount, double max);

// One oscillator: its table (2^bits pairs of a value and the step to the next, one cycle) and
// its phase at position 0 and per sample, in cycles times 2^32.
struct VocoderVoice {
    const float *table = nullptr;
    std::uint32_t phase = 0;
    std::uint32_t increment = 0;
};

// The synthesised carrier of a shaping at a rate: synth_wave's voices mixed at equal levels, or
// white noise. Every table has 2^bits entries (10 to 15).
struct VocoderSynth {
    std::int32_t wave = VOCODE_SYNTH_NONE;
    std::uint32_t voice_count = 0;
    VocoderVoice voices[VOCODE_SYNTH_VOICES_MAX];
    int bits = 0;
    double gain = 0.0; // each voice's share of full scale
    MallocPtr<float> tables;
};

constexpr int VOCODE_SYNTH_TABLE_BITS_MAX = 15;

// The room in floats that the tables of any synth take: what vocode_synth_make_in needs.
constexpr std::size_t VOCODE_SYNTH_TABLES_ROOM =
    VOCODE_SYNTH_VOICES_MAX * (std::size_t{2} << VOCODE_SYNTH_TABLE_BITS_MAX);

// Makes synth for shaping at rate, its tables allocated. A voice at or above rate / 2, or at a
// frequency that is no positive number, is silent.
void vocode_synth_make(VocoderSynth &synth, const VocoderShaping &shaping, std::uint32_t rate);

// What vocode_synth_make_in works with: the tables' room and the transforms that build them,
// allocated once, so that a synth can be remade without allocating.
struct VocoderSynthWorkshop {
    MallocPtr<float> tables;                               // VOCODE_SYNTH_TABLES_ROOM floats
    MallocPtr<Complex> spectrum;                           // 2^VOCODE_SYNTH_TABLE_BITS_MAX values
    FftTables transforms[VOCODE_SYNTH_TABLE_BITS_MAX + 1]; // for the sizes 2^10 .. 2^15
};
VocoderSynthWorkshop vocode_synth_workshop();

// vocode_synth_make with the workshop's room: allocates nothing, reports nothing. synth's
// tables then point into the workshop, which must outlive it and serve no other synth.
void vocode_synth_make_in(VocoderSynth &synth, const VocoderShaping &shaping, std::uint32_t rate,
                          VocoderSynthWorkshop &workshop);

// The synth's count samples from position on, as the 16-bit carrier: clipped to +-32767 and
// truncated toward zero.
void vocode_synth_samples(const VocoderSynth &synth, std::uint32_t position, std::int16_t *out,
                          std::uint32_t count);

// The same unquantised, in [-1, 1].
void vocode_synth_values(const VocoderSynth &synth, std::uint32_t position, double *out,
                         std::uint32_t count);
