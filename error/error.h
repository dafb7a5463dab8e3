// The single failure path: every failing operation formats one message and hands it to the
// installed hook, which does not return. Callers never test results.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Receives the NUL-terminated message, which ends with a line feed. Must not return: a front end
// ends the process or throws an exception of its own that unwinds to the command that started
// the work.
using ErrorHook = void (*)(const char *message);

// The installed hook, one for the whole process; null until a front end installs one.
extern ErrorHook error_hook;

constexpr std::size_t ERROR_BUFFER_SIZE = 256;

// Reused by every report; the hook receives this buffer itself, valid until the next report.
extern char error_buffer[ERROR_BUFFER_SIZE];

// Formats the message printf fashion into error_buffer, appends a line feed and calls error_hook.
// A message longer than 254 characters is shortened in the middle ("...") so that its end (the
// system's error text) survives and the line feed and NUL stay inside the buffer. With no hook
// installed the message goes to standard error and the process exits with status 1; a hook that
// returns aborts the process.
[[noreturn]] void error_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// std::malloc that reports "malloc: out of memory" instead of returning null. A size of 0 is
// served as 1 byte. Release the block with std::free.
void *checked_malloc(std::size_t size);

// std::fopen that reports "fopen <path>: <system error text>" instead of returning null.
std::FILE *checked_fopen(const char *path, const char *mode);

// The allocator behind checked_malloc, std::malloc unless a test or a fuzz target replaces it
// (to inject failures or to bound memory).
using Allocator = void *(*)(std::size_t size);
extern Allocator checked_malloc_allocator;

// Ownership of checked_malloc blocks: std::free on destruction or reset().
struct FreeDeleter {
    void operator()(void *block) const noexcept { std::free(block); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// checked_malloc for count elements of T, with the byte count computed without wrapping.
template <typename T> T *checked_malloc_array(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
        error_report("malloc: out of memory");
    }
    return static_cast<T *>(checked_malloc(count * sizeof(T)));
}
