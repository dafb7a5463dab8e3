/*
 * Puts counting wrappers in front of glibc's allocator and routes operator new and delete through
 * them. Each wrapper calls note(), which adds to a per-thread counter while that thread's flag is
 * set, then hands the request to the matching __libc_ function. begin() and end() must therefore
 * run on the thread being measured; what other threads allocate is not seen.
 */
#include "alloc_count.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// A sanitizer brings its own allocator, which these definitions would displace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SV_ALLOC_COUNT 0
#else
#define SV_ALLOC_COUNT 1
#endif

namespace {

// Initial-exec TLS in the executable: reading it allocates nothing, even from a library that the
// host loads later.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t calls = 0;

// Touches only this thread's variables, so it needs no lock. It must not allocate: that would
// re-enter the wrappers and recurse without end.
inline void note() {
    if (counting) {
        ++calls;
    }
}

} // namespace

namespace alloc_count {

bool available() {
    return SV_ALLOC_COUNT != 0;
}

// The flag is not a depth, so stretches do not nest: after begin, three mallocs, begin, one
// malloc, end() returns 1.
void begin() {
    calls = 0;
    counting = true;
}

std::uint64_t end() {
    counting = false;
    return calls;
}

} // namespace alloc_count

#if SV_ALLOC_COUNT

// glibc's own allocator under its internal names.
extern "C" {
// Calling these instead of the public names keeps the wrappers from calling themselves.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);

void *malloc(std::size_t size) noexcept {
    note();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept {
    note();
    return __libc_calloc(count, size);
}

// Counts once, whether the block grows in place or moves.
void *realloc(void *pointer, std::size_t size) noexcept {
    note();
    return __libc_realloc(pointer, size);
}

void free(void *pointer) noexcept {
    // Freeing null does no work, so it is not counted; this covers deleting a null pointer too.
    if (pointer != nullptr) {
        note();
    }
    __libc_free(pointer);
}

void *memalign(std::size_t alignment, std::size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) noexcept {
    note();
    void *pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        // The error is the return value, and *out keeps its old value.
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}
}

// Replaced so that a library built with its own operator new (or none from libstdc++) is seen too.
void *operator new(std::size_t size) {
    // malloc(0) may return null by the standard, which would read as failure here, so a size of 0
    // asks for one byte.
    void *pointer = malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}
void *operator new[](std::size_t size) {
    // Forwards without calling note(), as malloc below it already counts the request once.
    return operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return malloc(size == 0 ? 1 : size);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    void *pointer = memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void operator delete(void *pointer) noexcept {
    free(pointer);
}
void operator delete[](void *pointer) noexcept {
    free(pointer);
}
void operator delete(void *pointer, std::size_t) noexcept {
    free(pointer);
}
void operator delete[](void *pointer, std::size_t) noexcept {
    free(pointer);
}
// Blocks from __libc_memalign go back through the ordinary free, so the alignment is not needed.
void operator delete(void *pointer, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete[](void *pointer, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete(void *pointer, std::size_t, std::align_val_t) noexcept {
    free(pointer);
}
void operator delete[](void *pointer, std::size_t, std::align_val_t) noexcept {
    free(pointer);
}

#endif
