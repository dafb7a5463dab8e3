/*
 * Describes the plug-in's ports in one constant table and converts between control values, an
 * array indexed by Port, and the engine's VocoderSettings. settings_from_ports reads its values
 * through clamped, so the table's range and default decide what reaches the engine, then rounds
 * them and turns percentages and special end values into engine terms. ports_from_settings goes
 * the other way for presets, starting from the table's defaults. The two must stay inverse: a
 * unit, rounding or special value changed in one has to change in the other. All data here is
 * constant, so the functions may be called in any order.
 */
#include "ports.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace plugin {

namespace {

// PORT_TABLE keeps a span into this array and the ones below, not a copy, so they have to stay at
// namespace scope.
constexpr ScalePoint SPACING_POINTS[] = {
    {VOCODE_SPACING_LINEAR, "Linear"},
    {VOCODE_SPACING_LOG, "Logarithmic"},
};

constexpr ScalePoint ANALYSIS_POINTS[] = {
    {VOCODE_ANALYSIS_RECTANGULAR, "Rectangular"},
    {VOCODE_ANALYSIS_HANN, "Hann"},
};

// Beside the engine's own waves stands CARRIER_NOTES, one past the noise wave. It is a value of
// the port alone, and settings_from_ports takes it out before the engine's wave is set.
constexpr ScalePoint CARRIER_POINTS[] = {
    {VOCODE_SYNTH_NONE, "Carrier input"}, {VOCODE_SYNTH_SAW, "Sawtooth"},
    {VOCODE_SYNTH_SQUARE, "Square"},      {VOCODE_SYNTH_TRIANGLE, "Triangle"},
    {VOCODE_SYNTH_PULSE, "Pulse"},        {VOCODE_SYNTH_NOISE, "White noise"},
    {CARRIER_NOTES, "MIDI notes"},
};

// 0 and 17 lie just outside the MIDI channels 1 to 16, so one integer control can hold both the
// single channels and the two groups.
constexpr ScalePoint MIDI_CHANNEL_POINTS[] = {
    {MIDI_CHANNEL_MELODIC, "All but 10"},
    {1, "1"},
    {2, "2"},
    {3, "3"},
    {4, "4"},
    {5, "5"},
    {6, "6"},
    {7, "7"},
    {8, "8"},
    {9, "9"},
    {10, "10"},
    {11, "11"},
    {12, "12"},
    {13, "13"},
    {14, "14"},
    {15, "15"},
    {16, "16"},
    {MIDI_CHANNEL_EVERY, "All"},
};

// A single named point on a continuous control: it labels the end of the range that means off, and
// the values above it stay free.
constexpr ScalePoint GATE_POINTS[] = {{GATE_OFF, "Off"}};
constexpr ScalePoint LOW_POINTS[] = {{0.0f, "Lowest"}};
constexpr ScalePoint VOICE_POINTS[] = {{0.0f, "Off"}};

// The classic settings, where the ports start.
constexpr VocoderSettings CLASSIC{};

// The highest frequency a band may reach; the default lies above half of any common rate, which
// the engine takes as half the rate: the whole spectrum.
constexpr float HIGH_HZ_MAX = 96000.0f;

constexpr float VOICE_HZ_MAX = 20000.0f;

// Builds the row of one voice port, so that the eight differ in symbol, name and default alone.
// The range starts at 0 because settings_from_ports leaves out a voice at 0.
constexpr PortInfo voice(const char *symbol, const char *name, float fallback) {
    return {symbol,
            name,
            PortKind::control_in,
            0.0f,
            VOICE_HZ_MAX,
            fallback,
            Unit::hz,
            PROPERTY_LOGARITHMIC,
            VOICE_POINTS,
            "A voice of the synthesised carrier (sawtooth, square, triangle or pulse); 0: off."};
}

// Rows must stand in the order of enum Port, as the index alone ties a row to its port. Two rows
// swapped would still compile, and each control would then be read with the other's range and
// default. Members left out at the end of a row, as for the output, take the defaults of PortInfo.
constexpr PortInfo PORT_TABLE[] = {
    {"modulator",
     "Modulator",
     PortKind::audio_in,
     0,
     0,
     0,
     Unit::none,
     0,
     {},
     "The sound whose band levels are imposed on the carrier: speech."},
    {"carrier",
     "Carrier",
     PortKind::audio_in,
     0,
     0,
     0,
     Unit::none,
     PROPERTY_SIDE_CHAIN | PROPERTY_OPTIONAL,
     {},
     "A rich, sustained sound, such as a synthesiser's chord."},
    {"output", "Output", PortKind::audio_out},
    {"window_ms",
     "Window length",
     PortKind::control_in,
     1.0f,
     WINDOW_MS_MAX,
     static_cast<float>(CLASSIC.window_ms),
     Unit::ms,
     PROPERTY_INTEGER | PROPERTY_ARTIFACTS,
     {},
     "Taken down to a power of two samples; longer windows follow the modulator more slowly."},
    {"overlap",
     "Overlap",
     PortKind::control_in,
     0.0f,
     99.0f,
     static_cast<float>(CLASSIC.overlap_percent),
     Unit::percent,
     PROPERTY_INTEGER | PROPERTY_ARTIFACTS,
     {},
     "How much of each window the next one crossfades with."},
    {"bands",
     "Bands",
     PortKind::control_in,
     1.0f,
     256.0f,
     static_cast<float>(CLASSIC.band_count),
     Unit::none,
     PROPERTY_INTEGER,
     {},
     "At most half the window in samples."},
    {"band_spacing", "Band spacing", PortKind::control_in, 0.0f, 1.0f,
     static_cast<float>(CLASSIC.shaping.band_spacing), Unit::none,
     PROPERTY_INTEGER | PROPERTY_ENUMERATION, SPACING_POINTS,
     "Equal widths, or edges in geometric progression."},
    {"low_hz", "Low frequency", PortKind::control_in, 0.0f, 20000.0f,
     static_cast<float>(CLASSIC.shaping.low_hz), Unit::hz, 0, LOW_POINTS,
     "The lowest frequency the bands cover."},
    {"high_hz",
     "High frequency",
     PortKind::control_in,
     20.0f,
     HIGH_HZ_MAX,
     HIGH_HZ_MAX,
     Unit::hz,
     PROPERTY_LOGARITHMIC,
     {},
     "The highest frequency the bands cover; at or above half the sample rate, all of it."},
    {"analysis_window", "Analysis window", PortKind::control_in, 0.0f, 1.0f,
     static_cast<float>(CLASSIC.shaping.analysis_window), Unit::none,
     PROPERTY_INTEGER | PROPERTY_ENUMERATION, ANALYSIS_POINTS,
     "How the modulator is weighed before its band levels are measured; Hann keeps loud bands "
     "from raising their quiet neighbours."},
    {"noise",
     "Noise",
     PortKind::control_in,
     0.0f,
     100.0f,
     static_cast<float>(CLASSIC.shaping.noise * 100.0),
     Unit::percent,
     0,
     {},
     "White noise mixed into the carrier, which lets consonants through."},
    {"gate", "Gate", PortKind::control_in, GATE_OFF, 0.0f, GATE_OFF, Unit::db, 0, GATE_POINTS,
     "Windows whose modulator level lies below are silent."},
    {"volume",
     "Volume",
     PortKind::control_in,
     0.0f,
     1000.0f,
     static_cast<float>(CLASSIC.volume * 100.0),
     Unit::percent,
     0,
     {},
     "Gain before clipping."},
    {"normalize",
     "Normalize",
     PortKind::control_in,
     0.0f,
     1.0f,
     CLASSIC.normalize ? 1.0f : 0.0f,
     Unit::none,
     PROPERTY_TOGGLED,
     {},
     "Divide each carrier band by its own level."},
    {"mix",
     "Dry/wet",
     PortKind::control_in,
     0.0f,
     100.0f,
     100.0f,
     Unit::percent,
     0,
     {},
     "The share of the vocoded sound beside the modulator, which is delayed to match it."},
    {"carrier_source", "Carrier source", PortKind::control_in, 0.0f, CARRIER_NOTES,
     static_cast<float>(CLASSIC.shaping.synth_wave), Unit::none,
     PROPERTY_INTEGER | PROPERTY_ENUMERATION, CARRIER_POINTS,
     "The carrier input, a band-limited wave made by the plug-in at the voices' frequencies, or "
     "a sawtooth voice for each note the MIDI input plays."},
    voice("voice_1", "Voice 1", 110.0f),
    voice("voice_2", "Voice 2", 0.0f),
    voice("voice_3", "Voice 3", 0.0f),
    voice("voice_4", "Voice 4", 0.0f),
    voice("voice_5", "Voice 5", 0.0f),
    voice("voice_6", "Voice 6", 0.0f),
    voice("voice_7", "Voice 7", 0.0f),
    voice("voice_8", "Voice 8", 0.0f),
    {"latency",
     "Latency",
     PortKind::control_out,
     0.0f,
     131071.0f,
     0.0f,
     Unit::frame,
     PROPERTY_INTEGER | PROPERTY_LATENCY,
     {},
     nullptr},
    {"midi_in",
     "MIDI in",
     PortKind::midi_in,
     0,
     0,
     0,
     Unit::none,
     PROPERTY_OPTIONAL,
     {},
     "The notes the carrier plays when its source is MIDI notes: up to 16 at once, with pitch "
     "bend and the sustain pedal."},
    {"midi_channel", "MIDI channel", PortKind::control_in, MIDI_CHANNEL_MELODIC, MIDI_CHANNEL_EVERY,
     MIDI_CHANNEL_MELODIC, Unit::none, PROPERTY_INTEGER | PROPERTY_ENUMERATION, MIDI_CHANNEL_POINTS,
     "The channel whose notes the carrier plays; every channel but 10, where General MIDI puts "
     "the drums, or every channel."},
};
// Catches a row or an enumerator added without its partner; it compares the counts, not the order.
static_assert(std::size(PORT_TABLE) == PORT_COUNT);

// A control's value within its port's range; not a number: its default.
float clamped(const float *values, Port port) {
    const PortInfo &info = PORT_TABLE[port];
    const float value = values[port];
    // This has to come before the clamp: comparisons with a NaN are false, so std::clamp would
    // hand it on, and rounding it to an integer in whole would have no defined result. Infinities
    // need no case of their own, since they clamp to an end of the range.
    if (std::isnan(value)) {
        return info.fallback;
    }
    return std::clamp(value, info.minimum, info.maximum);
}

// Rounds to the nearest integer, halves away from zero: 30.4 gives 30 and 30.5 gives 31. Clamping
// first keeps the number well inside 32 bits, whatever the host wrote.
std::int32_t whole(const float *values, Port port) {
    return static_cast<std::int32_t>(std::lround(clamped(values, port)));
}

// Frequencies are taken to a hundredth of a hertz, so that a preset's 130.81 Hz, stored as the
// nearest float, is the engine's 130.81 again.
double hundredths(float value) {
    // The float nearest 130.81 is about 130.8099976; times 100 and rounded that is 13081, and
    // divided by 100 the double 130.81. The division comes last so that the result is the double
    // nearest the decimal, as a literal in the source would be.
    return std::round(static_cast<double>(value) * 100.0) / 100.0;
}

} // namespace

std::span<const PortInfo> ports() {
    return PORT_TABLE;
}

VocoderSettings settings_from_ports(const float *values) {
    // Starts from the engine's defaults, which stay wherever a branch below assigns nothing: the
    // gate's level while it is off, or the channels for the melodic choice.
    VocoderSettings settings;
    settings.window_ms = static_cast<std::uint32_t>(whole(values, PORT_WINDOW_MS));
    settings.overlap_percent = static_cast<std::uint32_t>(whole(values, PORT_OVERLAP));
    settings.band_count = whole(values, PORT_BANDS);
    settings.volume = static_cast<double>(clamped(values, PORT_VOLUME)) / 100.0;
    // A toggle may arrive as any float; above one half counts as on, and exactly 0.5 as off.
    settings.normalize = clamped(values, PORT_NORMALIZE) > 0.5f;

    VocoderShaping &shaping = settings.shaping;
    shaping.band_spacing = whole(values, PORT_SPACING);
    shaping.low_hz = hundredths(clamped(values, PORT_LOW_HZ));
    const float high = clamped(values, PORT_HIGH_HZ);
    // The top of the range stands for no limit and is handed over as 0, which ports_from_settings
    // turns back into the top. 95000 Hz would go through as a real limit.
    shaping.high_hz = high >= HIGH_HZ_MAX ? 0.0 : hundredths(high);
    shaping.analysis_window = whole(values, PORT_ANALYSIS);
    // In whole hundredths of a percent, so that 20 % is the engine's 0.2 exactly.
    shaping.noise = std::round(static_cast<double>(clamped(values, PORT_NOISE)) * 100.0) / 10000.0;
    const float gate = clamped(values, PORT_GATE);
    // Only the lowest setting turns the gate off: -120 dB gives no gate, -119.5 dB a gate at
    // -119.5. The level is rounded to hundredths like the frequencies, so that a preset's level
    // comes back equal.
    shaping.gate = gate > GATE_OFF;
    if (shaping.gate) {
        shaping.gate_db = hundredths(gate);
    }
    // A single channel becomes one bit of a 16-bit mask, channel 1 the lowest: 10 gives 1 << 9, or
    // 0x0200, and 16 gives 0x8000. The melodic choice has no branch and keeps the default mask.
    const std::int32_t channel = whole(values, PORT_MIDI_CHANNEL);
    if (channel == static_cast<std::int32_t>(MIDI_CHANNEL_EVERY)) {
        shaping.notes_channels = VOCODE_NOTES_EVERY_CHANNEL;
    } else if (channel != static_cast<std::int32_t>(MIDI_CHANNEL_MELODIC)) {
        shaping.notes_channels = static_cast<std::uint16_t>(1u << (channel - 1));
    }
    const std::int32_t source = whole(values, PORT_CARRIER_SOURCE);
    // The notes choice is no wave of the engine's, so it sets a flag and the wave becomes none;
    // any other value is the wave itself.
    shaping.notes = source == static_cast<std::int32_t>(CARRIER_NOTES);
    shaping.synth_wave = shaping.notes ? VOCODE_SYNTH_NONE : source;
    // Frequencies matter only to waves with a pitch; for the carrier input, noise and MIDI notes
    // the voice ports are not read.
    if (shaping.synth_wave != VOCODE_SYNTH_NONE && shaping.synth_wave != VOCODE_SYNTH_NOISE) {
        for (std::uint32_t i = 0; i < VOICE_PORTS; ++i) {
            const double hz = hundredths(clamped(values, static_cast<Port>(PORT_VOICE_FIRST + i)));
            // Silent ports are skipped and the rest packed together: 110, 0 and 220 Hz give two
            // voices, 110 and 220. The test follows the rounding, so 0.004 Hz counts as off too.
            if (hz > 0.0) {
                shaping.synth_hz[shaping.synth_voices++] = hz;
            }
        }
    }
    return settings;
}

void ports_from_settings(const VocoderSettings &settings, float *values) {
    // Fills all PORT_COUNT entries, so the caller's array must be that long but need not be
    // initialised. Ports without a setting, such as the mix, keep this value.
    for (std::uint32_t port = 0; port < PORT_COUNT; ++port) {
        values[port] = PORT_TABLE[port].fallback;
    }
    const VocoderShaping &shaping = settings.shaping;
    values[PORT_WINDOW_MS] = static_cast<float>(settings.window_ms);
    values[PORT_OVERLAP] = static_cast<float>(settings.overlap_percent);
    values[PORT_BANDS] = static_cast<float>(settings.band_count);
    values[PORT_VOLUME] = static_cast<float>(settings.volume * 100.0);
    values[PORT_NORMALIZE] = settings.normalize ? 1.0f : 0.0f;
    values[PORT_SPACING] = static_cast<float>(shaping.band_spacing);
    values[PORT_LOW_HZ] = static_cast<float>(shaping.low_hz);
    values[PORT_HIGH_HZ] =
        shaping.high_hz > 0.0 ? static_cast<float>(shaping.high_hz) : HIGH_HZ_MAX;
    values[PORT_ANALYSIS] = static_cast<float>(shaping.analysis_window);
    values[PORT_NOISE] = static_cast<float>(shaping.noise * 100.0);
    values[PORT_GATE] = shaping.gate ? static_cast<float>(shaping.gate_db) : GATE_OFF;
    values[PORT_CARRIER_SOURCE] =
        shaping.notes ? CARRIER_NOTES : static_cast<float>(shaping.synth_wave);
    // A mask that matches neither this nor a single channel below leaves the port at its default,
    // every channel but 10.
    if (shaping.notes_channels == VOCODE_NOTES_EVERY_CHANNEL) {
        values[PORT_MIDI_CHANNEL] = MIDI_CHANNEL_EVERY;
    }
    for (std::uint32_t channel = 1; channel <= 16; ++channel) {
        // Undoes the shift in settings_from_ports: a mask of 0x0200 equals 1 << 9, so the port
        // gets 10.
        if (shaping.notes_channels == 1u << (channel - 1)) {
            values[PORT_MIDI_CHANNEL] = static_cast<float>(channel);
        }
    }
    // Without voices the ports keep their defaults, so voice 1 stays at 110 Hz and there is a
    // pitch when the user turns to a synthesised wave. With voices, the ports past the last are
    // set to 0; voices beyond VOICE_PORTS are not written.
    if (shaping.synth_voices > 0) {
        for (std::uint32_t i = 0; i < VOICE_PORTS; ++i) {
            values[PORT_VOICE_FIRST + i] =
                i < shaping.synth_voices ? static_cast<float>(shaping.synth_hz[i]) : 0.0f;
        }
    }
}

VocoderPreset plugin_preset(const VocoderPreset &preset) {
    VocoderPreset held = preset;
    // The string_view makes this a comparison of characters; two plain pointers would compare by
    // address.
    if (std::string_view(preset.name) == "sing") {
        held.summary = "a voice that sings the notes of the MIDI input: 30 ms Hann-analysed "
                       "windows, 32 log bands from 80 Hz to 10 kHz, 1 % noise, a gate at -60 dB";
        VocoderShaping &shaping = held.settings.shaping;
        // This is the form settings_from_ports gives for the notes choice: the flag set, no wave,
        // no voices. With a wave or voices left in, the preset would not come back equal from its
        // port values.
        shaping.notes = true;
        shaping.synth_wave = VOCODE_SYNTH_NONE;
        shaping.synth_voices = 0;
    }
    return held;
}

// Takes the bare value because the mix is not part of VocoderSettings. A NaN gives fully wet, the
// same as the port's default of 100, and 25 gives 0.25; the limits here must match the mix row in
// PORT_TABLE.
float wet_share(float mix_value) {
    if (std::isnan(mix_value)) {
        return 1.0f;
    }
    return std::clamp(mix_value, 0.0f, 100.0f) / 100.0f;
}

} // namespace plugin
