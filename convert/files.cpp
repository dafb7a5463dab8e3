#include "files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "error.h"
#include "pipe.h"

namespace {

std::string text_of(const sorvenda::Failure &failure) {
    return failure.message();
}

// What a file's first bytes look like, for the report on a file that nothing reads; empty when
// they look like nothing known.
std::string looks_like(const std::string &first) {
    const auto *head = reinterpret_cast<const unsigned char *>(first.data());
    const std::size_t got = first.size();
    auto is = [&](std::size_t at, const char *id) {
        std::size_t length = std::strlen(id);
        return got >= at + length && std::memcmp(head + at, id, length) == 0;
    };
    if (is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64")) {
        return is(8, "WAVE") ? "a RIFF WAVE file" : "a RIFF file";
    }
    if (is(0, "FORM")) {
        return is(8, "AIFC") ? "an AIFF-C file" : is(8, "AIFF") ? "an AIFF file" : "an IFF file";
    }
    if (is(0, "fLaC")) {
        return "a FLAC file";
    }
    if (is(0, "OggS")) {
        return "an Ogg file";
    }
    if (is(0, "ID3") || (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0)) {
        return "an MPEG audio file";
    }
    if (is(0, "caff")) {
        return "a CAF file";
    }
    if (is(0, ".snd")) {
        return "an AU file";
    }
    if (is(0, "riff")) {
        return "a Wave64 file";
    }
    return "";
}

const char *role_name(int role) {
    return role == VOCODE_ROLE_CARRIER ? "carrier" : "modulator";
}

// The report on an input that neither the classic reader (classic: its report, if any) nor
// libsndfile (decoder: its reason) reads, with what its first bytes look like.
[[noreturn]] void report_unread(int role, const char *path, const std::string &head,
                                std::string classic, const std::string &decoder) {
    std::string seen = looks_like(head);
    if (seen.empty()) {
        error_report("cannot read %s %s: not a sound file that the classic reader or "
                     "libsndfile knows (%s)",
                     role_name(role), path, decoder.c_str());
    }
    // What the classic reader said helps only when it knew the header.
    if (classic.ends_with(": unknown format")) {
        classic.clear();
    }
    error_report("cannot read %s %s: it begins like %s, but %s%slibsndfile: %s", role_name(role),
                 path, seen.c_str(), classic.c_str(), classic.empty() ? "" : "; ", decoder.c_str());
}

// The classic reader when it takes the file as the engine runs it (mono, 8 or 16 bits);
// otherwise libsndfile, whose conversion note goes to note.
WaveFile *open_any(const char *path, int role, std::uint32_t channel, WaveInfo &info,
                   std::string &note) {
    std::string classic;
    try {
        WaveInfo found{};
        WavePtr handle(wave_open(path, found));
        if (found.channels == 1 && (found.bits == 8 || found.bits == 16)) {
            info = found;
            return handle.release();
        }
    } catch (const sorvenda::Failure &failure) {
        // A file that cannot be opened at all, or that is no file, is no better for libsndfile;
        // nor is a rate below 1 Hz, which libsndfile would make 1 Hz.
        classic = text_of(failure);
        if (classic.starts_with("fopen ") || classic.ends_with(": not a regular file") ||
            classic.ends_with(": sample rate out of range")) {
            throw;
        }
    }
    try {
        return convert_open(path, static_cast<int>(channel), info, note);
    } catch (const sorvenda::Failure &failure) {
        // libsndfile knows the file but refuses what it holds: its own report says why.
        if (convert_probe_rate(path) > 0) {
            throw;
        }
        std::string decoder = text_of(failure);
        const std::string prefix = std::string("convert_open ") + path + ": ";
        if (decoder.starts_with(prefix)) {
            decoder.erase(0, prefix.size());
        }
        report_unread(role, path, convert_file_head(path), classic, decoder);
    }
}

// A carrier read from a stream, held in memory: it is played over and over, and a stream is
// read once.
struct HeldSound {
    std::vector<std::int16_t> samples;
    std::size_t at = 0;
};

std::uint32_t held_read(void *state, std::int16_t *samples, std::uint32_t count) {
    auto &held = *static_cast<HeldSound *>(state);
    const std::size_t n = std::min<std::size_t>(count, held.samples.size() - held.at);
    std::memcpy(samples, held.samples.data() + held.at, n * sizeof(std::int16_t));
    held.at += n;
    return static_cast<std::uint32_t>(n);
}

int held_rewind(void *state) {
    static_cast<HeldSound *>(state)->at = 0;
    return 0;
}

void held_close(void *state) {
    delete static_cast<HeldSound *>(state);
}

constexpr WaveStreamOps held_ops{held_read, held_rewind, nullptr, nullptr, held_close};

// Reads all of input into memory, at most CONVERT_STREAM_CARRIER_SAMPLES samples. A classic
// header on a stream says nothing sure of its length, and the classic reader gives zeros where
// the bytes end: those are no part of the sound, so that only the samples that the stream
// brought after the header's data_start are kept (classic: its pipe; null for libsndfile,
// whose end is exact).
WaveFile *hold_carrier(WavePtr input, WaveInfo &info, const char *path, const ConvertPipe *classic,
                       std::int64_t data_start) {
    auto held = std::make_unique<HeldSound>();
    std::int16_t block[4096];
    for (std::uint32_t got; (got = wave_read(input.get(), block, 4096)) != 0;) {
        if (held->samples.size() + got > CONVERT_STREAM_CARRIER_SAMPLES) {
            error_report("carrier %s: a carrier from a stream is held in memory for its repeats, "
                         "and this one holds more than %u samples; give it as a file",
                         path, CONVERT_STREAM_CARRIER_SAMPLES);
        }
        held->samples.insert(held->samples.end(), block, block + got);
    }
    if (classic != nullptr) {
        const auto brought = static_cast<std::size_t>(
            (convert_pipe_received(*classic) - data_start) / (info.bits == 8 ? 1 : 2));
        if (held->samples.size() > brought) {
            held->samples.resize(brought);
        }
    }
    info.length = static_cast<std::int32_t>(held->samples.size());
    return wave_attach_stream(&held_ops, held.release(), info, WAVE_STREAM_REPEATS);
}

// An input from a stream that cannot seek (pipe.h), read once as it comes: by the classic
// reader when it takes it as the engine runs it, as for a file, otherwise by libsndfile over the
// same bytes. A carrier is held in memory.
WaveFile *open_stream(int descriptor, const char *path, int role, const ConvertFiles &files,
                      WaveInfo &info, std::string &note) {
    const ConvertPipePtr pipe = convert_pipe_open(descriptor, path);
    std::string classic;
    WavePtr handle;
    try {
        WaveInfo found{};
        handle.reset(wave_open_stream(convert_pipe_file(pipe), path, found));
        if (!files.convert || (found.channels == 1 && (found.bits == 8 || found.bits == 16))) {
            info = found;
        } else {
            handle.reset();
        }
    } catch (const sorvenda::Failure &failure) {
        classic = text_of(failure);
        if (!files.convert || classic.ends_with(": sample rate out of range")) {
            throw;
        }
    }
    if (handle) {
        if (role != VOCODE_ROLE_CARRIER) {
            return handle.release();
        }
        const std::int64_t data_start = handle->data_start;
        return hold_carrier(std::move(handle), info, path, pipe.get(), data_start);
    }
    // libsndfile reads the stream again from its first byte, which must still be kept.
    if (convert_pipe_received(*pipe) > CONVERT_PIPE_KEPT ||
        convert_pipe_seek(*pipe, 0, SEEK_SET) != 0) {
        error_report("cannot read %s %s: its header reaches beyond the first %lld bytes, which "
                     "is as far as a stream can be read again",
                     role_name(role), path, static_cast<long long>(CONVERT_PIPE_KEPT));
    }
    std::string refusal;
    handle.reset(
        convert_open_pipe(pipe, path, static_cast<int>(files.channel), info, note, refusal));
    if (!handle) {
        report_unread(role, path, convert_pipe_head(*pipe, 12), classic, refusal);
    }
    if (role == VOCODE_ROLE_CARRIER) {
        return hold_carrier(std::move(handle), info, path, nullptr, 0);
    }
    return handle.release();
}

WaveFile *open_input(void *context, const char *path, int role, WaveInfo &info) {
    ConvertFiles &files = *static_cast<ConvertFiles *>(context);
    std::string note;
    const int stream = convert_stream_descriptor(path);
    WavePtr handle(stream >= 0     ? open_stream(stream, path, role, files, info, note)
                   : files.convert ? open_any(path, role, files.channel, info, note)
                                   : wave_open(path, info));
    if (role == VOCODE_ROLE_MODULATOR) {
        files.modulator_note = note;
        files.modulator_rate = info.rate;
        return handle.release();
    }
    files.carrier_rate = info.rate;
    if (files.match_rate) {
        if (files.modulator_rate > 0 && files.modulator_rate != info.rate) {
            WaveInfo resampled{};
            WaveFile *input = handle.release();
            handle.reset(convert_resample(input, info, files.modulator_rate, resampled));
            info = resampled;
            note += std::string(note.empty() ? "" : ", ") + "resampled from " +
                    std::to_string(files.carrier_rate) + " to " +
                    std::to_string(files.modulator_rate) + " Hz";
        }
    }
    files.carrier_note = note;
    return handle.release();
}

WaveFile *create_output(void *context, const char *path, const char *name, const WaveInfo &info) {
    ConvertFiles &files = *static_cast<ConvertFiles *>(context);
    // The name of the file that the run replaces decides: path may be a temporary one beside it.
    const ConvertOutputFormat *format =
        files.output_type != nullptr ? files.output_type
                                     : convert_output_format(convert_final_name(name).c_str());
    // A stream that cannot seek (pipe.h) is written as it goes, by a duplicate of its descriptor.
    const int stream = convert_stream_descriptor(path);
    WaveInfo out = info;
    if (format == nullptr || format->classic != WAVE_FORMAT_OTHER) {
        // A converted modulator has no classic format of its own: 16-bit RIFF WAVE.
        if (format != nullptr) {
            out.format = format->classic;
        } else if (info.format == WAVE_FORMAT_OTHER) {
            out.format = WAVE_FORMAT_RIFF;
        }
        if (info.format == WAVE_FORMAT_OTHER) {
            out.bits = 16;
        }
        files.output_format = out.format == WAVE_FORMAT_AIFF ? "AIFF" : "RIFF WAVE";
        files.output_bits = out.bits;
        return stream >= 0 ? wave_create_stream(convert_stream_file(stream, path), path, out)
                           : wave_create(path, out);
    }
    files.output_format = format->name;
    const std::int32_t stored = convert_output_rate(*format, info.rate);
    if (stored != info.rate) {
        files.output_format += " (stored at " + std::to_string(stored) + " Hz)";
    }
    files.output_bits = format->lossless ? 16 : 0;
    if (stream < 0) {
        return convert_create(path, name, *format, info);
    }
    return convert_create_stream(convert_stream_duplicate(stream, path), name, *format, info);
}

} // namespace

std::string convert_final_name(const char *path) {
    constexpr int MAX_LINKS = 40; // the kernel's own limit; a loop is the engine's to report
    std::filesystem::path name(path);
    for (int links = 0; links < MAX_LINKS; ++links) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (error) {
            break;
        }
        name = target.is_absolute() ? target : name.parent_path() / target;
    }
    return name.string();
}

VocoderIo convert_files_io(ConvertFiles &files) {
    VocoderIo io;
    io.open_input = open_input;
    io.create_output = create_output;
    io.context = &files;
    // The carrier is resampled to the modulator's rate, which is known once that is open.
    io.modulator_first = files.match_rate;
    return io;
}
