#include "files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "error.h"

namespace {

std::string text_of(const sorvenda::Failure &failure) {
    return failure.message();
}

// What the first bytes of path look like, for the report on a file that nothing reads; empty
// when they look like nothing known.
std::string looks_like(const char *path) {
    unsigned char head[12] = {};
    std::FILE *stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        return "";
    }
    std::size_t got = std::fread(head, 1, sizeof head, stream);
    std::fclose(stream);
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
        std::string seen = looks_like(path);
        if (seen.empty()) {
            error_report("cannot read %s %s: not a sound file that the classic reader or "
                         "libsndfile knows (%s)",
                         role_name(role), path, decoder.c_str());
        }
        // What the classic reader said helps only when it knew the header.
        if (classic.ends_with(": unknown format")) {
            classic.clear();
        }
        error_report("cannot read %s %s: it begins like %s, but %s%slibsndfile: %s",
                     role_name(role), path, seen.c_str(), classic.c_str(),
                     classic.empty() ? "" : "; ", decoder.c_str());
    }
}

WaveFile *open_input(void *context, const char *path, int role, WaveInfo &info) {
    ConvertFiles &files = *static_cast<ConvertFiles *>(context);
    std::string note;
    WavePtr handle(files.convert ? open_any(path, role, files.channel, info, note)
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
        return wave_create(path, out);
    }
    files.output_format = format->name;
    const std::int32_t stored = convert_output_rate(*format, info.rate);
    if (stored != info.rate) {
        files.output_format += " (stored at " + std::to_string(stored) + " Hz)";
    }
    files.output_bits = format->lossless ? 16 : 0;
    return convert_create(path, name, *format, info);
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
