// Counts the allocator calls this thread makes between begin and end: malloc, calloc, realloc,
// the aligned allocations, free, and operator new and delete, which come to them. The counting
// functions replace the C library's for the whole program (link alloc_count.cpp into the
// executable); outside a counted stretch they only pass each call on.
#pragma once

#include <cstdint>

namespace alloc_count {

// False in a build whose sanitizer replaces the allocator itself: nothing is counted there.
bool available();

void begin();
// The calls counted since begin.
std::uint64_t end();

} // namespace alloc_count
