#include "riff.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "chunk.h"
#include "error.h"

namespace {

// Stands in the two sizes until riff_close knows them; EF, not the AF of AIFF.
constexpr std::uint32_t PLACEHOLDER = 0xDEADBEEF;

// The sizes of a header on a stream (wave_is_stream): sox's mark for a length not known.
constexpr std::uint32_t STREAM_DATA_SIZE = 0x7FFFF000;

constexpr std::int16_t FORMAT_PCM = 1;

// The walk expected a chunk header and got none.
[[noreturn]] void report_missing_chunk(std::FILE *stream) {
    int error = errno;
    if (!std::feof(stream) && std::ferror(stream)) {
        error_report("riff_open: bad format: error encountered where chunk expected: %s",
                     std::strerror(error));
    }
    error_report("riff_open: bad format: EOF encountered where chunk expected");
}

// 8-bit RIFF WAVE samples are unsigned, 128 standing for silence; wider ones are signed.
std::int16_t offset_for_width(int bits) {
    return bits <= 8 ? 128 : 0;
}

} // namespace

WaveFile *riff_open(std::FILE *stream, WaveInfo &info) {
    unsigned char id[4];
    if (!wave_read_id(stream, id) || !wave_is_id(id, "RIFF")) { // 0: "RIFF"
        return nullptr;
    }
    // 4: RIFF size. In 64 bits, so that a streaming writer's 0xFFFFFFFF still bounds a walk.
    std::uint64_t end = std::uint64_t{read_le32(stream)} + 8;
    if (!wave_read_id(stream, id) || !wave_is_id(id, "WAVE")) { // 8: form type
        return nullptr;
    }

    bool have_format = false;
    bool have_data = false;
    std::int16_t tag = 0;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t bits = 0;
    std::uint64_t data_size = 0;
    std::uint64_t data_position = 0;

    // Every step moves at least 8 bytes forward and a chunk beyond the end of the file ends the
    // walk with a report, so the walk ends.
    std::uint64_t pos = 12;
    while (pos < end) {
        if (!wave_read_id(stream, id)) { // 0: chunk identifier
            report_missing_chunk(stream);
        }
        std::uint32_t size = read_le32(stream); // 4: chunk size
        if (wave_is_id(id, "fmt ")) {
            // Offsets from the start of the chunk's data; an extension after 16 is skipped.
            tag = read_le16(stream);                                  // 0: format tag
            channels = static_cast<std::uint16_t>(read_le16(stream)); // 2: channels
            rate = read_le32(stream);                                 // 4: sample rate
            read_le32(stream);                                        // 8: bytes per second
            read_le16(stream);                                        // 12: block alignment
            if (tag == FORMAT_PCM) {
                bits = static_cast<std::uint16_t>(read_le16(stream)); // 14: bits per sample
            }
            have_format = true;
        } else if (wave_is_id(id, "data")) {
            data_size = size;
            long here = std::ftell(stream);
            data_position = here < 0 ? 0 : static_cast<std::uint64_t>(here);
            have_data = true;
        }
        const std::uint64_t next = pos + 8 + std::uint64_t{size} + (size & 1U); // pad after odd
        // A chunk that was not read lies just ahead of the stream, which skips it cheaply.
        wave_skip_chunk(stream, next,
                        wave_is_id(id, "fmt ") || wave_is_id(id, "data") ? SKIP_UNKNOWN
                                                                         : next - pos - 8);
        pos = next;
    }

    if (!have_format) {
        error_report("riff_open: bad format: format chunk not found");
    }
    if (!have_data) {
        error_report("riff_open: bad format: data chunk not found");
    }
    if (tag != FORMAT_PCM) {
        error_report("riff_open: bad format: only PCM data is supported");
    }
    // WaveInfo holds both in 8 bits; a wider value must not pass as its low byte. A width of 0
    // would leave the length without a divisor.
    if (channels > INT8_MAX) {
        error_report("riff_open: bad format: channel count out of range");
    }
    if (bits == 0 || bits > INT8_MAX) {
        error_report("riff_open: bad format: sample width out of range");
    }
    // A rate of 0 Hz gives a file that no player or writer takes.
    if (rate == 0 || rate > MAX_INT32) {
        error_report("riff_open: bad format: sample rate out of range");
    }
    if (data_position > MAX_INT32) {
        error_report("riff_open: bad format: data chunk offset out of range");
    }

    // Within the RIFF form, and a size that does not fit 31 bits (0xFFFFFFFF from a writer that
    // could not come back to fill it in) cut to what the file holds.
    data_size = wave_sound_bytes(stream, data_position, data_size, end, data_size > MAX_INT32);
    // Samples of all channels together; for a mono file the frames.
    std::uint64_t length = data_size / ((bits + 7) / 8);
    if (length > MAX_INT32) {
        length = MAX_INT32;
    }

    std::fseek(stream, static_cast<long>(data_position), SEEK_SET);
    WaveFile *handle = wave_new_handle(0, offset_for_width(static_cast<int>(bits)));
    info.rate = static_cast<std::int32_t>(rate);
    info.bits = static_cast<std::int8_t>(bits);
    info.channels = static_cast<std::int8_t>(channels);
    info.length = static_cast<std::int32_t>(length);
    return handle;
}

WaveFile *riff_create(std::FILE *stream, const WaveInfo &info) {
    std::int32_t bytes_per_sample = (info.bits + 7) / 8;
    const bool streamed = wave_is_stream(stream);
    wave_write_id(stream, "RIFF");                                      // 0
    write_le32(stream, streamed ? 36 + STREAM_DATA_SIZE : PLACEHOLDER); // 4: RIFF size
    wave_write_id(stream, "WAVE");                                      // 8: form type
    wave_write_id(stream, "fmt ");                                      // 12
    write_le32(stream, 16);                                             // 16: format chunk size
    write_le16(stream, FORMAT_PCM);                                     // 20: format tag
    write_le16(stream, info.channels);                                  // 22: channels
    write_le32(stream, static_cast<std::uint32_t>(info.rate));          // 24: sample rate
    write_le32(stream, static_cast<std::uint32_t>(info.channels) *
                           static_cast<std::uint32_t>(info.rate) *
                           static_cast<std::uint32_t>(bytes_per_sample)); // 28: bytes per second
    write_le16(stream, bytes_per_sample * info.channels);                 // 32: block alignment
    write_le16(stream, info.bits);                                        // 34: bits per sample
    wave_write_id(stream, "data");                                        // 36
    write_le32(stream, streamed ? STREAM_DATA_SIZE : PLACEHOLDER);        // 40: data size
    return wave_new_handle(0, offset_for_width(info.bits));               // 44: the first sample
}

void riff_close(WaveFile *handle) {
    if (handle->mode != 1) {
        return;
    }
    std::FILE *stream = handle->file;
    std::uint32_t data_size = static_cast<std::uint32_t>((handle->bits + 7) / 8) *
                              static_cast<std::uint32_t>(handle->length);
    std::uint32_t pad = data_size & 1U;
    if (pad != 0) {
        std::putc(0, stream);
    }
    // A stream keeps the sizes it was created with.
    if (wave_is_stream(stream)) {
        return;
    }
    std::fseek(stream, 4, SEEK_SET);
    write_le32(stream, 36 + data_size + pad); // 4: RIFF size
    std::fseek(stream, 40, SEEK_SET);
    write_le32(stream, data_size); // 40: data size
}
