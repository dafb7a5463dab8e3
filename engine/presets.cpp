// The presets: named sets of settings, tuned for how they sound.
#include "settings.h"
#include "version.h"

#include <array>

namespace {

constexpr VocoderShaping CLASSIC_SHAPING{};

// Tuned on the band-envelope measure of bench/measure_presets.sh: the Hann analysis window
// matters most, then short windows with a wide overlap and many log bands.
constexpr VocoderShaping CLEAR_SHAPING{
    .band_spacing = VOCODE_SPACING_LOG,
    .low_hz = 80.0,
    .high_hz = 10000.0,
    .analysis_window = VOCODE_ANALYSIS_HANN,
    .noise = 0.2,
    .gate = true,
    .gate_db = -60.0,
};

constexpr VocoderShaping ROBOT_SHAPING{
    .analysis_window = VOCODE_ANALYSIS_HANN,
    .synth_wave = VOCODE_SYNTH_PULSE,
    .synth_voices = 1,
    .synth_hz = {110.0},
};

constexpr VocoderShaping WHISPER_SHAPING{
    .band_spacing = VOCODE_SPACING_LOG,
    .low_hz = 80.0,
    .high_hz = 10000.0,
    .analysis_window = VOCODE_ANALYSIS_HANN,
    .gate = true,
    .gate_db = -60.0,
    .synth_wave = VOCODE_SYNTH_NOISE,
};

// A major chord over two octaves, each note doubled a little sharp so that the voices beat.
constexpr VocoderShaping CHOIR_SHAPING{
    .band_spacing = VOCODE_SPACING_LOG,
    .low_hz = 80.0,
    .high_hz = 10000.0,
    .analysis_window = VOCODE_ANALYSIS_HANN,
    .noise = 0.05,
    .gate = true,
    .gate_db = -60.0,
    .synth_wave = VOCODE_SYNTH_SAW,
    .synth_voices = 8,
    .synth_hz = {130.81, 131.5, 164.81, 165.6, 196.0, 197.0, 261.63, 262.9},
};

// Tuned on bench/measure_presets.sh with a carrier of notes (the example melody, through
// --carrier-midi): the envelope measure and the output's pitch clarity together. A little noise
// lets the bands between the notes' harmonics follow the voice; more buries the notes.
constexpr VocoderShaping SING_SHAPING{
    .band_spacing = VOCODE_SPACING_LOG,
    .low_hz = 80.0,
    .high_hz = 10000.0,
    .analysis_window = VOCODE_ANALYSIS_HANN,
    .noise = 0.01,
    .gate = true,
    .gate_db = -60.0,
};

} // namespace

namespace {

constexpr std::array<VocoderPreset, VOCODE_PRESET_COUNT> PRESETS{{
    {"classic",
     "the defaults: 67 ms windows, 16 linear bands over the whole spectrum",
     {67, 50, 16, 1.0, true, CLASSIC_SHAPING}},
    {"clear",
     "the most intelligible speech: 15 ms Hann-analysed windows, 48 log bands from 80 Hz to "
     "10 kHz, 20 % noise, a gate at -60 dB",
     {15, 75, 48, 1.0, true, CLEAR_SHAPING}},
    {"robot",
     "a monotone robot: a pulse wave at 110 Hz as the carrier, 16 linear bands",
     {40, 50, 16, 1.0, true, ROBOT_SHAPING}},
    {"whisper",
     "whispered speech: white noise as the carrier, 32 log bands, a gate",
     {15, 75, 32, 1.0, true, WHISPER_SHAPING}},
    {"choir",
     "a choir: a major chord of eight sawtooth voices as the carrier, 32 log bands",
     {30, 75, 32, 1.0, true, CHOIR_SHAPING}},
    {"sing",
     "a voice that sings the notes of --carrier-midi (or of any carrier): 30 ms Hann-analysed "
     "windows, 32 log bands from 80 Hz to 10 kHz, 1 % noise, a gate at -60 dB",
     {30, 75, 32, 1.0, true, SING_SHAPING}},
}};

} // namespace

std::span<const VocoderPreset> vocode_presets() {
    return PRESETS;
}

const VocoderPreset *vocode_find_preset(std::string_view name) {
    for (const VocoderPreset &preset : PRESETS) {
        if (name == preset.name) {
            return &preset;
        }
    }
    return nullptr;
}

const char *vocode_version() {
    return SORVENDA_VERSION_STRING;
}
