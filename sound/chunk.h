// What the format files (aiff.cpp, riff.cpp) share for walking and writing chunked headers.
// Internal to the sound module: only the format files include it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "wave.h"

// The largest value the 32-bit signed fields of WaveInfo and WaveFile hold.
constexpr std::uint64_t MAX_INT32 = 0x7FFFFFFF;

// Reads a 4-byte identifier; false when the file ended first.
bool wave_read_id(std::FILE *stream, unsigned char id[4]);

bool wave_is_id(const unsigned char id[4], const char *name);

void wave_write_id(std::FILE *stream, const char *name);

// Bytes the file physically holds from position on; 0 when that cannot be told. Moves the
// stream to its end.
std::uint64_t wave_bytes_after(std::FILE *stream, std::uint64_t position);

// The bytes of sound data a chunk gives from position on. A claim that is a placeholder (a size
// of 2^31 or more from a writer that never came back to fill it in) is cut to what the file
// holds. Either ends with the form that the chunk begins in when the file holds bytes after that
// form (an appended tag is no sound of the form's); a form that ends where the sound begins has a
// placeholder size itself and bounds nothing. A claim past the end of a file cut short stands:
// those samples read as 0. Moves the stream.
std::uint64_t wave_sound_bytes(std::FILE *stream, std::uint64_t position, std::uint64_t claimed,
                               std::uint64_t form_end, bool placeholder);

// Moves the stream to next, the start of the following chunk. ahead, unless SKIP_UNKNOWN, says
// that the stream stands exactly that many bytes before next; a short skip then reads through
// the stream's buffer instead of seeking, so that a walk over many small chunks costs no system
// call each. The stream ends in the state a seek to next gives.
constexpr std::uint64_t SKIP_UNKNOWN = ~std::uint64_t{0};
void wave_skip_chunk(std::FILE *stream, std::uint64_t next, std::uint64_t ahead);

// True for a stream that cannot tell where it stands, and so cannot go back (a pipe, a
// terminal): a header written to it must be right from the start, since close cannot complete
// it. Its sizes are then those that streaming writers give for a length not known, as sox writes
// them, which sox, ffmpeg and libsndfile read as "up to the end of the stream".
bool wave_is_stream(std::FILE *stream);

// A zeroed handle from checked_malloc with the format's byte order and sample offset; wave_open
// and wave_create fill in the rest.
WaveFile *wave_new_handle(std::int32_t big_endian, std::int16_t sample_offset);
