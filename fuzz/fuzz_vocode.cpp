// A whole vocoding run on a modulator and a carrier from the fuzzer, with small settings. The
// run either completes, leaving a complete output in the modulator's format, or reports a known
// message, after which vocode_discard leaves no output behind. The inputs never change.
//
// Input: window (1 + byte % 100 ms), overlap (byte % 51 %), bands (1 + byte % 64), volume
// (byte % 201 %), normalize (low bit of the fifth byte; its next two bits pick 1, 2, 3 or 8
// threads, the two after those 1 to 4 windows a task), the modulator's size (16 bits,
// little-endian), then the modulator's bytes and the carrier's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "known_messages.h"
#include "vocoder.h"

namespace {

constexpr std::size_t SETTINGS = 7;

// What the hooks saw: begin once, then steps, then end once.
struct Calls {
    int begins = 0;
    int steps = 0;
    int ends = 0;
    bool in_order = true;
} calls;

void on_begin(std::uint32_t) {
    calls.in_order = calls.in_order && calls.begins == 0 && calls.steps == 0 && calls.ends == 0;
    ++calls.begins;
}

int on_step(std::int32_t) {
    calls.in_order = calls.in_order && calls.begins == 1 && calls.ends == 0;
    ++calls.steps;
    return 0;
}

void on_end() {
    calls.in_order = calls.in_order && calls.begins == 1 && calls.steps >= 1 && calls.ends == 0;
    ++calls.ends;
}

const std::vector<std::string_view> &known_messages() {
    static const std::vector<std::string_view> known = [] {
        std::vector<std::string_view> all(std::begin(OPEN_AND_READ_MESSAGES),
                                          std::end(OPEN_AND_READ_MESSAGES));
        all.insert(all.end(), std::begin(RUN_MESSAGES), std::end(RUN_MESSAGES));
        return all;
    }();
    return known;
}

// The output of a completed run: the modulator's row, rate and width, mono, N samples and then
// whole steps, and every sample its header counts present in the file.
void check_output(const std::string &path, const WaveInfo &modulator, const VocoderJob &job,
                  std::uint32_t n, std::uint32_t v) {
    WaveInfo info{};
    WavePtr out(wave_open(path.c_str(), info));
    fuzz_check(info.format == modulator.format, "output in another format than the modulator");
    fuzz_check(info.rate == modulator.rate && info.bits == modulator.bits && info.channels == 1,
               "output with another rate, width or channel count");
    const auto length = static_cast<std::uint32_t>(info.length);
    fuzz_check(length >= n && (length - n) % (n - v) == 0, "output length is not N + k * S");
    const std::uint64_t data = std::uint64_t{length} * (info.bits == 8 ? 1 : 2);
    const std::uint64_t header = info.format == WAVE_FORMAT_AIFF ? 54 : 44;
    fuzz_check(std::filesystem::file_size(path) == header + data + (data & 1),
               "output file is not complete");
    fuzz_check(job.band_count >= 1 && static_cast<std::uint32_t>(job.band_count) <= n / 2,
               "band count outside 1 .. N/2");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < SETTINGS) {
        return 0;
    }
    fuzz_setup();
    const std::uint32_t window_ms = 1u + data[0] % 100u;
    const std::uint32_t overlap = data[1] % 51u;
    const std::int32_t bands = 1 + data[2] % 64;
    const double volume = (data[3] % 201) / 100.0;
    const std::int32_t normalize = data[4] & 1;
    constexpr std::uint32_t THREADS[] = {1, 2, 3, 8};
    const std::uint32_t threads = THREADS[(data[4] >> 1) & 3];
    const std::uint32_t windows_per_task = 1u + ((data[4] >> 3) & 3u);
    std::span<const std::uint8_t> rest(data + SETTINGS, size - SETTINGS);
    const std::size_t split = std::min<std::size_t>(data[5] | (data[6] << 8), rest.size());

    const std::string dir = fuzz_dir();
    const std::string modulator = dir + "/modulator";
    const std::string carrier = dir + "/carrier";
    const std::string output = dir + "/output";
    fuzz_write_file(modulator, rest.first(split));
    fuzz_write_file(carrier, rest.subspan(split));
    std::filesystem::remove(output);

    calls = Calls{};
    VocoderJob job;
    job.modulator_name = modulator.c_str();
    job.carrier_name = carrier.c_str();
    job.output_name = output.c_str();
    job.band_count = bands;
    job.volume = volume;
    job.normalize = normalize;
    job.thread_count = threads;
    job.windows_per_task = windows_per_task;
    job.hooks = {on_begin, on_step, on_end};
    try {
        vocode_open_files(job);
        const WaveInfo modulator_info{
            static_cast<std::int32_t>(job.modulator_rate), job.modulator->bits, 1,
            static_cast<std::int32_t>(job.modulator_length), job.modulator->format};
        vocode_derive_sizes(job, window_ms, overlap);
        const std::uint32_t n = job.window_length;
        const std::uint32_t v = job.window_overlap;
        vocode_run(job);
        vocode_release(job);
        fuzz_check(calls.in_order && calls.begins == 1 && calls.ends == 1,
                   "progress hooks out of order");
        check_output(output, modulator_info, job, n, v);
    } catch (const FuzzReport &report) {
        expect_known_report(report.message, known_messages());
        vocode_discard(job);
        fuzz_check(!fuzz_path_exists(output), "an incomplete output is left behind");
    }
    // A run writes beside its output under another name: nothing of that may stay.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir)) {
        ++entries;
    }
    fuzz_check(entries == (fuzz_path_exists(output) ? 3u : 2u), "a stray file is left behind");
    fuzz_check(!job.output && !job.modulator && !job.carrier && !job.state,
               "the job still holds something");
    fuzz_check(fuzz_read_file(modulator) ==
                   std::vector<std::uint8_t>(rest.begin(), rest.begin() + split),
               "the modulator changed");
    fuzz_check(fuzz_read_file(carrier) ==
                   std::vector<std::uint8_t>(rest.begin() + split, rest.end()),
               "the carrier changed");
    return 0;
}
