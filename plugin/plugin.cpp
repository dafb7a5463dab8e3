// The LV2 plug-in: the streaming engine between a host's ports. Everything the audio thread
// touches is made in instantiate: the stream's buffers for the longest window at the host's
// rate, the dry signal's delay line for the longest latency, the scratch of one chunk. A change
// of window length, overlap or bands is re-planned in those buffers by vocode_stream_configure,
// which never allocates, so run() works the same in every host, worker extension or not. The
// bank of voices that the MIDI input plays is made with the stream, whatever the carrier, so
// that choosing notes as the carrier allocates nothing either.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include "ports.h"
#include "stream.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using namespace plugin;

// run() hands the engine at most this many samples at a time: the silence of an unconnected
// carrier is this long.
constexpr std::uint32_t CHUNK = 1024;

// Denormal numbers flushed to zero while the plug-in runs, the caller's mode restored after:
// a decaying tail costs no more than silence.
class FlushDenormals {
public:
#if defined(__x86_64__) || defined(__i386__)
    FlushDenormals() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | 0x8040u);
    } // FTZ | DAZ
    ~FlushDenormals() {
        _mm_setcsr(saved_);
    }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    FlushDenormals() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved_));
        const std::uint64_t flushed = saved_ | (std::uint64_t{1} << 24); // FZ
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
    }
    ~FlushDenormals() {
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
    }

private:
    std::uint64_t saved_;
#endif
    FlushDenormals(const FlushDenormals &) = delete;
    FlushDenormals &operator=(const FlushDenormals &) = delete;
};

// A finite sample as it is, anything else as silence, as the stream takes it: the dry share then
// holds nothing the vocoded one would not. Told by the exponent's bits, which the compiler
// vectorises as it does not a floating-point comparison.
inline float finite_or_zero(float value) {
    constexpr std::uint32_t EXPONENT = 0x7f800000u;
    return (std::bit_cast<std::uint32_t>(value) & EXPONENT) != EXPONENT ? value : 0.0f;
}

struct Vocoder {
    const float *audio_in[2] = {};
    float *audio_out = nullptr;
    const float *controls[PORT_COUNT] = {};
    float *latency_out = nullptr;
    const LV2_Atom_Sequence *midi_in = nullptr;

    // What the host's URID map calls a MIDI message and the sequence's units (0: no map was
    // given, and no message is read).
    LV2_URID midi_event = 0;
    LV2_URID frame_time = 0;

    // The control values the stream was last configured from.
    float applied[PORT_COUNT] = {};
    bool made = false; // the settings make the carrier (a wave, notes): the Carrier input is unread
    VocoderStreamPtr stream;

    // The modulator's recent samples, for the dry share of the mix, delayed by the latency.
    std::vector<float> delay;
    std::uint32_t delay_mask = 0;
    std::uint32_t delay_position = 0;

    // The carrier of an unconnected Carrier input.
    std::vector<float> silence;
};

void read_controls(Vocoder &self) {
    bool changed = false;
    for (std::uint32_t port = PORT_WINDOW_MS; port < PORT_COUNT; ++port) {
        if (port == PORT_LATENCY || port == PORT_MIX || self.controls[port] == nullptr) {
            continue;
        }
        const float value = *self.controls[port];
        // Bitwise, so that a NaN left on a port counts as one change, not one per block.
        if (std::memcmp(&value, &self.applied[port], sizeof value) != 0) {
            self.applied[port] = value;
            changed = true;
        }
    }
    if (changed) {
        // Within the ranges the stream's capacity holds every setting; should it refuse one,
        // the stream goes on as it was.
        const VocoderSettings settings = settings_from_ports(self.applied);
        if (vocode_stream_configure(self.stream.get(), settings, nullptr)) {
            self.made = settings.shaping.synth_wave != VOCODE_SYNTH_NONE || settings.shaping.notes;
        }
    }
}

// Hands the stream the block's MIDI messages at their frames, before any sample of the block is
// made; those beyond a chunk wait in the stream for theirs.
void take_midi(Vocoder &self, std::uint32_t sample_count) {
    if (self.midi_in == nullptr || self.midi_event == 0) {
        return;
    }
    // Frames are the only time a sequence into an audio plug-in should carry; any other unit
    // is taken as the block's start.
    const std::uint32_t unit = self.midi_in->body.unit;
    const bool frames = unit == 0 || unit == self.frame_time;
    const std::int64_t last = sample_count > 0 ? sample_count - 1 : 0;
    LV2_ATOM_SEQUENCE_FOREACH(self.midi_in, event) {
        if (event->body.type != self.midi_event || event->body.size == 0) {
            continue;
        }
        const std::int64_t frame =
            frames ? std::clamp<std::int64_t>(event->time.frames, 0, last) : 0;
        vocode_stream_midi(self.stream.get(), static_cast<std::uint32_t>(frame),
                           static_cast<const std::uint8_t *>(LV2_ATOM_BODY_CONST(&event->body)),
                           event->body.size);
    }
}

LV2_Handle instantiate(const LV2_Descriptor *, double sample_rate, const char *,
                       const LV2_Feature *const *features) {
    if (!(sample_rate >= 1.0 && sample_rate <= 4.0e6)) {
        return nullptr;
    }
    try {
        auto self = std::make_unique<Vocoder>();
        const auto rate = static_cast<std::uint32_t>(std::lround(sample_rate));
        for (std::uint32_t port = 0; port < PORT_COUNT; ++port) {
            self->applied[port] = ports()[port].fallback;
        }
        for (const LV2_Feature *const *feature = features; feature && *feature; ++feature) {
            if (std::strcmp((*feature)->URI, LV2_URID__map) == 0 && (*feature)->data) {
                const auto *map = static_cast<const LV2_URID_Map *>((*feature)->data);
                self->midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
                self->frame_time = map->map(map->handle, LV2_ATOM__frameTime);
            }
        }
        VocoderStreamSetup setup;
        setup.settings = settings_from_ports(self->applied);
        // Made with notes, so that the bank is there; the ports' settings follow.
        setup.settings.shaping.notes = true;
        setup.rate = rate;
        setup.mode = VOCODE_STREAM_FLOAT;
        VocoderSettings longest = setup.settings;
        longest.window_ms = WINDOW_MS_MAX;
        setup.max_window_length = vocode_plan(longest, rate).window_length;
        self->stream.reset(vocode_stream_create(setup, nullptr));
        if (!self->stream || !vocode_stream_configure(
                                 self->stream.get(), settings_from_ports(self->applied), nullptr)) {
            return nullptr;
        }
        // The latency stays below the longest window.
        std::uint32_t size = 1;
        while (size < setup.max_window_length) {
            size *= 2u;
        }
        self->delay.assign(size, 0.0f);
        self->delay_mask = size - 1u;
        self->silence.assign(CHUNK, 0.0f);
        return self.release();
    } catch (...) {
        // Out of memory, or the engine's report of a setting it refuses: no instance.
        return nullptr;
    }
}

void connect_port(LV2_Handle handle, std::uint32_t port, void *data) {
    Vocoder &self = *static_cast<Vocoder *>(handle);
    switch (port) {
    case PORT_MODULATOR:
    case PORT_CARRIER:
        self.audio_in[port] = static_cast<const float *>(data);
        break;
    case PORT_OUTPUT:
        self.audio_out = static_cast<float *>(data);
        break;
    case PORT_LATENCY:
        self.latency_out = static_cast<float *>(data);
        break;
    case PORT_MIDI:
        self.midi_in = static_cast<const LV2_Atom_Sequence *>(data);
        break;
    default:
        if (port < PORT_COUNT) {
            self.controls[port] = static_cast<const float *>(data);
        }
        break;
    }
}

void activate(LV2_Handle handle) {
    Vocoder &self = *static_cast<Vocoder *>(handle);
    vocode_stream_reset(self.stream.get());
    std::fill(self.delay.begin(), self.delay.end(), 0.0f);
    self.delay_position = 0;
}

void run(LV2_Handle handle, std::uint32_t sample_count) {
    Vocoder &self = *static_cast<Vocoder *>(handle);
    FlushDenormals flush;
    read_controls(self);
    take_midi(self, sample_count);

    const float wet = self.controls[PORT_MIX] ? wet_share(*self.controls[PORT_MIX]) : 1.0f;
    const float dry = 1.0f - wet;
    const float *carrier_in = self.audio_in[PORT_CARRIER];
    for (std::uint32_t done = 0; done < sample_count;) {
        const std::uint32_t count = std::min(CHUNK, sample_count - done);
        const float *modulator = self.audio_in[PORT_MODULATOR] + done;
        // Kept for the dry share before the output, which may be the same memory, is written: in
        // at most two runs, to the ring's end and on from its start, each a plain loop.
        for (std::uint32_t i = 0; i < count;) {
            const std::uint32_t at = (self.delay_position + i) & self.delay_mask;
            const std::uint32_t run = std::min(count - i, self.delay_mask + 1u - at);
            const float *from = modulator + i;
            float *kept = self.delay.data() + at;
            for (std::uint32_t j = 0; j < run; ++j) {
                kept[j] = finite_or_zero(from[j]);
            }
            i += run;
        }
        const float *carrier = nullptr;
        if (!self.made) {
            carrier = carrier_in ? carrier_in + done : self.silence.data();
        }
        // The stream takes anything not finite as silence and clips its output.
        float *out = self.audio_out + done;
        vocode_stream_process(self.stream.get(), modulator, carrier, out, count);
        if (dry > 0.0f) {
            const std::uint32_t from =
                self.delay_position - vocode_stream_latency(self.stream.get());
            for (std::uint32_t i = 0; i < count; ++i) {
                out[i] = wet * out[i] + dry * self.delay[(from + i) & self.delay_mask];
            }
        }
        self.delay_position = (self.delay_position + count) & self.delay_mask;
        done += count;
    }
    if (self.latency_out) {
        *self.latency_out = static_cast<float>(vocode_stream_latency(self.stream.get()));
    }
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Vocoder *>(handle);
}

const void *extension_data(const char *) {
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {
    PLUGIN_URI, instantiate, connect_port, activate, run, nullptr, cleanup, extension_data,
};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}
