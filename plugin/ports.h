// The LV2 plug-in's ports, once: the plug-in reads its controls through this table, the bundle's
// description (sorvenda.ttl, presets.ttl) is written from it, and the tests check against it.
#pragma once

#include <cstdint>
#include <span>

#include "settings.h"

namespace plugin {

constexpr const char *PLUGIN_URI = "urn:sorvenda:vocoder";
// A preset's URI is this followed by its name.
constexpr const char *PRESET_URI_PREFIX = "urn:sorvenda:vocoder:preset:";

// The port indices, in the order of PORTS.
enum Port : std::uint32_t {
    PORT_MODULATOR,
    PORT_CARRIER,
    PORT_OUTPUT,
    PORT_WINDOW_MS,
    PORT_OVERLAP,
    PORT_BANDS,
    PORT_SPACING,
    PORT_LOW_HZ,
    PORT_HIGH_HZ,
    PORT_ANALYSIS,
    PORT_NOISE,
    PORT_GATE,
    PORT_VOLUME,
    PORT_NORMALIZE,
    PORT_MIX,
    PORT_CARRIER_SOURCE,
    PORT_VOICE_FIRST,
    PORT_VOICE_LAST = PORT_VOICE_FIRST + 7,
    PORT_LATENCY,
    // After the ports of the first release, so that their indices stay.
    PORT_MIDI,
    PORT_MIDI_CHANNEL,
    PORT_COUNT
};

// Voices of a synthesised carrier that the plug-in offers, one frequency port each.
constexpr std::uint32_t VOICE_PORTS = PORT_VOICE_LAST - PORT_VOICE_FIRST + 1;

enum class PortKind { audio_in, audio_out, control_in, control_out, midi_in };

// The LV2 units (http://lv2plug.in/ns/extensions/units#) a control is given in.
enum class Unit { none, ms, percent, hz, db, frame };

// Port properties, or-ed together.
enum : std::uint32_t {
    PROPERTY_INTEGER = 1u << 0,
    PROPERTY_TOGGLED = 1u << 1,
    PROPERTY_ENUMERATION = 1u << 2,
    PROPERTY_SIDE_CHAIN = 1u << 3,
    PROPERTY_OPTIONAL = 1u << 4,    // may be left unconnected
    PROPERTY_LATENCY = 1u << 5,     // reports the latency, in frames
    PROPERTY_LOGARITHMIC = 1u << 6, // best shown on a logarithmic scale
    PROPERTY_ARTIFACTS = 1u << 7,   // a change restarts the stream: a short gap
};

struct ScalePoint {
    float value;
    const char *label;
};

struct PortInfo {
    const char *symbol;
    const char *name;
    PortKind kind;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float fallback = 0.0f; // the default
    Unit unit = Unit::none;
    std::uint32_t properties = 0;
    std::span<const ScalePoint> points{};
    const char *comment = nullptr;
};

// Every port, indexed by Port.
std::span<const PortInfo> ports();

// The longest window the plug-in offers; the stream's buffers are sized for it at the host's rate.
constexpr std::uint32_t WINDOW_MS_MAX = 500;

// The gate's lowest setting, which turns it off.
constexpr float GATE_OFF = -120.0f;

// The carrier source beyond the synthesised waves: the notes of the MIDI input, played by the
// engine's bank of voices (sawtooth: a bank of another wave would need a new stream).
constexpr float CARRIER_NOTES = static_cast<float>(VOCODE_SYNTH_NOISE + 1);

// The MIDI channel control: every channel but 10 (the drums), one channel, or every channel.
constexpr float MIDI_CHANNEL_MELODIC = 0.0f;
constexpr float MIDI_CHANNEL_EVERY = 17.0f;

// The engine's settings that the control ports hold (values indexed by Port; audio ports are not
// read). Values outside a port's range are taken at its nearest end, and anything that is not a
// number as the port's default, so that a host cannot hand the engine an invalid setting.
VocoderSettings settings_from_ports(const float *values);

// The control values that give settings, for a preset: the inverse of settings_from_ports for
// every setting the ports hold. The ports of nothing the settings use keep their defaults: the
// mix is fully wet, the voices of a carrier that is not synthesised stay as they are by default.
// Notes play from the MIDI input; the ports hold their channels as one channel, every channel
// or every channel but 10, and their wave as the sawtooth alone.
void ports_from_settings(const VocoderSettings &settings, float *values);

// A preset as the plug-in holds it: the engine's, but sing, made for a carrier of notes, plays
// those of the MIDI input.
VocoderPreset plugin_preset(const VocoderPreset &preset);

// The dry/wet control as the share of the vocoded signal, 0 .. 1.
float wet_share(float mix_value);

} // namespace plugin
