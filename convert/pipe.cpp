#include "pipe.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "error.h"

struct ConvertPipe {
    int descriptor = -1;
    std::vector<unsigned char> kept;   // the first bytes, up to CONVERT_PIPE_KEPT
    std::vector<unsigned char> recent; // the last ones, from recent_start to received
    std::int64_t recent_start = 0;
    std::int64_t received = 0; // bytes read from the descriptor
    std::int64_t position = 0; // where the reader stands; beyond received: a seek to carry out
    int error = 0;             // of the first read that failed

    ~ConvertPipe() {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
};

namespace {

// The last bytes read are kept too, so that a reader may also step back a little: a header walk
// goes past the sound's first byte before it turns back to it. The descriptor is read this
// much at a time.
constexpr std::size_t RECENT = std::size_t{1} << 16;

// Reads the next bytes from the descriptor into recent (and kept, while within the first
// CONVERT_PIPE_KEPT); the count, 0 at the end, -1 on a failure.
std::int64_t receive(ConvertPipe &pipe) {
    if (pipe.recent.size() > RECENT) {
        const std::size_t dropped = pipe.recent.size() - RECENT;
        pipe.recent.erase(pipe.recent.begin(), pipe.recent.begin() + static_cast<long>(dropped));
        pipe.recent_start += static_cast<std::int64_t>(dropped);
    }
    const std::size_t held = pipe.recent.size();
    pipe.recent.resize(held + RECENT);
    ssize_t got;
    do {
        got = read(pipe.descriptor, pipe.recent.data() + held, RECENT);
    } while (got < 0 && errno == EINTR);
    pipe.recent.resize(held + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0 && pipe.error == 0) {
        pipe.error = errno;
    }
    if (got <= 0) {
        return got;
    }
    if (pipe.received < CONVERT_PIPE_KEPT) {
        const auto *bytes = pipe.recent.data() + held;
        const std::int64_t keep = std::min<std::int64_t>(got, CONVERT_PIPE_KEPT - pipe.received);
        pipe.kept.insert(pipe.kept.end(), bytes, bytes + keep);
    }
    pipe.received += got;
    return got;
}

ssize_t file_read(void *cookie, char *bytes, std::size_t count) {
    ConvertPipe &pipe = **static_cast<ConvertPipePtr *>(cookie);
    return static_cast<ssize_t>(convert_pipe_read(pipe, bytes, static_cast<std::int64_t>(count)));
}

int file_seek(void *cookie, off64_t *offset, int whence) {
    ConvertPipe &pipe = **static_cast<ConvertPipePtr *>(cookie);
    const std::int64_t position = convert_pipe_seek(pipe, *offset, whence);
    if (position < 0) {
        return -1;
    }
    *offset = position;
    return 0;
}

int file_close(void *cookie) {
    delete static_cast<ConvertPipePtr *>(cookie);
    return 0;
}

} // namespace

int convert_named_descriptor(const char *path) {
    const std::string name = std::filesystem::path(path).lexically_normal().string();
    int descriptor = -1;
    if (name == "/dev/stdin") {
        descriptor = STDIN_FILENO;
    } else if (name == "/dev/stdout") {
        descriptor = STDOUT_FILENO;
    } else if (name == "/dev/stderr") {
        descriptor = STDERR_FILENO;
    } else {
        for (std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
            if (name.starts_with(folder)) {
                const char *digits = name.c_str() + folder.size();
                const char *end = name.c_str() + name.size();
                int number = -1;
                const auto parsed = std::from_chars(digits, end, number);
                if (parsed.ec == std::errc() && parsed.ptr == end && digits != end) {
                    descriptor = number;
                }
            }
        }
    }
    return descriptor;
}

int convert_stream_descriptor(const char *path) {
    const int descriptor = convert_named_descriptor(path);
    // A descriptor that is not open, or that seeks, is no stream.
    if (descriptor < 0 || fcntl(descriptor, F_GETFD) == -1 ||
        lseek(descriptor, 0, SEEK_CUR) != -1 || errno != ESPIPE) {
        return -1;
    }
    return descriptor;
}

int convert_stream_duplicate(int descriptor, const char *name) {
    const int duplicate = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        const int error = errno;
        error_report("fopen %s: %s", name, std::strerror(error));
    }
    return duplicate;
}

std::FILE *convert_stream_file(int descriptor, const char *name) {
    const int duplicate = convert_stream_duplicate(descriptor, name);
    std::FILE *stream = fdopen(duplicate, "wb");
    if (stream == nullptr) {
        const int error = errno;
        close(duplicate);
        error_report("fopen %s: %s", name, std::strerror(error));
    }
    return stream;
}

ConvertPipePtr convert_pipe_open(int descriptor, const char *name) {
    auto pipe = std::make_shared<ConvertPipe>();
    pipe->descriptor = convert_stream_duplicate(descriptor, name);
    return pipe;
}

std::int64_t convert_pipe_read(ConvertPipe &pipe, void *bytes, std::int64_t count) {
    auto *out = static_cast<unsigned char *>(bytes);
    std::int64_t done = 0;
    while (done < count) {
        const auto kept = static_cast<std::int64_t>(pipe.kept.size());
        const unsigned char *from = nullptr;
        std::int64_t available = 0;
        if (pipe.position < kept) {
            from = pipe.kept.data() + pipe.position;
            available = kept - pipe.position;
        } else if (pipe.position >= pipe.recent_start && pipe.position < pipe.received) {
            from = pipe.recent.data() + (pipe.position - pipe.recent_start);
            available = pipe.received - pipe.position;
        }
        if (from != nullptr) {
            const std::int64_t n = std::min(count - done, available);
            std::memcpy(out + done, from, static_cast<std::size_t>(n));
            done += n;
            pipe.position += n;
            continue;
        }
        if (pipe.position < pipe.received || pipe.position - pipe.received > CONVERT_PIPE_SKIP) {
            // Gone by, and not kept: what the reader takes for the end is none. Too far ahead to
            // be skipped: a decoder's look at the end, which it does without.
            if (pipe.position < pipe.received && pipe.error == 0) {
                pipe.error = ESPIPE;
            }
            errno = ESPIPE;
            return done > 0 ? done : -1;
        }
        // At or ahead of what has come: more is read (and what a seek ahead passes, dropped).
        const std::int64_t got = receive(pipe);
        if (got <= 0) {
            return done > 0 || got == 0 ? done : -1;
        }
    }
    return done;
}

std::int64_t convert_pipe_seek(ConvertPipe &pipe, std::int64_t offset, int whence) {
    const std::int64_t from = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? pipe.position
                                                   : CONVERT_PIPE_SIZE;
    const std::int64_t target = from + offset;
    if (target < 0 || (target < pipe.received && target < pipe.recent_start &&
                       target >= static_cast<std::int64_t>(pipe.kept.size()))) {
        errno = ESPIPE;
        return -1;
    }
    pipe.position = target;
    return target;
}

std::int64_t convert_pipe_tell(const ConvertPipe &pipe) {
    return pipe.position;
}

std::int64_t convert_pipe_received(const ConvertPipe &pipe) {
    return pipe.received;
}

int convert_pipe_error(const ConvertPipe &pipe) {
    return pipe.error;
}

std::string convert_pipe_head(ConvertPipe &pipe, std::size_t count) {
    const std::int64_t position = pipe.position;
    std::string head(count, '\0');
    pipe.position = 0;
    const std::int64_t got = convert_pipe_read(pipe, head.data(), static_cast<std::int64_t>(count));
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    pipe.position = position;
    return head;
}

std::string convert_file_head(const char *path) {
    char head[12] = {};
    std::size_t got = 0;
    std::FILE *stream = std::fopen(path, "rb");
    if (stream != nullptr) {
        got = std::fread(head, 1, sizeof head, stream);
        std::fclose(stream);
    }
    return std::string(head, got);
}

std::FILE *convert_pipe_file(const ConvertPipePtr &pipe) {
    auto *cookie = new ConvertPipePtr(pipe);
    std::FILE *stream = fopencookie(cookie, "rb", {file_read, nullptr, file_seek, file_close});
    if (stream == nullptr) {
        delete cookie;
        error_report("malloc: out of memory");
    }
    // Unbuffered, so that every seek reaches the pipe as it was asked (stdio's buffered seek
    // reads the block it lands in, which a seek over a chunk must not); the pipe buffers.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}
