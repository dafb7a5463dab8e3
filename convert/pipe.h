// Sound read from and written to streams that cannot seek: a pipe given as standard input or
// output, the /dev/fd/N of a shell's <(...), a terminal. Such a stream is read once, as it
// comes; it is never opened again by its name, which would block or read other bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "convert.h"
#include "wave.h"

// The descriptor that path names (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), open or not; -1 for any other path.
int convert_named_descriptor(const char *path);

// The open descriptor that path names when it cannot seek; -1 for any other path, and for a
// descriptor of a file that seeks, which is opened by its name like any file.
int convert_stream_descriptor(const char *path);

// The bytes of a stream, read as a file of unknown, unbounded length (CONVERT_PIPE_SIZE bytes as
// far as a reader's seek to the end can tell): the first CONVERT_PIPE_KEPT bytes are kept, so
// that a reader may go back into them (a header is probed, then read), and so are the last
// 64 KiB (a header walk turns back to the sound's first byte), and a seek forward is
// carried out by the next read, which skips what lies between (at most CONVERT_PIPE_SKIP bytes:
// a chunk that a header walks over, not a decoder's look at the end). Going back past what is
// kept fails.
struct ConvertPipe;
using ConvertPipePtr = std::shared_ptr<ConvertPipe>;
constexpr std::int64_t CONVERT_PIPE_KEPT = std::int64_t{1} << 20;
constexpr std::int64_t CONVERT_PIPE_SIZE = std::int64_t{1} << 40;
constexpr std::int64_t CONVERT_PIPE_SKIP = std::int64_t{1} << 28;

// Reads a duplicate of descriptor; reports "fopen <name>: <system error text>" when it cannot
// be had.
ConvertPipePtr convert_pipe_open(int descriptor, const char *name);

// Reads up to count bytes where the reader stands; 0 at the end, -1 (errno set) on a failure or
// where the bytes are gone.
std::int64_t convert_pipe_read(ConvertPipe &pipe, void *bytes, std::int64_t count);

// Moves the reader as fseek does (SEEK_SET, SEEK_CUR, SEEK_END); the new position, or -1 where
// it cannot go.
std::int64_t convert_pipe_seek(ConvertPipe &pipe, std::int64_t offset, int whence);

std::int64_t convert_pipe_tell(const ConvertPipe &pipe);

// The bytes read from the descriptor so far: at its end, all it brought.
std::int64_t convert_pipe_received(const ConvertPipe &pipe);

// The errno of the first read that failed (the descriptor's, or ESPIPE where the bytes were
// gone by), 0 while none has: a reader that takes a failure for the end asks this.
int convert_pipe_error(const ConvertPipe &pipe);

// The first bytes, up to count of them, without moving the reader (for telling a format apart).
std::string convert_pipe_head(ConvertPipe &pipe, std::size_t count);

// The first 12 bytes of a file (fewer when it is shorter; none when it cannot be opened), which
// tell a format apart as convert_pipe_head does a stream's.
std::string convert_file_head(const char *path);

// A stdio stream over the pipe, for the classic reader (wave_open_stream); closing it leaves the
// pipe to its other owners.
std::FILE *convert_pipe_file(const ConvertPipePtr &pipe);

// convert_open over a pipe: streamed, once, with its length an estimate until the end (the
// handle is open-ended and does not repeat). Returns null, with libsndfile's reason in refusal,
// when libsndfile knows the bytes for no sound; reports what else it refuses. name stands for
// the path in reports.
WaveFile *convert_open_pipe(const ConvertPipePtr &pipe, const char *name, int channel,
                            WaveInfo &info, std::string &description, std::string &refusal);

// A stdio stream for writing to a duplicate of descriptor; reports "fopen <name>: <system
// error text>" when it cannot be had.
std::FILE *convert_stream_file(int descriptor, const char *name);

// A duplicate of descriptor, reported as convert_stream_file's when it cannot be had.
int convert_stream_duplicate(int descriptor, const char *name);

// convert_create on a stream that cannot seek, through libsndfile: what the encoder writes goes
// out as it comes, and once it seeks back to complete a header (FLAC's stream information, an
// MP3's Xing frame), which a stream cannot take, the rest is dropped, so that no bytes of such a
// rewrite trail the stream. Takes descriptor, which it closes. name stands for the path in
// reports.
WaveFile *convert_create_stream(int descriptor, const char *name, const ConvertOutputFormat &format,
                                const WaveInfo &info);
