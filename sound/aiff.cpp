#include "aiff.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "chunk.h"
#include "error.h"

namespace {

// Stands in the three sizes until aiff_close knows them; AF, not the EF of RIFF WAVE.
constexpr std::uint32_t PLACEHOLDER = 0xDEADBEAF;

// The sound data of a header on a stream (wave_is_stream): sox's mark for a length not known.
constexpr std::uint32_t STREAM_DATA_BYTES = 0x7F000000;

// The walk expected a chunk header and got none.
[[noreturn]] void report_missing_chunk(std::FILE *stream) {
    int error = errno;
    if (!std::feof(stream) && std::ferror(stream)) {
        error_report("aiff_open: bad format: error encountered where chunk expected: %s",
                     std::strerror(error));
    }
    error_report("aiff_open: bad format: EOF encountered where chunk expected");
}

} // namespace

WaveFile *aiff_open(std::FILE *stream, WaveInfo &info) {
    unsigned char id[4];
    if (!wave_read_id(stream, id) || !wave_is_id(id, "FORM")) { // 0: "FORM"
        return nullptr;
    }
    // 4: FORM size. In 64 bits, so that a streaming writer's 0xFFFFFFFF still bounds a walk.
    std::uint64_t end = std::uint64_t{read_be32(stream)} + 8;
    if (!wave_read_id(stream, id)) { // 8: form type
        return nullptr;
    }
    bool aifc;
    if (wave_is_id(id, "AIFF")) {
        aifc = false;
    } else if (wave_is_id(id, "AIFC")) {
        aifc = true;
    } else {
        return nullptr;
    }

    bool have_common = false;
    bool have_sound = false;
    bool compressed = false;
    std::int32_t channels = 0;
    std::uint32_t frames = 0;
    std::int32_t bits = 0;
    double rate = 0.0;
    std::uint64_t data_position = 0;
    std::uint64_t data_bytes = 0;  // what the sound data chunk holds after its offset
    bool data_placeholder = false; // its size does not fit 31 bits

    // Every step moves at least 8 bytes forward and a chunk beyond the end of the file ends the
    // walk with a report, so the walk ends.
    std::uint64_t pos = 12;
    while (pos < end) {
        if (!wave_read_id(stream, id)) { // 0: chunk identifier
            report_missing_chunk(stream);
        }
        std::uint32_t size = read_be32(stream); // 4: chunk size
        if (wave_is_id(id, "COMM")) {
            // Offsets from the start of the chunk's data.
            channels = read_be16(stream);      // 0: channels
            frames = read_be32(stream);        // 2: sample frames
            bits = read_be16(stream);          // 6: sample size in bits
            rate = aiff_read_extended(stream); // 8: sample rate, 80-bit extended
            if (aifc) {
                unsigned char type[4] = {};
                // 18: compression type; a short read is told by feof
                [[maybe_unused]] const std::size_t got = std::fread(type, 1, 4, stream);
                if (std::feof(stream)) {
                    error_report("aiff_open: bad format: EOF encountered in common chunk");
                }
                compressed = !wave_is_id(type, "NONE");
            }
            have_common = true;
        } else if (wave_is_id(id, "SSND")) {
            std::uint32_t offset = read_be32(stream); // 0: offset of the first sample
            read_be32(stream);                        // 4: block size, unused
            long here = std::ftell(stream);
            data_position = (here < 0 ? 0 : static_cast<std::uint64_t>(here)) + offset;
            data_bytes = size >= 8 + std::uint64_t{offset} ? size - 8 - std::uint64_t{offset} : 0;
            data_placeholder = size > MAX_INT32;
            have_sound = true;
        }
        const std::uint64_t next = pos + 8 + std::uint64_t{size} + (size & 1U); // pad after odd
        // A chunk that was not read lies just ahead of the stream, which skips it cheaply.
        wave_skip_chunk(stream, next,
                        wave_is_id(id, "COMM") || wave_is_id(id, "SSND") ? SKIP_UNKNOWN
                                                                         : next - pos - 8);
        pos = next;
    }

    if (!have_common) {
        error_report("aiff_open: bad format: did not find common chunk");
    }
    if (!have_sound) {
        error_report("aiff_open: bad format: did not find sound data chunk");
    }
    if (compressed) {
        error_report("aiff_open: bad format: compressed AIFF-C files not supported");
    }
    // WaveInfo holds both in 8 bits; a wider value must not pass as its low byte.
    if (channels < 0 || channels > INT8_MAX) {
        error_report("aiff_open: bad format: channel count out of range");
    }
    if (bits < 0 || bits > INT8_MAX) {
        error_report("aiff_open: bad format: sample width out of range");
    }
    // Below 1 Hz the integer rate would be 0, which no player or writer takes.
    if (!(rate >= 1.0 && rate < 2147483648.0)) {
        error_report("aiff_open: bad format: sample rate out of range");
    }
    if (data_position > MAX_INT32) {
        error_report("aiff_open: bad format: sound data offset out of range");
    }

    // The layer counts single samples, as RIFF WAVE does: a stereo frame is two samples. The
    // count stops where the sound data chunk ends, and that within the form, so that the bytes of
    // a later chunk or of an appended tag are never read as samples; a placeholder size is cut to
    // what the file holds.
    data_bytes = wave_sound_bytes(stream, data_position, data_bytes, end, data_placeholder);
    std::uint64_t bytes_per_sample = bits <= 8 ? 1 : static_cast<std::uint64_t>(bits + 7) / 8;
    std::uint64_t length = std::uint64_t{frames} * static_cast<std::uint64_t>(channels);
    if (length > data_bytes / bytes_per_sample) {
        length = data_bytes / bytes_per_sample;
    }
    if (length > MAX_INT32) {
        length = MAX_INT32;
    }

    std::fseek(stream, static_cast<long>(data_position), SEEK_SET);
    WaveFile *handle = wave_new_handle(1, 0);
    info.rate = static_cast<std::int32_t>(rate);
    info.bits = static_cast<std::int8_t>(bits);
    info.channels = static_cast<std::int8_t>(channels);
    info.length = static_cast<std::int32_t>(length);
    return handle;
}

WaveFile *aiff_create(std::FILE *stream, const WaveInfo &info) {
    const bool streamed = wave_is_stream(stream);
    const std::uint32_t frame_bytes =
        static_cast<std::uint32_t>((info.bits + 7) / 8) *
        static_cast<std::uint32_t>(info.channels > 0 ? info.channels : 1);
    wave_write_id(stream, "FORM");                                       // 0
    write_be32(stream, streamed ? 46 + STREAM_DATA_BYTES : PLACEHOLDER); // 4: FORM size
    wave_write_id(stream, "AIFF");                                       // 8: form type
    wave_write_id(stream, "COMM");                                       // 12
    write_be32(stream, 18);                                              // 16: common chunk size
    write_be16(stream, info.channels);                                   // 20: channels
    write_be32(stream, streamed ? STREAM_DATA_BYTES / frame_bytes : PLACEHOLDER); // 22: frames
    write_be16(stream, info.bits);          // 26: sample size in bits
    aiff_write_extended(stream, info.rate); // 28: sample rate, 80-bit extended
    wave_write_id(stream, "SSND");          // 38
    write_be32(stream, streamed ? 8 + STREAM_DATA_BYTES : PLACEHOLDER); // 42: sound data chunk size
    write_be32(stream, 0);                                              // 46: offset
    write_be32(stream, 0);                                              // 50: block size
    return wave_new_handle(1, 0);                                       // 54: the first sample
}

void aiff_close(WaveFile *handle) {
    if (handle->mode != 1) {
        return;
    }
    std::FILE *stream = handle->file;
    auto length = static_cast<std::uint32_t>(handle->length);
    std::uint32_t data_size = static_cast<std::uint32_t>((handle->bits + 7) / 8) * length;
    std::uint32_t pad = data_size & 1U;
    if (pad != 0) {
        std::putc(0, stream);
    }
    // A stream keeps the sizes it was created with.
    if (wave_is_stream(stream)) {
        return;
    }
    // length counts samples; a frame holds one per channel.
    std::uint32_t frames =
        handle->channels > 1 ? length / static_cast<std::uint32_t>(handle->channels) : length;
    std::fseek(stream, 4, SEEK_SET);
    write_be32(stream, 46 + data_size + pad); // 4: FORM size
    std::fseek(stream, 22, SEEK_SET);
    write_be32(stream, frames); // 22: sample frames
    std::fseek(stream, 42, SEEK_SET);
    write_be32(stream, 8 + data_size); // 42: sound data chunk size
}

double aiff_extended_to_double(const unsigned char bytes[10]) {
    int exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
    std::uint32_t high = (std::uint32_t{bytes[2]} << 24) | (std::uint32_t{bytes[3]} << 16) |
                         (std::uint32_t{bytes[4]} << 8) | bytes[5];
    std::uint32_t low = (std::uint32_t{bytes[6]} << 24) | (std::uint32_t{bytes[7]} << 16) |
                        (std::uint32_t{bytes[8]} << 8) | bytes[9];
    double value;
    if (exponent == 0 && high == 0 && low == 0) {
        value = 0.0;
    } else if (exponent == 0x7FFF) {
        value = HUGE_VAL;
    } else {
        exponent -= 16383;
        value = std::ldexp(static_cast<double>(high), exponent - 31) +
                std::ldexp(static_cast<double>(low), exponent - 63);
    }
    return (bytes[0] & 0x80) != 0 ? -value : value;
}

void aiff_double_to_extended(double x, unsigned char bytes[10]) {
    unsigned sign = 0;
    if (x < 0) {
        sign = 0x8000;
        x = -x;
    }
    unsigned exponent_field;
    std::uint32_t high;
    std::uint32_t low;
    if (x == 0) {
        exponent_field = 0;
        high = 0;
        low = 0;
    } else {
        int exponent;
        double mantissa = std::frexp(x, &exponent);
        if (exponent > 16384 || !(mantissa < 1)) {
            exponent_field = sign | 0x7FFF;
            high = 0;
            low = 0;
        } else {
            exponent += 16382;
            if (exponent < 0) {
                mantissa = std::ldexp(mantissa, exponent);
                exponent = 0;
            }
            exponent_field = static_cast<unsigned>(exponent) | sign;
            mantissa = std::ldexp(mantissa, 32);
            double whole = std::floor(mantissa);
            high = static_cast<std::uint32_t>(whole);
            mantissa = std::ldexp(mantissa - whole, 32);
            low = static_cast<std::uint32_t>(std::floor(mantissa));
        }
    }
    bytes[0] = static_cast<unsigned char>(exponent_field >> 8);
    bytes[1] = static_cast<unsigned char>(exponent_field);
    for (int i = 0; i < 4; ++i) {
        bytes[2 + i] = static_cast<unsigned char>(high >> (24 - 8 * i));
        bytes[6 + i] = static_cast<unsigned char>(low >> (24 - 8 * i));
    }
}

double aiff_read_extended(std::FILE *stream) {
    unsigned char bytes[10] = {};
    // A short read leaves zeros, and the caller's feof tells it.
    [[maybe_unused]] const std::size_t got = std::fread(bytes, 1, sizeof bytes, stream);
    return aiff_extended_to_double(bytes);
}

void aiff_write_extended(std::FILE *stream, double x) {
    unsigned char bytes[10];
    aiff_double_to_extended(x, bytes);
    std::fwrite(bytes, 1, sizeof bytes, stream);
}
