// RIFF WAVE files holding PCM samples: row WAVE_FORMAT_RIFF of wave_formats. 16-bit samples are
// little-endian; 8-bit samples are unsigned, stored with the offset 128.
#pragma once

#include <cstdio>

#include "wave.h"

// Null, reporting nothing, unless the file begins with "RIFF" and, after the size, "WAVE".
// Otherwise walks the chunks, reporting damage as "riff_open: bad format: ...", fills info's
// rate, bits, channels and length (samples of all channels) and leaves the stream at the first
// sample.
WaveFile *riff_open(std::FILE *stream, WaveInfo &info);

// Writes the 44-byte header with the placeholder 0xDEADBEEF in its two sizes.
WaveFile *riff_create(std::FILE *stream, const WaveInfo &info);

// For a write handle: writes the pad byte after odd-sized data and the final sizes. Does not
// close the stream; does nothing for a read handle.
void riff_close(WaveFile *handle);
