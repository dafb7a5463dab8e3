// Stream handles over samples in memory, for tests of the stream path of the sound layer and of
// the engine's opening hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "error.h"
#include "wave.h"

// A reader gives samples from the front (cut at `ends_at` when that is below their count, to act
// like a file cut short), at most `chunk` per call; a writer appends to `written`. Counts what
// was called. Owned by the test: close only marks it closed.
struct MemoryStream {
    std::vector<std::int16_t> samples;
    std::size_t ends_at = SIZE_MAX;
    std::uint32_t chunk = UINT32_MAX;
    std::size_t next = 0;
    std::vector<std::int16_t> written;
    int rewinds = 0;
    int finishes = 0;
    int closes = 0;
    bool fail_finish = false;
};

inline std::uint32_t memory_read(void *state, std::int16_t *out, std::uint32_t count) {
    auto *m = static_cast<MemoryStream *>(state);
    const std::size_t end = m->samples.size() < m->ends_at ? m->samples.size() : m->ends_at;
    std::uint32_t n = count < m->chunk ? count : m->chunk;
    if (end - m->next < n) {
        n = static_cast<std::uint32_t>(end - m->next);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = m->samples[m->next + i];
    }
    m->next += n;
    return n;
}

inline int memory_rewind(void *state) {
    auto *m = static_cast<MemoryStream *>(state);
    m->next = 0;
    ++m->rewinds;
    return 0;
}

inline void memory_write(void *state, const std::int16_t *samples, std::uint32_t count) {
    auto *m = static_cast<MemoryStream *>(state);
    m->written.insert(m->written.end(), samples, samples + count);
}

inline void memory_finish(void *state) {
    auto *m = static_cast<MemoryStream *>(state);
    ++m->finishes;
    if (m->fail_finish) {
        error_report("wave_write: write error: %s", "No space left on device");
    }
}

inline void memory_close(void *state) {
    ++static_cast<MemoryStream *>(state)->closes;
}

inline constexpr WaveStreamOps memory_stream_ops{memory_read, memory_rewind, memory_write,
                                                 memory_finish, memory_close};

// A reader over m: 16-bit mono at rate, its length the count of m's samples.
inline WaveFile *memory_reader(MemoryStream &m, std::int32_t rate = 8000) {
    WaveInfo info{rate, 16, 1, static_cast<std::int32_t>(m.samples.size()), WAVE_FORMAT_OTHER};
    return wave_attach_stream(&memory_stream_ops, &m, info, 0);
}
