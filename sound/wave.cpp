#include "wave.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "aiff.h"
#include "error.h"
#include "riff.h"

// Positions beyond 2 GiB (a walk over a 4 GiB chunk size) must survive std::fseek.
static_assert(sizeof(long) >= 8, "std::fseek needs 64-bit offsets");

const std::array<WaveFormatOps, 2> wave_formats = {{
    {aiff_open, aiff_create, aiff_close},
    {riff_open, riff_create, riff_close},
}};

namespace {

// Samples move through the stream in blocks of this many bytes, converted on the fly.
constexpr std::size_t BLOCK_BYTES = 4096;

// stdio's buffer of a classic file: a read or write system call for every 256 KiB, not every
// 4 KiB, for little memory beside a run's.
constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{1} << 18;

// Closes a stream, then frees the buffer it used; the close's status.
int close_stream(std::FILE *stream, void *buffer) {
    const int status = std::fclose(stream);
    const int error = errno;
    std::free(buffer);
    errno = error;
    return status;
}

// A stream opened with the large buffer (stdio's own when that cannot be had), owned until a
// handle takes it, so that a report unwinding through a throwing hook leaks neither.
class OpenStream {
public:
    // A stream that the caller opened, with stdio's own buffer.
    explicit OpenStream(std::FILE *adopted) : file_(adopted) {}
    OpenStream(const char *path, const char *mode) : file_(checked_fopen(path, mode)) {
        buffer_ = std::malloc(STREAM_BUFFER_BYTES);
        if (buffer_ != nullptr &&
            std::setvbuf(file_, static_cast<char *>(buffer_), _IOFBF, STREAM_BUFFER_BYTES) != 0) {
            std::free(buffer_);
            buffer_ = nullptr;
        }
    }
    ~OpenStream() { reset(); }
    OpenStream(const OpenStream &) = delete;
    OpenStream &operator=(const OpenStream &) = delete;

    std::FILE *get() const { return file_; }
    void reset() {
        if (file_ != nullptr) {
            close_stream(file_, buffer_);
            file_ = nullptr;
            buffer_ = nullptr;
        }
    }
    // Hands the stream and its buffer to handle.
    void give_to(WaveFile *handle) {
        handle->file = file_;
        handle->buffer = buffer_;
        file_ = nullptr;
        buffer_ = nullptr;
    }

private:
    std::FILE *file_;
    void *buffer_ = nullptr;
};

// One byte through the stream's buffer; a byte past the end of the file reads as 0, so that a
// header field cut short by the end of the file has a defined value.
// What path names, links followed; none when that cannot be told.
std::filesystem::file_type file_type_of(const char *path) {
    std::error_code unknown;
    return std::filesystem::status(path, unknown).type();
}

bool valid_format(std::int32_t format) {
    return format >= 0 && static_cast<std::size_t>(format) < wave_formats.size();
}

// Converts bytes of stored samples to samples; `got` bytes of `count` samples' worth are real,
// the samples the file no longer holds (it ended before its header said) become 0.
void decode(const WaveFile *handle, const unsigned char *bytes, std::size_t got,
            std::int16_t *samples, std::size_t count) {
    auto offset = static_cast<std::uint16_t>(handle->sample_offset);
    std::size_t whole;
    if (handle->bits == 8) {
        whole = got;
        for (std::size_t i = 0; i < whole; ++i) {
            samples[i] = static_cast<std::int16_t>(
                static_cast<std::int8_t>(static_cast<std::uint8_t>(bytes[i] - offset)));
        }
    } else {
        whole = got / 2;
        const unsigned char *b = bytes;
        if (handle->big_endian != 0) {
            for (std::size_t i = 0; i < whole; ++i, b += 2) {
                samples[i] = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(((b[0] << 8) | b[1]) - offset));
            }
        } else {
            for (std::size_t i = 0; i < whole; ++i, b += 2) {
                samples[i] = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(((b[1] << 8) | b[0]) - offset));
            }
        }
    }
    for (std::size_t i = whole; i < count; ++i) {
        samples[i] = 0;
    }
}

void encode(const WaveFile *handle, const std::int16_t *samples, std::size_t count,
            unsigned char *bytes) {
    auto offset = static_cast<std::uint16_t>(handle->sample_offset);
    if (handle->bits == 8) {
        for (std::size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<unsigned char>(static_cast<std::uint16_t>(samples[i]) + offset);
        }
    } else if (handle->big_endian != 0) {
        for (std::size_t i = 0; i < count; ++i) {
            auto value =
                static_cast<std::uint16_t>(static_cast<std::uint16_t>(samples[i]) + offset);
            bytes[2 * i] = static_cast<unsigned char>(value >> 8);
            bytes[2 * i + 1] = static_cast<unsigned char>(value);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            auto value =
                static_cast<std::uint16_t>(static_cast<std::uint16_t>(samples[i]) + offset);
            bytes[2 * i] = static_cast<unsigned char>(value);
            bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
        }
    }
}

// Releases a stream handle and its state, also when a report unwinds through its finish.
struct StreamHandleCloser {
    WaveFile *handle;
    ~StreamHandleCloser() {
        handle->stream_ops->close(handle->stream_state);
        std::free(handle);
    }
};

// As many samples as the stream gives, up to count: it may give fewer per call than asked.
std::uint32_t stream_fill(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    std::uint32_t done = 0;
    while (done < count) {
        std::uint32_t got =
            handle->stream_ops->read(handle->stream_state, samples + done, count - done);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::uint32_t stream_read(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    if (handle->open_ended != 0) {
        std::uint32_t done = stream_fill(handle, samples, count);
        handle->position =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(handle->position) + done);
        if (done < count) {
            // The end: from here on the length is known, and later passes are capped at it.
            handle->length = handle->position;
            handle->open_ended = 0;
        }
        return done;
    }
    auto remaining =
        static_cast<std::uint32_t>(handle->length) - static_cast<std::uint32_t>(handle->position);
    if (remaining < count) {
        count = remaining;
    }
    std::uint32_t done = stream_fill(handle, samples, count);
    if (done < count) {
        // Ended before its length, like a file cut short: zeros fill the call, the next returns 0.
        // How many depends on the call, so passes over it may differ.
        for (std::uint32_t i = done; i < count; ++i) {
            samples[i] = 0;
        }
        handle->repeats = 0;
        handle->position = handle->length;
        return count;
    }
    handle->position =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(handle->position) + count);
    return count;
}

// The state of wave_loop's handle.
struct Loop {
    WaveFile *input;
    std::int16_t *cache;    // the first pass as far as it is read; null once it cannot be kept
    std::uint32_t capacity; // of cache
    std::uint32_t cached;   // samples in cache
    std::uint32_t at;       // the next sample of cache, once it holds a whole pass
    std::uint32_t pass;     // samples input gave since its start
    bool complete;          // cache holds a whole pass: input is read no more
};

std::uint32_t loop_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto &loop = *static_cast<Loop *>(state);
    std::uint32_t done = 0;
    while (done < count) {
        if (loop.complete) {
            std::uint32_t n = loop.cached - loop.at;
            n = n < count - done ? n : count - done;
            std::memcpy(samples + done, loop.cache + loop.at, n * sizeof(std::int16_t));
            done += n;
            loop.at = loop.at + n == loop.cached ? 0 : loop.at + n;
            continue;
        }
        const std::uint32_t asked = count - done;
        const std::uint32_t got = wave_read(loop.input, samples + done, asked);
        if (loop.cache != nullptr) {
            if (loop.capacity - loop.cached >= got) {
                std::memcpy(loop.cache + loop.cached, samples + done, got * sizeof(std::int16_t));
                loop.cached += got;
            } else {
                std::free(loop.cache);
                loop.cache = nullptr;
            }
        }
        done += got;
        loop.pass += got;
        if (got < asked) {
            if (loop.pass == 0) {
                error_report("wave_read: the sound holds no samples");
            }
            loop.pass = 0;
            // A stream found cut short on the way is not played from memory after all.
            if (loop.cache != nullptr && loop.input->repeats == 0) {
                std::free(loop.cache);
                loop.cache = nullptr;
            }
            if (loop.cache != nullptr) {
                loop.complete = true;
                loop.at = 0;
            } else {
                wave_seek(loop.input, 0);
            }
        }
    }
    return count;
}

int loop_rewind(void *state) {
    auto &loop = *static_cast<Loop *>(state);
    if (loop.complete) {
        loop.at = 0;
        return 0;
    }
    // Within the first pass: what is cached so far is read again.
    loop.cached = 0;
    loop.pass = 0;
    return wave_seek(loop.input, 0);
}

void loop_close(void *state) {
    auto *loop = static_cast<Loop *>(state);
    wave_close(loop->input);
    std::free(loop->cache);
    std::free(loop);
}

constexpr WaveStreamOps loop_ops{loop_read, loop_rewind, nullptr, nullptr, loop_close};

} // namespace

WaveFile *wave_loop(WaveFile *input, std::uint32_t cache_limit) {
    WavePtr owned(input);
    auto *loop = static_cast<Loop *>(checked_malloc(sizeof(Loop)));
    *loop = Loop{input, nullptr, 0, 0, 0, 0, false};
    // From here the loop owns input; the handle's allocation closes both should it fail.
    owned.release();
    const auto length = static_cast<std::uint32_t>(input->length);
    if (input->repeats != 0 && input->position == 0 && length <= cache_limit) {
        // An estimate is given some room: a pass that outgrows it is rewound instead.
        std::uint64_t capacity = length;
        if (input->open_ended != 0) {
            capacity = std::min<std::uint64_t>(cache_limit, capacity + capacity / 2 + 4096);
        }
        loop->cache = static_cast<std::int16_t *>(std::malloc(capacity * sizeof(std::int16_t)));
        loop->capacity = loop->cache != nullptr ? static_cast<std::uint32_t>(capacity) : 0;
    }
    WaveInfo info{0, input->bits, input->channels, input->length, input->format};
    WaveFile *handle = wave_attach_stream(&loop_ops, loop, info,
                                          WAVE_STREAM_OPEN_ENDED |
                                              (input->repeats != 0 ? WAVE_STREAM_REPEATS : 0));
    return handle;
}

WaveFile *wave_attach_stream(const WaveStreamOps *ops, void *state, const WaveInfo &info,
                             int mode) {
    // Closes state should the allocation report.
    struct StateGuard {
        const WaveStreamOps *ops;
        void *state;
        ~StateGuard() {
            if (state != nullptr) {
                ops->close(state);
            }
        }
    } guard{ops, state};
    auto *handle = static_cast<WaveFile *>(checked_malloc(sizeof(WaveFile)));
    guard.state = nullptr;
    *handle = WaveFile{};
    handle->bits = info.bits;
    handle->channels = info.channels;
    handle->format = info.format;
    handle->mode = mode == 1 ? 1 : 0;
    handle->open_ended = (mode & WAVE_STREAM_OPEN_ENDED) != 0 ? 1 : 0;
    handle->repeats = (mode & WAVE_STREAM_REPEATS) != 0 ? 1 : 0;
    handle->length = mode != 1 ? info.length : 0;
    handle->position = 0;
    handle->stream_ops = ops;
    handle->stream_state = state;
    return handle;
}

namespace {

// Probes the formats in table order on stream, which the handle takes on success; the stream is
// closed before any report. name names it in the reports.
WaveFile *open_probed(OpenStream &stream, const char *name, WaveInfo &info) {
    for (std::size_t row = 0; row < wave_formats.size(); ++row) {
        const WaveFormatOps &ops = wave_formats[row];
        if (ops.open == nullptr) {
            continue;
        }
        info.format = static_cast<std::int32_t>(row);
        WaveFile *handle = ops.open(stream.get(), info);
        if (handle != nullptr) {
            // Refused here rather than at the first read, so that a caller learns it before it
            // creates anything.
            if (info.bits != 8 && info.bits != 16) {
                std::free(handle);
                stream.reset();
                error_report("wave_read: only 8-bit and 16-bit audio supported");
            }
            handle->bits = info.bits;
            handle->channels = info.channels;
            handle->format = info.format;
            handle->length = info.length;
            handle->position = 0;
            handle->mode = 0;
            // The format's open has checked that the first sample lies within 32-bit range.
            handle->data_start = static_cast<std::int32_t>(std::ftell(stream.get()));
            stream.give_to(handle);
            return handle;
        }
        std::fseek(stream.get(), 0, SEEK_SET);
    }
    stream.reset();
    error_report("wave_open %s: unknown format", name);
}

// Writes the header of info's row to stream, which the handle takes.
WaveFile *create_on(OpenStream &stream, const WaveInfo &info) {
    WaveFile *handle = wave_formats[info.format].create(stream.get(), info);
    handle->bits = info.bits;
    handle->channels = info.channels;
    handle->format = info.format;
    handle->mode = 1;
    handle->length = 0;
    handle->position = 0;
    handle->data_start = static_cast<std::int32_t>(std::ftell(stream.get()));
    stream.give_to(handle);
    return handle;
}

} // namespace

WaveFile *wave_open(const char *path, WaveInfo &info) {
    // Asked before the open: a FIFO without a writer would block it, and a directory or a device
    // cannot be rewound for probing and looping. A path that cannot be examined is left to
    // checked_fopen, which names the system's reason.
    std::filesystem::file_type type = file_type_of(path);
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
        error_report("wave_open %s: not a regular file", path);
    }
    OpenStream stream(path, "rb");
    WaveFile *handle = open_probed(stream, path, info);
    // A file cut short gives zeros where it ends, as many as the read that met the end asked
    // for: its passes depend on the reads, a whole file's do not.
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    const std::uintmax_t end =
        static_cast<std::uintmax_t>(handle->data_start) +
        static_cast<std::uintmax_t>(info.length) * static_cast<std::uintmax_t>(info.bits / 8);
    handle->repeats = !unknown && size >= end ? 1 : 0;
    return handle;
}

WaveFile *wave_open_stream(std::FILE *stream, const char *name, WaveInfo &info) {
    OpenStream adopted(stream);
    return open_probed(adopted, name, info);
}

WaveFile *wave_create(const char *path, const WaveInfo &info) {
    // Checked before the file is opened, so that an existing file is not emptied for nothing.
    if (!valid_format(info.format) || wave_formats[info.format].create == nullptr) {
        error_report("wave_create %s: unknown format", path);
    }
    // "wb" on a FIFO without a reader would block, and a directory or a socket cannot be written
    // as a file. A character device such as /dev/null or /dev/full is written like a file.
    std::filesystem::file_type type = file_type_of(path);
    if (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::directory ||
        type == std::filesystem::file_type::socket) {
        error_report("wave_create %s: not a regular file", path);
    }
    OpenStream stream(path, "wb");
    return create_on(stream, info);
}

WaveFile *wave_create_stream(std::FILE *stream, const char *name, const WaveInfo &info) {
    OpenStream adopted(stream);
    if (!valid_format(info.format) || wave_formats[info.format].create == nullptr) {
        adopted.reset();
        error_report("wave_create %s: unknown format", name);
    }
    return create_on(adopted, info);
}

std::uint32_t wave_read(WaveFile *handle, std::int16_t *samples, std::uint32_t count) {
    if (handle->stream_ops != nullptr) {
        return stream_read(handle, samples, count);
    }
    std::FILE *stream = handle->file;
    if (std::feof(stream)) {
        return 0;
    }
    auto remaining =
        static_cast<std::uint32_t>(handle->length) - static_cast<std::uint32_t>(handle->position);
    if (remaining < count) {
        count = remaining;
    }
    if (handle->bits != 8 && handle->bits != 16) {
        error_report("wave_read: only 8-bit and 16-bit audio supported");
    }
    std::size_t bytes_per_sample = handle->bits == 8 ? 1 : 2;
    std::size_t block_samples = BLOCK_BYTES / bytes_per_sample;

    // The whole capped count is stored and counted even when the file ends first; the end-of-file
    // indicator then makes the next call return 0.
    unsigned char block[BLOCK_BYTES];
    std::size_t done = 0;
    bool at_end = false;
    int error = 0;
    while (done < count) {
        std::size_t n = count - done < block_samples ? count - done : block_samples;
        std::size_t got = 0;
        if (!at_end) {
            got = std::fread(block, 1, n * bytes_per_sample, stream);
            if (got < n * bytes_per_sample) {
                error = errno;
                if (std::ferror(stream)) {
                    break;
                }
                at_end = true;
            }
        }
        decode(handle, block, got, samples + done, n);
        done += n;
    }
    if (std::ferror(stream)) {
        error_report("wave_read: read error: %s", std::strerror(error != 0 ? error : errno));
    }
    handle->position =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(handle->position) + count);
    return count;
}

void wave_write(WaveFile *handle, const std::int16_t *samples, std::uint32_t count) {
    if (handle->stream_ops != nullptr) {
        handle->stream_ops->write(handle->stream_state, samples, count);
        handle->length =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(handle->length) + count);
        handle->position = handle->length;
        return;
    }
    if (handle->bits != 8 && handle->bits != 16) {
        error_report("wave_write: only 8-bit and 16-bit audio supported");
    }
    std::FILE *stream = handle->file;
    std::size_t bytes_per_sample = handle->bits == 8 ? 1 : 2;
    std::size_t block_samples = BLOCK_BYTES / bytes_per_sample;

    unsigned char block[BLOCK_BYTES];
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = count - done < block_samples ? count - done : block_samples;
        encode(handle, samples + done, n, block);
        if (std::fwrite(block, 1, n * bytes_per_sample, stream) < n * bytes_per_sample) {
            break;
        }
        done += n;
    }
    if (std::ferror(stream)) {
        int error = errno;
        error_report("wave_write: write error: %s", std::strerror(error));
    }
    // Counted in unsigned arithmetic: more than 2^31 samples wrap instead of overflowing.
    handle->length = static_cast<std::int32_t>(static_cast<std::uint32_t>(handle->length) + count);
    handle->position =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(handle->position) + count);
}

int wave_seek(WaveFile *handle, std::int32_t position) {
    if (handle->mode == 1) {
        error_report("wave_seek: seek only supported for files opened in read mode");
    }
    if (position < 0 || position > handle->length) {
        error_report("wave_seek: attempting to position out of file");
    }
    if (handle->stream_ops != nullptr) {
        if (position != 0) {
            error_report("wave_seek: a stream can only be rewound to its start");
        }
        handle->position = 0;
        return handle->stream_ops->rewind(handle->stream_state);
    }
    long offset = static_cast<long>(handle->data_start) +
                  static_cast<long>(position) * ((handle->bits + 7) / 8);
    int status = std::fseek(handle->file, offset, SEEK_SET);
    handle->position = position;
    return status;
}

void wave_close(WaveFile *handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle->stream_ops != nullptr) {
        StreamHandleCloser closer{handle};
        return;
    }
    if (valid_format(handle->format) && wave_formats[handle->format].close != nullptr) {
        wave_formats[handle->format].close(handle);
    }
    if (handle->file != nullptr) {
        close_stream(handle->file, handle->buffer);
    }
    std::free(handle);
}

void wave_finish(WaveFile *handle) {
    if (handle->stream_ops != nullptr) {
        StreamHandleCloser closer{handle};
        handle->stream_ops->finish(handle->stream_state);
        return;
    }
    if (valid_format(handle->format) && wave_formats[handle->format].close != nullptr) {
        wave_formats[handle->format].close(handle);
    }
    std::FILE *stream = handle->file;
    void *buffer = handle->buffer;
    std::free(handle);
    // A full disk often shows only here: the samples of a short run never left the buffer.
    errno = 0;
    bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    int error = errno;
    if (close_stream(stream, buffer) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (failed) {
        error_report("wave_write: write error: %s", std::strerror(error != 0 ? error : EIO));
    }
}
