// The single failure path: every failing operation formats one message and hands it to the
// installed hook, which does not return. Callers never test results.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

// Receives the NUL-terminated message, which ends with a line feed. Must not return: a front end
// ends the process or throws an exception of its own that unwinds to the command that started
// the work.
using ErrorHook = void (*)(const char *message);

// The installed hook, one for the whole process; null until a front end installs one.
extern ErrorHook error_hook;

constexpr std::size_t ERROR_BUFFER_SIZE = 256;

// Reused by every report; the hook receives this buffer itself, valid until the next report.
extern char error_buffer[ERROR_BUFFER_SIZE];

// What kind of failure a report is, for a caller that acts on it rather than only shows it.
enum class ErrorKind {
    usage,  // a call or setting the interface does not allow (a job opened twice, 0 bands)
    io,     // a file that cannot be opened, read, written or put in place
    format, // a file whose contents are refused: unknown or damaged, not mono, a width not taken
    memory, // an allocation failed
    limit,  // settings whose run would pass a bound of the engine (a window too long, too much
            // working memory)
};

// The kind of one of the system's messages, from the words it is made of.
ErrorKind error_kind_of(const char *message);

// A failure as a value: what the library's returning calls fill in.
struct ErrorInfo {
    ErrorKind kind = ErrorKind::usage;
    std::string message; // without the line feed
};

namespace sorvenda {

// What error_report throws where no hook takes the report: the message without its line feed
// and its kind. Copying it allocates nothing.
class Failure : public std::exception {
public:
    Failure(ErrorKind kind, const char *message) noexcept;
    ErrorKind kind() const noexcept { return kind_; }
    const char *message() const noexcept { return message_; }
    const char *what() const noexcept override { return message_; }
    ErrorInfo info() const { return ErrorInfo{kind_, message_}; }

private:
    ErrorKind kind_;
    char message_[ERROR_BUFFER_SIZE];
};

// While one lives on a thread, every report made on that thread throws Failure, whatever hook is
// installed, and leaves error_buffer alone: how the library's own entries turn reports into
// returned errors without a process-wide hook. Scopes nest.
class ErrorScope {
public:
    ErrorScope() noexcept;
    ~ErrorScope();
    ErrorScope(const ErrorScope &) = delete;
    ErrorScope &operator=(const ErrorScope &) = delete;
};

} // namespace sorvenda

// Formats the message printf fashion, appends a line feed and hands it on. A message longer
// than 254 characters is shortened in the middle ("...") so that its end (the system's error
// text) survives and the line feed and NUL stay inside the buffer.
// - Inside a sorvenda::ErrorScope on this thread, or with no hook installed: throws
//   sorvenda::Failure (formatted in a buffer of its own, so reports on several threads do not
//   meet). The library never ends the process.
// - Otherwise the message goes into error_buffer and to error_hook, which must not return; a
//   hook that returns aborts the process.
[[noreturn]] void error_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// error_report with the kind given rather than read from the message.
[[noreturn]] void error_report_kind(ErrorKind kind, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// A report made on another thread, inside a sorvenda::ErrorScope there, made again on this one
// where the work that needed it meets it: thrown or handed to the hook as this thread's own
// reports are, with the same text and kind.
[[noreturn]] void error_report_again(const sorvenda::Failure &failure);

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
