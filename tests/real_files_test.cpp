// Files written by real tools open with the right values, and files we write read back in real
// tools unchanged. The fixtures come from tests/fixtures/make_fixtures.sh; each holds the ramp
// that script describes.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "wave.h"

namespace {

// Checks wave_open and wave_read against files made by other programs, and wave_create and
// wave_write by handing their output to such programs. Three parameterised suites each run over a
// table: fixtures that must open, fixtures that must be refused with an exact message, and format
// combinations written on the spot. ramp() is the common yardstick: samples read from a fixture
// are compared with it, and written files are filled from it and then compared as raw bytes.
// Fixtures are found through SORVENDA_SOURCE_DIR, so the working directory does not matter. The
// tests on written files skip themselves where the outside programs are not installed.
std::string fixture(const std::string &name) {
    return std::string(SORVENDA_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Sample i of the ramp, channels interleaved.
std::int16_t ramp_sample(std::size_t i, int bits) {
    // The ramp covers the whole signed range of the width. At 8 bits span is 256, so sample 0 is
    // -128 and sample 1 is 331 % 256 - 128 = -53; at 16 bits sample 1 is 331 - 32768 = -32437.
    int span = 1 << bits;
    // The remainder is unsigned, so it becomes an int before span / 2 is subtracted; otherwise the
    // lower half of the ramp would wrap to huge values.
    return static_cast<std::int16_t>(static_cast<int>(i * 331 % static_cast<std::size_t>(span)) -
                                     span / 2);
}

// count is in samples over all channels, not in frames: 300 stereo frames need a count of 600.
std::vector<std::int16_t> ramp(std::size_t count, int bits) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = ramp_sample(i, bits);
    }
    return samples;
}

struct FixtureCase {
    const char *file;
    std::int32_t format;
    std::int32_t rate;
    int bits;
    int channels;
    // Samples over all channels, as in WaveInfo::length: the stereo rows say 600 for 300 frames.
    std::int32_t length;
};

// GoogleTest finds this overload through the argument's type and prints the file name in failures
// instead of the struct's raw bytes.
void PrintTo(const FixtureCase &c, std::ostream *os) {
    *os << c.file;
}

// GoogleTest test names may not hold a dot, so "sox_8_mono.wav" becomes "sox_8_mono_wav". The
// extension stays part of the name, which keeps the .wav, .aiff and .aifc rows of one tool
// distinct.
std::string case_name(const char *file) {
    std::string name;
    for (const char *p = file; *p != '\0'; ++p) {
        // std::isalnum is undefined for negative values other than EOF, hence the cast from char.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

// What the header says, apart from the length.
void expect_header(const WaveInfo &info, const FixtureCase &c) {
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.channels, c.channels);
}

class RealWriterFile : public testing::TestWithParam<FixtureCase> {};

TEST_P(RealWriterFile, OpensWithItsFormatAndSamples) {
    const FixtureCase &c = GetParam();
    WaveInfo info{};
    WavePtr handle(wave_open(fixture(c.file).c_str(), info));
    expect_header(info, c);
    // Fatal, because the buffer size and the comparisons below rest on this length.
    ASSERT_EQ(info.length, c.length);
    // One slot more than the file holds, so that the read has to stop at the end of the data by
    // itself. No ramp value at these lengths equals 0x5A5A, so a slot left unwritten shows up in
    // the comparison.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(c.length) + 1, 0x5A5A);
    EXPECT_EQ(wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size())),
              static_cast<std::uint32_t>(c.length));
    // Drops the spare slot before the comparison with the ramp.
    samples.pop_back();
    EXPECT_EQ(samples, ramp(samples.size(), c.bits));
    // Once the data is used up, a further read gives 0 samples.
    EXPECT_EQ(wave_read(handle.get(), samples.data(), 1), 0U);
}

constexpr std::int32_t AIFF = WAVE_FORMAT_AIFF;
constexpr std::int32_t RIFF = WAVE_FORMAT_RIFF;

const FixtureCase fixture_cases[] = {
    // sox: AIFF with a comment chunk (COMT) before COMM, AIFF-C with FVER and "NONE".
    {"sox_16_mono.wav", RIFF, 8000, 16, 1, 300},
    {"sox_8_mono.wav", RIFF, 11025, 8, 1, 300},
    {"sox_16_mono.aiff", AIFF, 44100, 16, 1, 300},
    {"sox_8_mono.aiff", AIFF, 8000, 8, 1, 300},
    {"sox_16_stereo.aiff", AIFF, 22050, 16, 2, 600},
    {"sox_16_mono.aifc", AIFF, 48000, 16, 1, 300},
    {"sox_16_rate22254.aiff", AIFF, 22254, 16, 1, 300},
    // ffmpeg: LIST/INFO, stereo, the 0xFFFFFFFF sizes of a pipe, AIFF with a NAME chunk.
    {"ffmpeg_16_list.wav", RIFF, 16000, 16, 1, 300},
    {"ffmpeg_8_mono.wav", RIFF, 8000, 8, 1, 300},
    {"ffmpeg_16_stereo.wav", RIFF, 32000, 16, 2, 600},
    {"ffmpeg_16_pipe.wav", RIFF, 8000, 16, 1, 300},
    {"ffmpeg_16_name.aiff", AIFF, 22050, 16, 1, 300},
    {"ffmpeg_8_mono.aiff", AIFF, 11025, 8, 1, 300},
    // Python's wave and aifc; the AIFF-C file has a MARK chunk after SSND.
    {"python_16_mono.wav", RIFF, 22050, 16, 1, 300},
    {"python_8_mono.wav", RIFF, 8000, 8, 1, 300},
    {"python_16_mono.aiff", AIFF, 11025, 16, 1, 300},
    {"python_8_mono.aiff", AIFF, 8000, 8, 1, 300},
    {"python_16_mark.aifc", AIFF, 44100, 16, 1, 300},
    // libsndfile.
    {"sndfile_16_mono.wav", RIFF, 48000, 16, 1, 300},
    {"sndfile_8_mono.wav", RIFF, 8000, 8, 1, 300},
    {"sndfile_16_mono.aif", AIFF, 48000, 16, 1, 300},
    {"sndfile_8_mono.aif", AIFF, 8000, 8, 1, 300},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RealWriterFile, testing::ValuesIn(fixture_cases),
                         [](const auto &info) { return case_name(info.param.file); });

struct RefusedCase {
    const char *file;
    // Without the final newline, which the test appends before comparing.
    const char *message;
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.file;
}

class RealWriterRefusedFile : public testing::TestWithParam<RefusedCase> {};

TEST_P(RealWriterRefusedFile, ReportsTheMessage) {
    WaveInfo info{};
    // The whole report is compared, so a second message or a changed word fails the test too.
    EXPECT_EQ(reported_message([&] { wave_open(fixture(GetParam().file).c_str(), info); }),
              std::string(GetParam().message) + "\n");
}

// The prefix names the reader that refused the file, although the test calls wave_open. The text
// must match the reader's message to the letter.
constexpr const char *NOT_PCM = "riff_open: bad format: only PCM data is supported";
// The sowt rows expect this message as well, although sowt is plain PCM in little-endian order.
constexpr const char *COMPRESSED = "aiff_open: bad format: compressed AIFF-C files not supported";

const RefusedCase refused_cases[] = {
    // WAVE_FORMAT_EXTENSIBLE (0xFFFE, 40-byte format chunk) and float (3, with a fact chunk).
    {"sox_24_extensible.wav", NOT_PCM}, {"ffmpeg_16_3ch_extensible.wav", NOT_PCM},
    {"sox_float.wav", NOT_PCM},         {"ffmpeg_float.wav", NOT_PCM},
    {"ffmpeg_sowt.aifc", COMPRESSED},   {"ffmpeg_fl32.aifc", COMPRESSED},
    {"sndfile_sowt.aif", COMPRESSED},   {"sndfile_ulaw.aif", COMPRESSED},
    {"sndfile_fl32.aif", COMPRESSED},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RealWriterRefusedFile, testing::ValuesIn(refused_cases),
                         [](const auto &info) { return case_name(info.param.file); });

// Files we write, read back by sox and libsndfile.
struct WrittenCase {
    std::int32_t format;
    int bits;
    int channels;
    std::int32_t rate;
};

void PrintTo(const WrittenCase &c, std::ostream *os) {
    *os << "format " << c.format << ", " << c.bits << " bits, " << c.channels << " channels";
}

// 301 frames: an 8-bit mono file gets a pad byte.
constexpr std::size_t FRAMES = 301;

// Each test gets a freshly written file. SetUp leaves its path and the samples that went into it
// for the test body to compare with.
class WrittenFile : public testing::TestWithParam<WrittenCase> {
protected:
    TempDir dir;
    std::string path;
    std::vector<std::int16_t> samples;

    void SetUp() override {
        const WrittenCase &c = GetParam();
        path = dir.file(c.format == WAVE_FORMAT_AIFF ? "ours.aiff" : "ours.wav");
        samples = ramp(FRAMES * static_cast<std::size_t>(c.channels), c.bits);
        // The length starts at 0 because nothing is written yet. Braces forbid narrowing, so the
        // int columns are cast to the 8-bit fields.
        WaveInfo info{c.rate, static_cast<std::int8_t>(c.bits),
                      static_cast<std::int8_t>(c.channels), 0, c.format};
        // The handle is local, so the file is closed and its final sizes are in place before a
        // test body starts an outside program on it.
        WavePtr handle(wave_create(path.c_str(), info));
        wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    }

    // The samples as signed little-endian raw bytes at the file's width.
    std::string expected_raw() const {
        std::string raw;
        for (std::int16_t s : samples) {
            // An 8-bit sample is its low byte alone: -128 gives 0x80 and -53 gives 0xCB. A 16-bit
            // sample adds the high byte after it, so -32768 gives 0x00 0x80.
            raw += static_cast<char>(s & 0xFF);
            if (GetParam().bits == 16) {
                raw += static_cast<char>((s >> 8) & 0xFF);
            }
        }
        return raw;
    }

    // A failing command is recorded with its text but does not stop the test; whatever it printed
    // is still returned.
    std::string command_output(const std::string &command) const {
        std::string out;
        EXPECT_EQ(run_command(command, &out), 0) << command;
        return out;
    }
};

// The value after "key :" in sndfile-info's report.
std::string info_value(const std::string &report, const std::string &key) {
    // The first line that begins with key and has a colon wins; "Sample Rate : 8000" gives "8000".
    // No such line gives an empty string, which then fails the caller's comparison.
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start of the line, so this is a prefix test.
        if (line.rfind(key, 0) == 0) {
            std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                // For a value of nothing but spaces the search gives npos, and the erase then
                // empties the string.
                value.erase(0, value.find_first_not_of(' '));
                return value;
            }
        }
    }
    return "";
}

TEST_P(WrittenFile, SoxReadsTheSameFormatAndSamples) {
    if (!have_program("sox") || !have_program("soxi")) {
        GTEST_SKIP() << "sox is not installed";
    }
    const WrittenCase &c = GetParam();
    // Single quotes keep the shell from splitting or expanding the path; the path itself must hold
    // no single quote.
    std::string quoted = "'" + path + "'";
    EXPECT_EQ(command_output("soxi -r " + quoted), std::to_string(c.rate) + "\n");
    EXPECT_EQ(command_output("soxi -b " + quoted), std::to_string(c.bits) + "\n");
    EXPECT_EQ(command_output("soxi -c " + quoted), std::to_string(c.channels) + "\n");
    // soxi counts samples per channel, so the stereo rows expect 301 too, not 602.
    EXPECT_EQ(command_output("soxi -s " + quoted), std::to_string(FRAMES) + "\n");
    // -D turns dithering off, so that sox adds no noise to the samples. The output is headerless,
    // in the signed little-endian form that expected_raw() builds.
    std::string raw = command_output("sox -D " + quoted + " -t raw -e signed-integer -b " +
                                     std::to_string(c.bits) + " -L - 2>/dev/null");
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping both binary strings into the log.
    EXPECT_TRUE(raw == expected_raw()) << "sox read other samples";
}

TEST_P(WrittenFile, LibsndfileReadsTheSameFormatAndSamples) {
    if (!have_program("sndfile-info") || !have_program("sndfile-convert")) {
        GTEST_SKIP() << "libsndfile's programs are not installed";
    }
    const WrittenCase &c = GetParam();
    std::string quoted = "'" + path + "'";
    std::string report = command_output("sndfile-info " + quoted);
    EXPECT_EQ(info_value(report, "Sample Rate"), std::to_string(c.rate));
    EXPECT_EQ(info_value(report, "Frames"), std::to_string(FRAMES));
    EXPECT_EQ(info_value(report, "Channels"), std::to_string(c.channels));
    std::string raw_path = dir.file("back.raw");
    // RIFF stores 8-bit samples unsigned and AIFF signed; asking for signed output lets one
    // expected_raw() serve both.
    command_output("sndfile-convert " + std::string(c.bits == 8 ? "-pcms8" : "-pcm16") +
                   " -endian=little " + quoted + " '" + raw_path + "' >/dev/null");
    std::vector<std::uint8_t> raw = read_bytes(raw_path);
    EXPECT_TRUE(std::string(raw.begin(), raw.end()) == expected_raw())
        << "libsndfile read other samples";
}

const WrittenCase written_cases[] = {
    {WAVE_FORMAT_AIFF, 16, 1, 44100}, {WAVE_FORMAT_AIFF, 8, 1, 8000},
    {WAVE_FORMAT_AIFF, 16, 2, 22050}, {WAVE_FORMAT_AIFF, 8, 2, 11025},
    {WAVE_FORMAT_RIFF, 16, 1, 48000}, {WAVE_FORMAT_RIFF, 8, 1, 8000},
    {WAVE_FORMAT_RIFF, 16, 2, 32000}, {WAVE_FORMAT_RIFF, 8, 2, 22050},
};

// Gives names such as "Aiff16BitMono". The rate is not part of the name, so two rows that differ
// only in rate would clash, and GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(EveryRow, WrittenFile, testing::ValuesIn(written_cases),
                         [](const auto &info) {
                             const WrittenCase &c = info.param;
                             return std::string(c.format == WAVE_FORMAT_AIFF ? "Aiff" : "Riff") +
                                    std::to_string(c.bits) + "Bit" +
                                    (c.channels == 1 ? "Mono" : "Stereo");
                         });

} // namespace
