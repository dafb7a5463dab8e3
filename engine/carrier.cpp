// Carriers made by the engine: band-limited oscillators and white noise, and noise mixed into
// a carrier file, each a stream handle read in order on the run's reading side, so that every
// sequential state (phases, the noise counter) stays out of the per-window computation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "oscillator.h"
#include "vocoder.h"
#include "wavetable.h"

namespace {

constexpr int TABLE_BITS_MIN = VOCODE_TABLE_BITS_MIN;
constexpr int TABLE_BITS_MAX = VOCODE_TABLE_BITS_MAX;

__attribute__((target_clones("avx2", "default"))) void
mix_block(std::int16_t *samples, std::uint32_t count, std::uint32_t position, double keep,
          double amount, double max) {
    for (std::uint32_t i = 0; i < count; ++i) {
        double v = keep * static_cast<double>(samples[i]) + amount * vocode_noise_at(position + i);
        v = v > max ? max : (v < -max ? -max : v);
        samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v));
    }
}

// values[i] * scale, clipped to +-32767 and truncated toward zero.
__attribute__((target_clones("avx2", "default"))) void
to_samples(const double *values, std::int16_t *samples, std::uint32_t count, double scale) {
    for (std::uint32_t i = 0; i < count; ++i) {
        double v = values[i] * scale;
        v = v > 32767.0 ? 32767.0 : (v < -32767.0 ? -32767.0 : v);
        samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v));
    }
}

using Voice = VocoderVoice;

static_assert(TABLE_BITS_MAX == VOCODE_SYNTH_TABLE_BITS_MAX);

// Mixes the voices into mix, count samples, two voices to a pass; sample i of a voice lies at
// its phase + i * increment (wrapping). Every table has 2^BITS entries. Advances the phases.
// Always inlined into the dispatching function below, so that it is built for each of that
// function's targets (clang takes target_clones on no template).
template <int BITS>
[[gnu::always_inline]] inline void mix_voices(Voice *voices, std::uint32_t voice_count, double *mix,
                                              std::uint32_t count) {
    std::uint32_t v = 0;
    if (voice_count % 2u == 1u) {
        const Voice &a = voices[0];
        for (std::uint32_t i = 0; i < count; ++i) {
            mix[i] = vocode_table_at<BITS>(a.table, a.phase + i * a.increment);
        }
        v = 1;
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            mix[i] = 0.0;
        }
    }
    for (; v < voice_count; v += 2u) {
        const Voice &a = voices[v];
        const Voice &b = voices[v + 1u];
        for (std::uint32_t i = 0; i < count; ++i) {
            mix[i] += vocode_table_at<BITS>(a.table, a.phase + i * a.increment) +
                      vocode_table_at<BITS>(b.table, b.phase + i * b.increment);
        }
    }
    for (std::uint32_t w = 0; w < voice_count; ++w) {
        voices[w].phase += count * voices[w].increment;
    }
}

__attribute__((target_clones("avx2", "default"))) void
mix_voices(int bits, Voice *voices, std::uint32_t voice_count, double *mix, std::uint32_t count) {
    static_assert(TABLE_BITS_MIN == 10 && TABLE_BITS_MAX == 15);
    switch (bits) {
    case 10:
        return mix_voices<10>(voices, voice_count, mix, count);
    case 11:
        return mix_voices<11>(voices, voice_count, mix, count);
    case 12:
        return mix_voices<12>(voices, voice_count, mix, count);
    case 13:
        return mix_voices<13>(voices, voice_count, mix, count);
    case 14:
        return mix_voices<14>(voices, voice_count, mix, count);
    default:
        return mix_voices<15>(voices, voice_count, mix, count);
    }
}

// The synth's voices at position: each one's phase moved on by position samples.
void voices_at(const VocoderSynth &synth, std::uint32_t position, Voice *voices) {
    for (std::uint32_t v = 0; v < synth.voice_count; ++v) {
        voices[v] = synth.voices[v];
        voices[v].phase += position * voices[v].increment;
    }
}

// Fills synth from shaping, its tables in room (the voices' tables one after another), each
// built through x with the transform tables of its size (null: their own).
void make_synth(VocoderSynth &synth, const VocoderShaping &shaping, std::uint32_t rate, float *room,
                Complex *x, FftTables *transforms) {
    synth.wave = shaping.synth_wave;
    synth.voice_count = 0;
    synth.bits = TABLE_BITS_MIN;
    synth.gain = 0.0;
    if (shaping.synth_wave == VOCODE_SYNTH_NOISE || shaping.synth_wave == VOCODE_SYNTH_NONE) {
        return;
    }
    const std::uint32_t voices = shaping.synth_voices < VOCODE_SYNTH_VOICES_MAX
                                     ? shaping.synth_voices
                                     : VOCODE_SYNTH_VOICES_MAX;
    std::uint32_t most = 0;
    for (std::uint32_t v = 0; v < voices; ++v) {
        most = std::max(most, vocode_table_harmonics(shaping.synth_hz[v], rate));
    }
    synth.bits = vocode_table_bits(most);
    for (std::uint32_t v = 0; v < voices; ++v) {
        Voice &voice = synth.voices[v];
        const std::uint32_t harmonics = vocode_table_harmonics(shaping.synth_hz[v], rate);
        float *table = room + v * (std::size_t{2} << synth.bits);
        vocode_table_build(table, synth.bits, shaping.synth_wave, harmonics, x,
                           transforms != nullptr ? &transforms[synth.bits] : nullptr);
        voice.table = table;
        // Above half the rate a voice holds no harmonic and stays silent.
        const double cycles = rate > 0u ? shaping.synth_hz[v] / static_cast<double>(rate) : 0.0;
        voice.increment = harmonics > 0u ? static_cast<std::uint32_t>(std::ldexp(cycles, 32)) : 0u;
        // Voices start evenly spread over the cycle, so that their peaks do not all meet at
        // sample 0.
        voice.phase = voices > 1u ? (~0u / voices) * v : 0u;
    }
    synth.voice_count = voices;
    synth.gain = voices > 0u ? 1.0 / static_cast<double>(voices) : 0.0;
}

// The synthesised carrier as a read handle: the synth and its count of samples read.
struct SynthReader {
    VocoderSynth synth;
    std::uint32_t position;
};

std::uint32_t synth_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto *reader = static_cast<SynthReader *>(state);
    vocode_synth_samples(reader->synth, reader->position, samples, count);
    reader->position += count;
    return count;
}

int synth_rewind(void *state) {
    static_cast<SynthReader *>(state)->position = 0;
    return 0;
}

void synth_close(void *state) {
    delete static_cast<SynthReader *>(state);
}

const WaveStreamOps SYNTH_OPS{synth_read, synth_rewind, nullptr, nullptr, synth_close};

// Noise mixed into another handle's samples as they are read.
struct NoiseMix {
    WaveFile *inner;
    double share;
    double max;
    std::uint32_t position;
};

std::uint32_t mix_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto *mix = static_cast<NoiseMix *>(state);
    const std::uint32_t got = wave_read(mix->inner, samples, count);
    vocode_noise_mix(samples, got, mix->position, 1.0 - mix->share, mix->share * mix->max,
                     mix->max);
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

void vocode_noise_mix(std::int16_t *samples, std::uint32_t count, std::uint32_t position,
                      double keep, double amount, double max) {
    mix_block(samples, count, position, keep, amount, max);
}

void vocode_synth_make(VocoderSynth &synth, const VocoderShaping &shaping, std::uint32_t rate) {
    std::uint32_t most = 0;
    for (std::uint32_t v = 0; v < shaping.synth_voices && v < VOCODE_SYNTH_VOICES_MAX; ++v) {
        most = std::max(most, vocode_table_harmonics(shaping.synth_hz[v], rate));
    }
    const int bits = vocode_table_bits(most);
    const std::uint32_t voices =
        std::min<std::uint32_t>(shaping.synth_voices, VOCODE_SYNTH_VOICES_MAX);
    synth.tables.reset(
        checked_malloc_array<float>((std::size_t{2} << bits) * std::max(voices, 1u)));
    const MallocPtr<Complex> spectrum(checked_malloc_array<Complex>(std::size_t{1} << bits));
    make_synth(synth, shaping, rate, synth.tables.get(), spectrum.get(), nullptr);
}

VocoderSynthWorkshop vocode_synth_workshop() {
    VocoderSynthWorkshop workshop;
    workshop.tables.reset(checked_malloc_array<float>(VOCODE_SYNTH_TABLES_ROOM));
    workshop.spectrum.reset(checked_malloc_array<Complex>(std::size_t{1} << TABLE_BITS_MAX));
    for (int bits = TABLE_BITS_MIN; bits <= TABLE_BITS_MAX; ++bits) {
        workshop.transforms[bits] = fft_make_tables(1 << bits);
    }
    return workshop;
}

void vocode_synth_make_in(VocoderSynth &synth, const VocoderShaping &shaping, std::uint32_t rate,
                          VocoderSynthWorkshop &workshop) {
    synth.tables.reset();
    make_synth(synth, shaping, rate, workshop.tables.get(), workshop.spectrum.get(),
               workshop.transforms);
}

void vocode_synth_samples(const VocoderSynth &synth, std::uint32_t position, std::int16_t *out,
                          std::uint32_t count) {
    if (synth.wave == VOCODE_SYNTH_NOISE) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = 0;
        }
        mix_block(out, count, position, 0.0, 32767.0, 32767.0);
        return;
    }
    constexpr std::uint32_t BLOCK = 256;
    double mix[BLOCK];
    Voice voices[VOCODE_SYNTH_VOICES_MAX];
    voices_at(synth, position, voices);
    for (std::uint32_t done = 0; done < count; done += BLOCK) {
        const std::uint32_t n = count - done < BLOCK ? count - done : BLOCK;
        mix_voices(synth.bits, voices, synth.voice_count, mix, n);
        to_samples(mix, out + done, n, synth.gain * 32767.0);
    }
}

void vocode_synth_values(const VocoderSynth &synth, std::uint32_t position, double *out,
                         std::uint32_t count) {
    if (synth.wave == VOCODE_SYNTH_NOISE) {
        for (std::uint32_t i = 0; i < count; ++i) {
            out[i] = vocode_noise_at(position + i);
        }
        return;
    }
    constexpr std::uint32_t BLOCK = 256;
    Voice voices[VOCODE_SYNTH_VOICES_MAX];
    voices_at(synth, position, voices);
    for (std::uint32_t done = 0; done < count; done += BLOCK) {
        const std::uint32_t n = count - done < BLOCK ? count - done : BLOCK;
        mix_voices(synth.bits, voices, synth.voice_count, out + done, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            out[done + i] *= synth.gain;
        }
    }
}

WaveFile *vocode_synth_carrier(const VocoderShaping &shaping, std::uint32_t rate, WaveInfo &info) {
    auto *reader = new (std::nothrow) SynthReader{};
    if (reader == nullptr) {
        error_report("malloc: out of memory");
    }
    // Owned by the handle from here; a failing table allocation releases what is made so far.
    struct Guard {
        SynthReader *reader;
        ~Guard() { delete reader; }
    } guard{reader};
    vocode_synth_make(reader->synth, shaping, rate);
    // Endless in effect; the length only has to be known and not 0.
    info = WaveInfo{static_cast<std::int32_t>(rate), 16, 1, INT32_MAX, WAVE_FORMAT_OTHER};
    guard.reader = nullptr;
    return wave_attach_stream(&SYNTH_OPS, reader, info, 0);
}

WaveFile *vocode_mix_noise(WaveFile *carrier, double share) {
    share = share > 1.0 ? 1.0 : (share > 0.0 ? share : 0.0);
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
