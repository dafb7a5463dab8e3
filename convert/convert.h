// Sound files that the classic reader and writer do not handle, through libsndfile, and
// resampling through libsoxr. Every handle is a stream handle of the sound layer (16-bit mono to
// the engine), so the engine reads and writes them like classic files. Failures are reported
// through error_report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave.h"

// Opens path with libsndfile, streamed: channels averaged to mono or, when channel (1-based) is
// nonzero and the file has more than one, that channel alone; samples rounded to the nearest
// 16-bit value and clipped; the file's own rate. info is filled with bits 16, channels 1, the
// length in samples and WAVE_FORMAT_OTHER. description receives what was read and done, for
// example "FLAC, 2 channels, 24-bit, 48000 Hz, mixed to mono".
WaveFile *convert_open(const char *path, int channel, WaveInfo &info, std::string &description);

// The suffixes (lower case, no dot, sorted) of the files convert_open reads: libsndfile's
// formats, headerless ones left out, with their other usual names (aif, aifc, ogg, opus, mp3).
std::vector<std::string> convert_read_suffixes();

// The rate of path as libsndfile reads it; 0 when it cannot.
std::int32_t convert_probe_rate(const char *path);

// An output format chosen by a file name's suffix.
struct ConvertOutputFormat {
    const char *suffix;   // ".flac", lower case
    const char *name;     // "FLAC", for the summary
    std::int32_t classic; // WAVE_FORMAT_AIFF or WAVE_FORMAT_RIFF when the classic writer writes
                          // it, otherwise WAVE_FORMAT_OTHER
    int sf_format;        // libsndfile's format for the others
    bool lossless;        // stores 16-bit samples as they are
    std::int32_t highest_rate; // the highest rate the format stores; 0: any (Opus and MP3
                               // resample to one they carry)
};

// The format a name's suffix (any case) chooses; null when it chooses none.
const ConvertOutputFormat *convert_output_format(const char *name);

// The format of that suffix without its dot ("flac", lower case); null when none has it.
const ConvertOutputFormat *convert_output_format_of_type(const char *type);

// A sound format that an output's name may ask for but that is not written: both front ends
// refuse such a name rather than give it another format's bytes.
struct ConvertUnwrittenFormat {
    const char *suffix; // ".m4a", lower case
    const char *name;   // "MPEG-4 audio", for the refusal
};

// The unwritten format whose suffix (any case) ends the last component of path, after at least
// one other character; null when there is none.
const ConvertUnwrittenFormat *convert_unwritten_format(const std::string &path);

// The rate format stores samples of rate at: rate itself, or for a format that carries only
// some rates (Opus, MP3), the next one above it (the highest when none is above).
std::int32_t convert_output_rate(const ConvertOutputFormat &format, std::int32_t rate);

// Creates path in format (not a classic one) for samples of info's rate and width (8-bit samples
// are scaled to 16 bits), through libsndfile; samples at a rate the format cannot carry are
// resampled with libsoxr to convert_output_rate on their way in. Messages name name, the output
// as the user gave it (path may be a temporary file beside it): "convert_create <name>: ..." for
// a rate above the format's highest, a FIFO, directory or socket (each before anything is
// opened) and a failed creation; "convert_write <name>: <reason>" for any write that fails,
// with the system's reason where there is one.
WaveFile *convert_create(const char *path, const char *name, const ConvertOutputFormat &format,
                         const WaveInfo &info);

// A read handle that gives input's samples resampled from input_rate to rate with libsoxr at
// its very high quality, streamed; it rewinds by rewinding input. Takes ownership of input.
// info is filled like input's, with the new rate and length.
WaveFile *convert_resample(WaveFile *input, const WaveInfo &input_info, std::int32_t rate,
                           WaveInfo &info);

// The pitch change in semitones when samples recorded at from Hz are played at to Hz.
double convert_semitones(std::int32_t from, std::int32_t to);
