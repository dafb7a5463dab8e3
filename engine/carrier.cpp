// Carriers made by the engine: band-limited oscillators and white noise, and noise mixed into
// a carrier file, each a stream handle read in order on the run's reading side, so that every
// sequential state (phases, the noise counter) stays out of the per-window computation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "vocoder.h"

namespace {

// One cycle of each band-limited wave, read with linear interpolation.
constexpr int TABLE_BITS = 14;
constexpr std::uint32_t TABLE_SIZE = 1u << TABLE_BITS;
constexpr double PI = 3.14159265358979323846;

// White noise from a counter: the same position gives the same value, uniform in [-1, 1).
double noise_at(std::uint64_t position) {
    std::uint64_t z = position + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z = z ^ (z >> 31);
    return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

std::int16_t to_sample(double value, double max) {
    double v = std::lround(value * max);
    if (v > max) {
        v = max;
    } else if (v < -max) {
        v = -max;
    }
    return static_cast<std::int16_t>(v);
}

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

struct Voice {
    double *table; // TABLE_SIZE + 1 values, the last equal to the first
    std::uint64_t phase;
    std::uint64_t increment; // cycles per sample, times 2^64
};

struct Synth {
    std::int32_t wave;
    std::uint32_t voice_count;
    Voice voices[VOCODE_SYNTH_VOICES_MAX];
    double gain; // each voice's share of full scale
    std::uint64_t position;
};

// Sums the harmonics of wave below half the rate (the only ones a sampled wave can hold without
// aliasing) into one cycle, through an inverse transform, scaled to a peak of 1.
void build_table(double *table, std::int32_t wave, double hz, double rate) {
    auto *spectrum = static_cast<Complex *>(checked_malloc(TABLE_SIZE * sizeof(Complex)));
    MallocPtr<Complex> owned(spectrum);
    for (std::uint32_t k = 0; k < TABLE_SIZE; ++k) {
        spectrum[k] = Complex{0.0, 0.0};
    }
    // Also below the table's own half, with room for the interpolation.
    for (std::uint32_t h = 1; h < TABLE_SIZE / 4u && static_cast<double>(h) * hz < rate / 2.0;
         ++h) {
        double cosine = 0.0;
        double sine = 0.0;
        harmonic(wave, h, cosine, sine);
        // Re(X e^(i t)) = cosine cos t + sine sin t.
        spectrum[h] = Complex{cosine, -sine};
    }
    fft_inverse(spectrum, static_cast<int>(TABLE_SIZE), nullptr);
    double peak = 0.0;
    for (std::uint32_t j = 0; j < TABLE_SIZE; ++j) {
        table[j] = spectrum[j].re;
        peak = std::fmax(peak, std::fabs(table[j]));
    }
    for (std::uint32_t j = 0; j < TABLE_SIZE; ++j) {
        table[j] = peak > 0.0 ? table[j] / peak : 0.0;
    }
    table[TABLE_SIZE] = table[0];
}

std::uint32_t synth_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto *synth = static_cast<Synth *>(state);
    if (synth->wave == VOCODE_SYNTH_NOISE) {
        for (std::uint32_t i = 0; i < count; ++i) {
            samples[i] = to_sample(noise_at(synth->position + i), 32767.0);
        }
        synth->position += count;
        return count;
    }
    constexpr int FRACTION_SHIFT = 64 - TABLE_BITS;
    constexpr double FRACTION_SCALE = 1.0 / static_cast<double>(1ull << FRACTION_SHIFT);
    constexpr std::uint32_t BLOCK = 256;
    double mix[BLOCK];
    for (std::uint32_t done = 0; done < count; done += BLOCK) {
        const std::uint32_t n = count - done < BLOCK ? count - done : BLOCK;
        for (std::uint32_t i = 0; i < n; ++i) {
            mix[i] = 0.0;
        }
        for (std::uint32_t v = 0; v < synth->voice_count; ++v) {
            Voice &voice = synth->voices[v];
            const double *table = voice.table;
            std::uint64_t phase = voice.phase;
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto index = static_cast<std::uint32_t>(phase >> FRACTION_SHIFT);
                const double fraction =
                    static_cast<double>(phase & ((1ull << FRACTION_SHIFT) - 1u)) * FRACTION_SCALE;
                mix[i] += table[index] + fraction * (table[index + 1u] - table[index]);
                phase += voice.increment;
            }
            voice.phase = phase;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            samples[done + i] = to_sample(mix[i] * synth->gain, 32767.0);
        }
    }
    synth->position += count;
    return count;
}

// Voices start evenly spread over the cycle, so that their peaks do not all meet at sample 0.
void start_voices(Synth *synth) {
    for (std::uint32_t v = 0; v < synth->voice_count; ++v) {
        synth->voices[v].phase = synth->voice_count > 1u ? (~0ull / synth->voice_count) * v : 0ull;
    }
    synth->position = 0;
}

int synth_rewind(void *state) {
    start_voices(static_cast<Synth *>(state));
    return 0;
}

void synth_close(void *state) {
    auto *synth = static_cast<Synth *>(state);
    for (std::uint32_t v = 0; v < synth->voice_count; ++v) {
        std::free(synth->voices[v].table);
    }
    std::free(synth);
}

const WaveStreamOps SYNTH_OPS{synth_read, synth_rewind, nullptr, nullptr, synth_close};

// Noise mixed into another handle's samples as they are read.
struct NoiseMix {
    WaveFile *inner;
    double share;
    double max;
    std::uint64_t position;
};

std::uint32_t mix_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto *mix = static_cast<NoiseMix *>(state);
    const std::uint32_t got = wave_read(mix->inner, samples, count);
    const double keep = 1.0 - mix->share;
    for (std::uint32_t i = 0; i < got; ++i) {
        const double value = keep * static_cast<double>(samples[i]) / mix->max +
                             mix->share * noise_at(mix->position + i);
        samples[i] = to_sample(value, mix->max);
    }
    // The noise goes on where it was, also across a rewind of the carrier.
    mix->position += got;
    return got;
}

int mix_rewind(void *state) {
    return wave_seek(static_cast<NoiseMix *>(state)->inner, 0);
}

void mix_close(void *state) {
    auto *mix = static_cast<NoiseMix *>(state);
    wave_close(mix->inner);
    std::free(mix);
}

const WaveStreamOps MIX_OPS{mix_read, mix_rewind, nullptr, nullptr, mix_close};

} // namespace

WaveFile *vocode_synth_carrier(const VocoderShaping &shaping, std::uint32_t rate, WaveInfo &info) {
    auto *synth = static_cast<Synth *>(checked_malloc(sizeof(Synth)));
    *synth = Synth{};
    synth->wave = shaping.synth_wave;
    // Owned by the handle from here; a failing table allocation releases what is made so far.
    struct Guard {
        Synth *synth;
        ~Guard() {
            if (synth != nullptr) {
                synth_close(synth);
            }
        }
    } guard{synth};
    if (shaping.synth_wave != VOCODE_SYNTH_NOISE) {
        const std::uint32_t voices = shaping.synth_voices < VOCODE_SYNTH_VOICES_MAX
                                         ? shaping.synth_voices
                                         : VOCODE_SYNTH_VOICES_MAX;
        for (std::uint32_t v = 0; v < voices; ++v) {
            Voice &voice = synth->voices[v];
            voice.table = checked_malloc_array<double>(TABLE_SIZE + 1u);
            synth->voice_count = v + 1u;
            build_table(voice.table, shaping.synth_wave, shaping.synth_hz[v],
                        static_cast<double>(rate));
            const double cycles = rate > 0u ? shaping.synth_hz[v] / static_cast<double>(rate) : 0.0;
            // Above half the rate a voice holds no harmonic and stays silent.
            voice.increment =
                cycles < 0.5 ? static_cast<std::uint64_t>(std::ldexp(cycles, 64)) : 0u;
        }
        synth->gain = voices > 0u ? 1.0 / static_cast<double>(voices) : 0.0;
        start_voices(synth);
    }
    // Endless in effect; the length only has to be known and not 0.
    info = WaveInfo{static_cast<std::int32_t>(rate), 16, 1, INT32_MAX, WAVE_FORMAT_OTHER};
    guard.synth = nullptr;
    return wave_attach_stream(&SYNTH_OPS, synth, info, 0);
}

WaveFile *vocode_mix_noise(WaveFile *carrier, double share) {
    auto *mix = static_cast<NoiseMix *>(std::malloc(sizeof(NoiseMix)));
    if (mix == nullptr) {
        wave_close(carrier);
        error_report("malloc: out of memory");
    }
    const std::uint32_t shift = static_cast<std::uint32_t>(carrier->bits - 1) & 31u;
    *mix = NoiseMix{carrier, share, static_cast<double>((1u << shift) - 1u), 0};
    WaveInfo info{0, carrier->bits, carrier->channels, carrier->length, carrier->format};
    return wave_attach_stream(&MIX_OPS, mix, info, 0);
}
