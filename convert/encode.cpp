// Outputs through libsndfile, and the table of output formats by suffix.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert.h"
#include "error.h"
#include "pipe.h"

namespace {

// clang-format off
const std::array<ConvertOutputFormat, 8> output_formats = {{
    {".wav", "RIFF WAVE", WAVE_FORMAT_RIFF, 0, true, 0},
    {".aif", "AIFF", WAVE_FORMAT_AIFF, 0, true, 0},
    {".aiff", "AIFF", WAVE_FORMAT_AIFF, 0, true, 0},
    // Little-endian samples make libsndfile write AIFF-C ('sowt'); big-endian ones, plain AIFF.
    {".aifc", "AIFF-C", WAVE_FORMAT_OTHER, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, true, 0},
    // The stream header's 20-bit rate holds 1048575; libsndfile takes 655350, the most a FLAC
    // decoder is bound to play.
    {".flac", "FLAC", WAVE_FORMAT_OTHER, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, 655350},
    // libvorbis has encoder settings for rates up to 200 kHz.
    {".ogg", "Ogg Vorbis", WAVE_FORMAT_OTHER, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 200000},
    {".opus", "Ogg Opus", WAVE_FORMAT_OTHER, SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 0},
    {".mp3", "MP3", WAVE_FORMAT_OTHER, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, 0},
}};
// clang-format on

// The rates a format can carry; empty: any.
std::vector<std::int32_t> carried_rates(const ConvertOutputFormat &format) {
    if ((format.sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        return {8000, 12000, 16000, 24000, 48000};
    }
    if ((format.sf_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    }
    return {};
}

constexpr std::size_t BLOCK = 4096;

// Where an encoder's bytes go: a descriptor of its own, written through libsndfile's virtual I/O
// so that every failed write is seen with its system error, whatever a codec does with the count
// libsndfile gives it (the MP3 encoder drops it).
// A descriptor that cannot seek (a pipe, a terminal) is a stream: its bytes go out as they come,
// a seek anywhere but to where it stands fails, and what follows such a seek is dropped, since
// it is a rewrite of a header (FLAC's stream information, an MP3's Xing frame) that the stream
// cannot take and that would trail it as garbage.
struct Sink {
    int descriptor = -1;
    int error = 0; // the system error of the first write or seek that failed; 0 while none has
    bool stream = false;
    sf_count_t position = 0; // a stream's bytes written
    bool dropping = false;   // a stream's seek back has failed
};

void remember(Sink &sink, int error) {
    if (sink.error == 0) {
        sink.error = error;
    }
}

sf_count_t sink_length(void *user) {
    const auto &sink = *static_cast<Sink *>(user);
    struct stat status {};
    if (sink.stream) {
        return sink.position;
    }
    return fstat(sink.descriptor, &status) == 0 ? status.st_size : 0;
}

sf_count_t sink_seek(sf_count_t offset, int whence, void *user) {
    auto &sink = *static_cast<Sink *>(user);
    if (sink.stream) {
        const sf_count_t target = whence == SEEK_CUR   ? sink.position + offset
                                  : whence == SEEK_END ? sink.position + offset
                                                       : offset;
        if (target == sink.position) {
            return target;
        }
        sink.dropping = true;
        return -1;
    }
    const off_t position = lseek(sink.descriptor, offset, whence);
    if (position < 0) {
        remember(sink, errno);
    }
    return position;
}

sf_count_t sink_read(void *data, sf_count_t count, void *user) {
    const ssize_t got =
        read(static_cast<Sink *>(user)->descriptor, data, static_cast<size_t>(count));
    return got < 0 ? 0 : got;
}

// After the first failure the bytes are dropped and counted as written: the failure is reported
// after the call, and libsndfile's own paths for a short count are never taken (its Vorbis
// writer sets its encoder up a second time on closing after one, and loses the first).
sf_count_t sink_write(const void *data, sf_count_t count, void *user) {
    auto &sink = *static_cast<Sink *>(user);
    if (sink.dropping) {
        return count;
    }
    const auto *bytes = static_cast<const char *>(data);
    sink.position += count;
    for (sf_count_t done = 0; done < count && sink.error == 0;) {
        const ssize_t wrote =
            write(sink.descriptor, bytes + done, static_cast<size_t>(count - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            remember(sink, wrote < 0 ? errno : EIO);
            break;
        }
        done += wrote;
    }
    return count;
}

sf_count_t sink_tell(void *user) {
    return sink_seek(0, SEEK_CUR, user);
}

SF_VIRTUAL_IO sink_io{sink_length, sink_seek, sink_read, sink_write, sink_tell};

struct Encoder {
    SNDFILE *file = nullptr;
    Sink sink;
    std::string name; // the output as the user named it: the file written may be a temporary
    int shift = 0;    // 8-bit samples scaled up to 16 bits
    std::vector<short> block;
    // For a rate the format cannot carry: the samples resampled on their way in.
    soxr_t soxr = nullptr;
    std::vector<float> in_block;
    std::vector<float> out_block;

    ~Encoder() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
        if (file != nullptr) {
            sf_close(file);
        }
        if (sink.descriptor >= 0) {
            close(sink.descriptor);
        }
    }
};

// The system's reason when there is one, else libsndfile's for its error number (over a pipe it
// keeps a failed write's reason itself). A codec may leave a negative number, which has no text.
[[noreturn]] void report_write(const Encoder &e, SNDFILE *file, int library_error) {
    if (e.sink.error != 0) {
        error_report("convert_write %s: %s", e.name.c_str(), std::strerror(e.sink.error));
    }
    if (library_error <= 0) {
        error_report("convert_write %s: the encoder failed", e.name.c_str());
    }
    error_report("convert_write %s: %s", e.name.c_str(),
                 file != nullptr ? sf_strerror(file) : sf_error_number(library_error));
}

// After every call that writes: a short count or any error ends the run.
void check_written(const Encoder &e, sf_count_t wrote, sf_count_t wanted) {
    const int library_error = sf_error(e.file);
    if (wrote != wanted || e.sink.error != 0 || library_error != SF_ERR_NO_ERROR) {
        report_write(e, e.file, library_error);
    }
}

void write_floats(Encoder &e, const float *samples, std::size_t count) {
    const auto wanted = static_cast<sf_count_t>(count);
    check_written(e, sf_write_float(e.file, samples, wanted), wanted);
}

// Feeds count samples of in_block (null: the end of the input) through the resampler and writes
// what comes out.
void resample_out(Encoder &e, const float *samples, std::size_t count) {
    do {
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_error_t error = soxr_process(e.soxr, samples, count, &used, e.out_block.data(),
                                          e.out_block.size(), &made);
        if (error != nullptr) {
            error_report("convert_resample: %s", soxr_strerror(error));
        }
        write_floats(e, e.out_block.data(), made);
        if (samples == nullptr) {
            if (made == 0) {
                return;
            }
            continue;
        }
        samples += used;
        count -= used;
    } while (count != 0 || samples == nullptr);
}

void encoder_write(void *state, const std::int16_t *samples, std::uint32_t count) {
    auto &e = *static_cast<Encoder *>(state);
    if (e.soxr != nullptr) {
        const float scale = 1.0F / static_cast<float>(32768 >> e.shift);
        while (count != 0) {
            std::size_t n = count < e.in_block.size() ? count : e.in_block.size();
            for (std::size_t i = 0; i < n; ++i) {
                e.in_block[i] = static_cast<float>(samples[i]) * scale;
            }
            resample_out(e, e.in_block.data(), n);
            samples += n;
            count -= static_cast<std::uint32_t>(n);
        }
        return;
    }
    while (count != 0) {
        std::uint32_t n =
            count < e.block.size() ? count : static_cast<std::uint32_t>(e.block.size());
        for (std::uint32_t i = 0; i < n; ++i) {
            e.block[i] = static_cast<short>(samples[i] * (1 << e.shift));
        }
        check_written(e, sf_write_short(e.file, e.block.data(), n), n);
        samples += n;
        count -= n;
    }
}

void encoder_finish(void *state) {
    auto &e = *static_cast<Encoder *>(state);
    if (e.soxr != nullptr) {
        resample_out(e, nullptr, 0);
    }
    SNDFILE *file = e.file;
    e.file = nullptr;
    // sf_close writes out what the encoder still holds and completes the header.
    const int status = sf_close(file);
    if (status != SF_ERR_NO_ERROR || e.sink.error != 0) {
        report_write(e, nullptr, status);
    }
    const int descriptor = e.sink.descriptor;
    e.sink.descriptor = -1;
    // A file system that writes back late (NFS, a quota) may tell only here.
    if (close(descriptor) != 0) {
        const int error = errno;
        error_report("convert_write %s: %s", e.name.c_str(), std::strerror(error));
    }
}

void encoder_close(void *state) {
    delete static_cast<Encoder *>(state);
}

constexpr WaveStreamOps encoder_ops{nullptr, nullptr, encoder_write, encoder_finish, encoder_close};

} // namespace

const ConvertOutputFormat *convert_output_format(const char *name) {
    std::string lower(name);
    for (char &c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const ConvertOutputFormat &format : output_formats) {
        std::size_t length = std::strlen(format.suffix);
        if (lower.size() > length &&
            lower.compare(lower.size() - length, length, format.suffix) == 0 &&
            lower[lower.size() - length - 1] != '/') {
            return &format;
        }
    }
    return nullptr;
}

const ConvertOutputFormat *convert_output_format_of_type(const char *type) {
    for (const ConvertOutputFormat &format : output_formats) {
        if (std::strcmp(format.suffix + 1, type) == 0) {
            return &format;
        }
    }
    return nullptr;
}

std::int32_t convert_output_rate(const ConvertOutputFormat &format, std::int32_t rate) {
    std::vector<std::int32_t> rates = carried_rates(format);
    if (rates.empty() || std::find(rates.begin(), rates.end(), rate) != rates.end()) {
        return rate;
    }
    for (std::int32_t carried : rates) {
        if (carried > rate) {
            return carried;
        }
    }
    return rates.back();
}

namespace {

// Checks what format can store and sets up the resampler that a rate it lacks needs.
void prepare_encoder(Encoder &encoder, const char *name, const ConvertOutputFormat &format,
                     const WaveInfo &info) {
    const std::int32_t rate = convert_output_rate(format, info.rate);
    // Refused before anything is written: the codec would fail at its first block.
    if (format.highest_rate != 0 && rate > format.highest_rate) {
        error_report("convert_create %s: %s stores rates up to %d Hz, not %d Hz", name, format.name,
                     format.highest_rate, rate);
    }
    encoder.name = name;
    encoder.shift = info.bits == 8 ? 8 : 0;
    encoder.block.resize(BLOCK);
    if (rate != info.rate) {
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t error = nullptr;
        encoder.soxr = soxr_create(info.rate, rate, 1, &error, nullptr, &quality, nullptr);
        if (encoder.soxr == nullptr || error != nullptr) {
            error_report("convert_resample: %s", soxr_strerror(error));
        }
        encoder.in_block.resize(BLOCK);
        encoder.out_block.resize(BLOCK * 8);
    }
}

// Starts libsndfile's writer on the encoder's descriptor: a file, or a stream (Sink).
WaveFile *start_encoder(std::unique_ptr<Encoder> encoder, const ConvertOutputFormat &format,
                        const WaveInfo &info) {
    const char *name = encoder->name.c_str();
    encoder->sink.stream = lseek(encoder->sink.descriptor, 0, SEEK_CUR) < 0;
    SF_INFO sf{};
    sf.samplerate = convert_output_rate(format, info.rate);
    sf.channels = 1;
    sf.format = format.sf_format;
    encoder->file = sf_open_virtual(&sink_io, SFM_WRITE, &sf, &encoder->sink);
    if (encoder->file == nullptr) {
        if (encoder->sink.error != 0) {
            error_report("convert_create %s: %s", name, std::strerror(encoder->sink.error));
        }
        error_report("convert_create %s: %s", name, sf_strerror(nullptr));
    }
    WaveInfo out = info;
    out.bits = 16;
    out.format = WAVE_FORMAT_OTHER;
    return wave_attach_stream(&encoder_ops, encoder.release(), out, 1);
}

} // namespace

WaveFile *convert_create(const char *path, const char *name, const ConvertOutputFormat &format,
                         const WaveInfo &info) {
    auto encoder = std::make_unique<Encoder>();
    prepare_encoder(*encoder, name, format, info);
    // Opening a FIFO without a reader would block, and a directory or a socket cannot be written
    // as a file; a character device such as /dev/null is written.
    struct stat status {};
    if (stat(path, &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISDIR(status.st_mode) || S_ISSOCK(status.st_mode))) {
        error_report("convert_create %s: not a regular file", name);
    }
    encoder->sink.descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (encoder->sink.descriptor < 0) {
        const int error = errno;
        error_report("convert_create %s: %s", name, std::strerror(error));
    }
    return start_encoder(std::move(encoder), format, info);
}

WaveFile *convert_create_stream(int descriptor, const char *name, const ConvertOutputFormat &format,
                                const WaveInfo &info) {
    auto encoder = std::make_unique<Encoder>();
    encoder->sink.descriptor = descriptor;
    // libsndfile writes AIFF only with seeks back to its header, which a stream cannot take.
    if ((format.sf_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF) {
        error_report("convert_create %s: %s cannot be written to a stream, whose header would "
                     "need its length; AIFF and RIFF WAVE can",
                     name, format.name);
    }
    prepare_encoder(*encoder, name, format, info);
    return start_encoder(std::move(encoder), format, info);
}
