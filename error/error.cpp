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

// Reports made while a scope lives on this thread are thrown.
thread_local int scope_depth = 0;

// Formats into buffer (ERROR_BUFFER_SIZE bytes), shortening in the middle what does not fit.
void format_message(char *buffer, const char *format, std::va_list values) {
    char text[FORMAT_ROOM];
    int formatted = std::vsnprintf(text, sizeof text, format, values);
    std::size_t length = formatted < 0 ? 0 : static_cast<std::size_t>(formatted);
    if (length >= sizeof text) {
        length = sizeof text - 1;
    }
    if (length <= MESSAGE_ROOM) {
        std::memcpy(buffer, text, length);
    } else {
        std::size_t tail = MESSAGE_ROOM - HEAD_LENGTH - ELISION_LENGTH;
        std::memcpy(buffer, text, HEAD_LENGTH);
        std::memcpy(buffer + HEAD_LENGTH, ELISION, ELISION_LENGTH);
        std::memcpy(buffer + HEAD_LENGTH + ELISION_LENGTH, text + length - tail, tail);
        length = MESSAGE_ROOM;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
}

bool contains(const char *message, const char *part) {
    return std::strstr(message, part) != nullptr;
}

bool starts(const char *message, const char *start) {
    return std::strncmp(message, start, std::strlen(start)) == 0;
}

// Where a report goes: thrown from a buffer of its own, or through error_buffer to the hook.
bool thrown() {
    return scope_depth > 0 || error_hook == nullptr;
}

// own holds the formatted report; kind is what it says it is, or, when absent, its words say.
[[noreturn]] void deliver(const ErrorKind *kind, char *own) {
    if (own != nullptr) {
        own[std::strlen(own) - 1] = '\0'; // the line feed
        throw sorvenda::Failure(kind != nullptr ? *kind : error_kind_of(own), own);
    }
    error_hook(error_buffer);
    std::abort();
}

} // namespace

sorvenda::Failure::Failure(ErrorKind kind, const char *message) noexcept : kind_(kind) {
    std::snprintf(message_, sizeof message_, "%s", message);
}

sorvenda::ErrorScope::ErrorScope() noexcept {
    ++scope_depth;
}

sorvenda::ErrorScope::~ErrorScope() {
    --scope_depth;
}

ErrorKind error_kind_of(const char *message) {
    if (starts(message, "malloc: out of memory")) {
        return ErrorKind::memory;
    }
    if (contains(message, " exceeds ") || contains(message, "working memory")) {
        return ErrorKind::limit;
    }
    if (contains(message, "bad format") || contains(message, "unknown format") ||
        contains(message, "must be mono") || contains(message, "only 8-bit and 16-bit") ||
        contains(message, "must not be empty") || starts(message, "convert_open") ||
        starts(message, "cannot read ") || starts(message, "midi_open") ||
        contains(message, "no frequency bin")) {
        return ErrorKind::format;
    }
    if (starts(message, "vocode_") && !contains(message, "cannot save") &&
        !contains(message, "one of the input files")) {
        return ErrorKind::usage;
    }
    return ErrorKind::io;
}

void error_report(const char *format, ...) {
    char own[ERROR_BUFFER_SIZE];
    char *buffer = thrown() ? own : error_buffer;
    std::va_list values;
    va_start(values, format);
    format_message(buffer, format, values);
    va_end(values);
    deliver(nullptr, buffer == own ? own : nullptr);
}

void error_report_kind(ErrorKind kind, const char *format, ...) {
    char own[ERROR_BUFFER_SIZE];
    char *buffer = thrown() ? own : error_buffer;
    std::va_list values;
    va_start(values, format);
    format_message(buffer, format, values);
    va_end(values);
    deliver(&kind, buffer == own ? own : nullptr);
}

void error_report_again(const sorvenda::Failure &failure) {
    if (thrown()) {
        throw failure;
    }
    const std::size_t length = strnlen(failure.message(), MESSAGE_ROOM);
    std::memcpy(error_buffer, failure.message(), length);
    error_buffer[length] = '\n';
    error_buffer[length + 1] = '\0';
    deliver(nullptr, nullptr);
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
