// AIFF and AIFF-C files: row WAVE_FORMAT_AIFF of wave_formats, and the 80-bit extended sample
// rate of their common chunk. Files are read as AIFF or uncompressed AIFF-C ("NONE") and always
// written as plain AIFF, 16-bit samples big-endian, 8-bit samples signed.
#pragma once

#include <cstdio>

#include "wave.h"

// Null, reporting nothing, unless the file begins with "FORM" and, after the size, "AIFF" or
// "AIFC". Otherwise reads the whole header, reporting damage as "aiff_open: bad format: ...",
// fills info's rate, bits, channels and length (samples of all channels: frames x channels) and
// leaves the stream at the first sample.
WaveFile *aiff_open(std::FILE *stream, WaveInfo &info);

// Writes the 54-byte AIFF header with the placeholder 0xDEADBEAF in its three sizes.
WaveFile *aiff_create(std::FILE *stream, const WaveInfo &info);

// For a write handle: writes the pad byte after odd-sized data and the final sizes. Does not
// close the stream; does nothing for a read handle.
void aiff_close(WaveFile *handle);

// The IEEE 754 double-extended value of 10 big-endian bytes. An exponent of 0x7FFF gives
// infinity for every mantissa, not-a-number patterns included.
double aiff_extended_to_double(const unsigned char bytes[10]);

// The 10 bytes of x; exact for every finite double. Infinity and not-a-number give the
// exponent 0x7FFF with a zero mantissa.
void aiff_double_to_extended(double x, unsigned char bytes[10]);

// Reads 10 bytes as one block (unchecked: bytes past the end of the file read as 0) and converts
// them.
double aiff_read_extended(std::FILE *stream);

// Converts x and writes the 10 bytes as one block.
void aiff_write_extended(std::FILE *stream, double x);
