/*
 * Reads and writes chunk identifiers, skips chunks and bounds the sound data for both header
 * formats. The stream's position is the only state shared between calls. Measuring moves it, so
 * the openers seek back to the first sample afterwards.
 */
#include "chunk.h"

#include <algorithm>

#include <cstring>

#include "error.h"

bool wave_read_id(std::FILE *stream, unsigned char id[4]) {
    return std::fread(id, 1, 4, stream) == 4;
}

bool wave_is_id(const unsigned char id[4], const char *name) {
    return std::memcmp(id, name, 4) == 0;
}

void wave_write_id(std::FILE *stream, const char *name) {
    std::fwrite(name, 1, 4, stream);
}

std::uint64_t wave_bytes_after(std::FILE *stream, std::uint64_t position) {
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        return 0;
    }
    long size = std::ftell(stream);
    if (size < 0 || static_cast<std::uint64_t>(size) < position) {
        return 0;
    }
    return static_cast<std::uint64_t>(size) - position;
}

std::uint64_t wave_sound_bytes(std::FILE *stream, std::uint64_t position, std::uint64_t claimed,
                               std::uint64_t form_end, bool placeholder) {
    const std::uint64_t file_size = wave_bytes_after(stream, 0);
    // An unmeasurable file counts as 0 bytes, so the claim stands for a position above 0 and the
    // subtraction cannot wrap.
    if (placeholder && file_size >= position) {
        claimed = std::min(claimed, file_size - position);
    }
    // Sound at 54 in a form ending at 154 of a 300-byte file: a claim of 120 gives 100.
    if (position < form_end && file_size > form_end) {
        return std::min(claimed, form_end - position);
    }
    return claimed;
}

void wave_skip_chunk(std::FILE *stream, std::uint64_t next, std::uint64_t ahead) {
    constexpr std::uint64_t SHORT_SKIP = 512;
    // SKIP_UNKNOWN exceeds the limit and so always seeks.
    if (ahead <= SHORT_SKIP) {
        unsigned char discarded[SHORT_SKIP];
        // After a short read or an earlier end of file, the seek below clears the end-of-file
        // indicator.
        if (std::fread(discarded, 1, ahead, stream) == ahead && !std::feof(stream)) {
            return;
        }
    }
    std::fseek(stream, static_cast<long>(next), SEEK_SET);
}

bool wave_is_stream(std::FILE *stream) {
    return std::ftell(stream) < 0;
}

WaveFile *wave_new_handle(std::int32_t big_endian, std::int16_t sample_offset) {
    auto *handle = static_cast<WaveFile *>(checked_malloc(sizeof(WaveFile)));
    *handle = WaveFile{};
    handle->big_endian = big_endian;
    handle->sample_offset = sample_offset;
    return handle;
}
