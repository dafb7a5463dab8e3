// The streaming core: cut into blocks of any size it gives the same output, in the quantised mode
// the file run's samples exactly, and its settings change between blocks as a host changes them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_run.h"
#include "stream.h"
#include "stream_calls.h"
#include "test_support.h"
#include "vocoder.h"

namespace {

// Speech-like: a tone gliding under a swelling level, with pauses, at the width's full scale.
std::vector<std::int16_t> modulator_signal(std::size_t count, std::int16_t max) {
    // The frequency rises from 180 Hz by 400 Hz a second, so the phase is summed sample by sample;
    // multiplying the current frequency by t instead would make the tone glide twice as fast. The
    // level is the positive half of sin(5t): it swells for about 0.63 s, then is exactly 0 for as
    // long. A count of 16000 (2 s, sin 10 < 0) therefore ends in a pause, and one of 22000 (2.75
    // s, sin 13.75 is about 0.93) ends in sound.
    std::vector<std::int16_t> samples(count);
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        phase += 2.0 * M_PI * (180.0 + 400.0 * t) / 8000.0;
        const double level = std::max(0.0, std::sin(5.0 * t));
        samples[i] = static_cast<std::int16_t>(0.7 * max * level * std::sin(phase));
    }
    return samples;
}

// A sawtooth with its harmonics: what a carrier is.
std::vector<std::int16_t> carrier_signal(std::size_t count, std::int16_t max) {
    // One tooth is 61 samples, about 131 Hz at 8000 Hz, running from -0.8 of max up to about 0.77
    // of it. Callers often take 1777 samples, which is 29 teeth and 8 samples over, so a carrier
    // that repeats has a jump at the seam, and an error in where the repetition starts shows in
    // the output.
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            static_cast<std::int16_t>(0.8 * max * (static_cast<double>(i % 61) / 30.5 - 1.0));
    }
    return samples;
}

// Writes mono at 8000 Hz, the rate the streams in these tests are set to. The samples must already
// fit the width given by bits, which is why the signals are made with the full scale of that
// width. release() gives the file up to wave_finish, so the WavePtr does not act on it a second
// time when it goes out of scope.
void write_file(const std::string &path, const std::vector<std::int16_t> &samples, int bits) {
    HookGuard guard;
    WaveInfo info{8000, static_cast<std::int8_t>(bits), 1, 0, WAVE_FORMAT_RIFF};
    WavePtr file(wave_create(path.c_str(), info));
    wave_write(file.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    wave_finish(file.release());
}

// wave_open fills info, and its length sizes the vector before the read. Nothing is converted on
// the way, so samples of an 8-bit file come back at the 8-bit scale and can be compared directly
// with those of a stream whose output_max is 127.
std::vector<std::int16_t> read_file(const std::string &path) {
    HookGuard guard;
    WaveInfo info{};
    WavePtr file(wave_open(path.c_str(), info));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
    wave_read(file.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    return samples;
}

// Block sizes: each call takes the next of a cycle, or random sizes from 1 to 8192.
using Blocks = std::function<std::size_t(std::size_t call)>;

// The call number is ignored. The runs below clip the last block to what is left of the modulator,
// so a size larger than the whole input is fine and means a single block.
Blocks fixed(std::size_t size) {
    return [size](std::size_t) { return size; };
}

// The generator sits behind a shared pointer because std::function copies what it holds and calls
// it as const: copies of one Blocks draw from the same sequence instead of each starting it again.
// The fixed seed makes a failing run repeat with the same sizes.
Blocks random_sizes(unsigned seed) {
    auto random = std::make_shared<std::mt19937>(seed);
    return [random](std::size_t) {
        return std::uniform_int_distribution<std::size_t>(1, 8192)(*random);
    };
}

// The whole output of a quantised stream fed the modulator and the carrier (repeated) in blocks,
// its latency dropped, drained at the end: what a file run writes.
std::vector<std::int16_t> quantised_run(VocoderStream *stream,
                                        const std::vector<std::int16_t> &modulator,
                                        const std::vector<std::int16_t> &carrier,
                                        const Blocks &blocks) {
    // The output is gathered with the stream's delay still at its front: blocks first, then the
    // drain, and the latency is cut off last. With an empty modulator the loop never runs, and the
    // drain alone has to supply at least the latency's worth of samples for that cut.
    std::vector<std::int16_t> out;
    std::size_t carrier_at = 0;
    // The position in the carrier is kept across calls, so the next block, and after the blocks
    // the drain, goes on where the last one stopped whatever the block sizes were. An empty
    // carrier, passed for a synthesised one, gives zeros and avoids a remainder by zero.
    auto carrier_next = [&](std::vector<std::int16_t> &into, std::size_t count) {
        into.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            into[i] = carrier.empty() ? 0 : carrier[carrier_at];
            carrier_at = carrier.empty() ? 0 : (carrier_at + 1) % carrier.size();
        }
    };
    std::vector<std::int16_t> with;
    std::vector<std::int16_t> given;
    for (std::size_t done = 0, call = 0; done < modulator.size(); ++call) {
        const std::size_t count = std::min(blocks(call), modulator.size() - done);
        carrier_next(with, count);
        given.resize(count);
        vocode_stream_process_samples(stream, modulator.data() + done, with.data(), given.data(),
                                      count);
        out.insert(out.end(), given.begin(), given.end());
        done += count;
    }
    // The drain needs its own stretch of carrier, and its length is asked for once all blocks are
    // in.
    carrier_next(with, vocode_stream_drain_carrier(stream));
    given.resize(vocode_stream_drain_length(stream));
    // The buffer is first sized to the most the drain may write, then cut to the count it returns.
    // The call is evaluated before the resize around it, so given.data() still points at the full
    // buffer while the stream writes.
    given.resize(vocode_stream_drain_samples(stream, with.data(), given.data()));
    out.insert(out.end(), given.begin(), given.end());
    out.erase(out.begin(), out.begin() + vocode_stream_latency(stream));
    return out;
}

// The name must be that of an existing preset, as the pointer found is followed at once. The case
// tables below call this while they are initialised, before main and before a test could report a
// failure.
VocoderSettings preset(const char *name) {
    return vocode_find_preset(name)->settings;
}

// One layout and its inputs. The two widths, 8 or 16 bits, are set apart because the output takes
// the modulator's width while the carrier is scaled by its own.
struct IdentityCase {
    const char *name;
    VocoderSettings settings;
    std::size_t modulator_length;
    int modulator_bits;
    int carrier_bits;
};

// Changes the window layout alone; volume, normalising and shaping stay at their defaults, so a
// failing case points at the layout.
VocoderSettings with_window(std::uint32_t ms, std::uint32_t overlap, std::int32_t bands) {
    VocoderSettings settings;
    settings.window_ms = ms;
    settings.overlap_percent = overlap;
    settings.band_count = bands;
    return settings;
}

// The lengths are chosen not to end neatly on a window: 12345, for instance, is 24 windows of 512
// samples and 57 over. The default window is 512 samples at 8000 Hz, so the 300 samples of
// ShorterThanAWindow never fill one, and Empty leaves all the output to the drain.
const IdentityCase identity_cases[] = {
    {"Classic", VocoderSettings{}, 12345, 16, 16},
    {"EightBitInputs", VocoderSettings{}, 9000, 8, 8},
    {"EightBitModulator", with_window(20, 33, 7), 7001, 8, 16},
    {"NoOverlap", with_window(30, 0, 16), 5000, 16, 16},
    {"WideOverlap", with_window(40, 90, 24), 6000, 16, 16},
    {"ShorterThanAWindow", VocoderSettings{}, 300, 16, 16},
    {"Empty", VocoderSettings{}, 0, 16, 16},
    {"Clear", preset("clear"), 11111, 16, 16},
    {"Robot", preset("robot"), 8000, 16, 16},
    {"Whisper", preset("whisper"), 8000, 16, 16},
    {"Choir", preset("choir"), 8000, 16, 16},
};

class StreamIdentity : public testing::TestWithParam<IdentityCase> {};

// In the quantised mode the stream is the file run: the same samples for every block size.
TEST_P(StreamIdentity, QuantisedGivesTheFileRunsSamplesAtEveryBlockSize) {
    // The reference comes from a file run over real files in a scratch folder, then one stream
    // made with the same settings and scales has to reproduce it. The stream is made once and used
    // for all five block sizes, so the test also depends on the drain at the end of quantised_run
    // leaving it as new.
    const IdentityCase &c = GetParam();
    TempDir dir;
    // Full scale of a signed width: 8 bits give (1 << 7) - 1 = 127 and 16 bits give 32767.
    const auto max = [](int bits) { return static_cast<std::int16_t>((1 << (bits - 1)) - 1); };
    const std::vector<std::int16_t> modulator =
        modulator_signal(c.modulator_length, max(c.modulator_bits));
    const std::vector<std::int16_t> carrier = carrier_signal(1777, max(c.carrier_bits));
    const std::string m = dir.file("m.wav");
    const std::string k = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_file(m, modulator, c.modulator_bits);
    write_file(k, carrier, c.carrier_bits);
    const bool synth = c.settings.shaping.synth_wave != VOCODE_SYNTH_NONE;
    VocoderFileRequest request;
    // The request holds bare pointers into m, k and o, so these strings have to outlive
    // vocode_run_file. A synthesised carrier is asked for with a null carrier path; the carrier
    // file is written all the same and left unused.
    request.modulator = m.c_str();
    request.carrier = synth ? nullptr : k.c_str();
    request.output = o.c_str();
    request.settings = c.settings;
    request.thread_count = 1;
    VocoderFileResult result;
    ASSERT_TRUE(vocode_run_file(request, result)) << result.message;
    const std::vector<std::int16_t> expected = read_file(o);

    VocoderStreamSetup setup;
    setup.settings = c.settings;
    setup.rate = 8000;
    setup.mode = VOCODE_STREAM_QUANTISED;
    setup.modulator_max = max(c.modulator_bits);
    // There is no carrier file to take a width from when the carrier is synthesised, so its scale
    // is the 16-bit one. The output's scale follows the modulator, as the width of the file run's
    // output does.
    setup.carrier_max = synth ? 32767 : max(c.carrier_bits);
    setup.output_max = max(c.modulator_bits);
    ErrorInfo error;
    const VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    ASSERT_TRUE(stream) << error.message;
    // The delay is one sample less than the window: 511 for a window of 512. quantised_run relies
    // on it to line its output up with the file's first sample.
    EXPECT_EQ(vocode_stream_latency(stream.get()), result.window_length - 1u);
    const std::vector<std::int16_t> no_carrier;
    // The first pair spells out its type so that the bare braces after it have a type to be
    // converted to. Size 1 puts a block edge at every sample, 7 divides no power of two, 256 and
    // 4096 do fall on such edges, and the random sizes mix small and large blocks.
    for (const auto &[label, blocks] : {std::pair<const char *, Blocks>{"1", fixed(1)},
                                        {"7", fixed(7)},
                                        {"256", fixed(256)},
                                        {"4096", fixed(4096)},
                                        {"random", random_sizes(11)}}) {
        SCOPED_TRACE(label);
        // The comparison is exact, in length as well as in samples, so a drain that gives one
        // sample too many or too few fails too.
        EXPECT_EQ(quantised_run(stream.get(), modulator, synth ? no_carrier : carrier, blocks),
                  expected);
    }
}

// GoogleTest builds the test's name from this string, so a case name has to be unique in its table
// and made of letters and digits, without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, StreamIdentity, testing::ValuesIn(identity_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Float samples of the same signals.
std::vector<float> as_float(const std::vector<std::int16_t> &samples) {
    // Dividing by 32767 puts full scale at exactly 1.0, and the tests multiply by the same number
    // to count a difference in 16-bit steps. Another divisor here would show up as an error that
    // grows with the level.
    std::vector<float> values(samples.size());
    std::transform(samples.begin(), samples.end(), values.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });
    return values;
}

// count output samples of a float stream fed in blocks; the carrier repeats.
std::vector<float> float_run(VocoderStream *stream, const std::vector<float> &modulator,
                             const std::vector<float> &carrier, const Blocks &blocks) {
    // The output keeps the latency at its front and is not drained, so it is as long as the
    // modulator and the last sounds of the input stay in the stream. A caller that uses the stream
    // again has to reset it or expect to continue. The carrier must not be empty.
    std::vector<float> out(modulator.size());
    std::vector<float> with;
    for (std::size_t done = 0, call = 0; done < modulator.size(); ++call) {
        const std::size_t count = std::min(blocks(call), modulator.size() - done);
        with.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The carrier's place is worked out from the position in the whole input and not from
            // the block: with 1777 samples, input sample 1777 takes carrier[0] in blocks of any
            // size.
            with[i] = carrier[(done + i) % carrier.size()];
        }
        vocode_stream_process(stream, modulator.data() + done, with.data(), out.data() + done,
                              count);
        done += count;
    }
    return out;
}

// The mode is left at the setup's default, which is the float one. A capacity of 0 keeps the
// stream to the window it was made with, as the StreamConfigure test shows; a larger one lets
// later settings ask for a longer window. The check is an EXPECT because an ASSERT cannot be used
// in a function that returns a value.
VocoderStreamPtr float_stream(const VocoderSettings &settings, std::uint32_t capacity = 0) {
    VocoderStreamSetup setup;
    setup.settings = settings;
    setup.rate = 8000;
    setup.max_window_length = capacity;
    ErrorInfo error;
    VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    EXPECT_TRUE(stream) << error.message;
    return stream;
}

// float_run, then the drain, its carrier going on from where the blocks' left it.
std::vector<float> drained_float_run(VocoderStream *stream, const std::vector<float> &modulator,
                                     const std::vector<float> &carrier, const Blocks &blocks) {
    // The drain's carrier starts at modulator.size(), so the tail hears the same carrier as if the
    // blocks had gone on. In this mode the drain is expected to give exactly the length it
    // announces, where quantised_run allows for fewer.
    std::vector<float> out = float_run(stream, modulator, carrier, blocks);
    std::vector<float> with(vocode_stream_drain_carrier(stream));
    for (std::size_t i = 0; i < with.size(); ++i) {
        with[i] = carrier[(modulator.size() + i) % carrier.size()];
    }
    std::vector<float> tail(vocode_stream_drain_length(stream));
    EXPECT_EQ(vocode_stream_drain(stream, with.data(), tail.data()), tail.size());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The drain starts the stream over, so each run begins as the first did.
TEST(StreamFloat, BlocksOfAnySizeGiveTheSameSamples) {
    // Ending while it speaks, so that the tail is sound.
    const std::vector<float> modulator = as_float(modulator_signal(22000, 32767));
    const std::vector<float> carrier = as_float(carrier_signal(1777, 32767));
    for (const char *name : {"classic", "clear", "choir"}) {
        SCOPED_TRACE(name);
        const VocoderStreamPtr stream = float_stream(preset(name));
        // The reference is the whole input in one block of 22000. The ASSERT on its length comes
        // before the search of the tail, which starts at modulator.size() and needs something to
        // be there.
        const std::vector<float> whole =
            drained_float_run(stream.get(), modulator, carrier, fixed(22000));
        ASSERT_GT(whole.size(), modulator.size());
        EXPECT_TRUE(std::any_of(whole.begin() + static_cast<std::ptrdiff_t>(modulator.size()),
                                whole.end(), [](float x) { return x != 0.0f; }));
        for (const Blocks &blocks :
             {fixed(1), fixed(7), fixed(256), fixed(4096), random_sizes(5)}) {
            EXPECT_EQ(drained_float_run(stream.get(), modulator, carrier, blocks), whole);
        }
        // The same sound as the 16-bit windows, apart from their rounding.
        const float loudest = *std::max_element(whole.begin(), whole.end());
        // Silent runs would all be equal to each other, so the comparison above needs this floor:
        // 0.05 is about 1638 of 32767 steps.
        EXPECT_GT(loudest, 0.05f);
    }
}

TEST(StreamFloat, FloatIsTheQuantisedSoundWithoutItsRounding) {
    const std::vector<std::int16_t> modulator = modulator_signal(16000, 32767);
    const std::vector<std::int16_t> carrier = carrier_signal(1777, 32767);
    VocoderStreamSetup setup;
    setup.rate = 8000;
    setup.mode = VOCODE_STREAM_QUANTISED;
    const VocoderStreamPtr quantised(vocode_stream_create(setup, nullptr));
    const std::vector<std::int16_t> q =
        quantised_run(quantised.get(), modulator, carrier, fixed(512));
    const VocoderStreamPtr stream = float_stream(VocoderSettings{});
    const std::vector<float> f =
        float_run(stream.get(), as_float(modulator), as_float(carrier), fixed(512));
    const std::size_t latency = vocode_stream_latency(stream.get());
    double largest = 0.0;
    // quantised_run has already dropped its latency and float_run has not, so sample i of the one
    // belongs to i + latency of the other. The drained run is the longer, so the loop is bounded
    // by the float one.
    for (std::size_t i = 0; i + latency < f.size(); ++i) {
        largest = std::max(largest, std::fabs(f[i + latency] * 32767.0 - q[i]));
    }
    // Each window's truncation and the crossfade's: at most a step or two.
    EXPECT_LE(largest, 2.0);
}

// The settings come in by value, so the caller's layout is copied, changed and returned, which
// lets the calls be nested in the table below.
VocoderSettings with_shaping(VocoderSettings settings, double low_hz, double high_hz,
                             double volume) {
    settings.shaping.band_spacing = VOCODE_SPACING_LOG;
    settings.shaping.low_hz = low_hz;
    settings.shaping.high_hz = high_hz;
    settings.volume = volume;
    return settings;
}

// Without normalising, the output level follows the inputs, so this case covers the path where no
// gain evens out a difference between the two modes.
VocoderSettings unnormalized() {
    VocoderSettings settings;
    settings.normalize = false;
    settings.volume = 0.3;
    return settings;
}

struct FloatCase {
    const char *name;
    VocoderSettings settings;
    double most_steps; // the largest difference from the quantised stream, in 16-bit steps
};

// Each quantised window truncates its output and the crossfade truncates the sum, a step or
// two; above half overlap a crossfaded stretch is crossfaded again, truncated once more. The
// quantised carrier is also rounded to 16 bits before its noise is mixed in, a synth's
// and the noise's samples too, which moves a few samples several steps. Each bound is a little
// above what the stream computed in double precision differed by.
const FloatCase float_cases[] = {
    {"Classic", VocoderSettings{}, 2.0},
    {"Clear", preset("clear"), 4.5},
    {"Robot", preset("robot"), 3.0},
    {"Whisper", preset("whisper"), 4.0},
    {"Choir", preset("choir"), 7.5},
    {"Sing", preset("sing"), 5.0},
    {"Unnormalized", unnormalized(), 2.0},
    {"TinyWindow", with_window(1, 50, 4), 2.0},
    {"LongWindowManyBands", with_window(500, 90, 256), 5.0},
    {"NarrowRangeClipped", with_shaping(with_window(30, 75, 20), 300.0, 3000.0, 4.0), 3.5},
    {"OneBand", with_window(67, 50, 1), 2.0},
};

class StreamFloatSound : public testing::TestWithParam<FloatCase> {};

// The float stream is the quantised stream's sound without its rounding: on speech at every
// preset and at layouts that reach the spectrum's first and last bins, the two stay within a
// few 16-bit steps of each other and their correlation within 1e-5 of 1.
TEST_P(StreamFloatSound, IsTheQuantisedSoundWithoutItsRounding) {
    // Both streams get the same speech and settings, and their outputs are compared in two ways:
    // the largest single difference finds a local error, the correlation finds one that is small
    // at each sample but spread over the whole run. The rate is given by hand and has to be that
    // of the example files, 22050 Hz.
    const FloatCase &c = GetParam();
    const std::vector<std::int16_t> modulator =
        read_file(SORVENDA_SOURCE_DIR "/examples/modulator.wav");
    const std::vector<std::int16_t> carrier =
        read_file(SORVENDA_SOURCE_DIR "/examples/carrier.wav");
    const bool synth = c.settings.shaping.synth_wave != VOCODE_SYNTH_NONE;
    VocoderStreamSetup setup;
    setup.settings = c.settings;
    setup.rate = 22050;
    setup.mode = VOCODE_STREAM_QUANTISED;
    const VocoderStreamPtr quantised(vocode_stream_create(setup, nullptr));
    ASSERT_TRUE(quantised);
    // For a synthesised carrier this stream is fed zeros while the float one below is fed the real
    // carrier, because float_run needs a carrier that is not empty. The two can agree only if the
    // synth takes no notice of its carrier input.
    const std::vector<std::int16_t> q = quantised_run(
        quantised.get(), modulator, synth ? std::vector<std::int16_t>{} : carrier, fixed(512));
    // The same setup is used again with the mode changed, so nothing else can differ between the
    // two streams.
    setup.mode = VOCODE_STREAM_FLOAT;
    const VocoderStreamPtr stream(vocode_stream_create(setup, nullptr));
    ASSERT_TRUE(stream);
    const std::vector<float> f =
        float_run(stream.get(), as_float(modulator), as_float(carrier), fixed(512));
    const std::size_t latency = vocode_stream_latency(stream.get());
    ASSERT_GT(f.size(), latency);
    const std::size_t count = f.size() - latency;
    double largest = 0.0;
    double sum_f = 0.0, sum_q = 0.0, sum_ff = 0.0, sum_qq = 0.0, sum_fq = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        // The float sample is brought to 16-bit steps, the unit in which most_steps is given.
        const double x = f[i + latency] * 32767.0;
        const double y = q[i];
        largest = std::max(largest, std::fabs(x - y));
        sum_f += x;
        sum_q += y;
        sum_ff += x * x;
        sum_qq += y * y;
        sum_fq += x * y;
    }
    const double n = static_cast<double>(count);
    // Pearson's correlation from running sums. If either output were constant, silence included,
    // the division would be by zero and the result not a number or infinite; not a number fails
    // the comparison below, so two silent streams do not pass as equal.
    const double correlation =
        (sum_fq - sum_f * sum_q / n) /
        std::sqrt((sum_ff - sum_f * sum_f / n) * (sum_qq - sum_q * sum_q / n));
    EXPECT_LE(largest, c.most_steps);
    EXPECT_GT(correlation, 0.99999);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFloatSound, testing::ValuesIn(float_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// An impulse's first sound comes out exactly the latency later; silence gives silence.
TEST(StreamFloat, LatencyIsTheImpulsesDelayAndSilenceStaysSilent) {
    // The windows run from 1 ms to 200 ms, the last with a latency of 1023 samples at 8000 Hz. The
    // input is 4000 samples longer than the latency, which leaves room for a sound that comes too
    // late to be found and reported at its place.
    for (std::uint32_t ms : {1u, 15u, 67u, 200u}) {
        VocoderSettings settings;
        settings.window_ms = ms;
        const VocoderStreamPtr stream = float_stream(settings);
        const std::size_t latency = vocode_stream_latency(stream.get());
        std::vector<float> modulator(latency + 4000, 0.0f);
        const std::vector<float> carrier = as_float(carrier_signal(1777, 32767));
        std::vector<float> silent = float_run(stream.get(), modulator, carrier, fixed(64));
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float x) { return x == 0.0f; }));
        // float_run does not drain, so the stream still holds the silent run. The reset puts it
        // back to its start, or the impulse would not be sample 0 of a fresh run.
        vocode_stream_reset(stream.get());
        modulator[0] = 1.0f;
        const std::vector<float> out = float_run(stream.get(), modulator, carrier, fixed(64));
        // If nothing sounds at all, first is the end of out and the index is its size, which is
        // 4000 more than the latency, so that fails as well.
        const auto first = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; });
        EXPECT_EQ(static_cast<std::size_t>(first - out.begin()), latency) << ms << " ms";
    }
}

TEST(StreamFloat, AnythingNotFiniteIsSilenceAndTheOutputStaysInRange) {
    const VocoderStreamPtr stream = float_stream(preset("clear"));
    std::vector<float> modulator = as_float(modulator_signal(8000, 32767));
    std::vector<float> carrier = as_float(carrier_signal(8000, 32767));
    // Multiples of 97 are even and odd in turn, so NaN (0, 194, ...) and infinity (97, 291, ...)
    // alternate in the modulator. The sample after each is finite but huge, which tests the range
    // and not the check for finite values. The last i is 7954, so i + 3 stays inside the 8000
    // samples.
    for (std::size_t i = 0; i < modulator.size(); i += 97) {
        modulator[i] = i % 2 == 0 ? NAN : INFINITY;
        carrier[i + 3] = -INFINITY;
        modulator[i + 1] = 1e30f;
    }
    const std::vector<float> out = float_run(stream.get(), modulator, carrier, fixed(333));
    // ASSERT stops at the first bad sample; with EXPECT one lasting fault would print thousands of
    // lines.
    for (float x : out) {
        ASSERT_TRUE(std::isfinite(x));
        ASSERT_LE(std::fabs(x), 1.0f);
    }
}

// The live settings change at once and need nothing new; a window within the capacity starts
// the stream over with its own latency; beyond it, or without one, the change is refused.
TEST(StreamConfigure, ChangesBetweenBlocksAsAHostAsks) {
    const std::vector<float> modulator = as_float(modulator_signal(16000, 32767));
    const std::vector<float> carrier = as_float(carrier_signal(1777, 32767));
    // The first part changes the volume of a stream before it has run and compares it with one
    // made at that volume; the two have to give identical samples.
    VocoderSettings loud;
    loud.volume = 2.0;
    const VocoderStreamPtr fixed_stream = float_stream(VocoderSettings{});
    ASSERT_TRUE(vocode_stream_configure(fixed_stream.get(), loud, nullptr));
    const std::vector<float> louder = float_run(fixed_stream.get(), modulator, carrier, fixed(100));
    const VocoderStreamPtr plain = float_stream(loud);
    EXPECT_EQ(float_run(plain.get(), modulator, carrier, fixed(100)), louder);

    VocoderSettings longer;
    longer.window_ms = 200;
    ErrorInfo error;
    // This stream was made without a capacity, so a longer window is over its limit. The plan is
    // read afterwards to show that a refused change leaves the old window of 512 samples in place.
    EXPECT_FALSE(vocode_stream_configure(fixed_stream.get(), longer, &error));
    EXPECT_EQ(error.kind, ErrorKind::limit);
    EXPECT_EQ(vocode_stream_plan(fixed_stream.get()).window_length, 512u);

    const VocoderStreamPtr live = float_stream(VocoderSettings{}, 4096);
    ASSERT_TRUE(vocode_stream_configure(live.get(), longer, nullptr));
    EXPECT_EQ(vocode_stream_latency(live.get()), 1023u);
    const VocoderStreamPtr direct = float_stream(longer);
    // There is no reset before this run: the change of window itself has to have started the
    // stream over for it to match a new one.
    EXPECT_EQ(float_run(live.get(), modulator, carrier, fixed(64)),
              float_run(direct.get(), modulator, carrier, fixed(64)));
    for (const char *name : {"clear", "robot", "choir", "whisper"}) {
        ASSERT_TRUE(vocode_stream_configure(live.get(), preset(name), nullptr)) << name;
        // The run before left the stream in the middle of its input, and a change that keeps the
        // window goes on from there. The reset makes the comparison with a newly made stream fair.
        vocode_stream_reset(live.get());
        const VocoderStreamPtr made = float_stream(preset(name));
        EXPECT_EQ(float_run(live.get(), modulator, carrier, fixed(256)),
                  float_run(made.get(), modulator, carrier, fixed(256)))
            << name;
    }
    VocoderSettings huge;
    // 16384 samples are beyond the 4096 this stream was made for. The settings after it are
    // refused for another reason, a band count of 0 that no capacity would allow, and that gives
    // ErrorKind::usage instead of limit.
    huge.window_ms = 2000; // N = 16384
    EXPECT_FALSE(vocode_stream_configure(live.get(), huge, &error));
    VocoderSettings none;
    none.band_count = 0;
    EXPECT_FALSE(vocode_stream_configure(live.get(), none, &error));
    EXPECT_EQ(error.kind, ErrorKind::usage);
}

// A stream of mode fed Own samples, with the calls of the Other mode between two halves of the
// input when misused: those give silence and drain nothing, and the run is the one without them.
template <typename Own, typename Other>
std::vector<Own> run_misused(std::int32_t mode, const std::vector<Own> &modulator,
                             const std::vector<Own> &carrier, bool misused) {
    // process_block and drain_block pick the stream call by the sample type, so one body serves
    // both modes and the wrong calls are made by passing buffers of Other. The carrier does not
    // repeat here: it has to be as long as the modulator, and long enough for the drain, which
    // reads it from the beginning again in both runs.
    VocoderStreamSetup setup;
    setup.rate = 8000;
    setup.mode = mode;
    const VocoderStreamPtr stream(vocode_stream_create(setup, nullptr));
    EXPECT_TRUE(stream);
    if (!stream) {
        return {};
    }
    const std::size_t half = modulator.size() / 2;
    std::vector<Own> out(modulator.size());
    process_block(stream.get(), modulator.data(), carrier.data(), out.data(), half);
    if (misused) {
        // The buffer is filled with 7, a value that is neither silence nor the input's 1, to show
        // what a refused call writes: zeros in the 700 samples asked for and nothing in the 3396
        // after them.
        const Other written{7};
        const std::vector<Other> in(700, Other{1});
        std::vector<Other> other(4096, written);
        process_block(stream.get(), in.data(), in.data(), other.data(), in.size());
        EXPECT_TRUE(
            std::all_of(other.begin(), other.begin() + 700, [](Other x) { return x == 0; }));
        EXPECT_TRUE(
            std::all_of(other.begin() + 700, other.end(), [&](Other x) { return x == written; }));
        // The marks are put back so that a drain that writes anything at all is seen. The drain of
        // the wrong mode has to return 0 with real buffers and with null ones.
        other.assign(other.size(), written);
        EXPECT_EQ(drain_block(stream.get(), in.data(), other.data()), 0u);
        EXPECT_EQ(drain_block(stream.get(), static_cast<const Other *>(nullptr),
                              static_cast<Other *>(nullptr)),
                  0u);
        EXPECT_TRUE(std::all_of(other.begin(), other.end(), [&](Other x) { return x == written; }));
    }
    process_block(stream.get(), modulator.data() + half, carrier.data() + half, out.data() + half,
                  modulator.size() - half);
    // The tail is part of the result, so a refused drain that had quietly started the stream over
    // or used up its last windows would change the comparison.
    std::vector<Own> tail(vocode_stream_drain_length(stream.get()));
    tail.resize(drain_block(stream.get(), carrier.data(), tail.data()));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(StreamMode, TheOtherModesCallsAreRefused) {
    const std::vector<std::int16_t> modulator = modulator_signal(6000, 32767);
    const std::vector<std::int16_t> carrier = carrier_signal(6000, 32767);
    {
        SCOPED_TRACE("quantised");
        // The inner parentheses keep the commas of the template arguments from being read as
        // separators of the macro's arguments.
        EXPECT_EQ(
            (run_misused<std::int16_t, float>(VOCODE_STREAM_QUANTISED, modulator, carrier, true)),
            (run_misused<std::int16_t, float>(VOCODE_STREAM_QUANTISED, modulator, carrier, false)));
    }
    {
        SCOPED_TRACE("float");
        const std::vector<float> m = as_float(modulator);
        const std::vector<float> c = as_float(carrier);
        EXPECT_EQ((run_misused<float, std::int16_t>(VOCODE_STREAM_FLOAT, m, c, true)),
                  (run_misused<float, std::int16_t>(VOCODE_STREAM_FLOAT, m, c, false)));
    }
}

// Holds the setup values that a case may spoil and the kind of error expected; the rest of the
// setup stays at its defaults.
struct RefusedSetup {
    const char *name;
    std::uint32_t rate;
    std::int32_t bands;
    std::uint32_t overlap;
    double low_hz;
    double high_hz;
    ErrorKind kind;
};

class StreamCreate : public testing::TestWithParam<RefusedSetup> {};

TEST_P(StreamCreate, RefusesWithAnErrorAndNoHook) {
    const RefusedSetup &c = GetParam();
    // No HookGuard is set up here, so the refusal has to arrive as a null stream with error filled
    // in, its kind and a message both.
    VocoderStreamSetup setup;
    setup.rate = c.rate;
    setup.settings.band_count = c.bands;
    setup.settings.overlap_percent = c.overlap;
    setup.settings.shaping.low_hz = c.low_hz;
    setup.settings.shaping.high_hz = c.high_hz;
    ErrorInfo error;
    EXPECT_EQ(vocode_stream_create(setup, &error), nullptr);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_FALSE(error.message.empty());
}

// The first three cases break one number each. EmptyRange has valid numbers that leave no room:
// 3990 to 3995 Hz lies below half the rate, but the bins of the default 512-sample window are 8000
// / 512 = 15.625 Hz apart, and none falls between the two. That one is reported as
// ErrorKind::format.
const RefusedSetup refused_setups[] = {
    {"NoRate", 0, 16, 50, 0, 0, ErrorKind::usage},
    {"NoBands", 8000, 0, 50, 0, 0, ErrorKind::usage},
    {"WholeOverlap", 8000, 16, 100, 0, 0, ErrorKind::usage},
    {"EmptyRange", 8000, 16, 50, 3990, 3995, ErrorKind::format},
};

INSTANTIATE_TEST_SUITE_P(Cases, StreamCreate, testing::ValuesIn(refused_setups),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
