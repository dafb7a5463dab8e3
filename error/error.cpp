#include "error.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

ErrorHook error_hook = nullptr;
char error_buffer[ERROR_BUFFER_SIZE];
Allocator checked_malloc_allocator = std::malloc;

namespace {

// Room for the longest path a system accepts plus its message; longer texts lose their end.
constexpr std::size_t FORMAT_ROOM = 8192;

// The text that fits before the line feed and the NUL.
constexpr std::size_t MESSAGE_ROOM = ERROR_BUFFER_SIZE - 2;

constexpr char ELISION[] = "...";
constexpr std::size_t ELISION_LENGTH = sizeof ELISION - 1;

// Of a shortened message, this much of the start is kept; the rest of the room goes to its end.
constexpr std::size_t HEAD_LENGTH = 96;

// Formats into error_buffer, shortening in the middle what does not fit.
void format_message(const char *format, std::va_list values) {
    char text[FORMAT_ROOM];
    int formatted = std::vsnprintf(text, sizeof text, format, values);
    std::size_t length = formatted < 0 ? 0 : static_cast<std::size_t>(formatted);
    if (length >= sizeof text) {
        length = sizeof text - 1;
    }
    if (length <= MESSAGE_ROOM) {
        std::memcpy(error_buffer, text, length);
    } else {
        std::size_t tail = MESSAGE_ROOM - HEAD_LENGTH - ELISION_LENGTH;
        std::memcpy(error_buffer, text, HEAD_LENGTH);
        std::memcpy(error_buffer + HEAD_LENGTH, ELISION, ELISION_LENGTH);
        std::memcpy(error_buffer + HEAD_LENGTH + ELISION_LENGTH, text + length - tail, tail);
        length = MESSAGE_ROOM;
    }
    error_buffer[length] = '\n';
    error_buffer[length + 1] = '\0';
}

} // namespace

void error_report(const char *format, ...) {
    std::va_list values;
    va_start(values, format);
    format_message(format, values);
    va_end(values);

    if (error_hook == nullptr) {
        std::fputs(error_buffer, stderr);
        std::exit(1);
    }
    error_hook(error_buffer);
    std::abort();
}

void *checked_malloc(std::size_t size) {
    void *block = checked_malloc_allocator(size == 0 ? 1 : size);
    if (block == nullptr) {
        error_report("malloc: out of memory");
    }
    return block;
}

std::FILE *checked_fopen(const char *path, const char *mode) {
    std::FILE *stream = std::fopen(path, mode);
    if (stream == nullptr) {
        int error = errno;
        error_report("fopen %s: %s", path, std::strerror(error));
    }
    return stream;
}
