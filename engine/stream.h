// The vocoder as a stream of blocks, for hosts that vocode as the sound goes by: a plug-in, a
// player, a program of one's own.
//
// A stream is made from settings and a sample rate. It takes blocks of modulator and carrier
// samples of any size, from 1 sample to millions, and gives as many output samples, delayed by
// its latency; the output does not depend on how the input is cut into blocks. At the end,
// vocode_stream_drain completes the last window and gives what is left.
//
// What a host may rely on:
// - Real time: after vocode_stream_create, no operation but vocode_stream_destroy allocates,
//   takes a lock, waits or makes a system call (vocode_stream_configure with a null error
//   included), so an audio thread may call them. Their time depends on the block and the window,
//   never on the moment.
// - Threads: a stream is used by one thread at a time; streams are independent of each other.
// - Ownership: the stream owns everything it uses; the blocks are the caller's, read or written
//   during the call only. Input and output blocks may be the same memory.
// - Errors: vocode_stream_create and vocode_stream_configure return them; the others cannot
//   fail. Nothing ends the process or calls error_hook.
// - Modes: a stream takes the calls of its own mode. A processing call of the other mode writes
//   count samples of silence, a drain of the other mode writes nothing and returns 0, and the
//   stream stays as it was.
// - Floating point: samples in [-1, 1]; anything not finite is taken as silence; the output is
//   clipped to [-1, 1], so it is always finite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "error.h"
#include "plan.h"
#include "settings.h"

// How a stream's samples are represented.
// Float samples in [-1, 1], computed in single precision on real transforms: the quantised
// mode's sound without its 16-bit rounding.
constexpr std::int32_t VOCODE_STREAM_FLOAT = 0;
// 16-bit samples at a file's width (-127 .. 127 for 8 bits), each window quantised and the
// crossfade truncated exactly as the classic file run does: fed a file run's inputs, the output
// is that run's, byte for byte.
constexpr std::int32_t VOCODE_STREAM_QUANTISED = 1;

struct VocoderStreamSetup {
    VocoderSettings settings;
    std::uint32_t rate = 0; // samples per second of the modulator, the carrier and the output
    std::int32_t mode = VOCODE_STREAM_FLOAT;
    // The largest sample magnitude of each input's and the output's width, in the quantised
    // mode: 32767 for 16 bits, 127 for 8.
    std::int16_t modulator_max = 32767;
    std::int16_t carrier_max = 32767;
    std::int16_t output_max = 32767;
    // The longest window that vocode_stream_configure may switch to without allocating, in
    // samples (rounded up to a power of two); 0: the settings' own window, and a configure that
    // changes the window or the synthesised carrier is refused.
    std::uint32_t max_window_length = 0;
};

struct VocoderStream;

// A new stream, or null with error filled (when not null): settings that plan no window
// (vocode_plan's reports), a rate of 0, a band range that holds no bin, exhausted memory.
VocoderStream *vocode_stream_create(const VocoderStreamSetup &setup, ErrorInfo *error);

// Releases the stream; harmless on null.
void vocode_stream_destroy(VocoderStream *stream);

struct VocoderStreamDeleter {
    void operator()(VocoderStream *stream) const noexcept { vocode_stream_destroy(stream); }
};
using VocoderStreamPtr = std::unique_ptr<VocoderStream, VocoderStreamDeleter>;

// The output's delay behind the input in samples: N - 1, where N is the window length. The
// first latency samples of a fresh stream are silence.
std::uint32_t vocode_stream_latency(const VocoderStream *stream);

// What the stream's settings come to at its rate: N, V, the bands.
const VocoderPlan &vocode_stream_plan(const VocoderStream *stream);

// The settings in force.
const VocoderSettings &vocode_stream_settings(const VocoderStream *stream);

// Changes the settings between blocks. Volume, normalize, the noise share and the gate take
// effect with the next window; the bands (count, spacing, range) and the analysis window too,
// without a break. A new window length or overlap within the capacity starts the stream over
// (its latency may change). Returns false and changes nothing when the settings plan no window,
// their window passes the capacity, their range holds no bin, or, without a capacity, the window
// or the synthesised carrier would change; error (null: none) says why, and allocates only then.
bool vocode_stream_configure(VocoderStream *stream, const VocoderSettings &settings,
                             ErrorInfo *error);

// Vocodes count samples of each input into count output samples (VOCODE_STREAM_FLOAT). carrier
// may be null when the settings synthesise the carrier or play it from notes (its samples are
// then not read).
void vocode_stream_process(VocoderStream *stream, const float *modulator, const float *carrier,
                           float *output, std::size_t count);

// The same with 16-bit samples (VOCODE_STREAM_QUANTISED).
void vocode_stream_process_samples(VocoderStream *stream, const std::int16_t *modulator,
                                   const std::int16_t *carrier, std::int16_t *output,
                                   std::size_t count);

// The carrier samples that vocode_stream_drain reads to complete the last window: up to N.
std::size_t vocode_stream_drain_carrier(const VocoderStream *stream);

// The output samples that vocode_stream_drain writes: at most the latency plus 2 N.
std::size_t vocode_stream_drain_length(const VocoderStream *stream);

// Ends the input: the modulator is silent from its last sample on; the window that holds that
// sample (the first window when none was given) is completed with vocode_stream_drain_carrier()
// samples of carrier (null: silence) and vocoded, and every output sample not yet given, the
// last window's overlap and any latency not yet given included, is written to output. Returns
// how many (vocode_stream_drain_length()). The stream then starts over as if new.
std::size_t vocode_stream_drain(VocoderStream *stream, const float *carrier, float *output);
std::size_t vocode_stream_drain_samples(VocoderStream *stream, const std::int16_t *carrier,
                                        std::int16_t *output);

// Forgets every sample given and everything held: the stream starts over as if new, with its
// settings (every note silent).
void vocode_stream_reset(VocoderStream *stream);

// With the settings' notes set, the carrier is played from MIDI: this hands the bank one
// message (a status byte and its data; notes.h says which it plays) to take effect offset
// samples after the first input sample of the next vocode_stream_process, or of a later block
// when offset lies beyond that one; it is then heard in the output the latency later. Messages
// take effect in the order given. Returns false, holding nothing, while the settings play no
// notes or when VOCODE_NOTES_QUEUE messages wait already. The carrier given to the processing
// calls is not read. The bank of voices is made with the stream when its settings play notes;
// vocode_stream_configure may then turn them off (silencing them) and on again and choose their
// channels, but not give notes to a stream made without, nor change their wave.
bool vocode_stream_midi(VocoderStream *stream, std::uint32_t offset, const std::uint8_t *bytes,
                        std::size_t size);
