// The settings of a vocoder as a value: the five classic settings and the shaping beyond them,
// and the named presets. Nothing here opens a file or allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// How the bands are spaced between VocoderShaping's low_hz and high_hz.
constexpr std::int32_t VOCODE_SPACING_LINEAR = 0; // equal widths, the last takes the remainder
constexpr std::int32_t VOCODE_SPACING_LOG = 1;    // edges in geometric progression

// How the modulator's window is weighed before its band levels are measured.
constexpr std::int32_t VOCODE_ANALYSIS_RECTANGULAR = 0; // as it is
constexpr std::int32_t VOCODE_ANALYSIS_HANN = 1; // a Hann window: far less leakage between bands

// The waves of a synthesised carrier; NONE reads the carrier file.
constexpr std::int32_t VOCODE_SYNTH_NONE = 0;
constexpr std::int32_t VOCODE_SYNTH_SAW = 1;
constexpr std::int32_t VOCODE_SYNTH_SQUARE = 2;
constexpr std::int32_t VOCODE_SYNTH_TRIANGLE = 3;
constexpr std::int32_t VOCODE_SYNTH_PULSE = 4; // a quarter of each period high
constexpr std::int32_t VOCODE_SYNTH_NOISE = 5; // white noise; needs no frequency
constexpr std::uint32_t VOCODE_SYNTH_VOICES_MAX = 16;

// The MIDI channels a note carrier plays, bit c - 1 for channel c (1 .. 16).
constexpr std::uint16_t VOCODE_NOTES_EVERY_CHANNEL = 0xFFFF;
// Every channel but 10, where General MIDI puts the drums.
constexpr std::uint16_t VOCODE_NOTES_MELODIC_CHANNELS = 0xFFFF & ~(1u << 9);

// Shaping beyond the five classic settings. Every default leaves the run exactly classic: the
// same samples out for every input and setting.
struct VocoderShaping {
    std::int32_t band_spacing = VOCODE_SPACING_LINEAR;
    // The frequency range the bands cover; bins outside it pass nothing. high_hz 0, or anything
    // above half the modulator's rate, means half that rate.
    double low_hz = 0.0;
    double high_hz = 0.0;
    // The modulator's analysis window. Hann keeps a loud band from raising its quiet
    // neighbours' levels, so that each band follows its own envelope; the carrier and the
    // output are not weighed.
    std::int32_t analysis_window = VOCODE_ANALYSIS_RECTANGULAR;
    // Share of white noise mixed into the carrier as it is read, 0 .. 1.
    double noise = 0.0;
    // When set, a window whose modulator level (RMS in dB below full scale) lies below gate_db
    // is silent; the crossfade fades into and out of it as into every window.
    bool gate = false;
    double gate_db = -120.0;
    // Not NONE: the carrier is synthesised at the modulator's rate, one band-limited oscillator
    // per frequency of synth_hz (none for noise), and carrier_name is not used.
    std::int32_t synth_wave = VOCODE_SYNTH_NONE;
    std::uint32_t synth_voices = 0;
    double synth_hz[VOCODE_SYNTH_VOICES_MAX] = {};
    // Set: the carrier is played from MIDI notes (notes.h), one band-limited voice of notes_wave
    // (VOCODE_SYNTH_SAW .. VOCODE_SYNTH_PULSE) per sounding note: in a file run those of the
    // Standard MIDI File that carrier_name names (track notes_track, counted from 1, or every
    // track for 0), at the modulator's rate; synth_wave is then not used.
    bool notes = false;
    std::int32_t notes_wave = VOCODE_SYNTH_SAW;
    std::uint32_t notes_track = 0;
    std::uint16_t notes_channels = VOCODE_NOTES_MELODIC_CHANNELS;
};

// Everything that decides how a vocoder sounds. The defaults are the classic run's.
struct VocoderSettings {
    std::uint32_t window_ms = 67;       // window length; the window holds the largest power of two
                                        // of samples not above rate * window_ms / 1000
    std::uint32_t overlap_percent = 50; // of the window that consecutive windows share, below 100
    std::int32_t band_count = 16;       // at least 1; lowered to what the window holds
    double volume = 1.0;                // gain before clipping
    bool normalize = true;              // divide each carrier band by its own level
    VocoderShaping shaping{};
};

// A named set of settings.
struct VocoderPreset {
    const char *name;    // one word: classic, clear, robot, whisper, choir, sing
    const char *summary; // one line for a list
    VocoderSettings settings;
};

constexpr std::size_t VOCODE_PRESET_COUNT = 6;

// Every preset, classic (the defaults exactly) first.
std::span<const VocoderPreset> vocode_presets();

// The preset of that name, or null.
const VocoderPreset *vocode_find_preset(std::string_view name);
