// One format-neutral handle over AIFF, AIFF-C and RIFF WAVE sound files.
//
// Samples in memory are signed 16-bit values at the file's own width, unscaled: an 8-bit file
// gives and takes -128 .. 127. No operation returns on failure: each reports through
// error_report, whose hook does not return.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

// The format of a sound file as the caller sees it.
struct WaveInfo {
    std::int32_t rate;    // sample rate in Hz
    std::int8_t bits;     // bits per sample as stored
    std::int8_t channels; // number of channels
    std::int32_t length;  // samples of all channels together (frames for a mono file)
    std::int32_t format;  // row of wave_formats (WAVE_FORMAT_AIFF, WAVE_FORMAT_RIFF), or
                          // WAVE_FORMAT_OTHER for a stream handle of another format
};

struct WaveStreamOps;

// The handle of one open sound file; allocated with checked_malloc by a format's open or create,
// released by wave_close.
struct WaveFile {
    std::FILE *file;            // owned; closed by wave_close
    std::int8_t bits;           // bits per sample
    std::int32_t big_endian;    // nonzero: 16-bit samples high byte first (AIFF)
    std::int16_t sample_offset; // subtracted on reading, added on writing: 128 for 8-bit WAVE
    std::int32_t length;        // read: samples in the file; write: samples written so far
    std::int32_t position;      // read: index of the next sample; write: samples written
    std::int32_t mode;          // 0 read, 1 write
    std::int32_t format;        // row of wave_formats
    std::int32_t data_start;    // byte offset of the first sample
    std::int8_t channels;       // channels, copied from the WaveInfo; AIFF's frame count on close
    // Set only on a stream handle (wave_attach_stream): its operations and their state.
    const WaveStreamOps *stream_ops = nullptr;
    void *stream_state = nullptr;
    // Nonzero while length is only an estimate (WAVE_STREAM_OPEN_ENDED): reads are not capped
    // at it, the stream ends where its read first comes short, and from there length is exact.
    std::int8_t open_ended = 0;
    // Nonzero when every pass from sample 0 gives the same samples whatever the sizes of the
    // reads: a classic file that holds every sample its header promises, a decoder
    // (WAVE_STREAM_REPEATS) until it ends before its length. wave_loop keeps only such an input
    // in memory.
    std::int8_t repeats = 0;
    // The stream's buffer, freed once the stream is closed; null while stdio has its own.
    void *buffer = nullptr;
};

// One row of the format table. open returns null, reporting nothing, when the file is not of its
// format; otherwise it reads the whole header (reporting damage itself), fills rate, bits,
// channels and length, and leaves the stream at the first sample. create writes a complete
// header with placeholder sizes. close finishes a write handle's header; it does not close the
// stream. A row may lack open or close (null); create is always present.
struct WaveFormatOps {
    WaveFile *(*open)(std::FILE *stream, WaveInfo &info);
    WaveFile *(*create)(std::FILE *stream, const WaveInfo &info);
    void (*close)(WaveFile *handle);
};

constexpr std::int32_t WAVE_FORMAT_AIFF = 0;
constexpr std::int32_t WAVE_FORMAT_RIFF = 1;
// No row of wave_formats: a stream handle whose samples come from or go to another format.
constexpr std::int32_t WAVE_FORMAT_OTHER = -1;

// Row 0 AIFF and AIFF-C, row 1 RIFF WAVE: the order in which wave_open probes.
extern const std::array<WaveFormatOps, 2> wave_formats;

// Opens path for reading ("rb"), probing the formats in table order; fills info (format
// included). Reports "wave_open <path>: unknown format" when no row recognises the file, and
// "wave_read: only 8-bit and 16-bit audio supported" for a file of any other width.
WaveFile *wave_open(const char *path, WaveInfo &info);

// wave_open on a stream the caller opened (a pipe read through a stream that can go back into
// its first bytes, say), which the handle takes: closed by wave_close, or before a report. name
// stands for the path in the reports. Nothing is said about repeats: the handle's is 0.
WaveFile *wave_open_stream(std::FILE *stream, const char *name, WaveInfo &info);

// Creates or empties path ("wb") and writes the header of the row info.format names, with
// info's rate, bits and channels. A format that is no row is reported ("wave_create <path>:
// unknown format") before the file is touched, and so is a path that names a FIFO, a directory
// or a socket ("wave_create <path>: not a regular file"); a character device is written.
WaveFile *wave_create(const char *path, const WaveInfo &info);

// wave_create on a stream the caller opened for writing, which the handle takes. A stream that
// cannot seek (a pipe) gets a header whose sizes say "to the end of the stream", as streaming
// writers write it, and keeps it on close.
WaveFile *wave_create_stream(std::FILE *stream, const char *name, const WaveInfo &info);

// Stores min(count, length - position) samples (0 once the stream has hit its end) and leaves
// the rest of samples untouched. Samples that the header promises but the file no longer holds
// are stored as 0 and counted; the call after that returns 0 until a wave_seek. Widths other
// than 8 and 16 bits (which wave_open refuses) are reported here too.
std::uint32_t wave_read(WaveFile *handle, std::int16_t *samples, std::uint32_t count);

// Writes all count samples; values outside the file's width wrap.
void wave_write(WaveFile *handle, const std::int16_t *samples, std::uint32_t count);

// Read handles only; position 0 .. length, anything else is reported. Clears the end-of-file
// state. Returns the stream seek's status.
int wave_seek(WaveFile *handle, std::int32_t position);

// Finishes the header of a write handle, closes the stream and releases the handle. Reports
// nothing.
void wave_close(WaveFile *handle);

// wave_close for a write handle whose file must be known complete: what the stream still held
// is written out, and a failure anywhere (the header, the last buffer, the close) is reported
// as "wave_write: write error: %s" after the handle has been released.
void wave_finish(WaveFile *handle);

// The operations of a stream handle: one whose samples come from elsewhere than a classic file
// (a decoder, a synthesiser) or go elsewhere (an encoder). Samples are 16-bit values. A reader
// sets read and rewind, a writer write and finish; close is always set.
struct WaveStreamOps {
    // Stores up to count samples; fewer only at the end of the stream. May report.
    std::uint32_t (*read)(void *state, std::int16_t *samples, std::uint32_t count);
    // Back to sample 0; 0 on success. May report.
    int (*rewind)(void *state);
    // Takes all count samples. May report.
    void (*write)(void *state, const std::int16_t *samples, std::uint32_t count);
    // Completes the output; reports on failure.
    void (*finish)(void *state);
    // Releases state, reporting nothing; called exactly once, by wave_close or wave_finish.
    void (*close)(void *state);
};

// A handle over a stream: mode 0 read, 1 write. info gives the rate, bits, channels, format
// (which the caller reports; commonly WAVE_FORMAT_OTHER) and, for a reader, the length in
// samples. wave_read caps reads at that length and pads a stream that ends early with zeros, as
// for a file cut short, unless the reader is open-ended; wave_seek takes only position 0 (a
// rewind). The handle owns state from here on: when the allocation fails, close is called
// before the report.
WaveFile *wave_attach_stream(const WaveStreamOps *ops, void *state, const WaveInfo &info, int mode);

// Added to mode 0 of wave_attach_stream. REPEATS: every pass after a rewind gives the same
// samples. OPEN_ENDED: info.length is only an estimate (a decoder that learns its length by
// decoding); the samples are the stream's own up to its end, never capped or padded.
constexpr int WAVE_STREAM_REPEATS = 2;
constexpr int WAVE_STREAM_OPEN_ENDED = 4;

// A read handle that plays input over and over: every read stores all count samples, going on
// from input's first sample the moment it ends, also within one read. An input that repeats and
// holds at most cache_limit samples is kept in memory as its first pass is read, so that every
// later pass costs no decoding, seek or system call; any other is rewound at each end. Takes
// ownership of input; its length (and open_ended) is input's, wave_seek(0) starts again from
// sample 0. A pass that gives no sample at all is reported ("wave_read: the sound holds no
// samples") rather than read forever.
WaveFile *wave_loop(WaveFile *input, std::uint32_t cache_limit);

// Byte-order helpers through the stream's one-byte read and write; they check neither the end of
// the file nor errors. A byte past the end of the file reads as 0.
inline unsigned wave_read_byte(std::FILE *stream) {
    const int byte = std::getc(stream);
    return byte == EOF ? 0U : static_cast<unsigned>(byte);
}

inline void wave_write_byte(std::FILE *stream, unsigned byte) {
    std::putc(static_cast<int>(byte & 0xFFU), stream);
}

inline std::int16_t read_be16(std::FILE *stream) {
    unsigned high = wave_read_byte(stream);
    unsigned low = wave_read_byte(stream);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
}

inline std::int16_t read_le16(std::FILE *stream) {
    unsigned low = wave_read_byte(stream);
    unsigned high = wave_read_byte(stream);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((high << 8) | low));
}

inline std::uint32_t read_be32(std::FILE *stream) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | wave_read_byte(stream);
    }
    return value;
}

inline std::uint32_t read_le32(std::FILE *stream) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(wave_read_byte(stream)) << (8 * i);
    }
    return value;
}

inline void write_be16(std::FILE *stream, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    wave_write_byte(stream, bits >> 8);
    wave_write_byte(stream, bits);
}

inline void write_le16(std::FILE *stream, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    wave_write_byte(stream, bits);
    wave_write_byte(stream, bits >> 8);
}

inline void write_be32(std::FILE *stream, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        wave_write_byte(stream, value >> shift);
    }
}

inline void write_le32(std::FILE *stream, std::uint32_t value) {
    for (int shift = 0; shift <= 24; shift += 8) {
        wave_write_byte(stream, value >> shift);
    }
}

// Ownership of an open handle: wave_close on destruction or reset().
struct WaveCloser {
    void operator()(WaveFile *handle) const noexcept { wave_close(handle); }
};
using WavePtr = std::unique_ptr<WaveFile, WaveCloser>;
