// A file run's inputs read ahead of its windows on a thread of their own, internal to the engine.
//
// The thread makes the very reads the run makes without it, of the same sizes and in the same
// order (vocode_read_modulator, then vocode_read_carrier: the first window's N samples of each,
// then S of each a window), into a bounded ring of windows, so that decoding, converting and
// resampling go on while the windows are vocoded, and every sample is what it would be. It stops
// at the modulator's end, after a read that reports, or when told to. The run takes the windows
// in order, each window's modulator samples and then its carrier's; what a read reported on the
// thread is reported again on the taking thread, where the run meets it.
#pragma once

#include <cstdint>

#include "wave.h"

struct VocoderReadAhead;

// Starts reading modulator and carrier (null when the run makes its carrier) in windows of
// first samples, then step samples. Null when the system gives no thread: the run then reads
// the inputs itself. The inputs are the thread's until vocode_read_ahead_stop.
VocoderReadAhead *vocode_read_ahead_start(WaveFile *modulator, WaveFile *carrier,
                                          std::uint32_t first, std::uint32_t step);

// The next window's modulator samples, as vocode_read_modulator gives them; count is the
// window's size. Waits for them when the thread is behind.
std::uint32_t vocode_read_ahead_modulator(VocoderReadAhead *ahead, std::int16_t *samples,
                                          std::uint32_t count);

// The same window's carrier samples, as vocode_read_carrier gives them.
void vocode_read_ahead_carrier(VocoderReadAhead *ahead, std::int16_t *samples, std::uint32_t count);

// Tells the thread to stop, joins it (a read under way finishes first) and releases the reader.
// Harmless on null.
void vocode_read_ahead_stop(VocoderReadAhead *ahead) noexcept;
