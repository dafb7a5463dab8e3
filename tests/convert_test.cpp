// sorvenda-cli beyond the classic formats: files that the classic reader refuses, decoded by
// libsndfile; the output's format chosen by its name; --channel, --match-rate and --no-convert.
// Runs are compared with the same run on the file converted to 16-bit mono by sox (or ffmpeg,
// where sox lacks the decoder or keeps an MP3's encoder delay).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "convert.h"
#include "file_run.h"
#include "memory_stream.h"
#include "test_support.h"
#include "wave.h"

namespace {

const std::string SOURCE = SORVENDA_SOURCE_DIR;
const std::string FIXTURES = SOURCE + "/tests/fixtures/";
const std::string CONVERT = FIXTURES + "convert/";
const std::string EXAMPLES = SOURCE + "/examples/";

// Every sample of a file the classic reader opens.
std::vector<std::int16_t> classic_samples(const std::string &path, WaveInfo &info) {
    HookGuard guard;
    WavePtr handle(wave_open(path.c_str(), info));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
    samples.resize(
        wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(info.length)));
    return samples;
}

// Every sample convert_open gives, read in uneven pieces.
std::vector<std::int16_t> decoded_samples(const std::string &path, int channel, WaveInfo &info,
                                          std::string &description) {
    HookGuard guard;
    WavePtr handle(convert_open(path.c_str(), channel, info, description));
    std::vector<std::int16_t> samples;
    std::int16_t piece[777];
    for (std::uint32_t got; (got = wave_read(handle.get(), piece, 777)) != 0;) {
        samples.insert(samples.end(), piece, piece + got);
    }
    return samples;
}

double correlation(const std::vector<std::int16_t> &a, const std::vector<std::int16_t> &b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0;
    double mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

// Signal to difference ratio in dB (300 for no difference at all).
double snr_db(const std::vector<std::int16_t> &signal, const std::vector<std::int16_t> &other) {
    double s = 0;
    double e = 0;
    for (std::size_t i = 0; i < std::min(signal.size(), other.size()); ++i) {
        s += static_cast<double>(signal[i]) * signal[i];
        e += static_cast<double>(signal[i] - other[i]) * (signal[i] - other[i]);
    }
    return e == 0 ? 300.0 : 10.0 * std::log10(s / e);
}

// ---- Decoding the classic fixtures that the classic reader refuses -----------------------------

// The ramp of tests/fixtures: sample i = (i * 331) mod 65536 - 32768, channels interleaved.
std::int32_t ramp(std::size_t i) {
    return static_cast<std::int32_t>(i * 331 % 65536) - 32768;
}

struct RampCase {
    const char *file;
    int channels; // as stored
    int channel;  // asked for; 0 averages
    std::size_t frames;
    const char *description;
};

void PrintTo(const RampCase &c, std::ostream *os) {
    *os << c.file << " channel " << c.channel;
}

// Each frame: the asked channel, or the average rounded to the nearest value (halves to even).
std::vector<std::int16_t> expected_ramp(const RampCase &c) {
    std::vector<std::int16_t> out;
    for (std::size_t f = 0; f < c.frames; ++f) {
        if (c.channel != 0 || c.channels == 1) {
            out.push_back(static_cast<std::int16_t>(
                ramp(f * c.channels + (c.channel == 0 ? 0 : c.channel - 1))));
            continue;
        }
        double sum = 0;
        for (int k = 0; k < c.channels; ++k) {
            sum += ramp(f * c.channels + k);
        }
        out.push_back(static_cast<std::int16_t>(std::nearbyint(sum / c.channels)));
    }
    return out;
}

// clang-format off
const RampCase ramp_cases[] = {
    {"sox_24_mono.aiff", 1, 0, 300, "AIFF, 1 channel, 24-bit, 8000 Hz"},
    {"sox_24_extensible.wav", 1, 0, 300, "RIFF WAVE (extensible), 1 channel, 24-bit, 8000 Hz"},
    {"sox_float.wav", 1, 0, 300, "RIFF WAVE, 1 channel, 32-bit float, 8000 Hz"},
    {"ffmpeg_float.wav", 1, 0, 300, "RIFF WAVE (extensible), 1 channel, 32-bit float, 8000 Hz"},
    {"ffmpeg_sowt.aifc", 1, 0, 300, "AIFF-C, 1 channel, 16-bit, 8000 Hz"},
    {"ffmpeg_fl32.aifc", 1, 0, 300, "AIFF-C, 1 channel, 32-bit float, 8000 Hz"},
    {"sndfile_fl32.aif", 1, 0, 300, "AIFF-C, 1 channel, 32-bit float, 48000 Hz"},
    {"sndfile_sowt.aif", 1, 0, 300, "AIFF-C, 1 channel, 16-bit, 48000 Hz"},
    {"ffmpeg_16_stereo.wav", 2, 0, 300, "RIFF WAVE, 2 channels, 16-bit, 32000 Hz, mixed to mono"},
    {"ffmpeg_16_stereo.wav", 2, 1, 300, "RIFF WAVE, 2 channels, 16-bit, 32000 Hz, channel 1"},
    {"ffmpeg_16_stereo.wav", 2, 2, 300, "RIFF WAVE, 2 channels, 16-bit, 32000 Hz, channel 2"},
    {"sox_16_stereo.aiff", 2, 0, 300, "AIFF, 2 channels, 16-bit, 22050 Hz, mixed to mono"},
    {"ffmpeg_16_3ch_extensible.wav", 3, 0, 200,
     "RIFF WAVE (extensible), 3 channels, 16-bit, 8000 Hz, mixed to mono"},
    {"ffmpeg_16_3ch_extensible.wav", 3, 3, 200,
     "RIFF WAVE (extensible), 3 channels, 16-bit, 8000 Hz, channel 3"},
};
// clang-format on

class ConvertRamp : public testing::TestWithParam<RampCase> {};

TEST_P(ConvertRamp, DecodesEverySampleExactly) {
    const RampCase &c = GetParam();
    WaveInfo info{};
    std::string description;
    const std::vector<std::int16_t> samples =
        decoded_samples(FIXTURES + c.file, c.channel, info, description);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, WAVE_FORMAT_OTHER);
    EXPECT_EQ(info.length, static_cast<std::int32_t>(c.frames));
    EXPECT_EQ(samples, expected_ramp(c));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertRamp, testing::ValuesIn(ramp_cases));

struct RewindCase {
    const char *file; // in tests/fixtures/convert
    int channel;
};

void PrintTo(const RewindCase &c, std::ostream *os) {
    *os << c.file << " channel " << c.channel;
}

// Every kind of file, each channel of the stereo ones: a seek where the decoder gives what a
// fresh open gives, a new open where it does not (MP3, whose single channels differ slightly
// after a seek).
const RewindCase rewind_cases[] = {
    {"sox_24_stereo.wav", 0},  {"sox_24_stereo.wav", 1},  {"sox_float_stereo.wav", 2},
    {"sox_16_stereo.flac", 0}, {"sox_16_stereo.flac", 2}, {"ffmpeg_24.flac", 0},
    {"sox_vorbis.ogg", 0},     {"ffmpeg_opus.opus", 0},   {"ffmpeg_stereo.mp3", 0},
    {"ffmpeg_stereo.mp3", 1},  {"ffmpeg_stereo.mp3", 2},  {"ffmpeg_noxing.mp3", 1},
    {"ffmpeg_cut.mp3", 0},     {"ffmpeg_stereo.rf64", 1}, {"sndfile_sowt.aifc", 0},
    {"sndfile_double.wav", 0}, {"sndfile_alaw.wav", 0},   {"sndfile_16.w64", 0},
    {"sndfile_24.caf", 0},     {"sndfile_ulaw.au", 0},    {"sndfile_fl64.aif", 0},
    {"sndfile_alaw.aif", 0},   {"sndfile_32.wav", 0},
};

class ConvertRewind : public testing::TestWithParam<RewindCase> {};

// The carrier starts over through a rewind, at its end or anywhere before: every pass must give
// the samples of a fresh open. All but the MP3s are read from a copy removed once open, which a
// rewind that opened the file again would not find.
TEST_P(ConvertRewind, GivesWhatAFreshOpenGives) {
    const RewindCase &c = GetParam();
    WaveInfo info{};
    std::string description;
    const std::vector<std::int16_t> fresh =
        decoded_samples(CONVERT + c.file, c.channel, info, description);
    TempDir dir;
    const std::string copy = dir.file(c.file);
    std::filesystem::copy_file(CONVERT + c.file, copy);
    HookGuard guard;
    WavePtr handle(convert_open(copy.c_str(), c.channel, info, description));
    if (!std::string(c.file).ends_with(".mp3")) {
        std::filesystem::remove(copy);
    }
    for (const std::size_t first : {fresh.size(), std::size_t{5000}, std::size_t{1}}) {
        std::vector<std::int16_t> part(first);
        wave_read(handle.get(), part.data(), static_cast<std::uint32_t>(first));
        wave_seek(handle.get(), 0);
        std::vector<std::int16_t> again(fresh.size() + 1);
        EXPECT_EQ(wave_read(handle.get(), again.data(), static_cast<std::uint32_t>(again.size())),
                  fresh.size());
        again.pop_back();
        EXPECT_EQ(again, fresh) << "after " << first << " samples";
        wave_seek(handle.get(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertRewind, testing::ValuesIn(rewind_cases));

struct Mp3Case {
    const char *file;
    std::int32_t header; // the length as libsndfile reads it from the file's header
    std::size_t samples; // as its decoder gives them
};

void PrintTo(const Mp3Case &c, std::ostream *os) {
    *os << c.file;
}

// An MP3 is decoded once, as it is read, to its decoder's end: with a LAME header that tells the
// length exactly, without one (a guess from the bit rate) and with one that promises more than a
// file cut short holds. Its length is known, and kept, from the end on.
const Mp3Case mp3_cases[] = {
    {"ffmpeg_stereo.mp3", 13230, 13230}, {"ffmpeg_id3v1.mp3", 13230, 13230},
    {"ffmpeg_mono44.mp3", 26460, 26460}, {"ffmpeg_noxing.mp3", 14591, 14400},
    {"ffmpeg_cut.mp3", 26460, 11567},
};

class ConvertMp3 : public testing::TestWithParam<Mp3Case> {};

TEST_P(ConvertMp3, IsReadToItsDecodersEnd) {
    const Mp3Case &c = GetParam();
    HookGuard guard;
    WaveInfo info{};
    std::string description;
    WavePtr handle(convert_open((CONVERT + c.file).c_str(), 0, info, description));
    EXPECT_EQ(info.length, c.header);
    EXPECT_EQ(handle->open_ended, 1);
    std::vector<std::int16_t> samples(30000);
    EXPECT_EQ(wave_read(handle.get(), samples.data(), 30000), c.samples);
    EXPECT_EQ(handle->open_ended, 0);
    EXPECT_EQ(handle->length, static_cast<std::int32_t>(c.samples));
    wave_seek(handle.get(), 0);
    EXPECT_EQ(wave_read(handle.get(), samples.data(), 30000), c.samples);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertMp3, testing::ValuesIn(mp3_cases));

// Resampled, an input whose length is an estimate gives what the same samples of a known length
// give, its pass's length taken from the samples where the input ends.
TEST(ConvertResample, InputOfAnEstimatedLengthGivesTheSameSamples) {
    HookGuard guard;
    std::vector<std::int16_t> speech(2000);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        speech[i] = static_cast<std::int16_t>(9000.0 * std::sin(0.05 * static_cast<double>(i)) +
                                              3000.0 * std::sin(0.31 * static_cast<double>(i)));
    }
    auto passes = [&](std::int32_t length, int mode) {
        MemoryStream m;
        m.samples = speech;
        m.chunk = 333;
        WaveInfo in{8000, 16, 1, length, WAVE_FORMAT_OTHER};
        WaveInfo out{};
        WavePtr handle(
            convert_resample(wave_attach_stream(&memory_stream_ops, &m, in, mode), in, 22050, out));
        std::vector<std::int16_t> all;
        for (int pass = 0; pass < 2; ++pass) {
            std::int16_t piece[777];
            for (std::uint32_t got; (got = wave_read(handle.get(), piece, 777)) != 0;) {
                all.insert(all.end(), piece, piece + got);
            }
            wave_seek(handle.get(), 0);
        }
        return all;
    };
    const std::vector<std::int16_t> known = passes(2000, 0);
    EXPECT_EQ(known.size(), 2u * 5513u);
    EXPECT_EQ(passes(700, WAVE_STREAM_OPEN_ENDED), known);
    EXPECT_EQ(passes(9000, WAVE_STREAM_OPEN_ENDED), known);
}

// The carrier of a run under --match-rate: a short input resampled. It is resampled once, however
// often the run starts it over (a new resampler at every wrap made a 1-sample carrier cost
// seconds, a carrier of a 2 Hz modulator minutes), and a carrier without samples stays empty, for
// the engine to refuse.
struct ShortCarrier {
    std::int32_t carrier_rate;
    std::size_t carrier_length;
    std::int32_t modulator_rate;
    std::size_t modulator_length;
};

// The opening hook of the case: the modulator as a classic file, the carrier a stream of samples
// in memory resampled to the modulator's rate.
struct ShortCarrierFiles {
    MemoryStream carrier;
    std::int32_t carrier_rate;
    std::int32_t modulator_rate;
};

WaveFile *resampled_carrier(void *context, const char *path, int role, WaveInfo &info) {
    if (role == VOCODE_ROLE_MODULATOR) {
        return wave_open(path, info);
    }
    auto &files = *static_cast<ShortCarrierFiles *>(context);
    const WaveInfo input_info{files.carrier_rate, 16, 1,
                              static_cast<std::int32_t>(files.carrier.samples.size()),
                              WAVE_FORMAT_OTHER};
    // Every pass gives the same samples, as a whole file or a decoder does.
    return convert_resample(
        wave_attach_stream(&memory_stream_ops, &files.carrier, input_info, WAVE_STREAM_REPEATS),
        input_info, files.modulator_rate, info);
}

class ConvertShortCarrier : public testing::TestWithParam<ShortCarrier> {};

TEST_P(ConvertShortCarrier, IsResampledOnceForTheWholeRun) {
    const ShortCarrier &c = GetParam();
    TempDir dir;
    const std::string modulator = dir.file("m.wav");
    {
        HookGuard guard;
        WaveInfo info{c.modulator_rate, 16, 1, 0, WAVE_FORMAT_RIFF};
        WavePtr handle(wave_create(modulator.c_str(), info));
        std::vector<std::int16_t> samples(c.modulator_length);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<std::int16_t>(9000.0 * std::sin(0.3 * static_cast<double>(i)));
        }
        wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    }
    ShortCarrierFiles files{{}, c.carrier_rate, c.modulator_rate};
    files.carrier.samples.assign(c.carrier_length, 12000);

    VocoderFileRequest request;
    request.modulator = modulator.c_str();
    request.carrier = "carrier";
    const std::string output = dir.file("o.wav");
    request.output = output.c_str();
    request.io.open_input = resampled_carrier;
    request.io.context = &files;
    request.thread_count = 1;
    Watchdog watchdog(20);
    VocoderFileResult result;
    const bool done = vocode_run_file(request, result);
    if (c.carrier_length == 0) {
        EXPECT_FALSE(done);
        EXPECT_EQ(result.message, "carrier must not be empty (0 samples)");
        EXPECT_EQ(result.role, VOCODE_ROLE_CARRIER);
        EXPECT_FALSE(std::filesystem::exists(output));
        return;
    }
    ASSERT_TRUE(done) << result.message;
    EXPECT_GE(result.samples, c.modulator_length);
    EXPECT_LE(files.carrier.rewinds, 1);
}

const ShortCarrier short_carriers[] = {
    {44100, 1, 48000, 48000}, {44100, 2, 48000, 48000}, {44100, 0, 48000, 48000},
    {44100, 44100, 2, 10},    {22050, 0, 48000, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertShortCarrier, testing::ValuesIn(short_carriers));

// A damaged MP3 makes libmpg123 want to print notes; decoding it says nothing, and another
// thread's lines on standard error all arrive meanwhile: nothing points the descriptor elsewhere.
TEST(ConvertOpen, DamagedMp3SaysNothingAndLeavesStandardErrorToOthers) {
    TempDir dir;
    std::vector<std::uint8_t> bytes = read_bytes(CONVERT + "ffmpeg_stereo.mp3");
    for (std::size_t i = 400; i < bytes.size(); i += 97) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x5A);
    }
    const std::string damaged = dir.file("damaged.mp3");
    write_bytes(damaged, bytes);
    const std::string captured = dir.file("stderr");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int capture = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    dup2(capture, STDERR_FILENO);
    close(capture);

    std::atomic<bool> decoding{true};
    std::size_t lines = 0;
    std::thread other([&] {
        while (decoding.load()) {
            if (write(STDERR_FILENO, "line\n", 5) == 5) {
                ++lines;
            }
        }
    });
    for (int pass = 0; pass < 20; ++pass) {
        HookGuard guard;
        WaveInfo info{};
        std::string description;
        try {
            WavePtr handle(convert_open(damaged.c_str(), 0, info, description));
            std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
            wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
        } catch (const ReportedError &) {
            // Refusing it is as good: only what reaches standard error counts here.
        }
    }
    decoding = false;
    other.join();
    dup2(saved, STDERR_FILENO);
    close(saved);

    const std::vector<std::uint8_t> got = read_bytes(captured);
    std::string expected;
    for (std::size_t i = 0; i < lines; ++i) {
        expected += "line\n";
    }
    EXPECT_GT(lines, 0U);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == expected)
        << got.size() << " bytes for " << lines << " lines, beginning "
        << std::string(got.begin(),
                       got.begin() + static_cast<long>(std::min<std::size_t>(got.size(), 200)));
}

// Floats at and beyond full scale are clipped, not wrapped, NaN is silence; the rest rounded to
// the nearest.
TEST(ConvertOpen, RoundsAndClipsFloats) {
    TempDir dir;
    const std::vector<float> values = {2.0F,
                                       -2.0F,
                                       1.0F,
                                       -1.0F,
                                       0.5F,
                                       0.99999F,
                                       -1.5F,
                                       100.0F / 32768.0F + 0.4F / 32768.0F,
                                       -100.0F / 32768.0F - 0.6F / 32768.0F,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity()};
    Bytes file;
    const auto data_size = static_cast<std::uint32_t>(values.size() * 4);
    file.id("RIFF").le32(36 + data_size).id("WAVE");
    file.id("fmt ").le32(16).le16(3).le16(1).le32(8000).le32(32000).le16(4).le16(32);
    file.id("data").le32(data_size);
    for (float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        file.le32(bits);
    }
    const std::string path = dir.file("loud.wav");
    write_bytes(path, file.data);
    WaveInfo info{};
    std::string description;
    EXPECT_EQ(decoded_samples(path, 0, info, description),
              (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 16384, 32767, -32768, 100,
                                         -101, 0, 32767, -32768}));
}

// ---- Runs of sorvenda-cli ----------------------------------------------------------------------

class CliConvert : public testing::Test {
protected:
    void SetUp() override {
        for (const char *tool : {"sox", "soxi", "ffmpeg", "ffprobe"}) {
            if (!have_program(tool)) {
                GTEST_SKIP() << tool << " not installed";
            }
        }
    }

    std::string path(const std::string &name) const { return dir_.file(name); }

    ProcessResult cli(std::vector<std::string> args) {
        for (const std::string &arg : args) {
            if (std::filesystem::is_regular_file(arg)) {
                inputs_.add(arg);
            }
        }
        args.insert(args.begin(), SORVENDA_CLI);
        return run_process(args, dir_.path().string());
    }

    // A run that must succeed; returns its output's samples.
    std::vector<std::int16_t> vocode(const std::vector<std::string> &args) {
        ProcessResult run = cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        WaveInfo info{};
        return classic_samples(path(args.back()), info);
    }

    // The file converted to 16-bit mono WAVE, at its own rate, by sox or ffmpeg; remix selects
    // one channel ("" averages).
    std::string reference(const std::string &file, bool ffmpeg, const std::string &remix = "") {
        const std::string out = path(std::filesystem::path(file).filename().string() + ".ref.wav");
        std::string command = ffmpeg ? "ffmpeg -v error -y -i '" + file + "' " +
                                           (remix.empty() ? "-ac 1" : "-af pan=mono|c0=c" + remix) +
                                           " -c:a pcm_s16le '" + out + "'"
                                     : "sox -D '" + file + "' -b 16 -t wav '" + out + "' " +
                                           (remix.empty() ? "channels 1" : "remix " + remix);
        EXPECT_EQ(run_command(command + " 2>&1"), 0) << command;
        return out;
    }

    std::string shell(const std::string &command) const {
        std::string out;
        run_command("cd '" + dir_.path().string() + "' && " + command, &out);
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

private:
    TempDir dir_;
    UnchangedFiles inputs_;
};

struct FileCase {
    const char *file;
    bool lossless; // the decoders agree to the last bit or so
    bool ffmpeg;   // the reference conversion is ffmpeg's
    const char *description;
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.file;
}

// clang-format off
const FileCase file_cases[] = {
    {"sox_24_stereo.wav", true, false, "RIFF WAVE (extensible), 2 channels, 24-bit, 16000 Hz, mixed to mono"},
    {"sox_float_stereo.wav", true, false, "RIFF WAVE, 2 channels, 32-bit float, 8000 Hz, mixed to mono"},
    {"sox_16_stereo.flac", true, false, "FLAC, 2 channels, 16-bit, 22050 Hz, mixed to mono"},
    {"ffmpeg_24.flac", true, false, "FLAC, 1 channel, 24-bit, 8000 Hz"},
    {"sox_vorbis.ogg", false, false, "Ogg Vorbis, 1 channel, 22050 Hz"},
    {"ffmpeg_opus.opus", false, true, "Ogg Opus, 1 channel, 48000 Hz"},
    {"ffmpeg_stereo.mp3", false, true, "MP3, 2 channels, 22050 Hz, mixed to mono"},
    {"ffmpeg_stereo.rf64", true, false, "RF64, 2 channels, 16-bit, 8000 Hz, mixed to mono"},
    {"sndfile_sowt.aifc", true, false, "AIFF-C, 1 channel, 16-bit, 8000 Hz"},
    {"sndfile_double.wav", true, false, "RIFF WAVE, 1 channel, 64-bit float, 8000 Hz"},
    {"sndfile_alaw.wav", true, false, "RIFF WAVE, 1 channel, A-law, 8000 Hz"},
    {"sndfile_16.w64", true, false, "Wave64, 1 channel, 16-bit, 8000 Hz"},
    {"sndfile_24.caf", true, false, "CAF, 1 channel, 24-bit, 8000 Hz"},
    {"sndfile_ulaw.au", true, false, "AU, 1 channel, u-law, 8000 Hz"},
    {"sndfile_fl64.aif", true, false, "AIFF-C, 1 channel, 64-bit float, 8000 Hz"},
    // sox reads no A-law AIFF-C.
    {"sndfile_alaw.aif", true, true, "AIFF-C, 1 channel, A-law, 8000 Hz"},
    {"sndfile_32.wav", true, false, "RIFF WAVE, 1 channel, 32-bit, 8000 Hz"},
};
// clang-format on

class CliConvertFile : public CliConvert, public testing::WithParamInterface<FileCase> {};

// As modulator and as carrier, each file vocodes like its 16-bit mono conversion: equal to
// within rounding for the lossless ones, closely correlated for the lossy ones, whose decoders
// differ a little.
TEST_P(CliConvertFile, VocodesLikeItsSixteenBitMonoConversion) {
    const FileCase &c = GetParam();
    const std::string file = CONVERT + c.file;
    const std::string converted = reference(file, c.ffmpeg);
    const std::string modulator = EXAMPLES + "modulator.wav";
    const std::string carrier = EXAMPLES + "carrier.wav";

    ProcessResult run = cli({file, carrier, "a.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("sorvenda-cli: modulator: " + std::string(c.description) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(shell("soxi -t a.wav; soxi -b a.wav; soxi -c a.wav"), "wav\n16\n1");

    struct Pair {
        std::vector<std::string> run;
        std::vector<std::string> reference;
    };
    const Pair pairs[] = {
        {{"-q", file, carrier, "a.wav"}, {"-q", converted, carrier, "b.wav"}},
        {{"-q", modulator, file, "c.wav"}, {"-q", modulator, converted, "d.wav"}},
    };
    for (const Pair &pair : pairs) {
        const std::vector<std::int16_t> got = vocode(pair.run);
        const std::vector<std::int16_t> want = vocode(pair.reference);
        ASSERT_EQ(got.size(), want.size());
        if (c.lossless) {
            EXPECT_GT(snr_db(want, got), 40.0) << pair.run[1] << " " << pair.run[2];
        } else {
            EXPECT_GT(correlation(want, got), 0.95) << pair.run[1] << " " << pair.run[2];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliConvertFile, testing::ValuesIn(file_cases));

// ---- Output formats by name --------------------------------------------------------------------

struct OutputCase {
    const char *name;
    const char *codec; // as ffprobe calls it
    const char *rate;  // as ffprobe gives the stream's
    bool lossless;
    const char *format; // in the summary
};

void PrintTo(const OutputCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const OutputCase output_cases[] = {
    {"o.wav", "pcm_s16le", "22050", true, "RIFF WAVE, 22050 Hz, 16-bit"},
    {"o.WAV", "pcm_s16le", "22050", true, "RIFF WAVE, 22050 Hz, 16-bit"},
    {"o.aif", "pcm_s16be", "22050", true, "AIFF, 22050 Hz, 16-bit"},
    {"o.aiff", "pcm_s16be", "22050", true, "AIFF, 22050 Hz, 16-bit"},
    {"o.aifc", "pcm_s16le", "22050", true, "AIFF-C, 22050 Hz, 16-bit"},
    {"o.flac", "flac", "22050", true, "FLAC, 22050 Hz, 16-bit"},
    {"o.ogg", "vorbis", "22050", false, "Ogg Vorbis, 22050 Hz"},
    // Opus carries only some rates: 22050 Hz is stored at 24000 Hz; ffprobe tells Opus's 48000.
    {"o.opus", "opus", "48000", false, "Ogg Opus (stored at 24000 Hz), 22050 Hz"},
    {"o.mp3", "mp3", "22050", false, "MP3, 22050 Hz"},
    {"o.out", "pcm_s16le", "22050", true, "RIFF WAVE, 22050 Hz, 16-bit"},
};
// clang-format on

class CliOutput : public CliConvert, public testing::WithParamInterface<OutputCase> {};

// Read back by ffprobe and decoded by ffmpeg, each output holds the run's samples: the same as the
// RIFF WAVE output's for the lossless formats, closely like them for the lossy ones.
TEST_P(CliOutput, NameChoosesTheFormat) {
    const OutputCase &c = GetParam();
    const std::string modulator = EXAMPLES + "modulator.wav";
    const std::string carrier = EXAMPLES + "carrier.wav";
    const std::vector<std::int16_t> wave = vocode({"-q", modulator, carrier, "reference.wav"});

    ProcessResult run = cli({modulator, carrier, c.name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string(c.format) + "; N = 1024"), std::string::npos) << run.err;
    EXPECT_EQ(shell(std::string("ffprobe -v error -show_entries stream=codec_name,sample_rate,"
                                "channels -of csv=p=0 ") +
                    c.name),
              std::string(c.codec) + "," + c.rate + ",1");

    // At the run's rate again, so that the samples line up.
    ASSERT_EQ(shell(std::string("ffmpeg -v error -y -i ") + c.name +
                    " -ar 22050 -c:a pcm_s16le decoded.wav && echo done"),
              "done");
    WaveInfo info{};
    std::vector<std::int16_t> decoded = classic_samples(path("decoded.wav"), info);
    if (c.lossless) {
        EXPECT_EQ(decoded, wave);
        return;
    }
    // Lossy encoders may add a little silence at the start (MP3's encoder delay): the best of
    // the alignments within 3000 samples.
    double best = -1;
    for (std::size_t shift = 0; shift < 3000 && shift < decoded.size(); shift += 1) {
        std::vector<std::int16_t> aligned(decoded.begin() + static_cast<long>(shift),
                                          decoded.end());
        best = std::max(best, correlation(wave, aligned));
        if (best > 0.9) {
            break;
        }
    }
    EXPECT_GT(best, 0.9);
    EXPECT_GE(decoded.size() + 3000, wave.size());
}

INSTANTIATE_TEST_SUITE_P(Names, CliOutput, testing::ValuesIn(output_cases));

// ---- Classic inputs: the same bytes as the classic run ------------------------------------------

struct ClassicCase {
    const char *name;
    const char *modulator; // fixtures
    const char *carrier;
    const char *output;
    std::vector<std::string> options;
};

void PrintTo(const ClassicCase &c, std::ostream *os) {
    *os << c.name;
}

const ClassicCase classic_cases[] = {
    {"Examples", "../../examples/modulator.wav", "../../examples/carrier.wav", "o.wav", {}},
    {"EightBitWave", "sox_8_mono.wav", "sox_16_mono.wav", "o.wav", {}},
    {"AiffcModulator", "sox_16_mono.aifc", "sox_8_mono.aiff", "o.aiff", {}},
    {"EightBitAiffOtherRate", "sox_8_mono.aiff", "sox_16_mono.aiff", "o.aiff", {}},
    {"UnknownSuffix", "python_16_mono.aiff", "sndfile_16_mono.wav", "o.dat", {}},
    {"MatchRateAtTheSameRate", "sox_16_mono.wav", "sox_8_mono.aiff", "o.wav", {"--match-rate"}},
    {"ChannelOfMonoInputs", "sox_16_mono.wav", "sndfile_8_mono.wav", "o.wav", {"--channel=2"}},
    {"NoConvert", "sox_16_mono.aiff", "sox_8_mono.wav", "o.aif", {"--no-convert"}},
};

class CliClassic : public CliConvert, public testing::WithParamInterface<ClassicCase> {};

// What the classic reader takes goes through it, and the classic writer writes the modulator's
// format: the same bytes as the literal reference vocoder.
TEST_P(CliClassic, GivesTheReferenceBytes) {
    const ClassicCase &c = GetParam();
    const std::string modulator = FIXTURES + c.modulator;
    const std::string carrier = FIXTURES + c.carrier;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", modulator, carrier, c.output});
    ProcessResult run = cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run_process({SORVENDA_BINARY_DIR "/tests/sv_reference_vocoder", modulator, carrier,
                           path("reference")})
                  .status,
              0);
    EXPECT_EQ(read_bytes(path(c.output)), read_bytes(path("reference")));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliClassic, testing::ValuesIn(classic_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A classic modulator's samples in the other classic format, at its width.
TEST_F(CliConvert, ClassicFormatOtherThanTheModulatorsKeepsItsWidth) {
    const std::string modulator = FIXTURES + "sox_8_mono.aiff";
    const std::string carrier = FIXTURES + "sox_16_mono.wav";
    vocode({"-q", modulator, carrier, "o.aiff"});
    vocode({"-q", modulator, carrier, "o.wav"});
    WaveInfo aiff{};
    WaveInfo wave{};
    EXPECT_EQ(classic_samples(path("o.wav"), wave), classic_samples(path("o.aiff"), aiff));
    EXPECT_EQ(wave.format, WAVE_FORMAT_RIFF);
    EXPECT_EQ(wave.bits, 8);
}

// ---- --channel, --match-rate, --no-convert -----------------------------------------------------

struct OptionCase {
    const char *name;
    std::vector<std::string> args; // CONVERT/, EXAMPLES/ and FIXTURES/ spelt as @, % and &
    int status;
    const char *says; // a line of standard error, or part of the only one
    // For a completed run: the same run with the modulator (or the carrier) replaced by this
    // shell command's output, ref.wav, made in the test's directory.
    const char *reference_command;
    int replaces;              // index into args
    double correlation = 0.99; // at least, between the run and the same run on ref.wav
};

void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.name;
}

// clang-format off
const OptionCase option_cases[] = {
    {"ChannelTwo", {"--channel=2", "@sox_16_stereo.flac", "%carrier.wav", "o.wav"}, 0,
     "sorvenda-cli: modulator: FLAC, 2 channels, 16-bit, 22050 Hz, channel 2\n",
     "sox -D @sox_16_stereo.flac -b 16 ref.wav remix 2", 1},
    {"ChannelOneOfTheCarrier", {"--channel=1", "%modulator.wav", "@sox_24_stereo.wav", "o.wav"}, 0,
     "sorvenda-cli: carrier: RIFF WAVE (extensible), 2 channels, 24-bit, 16000 Hz, channel 1, "
     "16000 Hz played at 22050 Hz, 5.55 semitones higher (--match-rate resamples it)\n",
     "sox -D @sox_24_stereo.wav -b 16 ref.wav remix 1", 2},
    {"ChannelOfAMonoFileIsIgnored", {"--channel=2", "@sndfile_16.w64", "%carrier.wav", "o.wav"}, 0,
     "sorvenda-cli: modulator: Wave64, 1 channel, 16-bit, 8000 Hz\n",
     "sox -D @sndfile_16.w64 ref.wav", 1},
    {"ChannelBeyondTheFile", {"--channel=3", "@sox_16_stereo.flac", "%carrier.wav", "o.wav"}, 1,
     "sorvenda-cli: convert_open @sox_16_stereo.flac: no channel 3, the file has 2\n", nullptr, 0},
    {"ChannelZero", {"--channel=0", "@sox_16_stereo.flac", "%carrier.wav", "o.wav"}, 2,
     "--channel takes a whole number from 1 to 1024, not '0'", nullptr, 0},
    {"MatchRateResamplesTheCarrier", {"--match-rate", "@sndfile_16.w64", "%carrier.wav", "o.wav"}, 0,
     "sorvenda-cli: carrier: resampled from 22050 to 8000 Hz\n",
     "sox -D %carrier.wav -r 8000 ref.wav rate -v", 2},
    {"MatchRateOfAConvertedCarrier",
     {"--match-rate", "%modulator.wav", "@ffmpeg_opus.opus", "o.wav"}, 0,
     "sorvenda-cli: carrier: Ogg Opus, 1 channel, 48000 Hz, resampled from 48000 to 22050 Hz\n",
     "ffmpeg -v error -i @ffmpeg_opus.opus -af aresample=resampler=soxr:precision=28 -ar 22050 "
     "-c:a pcm_s16le ref.wav", 2, 0.95}, // the Opus decoders differ a little
    {"MatchRateOfAnEightBitCarrier",
     {"--match-rate", "%modulator.wav", "&sox_8_mono.wav", "o.wav"}, 0,
     "sorvenda-cli: carrier: resampled from 11025 to 22050 Hz\n",
     "sox -D &sox_8_mono.wav -r 22050 ref.wav rate -v", 2},
    {"PitchChangeWithoutMatchRate", {"@sndfile_16.w64", "%carrier.wav", "o.wav"}, 0,
     "sorvenda-cli: carrier: 22050 Hz played at 8000 Hz, 17.55 semitones lower (--match-rate "
     "resamples it)\n",
     nullptr, 0},
    {"NoConvertRefusesAFlac", {"--no-convert", "@sox_16_stereo.flac", "%carrier.wav", "o.wav"}, 1,
     "sorvenda-cli: wave_open @sox_16_stereo.flac: unknown format\n", nullptr, 0},
    {"NoConvertRefusesAStereoWave",
     {"--no-convert", "&ffmpeg_16_stereo.wav", "%carrier.wav", "o.wav"}, 1,
     "modulator must be mono (1 channel)\n", nullptr, 0},
    {"NoConvertRefusesAStereoCarrier",
     {"--no-convert", "%modulator.wav", "&sox_16_stereo.aiff", "o.wav"}, 1,
     "carrier must be mono (1 channel)\n", nullptr, 0},
    {"NoConvertStillChoosesTheOutput", {"--no-convert", "%modulator.wav", "%carrier.wav", "o.flac"},
     0, "FLAC, 22050 Hz, 16-bit", nullptr, 0},
    // The modulator's rate is read ahead of the carrier, never from a FIFO, which would block.
    {"MatchRateWithAFifoModulator", {"--match-rate", "fifo", "%carrier.wav", "o.wav"}, 1,
     "sorvenda-cli: wave_open fifo: not a regular file\n", nullptr, 0},
    {"SynthesisedCarrierWithAConvertedModulator",
     {"--carrier-synth=saw:110", "@sox_16_stereo.flac", "o.flac"}, 0,
     "sorvenda-cli: modulator: FLAC, 2 channels, 16-bit, 22050 Hz, mixed to mono\n"
     "sorvenda-cli: wrote o.flac: ", nullptr, 0},
    {"EmptyConvertedCarrier", {"%modulator.wav", "empty.flac", "o.wav"}, 1,
     "sorvenda-cli: carrier empty.flac: carrier must not be empty (0 samples)\n", nullptr, 0},
    // Resampled, it stays empty: played from its start over and over, it would give nothing.
    {"EmptyCarrierWithMatchRate", {"--match-rate", "%modulator.wav", "empty.flac", "o.wav"}, 1,
     "sorvenda-cli: carrier empty.flac: carrier must not be empty (0 samples)\n", nullptr, 0},
};
// clang-format on

std::string spelt(std::string text) {
    for (auto [mark, folder] :
         {std::pair{'@', CONVERT}, std::pair{'%', EXAMPLES}, std::pair{'&', FIXTURES}}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, 1, folder);
        }
    }
    return text;
}

class CliOption : public CliConvert, public testing::WithParamInterface<OptionCase> {};

TEST_P(CliOption, SteersTheConversion) {
    const OptionCase &c = GetParam();
    shell("sox -n -r 8000 -b 16 empty.flac trim 0 0 && mkfifo fifo");
    std::vector<std::string> args;
    for (const std::string &arg : c.args) {
        args.push_back(spelt(arg));
    }
    ProcessResult run = cli(args);
    ASSERT_EQ(run.status, c.status) << run.err;
    const std::string says = spelt(c.says);
    if (c.status == 0) {
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path("o.wav")));
    }
    if (c.reference_command == nullptr) {
        return;
    }
    ASSERT_EQ(shell(spelt(c.reference_command) + " && echo done"), "done");
    WaveInfo info{};
    const std::vector<std::int16_t> got = classic_samples(path("o.wav"), info);
    std::vector<std::string> again;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].starts_with("--")) {
            continue;
        }
        again.push_back(static_cast<int>(i) == c.replaces ? path("ref.wav") : args[i]);
    }
    again.back() = "again.wav";
    again.insert(again.begin(), "-q");
    const std::vector<std::int16_t> want = vocode(again);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GT(correlation(want, got), c.correlation);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliOption, testing::ValuesIn(option_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Files that nothing reads ------------------------------------------------------------------

class CliBadFile : public CliConvert, public testing::WithParamInterface<FileCase> {};

// Cut short, its header emptied or its body damaged, each file either vocodes (what is left of
// it, like a classic file cut short) or is refused in one line, the output never left behind;
// never a crash, a hang or a decoder's own chatter.
TEST_P(CliBadFile, IsRefusedInOneLineOrVocodedCleanly) {
    const FileCase &c = GetParam();
    const std::vector<std::uint8_t> bytes = read_bytes(CONVERT + c.file);
    struct Damage {
        const char *name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> noise = bytes;
    for (std::size_t i = 60; i < noise.size(); i += 7) {
        noise[i] = static_cast<std::uint8_t>(noise[i] * 31 + 17);
    }
    std::vector<std::uint8_t> headless = bytes;
    std::fill(headless.begin() + 4, headless.begin() + std::min<std::size_t>(64, bytes.size()), 0);
    const Damage damages[] = {
        {"half", {bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)}},
        {"60 bytes", {bytes.begin(), bytes.begin() + 60}},
        {"12 bytes", {bytes.begin(), bytes.begin() + 12}},
        {"noise", noise},
        {"header zeroed", headless},
    };
    for (const Damage &damage : damages) {
        const std::string bad = path(std::string("bad_") + c.file);
        write_bytes(bad, damage.bytes);
        for (int role = 0; role < 2; ++role) {
            std::filesystem::remove(path("o.wav"));
            ProcessResult run = role == 0 ? cli({"-q", bad, EXAMPLES + "carrier.wav", "o.wav"})
                                          : cli({"-q", EXAMPLES + "modulator.wav", bad, "o.wav"});
            const std::string where =
                std::string(damage.name) + (role == 0 ? " modulator" : " carrier");
            ASSERT_TRUE(run.status == 0 || run.status == 1) << where << ": " << run.err;
            // libsndfile prints a line of its own on standard output for an error number it
            // has no text for.
            EXPECT_EQ(run.out, "") << where;
            if (run.status == 0) {
                EXPECT_EQ(run.err, "") << where;
                EXPECT_EQ(shell("soxi -t o.wav"), "wav") << where;
            } else {
                EXPECT_EQ(run.err.rfind("sorvenda-cli: ", 0), 0U) << where << ": " << run.err;
                EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << where << ": " << run.err;
                // Named, unless the engine's own check of an input refused what it held.
                if (run.err.find("must not be empty") == std::string::npos) {
                    EXPECT_NE(run.err.find(bad), std::string::npos) << where << ": " << run.err;
                }
                EXPECT_FALSE(std::filesystem::exists(path("o.wav"))) << where;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CliBadFile, testing::ValuesIn(file_cases));

// A FLAC cut short fails to decode part of the way through, read ahead of the windows on a
// thread of its own or not: the same one line, nothing left beside the output, as modulator and
// as carrier.
TEST_F(CliConvert, DecodingErrorPartWayEndsTheRunAtEveryThreadCount) {
    const std::string cut = CONVERT + "sox_16_stereo_cut.flac";
    const std::string message =
        "sorvenda-cli: convert_read " + cut + ": Error : flac decoder lost sync.\n";
    for (const char *threads : {"--threads=1", "--threads=2", "--threads=8"}) {
        for (const bool carrier : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << (carrier ? " carrier" : " modulator"));
            const ProcessResult run =
                carrier ? cli({"-q", threads, EXAMPLES + "modulator.wav", cut, "o.wav"})
                        : cli({"-q", threads, cut, EXAMPLES + "carrier.wav", "o.wav"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, message);
            EXPECT_TRUE(std::filesystem::is_empty(path("")));
        }
    }
}

TEST_F(CliConvert, FileThatNothingReadsIsNamedInOneLine) {
    write_bytes(path("notes.wav"), {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    ProcessResult run = cli({"notes.wav", EXAMPLES + "carrier.wav", "o.wav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sorvenda-cli: cannot read modulator notes.wav: not a sound file that the "
                       "classic reader or libsndfile knows (Format not recognised.)\n");
    EXPECT_FALSE(std::filesystem::exists(path("o.wav")));

    write_bytes(path("cut.flac"), {'f', 'L', 'a', 'C', 0, 0, 0, 34});
    run = cli({EXAMPLES + "modulator.wav", "cut.flac", "o.wav"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("sorvenda-cli: cannot read carrier cut.flac: it begins like a FLAC "
                            "file, but libsndfile: ",
                            0),
              0U)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(path("o.wav")));
}

// Opus keeps its few rates: an output at another is resampled to the next one up on the way in.
TEST(ConvertOutputRate, NextCarriedRateUp) {
    const ConvertOutputFormat *opus = convert_output_format("x.opus");
    const ConvertOutputFormat *mp3 = convert_output_format("x.MP3");
    const ConvertOutputFormat *flac = convert_output_format("dir.flac/x.flac");
    ASSERT_NE(opus, nullptr);
    ASSERT_NE(mp3, nullptr);
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(convert_output_format("x.flac.txt"), nullptr);
    EXPECT_EQ(convert_output_format(".wav/x"), nullptr);
    EXPECT_EQ(convert_output_format(".wav"), nullptr);
    EXPECT_EQ(convert_output_rate(*opus, 22050), 24000);
    EXPECT_EQ(convert_output_rate(*opus, 48000), 48000);
    EXPECT_EQ(convert_output_rate(*opus, 96000), 48000);
    EXPECT_EQ(convert_output_rate(*mp3, 22254), 24000);
    EXPECT_EQ(convert_output_rate(*mp3, 44100), 44100);
    EXPECT_EQ(convert_output_rate(*flac, 22254), 22254);
}

} // namespace
