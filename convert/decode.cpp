// Inputs through libsndfile, streamed as 16-bit mono.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <mpg123.h>
#include <sndfile.h>

#include "convert.h"
#include "error.h"
#include "pipe.h"

// libsndfile 1.2 loses the Vorbis header state of an Ogg file whose header is cut short (its own
// sndfile-info does too): not this program's leak, so the leak checker of a sanitizer build is
// told to pass over it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SV_ADDRESS_SANITIZER)
extern "C" const char *__lsan_default_suppressions() {
    return "leak:vorbis_info_init\n";
}
// Without the count of suppressed leaks on standard error, which would add to the one line a
// refused file gets.
extern "C" const char *__lsan_default_options() {
    return "print_suppressions=0";
}
#endif

// libmpg123, which decodes MP3 for libsndfile, prints its notes on a damaged stream to standard
// error unless the handle is made quiet, which libsndfile never does. Its call of mpg123_new
// lands here, since the program's own definitions come first, and the handle the library makes
// is quiet before libsndfile sees it: nothing is redirected, for any thread.
extern "C" mpg123_handle *mpg123_new(const char *decoder, int *error) {
    using Make = mpg123_handle *(*)(const char *, int *);
    static const auto make = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mpg123_new"));
    if (make == nullptr) {
        if (error != nullptr) {
            *error = MPG123_ERR;
        }
        return nullptr;
    }
    mpg123_handle *handle = make(decoder, error);
    if (handle != nullptr) {
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    }
    return handle;
}

namespace {

// Frames decoded per call: a few tens of kilobytes at most, whatever the file's length.
constexpr sf_count_t BLOCK_FRAMES = 4096;

sf_count_t read_frames(SNDFILE *file, double *frames, sf_count_t count) {
    return sf_readf_double(file, frames, count);
}

// libsndfile's text for the file's error (null: the last failed open). A codec may leave a
// negative number, for which libsndfile has no text and prints a line on standard output.
const char *library_text(SNDFILE *file) {
    return file == nullptr || sf_error(file) > 0 ? sf_strerror(file) : "the decoder failed";
}

struct Decoder {
    ConvertPipePtr pipe; // what a stream's decoder reads from, outliving it
    SNDFILE *file = nullptr;
    std::string path;
    int channels = 1;
    int channel = 0; // 1-based channel taken alone; 0 averages them
    std::vector<double> block;
    std::vector<std::int16_t> pending; // converted samples not yet handed out
    std::size_t pending_at = 0;
    sf_count_t decoded = 0;     // frames decoded since the start
    bool seeks_exactly = false; // a seek to the start gives what opening the file again gives
    std::vector<std::int16_t> first_block; // what the first decode after opening gave
    bool first_known = false;

    ~Decoder() {
        if (file != nullptr) {
            sf_close(file);
        }
    }
};

// Whether the decoder of format, sought back to the first frame, gives exactly what a fresh
// open gives (the tests check each): every PCM width, float, the companded ones, FLAC, Vorbis
// and Opus. MP3's decoder gives slightly different samples after a seek, and decoders not
// checked are not trusted either: those files are opened again.
bool seeks_exactly(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        return true;
    default:
        return false;
    }
}

// Back to the first sample by opening the file again.
bool reopen(Decoder &d) {
    sf_close(d.file);
    SF_INFO sf{};
    d.file = sf_open(d.path.c_str(), SFM_READ, &sf);
    return d.file != nullptr && sf.channels == d.channels;
}

std::int16_t to_sample(double value) {
    // A float file may hold NaN, which has no 16-bit value: silence.
    if (std::isnan(value)) {
        return 0;
    }
    double scaled = std::nearbyint(value * 32768.0);
    if (scaled > 32767.0) {
        return 32767;
    }
    if (scaled < -32768.0) {
        return -32768;
    }
    return static_cast<std::int16_t>(scaled);
}

// Decodes the next block into pending; false at the end of the file. A failure is reported as
// convert_open's while the file is being opened.
bool decode_block(Decoder &d, bool opening = false) {
    sf_count_t frames = read_frames(d.file, d.block.data(), BLOCK_FRAMES);
    // libsndfile takes a stream that failed for one that ended.
    if (frames <= 0 && d.pipe && convert_pipe_error(*d.pipe) != 0) {
        error_report("convert_read %s: %s", d.path.c_str(),
                     std::strerror(convert_pipe_error(*d.pipe)));
    }
    if (frames <= 0) {
        if (sf_error(d.file) != SF_ERR_NO_ERROR) {
            if (opening) {
                error_report("convert_open %s: %s", d.path.c_str(), library_text(d.file));
            }
            error_report("convert_read %s: %s", d.path.c_str(), library_text(d.file));
        }
        d.first_known = true;
        return false;
    }
    // A file whose length was not known before it was decoded.
    d.decoded += frames;
    if (d.decoded > INT32_MAX) {
        error_report("convert_read %s: more than 2147483647 samples", d.path.c_str());
    }
    d.pending.resize(static_cast<std::size_t>(frames));
    d.pending_at = 0;
    const double *frame = d.block.data();
    for (sf_count_t i = 0; i < frames; ++i, frame += d.channels) {
        double value;
        if (d.channel != 0) {
            value = frame[d.channel - 1];
        } else {
            double sum = 0.0;
            for (int c = 0; c < d.channels; ++c) {
                sum += frame[c];
            }
            value = sum / d.channels;
        }
        d.pending[static_cast<std::size_t>(i)] = to_sample(value);
    }
    if (!d.first_known) {
        d.first_block = d.pending;
        d.first_known = true;
    }
    return true;
}

std::uint32_t decoder_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto &d = *static_cast<Decoder *>(state);
    std::uint32_t done = 0;
    while (done < count) {
        if (d.pending_at == d.pending.size() && !decode_block(d)) {
            break;
        }
        std::size_t n = d.pending.size() - d.pending_at;
        if (n > count - done) {
            n = count - done;
        }
        std::memcpy(samples + done, d.pending.data() + d.pending_at, n * sizeof(std::int16_t));
        d.pending_at += n;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

int decoder_rewind(void *state) {
    auto &d = *static_cast<Decoder *>(state);
    if (d.pipe) {
        error_report("convert_read %s: a stream cannot go back to its start", d.path.c_str());
    }
    d.pending.clear();
    d.pending_at = 0;
    d.decoded = 0;
    if (!d.first_known) {
        return 0; // nothing decoded yet: still at the start
    }
    if (d.seeks_exactly && sf_seek(d.file, 0, SEEK_SET) == 0) {
        // A damaged header can send libsndfile's seek elsewhere than its first read after an
        // open (an AU whose data offset lies inside its header): the first block must agree.
        if (decode_block(d) ? d.pending == d.first_block : d.first_block.empty()) {
            return 0;
        }
        d.seeks_exactly = false;
        d.pending.clear();
        d.pending_at = 0;
        d.decoded = 0;
    }
    if (!reopen(d)) {
        error_report("convert_read %s: cannot go back to the start: %s", d.path.c_str(),
                     library_text(d.file));
    }
    return 0;
}

void decoder_close(void *state) {
    delete static_cast<Decoder *>(state);
}

constexpr WaveStreamOps decoder_ops{decoder_read, decoder_rewind, nullptr, nullptr, decoder_close};

// Whether the first bytes of a file are those of AIFF-C.
bool is_aifc(const std::string &head) {
    return head.size() >= 12 && head.compare(8, 4, "AIFC") == 0;
}

// The container as people call it; AIFF-C told apart from AIFF by the file's form type.
std::string container_name(int format, bool aifc) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        return "RIFF WAVE";
    case SF_FORMAT_WAVEX:
        return "RIFF WAVE (extensible)";
    case SF_FORMAT_AIFF:
        return aifc ? "AIFF-C" : "AIFF";
    case SF_FORMAT_AU:
        return "AU";
    case SF_FORMAT_W64:
        return "Wave64";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
    case SF_FORMAT_MPEG:
        return "MP3";
    default: {
        SF_FORMAT_INFO info{};
        info.format = format & SF_FORMAT_TYPEMASK;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
            info.name != nullptr) {
            return info.name;
        }
        return "a libsndfile format";
    }
    }
}

// The encoding, or "" for a compressed one whose width is nobody's business.
std::string encoding_name(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return "8-bit";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_ULAW:
        return "u-law";
    case SF_FORMAT_ALAW:
        return "A-law";
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
        return "ADPCM";
    default:
        return "";
    }
}

} // namespace

namespace {

// What every opening does once libsndfile has the file: checks, the description, the handle. A
// stream's is read once: its length is an estimate until its end, and it does not repeat.
WaveFile *attach_decoder(std::unique_ptr<Decoder> decoder, const SF_INFO &sf, int channel,
                         bool aifc, WaveInfo &info, std::string &description) {
    const char *path = decoder->path.c_str();
    const bool streamed = decoder->pipe != nullptr;
    if (sf.channels < 1 || sf.samplerate < 1) {
        error_report("convert_open %s: no channels or no sample rate", path);
    }
    if (channel > sf.channels && sf.channels > 1) {
        error_report("convert_open %s: no channel %d, the file has %d", path, channel, sf.channels);
    }
    decoder->channels = sf.channels;
    decoder->channel = sf.channels > 1 ? channel : 0;
    decoder->block.resize(static_cast<std::size_t>(BLOCK_FRAMES) *
                          static_cast<std::size_t>(sf.channels));

    decoder->seeks_exactly = sf.seekable != 0 && seeks_exactly(sf.format) && !streamed;

    // An MP3's length as libsndfile tells it is what its Xing or LAME header says, or a guess
    // from its bit rate without one; a header may be wrong, for a file cut short say, and a
    // stream's says nothing for sure. Such a file is decoded to its end as the run reads it,
    // once, and its length is known there: the run stops where the samples do, never at the
    // header's word. The first block is decoded here, so that an empty file is known as one.
    sf_count_t frames = sf.frames;
    const bool estimated = (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || frames < 0 ||
                           frames == SF_COUNT_MAX || sf.seekable == 0 || streamed;
    if (estimated) {
        const sf_count_t first =
            decode_block(*decoder, true) ? static_cast<sf_count_t>(decoder->pending.size()) : 0;
        // A stream's header may give any size (a streaming writer's mark for "unknown").
        if (first == 0 || frames < first || frames == SF_COUNT_MAX ||
            (streamed && frames > INT32_MAX)) {
            frames = first;
        }
    }
    if (frames > INT32_MAX) {
        error_report("convert_open %s: more than 2147483647 samples", path);
    }

    description = container_name(sf.format, aifc);
    description +=
        sf.channels == 1 ? ", 1 channel" : ", " + std::to_string(sf.channels) + " channels";
    std::string encoding = encoding_name(sf.format);
    if (!encoding.empty()) {
        description += ", " + encoding;
    }
    description += ", " + std::to_string(sf.samplerate) + " Hz";
    if (sf.channels > 1) {
        description += decoder->channel != 0 ? ", channel " + std::to_string(decoder->channel)
                                             : ", mixed to mono";
    }

    info = WaveInfo{sf.samplerate, 16, 1, static_cast<std::int32_t>(frames), WAVE_FORMAT_OTHER};
    // An empty file is known as one at once.
    const int open_ended = estimated && frames > 0 ? WAVE_STREAM_OPEN_ENDED : 0;
    return wave_attach_stream(&decoder_ops, decoder.release(), info,
                              (streamed ? 0 : WAVE_STREAM_REPEATS) | open_ended);
}

// libsndfile's view of a pipe: a file of CONVERT_PIPE_SIZE bytes whose end cannot be sought,
// read as pipe.h says.
sf_count_t pipe_length(void *) {
    return CONVERT_PIPE_SIZE;
}

sf_count_t pipe_seek(sf_count_t offset, int whence, void *pipe) {
    // Its decoders look for tags at the end (an MP3's ID3v1) and do without them where the end
    // cannot be reached.
    if (whence == SEEK_END) {
        return -1;
    }
    return convert_pipe_seek(*static_cast<ConvertPipe *>(pipe), offset, whence);
}

sf_count_t pipe_read(void *bytes, sf_count_t count, void *pipe) {
    const std::int64_t got = convert_pipe_read(*static_cast<ConvertPipe *>(pipe), bytes, count);
    return got < 0 ? 0 : got;
}

sf_count_t pipe_tell(void *pipe) {
    return convert_pipe_tell(*static_cast<ConvertPipe *>(pipe));
}

SF_VIRTUAL_IO pipe_io{pipe_length, pipe_seek, pipe_read, nullptr, pipe_tell};

} // namespace

WaveFile *convert_open(const char *path, int channel, WaveInfo &info, std::string &description) {
    auto decoder = std::make_unique<Decoder>();
    decoder->path = path;
    SF_INFO sf{};
    decoder->file = sf_open(path, SFM_READ, &sf);
    if (decoder->file == nullptr) {
        error_report("convert_open %s: %s", path, library_text(nullptr));
    }
    return attach_decoder(std::move(decoder), sf, channel, is_aifc(convert_file_head(path)), info,
                          description);
}

WaveFile *convert_open_pipe(const ConvertPipePtr &pipe, const char *name, int channel,
                            WaveInfo &info, std::string &description, std::string &refusal) {
    auto decoder = std::make_unique<Decoder>();
    decoder->path = name;
    decoder->pipe = pipe;
    SF_INFO sf{};
    decoder->file = sf_open_virtual(&pipe_io, SFM_READ, &sf, pipe.get());
    if (decoder->file == nullptr) {
        refusal = library_text(nullptr);
        return nullptr;
    }
    return attach_decoder(std::move(decoder), sf, channel, is_aifc(convert_pipe_head(*pipe, 12)),
                          info, description);
}

std::int32_t convert_probe_rate(const char *path) {
    SF_INFO sf{};
    SNDFILE *file = sf_open(path, SFM_READ, &sf);
    if (file == nullptr) {
        return 0;
    }
    sf_close(file);
    return sf.samplerate;
}
