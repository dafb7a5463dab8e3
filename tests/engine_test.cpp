// The vocoding run: opening, streaming, conversions, release, failures and end-to-end runs on
// real speech.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory_stream.h"
#include "test_support.h"
#include "vocoder.h"

namespace {

namespace fs = std::filesystem;

// ---- Progress hooks that record what the run tells them ----------------------------------------

struct HookLog {
    std::vector<std::uint32_t> begins;
    std::vector<std::int32_t> steps;
    int ends = 0;
    // Samples written to the output when each hook was called.
    std::int32_t written_at_begin = -1;
    std::vector<std::int32_t> written_at_step;
    std::int32_t written_at_end = -1;
    std::int32_t stop_at = INT32_MIN; // step returns non-zero for this index
    const VocoderJob *job = nullptr;
    // Calls made on another thread than the one that filled the job, and the most threads the
    // process had at a step.
    std::thread::id caller = std::this_thread::get_id();
    int foreign_calls = 0;
    std::size_t most_threads = 0;
};

HookLog hook_log;

void note_thread() {
    if (std::this_thread::get_id() != hook_log.caller) {
        ++hook_log.foreign_calls;
    }
}

std::int32_t samples_written() {
    return hook_log.job != nullptr && hook_log.job->output ? hook_log.job->output->length : -1;
}

void log_begin(std::uint32_t count) {
    note_thread();
    hook_log.begins.push_back(count);
    hook_log.written_at_begin = samples_written();
}

int log_step(std::int32_t index) {
    note_thread();
    hook_log.most_threads = std::max(hook_log.most_threads, process_thread_count());
    hook_log.steps.push_back(index);
    hook_log.written_at_step.push_back(samples_written());
    return index == hook_log.stop_at ? 1 : 0;
}

void log_end() {
    note_thread();
    ++hook_log.ends;
    hook_log.written_at_end = samples_written();
}

constexpr ProgressHooks logging_hooks{log_begin, log_step, log_end};

// ---- Sound files written and read through the sound layer --------------------------------------

void write_sound(const std::string &path, const std::vector<std::int16_t> &samples,
                 std::int8_t bits = 16, std::int32_t format = WAVE_FORMAT_RIFF,
                 std::int32_t rate = 8000, std::int8_t channels = 1) {
    HookGuard guard;
    WaveInfo info{rate, bits, channels, 0, format};
    WavePtr handle(wave_create(path.c_str(), info));
    wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
}

std::vector<std::int16_t> read_sound(const std::string &path, WaveInfo &info) {
    HookGuard guard;
    WavePtr handle(wave_open(path.c_str(), info));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
    const std::uint32_t got =
        wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    samples.resize(got);
    return samples;
}

// A reproducible, speech-like test signal of the given width: two partials under a slow
// envelope, with noise from a small LCG, peaking near 0.9 of full scale.
std::vector<std::int16_t> test_signal(std::uint32_t count, std::uint32_t seed, std::int8_t bits) {
    const double max = (bits == 8) ? 127.0 : 32767.0;
    std::vector<std::int16_t> out(count);
    std::uint32_t state = seed;
    for (std::uint32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        const double t = static_cast<double>(i);
        const double envelope = 0.5 + 0.5 * std::sin(t * 0.003 + seed);
        const double v =
            envelope * (0.5 * std::sin(t * 0.07 * (1 + seed % 5)) + 0.2 * std::sin(t * 0.31)) +
            0.2 * noise;
        out[i] = static_cast<std::int16_t>(std::lround(v * max));
    }
    return out;
}

std::uint32_t u32(std::size_t v) {
    return static_cast<std::uint32_t>(v);
}

// ---- Expected output from the window operations, indexing whole streams -----------------------

struct StreamSettings {
    std::uint32_t n;
    std::uint32_t v;
    std::int32_t bands;
    std::int32_t normalize;
    double volume;
    std::int32_t stop_at;
};

std::int16_t max_of(std::int8_t bits) {
    return bits == 8 ? 127 : 32767;
}

// Window w takes stream samples w*S .. w*S+N-1 of both inputs: the modulator padded with zeros,
// the carrier repeated. Windows after the first follow while the modulator has samples left
// and step does not stop them; the first S samples of each window are written after the
// crossfade with the previous one, and the last window's end follows as the tail.
std::vector<std::int16_t> expected_output(const StreamSettings &s,
                                          const std::vector<std::int16_t> &modulator,
                                          std::int8_t modulator_bits,
                                          const std::vector<std::int16_t> &carrier,
                                          std::int8_t carrier_bits) {
    HookGuard guard;
    const std::uint32_t n = s.n;
    const std::uint32_t step = s.n - s.v;
    const std::uint32_t length = u32(modulator.size());
    VocoderJob job;
    job.window_length = n;
    job.band_count = s.bands;
    job.normalize = s.normalize;
    FftTables tables = fft_make_tables(static_cast<int>(n));

    auto window = [&](std::uint32_t start) {
        std::vector<std::int16_t> mod(n);
        std::vector<std::int16_t> car(n);
        for (std::uint32_t j = 0; j < n; ++j) {
            mod[j] = (start + j < length) ? modulator[start + j] : 0;
            car[j] = carrier[(start + j) % carrier.size()];
        }
        std::vector<double> mod_window(n);
        std::vector<Complex> car_spectrum(n);
        std::vector<Complex> out_spectrum(n);
        std::vector<std::int16_t> out(n);
        vocode_to_real(mod.data(), mod_window.data(), n, max_of(modulator_bits));
        vocode_to_complex(car.data(), car_spectrum.data(), n, max_of(carrier_bits));
        vocode_window(job, mod_window.data(), car_spectrum.data(), out_spectrum.data(), &tables);
        vocode_to_samples(out_spectrum.data(), out.data(), n, max_of(modulator_bits), s.volume);
        return out;
    };

    std::vector<std::int16_t> previous = window(0);
    std::vector<std::int16_t> result(previous.begin(), previous.begin() + step);
    for (std::uint32_t w = 1; n + (w - 1) * step < length; ++w) {
        if (static_cast<std::int32_t>(w - 1) == s.stop_at) {
            break;
        }
        std::vector<std::int16_t> current = window(w * step);
        for (std::uint32_t j = 0; j < s.v; ++j) {
            const double mixed = current[j] * (static_cast<double>(j) / s.v) +
                                 previous[step + j] * (static_cast<double>(s.v - j) / s.v);
            current[j] = static_cast<std::int16_t>(std::trunc(mixed));
        }
        result.insert(result.end(), current.begin(), current.begin() + step);
        previous = current;
    }
    result.insert(result.end(), previous.begin() + step, previous.end());
    return result;
}

void expect_released(const VocoderJob &job) {
    EXPECT_FALSE(job.carrier);
    EXPECT_FALSE(job.modulator);
    EXPECT_FALSE(job.output);
    EXPECT_FALSE(job.state); // the buffers, tables and output placement of the run
}

class EngineTest : public testing::Test {
protected:
    void SetUp() override { hook_log = HookLog{}; }
    void TearDown() override { hook_log = HookLog{}; }

    // A job over the three files with the logging hooks, its sizes set directly. The job points
    // at copies of the names that last as long as the test.
    void fill(VocoderJob &job, const std::string &modulator, const std::string &carrier,
              const std::string &output) {
        job.modulator_name = names.emplace_back(modulator).c_str();
        job.carrier_name = names.emplace_back(carrier).c_str();
        job.output_name = names.emplace_back(output).c_str();
        job.hooks = logging_hooks;
        hook_log.job = &job;
        hook_log.caller = std::this_thread::get_id();
        inputs.add(modulator);
        inputs.add(carrier);
    }

    Watchdog watchdog{20}; // a run that loops, such as one over a carrier without samples
    std::list<std::string> names;
    TempDir dir;
    UnchangedFiles inputs;
    HookGuard guard;
};

// ---- The streaming run ------------------------------------------------------------------------

struct StreamCase {
    const char *name;
    std::uint32_t n;
    std::uint32_t v;
    std::uint32_t modulator_length;
    std::uint32_t carrier_length;
    std::int8_t modulator_bits;
    std::int8_t carrier_bits;
    std::int32_t modulator_format;
    std::int32_t carrier_format;
    std::int32_t bands;
    std::int32_t normalize;
    double volume;
    std::int32_t stop_at;
    std::uint32_t output_length;
    std::uint32_t begin_count;
    std::vector<std::int32_t> steps;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<std::int32_t> steps_then(std::int32_t count, std::int32_t last) {
    std::vector<std::int32_t> steps;
    for (std::int32_t i = 0; i < count; ++i) {
        steps.push_back(i);
    }
    steps.push_back(last);
    return steps;
}

constexpr std::int32_t RIFF = WAVE_FORMAT_RIFF;
constexpr std::int32_t AIFF = WAVE_FORMAT_AIFF;
constexpr std::int32_t NO_STOP = INT32_MIN;

// clang-format off
const StreamCase stream_cases[] = {
    // At most N samples: one window, N samples out, step only after the tail, with -1. L < V
    // gives begin 0 rather than a wrapped count.
    {"ShorterThanOverlap", 256, 128, 100, 1000, 16, 16, RIFF, RIFF, 8, 1, 1.0, NO_STOP, 256, 0, {-1}},
    {"BetweenOverlapAndWindow", 256, 128, 200, 1000, 16, 16, RIFF, RIFF, 8, 1, 1.0, NO_STOP, 256, 0, {-1}},
    {"EqualToWindow", 256, 128, 256, 1000, 16, 16, RIFF, RIFF, 8, 1, 1.0, NO_STOP, 256, 1, {-1}},
    {"EmptyModulator", 256, 128, 0, 1000, 16, 16, RIFF, RIFF, 8, 1, 1.0, NO_STOP, 256, 0, {-1}},
    // V = 0: no crossfade, every window writes N samples, the tail is empty.
    {"NoOverlap", 64, 0, 200, 150, 16, 16, RIFF, RIFF, 4, 1, 1.0, NO_STOP, 256, 3,
     steps_then(3, 2)},
    // Samples 8-10 and one zero make the second window; the output holds 8 + 1*4.
    {"EightFourEleven", 8, 4, 11, 20, 16, 16, RIFF, RIFF, 2, 1, 1.0, NO_STOP, 12, 1, {0, 0}},
    // A carrier shorter than a window repeats inside it.
    {"ShortCarrierLoops", 256, 128, 1000, 100, 16, 16, RIFF, RIFF, 16, 1, 1.0, NO_STOP, 1024, 6,
     steps_then(6, 5)},
    // Each input scaled by its own maximum; the output is 8-bit like the modulator.
    {"EightBitModulator", 128, 64, 700, 900, 8, 16, RIFF, RIFF, 8, 1, 1.0, NO_STOP, 704, 9,
     steps_then(9, 8)},
    {"EightBitCarrierAiffModulator", 128, 64, 500, 300, 16, 8, AIFF, RIFF, 8, 1, 1.0, NO_STOP, 512,
     6, steps_then(6, 5)},
    {"EightBitAiffModulator", 128, 64, 500, 300, 8, 16, AIFF, AIFF, 8, 0, 1.0, NO_STOP, 512, 6,
     steps_then(6, 5)},
    // step stopping the run: the window it was asked about is not processed.
    {"StopAtZero", 64, 32, 1000, 500, 16, 16, RIFF, RIFF, 8, 1, 1.0, 0, 64, 30, {0, -1}},
    {"StopAtThree", 64, 32, 1000, 500, 16, 16, RIFF, RIFF, 8, 1, 1.0, 3, 160, 30, {0, 1, 2, 3, 2}},
    {"StopAtTwenty", 64, 32, 4000, 500, 16, 16, RIFF, RIFF, 8, 1, 1.0, 20, 704, 124,
     steps_then(21, 19)},
    // Overlap above half a window: the slide moves overlapping ranges.
    {"WideOverlap", 16, 12, 100, 37, 16, 16, RIFF, RIFF, 3, 1, 1.0, NO_STOP, 100, 22,
     steps_then(21, 20)},
    // The modulator ends exactly at a window's end: the output is exactly L long.
    {"EndsOnWindow", 64, 32, 160, 90, 16, 16, RIFF, RIFF, 8, 1, 1.0, NO_STOP, 160, 4,
     steps_then(3, 2)},
    {"Plain", 512, 256, 5000, 3000, 16, 16, RIFF, RIFF, 16, 0, 0.5, NO_STOP, 5120, 18,
     steps_then(18, 17)},
    {"LoudClipped", 256, 128, 2000, 2000, 16, 16, AIFF, RIFF, 4, 1, 2.0, NO_STOP, 2048, 14,
     steps_then(14, 13)},
    {"SmallestWindow", 2, 1, 10, 7, 16, 16, RIFF, RIFF, 1, 1, 1.0, NO_STOP, 10, 9,
     steps_then(8, 7)},
};
// clang-format on

class VocodeStream : public EngineTest, public testing::WithParamInterface<StreamCase> {};

// How a run spreads its windows: threads, and windows a task (0: the engine's choice).
struct Threading {
    std::uint32_t threads;
    std::uint32_t windows_per_task;
};

const Threading stream_threadings[] = {{1, 0}, {2, 1}, {3, 2}, {8, 1}, {8, 3}, {8, 0}};

TEST_P(VocodeStream, WritesEveryWindowAndCallsTheHooksInOrder) {
    const StreamCase &c = GetParam();
    const std::string modulator_path = dir.file("modulator");
    const std::string carrier_path = dir.file("carrier");
    const std::string output_path = dir.file("output");
    const std::vector<std::int16_t> modulator =
        test_signal(c.modulator_length, 3, c.modulator_bits);
    const std::vector<std::int16_t> carrier = test_signal(c.carrier_length, 17, c.carrier_bits);
    write_sound(modulator_path, modulator, c.modulator_bits, c.modulator_format, 8000);
    write_sound(carrier_path, carrier, c.carrier_bits, c.carrier_format, 11025);

    // The same run on one thread and on several, with tasks of a few windows so that the stops
    // fall before, on and after the ends of tasks.
    for (const Threading &threading : stream_threadings) {
        SCOPED_TRACE(testing::Message() << threading.threads << " threads, "
                                        << threading.windows_per_task << " windows a task");
        hook_log = HookLog{};
        VocoderJob job;
        fill(job, modulator_path, carrier_path, output_path);
        job.thread_count = threading.threads;
        job.windows_per_task = threading.windows_per_task;
        job.band_count = c.bands;
        job.normalize = c.normalize;
        job.volume = c.volume;
        hook_log.stop_at = c.stop_at;
        const std::size_t threads_before = process_thread_count();
        vocode_open_files(job);
        job.window_length = c.n;
        job.window_overlap = c.v;
        vocode_run(job);
        EXPECT_TRUE(threads_back_to(threads_before));
        expect_released(job);
        vocode_release(job); // finds nothing left
        expect_released(job);

        WaveInfo info{};
        const std::vector<std::int16_t> output = read_sound(output_path, info);
        EXPECT_EQ(info.format, c.modulator_format);
        EXPECT_EQ(info.bits, c.modulator_bits);
        EXPECT_EQ(info.rate, 8000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.length, static_cast<std::int32_t>(c.output_length));
        ASSERT_EQ(output.size(), c.output_length);

        const StreamSettings settings{c.n, c.v, c.bands, c.normalize, c.volume, c.stop_at};
        EXPECT_EQ(output,
                  expected_output(settings, modulator, c.modulator_bits, carrier, c.carrier_bits));
        const std::int16_t max = max_of(c.modulator_bits);
        for (std::int16_t sample : output) {
            ASSERT_LE(sample, max);
            ASSERT_GE(sample, -max);
        }
        if (c.modulator_length == 0) {
            EXPECT_EQ(output, std::vector<std::int16_t>(c.n, 0));
        }

        // begin after the first window's S samples, each step before its window is written, the
        // last step and end after the tail.
        const std::int32_t s = static_cast<std::int32_t>(c.n - c.v);
        EXPECT_EQ(hook_log.begins, std::vector<std::uint32_t>{c.begin_count});
        EXPECT_EQ(hook_log.written_at_begin, s);
        EXPECT_EQ(hook_log.steps, c.steps);
        for (std::size_t i = 0; i + 1 < hook_log.written_at_step.size(); ++i) {
            EXPECT_EQ(hook_log.written_at_step[i], static_cast<std::int32_t>(i + 1) * s) << i;
        }
        EXPECT_EQ(hook_log.written_at_step.back(), static_cast<std::int32_t>(c.output_length));
        EXPECT_EQ(hook_log.ends, 1);
        EXPECT_EQ(hook_log.written_at_end, static_cast<std::int32_t>(c.output_length));

        // Every hook on the caller's thread; the windows on others when there are enough of them.
        EXPECT_EQ(hook_log.foreign_calls, 0);
        if (threading.threads > 1 && threading.windows_per_task == 1 && c.begin_count >= 8 &&
            c.stop_at == NO_STOP) {
            EXPECT_GT(hook_log.most_threads, threads_before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VocodeStream, testing::ValuesIn(stream_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, LoudRunClipsAtFullScale) {
    // A full-scale square carrier at volume 2.0 drives most samples past 1.0: they must stop at
    // +-32767, never wrap and never reach -32768.
    const std::string modulator_path = dir.file("m.wav");
    const std::string carrier_path = dir.file("c.wav");
    const std::string output_path = dir.file("o.wav");
    std::vector<std::int16_t> square(4000);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 20) % 2 == 0 ? 32767 : -32767;
    }
    write_sound(modulator_path, square);
    write_sound(carrier_path, square);
    VocoderJob job;
    fill(job, modulator_path, carrier_path, output_path);
    job.band_count = 1;
    job.normalize = 0;
    job.volume = 2.0;
    vocode_open_files(job);
    job.window_length = 256;
    job.window_overlap = 0;
    vocode_run(job);
    WaveInfo info{};
    std::vector<std::int16_t> output = read_sound(output_path, info);
    std::size_t at_top = 0;
    std::size_t at_bottom = 0;
    for (std::int16_t sample : output) {
        ASSERT_NE(sample, -32768);
        at_top += sample == 32767;
        at_bottom += sample == -32767;
    }
    EXPECT_GT(at_top, output.size() / 4);
    EXPECT_GT(at_bottom, output.size() / 4);
}

TEST_F(EngineTest, StreamAllocatesNothingPerWindow) {
    // Working storage, tables and the magnitude spectrum's workspace are made once per run: a
    // longer modulator allocates nothing more.
    static std::size_t calls;
    calls = 0;
    Allocator previous = checked_malloc_allocator;
    checked_malloc_allocator = [](std::size_t size) {
        ++calls;
        return std::malloc(size);
    };
    auto run_calls = [&](std::uint32_t length) {
        std::string name = "m";
        name += std::to_string(length);
        const std::string m = dir.file(name);
        const std::string c = dir.file("c");
        const std::string o = dir.file("o");
        write_sound(m, test_signal(length, 1, 16));
        write_sound(c, test_signal(300, 2, 16));
        VocoderJob job;
        fill(job, m, c, o);
        vocode_open_files(job);
        job.window_length = 64;
        job.window_overlap = 32;
        calls = 0;
        vocode_run(job);
        return calls;
    };
    const std::size_t short_run = run_calls(64);          // one window
    const std::size_t long_run = run_calls(64 + 32 * 99); // 100 windows
    checked_malloc_allocator = previous;
    EXPECT_GT(short_run, 0u);
    EXPECT_EQ(long_run, short_run);
}

// ---- Reading and conversions ------------------------------------------------------------------

TEST_F(EngineTest, CarrierRepeatsInsideOneWindow) {
    // 100 samples read as 256: 0-99, 0-99, 0-55; the next read goes on at 56 and wraps again.
    std::vector<std::int16_t> ramp(100);
    for (std::int16_t i = 0; i < 100; ++i) {
        ramp[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 10);
    }
    const std::string path = dir.file("ramp.aiff");
    write_sound(path, ramp, 16, AIFF);
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    std::vector<std::int16_t> window(256);
    vocode_read_carrier(handle.get(), window.data(), 256);
    for (std::size_t j = 0; j < 256; ++j) {
        EXPECT_EQ(window[j], ramp[j % 100]) << j;
    }
    std::vector<std::int16_t> more(50);
    vocode_read_carrier(handle.get(), more.data(), 50);
    for (std::size_t j = 0; j < 50; ++j) {
        EXPECT_EQ(more[j], ramp[(56 + j) % 100]) << j;
    }
}

TEST_F(EngineTest, ModulatorIsPaddedWithZeros) {
    std::vector<std::int16_t> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::string path = dir.file("m.wav");
    write_sound(path, samples);
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    std::vector<std::int16_t> buffer(8, 99);
    EXPECT_EQ(vocode_read_modulator(handle.get(), buffer.data(), 8), 8u);
    EXPECT_EQ(buffer, (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    std::fill(buffer.begin(), buffer.end(), 99);
    EXPECT_EQ(vocode_read_modulator(handle.get(), buffer.data() + 4, 4), 3u);
    EXPECT_EQ(buffer, (std::vector<std::int16_t>{99, 99, 99, 99, 9, 10, 11, 0}));
    std::fill(buffer.begin(), buffer.end(), 99);
    EXPECT_EQ(vocode_read_modulator(handle.get(), buffer.data(), 8), 0u);
    EXPECT_EQ(buffer, std::vector<std::int16_t>(8, 0));
}

struct ScaleCase {
    std::int16_t sample;
    std::int16_t max;
    double expected;
};

void PrintTo(const ScaleCase &c, std::ostream *os) {
    *os << c.sample << " / " << c.max;
}

class VocodeToReal : public testing::TestWithParam<ScaleCase> {};

TEST_P(VocodeToReal, DividesByTheWidthsMaximum) {
    const ScaleCase &c = GetParam();
    double real = -7.0;
    Complex complex{-7.0, -7.0};
    vocode_to_real(&c.sample, &real, 1, c.max);
    vocode_to_complex(&c.sample, &complex, 1, c.max);
    EXPECT_EQ(real, c.expected);
    EXPECT_EQ(complex.re, c.expected);
    EXPECT_EQ(complex.im, 0.0);
}

const ScaleCase scale_cases[] = {
    {32767, 32767, 1.0},
    {-32767, 32767, -1.0},
    {-32768, 32767, -32768.0 / 32767},
    {16384, 32767, 16384.0 / 32767},
    {0, 32767, 0.0},
    {127, 127, 1.0},
    {-128, 127, -128.0 / 127},
    {-1, 127, -1.0 / 127},
};

INSTANTIATE_TEST_SUITE_P(Cases, VocodeToReal, testing::ValuesIn(scale_cases));

struct SampleCase {
    double re;
    double volume;
    std::int16_t max;
    std::int16_t expected;
};

void PrintTo(const SampleCase &c, std::ostream *os) {
    *os << c.re << " x " << c.volume << " at " << c.max;
}

class VocodeToSamples : public testing::TestWithParam<SampleCase> {};

TEST_P(VocodeToSamples, ClipsThenTruncatesTowardZero) {
    const SampleCase &c = GetParam();
    const Complex in{c.re, 123.0}; // the imaginary part is ignored
    std::int16_t out = 1234;
    vocode_to_samples(&in, &out, 1, c.max, c.volume);
    EXPECT_EQ(out, c.expected);
}

const SampleCase sample_cases[] = {
    {1.0, 1.0, 32767, 32767},
    {0.99999, 1.0, 32767, 32766}, // 32766.67 truncated
    {-0.99999, 1.0, 32767, -32766},
    {0.6, 2.0, 32767, 32767}, // 1.2 clipped to 1.0
    {-0.6, 2.0, 32767, -32767},
    {-5.0, 1.0, 32767, -32767}, // never -32768
    {0.5, 1.0, 127, 63},
    {-0.5, 1.0, 127, -63}, // 63.5 truncated, not rounded
    {3.0, 1.0, 127, 127},
    {-3.0, 1.0, 127, -127},
    {0.25, 0.0, 32767, 0},
    {0.4, 0.5, 32767, 6553},
    {1e-9, 1.0, 32767, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, VocodeToSamples, testing::ValuesIn(sample_cases));

// ---- Release ----------------------------------------------------------------------------------

TEST_F(EngineTest, ReleaseIsHarmlessOnAnEmptyOrPartlySetUpJob) {
    VocoderJob empty;
    vocode_release(empty);
    vocode_release(empty);
    expect_released(empty);

    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    write_sound(m, test_signal(500, 1, 16));
    write_sound(c, test_signal(500, 2, 16));
    const std::string o = dir.file("o.wav");
    VocoderJob job;
    fill(job, m, c, o);
    vocode_open_files(job);
    job.window_length = 64;
    job.window_overlap = 32;
    vocode_alloc_buffers(job); // buffers but no tables
    vocode_release(job);
    expect_released(job);
    vocode_release(job);
    expect_released(job);

    // A job released without a run has no output to put in place: its file is gone too.
    EXPECT_FALSE(fs::exists(o));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(EngineTest, JobCanBeRunAgain) {
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    write_sound(m, test_signal(3000, 1, 16));
    write_sound(c, test_signal(700, 2, 16));
    VocoderJob job;
    std::vector<std::vector<std::int16_t>> outputs;
    for (const char *name : {"first.wav", "second.wav"}) {
        const std::string o = dir.file(name);
        fill(job, m, c, o);
        vocode_open_files(job);
        vocode_derive_sizes(job, 67, 50);
        vocode_run(job);
        vocode_release(job);
        WaveInfo info{};
        outputs.push_back(read_sound(o, info));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0].size(), 3072u); // N = 512 at 8000 Hz: 512 + 10 * 256
}

TEST_F(EngineTest, DiscardAfterACompleteRunKeepsTheOutput) {
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_sound(m, test_signal(1000, 1, 16));
    write_sound(c, test_signal(700, 2, 16));
    VocoderJob job;
    fill(job, m, c, o);
    vocode_open_files(job);
    vocode_derive_sizes(job, 67, 50);
    vocode_run(job);
    vocode_discard(job);
    WaveInfo info{};
    EXPECT_EQ(read_sound(o, info).size(), 1024u);
}

// ---- Failures ---------------------------------------------------------------------------------

struct Files {
    const TempDir &dir;
    std::string modulator;
    std::string carrier;
    std::string output;
};

// A 24-bit PCM RIFF WAVE file of 100 samples, which wave_open refuses.
void write_24_bit(const std::string &path) {
    const std::array<std::uint8_t, 44> header = {
        'R',  'I',  'F', 'F', 36 + 44, 1,   0,   0,                // RIFF size: 36 + 300 data bytes
        'W',  'A',  'V', 'E', 'f',     'm', 't', ' ', 16, 0, 0, 0, // fmt chunk of 16 bytes
        1,    0,    1,   0,                                        // PCM, 1 channel
        0x40, 0x1f, 0,   0,                                        // 8000 Hz
        0xc0, 0x5d, 0,   0,                                        // 24000 bytes per second
        3,    0,    24,  0,                                        // block align 3, 24 bits
        'd',  'a',  't', 'a', 44,      1,   0,   0,                // 300 data bytes
    };
    std::vector<std::uint8_t> bytes(header.size() + 300, 0x11);
    std::copy(header.begin(), header.end(), bytes.begin());
    write_bytes(path, bytes);
}

struct FailureCase {
    const char *name;
    std::function<void(Files &)> prepare; // changes the default good files
    const char *message;                  // {mod}, {car} and {out} stand for the paths
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

std::string fill_paths(std::string text, const Files &f) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{mod}", f.modulator},
                              {"{car}", f.carrier},
                              {"{out}", f.output}}) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

const FailureCase failure_cases[] = {
    {"MissingCarrier", [](Files &f) { f.carrier = f.dir.file("none.wav"); },
     "fopen {car}: No such file or directory\n"},
    {"MissingModulator", [](Files &f) { f.modulator = f.dir.file("none.aiff"); },
     "fopen {mod}: No such file or directory\n"},
    {"UnknownCarrier",
     [](Files &f) { write_bytes(f.carrier, std::vector<std::uint8_t>(100, 'x')); },
     "wave_open {car}: unknown format\n"},
    {"EmptyModulatorFile", [](Files &f) { write_bytes(f.modulator, {}); },
     "wave_open {mod}: unknown format\n"},
    {"StereoCarrier",
     [](Files &f) { write_sound(f.carrier, test_signal(400, 1, 16), 16, RIFF, 8000, 2); },
     "carrier must be mono (1 channel)\n"},
    {"StereoModulator",
     [](Files &f) { write_sound(f.modulator, test_signal(400, 1, 16), 16, AIFF, 8000, 2); },
     "modulator must be mono (1 channel)\n"},
    {"EmptyCarrier", [](Files &f) { write_sound(f.carrier, {}); },
     "carrier must not be empty (0 samples)\n"},
    {"EmptyAiffCarrier", [](Files &f) { write_sound(f.carrier, {}, 8, AIFF); },
     "carrier must not be empty (0 samples)\n"},
    {"OutputIsCarrier", [](Files &f) { f.output = f.carrier; },
     "vocode_open_files {out}: output file is one of the input files\n"},
    {"OutputIsModulatorByAnotherPath",
     [](Files &f) {
         fs::create_directory(f.dir.file("sub"));
         f.output = f.dir.file("sub/../.") + "/modulator.wav";
     },
     "vocode_open_files {out}: output file is one of the input files\n"},
    {"OutputIsSymlinkToCarrier",
     [](Files &f) {
         f.output = f.dir.file("link.wav");
         fs::create_symlink(f.carrier, f.output);
     },
     "vocode_open_files {out}: output file is one of the input files\n"},
    {"OutputIsHardLinkToModulator",
     [](Files &f) {
         f.output = f.dir.file("hard.wav");
         fs::create_hard_link(f.modulator, f.output);
     },
     "vocode_open_files {out}: output file is one of the input files\n"},
    {"OutputDirectoryMissing", [](Files &f) { f.output = f.dir.file("none/out.wav"); },
     "fopen {out}: No such file or directory\n"},
    {"TwentyFourBitModulator", [](Files &f) { write_24_bit(f.modulator); },
     "wave_read: only 8-bit and 16-bit audio supported\n"},
    {"TwentyFourBitCarrier", [](Files &f) { write_24_bit(f.carrier); },
     "wave_read: only 8-bit and 16-bit audio supported\n"},
    // Two faults at once: the carrier is opened and checked first, the output last.
    {"BothInputsMissing",
     [](Files &f) {
         f.modulator = f.dir.file("none.aiff");
         f.carrier = f.dir.file("none.wav");
     },
     "fopen {car}: No such file or directory\n"},
    {"StereoModulatorEmptyCarrier",
     [](Files &f) {
         write_sound(f.modulator, test_signal(400, 1, 16), 16, AIFF, 8000, 2);
         write_sound(f.carrier, {});
     },
     "carrier must not be empty (0 samples)\n"},
    {"UnknownModulatorStereoCarrier",
     [](Files &f) {
         write_bytes(f.modulator, std::vector<std::uint8_t>(100, 'x'));
         write_sound(f.carrier, test_signal(400, 1, 16), 16, RIFF, 8000, 2);
     },
     "carrier must be mono (1 channel)\n"},
    // One that names a FIFO: refused without blocking in the open.
    {"ModulatorIsAFifo",
     [](Files &f) {
         f.modulator = f.dir.file("fifo");
         ASSERT_EQ(mkfifo(f.modulator.c_str(), 0600), 0);
     },
     "wave_open {mod}: not a regular file\n"},
    {"OutputIsModulatorByARelativePath",
     [](Files &f) { f.output = fs::relative(f.modulator).string(); },
     "vocode_open_files {out}: output file is one of the input files\n"},
    {"MissingModulatorOutputIsCarrier",
     [](Files &f) {
         f.modulator = f.dir.file("none.aiff");
         f.output = f.carrier;
     },
     "fopen {mod}: No such file or directory\n"},
};

class VocodeFailure : public EngineTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(VocodeFailure, ReportsAndLeavesNoPartialOutput) {
    const FailureCase &c = GetParam();
    Files f{dir, dir.file("modulator.wav"), dir.file("carrier.wav"), dir.file("output.wav")};
    write_sound(f.modulator, test_signal(3000, 1, 16));
    write_sound(f.carrier, test_signal(500, 2, 16), 16, AIFF);
    const std::vector<std::uint8_t> old_output = {'k', 'e', 'e', 'p'};
    write_bytes(f.output, old_output);
    c.prepare(f);
    // A FIFO is never read here: it would wait for a writer.
    auto bytes_of = [](const std::string &path) {
        return fs::is_regular_file(path) ? read_bytes(path) : std::vector<std::uint8_t>{};
    };
    const std::vector<std::uint8_t> modulator_bytes = bytes_of(f.modulator);
    const std::vector<std::uint8_t> carrier_bytes = bytes_of(f.carrier);

    VocoderJob job;
    fill(job, f.modulator, f.carrier, f.output);
    const std::string message = reported_message([&] {
        vocode_open_files(job);
        vocode_derive_sizes(job, 67, 50);
        vocode_run(job);
    });
    EXPECT_EQ(message, fill_paths(c.message, f));
    EXPECT_EQ(hook_log.ends, 0);
    vocode_discard(job);
    expect_released(job);

    EXPECT_EQ(bytes_of(f.modulator), modulator_bytes);
    EXPECT_EQ(bytes_of(f.carrier), carrier_bytes);
    // An existing file of the output's name is untouched, whenever the run failed.
    EXPECT_EQ(read_bytes(dir.file("output.wav")), old_output);
    // Nothing else appeared in the directory.
    for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "modulator.wav" || name == "carrier.wav" || name == "output.wav" ||
                    name == "link.wav" || name == "hard.wav" || name == "sub" || name == "fifo")
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VocodeFailure, testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, OutOfMemoryAnywhereLeavesNothingBehind) {
    // Fail each allocation of a whole run in turn: every one reports, unwinds safely, and the
    // discarded job leaves neither an output file nor anything held.
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_sound(m, test_signal(1500, 1, 16));
    write_sound(c, test_signal(300, 2, 16));
    const std::vector<std::uint8_t> m_bytes = read_bytes(m);
    const std::vector<std::uint8_t> c_bytes = read_bytes(c);

    static std::size_t calls;
    static std::size_t fail_at;
    Allocator previous = checked_malloc_allocator;
    checked_malloc_allocator = [](std::size_t size) -> void * {
        return calls++ == fail_at ? nullptr : std::malloc(size);
    };
    // On one thread, and on three with tasks of one window (8 ms: N = 64, many windows), where
    // the tasks and each thread's tables are allocated too.
    struct Setup {
        std::uint32_t threads;
        std::uint32_t window_ms;
    };
    for (const Setup setup : {Setup{1, 67}, Setup{3, 8}}) {
        SCOPED_TRACE(testing::Message() << setup.threads << " threads");
        const std::size_t threads_before = process_thread_count();
        auto run = [&] {
            VocoderJob job;
            fill(job, m, c, o);
            job.thread_count = setup.threads;
            job.windows_per_task = 1;
            std::string message = reported_message([&] {
                vocode_open_files(job);
                vocode_derive_sizes(job, setup.window_ms, 50);
                vocode_run(job);
            });
            vocode_discard(job);
            expect_released(job);
            EXPECT_TRUE(threads_back_to(threads_before));
            return message;
        };
        calls = 0;
        fail_at = SIZE_MAX;
        ASSERT_EQ(run(), "");
        const std::size_t total = calls;
        EXPECT_GT(total, 10u);
        for (fail_at = 0; fail_at < total; ++fail_at) {
            calls = 0;
            std::remove(o.c_str());
            EXPECT_EQ(run(), "malloc: out of memory\n") << fail_at;
            EXPECT_FALSE(fs::exists(o)) << fail_at;
            EXPECT_EQ(read_bytes(m), m_bytes);
            EXPECT_EQ(read_bytes(c), c_bytes);
        }
    }
    checked_malloc_allocator = previous;
}

TEST_F(EngineTest, FailingStepHookIsDiscardedLikeAnyFailure) {
    // A front end's hook may throw too; the half-written output goes.
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_sound(m, test_signal(3000, 1, 16));
    write_sound(c, test_signal(300, 2, 16));
    for (const std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::size_t threads_before = process_thread_count();
        VocoderJob job;
        fill(job, m, c, o);
        job.thread_count = threads;
        job.windows_per_task = 2;
        job.hooks.step = [](std::int32_t index) -> int {
            if (index == 3) {
                error_report("stopped");
            }
            return 0;
        };
        EXPECT_EQ(reported_message([&] {
                      vocode_open_files(job);
                      vocode_derive_sizes(job, 8, 50);
                      vocode_run(job);
                  }),
                  "stopped\n");
        // The run wrote into its own file beside the output, which discarding removes.
        EXPECT_FALSE(fs::exists(o));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
        vocode_discard(job);
        EXPECT_FALSE(fs::exists(o));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
        EXPECT_TRUE(threads_back_to(threads_before));
    }
}

// A classic file read through a stream handle of its own, as a converted input is read: the
// run reads such inputs ahead on a thread of their own.
std::uint32_t through_read(void *state, std::int16_t *samples, std::uint32_t count) {
    return wave_read(static_cast<WaveFile *>(state), samples, count);
}
int through_rewind(void *state) {
    return wave_seek(static_cast<WaveFile *>(state), 0);
}
void through_close(void *state) {
    wave_close(static_cast<WaveFile *>(state));
}
constexpr WaveStreamOps through_ops{through_read, through_rewind, nullptr, nullptr, through_close};

// The opening hook of a run whose input of one role (-1: neither) fails with EIO after
// good_samples samples of its sound data, both inputs read through streams when stream is set.
struct FailingOpen {
    int role;
    std::size_t good_samples;
    bool stream = false;
};

WaveFile *open_failing(void *context, const char *path, int role, WaveInfo &info) {
    const auto &failing = *static_cast<const FailingOpen *>(context);
    WaveFile *handle = wave_open(path, info);
    if (role == failing.role) {
        const long position = std::ftell(handle->file);
        std::fclose(handle->file);
        handle->file = failing_stream(read_bytes(path), static_cast<std::size_t>(position) +
                                                            2 * failing.good_samples);
        std::fseek(handle->file, position, SEEK_SET);
    }
    return failing.stream ? wave_attach_stream(&through_ops, handle, info, 0) : handle;
}

TEST_F(EngineTest, WriteErrorRemovesTheOutput) {
    // A file size limit makes the output's writes fail with EFBIG part way through the run.
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_sound(m, test_signal(40000, 1, 16));
    write_sound(c, test_signal(300, 2, 16));
    const std::vector<std::uint8_t> m_bytes = read_bytes(m);
    auto child = [&](std::uint32_t threads, bool stream) {
        // A forked child starts with one thread: a sanitizer's own comes back with the next.
        std::thread([] {}).join();
        const std::size_t threads_before = process_thread_count();
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = 16384;
        limit.rlim_max = 16384;
        setrlimit(RLIMIT_FSIZE, &limit);
        VocoderJob job;
        fill(job, m, c, o);
        job.thread_count = threads;
        job.windows_per_task = 2;
        FailingOpen through{-1, 0, stream};
        job.io = VocoderIo{open_failing, nullptr, &through};
        const std::string message = reported_message([&] {
            vocode_open_files(job);
            vocode_derive_sizes(job, 67, 50);
            vocode_run(job);
        });
        vocode_discard(job);
        std::fputs(message.c_str(), stderr);
        // None of the run's threads is left.
        const bool kept_nothing = !fs::exists(o) && read_bytes(m) == m_bytes;
        std::exit(kept_nothing && threads_back_to(threads_before) ? 0 : 1);
    };
    // Inputs through streams are read ahead on a thread of their own, which goes too.
    for (const bool stream : {false, true}) {
        for (const std::uint32_t threads : {1u, 2u, 8u}) {
            EXPECT_EXIT(child(threads, stream), testing::ExitedWithCode(0),
                        "wave_write: write error: File too large")
                << threads << " threads" << (stream ? ", streams" : "");
        }
    }
}

// What one run did, for comparing a run on several threads with the run on one.
struct RunRecord {
    std::string message;
    std::vector<std::int32_t> steps;
    int ends = 0;
    std::vector<std::uint8_t> output; // empty when there is none
    std::size_t entries = 0;          // in the folder after the run was discarded or done
    bool threads_back = false;        // no thread of the run left
};

// Reads of one input fail with EIO part way through (after `good_samples` samples of its data):
// on every thread count the run reports the same message after the same steps, calls no hook
// after it and leaves nothing once discarded, and no thread. When step stops the run before
// the failing window, reads made ahead that failed are forgotten: the output is the one thread's
// complete, shorter file.
TEST_F(EngineTest, ReadErrorInTheMiddleIsReportedAsOnOneThread) {
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_sound(m, test_signal(8000, 1, 16));
    write_sound(c, test_signal(3000, 2, 16));

    const std::size_t threads_before = process_thread_count();
    struct Case {
        const char *name;
        bool carrier; // which input fails
        std::size_t good_samples;
        std::int32_t stop_at;
        bool stream; // both inputs through streams: read ahead on a thread of their own
    };
    // At 8 ms and 8000 Hz: N = 64, S = 32, so window k reads samples up to 64 + 32 k.
    const Case cases[] = {
        {"Modulator", false, 4000, NO_STOP, false},
        {"ModulatorStoppedBefore", false, 4000, 100, false},
        {"Carrier", true, 1500, NO_STOP, false},
        {"CarrierStoppedBefore", true, 1500, 30, false},
        {"ModulatorStream", false, 4000, NO_STOP, true},
        {"ModulatorStreamStoppedBefore", false, 4000, 100, true},
        {"CarrierStream", true, 1500, NO_STOP, true},
        {"CarrierStreamStoppedBefore", true, 1500, 30, true},
    };
    for (const Case &k : cases) {
        std::vector<RunRecord> records;
        for (const Threading &threading : stream_threadings) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << threading.threads << " threads, "
                                            << threading.windows_per_task << " windows a task");
            hook_log = HookLog{};
            hook_log.stop_at = k.stop_at;
            RunRecord record;
            VocoderJob job;
            fill(job, m, c, o);
            job.thread_count = threading.threads;
            job.windows_per_task = threading.windows_per_task;
            FailingOpen failing{k.carrier ? VOCODE_ROLE_CARRIER : VOCODE_ROLE_MODULATOR,
                                k.good_samples, k.stream};
            job.io = VocoderIo{open_failing, nullptr, &failing};
            record.message = reported_message([&] {
                vocode_open_files(job);
                vocode_derive_sizes(job, 8, 50);
                vocode_run(job);
            });
            vocode_discard(job);
            record.steps = hook_log.steps;
            record.ends = hook_log.ends;
            if (fs::exists(o)) {
                record.output = read_bytes(o);
                fs::remove(o);
            }
            record.entries = static_cast<std::size_t>(
                std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
            record.threads_back = threads_back_to(threads_before);
            EXPECT_EQ(hook_log.foreign_calls, 0);
            records.push_back(record);
        }
        const RunRecord &one = records[0];
        if (k.stop_at == NO_STOP) {
            EXPECT_EQ(one.message, "wave_read: read error: Input/output error\n") << k.name;
            EXPECT_EQ(one.ends, 0) << k.name;
            EXPECT_TRUE(one.output.empty()) << k.name;
            EXPECT_GT(one.steps.size(), 10u) << k.name;
        } else {
            EXPECT_EQ(one.message, "") << k.name;
            EXPECT_EQ(one.ends, 1) << k.name;
            EXPECT_EQ(one.output.size(),
                      44u + 2u * (64u + 32u * static_cast<std::size_t>(k.stop_at)))
                << k.name;
        }
        for (std::size_t r = 1; r < records.size(); ++r) {
            SCOPED_TRACE(testing::Message() << k.name << ", threading " << r);
            EXPECT_EQ(records[r].message, one.message);
            EXPECT_EQ(records[r].steps, one.steps);
            EXPECT_EQ(records[r].ends, one.ends);
            EXPECT_TRUE(records[r].output == one.output);
            EXPECT_EQ(records[r].entries, 2u); // the inputs alone
            EXPECT_TRUE(records[r].threads_back);
        }
    }
}

// The signals a process is sent reach the caller's thread alone: every other thread of a run
// has SIGINT, SIGTERM and SIGHUP blocked (the front ends' handlers and the output's guarded
// steps expect them on the caller's thread).
std::vector<std::string> signal_masks; // "tid SigBlk" of each other thread, at the first step
int record_masks(std::int32_t index) {
    if (index != 0) {
        return 0;
    }
    const std::string own = std::to_string(gettid());
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == own) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                signal_masks.push_back(line.substr(7));
            }
        }
    }
    return 0;
}

TEST_F(EngineTest, OtherThreadsLeaveSignalsToTheCaller) {
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    // Longer than the reading thread reads ahead, so that it is still there at the first step.
    write_sound(m, test_signal(200000, 1, 16));
    write_sound(c, test_signal(3000, 2, 16));
    // Classic inputs, and inputs through streams, read ahead on a thread of their own.
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "streams" : "classic");
        signal_masks.clear();
        VocoderJob job;
        fill(job, m, c, o);
        job.thread_count = 8;
        job.windows_per_task = 1;
        job.hooks.step = record_masks;
        FailingOpen through{-1, 0, stream};
        job.io = VocoderIo{open_failing, nullptr, &through};
        vocode_open_files(job);
        vocode_derive_sizes(job, 8, 50);
        vocode_run(job);
        ASSERT_GE(signal_masks.size(), 7u); // the other threads, and a sanitizer's own if any
        std::size_t blocking = 0;
        for (const std::string &mask : signal_masks) {
            const unsigned long long bits = std::stoull(mask, nullptr, 16);
            bool all = true;
            for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
                all = all && (bits >> (number - 1) & 1u) != 0;
            }
            blocking += all ? 1 : 0;
        }
        EXPECT_GE(blocking, 7u);
    }
}

// A run too short to gain starts no thread, whatever it was allowed.
TEST_F(EngineTest, ShortRunStartsNoThread) {
    const std::string m = dir.file("m.wav");
    const std::string c = dir.file("c.wav");
    const std::string o = dir.file("o.wav");
    write_sound(m, test_signal(8000, 1, 16)); // 1 s at 8000 Hz: 30 windows of N = 512
    write_sound(c, test_signal(3000, 2, 16));
    const std::size_t threads_before = process_thread_count();
    VocoderJob job;
    fill(job, m, c, o);
    job.thread_count = 8;
    vocode_open_files(job);
    vocode_derive_sizes(job, 67, 50);
    vocode_run(job);
    EXPECT_EQ(hook_log.steps.size(), 31u);
    EXPECT_EQ(hook_log.most_threads, threads_before);
}

// The front ends' thread count: the processors the process may run on, at most 8; 1 when it
// may use one alone.
TEST(DefaultThreads, AreTheProcessorsThisProcessMayUseAtMostEight) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const auto allowed = static_cast<std::uint32_t>(CPU_COUNT(&set));
    EXPECT_EQ(vocode_default_threads(), std::min(allowed, 8u));
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &set)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            sched_setaffinity(0, sizeof one, &one);
            std::exit(vocode_default_threads() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EngineTest, DiscardLeavesAnOutputThatIsNoRegularFile) {
    // An output path leading to a device gets no removal, nor a file beside it: only a file the
    // run made is removed. The disk fills during the run, or with a short run at its last bytes,
    // which are still in the stream's buffer when the run ends.
    if (!machine_has(fs::exists("/dev/full"), "/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const std::uint32_t length : {40000u, 100u}) {
        SCOPED_TRACE(length);
        const fs::path run_dir = dir.path() / std::to_string(length);
        fs::create_directory(run_dir);
        const std::string m = (run_dir / "m.wav").string();
        const std::string c = (run_dir / "c.wav").string();
        const std::string o = (run_dir / "full.wav").string();
        write_sound(m, test_signal(length, 1, 16));
        write_sound(c, test_signal(300, 2, 16));
        fs::create_symlink("/dev/full", o);
        VocoderJob job;
        fill(job, m, c, o);
        EXPECT_EQ(reported_message([&] {
                      vocode_open_files(job);
                      vocode_derive_sizes(job, 67, 50);
                      vocode_run(job);
                  }),
                  std::string("wave_write: write error: ") + std::strerror(ENOSPC) + "\n");
        vocode_discard(job);
        EXPECT_TRUE(fs::is_symlink(o));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
        EXPECT_EQ(std::distance(fs::directory_iterator(run_dir), fs::directory_iterator()), 3);
    }
}

// ---- End to end on real speech ----------------------------------------------------------------

const std::string examples = std::string(SORVENDA_SOURCE_DIR) + "/examples/";

// Level per frame in a few frequency bands, in dB: frames of 1024 samples with a Hann window,
// hop 512; total holds the level of the whole frame. The bands are the engine's own with 16
// bands of 1024-sample windows at 22050 Hz (22050 / 32 = 689 Hz wide): 0 (above 100 Hz), 1, 2
// and 4. Within one band the output has the carrier's spectral shape, so only whole bands can
// follow the speech.
struct Bands {
    static constexpr int FRAME = 1024;
    static constexpr int HOP = 512;
    static constexpr double WIDTH = 22050.0 / 32;
    static constexpr std::array<std::array<double, 2>, 4> RANGES = {
        {{100, WIDTH}, {WIDTH, 2 * WIDTH}, {2 * WIDTH, 3 * WIDTH}, {4 * WIDTH, 5 * WIDTH}}}; // Hz
    std::vector<std::vector<double>> level; // level[band][frame]
    std::vector<double> total;
};

Bands band_levels(const std::vector<std::int16_t> &samples, double rate) {
    HookGuard guard;
    Bands bands;
    bands.level.resize(Bands::RANGES.size());
    std::vector<Complex> frame(Bands::FRAME);
    for (std::size_t start = 0; start + Bands::FRAME <= samples.size(); start += Bands::HOP) {
        for (int j = 0; j < Bands::FRAME; ++j) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * j / Bands::FRAME);
            frame[static_cast<std::size_t>(j)] = {
                samples[start + static_cast<std::size_t>(j)] * hann / 32768.0, 0.0};
        }
        fft_forward(frame.data(), Bands::FRAME, nullptr);
        double all = 0;
        for (int k = 0; k < Bands::FRAME / 2; ++k) {
            const Complex &z = frame[static_cast<std::size_t>(k)];
            all += z.re * z.re + z.im * z.im;
        }
        bands.total.push_back(10 * std::log10(all + 1e-9));
        for (std::size_t b = 0; b < Bands::RANGES.size(); ++b) {
            double energy = 0;
            const int lo = static_cast<int>(std::ceil(Bands::RANGES[b][0] * Bands::FRAME / rate));
            const int hi = static_cast<int>(Bands::RANGES[b][1] * Bands::FRAME / rate);
            for (int k = lo; k < hi; ++k) {
                const Complex &z = frame[static_cast<std::size_t>(k)];
                energy += z.re * z.re + z.im * z.im;
            }
            bands.level[b].push_back(10 * std::log10(energy + 1e-9));
        }
    }
    return bands;
}

// Pearson correlation of a and b over the frames where use is true.
double correlation(const std::vector<double> &a, const std::vector<double> &b,
                   const std::vector<bool> &use) {
    double n = 0;
    double ma = 0;
    double mb = 0;
    for (std::size_t i = 0; i < use.size(); ++i) {
        if (use[i]) {
            n += 1;
            ma += a[i];
            mb += b[i];
        }
    }
    ma /= n;
    mb /= n;
    double sab = 0;
    double saa = 0;
    double sbb = 0;
    for (std::size_t i = 0; i < use.size(); ++i) {
        if (use[i]) {
            sab += (a[i] - ma) * (b[i] - mb);
            saa += (a[i] - ma) * (a[i] - ma);
            sbb += (b[i] - mb) * (b[i] - mb);
        }
    }
    return sab / std::sqrt(saa * sbb);
}

// The length rule: N samples for L <= N, else N + k*S with the smallest k reaching L.
std::uint32_t expected_length(std::uint32_t l, std::uint32_t n, std::uint32_t v) {
    if (l <= n) {
        return n;
    }
    const std::uint32_t s = n - v;
    return n + (l - n + s - 1) / s * s;
}

std::string soxi(const std::string &option, const std::string &path) {
    std::string out;
    EXPECT_EQ(run_command("soxi " + option + " '" + path + "' 2>/dev/null", &out), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// Runs the examples with the default settings (67 ms, 50 %, 16 bands, volume 1, Normalize).
void vocode_files(const std::string &modulator, const std::string &carrier,
                  const std::string &output) {
    HookGuard guard;
    VocoderJob job;
    job.modulator_name = modulator.c_str();
    job.carrier_name = carrier.c_str();
    job.output_name = output.c_str();
    job.hooks = logging_hooks;
    vocode_open_files(job);
    vocode_derive_sizes(job, 67, 50);
    ASSERT_EQ(job.window_length, 1024u);
    ASSERT_EQ(job.window_overlap, 512u);
    vocode_run(job);
    vocode_release(job);
}

TEST_F(EngineTest, SpeechOnSawtoothChordFollowsTheSpeechsBandLevels) {
    const std::string output = dir.file("vocoded.wav");
    vocode_files(examples + "modulator.wav", examples + "carrier.wav", output);

    WaveInfo modulator_info{};
    WaveInfo carrier_info{};
    WaveInfo output_info{};
    const std::vector<std::int16_t> modulator =
        read_sound(examples + "modulator.wav", modulator_info);
    const std::vector<std::int16_t> carrier = read_sound(examples + "carrier.wav", carrier_info);
    const std::vector<std::int16_t> vocoded = read_sound(output, output_info);
    EXPECT_EQ(output_info.format, WAVE_FORMAT_RIFF);
    EXPECT_EQ(output_info.rate, 22050);
    EXPECT_EQ(output_info.bits, 16);
    EXPECT_EQ(output_info.channels, 1);
    const std::uint32_t length = expected_length(u32(modulator.size()), 1024, 512);
    EXPECT_EQ(vocoded.size(), length);
    EXPECT_EQ(output_info.length, static_cast<std::int32_t>(length));

    // The carrier repeated to the speech's length: a steady chord whose band levels do not move
    // with the speech. The vocoded output's band levels must.
    std::vector<std::int16_t> looped(modulator.size());
    for (std::size_t i = 0; i < looped.size(); ++i) {
        looped[i] = carrier[i % carrier.size()];
    }
    std::vector<std::int16_t> trimmed(vocoded.begin(),
                                      vocoded.begin() + static_cast<long>(modulator.size()));
    const Bands speech = band_levels(modulator, 22050);
    const Bands output_bands = band_levels(trimmed, 22050);
    const Bands chord = band_levels(looped, 22050);

    // Only frames where the speech sounds (within 40 dB of its loudest frame) count, so that
    // the shared silence before and after the sentence cannot carry the correlation.
    const double loudest = *std::max_element(speech.total.begin(), speech.total.end());
    std::vector<bool> sounding;
    for (double level : speech.total) {
        sounding.push_back(level > loudest - 40);
    }
    ASSERT_GT(std::count(sounding.begin(), sounding.end(), true), 100);

    // Each band of the output rises and falls with the same band of the speech (correlation of
    // the levels above 0.7; these files give 0.75 to 0.95); the carrier's own levels do not, and
    // the output shifted by a quarter of a second follows far less.
    const std::size_t shift = 11;
    std::vector<bool> shifted_use(sounding.begin(), sounding.end() - shift);
    for (std::size_t b = 0; b < speech.level.size(); ++b) {
        const double follows = correlation(speech.level[b], output_bands.level[b], sounding);
        const double carrier_alone = correlation(speech.level[b], chord.level[b], sounding);
        const std::vector<double> later(output_bands.level[b].begin() + shift,
                                        output_bands.level[b].end());
        const double shifted = correlation(speech.level[b], later, shifted_use);
        RecordProperty("band" + std::to_string(b) + "_correlation", std::to_string(follows));
        EXPECT_GT(follows, 0.7) << "band " << b;
        EXPECT_LT(std::abs(carrier_alone), 0.3) << "band " << b;
        EXPECT_LT(shifted, follows - 0.3) << "band " << b;
    }

    if (!have_program("soxi")) {
        GTEST_SKIP() << "soxi not installed";
    }
    EXPECT_EQ(soxi("-t", output), "wav");
    EXPECT_EQ(soxi("-r", output), "22050");
    EXPECT_EQ(soxi("-c", output), "1");
    EXPECT_EQ(soxi("-b", output), "16");
    EXPECT_EQ(soxi("-e", output), "Signed Integer PCM");
    EXPECT_EQ(soxi("-s", output), std::to_string(length));
}

struct FormatCase {
    const char *name;
    const char *modulator_type; // sox file type of each input
    const char *carrier_type;
    const char *output_type; // what soxi calls the output
    std::int32_t output_format;
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

const FormatCase format_cases[] = {
    {"WaveWave", "wav", "wav", "wav", WAVE_FORMAT_RIFF},
    {"AiffAiff", "aiff", "aiff", "aiff", WAVE_FORMAT_AIFF},
    {"AiffcModulator", "aifc", "wav", "aiff", WAVE_FORMAT_AIFF},
    {"AiffcCarrier", "wav", "aifc", "wav", WAVE_FORMAT_RIFF},
    {"AiffModulatorWaveCarrier", "aiff", "wav", "aiff", WAVE_FORMAT_AIFF},
};

class VocodeFormats : public EngineTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(VocodeFormats, OutputIsCompleteInTheModulatorsFormat) {
    const FormatCase &c = GetParam();
    if (!have_program("sox")) {
        GTEST_SKIP() << "sox not installed";
    }
    // The same samples in other containers, written by sox.
    const std::string modulator = dir.file(std::string("modulator.") + c.modulator_type);
    const std::string carrier = dir.file(std::string("carrier.") + c.carrier_type);
    ASSERT_EQ(run_command("sox '" + examples + "modulator.wav' -t " + c.modulator_type + " '" +
                          modulator + "'"),
              0);
    ASSERT_EQ(run_command("sox '" + examples + "carrier.wav' -t " + c.carrier_type + " '" +
                          carrier + "'"),
              0);
    const std::string output = dir.file(std::string("out.") + c.output_type);
    vocode_files(modulator, carrier, output);
    const std::string reference = dir.file("reference.wav");
    vocode_files(examples + "modulator.wav", examples + "carrier.wav", reference);

    WaveInfo info{};
    WaveInfo reference_info{};
    const std::vector<std::int16_t> samples = read_sound(output, info);
    EXPECT_EQ(info.format, c.output_format);
    EXPECT_EQ(info.rate, 22050);
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(samples, read_sound(reference, reference_info));

    // sox reads the whole file from its completed header.
    EXPECT_EQ(soxi("-t", output), c.output_type);
    EXPECT_EQ(soxi("-r", output), "22050");
    EXPECT_EQ(soxi("-b", output), "16");
    EXPECT_EQ(soxi("-c", output), "1");
    EXPECT_EQ(soxi("-s", output), std::to_string(samples.size()));
    std::string stat;
    EXPECT_EQ(run_command("sox '" + output + "' -n stat 2>&1", &stat), 0);
    const std::size_t at = stat.find("Samples read:");
    ASSERT_NE(at, std::string::npos) << stat;
    EXPECT_EQ(std::stoul(stat.substr(at + 13)), samples.size()) << stat;
    EXPECT_EQ(stat.find("WARN"), std::string::npos) << stat;
}

INSTANTIATE_TEST_SUITE_P(Cases, VocodeFormats, testing::ValuesIn(format_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Opening hooks and stream handles -------------------------------------------------------

// The hooks' context: memory streams for the inputs and the output, and what the hooks saw.
struct MemoryIo {
    MemoryStream carrier;
    MemoryStream modulator;
    MemoryStream output;
    std::int32_t carrier_rate = 8000;
    std::int8_t modulator_channels = 1;
    std::vector<std::string> opened; // "role path" of each open_input
    std::string created;
    WaveInfo created_info{};
};

WaveFile *memory_open(void *context, const char *path, int role, WaveInfo &info) {
    auto *io = static_cast<MemoryIo *>(context);
    io->opened.push_back(std::to_string(role) + " " + path);
    MemoryStream &m = role == VOCODE_ROLE_CARRIER ? io->carrier : io->modulator;
    info = WaveInfo{role == VOCODE_ROLE_CARRIER ? io->carrier_rate : 8000, 16,
                    role == VOCODE_ROLE_CARRIER ? std::int8_t{1} : io->modulator_channels,
                    static_cast<std::int32_t>(m.samples.size()), WAVE_FORMAT_OTHER};
    return wave_attach_stream(&memory_stream_ops, &m, info, 0);
}

WaveFile *memory_create(void *context, const char *path, const char *, const WaveInfo &info) {
    auto *io = static_cast<MemoryIo *>(context);
    io->created = path;
    io->created_info = info;
    return wave_attach_stream(&memory_stream_ops, &io->output, info, 1);
}

class VocodeHooks : public EngineTest {
protected:
    // Runs at N = 256, V = 128 with the hooks over io.
    void run_with(MemoryIo &io, const std::string &output) {
        VocoderJob job;
        fill(job, "modulator-name", "carrier-name", output);
        job.io = VocoderIo{memory_open, memory_create, &io};
        vocode_open_files(job);
        job.window_length = 256;
        job.window_overlap = 128;
        vocode_run(job);
    }
};

// The same samples from memory streams as from classic files give the same output samples, also
// with a carrier that repeats, one that ends early and short reads. The output hook creates a
// new file beside the output, which is renamed over the output at the end.
TEST_F(VocodeHooks, MemoryStreamsGiveTheClassicFilesOutput) {
    const std::vector<std::int16_t> modulator = test_signal(3000, 1, 16);
    const std::vector<std::int16_t> carrier = test_signal(700, 2, 16);
    const std::string modulator_path = dir.file("modulator.wav");
    const std::string carrier_path = dir.file("carrier.wav");
    const std::string classic_path = dir.file("classic.wav");
    write_sound(modulator_path, modulator);
    write_sound(carrier_path, carrier);
    {
        VocoderJob job;
        fill(job, modulator_path, carrier_path, classic_path);
        vocode_open_files(job);
        job.window_length = 256;
        job.window_overlap = 128;
        vocode_run(job);
    }
    WaveInfo classic_info{};
    const std::vector<std::int16_t> classic = read_sound(classic_path, classic_info);

    for (std::uint32_t chunk : {UINT32_MAX, 7U}) {
        MemoryIo io;
        io.modulator.samples = modulator;
        io.carrier.samples = carrier;
        io.modulator.chunk = chunk;
        io.carrier.chunk = chunk;
        const std::string output = dir.file("hooked.wav");
        run_with(io, output);
        EXPECT_EQ(io.output.written, classic) << "chunk " << chunk;
        EXPECT_EQ(io.output.finishes, 1);
        EXPECT_EQ(io.output.closes, 1);
        EXPECT_EQ(io.modulator.closes, 1);
        EXPECT_EQ(io.carrier.closes, 1);
        EXPECT_GT(io.carrier.rewinds, 0);
        EXPECT_EQ(io.opened, (std::vector<std::string>{"0 carrier-name", "1 modulator-name"}));
        EXPECT_EQ(fs::path(io.created).parent_path(), fs::path(output).parent_path());
        EXPECT_TRUE(fs::path(io.created).filename().string().starts_with(".hooked.wav."))
            << io.created;
        EXPECT_EQ(io.created_info.rate, 8000);
        EXPECT_EQ(io.created_info.bits, 16);
        EXPECT_EQ(io.created_info.channels, 1);
        EXPECT_EQ(io.created_info.format, WAVE_FORMAT_OTHER);
        // The memory stream wrote nothing into the file it was given, which is now the output.
        EXPECT_FALSE(fs::exists(io.created));
        EXPECT_EQ(fs::file_size(output), 0u);
    }
}

// The engine's own checks hold for what the hooks open, and a failure closes every stream.
TEST_F(VocodeHooks, HookedInputsMeetTheEnginesChecks) {
    struct Case {
        const char *name;
        std::size_t carrier_length;
        std::int8_t modulator_channels;
        const char *message;
    };
    const Case cases[] = {
        {"EmptyCarrier", 0, 1, "carrier must not be empty (0 samples)\n"},
        {"StereoModulator", 100, 2, "modulator must be mono (1 channel)\n"},
    };
    for (const Case &c : cases) {
        MemoryIo io;
        io.carrier.samples.assign(c.carrier_length, 5);
        io.modulator.samples.assign(100, 5);
        io.modulator_channels = c.modulator_channels;
        const std::string modulator_name = "m";
        const std::string carrier_name = "c";
        const std::string output = dir.file("out.wav");
        VocoderJob job;
        fill(job, modulator_name, carrier_name, output);
        job.io = VocoderIo{memory_open, memory_create, &io};
        EXPECT_EQ(reported_message([&] { vocode_open_files(job); }), c.message) << c.name;
        vocode_discard(job);
        EXPECT_EQ(io.carrier.closes, 1) << c.name;
        EXPECT_EQ(io.modulator.closes, c.carrier_length == 0 ? 0 : 1) << c.name;
        EXPECT_TRUE(io.created.empty()) << c.name;
    }
}

// A carrier at another rate is played at the modulator's, as with files; the output takes the
// modulator's rate.
TEST_F(VocodeHooks, OutputTakesTheModulatorsRate) {
    MemoryIo io;
    io.modulator.samples = test_signal(1000, 3, 16);
    io.carrier.samples = test_signal(500, 4, 16);
    io.carrier_rate = 48000;
    run_with(io, dir.file("out.wav"));
    EXPECT_EQ(io.created_info.rate, 8000);
    EXPECT_EQ(io.output.written.size(), 1024U);
}

} // namespace
