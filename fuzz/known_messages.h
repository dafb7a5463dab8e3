// The reports a fuzzed input can explain, written as the formats the code passes to error_report
// ("%s" stands for any text, "%u" and its kin for a number). A report outside its target's lists is
// a finding. The test known_messages_test holds these lists to the sources, so a new message has to
// be placed here.
#pragma once

#include <string_view>

// What a file's bytes alone can make wave_open and wave_read report.
inline constexpr std::string_view OPEN_AND_READ_MESSAGES[] = {
    "wave_open %s: unknown format",
    "aiff_open: bad format: EOF encountered where chunk expected",
    "aiff_open: bad format: EOF encountered in common chunk",
    "aiff_open: bad format: did not find common chunk",
    "aiff_open: bad format: did not find sound data chunk",
    "aiff_open: bad format: compressed AIFF-C files not supported",
    "aiff_open: bad format: channel count out of range",
    "aiff_open: bad format: sample width out of range",
    "aiff_open: bad format: sample rate out of range",
    "aiff_open: bad format: sound data offset out of range",
    "riff_open: bad format: EOF encountered where chunk expected",
    "riff_open: bad format: format chunk not found",
    "riff_open: bad format: data chunk not found",
    "riff_open: bad format: only PCM data is supported",
    "riff_open: bad format: channel count out of range",
    "riff_open: bad format: sample width out of range",
    "riff_open: bad format: sample rate out of range",
    "riff_open: bad format: data chunk offset out of range",
    "wave_read: only 8-bit and 16-bit audio supported",
};

// What a whole run adds: the inputs' own checks and a window too large for the bounded
// allocator.
inline constexpr std::string_view RUN_MESSAGES[] = {
    "carrier must be mono (1 channel)",
    "carrier must not be empty (0 samples)",
    "modulator must be mono (1 channel)",
    "malloc: out of memory",
    "vocode_run: a window of %u samples needs %zu MB of working memory, more than the %zu MB a run "
    "may take",
};

// What a file's bytes alone can make the converting reader of sorvenda-cli report (convert/),
// and the lines sorvenda-cli makes of a file that neither reader takes (cli/).
inline constexpr std::string_view CONVERT_MESSAGES[] = {
    "convert_open %s: %s",
    "convert_open %s: no channels or no sample rate",
    "convert_open %s: no channel %d, the file has %d",
    "convert_open %s: more than 2147483647 samples",
    "convert_read %s: %s",
    "convert_read %s: more than 2147483647 samples",
    "convert_read %s: cannot go back to the start: %s",
    "cannot read %s %s: not a sound file that the classic reader or libsndfile knows (%s)",
    "cannot read %s %s: it begins like %s, but %s%slibsndfile: %s",
};

// What a file's bytes alone can make the MIDI file reader report (midi/).
inline constexpr std::string_view MIDI_MESSAGES[] = {
    "midi_open %s: not a Standard MIDI File",
    "midi_open %s: header cut short",
    "midi_open %s: format %u; only formats 0 and 1 are played",
    "midi_open %s: a division of 0 ticks",
    "midi_open %s: a division of %d frames per second and %u ticks per frame",
    "midi_open %s: track %u is cut short",
    "midi_open %s: track %u, byte %zu: a number longer than 4 bytes",
    "midi_open %s: track %u, byte %zu: a data byte without a status",
    "midi_open %s: track %u, byte %zu: a status byte where data belongs",
    "midi_open %s: track %u, byte %zu: a tempo of %u bytes, not 3",
    "midi_open %s: track %u, byte %zu: a tempo of 0 microseconds per quarter note",
    "midi_open %s: track %u, byte %zu: status 0x%02X is no event of a MIDI file",
    "midi_open %s: %u of the %u tracks the header names are there",
    "midi_open %s: no track %u; the file has %u",
    "midi_open %s: larger than %zu bytes",
};

// What no fuzzed input may cause, since each needs a failing system call on a regular file, a
// path that is not one, or a caller's mistake.
inline constexpr std::string_view UNEXPLAINED_MESSAGES[] = {
    "fopen %s: %s",
    "midi_open %s: read error: %s",
    "wave_open %s: not a regular file",
    "wave_create %s: unknown format",
    "wave_create %s: not a regular file",
    "aiff_open: bad format: error encountered where chunk expected: %s",
    "riff_open: bad format: error encountered where chunk expected: %s",
    "wave_read: read error: %s",
    "wave_write: only 8-bit and 16-bit audio supported",
    "wave_write: write error: %s",
    "wave_seek: seek only supported for files opened in read mode",
    "wave_seek: attempting to position out of file",
    "wave_seek: a stream can only be rewound to its start",
    "wave_read: the sound holds no samples",
    "vocode_open_files %s: output file is one of the input files",
    "vocode_open_files: the job's files are open already",
    "vocode_open_files: the job names no %s file",
    "vocode_derive_sizes: a band count of %d is below 1",
    "vocode_derive_sizes: an overlap of %u %% is not below 100 %%",
    "vocode_run: the job's files are not open",
    "vocode_run: the job's sizes are not derived",
    "vocode_stream_create: a capacity of %u samples exceeds %u",
    "vocode_stream_create: a window of %u samples needs %zu MB of working memory, more than the "
    "%zu MB a stream may take",
    "vocode_stream_create: a sample rate of 0 Hz",
    "vocode_stream_create: no frequency bin lies in the band range %g to %g Hz",
    "vocode_stream_create: no sample mode %d",
    "vocode_derive_sizes: a window of %u ms at %u Hz exceeds %u samples",
    "vocode_run %s: cannot save the output: %s",
    "vocode_run: no frequency bin lies in the band range %s",
    "convert_resample: %s",
    "convert_resample: more than 2147483647 samples",
    "convert_create %s: %s",
    "convert_create %s: not a regular file",
    "convert_create %s: %s stores rates up to %d Hz, not %d Hz",
    "convert_write %s: %s",
    "convert_write %s: the encoder failed",
    // Only a stream (a pipe) gives these.
    "convert_create %s: %s cannot be written to a stream, whose header would need its length; "
    "AIFF and RIFF WAVE can",
    "convert_read %s: a stream cannot go back to its start",
    "cannot read %s %s: its header reaches beyond the first %lld bytes, which is as far as a "
    "stream can be read again",
    "carrier %s: a carrier from a stream is held in memory for its repeats, and this one holds "
    "more than %u samples; give it as a file",
};
