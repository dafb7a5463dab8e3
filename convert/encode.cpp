// Outputs through libsndfile, and the table of output formats by suffix.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

#include "convert.h"
#include "error.h"

namespace {

// clang-format off
const std::array<ConvertOutputFormat, 8> output_formats = {{
    {".wav", "RIFF WAVE", WAVE_FORMAT_RIFF, 0, true},
    {".aif", "AIFF", WAVE_FORMAT_AIFF, 0, true},
    {".aiff", "AIFF", WAVE_FORMAT_AIFF, 0, true},
    // Little-endian samples make libsndfile write AIFF-C ('sowt'); big-endian ones, plain AIFF.
    {".aifc", "AIFF-C", WAVE_FORMAT_OTHER, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, true},
    {".flac", "FLAC", WAVE_FORMAT_OTHER, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
    {".ogg", "Ogg Vorbis", WAVE_FORMAT_OTHER, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    {".opus", "Ogg Opus", WAVE_FORMAT_OTHER, SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
    {".mp3", "MP3", WAVE_FORMAT_OTHER, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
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

struct Encoder {
    SNDFILE *file = nullptr;
    std::string path;
    int shift = 0; // 8-bit samples scaled up to 16 bits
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
    }
};

void write_floats(Encoder &e, const float *samples, std::size_t count) {
    if (sf_write_float(e.file, samples, static_cast<sf_count_t>(count)) !=
        static_cast<sf_count_t>(count)) {
        error_report("convert_create %s: %s", e.path.c_str(), sf_strerror(e.file));
    }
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
        if (sf_write_short(e.file, e.block.data(), n) != n) {
            error_report("convert_create %s: %s", e.path.c_str(), sf_strerror(e.file));
        }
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
    int status = sf_close(file);
    if (status != SF_ERR_NO_ERROR) {
        error_report("wave_write: write error: %s", sf_error_number(status));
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

WaveFile *convert_create(const char *path, const ConvertOutputFormat &format,
                         const WaveInfo &info) {
    const std::int32_t rate = convert_output_rate(format, info.rate);
    auto encoder = std::make_unique<Encoder>();
    encoder->path = path;
    encoder->shift = info.bits == 8 ? 8 : 0;
    encoder->block.resize(BLOCK);
    if (rate != info.rate) {
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t error = nullptr;
        encoder->soxr = soxr_create(info.rate, rate, 1, &error, nullptr, &quality, nullptr);
        if (encoder->soxr == nullptr || error != nullptr) {
            error_report("convert_resample: %s", soxr_strerror(error));
        }
        encoder->in_block.resize(BLOCK);
        encoder->out_block.resize(BLOCK * 8);
    }
    SF_INFO sf{};
    sf.samplerate = rate;
    sf.channels = 1;
    sf.format = format.sf_format;
    encoder->file = sf_open(path, SFM_WRITE, &sf);
    if (encoder->file == nullptr) {
        error_report("convert_create %s: %s", path, sf_strerror(nullptr));
    }
    WaveInfo out = info;
    out.bits = 16;
    out.format = WAVE_FORMAT_OTHER;
    return wave_attach_stream(&encoder_ops, encoder.release(), out, 1);
}
